# Waiting helpers shared by the tests of the ./ruvane script
# (ruvane-stop-test.sh, ruvane-run-test.sh); sourced, not run.

# Waits until the command succeeds; fails after $1 seconds.
wait_for() {  # seconds command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
# Whether the process runs (a zombie has ended).
running() {  # pid
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}
stopped() { ! running "$1"; }

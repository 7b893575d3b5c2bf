# shellcheck shell=bash
# Finding a run's processes by a mark in their environment, for ./ruvane test
# and tools/ci/ruvane-stop-test.sh. The variable holds a list of marks, one a
# word: a run adds its own mark to the list it got, so that a run started
# inside another (the stop test runs ./ruvane test inside ./ruvane test)
# carries both, and either run finds its processes. A mark is made of
# letters, digits and '-'.

# The processes, other than this shell, whose environment has the variable
# with the mark among its words; one id a line. (grep runs without the
# variable, or it would find itself, and in place of the subshell that
# starts it, which has the variable if this shell had it when it started.)
marked_processes() {  # variable mark
  local file pid
  for file in $(exec env -u "$1" grep -lzE "^$1=(.* )?$2( .*)?\$" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    if [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ]; then echo "$pid"; fi
  done
}

#!/usr/bin/env bash
# `./ruvane run` ends the local services it started once the window has
# closed, and on Ctrl-C, SIGTERM or SIGHUP (which it passes on to the
# program), with the program's exit status or the signal's; services that
# answered before it started are left running. The installation before it
# disables what the packages it installed enabled at boot or at login, and
# stops such a system unit where systemd runs; a unit enabled before stays.
#
# The program and the services are stand-ins: the program says whether
# both services answered when it started, then that it has started (its id
# in RUN_TEST_DIR/program.pid), and waits until the test closes its window
# (RUN_TEST_DIR/close), then exits with 3; a service listens on
# its port and writes who started it (the run or the test) and its id to
# RUN_TEST_DIR/services. The installation's stand-ins are in
# tools/ci/ruvane-run-stand-ins.sh.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
test_processes=()
clean_up() {
  local pid
  for pid in "${test_processes[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -f "$scratch/all-services" ]; then
    while read -r _ _ pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$scratch/all-services"
  fi
  rm -rf "$scratch"
}
trap clean_up EXIT

# shellcheck source=tools/ci/script-test-waits.sh
source "$(dirname "${BASH_SOURCE[0]}")/script-test-waits.sh"
answering() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })'
}

make_stand_ins() {  # dir
  mkdir -p "$1/build/release/src" "$1/tools/ci" "$1/tools/devservices"
  cp "$source_dir/ruvane" "$1/ruvane"
  cp "$source_dir/tools/ci/marked-processes.sh" "$1/tools/ci/"
  cat >"$1/build/release/src/ruvane" <<'EOF'
#!/usr/bin/env bash
if (exec 3<>"/dev/tcp/127.0.0.1/$RUN_TEST_ACCOUNT_PORT") 2>/dev/null &&
   (exec 3<>"/dev/tcp/127.0.0.1/$RUN_TEST_SIGNALING_PORT") 2>/dev/null; then
  echo "both services answered" >"$RUN_TEST_DIR/program.log"
fi
# Its id says that it has started (the test then closes the window or
# signals the run).
echo "$$" >"$RUN_TEST_DIR/program.pid.new"
mv "$RUN_TEST_DIR/program.pid.new" "$RUN_TEST_DIR/program.pid"
until [ -e "$RUN_TEST_DIR/close" ]; do sleep 0.05; done
exit 3
EOF
  chmod +x "$1/build/release/src/ruvane"
  local name
  for name in account-service signaling-server; do
    cat >"$1/tools/devservices/$name.mjs" <<EOF
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:net';
const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
appendFileSync(process.env.RUN_TEST_DIR + '/services', \`\${process.env.RUN_TEST_OWNER} $name \${process.pid}\\n\`);
createServer((socket) => socket.end()).listen(port, '127.0.0.1', () => console.log(\`listening on http://127.0.0.1:\${port}\`));
EOF
  done
}

cases=(
  # services answering before | how the run ends | exit status | systemd runs
  "|window closed|3|yes"
  "|window closed|3|no"
  "account-service|window closed|3|no"
  "account-service signaling-server|window closed|3|yes"
  "|INT to its process group|130|no"
  "signaling-server|INT to its process group|130|no"
  "|TERM to the script|143|no"
  "|HUP to the script|129|no"
)

failures=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r before how expected systemd <<<"$c"
  n=$((n + 1))
  name="$how${before:+ ($before answering before)}, systemd $([ "$systemd" = yes ] && echo running || echo not running)"
  dir=$scratch/$n
  make_stand_ins "$dir"
  export RUN_TEST_DIR=$dir RUN_TEST_SYSTEMD=$systemd
  RUN_TEST_ACCOUNT_PORT=$(free_port)
  RUN_TEST_SIGNALING_PORT=$(free_port)
  export RUN_TEST_ACCOUNT_PORT RUN_TEST_SIGNALING_PORT
  mkdir -p "$dir/systemd/system/multi-user.target.wants"
  ln -s /lib/systemd/system/old-daemon.service "$dir/systemd/system/multi-user.target.wants/"
  problems=
  problem() { problems+="${problems:+$'\n'}$1"; }

  for service in $before; do
    port=$RUN_TEST_ACCOUNT_PORT
    [ "$service" = signaling-server ] && port=$RUN_TEST_SIGNALING_PORT
    RUN_TEST_OWNER=test node "$dir/tools/devservices/$service.mjs" --port "$port" >/dev/null 2>&1 &
    test_processes+=($!)
    wait_for 10 answering "$port" || problem "the test's $service did not start"
  done

  log=$dir/out.log
  # A process group of its own, with SIGINT not ignored, as from a terminal.
  RUN_TEST_OWNER=run RUVANE_TEST_STAGES="$source_dir/tools/ci/ruvane-run-stand-ins.sh" \
    env --default-signal=INT setsid "$dir/ruvane" run >"$log" 2>&1 &
  pid=$!
  if ! wait_for 30 test -s "$dir/program.pid"; then
    problem "the program did not start"
  else
    case $how in
      "window closed") touch "$dir/close" ;;
      "INT to its process group") kill -INT -- "-$pid" ;;
      "TERM to the script") kill -TERM "$(cat "$dir/script.pid")" ;;
      "HUP to the script") kill -HUP "$(cat "$dir/script.pid")" ;;
    esac
  fi
  wait_for 10 stopped "$pid" || problem "still running 10 s after the $how"
  status=0
  if running "$pid"; then
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  wait "$pid" || status=$?
  [ "$status" -eq "$expected" ] || problem "exit status $status, not $expected"

  grep -qx "both services answered" "$dir/program.log" 2>/dev/null ||
    problem "the services did not both answer when the program started"
  program=$(cat "$dir/program.pid" 2>/dev/null || true)
  if [ -n "$program" ] && running "$program"; then problem "the program is still running"; fi
  touch "$dir/services"
  cat "$dir/services" >>"$scratch/all-services"
  for service in account-service signaling-server; do
    if [[ " $before " = *" $service "* ]]; then
      expected_owner=test
    else
      expected_owner=run
    fi
    owners=$(awk -v s="$service" '$2 == s { print $1 }' "$dir/services" | paste -sd' ')
    [ "$owners" = "$expected_owner" ] || problem "$service started by: ${owners:-nobody}, not $expected_owner"
    while read -r owner _ service_pid; do
      if [ "$owner" = run ] && running "$service_pid"; then problem "the run's $service is still running"; fi
      if [ "$owner" = test ] && stopped "$service_pid"; then problem "the $service that answered before has ended"; fi
    done < <(awk -v s="$service" '$2 == s' "$dir/services")
  done

  expected_calls="systemctl disable --quiet new-daemon.service"
  if [ "$systemd" = yes ]; then expected_calls+=$'\n'"systemctl stop new-daemon.service"; fi
  expected_calls+=$'\n'"systemctl --global disable --quiet new-user.service"
  calls=$(cat "$dir/systemctl.log" 2>/dev/null || true)
  [ "$calls" = "$expected_calls" ] ||
    problem "systemctl was asked:"$'\n'"${calls:-  nothing}"$'\n'"not:"$'\n'"$expected_calls"

  for p in "${test_processes[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  wait "${test_processes[@]}" 2>/dev/null || true
  test_processes=()
  if [ -n "$problems" ]; then
    failures=$((failures + 1))
    echo "FAILED: $name:"
    echo "  ${problems//$'\n'/$'\n'  }"
    echo "  output of ./ruvane run:"
    sed 's/^/    /' "$log"
  else
    echo "ok: $name: exit status $status"
  fi
done
if [ $failures -ne 0 ]; then
  echo "$failures of ${#cases[@]} cases failed"
  exit 1
fi
echo "all ${#cases[@]} cases passed"

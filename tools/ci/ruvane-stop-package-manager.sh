#!/usr/bin/env bash
# Stand-ins for the package manager's commands in the install stage of
# `./ruvane test` under tools/ci/ruvane-stop-test.sh; the stand-ins of the
# stages (ruvane-stop-stand-ins.sh) put links to this file under these
# names first on PATH:
#
#   sudo                    runs the command without the runs' marks, as
#                           sudo's reset environment does; in a terminal it
#                           first asks for the password there, once, as sudo
#                           does (STOP_TEST_DIR/sudo-password gets what it
#                           read)
#   debconf-set-selections  reads its input
#   apt-get                 returns at once, but `apt-get install` when the
#                           run is to stop in the install stage
#
# That `apt-get install` acts like an apt-get whose dpkg is unpacking: it
# writes every signal it gets to STOP_TEST_DIR/apt-get.log, and its id and
# its process group's to STOP_TEST_DIR/apt-get.pid. It carries on until the
# test lets it finish (STOP_TEST_DIR/finish), which the test does once the
# run says that it waits for it, or until the test (STOP_TEST_PID) has gone;
# then it fails with 100, as apt-get does when SIGINT cut it short. Its last
# line, "finished", is missing when it was killed. Lines "problem: ..." say what would have kept the real commands
# from working: SIGINT ignored from their start (nothing could interrupt
# them), or a terminal they were behind (sudo could not ask for the password
# there, apt-get could not set it up for dpkg: either would be stopped).
set -u
log=$STOP_TEST_DIR/apt-get.log

# This process's fields in /proc/PID/stat from the state on: state, parent,
# process group, session, terminal, the terminal's group in front, ...
read -r line <"/proc/$$/stat"
read -ra stat <<<"${line##*) }"
has_terminal() { [ "${stat[4]}" != 0 ]; }
behind_terminal() { has_terminal && [ "${stat[5]}" != "${stat[2]}" ]; }

case ${0##*/} in
  sudo)
    if has_terminal && [ ! -e "$STOP_TEST_DIR/sudo-password" ]; then
      if behind_terminal; then
        echo "problem: sudo was behind the terminal, where it cannot ask for the password" >>"$log"
        exit 1
      fi
      printf '[sudo] password for %s: ' "$(id -un)" >/dev/tty
      IFS= read -r password </dev/tty
      printf '\n' >/dev/tty
      echo "$password" >"$STOP_TEST_DIR/sudo-password"
    fi
    exec env -u RUVANE_RUN_MARK -u RUVANE_PACKAGE_MANAGER "$@"
    ;;
  debconf-set-selections)
    cat >/dev/null
    exit 0
    ;;
esac
if [ "$1" != install ] || [ "$STOP_TEST_AT" != install ]; then exit 0; fi

echo "$$ ${stat[2]}" >"$STOP_TEST_DIR/apt-get.pid"
ignored=$(sed -n 's/^SigIgn:\s*//p' "/proc/$$/status")
if (((0x$ignored >> 1) & 1)); then echo "problem: apt-get had SIGINT ignored from its start" >>"$log"; fi
if behind_terminal; then echo "problem: apt-get was behind its terminal" >>"$log"; fi
# Bash cannot trap a signal ignored from its start; these traps then do
# nothing, as the real one would not hear of that signal.
for signal in INT TERM HUP QUIT; do
  # shellcheck disable=SC2064
  trap "echo $signal >>'$log'" "$signal"
done
# It waits 0.1 s at a time by reading a FIFO that nothing writes to, not by
# a sleep: bash, waiting for a child that the group's SIGINT ends, runs the
# INT trap only, and drops a signal that came with it (a SIGTERM sent right
# after).
mkfifo "$STOP_TEST_DIR/apt-get-$$.fifo"
exec {never}<>"$STOP_TEST_DIR/apt-get-$$.fifo"
rm "$STOP_TEST_DIR/apt-get-$$.fifo"
echo started >>"$log"
touch "$STOP_TEST_DIR/ready"
until [ -e "$STOP_TEST_DIR/finish" ] || [ ! -e "/proc/$STOP_TEST_PID" ]; do
  read -r -t 0.1 -u "$never" || true
done
echo finished >>"$log"
exit 100

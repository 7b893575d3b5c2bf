#!/usr/bin/env bash
# Stand-ins for the package manager's commands in the install stage of
# `./ruvane test` under tools/ci/ruvane-stop-test.sh; the stand-ins of the
# stages (ruvane-stop-stand-ins.sh) put links to this file under these
# names first on PATH:
#
#   sudo                    runs the command without the runs' marks, as
#                           sudo's reset environment does
#   debconf-set-selections  reads its input
#   apt-get                 returns at once, but `apt-get install` when the
#                           run is to stop in the install stage
#
# That `apt-get install` acts like an apt-get whose dpkg is unpacking: it
# writes every signal it gets to STOP_TEST_DIR/apt-get.log; SIGINT makes it
# finish what it does (1 s) and fail with 100, as apt-get does when cut short;
# other signals do not stop it, nor does anything else until
# STOP_TEST_DIR/fail exists. Its last line, "finished", is missing when it
# was killed.
set -u
case ${0##*/} in
  sudo)
    exec env -u RUVANE_RUN_MARK -u RUVANE_PACKAGE_MANAGER "$@"
    ;;
  debconf-set-selections)
    cat >/dev/null
    exit 0
    ;;
esac
if [ "$1" != install ] || [ "$STOP_TEST_AT" != install ]; then exit 0; fi

log=$STOP_TEST_DIR/apt-get.log
interrupted=
for signal in INT TERM HUP QUIT; do
  # shellcheck disable=SC2064
  trap "echo $signal >>'$log'; [ $signal != INT ] || interrupted=1" "$signal"
done
echo started >>"$log"
touch "$STOP_TEST_DIR/ready"
until [ -n "$interrupted" ] || [ -e "$STOP_TEST_DIR/fail" ]; do sleep 0.1; done
sleep 1
echo finished >>"$log"
exit 100

# shellcheck shell=bash
# Finding a run's processes by a mark in their environment, for ./ruvane test
# and tools/ci/ruvane-stop-test.sh. The variable holds a list of marks, one a
# word: a run adds its own mark to the list it got, so that a run started
# inside another (the stop test runs ./ruvane test inside ./ruvane test)
# carries both, and either run finds its processes. A mark is made of
# letters, digits and '-'.

# The processes, other than this shell, whose environment has the variable
# with the mark among its words; one id a line. With a second variable, the
# line of a process that has that one with the mark too is "id variable":
# both come from one reading of its environment, as a process that is
# ending reads as having none, and would otherwise be seen with the first
# and without the second. (grep runs without the variables, or it would
# find itself, and in place of the subshell that starts it, which has them
# if this shell had them when it started.)
marked_processes() {  # variable mark [variable]
  local match pid variable
  local -A first=() second=()
  while IFS= read -r -d '' match; do
    pid=${match#/proc/}
    pid=${pid%%/*}
    variable=${match#*:}
    variable=${variable%%=*}
    if [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ]; then continue; fi
    if [ "$variable" = "$1" ]; then first[$pid]=1; else second[$pid]=1; fi
  done < <(exec env -u "$1" ${3:+-u "$3"} grep -azoE "^($1${3:+|$3})=(.* )?$2( .*)?\$" /proc/[0-9]*/environ 2>/dev/null)
  for pid in "${!first[@]}"; do
    echo "$pid${second[$pid]:+ $3}"
  done
}

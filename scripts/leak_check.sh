#!/usr/bin/env bash
# Leak and shutdown check of the sample node, from start to SIGINT, in two runs:
#
#  1. wiring_sample under valgrind memcheck. Any invalid access, any definitely or indirectly lost
#     block, or a non-zero exit fails the check. No suppression file is needed: Debian's valgrind
#     default suppressions cover the system libraries, and what they still hold at exit is only
#     "still reachable", which is not counted.
#  2. the same node in a plain run with LD_DEBUG=files, where the dynamic loader logs when it runs a
#     library's finalisers ("calling fini") and unmaps it ("destroying link map"). Each plug-in must
#     have been opened by the registry (dlopen) and then be unmapped during shutdown. A plug-in the
#     loader pinned (NODELETE, which GNU-unique symbols cause) or that stays open fails the check.
#
# Why this shows that the libraries are closed after their adapters: an adapter's destruction runs
# code of its own library (its virtual destructor and the shared pointer's control block were made
# there). Had the registry unmapped a library first, that code would run from unmapped memory, which
# run 1 reports as an invalid access or a crash. Run 2 shows that the unmapping really happens while
# the node shuts down, so run 1 exercised it.
#
# Usage: scripts/leak_check.sh <build-dir>
set -euo pipefail

readonly START_TIMEOUT="${LEAK_CHECK_START_TIMEOUT:-120}"  # seconds until the dispatch line
readonly STOP_TIMEOUT="${LEAK_CHECK_STOP_TIMEOUT:-60}"     # seconds from SIGINT to the exit
readonly DISPATCH_LINE="dispatch mission 1 — 0 action"
readonly VALGRIND_ERROR_STATUS=97
readonly PLUGINS=(libtavrel_orderfeed libtavrel_posefeed)

fail() {
  echo "leak_check: FAIL: $*" >&2
  exit 1
}

if [ $# -ne 1 ]; then
  echo "usage: $0 <build-dir>" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "$1" && pwd)" || fail "no build directory '$1'"
node="$build_dir/bin/wiring_sample"
params="$root/config/tavrel_params.yaml"
[ -x "$node" ] || fail "$node is missing (build the project first)"
command -v valgrind > /dev/null || fail "valgrind is not installed (make leakcheck installs it)"

work="$(mktemp -d)"
node_pid=""
cleanup() {
  if [ -n "$node_pid" ]; then kill -KILL "$node_pid" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A zombie still answers kill -0, so the state is read from /proc.
is_running() {
  local state
  state="$(awk '/^State:/ {print $2}' "/proc/$1/status" 2> /dev/null)" || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# run_node <stderr-file> <command...>: starts the command, waits (bounded) for the dispatch line in its
# standard error, sends SIGINT, waits (bounded) for the exit and leaves the exit status in node_status.
run_node() {
  local log="$1"
  shift
  "$@" > /dev/null 2> "$log" &
  node_pid=$!

  local deadline=$((SECONDS + START_TIMEOUT))
  until grep -qF -- "$DISPATCH_LINE" "$log"; do
    is_running "$node_pid" || break
    [ "$SECONDS" -lt "$deadline" ] || fail "no '$DISPATCH_LINE' within ${START_TIMEOUT} s; log: $log"$'\n'"$(cat "$log")"
    sleep 0.2
  done
  grep -qF -- "$DISPATCH_LINE" "$log" || {
    wait "$node_pid" || true
    node_pid=""
    fail "the node ended before its dispatch line:"$'\n'"$(cat "$log")"
  }

  kill -INT "$node_pid"
  deadline=$((SECONDS + STOP_TIMEOUT))
  while is_running "$node_pid"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the node was still running ${STOP_TIMEOUT} s after SIGINT"
    sleep 0.2
  done
  node_status=0
  wait "$node_pid" || node_status=$?
  node_pid=""
}

# First line number in $1 matching the extended regular expression $2, or nothing.
line_of() {
  { grep -nE -- "$2" "$1" || true; } | head -n 1 | cut -d: -f1
}

# --- run 1: memcheck --------------------------------------------------------------------------------
echo "leak_check: wiring_sample under valgrind memcheck"
run_node "$work/node.log" valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --error-exitcode="$VALGRIND_ERROR_STATUS" --track-origins=yes \
  --num-callers=40 --log-file="$work/valgrind.log" "$node" --params-file "$params"
if [ "$node_status" -ne 0 ]; then
  cat "$work/valgrind.log" >&2
  if [ "$node_status" -eq "$VALGRIND_ERROR_STATUS" ]; then
    fail "memcheck found invalid accesses or leaks (report above)"
  fi
  fail "wiring_sample under memcheck ended with status $node_status (node log: $(tail -n 5 "$work/node.log"))"
fi
grep -q "ERROR SUMMARY: 0 errors" "$work/valgrind.log" || {
  cat "$work/valgrind.log" >&2
  fail "memcheck wrote no clean error summary"
}
grep -E "definitely lost|indirectly lost|ERROR SUMMARY" "$work/valgrind.log" | sed 's/^==[0-9]*== */  /'

# --- run 2: the loader's view of the plug-ins -------------------------------------------------------
echo "leak_check: wiring_sample with LD_DEBUG=files"
run_node "$work/loader.log" env LD_DEBUG=files "$node" --params-file "$params"
[ "$node_status" -eq 0 ] || fail "wiring_sample ended with status $node_status"$'\n'"$(cat "$work/loader.log")"

dispatched="$(line_of "$work/loader.log" "$DISPATCH_LINE")"
for plugin in "${PLUGINS[@]}"; do
  file="/${plugin}\\.so \\[0\\]"
  opened="$(line_of "$work/loader.log" "file=.*${file};  dynamically loaded by ")"
  finalised="$(line_of "$work/loader.log" "calling fini: .*${file}")"
  unmapped="$(line_of "$work/loader.log" "file=.*${file};  destroying link map")"
  kept="$(line_of "$work/loader.log" "activating NODELETE for .*${file}")"

  if [ -z "$opened" ] || [ "$opened" -gt "$dispatched" ]; then
    fail "$plugin.so was not opened by the registry at start"
  fi
  if [ -z "$finalised" ] || [ "$finalised" -lt "$dispatched" ]; then
    fail "$plugin.so was not finalised at shutdown"
  fi
  if [ -n "$unmapped" ]; then
    [ "$unmapped" -gt "$finalised" ] || fail "$plugin.so was unmapped before its finalisers ran"
    echo "  $plugin.so: unloaded by the registry during shutdown"
  elif [ -n "$kept" ]; then
    fail "$plugin.so was pinned by the loader (NODELETE): it defines GNU-unique symbols again"
  else
    fail "$plugin.so was still open at exit: the registry never closed it"
  fi
done
echo "leak_check: OK"

#!/usr/bin/env bash
# The demo: builds the vehicle node and the demo fleet controller, starts a mosquitto of its own on a
# free loopback port, the fleet view on it (its URL is the demo's first line: open it to watch the
# order), the vehicle node on config/vehicle.yaml pointed at it, and demo_master, which drives one
# order through the vehicle. Stops what it started, whatever happens (also on Ctrl-C); the exit status
# is demo_master's. Run from a terminal, it keeps the view open after the order until Enter or Ctrl-C.
#
# usage: run_demo.sh [--no-build] [BUILD_DIR [PARAMS_FILE...]]
# environment: VDA5050_VERSION, the protocol version of the vehicle and demo_master (2.0.0, 2.1.0 or
#              3.0.0; default 2.1.0); WORK_DIR, where the logs go (default BUILD_DIR/demo; emptied first,
#              so two demos at once need one each)
#   --no-build   run what BUILD_DIR holds (the test suite does: a build under way would relink libraries
#                that other tests are running)
#   BUILD_DIR    default: build
#   PARAMS_FILE  more parameter files for the vehicle, loaded after the shipped one and the broker's
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=local_broker.sh
source "$root/scripts/local_broker.sh"
# shellcheck source=fleet_view.sh
source "$root/scripts/fleet_view.sh"
build_first=1
if [ "${1:-}" = "--no-build" ]; then
  build_first=0
  shift
fi
build=${1:-build}
version=${VDA5050_VERSION:-2.1.0}
case "$version" in
  2.0.0 | 2.1.0 | 3.0.0) ;;
  *)
    echo "run_demo: VDA5050_VERSION must be 2.0.0, 2.1.0 or 3.0.0, not \"$version\"" >&2
    exit 2
    ;;
esac
shift || true

if [ "$build_first" -eq 1 ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build"
  cmake --build "$build" -j "$(nproc)" --target tavrel_vehicle demo_master tavrel_simvehicle tavrel_orderfeed \
    tavrel_fleetview
fi

# Kept after the run, for a look at the vehicle's and the broker's logs.
work=${WORK_DIR:-$(cd "$build" && pwd)/demo}
rm -rf "$work"
mkdir -p "$work"

broker_pid=""
vehicle_pid=""
master_pid=""
view_pid=""

# SIGTERM, then SIGKILL when the process has not ended within five seconds.
stop_process() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2> /dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
}

# The fleet view on the demo's broker. A build without it runs the demo all the same.
start_view() {
  if [ ! -x "$build/bin/tavrel_fleetview" ]; then
    echo "run_demo: no $build/bin/tavrel_fleetview, so no fleet view this time"
    return 0
  fi
  start_fleet_view "$build/bin" "$work" "tcp://127.0.0.1:$port"
  if [ -z "$view_url" ]; then
    echo "run_demo: the fleet view did not start, see $work/fleetview.log"
    return 0
  fi
  echo "run_demo: watch the order at $view_url (the fleet view; its log in $work/fleetview.log)"
}

cleanup() {
  stop_process "$master_pid"
  stop_process "$vehicle_pid"
  stop_process "$view_pid"
  stop_process "$broker_pid"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

start_local_broker "$work" run_demo
port=$broker_port
start_view
echo "run_demo: mosquitto on tcp://127.0.0.1:$port"

printf 'vda5050:\n  broker_url: tcp://127.0.0.1:%s\n  version: %s\n' "$port" "$version" > "$work/broker.yaml"
params=(--params-file "$root/config/vehicle.yaml" --params-file "$work/broker.yaml")
for file in "$@"; do params+=(--params-file "$file"); done
"$build/bin/tavrel_vehicle" "${params[@]}" > "$work/vehicle.log" 2>&1 &
vehicle_pid=$!
echo "run_demo: tavrel_vehicle started, its log in $work/vehicle.log"

"$build/bin/demo_master" --broker "tcp://127.0.0.1:$port" --version "$version" &
master_pid=$!
# Whichever ends first: a vehicle that ends before the demo does has failed it.
wait -n "$master_pid" "$vehicle_pid" || true
if kill -0 "$master_pid" 2> /dev/null; then
  echo "run_demo: tavrel_vehicle ended before the demo did; its last lines:" >&2
  tail -n 20 "$work/vehicle.log" >&2
  exit 1
fi
status=0
wait "$master_pid" || status=$?
master_pid=""
if [ "$status" -ne 0 ]; then
  echo "run_demo: demo_master ended with status $status; the vehicle's last lines:" >&2
  tail -n 20 "$work/vehicle.log" >&2
fi
if [ -n "$view_pid" ] && [ -t 0 ]; then
  echo "run_demo: the fleet view stays open until Enter or Ctrl-C"
  read -r _ || true
fi
exit "$status"

#!/usr/bin/env bash
# A fleet of simulated vehicles: N tavrel_vehicle processes, serial numbers sim-001, sim-002, ..., their
# start poses on a grid (ten to a row, 20 m apart, rows 10 m apart), all on one broker: the given URL,
# or a mosquitto of the script's own on a free loopback port. Each vehicle gets a parameter file of its
# own in the work directory, loaded after config/vehicle.yaml and before any PARAMS_FILE given here.
# Stops every process it started on Ctrl-C, SIGTERM or exit. With --one-process the N vehicles run in
# one tavrel_fleet_host process instead (same serial numbers, poses and broker; one parameter file
# fleet.yaml for all of them and one log, fleet_host.log), for fleets of hundreds or thousands.
#
# usage: fleet_sim.sh [--version 2.0.0|2.1.0|3.0.0] [--one-process] [--order | --view] N [BROKER_URL [PARAMS_FILE...]]
#   --version      the protocol version the vehicles (and the demo orders) speak; default 2.1.0
#   --one-process  all vehicles in one tavrel_fleet_host process (N up to 9999)
#   --order     send each vehicle the demo order (demo_master --serial sim-00k --origin X,Y, all at
#               once), wait for all of them and exit 0 when every order was done; without it the
#               fleet runs until Ctrl-C, and a line that drives a vehicle by hand is printed
#   --view      the orders as with --order and the fleet view on the broker (its URL is printed
#               before the vehicles start), all running until Ctrl-C
#   BROKER_URL  tcp://host:port or ssl://host:port; "" or left out: a mosquitto of its own
# environment: BUILD_DIR (default build), WORK_DIR (default $BUILD_DIR/fleet: an earlier run's files go)
# Installed (as <prefix>/bin/tavrel_fleet_sim), it runs the installed programs and keeps its files in a
# new directory under /tmp unless WORK_DIR names one.
set -euo pipefail

root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
# shellcheck source=local_broker.sh
source "$root/scripts/local_broker.sh"
# shellcheck source=fleet_view.sh
source "$root/scripts/fleet_view.sh"

usage() {
  sed -n 's/^# \{0,1\}//; /^usage:/,/^environment:/p' "$0" >&2
  exit 2
}

version=2.1.0
if [ "${1:-}" = "--version" ]; then
  case "${2:-}" in
    2.0.0 | 2.1.0 | 3.0.0) version=$2 ;;
    *)
      echo "fleet_sim: --version takes 2.0.0, 2.1.0 or 3.0.0, not \"${2:-}\"" >&2
      exit 2
      ;;
  esac
  shift 2
fi
send_orders=false
view=false
one_process=false
if [ "${1:-}" = "--one-process" ]; then
  one_process=true
  shift
fi
if [ "${1:-}" = "--order" ] || [ "${1:-}" = "--view" ]; then
  send_orders=true
  [ "$1" = "--view" ] && view=true
  shift
fi
[ $# -ge 1 ] || usage
count=$1
shift
max_count=999
$one_process && max_count=9999
[[ "$count" =~ ^[1-9][0-9]*$ ]] && [ "$count" -le "$max_count" ] || {
  echo "fleet_sim: N must be a number from 1 to $max_count, not \"$count\"" >&2
  exit 2
}
broker_url=${1:-}
shift || true

# In the source tree the programs are built first; installed (<prefix>/share/tavrel/scripts), they lie in
# <prefix>/bin.
if [ -f "$root/CMakeLists.txt" ]; then
  build=${BUILD_DIR:-build}
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build"
  targets=(tavrel_vehicle demo_master tavrel_simvehicle tavrel_orderfeed)
  $view && targets+=(tavrel_fleetview)
  $one_process && targets+=(tavrel_fleet_host)
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  build=$(cd "$build" && pwd)
  bin=$build/bin
  work=${WORK_DIR:-$build/fleet}
else
  bin=$(cd "$root/../../bin" && pwd)
  work=${WORK_DIR:-$(mktemp -d -t tavrel-fleet.XXXXXX)}
fi
mkdir -p "$work"
rm -f "$work"/sim-[0-9][0-9][0-9].* "$work"/mosquitto.conf "$work"/mosquitto.log "$work"/fleetview.* \
  "$work"/fleet.yaml "$work"/fleet_host.log

pids=()     # the vehicles
masters=()  # the demo_masters not yet waited for
broker_pid=""

# SIGTERM to all the given processes, then SIGKILL to those still there after five seconds.
stop_all() {
  local pid alive
  for pid in "$@"; do kill -TERM "$pid" 2> /dev/null || true; done
  for _ in $(seq 50); do
    alive=false
    for pid in "$@"; do kill -0 "$pid" 2> /dev/null && alive=true; done
    $alive || break
    sleep 0.1
  done
  for pid in "$@"; do
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
}

# The vehicles before the broker, so that their OFFLINE still reaches it.
cleanup() {
  stop_all ${masters[@]+"${masters[@]}"} ${pids[@]+"${pids[@]}"}
  [ -z "$broker_pid" ] || stop_all "$broker_pid"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -z "$broker_url" ]; then
  start_local_broker "$work" fleet_sim "max_connections -1"
  port=$broker_port
  broker_url=tcp://127.0.0.1:$port
  echo "fleet_sim: mosquitto on $broker_url"
fi

# The fleet view on the fleet's broker.
if $view; then
  start_fleet_view "$bin" "$work" "$broker_url"
  [ -n "$view_url" ] || { echo "fleet_sim: the fleet view did not start, see $work/fleetview.log" >&2; exit 1; }
  pids+=("$view_pid")
  echo "fleet_sim: the fleet view at $view_url, its log in $work/fleetview.log"
fi

serial() { printf 'sim-%03d' "$1"; }
origin() { echo "$(((($1 - 1) % 10) * 20)),$(((($1 - 1) / 10) * 10))"; }

# One host for all: it gives each vehicle its serial number and its start pose on the grid above.
start_host() {
  printf 'vda5050:\n  broker_url: %s\n  version: %s\n' "$broker_url" "$version" > "$work/fleet.yaml"
  local params=(--params-file "$root/config/vehicle.yaml" --params-file "$work/fleet.yaml")
  for file in "$@"; do params+=(--params-file "$file"); done
  "$bin/tavrel_fleet_host" --vehicles "$count" "${params[@]}" > "$work/fleet_host.log" 2>&1 &
  pids+=($!)
}

$one_process && start_host "$@"
$one_process || for k in $(seq "$count"); do
  name=$(serial "$k")
  IFS=, read -r x y <<< "$(origin "$k")"
  cat > "$work/$name.yaml" << EOF
vda5050:
  broker_url: $broker_url
  serial_number: $name
  version: $version
vehicle:
  initial_pose: {x: $x.0, y: $y.0, theta: 0.0, map_id: map}
EOF
  params=(--params-file "$root/config/vehicle.yaml" --params-file "$work/$name.yaml")
  for file in "$@"; do params+=(--params-file "$file"); done
  "$bin/tavrel_vehicle" "${params[@]}" > "$work/$name.log" 2>&1 &
  pids+=($!)
done
if $one_process; then
  echo "fleet_sim: $count vehicles sim-001..$(serial "$count") in one process on $broker_url, its log in $work/fleet_host.log"
else
  echo "fleet_sim: $count vehicles sim-001..$(serial "$count") on $broker_url, their logs in $work"
fi

if ! $send_orders; then
  echo "fleet_sim: drive one with e.g."
  echo "  $bin/demo_master --broker $broker_url --version $version --serial $(serial "$count") --origin $(origin "$count")"
  echo "fleet_sim: Ctrl-C stops them all"
  wait -n "${pids[@]}" || true
  echo "fleet_sim: a vehicle ended on its own; stopping the fleet" >&2
  exit 1
fi

for k in $(seq "$count"); do
  name=$(serial "$k")
  "$bin/demo_master" --broker "$broker_url" --version "$version" --serial "$name" --origin "$(origin "$k")" \
    > "$work/$name.master.log" 2>&1 &
  masters[k]=$!
done
done_count=0
for k in $(seq "$count"); do
  status=0
  wait "${masters[k]}" || status=$?
  unset 'masters[k]'
  if [ "$status" -eq 0 ]; then
    done_count=$((done_count + 1))
  else
    echo "fleet_sim: $(serial "$k") — $(tail -n 1 "$work/$(serial "$k").master.log")" >&2
  fi
done
echo "fleet_sim: $done_count of $count orders done"
if $view; then
  echo "fleet_sim: Ctrl-C stops the fleet and the view"
  wait -n "${pids[@]}" || true
  echo "fleet_sim: a vehicle or the view ended on its own; stopping the fleet" >&2
  exit 1
fi
[ "$done_count" -eq "$count" ]

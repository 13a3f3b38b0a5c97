#!/usr/bin/env bash
# Installs a build into a fresh prefix and runs the installed programs on the installed configuration
# alone, with nothing of the build tree on their paths: the fleet view serves its page, and the vehicle node
# loads its driver and order plug-ins. Their broker is unreachable, which both tolerate.
#
# usage: installed_programs_test.sh BUILD_DIR
set -euo pipefail

build=$1
work=$(mktemp -d)
view_pid=""
vehicle_pid=""
cleanup() {
  for pid in $view_pid $vehicle_pid; do kill -KILL "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "installed_programs_test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 || fail "cmake --install failed: $(cat "$work/install.log")"
prefix=$work/prefix
config=$prefix/share/tavrel/config
isolated=(env -u LD_LIBRARY_PATH -u TAVREL_PLUGIN_PATH)

# Waits up to 10 s for a line of the log matching the pattern (more grep options after the pid); false when
# the process ended or time ran out.
wait_for_line() {
  local log=$1 pattern=$2 pid=$3
  shift 3
  for _ in $(seq 100); do
    grep -q "$@" -- "$pattern" "$log" && return 0
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}

printf 'fleetview:\n  broker_url: tcp://127.0.0.1:1\n  listen: 127.0.0.1:0\n' > "$work/view.yaml"
(cd "$work" && exec "${isolated[@]}" "$prefix/bin/tavrel_fleetview" --params-file "$config/fleetview.yaml" \
  --params-file "$work/view.yaml") > "$work/view.log" 2>&1 &
view_pid=$!
wait_for_line "$work/view.log" '^tavrel_fleetview: http://' "$view_pid" || fail "the fleet view did not start: $(cat "$work/view.log")"
url=$(sed -n 's|^tavrel_fleetview: \(http://[^ ]*\)$|\1|p' "$work/view.log")
# The page and its assets as installed, byte for byte.
/usr/bin/python3 - "$url" "$prefix/share/tavrel/web/fleetview" << 'EOF' || fail "the installed fleet view did not serve its installed page"
import pathlib, sys, urllib.request
base, web = sys.argv[1].rstrip("/"), pathlib.Path(sys.argv[2])
for served, installed in (("/", "index.html"), ("/app.js", "app.js"), ("/style.css", "style.css")):
    body = urllib.request.urlopen(base + served, timeout=10).read()
    assert body == (web / installed).read_bytes(), served
EOF
kill -TERM "$view_pid"
wait "$view_pid" || fail "the fleet view ended with status $? on SIGTERM"
view_pid=""

printf 'vda5050:\n  broker_url: tcp://127.0.0.1:1\n' > "$work/vehicle.yaml"
(cd "$work" && exec "${isolated[@]}" "$prefix/bin/tavrel_vehicle" --params-file "$config/vehicle.yaml" \
  --params-file "$work/vehicle.yaml") > "$work/vehicle.log" 2>&1 &
vehicle_pid=$!
for line in "PluginRegistry: loaded 'VDA5050SourceAdapter'" \
  "DriverLoader: loaded 'SimulatedVehicle' (instance 'vehicle') from '$prefix/bin/../lib/libtavrel_simvehicle.so'"; do
  wait_for_line "$work/vehicle.log" "$line" "$vehicle_pid" -F || fail "no \"$line\" from the installed vehicle: $(cat "$work/vehicle.log")"
done
kill -TERM "$vehicle_pid"
wait "$vehicle_pid" || fail "the vehicle ended with status $? on SIGTERM: $(cat "$work/vehicle.log")"
vehicle_pid=""
# The installed fleet script: two vehicles on a broker of its own, each given the demo order.
printf 'vehicle:\n  time_scale: 20.0\n' > "$work/fast.yaml"
(cd "$work" && WORK_DIR="$work/fleet" timeout 120 "${isolated[@]}" "$prefix/bin/tavrel_fleet_sim" --order 2 "" \
  "$work/fast.yaml") > "$work/fleet_sim.log" 2>&1 || fail "the installed tavrel_fleet_sim failed: $(tail -5 "$work/fleet_sim.log")"
grep -qF "fleet_sim: 2 of 2 orders done" "$work/fleet_sim.log" || fail "the installed fleet: $(tail -5 "$work/fleet_sim.log")"
echo "installed_programs_test: the installed fleet view, vehicle and fleet script run on the installed configuration"

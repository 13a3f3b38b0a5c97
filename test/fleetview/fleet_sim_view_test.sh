#!/usr/bin/env bash
# scripts/fleet_sim.sh --view 2 against a build: the view's URL is printed, both orders are done, the
# view's API shows both vehicles, and Ctrl-C (SIGINT) stops the fleet, the view and the broker.
# usage: fleet_sim_view_test.sh SCRIPT FAST_PARAMS_FILE   (environment: BUILD_DIR, WORK_DIR)
set -euo pipefail

script=$1
params=$2
output="$WORK_DIR.out"
mkdir -p "$WORK_DIR"
setsid bash "$script" --view 2 "" "$params" > "$output" 2>&1 &
sim=$!
trap 'kill -KILL -- -$sim 2> /dev/null || true' EXIT

fail() {
  echo "FAIL: $1"
  cat "$output"
  exit 1
}

for _ in $(seq 600); do
  grep -q "fleet_sim: Ctrl-C stops the fleet and the view" "$output" && break
  kill -0 "$sim" 2> /dev/null || fail "fleet_sim.sh ended on its own"
  sleep 0.1
done
grep -q "fleet_sim: 2 of 2 orders done" "$output" || fail "the orders were not done"
url=$(sed -n 's|^fleet_sim: the fleet view at \(http://127.0.0.1:[0-9]*/\), its log in .*|\1|p' "$output")
[ -n "$url" ] || fail "no URL of the view"
vehicles=$(python3 -c 'import json, sys, urllib.request
print(" ".join(sorted(v["serialNumber"] + ":" + v["status"] for v in json.load(urllib.request.urlopen(sys.argv[1] + "api/vehicles", timeout=5)))))' "$url")
[ "$vehicles" = "sim-001:idle sim-002:idle" ] || fail "the view shows '$vehicles'"

kill -INT -- -"$sim"
for _ in $(seq 150); do
  kill -0 "$sim" 2> /dev/null || break
  sleep 0.1
done
! kill -0 "$sim" 2> /dev/null || fail "fleet_sim.sh did not stop on SIGINT"
! pgrep -s "$sim" > /dev/null || fail "processes of the fleet are left: $(pgrep -a -s "$sim")"
echo "ok: $url showed $vehicles"

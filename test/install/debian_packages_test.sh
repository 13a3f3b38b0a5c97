#!/usr/bin/env bash
# Builds the Debian packages of a build, checks them with lintian (no errors) and by their contents, unpacks
# them into a scratch root and drives the unpacked vehicle node, on its unpacked configuration and plug-ins,
# through the unpacked demo_master's order on a broker of the test's own; systemd accepts the units.
#
# usage: debian_packages_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source_dir=$1
build=$2
work=$(mktemp -d)
vehicle_pid=""
broker_pid=""
cleanup() {
  for pid in $vehicle_pid $broker_pid; do
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "debian_packages_test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" > "$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
packages=("$work"/packages/*.deb)
[ ${#packages[@]} -eq 5 ] || fail "expected 5 packages, made: ${packages[*]}"

lintian --fail-on error --tag-display-limit 0 "${packages[@]}" > "$work/lintian.log" 2>&1 ||
  fail "lintian found errors: $(grep '^E:' "$work/lintian.log")"

# package: files it must hold
expected=(
  "libtavrel0: ./usr/lib/libtavrel.so.0 ./usr/lib/libtavrel_vda5050.so.0 ./usr/lib/libtavrel_robot.so.0 ./usr/lib/libtavrel_orderfeed.so"
  "libtavrel-dev: ./usr/include/tavrel/types.h ./usr/include/tavrel/platform/robot/log.h ./usr/lib/libtavrel.so ./usr/lib/pkgconfig/tavrel.pc ./usr/lib/cmake/tavrel/tavrelConfig.cmake"
  "tavrel-vehicle: ./usr/bin/tavrel_vehicle ./usr/bin/tavrel_fleet_host ./usr/lib/libtavrel_simvehicle.so ./usr/share/tavrel/config/vehicle.yaml ./usr/lib/systemd/system/tavrel-vehicle@.service"
  "tavrel-fleetview: ./usr/bin/tavrel_fleetview ./usr/share/tavrel/web/fleetview/index.html ./usr/lib/systemd/system/tavrel-fleetview.service"
  "tavrel-tools: ./usr/bin/vda5050_lint ./usr/bin/demo_master ./usr/bin/legcut_preview ./usr/bin/wiring_sample"
)
for entry in "${expected[@]}"; do
  package=${entry%%:*}
  deb=$(ls "$work/packages/${package}_"*.deb 2> /dev/null) || fail "no package $package"
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
  for file in ${entry#*:}; do
    grep -qxF -- "$file" <<< "$contents" || fail "$package lacks $file"
  done
  grep -qxF -- "./usr/share/doc/$package/copyright" <<< "$contents" || fail "$package lacks its copyright file"
done

root=$work/root
for deb in "${packages[@]}"; do dpkg -x "$deb" "$root"; done

# shellcheck source=../../scripts/local_broker.sh
source "$source_dir/scripts/local_broker.sh"
start_local_broker "$work" debian_packages_test
printf 'vda5050:\n  broker_url: tcp://127.0.0.1:%s\nvehicle:\n  time_scale: 20.0\n' "$broker_port" > "$work/broker.yaml"
(cd "$work" && exec env -u LD_LIBRARY_PATH -u TAVREL_PLUGIN_PATH "$root/usr/bin/tavrel_vehicle" \
  --params-file "$root/usr/share/tavrel/config/vehicle.yaml" --params-file "$work/broker.yaml") \
  > "$work/vehicle.log" 2>&1 &
vehicle_pid=$!
timeout 60 env -u LD_LIBRARY_PATH "$root/usr/bin/demo_master" --broker "tcp://127.0.0.1:$broker_port" \
  > "$work/demo.log" 2>&1 || fail "the unpacked demo_master did not end its order: $(tail -5 "$work/demo.log"); the vehicle: $(tail -5 "$work/vehicle.log")"
grep -q '^done: order .* completed' "$work/demo.log" || fail "no completed order: $(tail -5 "$work/demo.log")"

# The units as a plain install writes them, naming the programs under that prefix.
cmake --install "$build" --prefix "$work/prefix" --component vehicle > /dev/null
cmake --install "$build" --prefix "$work/prefix" --component fleetview > /dev/null
systemd-analyze verify "$work"/prefix/lib/systemd/system/*.service > "$work/verify.log" 2>&1 ||
  fail "systemd-analyze verify: $(cat "$work/verify.log")"
echo "debian_packages_test: 5 packages lintian-clean of errors; the unpacked vehicle drove the demo order"

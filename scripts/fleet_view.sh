# Sourced by the demo and fleet scripts: starts tavrel_fleetview on a broker, listening on 127.0.0.1:8050
# (FLEETVIEW_PORT) when that port is free and on a free port otherwise: the view itself tries the port,
# so two scripts at once never race for it.
#
# start_fleet_view BIN_DIR WORK_DIR BROKER_URL
#   writes WORK_DIR/fleetview.yaml and WORK_DIR/fleetview.log; sets view_pid and view_url, both empty
#   when the view did not start (its log says why).
start_fleet_view() {
  local bin=$1 work=$2 broker=$3 listen _
  local shipped
  shipped="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/config/fleetview.yaml"
  view_pid=""
  view_url=""
  for listen in "127.0.0.1:${FLEETVIEW_PORT:-8050}" 127.0.0.1:0; do
    printf 'fleetview:\n  broker_url: %s\n  listen: %s\n' "$broker" "$listen" > "$work/fleetview.yaml"
    "$bin/tavrel_fleetview" --params-file "$shipped" --params-file "$work/fleetview.yaml" \
      > "$work/fleetview.log" 2>&1 &
    view_pid=$!
    # Its first line on standard output, once it listens, is the URL.
    for _ in $(seq 50); do
      view_url=$(sed -n 's|^tavrel_fleetview: \(http://[^ ]*\)$|\1|p' "$work/fleetview.log")
      [ -z "$view_url" ] || return 0
      kill -0 "$view_pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL "$view_pid" 2> /dev/null || true
    wait "$view_pid" 2> /dev/null || true
    view_pid=""
  done
}

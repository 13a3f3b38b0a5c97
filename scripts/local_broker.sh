# Sourced by the demo and fleet scripts: starts a mosquitto of their own on a free loopback port.
#
# start_local_broker WORK_DIR PROGRAM [CONFIG_LINE...]
#   writes WORK_DIR/mosquitto.conf (extra lines appended), starts the broker in the background and waits
#   until it runs; sets broker_pid and broker_port. On failure says so as PROGRAM and exits 1.
start_local_broker() {
  local work=$1 program=$2
  shift 2
  local _ attempt
  # A port found free may be taken before the broker binds it, by another broker even, which would then
  # answer in its place: the broker counts as started once its own log says it runs, and a broker that
  # could not bind is started again on another port.
  for attempt in 1 2 3 4 5; do
    broker_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    {
      # set_tcp_nodelay: without it the broker holds a small message back until the one before is acknowledged.
      printf '%s\n' "per_listener_settings false" "persistence false" "set_tcp_nodelay true" "user $(id -un)" \
        "log_dest file $work/mosquitto.log" "allow_anonymous true" "$@" "listener $broker_port 127.0.0.1"
    } > "$work/mosquitto.conf"
    : > "$work/mosquitto.log"
    /usr/sbin/mosquitto -c "$work/mosquitto.conf" &
    broker_pid=$!
    for _ in $(seq 50); do
      grep -q ' running$' "$work/mosquitto.log" 2> /dev/null && return 0
      kill -0 "$broker_pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL "$broker_pid" 2> /dev/null || true
    wait "$broker_pid" 2> /dev/null || true
    grep -q 'Address already in use' "$work/mosquitto.log" || break
  done
  broker_pid=""
  echo "$program: mosquitto did not start on port $broker_port — see $work/mosquitto.log" >&2
  exit 1
}

#!/usr/bin/env bash
# Runs the benchmark programs of <build-dir> in full and prints a short table: each figure, the floor
# measured in the same run, their ratio, and pass / miss against the goal. Absolute times drift on
# shared machines; the ratios are what to compare. Raw outputs land in <build-dir>/bench-results/.
#
# The default run is short (about 4 minutes): 3 repetitions of 0.2 s, idle windows of 10 s, fleets of 10
# and 100 vehicles. BENCH_FULL=1 runs in full (about 12 minutes): 5 repetitions of 0.5 s, idle windows of
# 60 s, fleets up to 300. BENCH_REPETITIONS, BENCH_MIN_TIME (seconds per repetition) and
# BENCH_IDLE_SECONDS (the window in which the idle vehicle node is watched) override either. The figures
# are medians over the repetitions, with figure and floor runs randomly interleaved. Each step prints its
# name, its place in the run and the time it is expected to take (on an idle machine of two CPUs).
# Exits non-zero only when a program fails; a missed goal is reported in the table.
set -euo pipefail

build_dir=${1:?usage: run_benchmarks.sh <build-dir>}
bin="$build_dir/bin"
out="$build_dir/bench-results"
mkdir -p "$out"

if [ "${BENCH_FULL:-0}" = 1 ]; then
  repetitions=${BENCH_REPETITIONS:-5} min_time=${BENCH_MIN_TIME:-0.5} idle=${BENCH_IDLE_SECONDS:-60}
  fleet_sizes=(10 100 300)
else
  repetitions=${BENCH_REPETITIONS:-3} min_time=${BENCH_MIN_TIME:-0.2} idle=${BENCH_IDLE_SECONDS:-10}
  fleet_sizes=(10 100)
fi
timed=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
       --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time")
# What one timed benchmark costs: its repetitions of figure and floor, and Google Benchmark's own rounds.
timed_seconds() { awk -v r="$repetitions" -v t="$min_time" -v n="$1" 'BEGIN { printf "%d", n * r * t * 2 + 1 }'; }

steps=$((5 + 8 + ${#fleet_sizes[@]} + 1))
step=0
# run <expected seconds> <program> <output name> <arguments>
run() {
  local expected=$1 program=$2 name=$3 started
  shift 3
  step=$((step + 1))
  started=$(date +%s)
  echo "[$step/$steps] $name: expected about ${expected} s ..." >&2
  if ! "$bin/$program" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" \
      >"$out/$name.txt" 2>&1; then
    echo "$program failed; its output is in $out/$name.txt" >&2
    exit 1
  fi
  echo "[$step/$steps] $name: done in $(($(date +%s) - started)) s" >&2
}

rm -f "$out"/*.json
# One process per order size: the heap that a large order leaves behind would slow the smaller ones.
for nodes in 10 100 1000 10000 100000; do
  run "$(timed_seconds 2)" order_cutting_bench "order_cutting_bench-$nodes" --benchmark_filter="/$nodes\$" "${timed[@]}"
done
run "$(timed_seconds 4)" dispatch_latency_bench dispatch_latency_bench "${timed[@]}"
run "$(timed_seconds 4)" event_throughput_bench event_throughput_bench "${timed[@]}"
run "$(timed_seconds 12)" codec_bench codec_bench "${timed[@]}"
run 2 idle_cost_bench idle_cost_bench
run "$(timed_seconds 2)" vehicle_agent_bench vehicle_agent_bench --benchmark_filter='^orderToFirstLeg' "${timed[@]}"
run "$((idle + 1))" vehicle_agent_bench vehicle_agent_idle --benchmark_filter='^idleAgentAndDriver' --idle_seconds="$idle"
run "$(timed_seconds 4)" vehicle_node_bench vehicle_node_bench --benchmark_filter='^(vehicle|bare)' "${timed[@]}"
run "$((idle + 2))" vehicle_node_bench vehicle_node_idle --benchmark_filter='^idleVehicle' --idle_seconds="$idle"
# One process per fleet size, all of it pinned to FLEET_CPUS (default 0,1).
for vehicles in "${fleet_sizes[@]}"; do
  run "$((20 + vehicles * 2 / 5))" fleet_bench "fleet_bench-$vehicles" --benchmark_filter="fleet/vehicles:$vehicles/" --cpus="${FLEET_CPUS:-0,1}"
done
# The fleet view under 300 vehicles' traffic.
run 25 fleetview_bench fleetview_bench --benchmark_filter='fleetview/vehicles/300/'

# Google Benchmark's JSON has one key per line: flatten it to "<benchmark> <key> <number>" lines. With
# repetitions the median stands under the plain benchmark name.
flat="$out/figures.txt"
awk '
  /^ *"name": / { name = $0; sub(/^[^:]*: *"/, "", name); sub(/",? *$/, "", name); sub(/_median$/, "", name); next }
  name != "" && /^ *"[A-Za-z0-9_]+": -?[0-9]/ {
    key = $1; gsub(/[":]/, "", key); value = $2; sub(/,$/, "", value); print name, key, value
  }' "$out"/*.json >"$flat"

echo
echo "machine: $(nproc) CPUs, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "command: scripts/run_benchmarks.sh $build_dir" \
     "(repetitions $repetitions, min time $min_time s, idle window $idle s, medians)"
echo
awk -v fleet_sizes="${fleet_sizes[*]}" '
  { figure[$1 " " $2] = $3 }

  function get(name, key) {
    if (!((name " " key) in figure)) {
      printf "no figure %s of %s in '"$flat"'\n", key, name > "/dev/stderr"
      missing = 1
      exit 1
    }
    return figure[name " " key]
  }
  function line(label, value, unit, floor, ratio, goal, verdict, excess) {
    if (verdict == "miss") ++misses
    printf "%-52s %11s %-3s %11s %-3s %8s  %-7s %-6s %s\n", label, value, unit, floor, unit, ratio, goal, verdict,
           excess
  }
  function number(value) { return sprintf("%.4g", value) }
  # A figure against its floor; the goal is a bound on value / floor, or "-" for none.
  function ratio(label, value, floor, unit, goal) {
    r = value / floor
    line(label, number(value), unit, number(floor), sprintf("%.2fx", r), goal == "-" ? "-" : "<= " goal "x",
         goal == "-" ? "info" : (r <= goal ? "pass" : "miss"))
  }
  # A latency against its floor, with the excess over the floor in us beside the ratio: wake-ups are
  # bimodal here (two hand-offs cost 8-11 us or 35-50 us), so a ratio alone may mislead.
  function latency(label, value, floor, goal) {
    r = value / floor
    line(label, number(value), "us", number(floor), sprintf("%.2fx", r), goal == "-" ? "-" : "<= " goal "x",
         goal == "-" ? "info" : (r <= goal ? "pass" : "miss"), sprintf("%+.1f us", value - floor))
  }
  function zero(label, value) { line(label, sprintf("%d", value), "", "-", "-", "0", value == 0 ? "pass" : "miss") }

  END {
    if (missing) exit 1
    line("figure", "value", "", "floor", "ratio", "goal", "result", "excess")
    split("10 100 1000 10000 100000", sizes, " ")
    for (i = 1; i <= 5; ++i) {
      ratio("order cutting, " sizes[i] " nodes", get("convertOrder/" sizes[i], "real_time"),
            get("copyNodesAndEdges/" sizes[i], "real_time"), "us", 3)
    }
    # The count of heap blocks does not drift with the load of the machine; it explains most of the time.
    ratio("  heap blocks per iteration, 1000 nodes", get("convertOrder/1000", "allocations"),
          get("copyNodesAndEdges/1000", "allocations"), "", "-")
    growth = get("convertOrder/100000", "real_time") / get("convertOrder/10000", "real_time")
    floor_growth = get("copyNodesAndEdges/100000", "real_time") / get("copyNodesAndEdges/10000", "real_time")
    line("order cutting, growth 100000/10000", sprintf("%.2f", growth), "", sprintf("%.2f", floor_growth), "-",
         "<= 12", growth <= 12 ? "pass" : "miss")
    latency("dispatch latency p50", get("orderToDispatch/manual_time", "p50_us"),
            get("twoHandOffs/manual_time", "p50_us"), 1.5)
    latency("dispatch latency p99", get("orderToDispatch/manual_time", "p99_us"),
            get("twoHandOffs/manual_time", "p99_us"), 2)
    latency("  its work on one thread, no hand-off, p50", get("roadWorkOnOneThread/manual_time", "p50_us"),
            get("twoHandOffs/manual_time", "p50_us"), "-")
    # A large order queued or being freed must not hold back an emergency or a host: against the same
    # road with a small order; ten samples per repetition, since each needs a large order set up.
    latency("emergency -> cancelActive, 100000 nodes queued, p50",
            get("emergencyToCancel/100000/iterations:10/manual_time", "p50_us"),
            get("emergencyToCancel/20/iterations:10/manual_time", "p50_us"), "-")
    latency("pauseEvent while 100000 nodes are freed, p50",
            get("entryPointWhileAnOrderIsFreed/100000/iterations:10/manual_time", "p50_us"),
            get("entryPointWhileAnOrderIsFreed/20/iterations:10/manual_time", "p50_us"), "-")
    # Throughput as time per cycle, so that a ratio above 1 means slower than the floor, as above.
    core_rate = get("appendAndDoneCycles/real_time", "items_per_second")
    bare_rate = get("bareCycles/real_time", "items_per_second")
    ratio("NAV_DONE/append cycle, wall time", 1e6 / core_rate, 1e6 / bare_rate, "us", "-")
    ratio("NAV_DONE/append cycle, CPU time, all threads", get("appendAndDoneCycles/real_time", "cpu_us_per_cycle"),
          get("bareCycles/real_time", "cpu_us_per_cycle"), "us", "-")
    printf "  (%.0f cycles per second, floor %.0f)\n", core_rate, bare_rate
    split("no client|client set|queued, no client", cases, "|")
    for (i = 1; i <= 3; ++i) {
      name = "idleWorkers/case:" (i - 1) "/iterations:1/manual_time"
      window = sprintf("%g s", get(name, "window_s"))
      zero("idle wake-ups in " window ", processor (" cases[i] ")", get(name, "processor_wakeups"))
      zero("idle wake-ups in " window ", executor (" cases[i] ")", get(name, "executor_wakeups"))
    }
    zero("idle client calls in " window " (client set)", get("idleWorkers/case:1/iterations:1/manual_time",
         "client_calls"))
    split("20 200 2000", orders, " ")
    split("2.0.0 2.1.0 3.0.0", versions, " ")
    for (v = 1; v <= 3; ++v) {
      for (i = 1; i <= 3; ++i) {
        codec = versions[v] "/" orders[i]
        ratio("order decoding, " versions[v] ", " orders[i] " nodes", get("decodeOrderInto/" codec, "real_time"),
              get("simdjsonParse/" codec, "real_time"), "us", 2)
      }
    }
    for (v = 1; v <= 3; ++v) {
      for (i = 1; i <= 3; ++i) {
        codec = versions[v] "/" orders[i]
        ratio("  into a fresh record, " versions[v] ", " orders[i] " nodes", get("decodeOrder/" codec, "real_time"),
              get("simdjsonParse/" codec, "real_time"), "us", "-")
      }
    }
    line("state encoding, 50+50+20 node/edge/action states", number(get("encodeState", "real_time")), "us", "-",
         "-", "-", "info")
    printf "  (%d bytes and %d heap blocks per state; %d bytes per 2000-node order)\n", get("encodeState", "bytes"),
           get("encodeState", "allocations"), get("decodeOrder/2.1.0/2000", "bytes")
    # The vehicle agent on the core, against the hand-off floor of the dispatch-latency benchmark.
    latency("agent: order record -> first leg dispatched, p50", get("orderToFirstLeg/manual_time", "p50_us"),
            get("twoHandOffs/manual_time", "p50_us"), 2)
    latency("agent: order record -> first leg dispatched, p99", get("orderToFirstLeg/manual_time", "p99_us"),
            get("twoHandOffs/manual_time", "p99_us"), 3)
    agent_idle = "idleAgentAndDriver/iterations:1/manual_time"
    agent_window = sprintf("%g s", get(agent_idle, "window_s"))
    zero("idle wake-ups in " agent_window ", agent beyond its timer", get(agent_idle, "agent_wakeups_beyond_timer"))
    zero("idle wake-ups in " agent_window ", simulated vehicle", get(agent_idle, "driver_wakeups"))
    # The vehicle node through a broker, against one bare hop of an order-sized message through it.
    latency("vehicle: order published -> first dispatch, p50", get("vehicleOrderToDispatch/manual_time", "p50_us"),
            get("bareMqttHop/manual_time", "p50_us"), 2)
    latency("vehicle: order published -> first dispatch, p99", get("vehicleOrderToDispatch/manual_time", "p99_us"),
            get("bareMqttHop/manual_time", "p99_us"), 3)
    latency("  its broker hop, publish -> link, p50", get("vehicleOrderToDispatch/manual_time", "hop_p50_us"),
            get("bareMqttHop/manual_time", "p50_us"), "-")
    latency("vehicle: node reached -> state received, p50", get("vehicleNodeReachedToState/manual_time", "p50_us"),
            get("bareMqttHop/manual_time", "p50_us"), 2)
    latency("vehicle: node reached -> state received, p99", get("vehicleNodeReachedToState/manual_time", "p99_us"),
            get("bareMqttHop/manual_time", "p99_us"), 3)
    idle = "idleVehicle/iterations:1/manual_time"
    line("idle vehicle, CPU ms per minute (state_interval 1 s)", sprintf("%.1f", get(idle, "cpu_ms_per_minute")),
         "ms", "-", "-", "-", "info")
    line("idle vehicle, wake-ups per second, all threads", sprintf("%.1f", get(idle, "wakeups_per_second")), "",
         "-", "-", "-", "info")
    # The fleet: N vehicle processes, the broker and the fleet controller on two CPUs; the latency of
    # every vehicle given an order at once against one bare hop, and (info) against N hops at once.
    count = split(fleet_sizes, fleets, " ")
    for (i = 1; i <= count; ++i) {
      f = "fleet/vehicles:" fleets[i] "/iterations:1/manual_time"
      printf "fleet of %d vehicles on %d CPUs\n", fleets[i], get(f, "cpus")
      cpu = get(f, "idle_cpu_percent_per_vehicle")
      verdict = cpu <= 0.2 ? "pass" : "miss"
      line("  idle CPU per vehicle, % of one core", sprintf("%.3f", cpu), "%", "-", "-", "<= 0.2", verdict)
      line("  memory per vehicle, RSS (Pss)", sprintf("%.1f", get(f, "rss_mib_per_vehicle")), "MiB",
           sprintf("(%.1f)", get(f, "pss_mib_per_vehicle")), "-", "-", "info")
      latency("  order -> first dispatch, p50", get(f, "dispatch_p50_us"), get(f, "floor_p50_us"), "-")
      latency("  order -> first dispatch, p99", get(f, "dispatch_p99_us"), get(f, "floor_p99_us"), 5)
      latency("    against " fleets[i] " hops at once, p99", get(f, "dispatch_p99_us"), get(f, "burst_floor_p99_us"),
              "-")
      latency("    the first order of each process, p99", get(f, "first_dispatch_p99_us"), get(f, "floor_p99_us"), "-")
      verdict = get(f, "orders_completed") == get(f, "orders_given") ? "pass" : "miss"
      line("  orders completed", sprintf("%d", get(f, "orders_completed")), "", sprintf("%d", get(f, "orders_given")),
           "-", "all", verdict)
    }
    # The fleet view: its CPU, and publish -> stream against the bare hop (goal: 2x the hop + the period).
    v = "fleetview/vehicles/300/iterations:1/manual_time"
    printf "fleet view, 300 vehicles (visualization 2 Hz, state 1 Hz)\n"
    cpu = get(v, "server_cpu_percent")
    line("  the view: CPU, % of one core", sprintf("%.1f", cpu), "%", "-", "-", "<= 10", cpu <= 10 ? "pass" : "miss")
    latency("  state publish -> stream, p50", get(v, "stream_p50_us"), get(v, "hop_p50_us"), "-")
    bound = 2 * get(v, "hop_p99_us") + 1000 * get(v, "stream_period_ms")
    line("  state publish -> stream, p99", number(get(v, "stream_p99_us")), "us", number(bound), "-",
         "<= 2 hop + period", get(v, "stream_p99_us") <= bound ? "pass" : "miss")
    printf "\n%d goal(s) missed; raw output in '"$out"'\n", misses
  }' "$flat"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a scratch copy of its
# committed seed corpus, with its dictionary fuzz/<target>.dict where it has one. Exits non-zero when
# any target crashes, trips a sanitizer or breaks one of its invariants; the reproducer is kept under
# <build-dir>/fuzz-artifacts/<target>/.
#
# usage: scripts/run_fuzzers.sh <build-dir> <seconds> [cmake-option...]
set -euo pipefail

if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -eq 0 ]; then
  echo "usage: $0 <build-dir> <seconds> [cmake-option...]" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$1"
seconds="$2"
shift 2
targets=(vda5050_order_fuzzer compound_catalogue_fuzzer goal_source_fuzzer vda5050_codec_fuzzer)

# CMake keeps the compiler of the first configuration; a directory configured with another compiler
# would silently ignore CC/CXX.
cache="$build_dir/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$cache"; then
  echo "run_fuzzers: $build_dir was configured with another compiler than clang++; remove it first" >&2
  exit 1
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -DTAVREL_BUILD_FUZZERS=ON -DTAVREL_BUILD_TESTS=OFF \
  -DTAVREL_BUILD_BENCHMARKS=OFF "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
artifacts="$build_dir/fuzz-artifacts"
rm -rf "$artifacts"

failed=0
summary=()
for target in "${targets[@]}"; do
  corpus="$scratch/$target/corpus"
  log="$scratch/$target/fuzz.log"
  mkdir -p "$corpus" "$artifacts/$target"
  cp -R "$root/fuzz/corpus/$target/." "$corpus/"

  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/$target/")
  dictionary="$root/fuzz/$target.dict"
  dictionary_note=""
  if [ -f "$dictionary" ]; then
    options+=(-dict="$dictionary")
    dictionary_note=", dictionary $(grep -c '^"' "$dictionary") entries"
  fi

  echo "== $target: ${seconds}s"
  status=0
  "$build_dir/bin/$target" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?

  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  coverage="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)"
  cp "$log" "$artifacts/$target/fuzz.log"
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 40 "$log"
    summary+=("$target: FAILED (exit $status) — reproducer in $artifacts/$target/")
  else
    summary+=("$target: ok, ${runs:-?} runs, ${coverage:-cov: ?}, corpus $(ls "$corpus" | wc -l) inputs${dictionary_note}")
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$failed"

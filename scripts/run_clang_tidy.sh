#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over every tracked translation unit of the tree:
# libraries, programs, plug-ins, tests, benchmarks and fuzzers, in parallel. Exits non-zero when any
# unit has a finding, and prints the findings of each unit together.
#
# The compile database comes from <build-dir>, configured here with clang (clang-tidy does not know some
# of GCC's flags, -fno-gnu-unique among them) and the fuzzers on, so that their sources are in it too.
# Nothing is built: no source of the tree is generated.
#
# usage: scripts/run_clang_tidy.sh <build-dir> [jobs]
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <build-dir> [jobs]" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$1"
jobs="${2:-$(nproc)}"

cache="$build_dir/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$cache"; then
  echo "run_clang_tidy: $build_dir was configured with another compiler than clang++; remove it first" >&2
  exit 1
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -DTAVREL_BUILD_FUZZERS=ON >/dev/null

# One entry per tracked source: a source compiled into several targets (the adapters, also built into
# their fuzzers) is checked once, and nothing generated or outside the repository is.
database="$(mktemp -d)"
trap 'rm -rf "$database"' EXIT
git -C "$root" ls-files -z '*.cpp' | python3 -c '
import json, os, sys
root, build_dir, out_dir = sys.argv[1:4]
tracked = {os.path.join(root, name) for name in sys.stdin.read().split("\0") if name}
entries = {}
for entry in json.load(open(os.path.join(build_dir, "compile_commands.json"))):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path in tracked:
        entries.setdefault(path, entry)
for path in sorted(tracked - entries.keys()):
    print("run_clang_tidy: not in the compile database, not checked: " + os.path.relpath(path, root),
          file=sys.stderr)
json.dump(list(entries.values()), open(os.path.join(out_dir, "compile_commands.json"), "w"))
' "$root" "$build_dir" "$database"

mapfile -t units < <(python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])
' "$database/compile_commands.json")

echo "run_clang_tidy: ${#units[@]} translation units, $jobs at a time"
status=0
printf '%s\n' "${units[@]}" | xargs -P "$jobs" -I{} sh -c '
  report="$(clang-tidy-14 --quiet -p "$1" "$2" 2>&1)" && exit 0
  printf "%s\n" "$report"
  exit 1
' _ "$database" {} || status=$?
if [ "$status" -ne 0 ]; then
  echo "run_clang_tidy: findings above (.clang-tidy says why each check is on or off)" >&2
  exit 1
fi
echo "run_clang_tidy: no findings"

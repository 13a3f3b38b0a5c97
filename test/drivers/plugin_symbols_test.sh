#!/usr/bin/env bash
# The simulated-vehicle plug-in and the agent's library export no function of tavrel::vda5050 in common:
# a vehicle process loads both, and a symbol exported twice lets one copy silently replace the other.
# Instantiations of std templates over the records are left aside: they are the standard library's.
# usage: plugin_symbols_test.sh <plug-in> <library>
set -euo pipefail

functions_of_the_namespace() {
  nm -D --defined-only "$1" | awk '{print $3}' | sort -u
}

common=$(comm -12 <(functions_of_the_namespace "$1") <(functions_of_the_namespace "$2") | c++filt |
  awk '{ head = $0; sub(/[(<].*/, "", head) } head ~ /^tavrel::vda5050::/ && head !~ / /')
if [ -n "$common" ]; then
  echo "exported by both $(basename "$1") and $(basename "$2"):"
  echo "$common"
  exit 1
fi
echo "no function of tavrel::vda5050 exported by both"

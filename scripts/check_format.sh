#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as the checked-in .clang-format says; exits non-zero
# and names the files when one is not. `make format` rewrites them. The verdict is clang-format 14's, as
# in Debian 12 and CI; other versions break a few constructs differently.
#
# usage: scripts/check_format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' -t files < <(git ls-files -z '*.cpp' '*.h')

report="$(clang-format-14 --style=file --dry-run --Werror "${files[@]}" 2>&1)" && exit 0

echo "$report"
mapfile -t drifted < <(sed -n 's/^\([^ :]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)
if [ ${#drifted[@]} -eq 0 ]; then
  echo "check_format: clang-format failed" >&2
  exit 1
fi
echo "check_format: ${#drifted[@]} of ${#files[@]} files differ from .clang-format (make format rewrites them):"
printf '  %s\n' "${drifted[@]}"
exit 1

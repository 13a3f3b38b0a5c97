#!/usr/bin/env bash
# The dependency installer: with everything installed it does nothing; run by a user who is not root
# while a package is missing, it names the apt-get line and fails without touching the system.
# Needs root (to run the script as 'nobody'); skipped otherwise.
set -euo pipefail

script="$1"
readonly SKIP=77

if [ "$(id -u)" -ne 0 ] || ! id nobody > /dev/null 2>&1 || ! command -v setpriv > /dev/null; then
  echo "skipped: needs root, the user 'nobody' and setpriv"
  exit "$SKIP"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$script" "$work/install_deps.sh"
chmod 755 "$work/install_deps.sh"

output="$("$work/install_deps.sh" 2>&1)" || { echo "FAIL: exit $? with all packages present: $output"; exit 1; }
[ -z "$output" ] || { echo "FAIL: output with all packages present: $output"; exit 1; }

status=0
output="$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$work/install_deps.sh" tavrel-no-such-package 2>&1)" ||
  status=$?
[ "$status" -ne 0 ] || { echo "FAIL: exit 0 as a user with a package missing"; exit 1; }
grep -qF "apt-get install -y tavrel-no-such-package" <<< "$output" ||
  { echo "FAIL: the apt-get line is not named: $output"; exit 1; }
echo "ok"

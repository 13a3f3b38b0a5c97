#!/usr/bin/env bash
# Installs the Debian packages the build and the demo need, only those that are missing; with --for-tests
# also those that only the tests need (a browser for the fleet view's page, the schema checker, the
# package checks). Extra package names on the command line are needed by one target only (fuzzing, leak
# checks).
# usage: install_deps.sh [--for-tests] [PACKAGE...]
set -euo pipefail

packages=(cmake g++ make libyaml-cpp-dev libboost-dev libboost-filesystem-dev libboost-system-dev
          libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev nlohmann-json3-dev
          libmosquitto-dev libssl-dev pkg-config mosquitto mosquitto-clients libcpp-httplib-dev)
if [ "${1:-}" = "--for-tests" ]; then
  shift
  packages+=(python3-jsonschema python3-yaml chromium chromium-driver python3-selenium lintian dpkg-dev systemd)
fi
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root with: apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing missing packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing. Run as root.
# Usage: tools/setup.sh [bench]   (bench adds the benchmark peers)
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libexpat1-dev)
packages+=(python3-pytest)            # the Python host's tests
packages+=(pkg-config file groff-base) # the install tests: pkg-config, the Debian package, the manual
# Reliability checks in CI: valgrind's memcheck, the clang fuzz build and the format check.
packages+=(valgrind clang libclang-rt-14-dev clang-format)
if [ "${1:-}" = bench ]; then
  packages+=(libbenchmark-dev nlohmann-json3-dev rapidjson-dev libpugixml-dev libsimdjson-dev libinih-dev libhttp-parser-dev pkg-config libtorrent-rasterbar-dev libboost-dev libmsgpack-cxx-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those missing. Run as root.
# Usage: tools/setup.sh [bench|windows]   (bench adds the benchmark peers; windows the
# cross build for Windows and Wine, see the end of this file)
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

# The Windows build: mingw-w64 (compilers, widl, windres), Wine (with the IDL files widl reads,
# in libwine-dev) and its 32-bit half where the i386 architecture installs, plus expat built
# for each Windows target from Debian's source package into /opt/zq_data/mingw/<triple>.
if [ "${1:-}" = windows ]; then
  export DEBIAN_FRONTEND=noninteractive
  win=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64 wine wine64 libwine-dev dpkg-dev python3)
  missing=()
  for p in "${win[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  src=/etc/apt/sources.list.d/zq_data-src.sources
  if [ ! -f "$src" ]; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' >"$src"
    apt-get update -qq
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # 32-bit Windows programs need wine32 from the i386 architecture; without it the 32-bit
  # build is skipped.
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed'; then
    if dpkg --add-architecture i386 && apt-get update -qq &&
      apt-get install -y -qq --no-install-recommends wine32:i386; then
      :
    else
      echo "setup: wine32 did not install; only the 64-bit Windows build runs" >&2
    fi
  fi
  repo=$(cd "$(dirname "$0")/.." && pwd)
  for triple in x86_64-w64-mingw32 i686-w64-mingw32; do
    prefix=/opt/zq_data/mingw/$triple
    [ -f "$prefix/lib/libexpat.a" ] && continue
    work=$(mktemp -d)
    (cd "$work" && apt-get source -qq expat >/dev/null)
    dir=$(find "$work" -maxdepth 3 -name CMakeLists.txt -path '*/expat/*' -printf '%h\n' | head -1)
    cmake -S "$dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-${triple%%-*}.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DEXPAT_SHARED_LIBS=OFF \
      -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
      -DEXPAT_BUILD_PKGCONFIG=OFF >/dev/null
    # Debian's patches test the feature macros for 1, as its own configure defines them.
    sed -i -E 's/^#define (XML_[A-Z_]+)$/#define \1 1/' "$work/build/expat_config.h"
    cmake --build "$work/build" -j"$(nproc)" >/dev/null
    cmake --install "$work/build" >/dev/null
    rm -rf "$work"
  done
fi

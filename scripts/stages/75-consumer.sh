#!/usr/bin/env bash
# Installs the library into a fresh prefix and builds and runs the C consumer
# against it twice: through find_package(subout CONFIG) and through pkg-config.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${SUBOUT_JOBS:-2}
build=$root/build/h-pkg-stage
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSUBOUT_BUILD_TESTS=OFF -DSUBOUT_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
cmake --install "$build" --prefix "$prefix"
# The runtime name carries the SONAME; the development link points at it.
[ "$(readlink "$prefix/lib/libsubout.so")" = libsubout.so.1 ]
[ "$(readlink "$prefix/lib/libsubout.so.1")" = libsubout.so.1.0.0 ]

echo "--- consumer through find_package(subout CONFIG)"
cmake -S "$root/examples/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake"
"$work/cmake/consumer"

# The installed tree is relocatable: the pkg-config build uses it moved.
mv "$prefix" "$work/moved"
prefix=$work/moved
echo "--- consumer through pkg-config ($(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --modversion subout))"
mkdir -p "$work/pc"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -C "$work/pc" -f "$root/examples/consumer/Makefile"
"$work/pc/consumer"

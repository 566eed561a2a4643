#!/usr/bin/env bash
# The library-only build as the README gives it, from a clean copy of the tree
# and asking for no package beyond threads; then the C consumer built and run
# against its install three ways: find_package(subout CONFIG), pkg-config on
# the moved tree, and find_package on an install without the stand-ins, whose
# platform libraries come from elsewhere as a host ships them.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A clean tree: this checkout's tracked and new files, no build output.
src=$work/src
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"

build=$work/build
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DSUBOUT_BUILD_TESTS=OFF -DSUBOUT_BUILD_TOOLS=OFF \
  -DCMAKE_PROJECT_INCLUDE_BEFORE="$root/scripts/lib/library-only.cmake" >/dev/null
cmake --build "$build" -j "$jobs"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix"
# The runtime name carries the SONAME; the development link points at it.
expect_eq "target of lib/libsubout.so" libsubout.so.1 "$(readlink "$prefix/lib/libsubout.so")"
version=$(sed -n 's/^project(subout VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
expect_eq "target of lib/libsubout.so.1" "libsubout.so.$version" "$(readlink "$prefix/lib/libsubout.so.1")"

# run_consumer WHAT PROGRAM: runs it and checks its verdict and the version of
# the headers it was built with against the package's.
run_consumer() {
  "$2" | tee "$work/out"
  expect_line "$1: the consumer's verdict" '^consumer: OK$' "$work/out"
  expect_line "$1: header version" "^built with libsubout $version headers\$" "$work/out" '^built with'
}

version=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --modversion subout)
echo "--- consumer through find_package(subout CONFIG), subout $version"
cmake -S "$root/examples/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.out"
expect_line "stand-ins found in the full install" 'stand-ins installed: TRUE' "$work/configure.out" 'subout'
cmake --build "$work/cmake"
run_consumer "find_package" "$work/cmake/consumer"

# The installed tree is relocatable: the pkg-config build uses it moved, and
# the example's Makefile gives the program an rpath to the library.
mv "$prefix" "$work/moved"
prefix=$work/moved
echo "--- consumer through pkg-config"
mkdir -p "$work/pc"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -C "$work/pc" -f "$root/examples/consumer/Makefile"
run_consumer "pkg-config" "$work/pc/consumer"

# A host that ships its own platform libraries installs without the stand-ins;
# here the build's stand-ins play the host's libraries, found on the loader path.
host=$work/host
for component in Runtime Development; do
  cmake --install "$build" --prefix "$host/prefix" --component "$component" >/dev/null
done
expect_eq "libraries of an install without the stand-ins" "libsubout.so libsubout.so.1 libsubout.so.$version" \
  "$(cd "$host/prefix/lib" && echo *.so*)"
mkdir -p "$host/platform"
cp "$build"/libplayer_utils.so "$build"/libboundedmem.so "$host/platform/"
echo "--- consumer through find_package(subout CONFIG), no stand-ins installed"
cmake -S "$root/examples/consumer" -B "$work/host-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$host/prefix" >"$work/configure.out"
expect_line "no stand-ins in the host's install" 'stand-ins installed: FALSE' "$work/configure.out" 'subout'
LD_LIBRARY_PATH=$host/platform cmake --build "$work/host-cmake"
LD_LIBRARY_PATH=$host/platform run_consumer "host's platform libraries" "$work/host-cmake/consumer"

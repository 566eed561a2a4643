#!/usr/bin/env bash
# The library-only build as the README gives it, from a clean copy of the tree
# and asking for no package beyond threads; then the example player built and
# run from the installed files alone, and the C consumer built and run
# against its install: find_package(subout CONFIG) and pkg-config on the moved
# tree, and each way of providing the platform functions that
# subout_platform.h names: the installed stand-ins; a host's own libraries of
# their names, beside libsubout or on the loader path, in an install without
# the stand-ins; the program's own log functions, or all five, defined in the
# executable while the libraries are there. The two it names as failing are
# run too: hidden definitions stay unused, and the executable alone, without
# the libraries, fails to load.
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
version=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --modversion subout)
expect_eq "target of lib/libsubout.so.1" "libsubout.so.$version" "$(readlink "$prefix/lib/libsubout.so.1")"

# run_consumer WHAT PROGRAM: runs it and checks its verdict, the version of
# the headers it was built with and that of the library it loaded
# (ZQ_SVR_SO_GetVersion) against the package's.
run_consumer() {
  "$2" | tee "$work/out"
  expect_line "$1: the consumer's verdict" '^consumer: OK$' "$work/out"
  expect_line "$1: header version" "^built with libsubout $version headers\$" "$work/out" '^built with'
  expect_line "$1: loaded library's version" "^loaded libsubout $version\$" "$work/out" '^loaded'
}

# The Documentation component: the guide, the trace format and the examples,
# whose installed copies are the ones built first.
docdir=$prefix/share/doc/subout
for file in integration.md trace.md examples/consumer/consumer.c examples/consumer/host_platform.c \
  examples/consumer/host_platform.h examples/consumer/CMakeLists.txt examples/consumer/Makefile \
  examples/player/player.c examples/player/CMakeLists.txt examples/player/Makefile; do
  [ -f "$docdir/$file" ] || { echo "$stage: share/doc/subout/$file not installed" >&2; exit 1; }
done

# The example player the guide quotes, from the installed files alone: its
# clock paused, resumed, at 2x and seeked, two instances in deadline mode,
# their statistics at the end.
echo "--- example player through find_package(subout CONFIG), from share/doc/subout"
cmake -S "$docdir/examples/player" -B "$work/player" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/player"
"$work/player/player" | tee "$work/player.out"
expect_line "example player: its verdict" '^player: OK$' "$work/player.out"
expect_line "example player: statistics printed" '^  flushes 1, jump flushes 0, notifies 5, unnotified changes 0$' \
  "$work/player.out" '^  flushes'

echo "--- consumer through find_package(subout CONFIG), subout $version, from share/doc/subout"
cmake -S "$docdir/examples/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.out"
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
echo "--- example player through pkg-config and its installed Makefile"
mkdir -p "$work/player-pc"
PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -C "$work/player-pc" -f "$prefix/share/doc/subout/examples/player/Makefile"
"$work/player-pc/player" >"$work/player.out"
expect_line "example player (pkg-config): its verdict" '^player: OK$' "$work/player.out"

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

# The host's libraries put beside libsubout, where its run path ($ORIGIN) finds
# them without LD_LIBRARY_PATH.
mkdir -p "$host/beside"
cp -a "$host/prefix" "$host/beside/"
cp "$host/platform"/*.so "$host/beside/prefix/lib/"
echo "--- consumer through find_package(subout CONFIG), host's libraries beside libsubout"
cmake -S "$root/examples/consumer" -B "$work/beside-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$host/beside/prefix" >/dev/null
cmake --build "$work/beside-cmake"
run_consumer "host's libraries beside libsubout" "$work/beside-cmake/consumer"

# The program's own log functions, the stand-ins installed for the memory
# functions and for the loader; built with no extra link flag.
echo "--- consumer with its own PlayerPrintf and PlayerDbgPrintf, stand-ins installed"
cmake -S "$root/examples/consumer" -B "$work/own-log" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCONSUMER_PLATFORM=log >/dev/null
cmake --build "$work/own-log"
run_consumer "own log functions" "$work/own-log/consumer"
expect_line "own log functions: the refusal reached the program's PlayerPrintf" \
  '^host log: level 4 \[ZQ_SVR_SO_SetOffset:[0-9]+\] invalid handle$' "$work/out" '^host'
expect_line "own log functions: the stand-ins kept the memory functions" \
  '^host platform functions: [1-9][0-9]* log line\(s\), 0 memory call\(s\)$' "$work/out" '^host'

# Hidden definitions are not exported: the stand-ins' functions are called
# and the consumer says so.
echo "--- consumer with its own log functions built with -fvisibility=hidden"
cmake -S "$root/examples/consumer" -B "$work/own-hidden" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCONSUMER_PLATFORM=log -DCMAKE_C_FLAGS=-fvisibility=hidden >/dev/null
cmake --build "$work/own-hidden"
if "$work/own-hidden/consumer" >"$work/out" 2>&1; then
  echo "$stage: hidden log functions of the program were called" >&2
  exit 1
fi
expect_line "hidden log functions: the stand-in logged instead" \
  '^consumer: the library did not log through the program.s PlayerPrintf$' "$work/out"
echo "hidden definitions stay unused, as subout_platform.h says"

# All five in the program: the loader still needs the two libraries.
echo "--- consumer with all five platform functions, install without the stand-ins"
cmake -S "$root/examples/consumer" -B "$work/own-all" -G Ninja -DCMAKE_PREFIX_PATH="$host/prefix" \
  -DCONSUMER_PLATFORM=all >/dev/null
LD_LIBRARY_PATH=$host/platform cmake --build "$work/own-all"
if "$work/own-all/consumer" >"$work/out" 2>&1; then
  echo "$stage: the program ran without libplayer_utils.so and libboundedmem.so" >&2
  exit 1
fi
expect_line "all five in the program, no libraries: refused by the loader" \
  'libplayer_utils\.so: cannot open shared object file' "$work/out"
echo "without the libraries the loader refuses it, as subout_platform.h says"
LD_LIBRARY_PATH=$host/platform run_consumer "all five in the program" "$work/own-all/consumer"
expect_line "all five in the program: copies went through the program's memcpy_s" \
  '^host platform functions: [1-9][0-9]* log line\(s\), [1-9][0-9]* memory call\(s\)$' "$work/out" '^host'

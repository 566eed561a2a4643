#!/usr/bin/env bash
# 32-bit ARM (arm-linux-gnueabihf): cross builds the library, the platform
# stand-ins and the whole test suite with the `arm` preset and runs the suite
# under qemu-arm, the library's tests a second time in deadline mode. The
# record layout checks and the 64-bit atomics on a 32-bit machine are proven
# here. Last, the C consumer runs against the installed ARM
# package.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
build=$root/build/arm
for tool in arm-linux-gnueabihf-g++ qemu-arm; do
  command -v "$tool" >/dev/null || { echo "$stage: $tool missing (scripts/deps/packaging.txt)"; exit 1; }
done
cmake --preset arm -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"
header=$(arm-linux-gnueabihf-readelf -h "$build/libsubout.so.1")
expect_eq "ELF class of libsubout.so" ELF32 "$(awk '/Class:/ {print $2}' <<<"$header")"
expect_eq "machine of libsubout.so" ARM "$(awk -F': *' '/Machine:/ {print $2}' <<<"$header")"
echo "$stage: libsubout.so is a 32-bit ARM library"
# Emulated threads run slower than native ones: two jobs keep timing slack.
ctest_both_modes --test-dir "$build" -j 2 --output-on-failure --timeout 600

# The installed ARM package, used by the C consumer on the target.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$root/examples/consumer" -B "$work/consumer" -G Ninja \
  --toolchain "$root/cmake/arm-linux-gnueabihf.cmake" \
  -Dsubout_DIR="$work/prefix/lib/cmake/subout" >/dev/null
cmake --build "$work/consumer"
qemu-arm -L /usr/arm-linux-gnueabihf "$work/consumer/consumer"

#!/usr/bin/env bash
# The whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, LeakSanitizer on; any finding fails the stage.
# The tools (FFmpeg player, benchmarks) stay out; the fuzz replays are tests.
# The library's tests run twice: polling, then deadline mode.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
build=${SUBOUT_ASAN_BUILD:-build/asan}
cmake --preset asan -B "$build" -DSUBOUT_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/reliability/lsan.supp:print_suppressions=0"
ctest_both_modes --test-dir "$build" --output-on-failure -j "$jobs"

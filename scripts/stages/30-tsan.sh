#!/usr/bin/env bash
# The whole test suite built with clang under ThreadSanitizer; any data race,
# lock-order inversion or misuse of a lock fails the stage. The library's
# tests run twice: polling, then deadline mode.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
build=${SUBOUT_TSAN_BUILD:-build/tsan}
cmake --preset tsan -B "$build" -DSUBOUT_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/reliability/tsan.supp"
ctest_both_modes --test-dir "$build" --output-on-failure -j "$jobs"

#!/usr/bin/env bash
# Plain build (g++) and the whole test suite; then the library's tests (label
# schedule) again with every instance in deadline mode.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest_both_modes --preset default -j "$jobs" -LE view  # the video player runs: 85-view

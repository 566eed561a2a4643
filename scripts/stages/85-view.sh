#!/usr/bin/env bash
# The video player (tools/subout-view) on its generated test clip: headless
# runs judged from trace and PNGs, and one run in a real window under Xvfb.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target view_run_test view_options_test
ctest --preset default -L view

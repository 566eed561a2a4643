#!/usr/bin/env bash
# The video player (tools/subout-view) on its generated test clip: headless
# runs judged from trace and PNGs, and one run in a real window under Xvfb.
set -euo pipefail
cmake --preset default >/dev/null
cmake --build --preset default -j "${SUBOUT_JOBS:-2}" --target view_run_test view_options_test
ctest --preset default -L view

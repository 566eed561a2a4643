#!/usr/bin/env bash
# Plain build (g++) and the whole test suite.
set -euo pipefail
cmake --preset default >/dev/null
cmake --build --preset default -j "${SUBOUT_JOBS:-2}"
ctest --preset default -j "${SUBOUT_JOBS:-2}" -LE view  # the player runs: 85-view

#!/usr/bin/env bash
# Builds everything and plays the bundled test clip (made at build time) in a
# window, subtitles timed by the library. Any arguments go to subout-view (e.g.
# one FILE or several in a row, --sid 2, --no-audio); see subout-view --help.
# Without a display it plays headless (SDL's dummy drivers) and prints the
# summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${SUBOUT_JOBS:-$(nproc)}" --target subout-view
player=build/default/tools/subout-view/subout-view
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$player" "$@"
fi
exec "$player" --headless "$@"

#!/usr/bin/env bash
# Builds everything and plays the bundled subtitle sample through the library.
# Any arguments go to subout-play (e.g. a FILE, --speed 2, --sid 2); see
# subout-play --help. Without a terminal on stdout it plays headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${SUBOUT_JOBS:-$(nproc)}"
player=build/default/tools/subout-play/subout-play
if [ -t 1 ]; then
  exec "$player" "$@"
fi
exec "$player" --headless "$@"

#!/usr/bin/env bash
# Builds the video player and its benchmark and runs it: CPU per second of
# playback without subtitles, with text and with bitmaps, and the subtitles'
# timing in video frames, at 25 and 60 fps. Takes about two minutes (--quick:
# one run of each, under a minute). Usage: scripts/bench-view.sh [--quick] [--out FILE]
# --cpu-720p [--view BIN]: the player's CPU for 60 s of 720p against FFmpeg
# decoding and converting the same file alone (about ten minutes, --quick four).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "${SUBOUT_JOBS:-$(nproc)}" --target subout_bench_view >&2
exec build/default/bench/subout_bench_view "$@"

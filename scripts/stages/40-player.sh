#!/usr/bin/env bash
# Runs the README's main command (scripts/play.sh) headless on the bundled
# sample at four times speed and checks that every cue was shown and cleared.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash "$root/scripts/play.sh" --speed 4 </dev/null | tee "$out"
grep -q '^summary: 9 cues in 9 frames; sent 9, drawn 9, dropped as late 0, flushed 0, cleared 9$' "$out"
echo "40-player: the bundled sample played through"

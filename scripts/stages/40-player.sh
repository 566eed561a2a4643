#!/usr/bin/env bash
# Runs the README's main command (scripts/play.sh) headless on the bundled
# sample at four times speed and checks that every cue was shown and cleared.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
bash scripts/play.sh --speed 4 </dev/null | tee "$out"
expect_line "every cue of the bundled sample shown and cleared" \
  '^summary: 9 cues in 9 frames; sent 9, drawn 9, dropped as late 0, flushed 0, cleared 9$' "$out" '^summary'
echo "$stage: the bundled sample played through"

#!/usr/bin/env bash
# Both players under a sanitizer on the generated media: plain runs, seeks
# past the end and past the sound's end, track switches, delay keys and
# refused files. Any sanitizer report or an unexpected exit status fails.
#   scripts/lib/sanitize-players.sh asan|tsan
# Sourced helpers and $jobs come from scripts/lib/stage.sh.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/stage.sh"
preset=$1
build=build/stage-players-$preset
cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target subout-view subout-play subout_view_clip
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/reliability/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Headless (--headless sets the same): SDL's dummy video driver and software
# renderer keep any GL rasteriser, its threads and libraries, out of the process.
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software
view=$build/tools/subout-view/subout-view
play=$build/tools/subout-play/subout-play
clips=$build/tools/subout-view
sample=tools/subout-play/samples/sample.mkv
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0

# run WANT_STATUS COMMAND...: runs it, output to $log; fails on a sanitizer
# report or another exit status.
run() {
  local want=$1
  shift
  local rc=0
  timeout 300 "$@" </dev/null >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne "$want" ] || grep -Eq 'Sanitizer|runtime error:' "$log"; then
    printf '%s: %s\n  exit %s (expected %s)\n' "$stage" "$*" "$rc" "$want" >&2
    grep -E -A30 'Sanitizer|runtime error:' "$log" | head -60 | sed 's/^/    /' >&2 ||
      tail -n 20 "$log" | sed 's/^/    /' >&2
    failed=1
  fi
}

run 0 "$view" --headless "$clips/clip.mkv" --sid 1 --seek 1,9 --key 1.5,j
run 0 "$view" --headless "$clips/clip.mp4" --sid 2 --key 0.8,j --key 1.6,j --key 2,x \
  --seek 2.5,1
run 0 "$view" --headless --no-audio "$clips/tail.mkv" --seek 1,7.8 --key 7.9,j
run 0 "$view" --headless "$clips/short.mkv" --seek 0.8,4.4 --seek 4.8,2.5
run 0 "$view" --headless --speed 4 "$clips/clip.mkv" --sid 2 --pause 1,0.2
run 0 "$view" --headless "$clips/clip.mkv" --key 1,] --key 1.5,[ --key 2,[ --key 3,backspace \
  --key 3.5,m --key 4,9
run 0 "$view" --headless --no-audio "$clips/pgs.mkv" --sid 2 --seek 4,1.5
run 0 "$view" --headless --no-audio "$clips/ass.mkv" --sub-file "$root/tools/subout-play/samples/sample.srt" \
  --sid 3 --seek 2,0.5 --key 3,j
run 0 "$view" --headless "$clips/nosubs.mkv" --key 1,j --seek 2,5.9
run 0 "$view" --headless "$clips/sounds.mkv" --aid 2 --key 1,# --key 2,. --key 2,. --key 2,space
# Three steps on, then one back: the paused clock stays at or past the keys'
# time (a paused clock below a key's time would hold that key for ever).
run 0 "$view" --headless "$clips/clip.mkv" --key 1,. --key 1,. --key 1,. --key 1,, --key 1,space
# A held arrow key's burst of seeks while the demuxer serves them; a font
# taken from the ASS header's [Fonts] section.
run 0 "$view" --headless --no-audio "$clips/long.mkv" --key 0.4,right*40 --key 0.6,q
run 0 "$view" --headless --no-audio "$clips/fonts-section.mkv" --end 1
# Pictures turned by the display matrix, across a seek; the last pictures
# stored after the sound; a file whose times start at 10 h, a --sub-file
# that cannot be read.
run 0 "$view" --headless --no-audio "$clips/portrait.mp4" --sid 2 --seek 1,4 --end 4.6
run 0 "$view" --headless "$clips/lateend.mkv" --start 4.5
run 0 "$view" --headless "$clips/late.mkv" --seek 1,3 --end 3.5 --sub-file "$root/no-such.srt"
# Chapter keys (a burst that adds up, one past the last chapter that ends the
# file) and --chapter; sound and subtitles without pictures, across a seek
# and a track switch, and refused without its sound.
run 0 "$view" --headless "$clips/chapters.mkv" --key 0.5,pgup*2 --key 5,pgdwn --key 5.2,pgup
run 0 "$view" --headless --no-audio "$clips/chapters.mkv" --chapter 2-2 --sid 2
run 0 "$view" --headless "$clips/soundonly.mkv" --seek 1,4 --key 4.5,j --end 5.5
run 1 "$view" --headless --no-audio "$clips/soundonly.mkv"
# Several files in a row, a missing one skipped (status 1), > to the next.
run 1 "$view" --headless "$clips/clip.mkv" "$root/no-such-file.mkv" "$clips/short.mkv" --sid 1 \
  --key '1,>' --end 2
run 1 "$view" --headless "$root/tools/subout-play/samples/sample.srt"
run 1 "$view" --headless "$root/no-such-file.mkv"
run 0 "$play" --headless --speed 4 "$sample" --seek 3,1 --seek 6,30
run 0 "$play" --headless --speed 8 "$clips/clip.mkv" --sid 2
run 0 "$play" --headless --speed 8 "$clips/late.mkv" --start 2
run 1 "$play" --headless "$root/no-such-file.srt"
[ "$failed" -eq 0 ]
echo "$stage: both players clean under $preset"

#!/usr/bin/env bash
# The test suite with the process's wall clock jumping by hours (libfaketime;
# the monotonic clock is left alone): waits, flushes and presentation must not
# notice. The wall-clock test moves the clock itself around each wait; every
# other test runs while a background loop flips the clock back and forth.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
build=${SUBOUT_WALLCLOCK_BUILD:-build/default}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

lib=$(dpkg -L libfaketime | grep '/libfaketimeMT\.so\.1$' | head -n1)
[ -n "$lib" ] || { echo "$stage: libfaketime not installed (scripts/deps/reliability.txt)"; exit 1; }
rc=$(mktemp)
echo "+0" >"$rc"
flipper=""
cleanup() {
  [ -z "$flipper" ] || kill "$flipper" 2>/dev/null || true
  rm -f "$rc" "$rc.tmp"
}
trap cleanup EXIT

faked() {
  LD_PRELOAD="$lib" FAKETIME_TIMESTAMP_FILE="$rc" FAKETIME_NO_CACHE=1 \
    FAKETIME_DONT_FAKE_MONOTONIC=1 "$@"
}

faked ctest --test-dir "$build" --output-on-failure -R '^WallClockTest\.'

(
  while true; do
    for offset in -7200 +7200 -86400 +3600 +0; do
      echo "$offset" >"$rc.tmp" && mv "$rc.tmp" "$rc"
      sleep 0.05
    done
  done
) &
flipper=$!
# Every test but the players' (label view, names play.*). libfaketime ends a
# timed wait on a monotonic condition variable at once, which no real
# wall-clock jump does: so the tests that measure the lone-frame wait's length
# cannot run under it, nor the statistics tests that wait for the deadline
# worker to sleep towards a frame, nor can the players' runs, whose pictures,
# sound and keys are timed by such waits, nor the tests of the semaphore made
# of such a condition variable (Android before API 28), nor the service
# fuzzer's replay, which fails an input whose worker reads its clock more than
# about once a millisecond (it would, were every timed wait to end at once).
faked ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE view \
  -E '^(WallClockTest\.|TimingRulesTest\.LoneFrameWaitsAfterCreateAndAfterFlush$|WorkerTest\.WaitForASecondFrameOutlastsWakesForNothing$|StatsTest\.(SpeedUpWithoutNotify|NotifiedPause)|MonoSemTest\..*<SoCondSemaphore>$|fuzz_replay_service$|play\.)'

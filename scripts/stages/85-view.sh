#!/usr/bin/env bash
# The video player (tools/subout-view) on its generated test clip: headless
# runs judged from trace and PNGs, one run in a real window under Xvfb, and
# both players under the sanitizers.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target view_run_test view_options_test view_playlist_test view_sound_test
ctest --preset default -L view
# Both players under ASan+UBSan (leaks included) and TSan on the generated
# media: seeks past the end and the sound's end, track switches, refused files.
bash scripts/lib/sanitize-players.sh asan
bash scripts/lib/sanitize-players.sh tsan

#!/usr/bin/env bash
# The API reference of the installed headers, built with Doxygen; any warning
# (an undocumented declaration, parameter or result) fails the stage.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
build=build/stage-docs
command -v doxygen >/dev/null || { echo "$stage: doxygen missing (scripts/deps/docs.txt)"; exit 1; }
cmake -S . -B "$build" -G Ninja -DSUBOUT_BUILD_DOCS=ON -DSUBOUT_BUILD_TESTS=OFF -DSUBOUT_BUILD_TOOLS=OFF >/dev/null
if ! cmake --build "$build" --target docs; then
  echo "$stage: Doxygen warnings (expected none):" >&2
  sed 's/^/    /' "$build/docs/warnings.txt" >&2
  exit 1
fi
expect_eq "Doxygen warnings" "" "$(cat "$build/docs/warnings.txt")"
echo "$stage: $build/docs/html/index.html"

# shellcheck shell=bash
# Sourced first by every stage in scripts/stages:
#   . "$(dirname "$0")/../lib/stage.sh"
# Strict mode, the repository root as working directory, and:
#   $root   the repository root
#   $stage  the stage's name (its file name without .sh), for messages
#   $jobs   build and test jobs (SUBOUT_JOBS, default 2)
# Build directories: build/<preset> for a preset's build, build/stage-<what>
# for a stage's own configuration.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
stage=$(basename "$0" .sh)
# shellcheck disable=SC2034  # read by the stages that source this file
jobs=${SUBOUT_JOBS:-2}

# ctest_both_modes CTEST_ARGS...: runs ctest with the arguments, then the
# library's tests among them (label schedule) again with every instance in
# deadline mode (the first run leaves each test's own mode, polling unless it
# sets one).
ctest_both_modes() {
  ctest "$@"
  SUBOUT_TEST_SCHEDULE=deadline ctest "$@" -L schedule
}

# expect_eq WHAT EXPECTED GOT: fails the stage, saying both, unless equal.
expect_eq() {
  [ "$2" = "$3" ] && return 0
  printf '%s: %s\n  expected: %s\n  got:      %s\n' "$stage" "$1" "$2" "$3" >&2
  return 1
}

# expect_line WHAT REGEX FILE [SHOW_REGEX]: fails the stage unless a line of
# FILE matches the extended REGEX; then prints the lines that match SHOW_REGEX
# (default: the last 20 lines) as what it got.
expect_line() {
  grep -Eq -- "$2" "$3" && return 0
  printf '%s: %s\n  expected a line matching: %s\n  got:\n' "$stage" "$1" "$2" >&2
  if [ -n "${4:-}" ]; then
    grep -E -- "$4" "$3" | sed 's/^/    /' >&2 || echo "    (no line matching $4)" >&2
  else
    tail -n 20 "$3" | sed 's/^/    /' >&2
  fi
  return 1
}

#!/usr/bin/env bash
# Runs each libFuzzer target for a while (default 600 s each; CI: 60).
# Usage: scripts/fuzz.sh [seconds] [fuzzer...]    fuzzers: queue service
# New inputs collect in $build/fuzz-work/<name> (seeded from fuzz/corpus/<name>);
# a crash, leak or timeout input is written to $build/fuzz-artifacts/<name>/.
# Keep one as a regression: copy it to fuzz/regressions/<name>/, where the test
# suite replays it (ctest -R fuzz_replay).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-600}
shift || true
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(queue service)
build=${SUBOUT_FUZZ_BUILD:-build/fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSUBOUT_SANITIZE=address,undefined -DSUBOUT_FUZZ=ON -DSUBOUT_BUILD_TESTS=OFF >/dev/null
targets=()
for name in "${names[@]}"; do targets+=("${name}_fuzzer"); done
cmake --build "$build" -j "${SUBOUT_JOBS:-2}" --target "${targets[@]}"

# A smaller quarantine keeps long runs well inside the memory limit.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:quarantine_size_mb=64"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
failed=()
for name in "${names[@]}"; do
  work="$build/fuzz-work/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$work" "$artifacts"
  case "$name" in
    queue) limits=(-max_len=2048 -timeout=10) ;;
    *) limits=(-max_len=512 -timeout=30) ;;  # worker threads: slower inputs
  esac
  echo "fuzz: $name for ${seconds}s"
  if "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
      -artifact_prefix="$artifacts/" "${limits[@]}" "$work" "fuzz/corpus/$name" \
      >"$build/fuzz-$name.log" 2>&1; then
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::new_units_added)' \
      "$build/fuzz-$name.log" || true
  else
    echo "fuzz: $name FAILED; input kept in $artifacts/, log $build/fuzz-$name.log"
    grep -E -A25 'ERROR|check failed|runtime error|Test unit written' "$build/fuzz-$name.log" | head -60
    failed+=("$name")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzzers failed: ${failed[*]}"; exit 1; }

#!/usr/bin/env bash
# Runs the whole test suite: every stage in scripts/stages, in order.
# Usage: scripts/test.sh [stage-name-filter]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
export SUBOUT_JOBS=${SUBOUT_JOBS:-$(nproc)}
filter=${1:-}
failed=()
for stage in scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  [ -z "$filter" ] || [[ "$name" == *"$filter"* ]] || continue
  echo "=== stage $name"
  start=$(date +%s)
  if bash "$stage"; then
    echo "=== stage $name passed in $(( $(date +%s) - start ))s"
  else
    echo "=== stage $name FAILED after $(( $(date +%s) - start ))s"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"

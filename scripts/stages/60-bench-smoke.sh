#!/usr/bin/env bash
# Builds the benchmarks and runs them for a few seconds to check that the
# harness still works; no figure is judged.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash scripts/bench.sh --smoke --preset --out "$out/smoke.json" >"$out/table.txt"
cat "$out/table.txt"

#!/usr/bin/env bash
# Builds the benchmarks and runs them for a few seconds to check that the
# harness still works; no figure is judged.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash scripts/bench.sh --smoke --preset --out "$out/smoke.json" >"$out/table.txt"
cat "$out/table.txt"

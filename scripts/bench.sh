#!/usr/bin/env bash
# Builds and runs the benchmarks, prints the tables and writes the figures as JSON.
# Usage: scripts/bench.sh [--quick | --smoke | --long] [--timing-only] [--cpus LIST]
#                         [--out FILE] [--preset | --build-dir DIR]
#   --quick      shorter runs (about two minutes); the full run takes about five
#   --smoke      a few seconds, only to check that the harness works
#   --long       longer timing runs (about 15 minutes) for figures with more samples
#   --cpus LIST  CPUs the timing harness pins to (e.g. 2,3 or 0-3 or all; default
#                the last two CPUs the process may use)
#   --timing-only  only the timing harness (the scheduling modes side by side)
#   --readme     put the timing tables of this run into bench/README.md (between
#                its bench:timing markers)
#   --out FILE   where the JSON goes (default bench/results/bench-<UTC time>.json)
#   --preset     use the `default` preset's build (build/default)
#   --build-dir  build in DIR (default build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=full
out=""
build_dir="build/bench"
use_preset=0
cpus=""
timing_only=0
readme=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --smoke) mode=smoke ;;
    --long) mode=long ;;
    --cpus) cpus="$2"; shift ;;
    --timing-only) timing_only=1 ;;
    --readme) readme=1 ;;
    --out) out="$2"; shift ;;
    --preset) use_preset=1 ;;
    --build-dir) build_dir="$2"; shift ;;
    *) echo "usage: $0 [--quick | --smoke | --long] [--timing-only] [--readme] [--cpus LIST] [--out FILE] [--preset | --build-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done

targets=(subout_bench_micro subout_bench_timing subout_bench_report subout_bench_play_load)
jobs=${SUBOUT_JOBS:-$(nproc)}
if [ "$use_preset" -eq 1 ]; then
  build_dir="build/default"
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs" --target "${targets[@]}" >&2
else
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSUBOUT_BUILD_TESTS=OFF -DSUBOUT_BUILD_TOOLS=ON >/dev/null
  cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}" >&2
fi
bin="$build_dir/bench"

if [ -z "$out" ]; then
  mkdir -p bench/results
  out="bench/results/bench-$(date -u +%Y%m%dT%H%M%SZ).json"
fi
mkdir -p "$(dirname "$out")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "$mode" in
  full) micro_args=(); timing_args=() ;;
  long) micro_args=(); timing_args=(--long) ;;
  quick) micro_args=(--benchmark_min_time=0.05); timing_args=(--quick) ;;
  smoke) micro_args=(--benchmark_min_time=0.001); timing_args=(--smoke) ;;
esac

micro=()
if [ "$timing_only" -eq 0 ]; then
  echo "bench: micro figures" >&2
  "$bin/subout_bench_micro" "${micro_args[@]}" --benchmark_out="$work/micro.json" \
    --benchmark_out_format=json >&2
  micro=(--micro "$work/micro.json")
fi
[ -n "$cpus" ] && timing_args+=(--cpus "$cpus")
commit=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
echo "bench: timing figures" >&2
"$bin/subout_bench_timing" "${timing_args[@]}" --commit "$commit" --out "$work/timing.json"
check=()
[ "$mode" = smoke ] && check=(--check)
"$bin/subout_bench_report" "${micro[@]}" --timing "$work/timing.json" --out "$out" "${check[@]}"
if [ "$readme" -eq 1 ]; then
  # The timing tables replace what stands between the markers.
  "$bin/subout_bench_report" --timing "$work/timing.json" >"$work/tables.md"
  awk -v tables="$work/tables.md" '
    /<!-- bench:timing:start -->/ { print; while ((getline line < tables) > 0) print line; skip = 1; next }
    /<!-- bench:timing:end -->/ { skip = 0 }
    !skip { print }' bench/README.md >"$work/README.md"
  cp "$work/README.md" bench/README.md
  echo "bench: timing tables written into bench/README.md" >&2
fi
if [ "$timing_only" -eq 1 ]; then
  echo
  echo "figures written to $out"
  exit 0
fi
# The player's loading figures, beside the library's (their own JSON file).
load_out="${out%.json}-play-load.json"
echo "bench: player loading figures" >&2
"$bin/subout_bench_play_load" "${micro_args[@]}" --benchmark_out="$load_out" \
  --benchmark_out_format=json
echo
echo "figures written to $out and $load_out"

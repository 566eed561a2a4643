#!/usr/bin/env bash
# Each fuzzer for about a minute (the seed corpora and kept crash inputs are
# replayed by the test suite in every stage already).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/scripts/fuzz.sh" "${SUBOUT_FUZZ_SECONDS:-60}"

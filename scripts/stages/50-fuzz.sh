#!/usr/bin/env bash
# Each fuzzer for about a minute (the seed corpora and kept crash inputs are
# replayed by the test suite in every stage already).
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
bash scripts/fuzz.sh "${SUBOUT_FUZZ_SECONDS:-60}"

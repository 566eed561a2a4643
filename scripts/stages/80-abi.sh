#!/usr/bin/env bash
# Fails when libsubout.so's binary interface changed incompatibly against the
# baseline in abi/ (32-bit ARM and x86_64).
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
exec bash scripts/update-abi.sh --check

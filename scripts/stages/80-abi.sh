#!/usr/bin/env bash
# Fails when libsubout.so's binary interface changed incompatibly against the
# baseline in abi/ (32-bit ARM and x86_64).
set -euo pipefail
exec bash "$(dirname "$0")/../update-abi.sh" --check

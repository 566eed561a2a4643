#!/usr/bin/env bash
# ABI baseline of libsubout.so for the device (32-bit ARM) and the x86_64
# development build, written with libabigail's abidw from builds with debug
# info. Only the types of the public header are part of it.
#
#   scripts/update-abi.sh          regenerate abi/libsubout-*.abi
#   scripts/update-abi.sh --check  compare fresh builds against them (CI)
#
# An intended interface change regenerates the baseline in the same commit,
# with the reason in the commit message.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mode=update
case "${1:-}" in
  --check) mode=check ;;
  '') ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
jobs=${SUBOUT_JOBS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build_library <build dir> [cmake arguments...]: the shared library alone.
build_library() {
  local dir=$1
  shift
  # Source paths relative to the tree, so the baseline does not name this checkout.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fdebug-prefix-map=$root/=" -DSUBOUT_BUILD_TESTS=OFF -DSUBOUT_BUILD_TOOLS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target subout >/dev/null
}

dump_abi() {
  abidw --headers-dir "$root/include" --drop-private-types \
    --no-corpus-path --no-comp-dir-path --no-show-locs \
    --out-file "$2" "$1"
}

failed=0
for arch in armhf x86_64; do
  dir=$root/build/stage-abi-$arch
  if [ "$arch" = armhf ]; then
    build_library "$dir" --toolchain "$root/cmake/arm-linux-gnueabihf.cmake"
  else
    build_library "$dir"
  fi
  version=$(sed -n 's/^project(subout VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  lib=$dir/libsubout.so.$version
  baseline=$root/abi/libsubout-$arch.abi
  if [ "$mode" = update ]; then
    mkdir -p "$root/abi"
    dump_abi "$lib" "$baseline"
    echo "abi: wrote ${baseline#"$root"/}"
    continue
  fi
  [ -f "$baseline" ] || { echo "abi: ${baseline#"$root"/} missing: run scripts/update-abi.sh"; failed=1; continue; }
  dump_abi "$lib" "$work/$arch.abi"
  set +e
  abidiff --no-added-syms "$baseline" "$work/$arch.abi" >"$work/$arch.diff" 2>&1
  rc=$?
  set -e
  # abidiff's result bits: 1 error, 2 usage, 4 change, 8 incompatible change.
  # Harmless changes are filtered out by abidiff and additions are not
  # reported, so whatever is left breaks callers built against the baseline.
  if (( rc == 0 )); then
    echo "abi: $arch: no change against ${baseline#"$root"/}"
  elif (( rc & 3 )); then
    cat "$work/$arch.diff"
    echo "abi: $arch: abidiff failed ($rc)"
    failed=1
  else
    cat "$work/$arch.diff"
    echo "abi: $arch: the binary interface changed against ${baseline#"$root"/} (abidiff $rc)."
    echo "abi: if intended, run scripts/update-abi.sh and commit the baseline with the reason."
    failed=1
  fi
done
exit $failed

#!/usr/bin/env bash
# Checks that need no build: every C and C++ file of the tree formatted as
# .clang-format says, every shell script clean under shellcheck (following the
# stage library through its source= hint), and the export list of the symbol
# table test (tests/abi/exports.txt) the same as the global names of the
# version script (src/subout.map).
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
for tool in clang-format shellcheck; do
  command -v "$tool" >/dev/null || { echo "$stage: $tool missing (scripts/deps/lint.txt)" >&2; exit 1; }
done
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
  mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
else
  mapfile -t sources < <(find include src tests tools bench fuzz examples \
    -name '*.c' -o -name '*.cpp' -o -name '*.h' | sort)
  mapfile -t scripts < <(find scripts -name '*.sh' | sort; echo .ci/run)
fi
clang-format --dry-run --Werror "${sources[@]}"
shellcheck -x "${scripts[@]}"
map=$(sed -n '/global:/,/local:/p' src/subout.map | grep -Eo '^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*;' |
  tr -d ' ;' | sort)
list=$(grep -E '^[A-Za-z_]' tests/abi/exports.txt | sort)
expect_eq "tests/abi/exports.txt against the global names of src/subout.map" "$map" "$list"
echo "$stage: ${#sources[@]} sources formatted, ${#scripts[@]} scripts clean," \
  "$(wc -l <<<"$list") exports as in the version script"

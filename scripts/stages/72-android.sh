#!/usr/bin/env bash
# Android (bionic) as the target, without the NDK: every library source and
# the two platform stand-ins compiled with clang against bionic's own headers
# (../shared/android/bionic, see its README) for armeabi-v7a at API 21, 24, 28
# and 30 and arm64-v8a at 21, with the project's warnings and -Werror; linked
# with ld.lld against stub libc.so, libm.so, libdl.so and liblog.so written
# from the symbol maps for that level and ABI (scripts/android/stubs.awk), the
# compiler builtins linked statically from the cross GCC's libgcc.a. Then each
# result is checked as a device's loader would see it: the libraries it
# needs, every imported symbol present at that API level, no glibc or
# libgcc_s names or versions, the exports those of tests/abi/exports.txt, the
# SONAMEs the README gives for Android. Skipped, with a notice, only when the
# bionic tree is not there. Output: build/stage-android/<abi>-<api>/.
# shellcheck source=scripts/lib/stage.sh
. "$(dirname "$0")/../lib/stage.sh"
bionic=${SUBOUT_BIONIC:-$root/../shared/android/bionic}
if [ ! -f "$bionic/libc/libc.map.txt" ] || [ ! -d "$bionic/libc/include" ]; then
  echo "$stage: NOTICE: no bionic tree at $bionic (../shared/android/bionic beside the" \
    "project, see README.md, \"Android\"): the Android checks are SKIPPED"
  exit 0
fi
bionic=$(cd "$bionic" && pwd)
for tool in clang clang++ ld.lld readelf awk arm-linux-gnueabihf-gcc aarch64-linux-gnu-gcc; do
  command -v "$tool" >/dev/null || { echo "$stage: $tool missing (scripts/deps/android.txt)" >&2; exit 1; }
done
resource=$(clang -print-resource-dir)
cxxinc=$(cd "$resource/../../.." && pwd)/include/c++/v1
liblog=/usr/include/android
for need in "$cxxinc/vector" "$liblog/android/log.h"; do
  [ -f "$need" ] || { echo "$stage: $need missing (scripts/deps/android.txt)" >&2; exit 1; }
done

work=$root/build/stage-android
rm -rf "$work"
mkdir -p "$work/include"

# What the CMake build uses: the library's sources, the stand-ins' sources,
# the warning set and the version.
mapfile -t lib_sources < <(sed -n '/^add_library(subout_objects OBJECT/,/)/p' CMakeLists.txt |
  grep -Eo 'src/[A-Za-z0-9_/]+\.cpp')
log_source=$(grep -Eo '^add_library\(player_utils SHARED [^ )]+' CMakeLists.txt | awk '{print $3}')
mem_source=$(grep -Eo '^add_library\(boundedmem SHARED [^ )]+' CMakeLists.txt | awk '{print $3}')
mapfile -t warnings < <(sed -n '/^target_compile_options(subout_warnings INTERFACE/,/)/p' CMakeLists.txt |
  grep -Eo -- '-W[A-Za-z0-9=+-]+' | sort -u)
version=$(sed -nE 's/^project\(subout VERSION ([0-9]+)\.([0-9]+)\.([0-9]+).*/\1 \2 \3/p' CMakeLists.txt)
read -r major minor patch <<<"$version"
if [ ${#lib_sources[@]} -eq 0 ] || [ -z "$log_source" ] || [ -z "$mem_source" ] || [ -z "$patch" ]; then
  echo "$stage: could not read the sources, warnings or version from CMakeLists.txt" >&2
  exit 1
fi
# Every source under src/ is built here: a new file cannot escape the checks.
expect_eq "sources under src/ against the library's and the stand-ins' in CMakeLists.txt" \
  "$(git ls-files 'src/*.c' 'src/*.cpp' | sort)" \
  "$(printf '%s\n' "${lib_sources[@]}" "$log_source" "$mem_source" | sort)"
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/; s/@PROJECT_VERSION_MINOR@/$minor/" \
  -e "s/@PROJECT_VERSION_PATCH@/$patch/; s/@PROJECT_VERSION@/$major.$minor.$patch/" \
  cmake/subout_version.h.in >"$work/include/subout_version.h"

# The targets: ABI and API level.
targets=(armeabi-v7a:21 armeabi-v7a:24 armeabi-v7a:28 armeabi-v7a:30 arm64-v8a:21)

# target_vars ABI API: sets triple, maparch (the maps' ABI tag), asmdir (the
# kernel's asm headers), arch_flags and libgcc for the target.
target_vars() {
  case "$1" in
    armeabi-v7a)
      triple=armv7a-linux-androideabi$2 maparch=arm asmdir=asm-arm
      arch_flags=(-march=armv7-a -mfloat-abi=softfp -mthumb)
      libgcc=$(arm-linux-gnueabihf-gcc -print-libgcc-file-name) ;;
    arm64-v8a)
      triple=aarch64-linux-android$2 maparch=arm64 asmdir=asm-arm64
      arch_flags=()
      libgcc=$(aarch64-linux-gnu-gcc -print-libgcc-file-name) ;;
  esac
}

# Compiles: one command a line, for all targets, run $jobs at a time; a
# failing one names its target and source.
failed_for() {
  printf '|| { echo %q >&2; exit 1; }\n' "$stage: $abi API $api ($triple): $1 does not compile"
}
commands=$work/compile.cmds
: >"$commands"
for target in "${targets[@]}"; do
  abi=${target%:*} api=${target#*:}
  target_vars "$abi" "$api"
  out=$work/$abi-$api
  mkdir -p "$out/obj"
  # The NDK's defaults for a release build (stack protector, fortified calls),
  # then the flags of the CMake build.
  common=(--target="$triple" "${arch_flags[@]}" -fstack-protector-strong -D_FORTIFY_SOURCE=2
    -fPIC -O2 -DNDEBUG -fvisibility=hidden
    "${warnings[@]}" -Werror -nostdinc -isystem "$resource/include" -isystem "$bionic/libc/include"
    -isystem "$bionic/libc/kernel/uapi" -isystem "$bionic/libc/kernel/uapi/$asmdir"
    -isystem "$bionic/libc/kernel/android/uapi" -I "$root/include")
  cxx=(clang++ -std=c++17 -nostdinc++ -isystem "$cxxinc" "${common[@]}" -fvisibility-inlines-hidden)
  for src in "${lib_sources[@]}"; do
    obj=$out/obj/$(basename "${src%.cpp}").o
    printf '%q ' "${cxx[@]}" -fno-exceptions -fno-rtti -I "$work/include" -I "$root/src" \
      -c "$root/$src" -o "$obj"
    failed_for "$src"
  done >>"$commands"
  {
    printf '%q ' clang -std=gnu99 "${common[@]}" -isystem "$liblog" -I "$root/src/platform" \
      -c "$root/$log_source" -o "$out/obj/standin_log.o"
    failed_for "$log_source"
    printf '%q ' "${cxx[@]}" -I "$root/src/platform" -c "$root/$mem_source" -o "$out/obj/standin_mem.o"
    failed_for "$mem_source"
  } >>"$commands"
done
echo "$stage: compiling $(wc -l <"$commands") files for ${targets[*]}"
if ! xargs -P "$jobs" -I{} -d '\n' sh -c '{}' <"$commands" >"$work/compile.log" 2>&1; then
  cat "$work/compile.log" >&2
  echo "$stage: a source does not compile for Android (above)" >&2
  exit 1
fi
[ ! -s "$work/compile.log" ] || cat "$work/compile.log"

# undefined ELF: the names it imports, without versions.
undefined() {
  readelf --dyn-syms -W "$1" | awk '$7 == "UND" && $8 != "" {sub(/@.*/, "", $8); print $8}' | sort -u
}
# exported ELF: the names it defines for others.
exported() {
  readelf --dyn-syms -W "$1" |
    awk '$7 != "UND" && $7 != "Ndx" && ($5 == "GLOBAL" || $5 == "WEAK") && $8 != "" {sub(/@.*/, "", $8); print $8}' |
    sort -u
}
# words TEXT: its words on one line.
words() {
  tr -s ' \n' '  ' <<<"$1" | sed 's/^ //; s/ $//'
}
needed() {
  readelf -d -W "$1" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' | sort
}
soname() {
  readelf -d -W "$1" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p'
}

# check_library ELF SONAME NEEDED_ALLOWED NEEDED_REQUIRED AVAILABLE VERSIONS:
# the checks every library of ours passes; AVAILABLE lists the symbols it may
# import, VERSIONS the symbol versions it may ask for.
check_library() {
  local lib=$1 name
  name=$(basename "$lib")
  local header
  header=$(readelf -h "$lib")
  expect_eq "$where $name: ELF machine" "$machine" "$(awk -F': *' '/Machine:/ {print $2}' <<<"$header")"
  expect_eq "$where $name: SONAME" "$2" "$(soname "$lib")"
  local dep missing=""
  for dep in $(needed "$lib"); do
    [[ " $3 " == *" $dep "* ]] || missing+=" $dep"
  done
  expect_eq "$where $name: NEEDED outside $3" "" "${missing# }"
  for dep in $4; do
    needed "$lib" | grep -qx "$dep" || expect_eq "$where $name: NEEDED $dep" "$dep" "(absent)"
  done
  # Nothing imported that the API level lacks, and nothing of glibc or libgcc_s.
  local absent
  absent=$(comm -23 <(undefined "$lib") <(sort -u "$5"))
  expect_eq "$where $name: imports that Android $api ($abi) does not have" "" "$(words "$absent")"
  local versions
  versions=$(readelf -V -W "$lib" | grep -Eo '(GLIBC|GLIBCXX|CXXABI|GCC)_[A-Za-z0-9_.]+' | sort -u || true)
  expect_eq "$where $name: glibc or libgcc_s symbol versions" "" "$(words "$versions")"
  local wanted
  wanted=$(readelf -V -W "$lib" | sed -nE 's/.*Name: ([A-Za-z0-9_.]+) .*/\1/p' | sort -u |
    comm -23 - <(sort -u "$6"))
  expect_eq "$where $name: symbol versions that Android $api ($abi) does not define" "" "$(words "$wanted")"
  # Loadable by every level from 21: a SysV hash table (API 21 and 22 read no
  # other), no text relocations (refused from API 23).
  readelf -d -W "$lib" | grep -q '(HASH)' || expect_eq "$where $name: DT_HASH" present absent
  ! readelf -d -W "$lib" | grep -q '(TEXTREL)' || expect_eq "$where $name: DT_TEXTREL" absent present
  local foreign
  foreign=$(undefined "$lib" | grep -Ex '__errno_location|__libc_.*|_Unwind_.*|__gxx_personality.*|__cxa_.*_exception|_ITM_.*|__gmon_start__' || true)
  expect_eq "$where $name: glibc, libgcc_s or C++ runtime names imported" "" "$(words "$foreign")"
}

for target in "${targets[@]}"; do
  abi=${target%:*} api=${target#*:}
  target_vars "$abi" "$api"
  out=$work/$abi-$api
  where="$abi API $api:"
  machine=$([ "$maparch" = arm ] && echo ARM || echo AArch64)
  # Stubs of the system libraries, as the NDK makes them.
  mkdir -p "$out/stubs"
  for lib in c m dl log; do
    case $lib in
      log) map=$root/scripts/android/liblog.map.txt versions=0 ;;
      *) map=$bionic/lib$lib/lib$lib.map.txt versions=1 ;;
    esac
    awk -v arch="$maparch" -v api="$api" -v out="$out/stubs/lib$lib" -v versions="$versions" \
      -f "$root/scripts/android/stubs.awk" "$map"
    clang --target="$triple" -c "$out/stubs/lib$lib.S" -o "$out/stubs/lib$lib.o"
    verscript=()
    [ ! -s "$out/stubs/lib$lib.ver" ] || verscript=("-Wl,--version-script,$out/stubs/lib$lib.ver")
    clang --target="$triple" -fuse-ld=lld -shared -nostdlib -Wl,-soname,"lib$lib.so" "${verscript[@]}" \
      "$out/stubs/lib$lib.o" -o "$out/stubs/lib$lib.so"
  done
  # As the NDK links a shared library: no undefined symbol, builtins static and
  # not exported, both hash tables (API 21 and 22 read only the SysV one).
  link=(clang++ --target="$triple" -fuse-ld=lld -shared -nostdlib "-Wl,--no-undefined"
    "-Wl,-z,noexecstack" "-Wl,-z,relro" "-Wl,-z,now" "-Wl,--build-id=sha1" "-Wl,--hash-style=both"
    "-Wl,--exclude-libs,ALL" -L "$out/stubs" -L "$out")
  # link_library NAME ARGS...: links $out/NAME with SONAME NAME.
  link_library() {
    local name=$1
    shift
    "${link[@]}" -Wl,-soname,"$name" "$@" -o "$out/$name" || {
      echo "$stage: $where $name does not link: it calls what Android $api ($abi) lacks," \
        "or what no library defines (above)" >&2
      exit 1
    }
  }
  link_library libplayer_utils.so "$out/obj/standin_log.o" -llog -lc "$libgcc"
  link_library libboundedmem.so "$out/obj/standin_mem.o" -lc "$libgcc"
  objs=()
  for src in "${lib_sources[@]}"; do
    objs+=("$out/obj/$(basename "${src%.cpp}").o")
  done
  link_library libsubout.so -Wl,--version-script,"$root/src/subout.map" "${objs[@]}" \
    -lplayer_utils -lboundedmem -lc -lm -ldl "$libgcc"

  cat "$out"/stubs/lib{c,m,dl}.syms >"$out/system.syms"
  sed -nE 's/^([A-Za-z0-9_.]+) \{$/\1/p' "$out"/stubs/*.ver >"$out/system.versions"
  cat "$out/system.syms" "$out/stubs/liblog.syms" >"$out/standin-log.syms"
  { cat "$out/system.syms"; exported "$out/libplayer_utils.so"; exported "$out/libboundedmem.so"; } \
    >"$out/subout.syms"
  check_library "$out/libplayer_utils.so" libplayer_utils.so "libc.so libm.so libdl.so liblog.so" \
    "liblog.so" "$out/standin-log.syms" "$out/system.versions"
  check_library "$out/libboundedmem.so" libboundedmem.so "libc.so libm.so libdl.so" "" \
    "$out/system.syms" "$out/system.versions"
  check_library "$out/libsubout.so" libsubout.so \
    "libc.so libm.so libdl.so libplayer_utils.so libboundedmem.so" \
    "libplayer_utils.so libboundedmem.so libc.so" "$out/subout.syms" "$out/system.versions"
  expect_eq "$where libsubout.so: exports against tests/abi/exports.txt" \
    "$(grep -E '^[A-Za-z_]' tests/abi/exports.txt | sort)" "$(exported "$out/libsubout.so")"
  undefined "$out/libplayer_utils.so" | grep -qx __android_log_write ||
    expect_eq "$where libplayer_utils.so: logs through liblog" __android_log_write "(not imported)"
  if undefined "$out/libsubout.so" | grep -qx sem_timedwait_monotonic_np; then
    wait="sem_timedwait_monotonic_np"
  else
    wait="a CLOCK_MONOTONIC condition variable"
  fi
  echo "$stage: $where libsubout.so (SONAME $(soname "$out/libsubout.so")," \
    "$(exported "$out/libsubout.so" | wc -l) exports) needs $(needed "$out/libsubout.so" | tr '\n' ' ')and" \
    "imports $(undefined "$out/libsubout.so" | wc -l) symbols, all at API $api; flush wait: $wait"
done
echo "$stage: ${#targets[@]} Android targets built and checked"

#!/usr/bin/env bash
# Verification after the plain test run: the test suite under sanitizers, a compiler matrix with
# warnings as errors, valgrind, static analysis, the format check, a short fuzzing run and the
# benchmarks' smoke mode. Every step runs even when an earlier one failed; the script exits non-zero
# when any did, and lists them at the end.
#
# Usage: bash .ci/verify.sh [STEP...]   (steps: asan tsan gcc clang valgrind tidy cppcheck format docs
# deb fuzz filefuzz bench; default all). FUZZ_SECONDS sets the length of the fuzzing run (default 120),
# FILE_FUZZ_SECONDS that of the set-file fuzzing run (default 60), JOBS the parallel jobs of the builds
# (default: every core).
#
# docs builds the API reference (Doxygen, warnings as errors) and checks that every declaration of the
# installed headers has its page. deb builds the Debian packages (libstringset0, libstringset-dev,
# stringset-tools) as `make package` does, checks what each holds, installs them into this machine
# with apt-get (as root), builds the example consumer against /usr through CMake and pkg-config, runs
# /usr/bin/stringset, and purges the packages again, whatever happened.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
fuzz_seconds=${FUZZ_SECONDS:-120}
file_fuzz_seconds=${FILE_FUZZ_SECONDS:-60}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

failed=()
timings=()

# run_step NAME FUNCTION: runs one step, notes its time and whether it failed.
run_step() {
  local name=$1 fn=$2 start=$SECONDS
  echo
  echo "=== verify: $name"
  if "$fn"; then
    echo "=== verify: $name passed ($((SECONDS - start)) s)"
  else
    echo "=== verify: $name FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
  timings+=("$name $((SECONDS - start))s")
}

# configure_build PRESET: configures and builds one preset, quietly unless something goes wrong.
configure_build() {
  local preset=$1
  cmake --preset "$preset" >"$scratch/configure-$preset.log" 2>&1 || {
    cat "$scratch/configure-$preset.log"
    return 1
  }
  cmake --build --preset "$preset" -j "$jobs"
}

# Processes that sanitizers run without address-space randomisation: some kernels map memory where
# TSan's shadow expects none, and the run is the same either way.
no_aslr() {
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

step_asan() {
  configure_build asan && ctest --preset asan -j "$jobs"
}

step_tsan() {
  configure_build tsan || return 1
  no_aslr build-verify-tsan/bin/stringset_tests --gtest_filter='*Threads*' 2>&1 | tee "$scratch/tsan.log"
  local rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || return 1
  # A filter that matches nothing passes; make sure the thread tests ran.
  grep -Eq '^\[  PASSED  \] [1-9][0-9]* test' "$scratch/tsan.log" || {
    echo "no thread-sharing test ran"
    return 1
  }
}

step_gcc() {
  configure_build gcc && ctest --preset gcc -j "$jobs"
}

step_clang() {
  configure_build clang-release && ctest --preset clang-release -j "$jobs"
}

step_valgrind() {
  local vg=(valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)
  local ok=0
  if [ -x build/bin/stringset-selfcheck ]; then
    "${vg[@]}" build/bin/stringset-selfcheck || ok=1
  elif [ -f selfcheck/CMakeLists.txt ]; then
    echo "build/bin/stringset-selfcheck is missing (make test builds it)"
    ok=1
  else
    echo "no self-check program in this tree"
  fi
  if [ -x build/bin/stringset-fuzz-replay ]; then
    "${vg[@]}" build/bin/stringset-fuzz-replay fuzz/corpus >/dev/null || ok=1
  fi
  return $ok
}

step_tidy() {
  local db=build-verify-clang-release
  [ -f $db/compile_commands.json ] || configure_build clang-release || return 1
  local files
  mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' $db/compile_commands.json \
    | grep -E "^$root/(stringset|selfcheck|examples|fuzz|tools)/" | sort -u)
  [ ${#files[@]} -gt 0 ] || {
    echo "no sources found in $db/compile_commands.json"
    return 1
  }
  echo "clang-tidy over ${#files[@]} sources"
  printf '%s\0' "${files[@]}" \
    | xargs -0 -P "$jobs" -n 1 clang-tidy-14 -p $db --quiet --warnings-as-errors='*' 2>"$scratch/tidy.err"
  local rc=$?
  [ $rc -eq 0 ] || grep -v 'warnings\? generated' "$scratch/tidy.err"
  return $rc
}

step_cppcheck() {
  local dirs=()
  for d in stringset selfcheck examples fuzz tools; do [ -d "$d" ] && dirs+=("$d"); done
  cppcheck --std=c++20 --language=c++ --enable=warning,performance,portability,style --force \
    --inline-suppr --suppressions-list=.cppcheck-suppressions --error-exitcode=1 --quiet -I . "${dirs[@]}"
}

step_format() {
  local files
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
  [ ${#files[@]} -gt 0 ] || return 0
  clang-format-14 --dry-run -Werror "${files[@]}" 2>&1 | grep -E 'warning:|error:' | sed -E 's/:[0-9]+:[0-9]+: .*//' | sort -u \
    | sed 's/^/needs clang-format: /'
  clang-format-14 --dry-run -Werror "${files[@]}" >/dev/null 2>&1
}

step_docs() {
  command -v doxygen >/dev/null || {
    echo "doxygen is not installed (Debian: apt-get install -y doxygen)"
    return 1
  }
  command -v python3 >/dev/null || {
    echo "python3 is not installed (Debian: apt-get install -y python3): it checks the reference's pages"
    return 1
  }
  local dir=build-verify-docs
  cmake -S . -B $dir -DSTRINGSET_BUILD_TESTS=OFF -DSTRINGSET_BUILD_SELFCHECK=OFF -DSTRINGSET_BUILD_EXAMPLES=OFF \
    >"$scratch/configure-docs.log" 2>&1 || {
    cat "$scratch/configure-docs.log"
    return 1
  }
  # Doxygen (a warning fails it), then docs/check_api_pages.py: every declaration of the headers that
  # the install rules put in place has its page.
  cmake --build $dir --target docs || return 1
  [ -f $dir/docs/html/index.html ] || {
    echo "no $dir/docs/html/index.html"
    return 1
  }
  grep -q 'class="textblock"' $dir/docs/html/index.html || {
    echo "the reference's main page is empty: docs/mainpage.md is not in Doxygen's input"
    return 1
  }
  # The check finds what it must: headers with one fault each.
  python3 docs/test_check_api_pages.py "$(command -v doxygen)" $dir/Doxyfile
}

# deb_consumer NAME KIND: examples/package through find_package against /usr; KIND static or shared.
deb_consumer() {
  local dir=$scratch/deb-$1
  cmake -S examples/package -B "$dir" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" -DSTRINGSET_KIND="$2" \
    >"$dir.log" 2>&1 && cmake --build "$dir" >>"$dir.log" 2>&1 || {
    cat "$dir.log"
    return 1
  }
  grep -q "stringset .* from /usr/lib/$deb_multiarch/cmake/stringset" "$dir.log" || {
    echo "find_package found another stringset: $(grep 'stringset .* from' "$dir.log")"
    return 1
  }
  local needed
  needed=$(readelf -dW "$dir/app" | grep -c 'NEEDED.*libstringset' || true)
  local want=0
  [ "$2" = shared ] && want=1
  if [ "$needed" -ne "$want" ]; then
    echo "the $2 consumer is linked wrongly: $(readelf -dW "$dir/app" | grep NEEDED | tr '\n' ' ')"
    return 1
  fi
  "$dir/app"
}

# The packages' own test, in a subshell whose exit trap purges all of them again, whatever happened.
deb_install_and_use() (
  export DEBIAN_FRONTEND=noninteractive
  local apt=(apt-get -y -o DPkg::Lock::Timeout=300)
  trap 'exit 1' INT TERM HUP
  trap '"${apt[@]}" purge "${deb_packages[@]}" >"$scratch/deb-remove.log" 2>&1 || cat "$scratch/deb-remove.log"
        for p in "${deb_packages[@]}"; do
          if dpkg-query -W -f="\${db:Status-Status}" "$p" 2>/dev/null | grep -qv "^not-installed$"; then
            echo "$p is still on the machine"
            exit 1
          fi
        done
        echo "purged ${deb_packages[*]}"' EXIT
  "${apt[@]}" install "$@" >"$scratch/deb-install.log" 2>&1 || {
    cat "$scratch/deb-install.log"
    exit 1
  }
  echo "installed: $(dpkg-query -W -f='${Package} ${Version}; ' "${deb_packages[@]}")"
  deb_consumer cmake-static static || exit 1
  deb_consumer cmake-shared shared || exit 1
  [ "$(pkg-config --variable=pcfiledir stringset)" = "/usr/lib/$deb_multiarch/pkgconfig" ] || {
    echo "pkg-config finds stringset.pc elsewhere: $(pkg-config --variable=pcfiledir stringset)"
    exit 1
  }
  make --no-print-directory -C "$scratch" -f "$root/examples/package/Makefile" SRCDIR="$root/examples/package" \
    CXXFLAGS="-std=c++20 -Wall -Wextra -Wpedantic -Werror" app-pc >"$scratch/deb-pc.log" 2>&1 || {
    cat "$scratch/deb-pc.log"
    exit 1
  }
  "$scratch/app-pc" || exit 1
  if [ -f tools/CMakeLists.txt ]; then
    /usr/bin/stringset --help >"$scratch/deb-help.txt" 2>&1 || {
      cat "$scratch/deb-help.txt"
      echo "/usr/bin/stringset --help failed"
      exit 1
    }
    grep -q '^usage: stringset' "$scratch/deb-help.txt" || {
      echo "/usr/bin/stringset --help gives no usage: $(head -n 3 "$scratch/deb-help.txt")"
      exit 1
    }
    # The tool runs on the packaged library.
    # (/lib is /usr/lib on a merged-/usr system.)
    ldd /usr/bin/stringset >"$scratch/deb-ldd.txt"
    grep -Eq "libstringset.so.$deb_major => (/usr)?/lib/$deb_multiarch/" "$scratch/deb-ldd.txt" || {
      echo "/usr/bin/stringset does not load the packaged library: $(grep stringset "$scratch/deb-ldd.txt")"
      exit 1
    }
    local count want
    /usr/bin/stringset build examples/data/words.txt "$scratch/words.sset" &&
      count=$(/usr/bin/stringset query --count "$scratch/words.sset" ca) || exit 1
    want=$(LC_ALL=C grep '^ca' examples/data/words.txt | LC_ALL=C sort -u | wc -l)
    [ "$count" = "$want" ] || {
      echo "/usr/bin/stringset counts $count keys under \"ca\", not $want"
      exit 1
    }
    echo "/usr/bin/stringset: --help, build and query on libstringset.so.$deb_major"
  fi
)

# deb_has LIST FILE...: each FILE is in the package file list LIST.
deb_has() {
  local list=$1 f ok=0
  shift
  for f in "$@"; do
    grep -qx "$f" "$list" || {
      echo "$(basename "$list" .files) holds no /$f"
      ok=1
    }
  done
  return $ok
}

step_deb() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the packages needs root"
    return 0
  fi
  local dir=build-verify-deb
  # The packages' build as `make package` makes it (Release, no internal asserts, stripped); the
  # compiler matrix above holds the warnings to account.
  make --no-print-directory package PACKAGE_BUILD=$dir JOBS="$jobs" >"$scratch/package.log" 2>&1 || {
    tail -n 60 "$scratch/package.log"
    return 1
  }
  local version arch
  version=$(sed -n 's/^#define STRINGSET_VERSION_STRING "\(.*\)"$/\1/p' $dir/include/stringset/Version.hpp)
  arch=$(dpkg --print-architecture)
  deb_major=${version%%.*}
  deb_multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  deb_packages=("libstringset$deb_major" libstringset-dev)
  [ -f tools/CMakeLists.txt ] && deb_packages+=(stringset-tools)
  local p debs=() ok=0
  for p in "${deb_packages[@]}"; do
    local deb=$root/$dir/${p}_${version}_${arch}.deb
    [ -f "$deb" ] || {
      echo "cpack made no $(basename "$deb"): $(ls $dir/*.deb 2>/dev/null)"
      return 1
    }
    debs+=("$deb")
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's#^\./##' >"$scratch/$p.files"
    dpkg-deb -x "$deb" "$scratch/$p.root"
    echo "$p: $(wc -l <"$scratch/$p.files") files; Depends: $(dpkg-deb -f "$deb" Depends)"
  done

  # What each package holds: the library in the multiarch folder, each file in one package only.
  local lib=usr/lib/$deb_multiarch runtime=$scratch/libstringset$deb_major.files dev=$scratch/libstringset-dev.files
  local headers=()
  for p in stringset/*.hpp; do headers+=("usr/include/$p"); done
  deb_has "$runtime" "$lib/libstringset.so.$deb_major" "$lib/libstringset.so.$version" \
    "usr/share/doc/libstringset$deb_major/copyright" || ok=1
  deb_has "$dev" "${headers[@]}" usr/include/stringset/Version.hpp "$lib/libstringset.a" "$lib/libstringset.so" \
    "$lib/cmake/stringset/stringsetConfig.cmake" "$lib/cmake/stringset/stringsetConfigVersion.cmake" \
    "$lib/cmake/stringset/stringset-static-targets.cmake" "$lib/cmake/stringset/stringset-shared-targets.cmake" \
    "$lib/pkgconfig/stringset.pc" usr/share/doc/libstringset-dev/copyright || ok=1
  if [ -f tools/CMakeLists.txt ]; then
    local tools=(usr/bin/stringset usr/share/doc/stringset-tools/copyright)
    [ -f tools/stringset.1 ] && tools+=(usr/share/man/man1/stringset.1.gz)
    deb_has "$scratch/stringset-tools.files" "${tools[@]}" || ok=1
  fi
  cat "$scratch"/*.files | sort | uniq -d >"$scratch/deb-twice"
  [ -s "$scratch/deb-twice" ] && {
    echo "files in more than one package: $(tr '\n' ' ' <"$scratch/deb-twice")"
    ok=1
  }
  grep -hE '^usr/lib/[^/]+$|^usr/lib/(cmake|pkgconfig)/' "$scratch"/*.files >"$scratch/deb-nonmultiarch" && {
    echo "files outside the multiarch folder: $(tr '\n' ' ' <"$scratch/deb-nonmultiarch")"
    ok=1
  }
  grep -E '\.so\.' "$dev" && {
    echo "libstringset-dev holds the shared library itself"
    ok=1
  }
  [ "$(readlink "$scratch/libstringset-dev.root/$lib/libstringset.so")" = "libstringset.so.$deb_major" ] || {
    echo "libstringset.so does not name libstringset.so.$deb_major"
    ok=1
  }
  [ $ok -eq 0 ] || return 1

  # The shared library: its SONAME, the shlibs file; the packages' dependencies on each other.
  local so=$scratch/libstringset$deb_major.root/$lib/libstringset.so.$version
  local soname
  soname=$(readelf -dW "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
  [ "$soname" = "libstringset.so.$deb_major" ] || {
    echo "the packaged library's SONAME is '$soname'"
    ok=1
  }
  # (Whole outputs into files first: a grep -q that stops reading would fail the pipe.)
  dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -xO ./shlibs >"$scratch/deb-shlibs" 2>/dev/null
  grep -qx "libstringset $deb_major libstringset$deb_major (>= $version)" "$scratch/deb-shlibs" || {
    echo "libstringset$deb_major has no shlibs entry for libstringset.so.$deb_major"
    ok=1
  }
  for p in "${deb_packages[@]:1}"; do
    case "$(dpkg-deb -f "$root/$dir/${p}_${version}_${arch}.deb" Depends)" in
    *"libstringset$deb_major (= $version)"*) ;;
    *)
      echo "$p does not depend on libstringset$deb_major (= $version)"
      ok=1
      ;;
    esac
  done
  # Stripped, and built without the internal asserts (whose messages name the library's sources).
  local f bins=("$so")
  [ -f tools/CMakeLists.txt ] && bins+=("$scratch/stringset-tools.root/usr/bin/stringset")
  for f in "${bins[@]}"; do
    readelf -SW "$f" >"$scratch/deb-sections"
    if grep -qE '\.symtab|\.debug_' "$scratch/deb-sections"; then
      echo "$(basename "$f") is not stripped"
      ok=1
    fi
  done
  # (The stripped library holds no source names but those of the asserts' messages; in the static
  # one, the objects that check preconditions call assertFailed.)
  strings -a "$so" >"$scratch/deb-strings"
  nm -A "$scratch/libstringset-dev.root/$lib/libstringset.a" >"$scratch/deb-symbols" 2>/dev/null
  if grep -qE '/stringset/[A-Za-z]+\.cpp' "$scratch/deb-strings" || grep -q ' U .*assertFailed' "$scratch/deb-symbols"; then
    echo "the packaged libraries were built with STRINGSET_ASSERTS"
    ok=1
  fi
  for p in "${deb_packages[@]}"; do
    [ "$(head -n 1 "$scratch/$p.root/usr/share/doc/$p/copyright")" = \
      'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] || {
      echo "$p's copyright file is not in the machine-readable format"
      ok=1
    }
  done
  [ $ok -eq 0 ] || return 1
  deb_install_and_use "${debs[@]}"
}

step_fuzz() {
  configure_build fuzz || return 1
  mkdir -p "$scratch/corpus" "$scratch/artifacts"
  build-verify-fuzz/bin/stringset-fuzz -max_total_time="$fuzz_seconds" -print_final_stats=1 -max_len=1024 \
    -timeout=60 -rss_limit_mb=4096 -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" fuzz/corpus \
    >"$scratch/fuzz.log" 2>&1
  local rc=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::)' "$scratch/fuzz.log"
  if [ $rc -ne 0 ]; then
    tail -n 60 "$scratch/fuzz.log"
    for f in "$scratch"/artifacts/*; do
      [ -f "$f" ] || continue
      echo "reproducer $(basename "$f") (add it to fuzz/corpus/ as crash-<name>):"
      od -An -tx1 -v "$f"
    done
  fi
  return $rc
}

# The set-file target: arbitrary bytes as images, fed to load and to a mapped set's queries.
step_filefuzz() {
  cmake --preset fuzz >"$scratch/configure-filefuzz.log" 2>&1 || {
    cat "$scratch/configure-filefuzz.log"
    return 1
  }
  cmake --build build-verify-fuzz --target stringset-file-fuzz -j "$jobs" || return 1
  mkdir -p "$scratch/file-corpus" "$scratch/file-artifacts"
  build-verify-fuzz/bin/stringset-file-fuzz -max_total_time="$file_fuzz_seconds" -print_final_stats=1 \
    -max_len=4096 -timeout=60 -rss_limit_mb=4096 -artifact_prefix="$scratch/file-artifacts/" "$scratch/file-corpus" \
    fuzz/file-corpus >"$scratch/filefuzz.log" 2>&1
  local rc=$?
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::)' "$scratch/filefuzz.log"
  if [ $rc -ne 0 ]; then
    tail -n 60 "$scratch/filefuzz.log"
    for f in "$scratch"/file-artifacts/*; do
      [ -f "$f" ] || continue
      echo "reproducer $(basename "$f") (add it to fuzz/file-corpus/ as crash-<name>):"
      od -An -tx1 -v "$f"
    done
  fi
  return $rc
}

step_bench() {
  if [ -f bench/run.sh ]; then
    bash bench/run.sh --smoke
  else
    echo "no bench/run.sh in this tree"
  fi
}

all_steps=(asan tsan gcc clang valgrind tidy cppcheck format docs deb fuzz filefuzz bench)
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=("${all_steps[@]}")
for s in "${steps[@]}"; do
  if ! declare -F "step_$s" >/dev/null; then
    echo "unknown step: $s (steps: ${all_steps[*]})" >&2
    exit 2
  fi
  run_step "$s" "step_$s"
done

echo
echo "=== verify: times: ${timings[*]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "=== verify: FAILED: ${failed[*]}"
  exit 1
fi
echo "=== verify: all passed"

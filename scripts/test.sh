#!/usr/bin/env bash
# Builds tarnwick and runs every test: the unit and command-line tests, the
# srec_cmp oracle, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzzers for a bounded time, the Windows
# build's checks and command-line tests under wine, the builds for aarch64,
# armhf and s390x under qemu-user, and the install, hardening, reproducible
# builds and packages. Installs the Debian packages it needs when missing.
# FUZZ_SECONDS sets the fuzzing time of the pass (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/need-packages.sh cmake make g++ libgtest-dev srecord python3 clang libclang-rt-dev \
  g++-mingw-w64-x86-64 wine wine64 dpkg-dev groff-base gzip lintian devscripts binutils \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user googletest

jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
# Adds up what a test run reports passing.
count() {
  local n
  n=$(grep -oE '(tests passed, 0 tests failed out of [0-9]+|\[  PASSED  \] [0-9]+ tests?)' "$1" |
      grep -oE '[0-9]+' | tail -n 1)
  passed=$((passed + ${n:-0}))
}

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=ON -DTARNWICK_WERROR=ON \
  -DTARNWICK_REQUIRE_ORACLE=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" | tee "$work/ctest.log"
count "$work/ctest.log"

echo "== the same under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=ON \
  -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=ON -DTARNWICK_REQUIRE_ORACLE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" | tee "$work/sanitize.log"
count "$work/sanitize.log"

echo "== fuzzing"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF \
  -DTARNWICK_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
corpus="$work/corpus"
fuzz() {
  local target=$1 seconds=$2 status=0
  shift 2
  (cd "$corpus" && "$OLDPWD/build-fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    "$@" >"$corpus/$target.log" 2>&1) || status=$?
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$corpus/$target.log" || true
  if ((status != 0)); then
    tail -n 40 "$corpus/$target.log"
    echo "fuzzing $target failed (status $status); its input is in $corpus"
    trap - EXIT  # keep the findings
    exit 1
  fi
}
mkdir -p "$corpus/pass" "$corpus/address"
fuzz tarnwick_fuzz "${FUZZ_SECONDS:-60}" "$corpus/pass" "$PWD/fuzz/corpus"
fuzz tarnwick_fuzz_address 10 "$corpus/address"
echo "fuzzing found nothing"

echo "== Windows build, command-line tests under wine"
command -v wine >/dev/null || { echo "wine is missing"; exit 1; }
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
exe=build-windows/tarnwick.exe
sections=$(x86_64-w64-mingw32-objdump -h "$exe")
! grep -q '\.debug' <<<"$sections" || { echo "$exe has debug sections"; exit 1; }
grep -q '\.rsrc' <<<"$sections" || { echo "$exe has no resources"; exit 1; }
grep -q '<activeCodePage xmlns=[^>]*>UTF-8</activeCodePage>' "$exe" || { echo "no UTF-8 manifest"; exit 1; }
grep -q '<longPathAware xmlns=[^>]*>true</longPathAware>' "$exe" || { echo "no long paths"; exit 1; }
version=$(strings -el "$exe")
for field in "FileVersion 2.0.0" "ProductVersion 2.0.0" "ProductName tarnwick" \
             "OriginalFilename tarnwick.exe" "LegalCopyright Copyright" "FileDescription Relocate"; do
  grep -A1 -x "${field%% *}" <<<"$version" | grep -q "^${field#* }" ||
    { echo "version resource lacks $field"; exit 1; }
done
header=$(x86_64-w64-mingw32-objdump -p "$exe")
grep -q 'Time/Date.*1970' <<<"$header" || { echo "$exe has a build time"; exit 1; }
echo "the exe carries its manifest and version, with no debug sections or build time"
# Wine maps file names through the locale: UTF-8, for the tests of names.
# Its first run makes its prefix and says so; the tests want a quiet one.
LANG=C.UTF-8 WINEDEBUG=-all wine "$exe" >/dev/null 2>&1 || true
LANG=C.UTF-8 WINEDEBUG=-all TARNWICK_TOOL="$PWD/build-windows/tarnwick.exe" TARNWICK_RUNNER=wine \
  TARNWICK_LINE_END=crlf build/tarnwick_cli_tests | tee "$work/wine.log"
count "$work/wine.log"

echo "== other architectures under qemu-user: aarch64, armhf (32-bit), s390x (big-endian)"
# Each builds the tool and its unit and command-line tests with Debian's
# cross compiler and GoogleTest from source, runs them under qemu, and runs
# the tool on generated files beside the native build: same bytes, messages
# and status. aarch64 and armhf take the 8-byte word scan, s390x the byte
# loop and the big-endian pair table; s390x builds as C++20.
for triple in aarch64-linux-gnu arm-linux-gnueabihf s390x-linux-gnu; do
  standard=17
  [ "$triple" = s390x-linux-gnu ] && standard=20
  dir="build-$triple"
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DTARNWICK_TRIPLE="$triple" \
    -DTARNWICK_GTEST_SOURCE=/usr/src/googletest -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON \
    -DCMAKE_CXX_STANDARD="$standard" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  grep -q -- "-std=c++$standard" "$dir/compile_commands.json" ||
    { echo "$dir was not built as C++$standard"; exit 1; }
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 | tee "$work/$triple.log"
  count "$work/$triple.log"
  python3 tests/compare_builds.py build/tarnwick "$dir/tarnwick" \
    "qemu-${triple%%-*}" -L "/usr/$triple"
done

echo "== install and packages"
prefix="$work/prefix"
cmake --install build --prefix "$prefix" >/dev/null
for file in bin/tarnwick share/man/man1/tarnwick.1.gz share/doc/tarnwick/README.md \
            share/doc/tarnwick/copyright share/doc/tarnwick/changelog.gz; do
  test -f "$prefix/$file" || { echo "not installed: $file"; exit 1; }
done
"$prefix/bin/tarnwick" examples/blinky.s19 "$work/blinky.s37" 0x08000000
srec_info "$work/blinky.s37" >/dev/null  # reads it, checksums included
build/tarnwick examples/blinky.s19 "$work/blinky-build.s37" 0x08000000
cmp "$work/blinky.s37" "$work/blinky-build.s37"
warnings=$(groff -man -ww -z man/tarnwick.1 2>&1)
[ -z "$warnings" ] || { echo "man page: $warnings"; exit 1; }
gzip -dc "$prefix/share/man/man1/tarnwick.1.gz" | cmp - man/tarnwick.1

echo "== the README's build, twice in other folders: hardening, package, same bytes"
for copy in one two; do
  mkdir -p "$work/$copy"
  tar --exclude='./build*' --exclude=./.git --exclude=./corpus -cf - . | tar -C "$work/$copy" -xf -
  (cd "$work/$copy" && cmake -S . -B build -DTARNWICK_TESTS=OFF >/dev/null &&
   cmake --build build -j "$jobs" >/dev/null && cd build && cpack -G DEB >/dev/null)
done
built="$work/one/build"
deb=$(echo "$built"/tarnwick_2.0.0_*.deb)
cmp "$built/tarnwick" "$work/two/build/tarnwick" || { echo "two builds differ"; exit 1; }
cmp "$deb" "$work/two/build/$(basename "$deb")" || { echo "two packages differ"; exit 1; }
# GCC 12 gives no control-flow integrity that this check accepts; all else must hold.
hardening-check --nocfprotection "$built/tarnwick"
tags=$(lintian --allow-root --pedantic -I "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$tags" ] || echo "$tags"
! grep -qE '^[EW]: ' <<<"$tags" || { echo "lintian: errors or warnings on the .deb"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tarnwick ./usr/share/man/man1/tarnwick.1.gz \
            ./usr/share/doc/tarnwick/copyright ./usr/share/doc/tarnwick/changelog.gz \
            ./usr/share/doc/tarnwick/README.md; do
  grep -q " $file\$" <<<"$contents" || { echo "not in the .deb: $file"; exit 1; }
done
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/bin/tarnwick >"$work/packaged"
sections=$(readelf -S "$work/packaged")
! grep -qE '\.symtab|\.debug|\.comment' <<<"$sections" || { echo "the packaged binary is not stripped"; exit 1; }
dpkg-deb -f "$deb" Depends Section Maintainer
# The tool needs the C library alone: no C++ runtime to load at start-up.
loaded=$(ldd "$built/tarnwick" | awk '/=>/ {print $1}')
[ "$loaded" = "libc.so.6" ] || { echo "the tool loads more than libc: $loaded"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" =~ ^libc6(\ \([^\)]*\))?$ ]] || { echo "the .deb depends on more than libc6: $depends"; exit 1; }
(cd build-windows && cpack -G ZIP >/dev/null)
python3 - build-windows/tarnwick-2.0.0-windows-x86_64.zip build-windows/tarnwick.exe <<'PY'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
missing = {"tarnwick.exe", "README.md", "LICENSE"} - set(archive.namelist())
if missing:
    sys.exit(f"not in the zip: {missing}")
if archive.read("tarnwick.exe") != open(sys.argv[2], "rb").read():
    sys.exit("the zip's tarnwick.exe is not the one built")
PY
echo "install and packages: fine"
echo "$passed passed, 0 failed"

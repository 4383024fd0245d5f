#!/usr/bin/env bash
# Builds tarnwick and runs every test, stage by stage:
#   format      every C++ file as clang-format (14, Debian's) writes it
#   native      the unit and command-line tests and the srec_cmp oracle
#   sanitize    the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz        both fuzzers for a bounded time (FUZZ_SECONDS, default 60)
#   windows     the Windows build's checks and its command-line tests under wine
#   aarch64, armhf, s390x
#               cross builds, their tests under qemu-user, and the same bytes,
#               messages and status as the native tool on generated files
#   web         the WebAssembly build: its JavaScript linted and formatted,
#               its tarnwick command under Node beside the native tool, the
#               page in headless Chromium, and the npm package packed,
#               installed offline, type-checked and bundled
#   python      the Python package: its sdist and wheel built offline, the
#               wheel installed into a fresh virtual environment with no
#               index, and its tests under pytest beside the native tool
#   install     installing, the man page, the example relocated, the CMake
#               package used by a firmware project
#   packages    the README's build twice elsewhere: same bytes, hardening,
#               a lintian-clean .deb, the Windows zip
# With no arguments it runs them all; `scripts/test.sh windows armhf` runs
# those alone. Installs the Debian packages each stage needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
work=$(mktemp -d)
stage=""
# When a stage fails it is named and the logs are kept, and where they are
# is said; otherwise they go.
finish() {
  local status=$?
  if ((status != 0)) && [ -n "$stage" ]; then
    echo "== $stage failed (status $status); the logs are kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap finish EXIT
passed=0
skipped=0
checked=()  # what the stages with no tests of their own checked
need() { scripts/need-packages.sh "$@"; }

# Adds up what a test run reports passing and skipping. CTest counts a
# skipped test among the "out of N" and lists it as "(Skipped)"; GoogleTest
# counts it apart ("[  SKIPPED ] N tests").
count() {
  local n s
  n=$(grep -oE '(tests passed, 0 tests failed out of [0-9]+|\[  PASSED  \] [0-9]+ tests?)' "$1" |
      grep -oE '[0-9]+' | tail -n 1)
  if grep -q 'tests failed out of' "$1"; then
    s=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)$' "$1" || true)
    n=$(( ${n:-0} - s ))
  else
    s=$(grep -oE '\[  SKIPPED \] [0-9]+ tests?' "$1" | grep -oE '[0-9]+' | tail -n 1 || true)
  fi
  passed=$((passed + ${n:-0}))
  skipped=$((skipped + ${s:-0}))
}

# Configures and builds one preset, quietly but for what goes wrong.
build() {
  cmake --preset "$1" >"$work/configure-$1.log" || { cat "$work/configure-$1.log"; exit 1; }
  cmake --build --preset "$1" -j "$jobs"
}

# Runs the tests of one preset and counts them.
run_tests() {
  ctest --preset "$1" -j "$jobs" | tee "$work/$1.log"
  count "$work/$1.log"
}

# The version the build says it is, from its cache.
version_of() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }

# The C++ sources as .clang-format has them; `clang-format -i` on the files
# it names puts them right.
stage_format() {
  need clang-format git
  git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror
  checked+=("format: $(git ls-files '*.cc' '*.h' | wc -l) C++ files as .clang-format has them")
  echo "format: fine"
}

# A build of this machine's own, and its tests: native or sanitize.
stage_tested() {
  need cmake make g++ libgtest-dev srecord python3 xfsprogs
  build "$1"
  run_tests "$1"
}
stage_native() { stage_tested native; }
stage_sanitize() { stage_tested sanitize; }

stage_fuzz() {
  need cmake make clang libclang-rt-dev
  build fuzz
  local corpus="$work/corpus"
  mkdir -p "$corpus/pass" "$corpus/address"
  fuzz_target tarnwick_fuzz "${FUZZ_SECONDS:-60}" "$corpus" "$corpus/pass" "$PWD/fuzz/corpus"
  fuzz_target tarnwick_fuzz_address 10 "$corpus" "$corpus/address"
  checked+=("fuzz: the pass for ${FUZZ_SECONDS:-60} s and the address for 10 s, nothing found")
  echo "fuzzing found nothing"
}

fuzz_target() {
  local target=$1 seconds=$2 corpus=$3 status=0
  shift 3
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

stage_windows() {
  need cmake make g++ libgtest-dev g++-mingw-w64-x86-64 wine wine64 binutils python3 groff-base
  build native  # its command-line tests run the Windows tool
  build windows
  scripts/check-windows.sh build-windows/tarnwick.exe "$(version_of build-windows)"
  # Wine maps file names through the locale: UTF-8, for the tests of names.
  # Its first run makes its prefix and says so; the tests want a quiet one.
  LANG=C.UTF-8 WINEDEBUG=-all wine build-windows/tarnwick.exe >/dev/null 2>&1 || true
  # One wine server for all the runs: one that stops when idle races the
  # next run's start ("recvmsg: Connection reset by peer").
  wineserver -k 2>/dev/null || true
  wineserver -p
  LANG=C.UTF-8 WINEDEBUG=-all TARNWICK_TOOL="$PWD/build-windows/tarnwick.exe" TARNWICK_RUNNER=wine \
    TARNWICK_LINE_END=crlf timeout 1200 build/tarnwick_cli_tests | tee "$work/wine.log"
  wineserver -k || true
  count "$work/wine.log"
}

# A cross build (aarch64, armhf or s390x): its tests under qemu-user, then
# its tool beside the native one on generated files. Each takes the 8-byte
# word scan; s390x, big-endian, also its own order of the pair table.
stage_cross() {
  local preset=$1 triple
  need cmake make g++ libgtest-dev python3 qemu-user googletest "g++-$2"
  triple=$2
  build native
  build "$preset"
  local standard
  standard=$(sed -n 's/^CMAKE_CXX_STANDARD:[A-Z]*=//p' "build-$triple/CMakeCache.txt")
  grep -q -- "-std=c++$standard" "build-$triple/compile_commands.json" ||
    { echo "build-$triple was not built as C++$standard"; exit 1; }
  run_tests "$preset"
  python3 tests/compare_builds.py build/tarnwick "build-$triple/tarnwick" \
    "qemu-${triple%%-*}" -L "/usr/$triple"
}
stage_aarch64() { stage_cross aarch64 aarch64-linux-gnu; }
stage_armhf() { stage_cross armhf arm-linux-gnueabihf; }
stage_s390x() { stage_cross s390x s390x-linux-gnu; }

# The browser build: the same bytes, messages and status as the native tool
# under Node, then the page driven in Debian's Chromium by playwright-core
# (pinned by tests/web/package-lock.json; its own browser is not fetched).
stage_web() {
  need cmake make g++ libgtest-dev emscripten node-acorn chromium python3
  build native
  build web
  python3 tests/compare_builds.py build/tarnwick build-web/npm/bin/tarnwick.js node
  (cd tests/web && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null)
  # The JavaScript, linted and formatted by the versions tests/web pins.
  local scripts
  mapfile -t scripts < <(git ls-files 'web/*.js' 'web/*.mjs' 'tests/web/*.js' 'bench/*.mjs')
  tests/web/node_modules/.bin/eslint -c tests/web/eslint.config.mjs "${scripts[@]}"
  tests/web/node_modules/.bin/prettier --config tests/web/.prettierrc.json --check "${scripts[@]}" \
    >/dev/null || {
    echo "not as Prettier writes it; tests/web/node_modules/.bin/prettier --config tests/web/.prettierrc.json --write on these files puts it right"
    tests/web/node_modules/.bin/prettier --config tests/web/.prettierrc.json --list-different "${scripts[@]}"
    exit 1
  }
  checked+=("web: ${#scripts[@]} JavaScript files as ESLint and Prettier (pinned in tests/web) have them")
  timeout 900 node tests/web/browser_test.js build-web/site build/tarnwick build-web/browser |
    tee "$work/web.log"
  local n
  n=$(sed -n 's/^browser: \([0-9]*\) passed, 0 failed$/\1/p' "$work/web.log")
  [ -n "$n" ] || { echo "the browser tests failed"; exit 1; }
  passed=$((passed + n))
  echo "the page's screenshot: build-web/browser/page.png"
  timeout 900 node tests/web/package_test.js build-web/npm build/tarnwick build-web/package |
    tee "$work/package.log"
  n=$(sed -n 's/^package: \([0-9]*\) passed, 0 failed$/\1/p' "$work/package.log")
  [ -n "$n" ] || { echo "the package tests failed"; exit 1; }
  passed=$((passed + n))
}

# Debian's Python, setuptools, pytest, Hypothesis and mypy: no index is
# reached. `python -m build` makes the sdist and builds the wheel from it.
stage_python() {
  need cmake make g++ libgtest-dev srecord python3 python3-dev python3-venv python3-setuptools \
    python3-wheel python3-build python3-pytest python3-hypothesis python3-mypy
  build native
  local py=/usr/bin/python3 dist="$work/dist" venv="$work/venv" wheel tag
  rm -rf python/build python/core python/src/*.egg-info
  "$py" -m build --no-isolation --outdir "$dist" python >"$work/python-build.log" 2>&1 ||
    { cat "$work/python-build.log"; exit 1; }
  wheel=$(echo "$dist"/tarnwick-*.whl)
  # The interpreter's own tag: the extension uses CPython's full API.
  tag=$("$py" -c 'import sys, sysconfig; v = "%d%d" % sys.version_info[:2]; print(f"cp{v}-cp{v}-" + sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
  [[ "$wheel" == *"-$tag.whl" ]] || { echo "the wheel $wheel is not tagged $tag"; exit 1; }
  "$py" -m venv --system-site-packages "$venv"
  "$venv/bin/pip" install --no-index --no-deps --quiet "$wheel"
  (cd "$work" && "$venv/bin/python" -c "import tarnwick" && "$venv/bin/python" -m tarnwick --version)
  (cd python/tests && TARNWICK_TOOL="$PWD/../../build/tarnwick" \
     TARNWICK_FAULT_SHIM="$PWD/../../build/libtarnwick_fault_shim.so" \
     "$venv/bin/python" -m pytest -p no:cacheprovider -q . | tee "$work/python.log")
  local n s
  n=$(grep -oE '^[0-9]+ passed' "$work/python.log" | grep -oE '[0-9]+' || true)
  s=$(grep -oE '[0-9]+ skipped' "$work/python.log" | grep -oE '[0-9]+' || true)
  [ -n "$n" ] || { echo "the Python tests did not pass"; exit 1; }
  passed=$((passed + n))
  skipped=$((skipped + ${s:-0}))
  echo "python: $(basename "$wheel") and $(basename "$(echo "$dist"/tarnwick-*.tar.gz)")"
}

stage_install() {
  need cmake make g++ libgtest-dev srecord groff-base gzip
  build native
  local prefix="$work/prefix"
  cmake --install build --prefix "$prefix" >/dev/null
  for file in bin/tarnwick share/man/man1/tarnwick.1.gz share/doc/tarnwick/README \
              share/doc/tarnwick/copyright share/doc/tarnwick/changelog.gz \
              share/doc/tarnwick/examples/blinky.s19 share/cmake/tarnwick/tarnwickConfig.cmake; do
    test -f "$prefix/$file" || { echo "not installed: $file"; exit 1; }
  done
  "$prefix/bin/tarnwick" examples/blinky.s19 "$work/blinky.s37" 0x08000000
  srec_info "$work/blinky.s37" >/dev/null  # reads it, checksums included
  build/tarnwick examples/blinky.s19 "$work/blinky-build.s37" 0x08000000
  cmp "$work/blinky.s37" "$work/blinky-build.s37"
  local warnings
  warnings=$(groff -man -ww -z build/docs/tarnwick.1 2>&1)
  [ -z "$warnings" ] || { echo "man page: $warnings"; exit 1; }
  gzip -dc "$prefix/share/man/man1/tarnwick.1.gz" | cmp - build/docs/tarnwick.1
  grep -q "\"tarnwick $(version_of build)\"" build/docs/tarnwick.1 ||
    { echo "the man page does not carry the version"; exit 1; }
  # What the README says undoes it, in both prefixes installed to from this
  # folder, also after cpack has installed into a folder of its own; a file
  # it did not install stays.
  local second="$work/second-prefix"
  cmake --install build --prefix "$second" >/dev/null
  cmake --install build --prefix "$prefix" >/dev/null  # again: listed once
  echo "not ours" >"$prefix/bin/other"
  echo "not ours" >"$second/bin/other"
  (cd build && cpack -G TGZ >/dev/null)
  cmake --build build --target uninstall >/dev/null
  for p in "$prefix" "$second"; do
    [ "$(find "$p" -type f)" = "$p/bin/other" ] ||
      { echo "left after undoing the install, or taken away:"; find "$p"; exit 1; }
    [ -z "$(find "$p" -name '*tarnwick*')" ] || { echo "folders left:"; find "$p"; exit 1; }
  done
  rm -f build/tarnwick-*.tar.gz
  checked+=("install: installed to two prefixes, the man page and the example, undone in both")
  echo "install: installed to two prefixes, relocated the example, and undone in both"
}

# The README's build, twice in other folders and under the two common
# umasks: the two binaries and the two .debs must be the same bytes; then the
# hardening and the packages.
stage_packages() {
  need cmake make g++ dpkg-dev gzip lintian devscripts binutils g++-mingw-w64-x86-64 python3 groff-base
  for umask in 002 022; do
    mkdir -p "$work/$umask"
    tar --exclude='./build*' --exclude=./.git --exclude=./corpus -cf - . | tar -C "$work/$umask" -xf -
    (umask "$umask" && cd "$work/$umask" && cmake -S . -B build -DTARNWICK_TESTS=OFF >/dev/null &&
     cmake --build build -j "$jobs" >/dev/null && cd build && cpack -G DEB >/dev/null)
  done
  local built="$work/002/build" deb
  deb=$(echo "$built"/tarnwick_*.deb)
  cmp "$built/tarnwick" "$work/022/build/tarnwick" || { echo "two builds differ"; exit 1; }
  cmp "$deb" "$work/022/build/$(basename "$deb")" ||
    { echo "the packages built under umask 002 and 022 differ"; exit 1; }
  # GCC 12 gives no control-flow integrity that this check accepts; all else must hold.
  hardening-check --nocfprotection "$built/tarnwick"
  scripts/check-deb.sh "$deb"
  build windows
  (cd build-windows && cpack -G ZIP >/dev/null)
  scripts/check-windows.sh build-windows/tarnwick.exe "$(version_of build-windows)" \
    "$(echo build-windows/tarnwick-*-windows-x86_64.zip)"
  checked+=("packages: two builds the same bytes, hardening, no lintian error or warning, the Windows zip")
  echo "packages: fine"
}

all=(format native sanitize fuzz windows aarch64 armhf s390x web python install packages)
stages=("$@")
((${#stages[@]})) || stages=("${all[@]}")
for name in "${stages[@]}"; do
  declare -F "stage_$name" >/dev/null ||
    { echo "no stage $name; the stages are: ${all[*]}"; exit 2; }
done
for stage in "${stages[@]}"; do
  echo "== $stage"
  started=$SECONDS
  "stage_$stage"
  echo "== $stage: done in $((SECONDS - started)) s"
done
stage=""
# A stage with no tests of its own says what it checked; the closing line
# counts the tests.
for line in "${checked[@]}"; do echo "checked, $line"; done
if ((skipped > 0)); then
  echo "$passed passed, 0 failed, $skipped skipped"
elif ((passed > 0 || ${#checked[@]} == 0)); then
  echo "$passed passed, 0 failed"
fi

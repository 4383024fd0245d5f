#!/usr/bin/env bash
# Builds tarnwick and runs every test: the unit and command-line tests, the
# srec_cmp oracle, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzzers for a bounded time. Installs
# the Debian packages it needs when they are missing.
# FUZZ_SECONDS sets the fuzzing time of the pass (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for pkg in cmake make g++ libgtest-dev srecord python3 clang libclang-rt-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi

jobs=$(nproc 2>/dev/null || echo 2)

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=ON -DTARNWICK_WERROR=ON \
  -DTARNWICK_REQUIRE_ORACLE=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== the same under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=ON \
  -DTARNWICK_WERROR=ON -DTARNWICK_SANITIZE=ON -DTARNWICK_REQUIRE_ORACLE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== fuzzing"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF \
  -DTARNWICK_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
fuzz() {
  local target=$1 seconds=$2 status=0
  shift 2
  (cd "$corpus" && "$OLDPWD/build-fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    "$@" >"$corpus/$target.log" 2>&1) || status=$?
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$corpus/$target.log" || true
  if ((status != 0)); then
    tail -n 40 "$corpus/$target.log"
    echo "fuzzing $target failed (status $status); its input is in $corpus"
    trap - EXIT
    exit 1
  fi
}
mkdir -p "$corpus/pass" "$corpus/address"
fuzz tarnwick_fuzz "${FUZZ_SECONDS:-60}" "$corpus/pass" "$PWD/fuzz/corpus"
fuzz tarnwick_fuzz_address 10 "$corpus/address"
echo "fuzzing found nothing"

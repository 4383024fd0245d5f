#!/usr/bin/env bash
# Measures tarnwick against a plain copy and its peers on generated files.
# Usage: bench/run.sh [work folder]   (default: a folder under /tmp)
# Installs the Debian packages it needs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/need-packages.sh cmake make g++ srecord binutils valgrind time python3

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
# TARNWICK_BASELINE=path/to/another/tarnwick adds a column comparing with it.
exec python3 bench/bench.py build-bench/tarnwick "${1:-/tmp/tarnwick-bench}"

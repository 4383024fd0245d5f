#!/usr/bin/env bash
# The CMake package as a firmware project uses it: the consumer project in
# tests/consumer, configured against an install prefix and against the build
# folder, with Ninja and with Unix Makefiles, must make slot/images/app-slot.s37
# from an image made in another folder exactly as the tool does, and make it
# again when its input changes. A build folder where tarnwick was never built
# is refused when the project is configured.
# Usage: tests/consumer_test.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The build folder's list of what was installed, for its uninstall target,
# stays as the user left it.
installed="$build/tarnwick-installed.txt"
if [ -f "$installed" ]; then cp -p "$installed" "$work/installed"; fi
cmake --install "$build" --prefix "$work/prefix" >/dev/null
rm -f "$installed"
if [ -f "$work/installed" ]; then cp -p "$work/installed" "$installed"; fi
cp "$source/examples/blinky.s19" "$work/app.s19"
expect() {
  "$build/tarnwick" "$work/app.s19" "$work/expected.s37" 0x08004000
  "$build/tarnwick" --offset=+0x08000000 --min-type=S3 --move-start --line-end=crlf \
    "$work/app.s19" "$work/forced.s37"
}

version=$("$build/tarnwick" --version | head -n 1)
version=${version#tarnwick }

generators=("Unix Makefiles")
command -v ninja >/dev/null && generators+=(Ninja)
for generator in "${generators[@]}"; do
for where in prefix build; do
  if [ "$where" = prefix ]; then found=(-DCMAKE_PREFIX_PATH="$work/prefix"); else found=(-Dtarnwick_DIR="$build"); fi
  consumer="$work/consumer-$where-${generator// /-}"
  slot="$consumer/slot/images/app-slot.s37"
  cp "$source/examples/blinky.s19" "$work/app.s19"
  log=$(cmake -S "$source/tests/consumer" -B "$consumer" -G "$generator" "${found[@]}" \
          -DAPP_SOURCE="$work/app.s19")
  grep -q "found tarnwick $version" <<<"$log" || fail "$where, $generator: $log"
  cmake --build "$consumer" >/dev/null || fail "$where, $generator: the build failed"
  expect
  cmp "$slot" "$work/expected.s37" || fail "$where, $generator: app-slot.s37 differs"
  cmp "$consumer/slot/images/app-forced.s37" "$work/forced.s37" ||
    fail "$where, $generator: app-forced.s37 differs"

  # The input changes: the image is made again, from the new input.
  sleep 1
  printf 'S1050100AABB94\n' >>"$work/app.s19"
  cmake --build "$consumer" >/dev/null
  expect
  cmp "$slot" "$work/expected.s37" || fail "$where, $generator: not made again"
  # Nothing changed: nothing is made.
  before=$(stat -c %y "$slot")
  sleep 1
  cmake --build "$consumer" >/dev/null
  [ "$(stat -c %y "$slot")" = "$before" ] || fail "$where, $generator: made again for nothing"
  echo "$where, $generator: app-slot.s37 made, and made again when its input changed"
done
done

# A build folder where tarnwick was configured but never built.
cmake -S "$source" -B "$work/unbuilt" -DTARNWICK_TESTS=OFF >/dev/null
if log=$(cmake -S "$source/tests/consumer" -B "$work/on-unbuilt" -Dtarnwick_DIR="$work/unbuilt" \
           -DAPP_SOURCE="$work/app.s19" 2>&1); then
  fail "a build folder without the tool was taken"
fi
tr -s " \n" " " <<<"$log" | grep -q "the tool is not built there" || fail "no clear message: $log"
echo "an unbuilt build folder: refused when configuring"

# An address the tool would refuse stops the configuring, in the tool's
# words and with the call's place; the tool's own edge cases are taken.
for address in 0x1000g 1000 x1000 0x 0xFFFFFFFF 0x123456789; do
  if log=$(cmake -S "$source/tests/consumer" -B "$work/bad-address" -DCMAKE_PREFIX_PATH="$work/prefix" \
             -DAPP_SOURCE="$work/app.s19" "-DSLOT_ADDRESS=$address" 2>&1); then
    [ "$address" = 0x ] && continue
    fail "ADDRESS $address was taken"
  fi
  [ "$address" != 0x ] || fail "ADDRESS 0x (the tool's 0) was refused: $log"
  tr -s " \n" " " <<<"$log" | grep -qF "Address should be in Hex format: 0x????" ||
    fail "ADDRESS $address: $log"
  grep -q "slot/CMakeLists.txt:[0-9]* (tarnwick_relocate)" <<<"$log" || fail "no place: $log"
  rm -rf "$work/bad-address"
done
cmake -S "$source/tests/consumer" -B "$work/long-address" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DAPP_SOURCE="$work/app.s19" -DSLOT_ADDRESS=0x0000000008004000 >/dev/null ||
  fail "leading zeros were refused"
echo "a bad ADDRESS: refused when configuring, in the tool's words"

# So is a bad option value, and ADDRESS with OFFSET.
for setting in FORCED_OFFSET=0x1G FORCED_OFFSET=+-0x1 FORCED_OFFSET=-0xFFFFFFFF FORCED_MIN_TYPE=S4 \
               FORCED_LINE_END=cr; do
  if log=$(cmake -S "$source/tests/consumer" -B "$work/bad-option" -DCMAKE_PREFIX_PATH="$work/prefix" \
             -DAPP_SOURCE="$work/app.s19" "-D$setting" 2>&1); then
    fail "$setting was taken"
  fi
  option=$(sed 's/FORCED_\(.*\)=.*/\1/; s/_/-/; y/ABCDEFGHIJKLMNOPQRSTUVWXYZ/abcdefghijklmnopqrstuvwxyz/' <<<"$setting")
  tr -s " \n" " " <<<"$log" | grep -qF "Bad value for option --$option: ${setting#*=}." ||
    fail "$setting: $log"
  rm -rf "$work/bad-option"
done
echo "a bad option value: refused when configuring, in the tool's words"

# SameMajorVersion: an older 2.x is served, 3.0 is not.
cmake -S "$source/tests/consumer" -B "$work/older" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DAPP_SOURCE="$work/app.s19" -DTARNWICK_WANT=2.0 >/dev/null || fail "2.0 was not served"
if cmake -S "$source/tests/consumer" -B "$work/newer" -DCMAKE_PREFIX_PATH="$work/prefix" \
     -DAPP_SOURCE="$work/app.s19" -DTARNWICK_WANT=3.0 >/dev/null 2>&1; then
  fail "3.0 was served by $version"
fi
echo "consumer project: fine"

#!/usr/bin/env bash
# Checks a Windows build: the exe carries its manifest and version resource,
# no debug sections and no build time; with a third argument, the zip holds
# that exe, the README for Windows users, the licence and the example.
# Usage: scripts/check-windows.sh build-windows/tarnwick.exe VERSION [ZIP]
set -euo pipefail
exe=$1 version=$2 zip=${3:-}
fail() { echo "$exe: $*"; exit 1; }

sections=$(x86_64-w64-mingw32-objdump -h "$exe")
! grep -q '\.debug' <<<"$sections" || fail "has debug sections"
grep -q '\.rsrc' <<<"$sections" || fail "has no resources"
grep -q '<activeCodePage xmlns=[^>]*>UTF-8</activeCodePage>' "$exe" || fail "no UTF-8 manifest"
grep -q '<longPathAware xmlns=[^>]*>true</longPathAware>' "$exe" || fail "no long paths"
strings=$(strings -el "$exe")
for field in "FileVersion $version" "ProductVersion $version" "ProductName tarnwick" \
             "OriginalFilename tarnwick.exe" "LegalCopyright Copyright" "FileDescription Relocate"; do
  grep -A1 -x "${field%% *}" <<<"$strings" | grep -q "^${field#* }" ||
    fail "the version resource lacks $field"
done
grep -q 'Time/Date.*1970' <<<"$(x86_64-w64-mingw32-objdump -p "$exe")" || fail "has a build time"
echo "$exe carries its manifest and version $version, with no debug sections or build time"

[ -n "$zip" ] || exit 0
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
python3 -m zipfile -e "$zip" "$unpacked"
for file in tarnwick.exe README.txt LICENSE tarnwick-manual.txt examples/blinky.s19; do
  [ -f "$unpacked/$file" ] || { echo "$zip: no $file"; exit 1; }
done
cmp "$unpacked/tarnwick.exe" "$exe" || { echo "$zip: its tarnwick.exe is not the one built"; exit 1; }
[ "$(head -n 1 "$unpacked/README.txt")" = "tarnwick $version"$'\r' ] ||
  { echo "$zip: README.txt is not the user's README of $version"; exit 1; }
# Windows' line ends, and every file of the zip named in its README.
for text in README.txt LICENSE tarnwick-manual.txt; do
  ! grep -q $'[^\r]$\|^$' "$unpacked/$text" || { echo "$zip: $text has lines not ended by CR LF"; exit 1; }
done
grep -q "double-clicking\|Double-clicking" "$unpacked/README.txt" ||
  { echo "$zip: README.txt does not say it is a console program"; exit 1; }
while IFS= read -r file; do
  grep -qF "${file//\//\\}" "$unpacked/README.txt" || { echo "$zip: README.txt does not list $file"; exit 1; }
done < <(cd "$unpacked" && find . -type f | sed 's|^\./||')
grep -q "tarnwick-manual.txt" "$unpacked/README.txt" && grep -q "Can't open the output file" \
  "$unpacked/tarnwick-manual.txt" || { echo "$zip: no manual as text, or README.txt does not point at it"; exit 1; }
echo "$zip holds the exe, the user's README (CR LF, listing every file), the manual as text, the licence and the example"

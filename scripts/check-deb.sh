#!/usr/bin/env bash
# Checks a .deb: lintian --pedantic gives no error or warning, it holds the
# tool, the man page, the docs (the user's README), the example and the CMake
# package, its
# folders are 0755, its binary is stripped and needs libc alone, and it
# depends on libc6 only.
# Usage: scripts/check-deb.sh tarnwick_VERSION_ARCH.deb
set -euo pipefail
deb=$1
fail() { echo "$deb: $*"; exit 1; }

tags=$(lintian --allow-root --pedantic -I "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$tags" ] || echo "$tags"
! grep -qE '^[EW]: ' <<<"$tags" || fail "lintian gives errors or warnings"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tarnwick ./usr/share/man/man1/tarnwick.1.gz \
            ./usr/share/doc/tarnwick/copyright ./usr/share/doc/tarnwick/changelog.gz \
            ./usr/share/doc/tarnwick/README ./usr/share/doc/tarnwick/examples/blinky.s19 \
            ./usr/share/cmake/tarnwick/tarnwickConfig.cmake \
            ./usr/share/cmake/tarnwick/tarnwickConfigVersion.cmake; do
  grep -q " $file\$" <<<"$contents" || fail "does not hold $file"
done
! grep -E '^d' <<<"$contents" | grep -qv '^drwxr-xr-x ' || fail "has folders that are not 0755"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
! grep -qE '\.symtab|\.debug|\.comment' <<<"$(readelf -S "$unpacked/usr/bin/tarnwick")" ||
  fail "its binary is not stripped"
# The user's README: how to run it, not how to build and test it.
readme="$unpacked/usr/share/doc/tarnwick/README"
[ "$(head -n 1 "$readme")" = "tarnwick $(dpkg-deb -f "$deb" Version)" ] || fail "its README is not the user's"
! grep -q 'scripts/test.sh\|screenshot' "$readme" || fail "its README is the developer's"
grep -q 'man tarnwick' "$readme" || fail "its README does not point to the man page"
# The tool needs the C library alone: no C++ runtime to load at start-up.
loaded=$(ldd "$unpacked/usr/bin/tarnwick" | awk '/=>/ {print $1}')
[ "$loaded" = "libc.so.6" ] || fail "its binary loads more than libc: $loaded"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" =~ ^libc6(\ \([^\)]*\))?$ ]] || fail "depends on more than libc6: $depends"
dpkg-deb -f "$deb" Package Version Depends Section Maintainer

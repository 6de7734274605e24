#!/bin/bash
# Builds the packages of a configured tree, installs the Debian package on
# this machine, builds examples/player.c against it through pkg-config and
# runs it and the installed tool on a sample stream, then removes the
# package again.
#
# usage: examples/check_package.sh [BUILD_DIR]   (default: build; needs root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"; dpkg -P psreader >/dev/null 2>&1 || true' EXIT
stream=tests/data/mpeg1_system.mpg

rm -f "$build"/psreader_*.deb "$build"/psreader-*.tar.gz
cmake --build "$build" --target package >/dev/null
deb=$(ls "$build"/psreader_*.deb)
tarball=$(ls "$build"/psreader-*.tar.gz)
tar -tzf "$tarball" >"$work/contents.txt"
grep -q 'include/psreader.h$' "$work/contents.txt"
grep -q 'bin/psreader$' "$work/contents.txt"
grep -q 'pkgconfig/psreader.pc$' "$work/contents.txt"

apt-get install -y --no-install-recommends "$(realpath "$deb")" >/dev/null
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/player.c \
   $(pkg-config --cflags psreader) -o "$work/player" $(pkg-config --libs psreader)
"$work/player" "$stream" >"$work/player.txt"
grep -q "after the seek video: [1-9]" "$work/player.txt"
/usr/bin/psreader info "$stream" >/dev/null
cmake -S examples -B "$work/build-examples" >/dev/null
cmake --build "$work/build-examples" >/dev/null
"$work/build-examples/player" "$stream" | cmp - "$work/player.txt"
echo "package check passed: $(basename "$deb"), $(basename "$tarball")"

#!/bin/bash
# Installs a built tree into a temporary prefix and builds the player
# example against it twice, through pkg-config and through the CMake
# package, then runs both players and the installed tool on a sample stream.
#
# usage: examples/check_install.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
stream=tests/data/mpeg1_system.mpg

cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name psreader.pc | head -1)")
libdir=$(dirname "$pcdir")
export PKG_CONFIG_PATH="$pcdir"
echo "pkg-config --cflags --libs psreader: $(pkg-config --cflags --libs psreader)"

# pkg-config, as a C99 program with warnings as errors.
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/player.c \
   $(pkg-config --cflags psreader) -o "$prefix/player-pc" $(pkg-config --libs --static psreader)
LD_LIBRARY_PATH="$libdir" "$prefix/player-pc" "$stream" | tee "$prefix/pc.txt"
grep -q "after the seek video: [1-9]" "$prefix/pc.txt"

# The CMake package.
cmake -S examples -B "$prefix/build-examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/build-examples" >/dev/null
"$prefix/build-examples/player" "$stream" | cmp - "$prefix/pc.txt"

# The installed tool finds its library through its run path.
"$prefix/bin/psreader" info "$stream" >/dev/null
echo "install check passed"

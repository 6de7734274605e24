#!/bin/bash
# Makes the Debian packages from a tree configured for /usr and checks them
# as a user of each would meet them, without touching this machine's
# system: what each package holds and depends on, the library's SONAME, the
# three installed together into an empty root directory, examples/player.c
# built there through pkg-config and through the CMake package and run, the
# installed tool, its man page and its bash completion; then lintian, when
# it is installed, with any error failing the check.
#
# usage: examples/check_package.sh [PACKAGE_BUILD_DIR]   (default: build-packages)
# The directory is configured here (-DCMAKE_INSTALL_PREFIX=/usr, Release,
# neither tests nor benchmarks); an existing one is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-packages}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stream=tests/data/mpeg1_system.mpg
fail() {
  echo "package check: $*" >&2
  exit 1
}

cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
  -DPSREADER_BUILD_TESTS=OFF -DPSREADER_BUILD_BENCH=OFF -DPSREADER_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/*.deb "$build"/psreader-*.tar.gz
(cd "$build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
grep -qx "CMAKE_INSTALL_LIBDIR:PATH=lib/$multiarch" "$build/CMakeCache.txt" ||
  fail "the tree does not install the library in lib/$multiarch"
arch=$(dpkg --print-architecture)
lib=libpsreader1_${version}_$arch.deb
dev=libpsreader-dev_${version}_$arch.deb
tool=psreader_${version}_$arch.deb
for deb in "$lib" "$dev" "$tool"; do
  [ -f "$build/$deb" ] || fail "$deb was not made"
done

# What each package holds: the paths below must be there, and no path may
# be in two packages (dpkg would refuse to install the second).
libdir=usr/lib/$multiarch
expect() { # DEB PATH...
  local deb=$1
  shift
  dpkg-deb -c "$build/$deb" | awk '{ print $6 }' | sed 's|^\./||' >"$work/$deb.list"
  for path in "$@"; do
    grep -qx "$path" "$work/$deb.list" || fail "$deb lacks $path"
  done
  grep -v '/$' "$work/$deb.list" >>"$work/all-files.list"
}
expect "$lib" "$libdir/libpsreader.so.1" usr/share/doc/libpsreader1/copyright usr/share/doc/libpsreader1/changelog.gz
expect "$dev" usr/include/psreader.h "$libdir/libpsreader.so" "$libdir/pkgconfig/psreader.pc" \
  "$libdir/cmake/psreader/psreaderConfig.cmake" usr/share/doc/libpsreader-dev/copyright
expect "$tool" usr/bin/psreader usr/share/man/man1/psreader.1.gz \
  usr/share/bash-completion/completions/psreader usr/share/doc/psreader/copyright
duplicates=$(sort "$work/all-files.list" | uniq -d)
[ -z "$duplicates" ] || fail "paths in more than one package: $duplicates"
! grep -q "^usr/lib/libpsreader" "$work/all-files.list" || fail "a library outside the multiarch directory"
! grep -q "^usr/local" "$work/all-files.list" || fail "files under /usr/local"
# Control fields: one maintainer, the dependencies between the three.
dpkg-deb -f "$build/$dev" Depends | grep -q "libpsreader1 (= $version)" || fail "$dev does not depend on libpsreader1 $version"
dpkg-deb -f "$build/$tool" Depends | grep -q "libpsreader1 (= $version)" || fail "$tool does not depend on libpsreader1 $version"
maintainers=$(for deb in "$lib" "$dev" "$tool"; do dpkg-deb -f "$build/$deb" Maintainer; done | sort -u)
[ "$(echo "$maintainers" | wc -l)" -eq 1 ] || fail "the packages name different maintainers: $maintainers"
! echo "$maintainers" | grep -q localhost || fail "maintainer on localhost: $maintainers"
dpkg-deb --ctrl-tarfile "$build/$lib" | tar -xO ./shlibs | grep -qx "libpsreader 1 libpsreader1 (>= $version)" ||
  fail "$lib has no shlibs entry for libpsreader.so.1"

# The three packages in an empty root.
root=$work/root
for deb in "$lib" "$dev" "$tool"; do
  dpkg-deb -x "$build/$deb" "$root"
done
readelf -d "$root/$libdir/libpsreader.so.1" | grep -q 'SONAME.*\[libpsreader\.so\.1\]' || fail "libpsreader.so.1 has another SONAME"
! readelf -d "$root/usr/bin/psreader" | grep -q 'R\(UN\)\?PATH' || fail "the packaged tool carries a run path"
export LD_LIBRARY_PATH=$root/$libdir

# A consumer through pkg-config, as a C99 program with warnings as errors.
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/player.c \
  $(pkg-config --cflags psreader) -o "$work/player" $(pkg-config --libs psreader)
"$work/player" "$stream" >"$work/player.txt"
grep -q "after the seek video: [1-9]" "$work/player.txt" || fail "the pkg-config player read nothing after its seek"
# And through the CMake package.
cmake -S examples -B "$work/build-examples" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/build-examples" >/dev/null
"$work/build-examples/player" "$stream" | cmp - "$work/player.txt"

# The tool, its man page (one section per command the tool lists) and its
# completion.
"$root/usr/bin/psreader" --version | grep -qx "psreader $version" || fail "the tool is not version $version"
"$root/usr/bin/psreader" info "$stream" >/dev/null
man -l "$root/usr/share/man/man1/psreader.1.gz" 2>"$work/man.err" >"$work/man.txt"
[ ! -s "$work/man.err" ] || fail "man: $(cat "$work/man.err")"
commands=$("$root/usr/bin/psreader" --help | sed -n '/^commands:/,/^$/s/^  \([a-z0-9]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands in psreader --help"
for command in $commands; do
  grep -q "usage: psreader $command" "$work/man.txt" || fail "the man page lacks $command"
done
complete_line() { # WORDS...: the completions bash offers for the last word
  PATH=$root/usr/bin:$PATH bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _psreader; printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/psreader" "$@"
}
[ "$(complete_line psreader se)" = seek ] || fail "completion of 'psreader se': $(complete_line psreader se)"
complete_line psreader info "$stream" --j | grep -qx -- --json || fail "completion of 'psreader info FILE --j'"
complete_line psreader samples "$stream" --track "" | grep -qx video || fail "completion of --track"

# The tarball holds the same files.
tar -tzf "$build"/psreader-"$version"-*.tar.gz >"$work/tarball.list"
for path in include/psreader.h bin/psreader "lib/$multiarch/pkgconfig/psreader.pc"; do
  grep -q "/$path\$" "$work/tarball.list" || fail "the tarball lacks $path"
done

if command -v lintian >/dev/null; then
  (cd "$build" && lintian --fail-on error "$lib" "$dev" "$tool") || fail "lintian reports errors"
else
  echo "package check: lintian not installed, not run"
fi
echo "package check passed: $lib, $dev, $tool"

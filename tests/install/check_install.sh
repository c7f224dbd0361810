#!/usr/bin/env bash
# Installs a built tree into a scratch prefix, then builds and runs a small program against the
# installed package twice, through find_package(varnok) and through pkg-config, a C99 program
# against the C interface (tests/install/consumer/main.c), and runs the installed varnok command.
#   check_install.sh BUILD_DIR SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1
source=$2
flags=${3:-}
scratch=$(mktemp -d)
prefix=$scratch/prefix
export XDG_DATA_HOME=$scratch/data HOME=$scratch

# cmake --install rewrites the tree's install_manifest.txt: the manifest of its owner's own
# install (or its absence) is put back, so that `xargs rm < install_manifest.txt` still removes it.
manifest=$build/install_manifest.txt
if [ -f "$manifest" ]; then cp -p "$manifest" "$scratch/manifest"; fi
restore() {
  if [ -f "$scratch/manifest" ]; then cp -p "$scratch/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$scratch"
}
trap restore EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
# The installed tree is moved before use: every package file must find its own place.
mv "$prefix" "$scratch/moved"
prefix=$scratch/moved

for file in bin/varnok include/varnok/varnok.hpp share/man/man1/varnok.1; do
  [ -f "$prefix/$file" ] || { echo "missing $file" >&2; exit 1; }
done
# The installed headers are exactly the umbrella header, the C interface's header and what they
# include: they compile from the prefix alone, and no installed header is left over.
# shellcheck disable=SC2086
c++ -std=c++20 $flags -I"$prefix/include/varnok" -I"$prefix/include" -MM -MT umbrella \
  -x c++ - <<<$'#include <varnok/varnok.hpp>\n#include <varnok/varnok.h>' >"$scratch/umbrella.d"
sed 's/^umbrella://; s/\\$//' "$scratch/umbrella.d" | tr ' ' '\n' | grep "^$prefix/include/" | sort -u \
  >"$scratch/included"
find "$prefix/include" -type f | sort >"$scratch/installed"
if ! diff -u "$scratch/installed" "$scratch/included" >&2; then
  echo "installed headers (-) and headers the umbrella includes (+) differ" >&2
  exit 1
fi
libdir=$(dirname "$(find "$prefix" -name 'libvarnok.so' | head -1)")
[ -n "$libdir" ] || { echo "missing libvarnok.so" >&2; exit 1; }

expect() {
  local what=$1 expected=$2 actual=$3
  if [ "$actual" != "$expected" ]; then
    echo "$what: expected '$expected', got '$actual'" >&2
    exit 1
  fi
}

expect "installed varnok" "aGk=" "$("$prefix/bin/varnok" Base64 EncodeBase64String hi)"

cmake -S "$source/tests/install/consumer" -B "$scratch/cmake-consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/cmake-consumer" >/dev/null
expect "find_package consumer" "aGk= aGk=" "$("$scratch/cmake-consumer/consumer")"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
c++ $flags "$source/tests/install/consumer/main.cpp" $(pkg-config --cflags --libs varnok) \
  -o "$scratch/pkg-config-consumer"
expect "pkg-config consumer" "aGk= aGk=" "$(LD_LIBRARY_PATH=$libdir "$scratch/pkg-config-consumer")"
# The C interface from a C99 program, built with the C module's flags and nothing else.
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Wextra -Werror -pedantic $flags "$source/tests/install/consumer/main.c" \
  $(pkg-config --cflags --libs varnok-c) -o "$scratch/c-consumer"
mkdir "$scratch/c-run"
expect "C consumer" "ok" "$(LD_LIBRARY_PATH=$libdir "$scratch/c-consumer" "$scratch/c-run")"
echo "installed package works both ways, and from C"

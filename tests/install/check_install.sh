#!/usr/bin/env bash
# Installs a built tree into a scratch prefix, then builds and runs a small program against the
# installed package twice, through find_package(varnok) and through pkg-config, and runs the
# installed varnok command.
#   check_install.sh BUILD_DIR SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1
source=$2
flags=${3:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
export XDG_DATA_HOME=$scratch/data HOME=$scratch

cmake --install "$build" --prefix "$prefix" >/dev/null
# The installed tree is moved before use: every package file must find its own place.
mv "$prefix" "$scratch/moved"
prefix=$scratch/moved

for file in bin/varnok include/varnok/encodings/Base64.h include/varnok/frame/Binding.h \
            include/varnok/platform/Com.h share/man/man1/varnok.1; do
  [ -f "$prefix/$file" ] || { echo "missing $file" >&2; exit 1; }
done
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
echo "installed package works both ways"

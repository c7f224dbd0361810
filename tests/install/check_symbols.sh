#!/usr/bin/env bash
# The built library exports exactly the symbols of its kept baseline,
# packaging/debian/libvarnok1.symbols (docs/cpp.md, "The interface and its ABI"): dpkg-gensymbols
# at its strictest level shows and fails on any symbol gained or lost and on a new SONAME.
#   check_symbols.sh LIBRARY SOURCE_DIR
set -euo pipefail
library=$(readlink -f "$1")
source=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# dpkg-gensymbols of Debian 13 reads the package's entry in debian/control (older ones do not):
# the scratch folder holds the least one that names libvarnok1.
mkdir "$scratch/debian"
printf 'Source: varnok\n\nPackage: libvarnok1\nArchitecture: any\n' >"$scratch/debian/control"
# dpkg-gensymbols counts a symbol as lost only when the version it is given is later than the one
# the symbol came in with, so the check runs as a version after the release's.
if ! (cd "$scratch" && dpkg-gensymbols -plibvarnok1 -v"$(head -n 1 "$source/VERSION")+check" -e"$library" \
        -I"$source/packaging/debian/libvarnok1.symbols" -O"$scratch/symbols" -c4); then
  echo "the interface changed: a compatible change updates the baseline (scripts/update-symbols) in" >&2
  echo "the same commit, an incompatible one needs a new SONAME" >&2
  exit 1
fi
echo "$(basename "$library") exports exactly the $(grep -c '@Base' "$scratch/symbols") symbols of its baseline"

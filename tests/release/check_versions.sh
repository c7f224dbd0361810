#!/usr/bin/env bash
# Every place that shows the release's version shows the VERSION file's: the command, the Python
# module, the pkg-config file, the CMake package, the shared library's file name (its SONAME stays
# libvarnok.so.1), the Debian packages, the wheel, the Windows libraries' version resource and the
# MSI's ProductVersion. Checks what exists: the build tree's, the installed packages' (when
# installed), DIST's artifacts and the Windows builds that were made. Prints one line a place.
#   check_versions.sh SOURCE_DIR BUILD_DIR DIST_DIR
set -euo pipefail
source_dir=$1
build=$2
dist=$3
version=$(head -n 1 "$source_dir/VERSION")
IFS=. read -r major minor patch <<<"$version"
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
failed=0
checked=0

# agree PLACE VALUE [EXPECTED]: VALUE must be EXPECTED (default: the version).
agree() {
  local place=$1 value=$2 expected=${3:-$version}
  checked=$((checked + 1))
  if [ "$value" = "$expected" ]; then
    printf '  %-58s %s\n' "$place" "$value"
  else
    printf '  %-58s %s  MISMATCH: expected %s\n' "$place" "$value" "$expected"
    failed=1
  fi
}

echo "== the release's version, VERSION: $version"
agree "varnok --version (build)" "$("$build/host/varnok" --version)" "varnok $version (type library varnok 2.0)"
agree "varnok.__version__ (build)" "$(PYTHONPATH=$build/python "$python" -c 'import varnok; print(varnok.__version__)')"
agree "pkg-config --modversion varnok (build)" "$(PKG_CONFIG_PATH=$build pkg-config --modversion varnok)"
agree "CMake package version (build)" \
  "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/varnokConfigVersion.cmake")"
agree "manual page varnok.1 header (build)" \
  "$(sed -n '1s/^\.TH VARNOK 1 "" "varnok \([^"]*\)".*/\1/p' "$build/host/varnok.1")"
library=$(readlink -f "$build/libvarnok.so")
agree "libvarnok file name (build)" "$(basename "$library")" "libvarnok.so.$version"
agree "libvarnok SONAME (build)" "$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')" libvarnok.so.1

if command -v dpkg-query >/dev/null && dpkg-query -W -f='${Status}' varnok 2>/dev/null | grep -q 'ok installed'; then
  agree "varnok --version (installed, $(command -v varnok))" "$(varnok --version)" "varnok $version (type library varnok 2.0)"
  agree "varnok.__version__ (installed, /usr/bin/python3)" \
    "$(cd / && env -u PYTHONPATH /usr/bin/python3 -c 'import varnok; print(varnok.__version__)')"
  agree "pkg-config --modversion varnok (installed)" "$(env -u PKG_CONFIG_PATH pkg-config --modversion varnok)"
  agree "manual page varnok.1 header (installed)" \
    "$(zcat /usr/share/man/man1/varnok.1.gz | sed -n '1s/^\.TH VARNOK 1 "" "varnok \([^"]*\)".*/\1/p')"
fi

for deb in "$dist"/*.deb; do
  [ -e "$deb" ] || continue
  agree "$(basename "$deb") Version" "$(dpkg-deb -f "$deb" Version)" "$("$source_dir/scripts/debian-version")"
done
for wheel in "$dist"/*.whl; do
  [ -e "$wheel" ] || continue
  tag=$("$python" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
  agree "wheel file name" "$(basename "$wheel")" "varnok-$version-$tag-$tag-linux_x86_64.whl"
  agree "wheel METADATA Version" \
    "$("$python" -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as wheel:
    metadata = next(n for n in wheel.namelist() if n.endswith(".dist-info/METADATA"))
    print(next(l[9:] for l in wheel.read(metadata).decode().splitlines() if l.startswith("Version: ")))' "$wheel")"
done

# The Windows libraries' version resource, read back from the built DLL by windres.
numeric="$major, $minor, $patch, 0"
for dll in "$source_dir"/build-win-x86_64/varnok.dll "$source_dir"/build-win-i686/varnok.dll; do
  [ -f "$dll" ] || continue
  if ! command -v x86_64-w64-mingw32-windres >/dev/null; then
    echo "  $dll: not read (no x86_64-w64-mingw32-windres)"
    continue
  fi
  resource=$(x86_64-w64-mingw32-windres -i "$dll" -O rc)
  where=${dll#"$source_dir"/}
  agree "$where FILEVERSION" "$(sed -n 's/^ *FILEVERSION //p' <<<"$resource")" "$numeric"
  agree "$where PRODUCTVERSION" "$(sed -n 's/^ *PRODUCTVERSION //p' <<<"$resource")" "$numeric"
  agree "$where FileVersion" "$(sed -n 's/^ *VALUE "FileVersion", "\(.*\)"$/\1/p' <<<"$resource")"
  agree "$where ProductVersion" "$(sed -n 's/^ *VALUE "ProductVersion", "\(.*\)"$/\1/p' <<<"$resource")"
done
for msi in "$dist"/*.msi; do
  [ -e "$msi" ] || continue
  agree "$(basename "$msi") ProductVersion" \
    "$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')"
done

echo "check_versions: $checked places, $([ $failed = 0 ] && echo "all $version" || echo "NOT all $version")"
exit $failed

#!/usr/bin/env bash
# Packs the Windows programs of a cross build into fdlink-VERSION-win64.zip:
#   pack.sh BUILD_DIR SYSROOT
# The three programs, exactly the DLLs they load (followed from their import tables into
# the sysroot; the system's own DLLs are left to Windows), the Qt plugins that Qt loads at
# run time, with their DLLs, and a short text for the user.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
sysroot=$(realpath "$2")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=fdlink-$version-win64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name"

imports() { # the DLL names a PE file imports
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

declare -A taken=()
take() { # PE file, folder in the zip: copies it and, once each, the sysroot DLLs it needs
    local file=$1 dest=$2
    mkdir -p "$stage/$name/$dest"
    cp "$file" "$stage/$name/$dest/"
    local dll found
    for dll in $(imports "$file"); do
        found=$(find "$sysroot/bin" -maxdepth 1 -iname "$dll" -print -quit)
        if [ -n "$found" ] && [ -z "${taken[${dll,,}]-}" ]; then
            taken[${dll,,}]=1
            take "$found" .
        fi
    done
}

take "$build/app/app.exe" .
take "$build/crccalc/crccalc.exe" .
take "$build/tools/appsetup/appsetup.exe" .
# Loaded by Qt at run time, from these folders beside the programs.
plugins=$(dirname "$(dirname "$(find "$sysroot" -name qwindows.dll -print -quit)")")
take "$plugins/platforms/qwindows.dll" platforms
if [ -e "$plugins/styles/qwindowsvistastyle.dll" ]; then
    take "$plugins/styles/qwindowsvistastyle.dll" styles
fi
sed "s/@VERSION@/$version/" "$here/README-Windows.txt" | sed 's/$/\r/' >"$stage/$name/README.txt"

rm -f "$build/$name.zip"
(cd "$stage" && zip -qr -9 "$build/$name.zip" "$name")
echo "$build/$name.zip:"
(cd "$stage/$name" && find . -type f | sort | sed 's|^\./|  |')

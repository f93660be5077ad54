#!/usr/bin/env bash
# Packs the Windows programs of a cross build into fdlink-VERSION-win64.zip:
#   pack.sh BUILD_DIR SYSROOT
# The three programs, exactly the DLLs they load (followed from their import tables into
# the sysroot; the system's own DLLs are left to Windows), the Qt plugins that Qt loads at
# run time, with their DLLs, and a short text for the user. Everything is stripped of its
# debugging information. Then the zip is tried as a user gets it: unpacked into a new Wine
# prefix that has nothing else, appsetup.exe must answer --help and app.exe must start to
# its login window on a virtual display.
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
    x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/$name/$dest/$(basename "$file")" "$file"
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
take "$build/tools/fdquery/fdquery.exe" .
# Loaded by Qt at run time, from these folders beside the programs.
plugins=$(dirname "$(dirname "$(find "$sysroot" -name qwindows.dll -print -quit)")")
take "$plugins/platforms/qwindows.dll" platforms
if [ -e "$plugins/styles/qwindowsvistastyle.dll" ]; then
    take "$plugins/styles/qwindowsvistastyle.dll" styles
fi
sed "s/@VERSION@/$version/" "$here/README-Windows.txt" | sed 's/$/\r/' >"$stage/$name/README.txt"

rm -f "$build/$name.zip"
(cd "$stage" && zip -qr -9 "$build/$name.zip" "$name")
echo "$build/$name.zip ($(du -h "$build/$name.zip" | cut -f1)):"
(cd "$stage/$name" && find . -type f | sort | sed 's|^\./|  |')

echo "Trying the zip in a new Wine prefix"
try=$stage/try
mkdir -p "$try"
(cd "$try" && unzip -q "$build/$name.zip")
export WINEPREFIX=$try/prefix WINEDEBUG=-all
unset WINEPATH
wine=/usr/lib/wine/wine64
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$stage"' EXIT
"$wine" wineboot -i >/dev/null 2>&1
for tool in appsetup fdquery; do
    "$wine" "$try/$name/$tool.exe" --help >"$try/help.txt" 2>&1 ||
        { cat "$try/help.txt"; echo "pack.sh: $tool.exe --help failed from the zip" >&2; exit 1; }
done
# A wine server started without a display keeps drawing nowhere: let it end first.
/usr/lib/wine/wineserver -w
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# No settings in this prefix: app.exe starts, finds none and says so in its error box.
DISPLAY=$display "$wine" "$try/$name/app.exe" >"$try/app.txt" 2>&1 &
app=$!
shown=""
# Its title is the program's name.
for _ in $(seq 300); do
    shown=$(DISPLAY=$display xdotool search --onlyvisible --name '^app$' 2>/dev/null | head -n 1) && [ -n "$shown" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.2
done
kill "$app" 2>/dev/null || true
kill "$xvfb" 2>/dev/null || true
wait "$app" "$xvfb" 2>/dev/null || true
if [ -z "$shown" ]; then
    cat "$try/app.txt"
    echo "pack.sh: app.exe from the zip showed no window" >&2
    exit 1
fi
echo "The zip works: appsetup.exe and fdquery.exe answer, app.exe shows its window"

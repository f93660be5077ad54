#!/usr/bin/env bash
# Packs the Windows programs of a cross build as the installer fdlink-VERSION-x64.msi and
# the portable fdlink-VERSION-win64.zip:
#   pack.sh BUILD_DIR SYSROOT [--out DIR] [--no-try]
#
# Both hold the same folder, staged in DIR/package/fdlink-VERSION-win64 (DIR defaults to
# BUILD_DIR, where the two files land): the four programs, exactly the DLLs they load
# (followed from their import tables into the sysroot; the system's own DLLs are left to
# Windows), the Qt plugins that Qt loads at run time (the platform, the style, the TLS
# backend on Schannel), with their DLLs, a README.txt for the user, and in doc\ the
# operator's guide (guide.html and its pictures). Everything is stripped of its debugging
# information. With a code-signing
# certificate (scripts/windows/sign.sh: FDLINK_SIGN_PKCS12, FDLINK_SIGN_PASSWORD_FILE,
# FDLINK_SIGN_TIMESTAMP_URL) every program and DLL is signed before packing and the
# installer after; without one the run says "not signed" and goes on.
#
# Then, unless --no-try, the zip is tried as a user gets it: unpacked into a new Wine
# prefix that has nothing else, fdlink-setup.exe and fdlink-query.exe must answer --help
# and fdlink.exe must start to its window on a virtual display. What fdlink.exe's --help
# lists decides whether the installer gets the Start-menu shortcut to the settings, the
# setup window on the current setup (fdlink.exe --setup). The installer is tested by
# tests/windows/installer_test.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
sysroot=$(realpath "$2")
shift 2
out=$build
try=1
while [ $# -gt 0 ]; do
    case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --no-try) try=0; shift ;;
    *) echo "pack.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
info=$build/windows/programs.json
[ -r "$info" ] || { echo "pack.sh: $info is missing: not a Windows build" >&2; exit 1; }
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$info" "$1"; }
version=$(field version)
name=fdlink-$version-win64
zip=$out/$name.zip
msi=$out/fdlink-$version-x64.msi
stage=$out/package/$name
rm -rf "$out/package"
mkdir -p "$stage"

imports() { # the DLL names a PE file imports
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

declare -A taken=()
take() { # PE file, folder in the package: copies it and, once each, the sysroot DLLs it needs
    local file=$1 dest=$2
    mkdir -p "$stage/$dest"
    x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/$dest/$(basename "$file")" "$file"
    local dll found
    for dll in $(imports "$file"); do
        found=$(find "$sysroot/bin" -maxdepth 1 -iname "$dll" -print -quit)
        if [ -n "$found" ] && [ -z "${taken[${dll,,}]-}" ]; then
            taken[${dll,,}]=1
            take "$found" .
        fi
    done
}

# The programs under their installed names, as the build made them.
while read -r program; do
    take "$program" .
done < <(python3 -c 'import json, sys
for p in json.load(open(sys.argv[1]))["programs"]: print(p["path"])' "$info")
# Loaded by Qt at run time, from these folders beside the programs.
plugins=$(dirname "$(dirname "$(find "$sysroot" -name qwindows.dll -print -quit)")")
take "$plugins/platforms/qwindows.dll" platforms
if [ -e "$plugins/styles/qwindowsvistastyle.dll" ]; then
    take "$plugins/styles/qwindowsvistastyle.dll" styles
fi
# fdlink-query's push over HTTPS: Qt Network's TLS on Schannel, which trusts the Windows
# certificate store.
take "$plugins/tls/qschannelbackend.dll" tls
sed "s/@VERSION@/$version/" "$here/README-Windows.txt" | sed 's/$/\r/' >"$stage/README.txt"
# The operator's guide as the build made it, which the Start menu links to.
[ -f "$build/guide/guide.html" ] || { echo "pack.sh: $build/guide/guide.html is missing" >&2; exit 1; }
mkdir -p "$stage/doc"
cp "$build/guide/"* "$stage/doc/"

signed=0
if [ -n "${FDLINK_SIGN_PKCS12-}" ]; then
    mapfile -t pe < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
    bash "$here/sign.sh" "${pe[@]}"
    echo "Signed ${#pe[@]} programs and DLLs with $(basename "$FDLINK_SIGN_PKCS12")"
    signed=1
else
    echo "not signed: no code-signing certificate (FDLINK_SIGN_PKCS12) is given"
fi

rm -f "$zip"
(cd "$(dirname "$stage")" && zip -qr -9 "$zip" "$name")
echo "$zip ($(du -h "$zip" | cut -f1)):"
(cd "$stage" && find . -type f | sort | sed 's|^\./|  |')

setup_shortcut=()
if [ $try = 1 ]; then
    echo "Trying the zip in a new Wine prefix"
    source "$here/wine-lib.sh"
    work=$(mktemp -d)
    cleanup() {
        "$wineserver" -k 2>/dev/null || true
        rm -rf "$work"
    }
    trap cleanup EXIT
    (cd "$work" && unzip -q "$zip")
    unset WINEPATH
    export WINEDEBUG=-all
    new_prefix "$work/prefix"
    for tool in fdlink-setup fdlink-query fdlink; do
        "$wine64" "$work/$name/$tool.exe" --help >"$work/$tool-help.txt" 2>&1 || {
            cat "$work/$tool-help.txt"
            echo "pack.sh: $tool.exe --help failed from the zip" >&2
            exit 1
        }
    done
    # A wine server started without a display keeps drawing nowhere: let it end first.
    "$wineserver" -w
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    # No settings in this prefix: fdlink.exe starts, finds none and opens its setup window,
    # in Bulgarian.
    DISPLAY=$display "$wine64" "$work/$name/fdlink.exe" >"$work/app.txt" 2>&1 &
    app=$!
    shown=""
    for _ in $(seq 300); do
        shown=$(DISPLAY=$display xdotool search --onlyvisible --name '^Настройка$' 2>/dev/null | head -n 1) &&
            [ -n "$shown" ] && break
        kill -0 "$app" 2>/dev/null || break
        sleep 0.2
    done
    kill "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$app" "$xvfb" 2>/dev/null || true
    if [ -z "$shown" ]; then
        cat "$work/app.txt"
        echo "pack.sh: fdlink.exe from the zip showed no window" >&2
        exit 1
    fi
    echo "The zip works: fdlink-setup.exe and fdlink-query.exe answer, fdlink.exe shows its setup window"
    grep -q '^Usage: fdlink ' "$work/fdlink-help.txt" || {
        cat "$work/fdlink-help.txt"
        echo "pack.sh: fdlink.exe --help printed no usage" >&2
        exit 1
    }
    if grep -q -- '--setup' "$work/fdlink-help.txt"; then
        setup_shortcut=(--setup-shortcut)
    else
        echo "No shortcut to the settings in the Start menu: fdlink.exe --help lists no --setup"
    fi
fi

rm -f "$msi"
python3 "$here/msi.py" --info "$info" --stage "$stage" --out "$msi" "${setup_shortcut[@]}"
if [ $signed = 1 ]; then
    bash "$here/sign.sh" "$msi"
    echo "Signed $(basename "$msi")"
fi
echo "$msi ($(du -h "$msi" | cut -f1))"

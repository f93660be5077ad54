#!/usr/bin/env bash
# Installs the Debian 12 packages that the Windows build and its tests need, when missing.
set -euo pipefail
packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 python3 zip unzip fonts-dejavu-core fonts-wine locales
    dpkg-dev autoconf automake libtool make perl tcl
    # the icons (rsvg-convert, icotool; wrestool reads resources back), the installer
    # (wixl; msiinfo reads it back), signing (osslsigncode; openssl for the test's keys)
    librsvg2-bin icoutils wixl msitools osslsigncode openssl
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The Bulgarian locale that the tests run Wine in comes with scripts/deps.sh.

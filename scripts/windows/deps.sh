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
    # CLI11, header-only: the cross-build takes the Debian package's headers
    libcli11-dev
)
. "$(dirname "$0")/../lib/apt.sh"
apt_install "${packages[@]}"
# The Bulgarian locale that the tests run Wine in comes with scripts/deps.sh.

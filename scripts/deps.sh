#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, when missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format help2man python3
    qt6-base-dev qt6-serialport-dev libgl-dev
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n python3-markdown
    libgtest-dev libcli11-dev
    libsqlcipher-dev libsodium-dev qtkeychain-qt6-dev libsecret-1-0
    libprotobuf-c-dev protobuf-c-compiler libsnappy-dev
    gnome-keyring dbus dbus-x11
    xvfb xauth x11-utils fonts-dejavu-core
    xdotool imagemagick at-spi2-core python3-pyatspi locales
    prometheus prometheus-node-exporter prometheus-alertmanager
    openssl apache2-utils chromium
    nginx libnginx-mod-http-js
)

. "$(dirname "$0")/lib/apt.sh"
apt_install "${packages[@]}"
# The command-line tests run once more in the Bulgarian locale, whose decimal separator is
# a comma, and the Windows tests run Wine in it: it must exist.
if ! locale -a 2>/dev/null | grep -qix 'bg_BG.utf8'; then
    echo "Generating the locale bg_BG.UTF-8"
    $apt_sudo localedef -i bg_BG -c -f UTF-8 bg_BG.UTF-8
fi

#!/usr/bin/env bash
# Builds the Debian package and tries it as a new machine would:
#
#   bash scripts/package.sh
#
# 1. builds the programs with Debian's compiler and linker flags (dpkg-buildflags, all
#    hardening) into build-pkg/ and makes build-pkg/fdlink_VERSION_ARCH.deb and its
#    debug symbols, fdlink-dbgsym_VERSION_ARCH.ddeb, with cpack;
# 2. fails on any lintian error or warning (and shows the informational tags), on any
#    desktop-file-validate message for the desktop entries, and on any appstreamcli
#    validate issue of the AppStream file;
# 3. makes a fresh Debian 12 root with debootstrap (minbase), installs the .deb into it
#    with apt (the package's Recommends included), and runs scripts/lib/package-inside.sh
#    there as an ordinary user on a throwaway keyring (scripts/with-keyring.sh): every
#    command's --version, fdlink-devsim, fdlink-setup init and passwd add with --stdin,
#    fdlink-query --unattended --prometheus after fdlink-setup unattended on, and fdlink
#    started offscreen to its login window; then, with systemd added to the root,
#    systemd-analyze verify checks the scheduled run's units, and systemd-analyze security
#    scores the installed service's sandbox, which fails at an exposure of 5 or more. The
#    root is a chroot in which no systemd runs, so the service itself is not started there
#    (tests/systemd holds the same score on the source's unit). The root is removed at the
#    end.
#
# It installs the Debian packages it needs when they are missing (with sudo unless run as
# root); debootstrap and chroot need root. FDLINK_PKG_BUILD moves the build folder,
# FDLINK_DEBIAN_MIRROR the mirror, FDLINK_DEBOOTSTRAP_CACHE the folder that keeps the
# downloaded base packages between runs, FDLINK_JOBS the build's parallel jobs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${FDLINK_PKG_BUILD:-$here/build-pkg}
mirror=${FDLINK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${FDLINK_DEBOOTSTRAP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fdlink/debootstrap}
jobs=${FDLINK_JOBS:-$(nproc)}

step() { printf '\n== [%ss] %s\n' "$SECONDS" "$*"; }
fail() {
    echo "package.sh: $*" >&2
    exit 1
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

step "Packages the build and the checks need"
packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-serialport-dev libgl-dev
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n python3-markdown
    libsqlcipher-dev libsodium-dev qtkeychain-qt6-dev
    dpkg-dev file binutils help2man
    lintian desktop-file-utils appstream debootstrap
)
. "$here/scripts/lib/apt.sh"
apt_install "${packages[@]}"

step "Build and cpack in $build"
rm -rf "$build"
# Debian's flags, hardening included; CMake takes no CPPFLAGS, so they join CXXFLAGS.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
CXXFLAGS="$CXXFLAGS $CPPFLAGS" cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFDLINK_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"
(cd "$build" && cpack >/dev/null)
debs=("$build"/fdlink_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single fdlink_*.deb"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "$deb"
ls "$build"/fdlink-dbgsym_*.ddeb

step "lintian"
# Errors and warnings fail; informational and pedantic tags are shown.
lintian --fail-on error,warning --display-info --pedantic "$deb" ||
    fail "lintian reports errors or warnings on $deb"

step "Desktop entries and AppStream file"
contents=$(mktemp -d)
root=""
cleanup() {
    rm -rf "$contents"
    [ -n "$root" ] || return 0
    # Whatever still runs in the root (the keyring daemon, a bus) was started by this run.
    for proc in /proc/[0-9]*; do
        if [ "$($sudo readlink "$proc/root" 2>/dev/null)" = "$root" ]; then
            $sudo kill -9 "${proc#/proc/}" 2>/dev/null || true
        fi
    done
    for mount in dev/pts dev proc; do
        if mountpoint -q "$root/$mount"; then
            $sudo umount -l "$root/$mount"
        fi
    done
    $sudo rm -rf --one-file-system "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$contents"
for entry in "$contents"/usr/share/applications/*.desktop; do
    messages=$(desktop-file-validate "$entry" 2>&1) || true
    [ -z "$messages" ] || fail "desktop-file-validate $(basename "$entry"): $messages"
    # The menus of a Bulgarian desktop: every name and comment, of the entry and of each
    # action, has its Bulgarian beside it.
    untranslated=$(awk -F= '
        /^\[/ { group = $0 }
        /^(Name|Comment)=/ { need[group " " $1] = 1 }
        /^(Name|Comment)\[bg\]=/ { sub(/\[bg\]/, "", $1); have[group " " $1] = 1 }
        END { for (k in need) if (!(k in have)) print k }' "$entry")
    [ -z "$untranslated" ] || fail "$(basename "$entry") has no Bulgarian for: $untranslated"
    echo "$(basename "$entry"): no message, every name in Bulgarian too"
done
appstreamcli validate --pedantic --no-net "$contents"/usr/share/metainfo/*.metainfo.xml ||
    fail "appstreamcli validate reports issues"

step "A fresh Debian 12 root (debootstrap minbase)"
root=$(mktemp -d /tmp/fdlink-root.XXXXXX)
chmod 755 "$root" # a system's root: the test user and apt's _apt must get through it
mkdir -p "$cache"
$sudo debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" \
    >"$build/debootstrap.log" 2>&1 || {
    tail -n 20 "$build/debootstrap.log" >&2
    fail "debootstrap failed (whole log in $build/debootstrap.log)"
}
$sudo mount -t proc proc "$root/proc"
$sudo mount --bind /dev "$root/dev"
$sudo mount --bind /dev/pts "$root/dev/pts"
$sudo cp /etc/resolv.conf "$root/etc/resolv.conf"
$sudo cp "$deb" "$root/tmp/"
$sudo cp "$here/scripts/with-keyring.sh" "$here/scripts/lib/package-inside.sh" "$root/tmp/"

in_root() {
    $sudo chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

step "apt install ./$(basename "$deb") in the root"
in_root apt-get update -qq
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$build/apt-install.log" 2>&1 || {
    tail -n 30 "$build/apt-install.log" >&2
    fail "apt could not install the package (whole log in $build/apt-install.log)"
}
grep -E '^(Setting up|Unpacking) fdlink ' "$build/apt-install.log" | tail -n 1
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' fdlink gnome-keyring

step "The installed commands, as an ordinary user, on a throwaway keyring"
in_root useradd --create-home tester
$sudo chroot --userspec=tester:tester "$root" /usr/bin/env -i \
    PATH=/usr/bin:/bin HOME=/home/tester LANG=C.UTF-8 USER=tester \
    bash /tmp/with-keyring.sh bash /tmp/package-inside.sh "$version" ||
    fail "the installed package does not work in the fresh root"

step "The scheduled run's systemd units, checked by systemd-analyze in the root"
in_root apt-get install -y -q --no-install-recommends systemd >"$build/apt-systemd.log" 2>&1 || {
    tail -n 30 "$build/apt-systemd.log" >&2
    fail "apt could not install systemd in the root"
}
for conffile in /etc/default/fdlink-query /etc/prometheus/consoles/fdlink.html; do
    in_root dpkg-query -W -f='${Conffiles}\n' fdlink | grep -q "^ $conffile " ||
        fail "$conffile is not a conffile"
done
in_root systemd-analyze verify --man=no fdlink-query@tester.service fdlink-query@tester.timer ||
    fail "systemd-analyze verify finds fault with the units"
echo "fdlink-query@tester.service and .timer: no fault found"
# 49: the analyzer's exposure is 0 to 100, shown divided by ten.
if ! security=$(in_root systemd-analyze security --offline=yes --threshold=49 --no-pager \
    fdlink-query@tester.service 2>&1); then
    echo "$security" >&2
    fail "the sandbox of fdlink-query@tester.service is exposed (an exposure of 5 or more)"
fi
echo "$security" | grep 'Overall exposure'

step "package.sh: $(basename "$deb") passes lintian and works on a fresh Debian 12"

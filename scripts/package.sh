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
# 4. the receiver's package, build-pkg/fdlink-server_VERSION_all.deb (packaging/server/
#    build-deb.sh), passes lintian too, and is installed first, alone, into that root with
#    its Recommends (Prometheus, Alertmanager, nginx and its njs module; no service started):
#    no Qt comes with it, its files and conffiles are there, promtool and amtool take its
#    rules and Alertmanager example, fdlink-front-shops writes a table and nginx -t takes
#    its site enabled; at the end, fdlink purged, every file of fdlink-server is there
#    unchanged.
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
server_deb=$(bash "$here/packaging/server/build-deb.sh" "$build" "$version" \
    "$(dpkg-deb -f "$deb" Maintainer)" "$build/packaging/copyright" "$build/packaging/changelog.gz")
echo "$server_deb"

step "lintian"
# Errors and warnings fail; informational and pedantic tags are shown.
lintian --fail-on error,warning --display-info --pedantic "$deb" ||
    fail "lintian reports errors or warnings on $deb"
lintian --fail-on error,warning --display-info --pedantic "$server_deb" ||
    fail "lintian reports errors or warnings on $server_deb"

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
$sudo cp "$deb" "$server_deb" "$root/tmp/"
$sudo cp "$here/scripts/with-keyring.sh" "$here/scripts/lib/package-inside.sh" "$root/tmp/"

in_root() {
    $sudo chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

step "apt install ./$(basename "$server_deb") alone in the root"
# The services its Recommends bring are not started in the root (policy-rc.d).
printf '#!/bin/sh\nexit 101\n' | $sudo tee "$root/usr/sbin/policy-rc.d" >/dev/null
$sudo chmod 0755 "$root/usr/sbin/policy-rc.d"
in_root apt-get update -qq
in_root apt-get install -y -q "/tmp/$(basename "$server_deb")" >"$build/apt-server.log" 2>&1 || {
    tail -n 30 "$build/apt-server.log" >&2
    fail "apt could not install the server package (whole log in $build/apt-server.log)"
}
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' fdlink-server prometheus nginx
qt=$(in_root dpkg-query -W -f='${Package}\n' | grep -E '^(libqt6|qt6-)' || true)
[ -z "$qt" ] || fail "the server package brought Qt: $qt"
! in_root dpkg-query -W -f='${Status}\n' fdlink 2>/dev/null | grep -q installed ||
    fail "the server package brought the desktop package"
server_files=$(dpkg-deb -c "$server_deb" | awk '$1 !~ /^d/ { print substr($6, 2) }')
for file in $server_files; do
    [ -f "$root$file" ] || fail "$file of the server package is not installed"
done
want_conffiles=$(dpkg-deb -I "$server_deb" conffiles | sort)
got_conffiles=$(in_root dpkg-query -W -f='${Conffiles}\n' fdlink-server | awk 'NF { print $1 }' | sort)
[ "$got_conffiles" = "$want_conffiles" ] ||
    fail "fdlink-server's conffiles are $got_conffiles, not $want_conffiles"
echo "no Qt; $(echo "$server_files" | wc -l) files, conffiles: $(echo $got_conffiles)"
in_root promtool check rules /usr/share/fdlink/prometheus/fdlink-alerts.yml ||
    fail "promtool does not take the installed rules"
in_root amtool check-config /usr/share/fdlink/prometheus/alertmanager.yml >/dev/null ||
    fail "amtool does not take the installed Alertmanager example"
# The site enabled as docs/monitoring.md says, with a certificate at its paths.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=metrics.example.com \
    -keyout "$contents/receiver.key" -out "$contents/receiver.pem" 2>/dev/null
$sudo install -m 0644 "$contents/receiver.pem" "$root/etc/ssl/certs/fdlink-receiver.pem"
$sudo install -m 0600 "$contents/receiver.key" "$root/etc/ssl/private/fdlink-receiver.key"
echo "server-package-check-0123456789" | in_root fdlink-front-shops add shop-17 ||
    fail "fdlink-front-shops cannot add a shop to the installed table"
[ "$(in_root fdlink-front-shops list)" = "shop-17" ] || fail "fdlink-front-shops list"
in_root ln -s ../sites-available/fdlink-front /etc/nginx/sites-enabled/fdlink-front
in_root nginx -t || fail "nginx -t does not take the installed site"
in_root rm /etc/nginx/sites-enabled/fdlink-front
server_sums=$(cd "$root" && for file in $server_files; do md5sum ".$file"; done)

step "apt install ./$(basename "$deb") in the root"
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
for conffile in /etc/default/fdlink-query; do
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

step "apt purge fdlink: fdlink-server's files stay"
in_root apt-get purge -y -q fdlink >"$build/apt-purge.log" 2>&1 || {
    tail -n 30 "$build/apt-purge.log" >&2
    fail "apt could not purge the desktop package"
}
! in_root dpkg-query -W -f='${Status}\n' fdlink 2>/dev/null | grep -q installed ||
    fail "fdlink is still installed after its purge"
[ "$(cd "$root" && for file in $server_files; do md5sum ".$file" 2>&1; done)" = "$server_sums" ] ||
    fail "purging fdlink removed or changed a file of fdlink-server"
in_root dpkg-query -W -f='${Status}\n' fdlink-server | grep -qx 'install ok installed' ||
    fail "fdlink-server is no longer installed after fdlink's purge"
echo "every file of fdlink-server is there as it was"

step "package.sh: $(basename "$deb") and $(basename "$server_deb") pass lintian and work on a fresh Debian 12"

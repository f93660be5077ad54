#!/usr/bin/env bash
# Makes the receiver's package, fdlink-server_VERSION_all.deb: what the service company's
# server needs of fdlink, and nothing of the desktop programs (no Qt):
#
#   bash packaging/server/build-deb.sh OUT VERSION MAINTAINER COPYRIGHT CHANGELOG_GZ
#
# OUT: the folder it is made in (its staging tree in OUT/fdlink-server-root); VERSION and
# MAINTAINER as the desktop package's; COPYRIGHT: the desktop package's copyright file,
# whose header and licence it keeps (the note on the libraries the programs link is not
# this package's); CHANGELOG_GZ: the changelog, compressed. Prints the .deb's path.
# Architecture all: rules, console pages, configuration, njs and a Python tool.
set -euo pipefail

[ $# -eq 5 ] || {
    echo "usage: build-deb.sh OUT VERSION MAINTAINER COPYRIGHT CHANGELOG_GZ" >&2
    exit 2
}
out=$1 version=$2 maintainer=$3 copyright=$4 changelog=$5
here=$(cd "$(dirname "$0")/../.." && pwd)
package=fdlink-server
root=$out/$package-root

rm -rf "$root"
install -d -m 0755 "$root/DEBIAN"
put() { # MODE SOURCE DESTINATION
    install -D -m "$1" "$2" "$root$3"
}
# The rules and the Alertmanager example, where the documents name them.
put 0644 "$here/packaging/prometheus/fdlink-alerts.yml" /usr/share/fdlink/prometheus/fdlink-alerts.yml
put 0644 "$here/packaging/prometheus/alertmanager.yml" /usr/share/fdlink/prometheus/alertmanager.yml
# The console pages, where Debian's prometheus reads console templates (conffiles).
for page in "$here"/packaging/prometheus/consoles/*.html; do
    put 0644 "$page" "/etc/prometheus/consoles/$(basename "$page")"
done
# The front: the site, not enabled (a conffile whose values are to be set), its njs module,
# the tool for the shops' table and the folder the table and the administrators go in.
put 0644 "$here/packaging/front/fdlink-front.conf" /etc/nginx/sites-available/fdlink-front
put 0644 "$here/packaging/front/front.js" /usr/share/fdlink/front/front.js
put 0755 "$here/packaging/front/fdlink-front-shops" /usr/sbin/fdlink-front-shops
install -d -m 0755 "$root/etc/nginx/fdlink-front"

# The tool's manual page, from its --help.
install -d -m 0755 "$root/usr/share/man/man8"
help2man --no-info --section=8 --version-string="$version" \
    --name="manage the shops' credentials of fdlink's receiver front" \
    --include="$here/packaging/man/see-also.h2m" \
    --output="$root/usr/share/man/man8/fdlink-front-shops.8" \
    "$here/packaging/front/fdlink-front-shops"
gzip -n -9 "$root/usr/share/man/man8/fdlink-front-shops.8"

# copyright without the desktop programs' note on their libraries; the changelog.
install -d -m 0755 "$root/usr/share/doc/$package"
awk '/^Comment:/ { skip = 1; next } skip && /^ / { next } { skip = 0; print }' "$copyright" \
    >"$root/usr/share/doc/$package/copyright"
install -m 0644 "$changelog" "$root/usr/share/doc/$package/changelog.gz"
chmod 0644 "$root/usr/share/doc/$package/copyright"

(cd "$root" && find etc -type f | sed 's|^|/|' | sort) >"$root/DEBIAN/conffiles"
(cd "$root" && find usr etc -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: all
Maintainer: $maintainer
Installed-Size: $size
Depends: python3
Recommends: prometheus, prometheus-alertmanager, nginx, libnginx-mod-http-js
Suggests: apache2-utils
Section: net
Priority: optional
Description: receiver side of fdlink's monitoring of many shops
 For the service company that watches the fiscal devices of many shops
 from one Prometheus server, to which each shop PC's fdlink-query pushes
 its devices' status. It holds the alerting rules and an Alertmanager
 example (in /usr/share/fdlink/prometheus), the fleet's console pages for
 Prometheus (in /etc/prometheus/consoles), and the receiver's front for
 nginx with its njs module: a site, not enabled, that lets a shop's
 credential push its own shop's series alone and administrators read,
 which also tells Prometheus the shops enrolled, and fdlink-front-shops,
 which keeps the shops' credentials.
 .
 The programs of the shop PC are in the package fdlink.
EOF
find "$root" -type d -exec chmod 0755 {} +
deb=$out/${package}_${version}_all.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"

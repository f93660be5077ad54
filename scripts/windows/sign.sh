#!/usr/bin/env bash
# Authenticode-signs Windows files in place with osslsigncode, when a code-signing
# certificate is given:
#   sign.sh FILE...
#
#   FDLINK_SIGN_PKCS12         the certificate and its private key, a PKCS#12 file (.p12/.pfx)
#   FDLINK_SIGN_PASSWORD_FILE  a file whose first line is that file's password (optional)
#   FDLINK_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server (optional), so that the
#                              signatures stay valid after the certificate expires
#
# Without FDLINK_SIGN_PKCS12 it signs nothing and exits 0; the caller says "not signed".
# Each file is signed with SHA-256 and the product's name and is replaced only once its
# signed copy is complete.
set -euo pipefail
[ -n "${FDLINK_SIGN_PKCS12-}" ] || exit 0
fail() {
    echo "sign.sh: $*" >&2
    exit 1
}
[ -r "$FDLINK_SIGN_PKCS12" ] || fail "cannot read FDLINK_SIGN_PKCS12=$FDLINK_SIGN_PKCS12"
options=(-pkcs12 "$FDLINK_SIGN_PKCS12" -h sha256 -n fdlink)
if [ -n "${FDLINK_SIGN_PASSWORD_FILE-}" ]; then
    [ -r "$FDLINK_SIGN_PASSWORD_FILE" ] ||
        fail "cannot read FDLINK_SIGN_PASSWORD_FILE=$FDLINK_SIGN_PASSWORD_FILE"
    options+=(-readpass "$FDLINK_SIGN_PASSWORD_FILE")
fi
if [ -n "${FDLINK_SIGN_TIMESTAMP_URL-}" ]; then
    options+=(-ts "$FDLINK_SIGN_TIMESTAMP_URL")
fi
for file in "$@"; do
    osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >"$file.sign-log" 2>&1 || {
        cat "$file.sign-log" >&2
        rm -f "$file.signed" "$file.sign-log"
        fail "signing $file failed"
    }
    mv "$file.signed" "$file"
    rm -f "$file.sign-log"
done

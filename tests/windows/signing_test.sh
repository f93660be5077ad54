#!/usr/bin/env bash
# Signing the Windows package, with a throwaway certificate made here:
#   signing_test.sh BUILD_DIR SYSROOT
# Makes a self-signed code-signing certificate in a PKCS#12 file with a password file, and a
# timestamp authority of its own served on 127.0.0.1 (openssl ts behind a small HTTP
# server), then packs the build with scripts/windows/pack.sh into a folder of its own with
# FDLINK_SIGN_PKCS12, FDLINK_SIGN_PASSWORD_FILE and FDLINK_SIGN_TIMESTAMP_URL set.
# osslsigncode verify must then accept every program and DLL of the package, in the zip as
# well, and the installer, each signed by that certificate and timestamped; and it must
# refuse them against another certificate, and refuse the build's own installer when that
# was made without a certificate.
# Nothing of this is kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
build=$(realpath "$1")
sysroot=$(realpath "$2")
work=$(mktemp -d /tmp/fdlink-sign.XXXXXX)
server=""
cleanup() {
    if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "$root/scripts/lib/checks.sh"

# The code-signing certificate, its PKCS#12 file and the file with its password.
cd "$work"
password="throwaway-$RANDOM$RANDOM"
printf '%s\n' "$password" >password.txt
cat >signer.cnf <<'EOF'
[req]
distinguished_name = name
x509_extensions = ext
prompt = no
[name]
CN = fdlink test signer
O = fdlink tests
[ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, codeSigning
subjectKeyIdentifier = hash
EOF
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -config signer.cnf -keyout signer.key \
    -out signer.pem 2>/dev/null
openssl pkcs12 -export -in signer.pem -inkey signer.key -out signer.p12 \
    -passout file:password.txt
# Another one, that signed nothing.
sed 's/fdlink test signer/someone else/' signer.cnf >other.cnf
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -config other.cnf -keyout other.key \
    -out other.pem 2>/dev/null

# The timestamp authority: its certificate, openssl's configuration, and the server.
cat >tsa.cnf <<'EOF'
[req]
distinguished_name = name
x509_extensions = ext
prompt = no
[name]
CN = fdlink test timestamps
[ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
[tsa]
default_tsa = tsa_config
[tsa_config]
dir = .
serial = ./tsa.serial
signer_cert = ./tsa.pem
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
EOF
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -config tsa.cnf -keyout tsa.key \
    -out tsa.pem 2>/dev/null
echo 01 >tsa.serial
cat >tsa_server.py <<'EOF'
import http.server, os, subprocess, sys
class Stamp(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with open("query.tsq", "wb") as f:
            f.write(query)
        subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile",
                        "query.tsq", "-out", "reply.tsr"], check=True, capture_output=True)
        with open("reply.tsr", "rb") as f:
            reply = f.read()
        with open("stamps.log", "a") as f:
            f.write("stamp\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
httpd = http.server.HTTPServer(("127.0.0.1", 0), Stamp)
with open("port.txt", "w") as f:
    f.write(str(httpd.server_port))
httpd.serve_forever()
EOF
python3 tsa_server.py &
server=$!
for _ in $(seq 50); do [ -s port.txt ] && break; sleep 0.1; done

FDLINK_SIGN_PKCS12=$work/signer.p12 FDLINK_SIGN_PASSWORD_FILE=$work/password.txt \
    FDLINK_SIGN_TIMESTAMP_URL=http://127.0.0.1:$(cat port.txt)/ \
    bash "$root/scripts/windows/pack.sh" "$build" "$sysroot" --out "$work/out" --no-try \
    >pack.log 2>&1 || { cat pack.log; echo "FAILED: pack.sh with a certificate"; exit 1; }
grep -E '^(Signed|not signed)' pack.log

mapfile -t files < <(find "$work/out/package" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
msi=$(echo "$work"/out/fdlink-*-x64.msi)
check '[ ${#files[@]} -ge 10 ] && [ -f "$msi" ]' "the package has ${#files[@]} programs and DLLs, and the installer"
verified() { # file, trusted certificate: osslsigncode verify's verdict, its output kept
    osslsigncode verify -in "$1" -CAfile "$2" -TSA-CAfile tsa.pem >verify.log 2>&1
}
for file in "${files[@]}" "$msi"; do
    name=${file#$work/out/}
    check 'verified "$file" signer.pem && grep -q "CN=fdlink test signer" verify.log &&
        grep -q "CN=fdlink test timestamps" verify.log &&
        grep -q "Timestamp Server Signature verification: ok" verify.log' \
        "$name is signed and timestamped"
done
check '[ "$(wc -l <stamps.log)" -eq $((${#files[@]} + 1)) ]' \
    "the timestamp server stamped each of them once ($(wc -l <stamps.log))"
check '! verified "$work/out/package/fdlink-"*"/fdlink.exe" other.pem' \
    "another certificate does not verify fdlink.exe"
check '! verified "$msi" other.pem' "nor the installer"
if [ -z "${FDLINK_SIGN_PKCS12-}" ]; then
    unsigned=$(echo "$build"/fdlink-*-x64.msi)
    check '! verified "$unsigned" signer.pem && grep -qi "no signature" verify.log' \
        "the build's own installer, made without a certificate, has no signature"
fi
# What the zip holds is what was signed.
mkdir unzipped
(cd unzipped && unzip -q "$work"/out/fdlink-*-win64.zip)
check 'diff -r "$work/out/package" unzipped >/dev/null' "the zip holds the signed files"

if [ $failures -gt 0 ]; then
    echo "signing_test.sh: $failures checks FAILED"
    exit 1
fi
echo "signing_test.sh: every check passed"

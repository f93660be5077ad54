#!/usr/bin/env bash
# Builds the Windows programs on this Linux machine, tests them under Wine, packs the
# installer and the zip, and tests those.
#
#   bash scripts/windows.sh             everything: sysroot (once), build, tests, installer
#                                       and zip, their tests
#   bash scripts/windows.sh --if-built  the same, but only when the sysroot is already
#                                       built; otherwise say so and stop (the test command)
#
# The sysroot (Qt, SQLCipher, OpenSSL, libsodium, GoogleTest for Windows, from Debian's
# sources) is built once into a cache (scripts/windows/sysroot.sh; FDLINK_WIN_CACHE or
# FDLINK_WIN_SYSROOT move it). WIN_BUILD_DIR (default build-win) is the cross build,
# WIN_HOST_BUILD_DIR (default build-win-host) the Linux build of the simulator the tests
# talk to. The installer fdlink-VERSION-x64.msi and the zip fdlink-VERSION-win64.zip land in
# WIN_BUILD_DIR; with a code-signing certificate (FDLINK_SIGN_PKCS12, see
# scripts/windows/sign.sh) they are signed. FDLINK_JOBS sets the parallel jobs (default: cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
step() { echo "== [windows $((SECONDS - started)) s] $*"; }

if_built=0
[ "${1-}" = "--if-built" ] && if_built=1

if [ $if_built = 1 ]; then
    if ! sysroot=$(bash scripts/windows/sysroot.sh --check 2>/dev/null | tail -n 1); then
        echo "== Windows tests SKIPPED: the Windows sysroot is not built yet." \
             "Run 'bash scripts/windows.sh' once (about 10 minutes on 15 cores) to build it."
        exit 0
    fi
fi

step "packages"
bash scripts/deps.sh
bash scripts/windows/deps.sh

step "sysroot"
sysroot=$(bash scripts/windows/sysroot.sh | tail -n 1)
echo "sysroot: $sysroot"

jobs=${FDLINK_JOBS:-$(nproc)}
host=${WIN_HOST_BUILD_DIR:-build-win-host}
build=${WIN_BUILD_DIR:-build-win}

step "the simulator for Linux"
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFDLINK_TESTS=OFF >/dev/null
cmake --build "$host" --parallel "$jobs" --target devsim

step "cross-build for Windows"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DFDLINK_WIN_SYSROOT="$sysroot" >/dev/null
cmake --build "$build" --parallel "$jobs"

step "tests under Wine"
bash scripts/windows/run-tests.sh "$build" "$sysroot" "$host/tools/devsim/devsim" --timeout 300 \
    --parallel "$jobs"

step "installer and zip"
bash scripts/windows/pack.sh "$build" "$sysroot"

step "the installer under Wine: install, upgrade, the window, downgrade, uninstall"
bash tests/windows/installer_test.sh "$build" "$host/tools/devsim/devsim"

step "signing, with a throwaway certificate"
bash tests/windows/signing_test.sh "$build" "$sysroot"
step "done"

#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds
# (default 20), starting from the seed corpus in fuzz/corpus. A crash fails the run and
# leaves its input in the build folder (crash-*).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-20}
build=${FUZZ_BUILD_DIR:-build-fuzz}

if ! command -v clang++-14 >/dev/null || ! dpkg-query -W libclang-rt-14-dev >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-14 libclang-rt-14-dev
fi

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel

status=0
for name in fuzz_sendcmd fuzz_send0d fuzz_sendcmd1b fuzz_status fuzz_monitoring; do
    mkdir -p "$build/corpus/${name#fuzz_}"
    echo "== $name for ${seconds}s"
    if ! (cd "$build" && "./$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
            "corpus/${name#fuzz_}" "$root/fuzz/corpus/${name#fuzz_}" 2>"$name.log"); then
        status=1
        tail -n 40 "$build/$name.log"
    fi
    grep -E '^Done' "$build/$name.log" || true
done
exit $status

#!/usr/bin/env bash
# Builds the fuzz targets with clang (the main build with -DFDLINK_FUZZ=ON, only the fuzz
# targets and the library targets they link) and runs each for the given number of seconds
# (default 20), starting from the seed corpus in fuzz/corpus. A crash fails the run and
# leaves its input in the build folder (crash-*). FDLINK_JOBS sets the parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-20}
build=${FUZZ_BUILD_DIR:-build-fuzz}

. scripts/lib/apt.sh
apt_install clang-14 libclang-rt-14-dev

# A folder configured from fuzz/ alone, as it was once built, is configured afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# The tests are left out: the fuzz targets need only the core, the simulator's replies and
# the scripted link.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFDLINK_FUZZ=ON -DFDLINK_TESTS=OFF -DFDLINK_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${FDLINK_JOBS:-$(nproc)}" --target fuzz

status=0
for name in fuzz_sendcmd fuzz_send0d fuzz_sendcmd1b fuzz_status fuzz_monitoring fuzz_replay \
    fuzz_request_parser; do
    mkdir -p "$build/corpus/${name#fuzz_}"
    echo "== $name for ${seconds}s"
    if ! (cd "$build" && "fuzz/$name" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
            "corpus/${name#fuzz_}" "$root/fuzz/corpus/${name#fuzz_}" 2>"$name.log"); then
        status=1
        tail -n 40 "$build/$name.log"
    fi
    grep -E '^Done' "$build/$name.log" || true
done
exit $status

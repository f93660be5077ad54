#!/usr/bin/env bash
# Builds everything and runs every test: first the check of the links between README.md and
# the documents in docs/ (scripts/check_links.py), the format check of the C++ files
# (scripts/format.sh --check), then the normal build, the same tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short run of each fuzz target, and the
# Windows build's tests under Wine once its sysroot is built (scripts/windows.sh builds it;
# without it they are skipped, and the run says so).
# FUZZ_SECONDS sets the fuzzing time per target (default 20; 0 skips it), FDLINK_JOBS the
# parallel build and test jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

echo "== links between the documents"
python3 scripts/check_links.py

echo "== format check"
bash scripts/format.sh --check

export QT_QPA_PLATFORM=offscreen
jobs=${FDLINK_JOBS:-$(nproc)}

run_suite() { # build folder, extra cmake arguments...
    local build=$1
    shift
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$build" --parallel "$jobs"
    bash scripts/with-keyring.sh ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
}

echo "== tests"
run_suite "${BUILD_DIR:-build}"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Leak checking is off: Qt and fontconfig keep process-lifetime allocations on purpose.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite "${ASAN_BUILD_DIR:-build-asan}" -DFDLINK_SANITIZE=ON

seconds=${FUZZ_SECONDS:-20}
if [ "$seconds" != 0 ]; then
    echo "== fuzzing, ${seconds}s per target"
    bash scripts/fuzz.sh "$seconds"
fi

echo "== Windows build, tests under Wine"
bash scripts/windows.sh --if-built

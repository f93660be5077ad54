#!/usr/bin/env bash
# Makes docs/prometheus-alerts.png and docs/prometheus-turnover.png (or the same in DIR):
# Prometheus' alerts page and its table of each device's turnover during the end-to-end
# test of the metrics (tests/prometheus/prometheus_e2e_test.py), and
# docs/prometheus-console.png, the console page of the fleet during the end-to-end test of
# the push (tests/prometheus/remote_write_e2e_test.py), taken by headless Chromium.
#
#   bash scripts/prometheus-screenshot.sh [DIR]
#
# Installs chromium when it is missing (with sudo unless run as root) and builds what the
# test runs in ${BUILD_DIR:-build}; FDLINK_JOBS sets the parallel build jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath "${1:-$here/docs}")
build=${BUILD_DIR:-$here/build}
bash "$here/scripts/deps.sh"
. "$here/scripts/lib/apt.sh"
apt_install chromium
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${FDLINK_JOBS:-$(nproc)}" --target fdquery appsetup devsim
bash "$here/scripts/with-keyring.sh" python3 "$here/tests/prometheus/prometheus_e2e_test.py" \
    --fdquery "$build/tools/fdquery/fdquery" --appsetup "$build/tools/appsetup/appsetup" \
    --devsim "$build/tools/devsim/devsim" \
    --rules "$here/packaging/prometheus/fdlink-alerts.yml" --screenshots "$out"
bash "$here/scripts/with-keyring.sh" python3 "$here/tests/prometheus/remote_write_e2e_test.py" \
    --fdquery "$build/tools/fdquery/fdquery" --appsetup "$build/tools/appsetup/appsetup" \
    --devsim "$build/tools/devsim/devsim" \
    --rules "$here/packaging/prometheus/fdlink-alerts.yml" \
    --alertmanager-example "$here/packaging/prometheus/alertmanager.yml" \
    --consoles "$here/packaging/prometheus/consoles" --screenshots "$out"

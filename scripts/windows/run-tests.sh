#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, headless, in a throwaway Wine prefix:
#   run-tests.sh BUILD_DIR SYSROOT DEVSIM [CTEST ARGUMENT]...
# BUILD_DIR is the cross build, SYSROOT the folder of its DLLs, DEVSIM the Linux simulator.
# The prefix runs in the Bulgarian locale, so its ANSI code page is 1251 as on the PCs the
# programs are for. COM7 is mapped to a simulator's pseudo-terminal the way a user maps a
# port in Wine, so that the registry's port list shows it; the tests' other simulators run
# through devsim_broker.py.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
export FDLINK_WIN_SYSROOT=$(realpath "$2")
devsim=$(realpath "$3")
shift 3

source "$here/wine-lib.sh"
work=$(mktemp -d /tmp/fdlink-wine.XXXXXX)
export WINEDEBUG=-all
export FDLINK_WINE_LOCALE=bg_BG.UTF-8
mkdir -p "$work/broker"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

started=$SECONDS
# Wine needs a display for its desktop process, which even a program drawing offscreen
# talks to; without one, a program started while many others start may get no windows of
# its own, not even the hidden one behind Qt's timers.
display=:$((100 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
echo "== Wine prefix in $work/prefix"
new_prefix "$work/prefix"

# The mapped port: the simulator's pty as COM7, which Wine then lists under
# HARDWARE\DEVICEMAP\SERIALCOMM.
"$devsim" --link "$work/mapped-pty" >"$work/mapped.out" 2>"$work/mapped.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/mapped.out" ] && break; sleep 0.05; done
map_port COM7 "$work/mapped-pty"
wine_in_locale wineboot >/dev/null 2>&1 || true

# A window that keeps Wine's desktop process alive for the whole run, so that it starts
# once, not again at every test program that comes after a moment with none.
wine_in_locale notepad >/dev/null 2>&1 &
pids+=($!)

python3 "$here/devsim_broker.py" --folder "$work/broker" --devsim "$devsim" \
    --dosdevices "$WINEPREFIX/dosdevices" &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/broker/broker.ready" ] && break; sleep 0.05; done
[ -e "$work/broker/broker.ready" ] || { echo "the devsim broker did not start"; exit 1; }
echo "== prefix ready in $((SECONDS - started)) s"

export FDTEST_DEVSIM_BROKER="Z:${work//\//\\}\\broker"
export FDTEST_MAPPED_PORT=COM7
# The Credential Manager of the throwaway prefix is the throwaway store.
export FDLINK_TEST_KEYRING=wine
export QT_QPA_PLATFORM=offscreen
# Under load Wine now and then ends a program by a signal on its way out, after its test
# has passed; a failed test runs once more, so that a real fault is one that fails twice.
ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 "$@"

#!/usr/bin/env bash
# Builds the programs, installs them into a throwaway folder and runs the installed
# fdlink against the installed fdlink-devsim, in a throwaway setup made with the installed
# fdlink-setup: its own settings folder, credential store and database, all removed at
# the end. Your real settings and keyring are never touched.
#
# With a display: fdlink starts, you type the printed login password, then the printed port
# into the port field, select it and press "Open".
# Without one (or with --screenshot FILE): it runs under Xvfb, does those steps itself and
# writes a screenshot of the filled main window to FILE (default docs/app-main.png).
# With --setup-screenshot FILE: fdlink starts under Xvfb on a PC that is not set up, its
# setup window is filled in with the keyboard, and a screenshot of it is written to FILE
# (default docs/setup-window.png).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${FDLINK_DEMO_INSIDE-}" != 1 ]; then
    shot=""
    setup_shot=""
    if [ "${1-}" = "--screenshot" ]; then
        shot=$(realpath -m "${2:-docs/app-main.png}")
    elif [ "${1-}" = "--setup-screenshot" ]; then
        setup_shot=$(realpath -m "${2:-docs/setup-window.png}")
    elif [ -z "${DISPLAY-}" ]; then
        shot=$root/docs/app-main.png
    fi
    bash scripts/deps.sh
    build=${BUILD_DIR:-build}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --parallel --target app appsetup devsim crccalc man_pages changelog_gz
    # A private D-Bus session with a throwaway keyring holds the demo's secrets.
    FDLINK_DEMO_INSIDE=1 FDLINK_DEMO_BUILD="$root/$build" FDLINK_DEMO_SHOT="$shot" \
        FDLINK_DEMO_SETUP_SHOT="$setup_shot" exec bash scripts/with-keyring.sh bash "$0"
fi

bin=$FDLINK_DEMO_BUILD
shot=$FDLINK_DEMO_SHOT
setup_shot=${FDLINK_DEMO_SETUP_SHOT-}
source scripts/lib/session.sh
cmake --install "$bin" --prefix "$tmp/prefix" >/dev/null
export PATH="$tmp/prefix/bin:$PATH"
devsim=fdlink-devsim
appsetup=fdlink-setup

if [ -n "$setup_shot" ]; then
    # A PC that is not set up: throwaway settings and data folders, nothing in them.
    export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data
    session_xvfb
    fdlink &
    app=$!
    pids+=("$app")
    setup_win=$(wait_window Настройка "$app")
    sleep 0.5
    xdotool windowfocus --sync "$setup_win" 2>/dev/null || true
    # The database file is offered; past it and its button, the address and the secrets.
    xdotool key --window "$setup_win" Tab Tab
    xdotool type --window "$setup_win" --delay 10 http://127.0.0.1:8080/fdmon3/FDMonitorPort
    for secret in db-password db-password code1234 code1234 login-one login-one; do
        xdotool key --window "$setup_win" Tab
        xdotool type --window "$setup_win" --delay 10 "$secret"
    done
    sleep 0.5
    mkdir -p "$(dirname "$setup_shot")"
    eval "$(xdotool getwindowgeometry --shell "$setup_win")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$setup_shot"
    echo "Screenshot of the setup window: $setup_shot"
    exit 0
fi

session_setup

echo "Simulator port:       $port"
echo "Demo login password:  $login"

if [ -z "$shot" ]; then
    echo "Type the password and Enter; then type the port into the port field, select it"
    echo "and press \"Open\"."
    fdlink
    exit 0
fi

session_xvfb
# The port field shows about eight letters: the picture types the simulator's terminal by
# its own name under /dev ("pts/3"), not by the long path of its link in the throwaway folder.
port=$(readlink -f "$port")
port=${port#/dev/}
fdlink &
app=$!
pids+=("$app")
main_win=$(login_and_open "$app")
sleep 1.5
mkdir -p "$(dirname "$shot")"
eval "$(xdotool getwindowgeometry --shell "$main_win")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
echo "Screenshot of the filled main window: $shot"

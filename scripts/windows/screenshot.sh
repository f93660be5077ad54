#!/usr/bin/env bash
# Screenshots of fdlink.exe under Wine as the operator sees it, in Bulgarian and in English:
#   screenshot.sh BUILD_DIR SYSROOT DEVSIM [FOLDER]      (default FOLDER: docs/)
# writes FOLDER/setup-wine.png and FOLDER/app-main-wine.png (Bulgarian, the default),
# FOLDER/setup-wine-en.png and FOLDER/app-main-wine-en.png (English): the setup window on a
# first start, filled in with the keyboard, and the main window filled from the simulator.
# Each language in a throwaway Wine prefix on a virtual display: English is set with
# fdlink-setup.exe language en before the first start; for the main window fdlink-setup.exe
# sets the PC up, the simulator's pseudo-terminal is mapped to COM7, and the login and
# "Open" are done with xdotool. (tests/windows/installer_test.sh takes the same steps with
# the installed program.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
build=$(realpath "$1")
export FDLINK_WIN_SYSROOT=$(realpath "$2")
devsim=$(realpath "$3")
shots=$(realpath -m "${4:-$root/docs}")
program() { # the path of a program of the build by its target
    python3 -c 'import json, sys
print(next(p["path"] for p in json.load(open(sys.argv[1]))["programs"] if p["target"] == sys.argv[2]))' \
        "$build/windows/programs.json" "$1"
}

# The throwaway folder, the virtual display and the window helpers of demo.sh.
source "$root/scripts/lib/session.sh"
source "$here/wine-lib.sh"
trap '"$wineserver" -k 2>/dev/null || true; session_cleanup' EXIT
export WINEDEBUG=-all LC_ALL=bg_BG.UTF-8
session_xvfb
mkdir -p "$shots"

run() { bash "$here/wine-run.sh" "$@"; }
url=http://127.0.0.1:8080/fdmon3/FDMonitorPort

for lang in bg en; do
    suffix=""
    [ $lang = bg ] || suffix=-$lang
    new_prefix "$tmp/prefix-$lang"
    if [ $lang = en ]; then
        run "$(program appsetup)" language en >/dev/null
    fi

    # A first start: the setup window, its fields filled past the database file.
    setup_title=$([ $lang = en ] && echo Setup || echo Настройка)
    run "$(program app)" &
    app=$!
    pids+=("$app")
    setup_win=$(wait_window "$setup_title" "$app")
    sleep 1.5
    xdotool windowfocus --sync "$setup_win" 2>/dev/null || true
    xdotool key Tab Tab
    xdotool type --delay 20 "$url"
    for secret in db-password db-password code1234 code1234 login-one login-one; do
        xdotool key Tab
        xdotool type --delay 20 "$secret"
    done
    sleep 1
    window_shot "$setup_win" "$shots/setup-wine$suffix.png"
    "$wineserver" -k 2>/dev/null || true
    wait "$app" 2>/dev/null || true

    # Set up, and the main window on the simulator.
    "$devsim" --link "$tmp/pty-$lang" --url "$url" >"$tmp/devsim-$lang.out" \
        2>"$tmp/devsim-$lang.log" &
    pids+=($!)
    for _ in $(seq 1 50); do [ -s "$tmp/devsim-$lang.out" ] && break; sleep 0.1; done
    map_port COM7 "$tmp/pty-$lang"
    mkdir -p "$WINEPREFIX/drive_c/fdlink"
    login=demo-$RANDOM
    printf '%s\n%s\n' "db-$RANDOM$RANDOM" "code$RANDOM" |
        run "$(program appsetup)" init --database 'C:\fdlink\Temp.db' --monitor-url "$url" \
            --stdin >/dev/null
    printf '%s\n' "$login" | run "$(program appsetup)" passwd add --stdin >/dev/null
    run "$(program app)" &
    app=$!
    pids+=("$app")
    main_win=$(open_port "$app" "$login" COM7)
    window_shot "$main_win" "$shots/app-main-wine$suffix.png"
    "$wineserver" -k 2>/dev/null || true
    wait "$app" 2>/dev/null || true
done
echo "Screenshots of fdlink.exe under Wine in $shots: setup-wine.png, app-main-wine.png," \
    "setup-wine-en.png, app-main-wine-en.png"

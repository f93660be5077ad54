#!/usr/bin/env bash
# A screenshot of fdlink.exe under Wine, filled from the simulator, as the operator sees it:
#   screenshot.sh BUILD_DIR SYSROOT DEVSIM [FILE]      (default FILE: docs/app-main-wine.png)
# In a throwaway Wine prefix on a virtual display: fdlink-setup.exe sets it up, the
# simulator's pseudo-terminal is mapped to COM7, and the login and "Open" are done with
# xdotool. (tests/windows/installer_test.sh takes the same steps with the installed program.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
build=$(realpath "$1")
export FDLINK_WIN_SYSROOT=$(realpath "$2")
devsim=$(realpath "$3")
shot=$(realpath -m "${4:-$root/docs/app-main-wine.png}")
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

run() { bash "$here/wine-run.sh" "$@"; }
new_prefix "$tmp/prefix"
url=http://127.0.0.1:8080/fdmon3/FDMonitorPort
"$devsim" --link "$tmp/pty" --url "$url" >"$tmp/devsim.out" 2>"$tmp/devsim.log" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$tmp/devsim.out" ] && break; sleep 0.1; done
map_port COM7 "$tmp/pty"

mkdir -p "$WINEPREFIX/drive_c/fdlink"
login=demo-$RANDOM
printf '%s\n%s\n' "db-$RANDOM$RANDOM" "code$RANDOM" |
    run "$(program appsetup)" init --database 'C:\fdlink\Temp.db' --monitor-url "$url" --stdin \
        >/dev/null
printf '%s\n' "$login" | run "$(program appsetup)" passwd add --stdin >/dev/null

# The real Windows platform of Qt, drawn by Wine on the virtual display.
run "$(program app)" &
app=$!
pids+=("$app")
main_win=$(open_port "$app" "$login" COM7)
mkdir -p "$(dirname "$shot")"
window_shot "$main_win" "$shot"
echo "Screenshot of fdlink.exe under Wine: $shot"

#!/usr/bin/env bash
# A screenshot of app.exe under Wine, filled from the simulator, as the operator sees it:
#   screenshot.sh BUILD_DIR SYSROOT DEVSIM [FILE]      (default FILE: docs/app-main-wine.png)
# In a throwaway Wine prefix on a virtual display: appsetup.exe sets it up, the simulator's
# pseudo-terminal is mapped to COM7, and the login and "Open" are done with xdotool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
build=$(realpath "$1")
export FDLINK_WIN_SYSROOT=$(realpath "$2")
devsim=$(realpath "$3")
shot=$(realpath -m "${4:-$root/docs/app-main-wine.png}")

# The throwaway folder, the virtual display and the window helpers of demo.sh.
source "$root/scripts/lib/session.sh"
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; session_cleanup' EXIT
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all LC_ALL=bg_BG.UTF-8
session_xvfb

run() { bash "$here/wine-run.sh" "$@"; }
/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1
url=http://127.0.0.1:8080/fdmon3/FDMonitorPort
"$devsim" --link "$tmp/pty" --url "$url" >"$tmp/devsim.out" 2>"$tmp/devsim.log" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$tmp/devsim.out" ] && break; sleep 0.1; done
/usr/lib/wine/wine64 reg add 'HKLM\Software\Wine\Ports' /v COM7 /t REG_SZ /d "$tmp/pty" /f >/dev/null
/usr/lib/wine/wineserver -k
/usr/lib/wine/wineserver -w

mkdir -p "$WINEPREFIX/drive_c/fdlink"
login=demo-$RANDOM
printf '%s\n%s\n' "db-$RANDOM$RANDOM" "code$RANDOM" |
    run "$build/tools/appsetup/appsetup.exe" init --database 'C:\fdlink\Temp.db' \
        --monitor-url "$url" --stdin >/dev/null
printf '%s\n' "$login" | run "$build/tools/appsetup/appsetup.exe" passwd add --stdin >/dev/null

# The real Windows platform of Qt, drawn by Wine on the virtual display.
bash "$here/wine-run.sh" "$build/app/app.exe" &
app=$!
pids+=("$app")

login_win=$(wait_window Login "$app")
sleep 1
xdotool windowfocus --sync "$login_win" 2>/dev/null || true
xdotool type --delay 40 "$login"
xdotool key Return
main_win=$(wait_window App "$app")
sleep 1.5
xdotool windowfocus --sync "$main_win" 2>/dev/null || true
# The first port of the list (COM1 or COM7): type COM7 over it and select it.
xdotool key ctrl+a
xdotool type --delay 40 COM7
xdotool key ctrl+a
xdotool mousemove --window "$main_win" 148 24 click 1
sleep 2
# The port as plain text rather than selected.
xdotool key End
sleep 0.5
mkdir -p "$(dirname "$shot")"
eval "$(xdotool getwindowgeometry --shell "$main_win")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
echo "Screenshot of app.exe under Wine: $shot"

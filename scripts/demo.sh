#!/usr/bin/env bash
# Builds the programs and runs app against the device simulator, in a throwaway setup:
# its own settings folder, credential store and database, all removed at the end. Your
# real settings and keyring are never touched.
#
# With a display: app starts, you type the printed login password, then the printed port
# into the port field, and press "Open".
# Without one (or with --screenshot FILE): it runs under Xvfb, does those steps itself and
# writes a screenshot of the filled main window to FILE (default docs/app-main.png).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

shot=""
if [ "${1-}" = "--screenshot" ]; then
    shot=$(realpath -m "${2:-docs/app-main.png}")
elif [ -z "${DISPLAY-}" ]; then
    shot=$root/docs/app-main.png
fi

if [ "${FDLINK_DEMO_INSIDE-}" != 1 ]; then
    bash scripts/deps.sh
    if [ -n "$shot" ]; then
        missing=()
        for p in xdotool imagemagick; do
            dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
        done
        if [ ${#missing[@]} -gt 0 ]; then
            sudo=""
            [ "$(id -u)" -eq 0 ] || sudo="sudo"
            $sudo apt-get update -qq
            DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
        fi
    fi
    build=${BUILD_DIR:-build}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --parallel --target app appsetup devsim crccalc
    # A private D-Bus session with a throwaway keyring holds the demo's secrets.
    FDLINK_DEMO_INSIDE=1 FDLINK_DEMO_BUILD="$root/$build" FDLINK_DEMO_SHOT="$shot" \
        exec bash scripts/with-keyring.sh bash "$0" "$@"
fi

bin=$FDLINK_DEMO_BUILD
shot=$FDLINK_DEMO_SHOT
tmp=$(mktemp -d /tmp/fdlink-demo.XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$tmp/config
random_word() { # N lower-case letters
    local letters=abcdefghijklmnopqrstuvwxyz word="" i
    for ((i = 0; i < $1; i++)); do word+=${letters:RANDOM%26:1}; done
    echo "$word"
}
db_password=$(head -c 18 /dev/urandom | base64)
access_code="$(random_word 7)$((RANDOM % 10))"
login=$(random_word 4)-$(random_word 4)

url=http://127.0.0.1:8080/fdmon3/FDMonitorPort
"$bin/tools/devsim/devsim" --link "$tmp/ttyDEMO" --url "$url" >"$tmp/devsim.port" 2>"$tmp/devsim.log" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$tmp/devsim.port" ] && break; sleep 0.1; done
port=$(head -n 1 "$tmp/devsim.port")

printf '%s\n%s\n' "$db_password" "$access_code" |
    "$bin/tools/appsetup/appsetup" init --database "$tmp/Temp.db" --monitor-url "$url" --stdin >/dev/null
printf '%s\n' "$login" | "$bin/tools/appsetup/appsetup" passwd add --stdin >/dev/null

echo "Simulator port:       $port"
echo "Demo login password:  $login"

if [ -z "$shot" ]; then
    echo "Type the password and Enter, then the port into the port field and press \"Open\"."
    "$bin/app/app"
    exit 0
fi

# Headless: a virtual display, and the same steps done with xdotool.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
unset QT_QPA_PLATFORM

"$bin/app/app" &
app=$!
pids+=("$app")

wait_window() { # title
    for _ in $(seq 1 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "demo: window \"$1\" did not appear" >&2
    exit 1
}

login_win=$(wait_window Login)
xdotool windowfocus --sync "$login_win" 2>/dev/null || true
xdotool type --window "$login_win" --delay 20 "$login"
xdotool key --window "$login_win" Return
main_win=$(wait_window App)
sleep 0.5
xdotool windowfocus --sync "$main_win" 2>/dev/null || true
xdotool key --window "$main_win" ctrl+a
xdotool type --window "$main_win" --delay 10 "$port"
xdotool key --window "$main_win" ctrl+a
xdotool mousemove --window "$main_win" 148 24 click 1
sleep 1.5
mkdir -p "$(dirname "$shot")"
eval "$(xdotool getwindowgeometry --shell "$main_win")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
echo "Screenshot of the filled main window: $shot"
kill "$app" 2>/dev/null || true

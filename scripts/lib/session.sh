# Shared by demo.sh and bench.sh: a throwaway setup for app (settings folder, credential
# store entries, database, simulator) and a virtual display with xdotool steps. Source it
# inside scripts/with-keyring.sh, with $bin set to a build folder, or with $devsim and
# $appsetup set to the commands to run instead of the build folder's programs.

tmp=$(mktemp -d /tmp/fdlink-session.XXXXXX)
pids=()
session_cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap session_cleanup EXIT

session_fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

random_word() { # N lower-case consonants (no vowels, so no accidental words)
    local letters=bcdfghjkmnpqrstvwxz word="" i
    for ((i = 0; i < $1; i++)); do word+=${letters:RANDOM%${#letters}:1}; done
    echo "$word"
}

# Starts devsim behind the stable path $tmp/ttySIM with the given extra options and
# prepares app's settings, secrets and database for it. Sets port, url and login.
session_setup() {
    url=http://127.0.0.1:8080/fdmon3/FDMonitorPort
    export XDG_CONFIG_HOME=$tmp/config
    "${devsim:-$bin/tools/devsim/devsim}" --link "$tmp/ttySIM" --url "$url" "$@" \
        >"$tmp/devsim.port" 2>"$tmp/devsim.log" &
    pids+=($!)
    for _ in $(seq 1 50); do [ -s "$tmp/devsim.port" ] && break; sleep 0.1; done
    port=$(head -n 1 "$tmp/devsim.port")
    [ -n "$port" ] || session_fail "the simulator did not start: $(cat "$tmp/devsim.log")"

    local db_password access_code
    db_password=$(head -c 18 /dev/urandom | base64)
    access_code="$(random_word 7)$((RANDOM % 10))"
    login=$(random_word 4)-$(random_word 4)
    printf '%s\n%s\n' "$db_password" "$access_code" |
        "${appsetup:-$bin/tools/appsetup/appsetup}" init --database "$tmp/Temp.db" --monitor-url "$url" \
            --stdin >/dev/null
    printf '%s\n' "$login" | "${appsetup:-$bin/tools/appsetup/appsetup}" passwd add --stdin >/dev/null
}

# A virtual display for app.
session_xvfb() {
    local display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
    pids+=($!)
    export DISPLAY=$display
    for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    unset QT_QPA_PLATFORM
}

# Waits for the visible window titled $1 of the program with pid $2; prints its id.
wait_window() {
    local id
    for _ in $(seq 1 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) &&
            [ -n "$id" ] && { echo "$id"; return; }
        kill -0 "$2" 2>/dev/null || session_fail "app ended before its \"$1\" window showed"
        sleep 0.1
    done
    session_fail "window \"$1\" did not appear"
}

# What the operator does: types the login password, then types the port into the port
# field, selects it (only the selected text is taken) and presses "Open". Prints the main
# window's id.
login_and_open() { # app pid
    local login_win main_win
    login_win=$(wait_window Login "$1")
    xdotool windowfocus --sync "$login_win" 2>/dev/null || true
    xdotool type --window "$login_win" --delay 20 "$login"
    xdotool key --window "$login_win" Return
    main_win=$(wait_window App "$1")
    sleep 0.5
    xdotool windowfocus --sync "$main_win" 2>/dev/null || true
    xdotool key --window "$main_win" ctrl+a
    xdotool type --window "$main_win" --delay 10 "$port"
    xdotool key --window "$main_win" ctrl+a
    xdotool mousemove --window "$main_win" 148 24 click 1
    echo "$main_win"
}

# Shared by the scripts that run the Windows programs under Wine, each in a prefix of its
# own (run-tests.sh, screenshot.sh, pack.sh, tests/windows/installer_test.sh). Source it.

wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# Wine in the locale FDLINK_WINE_LOCALE when that is set (as wine-run.sh runs it).
wine_in_locale() { env ${FDLINK_WINE_LOCALE:+LC_ALL=$FDLINK_WINE_LOCALE} "$wine64" "$@"; }

# new_prefix DIR: makes a new prefix in DIR the current one (WINEPREFIX) and gives it the
# font the programs' windows are drawn in, Tahoma, as every Windows PC has it: Wine's own
# Tahoma (fonts-wine), copied into the prefix's Fonts folder, since Debian's Wine 8 does
# not find its own fonts where fonts-wine puts them (its font trace shows it opening
# "Z:\usr\share\wine\../fonts\", which fails). Without Tahoma, Qt falls back to the first
# family of its list that the prefix has: with fonts-dejavu-extra installed that is DejaVu
# Math TeX Gyre, whose line (4.3 em) does not fit the port field, which then shows no text
# at all. wineboot's output goes to DIR.log, and is shown when it fails.
new_prefix() {
    export WINEPREFIX=$1
    wine_in_locale wineboot -i >"$1.log" 2>&1 || {
        cat "$1.log"
        return 1
    }
    local font
    for font in /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf; do
        [ -r "$font" ] || {
            echo "wine-lib.sh: $font is missing (fonts-wine; scripts/windows/deps.sh installs it)" >&2
            return 1
        }
        cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
    done
}

# map_port COMn PATH: maps the COM port to PATH (a simulator's pseudo-terminal) the way a
# user maps one in Wine, and restarts the wine server, after which Wine lists the port under
# HARDWARE\DEVICEMAP\SERIALCOMM.
map_port() {
    wine_in_locale reg add 'HKLM\Software\Wine\Ports' /v "$1" /t REG_SZ /d "$2" /f >/dev/null
    "$wineserver" -k
    "$wineserver" -w
}

# open_port APP_PID LOGIN PORT: what the operator does in fdlink.exe on the virtual display:
# types the login password, then types PORT over the port field's text, selects it (only
# the selected text is taken) and presses "Open"; then moves the cursor to the field's end,
# so that the port shows as plain text. Prints the main window's id. Needs wait_window of
# scripts/lib/session.sh.
open_port() {
    local login_win main_win
    login_win=$(wait_window Login "$1")
    sleep 1
    xdotool windowfocus --sync "$login_win" 2>/dev/null || true
    xdotool type --delay 40 "$2"
    xdotool key Return
    main_win=$(wait_window App "$1")
    sleep 1.5
    xdotool windowfocus --sync "$main_win" 2>/dev/null || true
    xdotool key ctrl+a
    xdotool type --delay 40 "$3"
    xdotool key ctrl+a
    xdotool mousemove --window "$main_win" 148 24 click 1
    sleep 2
    xdotool key End
    sleep 0.5
    echo "$main_win"
}

# window_shot WINDOW FILE: a screenshot of the window as the operator sees it.
window_shot() {
    local WINDOW X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

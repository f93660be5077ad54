#!/usr/bin/env bash
# The Windows installer as a technician uses it, under Wine, in a new prefix in the
# Bulgarian locale on a virtual display:
#   installer_test.sh BUILD_DIR DEVSIM [--screenshots FOLDER]
# BUILD_DIR is a cross build that scripts/windows/pack.sh has packed (its
# fdlink-VERSION-x64.msi and the folder that was made of), DEVSIM the Linux simulator.
# One run carries the checks, in this order:
#   1. an older version (the packed folder under a lower version number, with that version's
#      README.txt and a file the new version no longer has) installs with msiexec /i /qn;
#   2. the new one installs over it: one entry in the list of installed programs, with the
#      new version, and the installed folder holds exactly the packed files;
#   3. what it installed: the uninstall entry's name, version and publisher and the product
#      icon, the Start-menu shortcuts (their Bulgarian names; target, arguments, icon,
#      description), the installed programs' resources, and fdlink-setup.exe --version
#      answered from the installed folder;
#   4. the end-to-end window run: fdlink-setup.exe sets the PC up, and fdlink.exe from the
#      installed folder shows its login window, takes the password, opens COM7, mapped to the
#      simulator, and queries the device (the simulator's request log and fdlink's --trace),
#      with the port's name drawn in the port field;
#   5. a downgrade is refused: exit status 1603 without a user interface, and the box with
#      the installer's message with one; the new version stays as it was;
#   6. msiexec /x removes every file, shortcut and registry key it installed and nothing
#      else: the settings file, the database and the Credential Manager entries stay;
#   7. installed again, fdlink-setup.exe show finds the PC set up.
# It prints the installer's size and how long each msiexec run took. --screenshots FOLDER
# keeps two screenshots there: the installed program's filled window (app-main-wine.png)
# and Wine's Start menu with the fdlink folder open (windows-start-menu.png).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$(dirname "$here")")
build=$(realpath "$1")
devsim=$(realpath "$2")
shift 2
shots=""
if [ "${1-}" = "--screenshots" ]; then
    shots=$(realpath -m "$2")
fi

info=$build/windows/programs.json
field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$info" "$1"; }
version=$(field version)
vendor=$(field vendor)
icons=$(field icons)
msi=$build/fdlink-$version-x64.msi
stage=$build/package/fdlink-$version-win64
[ -f "$msi" ] && [ -d "$stage" ] ||
    { echo "installer_test.sh: no $msi: run scripts/windows/pack.sh first" >&2; exit 1; }

# The throwaway folder, the virtual display and wait_window of demo.sh; the prefix helpers.
source "$root/scripts/lib/session.sh"
source "$root/scripts/windows/wine-lib.sh"
trap '"$wineserver" -k 2>/dev/null || true; session_cleanup' EXIT
export WINEDEBUG=-all FDLINK_WINE_LOCALE=bg_BG.UTF-8
# Shortcuts are not copied into this machine's own menus.
export WINEDLLOVERRIDES="winemenubuilder.exe=d"
# The installed programs find their DLLs and plugins in their own folder, or not at all.
unset WINEPATH WINEQT_PLUGIN_PATH QT_PLUGIN_PATH
session_xvfb

source "$root/scripts/lib/checks.sh"
winpath() { # a Linux path as Wine's drive Z: shows it
    local p=${1//\//\\}
    echo "Z:$p"
}
wine() { wine_in_locale "$@" 2>>"$tmp/wine.log"; }
# Wine hands its programs' exit status on modulo 256: 1603, the installer's "failed", is 67.
failed_status=$((1603 % 256))
seconds_since() { echo "$(date +%s.%N) $1" | awk '{printf "%.1f", $1 - $2}'; }
msiexec() { # what, arguments...: runs msiexec (for 3 minutes at most), prints its time,
    # returns its status
    local what=$1 started status=0
    shift
    started=$(date +%s.%N)
    timeout 180 env ${FDLINK_WINE_LOCALE:+LC_ALL=$FDLINK_WINE_LOCALE} "$wine64" msiexec "$@" \
        2>>"$tmp/wine.log" || status=$?
    echo "msiexec $what: $(seconds_since "$started") s, status $status"
    return $status
}

# What the packed folder holds: relative path and checksum of each file.
listing() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# --- the older version ---------------------------------------------------------------
older=$(python3 -c 'import sys
parts = [int(p) for p in sys.argv[1].split(".")]
while parts and parts[-1] == 0: parts.pop()
if not parts: sys.exit("no version below " + sys.argv[1])
parts[-1] -= 1
print(".".join(map(str, parts + [999] * (3 - len(parts)))))' "$version")
mkdir -p "$tmp/older"
cp -r "$stage" "$tmp/older/fdlink"
sed -i "s/$version/$older/" "$tmp/older/fdlink/README.txt"
echo "gone in $version" >"$tmp/older/fdlink/older-only.txt"
python3 "$root/scripts/windows/msi.py" --info "$info" --stage "$tmp/older/fdlink" \
    --version "$older" --out "$tmp/older.msi" >/dev/null
echo "$(basename "$msi"): $(du -k "$msi" | cut -f1) KiB ($(stat -c %s "$msi") bytes); older one $older"

# --- a new prefix, COM7 mapped to the simulator ----------------------------------------
new_prefix "$tmp/prefix"
drive_c=$WINEPREFIX/drive_c
url=http://127.0.0.1:8080/fdmon3/FDMonitorPort
"$devsim" --link "$tmp/pty" --url "$url" --log "$tmp/requests.log" >"$tmp/devsim.out" \
    2>"$tmp/devsim.err" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$tmp/devsim.out" ] && break; sleep 0.1; done
map_port COM7 "$tmp/pty"
snapshot() { (cd "$drive_c" && find . | sort); }
snapshot >"$tmp/before.txt"

folder="$drive_c/Program Files/fdlink"
installed_entries() { wine uninstaller --list | tr -d '\r' | grep -c '|||fdlink$' || true; }
uninstall_key() { # the product's uninstall entry, as "name<TAB>value" lines
    wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" |
        tr -d '\r' | sed -n 's/^    \([A-Za-z]*\)    REG_[A-Z_]*    \(.*\)$/\1\t\2/p'
}
entry() { uninstall_key "$1" | sed -n "s/^$2\t//p"; }
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
new_code=$(product_code "$msi")
old_code=$(product_code "$tmp/older.msi")

# 1. The older version, into a prefix that has none.
msiexec "install $older" /i "$(winpath "$tmp/older.msi")" /qn || { echo "FAILED: install"; exit 1; }
check '[ "$(installed_entries)" = 1 ] && [ "$(entry "$old_code" DisplayVersion)" = "$older" ]' \
    "$older is installed"
check '[ -f "$folder/older-only.txt" ]' "with its own files"

# 2. The new one over it.
msiexec "upgrade $older to $version" /i "$(winpath "$msi")" /qn || { echo "FAILED: upgrade"; exit 1; }
check '[ "$(installed_entries)" = 1 ]' "one entry in the list of installed programs after the upgrade"
check '[ -z "$(uninstall_key "$old_code")" ]' "the older version's entry is gone"
check '[ "$(listing "$folder")" = "$(listing "$stage")" ]' \
    "the installed folder holds exactly the packed files of $version"

# 3. What it installed.
check '[ "$(entry "$new_code" DisplayName)" = fdlink ]' "the uninstall entry's name is fdlink"
check '[ "$(entry "$new_code" DisplayVersion)" = "$version" ]' "its version is $version"
check '[ "$(entry "$new_code" Publisher)" = "$vendor" ]' "its publisher is $vendor"
product_icon=$(wine reg query 'HKLM\Software\Classes\Installer\Products' /s | tr -d '\r' |
    sed -n 's/^    ProductIcon    REG_SZ    //p')
check 'cmp -s "$(wine winepath -u "$product_icon" | tr -d "\r")" "$icons/fdlink.ico"' \
    "the product's icon is fdlink.ico ($product_icon)"
check 'wine reg query "HKLM\\Software\\fdlink" /v StartMenu >/dev/null' \
    "the Start-menu component's registry value is there"

# Per machine the shortcuts belong in the common Start menu; Wine's installer puts them in
# the user's (it does not look at ALLUSERS there).
menu=""
for candidate in "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/fdlink" \
    "$drive_c"/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs/fdlink; do
    [ -d "$candidate" ] && menu=$candidate
done
check '[ -n "$menu" ]' "the Start-menu folder fdlink: ${menu#$drive_c/}"
# The names are Bulgarian: the installer's database must carry Cyrillic.
calculator_link="fdlink – калкулатор CRC-16.lnk"
guide_link_name="fdlink – ръководство.lnk"
settings_link="fdlink – настройки.lnk"
expected_links=("fdlink.lnk" "$calculator_link" "$guide_link_name")
# grep reads the whole table: with -q it would stop at the first match, and msiinfo, still
# writing, would fail the pipeline on SIGPIPE.
if msiinfo export "$msi" Shortcut | grep '^SetupShortcut' >/dev/null; then
    expected_links+=("$settings_link")
else
    echo "note: this fdlink.exe has no --setup, so the installer has no shortcut to the settings"
fi
check '[ "$(cd "$menu" && ls | sort)" = "$(printf "%s\n" "${expected_links[@]}" | sort)" ]' \
    "the Start-menu folder holds exactly: ${expected_links[*]}"
link_is() { # shortcut, target program, arguments, icon file, description
    local fields
    fields=$(python3 "$here/shell_link.py" "$menu/$1")
    grep -qx "target=C:\\\\Program Files\\\\fdlink\\\\$2" <<<"$fields" &&
        grep -qx "arguments=$3" <<<"$fields" &&
        grep -qxF "description=$5" <<<"$fields" &&
        grep -qx 'workdir=C:\\Program Files\\fdlink\\' <<<"$fields" &&
        cmp -s "$(wine winepath -u "$(sed -n 's/^icon=//p' <<<"$fields")" | tr -d '\r')" "$icons/$4"
}
check 'link_is fdlink.lnk fdlink.exe "" fdlink.ico "Връзка с фискално устройство"' \
    "fdlink.lnk runs fdlink.exe, with its icon and its description in Bulgarian"
check 'link_is "$calculator_link" fdlink-crccalc.exe "" fdlink-crccalc.ico "Показва контролните знаци CRC-16 на текст"' \
    "the calculator's shortcut runs fdlink-crccalc.exe, with its icon"
if [ ${#expected_links[@]} = 4 ]; then
    check 'link_is "$settings_link" fdlink.exe --setup fdlink.ico "Промяна на настройките на fdlink на този компютър"' \
        "the settings' shortcut runs fdlink.exe --setup"
fi
guide_link=$(python3 "$here/shell_link.py" "$menu/$guide_link_name")
check 'grep -qx "target=C:\\\\Program Files\\\\fdlink\\\\doc\\\\guide.html" <<<"$guide_link"' \
    "the guide's shortcut opens doc\\guide.html"
check 'grep -q "<html lang=\"bg\">" "$folder/doc/guide.html" && grep -q "Ръководство за техника" "$folder/doc/guide.html"' \
    "the installed guide is the page in Bulgarian"
check 'for picture in $(grep -o "src=\"[^\"]*\"" "$folder/doc/guide.html" | cut -d\" -f2); do [ -s "$folder/doc/$picture" ] || exit 1; done' \
    "every picture the guide shows is installed beside it"
check 'python3 "$here/resources_test.py" --info "$info" --folder "$folder" >"$tmp/resources.txt"' \
    "the installed programs carry their version, icon and manifest"

installed() { # program, arguments...: run from the installed folder, with nothing else on PATH
    local program=$1
    shift
    wine "C:\\Program Files\\fdlink\\$program" "$@"
}
answer=$(installed fdlink-setup.exe --version | tr -d '\r')
check '[ "$answer" = "fdlink-setup (fdlink) $version" ]' "fdlink-setup.exe --version: $answer"

# 4. Set up, and the window on the simulator.
mkdir -p "$drive_c/fdlink"
login=inst-$RANDOM
printf '%s\n%s\n' "db-$RANDOM$RANDOM" "code$RANDOM" |
    installed fdlink-setup.exe init --database 'C:\fdlink\Temp.db' --monitor-url "$url" \
        --stdin >/dev/null
printf '%s\n' "$login" | installed fdlink-setup.exe passwd add --stdin >/dev/null
settings=$(echo "$drive_c"/users/*/AppData/Roaming/fdlink/app.ini)
check '[ -f "$settings" ] && [ -f "$drive_c/fdlink/Temp.db" ]' "the settings file and the database exist"
credentials() { wine reg query 'HKCU\Software\Wine\Credential Manager' /s | tr -d '\r' | grep -c 'fdlink/' || true; }
stored=$(credentials)
check '[ "$stored" -ge 2 ]' "the two secrets are in the Credential Manager ($stored entries)"

installed fdlink.exe --trace 'C:\fdlink\trace.txt' >"$tmp/app.log" 2>&1 &
app=$!
pids+=("$app")
main_win=$(open_port "$app" "$login" COM7)
for _ in $(seq 1 100); do
    [ "$(wc -l <"$tmp/requests.log" 2>/dev/null || echo 0)" -ge 5 ] && break
    sleep 0.2
done
sleep 1
check '[ "$(wc -l <"$tmp/requests.log")" -ge 5 ]' \
    "the installed fdlink.exe queried the device on COM7 ($(wc -l <"$tmp/requests.log") requests)"
trace=$drive_c/fdlink/trace.txt
check 'grep -q "^== fdlink trace 2, run [0-9-]*: fdlink $version, port COM7" "$trace"' "its trace names fdlink and COM7"
check '[ "$(grep -c "^[0-9-]* \[ *[0-9]* ms\]   < " "$trace")" -ge 5 ] && ! grep -q "^[0-9-]* \[ *[0-9]* ms\]   ! " "$trace"' \
    "every request was answered"
window_shot "$main_win" "$tmp/window.png"
# The port field (ComboBox1 at 24,8, 73 x 21, less its frame and arrow): columns with dark
# pixels are the port's letters; the caret alone makes one.
columns=$(convert "$tmp/window.png" -crop 50x15+27+11 +repage -colorspace Gray -threshold 50% txt:- |
    awk -F'[,:]' '/black|#000000/ { seen[$1] = 1 } END { print length(seen) }')
check '[ "$columns" -ge 10 ]' "the port field shows the port's name ($columns columns drawn)"
"$wineserver" -k 2>/dev/null || true
wait "$app" 2>/dev/null || true
if [ -n "$shots" ]; then
    mkdir -p "$shots"
    cp "$tmp/window.png" "$shots/app-main-wine.png"
    # Wine's desktop with its taskbar: Start, Programs, fdlink, by the keyboard.
    wine explorer /desktop=shell,1024x700 &
    desktop=$!
    sleep 5
    xdotool mousemove 28 690 click 1
    sleep 1
    for key in Down Right Right; do
        xdotool key $key
        sleep 0.7
    done
    import -window root -crop 480x170+0+530 +repage "$shots/windows-start-menu.png"
    "$wineserver" -k 2>/dev/null || true
    wait "$desktop" 2>/dev/null || true
    echo "screenshots: $shots/app-main-wine.png, $shots/windows-start-menu.png"
fi
sha256sum "$settings" "$drive_c/fdlink/Temp.db" >"$tmp/user-files.sha256"

# 5. The older version again: refused.
status=0
msiexec "install $older over $version, no user interface" /i "$(winpath "$tmp/older.msi")" /qn ||
    status=$?
check '[ $status = $failed_status ]' "the downgrade fails with 1603 (status $status)"
check '[ "$(installed_entries)" = 1 ] && [ "$(entry "$new_code" DisplayVersion)" = "$version" ]' \
    "$version stays installed"
check '[ "$(listing "$folder")" = "$(listing "$stage")" ]' "with its files as they were"
check 'msiinfo export "$tmp/older.msi" LaunchCondition | grep "A newer version of fdlink is already installed" >/dev/null' \
    "the installer carries the message for a downgrade"
# With its user interface the installer shows that message in a box.
wine msiexec /i "$(winpath "$tmp/older.msi")" &
ui=$!
box=""
for _ in $(seq 1 100); do
    box=$(xdotool search --onlyvisible --name '^Install Failed$' 2>/dev/null | head -n 1) && [ -n "$box" ] && break
    sleep 0.2
done
check '[ -n "$box" ]' "with its user interface the downgrade shows a box"
if [ -n "$box" ]; then
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key Return
else
    "$wineserver" -k 2>/dev/null || true
fi
status=0
wait "$ui" || status=$?
check '[ $status = $failed_status ]' "and fails with 1603 once it is closed (status $status)"

# 6. Uninstall.
msiexec "uninstall $version" /x "$(winpath "$msi")" /qn || { echo "FAILED: uninstall"; exit 1; }
check '[ ! -e "$folder" ]' "Program Files\\fdlink is gone"
check '[ ! -e "$menu" ]' "the Start-menu folder is gone"
check '[ "$(installed_entries)" = 0 ] && [ -z "$(uninstall_key "$new_code")" ]' "the uninstall entry is gone"
check '! wine reg query "HKLM\\Software\\fdlink" >/dev/null' "its registry key is gone"
check 'sha256sum --quiet -c "$tmp/user-files.sha256"' "the settings file and the database stay as they were"
check '[ "$(credentials)" = "$stored" ]' "the Credential Manager entries stay"
snapshot >"$tmp/after.txt"
# Against the prefix before the first install: what is left is the user's and nothing else
# went. Windows has its Installer folder from the start; a new Wine prefix gets it at the
# first install, and it stays, empty.
extra=$(comm -13 "$tmp/before.txt" "$tmp/after.txt" |
    grep -v -e '^\./fdlink\(/\|$\)' -e '^\./users/[^/]*/AppData/Roaming/fdlink\(/\|$\)' \
        -e '^\./windows/Installer$' || true)
missing=$(comm -23 "$tmp/before.txt" "$tmp/after.txt")
check '[ -z "$extra" ]' "nothing but the user's settings and data is left: ${extra:-none}"
check '[ -z "$missing" ]' "nothing that was there before is gone: ${missing:-none}"

# 7. Installed again, it finds the PC set up.
msiexec "install $version again" /i "$(winpath "$msi")" /qn || { echo "FAILED: reinstall"; exit 1; }
shown=$(installed fdlink-setup.exe show | tr -d '\r')
check 'grep -qx "DatabasePath: C:/fdlink/Temp.db" <<<"$shown" &&
    grep -qx "DatabasePassword: set" <<<"$shown" && grep -qx "ServiceAccessCode: set" <<<"$shown"' \
    "installed again, fdlink-setup.exe show finds the settings and both secrets"

if [ $failures -gt 0 ]; then
    echo "installer_test.sh: $failures checks FAILED"
    tail -n 30 "$tmp/app.log" "$tmp/resources.txt" "$tmp/wine.log" 2>/dev/null
    exit 1
fi
echo "installer_test.sh: every check passed"

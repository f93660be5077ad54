#!/usr/bin/env bash
# The checks scripts/package.sh runs inside the fresh Debian root where it installed the
# package, as an ordinary user, on the private D-Bus session with the throwaway keyring of
# scripts/with-keyring.sh:
#
#   with-keyring.sh bash package-inside.sh VERSION
#
# Every command answers --version; the operator's guide is there with its pictures and its
# doc-base entry; fdlink-devsim opens its pseudo-terminal; fdlink-setup init and passwd add
# with --stdin set up a throwaway settings folder, secrets and database; after unattended
# on, fdlink-query --unattended writes a metrics file; and fdlink starts offscreen to its
# login window and stays there.
set -euo pipefail

version=$1
fail() {
    echo "package-inside.sh: $*" >&2
    exit 1
}

for command in fdlink fdlink-crccalc fdlink-setup fdlink-query fdlink-devsim; do
    [ "$(command -v "$command")" = "/usr/bin/$command" ] || fail "$command is not in /usr/bin"
    answer=$("$command" --version) || fail "$command --version failed"
    [ "$answer" = "$command (fdlink) $version" ] || fail "$command --version printed: $answer"
    [ -s "/usr/share/man/man1/$command.1.gz" ] || fail "no manual page for $command"
    echo "$answer"
done

# The operator's guide: the page, every picture it shows, and its doc-base entry.
guide=/usr/share/doc/fdlink/guide.html
grep -q '<html lang="bg">' "$guide" || fail "$guide is not the guide's page in Bulgarian"
for picture in $(grep -o 'src="[^"]*"' "$guide" | cut -d'"' -f2); do
    [ -s "/usr/share/doc/fdlink/$picture" ] || fail "the guide shows $picture, which is not installed"
done
grep -qx "Index: $guide" /usr/share/doc-base/fdlink-guide ||
    fail "the doc-base entry fdlink-guide does not name $guide"
echo "the operator's guide: $guide, with its pictures and its doc-base entry"

work=$(mktemp -d)
app=""
sim=""
finish() {
    for pid in $app $sim; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap finish EXIT

# The simulator prints the pseudo-terminal it answers on.
fdlink-devsim >"$work/devsim.out" 2>"$work/devsim.err" &
sim=$!
for _ in $(seq 1 50); do [ -s "$work/devsim.out" ] && break; sleep 0.1; done
pty=$(head -n 1 "$work/devsim.out")
[ -n "$pty" ] && [ -c "$pty" ] ||
    fail "fdlink-devsim printed no pseudo-terminal: '$pty' $(cat "$work/devsim.err")"
echo "fdlink-devsim answers on $pty"

# A throwaway settings folder; the secrets go to the throwaway keyring.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/data"
printf '%s\n%s\n' "db-$RANDOM$RANDOM" "code-$RANDOM" |
    fdlink-setup init --database "$work/data/Temp.db" \
        --monitor-url http://127.0.0.1:8080/fdmon3/FDMonitorPort --stdin
login="login-$RANDOM"
printf '%s\n' "$login" | fdlink-setup passwd add --stdin
fdlink-setup passwd list | grep -q $'^1\t' || fail "passwd list does not show the password"
fdlink-setup show | grep -qx "DatabasePassword: set" || fail "show: DatabasePassword not set"

# The scheduled run's command: unattended, allowed first, into a metrics file.
printf '%s\n' "$login" | fdlink-setup unattended on --stdin
fdlink-query --unattended --prometheus "$work/fdlink.prom" status "$pty" >/dev/null ||
    fail "fdlink-query --unattended --prometheus failed"
grep -qx "fdlink_device_up{port=\"$pty\"} 1" "$work/fdlink.prom" ||
    fail "the metrics file does not show the device: $(head -c 300 "$work/fdlink.prom")"
echo "fdlink-query --unattended wrote the metrics file"

# The push, to a receiver that is not there: its libraries load, it retries within its
# bound, and the run is kept in the spool.
printf 'token-%s\n' "$RANDOM" |
    fdlink-setup remote-write http://127.0.0.1:9/api/v1/write --shop package-test --stdin >/dev/null
export XDG_DATA_HOME="$work/share"
status=0
fdlink-query --unattended --remote-write status "$pty" >/dev/null 2>"$work/push.err" || status=$?
[ "$status" = 4 ] && grep -q 'Connection refused' "$work/push.err" ||
    fail "fdlink-query --remote-write to no receiver: status $status, $(cat "$work/push.err")"
ls "$work/share/fdlink/spool/"*.req >/dev/null || fail "the run is not kept in the spool"
echo "fdlink-query --remote-write kept the run it could not send in the spool"

# The operator program, offscreen. Qt's painting log names each window it puts on the
# screen: the login dialog is TLoginF, "LoginF"; a start-up failure would show an error box instead
# and never reach it.
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.widgets.painting=true" \
    fdlink >"$work/app.out" 2>"$work/app.log" &
app=$!
login='Flushing .* of TLoginF\(0x[0-9a-f]+, name="LoginF"\)'
shown=""
for _ in $(seq 1 150); do
    kill -0 "$app" 2>/dev/null || break
    if grep -Eq "$login" "$work/app.log"; then
        shown=1
        break
    fi
    sleep 0.1
done
if [ -z "$shown" ]; then
    grep -v '^qt\.widgets\.painting' "$work/app.log" >&2 || true
    fail "fdlink did not show its login window"
fi
# Still there two seconds later, on the login window and nothing else: the field's
# blinking cursor keeps it repainting.
before=$(grep -Ec "$login" "$work/app.log")
sleep 2
kill -0 "$app" 2>/dev/null || fail "fdlink ended after showing its login window"
after=$(grep -Ec "$login" "$work/app.log")
[ "$after" -gt "$before" ] || fail "the login window stopped repainting"
if grep -E 'Flushing .* of ' "$work/app.log" | grep -Ev "$login" | grep -q .; then
    fail "fdlink showed another window: $(grep -E 'Flushing .* of ' "$work/app.log" |
        grep -Ev "$login" | head -n 1)"
fi
echo "fdlink shows its login window"

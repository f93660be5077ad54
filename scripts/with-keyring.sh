#!/usr/bin/env bash
# Runs a command inside a private D-Bus session bus with a throwaway GNOME keyring,
# unlocked, so that programs using the credential store work headless (tests, CI).
# Both are torn down when the command ends; the command's exit status is returned.
#
#   scripts/with-keyring.sh CMD [ARG...]
#
# The bus has no service activation, so nothing else can answer for the secret service,
# and the keyring lives in a temporary folder: the user's own keyring is never touched.
set -euo pipefail

if [ "${1-}" = "--inside" ]; then
    # Second stage, running on the private bus started below.
    tmp=$2
    shift 2
    # Starts the keyring, unlocked with a throwaway password, and waits until it owns the
    # secret-service name and its default collection is unlocked. gnome-keyring-daemon now
    # and then aborts at start, when a first question reaches it half way through (a
    # GLib assertion in its property lookup): a daemon that ended before it was ready is
    # started once more, on a fresh folder, twice at most.
    daemon=""
    trap 'if [ -n "$daemon" ]; then kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; fi' EXIT
    ready=""
    for _attempt in 1 2 3; do
        rm -rf "$tmp/data" "$tmp/run"
        mkdir -p "$tmp/data" "$tmp/run"
        chmod 700 "$tmp/run"
        password=$(head -c 24 /dev/urandom | base64)
        printf '%s' "$password" |
            env XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run" \
                gnome-keyring-daemon --foreground --unlock --components=secrets \
                --control-directory="$tmp/run/keyring" >"$tmp/keyring.log" 2>&1 &
        daemon=$!
        unset password
        for _ in $(seq 1 100); do
            if ! kill -0 "$daemon" 2>/dev/null; then
                break
            fi
            if dbus-send --session --print-reply --dest=org.freedesktop.secrets \
                /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
                string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
                grep -q 'boolean false'; then
                ready=1
                break
            fi
            sleep 0.1
        done
        [ -n "$ready" ] && break
        kill "$daemon" 2>/dev/null || true
        wait "$daemon" 2>/dev/null || true
        daemon=""
    done
    if [ -z "$ready" ]; then
        echo "with-keyring.sh: the keyring daemon did not start" >&2
        cat "$tmp/keyring.log" >&2 || true
        exit 1
    fi

    # Tests that write to the credential store run only where this is set, so that they
    # never write to a user's real keyring.
    export FDLINK_TEST_KEYRING=1
    set +e
    "$@"
    exit $?
fi

if [ $# -eq 0 ]; then
    echo "usage: $0 CMD [ARG...]" >&2
    exit 2
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || {
        echo "with-keyring.sh: $tool is not installed (run scripts/deps.sh)" >&2
        exit 1
    }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# The bus daemon's own complaints (it cannot raise its file limit in a container) are
# dropped instead of landing in the command's standard error.
cat >"$tmp/bus-daemon" <<'WRAP'
#!/bin/sh
exec dbus-daemon "$@" 2>/dev/null
WRAP
chmod +x "$tmp/bus-daemon"

set +e
dbus-run-session --config-file="$tmp/bus.conf" --dbus-daemon="$tmp/bus-daemon" -- \
    bash "$0" --inside "$tmp" "$@"
status=$?
set -e
exit $status

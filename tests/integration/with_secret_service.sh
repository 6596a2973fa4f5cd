#!/bin/sh
# Runs a program inside a private D-Bus session with its own unlocked gnome-keyring (Secret Service
# only) in a temporary home folder, so the test never sees or changes the user's own keyring.
# With --no-service the session bus has no Secret Service at all.
# The bus starts nothing on demand: no keyring daemon appears behind the test's back, and an unlock
# prompt finds no prompter and fails at once instead of waiting for someone to type a password.
# With --unanswered-prompt PROMPTER the bus starts that prompter (gcr-prompter) when the keyring asks
# for one, on a display of its own when there is none, and nobody ever answers what it shows.
set -eu

service=yes
prompter=
case "${1:-}" in
--no-service)
    service=no
    shift
    ;;
--unanswered-prompt)
    prompter=${2:?"--unanswered-prompt needs the prompter program"}
    shift 2
    if [ -z "${DISPLAY:-}" ]; then
        exec xvfb-run -a -s "-nolisten tcp" "$0" --unanswered-prompt "$prompter" "$@"
    fi
    ;;
esac
if [ "$#" -lt 1 ]; then
    echo "usage: $0 [--no-service | --unanswered-prompt prompter] program [arguments...]" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 700 "$scratch/runtime"

services=
if [ -n "$prompter" ]; then
    mkdir "$scratch/services"
    for name in org.gnome.keyring.SystemPrompter org.gnome.keyring.PrivatePrompter; do
        printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$name" "$prompter" >"$scratch/services/$name.service"
    done
    services="<servicedir>$scratch/services</servicedir>"
fi

cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <auth>EXTERNAL</auth>
  $services
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# A fresh keyring is created with the password it is first unlocked with; an empty one would leave
# no default collection. The password only guards this throwaway keyring.
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/.local/share" \
KEYRING_PASSWORD="$password" LUMETRA_KEYRING_SERVICE="$service" \
    dbus-run-session --config-file="$scratch/session.conf" -- sh -c '
        if [ "$LUMETRA_KEYRING_SERVICE" = yes ]; then
            printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
            # The daemon may take its name on the bus a moment after it has returned.
            tries=0
            until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
                tries=$((tries + 1))
                if [ "$tries" -gt 1200 ]; then
                    echo "the keyring daemon never appeared on the session bus" >&2
                    exit 1
                fi
                sleep 0.1
            done
        fi
        unset KEYRING_PASSWORD LUMETRA_KEYRING_SERVICE
        exec "$@"
    ' sh "$@"

#!/bin/sh
# Runs a program inside a private D-Bus session with its own unlocked gnome-keyring (Secret Service
# only) in a temporary home folder, so the test never sees or changes the user's own keyring.
set -eu

if [ "$#" -lt 1 ]; then
    echo "usage: $0 program [arguments...]" >&2
    exit 2
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 700 "$scratch/runtime"

# A fresh keyring is created with the password it is first unlocked with; an empty one would leave
# no default collection. The password only guards this throwaway keyring.
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

HOME="$scratch" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/.local/share" \
KEYRING_PASSWORD="$password" \
    dbus-run-session -- sh -c '
        printf "%s" "$KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        unset KEYRING_PASSWORD
        exec "$@"
    ' sh "$@"

#!/usr/bin/env bash
# Runs one real-window test (wizard/<name>.mjs) against lumetra-tool.
#
#   window_test.sh <name> <path to lumetra-tool> [the test's own arguments]
#
# Without a display it starts itself again under xvfb-run; without a session bus it starts itself
# again inside a private one with its own keyring, so the saved key never reaches the user's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi
if [ -z "${LUMETRA_WINDOW_TEST_KEYRING:-}" ] && command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    export LUMETRA_WINDOW_TEST_KEYRING=1
    exec "$here/../integration/with_secret_service.sh" "$0" "$@"
fi
name=${1:?usage: window_test.sh <name> <path to lumetra-tool> [arguments]}
exec node "$here/wizard/$name.mjs" "${@:2}"

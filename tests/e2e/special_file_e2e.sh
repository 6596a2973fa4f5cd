#!/usr/bin/env bash
# A named pipe in a tool file's place, in the real lumetra-tool window (wizard/special_file_e2e.mjs
# does the work).
#
#   special_file_e2e.sh <path to lumetra-tool>
#
# Without a display it starts itself again under xvfb-run; without a session bus it starts itself
# again inside a private one with its own keyring, so nothing reaches the user's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi
if [ -z "${LUMETRA_WIZARD_KEYRING:-}" ] && command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    export LUMETRA_WIZARD_KEYRING=1
    exec "$here/../integration/with_secret_service.sh" "$0" "$@"
fi
exec node "$here/wizard/special_file_e2e.mjs" "$@"

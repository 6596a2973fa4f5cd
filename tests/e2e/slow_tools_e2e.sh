#!/usr/bin/env bash
# The real lumetra-tool window with tool programs whose --version is slow or never ends
# (wizard/slow_tools_e2e.mjs does the work).
#
#   slow_tools_e2e.sh <path to lumetra-tool>
#
# Without a display it starts itself again under xvfb-run; without a session bus it starts itself
# again inside a private one with its own keyring, so the key commands never reach the user's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi
if [ -z "${LUMETRA_SLOW_TOOLS_KEYRING:-}" ] && command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    export LUMETRA_SLOW_TOOLS_KEYRING=1
    exec "$here/../integration/with_secret_service.sh" "$0" "$@"
fi
exec node "$here/wizard/slow_tools_e2e.mjs" "$@"

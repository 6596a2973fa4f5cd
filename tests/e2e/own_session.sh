#!/usr/bin/env bash
# Runs one window test in a pid namespace and on a virtual display of its own, so that several can
# run at once: the running-program checks the test drives see only its own fake tool programs, and
# everything it started ends with it.
#
#   own_session.sh <command> [arguments]
#
# Needs `unshare -p` (root, or user namespaces that allow it) and Xvfb; the build registers the
# window tests through it only where both work, and one at a time otherwise.
set -euo pipefail

if [ -z "${LUMETRA_OWN_SESSION:-}" ]; then
    export LUMETRA_OWN_SESSION=1
    exec unshare -p -f --mount-proc --kill-child -- "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-session-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Xvfb picks a free display itself and writes its number: two tests starting at once cannot take
# the same one, as they could when each looked for a free number first.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
if ! read -r -t 60 number <"$work/display"; then
    echo "FAIL - Xvfb gave no display within 60 s:"
    cat "$work/xvfb.log"
    exit 1
fi
export DISPLAY=:$number
# The namespace's first process is this shell; when it ends, the kernel ends every process left in
# the namespace, the display server with them.
status=0
"$@" || status=$?
exit $status

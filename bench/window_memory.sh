#!/usr/bin/env bash
# The memory curve of 50 applies per tool in the real window (bench/window_memory.mjs does the
# work), under a virtual display and inside a private D-Bus session with its own keyring.
#   bench/window_memory.sh [path to lumetra-tool, default build/lumetra-tool] [applies] [models]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi
if [ -z "${LUMETRA_BENCH_KEYRING:-}" ]; then
    export LUMETRA_BENCH_KEYRING=1
    exec "$here/../tests/integration/with_secret_service.sh" "$0" "$@"
fi
app=${1:-$here/../build/lumetra-tool}
exec node "$here/window_memory.mjs" "$app" "${@:2}"

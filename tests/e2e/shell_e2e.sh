#!/usr/bin/env bash
# Drives the real lumetra-tool window through WebKitWebDriver and checks what the page sees:
# the page served from the embedded assets, the call interface, and the shell's built-in commands.
#
#   shell_e2e.sh <path to lumetra-tool>
#
# Needs a display; without one it starts itself again under xvfb-run.
set -euo pipefail
# shellcheck source=wait_limit.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait_limit.sh"

app=${1:?usage: shell_e2e.sh <lumetra-tool>}
app=$(cd "$(dirname "$app")" && pwd)/$(basename "$app")

for tool in WebKitWebDriver curl jq python3 xwininfo xprop fc-match fc-pattern; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL - $tool is missing (scripts/bootstrap installs it)"; exit 1; }
done

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d)
driver_pid=
session=
cleanup() {
    if [ -n "$session" ]; then
        curl -s -m 10 -X DELETE "$base/session/$session" >/dev/null 2>&1 || true
    fi
    if [ -n "$driver_pid" ]; then
        kill "$driver_pid" 2>/dev/null || true
        wait "$driver_pid" 2>/dev/null || true
    fi
    remove_test_folder "$work"
}
trap cleanup EXIT

# The application and its web processes write their data below a home of their own.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
    XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
# A system without a language preference: the page starts in English.
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
WebKitWebDriver --port="$port" --host=127.0.0.1 >"$work/driver.log" 2>&1 &
driver_pid=$!

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

request() { # request <method> <path> [body]
    curl -s -m "${request_timeout:-$E2E_WAIT_SECONDS}" -X "$1" "$base$2" -H 'Content-Type: application/json' ${3:+-d "$3"}
}

# Runs an async script in the page; the script calls done(value) with what the test compares.
run_async() {
    request POST "/session/$session/execute/async" "$(jq -cn --arg script "$1" '{script: $script, args: []}')" \
        | jq -c .value
}

start_wait
while waiting; do
    curl -s -m 1 "$base/status" 2>/dev/null | jq -e '.value.ready' >/dev/null 2>&1 && break
    sleep 0.1
done

capabilities=$(jq -cn --arg binary "$app" \
    '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions": {binary: $binary, args: ["--automation"]}}}}')
# Starting the application on a busy machine can take a while; the session answers once the page has loaded.
session=$(request POST /session "$capabilities" | jq -r '.value.sessionId // empty')
if [ -z "$session" ]; then
    echo "FAIL - no WebDriver session; driver output:"
    cat "$work/driver.log"
    exit 1
fi

check "page comes from the embedded assets" "$(request GET "/session/$session/url" | jq -r .value)" \
    "app://localhost/index.html"
# The page titles itself in the system's language (English here); a language kept in the page's
# storage wins after a reload, which is served from the embedded assets again.
# The page sets the title once it has rendered; wait for it.
title_becomes() {
    local title=""
    start_wait
    while waiting; do
        title=$(request GET "/session/$session/title" | jq -r .value)
        [ "$title" == "$1" ] && break
        sleep 0.1
    done
    echo "$title"
}
check "document title" "$(title_becomes "Lumetra Coding Tool Setup")" "Lumetra Coding Tool Setup"
run_async 'const done = arguments[0]; localStorage.setItem("lumetra-tool.locale", "ko"); done(null)' >/dev/null
request POST "/session/$session/url" '{"url":"app://localhost/index.html"}' >/dev/null
check "document title after choosing Korean" "$(title_becomes "Lumetra 코딩도구 설정")" "Lumetra 코딩도구 설정"

# The page's root renders asynchronously after the module script runs, replacing the boot screen
# that index.html puts inside it; poll for that.
rendered=false
start_wait
while waiting; do
    state=$(run_async 'const done = arguments[0]; const root = document.getElementById("root");
        done(Boolean(root && root.childElementCount > 0 && !root.querySelector("#boot, .boot")))')
    if [ "$state" == "true" ]; then
        rendered=true
        break
    fi
    sleep 0.1
done
check "root element rendered" "$rendered" "true"

# The page is painted on the CPU, and looks its fonts up through the application's fontconfig
# file: the web process takes both from the application's environment.
painting=""
fonts=""
for pid in $(pgrep -x WebKitWebProces); do
    parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
    if [ "$(readlink "/proc/$parent/exe")" == "$(readlink -f "$app")" ]; then
        painting=$(tr '\0' '\n' < "/proc/$pid/environ" | grep '^WEBKIT_SKIA_ENABLE_CPU_RENDERING=' || true)
        fonts=$(tr '\0' '\n' < "/proc/$pid/environ" | sed -n 's/^FONTCONFIG_FILE=//p')
    fi
done
check "the web process paints on the CPU" "$painting" "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"
check "the web process's fontconfig file is the application's own, in its cache folder" \
    "$(dirname "$fonts")" "$XDG_CACHE_HOME/lumetra-tool"
# Through it, a lookup of each family the stylesheet names before sans-serif asks for the face that
# sans-serif gives in this language and nothing else (without it, for the family and then every
# alias of sans-serif); other lookups carry the system's aliases as before.
sans=$(fc-match -f '%{family[0]}' sans-serif)
for family in Pretendard -apple-system "Segoe UI" "Malgun Gothic"; do
    # A dash is fontconfig's size separator in a pattern's name: "-apple-system" needs its dashes escaped.
    check "through that file a lookup of $family asks for $sans alone" \
        "$(FONTCONFIG_FILE=$fonts fc-pattern -c -d -f '%{family}' -- "${family//-/\\-}")" "$sans"
done
check "through that file other lookups are the system's" \
    "$(FONTCONFIG_FILE=$fonts fc-pattern -c -d -f '%{family}' monospace)" "$(fc-pattern -c -d -f '%{family}' monospace)"

check "the shell marker names the window" \
    "$(run_async 'const done = arguments[0]; done([typeof window.__LUMETRA__.invoke, window.__LUMETRA__.windowLabel])')" \
    '["function","main"]'

settle='const done = arguments[0];
const settle = (p) => p.then((v) => done({ resolved: v }), (e) => done({ rejected: e, type: typeof e }));'

check "an unknown command is rejected with a plain text" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('nope', {}));")" \
    '{"rejected":"Command nope not found","type":"string"}'

check "a command name differing in case is not found" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('Detect_tools'));")" \
    '{"rejected":"Command Detect_tools not found","type":"string"}'

check "other names reach the application's dispatcher" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('restore_setup', {}));")" \
    '{"rejected":"invalid args `tool` for command `restore_setup`: command restore_setup missing required key tool","type":"string"}'

check "set_title answers null" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('plugin:window|set_title', { label: 'main', value: 'Lumetra coding tool setup' }));")" \
    '{"resolved":null}'

check "the window reports its new title" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('plugin:window|title', { label: 'main' }));")" \
    '{"resolved":"Lumetra coding tool setup"}'

# And the X server sees it on the top-level window.
native_title=$(xwininfo -root -tree | grep -o '"Lumetra coding tool setup"' | head -n 1 | tr -d '"')
check "the native window title changed" "$native_title" "Lumetra coding tool setup"

check "set_title for a window that does not exist is refused" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('plugin:window|set_title', { label: 'other', value: 'x' }));")" \
    '{"rejected":"window not found: other","type":"string"}'

check "open_url refuses a file URL" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));")" \
    '{"rejected":"URL `file:///etc/passwd` refused: only mailto:, tel:, http:// and https:// URLs may be opened","type":"string"}'

check "a built-in outside the permission list is refused" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('plugin:window|set_size', { label: 'main', value: { Logical: { width: 400, height: 300 } } }));")" \
    '{"rejected":"plugin:window|set_size not allowed: it is not in the permission list of window `main`","type":"string"}'

check "a command of a granted set that this shell does not implement is outside the permission list" \
    "$(run_async "$settle settle(window.__LUMETRA__.invoke('plugin:window|is_maximized', { label: 'main' }));")" \
    '{"rejected":"plugin:window|is_maximized not allowed: it is not in the permission list of window `main`","type":"string"}'

screen=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
read -r screen_width screen_height <<<"$screen"
check "window opens centred on the screen" \
    "$(request GET "/session/$session/window/rect" | jq -c '[.value.x, .value.y]')" \
    "[$(((screen_width - 880) / 2)),$(((screen_height - 740) / 2))]"
check "window carries the built-in 32 x 32 icon" \
    "$(xprop -name 'Lumetra coding tool setup' _NET_WM_ICON 2>/dev/null | grep -o -m 1 'Icon (32 x 32)')" \
    "Icon (32 x 32)"
# A desktop entry's StartupWMClass names the instance part of this class, so that the dock groups the
# window with its entry; the package's test passes the value its entry names.
check "window's class is the program's name" \
    "$(xprop -name 'Lumetra coding tool setup' WM_CLASS 2>/dev/null | sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)".*/\1/p')" \
    "${LUMETRA_EXPECTED_WINDOW_CLASS:-lumetra-tool}"

check "window opens at 880 x 740" \
    "$(request GET "/session/$session/window/rect" | jq -c '[.value.width, .value.height]')" '[880,740]'
check "window cannot be made smaller than 720 x 560" \
    "$(request POST "/session/$session/window/rect" '{"width":400,"height":300}' | jq -c '[.value.width, .value.height]')" \
    '[720,560]'

request DELETE "/session/$session" >/dev/null
session=

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; driver output:"
    cat "$work/driver.log"
    exit 1
fi
echo "all checks passed"

#!/usr/bin/env bash
# Drives the page foundation in the real lumetra-tool window through WebKitWebDriver: the language
# at boot (system or stored), the footer's switch with the document and native window titles, and
# the running-process commands the page's guard calls, against a fake tool program.
#
#   page_e2e.sh <path to lumetra-tool> [screenshot folder]
#
# Needs a display; without one it starts itself again under xvfb-run.
set -euo pipefail
# shellcheck source=wait_limit.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait_limit.sh"

app=${1:?usage: page_e2e.sh <lumetra-tool> [screenshot folder]}
app=$(cd "$(dirname "$app")" && pwd)/$(basename "$app")
shots=${2:-}
# The version the footer shows is the application's, from the one file it is written in.
version=$(jq -r .version "$(dirname "${BASH_SOURCE[0]}")/../../app-config/app.json")
if [ -n "$shots" ]; then
    mkdir -p "$shots"
    shots=$(cd "$shots" && pwd)
fi

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d)
driver_pid=
session=
fake_pid=
base=
stop_driver() {
    if [ -n "$session" ]; then
        curl -s -m 10 -X DELETE "$base/session/$session" >/dev/null 2>&1 || true
        session=
    fi
    if [ -n "$driver_pid" ]; then
        kill "$driver_pid" 2>/dev/null || true
        wait "$driver_pid" 2>/dev/null || true
        driver_pid=
    fi
}
cleanup() {
    stop_driver
    if [ -n "$fake_pid" ]; then
        kill -9 "$fake_pid" 2>/dev/null || true
    fi
    remove_test_folder "$work"
}
trap cleanup EXIT

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

request() { # request <method> <path> [body]
    curl -s -m "$E2E_WAIT_SECONDS" -X "$1" "$base$2" -H 'Content-Type: application/json' ${3:+-d "$3"}
}

run_async() { # run_async <script>; the script calls done(value)
    request POST "/session/$session/execute/async" "$(jq -cn --arg script "$1" '{script: $script, args: []}')" \
        | jq -c .value
}

poll() { # poll <script returning a value through done> <expected>: waits up to the limit for it
    local value=
    start_wait
    while waiting; do
        value=$(run_async "$1")
        [ "$value" == "$2" ] && break
        sleep 0.1
    done
    printf '%s' "$value"
}

# The system languages the window is started in, compiled into a folder of this run: the machine
# need not have them installed, and the web view reads its preferred language from the C locale.
mkdir -p "$work/locale"
for name in ko_KR en_US; do
    localedef -i "$name" -f UTF-8 "$work/locale/$name.UTF-8" 2>>"$work/localedef.log" || true
done
export LOCPATH=$work/locale

# Starts the window in its own home with the given system language.
start_app() { # start_app <home> <LANG value>
    export HOME=$1 XDG_DATA_HOME=$1/.local/share XDG_CACHE_HOME=$1/.cache XDG_CONFIG_HOME=$1/.config
    mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    base=http://127.0.0.1:$port
    LANG=$2 LC_ALL= LANGUAGE= WebKitWebDriver --port="$port" --host=127.0.0.1 >>"$work/driver.log" 2>&1 &
    driver_pid=$!
    start_wait
    while waiting; do
        curl -s -m 1 "$base/status" 2>/dev/null | jq -e '.value.ready' >/dev/null 2>&1 && break
        sleep 0.1
    done
    local capabilities
    capabilities=$(jq -cn --arg binary "$app" \
        '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions": {binary: $binary, args: ["--automation"]}}}}')
    session=$(request POST /session "$capabilities" | jq -r '.value.sessionId // empty')
    if [ -z "$session" ]; then
        echo "FAIL - no WebDriver session; driver output:"
        cat "$work/driver.log"
        exit 1
    fi
    # The footer is the foundation's first render; it replaces the boot screen.
    check "the page renders its footer ($2)" \
        "$(poll 'const done = arguments[0]; done(document.querySelector(".app-footer") !== null && document.querySelector(".boot") === null)' true)" \
        true
}

settle='const done = arguments[0];
const settle = (p) => p.then((v) => done({ resolved: v }), (e) => done({ rejected: String(e) }));'
native_title="$settle settle(window.__LUMETRA__.invoke('plugin:window|title', { label: 'main' }));"
# The language is stored by an effect that runs after the first paint, so its checks poll.
page_language='const done = arguments[0]; done([document.documentElement.lang, document.title, localStorage.getItem("lumetra-tool.locale")])'

screenshot() { # screenshot <name>
    [ -n "$shots" ] || return 0
    request GET "/session/$session/screenshot" | jq -r .value | base64 -d >"$shots/$1.png"
}

click() { # click <css selector>
    local element
    element=$(request POST "/session/$session/element" "$(jq -cn --arg css "$1" '{using: "css selector", value: $css}')" \
        | jq -r '.value | to_entries[0].value')
    request POST "/session/$session/element/$element/click" '{}' >/dev/null
}

# 1. First start on a Korean system: Korean page, and the language is stored at once.
# The window answers while the page is still setting itself up, so what it shows is waited for.
start_app "$work/home-ko" ko_KR.UTF-8
check "a Korean system boots the page in Korean and stores it" "$(poll "$page_language" '["ko","Lumetra 코딩도구 설정","ko"]')" \
    '["ko","Lumetra 코딩도구 설정","ko"]'
check "the native window title is the Korean one" "$(poll "$native_title" '{"resolved":"Lumetra 코딩도구 설정"}')" \
    '{"resolved":"Lumetra 코딩도구 설정"}'
check "the footer shows the version" \
    "$(run_async 'const done = arguments[0]; done(document.querySelector(".app-version").textContent)')" "\"버전 $version\""
screenshot window-footer-ko-880x740
# On a Korean system the stylesheet's absent families stand for the Korean face that sans-serif
# gives there, as they do for the English one elsewhere: the web process's fontconfig file says so.
# This run's web process is the one whose file lies in this run's own cache folder.
fonts=""
for pid in $(pgrep -x WebKitWebProces); do
    candidate=$(tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | sed -n 's/^FONTCONFIG_FILE=//p' || true)
    if [ -n "$candidate" ] && [ "$(dirname "$candidate")" == "$XDG_CACHE_HOME/lumetra-tool" ]; then
        fonts=$candidate
    fi
done
check "the web process has the application's fontconfig file" "$([ -f "$fonts" ] && echo yes)" yes
korean_sans=$(LANG=ko_KR.UTF-8 fc-match -f '%{family[0]}' sans-serif)
check "on a Korean system a lookup of Pretendard asks for $korean_sans alone" \
    "$(LANG=ko_KR.UTF-8 FONTCONFIG_FILE=$fonts fc-pattern -c -d -f '%{family}' Pretendard)" "$korean_sans"

# 2. The footer's switch changes page, document title, stored language and native title at once.
click '.language-switch button:last-of-type'
check "the switch turns the page to English" \
    "$(poll "$page_language" '["en","Lumetra Coding Tool Setup","en"]')" '["en","Lumetra Coding Tool Setup","en"]'
check "the native window title follows" "$(poll "$native_title" '{"resolved":"Lumetra Coding Tool Setup"}')" \
    '{"resolved":"Lumetra Coding Tool Setup"}'
check "the English button is pressed" \
    "$(run_async 'const done = arguments[0]; done([...document.querySelectorAll(".language-switch button")].map((b) => b.getAttribute("aria-pressed")))')" \
    '["false","true"]'
screenshot window-footer-en-880x740

# 3. The commands behind the running-process guard, with a fake Codex program running.
# The same path through the dialog itself (Apply, the listed program, the stop button, the result
# step) is driven by window_test.sh wizard_e2e.
mkdir -p "$work/bin"
cp "$(command -v sleep)" "$work/bin/codex"
"$work/bin/codex" 600 &
fake_pid=$!
listed=$(run_async "$settle settle(window.__LUMETRA__.invoke('inspect_running_processes', { tool: 'codex' }));")
check "the fake Codex program is listed" \
    "$(jq -c --argjson pid "$fake_pid" '[.resolved[]? | select(.pid == $pid) | [.program, .name, .isApp]]' <<<"$listed")" \
    '[["codex","Codex",false]]'
approved=$(jq -c '.resolved // []' <<<"$listed")
stopped=$(run_async "const done = arguments[0];
window.__LUMETRA__.invoke('stop_running_processes', { tool: 'codex', approved: $approved, force: false })
  .then((v) => done({ resolved: v }), (e) => done({ rejected: String(e) }));")
check "stopping it leaves nothing running" "$(jq -c '.resolved | [.remaining, .changed]' <<<"$stopped")" '[[],false]'
if wait "$fake_pid" 2>/dev/null; then status=0; else status=$?; fi
check "the fake program got SIGTERM" "$status" 143
fake_pid=
stop_driver

# 4. A later start on the same home keeps the stored English, whatever the system says.
start_app "$work/home-ko" ko_KR.UTF-8
check "the stored language wins over a Korean system" "$(poll "$page_language" '["en","Lumetra Coding Tool Setup","en"]')" \
    '["en","Lumetra Coding Tool Setup","en"]'
stop_driver

# 5. A first start on an English system.
start_app "$work/home-en" en_US.UTF-8
check "an English system boots the page in English" "$(poll "$page_language" '["en","Lumetra Coding Tool Setup","en"]')" \
    '["en","Lumetra Coding Tool Setup","en"]'
stop_driver

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; driver output:"
    cat "$work/driver.log"
    exit 1
fi
echo "all checks passed"

#!/usr/bin/env bash
# Times one generated TOML document four ways, alternating run by run: our parse + print and toml++
# parse + write (toml_bench, a fresh process per run and side), our parse and toml++'s parse alone,
# and Python's tomlkit round trip (parse + dumps, one whole round trip per run). Prints medians,
# min/max and the ratios.
#   bench/toml_compare.sh [build-dir] [size-in-MB, default 1] [runs, default 5]
# tomlkit needs about half a minute per megabyte here and grows faster than linearly with the size,
# so the shared document is 1 MB by default; toml_bench alone measures its default 4 MB.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
size_mb=${2:-1}
runs=${3:-5}
bench="$build/toml_bench"
python=/usr/bin/python3
[ -x "$bench" ] || { echo "toml_compare: $bench is missing; build the toml_bench target first" >&2; exit 1; }
"$python" -c 'import tomlkit' 2>/dev/null || { echo "toml_compare: $python has no tomlkit (python3-tomlkit)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
document="$work/document.toml"
"$bench" --size-mb="$size_mb" --write-document="$document"

# tomlkit keeps layout like ours, so its round trip is the like-for-like measure; it must give the
# same bytes back for the comparison to mean anything.
cat >"$work/tomlkit_run.py" <<'SCRIPT'
import sys, time
import tomlkit

with open(sys.argv[1], encoding="utf-8", newline="") as handle:
    text = handle.read()
start = time.perf_counter()
printed = tomlkit.dumps(tomlkit.parse(text))
elapsed = time.perf_counter() - start
if printed != text:
    raise SystemExit("toml_compare: tomlkit did not give the document back unchanged")
print(elapsed * 1000)
SCRIPT

BENCH="$bench" DOCUMENT="$document" TOMLKIT_RUN="$work/tomlkit_run.py" RUNS="$runs" \
    PYTHONPATH="$root/bench" "$python" - <<'SCRIPT'
import os, subprocess
import tomlkit
from interleave import alternate, benchmark_ms, report

document = os.environ["DOCUMENT"]
native = [os.environ["BENCH"], f"--document={document}", "--benchmark_min_time=1"]
runs = int(os.environ["RUNS"])
print(f"document: {os.path.getsize(document) / 1e6:.1f} MB, ms per document")

print("\nparse alone:")
report(alternate({
    "lumetra::toml parse": lambda: benchmark_ms(native, "parse_document"),
    "toml++ parse": lambda: benchmark_ms(native, "tomlplusplus_parse_document"),
}, runs), "lumetra::toml parse")

print("\nround trip:")
report(alternate({
    "lumetra::toml parse + print": lambda: benchmark_ms(native, "parse_and_print_document"),
    "toml++ parse + write (own layout)": lambda: benchmark_ms(native, "tomlplusplus_parse_and_write_document"),
    f"tomlkit {tomlkit.__version__} parse + dumps": lambda: float(subprocess.run(
        ["/usr/bin/python3", os.environ["TOMLKIT_RUN"], document], stdout=subprocess.PIPE, check=True,
        text=True).stdout),
}, runs), "lumetra::toml parse + print")
SCRIPT

#!/usr/bin/env bash
# Times one generated TOML document three ways in one run: our parse and print (toml_bench), toml++
# parsing it (inside toml_bench), and Python's tomlkit round trip (parse + dumps), and prints the ratios.
#   bench/toml_compare.sh [build-dir] [size-in-MB, default 2]
# tomlkit needs about half a minute per megabyte here and grows faster than linearly with the size,
# so the shared document is 2 MB by default; toml_bench alone measures its default 4 MB.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
size_mb=${2:-2}
bench="$build/toml_bench"
python=/usr/bin/python3
[ -x "$bench" ] || { echo "toml_compare: $bench is missing; build the toml_bench target first" >&2; exit 1; }
"$python" -c 'import tomlkit' 2>/dev/null || { echo "toml_compare: $python has no tomlkit (python3-tomlkit)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
document="$work/document.toml"
"$bench" --size-mb="$size_mb" --write-document="$document"

"$bench" --document="$document" --benchmark_min_time=1 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$work/native.json" --benchmark_out_format=json >/dev/null

DOCUMENT="$document" NATIVE="$work/native.json" "$python" - <<'SCRIPT'
import json, os, time
import tomlkit

path = os.environ["DOCUMENT"]
with open(path, encoding="utf-8", newline="") as handle:
    text = handle.read()

# tomlkit keeps layout like ours, so its round trip is the like-for-like measure; it must give the
# same bytes back for the comparison to mean anything. Large documents take it minutes, so the first
# timed run is also the check.
runs = 0
elapsed = 0.0
while runs == 0 or elapsed < 2.0:
    start = time.perf_counter()
    printed = tomlkit.dumps(tomlkit.parse(text))
    elapsed += time.perf_counter() - start
    runs += 1
    if printed != text:
        raise SystemExit("toml_compare: tomlkit did not give the document back unchanged")
tomlkit_ms = elapsed * 1000 / runs

with open(os.environ["NATIVE"]) as handle:
    report = json.load(handle)
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
native = {}
for entry in report["benchmarks"]:
    if entry.get("aggregate_name") == "median":
        native[entry["run_name"]] = entry["real_time"] * scale[entry["time_unit"]]

ours_parse = native["parse_document"]
ours_round_trip = native["parse_and_print_document"]
peer_parse = native["tomlplusplus_parse_document"]
peer_write = native["tomlplusplus_parse_and_write_document"]
print(f"document: {len(text.encode('utf-8')) / 1e6:.1f} MB (median of 3 repetitions)")
print(f"lumetra::toml parse:                  {ours_parse:8.1f} ms")
print(f"lumetra::toml parse + print:          {ours_round_trip:8.1f} ms")
print(f"toml++ parse:                         {peer_parse:8.1f} ms")
print(f"toml++ parse + write (own layout):    {peer_write:8.1f} ms")
print(f"tomlkit {tomlkit.__version__} parse + dumps:     {tomlkit_ms:8.1f} ms ({runs} runs)")
print(f"ratio: parse, toml++ / ours = {peer_parse / ours_parse:.2f}")
print(f"ratio: round trip, tomlkit / ours = {tomlkit_ms / ours_round_trip:.1f}")
SCRIPT

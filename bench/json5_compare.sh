#!/usr/bin/env bash
# Reads the same generated JSON5 document with our reader (json5_bench) and with the JavaScript
# reference reader (the json5 package of the page's dependencies), the two alternating run by run,
# each run a fresh process timing whole reads for about a second; prints medians, min/max and the
# ratio.
#   bench/json5_compare.sh [build-dir] [runs, default 9]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-9}
bench="$build/json5_bench"
reader="$root/frontend/node_modules/json5"
[ -x "$bench" ] || { echo "json5_compare: $bench is missing; build the json5_bench target first" >&2; exit 1; }
[ -d "$reader" ] || { echo "json5_compare: $reader is missing; run scripts/bootstrap first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
document="$work/document.json5"
"$bench" --write-document="$document"

# The JavaScript side of one run: warm the JIT up, then time whole reads for at least a second.
cat >"$work/theirs.cjs" <<'SCRIPT'
'use strict';
const fs = require('node:fs');
const JSON5 = require(process.env.JSON5_READER);
const text = fs.readFileSync(process.env.DOCUMENT, 'utf8');
JSON5.parse(text);
let runs = 0;
const start = process.hrtime.bigint();
let elapsed = 0n;
do {
  JSON5.parse(text);
  runs += 1;
  elapsed = process.hrtime.bigint() - start;
} while (elapsed < 1_000_000_000n || runs < 3);
console.log(Number(elapsed) / 1e6 / runs);
SCRIPT

BENCH="$bench" DOCUMENT="$document" JSON5_READER="$reader" THEIRS="$work/theirs.cjs" RUNS="$runs" \
    PYTHONPATH="$root/bench" python3 - <<'SCRIPT'
import os, subprocess
from interleave import alternate, benchmark_ms, report

document = os.environ["DOCUMENT"]
version = subprocess.run(["node", "-p", f"require('{os.environ['JSON5_READER']}/package.json').version"],
                         stdout=subprocess.PIPE, check=True, text=True).stdout.strip()
ours = [os.environ["BENCH"], f"--document={document}", "--benchmark_min_time=1"]
theirs = ["node", os.environ["THEIRS"]]
figures = alternate({
    "lumetra::json5::parse": lambda: benchmark_ms(ours, "parse_document"),
    f"json5 {version} (node)": lambda: float(
        subprocess.run(theirs, stdout=subprocess.PIPE, check=True, text=True).stdout),
}, int(os.environ["RUNS"]))
print(f"document: {os.path.getsize(document) / 1e6:.1f} MB, ms per whole read")
report(figures, "lumetra::json5::parse")
SCRIPT

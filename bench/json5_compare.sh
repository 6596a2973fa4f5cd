#!/usr/bin/env bash
# Reads the same generated JSON5 document with our reader (json5_bench) and with the JavaScript
# reference reader (the json5 package of the page's dependencies) in one run, and prints the ratio.
#   bench/json5_compare.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
bench="$build/json5_bench"
reader="$root/frontend/node_modules/json5"
[ -x "$bench" ] || { echo "json5_compare: $bench is missing; build the json5_bench target first" >&2; exit 1; }
[ -d "$reader" ] || { echo "json5_compare: $reader is missing; run scripts/bootstrap first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
document="$work/document.json5"
"$bench" --write-document="$document"

"$bench" --document="$document" --benchmark_filter='^parse_document$' --benchmark_min_time=2 \
    --benchmark_format=json --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

JSON5_READER="$reader" DOCUMENT="$document" OURS="$work/ours.json" node - <<'SCRIPT'
'use strict';
const fs = require('node:fs');
const JSON5 = require(process.env.JSON5_READER);
const text = fs.readFileSync(process.env.DOCUMENT, 'utf8');

// Warm up the JIT, then time whole reads: at least three, and at least two seconds.
JSON5.parse(text);
let runs = 0;
const start = process.hrtime.bigint();
let elapsed = 0n;
do {
  JSON5.parse(text);
  runs += 1;
  elapsed = process.hrtime.bigint() - start;
} while (elapsed < 2_000_000_000n || runs < 3);
const theirs = Number(elapsed) / 1e6 / runs;

const report = JSON.parse(fs.readFileSync(process.env.OURS, 'utf8'));
const entry = report.benchmarks.find((b) => b.name === 'parse_document');
const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[entry.time_unit];
const ours = entry.real_time * scale;
const megabytes = Buffer.byteLength(text) / 1e6;
console.log(`document: ${megabytes.toFixed(1)} MB`);
console.log(`lumetra::json5::parse: ${ours.toFixed(1)} ms per read`);
console.log(`json5 ${JSON5.VERSION ?? require(process.env.JSON5_READER + '/package.json').version} (node ${process.version}): ${theirs.toFixed(1)} ms per read (${runs} reads)`);
console.log(`ratio: ours is ${(theirs / ours).toFixed(1)}x faster`);
SCRIPT

#!/bin/sh
# One scan of a tool's processes beside `ps -eo pid,uid,lstart,args`, both in the same run and over
# the same table with a thousand extra processes running. Prints both times and how many times
# faster the scan is.
#   bench/process_scan_compare.sh [build folder]   (default: build)
set -eu
build=${1:-build}
bench="$build/process_scan_bench"
if [ ! -x "$bench" ]; then
    echo "missing $bench: build the target process_scan_bench first" >&2
    exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --extra-processes=1000 --benchmark_filter='BM_ScanToolProcesses|BM_PsListing' \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$out"
jq -r '
  [.benchmarks[] | select(.aggregate_name == "median")] as $rows
  | ($rows[] | select(.run_name == "BM_ScanToolProcesses") | .real_time) as $scan
  | ($rows[] | select(.run_name == "BM_PsListing") | .real_time) as $ps
  | "processes in the table: \(.context.extra_processes) extra\n"
    + "scan_tool_processes: \($scan * 100 | round / 100) ms (median wall time)\n"
    + "ps -eo pid,uid,lstart,args: \($ps * 100 | round / 100) ms (median wall time)\n"
    + "ratio ps / scan: \($ps / $scan * 10 | round / 10)"
' "$out"

#!/usr/bin/env bash
# One scan of a tool's processes, process against process: our scan as a program of its own
# (process_scan_once) beside `ps -eo pid,uid,lstart,args` and `pgrep -f codex`, each started, reading
# the whole table and ending, over the same table with a thousand extra processes running. The three
# alternate run by run (each run starts with another one); prints medians, min/max and the ratios.
#   bench/process_scan_compare.sh [build folder, default build] [runs, default 21]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-21}
scan="$build/process_scan_once"
[ -x "$scan" ] || { echo "process_scan_compare: $scan is missing; build the target process_scan_once first" >&2; exit 1; }

SCAN="$scan" RUNS="$runs" PYTHONPATH="$root/bench" python3 - <<'SCRIPT'
import os, subprocess, time
from interleave import alternate, report


def timed(command, ends):
    """One run of command: its wall time from start to exit, reading its whole output."""
    def run():
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.PIPE)
        elapsed = (time.perf_counter() - start) * 1000
        if done.returncode not in ends:
            raise SystemExit(f"process_scan_compare: {command[0]} ended with {done.returncode}")
        return elapsed
    return run


extra = []
try:
    for _ in range(1000):
        extra.append(subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL))
    programs = {
        "process_scan_once": timed([os.environ["SCAN"], "codex"], (0,)),
        "ps -eo pid,uid,lstart,args": timed(["ps", "-eo", "pid,uid,lstart,args"], (0,)),
        # pgrep ends with 1 when nothing matches.
        "pgrep -f codex": timed(["pgrep", "-f", "codex"], (0, 1)),
    }
    for run in programs.values():  # warm-up: page cache, dynamic loader
        run()
    print(f"process table: {sum(entry.isdigit() for entry in os.listdir('/proc'))} processes, {len(extra)} of them "
          "extra; wall time per run, start to exit")
    report(alternate(programs, int(os.environ["RUNS"])), "process_scan_once")
finally:
    for process in extra:
        process.kill()
    for process in extra:
        process.wait()
SCRIPT

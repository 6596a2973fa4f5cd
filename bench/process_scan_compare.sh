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

SCAN="$scan" RUNS="$runs" python3 - <<'SCRIPT'
import os, statistics, subprocess, time

extra = []
try:
    for _ in range(1000):
        extra.append(subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL))
    programs = {
        "process_scan_once": [os.environ["SCAN"], "codex"],
        "ps -eo pid,uid,lstart,args": ["ps", "-eo", "pid,uid,lstart,args"],
        "pgrep -f codex": ["pgrep", "-f", "codex"],
    }
    names = list(programs)
    times = {name: [] for name in names}
    lines = {}
    for name in names:  # warm-up: page cache, dynamic loader
        subprocess.run(programs[name], stdout=subprocess.DEVNULL)
    runs = int(os.environ["RUNS"])
    for run in range(runs):
        for name in names[run % 3:] + names[:run % 3]:
            start = time.perf_counter()
            done = subprocess.run(programs[name], stdout=subprocess.PIPE)
            times[name].append((time.perf_counter() - start) * 1000)
            # pgrep ends with 1 when nothing matches; anything else is a failure.
            if done.returncode not in (0, 1) or (done.returncode == 1 and name != "pgrep -f codex"):
                raise SystemExit(f"process_scan_compare: {name} failed with {done.returncode}")
            lines[name] = done.stdout.count(b"\n")
    with open("/proc/loadavg") as load:
        print(f"processes in the table: {len(os.listdir('/proc'))} /proc entries, {len(extra)} extra; "
              f"load average {load.read().split()[0]}")
    print(f"wall time per run in ms, {runs} alternating runs: median (min-max)")
    scan = statistics.median(times["process_scan_once"])
    for name in names:
        values = times[name]
        print(f"  {name:28} {statistics.median(values):7.2f} ({min(values):.2f}-{max(values):.2f})")
    for name in names[1:]:
        ratios = [theirs / ours for theirs, ours in zip(times[name], times["process_scan_once"])]
        print(f"ratio {name} / process_scan_once: {statistics.median(times[name]) / scan:.2f} "
              f"(per run {min(ratios):.2f}-{max(ratios):.2f})")
finally:
    for process in extra:
        process.kill()
    for process in extra:
        process.wait()
SCRIPT

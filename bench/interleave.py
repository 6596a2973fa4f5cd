"""Runs the programs of a comparison in turn, run by run, and reports medians, spread and ratios.

Each run takes every program once, starting with another one each time, so that the machine's load
and the disk's state fall on all of them alike. A program is a function that does one measured run
and returns its figure (milliseconds, lower is better).
"""

import json
import statistics
import subprocess


def alternate(programs, runs):
    names = list(programs)
    figures = {name: [] for name in names}
    for run in range(runs):
        for name in names[run % len(names):] + names[:run % len(names)]:
            figures[name].append(programs[name]())
    return figures


def load_average():
    with open("/proc/loadavg") as load:
        return load.read().split()[0]


def report(figures, base, unit="ms"):
    """Prints every program's median (min-max) and each one's ratio to base: median against median,
    and the spread of the ratios taken within one run."""
    runs = len(figures[base])
    print(f"{runs} alternating runs, load average {load_average()}; {unit}: median (min-max)")
    width = max(len(name) for name in figures)
    for name, values in figures.items():
        print(f"  {name:{width}}  {statistics.median(values):10.2f} ({min(values):.2f}-{max(values):.2f})")
    ours = figures[base]
    for name, values in figures.items():
        if name == base:
            continue
        ratios = [theirs / mine for theirs, mine in zip(values, ours)]
        print(f"ratio {name} / {base}: {statistics.median(values) / statistics.median(ours):.2f} "
              f"(per run {min(ratios):.2f}-{max(ratios):.2f})")


def benchmark_ms(command, name):
    """One run of a Google Benchmark program: the wall time per iteration of the benchmark name."""
    done = subprocess.run([*command, f"--benchmark_filter=^{name}$", "--benchmark_format=json"],
                          stdout=subprocess.PIPE, check=True, text=True)
    entry = next(entry for entry in json.loads(done.stdout)["benchmarks"] if entry["name"] == name)
    if entry.get("error_occurred"):
        raise SystemExit(f"{name}: {entry.get('error_message')}")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    return entry["real_time"] * scale

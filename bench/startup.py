#!/usr/bin/env python3
"""Start-up benchmark: lumetra-tool beside two bare WebKitGTK windows, in the same run.

Both peers are bench/bare_webkit_window, which serves a folder from the same kind of custom scheme
as lumetra-tool (app://localhost/): (a) loads a static page, (b) a minimal React page (one root, one
component) built by the page's own Vite setup. (a) is the floor of any WebKitGTK window, (b) the
floor of a React page in one; lumetra-tool / (b) is what our shell and our page add on top of React.
(a) and (b) run with WebKit's defaults (painting through GL). lumetra-tool paints on the CPU, so both
also run that way, as (a') and (b'): lumetra-tool / (b') is what our shell and page cost on their
own, apart from that choice.

For each program and run: the time from exec to the page's first paint (both programs print
"first-paint <CLOCK_MONOTONIC ns>" two animation frames after DOMContentLoaded), the time from just
before exec to the first frame in which the pixel probe (bench/paint_probe, started before the
program) sees page content in the program's window on the X display, then, a moment later, the
resident memory of the program and all its web processes (sum of VmRSS, sum of PSS). The probe's
figure rests on what is on screen alone, so it is the same measure for every program.
The runs alternate between the programs after one unmeasured warm-up each; the medians, their
spread, the ratios and the load average before and after are printed at the end. A start that fails
(no first paint within the limit, no content seen by the probe within it, or the program ends) is
reported and left out; the runs that
finished still count, and the summary says how many did not.

  bench/startup.py [--build build] [--runs 7] [--settle 2.0] [--app NAME=PATH ...]

Everything it writes (the minimal React page, the programs' homes) goes into a temporary folder of
its own, removed at the end; the build folder is only read.

--app adds another lumetra-tool executable (for example a copy built before a change) to the same
alternating runs, so that two versions of the page are compared on the same machine state. --page
adds the bare window showing a built page folder (for example frontend/dist: our page without our
shell, its commands unanswered), which splits what the shell adds from what the page costs.

Needs a display; without one it starts itself again under xvfb-run. Not run in CI.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, pending = [], [pid]
    while pending:
        current = pending.pop()
        found.append(current)
        pending.extend(children.get(current, []))
    return found


def memory_kib(pid):
    rss = pss = 0
    names = []
    for process in descendants(pid):
        try:
            own = 0
            name = "?"
            with open(f"/proc/{process}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        own = int(line.split()[1])
                    elif line.startswith("Name:"):
                        name = line.split()[1]
            rss += own
            names.append(f"{name} {own / 1024:.0f}")
            with open(f"/proc/{process}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            continue
    return rss, pss, names


class StartFailed(Exception):
    """One start that gave no figure."""


def wait_for_first_paint(process, name, limit):
    """The monotonic time in ns at which the started program reported its first paint."""
    deadline = time.monotonic() + limit
    # A hung program writes nothing, so the wait for a line has the limit too.
    while (left := deadline - time.monotonic()) > 0:
        if not select.select([process.stdout], [], [], left)[0]:
            break
        line = process.stdout.readline().decode(errors="replace")
        if not line:
            raise StartFailed(f"{name} ended (status {process.wait()}) before its first paint")
        if line.startswith("first-paint "):
            return int(line.split()[1])
    raise StartFailed(f"{name} reported no first paint within {limit} s")


def read_line(process, deadline):
    """The next line the process writes before the monotonic deadline, "" when it ends, None when late."""
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
        return None
    return process.stdout.readline().decode(errors="replace")


def start_probe(probe, limit):
    """The pixel probe, once it watches the display (windows mapped from then on)."""
    process = subprocess.Popen([probe, "--limit", str(limit)], stdout=subprocess.PIPE, bufsize=0)
    line = read_line(process, time.monotonic() + 10)
    if line != "ready\n":
        process.kill()
        process.wait()
        raise StartFailed(f"the pixel probe did not start ({line!r})")
    return process


def wait_for_content(probe, limit):
    """The monotonic time in ns at which the probe saw page content on screen."""
    line = read_line(probe, time.monotonic() + limit)
    if line and line.startswith("content "):
        return int(line.split()[1])
    raise StartFailed(f"the pixel probe saw no page content within {limit} s ({(line or '').strip() or 'no answer'})")


def measure(command, home, settle, probe, limit=60):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_CONFIG_HOME=f"{home}/.config")
    watcher = start_probe(probe, limit)
    start = time.monotonic_ns()
    try:
        # Unbuffered, so that what select sees waiting is what readline reads.
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, bufsize=0,
                                   start_new_session=True)
    except OSError:
        watcher.kill()
        watcher.wait()
        raise
    try:
        painted = wait_for_first_paint(process, command[0], limit)
        # The probe has its own limit from the start and ends by then.
        seen = wait_for_content(watcher, limit)
        time.sleep(settle)
        if process.poll() is not None:
            raise StartFailed(f"{command[0]} ended (status {process.returncode}) before its memory was read")
        rss, pss, names = memory_kib(process.pid)
    finally:
        watcher.kill()
        watcher.wait()
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    return (painted - start) / 1e9, (seen - start) / 1e9, rss / 1024, pss / 1024, names


def build_react_page(work):
    """The minimal React page, built by the page's own Vite setup, into the benchmark's own folder."""
    out = os.path.join(work, "react-page")
    subprocess.run(["node", os.path.join(ROOT, "bench", "react_page", "build.mjs"), out], check=True)
    return out


def spread(values):
    if not values:
        return "no runs"
    return f"{statistics.median(values):7.3f} ({min(values):.3f}-{max(values):.3f})"


def load_average():
    with open("/proc/loadavg") as load:
        return " ".join(load.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("LUMETRA_BUILD_DIR", os.path.join(ROOT, "build")))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds between first paint and the memory reading")
    parser.add_argument("--app", action="append", default=[], metavar="NAME=PATH",
                        help="another lumetra-tool executable measured in the same runs")
    parser.add_argument("--page", action="append", default=[], metavar="NAME=FOLDER",
                        help="the bare window showing FOLDER/index.html, measured in the same runs")
    options = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", sys.executable,
                               *sys.argv])

    bare = os.path.join(options.build, "bare_webkit_window")
    probe = os.path.join(options.build, "paint_probe")
    for program in (os.path.join(options.build, "lumetra-tool"), bare, probe):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build it first (scripts/build)")
    apps = {"lumetra-tool": os.path.join(options.build, "lumetra-tool")}
    for extra in options.app:
        name, separator, program = extra.partition("=")
        if not separator or not name or name in apps or name.startswith("("):
            sys.exit(f"--app {extra}: expected NAME=PATH with a new name")
        if not os.access(program, os.X_OK):
            sys.exit(f"--app {extra}: {program} is not an executable")
        apps[name] = os.path.abspath(program)
    work = tempfile.mkdtemp(prefix="lumetra-startup-")
    try:
        run_benchmark(options, apps, bare, probe, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_benchmark(options, apps, bare, probe, work):
    react_page = build_react_page(work)
    programs = {
        **{name: [program, "--startup-probe"] for name, program in apps.items()},
        "(a) static": [bare, os.path.join(ROOT, "bench"), "static_page.html"],
        "(b) React": [bare, react_page, "index.html"],
        "(a') static": [bare, "--cpu-painting", os.path.join(ROOT, "bench"), "static_page.html"],
        "(b') React": [bare, "--cpu-painting", react_page, "index.html"],
    }
    for extra in options.page:
        name, separator, folder = extra.partition("=")
        if not separator or not name or name in programs:
            sys.exit(f"--page {extra}: expected NAME=FOLDER with a new name")
        if not os.path.isfile(os.path.join(folder, "index.html")):
            sys.exit(f"--page {extra}: {folder} has no index.html")
        programs[name] = [bare, os.path.abspath(folder), "index.html"]

    results = {name: [] for name in programs}
    failures = {name: [] for name in programs}
    load_before = load_average()
    homes = {}
    for name, command in programs.items():
        homes[name] = tempfile.mkdtemp(prefix="home-", dir=work)
        try:
            measure(command, homes[name], 0.2, probe)  # warm-up: page cache, WebKit's data folders
        except StartFailed as error:
            print(f"warm-up {name}: {error}", flush=True)
    for run in range(options.runs):
        # Each run starts with another program, so that none always follows the same one.
        names = list(programs)
        names = names[run % len(names):] + names[:run % len(names)]
        for name in names:
            try:
                seconds, seen, rss, pss, processes = measure(programs[name], homes[name], options.settle, probe)
            except StartFailed as error:
                failures[name].append(run + 1)
                print(f"run {run + 1} {name:13} FAILED: {error}", flush=True)
                continue
            results[name].append((seconds, seen, rss, pss))
            print(f"run {run + 1} {name:13} first paint {seconds:6.3f} s  on screen {seen:6.3f} s  VmRSS {rss:6.1f} MiB  "
                  f"PSS {pss:6.1f} MiB  ({', '.join(processes)})", flush=True)

    print()
    print(f"medians (min-max) over {options.runs} alternating runs, memory {options.settle:g} s after first paint, "
          "summed over the program and its web processes; load average (1, 5, 15 min) "
          f"{load_before} before, {load_average()} after:")
    print(f"  {'':13} {'first paint s':>22} {'on screen (probe) s':>22} {'VmRSS MiB':>22} {'PSS MiB':>22}")
    medians = {}
    for name, runs in results.items():
        columns = [[values[i] for values in runs] for i in range(4)]
        medians[name] = [statistics.median(column) for column in columns] if runs else None
        print(f"  {name:13} " + " ".join(f"{spread(column):>22}" for column in columns))
    for name, failed in failures.items():
        if failed:
            print(f"  {name}: {len(failed)} of {options.runs} starts failed (runs {', '.join(map(str, failed))}); "
                  f"its figures are over the {len(results[name])} that finished")
    for own in apps:
        app = medians[own]
        for name in programs:
            if name == own or name in apps and own != "lumetra-tool":
                continue
            peer = medians[name]
            if app is None or peer is None:
                print(f"ratio {own} / {name:11}: no runs to compare")
                continue
            print(f"ratio {own} / {name:11}: first paint {app[0] / peer[0]:.2f}  on screen {app[1] / peer[1]:.2f}  "
                  f"VmRSS {app[2] / peer[2]:.2f}  PSS {app[3] / peer[3]:.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Start-up with slow tool programs: lumetra-tool's first paint with and without them on PATH.

The page asks for the installed tools at start. With the fake programs, claude and opencode take
3 s to print their version and codex never answers; without them nothing is found. The runs
alternate between the two cases after one unmeasured warm-up each; the medians are printed at the
end. The time is from exec to the page's first paint ("first-paint <CLOCK_MONOTONIC ns>", printed by
--startup-probe two animation frames after DOMContentLoaded).

  bench/startup_slow_tools.py [--build build] [--runs 7]

Needs a display; without one it starts itself again under xvfb-run. Not run in CI.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from startup import wait_for_first_paint

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SLOW = '#!/bin/sh\nif [ "$1" = "--version" ]; then sleep 3; echo "1.0.0"; fi\n'
HUNG = '#!/bin/sh\nif [ "$1" = "--version" ]; then sleep 100000; fi\n'


def write_program(path, text):
    with open(path, "w") as out:
        out.write(text)
    os.chmod(path, 0o755)


def end_programs_from(folder):
    """A signal ends the window without its clean-up, so the probes it left are ended here."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if folder.encode() not in cmdline.read():
                    continue
            os.killpg(os.getpgid(int(entry)), signal.SIGKILL)
        except OSError:
            continue


def first_paint(command, home, path):
    env = dict(os.environ, HOME=home, PATH=path, XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_CONFIG_HOME=f"{home}/.config")
    start = time.monotonic_ns()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True,
                               start_new_session=True)
    try:
        painted = wait_for_first_paint(process, "lumetra-tool", 60)
    finally:
        # SIGTERM ends the window like a close; its probes are in groups of their own and end with it.
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        end_programs_from(path.split(":")[0])
    return (painted - start) / 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("LUMETRA_BUILD_DIR", os.path.join(ROOT, "build")))
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", sys.executable,
                               *sys.argv])

    app = os.path.join(options.build, "lumetra-tool")
    if not os.access(app, os.X_OK):
        sys.exit(f"{app} is missing: build it first (scripts/build)")
    command = [app, "--startup-probe"]

    work = tempfile.mkdtemp(prefix="lumetra-startup-slow-")
    try:
        slow_bin = os.path.join(work, "slow-bin")
        empty_bin = os.path.join(work, "empty-bin")
        os.makedirs(slow_bin)
        os.makedirs(empty_bin)
        write_program(os.path.join(slow_bin, "claude"), SLOW)
        write_program(os.path.join(slow_bin, "opencode"), SLOW)
        write_program(os.path.join(slow_bin, "codex"), HUNG)
        cases = {
            "without the programs": f"{empty_bin}:/usr/bin:/bin",
            "with slow programs": f"{slow_bin}:/usr/bin:/bin",
        }
        homes = {}
        for name, path in cases.items():
            homes[name] = os.path.join(work, name.replace(" ", "-"))
            os.makedirs(homes[name])
            first_paint(command, homes[name], path)  # warm-up: page cache, WebKit's data folders
        results = {name: [] for name in cases}
        for run in range(options.runs):
            for name, path in cases.items():
                seconds = first_paint(command, homes[name], path)
                results[name].append(seconds)
                print(f"run {run + 1} {name:21} first paint {seconds:6.3f} s", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print()
    print(f"medians over {options.runs} runs:")
    for name, values in results.items():
        print(f"  {name:21} first paint {statistics.median(values):6.3f} s")


if __name__ == "__main__":
    main()

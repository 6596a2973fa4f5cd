"""Runs BM_ApplyBesideItsParts of two apply_bench builds in turn, run by run, pinned to the given
cores, and prints per tool the medians (min-max) of apply / parts and of both times, with the load.

  python3 bench/apply_parts_compare.py BASE_BENCH OURS_BENCH [runs, default 11] [cores, default 6,7]
"""

import json
import statistics
import subprocess
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import interleave  # noqa: E402

TOOLS = {"0": "opencode", "1": "codex", "2": "claude"}


def one_run(bench, cores):
    def run():
        done = subprocess.run(["taskset", "-c", cores, bench, "--benchmark_filter=^BM_ApplyBesideItsParts/",
                               "--benchmark_format=json"], stdout=subprocess.PIPE, check=True, text=True)
        figures = {}
        for entry in json.loads(done.stdout)["benchmarks"]:
            if entry.get("error_occurred"):
                raise SystemExit(f"{entry['name']}: {entry.get('error_message')}")
            tool = TOOLS[entry["name"].split("/")[1]]
            figures[tool] = {key: entry[key] for key in ("ratio", "apply_ms", "parts_ms")}
        return figures
    return run


def main():
    base, ours = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 11
    cores = sys.argv[4] if len(sys.argv) > 4 else "6,7"
    loads = []

    def sampled(program):
        def run():
            loads.append(float(interleave.load_average()))
            return program()
        return run

    figures = interleave.alternate({"base": sampled(one_run(base, cores)), "ours": sampled(one_run(ours, cores))}, runs)
    print(f"{runs} alternating runs on cores {cores}; load average median {statistics.median(loads):.2f} "
          f"({min(loads):.2f}-{max(loads):.2f}); median (min-max)")
    for tool in TOOLS.values():
        for name in ("base", "ours"):
            line = [f"{tool:8s} {name:4s}"]
            for key in ("ratio", "apply_ms", "parts_ms"):
                values = [run[tool][key] for run in figures[name]]
                line.append(f"{key} {statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})")
            print("  ".join(line))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The build reads the application's identity from app-config/app.json (cmake/identity.cmake).

An identity the program or the package could not carry as written stops the configure step with
a message naming the field; the project's own file passes. Each case is a copy of app.json with one
field changed, checked by running cmake/identity.cmake as a script.
"""

import copy
import json
import os
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE, "cmake", "identity.cmake")
CMAKE = sys.argv[1] if len(sys.argv) > 1 else "cmake"

with open(os.path.join(SOURCE, "app-config", "app.json"), encoding="utf-8") as handle:
    ORIGINAL = json.load(handle)


def changed(path, value):
    description = copy.deepcopy(ORIGINAL)
    node = description
    for key in path[:-1]:
        node = node[key]
    if value is None:
        del node[path[-1]]
    else:
        node[path[-1]] = value
    return description


# (what is wrong, the changed description, a text the message must hold; None: it is accepted)
CASES = [
    ("the project's own file", ORIGINAL, None),
    ("a version with a pre-release part", changed(["version"], "0.4.10-beta"), "is not MAJOR.MINOR.PATCH"),
    ("a version of two parts", changed(["version"], "0.4"), "is not MAJOR.MINOR.PATCH"),
    ("a version with a leading zero", changed(["version"], "0.04.10"), "is not MAJOR.MINOR.PATCH"),
    ("no version", changed(["version"], None), "version"),
    ("an empty product name", changed(["productName"], ""), "`productName` is empty"),
    ("a quote in the package description", changed(["package", "description"], 'Lumetra "도우미"'),
     "`package.description` is empty or holds a quote"),
    ("a backslash in the identifier", changed(["identifier"], "kr.perlwick\\lumetra"), "`identifier` is empty or holds"),
    ("an identifier that is not a reverse domain name", changed(["identifier"], "lumetra tool"),
     "is not a reverse domain name"),
    ("a short name with capitals", changed(["package", "shortName"], "Lumetra-Tool"), "is not a valid package name"),
    ("a list for the short name", changed(["package", "shortName"], ["lumetra-tool"]), "`package.shortName` is not a text"),
]

failures = 0
with tempfile.TemporaryDirectory() as scratch:
    for name, description, expected in CASES:
        path = os.path.join(scratch, "app.json")
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(description, handle, ensure_ascii=False)
        run = subprocess.run([CMAKE, f"-DLUMETRA_APP_CONFIG={path}", "-P", SCRIPT],
                             capture_output=True, text=True, timeout=60)
        message = " ".join((run.stdout + run.stderr).split())
        if expected is None:
            ok = run.returncode == 0
        else:
            ok = run.returncode != 0 and expected in message
        print(f"{'ok  ' if ok else 'FAIL'} - {name}")
        if not ok:
            print(f"       status {run.returncode}, expected {'success' if expected is None else expected!r}")
            print(f"       output: {message}")
            failures += 1

sys.exit(1 if failures else 0)

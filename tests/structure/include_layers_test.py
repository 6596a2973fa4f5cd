#!/usr/bin/env python3
"""The include-order check on small source trees, each showing one kind of edge."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import include_layers  # noqa: E402


class IncludeLayers(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = Path(folder.name) / "src"
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        return root

    def test_downward_and_sideways_includes_pass(self):
        root = self.tree({
            "result.hpp": "#pragma once\n",
            "main.cpp": '#include "shell/run.hpp"\n',
            "shell/run.hpp": '#include "app/dispatch.hpp"\n',
            "app/dispatch.hpp": '#include "config/apply.hpp"\n#include "store/settings.hpp"\n',
            "config/apply.hpp": '#include "tools/cli.hpp"\n#include "provider/verify.hpp"\n',
            "tools/cli.hpp": '#include "provider/verify.hpp"\n#include <vector>\n',
            "provider/verify.hpp": '#include "platform/http.hpp"\n',
            "store/settings.hpp": '#include "formats/json5.hpp"\n#include "platform/fs.hpp"\n',
            "platform/http.hpp": '#include "result.hpp"\n',
            "platform/fs.hpp": '#include "formats/json5.hpp"\n',
            "formats/json5.hpp": '#include "formats/toml/toml.hpp"\n#include "result.hpp"\n',
            "formats/toml/toml.hpp": '#include "value.hpp"\n',
            "formats/toml/value.hpp": "",
        })
        self.assertEqual(include_layers.check(root), [])
        self.assertEqual(include_layers.main(["include_layers.py", str(root)]), 0)

    def test_upward_include_names_file_and_line(self):
        root = self.tree({
            "app/settings.hpp": "",
            "store/inputs.hpp": "#pragma once\n\n#include <string>\n",
            "store/key_store.cpp": '#include "store/inputs.hpp"\n// note\n#include "app/settings.hpp"\n',
            "shell/context.hpp": "",
            "app/dispatch.cpp": '#include "shell/context.hpp"\n',
        })
        self.assertEqual(include_layers.check(root), [
            'src/app/dispatch.cpp:1: upward include of "shell/context.hpp": app is below shell',
            'src/store/key_store.cpp:3: upward include of "app/settings.hpp": store is below app',
        ])
        self.assertEqual(include_layers.main(["include_layers.py", str(root)]), 1)

    def test_lowest_layers_may_not_reach_the_application(self):
        root = self.tree({
            "main.cpp": "",
            "shell/window.hpp": "",
            "formats/url.cpp": '#include "shell/window.hpp"\n',
            "result.hpp": '#include "platform/fs.hpp"\n',
            "platform/fs.hpp": '  #  include "main.cpp"\n',
        })
        self.assertEqual(include_layers.check(root), [
            'src/formats/url.cpp:1: upward include of "shell/window.hpp": formats is below shell',
            'src/platform/fs.hpp:1: upward include of "main.cpp": platform is below main.cpp',
            'src/result.hpp:1: upward include of "platform/fs.hpp": result.hpp is below platform',
        ])

    def test_cycle_within_a_rank_reports_every_line_on_it(self):
        root = self.tree({
            "config/apply.hpp": '#include "tools/cli.hpp"\n',
            "tools/cli.hpp": '#include "provider/verify.hpp"\n',
            "provider/verify.hpp": "",
            "provider/verify.cpp": '#include "provider/verify.hpp"\n#include "config/apply.hpp"\n',
            "tools/other.cpp": '#include "config/apply.hpp"\n',
        })
        self.assertEqual(include_layers.check(root), [
            'src/config/apply.hpp:1: "tools/cli.hpp" closes a cycle between folders: config -> tools -> config',
            'src/provider/verify.cpp:2: "config/apply.hpp" closes a cycle between folders: '
            'provider -> config -> tools -> provider',
            'src/tools/cli.hpp:1: "provider/verify.hpp" closes a cycle between folders: '
            'tools -> provider -> config -> tools',
            'src/tools/other.cpp:1: "config/apply.hpp" closes a cycle between folders: tools -> config -> tools',
        ])

    def test_unknown_folders_and_missing_files_are_reported(self):
        root = self.tree({
            "extras/thing.hpp": "",
            "app/run.cpp": '#include "extras/thing.hpp"\n#include "app/missing.hpp"\n',
        })
        self.assertEqual(include_layers.check(root), [
            'src/app/run.cpp:1: "extras/thing.hpp" is in extras, which is in no layer',
            'src/app/run.cpp:2: "app/missing.hpp" names no file under src/',
            'src/extras/thing.hpp:1: extras is in no layer; place it in the layer order',
        ])


if __name__ == "__main__":
    unittest.main()

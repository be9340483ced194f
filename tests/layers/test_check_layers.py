import tempfile
import unittest
from pathlib import Path

import check_layers

SRC = Path(__file__).resolve().parents[2] / "src"


def tree(files):
    root = Path(tempfile.mkdtemp(prefix="layers-"))
    for name, includes in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f'#include "{i}"\n' for i in includes))
    return root


class Layers(unittest.TestCase):
    def test_the_sources_keep_their_layers(self):
        self.assertEqual(check_layers.problems(SRC), [])

    def test_broken_layers_are_named(self):
        cases = {
            "a feature includes the controller": (
                {"app/app_delegate.h": [], "features/lan/lan_access.cpp": ["app/app_delegate.h"]},
                "features/lan/lan_access.cpp includes app/app_delegate.h",
            ),
            "two folders include each other": (
                {"hub/a.h": ["ui/b.h"], "ui/b.h": [], "ui/c.cpp": ["hub/a.h"]},
                "folders include each other: hub -> ui -> hub",
            ),
            "a circle through three folders": (
                {"core/a.h": ["hub/b.h"], "hub/b.h": ["ui/c.h"], "ui/c.h": ["core/a.h"]},
                "folders include each other: core -> hub -> ui -> core",
            ),
            "two features include each other": (
                {"features/lan/a.h": ["features/datacare/b.h"],
                 "features/datacare/b.h": ["features/lan/a.h"]},
                "folders include each other: features/datacare -> features/lan -> features/datacare",
            ),
        }
        for name, (files, expected) in cases.items():
            with self.subTest(name):
                found = check_layers.problems(tree(files))
                self.assertTrue(any(expected in p for p in found), found)

    def test_includes_downward_and_of_outside_headers_pass(self):
        files = {"core/a.h": ["QObject", "platform/p.h"], "platform/p.h": [],
                 "app/main.cpp": ["core/a.h", "app/x.h"], "app/x.h": []}
        self.assertEqual(check_layers.problems(tree(files)), [])


if __name__ == "__main__":
    unittest.main()

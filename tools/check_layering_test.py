#!/usr/bin/env python3
"""Our includes follow the layering, and the check that says so finds upward includes and cycles."""

import importlib.util
import pathlib
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_layering", pathlib.Path(__file__).resolve().parent / "check_layering.py")
check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check)


def tree(files):
    """A temporary source tree of {path: text}; the caller cleans it up."""
    folder = tempfile.TemporaryDirectory()
    root = pathlib.Path(folder.name)
    for rel, text in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text, encoding="utf-8")
    return folder, root


class Tree(unittest.TestCase):
    def test_our_includes_follow_the_layering(self):
        _, faults, cycles = check.analyse(check.ROOT)
        self.assertEqual(faults + cycles, [], "\n" + "\n".join(faults + cycles))


class Analyse(unittest.TestCase):
    # (files, upward includes found, cycles found)
    CASES = [
        ({"app/a.h": "", "config/c.h": '#include "app/a.h"\n'}, 0, 0),
        ({"app/a.h": '#include "config/c.h"\n', "config/c.h": ""}, 1, 0),
        ({"engine/x/a.h": '#include "engine/y/b.h"\n', "engine/y/b.h": '#include "engine/x/a.h"\n'}, 0, 1),
        ({"app/a_test.cpp": '#include "tests/support/t.h"\n', "tests/support/t.h": '#include "ui/w.h"\n',
          "ui/w.h": ""}, 0, 0),
        ({"app/a.cpp": '#include "tests/support/t.h"\n', "tests/support/t.h": ""}, 1, 0),
        ({"app/a.cpp": '#include <config/c.h>\n#include "missing/m.h"\n', "config/c.h": ""}, 0, 0),
        ({"session/a.cpp": '// #include "ipc/q.h"\n', "ipc/q.h": ""}, 0, 0),
    ]

    def test_cases(self):
        for files, upward, cycles in self.CASES:
            with self.subTest(files=files):
                folder, root = tree({"platform/p.h": "", **files})
                with folder:
                    _, found_upward, found_cycles = check.analyse(root)
                    self.assertEqual((len(found_upward), len(found_cycles)), (upward, cycles))


if __name__ == "__main__":
    unittest.main()

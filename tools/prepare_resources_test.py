#!/usr/bin/env python3
"""What the data step says: every step one line, and with --quiet only the work it did; and what
its kaomoji table keeps."""

import contextlib
import importlib.util
import io
import sqlite3
import tempfile
import unittest
from pathlib import Path

_spec = importlib.util.spec_from_file_location("prepare_resources", Path(__file__).with_name("prepare-resources.py"))
prepare = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(prepare)


class StepLines(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        root = Path(self._tmp.name)
        self.out = root / "data"
        self.work = root / "data-work"
        self.out.mkdir()
        self.source = root / "source.txt"
        self.source.write_text("one\n")

    def tearDown(self):
        self._tmp.cleanup()

    def run_steps(self, quiet):
        """The lines of one run: a step from the source file, then the skin copies."""
        b = prepare.Builder(self.out, self.work, force=False, quiet=quiet)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            b.step("copy", [self.source], ["copy.txt"],
                   lambda tmp: tmp[0].write_text(self.source.read_text()) and None)
            prepare.install_skin_copies(b)
        return printed.getvalue().splitlines(), b.built

    def test_quiet_says_only_what_it_built(self):
        cases = [
            # (what changed before the run, quiet, lines that start so, steps and copies built)
            ("nothing yet", True, ["prepare-resources: [1] copy: built in",
                                   "prepare-resources: skins/default: 7 of 7"], 8),
            ("nothing", True, [], 0),
            ("nothing", False, ["prepare-resources: [1] copy: up to date",
                                "prepare-resources: skins/default: 0 of 7"], 0),
            ("the source", True, ["prepare-resources: [1] copy: built in"], 1),
        ]
        for changed, quiet, starts, built in cases:
            with self.subTest(changed=changed, quiet=quiet):
                if changed == "the source":
                    self.source.write_text("two\n")
                lines, count = self.run_steps(quiet)
                self.assertEqual(len(lines), len(starts), lines)
                for line, start in zip(lines, starts):
                    self.assertTrue(line.startswith(start), line)
                self.assertEqual(count, built)
        self.assertEqual((self.out / "copy.txt").read_text(), "two\n")


class KaomojiRows(unittest.TestCase):
    def test_addresses_are_no_faces(self):
        rows = [
            # (keys, phrase, kept)
            ("xiao", "……o((≧▽≦o) 太好笑了！！", True),
            ("http", "https://", False),
            ("http", "http://", False),
            ("xiaoheiban", "https://groups.google.com/group/yanwenzi", False),
            ("wangzhi", "www.example.org", False),
            ("woniu", '@/"', True),
            ("yun", "晕！@o@\"", True),
            ("xiaoxin", "[小新]<(￣︶￣)↗", True),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            table = Path(tmp) / "faces.db"
            conn = sqlite3.connect(table)
            conn.execute("CREATE TABLE phrases(id INTEGER PRIMARY KEY, tabkeys TEXT, phrase TEXT)")
            conn.executemany("INSERT INTO phrases(tabkeys, phrase) VALUES(?, ?)",
                             [(keys, phrase) for keys, phrase, _ in rows])
            conn.commit()
            conn.close()
            faces = [face for face, _, _, _ in prepare.kaomoji_rows(table)]
        self.assertEqual(faces, [phrase for _, phrase, kept in rows if kept])


if __name__ == "__main__":
    unittest.main(verbosity=2)

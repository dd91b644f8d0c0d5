#!/usr/bin/env python3
"""Runs `corvane-probe window toolbar|menu|indicator` on an empty data folder.

    probe_tool_windows_test.py PROBE

Each window is drawn by its real presenter on one headless 1920 x 1080 monitor; the probe prints
what it shows and where and, with --out, what the saved pixels hold.
"""

import sys
import tempfile
import unittest
from pathlib import Path

from probe_query_test import run_probe

PROBE = None


def run_window(folder, *args):
    return run_probe(PROBE, folder, "window", *args, timeout=300)


def fields(out, name):
    return [line.split(" ", 1)[1] for line in out.splitlines() if line.startswith(name + " ")]


class ToolWindowsTest(unittest.TestCase):
    def test_toolbar_labels_follow_the_state(self):
        # Without a catalogue the one built-in rule is selected: its short name and the arrow.
        cases = [([], "IPA"), (["--caps"], "汉字"), (["--caps", "--ipa"], "IPA")]
        with tempfile.TemporaryDirectory() as folder:
            for args, mode in cases:
                code, out, err = run_window(folder, "toolbar", *args)
                self.assertEqual(code, 0, err)
                buttons = fields(out, "button")
                self.assertEqual(len(buttons), 3, out)
                self.assertEqual(buttons[0], mode, args)
                self.assertTrue(buttons[1].endswith(" ▴") and not buttons[1].startswith("选择转写"), buttons)
                self.assertEqual(buttons[2], "设", "no icon font: the settings button's character")
            png = Path(folder) / "t.png"
            code, out, err = run_window(folder, "toolbar", "--chooser", "--out", str(png))
            self.assertEqual(code, 0, err)
            self.assertTrue(fields(out, "button")[1].endswith(" ▾"), out)
            window = [int(v) for v in fields(out, "window")[0].split()]
            self.assertLessEqual(window[0] + window[2] - 31, 1920, "the card stays on the monitor")
            self.assertTrue(png.exists())

    def test_toolbar_stands_where_the_server_first_puts_it(self):
        # Its card 10 px from the monitor's right and bottom edges; the shadow's room outside.
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_window(folder, "toolbar")
            self.assertEqual(code, 0, err)
            left, top, width, height = (int(v) for v in fields(out, "window")[0].split())
            x, y, w, h = (int(v) for v in fields(out, "card")[0].split())
            self.assertAlmostEqual(left + x + w, 1910, delta=1, msg=out)
            self.assertAlmostEqual(top + y + h, 1070, delta=1, msg=out)
            self.assertGreater(left + width, 1910, "the shadow's room reaches past the card")
            code, _, err = run_window(folder, "toolbar", "--hold", "1")
            self.assertEqual(code, 2, "--hold keeps a window on the display up: only with --x11")
            self.assertIn("usage:", err)

    def test_menu_at_its_anchor(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_window(folder, "menu", "--anchor", "600,400")
            self.assertEqual(code, 0, err)
            self.assertEqual(fields(out, "item"), ["悬浮工具栏 on", "输入方案", "表情/符号面板", "设置", "关于"])
            left, top, width, height = (int(v) for v in fields(out, "window")[0].split())
            self.assertEqual(left + width // 2, 600, "centred on the anchor")
            self.assertLessEqual(top + height - 20, 400, "above it")

    def test_indicator_sizes_and_refusals(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run_window(folder, "indicator", "，。", "--side", "中", "--caret", "500,400")
            self.assertEqual(code, 0, err)
            self.assertEqual(fields(out, "window"), ["400 340 94 30"])
            code, out, _ = run_window(folder, "indicator", "中", "--caret", "500,10", "--position", "bottom-right")
            self.assertEqual(fields(out, "window"), ["506 16 30 30"])
            code, _, err = run_window(folder, "indicator")
            self.assertEqual(code, 2)
            self.assertIn("usage:", err)


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=1)

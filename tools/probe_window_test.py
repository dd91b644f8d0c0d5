#!/usr/bin/env python3
"""Runs `corvane-probe window candidate` on a small data folder and on the prepared one.

    probe_window_test.py PROBE

The page typed into a real session is shown by the candidate window on one headless 1920 x 1080
monitor; the probe prints the rows, where the card and the window went, the painted generation
and, with --out, what the saved pixels hold.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from pathlib import Path

from probe_page_test import PREPARED
from probe_query_test import run_probe, tiny_pinyin_database

PROBE = None


def run_window(data_folder, *args):
    return run_probe(PROBE, data_folder, "window", "candidate", *args, timeout=300)


def field(out, name):
    return next(line for line in out.splitlines() if line.startswith(name + " "))


def png_pixels(path):
    """The RGBA rows of an 8-bit RGBA PNG without interlacing, unfiltered."""
    data = Path(path).read_bytes()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8] == 8 and body[9] == 6, "8-bit RGBA expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def small_folder(folder):
    tiny_pinyin_database(Path(folder) / "orvel.db", [("ni'hao", "你好", 2000), ("ni", "你", 1000)])
    ipa = Path(folder) / "ipa"
    ipa.mkdir()
    (ipa / "beijing-toned.tsv").write_text("你\tni\tni˨˩˦\t1\n好\thao\txɑʊ˨˩˦\t2\n", encoding="utf-8")


class PrivateXvfb:
    """Xvfb on a display number it picks itself (told on a pipe), without TCP; ended by its pid."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                                         "-screen", "0", "1920x1080x24"], pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while b"\n" not in number and select.select([read_end], [], [], max(0, deadline - time.monotonic()))[0]:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if b"\n" not in number:
            self.__exit__()
            raise unittest.SkipTest("Xvfb did not come up")
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()


class SmallFolderTest(unittest.TestCase):
    def test_page_at_the_caret(self):
        with tempfile.TemporaryDirectory() as folder:
            small_folder(folder)
            png = Path(folder) / "c.png"
            code, out, err = run_window(folder, "--scheme", "quanpin", "--caret", "400,300", "--out", str(png),
                                        "nihao")
            self.assertEqual(code, 0, err)
            generation = re.fullmatch(r"page generation=(\d+) rows=(\d+)", out.splitlines()[0])
            self.assertIsNotNone(generation, out)
            self.assertEqual(field(out, "row 1"), "row 1 你好 | ni˨˩˦ xɑʊ˨˩˦")
            card = [int(v) for v in field(out, "card").split()[1:]]
            self.assertEqual(card[:2], [400, 303])
            window = [int(v) for v in field(out, "window").split()[1:]]
            self.assertLessEqual(window[0], card[0])
            row = [int(v) for v in field(out, "row-box 1").split()[2:]]
            self.assertTrue(card[0] <= row[0] and row[0] + row[2] <= card[0] + card[2] and
                            card[1] <= row[1] and row[1] + row[3] <= card[1] + card[3] and row[3] > 0, out)
            self.assertEqual(field(out, "rendered"), f"rendered generation={generation.group(1)}")
            width, height, rows = png_pixels(png)
            self.assertEqual([width, height], window[2:])
            inside = rows[card[1] - window[1] + card[3] // 2][(card[0] - window[0] + card[2] // 2) * 4 + 3]
            self.assertEqual(inside, 255, "the card is opaque")
            stats = re.fullmatch(r"png \S+ (\d+)x(\d+) opaque=(\d+) colours=(\d+)", field(out, "png"))
            self.assertGreater(int(stats.group(3)), 0)
            self.assertGreater(int(stats.group(4)), 8)

    def test_the_page_has_the_configured_size(self):
        with tempfile.TemporaryDirectory() as folder:
            tiny_pinyin_database(Path(folder) / "orvel.db",
                                 [("ni", "你", 1000), ("ni", "泥", 900), ("ni", "呢", 800), ("ni", "尼", 700)])
            code, out, err = run_probe(PROBE, folder, "window", "candidate", "ni", timeout=300,
                                       settings="[appearance]\npage_size = 3\n")
            self.assertEqual(code, 0, err)
            self.assertIn(" rows=3", out.splitlines()[0])
            self.assertIn("row-box 3 ", out)
            self.assertNotIn("row-box 4 ", out)

    @unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xwininfo"), "Xvfb or xwininfo is missing")
    def test_on_an_x_server(self):
        with tempfile.TemporaryDirectory() as folder, PrivateXvfb() as xvfb:
            small_folder(folder)
            pictures = []
            for extra in ([], ["--skin", "wechat", "--theme", "light"]):
                png = Path(folder) / f"x{len(pictures)}.png"
                # Held on the display until the test has looked at it.
                held = subprocess.Popen([PROBE, "window", "candidate", "--scheme", "quanpin", "--caret", "400,300",
                                         "--x11", "--hold", "600", "--out", str(png), *extra, "nihao"],
                                        env=dict(os.environ, DISPLAY=xvfb.display, TARNWICK_IME_DATA_DIR=folder,
                                                 HOME=folder, XDG_CONFIG_HOME=folder, XDG_DATA_HOME=folder,
                                                 TARNWICK_IME_CONFIG_DIR=folder),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                lines = []
                while not any(line.startswith("png ") for line in lines):
                    line = held.stdout.readline()
                    if not line:
                        self.fail(held.stderr.read())
                    lines.append(line.rstrip("\n"))
                info = subprocess.run(["xwininfo", "-display", xvfb.display, "-name", "tanrwickimecandwnd"],
                                      capture_output=True, text=True, timeout=120)
                held.kill()
                held.communicate(timeout=60)
                self.assertEqual(info.returncode, 0, info.stderr)
                info = info.stdout
                out = "\n".join(lines)
                shown = [int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
                         for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
                self.assertEqual(shown, [int(v) for v in field(out, "window").split()[1:]], info)
                stats = re.fullmatch(r"png \S+ (\d+)x(\d+) opaque=(\d+) colours=(\d+)", field(out, "png"))
                self.assertGreater(int(stats.group(3)), 0)
                self.assertGreater(int(stats.group(4)), 8)
                pictures.append(png_pixels(png)[2])
            self.assertNotEqual(pictures[0], pictures[1])

    def test_usage(self):
        with tempfile.TemporaryDirectory() as folder:
            for args in (["candidate"], ["candidate", "--theme", "sepia", "ni"], ["candidate", "--caret", "4", "ni"],
                         ["candidate", "--scheme", "nope", "ni"], ["menu", "ni"], ["candidate", "ni", "hao"],
                         ["candidate", "--hold", "2", "ni"], ["candidate", "--x11", "--hold", "x", "ni"]):
                self.assertEqual(run_probe(PROBE, folder, "window", *args)[0], 2, args)


@unittest.skipUnless((PREPARED / "orvel.db").is_file(), f"{PREPARED} has not been prepared")
class RealDataTest(unittest.TestCase):
    def test_nihao_in_two_skins(self):
        with tempfile.TemporaryDirectory() as folder:
            pictures = []
            for extra in ([], ["--skin", "wechat", "--theme", "light"]):
                png = Path(folder) / f"c{len(pictures)}.png"
                code, out, err = run_window(PREPARED, "--scheme", "quanpin", "--caret", "400,300", "--out", str(png),
                                            *extra, "nihao")
                self.assertEqual(code, 0, err)
                row = field(out, "row 1").split(" | ")
                self.assertEqual(row[0], "row 1 你好")
                self.assertTrue(row[1], out)
                self.assertEqual(field(out, "card").split()[1:3], ["400", "303"])
                generation = out.splitlines()[0].split()[1].split("=")[1]
                self.assertEqual(field(out, "rendered"), f"rendered generation={generation}")
                pictures.append(png_pixels(png)[2])
            self.assertNotEqual(pictures[0], pictures[1])


if __name__ == "__main__":
    PROBE = sys.argv.pop(1)
    unittest.main(verbosity=1)

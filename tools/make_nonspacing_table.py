#!/usr/bin/env python3
"""Writes the table of non-spacing marks (general category Mn) of the Basic Multilingual
Plane as a C++ source, from Debian's UnicodeData.txt (unicode-data).

The character-type test looks at one UTF-16 unit, so only BMP code points matter.
The output depends only on the input file: same input, same bytes.
"""

import argparse
import sys

from range_table import ranges_of, write_range_table


def nonspacing_ranges(path):
    points = []
    first = None
    with open(path, encoding="utf-8") as source:
        for line in source:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 3:
                continue
            code = int(fields[0], 16)
            name, category = fields[1], fields[2]
            if name.endswith(", First>"):
                first = code
                continue
            start = code
            if name.endswith(", Last>") and first is not None:
                start = first
            first = None
            if category == "Mn":
                points.extend(range(start, code + 1))
    return ranges_of(p for p in points if p <= 0xFFFF)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--unicode-data", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    ranges = nonspacing_ranges(args.unicode_data)
    if not ranges:
        sys.exit(f"no non-spacing marks in {args.unicode_data}")
    write_range_table(args.out, "UnicodeData.txt (general category Mn)", "UnitRange", "kNonspacingRanges",
                      "kNonspacingRangeCount", ranges)


if __name__ == "__main__":
    main()

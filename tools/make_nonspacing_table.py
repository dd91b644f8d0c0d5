#!/usr/bin/env python3
"""Writes the table of non-spacing marks (general category Mn) of the Basic Multilingual
Plane as a C++ source, from Debian's UnicodeData.txt (unicode-data).

The character-type test looks at one UTF-16 unit, so only BMP code points matter.
The output depends only on the input file: same input, same bytes.
"""

import argparse
import sys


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
    ranges = []
    for point in sorted(p for p in points if p <= 0xFFFF):
        if ranges and ranges[-1][1] + 1 == point:
            ranges[-1][1] = point
        else:
            ranges.append([point, point])
    return ranges


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--unicode-data", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    ranges = nonspacing_ranges(args.unicode_data)
    if not ranges:
        sys.exit(f"no non-spacing marks in {args.unicode_data}")
    lines = [
        "// Generated from UnicodeData.txt (general category Mn) at build time; do not edit.",
        '#include "platform/char_type.h"',
        "",
        "namespace platform::char_type_detail {",
        "",
        "const UnitRange kNonspacingRanges[] = {",
    ]
    lines += [f"    {{0x{a:04X}, 0x{b:04X}}}," for a, b in ranges]
    lines += [
        "};",
        "const std::size_t kNonspacingRangeCount = sizeof(kNonspacingRanges) / sizeof(kNonspacingRanges[0]);",
        "",
        "}  // namespace platform::char_type_detail",
        "",
    ]
    text = "\n".join(lines)
    try:
        with open(args.out, encoding="utf-8") as old:
            if old.read() == text:
                return
    except OSError:
        pass
    with open(args.out, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the table of the code points that show nothing, White_Space (PropList.txt) or
Default_Ignorable_Code_Point (DerivedCoreProperties.txt), over all planes, as a C++ source, from
Debian's Unicode data (unicode-data).

The output depends only on the input files: same input, same bytes.
"""

import argparse
import sys

from range_table import ranges_of, write_range_table


def property_points(path, name):
    """The code points the file gives the property `name`."""
    points = set()
    with open(path, encoding="utf-8") as source:
        for line in source:
            fields = line.split("#", 1)[0].split(";")
            if len(fields) < 2 or fields[1].strip() != name:
                continue
            first, _, last = fields[0].strip().partition("..")
            points.update(range(int(first, 16), int(last or first, 16) + 1))
    return points


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--prop-list", required=True)
    parser.add_argument("--derived-core-properties", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    white = property_points(args.prop_list, "White_Space")
    ignorable = property_points(args.derived_core_properties, "Default_Ignorable_Code_Point")
    if not white or not ignorable:
        sys.exit(f"no White_Space in {args.prop_list} or no Default_Ignorable_Code_Point in "
                 f"{args.derived_core_properties}")
    ranges = ranges_of(white | ignorable)
    write_range_table(args.out, "PropList.txt (White_Space) and DerivedCoreProperties.txt\n// (Default_Ignorable_Code_Point)",
                      "CodePointRange", "kInvisibleRanges", "kInvisibleRangeCount", ranges)


if __name__ == "__main__":
    main()

"""The part the Unicode table generators share: runs of code points, written as a C++ array of
{first, last} ranges that the character-type test searches. Rewritten only when it changes, so
that an unchanged table compiles nothing again."""


def ranges_of(points):
    """Sorted [first, last] runs of consecutive code points."""
    ranges = []
    for point in sorted(points):
        if ranges and ranges[-1][1] + 1 == point:
            ranges[-1][1] = point
        else:
            ranges.append([point, point])
    return ranges


def write_range_table(out_path, source_comment, range_type, array, count, ranges):
    lines = [f"// Generated from {source_comment} at build time; do not edit.",
             '#include "platform/char_type.h"',
             "",
             "namespace platform::char_type_detail {",
             "",
             f"const {range_type} {array}[] = {{"]
    lines += [f"    {{0x{a:04X}, 0x{b:04X}}}," for a, b in ranges]
    lines += ["};",
              f"const std::size_t {count} = sizeof({array}) / sizeof({array}[0]);",
              "",
              "}  // namespace platform::char_type_detail",
              ""]
    text = "\n".join(lines)
    try:
        with open(out_path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except OSError:
        pass
    with open(out_path, "w", encoding="utf-8") as out:
        out.write(text)

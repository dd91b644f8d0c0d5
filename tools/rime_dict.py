"""Reads the body of a Rime dictionary file (*.dict.yaml): the rows after the "..." line."""


def rime_dict_rows(lines):
    """Yields the tab-separated fields of each body row that has at least text and code.

    Blank rows and '#' comment rows are skipped."""
    in_body = False
    for line in lines:
        line = line.rstrip("\n")
        if not in_body:
            in_body = line == "..."
            continue
        if not line or line.startswith("#"):
            continue
        parts = line.split("\t")
        if len(parts) >= 2:
            yield parts

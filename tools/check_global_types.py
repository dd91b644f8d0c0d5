#!/usr/bin/env python3
"""Fails when one of our sources defines a struct, class, enum or union at global scope.

Every type lives in its folder's namespace, so that two libraries can never hand the
linker two different types under one name. Headers may not define a type outside a
named namespace; source files may also use an anonymous namespace.

Usage: check_global_types.py [root]   (default: the repository root)
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ["platform", "app", "catalogues", "config", "engine", "session", "ipc", "server", "tools", "tests/support"]
HEADER_SUFFIXES = {".h", ".hpp"}
SOURCE_SUFFIXES = {".cpp"}

TOKEN = re.compile(
    r"""
    (?P<ws>\s+)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<number>\.?\d[\w.']*)
  | (?P<literal>"")
  | (?P<punct>::|\[\[|\]\]|[{}()<>;:,=*&\[\]])
  | (?P<other>.)
    """,
    re.VERBOSE | re.DOTALL,
)

TYPE_KEYS = {"struct", "class", "union", "enum"}


def strip_code(text):
    """Returns the text with comments, literals and preprocessor lines blanked.

    Literals become "" so that `extern "C"` stays recognisable; newlines are kept so
    that line numbers still match the file.
    """
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "/" and text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = text.find(close, i + raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('""')
            i = j + 1
            line_start = False
            continue
        out.append(c)
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
        i += 1
    return "".join(out)


def tokens(code):
    line = 1
    for m in TOKEN.finditer(code):
        kind = m.lastgroup
        value = m.group()
        if kind != "ws":
            yield kind, value, line
        line += value.count("\n")


def skip_balanced(head, k, open_, close):
    """From the opening token at k, returns the index just past its matching close."""
    depth = parens = 0
    while k < len(head):
        value = head[k][1]
        if open_ != "(" and value in "()":
            parens += 1 if value == "(" else -1  # a comparison inside () closes nothing
        elif parens == 0:
            depth += value == open_
            depth -= value == close
        k += 1
        if depth == 0:
            break
    return k


def skip_template_heads(head):
    """Drops `template <...>` prefixes from a statement head."""
    while len(head) >= 2 and head[0][1] == "template" and head[1][1] == "<":
        head = head[skip_balanced(head, 1, "<", ">"):]
    return head


def defined_type(head):
    """When the statement head opens a class, enum or union body, returns (keyword, name)."""
    head = skip_template_heads(head)
    k = 0
    while k < len(head) and head[k][1] in ("typedef", "inline", "export"):
        k += 1
    if k >= len(head) or head[k][1] not in TYPE_KEYS:
        return None
    keyword = head[k][1]
    k += 1
    if keyword == "enum" and k < len(head) and head[k][1] in ("class", "struct"):
        k += 1
    # Attributes and alignment.
    while k < len(head):
        if head[k][1] == "[[":
            while k < len(head) and head[k][1] != "]]":
                k += 1
            k += 1
        elif head[k][1] == "alignas" and k + 1 < len(head) and head[k + 1][1] == "(":
            k = skip_balanced(head, k + 1, "(", ")")
        else:
            break
    name = "(anonymous)"
    if k < len(head) and head[k][0] == "ident" and head[k][1] != "final":
        name = head[k][1]
        k += 1
        if k < len(head) and head[k][1] == "::":
            return None  # defines a member of another scope (e.g. a std specialisation)
        if k < len(head) and head[k][1] == "<":
            k = skip_balanced(head, k, "<", ">")
    if k < len(head) and head[k][1] == "final":
        k += 1
    if k == len(head) or head[k][1] == ":":
        return keyword, name
    return None


def scan(text, allow_anonymous):
    """Returns (line, keyword, name) for each type the text defines at global scope."""
    code = strip_code(text)
    faults = []
    # Each open brace: "named" (a named namespace), "anonymous", "extern" or "other".
    stack = []
    head = []
    for kind, value, line in tokens(code):
        if value == "{":
            words = [v for _, v, _ in head]
            if words[:1] == ["inline"]:
                words = words[1:]
            if words[:1] == ["namespace"]:
                scope = "named" if len(words) > 1 and words[1] not in ("{", "[[") else "anonymous"
            elif words[:2] == ["extern", '""'] and len(words) == 2:
                scope = "extern"
            else:
                scope = "other"
                at_global = all(s == "extern" or (s == "anonymous" and not allow_anonymous)
                                for s in stack)
                if at_global:
                    found = defined_type(head)
                    if found:
                        faults.append((head[0][2], found[0], found[1]))
            stack.append(scope)
            head = []
        elif value == "}":
            if stack:
                stack.pop()
            head = []
        elif value == ";":
            head = []
        else:
            head.append((kind, value, line))
    return faults


def find_faults(root):
    """Every global type of the tree, as "file:line: keyword name" texts."""
    faults = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in HEADER_SUFFIXES:
                allow_anonymous = False
            elif path.suffix in SOURCE_SUFFIXES and not path.name.endswith("_test.cpp"):
                allow_anonymous = True
            else:
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for line, keyword, name in scan(text, allow_anonymous):
                faults.append(f"{path.relative_to(root)}:{line}: {keyword} {name} at global scope")
    return faults


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT
    if not (root / "engine").is_dir():
        print(f"{root} is not a source tree")
        return 1
    faults = find_faults(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} type(s) at global scope: put each in its folder's namespace")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

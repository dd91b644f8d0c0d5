#!/usr/bin/env python3
"""Fails on an include that goes up the layering, around a cycle between libraries, or of a
system library's header outside the one place that wraps that library; on wiring that hides
who answers: a global std::function slot (or a setter filling one) and a detached thread; and on
a namespace that follows no folder.

Each folder of sources is one library; a test file (*_test.cpp) belongs to its folder's test
binary instead, which nothing includes. A file may include its own layer and the layers below
it (LAYERS, lowest first); test files and benchmarks may also include the shared test helpers. Within one
layer, the libraries' includes must still form no cycle. The headers of the sound server, the
credential library and X stand only in platform/, SQLite's only in its wrapper in app/ (CONFINED);
the shared test helpers, which play the user and the devices, may include them too.

Usage: check_layering.py [--count] [root]   (default: the repository root)
  --count prints the figures (libraries, upward includes, cycles, confined headers elsewhere)
  and exits 0.
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Lowest first. Folders in one entry share a layer.
LAYERS = [
    ("platform",),
    ("app",),
    ("catalogues",),
    ("config",),
    ("engine",),
    ("session",),
    ("ipc",),
    ("ui",),
    ("services",),
    ("server", "watchdog", "tools"),
    ("bench",),
]
TEST_HELPERS = "tests/support"
SUFFIXES = {".cpp", ".h", ".hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.MULTILINE)

# (what, header names or folder prefixes, the prefix of the only files that may include them,
# and those files as a fault names them).
CONFINED = [
    ("the sound server", ("pulse/",), "platform/", "platform/"),
    ("the credential library", ("sodium.h", "sodium/"), "platform/", "platform/"),
    ("X", ("xcb/", "X11/", "xkbcommon/", "cairo-xcb.h", "cairo-xlib.h"), "platform/", "platform/"),
    ("SQLite", ("sqlite3.h",), "app/sqlite_db.", "its wrapper in app/"),
]


def layer_of(rel):
    """The index in LAYERS of a path relative to the root, or None outside every layer."""
    parts = pathlib.PurePosixPath(rel).parts
    for index, folders in enumerate(LAYERS):
        for folder in folders:
            if parts[:len(folder.split("/"))] == tuple(folder.split("/")):
                return index
    return None


def is_test(rel):
    """Test files, and the test-only helpers beside them (writer_test_fixture.h)."""
    name = pathlib.PurePosixPath(rel).name
    return name.endswith("_test.cpp") or "_test_" in name


def library_of(rel):
    """A file's library: its folder, or its folder's test binary for a test file."""
    folder = str(pathlib.PurePosixPath(rel).parent)
    return folder + " (tests)" if is_test(rel) else folder


def sources(root):
    folders = [f for layer in LAYERS for f in layer] + [TEST_HELPERS]
    for folder in folders:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                rel = path.relative_to(root).as_posix()
                if not rel.startswith("build/"):
                    yield rel, path


def includes(root):
    """(including file, included file) for each include of ours, both relative to the root."""
    for rel, path in sources(root):
        text = path.read_text(encoding="utf-8", errors="replace")
        for name in INCLUDE.findall(text):
            for candidate in (root / name, path.parent / name):
                if candidate.is_file():
                    target = candidate.resolve().relative_to(root.resolve()).as_posix()
                    yield rel, target
                    break


def confined_faults(root):
    """A text for each include of a confined system header outside its places."""
    faults = []
    for rel, path in sources(root):
        if rel.startswith(TEST_HELPERS + "/"):
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        # A quoted include finds a system header too when no file of ours has its name.
        for name in SYSTEM_INCLUDE.findall(text) + INCLUDE.findall(text):
            for what, headers, place, shown in CONFINED:
                if name.startswith(headers) and not rel.startswith(place):
                    faults.append(f"{rel} includes <{name}>: {what} is reached only through {shown}")
    return faults


def upward(rel, target):
    """True when rel may not include target under the layering."""
    if target.startswith(TEST_HELPERS + "/"):
        # Benchmarks build their hostile inputs with the tests' writers.
        return not (is_test(rel) or rel.startswith((TEST_HELPERS + "/", "bench/")))
    if rel.startswith(TEST_HELPERS + "/"):
        return False  # the test helpers sit above every layer
    own, other = layer_of(rel), layer_of(target)
    if own is None or other is None:
        return False
    return other > own


def cycles(edges):
    """The strongly connected groups of more than one library (Tarjan's algorithm, iterative)."""
    graph = {}
    for a, b in edges:
        if a != b:
            graph.setdefault(a, set()).add(b)
            graph.setdefault(b, set())
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return sorted(found)


def analyse(root):
    """(libraries, upward include texts, cycles with the includes that close them)."""
    pairs = list(includes(root))
    libraries = {library_of(rel) for rel, _ in sources(root) if not is_test(rel)}
    faults = [f"{rel} includes {target}, a higher layer" for rel, target in pairs if upward(rel, target)]
    edges = {(library_of(rel), library_of(target)) for rel, target in pairs}
    groups = cycles(edges)
    cycle_texts = []
    for group in groups:
        members = set(group)
        links = sorted(f"  {rel} includes {target}" for rel, target in pairs
                       if library_of(rel) in members and library_of(target) in members
                       and library_of(rel) != library_of(target))
        cycle_texts.append("cycle between " + ", ".join(group) + ":\n" + "\n".join(links))
    return libraries, faults, cycle_texts


# ---- wiring: no global std::function slot, no detached thread ----

# What a lower layer needs from a higher one comes in through an interface handed to it when it
# is made; a slot that someone fills later hides who answers. Threads belong to an object that
# joins them.
HOOK_TYPE = r"(?:std::function\s*<|(?:app::)?LockedSlot\s*<|[A-Za-z_][\w:]*Hooks\b)"
SETTER = re.compile(r"\b(?:set|install)_\w*?hooks?\s*\(")
DETACH = re.compile(r"\.\s*detach\s*\(\s*\)")
LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)


def code_of(text):
    """The text with comments and literals blanked out, lines kept in place."""
    return LITERAL.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def skip_template(text, start):
    """The index just past the <...> that opens at text[start]."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "<":
            depth += 1
        elif text[i] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*std::function\s*<")


def hook_type(aliases):
    """HOOK_TYPE, with the names our code gives std::function types."""
    if not aliases:
        return HOOK_TYPE
    return HOOK_TYPE[:-1] + "|(?:[\\w:]*::)?(?:" + "|".join(sorted(aliases)) + r")\b)"


def declares_slot(statement, aliases=()):
    """True for a variable (not a function, alias or member) of std::function or *Hooks type."""
    statement = statement.strip()
    if re.match(r"(?:using|typedef|friend|return)\b", statement):
        return False
    match = re.match(r"(?:(?:static|inline|extern|thread_local|constinit)\s+)*" + hook_type(aliases), statement)
    if not match:
        return False
    rest = statement[skip_template(statement, statement.index("<", match.start() + len(match.group(0)) - 1)):] \
        if match.group(0).endswith("<") else statement[match.end():]
    return re.match(r"\s*[&*]?\s*(?:const\s+)?\w+\s*(?:$|=|\{|\[)", rest) is not None


def namespace_statements(code):
    """(line, text) of each statement or braced declaration opened at namespace scope."""
    scopes, start = [], 0
    for i, ch in enumerate(code):
        if ch not in "{};":
            continue
        at_namespace = all(scopes)
        piece = code[start:i]
        line = code.count("\n", 0, start + len(piece) - len(piece.lstrip())) + 1
        if ch == "{":
            opens_namespace = re.search(r'\bnamespace\b[\w:\s]*$|\bextern\s*$', piece) is not None
            if at_namespace and not opens_namespace:
                yield line, piece
            scopes.append(opens_namespace)
        elif ch == "}":
            if scopes:
                scopes.pop()
        elif at_namespace:
            yield line, piece
        start = i + 1


# Files still wired through slots; each leaves this list when its slots become interfaces.
PENDING_WIRING: set[str] = set()


def wiring_faults(root):
    """Global std::function slots, setters that fill hooks, and detached threads in our code."""
    faults = []
    codes = {rel: code_of(path.read_text(encoding="utf-8", errors="replace")) for rel, path in sources(root)
             if not (is_test(rel) or rel.startswith((TEST_HELPERS + "/", "bench/")))}
    aliases = {name for code in codes.values() for name in ALIAS.findall(code)}
    static_slot = re.compile(r"\b(?:static|thread_local)\s+(?:inline\s+|thread_local\s+)*" + hook_type(aliases))
    for rel, code in codes.items():
        found = set()
        for line, statement in namespace_statements(code):
            if declares_slot(statement, aliases):
                found.add((line, "a global std::function slot"))
        for pattern, what in ((static_slot, "a static std::function slot"), (SETTER, "a setter that fills a hook"),
                              (DETACH, "a detached thread")):
            for match in pattern.finditer(code):
                found.add((code.count("\n", 0, match.start()) + 1, what))
        if rel not in PENDING_WIRING:
            faults += [f"{rel}:{line}: {what}" for line, what in sorted(found)]
    return faults


# ---- namespaces follow folders ----

# A library's code sits in its folder's namespace (any part of the folder's path), unless its
# module has a name of its own that its functions are known by wherever the folder is (in
# snake_case where the module's name is written in PascalCase). Another library's namespace may be
# opened to declare its types ahead.
GIVEN_NAMESPACES = {
    "Global", "lifecycle", "ai_candidates", "ai_http", "ai_providers", "ai_request", "app_paths", "aux_pipe",
    "builtin_endpoint", "candidate_build", "candidate_markup", "candidate_page", "candidate_view", "caret_state",
    "client_registry", "clipboard_history", "cloud_candidates", "connection_test", "credential", "custom_scheme",
    "diagnostic_log", "direct_helpcode", "english_db", "english_ime", "floating_toolbar", "fonts", "gram",
    "helpcode", "input_state", "main_pipe", "model_catalogue", "monitors", "net", "orvelui", "pinyin",
    "pipe_registry", "preedit", "prefix_mode", "quanpin", "quick_phrase", "script_converter", "session_factory",
    "shared_memory", "shuangpin", "shuangpin_text", "stats", "tarnwick", "to_tsf_pipe", "tone", "translation",
    "tsf_clients", "tsf_log_pipe", "updates", "user_dictionary", "voice_control",
}
THIRD_PARTY_NAMESPACES = {"std", "boost", "fmt", "nlohmann", "toml"}
PENDING_NAMESPACES: set[str] = set()
NAMESPACE = re.compile(r"\bnamespace\s+([A-Za-z_]\w*)(?:\s*::\s*\w+)*\s*\{|[{}]")


def namespace_faults(root):
    """Each namespace opened at file scope of our code whose name no folder and no module owns."""
    files = [(rel, path) for rel, path in sources(root)
             if not (is_test(rel) or rel.startswith((TEST_HELPERS + "/", "bench/")))]
    folders = {part for rel, _ in files for part in pathlib.PurePosixPath(rel).parent.parts}
    allowed = folders | GIVEN_NAMESPACES | THIRD_PARTY_NAMESPACES | PENDING_NAMESPACES
    faults = []
    for rel, path in files:
        code = code_of(path.read_text(encoding="utf-8", errors="replace"))
        depth = 0
        for match in NAMESPACE.finditer(code):
            name = match.group(1)
            if name is None:
                depth = depth + 1 if match.group(0) == "{" else max(0, depth - 1)
                continue
            if depth == 0 and name not in allowed:
                line = code.count("\n", 0, match.start()) + 1
                faults.append(f"{rel}:{line}: namespace {name} follows no folder")
            depth += 1
    return faults


def main(argv):
    count_only = "--count" in argv
    args = [a for a in argv if a != "--count"]
    root = pathlib.Path(args[0]) if args else ROOT
    if not (root / "platform").is_dir():
        print(f"{root} is not a source tree")
        return 1
    libraries, faults, cycle_texts = analyse(root)
    confined = confined_faults(root)
    wiring = wiring_faults(root)
    namespaces = namespace_faults(root)
    if not count_only:
        for text in faults + cycle_texts + confined + wiring + namespaces:
            print(text)
    print(f"{len(libraries)} libraries, {len(faults)} upward includes, {len(cycle_texts)} cycles, "
          f"{len(confined)} confined headers elsewhere, {len(wiring)} slots or detached threads, "
          f"{len(namespaces)} namespaces that follow no folder")
    if count_only:
        return 0
    return 1 if faults or cycle_texts or confined or wiring or namespaces else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

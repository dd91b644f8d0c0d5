#!/usr/bin/env python3
"""Our includes follow the layering, and the check that says so finds upward includes, cycles,
confined system headers outside their places and namespaces that follow no folder."""

import importlib.util
import pathlib
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_layering", pathlib.Path(__file__).resolve().parent / "check_layering.py")
check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check)


def tree(files):
    """A temporary source tree of {path: text}; the caller cleans it up."""
    folder = tempfile.TemporaryDirectory()
    root = pathlib.Path(folder.name)
    for rel, text in files.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text, encoding="utf-8")
    return folder, root


def count_faults_per_file(test, cases, find):
    """Runs a table of (file, its text, faults found) through one of the checks."""
    for rel, text, found in cases:
        with test.subTest(file=rel, text=text):
            folder, root = tree({"platform/p.h": "", rel: text})
            with folder:
                faults = find(root)
                test.assertEqual(len(faults), found, faults)


class Tree(unittest.TestCase):
    def test_our_includes_follow_the_layering(self):
        _, faults, cycles = check.analyse(check.ROOT)
        self.assertEqual(faults + cycles, [], "\n" + "\n".join(faults + cycles))

    def test_system_libraries_are_reached_only_through_their_wrappers(self):
        faults = check.confined_faults(check.ROOT)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


class Analyse(unittest.TestCase):
    # (files, upward includes found, cycles found)
    CASES = [
        ({"app/a.h": "", "config/c.h": '#include "app/a.h"\n'}, 0, 0),
        ({"app/a.h": '#include "config/c.h"\n', "config/c.h": ""}, 1, 0),
        ({"engine/x/a.h": '#include "engine/y/b.h"\n', "engine/y/b.h": '#include "engine/x/a.h"\n'}, 0, 1),
        ({"app/a_test.cpp": '#include "tests/support/t.h"\n', "tests/support/t.h": '#include "ui/w.h"\n',
          "ui/w.h": ""}, 0, 0),
        ({"app/a.cpp": '#include "tests/support/t.h"\n', "tests/support/t.h": ""}, 1, 0),
        ({"app/a.cpp": '#include <config/c.h>\n#include "missing/m.h"\n', "config/c.h": ""}, 0, 0),
        ({"session/a.cpp": '// #include "ipc/q.h"\n', "ipc/q.h": ""}, 0, 0),
    ]

    def test_cases(self):
        for files, upward, cycles in self.CASES:
            with self.subTest(files=files):
                folder, root = tree({"platform/p.h": "", **files})
                with folder:
                    _, found_upward, found_cycles = check.analyse(root)
                    self.assertEqual((len(found_upward), len(found_cycles)), (upward, cycles))


class Confined(unittest.TestCase):
    # (file, its text, faults found)
    CASES = [
        ("platform/sound.cpp", "#include <pulse/pulseaudio.h>\n#include <sodium.h>\n#include <xcb/xcb.h>\n", 0),
        ("platform/desktop/x11.cpp", "#include <X11/Xlib.h>\n#include <xkbcommon/xkbcommon.h>\n", 0),
        ("services/voice/capture.cpp", "#include <pulse/simple.h>\n", 1),
        ("config/credentials.cpp", "# include <sodium.h>\n", 1),
        ("config/credentials.cpp", "#include <sodium/crypto_aead_xchacha20poly1305.h>\n", 1),
        ("ui/windows/window.cpp", "#include <xcb/xcb.h>\n#include <X11/Xlib.h>\n#include <cairo-xcb.h>\n", 3),
        ("ui/windows/window_test.cpp", "#include <xcb/xtest.h>\n", 1),
        ("app/sqlite_db.cpp", "#include <sqlite3.h>\n", 0),
        ("app/journal.cpp", "#include <sqlite3.h>\n", 1),
        ("engine/userdict/user_database.cpp", "#include <sqlite3.h>\n", 1),
        ("tests/support/x11_pointer.h", "#include <xcb/xtest.h>\n#include <sqlite3.h>\n", 0),
        ("engine/a.cpp", '// #include <sqlite3.h>\n#include <pulsex.h>\n#include "engine/sqlite3.h"\n', 0),
        ("engine/a.cpp", '#include "sqlite3.h"\n', 1),
    ]

    def test_cases(self):
        count_faults_per_file(self, self.CASES, check.confined_faults)

    def test_a_fault_says_where_the_library_is_reached(self):
        folder, root = tree({"platform/p.h": "", "engine/a.cpp": "#include <sqlite3.h>\n"})
        with folder:
            self.assertEqual(check.confined_faults(root),
                             ["engine/a.cpp includes <sqlite3.h>: SQLite is reached only through its wrapper in app/"])


class Wiring(unittest.TestCase):
    # (file text, faults found)
    CASES = [
        ("std::function<void()> g_refresh;\n", 1),
        ("namespace a {\nnamespace {\nstd::function<void(std::vector<int>)> g_sink = nullptr;\n}\n}\n", 1),
        ("app::LockedSlot<SomeHooks> g_hooks;\nGlobal::WindowSideHooks g_window{};\n", 2),
        ("Clock& clock() {\n    static std::function<int()> now;\n    return now;\n}\n", 1),
        ("void set_clipboard_history_hooks(ClipboardHistoryHooks hooks);\n", 1),
        ("void go() {\n    std::thread([] {}).detach();\n}\n", 1),
        # Members, parameters, aliases, returned values, comments and texts are not slots.
        ("struct S {\n    std::function<void()> on_click;\n    static int count;\n};\n", 0),
        ("void start(std::function<void()> done = {});\nusing Sink = std::function<void()>;\n", 0),
        ("std::function<void()> make(int a) {\n    std::function<void()> f = [] {};\n    return f;\n}\n", 0),
        ("class W {\npublic:\n    explicit W(Hooks hooks);\n};\n", 0),
        ("// std::thread(run).detach(); never\nconst char* k = \"set_x_hooks(\";\n", 0),
    ]

    def test_cases(self):
        for text, expected in self.CASES:
            with self.subTest(text=text):
                folder, root = tree({"platform/p.h": "", "engine/x/a.cpp": text})
                with folder:
                    self.assertEqual(len(check.wiring_faults(root)), expected, check.wiring_faults(root))

    def test_tests_may_detach(self):
        folder, root = tree({"platform/p.h": "", "app/a_test.cpp": "void t() { std::thread([] {}).detach(); }\n"})
        with folder:
            self.assertEqual(check.wiring_faults(root), [])

    def test_our_code_has_no_new_slot_or_detached_thread(self):
        faults = check.wiring_faults(check.ROOT)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


class Namespaces(unittest.TestCase):
    # (file, its text, faults found)
    CASES = [
        ("engine/schemes/a.h", "namespace schemes {\nnamespace detail {}\n}\n", 0),
        ("engine/schemes/a.h", "namespace engine::schemes {}\nnamespace {\n}\n", 0),
        ("platform/desktop/x.cpp", "namespace platform::desktop {}\n", 0),
        # Another library's namespace, to declare its types ahead; a module's own name.
        ("ipc/pipes/a.cpp", "namespace platform {\nclass SharedSection;\n}\nnamespace lifecycle {}\n", 0),
        ("session/view/a.cpp", "namespace Global {}\nnamespace std {\ntemplate <> struct hash<X>;\n}\n", 0),
        ("engine/schemes/a.h", "namespace key_codes {\n}\nnamespace schemes::key_codes {}\n", 1),
        ("ui/windows/a.cpp", "namespace windows {\nnamespace menu_rows {}\n}\nnamespace menu_rows {}\n", 1),
        # Comments, texts, aliases and tests do not count.
        ("app/a.cpp", '// namespace stray {\nconst char* t = "namespace stray {";\nnamespace fs = std::filesystem;\n', 0),
        ("app/a_test.cpp", "namespace stray {}\n", 0),
    ]

    def test_cases(self):
        count_faults_per_file(self, self.CASES, check.namespace_faults)

    def test_a_fault_names_the_file_line_and_namespace(self):
        folder, root = tree({"platform/p.h": "", "app/a.h": "#pragma once\n\nnamespace stray {}\n"})
        with folder:
            self.assertEqual(check.namespace_faults(root), ["app/a.h:3: namespace stray follows no folder"])

    def test_our_namespaces_follow_their_folders(self):
        faults = check.namespace_faults(check.ROOT)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


if __name__ == "__main__":
    unittest.main()

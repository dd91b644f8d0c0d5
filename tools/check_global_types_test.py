#!/usr/bin/env python3
"""Our sources define no type at global scope, and the scan that says so finds them."""

import importlib.util
import unittest
from pathlib import Path

_spec = importlib.util.spec_from_file_location(
    "check_global_types", Path(__file__).resolve().parent / "check_global_types.py")
check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check)


class Tree(unittest.TestCase):
    def test_no_type_at_global_scope(self):
        faults = check.find_faults(check.ROOT)
        self.assertEqual(faults, [], "\n" + "\n".join(faults) + "\nput each in its folder's namespace")


class Scan(unittest.TestCase):
    # (source text, names found in a header, names found in a source file)
    CASES = [
        ("struct A { int x; };", ["A"], ["A"]),
        ("class B final : public Base<int, long> {};", ["B"], ["B"]),
        ("enum class C : unsigned char { red };", ["C"], ["C"]),
        ("enum D { x };\nunion E { int a; float b; };", ["D", "E"], ["D", "E"]),
        ("typedef struct { int a; } F;", ["(anonymous)"], ["(anonymous)"]),
        ("template <class T, typename U = int> struct G { T t; };", ["G"], ["G"]),
        ("template <typename T, typename = std::enable_if_t<(sizeof(T) > 1)>> struct H {};", ["H"], ["H"]),
        ("struct alignas(8) I { unsigned char bytes[32] = {}; };", ["I"], ["I"]),
        ("class [[nodiscard]] J {};", ["J"], ["J"]),
        ('extern "C" { struct K { int x; }; }', ["K"], ["K"]),
        ("namespace { struct L {}; }", ["L"], []),
        # Not definitions at global scope.
        ("namespace ns { struct M { struct Inner {}; }; enum N { y }; }", [], []),
        ("namespace a::b { class O {}; }\ninline namespace v1 { struct P {}; }", [], []),
        ("struct sqlite3;\nstruct tm* localtime_of();\nenum Q : int;", [], []),
        ("template <> struct std::hash<ns::M> { };", [], []),
        ("inline int f() { struct Local {}; return 1'000; }", [], []),
        ("// struct R {};\n/* class S {}; */\nconst char* t = \"struct T {\";", [], []),
        ('const char* u = R"x(struct U { )x";\n#define V(x) \\\n  struct V {};', [], []),
    ]

    def test_cases(self):
        for text, in_header, in_source in self.CASES:
            with self.subTest(text=text):
                self.assertEqual([name for _, _, name in check.scan(text, allow_anonymous=False)], in_header)
                self.assertEqual([name for _, _, name in check.scan(text, allow_anonymous=True)], in_source)

    def test_reports_the_line_of_the_definition(self):
        self.assertEqual(check.scan("// header\n\nnamespace x {}\nstruct W\n{\n};", False), [(4, "struct", "W")])


if __name__ == "__main__":
    unittest.main()

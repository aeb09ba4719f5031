"""The function scanner of scripts/long-functions on small sources: where a function starts and
ends, and what must not be taken for one. Usage: long_functions_test.py SCRIPT"""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "scripts",
                                                                   "long-functions")
loader = importlib.machinery.SourceFileLoader("long_functions", SCRIPT)
spec = importlib.util.spec_from_loader("long_functions", loader)
lf = importlib.util.module_from_spec(spec)
loader.exec_module(lf)

# (what, source, functions as (first line, last line, name))
CASES = [
    ("a head over two lines starts at its first", "int f(int a,\n      int b) {\n  return a + b;\n}\n",
     [(1, 4, "f")]),
    ("a template line belongs to the head", "template <class T>\nT twice(T t) {\n  return t + t;\n}\n",
     [(1, 4, "twice")]),
    ("braces in literals and comments count for nothing",
     'void f() {\n  const char* a = "{{";  // {\n  char b = \'{\';\n  wchar_t c = L\'}\';\n'
     '  /* } */ const char* d = R"x(}})x";\n}\n', [(1, 6, "f")]),
    ("a digit separator opens no character literal", "int f() {\n  int n = 1'000;\n  char c = '{';\n  return n;\n}\n",
     [(1, 5, "f")]),
    ("a constructor's brace initialisers are part of it",
     "struct S {\n  S(int a)\n      : a_{a}, b_(2) {\n    a_ += b_;\n  }\n  int a_, b_;\n};\n", [(2, 5, "S")]),
    ("methods in classes and namespaces, not the scopes",
     "namespace n {\nclass C {\n public:\n  int get() const { return x_; }\n  void set(int x) noexcept {\n"
     "    x_ = x;\n  }\n\n private:\n  enum class E { kA, kB };\n  int x_ = 0;\n};\n}  // namespace n\n",
     [(4, 4, "get"), (5, 7, "set")]),
    ("initialised data is no function", "const int kTable[] = {1, 2, 3};\nstd::map<int, int> m = {{1, 2}};\n"
     "struct P {\n  int a;\n} p = {1};\n", []),
    ("a lambda given to a variable at namespace level is one", "auto twice = [](int x) {\n  return 2 * x;\n};\n",
     [(1, 3, "twice")]),
    ("a lambda inside a function is part of it",
     "void f() {\n  auto g = [](int x) {\n    return x;\n  };\n  g(1);\n}\n", [(1, 6, "f")]),
    ("preprocessor lines are left out", "#define OPEN {\n#if 0\n#endif\nvoid f() {\n}\n", [(4, 5, "f")]),
    ("test macros and trailing return types", "TEST(Suite, Case) {\n  EXPECT_TRUE(true);\n}\n"
     "auto g() -> int {\n  return 1;\n}\n", [(1, 3, "TEST"), (4, 6, "g")]),
]


class Scanner(unittest.TestCase):
    def scan(self, source):
        with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
            f.write(source)
        try:
            return lf.functions(f.name)
        finally:
            os.unlink(f.name)

    def test_cases(self):
        for what, source, expected in CASES:
            with self.subTest(what):
                self.assertEqual(sorted(self.scan(source)), sorted(expected))

    def test_unbalanced_braces_are_an_error(self):
        for source in ("void f() {\n", "void f() {\n}\n}\n"):
            with self.subTest(source):
                with self.assertRaises(ValueError):
                    self.scan(source)

    def test_exit_codes_and_report(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "a.cpp"), "w") as f:
                f.write("void shortOne() {\n}\nvoid longOne() {\n" + "  step();\n" * 5 + "}\n")
            run = lambda *args: subprocess.run([sys.executable, SCRIPT, *args, d], capture_output=True, text=True)
            over = run("--limit", "6")
            self.assertEqual(over.returncode, 1)
            self.assertIn("7 " + os.path.join(d, "a.cpp") + ":3 longOne", over.stdout)
            self.assertNotIn("shortOne", over.stdout)
            self.assertEqual(run("--limit", "7").returncode, 0)
            with open(os.path.join(d, "b.h"), "w") as f:
                f.write("struct B {\n")
            self.assertEqual(run("--limit", "7").returncode, 2)


if __name__ == "__main__":
    unittest.main()

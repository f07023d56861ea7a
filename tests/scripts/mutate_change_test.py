"""The mutants scripts/mutate-change makes from a change: only on the changed
lines, only in code, each of the kinds it names, picked reproducibly."""
import os
import sys
import tempfile
import unittest
from importlib.machinery import SourceFileLoader

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/mutate-change"
sys.dont_write_bytecode = True
mc = SourceFileLoader("mutate_change", SCRIPT).load_module()

# Lines 1-9 give nothing: a comment, a string, preprocessor lines, and
# declarations outside any function body.
FIXTURE = r'''// if (a < b) return 42;
#include <vector>
#define LIMIT(x) if (x > 3) x[1]
namespace n {
constexpr int limit = 3;
struct S {
    int count_ = 4;
    std::vector<int> table_{1, 2};
    int count() const { return count_ < 2 ? 1 : 0; }
};
void walk(int* a, int n, const S& s)
{
    if (n < 2 && a)
        touch(a[n]);
    const char* text = "if (a < b) 7 && c";
    for (int i = 0; i <= n; ++i)
        s.visit(i)->mark(a[i + 1]);
}
bool ready(int v) {
    return v >= 0x10 || v == 1'000;
}
S::S() : count_(0), table_{3} {
    while (count_ > 0)
        drop();
}
}
'''


def made(lines):
    return sorted((m.line, m.kind, m.after) for m in mc.mutants_of("src/x/F.cpp", FIXTURE, set(lines)))


class Mutants(unittest.TestCase):
    def test_nothing_outside_code(self):
        self.assertEqual(made(range(1, 9)), [])

    def test_each_kind_on_its_line(self):
        table = [
            (9, [(9, "constant", "int count() const { return count_ < 3 ? 1 : 0; }"),
                 (9, "constant", "int count() const { return count_ < 1 ? 1 : 0; }"),
                 (9, "constant", "int count() const { return count_ < 2 ? 2 : 0; }"),
                 (9, "constant", "int count() const { return count_ < 2 ? 0 : 0; }"),
                 (9, "constant", "int count() const { return count_ < 2 ? 1 : 1; }"),
                 (9, "relation", "int count() const { return count_ <= 2 ? 1 : 0; }"),
                 (9, "return", "count(...) int count() const { return {}; return count_ < 2 ? 1 : 0; }")]),
            (13, [(12, "return", "walk(...) { return;"),
                  (13, "constant", "if (n < 3 && a)"),
                  (13, "constant", "if (n < 1 && a)"),
                  (13, "logic", "if (n < 2 || a)"),
                  (13, "negate", "if (!(n < 2 && a))"),
                  (13, "relation", "if (n <= 2 && a)")]),
            (14, [(12, "return", "walk(...) { return;"),
                  (14, "call", "{}"),
                  (14, "index", "touch(a[n + 1]);"),
                  (14, "index", "touch(a[n - 1]);")]),
            (15, [(12, "return", "walk(...) { return;")]),
            (17, [(12, "return", "walk(...) { return;"),
                  (17, "call", "{}"),
                  (17, "constant", "s.visit(i)->mark(a[i + 0]);"),
                  (17, "constant", "s.visit(i)->mark(a[i + 2]);"),
                  (17, "index", "s.visit(i)->mark(a[(i + 1) + 1]);"),
                  (17, "index", "s.visit(i)->mark(a[(i + 1) - 1]);")]),
            (20, [(19, "return", "ready(...) bool ready(int v) { return false;"),
                  (20, "constant", "return v >= 0x11 || v == 1'000;"),
                  (20, "constant", "return v >= 0xf || v == 1'000;"),
                  (20, "constant", "return v >= 0x10 || v == 1001;"),
                  (20, "constant", "return v >= 0x10 || v == 999;"),
                  (20, "logic", "return v >= 0x10 && v == 1'000;"),
                  (20, "relation", "return v > 0x10 || v == 1'000;")]),
            (24, [(22, "return", "S::S(...) S::S() : count_(0), table_{3} { return;"),
                  (24, "call", "{}")]),
        ]
        for line, wanted in table:
            with self.subTest(line=line):
                self.assertEqual(made([line]), sorted(wanted))

    def test_changed_lines_of_a_diff(self):
        diff = ("diff --git a/src/a.cpp b/src/a.cpp\n--- a/src/a.cpp\n+++ b/src/a.cpp\n"
                "@@ -3 +3 @@ f()\n-x\n+y\n@@ -10,0 +11,2 @@\n+p\n+q\n@@ -20,2 +21,0 @@\n-r\n-s\n"
                "diff --git a/src/gone.cpp b/src/gone.cpp\n--- a/src/gone.cpp\n+++ /dev/null\n@@ -1 +0,0 @@\n-z\n")
        self.assertEqual(mc.changed_lines(diff), {"src/a.cpp": {3, 11, 12}})

    def test_the_pick_is_the_seeds(self):
        every = mc.mutants_of("src/x/F.cpp", FIXTURE, set(range(1, 30)))
        self.assertGreater(len(every), 10)
        first = [m.name() for m in mc.pick(every, 5, 3)]
        self.assertEqual(first, [m.name() for m in mc.pick(every, 5, 3)])
        self.assertEqual(len(first), 5)
        self.assertNotEqual(first, [m.name() for m in mc.pick(every, 5, 4)])
        self.assertEqual(len(mc.pick(every, 0, 3)), len(every))

    def test_areas_of_changed_files(self):
        progs = {"plugin_engine_tests": ("tests/plugin", ["src/plugin/engine/libmodlet_engine.a"]),
                 "plugin_tool_tests": ("tests/plugin", ["tools/host/modlet-host"]),
                 "modules_filters_tests": ("tests/modules/filters", []),
                 "modules_midi_tests": ("tests/modules/midisequence", [])}
        table = [("src/plugin/vst/ModletVSTPlugin.cpp", ["plugin_engine_tests", "plugin_tool_tests"]),
                 ("src/modules/filters/Biquad.cpp", ["modules_filters_tests"]),
                 ("tools/host/ModletHost.cpp", ["plugin_tool_tests"]),
                 ("src/osc/OSC.cpp", [])]
        for path, wanted in table:
            with self.subTest(path=path):
                self.assertEqual(mc.area_programs(path, progs), wanted)

    def test_a_build_that_compiled_the_mutated_file(self):
        log = ("[1/3] Building CXX object src/plugin/vst/CMakeFiles/modlet_vst.dir/ModletVSTPlugin.cpp.o\n"
               "[2/3] Linking CXX shared library plugins/modletvst.so\n")
        with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as f:
            f.write("a mutant's heading\n" + log)
        table = [("src/plugin/vst/ModletVSTPlugin.cpp", 0, True),
                 ("src/plugin/vst/ModletVSTPlugin.cpp", len("a mutant's heading\n") + len(log), False),
                 ("tools/host/ModletHost.cpp", 0, False),
                 ("src/plugin/vst/ModletVSTPlugin.h", 0, True)]
        for path, offset, wanted in table:
            with self.subTest(path=path, offset=offset):
                self.assertEqual(mc.compiled(f.name, offset, path), wanted)
        os.unlink(f.name)


if __name__ == "__main__":
    unittest.main()

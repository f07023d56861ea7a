"""Which ctest failures the sanitizer stage runs again: only passed tests
whose leak checker's tracer crashed at exit, never a leak or a failure."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from xml.sax.saxutils import escape

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else "scripts/lsan-tracer-crashes"

PASSED = "[==========] 1 test from 1 test suite ran.\n[  PASSED  ] 1 test.\n"
TRACER = ("Tracer caught signal 11: addr=0x2910 pc=0x7f9df72e80f0 sp=0x7f9dd3059d10\n"
          "==23058==LeakSanitizer has encountered a fatal error.\n")
LEAK = "==1==ERROR: LeakSanitizer: detected memory leaks\n"
FAILED = "[  FAILED  ] A.B\n[  PASSED  ] 0 tests.\n"


def junit(cases):
    body = "".join(
        f'<testcase name="{name}" classname="{name}" status="{status}">'
        + ('<failure message="Failed"/>' if status == "fail" else "")
        + f"<system-out>{escape(out)}</system-out></testcase>"
        for name, status, out in cases)
    return f'<?xml version="1.0"?><testsuite tests="{len(cases)}">{body}</testsuite>'


class TracerCrashes(unittest.TestCase):
    def verdict(self, cases):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "junit.xml"
            path.write_text(junit(cases))
            return subprocess.run([sys.executable, SCRIPT, str(path)], capture_output=True, text=True)

    def test_cases(self):
        table = [
            ("tracer crashes alone", [("A", "fail", PASSED + TRACER), ("B", "run", PASSED)], 0),
            ("a tracer crash beside a failed assertion", [("A", "fail", PASSED + TRACER), ("B", "fail", FAILED)], 1),
            ("a leak report, then the tracer", [("A", "fail", PASSED + LEAK + TRACER)], 1),
            ("a failed test, then the tracer", [("A", "fail", FAILED + TRACER)], 1),
            ("a crash before the test ended", [("A", "fail", TRACER)], 1),
            ("nothing failed", [("A", "run", PASSED), ("B", "notrun", "")], 1),
        ]
        for name, cases, wanted in table:
            with self.subTest(name):
                result = self.verdict(cases)
                self.assertEqual(result.returncode, wanted, result.stdout + result.stderr)
        self.assertIn("tracer crash: A", self.verdict(table[1][1]).stdout)
        self.assertIn("failure: B", self.verdict(table[1][1]).stdout)


if __name__ == "__main__":
    unittest.main()

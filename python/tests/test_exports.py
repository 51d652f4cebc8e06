"""Tests of quirecut.exports, the module for the nine exported functions of
libquirecut.so.1 (unittest, run from CTest).

The environment gives the library under test (QUIRECUT_LIBRARY) and the
source tree (QUIRECUT_SOURCE_DIR, for the shipped sample). Output files are
checked through the binding itself and, when installed, with qpdf --check
and pdftotext; QUIRECUT_REQUIRE_TOOLS=1 turns a missing tool into a failure.
"""

import ctypes.util
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from quirecut import exports as quirecut  # noqa: E402

SOURCE_DIR = pathlib.Path(os.environ.get("QUIRECUT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SAMPLE = SOURCE_DIR / "examples" / "sample.pdf"


def make_pdf(n):
    """A plain PDF of n pages whose page i shows the text "Page i", with a
    correct classic cross-reference table."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = b" ".join(b"%d 0 R" % (2 + 2 * i) for i in range(1, n + 1))
    objects[2] = (b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] "
                  b"/Resources << /Font << /F1 3 0 R >> >> >>" % (kids, n))
    for i in range(1, n + 1):
        content = b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET" % i
        objects[2 + 2 * i] = b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (3 + 2 * i)
        objects[3 + 2 * i] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, objects[num])
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def need_tool(case, name):
    if shutil.which(name):
        return
    if os.environ.get("QUIRECUT_REQUIRE_TOOLS") == "1":
        case.fail("required tool missing: " + name)
    case.skipTest("tool not installed, check skipped: " + name)


class BindingTest(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="quirecut-py-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.input = self.dir / "in.pdf"
        self.input.write_bytes(make_pdf(5))

    def expect_pages(self, pdf, want):
        """pdf passes qpdf --check, its pages show the numbers `want` in that
        order (read back by pdftotext) and page_count agrees. A repeated page
        puts one page object twice into the page tree, which qpdf reports as
        a warning (exit 3); only such files may pass with warnings."""
        need_tool(self, "qpdf")
        need_tool(self, "pdftotext")
        check = subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True, text=True)
        allowed = (0, 3) if len(set(want)) != len(want) else (0,)
        self.assertIn(check.returncode, allowed, check.stdout + check.stderr)
        text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True, check=True).stdout
        self.assertEqual([int(m) for m in re.findall(r"Page (\d+)", text)], want)
        self.assertEqual(quirecut.page_count(pdf), len(want))

    def test_page_count_takes_str_bytes_and_pathlike(self):
        self.assertEqual(quirecut.page_count(str(self.input)), 5)
        self.assertEqual(quirecut.page_count(self.input), 5)
        self.assertEqual(quirecut.page_count(os.fsencode(self.input)), 5)
        self.assertEqual(quirecut.page_count(SAMPLE), 2)

    def test_single_file_operations(self):
        out = self.dir / "out.pdf"
        cases = [
            (lambda: quirecut.extract_range(self.input, 2, 4, out), [2, 3, 4]),
            (lambda: quirecut.extract_range(str(self.input), 5, 5, str(out)), [5]),
            (lambda: quirecut.extract_pages(self.input, [3, 1, 3], out), [3, 1, 3]),
            (lambda: quirecut.extract_pages(self.input, (5, 4), out), [5, 4]),
            (lambda: quirecut.extract_pages(self.input, range(2, 4), out), [2, 3]),
            (lambda: quirecut.remove_pages(self.input, [2, 2, 5], out), [1, 3, 4]),
            (lambda: quirecut.remove_pages(self.input, [], out), [1, 2, 3, 4, 5]),
        ]
        for i, (call, want) in enumerate(cases):
            with self.subTest(case=i):
                if out.exists():
                    out.unlink()
                self.assertIsNone(call())
                self.expect_pages(out, want)

    def test_directory_operations(self):
        pages = self.dir / "pages" / "nested"
        quirecut.split_all(self.input, pages)
        names = sorted(p.name for p in pages.iterdir())
        self.assertEqual(names, ["page_%03d.pdf" % i for i in range(1, 6)])
        for i in range(1, 6):
            self.expect_pages(pages / ("page_%03d.pdf" % i), [i])
        chunks = self.dir / "chunks"
        quirecut.split_every(self.input, 2, str(chunks) + "/")
        self.assertEqual(sorted(p.name for p in chunks.iterdir()),
                         ["split_001.pdf", "split_002.pdf", "split_003.pdf"])
        self.expect_pages(chunks / "split_001.pdf", [1, 2])
        self.expect_pages(chunks / "split_003.pdf", [5])

    def test_library_failures_raise_with_the_library_text(self):
        missing = self.dir / "missing.pdf"
        out = self.dir / "out.pdf"
        cases = [
            (lambda: quirecut.page_count(missing), "Cannot open input file '%s'" % missing),
            (lambda: quirecut.extract_range(self.input, 4, 6, out),
             "Invalid page range 4 to 6 (document has 5 pages)"),
            (lambda: quirecut.extract_range(self.input, 1, 2, ""), "NULL or empty output path"),
            (lambda: quirecut.extract_pages(self.input, [], out), "Invalid page array or page count <= 0"),
            (lambda: quirecut.extract_pages(self.input, [1, 0], out),
             "Page index 0 out of range (document has 5 pages)"),
            (lambda: quirecut.remove_pages(self.input, [1, 2, 3, 4, 5], out),
             "Cannot remove all pages from PDF (0 pages remaining)"),
            (lambda: quirecut.remove_pages(self.input, [6], out), "Page index 6 out of range (1..5)"),
            (lambda: quirecut.split_every(self.input, 0, self.dir), "Invalid chunk size n = 0 (must be >= 1)"),
            (lambda: quirecut.split_all(self.input, ""), "NULL or empty output directory"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(quirecut.QuirecutError) as caught:
                    call()
                self.assertEqual(caught.exception.message, message)
                self.assertEqual(str(caught.exception), message)
                self.assertFalse(out.exists())

    def test_python_argument_errors(self):
        out = self.dir / "out.pdf"
        cases = [
            (TypeError, lambda: quirecut.page_count(None)),
            (TypeError, lambda: quirecut.page_count(5)),
            (ValueError, lambda: quirecut.page_count(str(self.input) + "\0x")),
            (TypeError, lambda: quirecut.extract_pages(self.input, [1.0], out)),
            (TypeError, lambda: quirecut.extract_pages(self.input, "12", out)),
            (TypeError, lambda: quirecut.extract_pages(self.input, 3, out)),
            (ValueError, lambda: quirecut.extract_pages(self.input, [2 ** 31], out)),
            (ValueError, lambda: quirecut.extract_range(self.input, 1, 2 ** 40, out)),
            (ValueError, lambda: quirecut.split_every(self.input, -(2 ** 31) - 1, self.dir)),
        ]
        for i, (error, call) in enumerate(cases):
            with self.subTest(case=i):
                with self.assertRaises(error):
                    call()
                self.assertFalse(out.exists())


class DiscoveryTest(unittest.TestCase):
    """Which library file the module loads, checked in a fresh interpreter."""

    CALLED = "Cannot open input file 'no such file'"

    def setUp(self):
        self.library = os.environ.get("QUIRECUT_LIBRARY")
        if not self.library:
            self.skipTest("QUIRECUT_LIBRARY does not name the library under test")
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="quirecut-py-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        # The module stands alone: a copy of it looks beside itself.
        shutil.copy(pathlib.Path(quirecut.__file__), self.dir / "qexports.py")

    def probe(self, env_library=None, ld_path=None):
        env = {k: v for k, v in os.environ.items() if k not in ("QUIRECUT_LIBRARY", "LD_LIBRARY_PATH")}
        if env_library is not None:
            env["QUIRECUT_LIBRARY"] = env_library
        if ld_path is not None:
            env["LD_LIBRARY_PATH"] = ld_path
        # Loads the library and makes one call that fails in the library.
        code = ("import qexports as quirecut\n"
                "try:\n"
                "    print(quirecut.library_path())\n"
                "    quirecut.page_count('no such file')\n"
                "except quirecut.QuirecutError as e:\n"
                "    print(e.message)\n"
                "except OSError as e:\n"
                "    print('OSError', e)\n")
        return subprocess.run([sys.executable, "-c", code], cwd=self.dir, env=env,
                              capture_output=True, text=True, check=True).stdout.splitlines()

    def test_next_to_the_module(self):
        shutil.copy(self.library, self.dir / "libquirecut.so.1")
        self.assertEqual(self.probe(), [str(self.dir / "libquirecut.so.1"), self.CALLED])

    def test_environment_variable_wins_and_is_the_only_choice(self):
        shutil.copy(self.library, self.dir / "libquirecut.so.1")
        self.assertEqual(self.probe(env_library=self.library), [self.library, self.CALLED])
        lines = self.probe(env_library=str(self.dir / "nothing.so"))
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("OSError cannot load the quirecut library (tried QUIRECUT_LIBRARY="),
                        lines[0])

    def test_loader_search_path(self):
        libdir = self.dir / "lib"
        libdir.mkdir()
        shutil.copy(self.library, libdir / "libquirecut.so.1")
        self.assertEqual(self.probe(ld_path=str(libdir)), ["libquirecut.so.1", self.CALLED])
        if ctypes.util.find_library("quirecut") is None:
            self.assertTrue(self.probe()[0].startswith("OSError cannot load the quirecut library"))


if __name__ == "__main__":
    unittest.main()

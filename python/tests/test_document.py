"""Tests of the quirecut package (quirecut.open, Document, the exceptions)
on libquirecut_doc.so.1 (unittest, run from CTest).

QUIRECUT_DOC_LIBRARY names the library under test. Outputs are judged by
pikepdf or qpdf and pdftotext where installed (QUIRECUT_REQUIRE_TOOLS=1
turns a missing tool into a failure), and compared with each other: path,
file object and bytes outputs, serial and threaded runs.
"""

import errno
import hashlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

if not os.environ.get("QUIRECUT_TEST_INSTALLED"):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quirecut  # noqa: E402
from pdfs import make_pdf  # noqa: E402


def need_tool(case, name):
    if shutil.which(name):
        return
    if os.environ.get("QUIRECUT_REQUIRE_TOOLS") == "1":
        case.fail("required tool missing: " + name)
    case.skipTest("tool not installed, check skipped: " + name)


def page_texts(case, path):
    """The text of each page of the PDF file at path, by pdftotext."""
    need_tool(case, "pdftotext")
    out = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, check=True).stdout.decode()
    return ["".join(p.split()) for p in out.split("\f")[:-1]]


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="quirecut-pydoc-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.pdf = make_pdf(6)
        self.input = self.dir / "in.pdf"
        self.input.write_bytes(self.pdf)


class PackageTest(Base):
    def test_version_and_status(self):
        self.assertEqual(quirecut.__version__, quirecut.library_version())
        from quirecut import _native
        names = [_native.library().quirecut_status_name(s) for s in (0, 1, 17, 18, -1, 99)]
        self.assertEqual(names, [b"success", b"not found", b"internal error", b"unknown status", b"unknown status",
                                 b"unknown status"])
        self.assertEqual(quirecut.Status.BAD_PAGE, 9)
        self.assertTrue(issubclass(quirecut.PageError, ValueError))

    def test_import_does_not_import_dask(self):
        code = "import sys, quirecut; print('dask' in sys.modules)"
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(p for p in (os.path.dirname(quirecut.__path__[0]),) if p)
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
        self.assertEqual(out.stdout.strip(), "False")

    def test_every_status_has_its_exception(self):
        from quirecut.errors import error_for
        table = {
            quirecut.Status.NOT_FOUND: (quirecut.NotFoundError, FileNotFoundError),
            quirecut.Status.PERMISSION: (quirecut.PermissionDeniedError, PermissionError),
            quirecut.Status.IS_DIRECTORY: (quirecut.DirectoryError, IsADirectoryError),
            quirecut.Status.NOT_PDF: (quirecut.NotPDFError, quirecut.QuirecutError),
            quirecut.Status.DAMAGED: (quirecut.DamagedPDFError, quirecut.QuirecutError),
            quirecut.Status.PASSWORD_REQUIRED: (quirecut.PasswordRequiredError, quirecut.QuirecutError),
            quirecut.Status.WRONG_PASSWORD: (quirecut.WrongPasswordError, quirecut.QuirecutError),
            quirecut.Status.UNSUPPORTED: (quirecut.UnsupportedError, quirecut.QuirecutError),
            quirecut.Status.BAD_PAGE: (quirecut.PageError, ValueError),
            quirecut.Status.BAD_ARGUMENT: (quirecut.ArgumentError, ValueError),
            quirecut.Status.EXISTS: (quirecut.OutputExistsError, FileExistsError),
            quirecut.Status.WRITE: (quirecut.WriteError, OSError),
            quirecut.Status.NO_MEMORY: (quirecut.OutOfMemoryError, MemoryError),
            quirecut.Status.READ: (quirecut.ReadError, OSError),
            quirecut.Status.NO_OUTLINE: (quirecut.NoOutlineError, ValueError),
            quirecut.Status.CANCELLED: (quirecut.CancelledError, quirecut.QuirecutError),
            quirecut.Status.INTERNAL: (quirecut.InternalError, quirecut.QuirecutError),
        }
        self.assertEqual(set(table), set(quirecut.Status) - {quirecut.Status.OK})
        for status, (cls, base) in table.items():
            with self.subTest(status=status):
                e = error_for(int(status), "why", errno.ENOSPC)
                self.assertIs(type(e), cls)
                self.assertIsInstance(e, base)
                self.assertIsInstance(e, quirecut.QuirecutError)
                self.assertEqual((e.status, e.message, str(e)), (status, "why", "why"))
                if isinstance(e, OSError):
                    self.assertEqual(e.errno, errno.ENOSPC)
                # A bad page is never an OSError.
                if issubclass(cls, ValueError):
                    self.assertNotIsInstance(e, OSError)
        self.assertIs(type(error_for(99, "x")), quirecut.InternalError)

    def test_typed(self):
        self.assertTrue((pathlib.Path(quirecut.__file__).parent / "py.typed").exists())


class OpenTest(Base):
    def test_path_bytes_and_views_open_the_same_document(self):
        binary = open(self.input, "rb")
        self.addCleanup(binary.close)
        positioned = io.BytesIO(b"junk" + self.pdf)
        positioned.seek(4)
        import mmap
        mapped = mmap.mmap(binary.fileno(), 0, access=mmap.ACCESS_READ)
        self.addCleanup(mapped.close)
        sources = [str(self.input), self.input, self.pdf, bytearray(self.pdf), memoryview(self.pdf),
                   binary, io.BytesIO(self.pdf), positioned, mapped]
        outputs = []
        for src in sources:
            with self.subTest(kind=type(src).__name__):
                with quirecut.open(src) as doc:
                    self.assertEqual(doc.page_count, 6)
                    self.assertEqual(len(doc), 6)
                    self.assertEqual(doc.encryption, quirecut.EncryptionInfo(False, False, 0xFFFFFFFF))
                    outputs.append(doc.extract([2, 5]))
        self.assertEqual(len(set(outputs)), 1)
        with quirecut.open(self.input, force_scan=True) as doc:
            self.assertEqual(doc.page_count, 6)
            self.assertEqual(doc.extract([2, 5]), outputs[0])

    def test_open_failures_raise_pythons_own_exceptions(self):
        (self.dir / "junk.pdf").write_bytes(b"x" * 200)
        cases = [
            (self.dir / "missing.pdf", quirecut.NotFoundError, FileNotFoundError, quirecut.Status.NOT_FOUND),
            (self.dir, quirecut.DirectoryError, IsADirectoryError, quirecut.Status.IS_DIRECTORY),
            (self.dir / "junk.pdf", quirecut.NotPDFError, quirecut.QuirecutError, quirecut.Status.NOT_PDF),
            (b"%PDF-1.4 garbage" * 4, quirecut.NotPDFError, quirecut.QuirecutError, quirecut.Status.NOT_PDF),
        ]
        for src, cls, base, status in cases:
            with self.subTest(src=str(src)[:40]):
                with self.assertRaises(base) as caught:
                    quirecut.open(src)
                self.assertIsInstance(caught.exception, cls)
                self.assertEqual(caught.exception.status, status)
                if isinstance(src, pathlib.Path):
                    self.assertIn(str(src), caught.exception.message)
                # .filename names the input, as Python's own exceptions do; none for bytes.
                self.assertEqual(caught.exception.filename, str(src) if isinstance(src, pathlib.Path) else None)
        for call in (quirecut.open, quirecut.count_pages):
            with self.assertRaises(FileNotFoundError) as caught:
                call(self.dir / "missing.pdf")
            e = caught.exception
            self.assertEqual((e.errno, e.strerror, e.filename),
                             (errno.ENOENT, os.strerror(errno.ENOENT), str(self.dir / "missing.pdf")))
            self.assertIn("No such file or directory", str(e))
        with self.assertRaises(TypeError):
            quirecut.open(42)
        with open(self.input, encoding="latin-1") as text, self.assertRaisesRegex(TypeError, "binary mode"):
            quirecut.open(text)
        with self.assertRaises(ValueError):
            quirecut.open(str(self.input) + "\0")

    def test_damaged_encrypted_file_asks_for_its_password(self):
        # Its last 60 bytes cut ("startxref" and the trailer's end with
        # them): still encrypted, never read as plain pages.
        need_tool(self, "qpdf")
        locked = self.dir / "locked.pdf"
        subprocess.run(["qpdf", "--encrypt", "usr", "own", "256", "--", str(self.input), str(locked)],
                       check=True, capture_output=True)
        cut = self.dir / "cut.pdf"
        cut.write_bytes(locked.read_bytes()[:-60])
        with self.assertRaises(quirecut.PasswordRequiredError) as required:
            quirecut.open(cut)
        with self.assertRaises(quirecut.WrongPasswordError) as wrong:
            quirecut.open(cut, password="nope")
        # One base catches both, and each names the file.
        for e in (required.exception, wrong.exception):
            self.assertIsInstance(e, quirecut.PasswordError)
            self.assertEqual(e.filename, str(cut))
        self.assertFalse(issubclass(quirecut.NotPDFError, quirecut.PasswordError))
        with quirecut.open(cut, password="usr") as doc:
            self.assertEqual(doc.page_count, 6)
            self.assertTrue(doc.encryption.encrypted)
            out = self.dir / "out.pdf"
            out.write_bytes(doc.extract([2, 5]))
        subprocess.run(["qpdf", "--check", str(out)], check=True, capture_output=True)
        self.assertEqual(page_texts(self, out), [page_texts(self, self.input)[i] for i in (1, 4)])

    def test_count_pages_without_loading(self):
        self.assertEqual(quirecut.count_pages(self.input), 6)
        self.assertEqual(quirecut.count_pages(str(self.input), force_scan=True), 6)
        self.assertEqual(quirecut.count_pages(self.pdf), 6)
        self.assertEqual(quirecut.count_pages(io.BytesIO(self.pdf)), 6)
        # A /Count that does not match the tree: the root's is what a count
        # gives (as qpdf --show-npages does); force_scan and open walk it.
        lying = self.dir / "lying.pdf"
        lying.write_bytes(self.pdf.replace(b"/Count 6", b"/Count 9"))
        self.assertNotEqual(lying.read_bytes(), self.pdf)
        self.assertEqual(quirecut.count_pages(lying), 9)
        self.assertEqual(quirecut.count_pages(lying, force_scan=True), 6)
        with quirecut.open(lying) as doc:
            self.assertEqual(doc.page_count, 6)
        with self.assertRaises(FileNotFoundError):
            quirecut.count_pages(self.dir / "missing.pdf")
        (self.dir / "junk.pdf").write_bytes(b"x" * 200)
        with self.assertRaises(quirecut.NotPDFError):
            quirecut.count_pages(self.dir / "junk.pdf")

    def test_on_demand_gives_the_whole_load_s_bytes(self):
        with quirecut.open(self.input) as whole, quirecut.open(self.input, on_demand=True) as lazy:
            self.assertEqual(lazy.page_count, 6)
            for pages in ([1], [6, 2, 2], [3, 4]):
                self.assertEqual(lazy.extract(pages), whole.extract(pages))
            # Any other call reads the file whole first.
            self.assertEqual(lazy.remove([1]), whole.remove([1]))
        # A damaged table: the file is read whole, with the same output.
        damaged = self.dir / "damaged.pdf"
        damaged.write_bytes(self.pdf.replace(b"startxref", b"startxrex"))
        with quirecut.open(damaged, on_demand=True) as lazy, quirecut.open(damaged) as whole:
            self.assertEqual(lazy.extract([2]), whole.extract([2]))
        out = self.dir / "two.pdf"
        with quirecut.open(self.input, on_demand=True) as lazy:
            lazy.extract([2], out)
        self.assertEqual(page_texts(self, out), page_texts(self, self.input)[1:2])

    def test_repaired_inputs_are_reported_and_strict_refuses(self):
        # Page 2's content stream is object 7.
        head = b"7 0 obj\n<< /Length 37 >>"
        self.assertIn(head, self.pdf)
        cases = {
            "sound": (self.pdf, (), ()),
            "no_eof": (self.pdf[:self.pdf.rindex(b"%%EOF")], ("truncated",), ("truncated",)),
            # Every in-use entry of the table gives generation 3: none
            # names its object, so the file is read by the scan.
            "xref": (self.pdf.replace(b" 00000 n", b" 00003 n"), ("xref",), ("xref",)),
            # Page 2's content declares 5 bytes (same length of the file):
            # found when the stream is read.
            "length": (self.pdf.replace(head, b"7 0 obj\n<< /Length 05 >>"), (), ("stream_length",)),
        }
        for name, (data, at_open, after) in cases.items():
            with self.subTest(name):
                path = self.dir / (name + ".pdf")
                path.write_bytes(data)
                with quirecut.open(path) as doc:
                    self.assertIsInstance(doc.repaired, tuple)
                    self.assertEqual(doc.repaired, at_open)
                    self.assertEqual(bool(doc.repaired), bool(at_open))
                    doc.extract([2])
                    self.assertEqual(doc.repaired, after)
                with quirecut.open(data) as doc:
                    self.assertEqual(doc.repaired, at_open)
                if not after:
                    with quirecut.open(path, strict=True) as doc:
                        self.assertEqual(doc.repaired, ())
                    self.assertEqual(quirecut.count_pages(path, strict=True), 6)
                    continue
                for source in (path, data):
                    with self.assertRaises(quirecut.DamagedPDFError) as caught:
                        quirecut.open(source, strict=True)
                    self.assertEqual(caught.exception.status, quirecut.Status.DAMAGED)
                    self.assertIn("refused by the strict option", caught.exception.message)
                    self.assertEqual(caught.exception.repaired, after)
                with self.assertRaises(quirecut.DamagedPDFError):
                    quirecut.count_pages(path, strict=True)
                with self.assertRaises(quirecut.DamagedPDFError):
                    quirecut.open(path, strict=True, on_demand=True)
                self.assertEqual(quirecut.count_pages(path), 6)

    def test_a_file_changed_while_read_on_demand(self):
        path = self.dir / "moving.pdf"
        path.write_bytes(self.pdf)
        out = self.dir / "out.pdf"
        with quirecut.open(path, on_demand=True) as doc:
            doc.extract([1])
            before = os.stat(path)
            # Rewritten in place: same size, other bytes, a later time (a
            # writer a clock tick later).
            with open(path, "r+b") as f:
                f.write(self.pdf.replace(b"(Page 2)", b"(Page X)"))
            os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns + 2_000_000_000))
            with self.assertRaises(quirecut.ReadError) as caught:
                doc.extract([2], out)
            self.assertIn("changed while being read", caught.exception.message)
            self.assertFalse(out.exists())

    def test_permission_denied(self):
        if os.geteuid() == 0:
            self.skipTest("the superuser reads every file")
        locked = self.dir / "locked.pdf"
        locked.write_bytes(self.pdf)
        locked.chmod(0)
        with self.assertRaises(PermissionError) as caught:
            quirecut.open(locked)
        self.assertIsInstance(caught.exception, quirecut.PermissionDeniedError)

    def test_closed_document(self):
        doc = quirecut.open(self.pdf)
        doc.close()
        doc.close()
        self.assertTrue(doc.closed)
        for call in (lambda: doc.page_count, lambda: doc.extract([1]), lambda: doc.split()):
            with self.assertRaises(ValueError):
                call()


class NavigationTest(Base):
    def test_outline_and_page_labels_agree_with_qpdf_and_pikepdf(self):
        need_tool(self, "qpdf")
        # pikepdf builds the fixture and reads its labels in a process of its
        # own (without the sanitizer build's preloaded runtime).
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        if subprocess.run(["/usr/bin/python3", "-c", "import pikepdf"], env=env, capture_output=True).returncode:
            if os.environ.get("QUIRECUT_REQUIRE_TOOLS") == "1":
                self.fail("required tool missing: python3-pikepdf")
            self.skipTest("python3-pikepdf not installed, check skipped")
        src = self.dir / "nav.pdf"
        script = """if True:
            import json, sys, pikepdf
            from pikepdf import Dictionary, Name, OutlineItem, String
            with pikepdf.open(sys.argv[1]) as pdf:
                with pdf.open_outline() as outline:
                    part = OutlineItem("Part \\u00e9", 0)
                    chapter = OutlineItem("Chapter", 2)
                    chapter.children.append(OutlineItem("Section", 3))
                    part.children.append(chapter)
                    outline.root.extend([part, OutlineItem("Appendix", 5)])
                pdf.Root.PageLabels = Dictionary(Nums=[0, Dictionary(S=Name.r), 2, Dictionary(S=Name.D),
                                                       5, Dictionary(S=Name.A, P=String("App-"))])
                pdf.save(sys.argv[2])
            with pikepdf.open(sys.argv[2]) as saved:
                print(json.dumps([p.label for p in saved.pages]))
        """
        run = subprocess.run(["/usr/bin/python3", "-c", script, str(self.input), str(src)], env=env,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        labels = json.loads(run.stdout)
        report = json.loads(subprocess.run(["qpdf", "--json", "--json-key=outlines", str(src)], capture_output=True,
                                           check=True).stdout)

        def walk(items, level):
            for i in items:
                yield quirecut.OutlineItem(level, i["title"], i["destpageposfrom1"] or 0)
                yield from walk(i["kids"], level + 1)

        want = list(walk(report["outlines"], 1))
        self.assertEqual([i.level for i in want], [1, 2, 3, 1])  # nested, as built
        with quirecut.open(src) as doc:
            self.assertEqual(doc.outline, want)
            self.assertEqual(doc.outline[0].title, "Part \u00e9")
            self.assertEqual(doc.page_labels, labels)
            self.assertEqual(doc.page_labels, ["i", "ii", "1", "2", "3", "App-A"])
        with quirecut.open(self.input) as doc:
            self.assertEqual((doc.outline, doc.page_labels), ([], ["1", "2", "3", "4", "5", "6"]))
            doc.close()
            with self.assertRaises(ValueError):
                doc.outline


class OutputTest(Base):
    def test_path_file_object_and_bytes_are_identical(self):
        with quirecut.open(self.input) as doc:
            data = doc.extract([4, 2, 5])
            out = doc.extract([4, 2, 5], self.dir / "o.pdf")
            self.assertEqual(out, self.dir / "o.pdf")
            self.assertIsInstance(out, pathlib.Path)
            self.assertEqual(doc.extract([4, 2, 5], str(self.dir / "s.pdf")), self.dir / "s.pdf")
            buf = io.BytesIO()
            self.assertIsNone(doc.extract([4, 2, 5], buf))
            with open(self.dir / "f.bin", "wb") as f:
                f.write(b"HEAD")
                doc.extract([4, 2, 5], f)
        self.assertEqual(out.read_bytes(), data)
        self.assertEqual((self.dir / "s.pdf").read_bytes(), data)
        self.assertEqual(buf.getvalue(), data)
        self.assertEqual((self.dir / "f.bin").read_bytes(), b"HEAD" + data)
        self.assertEqual(page_texts(self, out), ["Page4", "Page2", "Page5"])

    def test_pages_as_text_int_range_or_list(self):
        with quirecut.open(self.input) as doc:
            listed = doc.extract([6, 2, 4])
            self.assertEqual(doc.extract("z,2,r3"), listed)
            self.assertEqual(doc.extract(" 6 , 2-2, 4 "), listed)
            self.assertEqual(doc.extract(3), doc.extract([3]))
            self.assertEqual(doc.extract(range(2, 5)), doc.extract("2-4"))
            self.assertEqual(doc.extract("even"), doc.extract([2, 4, 6]))
            self.assertEqual(doc.remove("1-z,x2"), doc.remove([1, 3, 4, 5, 6]))
            self.assertEqual(doc.split(parts=["1-2", (None, "z")]), doc.split(parts=[[1, 2], [6]]))
            self.assertEqual(quirecut.parse_pages("r1-r3,odd", 6), [6, 5, 4, 1, 3, 5])
            self.assertEqual([quirecut.parse_size(t) for t in ("1.5M", "1MB", "2KiB", 7)], [1572864, 1000000, 2048, 7])
            sized = doc.split(max_size="1M")
            self.assertEqual(sized, doc.split(max_size=1048576))
            for bad, message in [("1-q", "'q'"), ("0", "pages are numbered from 1"), ("x1-z", "selects no pages")]:
                with self.subTest(text=bad), self.assertRaisesRegex(quirecut.PageError, message):
                    doc.extract(bad)
            with self.assertRaisesRegex(quirecut.ArgumentError, "bad size '10Q'"):
                doc.split(max_size="10Q")
            quirecut.check_pages("9-")
            with self.assertRaises(ValueError):
                quirecut.check_pages("9-q")

    def test_a_file_object_on_the_input_is_refused(self):
        # A file opened on the input ("ab", or through a hard link) would
        # receive the output after the input's own bytes.
        os.link(self.input, self.dir / "hard.pdf")
        digest = hashlib.sha256(self.pdf).hexdigest()
        for on_demand in (False, True):
            with quirecut.open(self.input, on_demand=on_demand) as doc:
                for name in ("in.pdf", "hard.pdf"):
                    with open(self.dir / name, "ab") as f:
                        with self.assertRaises(FileExistsError) as cm:
                            doc.extract([1], f)
                        self.assertEqual(cm.exception.status, quirecut.Status.EXISTS)
                        self.assertIn("is the input file", cm.exception.message)
                        with self.assertRaises(FileExistsError):
                            doc.remove([1], f)
            self.assertEqual(hashlib.sha256(self.input.read_bytes()).hexdigest(), digest)

    def test_remove(self):
        with quirecut.open(self.input) as doc:
            self.assertEqual(doc.remove([5, 1, 5]), doc.extract([2, 3, 4, 6]))
            self.assertEqual(doc.remove([]), doc.extract(range(1, 7)))
            out = doc.remove([1], self.dir / "r.pdf")
        self.assertEqual(page_texts(self, out), ["Page2", "Page3", "Page4", "Page5", "Page6"])

    def test_bad_pages_are_value_errors(self):
        with quirecut.open(self.input) as doc:
            cases = [
                (lambda: doc.extract([]), quirecut.PageError),
                (lambda: doc.extract([7]), quirecut.PageError),
                (lambda: doc.extract([0]), quirecut.PageError),
                (lambda: doc.extract([2 ** 40]), quirecut.PageError),
                (lambda: doc.remove(range(1, 7)), quirecut.PageError),
                (lambda: doc.remove([9]), quirecut.PageError),
                (lambda: doc.extract([1], object_streams="sometimes"), quirecut.ArgumentError),
                (lambda: doc.split(every=0), quirecut.ArgumentError),
                (lambda: doc.split(name="same.pdf"), quirecut.ArgumentError),
                (lambda: doc.split(name="a/%d.pdf"), quirecut.ArgumentError),
                (lambda: doc.split(by_outline=1), quirecut.NoOutlineError),
            ]
            for i, (call, cls) in enumerate(cases):
                with self.subTest(case=i):
                    with self.assertRaises(ValueError) as caught:
                        call()
                    self.assertIsInstance(caught.exception, cls)
                    self.assertNotIsInstance(caught.exception, OSError)
            with self.assertRaisesRegex(quirecut.PageError, r"page 12 in '12' is past the last page \(6\)"):
                doc.extract("12")
            with self.assertRaises(TypeError):
                doc.extract(b"2")
            with self.assertRaises(TypeError):
                doc.extract([1.5])
            with self.assertRaises(TypeError):
                doc.extract([1], colour=True)
            self.assertFalse(list(self.dir.glob("*.tmp")))

    def test_output_failures_are_os_errors(self):
        (self.dir / "sub").mkdir()
        with quirecut.open(self.input) as doc:
            cases = [
                (self.dir / "nodir" / "o.pdf", quirecut.NotFoundError, FileNotFoundError, errno.ENOENT),
                (self.dir / "in.pdf" / "o.pdf", quirecut.NotFoundError, FileNotFoundError, errno.ENOTDIR),
                (self.dir / "sub", quirecut.DirectoryError, IsADirectoryError, errno.EISDIR),
            ]
            for path, cls, base, code in cases:
                with self.subTest(path=path):
                    with self.assertRaises(base) as caught:
                        doc.extract([1], path)
                    self.assertIsInstance(caught.exception, cls)
                    self.assertEqual(caught.exception.errno, code)
                    self.assertIn(str(path), str(caught.exception))
                    self.assertEqual(caught.exception.filename, str(path))
            # The input itself, reached another way, is never written over.
            os.link(self.input, self.dir / "hard.pdf")
            for path in (self.input, self.dir / "sub" / ".." / "in.pdf", self.dir / "hard.pdf"):
                with self.assertRaises(FileExistsError) as caught:
                    doc.extract([1], path)
                self.assertIsInstance(caught.exception, quirecut.OutputExistsError)
            self.assertEqual(self.input.read_bytes(), self.pdf)
            # overwrite=False refuses an existing file.
            (self.dir / "old.pdf").write_bytes(b"old")
            with self.assertRaises(quirecut.OutputExistsError):
                doc.extract([1], self.dir / "old.pdf", overwrite=False)
            self.assertEqual((self.dir / "old.pdf").read_bytes(), b"old")
            doc.extract([1], self.dir / "old.pdf")
            self.assertNotEqual((self.dir / "old.pdf").read_bytes(), b"old")

    def test_permission_denied_output(self):
        if os.geteuid() != 0:
            ro = self.dir / "ro"
            ro.mkdir()
            ro.chmod(0o555)
            self.addCleanup(ro.chmod, 0o755)
            target = ro / "o.pdf"
        else:
            # /sys refuses new files to every user.
            target = pathlib.Path("/sys/quirecut-probe.pdf")
            try:
                os.close(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
                os.unlink(target)
                self.skipTest("no directory refuses the superuser here")
            except PermissionError:
                pass
            except OSError:
                self.skipTest("no directory refuses the superuser here")
        with quirecut.open(self.input) as doc:
            with self.assertRaises(PermissionError) as caught:
                doc.extract([1], target)
        self.assertIsInstance(caught.exception, quirecut.PermissionDeniedError)
        self.assertEqual(caught.exception.errno, errno.EACCES)

    def test_misspelt_options_are_type_errors(self):
        with quirecut.open(self.input) as doc:
            for call in (lambda: doc.extract([1], fulll=True), lambda: doc.remove([1], objectstreams="generate"),
                         lambda: doc.split(evry=2), lambda: quirecut.batch([], "split", ful=True)):
                with self.assertRaises(TypeError):
                    call()

    def test_full_and_bare_outputs(self):
        with quirecut.open(self.input) as doc:
            compact = doc.extract([1])
            full = doc.extract([1], full=True)
            bare = doc.extract([1], document_data=False)
        # The full output carries every page's content; the compact one only page 1's.
        self.assertIn(b"(Page 6)", full)
        self.assertNotIn(b"(Page 6)", compact)
        self.assertLessEqual(len(bare), len(compact))


class AssembleTest(Base):
    def test_pages_of_several_documents_with_their_outlines(self):
        a_path, b_path = self.dir / "a.pdf", self.dir / "b.pdf"
        a_path.write_bytes(make_pdf(4, [("A one", 1), ("A four", 4)]))
        b_path.write_bytes(make_pdf(3, [("B three", 3)]))
        with quirecut.open(a_path) as a, quirecut.open(b_path) as b:
            items = [(a, "1-2"), (b, [3, 1]), (a, 4)]
            out = quirecut.assemble(items, self.dir / "o.pdf")
            self.assertEqual(out, self.dir / "o.pdf")
            data = quirecut.assemble(items)
            flat = quirecut.assemble(items, outline="flat")
            bare = quirecut.assemble(items, document_data=False)
            for bad, error in [(dict(outline="deep"), quirecut.ArgumentError),
                               (dict(info_from=4), quirecut.ArgumentError), (dict(info_from=0), quirecut.ArgumentError)]:
                with self.subTest(bad=bad), self.assertRaises(error):
                    quirecut.assemble(items, **bad)
            with self.assertRaises(quirecut.PageError):
                quirecut.assemble([])
            with self.assertRaises(TypeError):
                quirecut.assemble([(a, "1"), ("b.pdf", "1")])
        self.assertEqual(out.read_bytes(), data)
        self.assertEqual(page_texts(self, out), ["Page1", "Page2", "Page3", "Page1", "Page4"])
        # One top item per document: a's second item shares a's.
        with quirecut.open(data) as doc:
            self.assertEqual([(i.level, i.title, i.page) for i in doc.outline],
                             [(1, "a.pdf", 1), (2, "A one", 1), (2, "A four", 5), (1, "b.pdf", 3), (2, "B three", 3)])
        with quirecut.open(flat) as doc:
            self.assertEqual([(i.level, i.title, i.page) for i in doc.outline],
                             [(1, "A one", 1), (1, "A four", 5), (1, "B three", 3)])
        with quirecut.open(bare) as doc:
            self.assertEqual(doc.outline, [])


class SplitTest(Base):
    def test_every_to_a_directory_and_to_memory(self):
        with quirecut.open(self.input) as doc:
            files = doc.split(self.dir / "out" / "deep")
            self.assertEqual([p.name for p in files], ["page_%03d.pdf" % i for i in range(1, 7)])
            self.assertTrue(all(isinstance(p, pathlib.Path) for p in files))
            chunks = doc.split(str(self.dir / "chunks"), every=4)
            self.assertEqual([p.name for p in chunks], ["split_001.pdf", "split_002.pdf"])
            mem = doc.split(every=4)
            self.assertEqual([n for n, _ in mem], ["split_001.pdf", "split_002.pdf"])
            self.assertEqual([b for _, b in mem], [p.read_bytes() for p in chunks])
            self.assertEqual(mem[1][1], doc.extract([5, 6]))
            named = doc.split(self.dir / "named", every=3, name="{stem}-{first}-{last}.pdf")
            self.assertEqual([p.name for p in named], ["in-1-3.pdf", "in-4-6.pdf"])
        self.assertEqual(page_texts(self, chunks[1]), ["Page5", "Page6"])

    def test_outline_size_and_parts(self):
        pdf = make_pdf(8, outline=[("Intro", 1), ("Middle/Part", 4), ("End", 7)])
        with quirecut.open(pdf) as doc:
            parts = doc.split(by_outline=1)
            self.assertEqual([n for n, _ in parts], ["1-Intro.pdf", "2-Middle_Part.pdf", "3-End.pdf"])
            self.assertEqual(parts[1][1], doc.extract([4, 5, 6]))
            limit = len(doc.extract([1, 2, 3]))
            sized = doc.split(max_size=limit)
            self.assertTrue(all(len(b) <= limit for _, b in sized))
            self.assertEqual(sized[0][1], doc.extract([1, 2, 3]))
            self.assertGreaterEqual(len(sized), 3)
            self.assertEqual([n for n, _ in sized][:3], ["split_001.pdf", "split_002.pdf", "split_003.pdf"])
            listed = doc.split(parts=[[8, 1], ("Two", [2, 2])], name="{index}-{title}.pdf")
            self.assertEqual([n for n, _ in listed], ["1-untitled.pdf", "2-Two.pdf"])
            self.assertEqual(listed[0][1], doc.extract([8, 1]))
            with self.assertRaises(quirecut.ArgumentError):
                doc.split(by_outline=1, max_size=10)

    def test_progress_cancel_and_exceptions_from_the_callback(self):
        calls = []
        with quirecut.open(self.input) as doc:
            doc.split(every=2, progress=lambda d, t: calls.append((d, t)))
            self.assertEqual(calls, [(1, 3), (2, 3), (3, 3)])
            with self.assertRaises(quirecut.CancelledError) as caught:
                doc.split(self.dir / "c", progress=lambda d, t: d == 2)
            self.assertEqual(caught.exception.status, quirecut.Status.CANCELLED)
            self.assertEqual([p.name for p in caught.exception.written], ["page_001.pdf", "page_002.pdf"])
            self.assertEqual(sorted(p.name for p in (self.dir / "c").iterdir()), ["page_001.pdf", "page_002.pdf"])

            def boom(done, total):
                raise KeyError("from the callback")
            with self.assertRaises(KeyError):
                doc.split(progress=boom)

    def test_overwrite_and_clean_stale(self):
        out = self.dir / "out"
        out.mkdir()
        for name in ("page_003.pdf", "page_009.pdf", "page_010.pdf", "keep.pdf"):
            (out / name).write_bytes(b"old")
        with quirecut.open(self.input) as doc:
            with self.assertRaises(FileExistsError):
                doc.split(out, overwrite=False)
            self.assertEqual(sorted(p.name for p in out.iterdir()),
                             ["keep.pdf", "page_003.pdf", "page_009.pdf", "page_010.pdf"])
            # An earlier split there is refused, clean_stale or not, until forced.
            for kw in ({}, {"clean_stale": True}):
                with self.assertRaises(FileExistsError) as caught:
                    doc.split(out, **kw)
                self.assertEqual(str(caught.exception),
                                 "'%s' already holds 3 files named like this split's ('page_003.pdf'); force the "
                                 "split (--force, force=True) to replace them and remove those past the new count"
                                 % out)
            self.assertEqual(sorted(p.name for p in out.iterdir()),
                             ["keep.pdf", "page_003.pdf", "page_009.pdf", "page_010.pdf"])
            doc.split(out, force=True)
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["keep.pdf"] + ["page_%03d.pdf" % i for i in range(1, 7)])

    def test_clean_stale_keeps_the_input(self):
        # The input lies in the split's directory under a name numbered past
        # the new pages (and a hard link of it under another): both stay.
        out = self.dir / "d"
        out.mkdir()
        source = out / "page_099.pdf"
        source.write_bytes(self.pdf)
        os.link(source, out / "page_050.pdf")
        (out / "page_008.pdf").write_bytes(b"old")
        digest = hashlib.sha256(self.pdf).hexdigest()
        for on_demand in (False, True):
            with quirecut.open(source, on_demand=on_demand) as doc:
                written = doc.split(out, force=True)
            self.assertEqual([p.name for p in written], ["page_%03d.pdf" % i for i in range(1, 7)])
            self.assertEqual(sorted(p.name for p in out.iterdir()),
                             ["page_%03d.pdf" % i for i in range(1, 7)] + ["page_050.pdf", "page_099.pdf"])
            self.assertEqual(hashlib.sha256(source.read_bytes()).hexdigest(), digest)

    def test_outputs_pass_an_independent_reader(self):
        with quirecut.open(self.input) as doc:
            files = doc.split(self.dir / "o", every=2)
        try:
            import pikepdf
        except ImportError:
            need_tool(self, "qpdf")
            for f in files:
                subprocess.run(["qpdf", "--check", str(f)], check=True, capture_output=True)
            return
        for f, want in zip(files, [2, 2, 2]):
            with pikepdf.open(f) as p:
                self.assertEqual(len(p.pages), want)


class AnalysisTest(Base):
    """page_info and the splits at separator sheets on a scanned-like batch:
    letters of text (Ghostscript's pdfwrite) between sheets rendered to
    images by Ghostscript's pdfimage8 (a QR code, or a blank sheet with a
    faint line as a scanner leaves), put together by qpdf."""

    LETTERS = (2, 3, 1)

    def setUp(self):
        super().setUp()
        for tool in ("gs", "qpdf", "qrencode", "pdftotext"):
            need_tool(self, tool)
        d = self.dir
        ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
        for k, n in enumerate(self.LETTERS, 1):
            for p in range(1, n + 1):
                ps += "72 700 moveto (LETTER %d PAGE %d) show showpage\n" % (k, p)
        (d / "text.ps").write_text(ps)
        sheets = "%!PS\n0.85 setgray 2 0 moveto 2 792 lineto stroke showpage\n"
        for k in range(1, len(self.LETTERS) + 1):
            subprocess.run(["qrencode", "-t", "EPS", "-o", str(d / ("qr%d.eps" % k)), "DOC-%d" % k], check=True)
            # The EPS ends with a showpage of its own, turned off for its run.
            sheets += "save 200 400 translate 3 3 scale /showpage {} def (qr%d.eps) run restore showpage\n" % k
        (d / "sheets.ps").write_text(sheets)
        gs = ["gs", "-q", "-dNOPAUSE", "-dBATCH"]
        subprocess.run(gs + ["-sDEVICE=pdfwrite", "-o", "text.pdf", "text.ps"], cwd=d, check=True)
        subprocess.run(gs + ["-dNOSAFER", "-sDEVICE=pdfimage8", "-r100", "-o", "sheets.pdf", "sheets.ps"], cwd=d,
                       check=True)
        # byqr: QR sheet, letter, ...; byblank: letter, blank sheet, ...,
        # with a blank back after the first letter's first page.
        qr, blank, at = [], [], 1
        for k, n in enumerate(self.LETTERS, 1):
            rng = "%d-%d" % (at, at + n - 1)
            qr += ["sheets.pdf", str(k + 1), "text.pdf", rng]
            blank += ["text.pdf", rng, "sheets.pdf", "1"]
            at += n
        qr[3:4] = ["1", "sheets.pdf", "1", "text.pdf", "2-%d" % self.LETTERS[0]]
        for name, pages in (("byqr.pdf", qr), ("byblank.pdf", blank)):
            subprocess.run(["qpdf", "--empty", "--pages"] + pages + ["--", name], cwd=d, check=True)

    def letter_texts(self, k):
        return ["LETTER%dPAGE%d" % (k, p) for p in range(1, self.LETTERS[k - 1] + 1)]

    def test_page_info(self):
        with quirecut.open(self.dir / "byqr.pdf") as doc:
            sheet, text, back = doc.page_info(1), doc.page_info(2), doc.page_info(3)
            self.assertIsInstance(sheet, quirecut.PageInfo)
            self.assertFalse(sheet.blank)
            self.assertEqual(sheet.images_judged, 1)
            self.assertGreater(sheet.ink_ratio, 0.01)
            self.assertEqual(sheet.barcodes, (quirecut.Barcode("QR-Code", "DOC-1"),))
            self.assertEqual(doc.page_info(1, barcodes=False).barcodes, ())
            self.assertFalse(text.blank)
            self.assertTrue(text.text_shown)
            self.assertEqual((text.images_judged, text.barcodes), (0, ()))
            self.assertTrue(back.blank)
            self.assertLess(back.ink_ratio, 0.005)
            self.assertEqual(back.images_judged, 1)
            # The faint line leaves no dark pixel: the page is blank at any
            # threshold, 0 too.
            self.assertEqual(back.ink_ratio, 0.0)
            self.assertTrue(doc.page_info(3, ink_threshold=0.0).blank)
            for bad in (0, len(doc) + 1, 2 ** 40):
                with self.assertRaises(quirecut.PageError):
                    doc.page_info(bad)
            with self.assertRaises(quirecut.ArgumentError):
                doc.page_info(1, ink_threshold=2.0)
            with self.assertRaises(quirecut.ArgumentError):
                doc.page_info(1, dark_below=0)

    def test_split_at_barcode_and_blank(self):
        with quirecut.open(self.dir / "byqr.pdf") as doc:
            files = doc.split(self.dir / "qr", at_barcode=r"DOC-\d", drop_blank=True, name="{barcode}.pdf")
            self.assertEqual([f.name for f in files], ["DOC-1.pdf", "DOC-2.pdf", "DOC-3.pdf"])
            for k, f in enumerate(files, 1):
                self.assertEqual(page_texts(self, f), self.letter_texts(k))
            # Kept separators start their documents; the blank back stays.
            kept = doc.split(at_barcode=True, keep_separators=True)
            self.assertEqual(len(kept), 3)
            self.assertEqual(kept[0][1], doc.extract([1, 2, 3, 4]))
            with self.assertRaises(quirecut.ArgumentError):
                doc.split(at_barcode="(")
            with self.assertRaises(quirecut.ArgumentError):
                doc.split(at_blank=True, every=1, max_size=10)
            with self.assertRaises(quirecut.ArgumentError):
                doc.split(keep_separators=True)
        with quirecut.open(self.dir / "byblank.pdf") as doc:
            files = doc.split(self.dir / "blank", at_blank=True)
            self.assertEqual([f.name for f in files], ["split_001.pdf", "split_002.pdf", "split_003.pdf"])
            for k, f in enumerate(files, 1):
                self.assertEqual(page_texts(self, f), self.letter_texts(k))
                need_tool(self, "qpdf")
                self.assertEqual(subprocess.run(["qpdf", "--check", str(f)], capture_output=True).returncode, 0)


class TextTest(Base):
    """page_text and split(at_text=...) on make_pdf's "Page i" pages."""

    def test_page_text(self):
        with quirecut.open(self.input) as doc:
            self.assertEqual([doc.page_text(p) for p in range(1, 7)], ["Page %d\n" % p for p in range(1, 7)])
            for bad in (0, 7, 2 ** 40):
                with self.assertRaises(quirecut.PageError):
                    doc.page_text(bad)

    def test_split_at_text(self):
        with quirecut.open(self.input) as doc:
            files = doc.split(self.dir / "t", at_text=r"Page [246]", name="{match}.pdf")
            self.assertEqual([f.name for f in files], ["1.pdf", "Page 2.pdf", "Page 4.pdf", "Page 6.pdf"])
            self.assertEqual([page_texts(self, f) for f in files],
                             [["Page1"], ["Page2", "Page3"], ["Page4", "Page5"], ["Page6"]])
            memory = doc.split(at_text=r"Page ([35])", name="p{match1}-{last}.pdf")
            self.assertEqual([n for n, _ in memory], ["p1-2.pdf", "p3-4.pdf", "p5-6.pdf"])
            self.assertEqual(memory[1][1], doc.extract([3, 4]))
            with self.assertRaises(quirecut.ArgumentError) as bad:
                doc.split(at_text="Page (")
            self.assertIn("Bad text pattern 'Page ('", str(bad.exception))
            with self.assertRaises(quirecut.ArgumentError):
                doc.split(at_text="x", max_size=100)
            with self.assertRaises(TypeError):
                doc.split(at_text=5)  # type: ignore[arg-type]


class SameBytesAsCTest(Base):
    def test_split_equals_the_c_example(self):
        exe = os.environ.get("QUIRECUT_SPLIT_DOC")
        if not exe:
            self.skipTest("QUIRECUT_SPLIT_DOC does not name the C example split_doc")
        subprocess.run([exe, str(self.input), str(self.dir / "c"), "2"], check=True, capture_output=True)
        with quirecut.open(self.input) as doc:
            py = doc.split(self.dir / "py", every=2)
        c_files = sorted((self.dir / "c").iterdir())
        self.assertEqual([p.name for p in c_files], [p.name for p in py])
        self.assertEqual([p.read_bytes() for p in c_files], [p.read_bytes() for p in py])


class ThreadTest(Base):
    def test_two_threads_cut_two_documents_as_serial(self):
        a, b = make_pdf(30), make_pdf(25, outline=[("A", 1), ("B", 10)])
        def work(src):
            with quirecut.open(src) as doc:
                return doc.split(every=1, threads=1) + doc.split(every=4, threads=2) + [("x", doc.remove([3]))]
        want = [work(a), work(b)]
        got = [None, None]
        errors = []
        def run(i, src):
            try:
                for _ in range(3):
                    got[i] = work(src)
            except BaseException as e:  # noqa: B902
                errors.append(e)
        threads = [threading.Thread(target=run, args=(0, a)), threading.Thread(target=run, args=(1, b))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(got, want)

    def test_one_document_shared_by_threads_is_serialised(self):
        with quirecut.open(make_pdf(12)) as doc:
            want = [doc.extract([i]) for i in range(1, 13)]
            got = {}
            def run(i):
                got[i] = doc.extract([i])
            threads = [threading.Thread(target=run, args=(i,)) for i in range(1, 13)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        self.assertEqual([got[i] for i in range(1, 13)], want)

    def test_the_pool_gives_serial_results(self):
        with quirecut.open(make_pdf(40)) as doc:
            serial = doc.split(every=3, threads=1)
            for n in (0, 2, 7):
                self.assertEqual(doc.split(every=3, threads=n), serial)


if __name__ == "__main__":
    unittest.main()

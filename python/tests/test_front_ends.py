"""The table of tests/front_end_cases.tsv through the Python API
(quirecut.open(...).extract and .split) and Python's batch (quirecut.batch):
the same pages, file names and messages as the tool and the tool's batch
give for each row (tests/test_front_ends.cpp runs those)."""
from __future__ import annotations

import os
import re
import shlex
import subprocess
import tempfile
import unittest
from pathlib import Path
from typing import Any, Dict, List, Tuple

import quirecut

from batch_fixtures import need_tool, pdf_bytes

SOURCE = Path(__file__).resolve().parents[2]
TABLE = SOURCE / "tests" / "front_end_cases.tsv"


def rows() -> List[Tuple[str, int, str, str]]:
    """(kind, pdf_pages, text, expected) of each row of the table."""
    out: List[Tuple[str, int, str, str]] = []
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        cols = line.split("\t")
        if len(cols) == 4:
            out.append((cols[0], int(cols[1]), cols[2], cols[3]))
    return out


def unescape(text: str) -> str:
    """The text with each \\uXXXX read as that code point."""
    return re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), text)


def outline_pdf(n: int, title: str) -> bytes:
    """n pages showing "Page i" with two outline items, at pages 1 and 2,
    both titled title (written as UTF-16BE with its byte order mark)."""
    data = pdf_bytes(n)
    hexed = ("FEFF" + title.encode("utf-16-be").hex().upper()).encode()
    # An incremental update: a catalog with /Outlines and the items (the
    # pages of pdf_bytes are objects 4, 6, ...).
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 100 0 R >>",
        100: b"<< /Type /Outlines /First 101 0 R /Last 102 0 R /Count 2 >>",
        101: b"<< /Title <%s> /Parent 100 0 R /Next 102 0 R /Dest [%d 0 R /Fit] >>" % (hexed, 4),
        102: b"<< /Title <%s> /Parent 100 0 R /Prev 101 0 R /Dest [%d 0 R /Fit] >>" % (hexed, 6),
    }
    prev = int(data.rstrip().rsplit(b"startxref", 1)[1].split()[0])
    size = int(re.search(rb"/Size (\d+)", data).group(1))  # type: ignore[union-attr]
    out = bytearray(data)
    offsets = {}
    for num, body in objs.items():
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, body)
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n1 1\n%010d 00000 n \n100 3\n" % offsets[1]
    for num in (100, 101, 102):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (max(size, 103), prev, xref)
    return bytes(out)


def page_texts(path: Path) -> str:
    """The numbers of the "Page N" texts of a file's pages, by pdftotext."""
    text = subprocess.run(["pdftotext", "-q", str(path), "-"], capture_output=True, text=True).stdout
    return " ".join(w for w in text.split() if w != "Page")


def listing(directory: Path) -> str:
    """The names in directory, without the batch's staging directory."""
    return " ".join(sorted(n for n in os.listdir(directory) if n != ".quirecut-batch"))


def files_with_pages(directory: Path) -> str:
    """The files of directory with the pages of each by pdftotext, "-" for a
    page without text: "split_001.pdf=1,2,- split_002.pdf=4,5"."""
    out = []
    for name in listing(directory).split():
        text = subprocess.run(["pdftotext", "-q", str(directory / name), "-"], capture_output=True,
                              text=True).stdout
        pages = []
        for page in text.split("\f")[:-1]:
            m = re.search(r"\d+", page)
            pages.append(m.group(0) if m else "-")
        out.append(f"{name}={','.join(pages)}")
    return " ".join(out)


def mode_keywords(text: str) -> Dict[str, Any]:
    """The split's options of a mode row as the keywords of quirecut.batch:
    --lengths 2,3 -> lengths=[2, 3], --at-blank -> at_blank=True,
    --blank-threshold P -> ink_threshold=P/100, and so on."""
    words = shlex.split(text)
    out: Dict[str, Any] = {}
    i = 0
    while i < len(words):
        word = words[i]
        key = word[2:].replace("-", "_")
        if word in ("--at-blank", "--keep-separators", "--drop-blank"):
            out[key] = True
        else:
            value = words[i + 1]
            i += 1
            if word == "--lengths":
                out[key] = [int(n) for n in value.split(",")]
            elif word == "--blank-threshold":
                out["ink_threshold"] = float(value) / 100
            else:
                out[key] = value
        i += 1
    return out


def failed_message(results: List[quirecut.batching.Result]) -> str:
    """The message of the one failed result, "" when none failed."""
    return next((r.message for r in results if r.status == "failed"), "")


class FrontEndTable(unittest.TestCase):
    def setUp(self) -> None:
        need_tool(self, "pdftotext")
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = Path(self._tmp.name)
        self.cwd = os.getcwd()

    def tearDown(self) -> None:
        os.chdir(self.cwd)
        self._tmp.cleanup()

    def test_every_row_through_the_api_and_the_batch(self) -> None:
        table = rows()
        self.assertGreaterEqual(len(table), 16)
        for kind, npages, text, expected in table:
            with self.subTest(kind=kind, text=text), tempfile.TemporaryDirectory(dir=self.tmp) as d:
                self._row(Path(d), kind, npages, text, expected)

    def _row(self, d: Path, kind: str, npages: int, text: str, expected: str) -> None:
        refused = expected.startswith("!")
        want = expected[1:] if refused else expected
        os.chdir(d)  # the batch's relpath of in.pdf named here is "in"
        if kind == "pages":
            (d / "in.pdf").write_bytes(pdf_bytes(npages))
            with quirecut.open(d / "in.pdf") as doc:
                if refused:
                    with self.assertRaises(Exception) as caught:
                        doc.extract(text, d / "out.pdf")
                    self.assertEqual(str(caught.exception), want)
                else:
                    doc.extract(text, d / "out.pdf")
                    self.assertEqual(page_texts(d / "out.pdf"), want)
            # A malformed selection refuses the whole batch; a page past
            # the end fails the input with the same message.
            try:
                results = quirecut.batch(["in.pdf"], "extract", pages=text, out_dir=d / "root")
            except ValueError as e:
                self.assertTrue(refused)
                self.assertEqual(str(e), want)
                return
            if refused:
                self.assertEqual(failed_message(results), want)
            else:
                self.assertEqual(failed_message(results), "")
                self.assertEqual(page_texts(d / "root" / "in.pdf"), want)
        elif kind == "size":
            (d / "in.pdf").write_bytes(pdf_bytes(2))
            with quirecut.open(d / "in.pdf") as doc:
                if refused:
                    with self.assertRaises(ValueError) as caught:
                        doc.split(d / "o", max_size=text)
                    self.assertIn(want, str(caught.exception))
                else:
                    doc.split(d / "o", max_size=text)
                    self.assertEqual(listing(d / "o"), "split_001.pdf")
        elif kind == "title":
            (d / "in.pdf").write_bytes(outline_pdf(npages, unescape(text)))
            with quirecut.open(d / "in.pdf") as doc:
                doc.split(d / "t", by_outline=1)
            self.assertEqual(listing(d / "t"), want)
            self.assertEqual(page_texts(d / "t" / want.split()[0]), "1")
            results = quirecut.batch(["in.pdf"], "split", by_outline=1, out_dir=d / "b")
            self.assertEqual(failed_message(results), "")
            self.assertEqual(listing(d / "b" / "in"), want)
        elif kind.startswith("mode"):
            self._mode_row(d, kind, npages, text, want, refused)
        else:
            self._split_row(d, kind, npages, text, want, refused)

    def _mode_row(self, d: Path, kind: str, npages: int, text: str, want: str, refused: bool) -> None:
        blank = [int(n) for n in kind[5:].split(",")] if ":" in kind else []
        (d / "in.pdf").write_bytes(pdf_bytes(npages, blank=blank))
        how = mode_keywords(text)
        # Document.split takes the same keywords but lengths, and parts as
        # a list.
        if "lengths" not in how:
            api = dict(how)
            if "parts" in api:
                api["parts"] = api["parts"].split(";")
            with quirecut.open(d / "in.pdf") as doc:
                if refused:
                    with self.assertRaises(Exception) as caught:
                        doc.split(d / "t", **api)
                    self.assertEqual(str(caught.exception), want)
                else:
                    doc.split(d / "t", **api)
                    self.assertEqual(files_with_pages(d / "t"), want)
        results = quirecut.batch(["in.pdf"], "split", out_dir=d / "b", **how)
        if refused:
            self.assertEqual(failed_message(results), want)
        else:
            self.assertEqual(failed_message(results), "")
            self.assertEqual(files_with_pages(d / "b" / "in"), want)

    def _split_row(self, d: Path, kind: str, npages: int, text: str, want: str, refused: bool) -> None:
        hidden = kind.startswith("hidden")
        again = kind == "hidden-again"
        forced = kind == "stale-forced"
        src = d / (".hidden.pdf" if hidden else "in.pdf")
        pages = npages if hidden else int(text)
        src.write_bytes(pdf_bytes(pages))
        name = text if hidden else None
        api_dir, root = d / "t", d / "b"
        # The batch's {stem} is made safe as the library's: "{stem}-%d.pdf"
        # names the hidden input's files in the root itself.
        batch_dir = root if hidden else root / "in"
        if not hidden or again:
            # An earlier split first: a longer one, or the same.
            earlier = d / "earlier.pdf"
            earlier.write_bytes(pdf_bytes(pages if hidden else npages))
            for target in [api_dir] if hidden else [api_dir, batch_dir]:
                with quirecut.open(src if hidden else earlier) as doc:
                    doc.split(target, name=name)
            if hidden:
                self.assertEqual(failed_message(quirecut.batch([src.name], "split", name=name, out_dir=root)), "")
        with quirecut.open(src) as doc:
            if refused:
                with self.assertRaises(FileExistsError) as caught:
                    doc.split(api_dir, name=name, force=forced)
                self.assertEqual(str(caught.exception), want.replace("{dir}", str(api_dir)))
            else:
                doc.split(api_dir, name=name, force=forced)
                self.assertEqual(listing(api_dir), want)
        if forced:
            self.assertEqual(page_texts(api_dir / "page_005.pdf"), "5")
        results = quirecut.batch([src.name], "split", name=name, out_dir=root, force=forced)
        if refused:
            self.assertEqual(failed_message(results), want.replace("{dir}", str(batch_dir)))
        else:
            self.assertEqual(failed_message(results), "")
            self.assertEqual(listing(batch_dir), want)


if __name__ == "__main__":
    unittest.main()

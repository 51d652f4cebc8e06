"""The table of tests/batch_placement_cases.tsv through quirecut.batching's
place_outputs, relpath_of_named, expand_inputs and batch(): the same
placements, relpaths and messages as the tool's batch gives for each row
(tests/test_batch_placement.cpp runs those)."""
from __future__ import annotations

import os
import re
import tempfile
import unittest
from pathlib import Path
from typing import Any, Dict, List, Tuple

import quirecut
from quirecut.batching import expand_inputs, place_outputs, relpath_of_named

from batch_fixtures import pdf_bytes

TABLE = Path(__file__).resolve().parents[2] / "tests" / "batch_placement_cases.tsv"
STAGING = ".quirecut-batch"


def rows() -> List[Tuple[str, str, str, str, str]]:
    out: List[Tuple[str, str, str, str, str]] = []
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        cols = line.split("\t")
        if len(cols) == 5:
            out.append((cols[0], cols[1], cols[2], cols[3], cols[4]))
    return out


def unescape(text: str) -> str:
    return re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), text)


def make_files(root: Path, listing: str) -> None:
    """Two-page PDFs, or directories for names ending in "/"."""
    for name in listing.split(","):
        path = root / name
        if name.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(pdf_bytes(2))


def files_below(root: Path) -> str:
    names: List[str] = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != STAGING]
        names += [os.path.relpath(os.path.join(top, f), root) for f in files]
    return " ".join(sorted(names))


def record(r: quirecut.batching.Result) -> str:
    return "ok" if r.ok else f"{r.code}: {r.message}"


class PlacementTable(unittest.TestCase):
    def setUp(self) -> None:
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = Path(self._tmp.name)
        self.cwd = os.getcwd()

    def tearDown(self) -> None:
        os.chdir(self.cwd)
        self._tmp.cleanup()

    def test_every_row(self) -> None:
        table = rows()
        self.assertGreaterEqual(len(table), 50)
        for kind, a, b, c, expected in table:
            with self.subTest(kind=kind, a=a, b=b, c=c), tempfile.TemporaryDirectory(dir=self.tmp) as d:
                os.chdir(d)
                refused = expected.startswith("!")
                want = expected[1:] if refused else expected
                if kind == "place":
                    self._place(a, b, unescape(c), refused, want)
                elif kind == "named":
                    self.assertEqual(relpath_of_named(a), want)
                elif kind == "tree":
                    self._tree(Path(d), a, b.split(" "), None if c == "-" else c, want)
                elif kind == "run":
                    self._run(Path(d), a, b, c.split(" "), refused, want)
                else:
                    self.fail(f"unknown kind {kind}")

    def _place(self, op: str, template: str, relpath: str, refused: bool, want: str) -> None:
        if refused:
            with self.assertRaises(ValueError) as caught:
                place_outputs(template, relpath, literal=op != "split")
            self.assertEqual(str(caught.exception), want)
        else:
            directory, name = place_outputs(template, relpath, literal=op != "split")
            self.assertEqual(f"{directory}|{name}", want)

    def _tree(self, d: Path, files: str, args: List[str], skip: str | None, want: str) -> None:
        make_files(d, files)
        items = expand_inputs(args, skip=skip)
        # The duplicates are settled by batch(), before any work: its
        # results come in the order of the inputs.
        results = quirecut.batch(args, "split", out_dir=skip, isolate=False, workers=1)
        self.assertEqual(len(results), len(items))
        got = [i.relpath + (f"!{r.message}" if r.code == "duplicate" else "") for i, r in zip(items, results)]
        self.assertEqual(";".join(got), want)

    def _run(self, d: Path, files: str, options: str, inputs: List[str], refused: bool, want: str) -> None:
        make_files(d, files)
        opt: Dict[str, str] = dict(kv.split("=", 1) for kv in options.split(" "))
        kw: Dict[str, Any] = {"out_dir": opt["out"], "workers": 1, "force": "force" in opt}
        if "pages" in opt:
            kw["pages"] = opt["pages"]
        if "name" in opt:
            kw["name"] = opt["name"]
        if refused:
            with self.assertRaises(ValueError) as caught:
                quirecut.batch(inputs, opt["op"], **kw)
            self.assertEqual(str(caught.exception), want)
            return
        results = quirecut.batch(inputs, opt["op"], **kw)
        records, _, listing = want.partition(" => ")
        self.assertEqual(";".join(record(r) for r in results), records)
        if listing:
            self.assertEqual(files_below(d / opt["out"]), listing)


if __name__ == "__main__":
    unittest.main()

"""quirecut.batch: every input in a worker process, bad inputs as failed
records, outputs in place or in memory, the same outputs as the command.

Run with Debian's interpreter from python/: /usr/bin/python3 -m unittest -v tests.test_batch
(QUIRECUT_DOC_LIBRARY names the library; QUIRECUT_TOOL the built tool, for
the comparison with the command).
"""
from __future__ import annotations

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import quirecut

from batch_fixtures import (TEST_HOOKS, need_tool, npages, pdf_bytes, qpdf_check, tree, write_bad_inputs,
                            write_good_inputs)


class BatchTest(unittest.TestCase):
    def setUp(self) -> None:
        need_tool(self, "qpdf")
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self._tmp.name)
        self.inp = self.dir / "in"
        self.out = self.dir / "out"

    def tearDown(self) -> None:
        os.environ.pop("QUIRECUT_BATCH_TEST_HOOK", None)
        self._tmp.cleanup()

    def test_bad_inputs_come_back_as_failed_records(self) -> None:
        good = write_good_inputs(self.inp, 6)
        want = write_bad_inputs(self.inp)
        inputs = len(good) + len(want)
        if "libasan" in os.environ.get("LD_PRELOAD", ""):
            del want["bad/hog"]  # no address-space limit under a sanitizer: the hog succeeds
        os.environ["QUIRECUT_BATCH_TEST_HOOK"] = TEST_HOOKS
        seen = []
        results = quirecut.batch([self.inp], "split", out_dir=self.out, workers=3, timeout=2,
                                 memory_limit=256 << 20, on_result=seen.append)
        self.assertEqual(len(results), inputs)
        self.assertEqual(sorted(r.input for r in seen), sorted(r.input for r in results))
        # In input order: the directory walk's sorted order.
        self.assertEqual([r.input for r in results], sorted(r.input for r in results))
        for r in results:
            rel = Path(r.input).relative_to(self.inp).with_suffix("").as_posix()
            with self.subTest(rel):
                if rel in want:
                    self.assertFalse(r.ok)
                    self.assertIn(r.code, want[rel].split("|"), r.message)
                    self.assertTrue(r.message)
                    self.assertEqual(r.files, [])
                    self.assertFalse((self.out / rel).exists())
                else:
                    self.assertTrue(r.ok, r.message)
                    self.assertEqual(r.pages, npages(Path(r.input)))
                    self.assertEqual(len(r.files), r.pages)
                    self.assertEqual(r.bytes, sum(f.bytes for f in r.files))
                    for f in r.files:
                        p = self.out / f.name
                        self.assertEqual(Path(f.name).parent.as_posix(), rel)
                        self.assertEqual(p.stat().st_size, f.bytes)
                        self.assertEqual(npages(p), 1)
                        self.assertEqual(qpdf_check(p), "")
                    json.dumps(r.to_dict())  # records are plain data
        self.assertEqual([p.name for p in (self.out / ".quirecut-batch").iterdir()], ["lock"])

    def test_bytes_in_and_out_match_files(self) -> None:
        pairs = [(f"mem/doc{i}.pdf", pdf_bytes(2 + i)) for i in range(3)] + [("mem/broken.pdf", b"%PDF-1.7\nnothing")]
        in_memory = quirecut.batch(pairs, "extract", pages="2-1", workers=2)
        on_disk = quirecut.batch(pairs, "extract", pages="2-1", out_dir=self.out, workers=2)
        self.assertEqual([r.status for r in in_memory], ["ok", "ok", "ok", "failed"])
        self.assertEqual([r.status for r in on_disk], ["ok", "ok", "ok", "failed"])
        self.assertIsNone(in_memory[3].outputs)
        for mem, disk in zip(in_memory[:3], on_disk):
            (name, data), = mem.outputs
            self.assertEqual(name, Path(mem.input).stem + ".pdf")
            self.assertEqual(data, (self.out / disk.files[0].name).read_bytes())
            probe = self.dir / "probe.pdf"
            probe.write_bytes(data)
            self.assertEqual(npages(probe), 2)
            self.assertEqual(qpdf_check(probe), "")

    def test_pages_as_text_list_or_function(self) -> None:
        src = self.inp / "doc.pdf"
        self.inp.mkdir()
        src.write_bytes(pdf_bytes(6))
        forms = {"text": "5-", "list": [5, 6], "function": lambda n: range(5, n + 1)}
        outputs = {}
        for label, pages in forms.items():
            (r,) = quirecut.batch(src, "extract", pages=pages)
            self.assertTrue(r.ok, r.message)
            outputs[label] = r.outputs[0][1]
        self.assertEqual(outputs["text"], outputs["list"])
        self.assertEqual(outputs["text"], outputs["function"])
        (r,) = quirecut.batch(src, "remove", pages=range(1, 7))
        self.assertEqual(r.code, "bad_page")
        (r,) = quirecut.batch(src, "extract", pages="7")
        self.assertEqual(r.code, "bad_page")
        with self.assertRaisesRegex(quirecut.PageError, "'q'"):
            quirecut.batch(src, "extract", pages="1-q")
        # The tool's whole grammar, as the tool reads it.
        (r,) = quirecut.batch(src, "extract", pages="z,r2,odd,1-z:even,x1")
        self.assertEqual((r.status, r.pages), ("ok", 6), r.message)

    def test_split_modes_per_input_and_their_refusals(self) -> None:
        """lengths, parts and the text split cut each input; a part one
        input cannot give fails that input alone; options that do not go
        together refuse the batch before any input is read."""
        self.inp.mkdir()
        (self.inp / "five.pdf").write_bytes(pdf_bytes(5))
        (self.inp / "three.pdf").write_bytes(pdf_bytes(3))
        results = {r.input: r for r in quirecut.batch([self.inp], "split", parts=["1-2", "4-5"], out_dir=self.out)}
        self.assertEqual(results[str(self.inp / "five.pdf")].status, "ok")
        self.assertEqual(npages(self.out / "five" / "split_002.pdf"), 2)
        bad = results[str(self.inp / "three.pdf")]
        self.assertEqual((bad.code, bad.message), ("bad_page", "part 2 of --parts ('4-5'): "
                                                               "page 4 in '4-5' is past the last page (3)"))
        self.assertFalse((self.out / "three").exists())
        # The folder of an earlier split by parts is refused by these names.
        (again,) = [r for r in quirecut.batch([self.inp], "split", lengths=[5], out_dir=self.out)
                    if r.input.endswith("five.pdf")]
        self.assertEqual(again.code, "exists")
        self.assertIn("already holds 2 files named like this split's ('split_001.pdf')", again.message)
        (r,) = quirecut.batch(self.inp / "three.pdf", "split", lengths=(1, 2))
        self.assertEqual([n for n, _ in r.outputs], ["split_001.pdf", "split_002.pdf"])
        (r,) = quirecut.batch(self.inp / "five.pdf", "split", at_text=r"Page [35]$", name="{match}.pdf")
        self.assertEqual([n for n, _ in r.outputs], ["1.pdf", "Page 3.pdf", "Page 5.pdf"])
        refusals = [
            (dict(every=2, at_blank=True), "give at most one of every, by_outline, max_size"),
            (dict(lengths=[1], parts="1"), "give at most one of"),
            (dict(keep_separators=True), "keep_separators and drop_blank go with at_blank or at_barcode"),
            (dict(lengths=[2, 0]), "lengths are part sizes in pages from 1"),
            (dict(parts="1;;2"), "part 2 of --parts is empty: give each part's pages, as in '1-4;5-7;8-z'"),
            (dict(parts=["1", "q"]), "'q' in 'q' is not a page"),
        ]
        for kwargs, message in refusals:
            with self.subTest(kwargs=kwargs), self.assertRaises(ValueError) as caught:
                quirecut.batch(self.inp, "split", out_dir=self.dir / "never", **kwargs)  # type: ignore[arg-type]
            self.assertIn(message, str(caught.exception))
            self.assertFalse((self.dir / "never").exists())

    def test_existing_outputs_duplicates_and_templates(self) -> None:
        for sub in ("a", "b"):
            (self.inp / sub).mkdir(parents=True)
            (self.inp / sub / "doc.pdf").write_bytes(pdf_bytes(3))
        # Two inputs writing flat/doc.pdf: the second fails, the first stays.
        results = quirecut.batch([self.inp], "remove", pages="1", name="flat/{stem}.pdf", out_dir=self.out,
                                 workers=1)
        self.assertEqual([(r.status, r.code) for r in results], [("ok", ""), ("failed", "duplicate")])
        self.assertEqual(npages(self.out / "flat" / "doc.pdf"), 2)
        again = quirecut.batch([self.inp / "a"], "remove", pages="1", name="flat/{stem}.pdf", out_dir=self.out)
        self.assertEqual(again[0].code, "exists")
        forced = quirecut.batch([self.inp / "a"], "remove", pages="1", name="flat/{stem}.pdf", out_dir=self.out,
                                force=True)
        self.assertTrue(forced[0].ok, forced[0].message)
        with self.assertRaises(ValueError):
            quirecut.batch([self.inp], "split", every=2, max_size=1000)
        (bad,) = quirecut.batch(self.inp / "a" / "doc.pdf", "split", name="../{stem}-%d.pdf", out_dir=self.out)
        self.assertEqual(bad.code, "bad_argument")

    def test_output_root_inside_the_input_tree_is_not_an_input(self) -> None:
        write_good_inputs(self.inp, 3)
        first = quirecut.batch([self.inp], "split", out_dir=self.inp / "out")
        again = quirecut.batch([self.inp], "split", out_dir=self.inp / "out", force=True)
        self.assertEqual([r.input for r in first], [r.input for r in again])
        self.assertEqual(len(first), 3)

    def test_threads_without_isolation(self) -> None:
        write_good_inputs(self.inp, 4)
        (self.inp / "bad.pdf").write_bytes(b"not a pdf")
        isolated = quirecut.batch([self.inp], "split", every=2, out_dir=self.dir / "a")
        threaded = quirecut.batch([self.inp], "split", every=2, out_dir=self.dir / "b", isolate=False, workers=4)
        strip = lambda rs: [(r.input, r.status, r.code, r.pages, [(f.name, f.bytes) for f in r.files]) for r in rs]
        self.assertEqual(strip(isolated), strip(threaded))
        self.assertEqual(tree(self.dir / "a"), tree(self.dir / "b"))

    def test_same_outputs_and_records_as_the_command(self) -> None:
        tool = os.environ.get("QUIRECUT_TOOL")
        if not tool:
            self.skipTest("QUIRECUT_TOOL not set: comparison with the command skipped")
        write_good_inputs(self.inp, 9)
        (self.inp / "bad.pdf").write_bytes(pdf_bytes(2)[:200])
        # Damaged but readable: no %%EOF, and a /Length that is wrong.
        repaired = pdf_bytes(3)
        repaired = repaired[:repaired.rindex(b"%%EOF")].replace(b"<< /Length 3", b"<< /Length 9", 1)
        (self.inp / "repaired.pdf").write_bytes(repaired)
        report = self.dir / "report.jsonl"
        run = subprocess.run([tool, "batch", "split", "--every", "2", "--out", str(self.dir / "cmd"), "--report",
                              str(report), "-j", "3", str(self.inp)], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stderr)
        results = quirecut.batch([self.inp], "split", every=2, out_dir=self.dir / "py", workers=3)
        self.assertEqual(tree(self.dir / "cmd"), tree(self.dir / "py"))
        self.assertTrue(tree(self.dir / "py"))
        records = [json.loads(line) for line in report.read_text().splitlines()]
        records = sorted((r for r in records if "input" in r), key=lambda r: r["input"])
        keys = ("input", "status", "code", "pages", "repaired", "files", "bytes")
        self.assertEqual([{k: r[k] for k in keys} for r in records],
                         [{k: r.to_dict()[k] for k in keys} for r in results])
        by_name = {Path(r["input"]).name: r for r in records}
        self.assertEqual(by_name["repaired.pdf"]["repaired"], ["stream_length", "truncated"])
        self.assertEqual(by_name["repaired.pdf"]["status"], "ok")
        self.assertEqual(by_name["good0.pdf"]["repaired"], [])

    def test_strict_refuses_damaged_inputs(self) -> None:
        write_good_inputs(self.inp, 2)
        repaired = pdf_bytes(3)
        (self.inp / "repaired.pdf").write_bytes(repaired[:repaired.rindex(b"%%EOF")])
        results = quirecut.batch([self.inp], "split", out_dir=self.out, strict=True, workers=2)
        by_name = {Path(r.input).name: r for r in results}
        bad = by_name.pop("repaired.pdf")
        self.assertFalse(bad.ok)
        self.assertEqual(bad.code, "damaged")
        self.assertIn("refused by the strict option", bad.message)
        self.assertEqual(bad.repaired, ["truncated"])
        self.assertFalse((self.out / "repaired").exists())
        for r in by_name.values():
            self.assertTrue(r.ok, r.message)
            self.assertEqual(r.repaired, [])

    def _encrypted(self, path: Path, user: str) -> None:
        plain = self.dir / "plain.tmp"
        plain.write_bytes(pdf_bytes(3))
        subprocess.run(["qpdf", "--encrypt", user, "owner-pw", "128", "--use-aes=y", "--", str(plain), str(path)],
                       check=True)
        plain.unlink()

    def test_password_file_is_read_once_with_a_bound(self) -> None:
        self.inp.mkdir()
        self._encrypted(self.inp / "locked.pdf", "Sesame-user")
        pw = self.dir / "pw"
        pw.write_bytes(b"Sesame-user\r\nnext line")
        for kw in ({"password_file": pw}, {"password_file": str(pw)}, {"password": "Sesame-user"}):
            with self.subTest(kw):
                (r,) = quirecut.batch(self.inp, "extract", pages="2-3", **kw)
                self.assertTrue(r.ok, r.message)
                probe = self.dir / "probe.pdf"
                probe.write_bytes(r.outputs[0][1])
                self.assertEqual(npages(probe), 2)
                self.assertEqual(qpdf_check(probe), "")
        (r,) = quirecut.batch(self.inp, "extract", pages="1")
        self.assertEqual(r.code, "password_required")
        with self.assertRaises(ValueError):
            quirecut.batch(self.inp, "extract", pages="1", password="x", password_file=pw)
        with self.assertRaises(FileNotFoundError):
            quirecut.batch(self.inp, "extract", pages="1", password_file=self.dir / "missing")
        # The line and its end at most: 4096 bytes pass (AES-128 takes 32 of
        # them, so a longer line read whole would open the input too).
        long_pw = "k" * 4096
        self._encrypted(self.inp / "locked.pdf", long_pw)
        for text, ok in ((long_pw + "\n", True), (long_pw, True), (long_pw + "k", False), ("k" * 100000, False)):
            with self.subTest(len(text)):
                pw.write_text(text)
                if ok:
                    (r,) = quirecut.batch(self.inp, "extract", pages="1", password_file=pw)
                    self.assertTrue(r.ok, r.message)
                else:
                    with self.assertRaisesRegex(ValueError, "longer than 4096 bytes"):
                        quirecut.batch(self.inp, "extract", pages="1", password_file=pw)
        with self.assertRaisesRegex(ValueError, "longer than 4096 bytes"):
            quirecut.batch(self.inp, "extract", pages="1", password_file="/dev/zero")

    def test_special_files_and_dangling_links_are_skipped(self) -> None:
        write_good_inputs(self.inp, 2)
        os.mkfifo(self.inp / "fifo.pdf")
        os.symlink("missing.pdf", self.inp / "dangling.pdf")
        os.mkfifo(self.dir / "named.pdf")
        sock = socket.socket(socket.AF_UNIX)
        sock.bind(str(self.inp / "sock.pdf"))
        self.addCleanup(sock.close)
        results = quirecut.batch([self.inp, self.dir / "named.pdf"], "split", out_dir=self.out, timeout=30)
        got = {Path(r.input).name: (r.status, r.code, r.message) for r in results}
        self.assertEqual(got, {
            "good0.pdf": ("ok", "", ""),
            "good1.pdf": ("ok", "", ""),
            "fifo.pdf": ("skipped", "not_regular", "a FIFO, not a regular file"),
            "named.pdf": ("skipped", "not_regular", "a FIFO, not a regular file"),
            "sock.pdf": ("skipped", "not_regular", "a socket, not a regular file"),
            "dangling.pdf": ("skipped", "dangling_link", "a symbolic link to missing.pdf, which does not exist"),
        })
        tool = os.environ.get("QUIRECUT_TOOL")
        if not tool:
            self.skipTest("QUIRECUT_TOOL not set: comparison with the command skipped")
        report = self.dir / "report.jsonl"
        run = subprocess.run([tool, "batch", "split", "--out", str(self.dir / "cmd"), "--report", str(report),
                              "--timeout", "30", str(self.inp), str(self.dir / "named.pdf")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        records = [json.loads(line) for line in report.read_text().splitlines()]
        self.assertEqual({Path(r["input"]).name: (r["status"], r["code"], r["message"]) for r in records if "input" in r},
                         got)
        self.assertEqual(records[-1]["summary"]["skipped"], 4)

    def test_names_that_are_not_utf8_match_the_command(self) -> None:
        tool = os.environ.get("QUIRECUT_TOOL")
        if not tool:
            self.skipTest("QUIRECUT_TOOL not set: comparison with the command skipped")
        raw = os.fsencode(self.inp)
        os.makedirs(raw)
        names = [b"x\xe9.pdf", b"x\xe8.pdf", "x\u00e9.pdf".encode()]
        for k, n in enumerate(names):
            with open(os.path.join(raw, n), "wb") as f:
                f.write(pdf_bytes(k + 1))
        results = quirecut.batch([self.inp], "split", out_dir=self.dir / "py")
        self.assertEqual(sorted(os.path.basename(os.fsencode(r.input)) for r in results), sorted(names))
        self.assertTrue(all(r.ok for r in results), [r.message for r in results])
        report = self.dir / "report.jsonl"
        run = subprocess.run([tool, "batch", "split", "--out", str(self.dir / "cmd"), "--report", str(report),
                              str(self.inp)], capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(tree(self.dir / "cmd"), tree(self.dir / "py"))
        text = report.read_text(encoding="utf-8")
        records = sorted((r for r in map(json.loads, text.splitlines()) if "input" in r), key=lambda r: r["input"])
        keys = ("input", "status", "code", "pages", "files", "bytes")
        by_input = sorted(results, key=lambda r: r.input)
        self.assertEqual([{k: r[k] for k in keys} for r in records], [{k: r.to_dict()[k] for k in keys} for r in by_input])
        # json.dumps writes each byte that is not UTF-8 as the command's report does.
        for r in results:
            if any("\udc80" <= c <= "\udcff" for c in r.input):
                self.assertIn(json.dumps(r.input), text)
        for r in records:
            for f in r["files"]:
                self.assertTrue(os.path.isfile(os.path.join(os.fsencode(self.dir / "cmd"), os.fsencode(f["name"]))))

    def test_importing_quirecut_leaves_dask_alone(self) -> None:
        code = ("import sys, quirecut; r = quirecut.batch([], 'split'); import quirecut.batching as m; "
                "assert quirecut.batch is m.batch and r == []; "
                "assert not any(k == 'dask' or k.startswith('dask.') for k in sys.modules), 'dask imported'")
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()

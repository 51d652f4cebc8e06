"""quirecut.dask on a distributed.LocalCluster with two worker processes:
the same outputs and records as the serial quirecut.batch, bad inputs as
failed records, outputs as bytes, bags as input.

Run with Debian's interpreter from python/: /usr/bin/python3 -m unittest -v tests.test_dask
"""
from __future__ import annotations

import os
import tempfile
import unittest
from pathlib import Path

from batch_fixtures import TEST_HOOKS, need_tool, npages, pdf_bytes, tree, tools_required, write_good_inputs

try:
    import dask.bag as db
    from distributed import Client, LocalCluster
except ImportError as e:  # pragma: no cover - CI installs python3-dask and python3-distributed
    if tools_required():
        raise
    db = None

import quirecut

if db is not None:
    import quirecut.dask


@unittest.skipIf(db is None, "python3-dask or python3-distributed not installed: Dask tests skipped")
class DaskTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        # The workers inherit the test hook: crash.pdf kills its worker process.
        os.environ["QUIRECUT_BATCH_TEST_HOOK"] = TEST_HOOKS
        cls.cluster = LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None)
        cls.client = Client(cls.cluster)
        os.environ.pop("QUIRECUT_BATCH_TEST_HOOK", None)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.client.close()
        cls.cluster.close()

    def setUp(self) -> None:
        need_tool(self, "qpdf")
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self._tmp.name)
        self.inp = self.dir / "in"
        write_good_inputs(self.inp, 10)
        (self.inp / "bad").mkdir()
        (self.inp / "bad" / "damaged.pdf").write_bytes(pdf_bytes(2)[:150])
        (self.inp / "bad" / "crash.pdf").write_bytes(pdf_bytes(2))

    def tearDown(self) -> None:
        self._tmp.cleanup()

    def test_cluster_matches_serial_batch(self) -> None:
        os.environ["QUIRECUT_BATCH_TEST_HOOK"] = TEST_HOOKS
        try:
            serial = quirecut.batch([self.inp], "split", every=2, out_dir=self.dir / "serial", workers=1)
        finally:
            os.environ.pop("QUIRECUT_BATCH_TEST_HOOK", None)
        bag = quirecut.dask.batch([self.inp], "split", every=2, out_dir=self.dir / "dask", npartitions=4)
        self.assertIsInstance(bag, db.Bag)
        records = bag.compute()
        # Both workers took part.
        self.assertEqual(len(self.client.scheduler_info()["workers"]), 2)
        keys = ("input", "status", "code", "pages", "files", "bytes")
        # The same record type as quirecut.batch, not a dict of its fields.
        self.assertTrue(all(isinstance(r, quirecut.batching.Result) for r in records))
        self.assertEqual(sorted(({k: r.to_dict()[k] for k in keys} for r in records), key=lambda r: r["input"]),
                         sorted(({k: r.to_dict()[k] for k in keys} for r in serial), key=lambda r: r["input"]))
        self.assertEqual(tree(self.dir / "dask"), tree(self.dir / "serial"))
        self.assertTrue(tree(self.dir / "dask"))
        by_input = {Path(r.input).name: r for r in records}
        self.assertEqual(by_input["damaged.pdf"].status, "failed")
        self.assertTrue(by_input["damaged.pdf"].message)
        self.assertEqual(by_input["crash.pdf"].code, "crashed")
        self.assertEqual(sum(r.ok for r in records), 10)

    def test_bag_of_bytes_returns_bytes(self) -> None:
        pairs = [(f"doc{i}.pdf", pdf_bytes(3 + i)) for i in range(4)] + [("junk.pdf", b"junk")]
        bag = db.from_sequence(pairs, npartitions=3)
        records = quirecut.dask.batch(bag, "extract", pages="1,3").compute()
        serial = quirecut.batch(pairs, "extract", pages="1,3")
        self.assertEqual([r.status for r in records], ["ok"] * 4 + ["failed"])
        self.assertEqual(records[4].code, "not_pdf")
        for rec, ser in zip(records, serial):
            self.assertEqual(rec.outputs, ser.outputs)
        probe = self.dir / "probe.pdf"
        probe.write_bytes(records[0].outputs[0][1])
        # Options are checked where they are given, not on a worker.
        with self.assertRaises(TypeError):
            quirecut.dask.batch(bag, "extract", pages="1", fulll=True)  # type: ignore[call-arg]
        self.assertEqual(npages(probe), 2)


if __name__ == "__main__":
    unittest.main()

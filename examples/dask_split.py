#!/usr/bin/python3
"""Splits every PDF below a directory on a Dask cluster and prints the inputs that failed.

    /usr/bin/python3 examples/dask_split.py INPUT_DIR OUT_DIR [--every N] [--scheduler tcp://host:8786]

Without --scheduler a distributed.LocalCluster with two worker processes is
started here; with it, the same code runs on that cluster (INPUT_DIR and
OUT_DIR must then be paths the workers see, such as a shared file system).
Needs Debian's python3-dask and python3-distributed, and the quirecut
package on the path (PYTHONPATH=python, QUIRECUT_DOC_LIBRARY naming
libquirecut_doc.so.1 when it is not installed).
"""
from __future__ import annotations

import argparse
import json
import sys

from distributed import Client, LocalCluster

import quirecut.dask


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("inputs")
    ap.add_argument("out")
    ap.add_argument("--every", type=int, default=1)
    ap.add_argument("--scheduler", default=None, help="address of a running scheduler")
    args = ap.parse_args()

    cluster = None
    if args.scheduler is None:
        cluster = LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None)
    with Client(args.scheduler or cluster) as client:
        print(f"workers: {len(client.scheduler_info()['workers'])}", file=sys.stderr)
        records = quirecut.dask.batch([args.inputs], "split", out_dir=args.out, every=args.every).compute()
    if cluster is not None:
        cluster.close()
    ok = [r for r in records if r.ok]
    print(f"{len(ok)} of {len(records)} inputs split into {sum(len(r.files) for r in ok)} files", file=sys.stderr)
    for r in records:
        if not r.ok:
            print(json.dumps({"input": r.input, "code": r.code, "message": r.message}))
    return 0 if len(ok) == len(records) else 1


if __name__ == "__main__":
    sys.exit(main())

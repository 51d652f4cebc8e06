"""quirecut on a Dask cluster: a bag of inputs becomes a bag of result records.

    from distributed import Client, LocalCluster
    import quirecut.dask

    with LocalCluster(n_workers=4, processes=True) as cluster, Client(cluster):
        records = quirecut.dask.batch(paths, "split", out_dir="/shared/out", every=10).compute()

The same code runs against a real scheduler: ``Client("tcp://scheduler:8786")``.
The inputs are a dask.bag.Bag or a list of paths (visible to the workers, so
on a shared file system or object-store mount) or of ``(name, bytes)`` pairs;
a list may also name directories, which are expanded here, on the client.
Each partition is handled by quirecut.batch on the worker that holds it,
every input in its own forked process, so a bad input becomes a failed
record and never fails the Dask task. With out_dir the outputs are written
below it (write-then-rename, as the command does); without it each record
carries its outputs as ``"outputs": [(file name, bytes), ...]``.

Records are plain dicts with the fields of the command's report: input,
status, code, message, pages, files, bytes, seconds.

This module needs Debian's python3-dask (and python3-distributed for a
cluster); ``import quirecut`` alone never imports it.
"""
from __future__ import annotations

import os
from typing import Any, Dict, Iterable, List, Optional, Union

import dask.bag as db

from . import batching as _batch

__all__ = ["batch", "records_of_partition"]


def records_of_partition(items: Iterable[Any], op: str, out_dir: Optional[str], options: Dict[str, Any]) -> List[Dict[str, Any]]:
    """Runs quirecut.batch over one partition's items and returns their records."""
    opts = dict(options)
    opts.setdefault("workers", 1)
    return [r.to_dict() for r in _batch.batch(list(items), op, out_dir=out_dir, **opts)]


def batch(items: Union["db.Bag", Iterable[Any]], op: str = "split", *,
          out_dir: Optional[Union[str, "os.PathLike[str]"]] = None,
          npartitions: Optional[int] = None, **options: Any) -> "db.Bag":
    """A bag of one record per input of items, for op ("split", "extract",
    "remove") with the options of quirecut.batch (pages, every, by_outline,
    max_size, name, password, force, timeout, memory_limit, the library's
    write options). workers is the number of inputs a Dask task runs at a
    time (default 1: Dask's own threads and processes give the parallelism).
    npartitions applies when items is a list (default: about 4 inputs per
    partition, at most 1000 partitions).
    """
    root = os.fspath(out_dir) if out_dir is not None else None
    if not isinstance(items, db.Bag):
        expanded = _batch.expand_inputs(items, skip=root)
        if npartitions is None:
            npartitions = max(1, min(1000, (len(expanded) + 3) // 4))
        items = db.from_sequence(expanded, npartitions=npartitions)
    return items.map_partitions(records_of_partition, op, root, options)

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

Records are quirecut.batching.Result, as quirecut.batch returns them (r.ok,
r.status, r.code, r.message, r.pages, r.files, r.bytes, r.seconds, r.outputs;
r.to_dict() gives the fields of a record of the command's report).

This module needs Debian's python3-dask (and python3-distributed for a
cluster); ``import quirecut`` alone never imports it.
"""
from __future__ import annotations

import os
from typing import Any, Callable, Dict, Iterable, List, Literal, Optional, Union, cast

from dask.bag.core import Bag, from_sequence

from . import batching as _batch
from .batching import PagesLike, Result

__all__ = ["batch", "records_of_partition"]


def records_of_partition(items: Iterable[Any], op: str, out_dir: Optional[str], options: Dict[str, Any]) -> List[Result]:
    """Runs quirecut.batch over one partition's items and returns their records."""
    return _batch.batch(list(items), op, out_dir=out_dir, **options)


def batch(items: Union[Bag, Iterable[Any]], op: str = "split", *,
          out_dir: Optional[Union[str, "os.PathLike[str]"]] = None,
          npartitions: Optional[int] = None, workers: int = 1,
          pages: Optional[PagesLike] = None, every: int = 1, by_outline: Optional[int] = None,
          max_size: Optional[int] = None, name: Optional[str] = None, password: Optional[str] = None,
          password_file: Optional[Union[str, "os.PathLike[str]"]] = None, force: bool = False, strict: bool = False,
          timeout: float = _batch.DEFAULT_TIMEOUT, memory_limit: Optional[int] = _batch.DEFAULT_MEMORY_LIMIT,
          isolate: bool = True, full: bool = False,
          object_streams: Literal["preserve", "generate", "disable"] = "preserve", document_data: bool = True,
          threads: Optional[int] = None) -> Bag:
    """A bag of one Result per input of items, for op ("split", "extract",
    "remove") with the options of quirecut.batch (pages, every, by_outline,
    max_size, name, password, password_file (read by each worker), force,
    strict, timeout, memory_limit, isolate, full, object_streams,
    document_data, threads). workers is the number of inputs a Dask task
    runs at a time (default 1: Dask's own threads and processes give the
    parallelism). npartitions applies when items is a list (default: about 4
    inputs per partition, at most 1000 partitions).
    """
    root = os.fspath(out_dir) if out_dir is not None else None
    options: Dict[str, Any] = {
        "workers": workers, "pages": pages, "every": every, "by_outline": by_outline, "max_size": max_size,
        "name": name, "password": password, "password_file": password_file, "force": force, "strict": strict,
        "timeout": timeout, "memory_limit": memory_limit, "isolate": isolate, "full": full,
        "object_streams": object_streams, "document_data": document_data, "threads": threads,
    }
    if isinstance(items, Bag):
        inputs = items
    else:
        expanded = _batch.expand_inputs(items, skip=root)
        if npartitions is None:
            npartitions = max(1, min(1000, (len(expanded) + 3) // 4))
        inputs = _bag_of(from_sequence)(expanded, npartitions=npartitions)
    return _bag_of(inputs.map_partitions)(records_of_partition, op, root, options)


def _bag_of(fn: Any) -> Callable[..., Bag]:
    """A function of dask.bag, which carries no annotations, as one that
    returns a Bag."""
    return cast(Callable[..., Bag], fn)

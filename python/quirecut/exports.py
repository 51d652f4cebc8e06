"""quirecut.exports: the nine exported functions of libquirecut.so.1.

A thin binding through ctypes (standard library only) for callers who want
exactly those functions and their files, in which the whole input's page
content travels into every output; the quirecut package itself (quirecut.open)
writes small outputs holding only what their pages use. Every function loads
the input once, writes its result as new self-contained PDF files and raises
QuirecutError with the library's message when it fails.

    from quirecut import exports
    n = exports.page_count("in.pdf")
    exports.extract_pages("in.pdf", [3, 1, 2], "out.pdf")

The shared library is looked for, in this order:
  1. the file named by the environment variable QUIRECUT_LIBRARY (when set,
     only that file is tried);
  2. libquirecut.so.1 or libquirecut.so next to this module;
  3. libquirecut.so.1 on the dynamic loader's search path (LD_LIBRARY_PATH,
     the system's library directories).
It is loaded on the first call; OSError reports that it cannot be found.

Paths are str, bytes or os.PathLike; page numbers are 1-based ints. Calls
into the library are serialised by a lock, since its error text is one
buffer shared by the whole process.
"""

import ctypes
import operator
import os
import threading
from typing import Any, Iterable, List, Optional, SupportsIndex, Tuple, Union

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = [
    "QuirecutError",
    "page_count",
    "split_all",
    "extract_range",
    "extract_pages",
    "split_every",
    "remove_pages",
    "library_path",
]

ENV_LIBRARY = "QUIRECUT_LIBRARY"
_SONAME = "libquirecut.so.1"
_INT_MIN, _INT_MAX = -(2 ** 31), 2 ** 31 - 1


class QuirecutError(Exception):
    """A failed library call; `message` (and str()) is the library's text."""

    message: str

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.message = message


_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_lib_path: Optional[str] = None


def _candidates() -> Tuple[List[str], bool]:
    explicit = os.environ.get(ENV_LIBRARY)
    if explicit:
        return [explicit], True
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in (_SONAME, "libquirecut.so")]
    return [p for p in beside if os.path.exists(p)] + [_SONAME], False


def _declare(lib: ctypes.CDLL) -> None:
    c_int, c_char_p, int_p = ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)
    signatures = {
        "quirecut_init": ([], c_int),
        "quirecut_last_error": ([], c_char_p),
        "quirecut_page_count": ([c_char_p], c_int),
        "quirecut_all": ([c_char_p, c_char_p], c_int),
        "quirecut_range": ([c_char_p, c_int, c_int, c_char_p], c_int),
        "quirecut_pages": ([c_char_p, int_p, c_int, c_char_p], c_int),
        "quirecut_every_n": ([c_char_p, c_int, c_char_p], c_int),
        "quirecut_remove": ([c_char_p, int_p, c_int, c_char_p], c_int),
    }
    for name, (args, result) in signatures.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = result


def _library() -> ctypes.CDLL:
    """The loaded library; loads it on first use. Call with _lock held."""
    global _lib, _lib_path
    if _lib is not None:
        return _lib
    candidates, explicit = _candidates()
    errors: List[str] = []
    for path in candidates:
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            errors.append(str(e))
            continue
        _declare(lib)
        lib.quirecut_init()
        _lib, _lib_path = lib, path
        return lib
    where = ("%s=%s" % (ENV_LIBRARY, candidates[0])) if explicit else ", ".join(candidates)
    raise OSError("cannot load the quirecut library (tried %s): %s; set %s to the path of %s, "
                  "or install the package with its libraries: pip install --no-build-isolation ./python "
                  "(see the README)" % (where, "; ".join(errors), ENV_LIBRARY, _SONAME))


def library_path() -> str:
    """The path or name under which the shared library was loaded."""
    with _lock:
        _library()
        assert _lib_path is not None
        return _lib_path


def _path(value: PathLike, what: str) -> bytes:
    raw = os.fsencode(value)
    if b"\0" in raw:
        raise ValueError("%s contains a NUL byte" % what)
    return raw


def _int(value: SupportsIndex, what: str) -> int:
    v = operator.index(value)
    if not _INT_MIN <= v <= _INT_MAX:
        raise ValueError("%s %d does not fit a C int" % (what, v))
    return v


def _page_array(pages: Iterable[SupportsIndex]) -> Tuple["ctypes.Array[ctypes.c_int]", int]:
    if isinstance(pages, (str, bytes)):
        raise TypeError("pages must be a sequence of int, not %s" % type(pages).__name__)
    values = [_int(p, "page number") for p in pages]
    if len(values) > _INT_MAX:
        raise ValueError("too many page numbers")
    return (ctypes.c_int * len(values))(*values), len(values)


def _call(name: str, *args: Any) -> int:
    """Calls an export and returns its result; raises QuirecutError with the
    library's text when it reports failure."""
    with _lock:
        lib = _library()
        result: int = getattr(lib, name)(*args)
        failed = result < 0 if name == "quirecut_page_count" else result == 0
        if failed:
            raise QuirecutError(os.fsdecode(lib.quirecut_last_error()))
        return result


def page_count(path: PathLike) -> int:
    """Number of pages of the PDF file at `path` (at least 1)."""
    return _call("quirecut_page_count", _path(path, "path"))


def split_all(path: PathLike, out_dir: PathLike) -> None:
    """One file per page into `out_dir` (created with missing parents):
    page_001.pdf, page_002.pdf, ... (four digits from 1000 pages, five from
    10000). A failure part-way leaves the files already written."""
    _call("quirecut_all", _path(path, "path"), _path(out_dir, "out_dir"))


def extract_range(path: PathLike, first: SupportsIndex, last: SupportsIndex, out: PathLike) -> None:
    """Pages `first` to `last` inclusive into the new file `out`."""
    _call("quirecut_range", _path(path, "path"), _int(first, "first"), _int(last, "last"), _path(out, "out"))


def extract_pages(path: PathLike, pages: Iterable[SupportsIndex], out: PathLike) -> None:
    """The listed pages, in the listed order (repeats kept), into `out`."""
    array, count = _page_array(pages)
    _call("quirecut_pages", _path(path, "path"), array, count, _path(out, "out"))


def split_every(path: PathLike, n: SupportsIndex, out_dir: PathLike) -> None:
    """Files of `n` pages each (the last may be shorter) into `out_dir`:
    split_001.pdf, split_002.pdf, ... (four digits from 1000 files)."""
    _call("quirecut_every_n", _path(path, "path"), _int(n, "n"), _path(out_dir, "out_dir"))


def remove_pages(path: PathLike, pages: Iterable[SupportsIndex], out: PathLike) -> None:
    """Every page except the listed ones, in order, into `out`. An empty
    list removes nothing."""
    array, count = _page_array(pages)
    _call("quirecut_remove", _path(path, "path"), array, count, _path(out, "out"))

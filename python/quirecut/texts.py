"""The texts users type, read by the document library's own rules, so that
the package, its batch and the command-line tool accept the same texts with
the same messages.

    quirecut.parse_pages("1-3,z", 10)   # [1, 2, 3, 10]
    quirecut.parse_size("1.5M")         # 1572864 (K, M, G, T: 1024; KB, MB...: 1000)

Page selections: N; z, last or end; rN (the Nth from the end); A-B
(descending when A > B), A-, -B; odd, even; A-B:odd, A-B:even; xITEM
excludes. Repeats are kept.
"""

from __future__ import annotations

import ctypes
import operator
from typing import Iterable, List, Union

from . import _native
from .errors import ArgumentError, OutOfMemoryError, PageError, Status

PagesLike = Union[str, int, Iterable[int]]

_INT32_MAX = 2 ** 31 - 1


def _take_message(lib: ctypes.CDLL, message: ctypes.c_void_p, status: int) -> str:
    if not message.value:
        return str(lib.quirecut_status_name(status).decode())
    text = ctypes.string_at(message.value).decode("utf-8", "replace")
    lib.quirecut_free(message)
    return text


def _raise(status: int, text: str) -> None:
    if status == Status.NO_MEMORY:
        raise OutOfMemoryError(text, Status.NO_MEMORY)
    if status == Status.BAD_PAGE:
        raise PageError(text, Status.BAD_PAGE)
    raise ArgumentError(text, Status.BAD_ARGUMENT)


def parse_pages(text: str, page_count: int) -> List[int]:
    """The pages a selection text names in a document of page_count pages, in
    selection order; PageError (a ValueError) with the library's message
    for a malformed item, a page that does not exist or no pages."""
    if not isinstance(text, str):
        raise TypeError("a page selection is a str, not %s" % type(text).__name__)
    count_in = operator.index(page_count)
    if not 0 <= count_in <= _INT32_MAX:
        raise ValueError("page_count must be from 0 to %d" % _INT32_MAX)
    lib = _native.library()
    pages = ctypes.POINTER(ctypes.c_int32)()
    count = ctypes.c_size_t(0)
    message = ctypes.c_void_p()
    status = lib.quirecut_parse_pages(text.encode("utf-8"), count_in, ctypes.byref(pages), ctypes.byref(count),
                                      ctypes.byref(message))
    if status != 0:
        _raise(status, _take_message(lib, message, status))
    try:
        return [int(pages[i]) for i in range(count.value)]
    finally:
        lib.quirecut_free(pages)


def check_pages(text: str) -> None:
    """Checks a selection's syntax alone, before any document is open;
    PageError as parse_pages gives it."""
    if not isinstance(text, str):
        raise TypeError("a page selection is a str, not %s" % type(text).__name__)
    lib = _native.library()
    message = ctypes.c_void_p()
    status = lib.quirecut_parse_pages(text.encode("utf-8"), -1, None, None, ctypes.byref(message))
    if status != 0:
        _raise(status, _take_message(lib, message, status))


def parse_size(text: Union[str, int]) -> int:
    """A size in bytes: an int as it is, or a text as coreutils reads it
    ("10M", "1.5GB", "500000"); ArgumentError (a ValueError) otherwise."""
    if isinstance(text, bool):
        raise TypeError("a size is an int or a str, not bool")
    if isinstance(text, int):
        if text < 0:
            raise ArgumentError("bad size %d: sizes are not negative" % text, Status.BAD_ARGUMENT)
        return text
    if not isinstance(text, str):
        raise TypeError("a size is an int or a str, not %s" % type(text).__name__)
    lib = _native.library()
    value = ctypes.c_uint64(0)
    message = ctypes.c_void_p()
    status = lib.quirecut_parse_size(text.encode("utf-8"), ctypes.byref(value), ctypes.byref(message))
    if status != 0:
        _raise(status, _take_message(lib, message, status))
    return int(value.value)


def page_list(pages: PagesLike, page_count: int) -> List[int]:
    """Any page argument as a list of page numbers: a selection text (read
    against page_count), one int, or an iterable of ints (a range too)."""
    if isinstance(pages, str):
        return parse_pages(pages, page_count)
    if isinstance(pages, (bytes, bytearray)) or isinstance(pages, bool):
        raise TypeError("pages must be a page selection text, an int or an iterable of int, not %s"
                        % type(pages).__name__)
    if hasattr(pages, "__index__"):
        return [operator.index(pages)]  # type: ignore[arg-type]
    if not hasattr(pages, "__iter__"):
        raise TypeError("pages must be a page selection text, an int or an iterable of int, not %s"
                        % type(pages).__name__)
    return [operator.index(p) for p in pages]

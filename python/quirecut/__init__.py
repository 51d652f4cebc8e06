"""quirecut: cut small, clean PDF files from a document opened once.

    import quirecut
    with quirecut.open("book.pdf") as doc:
        print(doc.page_count)
    quirecut.count_pages("book.pdf")               # the same count, without loading the document
        doc.extract([3, 1], "pick.pdf")            # -> pathlib.Path("pick.pdf")
        data = doc.remove([2])                     # -> bytes
        files = doc.split("out", every=10)         # -> [Path("out/split_001.pdf"), ...]
    quirecut.assemble([(doc_a, "1-3"), (doc_b, [5, 1])], "both.pdf")  # pages of several documents

Each output carries only what its own pages use. The package is built on
libquirecut_doc.so.1 (see quirecut._native for how it is found); the nine
functions of libquirecut.so.1 are in quirecut.exports.

Failures raise subclasses of QuirecutError that also derive from Python's own
exceptions (FileNotFoundError, PermissionError, IsADirectoryError,
FileExistsError, ValueError for bad pages, MemoryError).
"""

from __future__ import annotations

from .batching import batch
from .document import Barcode, Document, EncryptionInfo, OutlineItem, PageInfo, assemble, count_pages, open
from .texts import check_pages, parse_pages, parse_size
from .errors import (ArgumentError, CancelledError, DamagedPDFError, DirectoryError, InternalError, NoOutlineError,
                     NotFoundError, NotPDFError, OutOfMemoryError, OutputExistsError, PageError, PasswordError,
                     PasswordRequiredError,
                     PermissionDeniedError, QuirecutError, ReadError, Status, UnsupportedError, WriteError,
                     WrongPasswordError)

__version__ = "1.0.0"

__all__ = [
    "__version__", "open", "count_pages", "assemble", "batch", "Document", "EncryptionInfo", "OutlineItem", "PageInfo", "Barcode",
    "Status", "library_version",
    "parse_pages", "check_pages", "parse_size",
    "QuirecutError", "NotFoundError", "PermissionDeniedError", "DirectoryError", "NotPDFError", "DamagedPDFError",
    "PasswordError", "PasswordRequiredError", "WrongPasswordError", "UnsupportedError", "PageError", "ArgumentError",
    "OutputExistsError", "WriteError", "OutOfMemoryError", "ReadError", "NoOutlineError", "CancelledError",
    "InternalError",
]


def library_version() -> str:
    """The version of the loaded libquirecut_doc.so.1."""
    from . import _native
    return str(_native.library().quirecut_doc_version().decode("ascii"))

"""quirecut.Document: a PDF opened once, from which outputs are cut.

Built on libquirecut_doc.so.1 through ctypes (quirecut._native). Every
output holds only what its own pages use. The GIL is released during each
library call, so threads working on different documents run in parallel;
calls on one Document are serialised by a lock of its own.
"""

from __future__ import annotations

import contextlib
import ctypes
import io
import operator
import os
import pathlib
import threading
from typing import (IO, Any, Callable, Dict, Iterable, List, Literal, NamedTuple, Optional, Sequence, Tuple, Union,
                    overload)

from . import _native, texts
from .texts import PagesLike
from .errors import ArgumentError, PageError, QuirecutError, Status, error_for

PathLike = Union[str, "os.PathLike[str]"]
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, IO[bytes]]
Progress = Callable[[int, int], Any]
ObjectStreams = Literal["preserve", "generate", "disable"]
Password = Union[str, bytes, None]

_INT32_MAX = 2 ** 31 - 1


class OutlineItem(NamedTuple):
    """One outline item (bookmark) of a document."""

    level: int  # 1 for the top level, 2 for its children, ...
    title: str  # "" when it has none
    page: int   # 1-based page its destination shows; 0 when it shows no page of the document


class EncryptionInfo(NamedTuple):
    """How the input was encrypted (outputs are written unencrypted)."""

    encrypted: bool
    owner: bool
    permissions: int


class Barcode(NamedTuple):
    """A barcode read from a page's images."""

    type: str  # "QR-Code", "CODE-128", "CODE-39", "EAN-13", "EAN-8", "I2/5"
    text: str  # its data as UTF-8 (undecodable bytes replaced)


class PageInfo(NamedTuple):
    """What the page analysis found on one page (quirecut_doc_page_info)."""

    blank: bool  # nothing marks it, or its images put less ink on it than the threshold
    ink_ratio: float  # dark image pixels as a share of the page area, 0..1
    images_judged: int
    images_unjudged: int  # images that could not be decoded (the page is then not blank)
    text_shown: bool  # text in a visible rendering mode
    vector_marks: bool  # a stroke or fill in a colour other than white, or a shading
    barcodes: Tuple[Barcode, ...]
    notes: Tuple[str, ...]  # why images (or content) could not be judged


def _fs(value: PathLike, what: str) -> bytes:
    raw = os.fsencode(value)
    if b"\0" in raw:
        raise ArgumentError("%s contains a NUL byte" % what, Status.BAD_ARGUMENT)
    return raw


def _source_bytes(source: Any) -> Tuple[bytes, Optional[str]]:
    """The bytes of a bytes-like source or of a binary file object (read
    from its current position to its end), and the file's name if it has
    one. The library keeps its own copy of the bytes either way."""
    if isinstance(source, bytes):
        return source, None
    if isinstance(source, (bytearray, memoryview)) or (hasattr(source, "__buffer__") and not hasattr(source, "read")):
        return bytes(source), None
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError("source must be a path, bytes or a binary file object, not %s" % type(source).__name__)
    data = read()
    if isinstance(data, str):
        raise TypeError("source is a text file object: open the file in binary mode ('rb')")
    name = getattr(source, "name", None)
    return bytes(data), (name if isinstance(name, str) else None)


def _text(value: Optional[bytes]) -> str:
    """A text the library gave (UTF-8), with undecodable bytes replaced."""
    return value.decode("utf-8", "replace") if value is not None else ""


def _pages(pages: PagesLike, page_count: int) -> Tuple[Any, int]:
    """Any page argument (a selection text such as "1-3,z", one int, or an
    iterable of ints) as a C array of page numbers and its length."""
    values = []
    for v in texts.page_list(pages, page_count):
        if not 1 <= v <= _INT32_MAX:
            raise PageError("Page %d is out of range" % v, Status.BAD_PAGE)
        values.append(v)
    return (ctypes.c_int32 * len(values))(*values), len(values)


_WRITE_KEYS = ("full", "object_streams", "document_data", "overwrite", "threads", "outline", "info_from")


def _wopts(full: bool, object_streams: ObjectStreams, document_data: bool, overwrite: bool,
           threads: int) -> Dict[str, Any]:
    return {"full": full, "object_streams": object_streams, "document_data": document_data, "overwrite": overwrite,
            "threads": threads}


def _write_options(wopts: Dict[str, Any], *, name: Optional[str] = None, progress: Any = None,
                   clean_stale: bool = False, force: bool = False) -> _native.WriteOptions:
    unknown = set(wopts) - set(_WRITE_KEYS)
    if unknown:
        raise TypeError("unknown option(s): %s" % ", ".join(sorted(unknown)))
    o = _native.WriteOptions()
    _native.library().quirecut_write_options_init(ctypes.byref(o))
    o.full = 1 if wopts.get("full", False) else 0
    objstm = wopts.get("object_streams", "preserve")
    if objstm not in _native.OBJSTM:
        raise ArgumentError("object_streams must be 'preserve', 'generate' or 'disable', not %r" % (objstm,),
                            Status.BAD_ARGUMENT)
    o.object_streams = _native.OBJSTM[objstm]
    o.document_data = 1 if wopts.get("document_data", True) else 0
    o.overwrite = _native.OVERWRITE_REPLACE if wopts.get("overwrite", True) else _native.OVERWRITE_REFUSE
    threads = operator.index(wopts.get("threads", 0))
    if not 0 <= threads <= 1024:
        raise ArgumentError("threads must be from 0 to 1024, not %d" % threads, Status.BAD_ARGUMENT)
    o.threads = threads
    outline = wopts.get("outline", "nested")
    if outline not in _native.OUTLINE:
        raise ArgumentError("outline must be 'nested' or 'flat', not %r" % (outline,), Status.BAD_ARGUMENT)
    o.outline = _native.OUTLINE[outline]
    info_from = operator.index(wopts.get("info_from", 1))
    if not 1 <= info_from <= _INT32_MAX:
        raise ArgumentError("info_from must be an input's number from 1, not %d" % info_from, Status.BAD_ARGUMENT)
    o.info_from = info_from
    if name is not None:
        if not isinstance(name, str):
            raise TypeError("name must be a str template")
        o.name_template = _fs(name, "name")
    o.clean_stale = 1 if clean_stale else 0
    o.earlier_split = _native.EARLIER_SPLIT_REPLACE if force else _native.EARLIER_SPLIT_REFUSE
    if progress is not None:
        o.progress = progress
    return o


class _ProgressBridge:
    """Calls a Python progress callable from the library; an exception in it
    stops the call and is raised again once the library returns."""

    def __init__(self, fn: Progress) -> None:
        self.fn = fn
        self.error: Optional[BaseException] = None
        self.c = _native.PROGRESS(self._call)

    def _call(self, _user: Any, done: int, total: int) -> int:
        try:
            return 1 if self.fn(done, total) else 0
        except BaseException as e:  # noqa: B902 - re-raised after the call
            self.error = e
            return 1


class Document:
    """A PDF document opened once from a path or from bytes.

    Use as a context manager, or call close(). page_count, encryption,
    extract, remove and split raise ValueError once closed.
    """

    def __init__(
        self, source: Source, *, password: Password = None, force_scan: bool = False, on_demand: bool = False,
        strict: bool = False
    ) -> None:
        lib = _native.library()
        self._lib = lib
        self._lock = threading.Lock()
        self._h: Optional[int] = None
        self._name: Optional[str] = None
        self._ident: Optional[Tuple[int, int]] = None  # (st_dev, st_ino) of an input file
        opts = _native.OpenOptions()
        lib.quirecut_open_options_init(ctypes.byref(opts))
        if password is not None:
            opts.password = password.encode("utf-8") if isinstance(password, str) else bytes(password)
        opts.force_scan = 1 if force_scan else 0
        opts.on_demand = 1 if on_demand else 0
        opts.strict = 1 if strict else 0
        h = lib.quirecut_doc_new()
        if not h:
            raise MemoryError("quirecut_doc_new")
        self._h = h
        if isinstance(source, (str, os.PathLike)):
            self._name = os.fspath(source) if isinstance(source, str) else os.fsdecode(os.fspath(source))
            status = lib.quirecut_doc_open_file(h, _fs(source, "path"), ctypes.byref(opts))
        else:
            try:
                data, self._name = _source_bytes(source)
            except TypeError:
                self._free()
                raise
            status = lib.quirecut_doc_open_memory(h, data, len(data), _fs(self._name, "name") if self._name else None,
                                                  ctypes.byref(opts))
        if status != 0:
            err = self._error(status)
            # A strict open names the repairs that refused the input.
            err.repaired = _native.repair_names(int(lib.quirecut_doc_repairs(h)))
            self._free()
            raise err
        try:
            if isinstance(source, (str, os.PathLike)):
                st = os.stat(_fs(source, "path"))
            elif hasattr(source, "fileno"):
                st = os.fstat(source.fileno())  # a file object read: outputs must spare its file too
            else:
                st = None
            if st is not None:
                self._ident = (st.st_dev, st.st_ino)
        except (OSError, ValueError, io.UnsupportedOperation):
            pass

    # ---- lifetime -----------------------------------------------------------

    def _free(self) -> None:
        if self._h is not None:
            self._lib.quirecut_doc_free(self._h)
            self._h = None

    def close(self) -> None:
        """Releases the document; further calls raise ValueError."""
        with self._lock:
            self._free()

    @property
    def closed(self) -> bool:
        return self._h is None

    def __enter__(self) -> "Document":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self._free()
        except Exception:
            pass

    def __repr__(self) -> str:
        if self._h is None:
            return "<quirecut.Document closed>"
        return "<quirecut.Document %s, %d pages>" % (self._name or "<bytes>", self.page_count)

    # ---- queries ------------------------------------------------------------

    def _handle(self) -> int:
        if self._h is None:
            raise ValueError("the document is closed")
        return self._h

    def _error(self, status: int, output: Optional[bytes] = None) -> QuirecutError:
        """The exception for the handle's last failure; output is the path
        the call wrote to (a file or the split's folder), if any."""
        h = self._h
        message = os.fsdecode(self._lib.quirecut_doc_error(h) or b"")
        return error_for(status, message, self._lib.quirecut_doc_sys_errno(h), filename=self._name,
                         output=os.fsdecode(output) if output is not None else None)

    @property
    def page_count(self) -> int:
        """The number of pages."""
        with self._lock:
            return int(self._lib.quirecut_doc_page_count(self._handle()))

    def __len__(self) -> int:
        return self.page_count

    @property
    def repaired(self) -> Tuple[str, ...]:
        """What reading the input mended, as words: "xref" (no valid
        cross-reference table), "object_streams" (unreadable object streams
        skipped), "stream_length" (a wrong or missing /Length), "truncated"
        (no %%EOF at the end), "catalog" (no trailer names the catalog).
        Empty, so false, for an input read as written. A stream's /Length is
        checked when an output first reads it (at the open with strict, or
        when the objects were found by scanning), so "stream_length" may
        appear after an extract or split."""
        with self._lock:
            return _native.repair_names(int(self._lib.quirecut_doc_repairs(self._handle())))

    @property
    def encryption(self) -> EncryptionInfo:
        """Whether the input was encrypted, opened as owner, and its /P bits."""
        enc, owner, perms = ctypes.c_int(), ctypes.c_int(), ctypes.c_uint32()
        with self._lock:
            status = self._lib.quirecut_doc_encryption(self._handle(), ctypes.byref(enc), ctypes.byref(owner),
                                                       ctypes.byref(perms))
            if status != 0:
                raise self._error(status)
        return EncryptionInfo(bool(enc.value), bool(owner.value), int(perms.value))

    @property
    def outline(self) -> List[OutlineItem]:
        """The outline items in document order (an item, then its
        children), for planning cuts of one's own; [] without an outline.
        split(by_outline=LEVEL) cuts at the pages of the items of LEVEL and
        above."""
        items = ctypes.POINTER(_native.OutlineItem)()
        count = ctypes.c_size_t(0)
        with self._lock:
            status = self._lib.quirecut_doc_outline(self._handle(), ctypes.byref(items), ctypes.byref(count))
            if status != 0:
                raise self._error(status)
        try:
            return [OutlineItem(int(items[i].level), (items[i].title or b"").decode("utf-8", "replace"),
                                int(items[i].page)) for i in range(count.value)]
        finally:
            self._lib.quirecut_outline_free(items)

    @property
    def page_labels(self) -> List[str]:
        """Each page's label, as viewers show it in place of the page number
        (from /PageLabels: "i", "ii", "1", ..., "A-1"); the page numbers
        "1", "2", ... for pages without a label."""
        labels = ctypes.POINTER(ctypes.c_char_p)()
        count = ctypes.c_size_t(0)
        with self._lock:
            status = self._lib.quirecut_doc_page_labels(self._handle(), ctypes.byref(labels), ctypes.byref(count))
            if status != 0:
                raise self._error(status)
        try:
            return [(labels[i] or b"").decode("utf-8", "replace") for i in range(count.value)]
        finally:
            self._lib.quirecut_page_labels_free(labels)

    # ---- page analysis --------------------------------------------------------

    def page_text(self, page: int) -> str:
        """The text page (1-based) shows, in the order its content draws it
        (no layout analysis): a line per line of text, each ended by "\\n";
        "" for a page without text. A character whose font does not tell
        what it is (a Type 0 glyph without a ToUnicode entry) is left out.
        Raises PageError for a page out of range."""
        n = operator.index(page)
        if not 1 <= n <= _INT32_MAX:
            raise PageError("Page %d is out of range (document has %d pages)" % (n, self.page_count),
                            Status.BAD_PAGE)
        text = ctypes.c_void_p()
        size = ctypes.c_size_t(0)
        with self._lock:
            status = self._lib.quirecut_doc_page_text(self._handle(), n, ctypes.byref(text), ctypes.byref(size))
            if status != 0:
                raise self._error(status)
        try:
            return ctypes.string_at(text.value, size.value).decode("utf-8", "replace") if text.value else ""
        finally:
            self._lib.quirecut_free(text)

    def page_info(self, page: int, *, ink_threshold: float = 0.005, dark_below: int = 128,
                  barcodes: bool = True) -> PageInfo:
        """Analyses page (1-based): whether it is blank, its images' ink and
        the barcodes on them.

        ink_threshold: the share of the page (0..1) below which a page whose
        only marks are images is blank; dark_below: the luminance (1..256)
        under which a pixel is ink; barcodes: read barcodes (needs zbar).
        Raises PageError for a page out of range, ArgumentError for options
        out of range."""
        n = operator.index(page)
        if not 1 <= n <= _INT32_MAX:
            raise PageError("Page %d is out of range (document has %d pages)" % (n, self.page_count),
                            Status.BAD_PAGE)
        opts = _native.AnalysisOptions()
        self._lib.quirecut_analysis_options_init(ctypes.byref(opts))
        dark = operator.index(dark_below)
        if not 1 <= dark <= 256:
            raise ArgumentError("dark_below must be a luminance from 1 to 256, not %d" % dark, Status.BAD_ARGUMENT)
        opts.ink_threshold = float(ink_threshold)
        opts.dark_below = dark
        opts.barcodes = 1 if barcodes else 0
        info = _native.PageInfo()
        info.struct_size = ctypes.sizeof(info)
        with self._lock:
            status = self._lib.quirecut_doc_page_info(self._handle(), n, ctypes.byref(opts), ctypes.byref(info))
            if status != 0:
                raise self._error(status)
        try:
            codes = tuple(Barcode(_text(info.barcodes[k].type), _text(info.barcodes[k].text))
                          for k in range(info.barcode_count))
            notes = tuple(_text(info.notes[k]) for k in range(info.note_count))
            return PageInfo(bool(info.blank), float(info.ink_ratio), int(info.images_judged),
                            int(info.images_unjudged), bool(info.text_shown), bool(info.vector_marks), codes, notes)
        finally:
            self._lib.quirecut_page_info_free(ctypes.byref(info))

    # ---- single outputs -----------------------------------------------------

    @overload
    def extract(self, pages: PagesLike, out: None = None, *, full: bool = False, object_streams: ObjectStreams = "preserve",
                document_data: bool = True, overwrite: bool = True) -> bytes: ...
    @overload
    def extract(self, pages: PagesLike, out: PathLike, *, full: bool = False, object_streams: ObjectStreams = "preserve",
                document_data: bool = True, overwrite: bool = True) -> pathlib.Path: ...
    @overload
    def extract(self, pages: PagesLike, out: IO[bytes], *, full: bool = False, object_streams: ObjectStreams = "preserve",
                document_data: bool = True, overwrite: bool = True) -> None: ...

    def extract(self, pages: PagesLike, out: Any = None, *, full: bool = False, object_streams: ObjectStreams = "preserve",
                document_data: bool = True, overwrite: bool = True) -> Any:
        """The listed pages, in list order (repeats kept), as one output.

        pages: a page selection text as the tool reads it ("1-3,z", "odd",
        "1-z,x2"; see quirecut.parse_pages), one int, or an iterable of
        ints (a range too).

        out: a path (str or os.PathLike) -> the file is written (whole,
        before it gets its name) and its pathlib.Path returned;
        a binary file object -> the bytes are written to it, None returned;
        None -> the bytes are returned.
        full=False, object_streams="preserve"|"generate"|"disable",
        document_data=True, overwrite=True (False: FileExistsError when out
        exists), threads=N the most threads the output is made with: its
        streams stored without a filter are compressed by N threads (0: up
        to four); the bytes are the same with any number.
        """
        array, count = _pages(pages, self.page_count)
        if count == 0:
            raise PageError("No pages selected", Status.BAD_PAGE)
        return self._single("quirecut_doc_extract", array, count, out,
                            _wopts(full, object_streams, document_data, overwrite, 0))

    @overload
    def remove(self, pages: PagesLike, out: None = None, *, full: bool = False, object_streams: ObjectStreams = "preserve",
                document_data: bool = True, overwrite: bool = True) -> bytes: ...
    @overload
    def remove(self, pages: PagesLike, out: PathLike, *, full: bool = False, object_streams: ObjectStreams = "preserve",
                document_data: bool = True, overwrite: bool = True) -> pathlib.Path: ...
    @overload
    def remove(self, pages: PagesLike, out: IO[bytes], *, full: bool = False, object_streams: ObjectStreams = "preserve",
                document_data: bool = True, overwrite: bool = True) -> None: ...

    def remove(self, pages: PagesLike, out: Any = None, *, full: bool = False, object_streams: ObjectStreams = "preserve",
                document_data: bool = True, overwrite: bool = True) -> Any:
        """Every page except the listed ones, in document order, as one
        output (an empty list removes nothing). out and the keyword options as
        extract."""
        array, count = _pages(pages, self.page_count)
        return self._single("quirecut_doc_remove", array, count, out,
                            _wopts(full, object_streams, document_data, overwrite, 0))

    def _check_file_object(self, out: Any) -> None:
        """Refuses a file object whose descriptor is the input file: its
        bytes would be written over the input (a file opened with "ab")."""
        if self._ident is None:
            return
        try:
            fd = out.fileno()
            st = os.fstat(fd)
        except (AttributeError, OSError, ValueError, TypeError):
            return  # no descriptor of its own (io.BytesIO), or closed
        if (st.st_dev, st.st_ino) == self._ident:
            raise error_for(Status.EXISTS, "Output file object %r is the input file '%s'; it is left untouched"
                            % (getattr(out, "name", fd), self._name), filename=self._name)

    def _single(self, fn: str, array: Any, count: int, out: Any, wopts: Dict[str, Any], locked: bool = False) -> Any:
        opts = _write_options(wopts)
        target = _native.Target()
        path: Optional[bytes] = None
        if out is None or (hasattr(out, "write") and not isinstance(out, (str, os.PathLike))):
            if out is not None:
                self._check_file_object(out)
            target.kind = _native.TO_MEMORY
        elif isinstance(out, (str, os.PathLike)):
            path = _fs(out, "out")
            target.kind = _native.TO_PATH
            target.path = path
        else:
            raise TypeError("out must be a path, a binary file object or None, not %s" % type(out).__name__)
        with contextlib.ExitStack() as guard:
            if not locked:
                guard.enter_context(self._lock)
            status = getattr(self._lib, fn)(self._handle(), array, count, ctypes.byref(opts), ctypes.byref(target))
            if status != 0:
                raise self._error(status, path)
        if target.kind == _native.TO_PATH:
            assert path is not None
            return pathlib.Path(os.fsdecode(path))
        try:
            data = ctypes.string_at(target.data, target.size)
        finally:
            self._lib.quirecut_free(target.data)
        if out is None:
            return data
        out.write(data)
        return None

    # ---- multi-file outputs ---------------------------------------------------

    @overload
    def split(self, out_dir: None = None, *, every: int = 1, by_outline: Optional[int] = None,
              max_size: Union[int, str, None] = None, parts: Optional[Sequence[Any]] = None, name: Optional[str] = None,
              progress: Optional[Progress] = None, clean_stale: bool = False, force: bool = False,
              full: bool = False, object_streams: ObjectStreams = "preserve", document_data: bool = True,
              overwrite: bool = True, threads: int = 0, at_blank: bool = False,
              at_barcode: Union[str, bool, None] = None, keep_separators: bool = False, drop_blank: bool = False,
              ink_threshold: float = 0.005, at_text: Optional[str] = None) -> List[Tuple[str, bytes]]: ...
    @overload
    def split(self, out_dir: PathLike, *, every: int = 1, by_outline: Optional[int] = None,
              max_size: Union[int, str, None] = None, parts: Optional[Sequence[Any]] = None, name: Optional[str] = None,
              progress: Optional[Progress] = None, clean_stale: bool = False, force: bool = False,
              full: bool = False, object_streams: ObjectStreams = "preserve", document_data: bool = True,
              overwrite: bool = True, threads: int = 0, at_blank: bool = False,
              at_barcode: Union[str, bool, None] = None, keep_separators: bool = False, drop_blank: bool = False,
              ink_threshold: float = 0.005, at_text: Optional[str] = None) -> List[pathlib.Path]: ...

    def split(self, out_dir: Optional[PathLike] = None, *, every: int = 1, by_outline: Optional[int] = None,
              max_size: Union[int, str, None] = None, parts: Optional[Sequence[Any]] = None, name: Optional[str] = None,
              progress: Optional[Progress] = None, clean_stale: bool = False, force: bool = False,
              full: bool = False, object_streams: ObjectStreams = "preserve", document_data: bool = True,
              overwrite: bool = True, threads: int = 0, at_blank: bool = False,
              at_barcode: Union[str, bool, None] = None, keep_separators: bool = False, drop_blank: bool = False,
              ink_threshold: float = 0.005, at_text: Optional[str] = None) -> Any:
        """Many outputs from the one document.

        How: every=N pages per file (default 1: a file per page);
        by_outline=LEVEL a file per outline item of that level or above;
        max_size=BYTES (an int, or a size text such as "10M" or "1.5GB")
        consecutive pages packed so each file stays within the size (a
        single larger page alone); parts=[pages, ...] or [(title, pages),
        ...] arbitrary parts, each pages as extract takes them.
        Scanned batches: at_blank=True, a blank page ends a document;
        at_barcode=REGEX, a page with a barcode whose text REGEX
        (ECMAScript) finds a match in starts one (True or "": any
        barcode); the separator pages are left out unless
        keep_separators; drop_blank leaves out blank pages wherever they
        stand; ink_threshold as for page_info. {title} and {barcode} in
        name are the barcode's text. Pages of text: at_text=REGEX
        (ECMAScript), a page whose text (page_text) has a line with a
        match starts a document and stays its first page; the pages
        before the first match form a first document; {match} in name is
        the match, {match1}, {match2}, ... its groups (the part number for
        a part without one): split(dir, at_text=r"INV-\d+",
        name="{match}.pdf"). Only one of by_outline, max_size, parts,
        at_blank/at_barcode and at_text may be given.

        out_dir: a directory (created with its parents) -> the list of
        pathlib.Path written, in order; None -> a list of (file name, bytes).
        name: a name template (see quirecut_doc.h), e.g. "{stem}-%d.pdf".
        progress: callable(done, total) after each file; a true result
        stops the split with CancelledError (files written stay); an
        exception it raises stops the split and is raised.
        clean_stale: remove files of this naming numbered past this split.
        force: out_dir may hold files named like this split's (an earlier
        split): they are replaced and those numbered past this split
        removed, as overwrite=True with clean_stale=True do. Without it
        such a directory raises FileExistsError before anything is
        written ("'out' already holds 20 files named like this split's
        ('page_001.pdf'); force the split (--force, force=True) to replace
        them and remove those past the new count"); overwrite and
        clean_stale then act only in a directory without them.
        full, object_streams, document_data, overwrite: as for extract;
        threads=N is, as there, the most threads
        the call makes its outputs with: here N workers, each making whole
        files (0: two, one on one processor).
        """
        if at_barcode is False:
            at_barcode = None
        barcode_regex = "" if at_barcode is True else at_barcode
        if barcode_regex is not None and not isinstance(barcode_regex, str):
            raise TypeError("at_barcode must be a regular expression (str) or True")
        if at_text is not None and not isinstance(at_text, str):
            raise TypeError("at_text must be a regular expression (str)")
        at = at_blank or barcode_regex is not None
        ways = [w for w in (by_outline, max_size, parts, at_text) if w is not None] + ([True] if at else [])
        if len(ways) > 1:
            raise ArgumentError("give at most one of by_outline, max_size, parts, at_blank/at_barcode and at_text",
                                Status.BAD_ARGUMENT)
        if (keep_separators or drop_blank) and not at:
            raise ArgumentError("keep_separators and drop_blank go with at_blank or at_barcode", Status.BAD_ARGUMENT)
        at_opts = _native.SplitAtOptions()
        if at:
            self._lib.quirecut_split_at_options_init(ctypes.byref(at_opts))
            at_opts.at_blank = 1 if at_blank else 0
            at_opts.at_barcode = barcode_regex.encode("utf-8") if barcode_regex is not None else None
            at_opts.keep_separators = 1 if keep_separators else 0
            at_opts.drop_blank = 1 if drop_blank else 0
            at_opts.ink_threshold = float(ink_threshold)
        elif at_text is not None:
            self._lib.quirecut_split_at_options_init(ctypes.byref(at_opts))
            at_opts.at_text = at_text.encode("utf-8")
            at = True
        every = operator.index(every)
        if not 1 <= every <= _INT32_MAX:
            raise ArgumentError("every must be a page count from 1, not %d" % every, Status.BAD_ARGUMENT)
        bridge = _ProgressBridge(progress) if progress is not None else None
        wopts = _wopts(full, object_streams, document_data, overwrite, threads)
        opts = _write_options(wopts, name=name, progress=bridge.c if bridge else None, clean_stale=clean_stale,
                              force=force)
        dir_arg = _fs(out_dir, "out_dir") if out_dir is not None else None
        listp = ctypes.POINTER(_native.FileList)()
        keep: List[Any] = []
        array = self._parts(parts, keep) if parts is not None else None
        size = texts.parse_size(max_size) if max_size is not None else 0
        with self._lock:
            h = self._handle()
            if at:
                status = self._lib.quirecut_doc_split_at(h, ctypes.byref(at_opts), dir_arg, ctypes.byref(opts),
                                                         ctypes.byref(listp))
            elif by_outline is not None:
                level = operator.index(by_outline)
                if not 1 <= level <= _INT32_MAX:
                    raise ArgumentError("by_outline must be a level from 1, not %d" % level, Status.BAD_ARGUMENT)
                status = self._lib.quirecut_doc_split_outline(h, level, dir_arg, ctypes.byref(opts),
                                                              ctypes.byref(listp))
            elif max_size is not None:
                if not 1 <= size < 2 ** 64:
                    raise ArgumentError("max_size must be a byte count from 1, not %d" % size, Status.BAD_ARGUMENT)
                status = self._lib.quirecut_doc_split_size(h, size, dir_arg, ctypes.byref(opts), ctypes.byref(listp))
            elif array is not None:
                status = self._lib.quirecut_doc_split_parts(h, array, len(keep) // 2, dir_arg, ctypes.byref(opts),
                                                            ctypes.byref(listp))
            else:
                status = self._lib.quirecut_doc_split(h, every, dir_arg, ctypes.byref(opts), ctypes.byref(listp))
            err = self._error(status, dir_arg) if status != 0 else None
        try:
            result: List[Any] = []
            if listp:
                files = listp.contents
                for i in range(files.count):
                    f = files.files[i]
                    if dir_arg is None:
                        result.append((os.fsdecode(f.name), ctypes.string_at(f.data, f.size)))
                    else:
                        result.append(pathlib.Path(os.fsdecode(f.path)))
        finally:
            if listp:
                self._lib.quirecut_file_list_free(listp)
        if bridge is not None and bridge.error is not None:
            raise bridge.error
        if err is not None:
            err.written = result
            raise err
        return result

    def _parts(self, parts: Sequence[Any], keep: List[Any]) -> Any:
        if isinstance(parts, (str, bytes)):
            raise TypeError("parts must be a sequence of page lists")
        array = (_native.Part * len(parts))()
        for i, part in enumerate(parts):
            title: Optional[str] = None
            if isinstance(part, tuple) and len(part) == 2 and (part[0] is None or isinstance(part[0], str)):
                title, part = part
            pages, count = _pages(part, self.page_count)
            encoded = title.encode("utf-8") if title is not None else None
            keep.extend([pages, encoded])
            array[i].pages = ctypes.cast(pages, ctypes.POINTER(ctypes.c_int32))
            array[i].count = count
            array[i].title = encoded
        return array


@overload
def assemble(items: Sequence[Tuple[Document, PagesLike]], out: None = None, *, outline: str = "nested",
             info_from: int = 1, object_streams: ObjectStreams = "preserve", document_data: bool = True,
             overwrite: bool = True) -> bytes: ...
@overload
def assemble(items: Sequence[Tuple[Document, PagesLike]], out: PathLike, *, outline: str = "nested",
             info_from: int = 1, object_streams: ObjectStreams = "preserve", document_data: bool = True,
             overwrite: bool = True) -> pathlib.Path: ...
@overload
def assemble(items: Sequence[Tuple[Document, PagesLike]], out: IO[bytes], *, outline: str = "nested",
             info_from: int = 1, object_streams: ObjectStreams = "preserve", document_data: bool = True,
             overwrite: bool = True) -> None: ...


def assemble(items: Sequence[Tuple[Document, PagesLike]], out: Any = None, *, outline: str = "nested",
             info_from: int = 1, object_streams: ObjectStreams = "preserve", document_data: bool = True,
             overwrite: bool = True) -> Any:
    """The pages of several open documents, item after item, as one output.

    items: (document, pages) pairs, pages as Document.extract takes them
    ("1-3,z", an int, or ints); a document may be listed more than once
    (its objects are written once).
    out: as for Document.extract (a path, a binary file object, or None
    for the bytes).
    outline="nested": one outline item per document, however many items
    list it (the document's /Info /Title, else its file name, else
    "Document k", k counting the documents in order of first appearance),
    showing its first page in the output, above that document's outline
    items for its written pages; "flat": those items one after another.
    info_from=N: /Info and XMP metadata of the Nth item's document
    (default the first). Page labels, named destinations and form fields are
    carried for the written pages; a destination or top-level field name
    an earlier item's document uses gets a suffix "-2", "-3", ....
    document_data=False writes the pages bare. object_streams, overwrite:
    as for Document.extract.
    """
    listed = list(items)
    if not listed:
        raise PageError("No pages selected", Status.BAD_PAGE)
    docs: List[Document] = []
    arrays = []
    c_items = (_native.AssembleItem * len(listed))()
    for k, entry in enumerate(listed):
        if not isinstance(entry, tuple) or len(entry) != 2 or not isinstance(entry[0], Document):
            raise TypeError("each item must be a (Document, pages) pair")
        doc, pages = entry
        array, count = _pages(pages, doc.page_count)
        arrays.append(array)
        c_items[k].doc = doc._handle()
        c_items[k].pages = ctypes.cast(array, ctypes.POINTER(ctypes.c_int32))
        c_items[k].count = count
        if all(d is not doc for d in docs):
            docs.append(doc)
    wopts = _wopts(False, object_streams, document_data, overwrite, 0)
    wopts["outline"] = outline
    wopts["info_from"] = info_from
    # No document is used by another thread meanwhile; the locks are taken
    # in one order, so two calls cannot wait on each other.
    with contextlib.ExitStack() as held:
        for doc in sorted(docs, key=id):
            held.enter_context(doc._lock)
        return docs[0]._single("quirecut_doc_assemble", c_items, len(listed), out, wopts, locked=True)


def open(  # noqa: A001
    source: Source, *, password: Password = None, force_scan: bool = False, on_demand: bool = False,
    strict: bool = False
) -> Document:
    """Opens a PDF from a path (str or os.PathLike), from bytes-like data
    (bytes, bytearray, memoryview, mmap) or from a binary file object (read
    from its current position); use as `with quirecut.open(path) as doc:`.

    on_demand (a path only): read the file only where extract needs it when
    its cross-reference data checks out; page_count is then the page tree
    root's /Count, and the file is read whole when anything does not check
    out or for any other call. The outputs are the same bytes either way
    for a consistent file; a file that changes while it is open makes the
    call that notices fail with ReadError ("changed while being read").

    strict: refuse a damaged input (DamagedPDFError naming what is wrong)
    instead of repairing it; every object is read at the open, so on_demand
    is not honoured then. Without it, Document.repaired tells what was
    mended."""
    return Document(source, password=password, force_scan=force_scan, on_demand=on_demand, strict=strict)


def count_pages(path: Source, *, password: Password = None, force_scan: bool = False,
                strict: bool = False) -> int:
    """The page count of the PDF file at path, without loading the document:
    the /Count of its page tree's root, read with the cross-reference data
    and the catalog (as qpdf --show-npages and pdfinfo give it). When these
    do not check out, for an encrypted file and with force_scan, the file is
    opened and its page tree walked, as len(quirecut.open(path)) counts.
    Bytes-like data and binary file objects are opened and counted, as
    len(quirecut.open(data)) counts.
    strict: no quick count; the file is opened with strict, so a damaged
    one raises DamagedPDFError."""
    if not isinstance(path, (str, os.PathLike)):
        with Document(path, password=password, force_scan=force_scan, strict=strict) as doc:
            return doc.page_count
    lib = _native.library()
    opts = _native.OpenOptions()
    lib.quirecut_open_options_init(ctypes.byref(opts))
    if password is not None:
        opts.password = password.encode("utf-8") if isinstance(password, str) else bytes(password)
    opts.force_scan = 1 if force_scan else 0
    opts.strict = 1 if strict else 0
    h = lib.quirecut_doc_new()
    if not h:
        raise MemoryError("quirecut_doc_new")
    try:
        count = ctypes.c_int32(-1)
        status = lib.quirecut_doc_count_file(h, _fs(path, "path"), ctypes.byref(opts), ctypes.byref(count))
        if status != 0:
            message = os.fsdecode(lib.quirecut_doc_error(h) or b"")
            raise error_for(status, message, lib.quirecut_doc_sys_errno(h), filename=os.fsdecode(os.fspath(path)))
        return int(count.value)
    finally:
        lib.quirecut_doc_free(h)

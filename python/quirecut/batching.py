"""Batch splitting: one operation over many PDF inputs, each in its own worker process.

    results = quirecut.batch(["scans/", "a.pdf"], "split", out_dir="out", every=2, workers=8)
    failed = [r for r in results if not r.ok]

quirecut.batch is this module's batch(); the module itself is
quirecut.batching (Input, OutputFile, Result, expand_inputs, CODES).

Every input is opened and written in a child process forked for it, with an
address-space limit (RLIMIT_AS) and a wall-clock time limit, so that a bad
input (damaged, encrypted, hostile, or one that makes the process crash,
hang or grow) fails alone: it comes back as a failed Result with a reason,
and batch() never raises for one input.

Inputs are paths of PDF files, directories (searched recursively for *.pdf),
``(name, bytes)`` pairs, or Input records. Outputs follow the rules of the
``quirecut batch`` command: below ``out_dir``, split writes into one folder
per input that mirrors the input tree (``{relpath}/``), extract and remove
write ``{relpath}.pdf``; ``name`` takes the command's templates. Files are
written into a staging directory under ``out_dir/.quirecut-batch`` and
renamed into place once the input succeeded, so no half-written output is
ever visible. With ``out_dir=None`` the outputs come back as bytes in
``Result.outputs``.

The code words of Result.code are those of the command's report: the
library's statuses ("not_pdf", "damaged", "password_required", ...) and
"timeout", "crashed", "duplicate", "exists", "internal"; inputs passed over
(status "skipped") have "not_regular" (a FIFO, socket or device named
*.pdf, never opened) or "dangling_link" (a symbolic link to nothing).

Names are str as os.fsdecode gives them: a byte of a file name that is not
UTF-8 is a lone surrogate (Python's "surrogateescape"), which json.dumps
writes as the command's report does ("\\udce9" for the byte 0xE9), and
os.fsencode turns back into the name's bytes.
"""
from __future__ import annotations

import builtins
import contextlib
import ctypes
import errno
import fcntl
import operator
import os
import pickle
import resource
import selectors
import shutil
import signal
import stat
import sys
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Dict, Iterable, Iterator, List, Literal, Optional, Sequence, Set, Tuple, Union

from . import _native, texts
from .errors import Status

__all__ = ["Input", "OutputFile", "Result", "batch", "expand_inputs", "relpath_of_named", "place_outputs", "safe_stem",
           "CODES"]

_codes: Optional[Tuple[str, ...]] = None


def _status_codes() -> Tuple[str, ...]:
    """The report's code word of each library status, by status value, as
    the library names them (quirecut_status_code); read on first use."""
    global _codes
    if _codes is None:
        lib = _native.library()
        _codes = tuple(lib.quirecut_status_code(int(status)).decode("ascii") for status in sorted(Status))
    return _codes


def __getattr__(name: str) -> Any:
    if name == "CODES":  # the code words, by status value
        return _status_codes()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

STAGING_NAME = ".quirecut-batch"
# The longest password line password_file takes, in bytes, as the command's
# --password-file: the file is never read further.
PASSWORD_FILE_MAX_LINE = 4096
DEFAULT_TIMEOUT = 300.0
DEFAULT_MEMORY_LIMIT = 4 << 30
_PR_SET_PDEATHSIG = 1


@dataclass(frozen=True)
class Input:
    """One input: a file (path) or bytes in memory (data), and its relpath,
    the input's place in the output tree (its path without ".pdf")."""

    name: str
    relpath: str
    path: Optional[str] = None
    data: Optional[bytes] = field(default=None, repr=False)
    skip: Optional[Tuple[str, str]] = None  # (code, reason): passed over, never opened


@dataclass
class OutputFile:
    name: str  # relative to out_dir (or the part's file name for outputs in memory)
    bytes: int


@dataclass
class Result:
    """The outcome of one input; the fields of a record of the command's report."""

    input: str
    status: str  # "ok", "failed" or "skipped"
    code: str = ""
    message: str = ""
    pages: int = 0
    repaired: List[str] = field(default_factory=list)  # what reading the input mended (Document.repaired)
    files: List[OutputFile] = field(default_factory=list)
    bytes: int = 0
    seconds: float = 0.0
    outputs: Optional[List[Tuple[str, builtins.bytes]]] = field(default=None, repr=False)  # out_dir=None

    @property
    def ok(self) -> bool:
        return self.status == "ok"

    def to_dict(self, with_outputs: bool = True) -> Dict[str, Any]:
        d: Dict[str, Any] = {
            "input": self.input, "status": self.status, "code": self.code, "message": self.message,
            "pages": self.pages, "repaired": list(self.repaired), "files": [{"name": f.name, "bytes": f.bytes} for f in self.files],
            "bytes": self.bytes, "seconds": round(self.seconds, 3),
        }
        if with_outputs and self.outputs is not None:
            d["outputs"] = list(self.outputs)
        return d


# ---- Inputs and where their outputs go ------------------------------------

def _strip_pdf(s: str) -> str:
    if s.lower().endswith(".pdf") and len(s) > 4 and s[-5] != "/":
        return s[:-4]
    return s


def relpath_of_named(path: str) -> str:
    """The relpath of a path named directly: as given, without ".pdf", with
    a leading "/" dropped and ".." components written as "__"."""
    parts = ["__" if c == ".." else c for c in str(path).split("/") if c not in ("", ".")]
    rel = _strip_pdf("/".join(parts))
    return rel or "_"


def _skip_reason(path: str) -> Optional[Tuple[str, str]]:
    """(code, reason) for a path that is passed over, not opened, as the
    command does: a FIFO, socket or device, or a symbolic link whose target
    is missing or cannot be followed; None for a regular file, a directory
    and a path that does not exist (which fails when opened)."""
    try:
        link = os.lstat(path)
    except OSError:
        return None
    try:
        mode = os.stat(path).st_mode
    except OSError as e:
        if not stat.S_ISLNK(link.st_mode):
            return None
        target = os.readlink(path)
        if e.errno == errno.ENOENT:
            return "dangling_link", f"a symbolic link to {target}, which does not exist"
        return "dangling_link", f"a symbolic link to {target} that cannot be followed: {os.strerror(e.errno or 0)}"
    if stat.S_ISREG(mode) or stat.S_ISDIR(mode):
        return None
    kind = ("a FIFO" if stat.S_ISFIFO(mode) else "a socket" if stat.S_ISSOCK(mode)
            else "a character device" if stat.S_ISCHR(mode) else "a block device" if stat.S_ISBLK(mode)
            else "a special file")
    return "not_regular", f"{kind}, not a regular file"


def _walk(directory: str, skip: Optional[str]) -> List[Input]:
    found: List[Input] = []
    for top, dirs, files in os.walk(directory):  # symbolic links to directories are not followed
        dirs[:] = sorted(d for d in dirs
                         if d != STAGING_NAME and (skip is None or os.path.realpath(os.path.join(top, d)) != skip))
        for f in files:
            full = os.path.join(top, f)
            if not f.lower().endswith(".pdf"):
                continue
            rel = _strip_pdf(os.path.relpath(full, directory))
            reason = _skip_reason(full)
            if reason is not None:
                found.append(Input(name=full, relpath=rel, path=full, skip=reason))
            elif os.path.isfile(full):
                found.append(Input(name=full, relpath=rel, path=full))
    found.sort(key=lambda i: i.name)
    return found


InputLike = Union[str, "os.PathLike[str]", Tuple[str, bytes], Input]


def expand_inputs(inputs: Iterable[InputLike], skip: Optional[Union[str, "os.PathLike[str]"]] = None) -> List[Input]:
    """Input records for paths, directories (recursive, *.pdf in any letter
    case), (name, bytes) pairs and Input records, in order; a path named
    twice is one input. The directory skip (the output root, when it lies
    inside an input directory) is not searched."""
    skip_real = os.path.realpath(skip) if skip is not None else None
    out: List[Input] = []
    seen = set()
    for item in inputs:
        if isinstance(item, Input):
            new = [item]
        elif isinstance(item, tuple) and len(item) == 2 and isinstance(item[1], (bytes, bytearray, memoryview)):
            name = str(item[0])
            new = [Input(name=name, relpath=relpath_of_named(name), data=bytes(item[1]))]
        elif isinstance(item, (str, os.PathLike)):
            p = os.fspath(item)
            new = (_walk(p, skip_real) if os.path.isdir(p)
                   else [Input(name=p, relpath=relpath_of_named(p), path=p, skip=_skip_reason(p))])
        else:
            raise TypeError(f"an input is a path, a (name, bytes) pair or an Input, not {type(item).__name__}")
        for i in new:
            key = ("path", i.path) if i.path is not None else ("data", i.name, id(i.data))
            if key not in seen:
                seen.add(key)
                out.append(i)
    return out


# The longest {stem} in bytes, as the document library bounds its own
# {stem} of an input's file name.
STEM_MAX_BYTES = 120


def safe_stem(name: str) -> str:
    """The last component of a relpath made safe as the library makes its
    {stem}: control characters (and "/") become "_", a leading "." becomes
    "_", the text is cut to STEM_MAX_BYTES bytes of UTF-8 (whole
    characters), and nothing left reads "untitled"."""
    s = "".join("_" if ord(c) < 0x20 or c in ("\x7f", "/") else c for c in name)
    raw = os.fsencode(s)
    if len(raw) > STEM_MAX_BYTES:
        cut = STEM_MAX_BYTES
        while cut > 0 and (raw[cut] & 0xC0) == 0x80:
            cut -= 1
        s = os.fsdecode(raw[:cut])
    if s.startswith("."):
        s = "_" + s[1:]
    return s or "untitled"


def place_outputs(template: str, relpath: str, literal: bool = False) -> Tuple[str, str]:
    """(directory below out_dir, file name template for the library), as the
    command places them; with literal, the plain file name (extract and
    remove) instead of the template. {stem} is made safe (safe_stem).
    Raises ValueError for a template that leaves out_dir."""
    given = template
    if not any(f in template for f in ("{relpath}", "{reldir}", "{stem}")):
        template = "{relpath}/" + template
    reldir, _, stem = relpath.rpartition("/")
    values = {"{relpath}": relpath, "{reldir}": reldir, "{stem}": safe_stem(stem)}
    text: List[Tuple[str, bool]] = []  # characters, and whether each came from the input's path
    i = 0
    while i < len(template):
        for f, v in values.items():
            if template.startswith(f, i):
                text.extend((c, True) for c in v)
                i += len(f)
                break
        else:
            text.append((template[i], False))
            i += 1
    s = "".join(c for c, _ in text)
    last = s.rfind("/")
    dir_text = s[:last] if last >= 0 else ""
    if given.startswith("/"):  # the substituted text never starts with "/" (an empty {reldir} does not count)
        raise ValueError(f"the name template '{given}' gives an absolute path; outputs go below the output root")
    parts = [c for c in dir_text.split("/") if c not in ("", ".")]
    if ".." in parts:
        raise ValueError(f"the name template '{given}' leads out of the output root")
    name = "".join(c + "%" if from_path and c == "%" and not literal else c for c, from_path in text[last + 1:])
    return "/".join(parts), name


# ---- Settings ---------------------------------------------------------------

PagesLike = Union[str, Iterable[int], Callable[[int], Iterable[int]]]


@dataclass
class _Settings:
    op: str
    pages: Optional[PagesLike]
    split: Dict[str, Any]
    write: Dict[str, Any]
    template: str
    password: Optional[Union[str, bytes]]
    strict: bool
    force: bool
    timeout: float
    memory_limit: int


def _read_password_file(path: Union[str, "os.PathLike[str]"]) -> bytes:
    """The first line of path ("-": standard input) without its line end,
    read as the command reads --password-file: never more than
    PASSWORD_FILE_MAX_LINE bytes of line and its line end. Raises OSError
    when it cannot be read and ValueError when the line is longer."""
    name = os.fspath(path)
    from_stdin = name == "-"
    fd = sys.stdin.fileno() if from_stdin else os.open(name, os.O_RDONLY | os.O_CLOEXEC)
    try:
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
        cap = PASSWORD_FILE_MAX_LINE + 2
        buf = b""
        ended = False
        while len(buf) < cap and b"\n" not in buf:
            chunk = os.read(fd, cap - len(buf))
            if not chunk:
                ended = True
                break
            buf += chunk
    finally:
        if not from_stdin:
            os.close(fd)
    newline = buf.find(b"\n")
    line = buf[:newline] if newline >= 0 else buf
    if line.endswith(b"\r"):
        line = line[:-1]
    if (newline < 0 and not ended) or len(line) > PASSWORD_FILE_MAX_LINE:
        what = "the password on standard input" if from_stdin else f"the first line of password file {name!r}"
        raise ValueError(f"{what} is longer than {PASSWORD_FILE_MAX_LINE} bytes")
    return line


def _select_pages(pages: Optional[PagesLike], page_count: int) -> List[int]:
    if pages is None:
        raise ValueError("extract and remove need pages")
    if isinstance(pages, str):
        return texts.parse_pages(pages, page_count)
    if callable(pages):
        return [int(p) for p in pages(page_count)]
    return [int(p) for p in pages]


# ---- One input ----------------------------------------------------------------

def _failure(inp: Input, code: str, message: str, pages: int = 0, repaired: Optional[List[str]] = None) -> Result:
    return Result(input=inp.name, status="failed", code=code, message=message, pages=pages,
                  repaired=list(repaired or ()))


@contextlib.contextmanager
def _noting_repairs(doc: Any, into: List[str]) -> Iterator[Any]:
    """The open document, closed at the end; what reading it mended goes
    into `into` first, also when the work fails (a stream's /Length is
    checked when an output reads it)."""
    try:
        yield doc
    finally:
        into[:] = doc.repaired
        doc.close()


def _code_of(exc: BaseException) -> str:
    status = getattr(exc, "status", None)
    try:
        value = int(status) if status is not None else -1
    except (TypeError, ValueError):
        value = -1
    codes = _status_codes()
    return codes[value] if 0 <= value < len(codes) else "internal"


def _work(inp: Input, s: _Settings, staging: Optional[str], name: str) -> Result:
    """Does one input's work; outputs go into staging (a private directory)
    or, with staging None, into the Result's outputs."""
    import quirecut

    pages = 0
    repaired: List[str] = []
    try:
        source: Union[str, bytes] = inp.path if inp.path is not None else (inp.data if inp.data is not None else b"")
        with _noting_repairs(quirecut.open(source, password=s.password, strict=s.strict), repaired) as doc:
            pages = doc.page_count
            r = Result(input=inp.name, status="ok", pages=pages)
            if s.op == "split":
                how = dict(s.split)
                if "lengths" in how or "parts" in how:
                    parts = _resolve_parts(how.pop("lengths", None), how.pop("parts", None), pages)
                    if isinstance(parts, str):
                        return _failure(inp, "bad_page", parts, pages, list(doc.repaired))
                    how["parts"] = parts
                got = doc.split(staging, name=name or None, **how, **s.write)
                if staging is None:
                    r.outputs = [(n, bytes(b)) for n, b in got]
                    r.files = [OutputFile(n, len(b)) for n, b in r.outputs]
                else:
                    r.files = [OutputFile(Path(p).name, Path(p).stat().st_size) for p in got]
            else:
                selection = _select_pages(s.pages, pages)
                call = doc.extract if s.op == "extract" else doc.remove
                if staging is None:
                    data = bytes(call(selection, None, **s.write))
                    r.outputs = [(name, data)]
                    r.files = [OutputFile(name, len(data))]
                else:
                    os.makedirs(staging, exist_ok=True)
                    target = os.path.join(staging, name)
                    call(selection, target, **s.write)
                    r.files = [OutputFile(name, os.stat(target).st_size)]
            r.repaired = list(doc.repaired)
            r.bytes = sum(f.bytes for f in r.files)
            return r
    except MemoryError as e:
        return _failure(inp, "no_memory", str(e) or "Out of memory", pages, repaired)
    except Exception as e:  # noqa: BLE001 - one input's failure is a record, never an exception
        # A strict open that refused the input names the repairs it found.
        repaired = repaired or list(getattr(e, "repaired", ()))
        if getattr(e, "status", None) is not None:
            return _failure(inp, _code_of(e), getattr(e, "message", str(e)), pages, repaired)
        if isinstance(e, ValueError):
            return _failure(inp, "bad_argument", str(e), pages, repaired)
        if isinstance(e, OSError):
            return _failure(inp, "write" if staging is not None else "internal", str(e), pages, repaired)
        return _failure(inp, "internal", f"{type(e).__name__}: {e}", pages, repaired)


def _resolve_parts(lengths: Optional[List[int]], parts: Optional[List[Any]],
                   page_count: int) -> Union[List[Any], str]:
    """The parts of a split by lengths or by parts for a document of
    page_count pages, as Document.split takes them, or the message for
    lengths that do not add up to the page count or a part's text that the
    document cannot satisfy (the command's messages)."""
    def pages_text(n: int) -> str:
        return "%d page%s" % (n, "" if n == 1 else "s")

    if lengths is not None:
        if sum(lengths) != page_count:
            return f"the --lengths add up to {pages_text(sum(lengths))}, but the document has {pages_text(page_count)}"
        out: List[Any] = []
        first = 1
        for n in lengths:
            out.append(list(range(first, first + n)))
            first += n
        return out
    resolved: List[Any] = []
    for k, part in enumerate(parts or [], 1):
        if isinstance(part, str):
            try:
                resolved.append(texts.page_list(part, page_count))
            except ValueError as e:
                return f"part {k} of --parts ('{part}'): {e}"
        else:
            resolved.append(part)
    return resolved


def _split_parts_text(text: str) -> List[str]:
    """The parts of a text 'PAGES;PAGES;...' as the command's --parts cuts
    it, each checked for syntax; ValueError with its message otherwise."""
    out = []
    for k, item in enumerate(text.split(";"), 1):
        if not item.strip(" \t"):
            raise ValueError(f"part {k} of --parts is empty: give each part's pages, as in '1-4;5-7;8-z'")
        try:
            texts.check_pages(item)
        except ValueError as e:
            raise ValueError(f"part {k} of --parts: {e}") from None
        out.append(item)
    return out


def _sanitized() -> bool:
    # A sanitizer's shadow memory needs far more address space than any limit.
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def _test_hook(inp: Input, s: _Settings) -> None:
    """Test hooks, named in QUIRECUT_BATCH_TEST_HOOK as comma-separated
    ACTION:FILENAME items (the same as the command's): the worker of an
    input of that file name hangs ("hang"), crashes ("crash") or allocates
    without end ("alloc") before it opens the input. They stand in for
    inputs that make a library call loop, fault or grow, which the library
    is built never to do, to test how the parent handles such workers."""
    hooks = os.environ.get("QUIRECUT_BATCH_TEST_HOOK")
    if not hooks:
        return
    base = inp.name.rpartition("/")[2]
    for item in hooks.split(","):
        action, _, target = item.partition(":")
        if target != base:
            continue
        if action == "hang":
            while True:
                signal.pause()
        if action == "crash":
            os.kill(os.getpid(), signal.SIGSEGV)
        if action == "alloc":
            blocks: List[bytearray] = []
            # Twice the limit in force; 256 MiB without one.
            cap = 2 * s.memory_limit if s.memory_limit > 0 and not _sanitized() else 256 << 20
            while len(blocks) * (16 << 20) < cap:
                blocks.append(bytearray(16 << 20))  # raises MemoryError at the limit


def _child(inp: Input, s: _Settings, staging: Optional[str], name: str, fd: int) -> None:
    """The forked worker: limits, the work, the pickled Result on fd. Never returns."""
    code = 0
    try:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        try:
            ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        except (OSError, AttributeError):
            pass
        if s.memory_limit > 0 and not _sanitized():
            resource.setrlimit(resource.RLIMIT_AS, (s.memory_limit, s.memory_limit))
        if s.timeout > 0:
            cpu = int(s.timeout) + 5
            resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu + 5))
        try:
            _test_hook(inp, s)
            r = _work(inp, s, staging, name)
        except MemoryError:
            r = _failure(inp, "no_memory", f"the memory limit stopped {inp.name}")
        payload = pickle.dumps(r, protocol=pickle.HIGHEST_PROTOCOL)
        view = memoryview(payload)
        while view:
            n = os.write(fd, view)
            view = view[n:]
    except BaseException:  # noqa: BLE001 - the parent reports a child without a result
        code = 3
    finally:
        os._exit(code)


# ---- Many inputs ----------------------------------------------------------------

@dataclass
class _Running:
    pid: int
    index: int
    start: float
    staging: Optional[str]
    place: Tuple[str, str]
    chunks: List[bytes] = field(default_factory=list)
    timed_out: bool = False


def _earlier_split(s: _Settings, naming: str, input_path: str, final_dir: str, files: int,
                   mode: int) -> Optional[Tuple[str, str]]:
    """What the library's earlier_split does to final_dir for a split input
    (refuse before its files are moved, or remove those numbered past them
    after): None, or the (code, message) of a refusal."""
    if not naming:
        naming = ("{index}-{title}.pdf" if "by_outline" in s.split
                  else "page_%03d.pdf" if s.split.get("every") == 1
                  else "split_%03d.pdf")
    lib = _native.library()
    message = ctypes.c_void_p()
    status = lib.quirecut_split_directory(os.fsencode(final_dir), os.fsencode(naming), os.fsencode(input_path),
                                          files, mode, ctypes.byref(message))
    if status == Status.OK:
        return None
    return lib.quirecut_status_code(status).decode(), texts._take_message(lib, message, status)


def _identity(path: str) -> Optional[Tuple[int, int]]:
    """(st_dev, st_ino) of the file path leads to, None when it cannot be stat'ed."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


class _Committer:
    """Moves each successful input's staged files into place below out_dir,
    refusing files that exist (unless force) or that another input of the
    same call wrote, and a split's folder that holds an earlier split, as
    the library refuses it (with force, the files past the new count go)."""

    def __init__(self, out_dir: str, force: bool, settings: Optional[_Settings] = None,
                 input_ids: Optional[Set[Tuple[int, int]]] = None):
        self.out_dir = out_dir
        self.force = force
        self.input_ids: Set[Tuple[int, int]] = input_ids if input_ids is not None else set()  # nothing overwrites them
        self.settings = settings
        self.placed: Set[str] = set()

    def commit(self, r: Result, staging: str, place: Tuple[str, str]) -> Result:
        directory = place[0]
        final_dir = os.path.join(self.out_dir, directory) if directory else self.out_dir
        s = self.settings
        split = s is not None and s.op == "split" and os.path.isdir(final_dir)
        if split and not self.force:
            assert s is not None
            refused = _earlier_split(s, place[1], r.input, final_dir, len(r.files), _native.EARLIER_SPLIT_REFUSE)
            if refused is not None:
                return _failure(Input(r.input, ""), refused[0], refused[1], r.pages)
        finals = []
        for f in r.files:
            rel = f"{directory}/{f.name}" if directory else f.name
            final = os.path.join(self.out_dir, rel)
            if rel in self.placed or rel in finals:
                return _failure(Input(r.input, ""), "duplicate",
                                f"its output {rel} is also an output of another input of this run", r.pages)
            if os.path.lexists(final) and _identity(final) in self.input_ids:
                return _failure(Input(r.input, ""), "exists",
                                f"its output {final} is an input of this run; it is left untouched", r.pages)
            if os.path.isdir(final):
                return _failure(Input(r.input, ""), "exists", f"the output {final} is a directory", r.pages)
            if os.path.lexists(final) and not self.force:
                return _failure(Input(r.input, ""), "exists",
                                f"the output {final} exists (force replaces it: --force, force=True)", r.pages)
            finals.append(rel)
        try:
            if directory:
                os.makedirs(os.path.join(self.out_dir, directory), exist_ok=True)
            for f, rel in zip(r.files, finals):
                os.rename(os.path.join(staging, f.name), os.path.join(self.out_dir, rel))
                self.placed.add(rel)
        except OSError as e:
            return _failure(Input(r.input, ""), "write", f"cannot move an output into place: {e}", r.pages)
        if split and self.force:
            assert s is not None
            refused = _earlier_split(s, place[1], r.input, final_dir, len(r.files), _native.EARLIER_SPLIT_REPLACE)
            if refused is not None:
                return _failure(Input(r.input, ""), refused[0], refused[1], r.pages)
        r.files = [OutputFile(rel, f.bytes) for f, rel in zip(r.files, finals)]
        return r


def _wait_status_result(inp: Input, status: int, timed_out: bool, s: _Settings, seconds: float) -> Result:
    if timed_out:
        return _failure(inp, "timeout", f"stopped after the time limit of {s.timeout:g} s")
    if os.WIFSIGNALED(status):
        sig = os.WTERMSIG(status)
        if sig == signal.SIGXCPU:
            return _failure(inp, "timeout", "stopped by the CPU time limit")
        return _failure(inp, "crashed", f"the worker died of signal {sig} ({signal.strsignal(sig)})")
    return _failure(inp, "crashed", f"the worker ended with status {os.waitstatus_to_exitcode(status)} without a result")


def _run_isolated(items: List[Tuple[int, Input, Tuple[str, str]]], s: _Settings, workers: int,
                  staging_root: Optional[str], committer: Optional[_Committer],
                  done: Callable[[int, Result], None]) -> None:
    todo = list(reversed(items))
    by_index = {index: inp for index, inp, _ in items}
    running: Dict[int, _Running] = {}  # by pipe fd
    sel = selectors.DefaultSelector()
    try:
        while todo or running:
            while todo and len(running) < workers:
                index, inp, place = todo.pop()
                staging = os.path.join(staging_root, f"{index}") if staging_root is not None else None
                rfd, wfd = os.pipe()
                sys.stdout.flush()
                sys.stderr.flush()
                start = time.monotonic()
                pid = os.fork()
                if pid == 0:  # the child
                    os.close(rfd)
                    _child(inp, s, staging, place[1], wfd)
                os.close(wfd)
                os.set_blocking(rfd, False)
                running[rfd] = _Running(pid, index, start, staging, place)
                sel.register(rfd, selectors.EVENT_READ)
            now = time.monotonic()
            wait = None
            if s.timeout > 0:
                wait = max(0.0, min(r.start + s.timeout - now for r in running.values() if not r.timed_out)
                           if any(not r.timed_out for r in running.values()) else 3600.0)
            for key, _ in sel.select(wait):
                fd = key.fd
                run = running[fd]
                try:
                    while True:
                        chunk = os.read(fd, 1 << 16)
                        if not chunk:
                            break
                        run.chunks.append(chunk)
                except BlockingIOError:
                    continue
                # End of the pipe: the child has finished.
                sel.unregister(fd)
                os.close(fd)
                del running[fd]
                _, status = os.waitpid(run.pid, 0)
                seconds = time.monotonic() - run.start
                inp = by_index[run.index]
                r: Optional[Result] = None
                if not run.timed_out and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
                    try:
                        r = pickle.loads(b"".join(run.chunks))
                    except Exception:  # noqa: BLE001
                        r = None
                if r is None:
                    r = _wait_status_result(inp, status, run.timed_out, s, seconds)
                elif r.ok and committer is not None and run.staging is not None:
                    r = committer.commit(r, run.staging, run.place)
                if run.staging is not None:
                    shutil.rmtree(run.staging, ignore_errors=True)
                r.seconds = seconds
                done(run.index, r)
            now = time.monotonic()
            for run in running.values():
                if s.timeout > 0 and not run.timed_out and now - run.start >= s.timeout:
                    os.kill(run.pid, signal.SIGKILL)
                    run.timed_out = True
    finally:
        # An exception here (KeyboardInterrupt) must not leave workers behind.
        for run in running.values():
            try:
                os.kill(run.pid, signal.SIGKILL)
                os.waitpid(run.pid, 0)
            except OSError:
                pass
            if run.staging is not None:
                shutil.rmtree(run.staging, ignore_errors=True)
        sel.close()


def _default_workers() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def batch(inputs: Union[InputLike, Iterable[InputLike]], op: str = "split", *,
          out_dir: Optional[Union[str, "os.PathLike[str]"]] = None,
          pages: Optional[PagesLike] = None,
          every: int = 1, by_outline: Optional[int] = None, max_size: Optional[int] = None,
          name: Optional[str] = None, password: Optional[str] = None,
          password_file: Optional[Union[str, "os.PathLike[str]"]] = None, force: bool = False, strict: bool = False,
          workers: Optional[int] = None, timeout: float = DEFAULT_TIMEOUT,
          memory_limit: Optional[int] = DEFAULT_MEMORY_LIMIT, isolate: bool = True,
          on_result: Optional[Callable[[Result], None]] = None,
          full: bool = False, object_streams: Literal["preserve", "generate", "disable"] = "preserve",
          document_data: bool = True, threads: Optional[int] = None,
          lengths: Optional[Sequence[int]] = None, parts: Union[str, Sequence[Any], None] = None,
          at_blank: bool = False, at_barcode: Union[str, bool, None] = None, at_text: Optional[str] = None,
          keep_separators: bool = False, drop_blank: bool = False, ink_threshold: float = 0.005) -> List[Result]:
    """Runs op ("split", "extract" or "remove") over the inputs and returns
    one Result per input, in input order.

    inputs: paths, directories, (name, bytes) pairs or Input records (one of
      them alone is accepted too).
    op, pages: extract and remove take pages, as text of N, N-M and N-
      items ("1-3,7,5-"), as page numbers, or as a function of the page
      count.
    every, by_outline, max_size: how split cuts (one of them, or one of
      the following).
    lengths=[N, ...]: consecutive parts of these many pages, which must add
      up to each input's page count (else the input fails with
      "bad_page"); parts: a text 'PAGES;PAGES;...' as the command's
      --parts, or a sequence of parts as Document.split takes them (a
      part's text resolved against each input; one it cannot satisfy
      fails the input). at_blank, at_barcode, at_text, keep_separators,
      drop_blank, ink_threshold: the scanned-batch and text splits of
      Document.split, with their {barcode}, {match}, {match1}, ... in name;
      a name two parts of one input share fails that input.
    out_dir: the output root; None returns the outputs in Result.outputs.
    name: the command's name template ({relpath}, {reldir}, {stem} and the
      library's fields); default: the folder {relpath}/ with the library's
      names for split, {relpath}.pdf for extract and remove.
    password, password_file: the password of encrypted inputs, or the file
      whose first line it is ("-": standard input; at most
      PASSWORD_FILE_MAX_LINE bytes), read once before the workers start.
    force: replace existing outputs (otherwise such an input fails with
      "exists"); an output that is one of the inputs (a link to it
      too) is never replaced, and an input directory inside out_dir
      raises ValueError, as the command refuses them.
    strict: refuse damaged inputs (code "damaged") instead of repairing
      them; Result.repaired lists what was mended (or refused) either way.
    workers: inputs at a time (default: the usable cores).
    timeout, memory_limit: per input, in seconds and bytes (0 or None: none).
    isolate: True (default) runs each input in a forked process; False runs
      them on threads of this process (no protection from crashes and
      hangs, and no limits).
    on_result: called with each Result as it finishes.
    full, object_streams, document_data: the library's output options, as
      Document.extract takes them; threads (split only): worker threads of
      each input's split (default 1 here, since the inputs run in parallel).
    """
    if op not in ("split", "extract", "remove"):
        raise ValueError(f"op is 'split', 'extract' or 'remove', not {op!r}")
    if op != "split" and pages is None:
        raise ValueError(f"{op} needs pages")
    if isinstance(pages, str):
        texts.check_pages(pages)  # a malformed selection refuses the batch, as the tool's batch does
    if op == "split" and sum(x is not None for x in (by_outline, max_size)) + (every != 1) > 1:
        raise ValueError("every, by_outline and max_size exclude each other")
    if at_barcode is False:
        at_barcode = None
    if at_barcode is not None and not isinstance(at_barcode, (str, bool)):
        raise TypeError("at_barcode must be a regular expression (str) or True")
    if at_text is not None and not isinstance(at_text, str):
        raise TypeError("at_text must be a regular expression (str)")
    at = at_blank or at_barcode is not None
    modes: Dict[str, Any] = {k: v for k, v in (("lengths", lengths), ("parts", parts), ("at_text", at_text))
                             if v is not None}
    if at:
        modes.update(at_blank=at_blank, at_barcode=at_barcode)
    if op == "split" and (sum(x is not None for x in (by_outline, max_size)) + (every != 1) +
                          sum(x is not None for x in (lengths, parts, at_text)) + at) > 1:
        raise ValueError("give at most one of every, by_outline, max_size, lengths, parts, at_blank/at_barcode "
                         "and at_text")
    if (keep_separators or drop_blank) and not at:
        raise ValueError("keep_separators and drop_blank go with at_blank or at_barcode")
    if at:
        modes.update(keep_separators=keep_separators, drop_blank=drop_blank, ink_threshold=float(ink_threshold))
    if lengths is not None:
        modes["lengths"] = [operator.index(n) for n in lengths]
        if not modes["lengths"] or any(not 1 <= n <= 2 ** 31 - 1 for n in modes["lengths"]):
            raise ValueError(f"lengths are part sizes in pages from 1, not {list(lengths)!r}")
    if isinstance(parts, str):
        modes["parts"] = _split_parts_text(parts)
    elif parts is not None:
        if isinstance(parts, bytes):
            raise TypeError("parts must be a text 'PAGES;PAGES;...' or a sequence of parts")
        modes["parts"] = list(parts)
        for part in modes["parts"]:
            if isinstance(part, str):
                texts.check_pages(part)
    if password is not None and password_file is not None:
        raise ValueError("give password or password_file, not both")
    secret: Optional[Union[str, bytes]] = password
    if password_file is not None:
        secret = _read_password_file(password_file)
    if isinstance(inputs, (str, os.PathLike, Input)) or (
            isinstance(inputs, tuple) and len(inputs) == 2 and isinstance(inputs[1], (bytes, bytearray))):
        inputs = [inputs]  # type: ignore[list-item]
    split: Dict[str, Any] = {}
    if op == "split":
        if modes:
            split.update(modes)
        elif by_outline is not None:
            split["by_outline"] = by_outline
        elif max_size is not None:
            split["max_size"] = max_size
        else:
            split["every"] = every
    template = name if name is not None else ("{relpath}/" if op == "split" else "{relpath}.pdf")
    write: Dict[str, Any] = {"full": full, "object_streams": object_streams, "document_data": document_data}
    if op == "split":
        # The inputs run in parallel already: one thread each unless asked.
        write["threads"] = 1 if threads is None else threads
    settings = _Settings(op=op, pages=pages, split=split, write=write, template=template,
                         password=secret, strict=strict, force=force, timeout=float(timeout or 0),
                         memory_limit=int(memory_limit or 0))
    given: List[InputLike] = list(inputs)  # type: ignore[arg-type]
    if out_dir is not None:
        # Inputs inside the root would be outputs of earlier runs.
        root_real = os.path.realpath(out_dir)
        for item in given:
            if isinstance(item, (str, os.PathLike)) and os.path.isdir(item):
                d = os.path.realpath(item)
                if d == root_real or d.startswith(root_real.rstrip("/") + "/"):
                    raise ValueError(f"the input directory {os.fspath(item)} lies inside the output root "
                                     f"{os.fspath(out_dir).rstrip('/') or '/'}")
    items = expand_inputs(given, skip=out_dir)
    results: List[Optional[Result]] = [None] * len(items)

    def done(index: int, r: Result) -> None:
        results[index] = r
        if on_result is not None:
            on_result(r)

    # Placement, duplicates and template errors are settled here, before any work.
    work: List[Tuple[int, Input, Tuple[str, str]]] = []
    first_of: Dict[str, str] = {}
    for index, inp in enumerate(items):
        if inp.skip is not None:
            done(index, Result(input=inp.name, status="skipped", code=inp.skip[0], message=inp.skip[1]))
            continue
        if inp.relpath in first_of:
            done(index, _failure(inp, "duplicate", f"its outputs would take the place of those of {first_of[inp.relpath]}"))
            continue
        first_of[inp.relpath] = inp.name
        try:
            place = place_outputs(template, inp.relpath, literal=op != "split")
        except ValueError as e:
            done(index, _failure(inp, "bad_argument", str(e)))
            continue
        if op != "split" and not place[1]:
            done(index, _failure(inp, "bad_argument", f"the name template '{template}' gives no file name"))
            continue
        if out_dir is None:
            place = ("", place[1])
        work.append((index, inp, place))

    root = os.fspath(out_dir) if out_dir is not None else None
    input_ids = {ident for ident in (_identity(i.path) for i in items if i.path is not None) if ident is not None}
    committer = _Committer(root, force, settings, input_ids) if root is not None else None
    staging_root = None
    lock_fd = -1
    try:
        if root is not None:
            os.makedirs(os.path.join(root, STAGING_NAME), exist_ok=True)
            # A shared lock: the command takes it exclusively before it
            # clears the staging area, so it neither clears ours nor runs
            # into the same root at the same time.
            lock_fd = os.open(os.path.join(root, STAGING_NAME, "lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
            try:
                fcntl.flock(lock_fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
            except OSError as e:
                if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                    raise RuntimeError(f"a quirecut batch command is writing into {root}") from None
                raise
            staging_root = os.path.join(root, STAGING_NAME, f"py-{os.getpid()}-{uuid.uuid4().hex}")
            os.makedirs(staging_root)
        n_workers = max(1, workers if workers else _default_workers())
        if isolate:
            _run_isolated(work, settings, n_workers, staging_root, committer, done)
        else:
            def one(entry: Tuple[int, Input, Tuple[str, str]]) -> Tuple[int, Result, Optional[str], Tuple[str, str]]:
                index, inp, place = entry
                staging = os.path.join(staging_root, f"{index}") if staging_root is not None else None
                start = time.monotonic()
                r = _work(inp, settings, staging, place[1])
                r.seconds = time.monotonic() - start
                return index, r, staging, place

            with ThreadPoolExecutor(max_workers=n_workers) as pool:
                for index, r, staging, place in pool.map(one, work):
                    if r.ok and committer is not None and staging is not None:
                        r = committer.commit(r, staging, place)
                    if staging is not None:
                        shutil.rmtree(staging, ignore_errors=True)
                    done(index, r)
    finally:
        if staging_root is not None:
            shutil.rmtree(staging_root, ignore_errors=True)
        if lock_fd >= 0:
            os.close(lock_fd)
    return [r for r in results if r is not None]


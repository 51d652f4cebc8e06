"""Exceptions of the quirecut package, one per status of the library.

Every exception derives from QuirecutError and carries `.status` (a Status)
and `.message` (the library's English text, also str(e)). Where Python has
an exception for the same failure, the class derives from it too, so
`except FileNotFoundError` catches a missing input, `except ValueError` a
bad page number, and the OSError subclasses carry `.errno` and `.strerror`
when the system gave a reason. `.filename` names the file the failure is
about (the input for a failure to open or read it, the output or output
folder for a failure to write), as Python's own OSError does; None for a
document opened from bytes without a name.
"""

from __future__ import annotations

import enum
import os
from typing import Any, Dict, List, Optional, Tuple, Type


class Status(enum.IntEnum):
    """The library's status codes (quirecut_status)."""

    OK = 0
    NOT_FOUND = 1
    PERMISSION = 2
    IS_DIRECTORY = 3
    NOT_PDF = 4
    DAMAGED = 5
    PASSWORD_REQUIRED = 6
    WRONG_PASSWORD = 7
    UNSUPPORTED = 8
    BAD_PAGE = 9
    BAD_ARGUMENT = 10
    EXISTS = 11
    WRITE = 12
    NO_MEMORY = 13
    READ = 14
    NO_OUTLINE = 15
    CANCELLED = 16
    INTERNAL = 17


class QuirecutError(Exception):
    """A failed call of the quirecut library."""

    status: Status
    message: str
    filename: Optional[str]
    # What reading the input mended or refused (a failed strict open), as
    # Document.repaired names it; empty otherwise.
    repaired: Tuple[str, ...]
    # The outputs a failed split wrote before it stopped, as split returns them.
    written: List[Any]

    def __init__(self, message: str, status: Status = Status.INTERNAL, filename: Optional[str] = None) -> None:
        super().__init__(message)
        self.message = message
        self.status = status
        self.filename = filename
        self.repaired = ()
        self.written = []

    def __str__(self) -> str:
        return self.message


class NotFoundError(QuirecutError, FileNotFoundError):
    """The input, an output directory or a parent does not exist."""


class PermissionDeniedError(QuirecutError, PermissionError):
    """The system refused access."""


class DirectoryError(QuirecutError, IsADirectoryError):
    """A directory where a file was expected."""


class NotPDFError(QuirecutError):
    """The input is not a PDF file at all."""


class DamagedPDFError(QuirecutError):
    """A PDF whose catalog or page tree cannot be read."""


class PasswordError(QuirecutError):
    """The input is encrypted and was not opened: no password, or a wrong one."""


class PasswordRequiredError(PasswordError):
    """The input is encrypted and needs a password."""


class WrongPasswordError(PasswordError):
    """The password opens the input neither as user nor as owner."""


class UnsupportedError(QuirecutError):
    """An encryption method or feature that is not supported."""


class PageError(QuirecutError, ValueError):
    """A page out of range, an empty selection, or every page removed."""


class ArgumentError(QuirecutError, ValueError):
    """A malformed argument, option or name template."""


class OutputExistsError(QuirecutError, FileExistsError):
    """The output exists and may not be replaced, or is the input itself."""


class WriteError(QuirecutError, OSError):
    """An output could not be created or written."""


class OutOfMemoryError(QuirecutError, MemoryError):
    """Memory ran out."""


class ReadError(QuirecutError, OSError):
    """The input could not be read."""


class NoOutlineError(QuirecutError, ValueError):
    """Split by outline on a document without outline items."""


class CancelledError(QuirecutError):
    """The progress callback asked to stop; files written before stay."""


class InternalError(QuirecutError):
    """A failure inside the library that it could not classify."""


_BY_STATUS: Dict[Status, Type[QuirecutError]] = {
    Status.NOT_FOUND: NotFoundError,
    Status.PERMISSION: PermissionDeniedError,
    Status.IS_DIRECTORY: DirectoryError,
    Status.NOT_PDF: NotPDFError,
    Status.DAMAGED: DamagedPDFError,
    Status.PASSWORD_REQUIRED: PasswordRequiredError,
    Status.WRONG_PASSWORD: WrongPasswordError,
    Status.UNSUPPORTED: UnsupportedError,
    Status.BAD_PAGE: PageError,
    Status.BAD_ARGUMENT: ArgumentError,
    Status.EXISTS: OutputExistsError,
    Status.WRITE: WriteError,
    Status.NO_MEMORY: OutOfMemoryError,
    Status.READ: ReadError,
    Status.NO_OUTLINE: NoOutlineError,
    Status.CANCELLED: CancelledError,
    Status.INTERNAL: InternalError,
}


# The statuses of a failure to write an output; the others are about the input.
_OUTPUT_SIDE = frozenset((Status.EXISTS, Status.WRITE, Status.PERMISSION, Status.IS_DIRECTORY, Status.NOT_FOUND))


def error_for(status: int, message: str, sys_errno: int = 0, filename: Optional[str] = None,
              output: Optional[str] = None) -> QuirecutError:
    """The exception for a status and message of the library. filename is
    the input's name; output, when the call wrote to a path, that path: it
    becomes .filename of the statuses that are about the output."""
    try:
        st = Status(status)
    except ValueError:
        st = Status.INTERNAL
    cls = _BY_STATUS.get(st, InternalError)
    err = cls(message, st, output if output is not None and st in _OUTPUT_SIDE else filename)
    if isinstance(err, OSError) and sys_errno:
        err.errno = sys_errno
        err.strerror = os.strerror(sys_errno)
    return err


def exception_class(status: Status) -> Optional[Type[QuirecutError]]:
    """The class raised for a status (None for OK)."""
    return _BY_STATUS.get(status)

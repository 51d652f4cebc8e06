"""ctypes declarations of libquirecut_doc.so.1 (quirecut_doc.h).

The library is looked for, in this order:
  1. the file named by the environment variable QUIRECUT_DOC_LIBRARY (when
     set, only that file is tried);
  2. libquirecut_doc.so.1 next to this module (where `pip install ./python`
     puts the library it builds, and `cmake --install` with
     QUIRECUT_PYTHON_INSTALL_DIR links the installed one);
  3. libquirecut_doc.so.1 on the dynamic loader's search path.
It is loaded on first use; OSError reports that it cannot be found.

Functions are called through ctypes.CDLL, which releases the GIL for the
duration of each call.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import List, Optional, Tuple

ENV_LIBRARY = "QUIRECUT_DOC_LIBRARY"
SONAME = "libquirecut_doc.so.1"

c_int, c_int32, c_int64, c_size_t = ctypes.c_int, ctypes.c_int32, ctypes.c_int64, ctypes.c_size_t
c_char_p, c_void_p, c_uint32, c_uint64 = ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint64

TO_PATH, TO_FD, TO_MEMORY = 0, 1, 2
OBJSTM = {"preserve": 0, "generate": 1, "disable": 2}
OVERWRITE_REPLACE, OVERWRITE_REFUSE = 0, 1
EARLIER_SPLIT_REFUSE, EARLIER_SPLIT_REPLACE, EARLIER_SPLIT_IGNORE = 0, 1, 2

PROGRESS = ctypes.CFUNCTYPE(c_int, c_void_p, c_int64, c_int64)


class OpenOptions(ctypes.Structure):
    _fields_ = [("struct_size", c_size_t), ("password", c_char_p), ("force_scan", c_int), ("on_demand", c_int),
                ("strict", c_int)]


class WriteOptions(ctypes.Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("full", c_int),
        ("object_streams", c_int),
        ("document_data", c_int),
        ("name_template", c_char_p),
        ("overwrite", c_int),
        ("clean_stale", c_int),
        ("progress", PROGRESS),
        ("progress_user", c_void_p),
        ("threads", c_int),
        ("earlier_split", c_int),
        ("outline", c_int),
        ("info_from", c_int),
    ]


OUTLINE = {"nested": 0, "flat": 1}


class AssembleItem(ctypes.Structure):
    _fields_ = [("doc", c_void_p), ("pages", ctypes.POINTER(c_int32)), ("count", c_size_t),
                ("rotations", ctypes.POINTER(c_int32)), ("rotation", c_int32)]


class Target(ctypes.Structure):
    _fields_ = [("kind", c_int), ("path", c_char_p), ("fd", c_int), ("data", c_void_p), ("size", c_size_t)]


class File(ctypes.Structure):
    _fields_ = [
        ("name", c_char_p),
        ("path", c_char_p),
        ("data", c_void_p),
        ("size", c_uint64),
        ("first", c_int32),
        ("last", c_int32),
        ("pages", c_int32),
        ("title", c_char_p),
    ]


class FileList(ctypes.Structure):
    _fields_ = [("count", c_size_t), ("files", ctypes.POINTER(File))]


class Part(ctypes.Structure):
    _fields_ = [("pages", ctypes.POINTER(c_int32)), ("count", c_size_t), ("title", c_char_p)]


class OutlineItem(ctypes.Structure):
    _fields_ = [("level", c_int32), ("title", c_char_p), ("page", c_int32)]


c_double = ctypes.c_double


class AnalysisOptions(ctypes.Structure):
    _fields_ = [("struct_size", c_size_t), ("ink_threshold", c_double), ("dark_below", c_int), ("barcodes", c_int)]


class Barcode(ctypes.Structure):
    _fields_ = [("type", c_char_p), ("text", c_char_p)]


class PageInfo(ctypes.Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("blank", c_int),
        ("ink_ratio", c_double),
        ("images_judged", c_int32),
        ("images_unjudged", c_int32),
        ("text_shown", c_int),
        ("vector_marks", c_int),
        ("barcode_count", c_size_t),
        ("barcodes", ctypes.POINTER(Barcode)),
        ("note_count", c_size_t),
        ("notes", ctypes.POINTER(c_char_p)),
    ]


class SplitAtOptions(ctypes.Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("at_blank", c_int),
        ("at_barcode", c_char_p),
        ("keep_separators", c_int),
        ("drop_blank", c_int),
        ("ink_threshold", c_double),
        ("dark_below", c_int),
        ("at_text", c_char_p),
    ]


_SIGNATURES = {
    "quirecut_status_name": ([c_int], c_char_p),
    "quirecut_status_code": ([c_int], c_char_p),
    "quirecut_doc_version": ([], c_char_p),
    "quirecut_open_options_init": ([ctypes.POINTER(OpenOptions)], None),
    "quirecut_write_options_init": ([ctypes.POINTER(WriteOptions)], None),
    "quirecut_doc_new": ([], c_void_p),
    "quirecut_doc_free": ([c_void_p], None),
    "quirecut_doc_open_file": ([c_void_p, c_char_p, ctypes.POINTER(OpenOptions)], c_int),
    "quirecut_doc_open_memory": ([c_void_p, c_void_p, c_size_t, c_char_p, ctypes.POINTER(OpenOptions)], c_int),
    "quirecut_doc_page_count": ([c_void_p], c_int32),
    "quirecut_doc_count_file": ([c_void_p, c_char_p, ctypes.POINTER(OpenOptions), ctypes.POINTER(c_int32)], c_int),
    "quirecut_doc_status": ([c_void_p], c_int),
    "quirecut_doc_error": ([c_void_p], c_char_p),
    "quirecut_doc_sys_errno": ([c_void_p], c_int),
    "quirecut_doc_repairs": ([c_void_p], c_uint32),
    "quirecut_repair_name": ([c_uint32], c_char_p),
    "quirecut_repair_text": ([c_uint32], c_char_p),
    "quirecut_doc_encryption": ([c_void_p, ctypes.POINTER(c_int), ctypes.POINTER(c_int), ctypes.POINTER(c_uint32)], c_int),
    "quirecut_doc_extract": ([c_void_p, ctypes.POINTER(c_int32), c_size_t, ctypes.POINTER(WriteOptions),
                              ctypes.POINTER(Target)], c_int),
    "quirecut_doc_remove": ([c_void_p, ctypes.POINTER(c_int32), c_size_t, ctypes.POINTER(WriteOptions),
                             ctypes.POINTER(Target)], c_int),
    "quirecut_doc_assemble": ([c_void_p, ctypes.POINTER(AssembleItem), c_size_t, ctypes.POINTER(WriteOptions),
                               ctypes.POINTER(Target)], c_int),
    "quirecut_free": ([c_void_p], None),
    "quirecut_file_list_free": ([ctypes.POINTER(FileList)], None),
    "quirecut_doc_split": ([c_void_p, c_int32, c_char_p, ctypes.POINTER(WriteOptions),
                            ctypes.POINTER(ctypes.POINTER(FileList))], c_int),
    "quirecut_doc_split_outline": ([c_void_p, c_int, c_char_p, ctypes.POINTER(WriteOptions),
                                    ctypes.POINTER(ctypes.POINTER(FileList))], c_int),
    "quirecut_doc_split_size": ([c_void_p, c_uint64, c_char_p, ctypes.POINTER(WriteOptions),
                                 ctypes.POINTER(ctypes.POINTER(FileList))], c_int),
    "quirecut_doc_split_parts": ([c_void_p, ctypes.POINTER(Part), c_size_t, c_char_p, ctypes.POINTER(WriteOptions),
                                  ctypes.POINTER(ctypes.POINTER(FileList))], c_int),
    "quirecut_parse_pages": ([c_char_p, c_int32, ctypes.POINTER(ctypes.POINTER(c_int32)), ctypes.POINTER(c_size_t),
                              ctypes.POINTER(c_void_p)], c_int),
    "quirecut_split_directory": ([c_char_p, c_char_p, c_char_p, ctypes.c_int64, c_int, ctypes.POINTER(c_void_p)], c_int),
    "quirecut_split_name_matches": ([c_char_p, c_char_p, c_char_p], c_int),
    "quirecut_parse_size": ([c_char_p, ctypes.POINTER(c_uint64), ctypes.POINTER(c_void_p)], c_int),
    "quirecut_doc_outline": ([c_void_p, ctypes.POINTER(ctypes.POINTER(OutlineItem)), ctypes.POINTER(c_size_t)], c_int),
    "quirecut_outline_free": ([ctypes.POINTER(OutlineItem)], None),
    "quirecut_doc_page_labels": ([c_void_p, ctypes.POINTER(ctypes.POINTER(c_char_p)), ctypes.POINTER(c_size_t)],
                                 c_int),
    "quirecut_page_labels_free": ([ctypes.POINTER(c_char_p)], None),
    "quirecut_analysis_options_init": ([ctypes.POINTER(AnalysisOptions)], None),
    "quirecut_doc_page_info": ([c_void_p, c_int32, ctypes.POINTER(AnalysisOptions), ctypes.POINTER(PageInfo)], c_int),
    "quirecut_page_info_free": ([ctypes.POINTER(PageInfo)], None),
    "quirecut_doc_page_text": ([c_void_p, c_int32, ctypes.POINTER(c_void_p), ctypes.POINTER(c_size_t)], c_int),
    "quirecut_split_at_options_init": ([ctypes.POINTER(SplitAtOptions)], None),
    "quirecut_doc_split_at": ([c_void_p, ctypes.POINTER(SplitAtOptions), c_char_p, ctypes.POINTER(WriteOptions),
                               ctypes.POINTER(ctypes.POINTER(FileList))], c_int),
}

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_lib_path: Optional[str] = None


def _candidates() -> Tuple[List[str], bool]:
    explicit = os.environ.get(ENV_LIBRARY)
    if explicit:
        return [explicit], True
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), SONAME)
    return ([beside] if os.path.exists(beside) else []) + [SONAME], False


def library() -> ctypes.CDLL:
    """The loaded library; loads and declares it on first use."""
    global _lib, _lib_path
    with _lock:
        if _lib is not None:
            return _lib
        candidates, explicit = _candidates()
        errors = []
        for path in candidates:
            try:
                lib = ctypes.CDLL(path)
            except OSError as e:
                errors.append(str(e))
                continue
            for name, (args, result) in _SIGNATURES.items():
                fn = getattr(lib, name)
                fn.argtypes = args
                fn.restype = result
            _lib, _lib_path = lib, path
            return lib
        where = ("%s=%s" % (ENV_LIBRARY, candidates[0])) if explicit else ", ".join(candidates)
        raise OSError("cannot load the quirecut document library (tried %s): %s; set %s to the path of %s, "
                      "or install the package with its libraries: pip install --no-build-isolation ./python "
                      "(see the README)" % (where, "; ".join(errors), ENV_LIBRARY, SONAME))


def repair_names(bits: int) -> Tuple[str, ...]:
    """The words of the QUIRECUT_REPAIR_* bits set in bits, lowest bit first."""
    lib = library()
    names = []
    bit = 1
    while bit <= bits:
        if bits & bit:
            name = lib.quirecut_repair_name(bit)
            if name is not None:
                names.append(name.decode("ascii"))
        bit <<= 1
    return tuple(names)


def library_path() -> str:
    """The path or name under which the library was loaded."""
    library()
    assert _lib_path is not None
    return _lib_path

"""Fixtures of the batch tests: small PDFs written here, bad inputs, and
independent checks of the outputs with qpdf."""
from __future__ import annotations

import os
import shutil
import subprocess
import unittest
from pathlib import Path
from typing import Dict, List, Sequence


def pdf_bytes(pages: int, label: str = "Page", blank: Sequence[int] = ()) -> bytes:
    """A plain PDF of the given pages (catalog, page tree, a font, a page
    and a content stream per page, a classic cross-reference table); the
    pages numbered in blank have an empty content stream."""
    objects: List[bytes] = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    kids = " ".join(f"{4 + 2 * i} 0 R" for i in range(pages))
    objects.append(f"<< /Type /Pages /Kids [{kids}] /Count {pages} /MediaBox [0 0 612 792] >>".encode())
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i in range(pages):
        objects.append(f"<< /Type /Page /Parent 2 0 R /Contents {5 + 2 * i} 0 R "
                       f"/Resources << /Font << /F1 3 0 R >> >> >>".encode())
        text = f"BT /F1 24 Tf 72 {700 - 10 * (i % 50)} Td ({label} {i + 1}) Tj ET".encode()
        if i + 1 in blank:
            text = b""
        objects.append(b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream")
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for num, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def damaged_bytes() -> bytes:
    """A PDF whose catalog names a page tree that is not there."""
    body = b"<< /Type /Catalog /Pages 9 0 R >>"
    out = b"%PDF-1.7\n"
    off = len(out)
    out += b"1 0 obj\n" + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 2\n0000000000 65535 f \n%010d 00000 n \n" % off
    out += b"trailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return out


def tools_required() -> bool:
    return os.environ.get("QUIRECUT_REQUIRE_TOOLS") == "1"


def need_tool(case: unittest.TestCase, name: str) -> None:
    if shutil.which(name) is None:
        if tools_required():
            case.fail(f"required tool missing: {name}")
        case.skipTest(f"tool not installed, check skipped: {name}")


def write_good_inputs(root: Path, count: int) -> List[Path]:
    paths = []
    for i in range(count):
        sub = ["", "sub/", "sub/deeper/"][i % 3]
        p = root / f"{sub}good{i}.pdf"
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(pdf_bytes(1 + i % 5, f"Input {i} page"))
        paths.append(p)
    return paths


def write_bad_inputs(root: Path) -> Dict[str, str]:
    """Bad inputs below root/bad, by relpath, with the code each must fail
    with (alternatives separated by "|"). The hang, crash and hog inputs are good PDFs that the test hooks
    (QUIRECUT_BATCH_TEST_HOOK) turn bad."""
    bad = root / "bad"
    bad.mkdir(parents=True, exist_ok=True)
    (bad / "damaged.pdf").write_bytes(damaged_bytes())
    (bad / "notpdf.pdf").write_bytes(b"GIF89a this is an image, not a document\n")
    plain = bad / "plain.tmp"
    plain.write_bytes(pdf_bytes(3))
    subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--", str(plain), str(bad / "encrypted.pdf")],
                   check=True)
    plain.unlink()
    for name in ("hang", "crash", "hog"):
        (bad / f"{name}.pdf").write_bytes(pdf_bytes(2))
    # An encrypted input needs its password; a library without decryption
    # refuses it as unsupported.
    return {"bad/damaged": "damaged", "bad/notpdf": "not_pdf", "bad/encrypted": "password_required|unsupported",
            "bad/hang": "timeout", "bad/crash": "crashed", "bad/hog": "no_memory"}


TEST_HOOKS = "hang:hang.pdf,crash:crash.pdf,alloc:hog.pdf"


def npages(path: Path) -> int:
    out = subprocess.run(["qpdf", "--show-npages", str(path)], capture_output=True, text=True)
    return int(out.stdout) if out.returncode == 0 else -1


def qpdf_check(path: Path) -> str:
    """"" when qpdf --check passes the file, else qpdf's output."""
    out = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    return "" if out.returncode == 0 else f"{path}: {out.stdout}{out.stderr}"


def tree(root: Path) -> Dict[str, bytes]:
    """Every file below root by relative path, with its bytes; the staging
    area is left out."""
    files = {}
    for p in sorted(root.rglob("*")):
        rel = p.relative_to(root).as_posix()
        if rel.startswith(".quirecut-batch") or not p.is_file():
            continue
        files[rel] = p.read_bytes()
    return files

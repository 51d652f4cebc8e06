#!/usr/bin/python3
"""Generates the batch benchmark's corpus: many PDF inputs of mixed sizes in
a nested directory tree, a few large ones, and a few damaged and hostile
ones, from a fixed seed (the same corpus on every run).

    /usr/bin/python3 bench/batch/make_corpus.py OUT_DIR [--count 1200] [--seed 18]

Mix (of --count): 85 % small text documents (1-12 pages), 12 % medium ones
(20-150 pages, an image on every third page), about 1 % large ones (500-2000
pages), the rest damaged or hostile: truncated files, garbage, a missing
cross-reference table, a page-tree cycle, a /Count far above the pages
present, deeply nested arrays, a wrong stream /Length, an empty file, and
encrypted files (needing qpdf). One in eight of the small and medium ones
is rewritten with object streams by qpdf. Writes OUT_DIR/manifest.json
with each input's kind and page count.
"""
from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import subprocess
import zlib
from pathlib import Path
from typing import List, Tuple


def build_pdf(pages: int, rng: random.Random, image_every: int = 0, label: str = "") -> bytes:
    """A PDF of text pages (and images every image_every pages) with a
    classic cross-reference table."""
    objects: List[bytes] = []

    def add(body: bytes) -> int:
        objects.append(body)
        return len(objects)

    def stream(dict_extra: bytes, data: bytes) -> int:
        return add(b"<< " + dict_extra + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")

    catalog = add(b"")
    tree = add(b"")
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = []
    words = ["archive", "record", "scan", "page", "invoice", "letter", "report", "exhibit", "folio", "index"]
    for i in range(pages):
        lines = [f"BT /F1 11 Tf 72 {760 - 14 * k} Td ({label} {i + 1}: " +
                 " ".join(rng.choice(words) for _ in range(8)) + ") Tj ET" for k in range(rng.randint(10, 40))]
        resources = b"/Font << /F1 %d 0 R >>" % font
        if image_every and i % image_every == 0:
            w, h = rng.choice([(64, 64), (96, 128), (160, 120)])
            pixels = bytes(rng.getrandbits(8) for _ in range(w * h * 3 // 4)) * 1 + bytes(w * h * 3 // 4 * 3)
            img = stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                         b"/BitsPerComponent 8 /Filter /FlateDecode" % (w, h), zlib.compress(pixels[: w * h * 3]))
            resources += b" /XObject << /Im1 %d 0 R >>" % img
            lines.append("q 200 0 0 150 300 100 cm /Im1 Do Q")
        content = stream(b"/Filter /FlateDecode", zlib.compress("\n".join(lines).encode()))
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /Contents %d 0 R /Resources << %s >> >>"
                        % (tree, content, resources)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objects[tree - 1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) +
                         b"] /Count %d /MediaBox [0 0 612 792] >>" % pages)
    return serialize(objects, catalog)


def serialize(objects: List[bytes], root: int, xref: bool = True) -> bytes:
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for num, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    start = len(out)
    if xref:
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
        for off in offsets:
            out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, root, start)
    return bytes(out)


def hostile(kind: str, rng: random.Random) -> bytes:
    good = build_pdf(4, rng, label=kind)
    if kind == "truncated":
        return good[: len(good) // 2]
    if kind == "garbage":
        return bytes(rng.getrandbits(8) for _ in range(20000))
    if kind == "no-xref":
        return good[: good.rfind(b"xref\n")] + b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"
    if kind == "empty":
        return b""
    if kind == "cycle":
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
                b"<< /Type /Pages /Kids [2 0 R 4 0 R] /Parent 2 0 R /Count 2 >>",
                b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 10] >>"]
        return serialize(objs, 1)
    if kind == "count-lie":
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1000000000 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"]
        return serialize(objs, 1)
    if kind == "deep":
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /X " + b"[" * 100000 + b"]" * 100000 + b" >>"]
        return serialize(objs, 1)
    if kind == "bad-length":
        return good.replace(b"/Length ", b"/Length 9", 3)
    raise ValueError(kind)


HOSTILE = ["truncated", "garbage", "no-xref", "empty", "cycle", "count-lie", "deep", "bad-length"]


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=1200)
    ap.add_argument("--seed", type=int, default=18)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    out = Path(args.out)
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    have_qpdf = shutil.which("qpdf") is not None
    manifest = []
    n_large = max(3, args.count // 100)
    n_bad = max(len(HOSTILE) + 2, args.count // 50)
    n_medium = args.count * 12 // 100
    n_small = args.count - n_large - n_bad - n_medium
    plan: List[Tuple[str, int]] = ([("small", rng.randint(1, 12)) for _ in range(n_small)] +
                                   [("medium", rng.randint(20, 150)) for _ in range(n_medium)] +
                                   [("large", rng.randint(500, 2000)) for _ in range(n_large)])
    rng.shuffle(plan)
    for i, (kind, pages) in enumerate(plan):
        sub = out / f"box{i % 10:02d}" / f"folder{(i // 10) % 7}"
        sub.mkdir(parents=True, exist_ok=True)
        path = sub / f"doc{i:05d}.pdf"
        data = build_pdf(pages, rng, image_every=3 if kind == "medium" else 40 if kind == "large" else 0,
                         label=f"doc {i}")
        path.write_bytes(data)
        objstm = have_qpdf and kind != "large" and rng.random() < 0.125
        if objstm:
            tmp = path.with_suffix(".tmp")
            subprocess.run(["qpdf", "--object-streams=generate", str(path), str(tmp)], check=True)
            tmp.replace(path)
        manifest.append({"path": str(path.relative_to(out)), "kind": kind, "pages": pages, "object_streams": objstm})
    bad = out / "damaged"
    bad.mkdir()
    for k in range(n_bad):
        kind = HOSTILE[k % len(HOSTILE)]
        path = bad / f"{kind}-{k:03d}.pdf"
        path.write_bytes(hostile(kind, rng))
        manifest.append({"path": str(path.relative_to(out)), "kind": "hostile:" + kind, "pages": 0})
    if have_qpdf:
        for k in range(2):
            plain = bad / f"plain-{k}.tmp"
            plain.write_bytes(build_pdf(3, rng))
            path = bad / f"encrypted-{k}.pdf"
            subprocess.run(["qpdf", "--encrypt", "secret", "owner", "256", "--", str(plain), str(path)], check=True)
            plain.unlink()
            manifest.append({"path": str(path.relative_to(out)), "kind": "hostile:encrypted", "pages": 0})
    (out / "manifest.json").write_text(json.dumps(manifest, indent=0))
    total = sum(m["pages"] for m in manifest)
    size = sum((out / m["path"]).stat().st_size for m in manifest)
    print(f"{len(manifest)} inputs, {total} pages, {size / 1e6:.1f} MB in {out}")


if __name__ == "__main__":
    main()

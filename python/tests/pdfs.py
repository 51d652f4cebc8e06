"""Small PDF files built for the tests: plain pages showing "Page i", and
the same with an outline."""

from typing import Dict, List, Optional, Tuple


def make_pdf(n: int, outline: Optional[List[Tuple[str, int]]] = None) -> bytes:
    """A PDF of n pages whose page i shows the text "Page i", with a correct
    classic cross-reference table; outline: top-level items (title, page)."""
    objects: Dict[int, bytes] = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
                                 3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = b" ".join(b"%d 0 R" % (2 + 2 * i) for i in range(1, n + 1))
    objects[2] = (b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] "
                  b"/Resources << /Font << /F1 3 0 R >> >> >>" % (kids, n))
    for i in range(1, n + 1):
        content = b"BT /F1 24 Tf 72 700 Td (Page %d) Tj ET" % i
        objects[2 + 2 * i] = b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (3 + 2 * i)
        objects[3 + 2 * i] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)
    if outline:
        base = 2 * n + 10
        objects[1] = b"<< /Type /Catalog /Pages 2 0 R /Outlines %d 0 R >>" % base
        objects[base] = b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (
            base + 1, base + len(outline), len(outline))
        for k, (title, page) in enumerate(outline):
            num = base + 1 + k
            body = b"<< /Title (%s) /Parent %d 0 R /Dest [%d 0 R /Fit]" % (title.encode("latin-1"), base, 2 + 2 * page)
            if k > 0:
                body += b" /Prev %d 0 R" % (num - 1)
            if k + 1 < len(outline):
                body += b" /Next %d 0 R" % (num + 1)
            objects[num] = body + b" >>"
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, objects[num])
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[num]) if num in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)

#!/usr/bin/env python3
"""Whole-process comparison of one-file-per-page splitting: time and bytes.

Makes the inputs, then for each, in the same run:
  - `quirecut split FILE DIR` (compact output, the tool's default),
  - `qpdf --split-pages FILE DIR/page.pdf`,
  - `mutool run` with a small script that writes one file per page,
  - the write floor: writing the bytes quirecut produced, from memory, to
    fresh files in a fresh directory.
Times are the median of several runs. Two tables are printed: times (with
ratios to quirecut and to the floor) and output sizes (total bytes, largest
and median file per tool, and the ratio of each peer's total to quirecut's).

Inputs:
  text_2000      2,000 pages of generated text, about 25 MB, one shared font
  text_10000     10,000 pages of generated text, about 12 MB
  text_2000_os   text_2000 rewritten by qpdf with object streams
  gs_text        a text document from PostScript through Ghostscript, its
                 embedded fonts shared by all pages (skipped without gs)
  real_10000     10,000 copies of the first page of a real PDF (--real FILE,
                 default a document from /usr/share/doc) put together by qpdf,
                 all sharing that page's resources
  images_20      20 pages whose 20 images of 50 KB sit in one inherited
                 /Resources, each page drawing its own: the case that needs
                 unused-resource pruning
Peers that are not installed are skipped with a note; nothing is installed
here.

Usage: bench/compare_split.py [--tool build/release/cli/quirecut] [--runs 3]
                              [--only NAME,...] [--real FILE]
"""
import argparse
import glob
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MUTOOL_SCRIPT = r"""
var doc = new PDFDocument(scriptArgs[0]);
var n = doc.countPages();
for (var i = 0; i < n; i++) {
  var out = new PDFDocument();
  out.graftPage(-1, doc, i);
  out.save(scriptArgs[1] + "/page_" + (i + 1) + ".pdf", "compress");
}
"""


def make_text_pdf(path, pages, page_bytes):
    """A plain PDF: catalog, page tree, one shared font, per page a page
    object and an uncompressed content stream of about page_bytes bytes."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}

    def obj(num, body):
        offsets[num] = len(out)
        out.extend(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    kids = b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages))
    obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Kids [%s] >>" % (pages, kids))
    obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    line = b"(The quick brown fox jumps over the lazy dog, page %d line %d.) Tj T*\n"
    for i in range(pages):
        body = bytearray(b"BT /F1 9 Tf 11 TL 36 756 Td\n")
        k = 0
        while len(body) < page_bytes:
            body.extend(line % (i + 1, k))
            k += 1
        body.extend(b"ET")
        obj(4 + 2 * i, b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> "
                       b"/Contents %d 0 R >>" % (5 + 2 * i))
        obj(5 + 2 * i, b"<< /Length %d >>\nstream\n" % len(body) + bytes(body) + b"\nendstream")
    size = 4 + 2 * pages
    xref = len(out)
    out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % size)
    for k in range(1, size):
        out.extend(b"%010d 00000 n \n" % offsets[k])
    out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))
    with open(path, "wb") as f:
        f.write(out)


def make_images_pdf(path, pages=20, image_bytes=50000):
    """pages pages under one node whose /Resources names every page's
    image; page i draws only image i. Image data is random (incompressible),
    stored uncompressed."""
    rng = random.Random(12)
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}

    def obj(num, body):
        offsets[num] = len(out)
        out.extend(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    side = int((image_bytes / 3) ** 0.5)
    xobjects = b" ".join(b"/Im%d %d 0 R" % (i + 1, 3 + pages * 2 + i) for i in range(pages))
    kids = b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(pages))
    obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Kids [%s] /Resources << /XObject << %s >> >> >>"
        % (pages, kids, xobjects))
    for i in range(pages):
        draw = b"q 400 0 0 400 100 200 cm /Im%d Do Q" % (i + 1)
        obj(3 + 2 * i, b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (4 + 2 * i))
        obj(4 + 2 * i, b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
    for i in range(pages):
        data = bytes(rng.getrandbits(8) for _ in range(side * side * 3))
        obj(3 + 2 * pages + i, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
            b"/BitsPerComponent 8 /Length %d >>\nstream\n" % (side, side, len(data)) + data + b"\nendstream")
    size = 3 + 3 * pages
    xref = len(out)
    out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % size)
    for k in range(1, size):
        out.extend(b"%010d 00000 n \n" % offsets[k])
    out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))
    with open(path, "wb") as f:
        f.write(out)


def make_gs_text_pdf(path, work, pages=300):
    """A text document through Ghostscript: PostScript pages of text in two
    fonts, embedded once and shared by every page."""
    ps = os.path.join(work, "text.ps")
    with open(ps, "w") as f:
        f.write("%!PS\n")
        for p in range(pages):
            f.write("/Times-Roman findfont 10 scalefont setfont\n")
            for line in range(60):
                f.write("36 %d moveto (Page %d line %d: pack my box with five dozen liquor jugs) show\n"
                        % (760 - 12 * line, p + 1, line))
            f.write("/Helvetica-Bold findfont 14 scalefont setfont 36 20 moveto (Footer %d) show showpage\n" % (p + 1))
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/prepress",
                    "-sOutputFile=" + path, ps], check=True)


def make_real_pdf(path, real, copies=10000):
    """copies copies of the first page of real, by qpdf."""
    subprocess.run(["qpdf", "--empty", "--pages", real, ",".join(["1"] * copies), "--", path], check=True)


def sizes(d):
    files = [os.path.getsize(f) for f in glob.glob(os.path.join(d, "*.pdf"))]
    if not files:
        return None
    return {"total": sum(files), "largest": max(files), "median": statistics.median(files), "count": len(files)}


def timed(cmd, runs, setup):
    times = []
    for _ in range(runs):
        setup()
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def write_floor(src_dir, runs, scratch):
    files = []
    for name in sorted(os.listdir(src_dir)):
        with open(os.path.join(src_dir, name), "rb") as f:
            files.append((name, f.read()))
    # The files just read are removed before timing, as every timed command
    # starts without the previous output: otherwise gigabytes of recently
    # written pages would still be cached and the floor's own writes would
    # be throttled earlier than any other command's.
    shutil.rmtree(src_dir)
    times = []
    for _ in range(runs):
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        t = time.perf_counter()
        for name, data in files:
            fd = os.open(os.path.join(scratch, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, data)
            os.close(fd)
        times.append(time.perf_counter() - t)
    shutil.rmtree(scratch, ignore_errors=True)
    return statistics.median(times), sum(len(d) for _, d in files)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default="build/release/cli/quirecut")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="", help="comma-separated input names")
    ap.add_argument("--real", default="",
                    help="a real PDF to copy pages of (default: the first PDF under /usr/share/doc)")
    args = ap.parse_args()
    if not args.real:
        found = sorted(glob.glob("/usr/share/doc/**/*.pdf", recursive=True))
        args.real = found[0] if found else ""
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        sys.exit("quirecut tool not found at %s (build the release preset first)" % tool)
    peers = {"qpdf": shutil.which("qpdf"), "mutool": shutil.which("mutool")}
    for name, found in peers.items():
        if not found:
            print("note: %s is not installed; its column is skipped" % name)
    only = set(filter(None, args.only.split(",")))

    with tempfile.TemporaryDirectory(prefix="quirecut-bench-") as work:
        def text(pages, page_bytes):
            return lambda path: make_text_pdf(path, pages, page_bytes)

        def objstm(path):
            plain = os.path.join(work, "plain_2000.pdf")
            make_text_pdf(plain, 2000, 12500)
            subprocess.run([peers["qpdf"], "--object-streams=generate", plain, path], check=True)
            os.remove(plain)

        inputs = [
            ("text_2000", text(2000, 12500), True),
            ("text_10000", text(10000, 1000), True),
            ("text_2000_os", objstm, bool(peers["qpdf"])),
            ("gs_text", lambda path: make_gs_text_pdf(path, work), bool(shutil.which("gs"))),
            ("real_10000", lambda path: make_real_pdf(path, args.real), bool(peers["qpdf"]) and os.path.exists(args.real)),
            ("images_20", make_images_pdf, True),
        ]
        script = os.path.join(work, "split.js")
        with open(script, "w") as f:
            f.write(MUTOOL_SCRIPT)
        rows = []
        for name, make, available in inputs:
            if only and name not in only:
                continue
            if not available:
                print("note: input %s cannot be made here; skipped" % name)
                continue
            src = os.path.join(work, name + ".pdf")
            make(src)
            out = os.path.join(work, "out")

            def fresh():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)

            pages = subprocess.run([tool, "count", src], capture_output=True, text=True).stdout.strip()
            row = {"doc": "%s (%s pages, %.1f MB)" % (name, pages, os.path.getsize(src) / 1e6), "size": {}}
            row["quirecut"] = timed([tool, "split", src, out], args.runs, fresh)
            row["size"]["quirecut"] = sizes(out)
            row["floor"], row["bytes"] = write_floor(out, args.runs, os.path.join(work, "floor"))
            if peers["qpdf"]:
                row["qpdf"] = timed([peers["qpdf"], "--split-pages", src, os.path.join(out, "page.pdf")],
                                    args.runs, fresh)
                row["size"]["qpdf"] = sizes(out)
            if peers["mutool"]:
                row["mutool"] = timed([peers["mutool"], "run", script, src, out], args.runs, fresh)
                row["size"]["mutool"] = sizes(out)
            shutil.rmtree(out, ignore_errors=True)
            os.remove(src)
            rows.append(row)

        print("| document | quirecut split | write floor | quirecut / floor | qpdf --split-pages | mutool | "
              "qpdf / quirecut | mutool / quirecut |")
        print("|---|---|---|---|---|---|---|---|")
        for r in rows:
            q = r["quirecut"]

            def cell(key):
                return "%.3f s" % r[key] if key in r else "skipped"

            def ratio(key):
                return "%.1fx" % (r[key] / q) if key in r else "-"

            print("| %s | %.3f s | %.3f s (%.1f MB) | %.2fx | %s | %s | %s | %s |" % (
                r["doc"], q, r["floor"], r["bytes"] / 1e6, q / r["floor"], cell("qpdf"), cell("mutool"),
                ratio("qpdf"), ratio("mutool")))

        print()
        print("| document | tool | files | total bytes | largest file | median file | total / quirecut's |")
        print("|---|---|---|---|---|---|---|")
        for r in rows:
            base = r["size"]["quirecut"]["total"]
            for t in ("quirecut", "qpdf", "mutool"):
                z = r["size"].get(t)
                if z is None:
                    continue
                print("| %s | %s | %d | %d | %d | %d | %.2fx |" % (
                    r["doc"], t, z["count"], z["total"], z["largest"], z["median"], z["total"] / base))


if __name__ == "__main__":
    main()

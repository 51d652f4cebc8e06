#!/usr/bin/env python3
"""Whole-process comparison of one-file-per-page splitting.

Generates two text documents (2,000 pages of about 25 MB, 10,000 pages of
about 10 MB), then times, in the same run:
  - `quirecut split FILE DIR` (compact output, the tool's default),
  - `qpdf --split-pages FILE DIR/page.pdf`,
  - `mutool run` with a small script that writes one file per page,
  - the write floor: writing the bytes quirecut produced, from memory, to
    fresh files in a fresh directory.
Each figure is the median of several runs. Peers that are not installed are
skipped with a note; nothing is installed here.

Usage: bench/compare_split.py [--tool build/release/cli/quirecut] [--runs 3]
"""
import argparse
import os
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
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        sys.exit("quirecut tool not found at %s (build the release preset first)" % tool)
    peers = {"qpdf": shutil.which("qpdf"), "mutool": shutil.which("mutool")}
    for name, found in peers.items():
        if not found:
            print("note: %s is not installed; its column is skipped" % name)

    with tempfile.TemporaryDirectory(prefix="quirecut-bench-") as work:
        rows = []
        for pages, page_bytes in ((2000, 12500), (10000, 1000)):
            src = os.path.join(work, "doc_%d.pdf" % pages)
            make_text_pdf(src, pages, page_bytes)
            mb = os.path.getsize(src) / 1e6
            out = os.path.join(work, "out")

            def fresh():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)

            row = {"doc": "%d pages, %.1f MB" % (pages, mb)}
            row["quirecut"] = timed([tool, "split", src, out], args.runs, fresh)
            row["floor"], row["bytes"] = write_floor(out, args.runs, os.path.join(work, "floor"))
            if peers["qpdf"]:
                row["qpdf"] = timed([peers["qpdf"], "--split-pages", src, os.path.join(out, "page.pdf")],
                                    args.runs, fresh)
            if peers["mutool"]:
                script = os.path.join(work, "split.js")
                with open(script, "w") as f:
                    f.write(MUTOOL_SCRIPT)
                row["mutool"] = timed([peers["mutool"], "run", script, src, out], args.runs, fresh)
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


if __name__ == "__main__":
    main()

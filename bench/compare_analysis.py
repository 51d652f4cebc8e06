#!/usr/bin/env python3
"""Page analysis speed on a scanned batch, against pdfimages extracting the
same images: pages a second of one core, and the ratio of times.

Makes a batch as a document scanner delivers it, in a temporary directory:
--docs documents of 1 to 6 pages, each behind a QR separator sheet (with
its blank back, scanned duplex), some pages with blank backs too, in all
--pages pages (300). Every page is one full-page scan of A4: gray JPEG at
200 dpi (/DCTDecode, 1654 x 2339) on even documents, bitonal CCITT G4 at
300 dpi (/CCITTFaxDecode, 2480 x 3508) on odd ones. Ghostscript renders the
pages (a dozen letter designs, the blank sheets with a faint grey ground,
specks and a dark strip at one edge, and the QR sheets from qrencode's EPS),
and the script writes the PDF around the coded images.

Then runs, alternately and each started fresh, --runs times (median shown):
  inspect   quirecut inspect F          (blank judgement, ink and barcodes)
  at-blank  quirecut split F DIR --at-blank --threads 1
  remove    quirecut remove F blank OUT (the blank pages as a selection)
  at-barcode  quirecut split F DIR --at-barcode='DOC-\\d+' --threads 1
                                      (the QR sheets as separators)
  pdfimages-all  pdfimages -all F DIR/i (the coded images, undecoded)
  pdfimages      pdfimages F DIR/i      (every image decoded to PGM/PBM)
and prints per task the median wall and CPU (user + system) time, pages a
second of CPU, and the ratio of its wall time to each pdfimages run's.
quirecut's analysis runs on one thread.

Usage: bench/compare_analysis.py [--tool build/release/cli/quirecut]
         [--runs 5] [--pages 300] [--docs 40] [--keep DIR]
"""
import argparse
import os
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

LETTER_LINES = [44, 38, 30, 22, 12, 6, 50, 26, 3, 34, 18, 41]


def gs(args, cwd):
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dNOSAFER", "-sPAPERSIZE=a4"] + args,
                   cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def letter_ps(k, lines):
    """A letter page of `lines` lines of 11-point text, design k."""
    out = ["/Helvetica findfont 11 scalefont setfont"]
    out.append("60 790 moveto /Helvetica-Bold findfont 16 scalefont setfont (Letter design %d) show" % k)
    out.append("/Helvetica findfont 11 scalefont setfont")
    for i in range(lines):
        words = "Dear customer, we write about your account number %d and the items below." % (1000 + 37 * k + i)
        out.append("60 %d moveto (%s) show" % (760 - 15 * i, words[: 40 + (i * 7 + k) % 38]))
    out.append("showpage")
    return "\n".join(out)


# A blank sheet as a scanner sees it: specks, a dark strip along the left
# edge (the sheet's shadow) and, in gray, a faint grey ground (a bitonal
# scan thresholds it away).
def blank_ps(ground):
    return (("0.93 setgray 0 0 595 842 rectfill " if ground else "") +
            "0.1 setgray 0 0 1.2 842 rectfill "
            "0 setgray 0 1 40 { /i exch def i 67 mul 31 add 595 mod i 113 mul 57 add 842 mod 0.6 0.6 rectfill } for "
            "showpage")


def render(work, ps_pages, device, dpi, prefix):
    """Renders PostScript pages to one file per page; returns the paths."""
    src = os.path.join(work, prefix + ".ps")
    with open(src, "w") as f:
        f.write("%!PS\n" + "\n".join(ps_pages) + "\n")
    extra = ["-dJPEGQ=75"] if device == "jpeggray" else ["-dMaxStripSize=0"]
    ext = "jpg" if device == "jpeggray" else "tif"
    gs(["-sDEVICE=" + device, "-r%d" % dpi] + extra + ["-sOutputFile=%s_%%03d.%s" % (prefix, ext), src], work)
    return [os.path.join(work, "%s_%03d.%s" % (prefix, i + 1, ext)) for i in range(len(ps_pages))]


def jpeg_size(data):
    """Width and height from a JPEG's SOF marker."""
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        m = data[i + 1]
        seg = struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + seg
    raise ValueError("no SOF marker")


def g4_strip(path):
    """Width, height and the single G4 strip of a little-endian TIFF."""
    with open(path, "rb") as f:
        t = f.read()
    if t[:2] != b"II":
        raise ValueError("not a little-endian TIFF")
    ifd = struct.unpack("<I", t[4:8])[0]
    n = struct.unpack("<H", t[ifd:ifd + 2])[0]
    tags = {}
    for k in range(n):
        tag, typ, cnt, val = struct.unpack("<HHII", t[ifd + 2 + 12 * k: ifd + 14 + 12 * k])
        if typ == 3 and cnt == 1:
            val &= 0xFFFF
        tags[tag] = (cnt, val)
    if tags[273][0] != 1:
        raise ValueError("TIFF of several strips")
    off, size = tags[273][1], tags[279][1]
    return tags[256][1], tags[257][1], t[off:off + size]


def make_batch(work, pages_wanted, docs):
    """Writes batch.pdf; returns its page count and the blank pages."""
    letters = [letter_ps(k, n) for k, n in enumerate(LETTER_LINES)]
    jpg_letters = render(work, letters, "jpeggray", 200, "lj")
    g4_letters = render(work, letters, "tiffg4", 300, "lg")
    jpg_blank = render(work, [blank_ps(True)], "jpeggray", 200, "bj")[0]
    g4_blank = render(work, [blank_ps(False)], "tiffg4", 300, "bg")[0]
    qr_ps = []
    for d in range(1, docs + 1):
        eps = os.path.join(work, "qr%d.eps" % d)
        subprocess.run(["qrencode", "-t", "EPS", "-o", eps, "DOC-%04d" % d], check=True)
        # The EPS ends with showpage: disabled while it runs.
        qr_ps.append("save /showpage {} def 220 500 translate 3 3 scale (%s) run restore "
                     "/Helvetica findfont 14 scalefont setfont 220 450 moveto (Separator DOC-%04d) show showpage"
                     % (eps, d))
    jpg_qr = render(work, qr_ps, "jpeggray", 200, "qj")
    g4_qr = render(work, qr_ps, "tiffg4", 300, "qg")

    def image(path):
        with open(path, "rb") as f:
            data = f.read()
        if path.endswith(".jpg"):
            w, h = jpeg_size(data)
            return (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                    b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>" % (w, h, len(data)), data)
        w, h, strip = g4_strip(path)
        return (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                b"/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns %d /Rows %d >> "
                b"/Length %d >>" % (w, h, w, h, len(strip)), strip)

    # The page sequence: per document its QR sheet and that sheet's blank
    # back, then its pages; blank backs follow some pages until the batch
    # has the pages wanted.
    lengths = [1 + (d * 5 + d // 3) % 6 for d in range(docs)]
    fixed = sum(lengths) + 2 * docs
    backs = max(0, pages_wanted - fixed)
    seq = []  # (path, blank)
    k = 0
    for d in range(docs):
        jpg = d % 2 == 0
        seq.append(((jpg_qr if jpg else g4_qr)[d], False))
        seq.append((jpg_blank if jpg else g4_blank, True))
        for p in range(lengths[d]):
            seq.append(((jpg_letters if jpg else g4_letters)[(d + p) % len(letters)], False))
            if backs > 0 and (k * 7) % 10 < 6:
                seq.append((jpg_blank if jpg else g4_blank, True))
                backs -= 1
            k += 1
    cache = {}
    path = os.path.join(work, "batch.pdf")
    with open(path, "wb") as f:
        offsets = {}
        pos = [0]

        def put(b):
            f.write(b)
            pos[0] += len(b)

        def obj(num, body):
            offsets[num] = pos[0]
            put(b"%d 0 obj\n" % num)
            put(body)
            put(b"\nendobj\n")

        put(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        n = len(seq)
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(n))
        obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 595 842] /Kids [%s] >>" % (n, kids))
        draw = b"q 595 0 0 842 0 0 cm /Im1 Do Q"
        for i, (img, _) in enumerate(seq):
            page, contents, im = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
            obj(page, b"<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 %d 0 R >> >> "
                      b"/Contents %d 0 R >>" % (im, contents))
            obj(contents, b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
            if img not in cache:
                cache[img] = image(img)
            d, data = cache[img]
            obj(im, d + b"\nstream\n" + data + b"\nendstream")
        size = 3 + 3 * n
        xref = pos[0]
        put(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for num in range(1, size):
            put(b"%010d 00000 n \n" % offsets[num])
        put(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))
    return path, len(seq), [i + 1 for i, (_, b) in enumerate(seq) if b]


FAILED = {}  # task -> the first failure's message


def run_timed(name, cmd, timeout):
    """Wall and CPU seconds of one fresh run; a failure is noted (an
    older build may judge no page blank, and remove then refuses)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0 and name not in FAILED:
        FAILED[name] = "exit %d: %s" % (r.returncode, r.stderr.decode(errors="replace").strip()[:200])
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", default="build/release/cli/quirecut")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pages", type=int, default=300)
    ap.add_argument("--docs", type=int, default=40)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--keep", default="", help="copy the batch to this path")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        sys.exit("quirecut tool not found at %s (build the release preset first)" % tool)
    for prog in ("gs", "qrencode", "pdfimages"):
        if not shutil.which(prog):
            sys.exit("%s is needed to make or time the batch" % prog)
    with tempfile.TemporaryDirectory(prefix="quirecut-bench-") as work:
        t = time.perf_counter()
        batch, pages, blanks = make_batch(work, args.pages, args.docs)
        print("batch: %d pages (%d blank), %.1f MB, made in %.1f s" %
              (pages, len(blanks), os.path.getsize(batch) / 1e6, time.perf_counter() - t))
        if args.keep:
            shutil.copy(batch, args.keep)
        # The analysis must find exactly the blank pages made.
        r = subprocess.run([tool, "inspect", "--json", batch], capture_output=True, text=True, check=True)
        import json
        found = [p["page"] for p in json.loads(r.stdout)["pages"] if p["blank"]]
        if found != blanks:
            print("warning: %d pages judged otherwise than made (blank sheets made: %d, judged blank: %d)" %
                  (len(set(found) ^ set(blanks)), len(blanks), len(found)))
        out = os.path.join(work, "out")

        def fresh():
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)

        tasks = {
            "inspect": [tool, "inspect", batch],
            "at-blank": [tool, "split", batch, out, "--at-blank", "--threads", "1", "--force"],
            "remove": [tool, "remove", batch, "blank", os.path.join(out, "kept.pdf"), "--force"],
            "at-barcode": [tool, "split", batch, out, "--at-barcode=DOC-\\d+", "--name", "{barcode}.pdf",
                           "--threads", "1", "--force"],
            "pdfimages-all": ["pdfimages", "-all", batch, os.path.join(out, "i")],
            "pdfimages": ["pdfimages", batch, os.path.join(out, "i")],
        }
        times = {k: [] for k in tasks}
        for _ in range(args.runs):
            for name, cmd in tasks.items():
                fresh()
                times[name].append(run_timed(name, cmd, args.timeout))
        med = {k: (statistics.median(w for w, _ in v), statistics.median(c for _, c in v)) for k, v in times.items()}
        print("\n%-14s %9s %9s %10s %12s %10s" % ("task", "wall s", "cpu s", "pages/s", "/ -all", "/ decoding"))
        for name, (wall, cpu) in med.items():
            print("%-14s %9.3f %9.3f %10.0f %12.2f %10.2f" % (
                name, wall, cpu, pages / cpu if cpu > 0 else 0, wall / med["pdfimages-all"][0],
                wall / med["pdfimages"][0]))
        print("\npages/s: pages over median CPU time (one thread); the last two columns: median wall time "
              "over pdfimages -all's and over pdfimages' (decoding).")
        for name, why in FAILED.items():
            print("note: %s failed (%s)" % (name, why))


if __name__ == "__main__":
    main()

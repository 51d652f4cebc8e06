#!/usr/bin/env python3
"""Whole-process comparison of every task of the tool against qpdf and mutool:
wall time, peak resident memory and output bytes.

Makes the inputs in a temporary directory, then for each input and each task
runs the tools alternately (quirecut, mutool, qpdf, quirecut, mutool, ...),
each started fresh as its own process, and reports the median of --runs runs.

Tasks (N is the page count):
  count    quirecut count F | mutool show F trailer/Root/Pages/Count
           | qpdf --show-npages F
  one      quirecut extract F 5 out.pdf | mutool merge -o out.pdf F 5
           | qpdf F --pages . 5 -- out.pdf
  range    the same with pages 5-14
  remove   quirecut remove F 5-14 out.pdf | mutool merge -o out.pdf F 1-4,15-N
           | qpdf F --pages . 1-4,15-z -- out.pdf
  split    quirecut split F DIR | mutool run (a script writing one file per
           page) | qpdf --split-pages F DIR/page.pdf
  every10  quirecut split F DIR --every 10 | the mutool script with chunks of
           10 | qpdf --split-pages=10 F DIR/page.pdf

Inputs, at each page count of --sizes:
  text_N       N pages of generated text (about 1 KB uncompressed content
               per page), one shared font, classic cross-reference table
  text_N_os    the same rewritten by qpdf --object-streams=generate
  images_N     N pages, each with its own /Resources naming one small image
               (24 x 24 RGB, random, uncompressed) that only it draws
  images_N_os  the same with object streams
  scans_P      P (--scan-pages, 456) scanned pages, about 130 MB: per page
               a full-page image (210 KB of random data behind a JPEG
               header, /DCTDecode) and a /PieceInfo dictionary in the page
               (a small one, and 2.6 MB on every 38th page: twelve at 456
               pages), made once whatever --sizes says
  scans_P_os   the same with object streams (about 110 MB)
Image inputs are made only up to --image-max pages.

The results are printed as tables, and drawn (with matplotlib, Debian's
python3-matplotlib, when it is there) as a chart at --chart: per task and
input, quirecut's time and bytes against each peer's (1 = the same).

quirecut writes its default (compact) output. A peer that is not installed
is skipped with a note. A run longer than --timeout seconds is stopped and
shown as such. Peak memory is the child's maximum resident set and CPU its
user and system time over all its threads (both by GNU time, which must be
at /usr/bin/time); CPU well above wall time means the work ran on several
cores.

With --base, a second build of the tool (an earlier commit's) runs in the
same alternation, and a table gives quirecut's time, CPU and peak memory
over that build's, task by task: the A/B comparison of a change.

Usage: bench/compare_tasks.py [--tool build/release/cli/quirecut] [--runs 5]
         [--sizes 1000,10000] [--image-max 10000] [--tasks count,one,...]
         [--kinds text,text_os,images,images_os] [--timeout 300]
         [--peers mutool,qpdf] [--scan-pages 456] [--chart compare_tasks.png]
         [--base OTHER_BUILD/cli/quirecut]
"""
import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TASKS = ["count", "one", "range", "remove", "split", "every10"]
KINDS = ["text", "text_os", "images", "images_os", "scans", "scans_os"]
TOOLS = ["quirecut", "mutool", "qpdf", "base"]
TIME = "/usr/bin/time"

# scriptArgs: input, output directory, pages per file.
MUTOOL_SCRIPT = r"""
var doc = new PDFDocument(scriptArgs[0]);
var dir = scriptArgs[1];
var every = parseInt(scriptArgs[2]);
var n = doc.countPages();
for (var i = 0, k = 1; i < n; i += every, k++) {
  var out = new PDFDocument();
  for (var j = i; j < i + every && j < n; j++)
    out.graftPage(-1, doc, j);
  out.save(dir + "/part_" + k + ".pdf", "compress");
}
"""


class Writer:
    """Appends numbered objects and writes a classic cross-reference table."""

    def __init__(self):
        self.out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        self.offsets = {}

    def obj(self, num, body):
        self.offsets[num] = len(self.out)
        self.out.extend(b"%d 0 obj\n" % num + body + b"\nendobj\n")

    def finish(self, path):
        size = max(self.offsets) + 1
        xref = len(self.out)
        self.out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for k in range(1, size):
            self.out.extend(b"%010d 00000 n \n" % self.offsets[k])
        self.out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))
        with open(path, "wb") as f:
            f.write(self.out)


def make_text_pdf(path, pages, page_bytes=1000):
    """Catalog, page tree, one shared font; per page a page object and an
    uncompressed content stream of about page_bytes bytes."""
    w = Writer()
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    kids = b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages))
    w.obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Kids [%s] >>" % (pages, kids))
    w.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    line = b"(The quick brown fox jumps over the lazy dog, page %d line %d.) Tj T*\n"
    for i in range(pages):
        body = bytearray(b"BT /F1 9 Tf 11 TL 36 756 Td\n")
        k = 0
        while len(body) < page_bytes:
            body.extend(line % (i + 1, k))
            k += 1
        body.extend(b"ET")
        w.obj(4 + 2 * i, b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> >> "
                         b"/Contents %d 0 R >>" % (5 + 2 * i))
        w.obj(5 + 2 * i, b"<< /Length %d >>\nstream\n" % len(body) + bytes(body) + b"\nendstream")
    w.finish(path)


def make_images_pdf(path, pages, side=24):
    """Per page a page object, a content stream drawing /Im1 and its own
    image (side x side RGB, random bytes, uncompressed). The images differ
    page to page, so no tool can share them."""
    rng = random.Random(7)
    w = Writer()
    w.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(pages))
    w.obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Kids [%s] >>" % (pages, kids))
    draw = b"q 400 0 0 400 100 200 cm /Im1 Do Q"
    n = side * side * 3
    for i in range(pages):
        page, contents, image = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
        w.obj(page, b"<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 %d 0 R >> >> "
                    b"/Contents %d 0 R >>" % (image, contents))
        w.obj(contents, b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
        data = rng.randbytes(n)
        w.obj(image, b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                     b"/BitsPerComponent 8 /Length %d >>\nstream\n" % (side, side, n) + data + b"\nendstream")
    w.finish(path)


def piece_info(rng, size):
    """An application data dictionary (/PieceInfo) of about size bytes, as
    layout programs keep per page: /LastModified and a /Private dictionary of
    numbered entries, each an array of coordinates and a name, compressing
    about as well as real ones (3 to 4 times)."""
    out = bytearray(b"<< /Designer << /LastModified (D:20240105120000Z) /Private << ")
    k = 0
    while len(out) < size:
        nums = b" ".join(b"%.3f" % (rng.random() * 1000) for _ in range(12))
        out.extend(b"/E%d << /P [%s] /N /Layer%d /V %d >>\n" % (k, nums, k % 37, rng.randrange(1 << 20)))
        k += 1
    out.extend(b">> >> >>")
    return bytes(out)


def make_scans_pdf(path, pages, image_bytes=210000, big_every=38, big_bytes=2600000, small_bytes=2000):
    """Scanned pages: per page a full-page image (image_bytes of random data
    behind a JPEG header, as /DCTDecode, so no tool can shrink it), a content
    stream drawing it, and a /PieceInfo dictionary in the page: a small one
    on most pages, and one of big_bytes on every big_every-th page (at 456
    pages, twelve of 2.6 MB: 31 MB of object text). With the defaults, 456
    pages make about 130 MB."""
    rng = random.Random(11)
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
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        kids = b" ".join(b"%d 0 R" % (3 + 3 * i) for i in range(pages))
        obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Kids [%s] >>" % (pages, kids))
        draw = b"q 612 0 0 792 0 0 cm /Im1 Do Q"
        for i in range(pages):
            page, contents, image = 3 + 3 * i, 4 + 3 * i, 5 + 3 * i
            info = piece_info(rng, big_bytes if i % big_every == big_every // 2 else small_bytes)
            obj(page, b"<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 %d 0 R >> >> "
                      b"/Contents %d 0 R /LastModified (D:20240105120000Z) /PieceInfo %s >>" % (image, contents, info))
            obj(contents, b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
            data = b"\xff\xd8\xff\xe0" + rng.randbytes(image_bytes - 6) + b"\xff\xd9"
            obj(image, b"<< /Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceRGB "
                       b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % len(data) + data +
                b"\nendstream")
        size = max(offsets) + 1
        xref = pos[0]
        put(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for k in range(1, size):
            put(b"%010d 00000 n \n" % offsets[k])
        put(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))


def commands(task, tool, exe, src, out, pages, script):
    """The command line of task for tool, and whether it writes a directory."""
    if tool == "base":
        tool = "quirecut"  # another build of the same tool
    if task == "count":
        return {"quirecut": [exe, "count", src],
                "mutool": [exe, "show", src, "trailer/Root/Pages/Count"],
                "qpdf": [exe, "--show-npages", src]}[tool], None
    if task in ("one", "range", "remove"):
        target = os.path.join(out, "out.pdf")
        q, m, p = {"one": ("5", "5", "5"),
                   "range": ("5-14", "5-14", "5-14"),
                   "remove": (None, "1-4,15-%d" % pages, "1-4,15-z")}[task]
        if tool == "quirecut":
            return ([exe, "remove", src, "5-14", target] if task == "remove"
                    else [exe, "extract", src, q, target]), target
        if tool == "mutool":
            return [exe, "merge", "-o", target, src, m], target
        return [exe, src, "--pages", ".", p, "--", target], target
    every = 1 if task == "split" else 10
    if tool == "quirecut":
        return [exe, "split", src, out] + ([] if every == 1 else ["--every", "10"]), out
    if tool == "mutool":
        return [exe, "run", script, src, out, str(every)], out
    return [exe, "--split-pages" if every == 1 else "--split-pages=10", src,
            os.path.join(out, "page.pdf")], out


def measure(cmd, timeout, stats):
    """Wall seconds, peak RSS in KB and CPU seconds (user and system, all
    threads) of one run of cmd, or None on timeout or failure (with the
    reason). The command runs under /usr/bin/time, a small process, because
    a child forked from this interpreter would start with the interpreter's
    resident set as its peak."""
    t = time.perf_counter()
    proc = subprocess.Popen([TIME, "-f", "%M %U %S", "-o", stats] + cmd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        return None, "> %g s" % timeout
    except BaseException:
        # Stopped from outside: the timed command goes too.
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        raise
    wall = time.perf_counter() - t
    code = proc.returncode
    # qpdf exits 3 for warnings with a written output; count that as done.
    if code != 0 and not (code == 3 and os.path.basename(cmd[0]) == "qpdf"):
        return None, "exit %d: %s" % (code, err.decode(errors="replace").strip()[-200:])
    with open(stats) as f:
        fields = f.read().split()[-3:]
    return (wall, int(fields[0]), float(fields[1]) + float(fields[2])), None


def output_bytes(target):
    if target is None or not os.path.exists(target):
        return None, None
    if os.path.isdir(target):
        files = [os.path.join(target, f) for f in os.listdir(target)]
        return sum(os.path.getsize(f) for f in files), len(files)
    return os.path.getsize(target), 1


def check_output(task, target, pages, qpdf):
    """A reason if the first output of a run does not hold the pages asked
    for: the number of files of a split, the page count (by qpdf) of a file."""
    if task == "count":
        return None
    if os.path.isdir(target):
        want = pages if task == "split" else (pages + 9) // 10
        got = len(os.listdir(target))
        return None if got == want else "%d files, not %d" % (got, want)
    want = {"one": 1, "range": 10, "remove": pages - 10}[task]
    if not qpdf:
        return None
    got = subprocess.run([qpdf, "--show-npages", target], capture_output=True, text=True).stdout.strip()
    return None if got == str(want) else "%s pages, not %d" % (got or "unreadable,", want)


def fmt_time(v):
    if v is None:
        return "-"
    if isinstance(v, str):
        return v
    return "%.3f s" % v if v < 10 else "%.1f s" % v


def fmt_ratio(a, b):
    if isinstance(a, float) and isinstance(b, float) and b > 0:
        return "%.2fx" % (a / b)
    return "-"


def fmt_mb(kb):
    return "%.1f MB" % (kb / 1024) if isinstance(kb, (int, float)) else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", default="build/release/cli/quirecut")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1000,10000", help="comma-separated page counts")
    ap.add_argument("--image-max", type=int, default=10000, help="largest image document, in pages")
    ap.add_argument("--tasks", default=",".join(TASKS))
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--timeout", type=float, default=300, help="seconds before one run is stopped")
    ap.add_argument("--peers", default="mutool,qpdf", help="comma-separated peers to run (qpdf still makes the _os inputs)")
    ap.add_argument("--scan-pages", type=int, default=456, help="pages of the scanned documents")
    ap.add_argument("--chart", default="compare_tasks.png", help="PNG chart of the ratios ('' for none)")
    ap.add_argument("--base", default="", help="another build of the tool, compared with --tool task by task")
    args = ap.parse_args()
    # A termination leaves through the normal path, removing the inputs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    exe = {"quirecut": os.path.abspath(args.tool), "mutool": shutil.which("mutool"), "qpdf": shutil.which("qpdf"),
           "base": os.path.abspath(args.base) if args.base else None}
    if args.base and not os.access(exe["base"], os.X_OK):
        sys.exit("base build of the tool not found at %s" % exe["base"])
    if not os.access(TIME, os.X_OK):
        sys.exit("GNU time is needed at %s for peak memory" % TIME)
    if not os.access(exe["quirecut"], os.X_OK):
        sys.exit("quirecut tool not found at %s (build the release preset first)" % exe["quirecut"])
    for name in ("mutool", "qpdf"):
        if not exe[name]:
            print("note: %s is not installed; its columns are skipped" % name)
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in ("mutool", "qpdf"):
            sys.exit("unknown peer %s (peers: mutool,qpdf)" % p)
    tools = [t for t in TOOLS if exe[t] and (t in ("quirecut", "base") or t in peers)]
    sizes = [int(s) for s in args.sizes.split(",") if s]
    tasks = [t for t in args.tasks.split(",") if t]
    kinds = [k for k in args.kinds.split(",") if k]
    for t in tasks:
        if t not in TASKS:
            sys.exit("unknown task %s (tasks: %s)" % (t, ",".join(TASKS)))
    for k in kinds:
        if k not in KINDS:
            sys.exit("unknown input kind %s (kinds: %s)" % (k, ",".join(KINDS)))

    rows = []
    with tempfile.TemporaryDirectory(prefix="quirecut-bench-") as work:
        script = os.path.join(work, "split.js")
        with open(script, "w") as f:
            f.write(MUTOOL_SCRIPT)
        inputs = [(pages, kind) for pages in sizes for kind in kinds if not kind.startswith("scans")]
        inputs += [(args.scan_pages, kind) for kind in kinds if kind.startswith("scans")]
        makers = {"text": make_text_pdf, "images": make_images_pdf, "scans": make_scans_pdf}
        if True:
            for pages, kind in inputs:
                base = kind.replace("_os", "")
                if base == "images" and pages > args.image_max:
                    continue
                name = "%s_%d%s" % (base, pages, "_os" if kind.endswith("_os") else "")
                src = os.path.join(work, name + ".pdf")
                t = time.perf_counter()
                plain = src if not kind.endswith("_os") else os.path.join(work, "plain.pdf")
                makers[base](plain, pages)
                if kind.endswith("_os"):
                    if not exe["qpdf"]:
                        print("note: %s needs qpdf to be made; skipped" % name)
                        os.remove(plain)
                        continue
                    subprocess.run([exe["qpdf"], "--object-streams=generate", plain, src], check=True)
                    os.remove(plain)
                label = "%s (%.1f MB)" % (name, os.path.getsize(src) / 1e6)
                print("# %s made in %.1f s" % (label, time.perf_counter() - t), file=sys.stderr, flush=True)
                for task in tasks:
                    samples = {tool: [] for tool in tools}
                    failed = {}
                    produced = {}
                    for _ in range(args.runs):
                        for tool in tools:
                            if tool in failed:
                                continue
                            out = os.path.join(work, "out")
                            shutil.rmtree(out, ignore_errors=True)
                            os.makedirs(out)
                            cmd, target = commands(task, tool, exe[tool], src, out, pages, script)
                            result, why = measure(cmd, args.timeout, os.path.join(work, "time.txt"))
                            if result is None:
                                failed[tool] = why
                                continue
                            samples[tool].append(result)
                            if tool not in produced:
                                produced[tool] = output_bytes(target)
                                wrong = check_output(task, target, pages, exe["qpdf"])
                                if wrong:
                                    print("note: %s %s on %s: %s" % (tool, task, name, wrong), file=sys.stderr)
                    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
                    row = {"task": task, "input": label, "name": name, "base": kind, "pages": pages}
                    for tool in tools:
                        if tool in failed:
                            row[tool] = failed[tool]
                            print("note: %s %s on %s: %s" % (tool, task, name, failed[tool]), file=sys.stderr)
                            continue
                        row[tool] = statistics.median(s[0] for s in samples[tool])
                        row[tool + "_rss"] = statistics.median(s[1] for s in samples[tool])
                        row[tool + "_cpu"] = statistics.median(s[2] for s in samples[tool])
                        row[tool + "_out"] = produced.get(tool, (None, None))
                    print("# %s %s: %s" % (task, name, "  ".join(
                        "%s %s" % (tool, fmt_time(row.get(tool))) for tool in tools)), file=sys.stderr, flush=True)
                    rows.append(row)
                os.remove(src)

    def cell(row, tool):
        return fmt_time(row.get(tool)) if tool in tools else "skipped"

    def out_cell(row, tool):
        z = row.get(tool + "_out")
        if not z or z[0] is None:
            return "-"
        return "%d" % z[0] if z[1] == 1 else "%d (%d files)" % z

    print("| task | input | quirecut | mutool | qpdf | quirecut / mutool | quirecut / qpdf | quirecut CPU | "
          "peak RSS quirecut | peak RSS mutool | peak RSS qpdf |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["task"], r["input"], cell(r, "quirecut"), cell(r, "mutool"), cell(r, "qpdf"),
            fmt_ratio(r.get("quirecut"), r.get("mutool")), fmt_ratio(r.get("quirecut"), r.get("qpdf")),
            "%.2f s" % r["quirecut_cpu"] if "quirecut_cpu" in r else "-",
            fmt_mb(r.get("quirecut_rss")), fmt_mb(r.get("mutool_rss")), fmt_mb(r.get("qpdf_rss"))))

    if "base" in tools:
        print()
        print("| task | input | quirecut | base | quirecut / base | CPU quirecut | CPU base | CPU quirecut / base | "
              "peak RSS quirecut | peak RSS base |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for r in rows:
            print("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                r["task"], r["input"], cell(r, "quirecut"), cell(r, "base"),
                fmt_ratio(r.get("quirecut"), r.get("base")),
                "%.3f s" % r["quirecut_cpu"] if "quirecut_cpu" in r else "-",
                "%.3f s" % r["base_cpu"] if "base_cpu" in r else "-",
                fmt_ratio(r.get("quirecut_cpu"), r.get("base_cpu")),
                fmt_mb(r.get("quirecut_rss")), fmt_mb(r.get("base_rss"))))

    writing = [r for r in rows if r["task"] != "count"]
    if writing:
        print()
        print("| task | input | quirecut bytes | mutool bytes | qpdf bytes |")
        print("|---|---|---|---|---|")
        for r in writing:
            print("| %s | %s | %s | %s | %s |" % (r["task"], r["input"], out_cell(r, "quirecut"),
                                                   out_cell(r, "mutool"), out_cell(r, "qpdf")))

    # Per-page time of quirecut at the smallest and the largest size of each
    # input kind: a ratio near 1 means the time grows linearly with pages.
    growth = []
    for task in tasks:
        for kind in kinds:
            found = [r for r in rows if r["task"] == task and r["base"] == kind
                     and isinstance(r.get("quirecut"), float)]
            if len(found) < 2:
                continue
            lo = min(found, key=lambda r: r["pages"])
            hi = max(found, key=lambda r: r["pages"])
            a, b = lo["quirecut"] / lo["pages"], hi["quirecut"] / hi["pages"]
            growth.append((task, kind, lo["pages"], a, hi["pages"], b))
    if growth:
        print()
        print("| task | input kind | pages | quirecut per page | pages | quirecut per page | growth |")
        print("|---|---|---|---|---|---|---|")
        for task, kind, pa, a, pb, b in growth:
            print("| %s | %s | %d | %.2f us | %d | %.2f us | %.2fx |" % (task, kind, pa, a * 1e6, pb, b * 1e6, b / a))

    if args.chart:
        draw_chart(rows, [t for t in tools if t not in ("quirecut", "base")], args.chart)


def draw_chart(rows, peers, path):
    """Two panels, time and bytes: per task and input a bar per peer of
    quirecut's value over the peer's (below 1: quirecut takes less)."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import matplotlib.ticker
    except ImportError:
        print("note: matplotlib is not installed (python3-matplotlib); no chart", file=sys.stderr)
        return
    writing = [r for r in rows if isinstance(r.get("quirecut"), float)]
    if not writing or not peers:
        return
    labels = ["%s\n%s" % (r["task"], r["name"]) for r in writing]
    fig, axes = plt.subplots(2, 1, figsize=(max(8, 0.55 * len(writing) + 2), 8), sharex=True)
    width = 0.8 / len(peers)
    for ax, what in zip(axes, ("time", "bytes")):
        for j, peer in enumerate(peers):
            values = []
            for r in writing:
                if what == "time":
                    a, b = r.get("quirecut"), r.get(peer)
                else:
                    a = (r.get("quirecut_out") or (None,))[0]
                    b = (r.get(peer + "_out") or (None,))[0]
                ok = isinstance(a, (int, float)) and isinstance(b, (int, float)) and b > 0
                values.append(a / b if ok else 0)
            xs = [i + (j - (len(peers) - 1) / 2) * width for i in range(len(writing))]
            ax.bar(xs, values, width, label="quirecut / %s" % peer)
        ax.axhline(1.0, color="black", linewidth=0.8)
        ax.set_ylabel("%s, quirecut / peer" % what)
        ax.set_yscale("log")
        ax.yaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
        ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.legend(loc="upper right", fontsize=8)
        ax.grid(axis="y", alpha=0.3)
    axes[0].set_title("quirecut against its peers (below 1: quirecut takes less)")
    axes[1].set_xticks(range(len(writing)))
    axes[1].set_xticklabels(labels, rotation=90, fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    print("# chart written to %s" % path, file=sys.stderr)


if __name__ == "__main__":
    main()

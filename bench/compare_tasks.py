#!/usr/bin/env python3
"""Whole-process comparison of every task of the tool against qpdf and mutool:
wall time, peak resident memory and output bytes, each against its target,
the write floor of the multi-file splits, and the growth of the time with
the page count.

One run gives:
  1. the table: per input and task, each tool's median wall time, peak RSS
     and bytes written, with quirecut's ratios to the fastest peer (target:
     at most 0.5), to mutool's peak RSS (target: at most 1.5) and to qpdf's
     bytes (target: at most 1); a ratio that misses its target is marked
     with '!';
  2. the write floor of singles and chunks: a small C program (built with
     cc; a Python one where there is no compiler) that writes files of the
     very names and sizes quirecut wrote, one open, write and close each,
     into a fresh directory of the same file system; quirecut's time over
     the floor's has the target 1.5;
  3. the growth table: quirecut's time per page of count, one page and
     singles at each page count of --growth-sizes, on text and image
     documents with and without object streams; the largest size's time
     per page over the smallest's has the target 1.5 (linear or better);
  4. a chart (--chart, with Debian's python3-matplotlib) of quirecut's time
     and bytes over each peer's and its time over the write floor.

The tools run alternately (quirecut, mutool, qpdf, [floor], quirecut, ...),
each started fresh as its own process, and the median of --runs runs is
shown; a peer's run longer than --long seconds ends that peer's runs after
3 (the table says how many were taken). The peers write nothing from a
document of more than --peer-max-pages pages (10,000): at 100,000 pages one
run of qpdf's page selection or of mutool's split takes minutes, so there
only their count runs, and quirecut's time stands alone (and against the
write floor).

Tasks (N is the page count):
  count    quirecut count F | mutool show F trailer/Root/Pages/Count
           | qpdf --show-npages F
  one      quirecut extract F 5 out.pdf | mutool merge -o out.pdf F 5
           | qpdf F --pages . 5 -- out.pdf
  range    the same with pages 5-14
  remove   quirecut remove F 5-14 out.pdf | mutool merge -o out.pdf F 1-4,15-N
           | qpdf F --pages . 1-4,15-z -- out.pdf
  singles  quirecut split F DIR | mutool run (a script writing one file per
           page) | qpdf --split-pages F DIR/page.pdf
  chunks   quirecut split F DIR --every 10 | the mutool script with chunks of
           10 | qpdf --split-pages=10 F DIR/page.pdf

Inputs, made by this script and kept in --inputs (made again only when
missing, so a second run starts at once):
  text_N       N pages of generated text (about 1 KB uncompressed content
               per page), one shared font, classic cross-reference table
  text_N_os    the same rewritten by qpdf --object-streams=generate
  images_N     N pages, each with its own /Resources naming one small image
               (24 x 24 RGB, random, uncompressed) that only it draws
  images_N_os  the same with object streams
  scans_P      P (--scan-pages) scanned pages, about 132 MB at 456: per
               page a full-page image (210 KB of random data behind a JPEG
               header, /DCTDecode), a thumbnail (/Thumb, 7 KB), and in the
               page dictionary /LastModified and a /PieceInfo dictionary (a
               small one, and 2.6 MB on every 38th page: twelve at 456)
  scans_P_os   the same with object streams (about 112 MB)
The table's inputs are text and scans (--kinds) at --sizes; the growth
table's are text and images (--growth-kinds) at --growth-sizes.

quirecut writes its default (compact) output. A peer that is not installed
is skipped with a note. A run longer than --timeout seconds is stopped and
shown as such. Peak memory is the child's maximum resident set and CPU its
user and system time over all its threads (both by GNU time, which must be
at /usr/bin/time).

--quick: smaller sizes (tables at 2,000 and 10,000 pages, 114 scanned
pages, growth from 1,000 to 10,000 pages) and 3 runs: a couple of minutes.
The full run (5 runs; 2,000 to 100,000 pages, 456 scanned pages; growth
from 1,000 to 100,000) takes about a quarter of an hour once its inputs
are made.

Usage: bench/compare_tasks.py [--quick] [--tool build/release/cli/quirecut]
         [--runs 5] [--sizes 2000,10000,100000] [--kinds text,text_os,scans,scans_os]
         [--growth-sizes 1000,10000,100000] [--growth-kinds text,text_os,images,images_os]
         [--scan-pages 456] [--tasks count,one,...] [--peers mutool,qpdf]
         [--inputs DIR] [--peer-max-pages 10000] [--timeout 300] [--long 8]
         [--chart bench/compare_tasks.png]
"""
import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TASKS = ["count", "one", "range", "remove", "singles", "chunks"]
SPLITS = ("singles", "chunks")
KINDS = ["text", "text_os", "images", "images_os", "scans", "scans_os"]
TOOLS = ["quirecut", "mutool", "qpdf"]
GROWTH_TASKS = ["count", "one", "singles"]
TIME = "/usr/bin/time"
# Targets: quirecut's time over the fastest peer's, its peak RSS over
# mutool's, its bytes over qpdf's, a split's time over the write floor's,
# and the time per page at the largest size over the smallest's.
TARGET_TIME = 0.5
TARGET_RSS = 1.5
TARGET_BYTES = 1.0
TARGET_FLOOR = 1.5
TARGET_GROWTH = 1.5
# Bumped whenever a generator changes, so that cached inputs are made anew.
GENERATION = 2

FULL = {"sizes": "2000,10000,100000", "growth_sizes": "1000,10000,100000", "scan_pages": 456, "runs": 5}
QUICK = {"sizes": "2000,10000", "growth_sizes": "1000,10000", "scan_pages": 114, "runs": 3}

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

# The write floor: argv[1] a file of lines "SIZE NAME", argv[2] a
# directory; each file is created, written whole in one write and closed.
FLOOR_C = r"""
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv) {
    if (argc != 3) return 2;
    FILE *list = fopen(argv[1], "r");
    if (!list) return 2;
    size_t cap = 0;
    char *buf = NULL, name[4096], path[8192];
    unsigned long long size;
    while (fscanf(list, "%llu %4095s", &size, name) == 2) {
        if (size > cap) {
            free(buf);
            cap = size;
            buf = malloc(cap);
            if (!buf) return 3;
            memset(buf, 0x5a, cap);
        }
        snprintf(path, sizeof path, "%s/%s", argv[2], name);
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return 4;
        size_t done = 0;
        while (done < size) {
            ssize_t n = write(fd, buf + done, size - done);
            if (n <= 0) return 5;
            done += (size_t)n;
        }
        if (close(fd) != 0) return 6;
    }
    return 0;
}
"""

FLOOR_PY = r"""
import os, sys
buf = b""
with open(sys.argv[1]) as f:
    for line in f:
        size, name = line.split()
        size = int(size)
        if size > len(buf):
            buf = b"Z" * size
        fd = os.open(os.path.join(sys.argv[2], name), os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        view = memoryview(buf)[:size]
        while view:
            view = view[os.write(fd, view):]
        os.close(fd)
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


def make_scans_pdf(path, pages, image_bytes=210000, thumb_bytes=7000, big_every=38, big_bytes=2600000,
                   small_bytes=2000):
    """Scanned pages: per page a full-page image (image_bytes of random data
    behind a JPEG header, as /DCTDecode, so no tool can shrink it), a content
    stream drawing it, a thumbnail image (/Thumb, thumb_bytes, /DCTDecode),
    and in the page dictionary /LastModified and a /PieceInfo dictionary: a
    small one on most pages, and one of big_bytes on every big_every-th page
    (at 456 pages, twelve of 2.6 MB: 31 MB of object text). With the
    defaults, 456 pages make about 132 MB."""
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

        def jpeg(n):
            return b"\xff\xd8\xff\xe0" + rng.randbytes(n - 6) + b"\xff\xd9"

        put(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
        obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        kids = b" ".join(b"%d 0 R" % (3 + 4 * i) for i in range(pages))
        obj(2, b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Kids [%s] >>" % (pages, kids))
        draw = b"q 612 0 0 792 0 0 cm /Im1 Do Q"
        for i in range(pages):
            page, contents, image, thumb = 3 + 4 * i, 4 + 4 * i, 5 + 4 * i, 6 + 4 * i
            info = piece_info(rng, big_bytes if i % big_every == big_every // 2 else small_bytes)
            obj(page, b"<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 %d 0 R >> >> "
                      b"/Contents %d 0 R /Thumb %d 0 R /LastModified (D:20240105120000Z) /PieceInfo %s >>" % (
                          image, contents, thumb, info))
            obj(contents, b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
            data = jpeg(image_bytes)
            obj(image, b"<< /Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceRGB "
                       b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % len(data) + data +
                b"\nendstream")
            data = jpeg(thumb_bytes)
            obj(thumb, b"<< /Width 106 /Height 150 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "
                       b"/Length %d >>\nstream\n" % len(data) + data + b"\nendstream")
        size = max(offsets) + 1
        xref = pos[0]
        put(b"xref\n0 %d\n0000000000 65535 f \n" % size)
        for k in range(1, size):
            put(b"%010d 00000 n \n" % offsets[k])
        put(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))


MAKERS = {"text": make_text_pdf, "images": make_images_pdf, "scans": make_scans_pdf}


def input_name(kind, pages):
    base = kind.replace("_os", "")
    return "%s_%d%s" % (base, pages, "_os" if kind.endswith("_os") else "")


def make_input(cache, kind, pages, qpdf):
    """The path of input kind at pages in the cache directory, made first
    when missing (written under a temporary name, renamed when whole), or
    None when it needs qpdf and there is none."""
    name = input_name(kind, pages)
    path = os.path.join(cache, "%s.g%d.pdf" % (name, GENERATION))
    if os.path.exists(path):
        return path
    if kind.endswith("_os") and not qpdf:
        print("note: %s needs qpdf to be made; skipped" % name, file=sys.stderr)
        return None
    t = time.perf_counter()
    base = kind.replace("_os", "")
    part = path + ".part"
    plain = make_input(cache, base, pages, qpdf) if kind.endswith("_os") else None
    if plain:
        subprocess.run([qpdf, "--object-streams=generate", plain, part], check=True)
    else:
        MAKERS[base](part, pages)
    os.rename(part, path)
    print("# %s (%.1f MB) made in %.1f s" % (name, os.path.getsize(path) / 1e6, time.perf_counter() - t),
          file=sys.stderr, flush=True)
    return path


def commands(task, tool, exe, src, out, pages, script):
    """The command line of task for tool, and what it writes (a file, a
    directory, or None)."""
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
    every = 1 if task == "singles" else 10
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


def output_files(target):
    """(name, size) of each file written: the file, or a directory's files."""
    if target is None or not os.path.exists(target):
        return []
    if os.path.isdir(target):
        return sorted((f, os.path.getsize(os.path.join(target, f))) for f in os.listdir(target))
    return [(os.path.basename(target), os.path.getsize(target))]


def check_output(task, target, pages, qpdf):
    """A reason if the first output of a run does not hold the pages asked
    for: the number of files of a split, the page count (by qpdf) of a file."""
    if task == "count":
        return None
    if os.path.isdir(target):
        want = pages if task == "singles" else (pages + 9) // 10
        got = len(os.listdir(target))
        return None if got == want else "%d files, not %d" % (got, want)
    want = {"one": 1, "range": 10, "remove": pages - 10}[task]
    if not qpdf:
        return None
    got = subprocess.run([qpdf, "--show-npages", target], capture_output=True, text=True).stdout.strip()
    return None if got == str(want) else "%s pages, not %d" % (got or "unreadable,", want)


def floor_command(work):
    """The write floor's command line before its two arguments."""
    src = os.path.join(work, "floor.c")
    exe = os.path.join(work, "floor")
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if cc:
        with open(src, "w") as f:
            f.write(FLOOR_C)
        if subprocess.run([cc, "-O2", "-o", exe, src]).returncode == 0:
            return [exe]
    print("note: no C compiler; the write floor is a Python program (slower to start)", file=sys.stderr)
    with open(src + ".py", "w") as f:
        f.write(FLOOR_PY)
    return [sys.executable, src + ".py"]


class Bench:
    def __init__(self, args, exe, tools, work):
        self.args = args
        self.exe = exe
        self.tools = tools
        self.work = work
        self.script = os.path.join(work, "split.js")
        with open(self.script, "w") as f:
            f.write(MUTOOL_SCRIPT)
        self.floor = floor_command(work)
        self.done = {}  # (task, input name, tools) -> row, so the growth table reuses the table's runs

    def run_task(self, task, kind, pages, src, tools, runs, floor=True):
        """A row: per tool the median of runs runs (alternating), its peak
        RSS, CPU and what it wrote; for a split also the write floor."""
        key = (task, input_name(kind, pages), tuple(tools), runs)
        for (t, n, have, r), row in self.done.items():
            if (t, n) == key[:2] and set(tools) <= set(have) and r >= runs:
                return row
        args, work = self.args, self.work
        name = input_name(kind, pages)
        floor = floor and task in SPLITS and "quirecut" in tools
        order = list(tools) + (["floor"] if floor else [])
        samples = {t: [] for t in order}
        failed, produced = {}, {}
        sizes = os.path.join(work, "sizes.txt")
        for t in tools:
            if t != "quirecut" and task != "count" and pages > args.peer_max_pages:
                failed[t] = "not run (over %d pages)" % args.peer_max_pages
        for i in range(runs):
            for tool in order:
                if tool in failed:
                    continue
                if tool != "quirecut" and i >= 3 and samples[tool] and max(s[0] for s in samples[tool]) > args.long:
                    continue  # a slow peer: three runs are enough
                if tool == "floor" and "quirecut" not in produced:
                    continue
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                if tool == "floor":
                    cmd, target = self.floor + [sizes, out], out
                else:
                    cmd, target = commands(task, tool, self.exe[tool], src, out, pages, self.script)
                result, why = measure(cmd, args.timeout, os.path.join(work, "time.txt"))
                if result is None:
                    failed[tool] = why
                    continue
                samples[tool].append(result)
                if tool not in produced:
                    produced[tool] = output_files(target)
                    if tool != "floor":
                        wrong = check_output(task, target, pages, self.exe["qpdf"])
                        if wrong:
                            print("note: %s %s on %s: %s" % (tool, task, name, wrong), file=sys.stderr)
                    if tool == "quirecut" and floor:
                        with open(sizes, "w") as f:
                            for fname, size in produced[tool]:
                                f.write("%d %s\n" % (size, fname))
        shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
        label = "%s (%.1f MB)" % (name, os.path.getsize(src) / 1e6)
        row = {"task": task, "input": label, "name": name, "kind": kind, "pages": pages}
        for tool in order:
            if tool in failed:
                row[tool] = failed[tool]
                if not failed[tool].startswith("not run"):
                    print("note: %s %s on %s: %s" % (tool, task, name, failed[tool]), file=sys.stderr)
                continue
            if not samples[tool]:
                continue
            row[tool] = statistics.median(s[0] for s in samples[tool])
            row[tool + "_runs"] = len(samples[tool])
            row[tool + "_rss"] = statistics.median(s[1] for s in samples[tool])
            row[tool + "_cpu"] = statistics.median(s[2] for s in samples[tool])
            files = produced.get(tool, [])
            row[tool + "_out"] = (sum(s for _, s in files), len(files)) if files else None
        print("# %s %s: %s" % (task, name, "  ".join(
            "%s %s" % (tool, fmt_time(row.get(tool))) for tool in order)), file=sys.stderr, flush=True)
        self.done[key] = row
        return row


def fmt_time(v):
    if v is None:
        return "-"
    if isinstance(v, str):
        return v
    return "%.3f s" % v if v < 10 else "%.1f s" % v


def num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def ratio(a, b, target=None):
    """a / b as text, marked '!' when it is over target."""
    if not (num(a) and num(b)) or b <= 0:
        return "-"
    r = a / b
    return "%.2fx%s" % (r, " !" if target is not None and r > target else "")


def fmt_mb(kb):
    return "%.1f MB" % (kb / 1024) if num(kb) else "-"


def out_bytes(row, tool):
    z = row.get(tool + "_out")
    return z[0] if z else None


def fastest_peer(row, peers):
    times = [(row[p], p) for p in peers if num(row.get(p))]
    return min(times) if times else (None, None)


def print_table(rows, peers, runs):
    def cell(r, tool):
        v = r.get(tool)
        if tool not in r:
            return "-"
        text = fmt_time(v)
        n = r.get(tool + "_runs")
        return text + (" (%d runs)" % n if num(v) and n is not None and n < runs else "")

    print("| task | input | quirecut | %s | quirecut / fastest peer (<= %.1f) | peak RSS quirecut | %s | "
          "RSS / mutool (<= %.1f) | bytes quirecut | %s | bytes / qpdf (<= %.0f) | write floor | "
          "quirecut / floor (<= %.1f) |" % (
              " | ".join(peers), TARGET_TIME, " | ".join("peak RSS %s" % p for p in peers), TARGET_RSS,
              " | ".join("bytes %s" % p for p in peers), TARGET_BYTES, TARGET_FLOOR))
    print("|" + "---|" * (10 + 3 * len(peers)))
    misses = []
    for r in rows:
        best, who = fastest_peer(r, peers)
        t_ratio = ratio(r.get("quirecut"), best, TARGET_TIME)
        rss_ratio = ratio(r.get("quirecut_rss"), r.get("mutool_rss"), TARGET_RSS)
        b_ratio = ratio(out_bytes(r, "quirecut"), out_bytes(r, "qpdf"), TARGET_BYTES) if r["task"] != "count" else "-"
        f_ratio = ratio(r.get("quirecut"), r.get("floor"), TARGET_FLOOR) if r["task"] in SPLITS else "-"
        for what, text in (("time", t_ratio), ("RSS", rss_ratio), ("bytes", b_ratio), ("floor", f_ratio)):
            if text.endswith("!"):
                misses.append("%s %s %s %s" % (r["task"], r["name"], what, text[:-2]))
        print("| %s | %s | %s | %s | %s%s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["task"], r["input"], cell(r, "quirecut"), " | ".join(cell(r, p) for p in peers), t_ratio,
            " (%s)" % who if who and t_ratio != "-" else "", fmt_mb(r.get("quirecut_rss")),
            " | ".join(fmt_mb(r.get(p + "_rss")) for p in peers), rss_ratio,
            "%d" % out_bytes(r, "quirecut") if num(out_bytes(r, "quirecut")) and r["task"] != "count" else "-",
            " | ".join("%d" % out_bytes(r, p) if num(out_bytes(r, p)) and r["task"] != "count" else "-"
                       for p in peers), b_ratio,
            fmt_time(r.get("floor")) if r["task"] in SPLITS else "-", f_ratio))
    print()
    if misses:
        print("Targets missed (%d): %s" % (len(misses), "; ".join(misses)))
    else:
        print("Every target met.")


def print_growth(rows, sizes):
    """Per task and input kind, quirecut's time per page at each size and
    the largest size's over the smallest's."""
    print("| task | input kind | %s | largest / smallest (<= %.1f) |" % (
        " | ".join("per page at %d" % s for s in sizes), TARGET_GROWTH))
    print("|" + "---|" * (3 + len(sizes)))
    groups = {}
    for r in rows:
        groups.setdefault((r["task"], r["kind"]), {})[r["pages"]] = r.get("quirecut")
    misses = []
    for (task, kind), by_size in groups.items():
        per = [by_size.get(s) / s if num(by_size.get(s)) else None for s in sizes]
        cells = ["%.2f us" % (p * 1e6) if p is not None else fmt_time(by_size.get(s)) for p, s in zip(per, sizes)]
        known = [p for p in per if p is not None]
        g = ratio(per[-1], per[0], TARGET_GROWTH) if len(known) >= 2 else "-"
        if g.endswith("!"):
            misses.append("%s %s %s" % (task, kind, g[:-2]))
        print("| %s | %s | %s | %s |" % (task, kind, " | ".join(cells), g))
    print()
    print("Growth targets missed (%d)%s" % (len(misses), ": " + "; ".join(misses) if misses else "."))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--quick", action="store_true", help="smaller sizes and 3 runs: a couple of minutes")
    ap.add_argument("--tool", default="build/release/cli/quirecut")
    ap.add_argument("--runs", type=int, help="runs of each tool (default 5, --quick 3)")
    ap.add_argument("--sizes", help="page counts of the table's text inputs")
    ap.add_argument("--kinds", default="text,text_os,scans,scans_os", help="the table's input kinds")
    ap.add_argument("--growth-sizes", help="page counts of the growth table ('' for none)")
    ap.add_argument("--growth-kinds", default="text,text_os,images,images_os")
    ap.add_argument("--scan-pages", type=int, help="pages of the scanned documents (default 456, --quick 114)")
    ap.add_argument("--tasks", default=",".join(TASKS))
    ap.add_argument("--peers", default="mutool,qpdf", help="comma-separated peers to run (qpdf still makes the _os inputs)")
    ap.add_argument("--peer-max-pages", type=int, default=10000,
                    help="largest document the peers write from (count: any); at 100,000 pages one run of a "
                         "peer's page selection or split takes minutes")
    ap.add_argument("--inputs", default=os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                                                     "quirecut-bench"),
                    help="directory keeping the generated inputs between runs")
    ap.add_argument("--timeout", type=float, default=300, help="seconds before one run is stopped")
    ap.add_argument("--long", type=float, default=8, help="a peer run longer than this many seconds: 3 runs only")
    ap.add_argument("--chart", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "compare_tasks.png"),
                    help="PNG chart of the ratios ('' for none)")
    ap.add_argument("--json", help="also write the table's rows to this JSON file")
    ap.add_argument("--draw", help="draw the chart of a --json file and stop")
    args = ap.parse_args()
    if args.draw:
        with open(args.draw) as f:
            saved = json.load(f)
        draw_chart(saved["rows"], saved["peers"], args.chart)
        return
    preset = QUICK if args.quick else FULL
    runs = args.runs or preset["runs"]
    sizes = [int(s) for s in (args.sizes if args.sizes is not None else preset["sizes"]).split(",") if s]
    growth_sizes = [int(s) for s in (args.growth_sizes if args.growth_sizes is not None
                                     else preset["growth_sizes"]).split(",") if s]
    scan_pages = args.scan_pages or preset["scan_pages"]
    started = time.perf_counter()
    # A termination leaves through the normal path, removing the work files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    exe = {"quirecut": os.path.abspath(args.tool), "mutool": shutil.which("mutool"), "qpdf": shutil.which("qpdf")}
    if not os.access(TIME, os.X_OK):
        sys.exit("GNU time is needed at %s for peak memory" % TIME)
    if not os.access(exe["quirecut"], os.X_OK):
        sys.exit("quirecut tool not found at %s (build the release preset first)" % exe["quirecut"])
    for name in ("mutool", "qpdf"):
        if not exe[name]:
            print("note: %s is not installed; its columns are skipped" % name)
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in TOOLS[1:]:
            sys.exit("unknown peer %s (peers: %s)" % (p, ",".join(TOOLS[1:])))
    tools = [t for t in TOOLS if exe[t] and (t == "quirecut" or t in peers)]
    peers = [t for t in tools if t != "quirecut"]
    tasks = [t for t in args.tasks.split(",") if t]
    kinds = [k for k in args.kinds.split(",") if k]
    growth_kinds = [k for k in args.growth_kinds.split(",") if k]
    for t in tasks:
        if t not in TASKS:
            sys.exit("unknown task %s (tasks: %s)" % (t, ",".join(TASKS)))
    for k in kinds + growth_kinds:
        if k not in KINDS:
            sys.exit("unknown input kind %s (kinds: %s)" % (k, ",".join(KINDS)))
    os.makedirs(args.inputs, exist_ok=True)

    rows, growth = [], []
    with tempfile.TemporaryDirectory(prefix="quirecut-bench-") as work:
        bench = Bench(args, exe, tools, work)
        table_inputs = [(kind, scan_pages if kind.startswith("scans") else pages)
                        for pages in sizes for kind in kinds if not kind.startswith("scans")]
        table_inputs += [(kind, scan_pages) for kind in kinds if kind.startswith("scans")]
        for kind, pages in table_inputs:
            src = make_input(args.inputs, kind, pages, exe["qpdf"])
            if src:
                rows.extend(bench.run_task(task, kind, pages, src, tools, runs) for task in tasks)
        for kind in growth_kinds:
            for pages in growth_sizes:
                src = make_input(args.inputs, kind, pages, exe["qpdf"])
                if src:
                    growth.extend(bench.run_task(task, kind, pages, src, ["quirecut"], runs, floor=False)
                                  for task in GROWTH_TASKS if task in tasks)

    print("Median of %d runs (a slow peer's of 3); '!' marks a ratio over its target." % runs)
    print()
    print_table(rows, peers, runs)
    if growth:
        print()
        print("quirecut's time per page (wall time over the document's pages):")
        print()
        print_growth(growth, growth_sizes)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": rows, "peers": peers}, f)
    if args.chart:
        draw_chart(rows, peers, args.chart)
    print()
    print("Whole run: %.0f s" % (time.perf_counter() - started))


def draw_chart(rows, peers, path):
    """Two panels, time and bytes: per task and input a bar per peer of
    quirecut's value over the peer's (below 1: quirecut takes less), and on
    the time panel quirecut's over the write floor's for the splits; the
    dashed lines are the targets."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import matplotlib.ticker
    except ImportError:
        # Debian's matplotlib serves Debian's interpreter: when this one is
        # another, that one draws the chart.
        debian = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(debian) and os.access(debian, os.X_OK):
            with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
                json.dump({"rows": rows, "peers": peers}, f)
            try:
                if subprocess.run([debian, os.path.abspath(__file__), "--draw", f.name, "--chart", path]).returncode == 0:
                    return
            finally:
                os.remove(f.name)
        print("note: matplotlib is not installed (python3-matplotlib); no chart", file=sys.stderr)
        return
    # Rows with something to compare: a peer's time or the write floor's.
    shown = [r for r in rows if num(r.get("quirecut")) and any(num(r.get(o)) for o in peers + ["floor"])]
    if not shown or not peers:
        return
    labels = ["%s\n%s" % (r["task"], r["name"]) for r in shown]
    fig, axes = plt.subplots(2, 1, figsize=(max(8, 0.42 * len(shown) + 2), 8.5), sharex=True)
    series = {"time": [(p, "quirecut / %s" % p) for p in peers] + [("floor", "quirecut / write floor")],
              "bytes": [(p, "quirecut / %s" % p) for p in peers]}
    targets = {"time": [(TARGET_TIME, "time target (peers)"), (TARGET_FLOOR, "floor target")],
               "bytes": [(TARGET_BYTES, "bytes target (qpdf)")]}
    for ax, what in zip(axes, ("time", "bytes")):
        width = 0.8 / len(series[what])
        for j, (other, label) in enumerate(series[what]):
            values = []
            for r in shown:
                if what == "time":
                    a, b = r.get("quirecut"), r.get(other)
                else:
                    a, b = out_bytes(r, "quirecut"), out_bytes(r, other)
                    if r["task"] == "count":
                        a = None
                values.append(a / b if num(a) and num(b) and b > 0 else 0)
            xs = [i + (j - (len(series[what]) - 1) / 2) * width for i in range(len(shown))]
            ax.bar(xs, values, width, label=label)
        for y, label in targets[what]:
            ax.axhline(y, color="black", linestyle="--", linewidth=0.8)
        ax.axhline(1.0, color="black", linewidth=0.6)
        ax.set_ylabel("%s, quirecut / other" % what)
        ax.set_yscale("log")
        ax.yaxis.set_major_locator(matplotlib.ticker.LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
        ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: "%g" % v))
        ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
        ax.legend(loc="upper left", fontsize=8)
        ax.grid(axis="y", alpha=0.3)
    axes[0].set_title("quirecut over its peers and the write floor (below 1: quirecut takes less)\n"
                      "dashed: the targets (time 0.5x the fastest peer, 1.5x the floor; bytes 1x qpdf)", fontsize=9)
    axes[1].set_xticks(range(len(shown)))
    axes[1].set_xticklabels(labels, rotation=90, fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    print("# chart written to %s" % path, file=sys.stderr)


if __name__ == "__main__":
    main()

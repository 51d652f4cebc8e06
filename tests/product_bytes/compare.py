#!/usr/bin/env python3
"""Compares the outputs of two builds of the quirecut tool, byte for byte:
extract, remove, collate and split, each with --object-streams=preserve, generate
and disable, with and without --no-document-data, written to a path (a new
file, and one replacing an existing file) and to standard output. Every
output file is hashed, and the exit status and messages are compared (with
the scratch folder's name taken out).

usage: compare.py OLD_TOOL NEW_TOOL [INPUT_OR_FOLDER...]

A folder stands for every file below it. The default inputs are the
committed fuzz seeds and regressions and documents made here: text, small
images and scanned pages (bench/compare_tasks.py's generators), each also
as qpdf rewrites it with object streams. Outputs larger than the writer's
buffer (1 MiB) are among them, so both the buffered path and the one that
writes stream data straight from the input are compared. Prints the cases
that differ and exits 1 if any do."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench"))

MODES = [[m] + d for m in ("--object-streams=preserve", "--object-streams=generate", "--object-streams=disable")
         for d in ([], ["--no-document-data"])]
# (name, arguments before the input, arguments after it; OUT stands for the output)
OPS = [
    ("extract-1", ["extract"], ["1", "OUT"]),
    ("extract-all", ["extract"], ["1-z", "OUT"]),
    ("extract-reversed", ["extract"], ["z-1,1", "OUT"]),
    ("remove-1", ["remove"], ["1", "OUT"]),
    ("remove-odd", ["remove"], ["odd", "OUT"]),
    ("extract-stdout", ["extract"], ["1-z", "-"]),
    ("collate-with-itself", ["collate"], ["SRC", "OUT"]),
    ("split", ["split"], ["DIR"]),
    ("split-every-3", ["split", "--every", "3"], ["DIR"]),
]


def inputs(args, scratch):
    if not args:
        made = os.path.join(scratch, "made")
        os.makedirs(made)
        import compare_tasks as ct
        ct.make_text_pdf(os.path.join(made, "text_300.pdf"), 300)
        ct.make_images_pdf(os.path.join(made, "images_400.pdf"), 400, side=64)
        ct.make_scans_pdf(os.path.join(made, "scans_12.pdf"), 12, big_every=5, big_bytes=1500000)
        for f in sorted(os.listdir(made)):
            src = os.path.join(made, f)
            subprocess.run(["qpdf", "--object-streams=generate", src, src[:-4] + "_os.pdf"], check=True)
        args = [os.path.join(TOP, "fuzz", "corpus"), os.path.join(TOP, "fuzz", "regressions"), made]
    for a in args:
        if os.path.isdir(a):
            for root, _, files in os.walk(a):
                for f in sorted(files):
                    yield os.path.join(root, f)
        else:
            yield a


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def run(tool, src, op, mode, work):
    """Exit status, messages and output hashes of one case."""
    name, before, after = op
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out = os.path.join(work, "out.pdf")
    parts = os.path.join(work, "parts")
    if name == "remove-1":
        with open(out, "wb") as f:  # an existing file, replaced
            f.write(b"old")
    args = [a.replace("OUT", out).replace("DIR", parts).replace("SRC", src) for a in after]
    cmd = [tool] + before + mode + [src] + args
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return ("timeout",)
    files = {}
    for root, _, names in os.walk(work):
        for f in sorted(names):
            p = os.path.join(root, f)
            files[os.path.relpath(p, work)] = digest(p)
    stdout = hashlib.sha256(r.stdout).hexdigest() if name == "extract-stdout" else ""
    err = r.stderr.decode("utf-8", "replace").replace(work, "WORK")
    return (r.returncode, err, stdout, sorted(files.items()))


def compare(old, new, src, scratch, index):
    diffs = []
    for op in OPS:
        for mode in MODES:
            a = run(old, src, op, mode, os.path.join(scratch, "w%d-old" % index))
            b = run(new, src, op, mode, os.path.join(scratch, "w%d-new" % index))
            if a != b:
                diffs.append("%s: %s %s" % (src, op[0], " ".join(mode)))
    shutil.rmtree(os.path.join(scratch, "w%d-old" % index), ignore_errors=True)
    shutil.rmtree(os.path.join(scratch, "w%d-new" % index), ignore_errors=True)
    return diffs


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as scratch:
        srcs = list(inputs(sys.argv[3:], scratch))
        with ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 1)) as pool:
            results = list(pool.map(lambda p: compare(old, new, p[1], scratch, p[0]), enumerate(srcs)))
    diffs = [d for r in results for d in r]
    for d in diffs:
        print("DIFFERS", d)
    print("%d inputs, %d cases, %d differ" % (len(srcs), len(srcs) * len(OPS) * len(MODES), len(diffs)))
    sys.exit(1 if diffs else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Page counts of two builds of the tool, side by side, over a set of PDF
files (by default every file under fuzz/corpus), with qpdf's and pdfinfo's
counts beside them where those tools are installed.

    bench/compare_counts.py OLD_TOOL NEW_TOOL [FILE_OR_DIR ...]

Prints one line per file whose counts differ between the two builds, and a
summary; exits 1 when any file differs. A count is the number printed by
`TOOL count FILE`, or its exit status when it prints none. The qpdf and
pdfinfo columns are information (damaged files are counted differently by
different readers); only the two builds must agree.
"""
import os
import shutil
import subprocess
import sys


def count(cmd, path):
    try:
        r = subprocess.run(cmd + [path], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "timeout"
    out = r.stdout.decode(errors="replace").strip()
    return out if out.isdigit() else "exit %d" % r.returncode


def pdfinfo_pages(path):
    try:
        r = subprocess.run(["pdfinfo", path], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return "timeout"
    for line in r.stdout.decode(errors="replace").splitlines():
        if line.startswith("Pages:"):
            return line.split()[1]
    return "-"


def files_of(args):
    for a in args:
        if os.path.isdir(a):
            for root, _, names in os.walk(a):
                for n in sorted(names):
                    yield os.path.join(root, n)
        else:
            yield a


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    old, new = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    inputs = sys.argv[3:] or [os.path.join(here, "..", "fuzz", "corpus")]
    have_qpdf = shutil.which("qpdf") is not None
    have_pdfinfo = shutil.which("pdfinfo") is not None
    compared = differ = agree_qpdf = agree_pdfinfo = 0
    for path in files_of(inputs):
        a = count([old, "count"], path)
        b = count([new, "count"], path)
        compared += 1
        q = count(["qpdf", "--show-npages"], path) if have_qpdf else "-"
        p = pdfinfo_pages(path) if have_pdfinfo else "-"
        agree_qpdf += b == q
        agree_pdfinfo += b == p
        if a != b:
            differ += 1
            print("DIFFERS %s: old %s new %s (qpdf %s, pdfinfo %s)" % (path, a, b, q, p))
    print("%d files compared, %d differ; the new count equals qpdf's on %d, pdfinfo's on %d"
          % (compared, differ, agree_qpdf, agree_pdfinfo))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())

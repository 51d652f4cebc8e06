#!/usr/bin/env python3
"""Compares the nine exported functions of two builds of libquirecut.so.1,
output by output: count, all, range 1..n, pages [n,1,1], every_n 2 and
remove [1], each input in its own process (a crash in one input costs only
that input), every output file hashed and every message compared.

usage: compare.py OLD_LIBRARY NEW_LIBRARY INPUT_OR_FOLDER...

A folder stands for every file below it. The default inputs, when none are
given, are the committed fuzz seeds and regressions and the PDFs under
/usr/share/doc. Each input that qpdf reads is also compared as qpdf
rewrites it (object streams generated, linearized, QDF), the forms real
writers make. Prints the inputs whose outputs or messages differ and
exits 1 if any do."""
import hashlib
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))


def build_driver(folder):
    exe = os.path.join(folder, "driver")
    subprocess.run(["cc", "-O1", "-o", exe, os.path.join(HERE, "driver.c"), "-ldl"], check=True)
    return exe


def inputs(args):
    if not args:
        args = [os.path.join(TOP, "fuzz", "corpus"), os.path.join(TOP, "fuzz", "regressions"), "/usr/share/doc"]
    for a in args:
        if os.path.isdir(a):
            for root, _, files in os.walk(a):
                for f in sorted(files):
                    p = os.path.join(root, f)
                    if a != "/usr/share/doc" or f.lower().endswith(".pdf"):
                        yield p
        else:
            yield a


REWRITES = [["--object-streams=generate"], ["--linearize"], ["--qdf"]]


def rewrites(src, scratch):
    """The input as qpdf rewrites it, where qpdf reads it at all."""
    made = []
    for i, flags in enumerate(REWRITES):
        dst = os.path.join(scratch, "%s.%d.pdf" % (hashlib.sha256(src.encode()).hexdigest()[:16], i))
        try:
            r = subprocess.run(["qpdf"] + flags + [src, dst], capture_output=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            return made
        if r.returncode in (0, 3) and os.path.exists(dst):
            made.append((dst, "%s rewritten by qpdf %s" % (src, " ".join(flags))))
    return made


def run(driver, lib, src, scratch):
    out = tempfile.mkdtemp(dir=scratch)
    try:
        r = subprocess.run([driver, lib, src, out], capture_output=True, timeout=120)
        lines = [r.stdout.decode("utf-8", "replace"), "exit %d" % r.returncode]
    except subprocess.TimeoutExpired:
        lines = ["timeout"]
    for root, _, files in sorted(os.walk(out)):
        for f in sorted(files):
            p = os.path.join(root, f)
            with open(p, "rb") as fh:
                lines.append("%s %s" % (os.path.relpath(p, out), hashlib.sha256(fh.read()).hexdigest()))
    subprocess.run(["rm", "-rf", out])
    return "\n".join(lines)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as scratch:
        driver = build_driver(scratch)
        files = list(inputs(sys.argv[3:]))
        names = {}
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for made in pool.map(lambda f: rewrites(f, scratch), list(files)):
                for dst, label in made:
                    files.append(dst)
                    names[dst] = label

        def both(src):
            return src, run(driver, old, src, scratch), run(driver, new, src, scratch)

        differ = 0
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for src, a, b in pool.map(both, files):
                if a != b:
                    differ += 1
                    print("DIFFERS:", names.get(src, src))
                    for la, lb in zip(a.splitlines(), b.splitlines()):
                        if la != lb:
                            print("   old:", la)
                            print("   new:", lb)
        print("%d inputs, %d identical, %d differ" % (len(files), len(files) - differ, differ))
        return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Whole-process comparison of text extraction and of a split at a text:
quirecut against pdftotext and mutool, wall time and peak resident memory,
and whether the words agree.

Makes the inputs in a temporary directory with Ghostscript's pdfwrite from
generated PostScript (N pages of 50 lines of Helvetica text each, every
seventh page starting with an invoice number), then for each input runs the
tools alternately, each started fresh as its own process, and reports the
median of --runs runs.

Tasks:
  text     quirecut inspect F --text | pdftotext F - | mutool draw -F txt F
  split    quirecut split F DIR --at-text 'INV-[0-9]+' --name '{match}.pdf'
           (no peer: reported alone)

Peak memory is the child's maximum resident set (GNU time, which must be at
/usr/bin/time). A peer that is not installed is skipped with a note.

Usage: bench/compare_text.py [--tool build/release/cli/quirecut] [--runs 5]
         [--sizes 100,1000,5000]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def make_input(path, pages):
    lines = ["%!PS"]
    for p in range(1, pages + 1):
        lines.append("/Helvetica findfont 11 scalefont setfont")
        for l in range(50):
            tag = " INV-%05d" % p if l == 0 and p % 7 == 1 else ""
            lines.append("72 %d moveto (Line %d of page %d: the quick brown fox jumps over the lazy dog%s) show"
                         % (760 - 14 * l, l, p, tag))
        lines.append("showpage")
    ps = path + ".ps"
    with open(ps, "w") as f:
        f.write("\n".join(lines) + "\n")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + path, ps], check=True)
    os.unlink(ps)


def timed(cmd, out_path):
    """Runs cmd with standard output to out_path; (seconds, peak KB)."""
    with open(out_path, "wb") as out:
        r = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + cmd, stdout=out, stderr=subprocess.PIPE, check=True)
    secs, kb = r.stderr.decode().strip().splitlines()[-1].split()
    return float(secs), int(kb)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default="build/release/cli/quirecut")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="100,1000,5000")
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    peers = {"pdftotext": lambda f: ["pdftotext", f, "-"], "mutool": lambda f: ["mutool", "draw", "-q", "-F", "txt", f]}
    for name in list(peers):
        if shutil.which(name) is None:
            print("note: %s is not installed: skipped" % name)
            del peers[name]
    work = tempfile.mkdtemp(prefix="quirecut-bench-text-")
    try:
        print("%-8s %-10s %10s %10s %10s" % ("pages", "tool", "median s", "peak MB", "words"))
        for size in [int(s) for s in a.sizes.split(",")]:
            pdf = os.path.join(work, "text_%d.pdf" % size)
            make_input(pdf, size)
            runs = {"quirecut": [], **{p: [] for p in peers}}
            words = {}
            for _ in range(a.runs):
                for name in runs:
                    cmd = [tool, "inspect", pdf, "--text"] if name == "quirecut" else peers[name](pdf)
                    out = os.path.join(work, name + ".txt")
                    runs[name].append(timed(cmd, out))
                    with open(out, "rb") as f:
                        words[name] = f.read().decode("utf-8", "replace").split()
            for name, rs in runs.items():
                agree = "same" if words[name] == words["quirecut"] else "differ"
                print("%-8d %-10s %10.3f %10.1f %10s" % (size, name, statistics.median(r[0] for r in rs),
                                                          max(r[1] for r in rs) / 1024, agree))
            splits = []
            for _ in range(a.runs):
                d = os.path.join(work, "split")
                shutil.rmtree(d, ignore_errors=True)
                splits.append(timed([tool, "split", pdf, d, "--at-text", "INV-[0-9]+", "--name", "{match}.pdf"],
                                    os.devnull))
            print("%-8d %-10s %10.3f %10.1f %10s" % (size, "split", statistics.median(r[0] for r in splits),
                                                      max(r[1] for r in splits) / 1024,
                                                      "%d files" % len(os.listdir(os.path.join(work, "split")))))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

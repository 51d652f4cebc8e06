#!/usr/bin/env python3
"""Whole-process comparison of assembling several inputs into one file
against qpdf, pdftk and mutool: wall time, CPU, peak resident memory and
output bytes, with each tool's ratio to qpdf.

Makes the inputs in a temporary directory, then for each task runs the tools
alternately (quirecut, qpdf, pdftk, mutool, quirecut, ...), each started
fresh as its own process, and reports the median of --runs runs.

Tasks (N is --pages, default 2000; the collate inputs have N/2 pages each):
  assemble  every page of two different N-page documents, one after the other
            quirecut extract A B out.pdf
            | qpdf --empty --pages A 1-z B 1-z -- out.pdf
            | pdftk A=A B=B cat A B output out.pdf
            | mutool merge -o out.pdf A B
  collate   fronts and backs of N/2 sheets (two N/2-page documents)
            interleaved: front 1, back 1, front 2, ...
            quirecut collate F B out.pdf
            | qpdf --empty --collate --pages F B -- out.pdf
            | pdftk A=F B=B shuffle A B output out.pdf
            | mutool merge -o out.pdf F 1 B 1 F 2 B 2 ...

Inputs, of each kind of --kinds:
  plain  the first document as bench/compare_tasks.py's text input (about
         1 KB of uncompressed content per page, one shared font), the second
         as its image input (per page its own 24 x 24 RGB image); classic
         cross-reference tables
  os     the same two rewritten by qpdf --object-streams=generate
The collate inputs are made the same way with N/2 pages.

quirecut writes its default output. A peer that is not installed is skipped
with a note (Debian's pdftk-java gives pdftk). Every first output is
checked by qpdf --show-npages for its page count. Peak memory is the
child's maximum resident set and CPU its user and system time over all its
threads (both by GNU time at /usr/bin/time). The closing lines compare
quirecut with qpdf against the targets: at most half qpdf's time, and no
more bytes than qpdf writes.

Usage: bench/compare_assemble.py [--tool build/release/cli/quirecut]
         [--runs 5] [--pages 2000] [--kinds plain,os] [--tasks assemble,collate]
         [--peers qpdf,pdftk,mutool] [--timeout 300] [--quick]
--quick: 3 runs of 400 pages, plain inputs only (a check of the script).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_tasks import TIME, make_images_pdf, make_text_pdf, measure, fmt_time, fmt_mb  # noqa: E402

TASKS = ["assemble", "collate"]
KINDS = ["plain", "os"]
TOOLS = ["quirecut", "qpdf", "pdftk", "mutool"]


def commands(task, tool, exe, first, second, pages, out):
    """The command line of task for tool, writing out."""
    if task == "assemble":
        return {"quirecut": [exe, "extract", first, second, out],
                "qpdf": [exe, "--empty", "--pages", first, "1-z", second, "1-z", "--", out],
                "pdftk": [exe, "A=" + first, "B=" + second, "cat", "A", "B", "output", out],
                "mutool": [exe, "merge", "-o", out, first, second]}[tool]
    if tool == "quirecut":
        return [exe, "collate", first, second, out]
    if tool == "qpdf":
        return [exe, "--empty", "--collate", "--pages", first, second, "--", out]
    if tool == "pdftk":
        return [exe, "A=" + first, "B=" + second, "shuffle", "A", "B", "output", out]
    cmd = [exe, "merge", "-o", out]
    for p in range(1, pages + 1):
        cmd += [first, str(p), second, str(p)]
    return cmd


def page_count(qpdf, path):
    r = subprocess.run([qpdf, "--show-npages", path], capture_output=True, text=True)
    return r.stdout.strip() or "unreadable"


def make_inputs(work, kind, pages, qpdf, tag):
    """The two documents of one task, of `pages` pages each; None when the
    kind cannot be made."""
    paths = []
    for name, maker in (("text", make_text_pdf), ("images", make_images_pdf)):
        path = os.path.join(work, "%s_%s_%d_%s.pdf" % (tag, name, pages, kind))
        plain = path if kind == "plain" else os.path.join(work, "plain.pdf")
        maker(plain, pages)
        if kind == "os":
            if not qpdf:
                os.remove(plain)
                return None
            subprocess.run([qpdf, "--object-streams=generate", plain, path], check=True)
            os.remove(plain)
        paths.append(path)
    return paths


def ratio(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and b > 0:
        return "%.2fx" % (a / b)
    return "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", default="build/release/cli/quirecut")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pages", type=int, default=2000, help="pages of each assembled input (collate: half)")
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--tasks", default=",".join(TASKS))
    ap.add_argument("--peers", default="qpdf,pdftk,mutool")
    ap.add_argument("--timeout", type=float, default=300, help="seconds before one run is stopped")
    ap.add_argument("--quick", action="store_true", help="3 runs of 400 pages, plain inputs only")
    args = ap.parse_args()
    if args.quick:
        args.runs, args.pages, args.kinds = 3, 400, "plain"
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    exe = {"quirecut": os.path.abspath(args.tool), "qpdf": shutil.which("qpdf"), "pdftk": shutil.which("pdftk"),
           "mutool": shutil.which("mutool")}
    if not os.access(TIME, os.X_OK):
        sys.exit("GNU time is needed at %s for peak memory" % TIME)
    if not os.access(exe["quirecut"], os.X_OK):
        sys.exit("quirecut tool not found at %s (build the release preset first)" % exe["quirecut"])
    peers = [p for p in args.peers.split(",") if p]
    for p in peers:
        if p not in TOOLS[1:]:
            sys.exit("unknown peer %s (peers: %s)" % (p, ",".join(TOOLS[1:])))
        if not exe[p]:
            print("note: %s is not installed; its columns are skipped%s" %
                  (p, " (Debian: pdftk-java)" if p == "pdftk" else ""))
    tools = [t for t in TOOLS if exe[t] and (t == "quirecut" or t in peers)]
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
        stats = os.path.join(work, "time.txt")
        out = os.path.join(work, "out.pdf")
        for kind in kinds:
            for task in tasks:
                pages = args.pages if task == "assemble" else args.pages // 2
                t = time.perf_counter()
                inputs = make_inputs(work, kind, pages, exe["qpdf"], task)
                if inputs is None:
                    print("note: %s inputs need qpdf to be made; skipped" % kind, file=sys.stderr)
                    continue
                first, second = inputs
                size = sum(os.path.getsize(p) for p in inputs)
                label = "%s 2 x %d %s (%.1f MB)" % (task, pages, kind, size / 1e6)
                print("# %s made in %.1f s" % (label, time.perf_counter() - t), file=sys.stderr, flush=True)
                samples = {tool: [] for tool in tools}
                failed, produced = {}, {}
                for _ in range(args.runs):
                    for tool in tools:
                        if tool in failed:
                            continue
                        if os.path.exists(out):
                            os.remove(out)
                        cmd = commands(task, tool, exe[tool], first, second, pages, out)
                        result, why = measure(cmd, args.timeout, stats)
                        if result is None:
                            failed[tool] = why
                            continue
                        samples[tool].append(result)
                        if tool not in produced:
                            produced[tool] = os.path.getsize(out) if os.path.exists(out) else None
                            if exe["qpdf"]:
                                got = page_count(exe["qpdf"], out)
                                if got != str(2 * pages):
                                    print("note: %s %s: %s pages, not %d" % (tool, label, got, 2 * pages),
                                          file=sys.stderr)
                row = {"label": label}
                for tool in tools:
                    if tool in failed:
                        row[tool] = failed[tool]
                        print("note: %s %s: %s" % (tool, label, failed[tool]), file=sys.stderr)
                        continue
                    row[tool] = statistics.median(s[0] for s in samples[tool])
                    row[tool + "_rss"] = statistics.median(s[1] for s in samples[tool])
                    row[tool + "_cpu"] = statistics.median(s[2] for s in samples[tool])
                    row[tool + "_out"] = produced.get(tool)
                print("# %s: %s" % (label, "  ".join("%s %s" % (tool, fmt_time(row.get(tool))) for tool in tools)),
                      file=sys.stderr, flush=True)
                rows.append(row)
                for p in inputs:
                    os.remove(p)

    def cell(row, tool, what=""):
        if tool not in tools:
            return "skipped"
        v = row.get(tool + what)
        if what == "":
            return fmt_time(v)
        if what == "_cpu":
            return "%.2f s" % v if isinstance(v, float) else "-"
        if what == "_rss":
            return fmt_mb(v)
        return "%d" % v if isinstance(v, int) else "-"

    for what, title in (("", "wall time"), ("_cpu", "CPU time"), ("_rss", "peak RSS"), ("_out", "bytes written")):
        print()
        print("| %s | %s | %s |" % (title, " | ".join(TOOLS), " | ".join("%s / qpdf" % t for t in TOOLS if t != "qpdf")))
        print("|---|%s" % ("---|" * (2 * len(TOOLS) - 1)))
        for r in rows:
            ratios = [ratio(r.get(t + what), r.get("qpdf" + what)) for t in TOOLS if t != "qpdf"]
            print("| %s | %s | %s |" % (r["label"], " | ".join(cell(r, t, what) for t in TOOLS), " | ".join(ratios)))

    if "qpdf" in tools:
        print()
        print("Targets: quirecut at most 0.5x qpdf's wall time and no more bytes than qpdf.")
        for r in rows:
            a, b = r.get("quirecut"), r.get("qpdf")
            ab, bb = r.get("quirecut_out"), r.get("qpdf_out")
            if not (isinstance(a, float) and isinstance(b, float) and isinstance(ab, int) and isinstance(bb, int)):
                continue
            print("  %s: time %.2fx (%s), bytes %.3fx (%s)" % (
                r["label"], a / b, "met" if a <= 0.5 * b else "NOT met", ab / bb, "met" if ab <= bb else "NOT met"))


if __name__ == "__main__":
    main()

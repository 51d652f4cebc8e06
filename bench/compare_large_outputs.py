#!/usr/bin/env python3
"""Whole-process time and peak memory of large single outputs: quirecut
(and, with --base, an earlier build of it) against mutool and qpdf, on
documents whose outputs are about as large as the input.

Tasks (N is the page count, H = N / 2):
  remove1     quirecut remove F 1 OUT | mutool merge -o OUT F 2-N
              | qpdf F --pages . 2-z -- OUT
  removehalf  quirecut remove F 1-H OUT | mutool merge -o OUT F H+1-N
              | qpdf F --pages . H+1-z -- OUT
  extracthalf quirecut extract F 1-H OUT | mutool merge -o OUT F 1-H
              | qpdf F --pages . 1-H -- OUT

Inputs (bench/compare_tasks.py's generators, made in a scratch folder):
  scans       --scan-pages (456) scanned pages, about 130 MB: a 210 KB
              image per page and large page dictionaries (/PieceInfo)
  scans_os    the same rewritten by qpdf --object-streams=generate
  images      --image-pages (10000) pages, each with its own small image
  images_os   the same with object streams

The tools run alternately, each started fresh, --runs times; the table
gives the median wall time and the largest peak resident set (GNU time's
maximum RSS, the largest single process), and quirecut's figures as a
ratio of each peer's. quirecut writes its default (compact) output, the
peers theirs; the output bytes are shown beside.

Usage: bench/compare_large_outputs.py [--tool build/release/cli/quirecut]
         [--base OTHER_QUIRECUT] [--runs 5] [--tasks remove1,removehalf]
         [--kinds scans,scans_os,images,images_os] [--scan-pages 456]
         [--image-pages 10000] [--peers mutool,qpdf] [--timeout 300]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_tasks as ct  # noqa: E402  (the generators and the timed run)

TASKS = ["remove1", "removehalf", "extracthalf"]
KINDS = ["scans", "scans_os", "images", "images_os"]


def command(task, tool, exe, src, out, pages):
    half = pages // 2
    if tool.startswith("quirecut"):
        return {"remove1": [exe, "remove", src, "1", out],
                "removehalf": [exe, "remove", src, "1-%d" % half, out],
                "extracthalf": [exe, "extract", src, "1-%d" % half, out]}[task]
    if tool == "mutool":
        return [exe, "merge", "-o", out, src, {"remove1": "2-%d" % pages,
                                              "removehalf": "%d-%d" % (half + 1, pages),
                                              "extracthalf": "1-%d" % half}[task]]
    return [exe, src, "--pages", ".", {"remove1": "2-z", "removehalf": "%d-z" % (half + 1),
                                       "extracthalf": "1-%d" % half}[task], "--", out]


def make_input(kind, folder, scan_pages, image_pages):
    base = kind[:-3] if kind.endswith("_os") else kind
    pages = scan_pages if base == "scans" else image_pages
    plain = os.path.join(folder, "%s_%d.pdf" % (base, pages))
    if not os.path.exists(plain):
        (ct.make_scans_pdf if base == "scans" else ct.make_images_pdf)(plain, pages)
    if kind == base:
        return plain, pages
    packed = plain[:-4] + "_os.pdf"
    if not os.path.exists(packed):
        subprocess.run(["qpdf", "--object-streams=generate", plain, packed], check=True)
    return packed, pages


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", default="build/release/cli/quirecut")
    ap.add_argument("--base", help="an earlier quirecut, measured beside --tool")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--tasks", default=",".join(TASKS))
    ap.add_argument("--kinds", default=",".join(KINDS))
    ap.add_argument("--scan-pages", type=int, default=456)
    ap.add_argument("--image-pages", type=int, default=10000)
    ap.add_argument("--peers", default="mutool,qpdf")
    ap.add_argument("--timeout", type=float, default=300)
    args = ap.parse_args()

    tools = [("quirecut", os.path.abspath(args.tool))]
    if args.base:
        tools.append(("quirecut-base", os.path.abspath(args.base)))
    for peer in filter(None, args.peers.split(",")):
        exe = shutil.which(peer)
        if exe:
            tools.append((peer, exe))
        else:
            print("note: %s is not installed; skipped" % peer)

    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        stats = os.path.join(scratch, "time.txt")
        for kind in args.kinds.split(","):
            src, pages = make_input(kind, scratch, args.scan_pages, args.image_pages)
            size = os.path.getsize(src)
            for task in args.tasks.split(","):
                got = {name: ([], [], None, None) for name, _ in tools}
                for _ in range(args.runs):
                    for name, exe in tools:
                        out = os.path.join(scratch, "out.pdf")
                        if os.path.exists(out):
                            os.remove(out)
                        r, why = ct.measure(command(task, name, exe, src, out, pages), args.timeout, stats)
                        walls, rss, _, _ = got[name]
                        if r is None:
                            got[name] = (walls, rss, why, None)
                            continue
                        walls.append(r[0])
                        rss.append(r[1])
                        got[name] = (walls, rss, None, os.path.getsize(out))
                        os.remove(out)
                for name, _ in tools:
                    walls, rss, why, written = got[name]
                    rows.append((kind, size, task, name,
                                 statistics.median(walls) if walls else why,
                                 max(rss) / 1024 if rss else None, written))
    print("%-10s %-12s %-14s %10s %10s %12s %8s %8s" % ("input", "task", "tool", "wall", "peak MB", "written",
                                                        "t/peer", "m/peer"))
    mine = {(r[0], r[2]): r for r in rows if r[3] == "quirecut"}
    for kind, size, task, name, wall, peak, written in rows:
        q = mine[(kind, task)]
        tr = "%.2f" % (q[4] / wall) if name != "quirecut" and isinstance(wall, float) and isinstance(q[4], float) else ""
        mr = "%.2f" % (q[5] / peak) if name != "quirecut" and peak and q[5] else ""
        print("%-10s %-12s %-14s %10s %10s %12s %8s %8s" % (
            "%s %dM" % (kind, size // 1000000), task, name,
            ("%.3f s" % wall) if isinstance(wall, float) else wall,
            ("%.0f" % peak) if peak else "-", written if written is not None else "-", tr, mr))


if __name__ == "__main__":
    main()

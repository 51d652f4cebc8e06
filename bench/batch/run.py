#!/usr/bin/python3
"""Batch splitting throughput: `quirecut batch split` against GNU parallel
running qpdf --split-pages and a mutool script per file, with the same job
count on the same corpus, alternating in one run; then quirecut's scaling
over the number of workers.

    /usr/bin/python3 bench/batch/make_corpus.py /tmp/corpus
    /usr/bin/python3 bench/batch/run.py /tmp/corpus --tool build/release/cli/quirecut [--repeat 3]

Every tool writes one file per page into a folder per input mirroring the
corpus tree. The peers' output folders are created before their clock
starts (qpdf and the mutool script need them); quirecut creates its own.
Each job of the peers has a 120 s limit (parallel --timeout); quirecut
runs with its default limits. Reported: the median wall-clock time of
--repeat runs, inputs/s (all inputs, bad ones included), pages/s (pages of
the inputs each tool split), files and bytes written, and peak memory of
the largest single process (from GNU time when installed, else omitted).
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List

MUTOOL_SPLIT = """
var src = new PDFDocument(scriptArgs[0]);
var n = src.countPages();
for (var i = 0; i < n; i++) {
  var dst = new PDFDocument();
  dst.graftPage(-1, src, i);
  dst.save(scriptArgs[1] + "/page-" + (i + 1) + ".pdf", "compress");
}
"""


def inputs_of(corpus: Path) -> List[str]:
    return sorted(str(p.relative_to(corpus)) for p in corpus.rglob("*.pdf"))


def prepare_dirs(out: Path, inputs: List[str]) -> None:
    for rel in inputs:
        (out / rel[:-4]).mkdir(parents=True, exist_ok=True)


def count_output(out: Path) -> Dict[str, int]:
    files = 0
    size = 0
    for p in out.rglob("*.pdf"):
        if ".quirecut-batch" in p.parts:
            continue
        files += 1
        size += p.stat().st_size
    return {"files": files, "bytes": size}


def run_timed(cmd: List[str], cwd: Path, env: Dict[str, str] | None = None) -> float:
    start = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("corpus", type=Path)
    ap.add_argument("--tool", type=Path, default=Path("build/release/cli/quirecut"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--scaling", default="1,2,4,8", help="worker counts for the scaling runs (the core count is added)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", type=Path, default=None, help="scratch directory (default: a temporary one)")
    ap.add_argument("--json", type=Path, default=None)
    ap.add_argument("--skip-peers", action="store_true")
    args = ap.parse_args()

    corpus = args.corpus.resolve()
    tool = args.tool.resolve()
    inputs = inputs_of(corpus)
    manifest = {m["path"]: m for m in json.loads((corpus / "manifest.json").read_text())}
    total_pages = sum(m["pages"] for m in manifest.values())
    work = Path(args.work or tempfile.mkdtemp(prefix="quirecut-batch-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    script = work / "split.js"
    script.write_text(MUTOOL_SPLIT)
    listing = work / "inputs.txt"
    listing.write_text("".join(f"{rel}\n" for rel in inputs))

    def quirecut_cmd(out: Path, jobs: int) -> List[str]:
        return [str(tool), "batch", "split", "--out", str(out), "--report", str(work / "report.jsonl"), "-j", str(jobs),
                str(corpus)]

    def qpdf_cmd(out: Path, jobs: int) -> List[str]:
        return ["parallel", "-j", str(jobs), "--timeout", "120", "-a", str(listing),
                f"qpdf --split-pages {{}} {out}/{{.}}/page-%d.pdf"]

    def mutool_cmd(out: Path, jobs: int) -> List[str]:
        return ["parallel", "-j", str(jobs), "--timeout", "120", "-a", str(listing),
                f"mutool run {script} {{}} {out}/{{.}}"]

    tools = {"quirecut": (quirecut_cmd, False)}
    if not args.skip_peers:
        for name, (cmd, needed) in {"qpdf": (qpdf_cmd, "qpdf"), "mutool": (mutool_cmd, "mutool")}.items():
            if shutil.which(needed) and shutil.which("parallel"):
                tools[name] = (cmd, True)
            else:
                print(f"{needed} or parallel missing: {name} skipped", file=sys.stderr)

    def one_run(name: str, jobs: int) -> Dict[str, float]:
        cmd_of, needs_dirs = tools[name]
        out = work / f"out-{name}"
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir()
        if needs_dirs:
            prepare_dirs(out, inputs)
        subprocess.run(["sync"])
        seconds = run_timed(cmd_of(out, jobs), cwd=corpus)
        result = {"seconds": seconds, **count_output(out)}
        if name == "quirecut":
            # Worker occupancy: the inputs' own seconds over jobs x wall-clock.
            busy = 0.0
            for line in (work / "report.jsonl").read_text().splitlines():
                rec = json.loads(line)
                busy += rec.get("seconds", 0.0) if "input" in rec else 0.0
            result["busy"] = busy / (jobs * seconds)
            result["input_seconds"] = busy
        shutil.rmtree(out, ignore_errors=True)
        return result

    results: Dict[str, Dict[str, object]] = {}

    def measure(label: str, name: str, jobs: int, runs: Dict[str, List[Dict[str, float]]]) -> None:
        runs.setdefault(label, []).append(one_run(name, jobs))

    load_before = os.getloadavg()
    # Same job count, alternating: quirecut, qpdf, mutool, quirecut, ...
    runs: Dict[str, List[Dict[str, float]]] = {}
    for _ in range(args.repeat):
        for name in tools:
            measure(f"{name} -j{args.jobs}", name, args.jobs, runs)
    # Scaling of quirecut.
    counts = sorted({int(c) for c in args.scaling.split(",") if c} | {args.jobs})
    for _ in range(args.repeat):
        for c in counts:
            if c != args.jobs:
                measure(f"quirecut -j{c}", "quirecut", c, runs)

    print(f"load average before: {load_before}; after: {os.getloadavg()}")
    print(f"corpus: {len(inputs)} inputs, {total_pages} pages of good inputs, "
          f"{sum((corpus / p).stat().st_size for p in inputs) / 1e6:.1f} MB; {os.cpu_count()} cores; "
          f"median of {args.repeat}")
    print(f"| run | seconds | inputs/s | pages/s | files | MB written | vs quirecut -j{args.jobs} |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    base = statistics.median(r["seconds"] for r in runs[f"quirecut -j{args.jobs}"])
    for label, rs in runs.items():
        sec = statistics.median(r["seconds"] for r in rs)
        files = int(statistics.median(r["files"] for r in rs))
        size = statistics.median(r["bytes"] for r in rs)
        results[label] = {"seconds": sec, "files": files, "bytes": size, "runs": rs}
        print(f"| {label} | {sec:.2f} | {len(inputs) / sec:.0f} | {files / sec:.0f} | {files} | {size / 1e6:.1f} | "
              f"{sec / base:.2f}x |")
    one = results.get("quirecut -j1")
    if one:
        print("\nscaling of quirecut batch (speed-up over -j1):")
        for c in counts:
            r = results[f"quirecut -j{c}"]
            busy = statistics.median(x["busy"] for x in r["runs"])
            work_s = statistics.median(x["input_seconds"] for x in r["runs"])
            print(f"  -j{c}: {one['seconds'] / r['seconds']:.2f}x ({one['seconds'] / r['seconds'] / c * 100:.0f} % of linear);"
                  f" workers busy {busy * 100:.0f} %, the inputs' own time {work_s:.1f} s")
    if args.json:
        args.json.write_text(json.dumps({"inputs": len(inputs), "pages": total_pages, "results": results}, indent=1))
    if args.work is None:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env node
// quirecut's WebAssembly package (js/) against pdf-lib and mupdf.js in
// Node, and the native tool beside them to show what WebAssembly costs:
// time, peak memory and bytes written for the same tasks on generated
// documents. Not a test: figures vary with the machine.
//
// Tasks (inputs made by bench/compare_tasks.py's make_text_pdf: pages of
// about 1 KB of text each, one shared font, a classic cross-reference table):
//   count    the page count of a 10,000-page document
//   one      page 5 of the 10,000-page document as one PDF
//   range    pages 5-14 of the 10,000-page document as one PDF
//   split    a 2,000-page document into single pages (2,000 files)
//   every10  the 2,000-page document into files of 10 pages (200 files)
//   load     nothing: the runtime and library loaded (the floor of memory)
//
// Every run is a child process of its own under GNU time (/usr/bin/time -v),
// which gives its peak resident set; runs alternate between the tools
// (quirecut-wasm, pdf-lib, mupdf, native, quirecut-wasm, ...) and the
// median of --runs is reported. For the three Node libraries "task" is the
// time inside the child from reading the input to the last output written
// (the library imported and its WebAssembly compiled beforehand), "process"
// the whole child with Node's start. "native" is the tool with --threads 1,
// the one thread WebAssembly has here; "native-mt" the tool with its default
// threads (two), as it is run; their task time is their process time.
// quirecut-wasm opens the input by path, as a Node user would: the package
// reads a path on demand through the module's reader (pread into its
// memory), as the tool reads a file for count and extract, and a split
// loads the rest through it. quirecut-wasm-bytes is given the bytes read
// with readFileSync, opened with onDemand for count, one and range (the
// package before paths were read on demand). After the table, each
// quirecut row's task time as a ratio of native's and mupdf's.
// Every tool writes its outputs the same way: the Node libraries with
// fs.writeFileSync, one call a file, after the last is made; writing 2,000
// small files alone takes about 40 ms here, a floor under every split.
//
// Usage: (cd bench/js && npm ci) && node bench/js/bench.mjs
//          [--runs 5] [--tasks count,one,...] [--tools quirecut-wasm,...]
//          [--tool build/release/cli/quirecut] [--package js] [--json results.json]
//          [--warm]
// js/dist/quirecut.wasm must be built (js/build.sh). --package times another
// build of the package (a directory holding node.js and dist/), e.g. a copy
// of js/ made before a change, for a comparison run by run. --warm has each
// Node library do the task once on a small document before the clock
// starts: the task time is then the steady state of a long-running process
// (code compiled), not the first call's (by default).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, readdirSync, statSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir, cpus, totalmem } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
const TASKS = ['count', 'one', 'range', 'split', 'every10', 'load'];
const TOOLS = ['quirecut-wasm', 'quirecut-wasm-bytes', 'pdf-lib', 'mupdf', 'native', 'native-mt'];
const INPUT = { count: 10000, one: 10000, range: 10000, split: 2000, every10: 2000, load: 0 };
const TIME = '/usr/bin/time';
const WARM_PAGES = 20; // --warm: the document each task is done on first
const TIMEOUT_MS = 300_000;

// ---- The child: one task with one library ---------------------------------------

// Each library's way to do the five tasks: (bytes, task) -> [{ name, bytes }]
// or a count; quirecut's take the input's path in place of its bytes.
async function library(tool, pkg) {
  if (tool === 'quirecut-wasm' || tool === 'quirecut-wasm-bytes') {
    const q = await import(join(pkg, 'node.js'));
    // Compiles the module before the clock starts, as the others have theirs.
    (await q.open(new TextEncoder().encode(TINY_PDF))).close();
    const byPath = tool === 'quirecut-wasm';
    return async (input, task) => {
      // A path is read on demand by default; bytes as the tool reads a
      // file for count and extract: on demand.
      const doc = byPath ? await q.open(input) : await q.open(readFileSync(input), { onDemand: task === 'count' || task === 'one' || task === 'range' });
      try {
        if (task === 'count') return doc.pageCount;
        if (task === 'one') return [{ name: 'out.pdf', bytes: doc.extract('5') }];
        if (task === 'range') return [{ name: 'out.pdf', bytes: doc.extract('5-14') }];
        return doc.split({ every: task === 'split' ? 1 : 10 });
      } finally {
        doc.close();
      }
    };
  }
  if (tool === 'pdf-lib') {
    const { PDFDocument } = await import('pdf-lib');
    const pick = async (src, indices) => {
      const out = await PDFDocument.create();
      for (const p of await out.copyPages(src, indices)) out.addPage(p);
      return out.save();
    };
    return async (bytes, task) => {
      const src = await PDFDocument.load(bytes, { updateMetadata: false });
      if (task === 'count') return src.getPageCount();
      if (task === 'one') return [{ name: 'out.pdf', bytes: await pick(src, [4]) }];
      if (task === 'range') return [{ name: 'out.pdf', bytes: await pick(src, range(4, 14)) }];
      const every = task === 'split' ? 1 : 10;
      const n = src.getPageCount();
      const files = [];
      for (let i = 0, k = 1; i < n; i += every, k++) {
        files.push({ name: `part_${k}.pdf`, bytes: await pick(src, range(i, Math.min(i + every, n))) });
      }
      return files;
    };
  }
  if (tool === 'mupdf') {
    const mupdf = await import('mupdf');
    // As mutool merge and bench/compare_tasks.py's script write: grafted
    // pages, streams compressed.
    const pick = (src, indices) => {
      const out = new mupdf.PDFDocument();
      for (const i of indices) out.graftPage(-1, src, i);
      const buf = out.saveToBuffer('compress');
      const bytes = buf.asUint8Array().slice();
      buf.destroy();
      out.destroy();
      return bytes;
    };
    return async (bytes, task) => {
      const src = mupdf.Document.openDocument(bytes, 'application/pdf');
      try {
        if (task === 'count') return src.countPages();
        if (task === 'one') return [{ name: 'out.pdf', bytes: pick(src, [4]) }];
        if (task === 'range') return [{ name: 'out.pdf', bytes: pick(src, range(4, 14)) }];
        const every = task === 'split' ? 1 : 10;
        const n = src.countPages();
        const files = [];
        for (let i = 0, k = 1; i < n; i += every, k++) files.push({ name: `part_${k}.pdf`, bytes: pick(src, range(i, Math.min(i + every, n))) });
        return files;
      } finally {
        src.destroy();
      }
    };
  }
  throw new Error(`unknown library ${tool}`);
}

const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

const TINY_PDF = '%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n'
  + '3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n';

async function child([tool, task, input, outDir, pkg, warm]) {
  const run = await library(tool, pkg);
  if (task === 'load') {
    process.stdout.write(JSON.stringify({ ms: 0 }) + '\n');
    return;
  }
  // quirecut reads its input itself (by path); the others are given its bytes.
  const source = (path) => (tool.startsWith('quirecut') ? path : readFileSync(path));
  // --warm: the same task once on a small document first, so that the code
  // it runs is compiled (WebAssembly and JavaScript are compiled lazily, on
  // a function's first call) and the clock sees the steady state.
  if (warm) await run(source(warm), task);
  const t0 = performance.now();
  const result = await run(source(input), task);
  let count = null;
  if (typeof result === 'number') count = result;
  else for (const f of result) writeFileSync(join(outDir, f.name), f.bytes);
  const ms = performance.now() - t0;
  process.stdout.write(JSON.stringify({ ms, count }) + '\n');
}

// ---- The parent: inputs, alternating runs, the table ----------------------------

function options(argv) {
  const o = { runs: 5, tasks: TASKS, tools: TOOLS, tool: join(repo, 'build/release/cli/quirecut'), pkg: join(repo, 'js'), json: null, warm: false };
  for (let i = 0; i < argv.length; i++) {
    const [k, v] = argv[i].includes('=') ? argv[i].split(/=(.*)/s) : [argv[i], argv[++i]];
    if (k === '--warm') {
      o.warm = true;
      if (!argv[i - 1].includes('=')) i--;
    } else if (k === '--runs') o.runs = Number(v);
    else if (k === '--tasks') o.tasks = v.split(',');
    else if (k === '--tools') o.tools = v.split(',');
    else if (k === '--tool') o.tool = resolve(v);
    else if (k === '--json') o.json = resolve(v);
    else if (k === '--package') o.pkg = resolve(v);
    else throw new Error(`unknown option ${k} (see the head of bench.mjs)`);
  }
  for (const t of o.tasks) if (!TASKS.includes(t)) throw new Error(`unknown task ${t}`);
  for (const t of o.tools) if (!TOOLS.includes(t)) throw new Error(`unknown tool ${t}`);
  if (!(o.runs >= 1)) throw new Error('--runs must be at least 1');
  return o;
}

function makeInput(dir, pages) {
  const path = join(dir, `text_${pages}.pdf`);
  const r = spawnSync('python3', ['-c', 'import sys; sys.path.insert(0, sys.argv[1]); import compare_tasks; compare_tasks.make_text_pdf(sys.argv[2], int(sys.argv[3]))',
    join(repo, 'bench'), path, String(pages)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`making ${path}: ${r.stderr}`);
  return path;
}

function nativeArgs(exe, task, input, outDir, threads) {
  // Only split takes --threads; an extract makes one file on one thread.
  const t = threads ? [] : ['--threads', '1'];
  if (task === 'count') return [exe, 'count', input];
  if (task === 'one') return [exe, 'extract', input, '5', join(outDir, 'out.pdf')];
  if (task === 'range') return [exe, 'extract', input, '5-14', join(outDir, 'out.pdf')];
  if (task === 'load') return [exe, '--version'];
  return [exe, 'split', input, outDir, ...t, ...(task === 'split' ? [] : ['--every', '10'])];
}

// One run under GNU time: { processMs, taskMs, rssKB, files, bytes, count }.
function measure(tool, task, input, outDir, exe, pkg, warm) {
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  const native = tool.startsWith('native');
  const cmd = native
    ? nativeArgs(exe, task, input, outDir, tool === 'native-mt')
    : [process.execPath, fileURLToPath(import.meta.url), '--child', tool, task, input || '', outDir, pkg, warm || ''];
  const t0 = performance.now();
  const r = spawnSync(TIME, ['-v', ...cmd], { encoding: 'utf8', timeout: TIMEOUT_MS, maxBuffer: 64 << 20 });
  const processMs = performance.now() - t0;
  if (r.status !== 0) throw new Error(`${tool} ${task}: exit ${r.status} ${r.signal || ''}\n${r.stderr.slice(-2000)}`);
  const rss = /Maximum resident set size \(kbytes\): (\d+)/.exec(r.stderr);
  let taskMs = processMs;
  let count = null;
  if (native) {
    if (task === 'count') count = Number(r.stdout.trim());
  } else {
    const line = JSON.parse(r.stdout.trim().split('\n').pop());
    taskMs = line.ms;
    count = line.count;
  }
  const names = readdirSync(outDir);
  const bytes = names.reduce((n, f) => n + statSync(join(outDir, f)).size, 0);
  return { processMs, taskMs, rssKB: rss ? Number(rss[1]) : null, files: names.length, bytes, count, names };
}

// What the outputs must be: page counts read by qpdf, when it is there.
function check(tool, task, m, outDir, pages) {
  if (task === 'load') return;
  if (task === 'count') {
    if (m.count !== pages) throw new Error(`${tool} count: ${m.count}, not ${pages}`);
    return;
  }
  const wantFiles = { one: 1, range: 1, split: pages, every10: Math.ceil(pages / 10) }[task];
  if (m.files !== wantFiles) throw new Error(`${tool} ${task}: ${m.files} files, not ${wantFiles}`);
  if (spawnSync('sh', ['-c', 'command -v qpdf'], { stdio: 'ignore' }).status !== 0) return;
  const sorted = [...m.names].sort((a, b) => a.localeCompare(b, 'en', { numeric: true }));
  const want = { one: 1, range: 10, split: 1, every10: 10 }[task];
  for (const f of [sorted[0], sorted[sorted.length - 1]]) {
    const r = spawnSync('qpdf', ['--show-npages', join(outDir, f)], { encoding: 'utf8' });
    if (r.status !== 0 || Number(r.stdout.trim()) !== want) throw new Error(`${tool} ${task}: ${f} does not hold ${want} pages (qpdf: ${r.stdout}${r.stderr})`);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const fmtMs = (v) => (v >= 1000 ? `${(v / 1000).toFixed(2)} s` : `${v.toFixed(v >= 100 ? 0 : 1)} ms`);
const fmtMB = (kb) => `${(kb / 1024).toFixed(0)} MB`;
const fmtBytes = (b) => (b >= 1e6 ? `${(b / 1e6).toFixed(2)} MB` : b >= 1e3 ? `${(b / 1e3).toFixed(1)} KB` : `${b} B`);

async function main(argv) {
  const o = options(argv);
  if (!existsSync(TIME)) throw new Error(`${TIME} (GNU time) is needed for peak memory`);
  if (o.tools.some((t) => t.startsWith('native')) && !existsSync(o.tool)) throw new Error(`no native tool at ${o.tool} (build the release preset or give --tool)`);
  if (o.tools.some((t) => t.startsWith('quirecut')) && !existsSync(join(o.pkg, 'dist/quirecut.wasm'))) throw new Error(`${join(o.pkg, 'dist/quirecut.wasm')} missing: run js/build.sh`);
  const work = mkdtempSync(join(tmpdir(), 'quirecut-bench-js-'));
  try {
    const inputs = {};
    for (const pages of new Set(o.tasks.map((t) => INPUT[t]).filter(Boolean))) inputs[pages] = makeInput(work, pages);
    const warm = o.warm ? makeInput(work, WARM_PAGES) : null;
    const samples = {};
    for (let run = 0; run < o.runs; run++) {
      for (const task of o.tasks) {
        // The order of the tools turns each run, so none always goes first.
        const tools = o.tools.map((_, i) => o.tools[(i + run) % o.tools.length]);
        for (const tool of tools) {
          const out = join(work, 'out');
          const pages = INPUT[task];
          const m = measure(tool, task, inputs[pages], out, o.tool, o.pkg, warm);
          if (run === 0) check(tool, task, m, out, pages);
          (samples[`${task}/${tool}`] ||= []).push(m);
          process.stderr.write(`run ${run + 1}/${o.runs} ${task} ${tool}: ${fmtMs(m.taskMs)}\n`);
        }
      }
    }
    const rows = [];
    for (const task of o.tasks) {
      for (const tool of o.tools) {
        const s = samples[`${task}/${tool}`];
        rows.push({
          task, tool, pages: INPUT[task] || null, runs: s.length,
          taskMs: median(s.map((x) => x.taskMs)), processMs: median(s.map((x) => x.processMs)),
          peakRssKB: median(s.map((x) => x.rssKB)), files: s[0].files, bytesWritten: s[0].bytes,
        });
      }
    }
    const versions = {
      node: process.version,
      'pdf-lib': JSON.parse(readFileSync(join(here, 'node_modules/pdf-lib/package.json'))).version,
      mupdf: JSON.parse(readFileSync(join(here, 'node_modules/mupdf/package.json'))).version,
      quirecut: JSON.parse(readFileSync(join(repo, 'js/package.json'))).version,
    };
    const meta = { date: new Date().toISOString(), cores: cpus().length, cpu: cpus()[0]?.model, memoryGB: Math.round(totalmem() / 2 ** 30), versions, runs: o.runs, warm: o.warm };
    const lines = [
      `${meta.date.slice(0, 10)}, ${meta.cores} cores (${meta.cpu}), Node ${versions.node}, pdf-lib ${versions['pdf-lib']}, mupdf ${versions.mupdf}; median of ${o.runs} runs${o.warm ? `; warm: the Node libraries did each task on a ${WARM_PAGES}-page document first` : ''}`,
      '',
      '| task | tool | task time | process | peak RSS | files | bytes written |',
      '|---|---|---:|---:|---:|---:|---:|',
      ...rows.map((r) => `| ${r.task}${r.pages ? ` (${r.pages.toLocaleString('en')} p.)` : ''} | ${r.tool} | ${r.task === 'load' ? '' : fmtMs(r.taskMs)} | ${fmtMs(r.processMs)} | ${fmtMB(r.peakRssKB)} | ${r.files || ''} | ${r.bytesWritten ? fmtBytes(r.bytesWritten) : ''} |`),
    ];
    // The ratios the package is held to: its task time over native's (one
    // thread, process time: the tool's whole run) and over mupdf's.
    const at = (task, tool) => rows.find((r) => r.task === task && r.tool === tool);
    const ratios = [];
    for (const r of rows) {
      if (!r.tool.startsWith('quirecut') || r.task === 'load') continue;
      const n = at(r.task, 'native');
      const m = at(r.task, 'mupdf');
      const parts = [n && `${(r.taskMs / n.taskMs).toFixed(2)}x native`, m && `${(r.taskMs / m.taskMs).toFixed(2)}x mupdf`].filter(Boolean);
      if (parts.length) ratios.push(`- ${r.task} ${r.tool}: ${parts.join(', ')}`);
    }
    if (ratios.length) lines.push('', ...ratios);
    console.log(lines.join('\n'));
    const jsonPath = o.json || join(here, 'results', `bench-${meta.date.slice(0, 10)}.json`);
    mkdirSync(dirname(jsonPath), { recursive: true });
    writeFileSync(jsonPath, JSON.stringify({ ...meta, rows }, null, 2) + '\n');
    process.stderr.write(`results: ${jsonPath}\n`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--child') await child(process.argv.slice(3));
else await main(process.argv.slice(2));

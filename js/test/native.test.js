// The WebAssembly package writes the same bytes as the native tool for the
// same options: generated documents (plain, with object streams, linearized,
// encrypted) and the fuzz seeds, through extract, remove and every kind of
// split.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import * as q from '../node.js';
import { makePdf, qpdfRewrite, needTool, nativeTool, requireTools, tempDir, repoDir } from './helpers.js';

// Each case: the tool's arguments after FILE, and the package's call.
const SINGLE = [
  [['extract', '1-z'], (d) => d.extract('1-z')],
  [['extract', 'z-1,1'], (d) => d.extract('z-1,1')],
  [['remove', 'odd'], (d) => d.remove('odd')],
  [['extract', '1-z', '--object-streams=generate'], (d) => d.extract('1-z', { objectStreams: 'generate' })],
  [['extract', '1-z', '--object-streams=disable'], (d) => d.extract('1-z', { objectStreams: 'disable' })],
  [['extract', '1-z', '--no-document-data'], (d) => d.extract('1-z', { documentData: false })],
  [['extract', '1-z', '--full'], (d) => d.extract('1-z', { full: true })],
];
const SPLITS = [
  [[], (d) => d.split()],
  [['--every', '2'], (d) => d.split({ every: 2 })],
  [['--by-outline=2'], (d) => d.split({ byOutline: 2 })],
  [['--max-size', '3K'], (d) => d.split({ maxSize: '3K' })],
  [['--every', '3', '--object-streams=generate'], (d) => d.split({ every: 3, objectStreams: 'generate' })],
];

function run(tool, args) {
  return spawnSync(tool, args, { encoding: 'utf8', maxBuffer: 1 << 30 });
}

// Compares the package's outputs with the tool's for one input file; the
// tool failing and the package throwing count as the same when both fail.
// onDemand: the package reads the bytes on demand; 'path': it opens the
// file by path (read through the module's reader, on demand by default).
async function compare(tool, file, password, label, onDemand = false) {
  const pw = password ? ['--password', password] : [];
  let doc = null;
  let openError = null;
  try {
    doc = onDemand === 'path' ? await q.open(file, { password }) : await q.open(readFileSync(file), { password, name: file, onDemand });
  } catch (e) {
    assert.ok(e instanceof q.QuirecutError, `${label}: ${e}`);
    openError = e;
  }
  const dir = tempDir();
  let compared = 0;
  try {
    for (const [args, call] of SINGLE) {
      const out = join(dir, 'out.pdf');
      rmSync(out, { force: true });
      const r = run(tool, [args[0], '-q', ...pw, file, ...args.slice(1), out]);
      let bytes = null;
      let err = openError;
      if (doc) {
        try {
          bytes = call(doc);
        } catch (e) {
          assert.ok(e instanceof q.QuirecutError, `${label} ${args.join(' ')}: ${e}`);
          err = e;
        }
      }
      if (r.status !== 0) {
        assert.ok(err, `${label} ${args.join(' ')}: the tool failed (${r.stderr.trim()}), the package did not`);
        assert.ok(r.stderr.includes(err.message), `${label} ${args.join(' ')}: the tool said ${r.stderr.trim()}, the package ${err.message}`);
        continue;
      }
      assert.ok(!err, `${label} ${args.join(' ')}: the package failed (${err && err.message}), the tool did not`);
      assert.ok(Buffer.from(bytes).equals(readFileSync(out)), `${label} ${args.join(' ')}: bytes differ`);
      compared++;
    }
    for (const [args, call] of SPLITS) {
      const out = join(dir, 'split');
      rmSync(out, { recursive: true, force: true });
      const r = run(tool, ['split', '-q', ...pw, ...args, file, out]);
      let files = null;
      let err = openError;
      if (doc) {
        try {
          files = call(doc);
        } catch (e) {
          assert.ok(e instanceof q.QuirecutError, `${label} split ${args.join(' ')}: ${e}`);
          err = e;
        }
      }
      if (r.status !== 0) {
        assert.ok(err, `${label} split ${args.join(' ')}: the tool failed (${r.stderr.trim()}), the package did not`);
        assert.ok(r.stderr.includes(err.message), `${label} split ${args.join(' ')}: the tool said ${r.stderr.trim()}, the package ${err.message}`);
        continue;
      }
      assert.ok(!err, `${label} split ${args.join(' ')}: the package failed (${err && err.message}), the tool did not`);
      const names = readdirSync(out).sort();
      assert.deepEqual(files.map((f) => f.name).sort(), names, `${label} split ${args.join(' ')}: names`);
      for (const f of files) {
        assert.ok(Buffer.from(f.bytes).equals(readFileSync(join(out, f.name))), `${label} split ${args.join(' ')}: ${f.name} differs`);
      }
      compared++;
    }
  } finally {
    if (doc) doc.close();
    rmSync(dir, { recursive: true, force: true });
  }
  return compared;
}

function toolOrSkip(t) {
  const tool = nativeTool();
  if (tool) return tool;
  if (requireTools) throw new Error('the native tool is not built (QUIRECUT_TOOL or build/release/cli/quirecut)');
  t.skip('the native tool is not built');
  return null;
}

test('generated documents: the same bytes as the native tool', async (t) => {
  const tool = toolOrSkip(t);
  if (!tool || !needTool(t, 'qpdf')) return;
  const base = makePdf(9, { outline: 3, labels: true, image: true, inherit: true });
  const inputs = [
    ['plain', base, null],
    ['one page', makePdf(1), null, 2], // remove odd leaves no page; no outline to split by
    ['40 pages', makePdf(40, { outline: 7, image: true }), null],
    ['object streams', qpdfRewrite(base, ['--object-streams=generate']), null],
    ['linearized', qpdfRewrite(base, ['--linearize']), null],
    ['qdf', qpdfRewrite(base, ['--qdf']), null],
    // (the full output of an encrypted input is refused by both)
    ['AES-256', qpdfRewrite(base, ['--encrypt', 'u', 'o', '256', '--']), 'u', 1],
    ['RC4-128', qpdfRewrite(base, ['--allow-weak-crypto', '--encrypt', 'u', 'o', '128', '--use-aes=n', '--']), 'o', 1],
  ];
  const dir = tempDir();
  try {
    for (const [label, bytes, password, failing = 0] of inputs) {
      const file = join(dir, `${label.replace(/ /g, '_')}.pdf`);
      writeFileSync(file, bytes);
      for (const onDemand of [false, true, 'path']) {
        const n = await compare(tool, file, password, `${label}${onDemand ? ` (${onDemand === true ? 'on demand' : 'by path'})` : ''}`, onDemand);
        assert.equal(n, SINGLE.length + SPLITS.length - failing, `${label}: every call compared`);
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('fuzz seeds: the same bytes or the same failure as the native tool', async (t) => {
  const tool = toolOrSkip(t);
  if (!tool) return;
  let compared = 0;
  for (const corpus of ['document', 'product']) {
    const dir = join(repoDir, 'fuzz/corpus', corpus);
    for (const f of readdirSync(dir).sort()) {
      compared += await compare(tool, join(dir, f), null, `${corpus}/${f}`);
      compared += await compare(tool, join(dir, f), null, `${corpus}/${f} (by path)`, 'path');
    }
  }
  assert.ok(compared > 1000, `${compared} outputs compared`);
});

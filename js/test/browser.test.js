// The browser entry in a real browser: Debian's chromium, driven by
// playwright-core (no browser of its own is ever downloaded), loads a page
// from a static server on 127.0.0.1 that imports index.js, splits a PDF in
// the page and in a module Web Worker, and returns the bytes; qpdf checks
// them and they must equal what the Node entry writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync, readdirSync, statSync, existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import * as q from '../node.js';
import { serveStatic } from '../demo/serve.mjs';
import { jsDir, makePdf, qpdfCheck, qpdfPageCount, qpdfRewrite, needTool, requireTools, tempDir } from './helpers.js';

// Serves js/ (demo/serve.mjs: of node_modules only the demo's pdf.js) and
// the input PDF at /input.pdf, on an ephemeral port of 127.0.0.1.
function serve(input) {
  return serveStatic({ routes: { '/input.pdf': input } });
}

function chromiumPath() {
  const r = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

// Chromium driven by playwright-core, or null when the test was skipped.
async function launch(t) {
  const exe = chromiumPath();
  if (!exe) {
    if (requireTools) throw new Error('chromium not found (QUIRECUT_REQUIRE_TOOLS=1)');
    t.skip('chromium not found');
    return null;
  }
  if (!needTool(t, 'qpdf')) return null;
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (e) {
    if (requireTools) throw new Error('playwright-core not installed: run npm ci in js/');
    t.skip('playwright-core not installed (npm ci)');
    return null;
  }
  return chromium.launch({ executablePath: exe, headless: true, args: ['--no-sandbox'] });
}

test('splits in Chromium, in the page and in a Web Worker', async (t) => {
  const browser = await launch(t);
  if (!browser) return;
  const input = makePdf(5, { outline: 2, image: true });
  const server = await serve(input);
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.goto(`http://127.0.0.1:${server.address().port}/test/browser/page.html`);
    await page.waitForFunction(() => window.ready === true, null, { timeout: 30000 });
    const result = await page.evaluate(() => window.runTest());
    assert.deepEqual(problems, []);

    const doc = await q.open(input);
    const want = doc.split({ every: 2 });
    const wantPages = doc.split();
    const wantExtract = doc.extract('z-1');
    doc.close();

    assert.equal(result.pageCount, 5);
    assert.deepEqual(result.parts.map((p) => p.name), ['split_001.pdf', 'split_002.pdf', 'split_003.pdf']);
    result.parts.forEach((p, i) => {
      const bytes = Buffer.from(p.bytes, 'base64');
      const check = qpdfCheck(bytes);
      assert.ok(check.ok, check.text);
      assert.ok(bytes.equals(Buffer.from(want[i].bytes)), `${p.name}: the browser's bytes are Node's`);
    });
    assert.ok(Buffer.from(result.extract, 'base64').equals(Buffer.from(wantExtract)));
    assert.deepEqual(result.error, { name: 'PageError', status: 'bad_page', isQuirecut: true, message: "page 99 in '99' is past the last page (5)" });
    assert.equal(result.worker.length, 5);
    result.worker.forEach((p, i) => {
      assert.equal(p.name, wantPages[i].name);
      assert.ok(Buffer.from(p.bytes, 'base64').equals(Buffer.from(wantPages[i].bytes)), `worker ${p.name}`);
    });
  } finally {
    await browser.close();
    server.close();
  }
});

// The demo page (demo/) as a user drives it: a PDF set on the file input,
// thumbnails drawn by pdf.js from node_modules, pages picked by clicks and
// by typed page text, a split downloaded as a zip. The downloads pass
// unzip -t and qpdf --check and hold Node's bytes; no request leaves the
// server; a screenshot goes to the test's temp dir (and to
// QUIRECUT_DEMO_SCREENSHOT when set, which is how demo/screenshot.png is made).
test('the demo page splits a file through its controls', async (t) => {
  if (!existsSync(join(jsDir, 'demo/node_modules/pdfjs-dist/build/pdf.min.mjs'))) {
    if (requireTools) throw new Error('pdfjs-dist not installed: run npm ci in js/demo/');
    t.skip('pdfjs-dist not installed (npm ci in js/demo/)');
    return;
  }
  if (!needTool(t, 'unzip')) return;
  const browser = await launch(t);
  if (!browser) return;
  const dir = tempDir();
  const input = makePdf(12, { outline: 3, image: true });
  const inputPath = join(dir, 'report.pdf');
  writeFileSync(inputPath, input);
  const server = await serve(input);
  const origin = `http://127.0.0.1:${server.address().port}`;
  let passed = false;
  try {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1000, height: 720 } });
    const page = await context.newPage();
    const problems = [];
    const foreign = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error' && !/^Failed to load resource/.test(m.text())) problems.push(m.text()); });
    page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`); });
    page.on('request', (r) => { if (!/^(blob|data):/.test(r.url()) && !r.url().startsWith(origin + '/')) foreign.push(r.url()); });
    await page.goto(`${origin}/demo/`);
    await page.waitForSelector('body[data-ready="1"]');

    // Not a PDF: said in the status line, nothing opened.
    await page.setInputFiles('#file', { name: 'notes.pdf', mimeType: 'application/pdf', buffer: Buffer.from('just text\n') });
    await page.waitForSelector('#status.error');
    assert.match(await page.textContent('#status'), /Not opened/);
    assert.equal(await page.isVisible('#work'), false);
    // Encrypted (AES-256): the password is asked for, a wrong one refused,
    // the right one opens it in quirecut and in pdf.js.
    const locked = qpdfRewrite(makePdf(3), ['--encrypt', 'u', 'o', '256', '--']);
    await page.setInputFiles('#file', { name: 'locked.pdf', mimeType: 'application/pdf', buffer: Buffer.from(locked) });
    await page.waitForSelector('#password-form:not([hidden])');
    await page.fill('#password', 'nope');
    await page.click('#password-form button');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Wrong password.');
    await page.fill('#password', 'u');
    await page.click('#password-form button');
    await page.waitForSelector('body[data-state="open"]');
    await page.waitForFunction(() => document.querySelectorAll('.page[data-drawn="1"]').length === 3, null, { timeout: 30000 });
    assert.equal(await page.isVisible('#password-form'), false);

    // A file dropped on the drop zone opens as a chosen one does.
    const dropped = await page.evaluateHandle((b64) => {
      const dt = new DataTransfer();
      dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'dropped.pdf', { type: 'application/pdf' }));
      return dt;
    }, Buffer.from(makePdf(2)).toString('base64'));
    await page.dispatchEvent('#drop', 'drop', { dataTransfer: dropped });
    await page.waitForFunction(() => document.getElementById('filename').textContent.startsWith('dropped.pdf') && document.querySelectorAll('#pages .page').length === 2);

    await page.setInputFiles('#file', inputPath);
    await page.waitForFunction(() => document.querySelectorAll('#pages .page').length === 12);
    await page.waitForSelector('body[data-state="open"]');
    assert.equal(await page.locator('#pages .page').count(), 12);
    assert.equal(await page.isVisible('#password-form'), false);
    // pdf.js draws the visible pages.
    await page.waitForFunction(() => document.querySelectorAll('.page[data-drawn="1"] canvas').length >= 6, null, { timeout: 30000 });
    const hasOutline = 'outline' in q.Document.prototype;
    assert.equal(await page.locator('#outline-pane').isVisible(), hasOutline, 'outline pane shown when the package has doc.outline');

    const save = async (click) => {
      const [dl] = await Promise.all([page.waitForEvent('download'), click()]);
      const file = join(dir, dl.suggestedFilename());
      await dl.saveAs(file);
      return { name: dl.suggestedFilename(), bytes: readFileSync(file), file };
    };

    // Clicks: 2, then Shift+4 picks 2-4; 3 unpicked again leaves 2,4.
    await page.click('.page[data-page="2"]');
    await page.click('.page[data-page="4"]', { modifiers: ['Shift'] });
    assert.equal(await page.inputValue('#selection'), '2-4');
    await page.click('.page[data-page="3"]');
    assert.equal(await page.inputValue('#selection'), '2,4');
    assert.equal(await page.locator('.page.picked').count(), 2);
    const picked = await save(() => page.click('#extract'));
    assert.equal(picked.name, 'report-pages.pdf');
    assert.ok(qpdfCheck(picked.bytes).ok);
    assert.equal(qpdfPageCount(picked.bytes), 2);

    // Typed page text, read by the library: its order is kept.
    await page.fill('#selection', 'z-10');
    assert.equal(await page.locator('.page.picked').count(), 3);
    const rest = await save(() => page.click('#remove'));
    assert.equal(rest.name, 'report-rest.pdf');
    assert.equal(qpdfPageCount(rest.bytes), 9);
    await page.fill('#selection', '99');
    await page.waitForSelector('#status.error');
    assert.match(await page.textContent('#status'), /past the last page/);
    assert.ok(await page.isDisabled('#extract'));
    await page.fill('#selection', 'odd');
    await page.waitForFunction(() => document.querySelectorAll('.page.picked').length === 6);

    // Split every 5 pages: one zip of three files.
    await page.selectOption('#mode', 'every');
    await page.fill('#split-value', '5');
    const zip = await save(() => page.click('#split'));
    assert.equal(zip.name, 'report-split.zip');
    const u = spawnSync('unzip', ['-t', zip.file], { encoding: 'utf8' });
    assert.equal(u.status, 0, u.stdout + u.stderr);
    const out = join(dir, 'unzipped');
    mkdirSync(out);
    assert.equal(spawnSync('unzip', ['-q', zip.file, '-d', out]).status, 0);
    const doc = await q.open(input, { name: 'report.pdf' });
    const want = doc.split({ every: 5, name: '{stem}-%03d.pdf' });
    const wantPicked = doc.extract('2,4');
    doc.close();
    assert.deepEqual(readdirSync(out).sort(), ['report-001.pdf', 'report-002.pdf', 'report-003.pdf']);
    want.forEach((w, i) => {
      const bytes = readFileSync(join(out, w.name));
      const check = qpdfCheck(bytes);
      assert.ok(check.ok, check.text);
      assert.equal(qpdfPageCount(bytes), [5, 5, 2][i]);
      assert.ok(bytes.equals(Buffer.from(w.bytes)), `${w.name}: the demo's bytes are Node's`);
    });
    assert.ok(picked.bytes.equals(Buffer.from(wantPicked)));
    assert.match(await page.textContent('#status'), /3 files/);

    // A size that is not one is reported, not thrown.
    await page.selectOption('#mode', 'size');
    await page.fill('#split-value', 'lots');
    await page.click('#split');
    await page.waitForSelector('#status.error');

    await page.selectOption('#mode', 'every');
    await page.fill('#split-value', '5');
    await page.fill('#selection', '1,5-6');
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    const shot = join(dir, 'demo.png');
    await page.screenshot({ path: shot });
    assert.ok(statSync(shot).size > 1000);
    if (process.env.QUIRECUT_DEMO_SCREENSHOT) writeFileSync(process.env.QUIRECUT_DEMO_SCREENSHOT, readFileSync(shot));
    assert.deepEqual(problems, []);
    assert.deepEqual(foreign, [], 'no request leaves the server');
    await context.close();
    passed = true;
  } finally {
    await browser.close();
    server.close();
    // A failed run keeps its downloads and screenshot for a look.
    if (passed) rmSync(dir, { recursive: true, force: true });
    else t.diagnostic(`downloads and screenshot kept in ${dir}`);
  }
});

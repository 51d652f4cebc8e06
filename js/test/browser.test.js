// The browser entry in a real browser: Debian's chromium, driven by
// playwright-core (no browser of its own is ever downloaded), loads a page
// from a static server on 127.0.0.1 that imports index.js, splits a PDF in
// the page and in a module Web Worker, and returns the bytes; qpdf checks
// them and they must equal what the Node entry writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize, extname } from 'node:path';
import { spawnSync } from 'node:child_process';

import * as q from '../node.js';
import { jsDir, makePdf, qpdfCheck, needTool, requireTools } from './helpers.js';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.wasm': 'application/wasm', '.pdf': 'application/pdf' };

// Serves js/ and the input PDF at /input.pdf, on an ephemeral port of 127.0.0.1.
function serve(input) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    try {
      if (path === '/input.pdf') {
        res.writeHead(200, { 'content-type': TYPES['.pdf'] });
        res.end(input);
        return;
      }
      const file = normalize(join(jsDir, path));
      if (!file.startsWith(jsDir + '/') || file.includes('/node_modules/')) throw new Error('outside');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function chromiumPath() {
  const r = spawnSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

test('splits in Chromium, in the page and in a Web Worker', async (t) => {
  const exe = chromiumPath();
  if (!exe) {
    if (requireTools) throw new Error('chromium not found (QUIRECUT_REQUIRE_TOOLS=1)');
    t.skip('chromium not found');
    return;
  }
  if (!needTool(t, 'qpdf')) return;
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (e) {
    if (requireTools) throw new Error('playwright-core not installed: run npm ci in js/');
    t.skip('playwright-core not installed (npm ci)');
    return;
  }
  const input = makePdf(5, { outline: 2, image: true });
  const server = await serve(input);
  const browser = await chromium.launch({ executablePath: exe, headless: true, args: ['--no-sandbox'] });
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

// The demo's static server (demo/serve.mjs): it serves its tree and the
// demo's pdf.js, and nothing else — no path that climbs out, encoded or
// not, no symbolic link leading out, no other node_modules, no uploads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { mkdirSync, writeFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';

import { serveStatic } from '../demo/serve.mjs';
import { tempDir } from './helpers.js';

// A raw request (no URL normalisation by a client): [status, type, body].
function get(port, path, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method }, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve([res.statusCode, res.headers['content-type'], body]));
    });
    req.on('error', reject);
    req.end(method === 'POST' ? 'x' : undefined);
  });
}

test('serves the tree and pdf.js only', async () => {
  const root = tempDir();
  const outside = tempDir();
  writeFileSync(join(outside, 'secret.txt'), 'secret');
  mkdirSync(join(root, 'demo/node_modules/pdfjs-dist/build'), { recursive: true });
  mkdirSync(join(root, 'demo/node_modules/other'), { recursive: true });
  mkdirSync(join(root, 'node_modules/playwright-core'), { recursive: true });
  writeFileSync(join(root, 'demo/index.html'), '<p>demo');
  writeFileSync(join(root, 'demo/node_modules/pdfjs-dist/build/pdf.mjs'), 'export {}');
  writeFileSync(join(root, 'demo/node_modules/other/x.js'), 'x');
  writeFileSync(join(root, 'node_modules/playwright-core/x.js'), 'x');
  writeFileSync(join(root, 'm.wasm'), 'w');
  symlinkSync(join(outside, 'secret.txt'), join(root, 'demo/link.txt'));
  const server = await serveStatic({ root, routes: { '/input.pdf': Buffer.from('%PDF') } });
  const port = server.address().port;
  try {
    const cases = [
      ['/demo/', 200, 'text/html; charset=utf-8'],
      ['/demo/node_modules/pdfjs-dist/build/pdf.mjs', 200, 'text/javascript'],
      ['/m.wasm', 200, 'application/wasm'],
      ['/input.pdf', 200, 'application/pdf'],
      ['/demo/node_modules/other/x.js', 404],
      ['/node_modules/playwright-core/x.js', 404],
      ['/demo/node_modules/pdfjs-dist/../other/x.js', 404],
      ['/../' + outside.split('/').pop() + '/secret.txt', 404],
      ['/%2e%2e/%2e%2e' + outside + '/secret.txt', 404],
      ['/demo/link.txt', 404],
      ['/nothing.html', 404],
      ['/%ff', 404],
    ];
    for (const [path, status, type] of cases) {
      const [s, t, body] = await get(port, path);
      assert.equal(s, status, path);
      if (type) assert.equal(t, type, path);
      assert.ok(!body.includes('secret'), path);
    }
    assert.equal((await get(port, '/demo/', 'POST'))[0], 405);
    assert.equal((await get(port, '/demo/', 'PUT'))[0], 405);
  } finally {
    server.close();
  }
});

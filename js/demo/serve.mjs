// A static server for the demo page, on 127.0.0.1 only: serves js/ (the
// page imports ../index.js and the module fetches ../dist/quirecut.wasm),
// of node_modules only the demo's pdf.js, with the types a browser needs to
// run modules and compile WebAssembly while it downloads. It takes no
// uploads: GET and HEAD only.
//
//   node js/demo/serve.mjs [PORT]      then open http://127.0.0.1:PORT/demo/
import { createServer } from 'node:http';
import { readFile, realpath } from 'node:fs/promises';
import { join, normalize, extname, dirname, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const jsRoot = dirname(dirname(fileURLToPath(import.meta.url)));

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.pdf': 'application/pdf', '.png': 'image/png',
  '.json': 'application/json', '.bcmap': 'application/octet-stream', '.pfb': 'application/octet-stream',
  '.ttf': 'font/ttf', '.icc': 'application/vnd.iccprofile',
};

// Whether a path below root may be served: not outside it, and of
// node_modules only demo/node_modules/pdfjs-dist/.
function servable(rel) {
  const parts = rel.split(sep);
  const nm = parts.indexOf('node_modules');
  if (nm < 0) return true;
  return nm === 1 && parts[0] === 'demo' && parts[2] === 'pdfjs-dist' && parts.indexOf('node_modules', nm + 1) < 0;
}

/**
 * An http.Server serving root (default js/); routes maps a URL path to
 * bytes served first (the tests hand in their input this way). Listens on
 * port (0: any free one) of 127.0.0.1; resolves when it listens.
 */
export function serveStatic({ root = jsRoot, port = 0, routes = {} } = {}) {
  const server = createServer(async (req, res) => {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { allow: 'GET, HEAD' });
      res.end();
      return;
    }
    try {
      let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      if (Object.hasOwn(routes, path)) {
        res.writeHead(200, { 'content-type': TYPES[extname(path)] || 'application/octet-stream' });
        res.end(routes[path]);
        return;
      }
      if (path.endsWith('/')) path += 'index.html';
      const file = normalize(join(root, path));
      if (!file.startsWith(root + sep) || !servable(file.slice(root.length + 1))) throw new Error('not served');
      // A symbolic link may not lead out of the tree.
      const real = await realpath(file);
      const realRoot = await realpath(root);
      if (!real.startsWith(realRoot + sep)) throw new Error('not served');
      const body = await readFile(real);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream', 'cache-control': 'no-cache' });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found\n');
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === (await realpath(process.argv[1]).catch(() => ''))) {
  const port = Number(process.argv[2] || 8080);
  const server = await serveStatic({ port });
  console.log(`quirecut demo: http://127.0.0.1:${server.address().port}/demo/`);
}

// The Node entry of the quirecut package: the same API as the browser
// entry, the WebAssembly module read from beside this file with fs, and
// open() also taking a path.
import { readFile, open as openFile } from 'node:fs/promises';

import { makeApi, errorFor } from './lib/core.js';

export * from './lib/errors.js';
export { Document } from './lib/core.js';

const wasmUrl = new URL('./dist/quirecut.wasm', import.meta.url);

async function loadModule() {
  return WebAssembly.compile(await readFile(wasmUrl));
}

// The library's words for the system's reasons, as its own file input gives them.
const STATUS_BY_ERRNO = { ENOENT: 'not_found', ENOTDIR: 'not_found', EACCES: 'permission', EPERM: 'permission', EISDIR: 'is_directory', ENOMEM: 'no_memory' };

// The bytes of the file at path. A regular file is read whole; anything
// else (a FIFO, a device such as /dev/zero) is read in order up to `limit`
// bytes, the document's memory ceiling, past which it could never be opened.
async function readPath(path, limit) {
  if (path.includes('\0')) throw errorFor('bad_argument', 'path contains a NUL character');
  let fh;
  try {
    fh = await openFile(path, 'r');
    const st = await fh.stat();
    if (st.isDirectory()) throw Object.assign(new Error('EISDIR'), { code: 'EISDIR' });
    if (st.isFile()) {
      const data = await fh.readFile();
      return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    }
    const chunks = [];
    let total = 0;
    for (;;) {
      const buf = new Uint8Array(1 << 20);
      const { bytesRead } = await fh.read(buf, 0, buf.length, null);
      if (bytesRead === 0) break;
      total += bytesRead;
      if (total > limit) throw errorFor('no_memory', `Out of memory: input file '${path}' is larger than the memory ceiling`);
      chunks.push(buf.subarray(0, bytesRead));
    }
    const data = new Uint8Array(total);
    let at = 0;
    for (const c of chunks) {
      data.set(c, at);
      at += c.length;
    }
    return data;
  } catch (e) {
    if (e && e.status) throw e;
    const reason = e && e.code ? reasonText(e) : String(e);
    const err = errorFor(STATUS_BY_ERRNO[e && e.code] || 'read', `Cannot open input file '${path}': ${reason}`);
    err.cause = e;
    throw err;
  } finally {
    if (fh) await fh.close();
  }
}

// strerror's text for the common codes (Node's messages carry the call and path too).
function reasonText(e) {
  const texts = {
    ENOENT: 'No such file or directory',
    ENOTDIR: 'Not a directory',
    EACCES: 'Permission denied',
    EPERM: 'Operation not permitted',
    EISDIR: 'Is a directory',
    ENOMEM: 'Cannot allocate memory',
  };
  return texts[e.code] || e.message;
}

export const { open, parsePages, parseSize, version } = makeApi(loadModule, readPath);

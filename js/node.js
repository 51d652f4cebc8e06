// The Node entry of the quirecut package: the same API as the browser
// entry, the WebAssembly module read from beside this file with fs, and
// open() also taking a path.
import { readFile } from 'node:fs/promises';

import { makeApi, errorFor } from './lib/core.js';

export * from './lib/errors.js';
export { Document } from './lib/core.js';

const wasmUrl = new URL('./dist/quirecut.wasm', import.meta.url);

async function loadModule() {
  return WebAssembly.compile(await readFile(wasmUrl));
}

// The library's words for the system's reasons, as its own file input gives them.
const STATUS_BY_ERRNO = { ENOENT: 'not_found', ENOTDIR: 'not_found', EACCES: 'permission', EPERM: 'permission', EISDIR: 'is_directory', ENOMEM: 'no_memory' };

async function readPath(path) {
  if (path.includes('\0')) throw errorFor('bad_argument', 'path contains a NUL character');
  try {
    const data = await readFile(path);
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  } catch (e) {
    const reason = e && e.code ? reasonText(e) : String(e);
    const err = errorFor(STATUS_BY_ERRNO[e && e.code] || 'read', `Cannot open input file '${path}': ${reason}`);
    err.cause = e;
    throw err;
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

// The Node entry of the quirecut package: the same API as the browser
// entry, the WebAssembly module read from beside this file with fs, and
// open() also taking a path.
import { readFile, open as openFile } from 'node:fs/promises';
import { openSync, fstatSync, statSync, readSync, closeSync, constants as fsConstants } from 'node:fs';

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

// A regular file at path as the module reads it (quirecut_doc_open_reader):
// its size, read(u8, at, len, offset) filling u8[at..at+len) from offset
// with pread, and close(). Each read first checks that the descriptor's
// file has the size, times and inode it had at the open, and len 0 asks
// that and whether the path still leads to it: a file changed while open
// fails its reads (-1), which the library reports as changed. Null for
// anything that is not a non-empty regular file, and when it cannot be
// opened: readPath then reads it or gives the reason.
function openReader(path) {
  if (typeof path !== 'string' || path.includes('\0')) return null;
  let fd;
  try {
    // Only a regular file is opened here: opening a FIFO (even without
    // reading) would let its writer go on and its bytes be lost.
    if (!statSync(path).isFile()) return null;
    // Without blocking, so that a FIFO put in its place meanwhile cannot hang the open.
    fd = openSync(path, fsConstants.O_RDONLY | (fsConstants.O_NONBLOCK || 0));
    const st = fstatSync(fd, { bigint: true });
    if (!st.isFile() || st.size === 0n || st.size > BigInt(Number.MAX_SAFE_INTEGER)) {
      closeSync(fd);
      return null;
    }
    const same = (now) => now.size === st.size && now.mtimeNs === st.mtimeNs && now.ctimeNs === st.ctimeNs &&
      now.ino === st.ino && now.dev === st.dev;
    let open = true;
    return {
      size: Number(st.size),
      read(u8, at, len, offset) {
        try {
          if (!open || !same(fstatSync(fd, { bigint: true }))) return -1;
          if (len === 0) return same(statSync(path, { bigint: true })) ? 0 : -1;
          return readSync(fd, u8, at, len, offset);
        } catch {
          return -1;
        }
      },
      close() {
        if (open) {
          open = false;
          closeSync(fd);
        }
      },
    };
  } catch {
    if (fd !== undefined) closeSync(fd);
    return null;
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

export const { open, parsePages, parseSize, version } = makeApi(loadModule, readPath, openReader);

// The package's one implementation for browsers, workers and Node: the
// document library compiled to WebAssembly (dist/quirecut.wasm, through its
// Emscripten glue dist/quirecut.mjs), called through the C functions of
// quirecut_doc.h. It imports nothing of Node; the entries (../index.js for
// browsers, ../node.js for Node) hand in how the compiled module is had and,
// in Node, how a path is read.
//
// Each open document runs in a WebAssembly instance of its own with a
// memory of its own ceiling: a failed allocation is the library's "out of
// memory" status, and close() drops the instance, which gives all of its
// memory back.
import createQuirecut from '../dist/quirecut.mjs';

import {
  QuirecutError, PageError, ArgumentError, OutOfMemoryError, InternalError, errorFor,
} from './errors.js';

export { errorFor };

const bad = (message) => new ArgumentError(message, 'bad_argument');

// ---- Records of quirecut_doc.h on wasm32 (checked by js/src/layout.cpp) -------

const OPEN_OPTIONS_SIZE = 20;
const WRITE_OPTIONS_SIZE = 52;
const TARGET_SIZE = 20;
const FILE_SIZE = 40;
const OUTLINE_ITEM_SIZE = 12;
const PART_SIZE = 12;
const TO_MEMORY = 2;
const OBJECT_STREAMS = { preserve: 0, generate: 1, disable: 2 };
const INT32_MAX = 2 ** 31 - 1;
const WASM_PAGE = 65536;
// wasm32 addresses 4 GiB; the build's MAXIMUM_MEMORY caps it too.
const MEMORY_LIMIT = 4 * 1024 * 1024 * 1024;
const INITIAL_MEMORY = 16 * 1024 * 1024;

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');

// ---- One WebAssembly instance --------------------------------------------------

class Instance {
  constructor(exports, memory) {
    this.x = exports;
    this.memory = memory;
    this.dead = null; // the trap that ended this instance, if any
    this.reader = null; // the input read through quirecut_doc_open_reader, if any
    this.buffer = null;
    this.u8view = null;
    this.dataView = null;
  }

  static async create(compiled, maxMemory) {
    const maximum = Math.max(Math.ceil(maxMemory / WASM_PAGE), INITIAL_MEMORY / WASM_PAGE);
    const memory = new WebAssembly.Memory({ initial: INITIAL_MEMORY / WASM_PAGE, maximum });
    let self = null;
    const mod = await createQuirecut({
      wasmMemory: memory,
      // quirecut_host_read (js/src/host_read.js): the input's reader, if any.
      hostRead: (ctx, offset, buf, len) => (self && self.reader ? self.reader.read(self.u8, buf >>> 0, len >>> 0, offset) : -1),
      print: () => {},
      printErr: () => {},
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((inst) => receive(inst, compiled));
        return {};
      },
    });
    const exports = {};
    for (const key of Object.keys(mod)) {
      if (key.startsWith('_quirecut_') || key === '_malloc' || key === '_free') exports[key.slice(1)] = mod[key];
    }
    self = new Instance(exports, memory);
    return self;
  }

  // Views of the memory, made again only when it has grown (growing
  // detaches the old buffer): a split reads several fields of each of its
  // outputs, and a view made per read cost more than the reads.
  get u8() {
    const buffer = this.memory.buffer;
    if (this.buffer !== buffer) this.#views(buffer);
    return this.u8view;
  }
  get view() {
    const buffer = this.memory.buffer;
    if (this.buffer !== buffer) this.#views(buffer);
    return this.dataView;
  }
  #views(buffer) {
    this.buffer = buffer;
    this.u8view = new Uint8Array(buffer);
    this.dataView = new DataView(buffer);
  }

  // Runs fn; a WebAssembly trap (which the library never means to give)
  // ends the instance and becomes an InternalError, not a RuntimeError.
  call(fn) {
    if (this.dead) throw new InternalError('the WebAssembly instance stopped earlier: ' + this.dead, 'internal');
    try {
      return fn();
    } catch (e) {
      if (e instanceof QuirecutError || e instanceof TypeError) throw e;
      this.dead = String(e && e.message ? e.message : e);
      if (e instanceof WebAssembly.RuntimeError && /memory|alloc/i.test(this.dead)) {
        throw new OutOfMemoryError('Out of memory', 'no_memory');
      }
      throw new InternalError('WebAssembly trap: ' + this.dead, 'internal');
    }
  }

  malloc(n) {
    const p = this.x.malloc(Math.max(1, n)) >>> 0;
    if (p === 0) throw new OutOfMemoryError('Out of memory', 'no_memory');
    return p;
  }
  free(p) {
    if (p) this.x.free(p);
  }
  zeroed(n) {
    const p = this.malloc(n);
    this.u8.fill(0, p, p + n);
    return p;
  }
  bytesIn(data) {
    const p = this.malloc(data.length);
    this.u8.set(data, p);
    return p;
  }
  stringIn(s) {
    const raw = encoder.encode(s);
    if (raw.includes(0)) throw bad('a text argument contains a NUL character');
    const p = this.malloc(raw.length + 1);
    const u8 = this.u8;
    u8.set(raw, p);
    u8[p + raw.length] = 0;
    return p;
  }
  stringOut(p) {
    p >>>= 0;
    if (p === 0) return null;
    const u8 = this.u8;
    let end = p;
    while (u8[end] !== 0) end++;
    return decoder.decode(u8.subarray(p, end));
  }
  copyOut(p, n) {
    return this.u8.slice(p >>> 0, (p >>> 0) + n);
  }
  u32(p) {
    return this.view.getUint32(p >>> 0, true);
  }
  i32(p) {
    return this.view.getInt32(p >>> 0, true);
  }
  setU32(p, v) {
    this.view.setUint32(p >>> 0, v >>> 0, true);
  }
  setI32(p, v) {
    this.view.setInt32(p >>> 0, v | 0, true);
  }
  code(status) {
    return this.stringOut(this.x.quirecut_status_code(status));
  }
}

// ---- Arguments -------------------------------------------------------------------

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

function writeOptionKeys(options, allowed) {
  for (const key of Object.keys(options)) {
    if (!allowed.includes(key)) throw bad(`unknown option '${key}'`);
  }
}

const WRITE_KEYS = ['full', 'objectStreams', 'documentData'];

// ---- The document ----------------------------------------------------------------

/** A PDF opened once, from which outputs are cut. */
export class Document {
  #inst;
  #h;
  #pageCount;
  #name;

  #input;

  constructor(inst, handle, name, input) {
    this.#inst = inst;
    this.#h = handle;
    this.#name = name;
    this.#input = input; // the input's bytes in the module, which the document reads in place
    this.#pageCount = inst.x.quirecut_doc_page_count(handle);
  }

  /** The number of pages. */
  get pageCount() {
    this.#live();
    return this.#pageCount;
  }

  /** The name given at open (a path in Node), or null. */
  get name() {
    return this.#name;
  }

  get closed() {
    return this.#h === 0;
  }

  /** Whether the input was encrypted, opened with the owner password, and its /P bits. */
  /**
   * The outline items in document order (an item, then its children), for
   * planning cuts of one's own: [{ level, title, page }], page 0 for an
   * item that shows no page of this document; [] without an outline.
   */
  get outline() {
    const inst = this.#live();
    return inst.call(() => {
      const p = inst.zeroed(8);
      try {
        const st = inst.x.quirecut_doc_outline(this.#h, p, p + 4);
        if (st !== 0) throw this.#error(st);
        const items = inst.u32(p);
        const count = inst.u32(p + 4);
        const out = [];
        for (let i = 0; i < count; i++) {
          const at = items + i * OUTLINE_ITEM_SIZE;
          out.push({ level: inst.i32(at), title: inst.stringOut(inst.u32(at + 4)), page: inst.i32(at + 8) });
        }
        if (items !== 0) inst.x.quirecut_outline_free(items);
        return out;
      } finally {
        inst.free(p);
      }
    });
  }

  /** Each page's label as viewers show it ("i", "ii", "1", "A-1"), one per page. */
  get pageLabels() {
    const inst = this.#live();
    return inst.call(() => {
      const p = inst.zeroed(8);
      try {
        const st = inst.x.quirecut_doc_page_labels(this.#h, p, p + 4);
        if (st !== 0) throw this.#error(st);
        const labels = inst.u32(p);
        const count = inst.u32(p + 4);
        const out = [];
        for (let i = 0; i < count; i++) out.push(inst.stringOut(inst.u32(labels + 4 * i)));
        if (labels !== 0) inst.x.quirecut_page_labels_free(labels);
        return out;
      } finally {
        inst.free(p);
      }
    });
  }

  get encryption() {
    const inst = this.#live();
    return inst.call(() => {
      const p = inst.zeroed(12);
      try {
        const st = inst.x.quirecut_doc_encryption(this.#h, p, p + 4, p + 8);
        if (st !== 0) throw this.#error(st);
        return { encrypted: inst.i32(p) !== 0, owner: inst.i32(p + 4) !== 0, permissions: inst.u32(p + 8) };
      } finally {
        inst.free(p);
      }
    });
  }

  /** The pages listed (numbers or page text such as "1-3,z"), in list order, as one PDF. */
  extract(pages, options = {}) {
    return this.#single('quirecut_doc_extract', pages, options, true);
  }

  /** Every page except the listed ones, in document order, as one PDF. */
  remove(pages, options = {}) {
    return this.#single('quirecut_doc_remove', pages, options, false);
  }

  /**
   * Many PDFs from the one document: every N pages (default 1), byOutline
   * LEVEL, maxSize BYTES (a number or size text such as "10M"), or parts
   * (a list of page lists, or of { title, pages }). Returns
   * [{ name, bytes, first, last, pages, title }].
   */
  split(options = {}) {
    const inst = this.#live();
    writeOptionKeys(options, [...WRITE_KEYS, 'every', 'byOutline', 'maxSize', 'parts', 'name']);
    const ways = ['byOutline', 'maxSize', 'parts'].filter((k) => options[k] !== undefined && options[k] !== null);
    if (ways.length > 1) throw bad('give at most one of byOutline, maxSize and parts');
    const every = options.every === undefined ? 1 : options.every;
    if (!Number.isInteger(every) || every < 1 || every > INT32_MAX) throw bad(`every must be a page count from 1, not ${every}`);
    if (options.name !== undefined && typeof options.name !== 'string') throw bad('name must be a template string');
    return inst.call(() => {
      const frees = [];
      const listp = inst.zeroed(4);
      frees.push(listp);
      try {
        const opts = this.#writeOptions(options, frees);
        let st;
        if (ways[0] === 'byOutline') {
          const level = options.byOutline === true ? 1 : options.byOutline;
          if (!Number.isInteger(level) || level < 1 || level > INT32_MAX) throw bad(`byOutline must be a level from 1, not ${level}`);
          st = inst.x.quirecut_doc_split_outline(this.#h, level, 0, opts, listp);
        } else if (ways[0] === 'maxSize') {
          const size = typeof options.maxSize === 'string' ? this.#parseSize(options.maxSize) : options.maxSize;
          if (typeof size === 'number' && !(Number.isSafeInteger(size) && size >= 1)) throw bad(`maxSize must be a byte count from 1, not ${size}`);
          const big = BigInt(size);
          if (big < 1n || big >= 1n << 64n) throw bad(`maxSize must be a byte count from 1, not ${size}`);
          st = inst.x.quirecut_doc_split_size(this.#h, big, 0, opts, listp);
        } else if (ways[0] === 'parts') {
          const parts = options.parts;
          if (!Array.isArray(parts)) throw bad('parts must be an array of page lists');
          const arr = inst.zeroed(PART_SIZE * Math.max(1, parts.length));
          frees.push(arr);
          parts.forEach((part, i) => {
            let title = null;
            let pages = part;
            if (part && typeof part === 'object' && !Array.isArray(part) && 'pages' in part) {
              title = part.title === undefined ? null : part.title;
              pages = part.pages;
            }
            const list = this.#pages(pages);
            const pp = inst.malloc(4 * list.length);
            frees.push(pp);
            list.forEach((v, k) => inst.setI32(pp + 4 * k, v));
            inst.setU32(arr + PART_SIZE * i, pp);
            inst.setU32(arr + PART_SIZE * i + 4, list.length);
            if (title !== null) {
              if (typeof title !== 'string') throw bad('a part title must be a string');
              const tp = inst.stringIn(title);
              frees.push(tp);
              inst.setU32(arr + PART_SIZE * i + 8, tp);
            }
          });
          st = inst.x.quirecut_doc_split_parts(this.#h, arr, parts.length, 0, opts, listp);
        } else {
          st = inst.x.quirecut_doc_split(this.#h, every, 0, opts, listp);
        }
        const err = st !== 0 ? this.#error(st) : null;
        const list = inst.u32(listp);
        const result = [];
        if (list) {
          try {
            const count = inst.u32(list);
            const files = inst.u32(list + 4);
            for (let i = 0; i < count; i++) {
              const f = files + FILE_SIZE * i;
              const size = Number(inst.view.getBigUint64(f + 16, true));
              result.push({
                name: inst.stringOut(inst.u32(f)),
                bytes: inst.copyOut(inst.u32(f + 8), size),
                first: inst.i32(f + 24),
                last: inst.i32(f + 28),
                pages: inst.i32(f + 32),
                title: inst.stringOut(inst.u32(f + 36)),
              });
            }
          } finally {
            inst.x.quirecut_file_list_free(list);
          }
        }
        if (err) {
          err.written = result;
          throw err;
        }
        return result;
      } finally {
        for (const p of frees) inst.free(p);
      }
    });
  }

  /** Releases the document and its WebAssembly memory; later calls throw. */
  close() {
    if (this.#h !== 0) {
      const inst = this.#inst;
      const h = this.#h;
      this.#h = 0;
      this.#inst = null;
      if (!inst.dead) {
        try {
          inst.x.quirecut_doc_free(h);
          inst.free(this.#input);
        } catch {
          // The instance is dropped either way.
        }
      }
      // The file read on demand is closed after the document that read it.
      if (inst.reader) {
        const reader = inst.reader;
        inst.reader = null;
        reader.close();
      }
    }
  }

  toString() {
    return this.#h === 0 ? '[quirecut.Document closed]' : `[quirecut.Document ${this.#name || '<bytes>'}, ${this.#pageCount} pages]`;
  }

  // ---- internals ----

  #live() {
    if (this.#h === 0) throw bad('the document is closed');
    return this.#inst;
  }

  #error(status) {
    const inst = this.#inst;
    return errorFor(inst.code(status), inst.stringOut(inst.x.quirecut_doc_error(this.#h)) || '');
  }

  #parseSize(text) {
    const inst = this.#inst;
    const tp = inst.stringIn(text);
    const out = inst.zeroed(16);
    try {
      const st = inst.x.quirecut_parse_size(tp, out, out + 8);
      const msgp = inst.u32(out + 8);
      const message = inst.stringOut(msgp);
      inst.x.quirecut_free(msgp);
      if (st !== 0) throw errorFor(inst.code(st), message || 'Out of memory');
      return inst.view.getBigUint64(out, true);
    } finally {
      inst.free(tp);
      inst.free(out);
    }
  }

  // Any page argument as a list of page numbers: page text goes through
  // quirecut_parse_pages; numbers are checked to be int32 page numbers (the
  // library checks the range).
  #pages(pages) {
    if (typeof pages === 'string') return parsePagesIn(this.#inst, pages, this.#pageCount);
    if (typeof pages === 'number') pages = [pages];
    if (pages === null || pages === undefined || typeof pages[Symbol.iterator] !== 'function') {
      throw bad('pages must be page text, a page number or a list of page numbers');
    }
    const list = [];
    for (const v of pages) {
      if (!Number.isInteger(v)) throw bad(`a page number must be an integer, not ${String(v)}`);
      if (v < 1 || v > INT32_MAX) throw new PageError(`Page ${v} is out of range (document has ${this.#pageCount} pages)`, 'bad_page');
      list.push(v);
    }
    return list;
  }

  #writeOptions(options, frees) {
    const inst = this.#inst;
    const o = inst.zeroed(WRITE_OPTIONS_SIZE);
    frees.push(o);
    inst.x.quirecut_write_options_init(o);
    const objstm = options.objectStreams === undefined ? 'preserve' : options.objectStreams;
    if (!(objstm in OBJECT_STREAMS) || typeof objstm !== 'string') {
      throw bad(`objectStreams must be 'preserve', 'generate' or 'disable', not ${String(objstm)}`);
    }
    inst.setI32(o + 4, options.full ? 1 : 0);
    inst.setI32(o + 8, OBJECT_STREAMS[objstm]);
    inst.setI32(o + 12, options.documentData === undefined || options.documentData ? 1 : 0);
    if (typeof options.name === 'string') {
      const np = inst.stringIn(options.name);
      frees.push(np);
      inst.setU32(o + 16, np);
    }
    inst.setI32(o + 36, 1); // one thread: the build has none to lend
    return o;
  }

  #single(fn, pages, options, needSome) {
    const inst = this.#live();
    if (options === null || typeof options !== 'object') throw bad('options must be an object');
    writeOptionKeys(options, WRITE_KEYS);
    return inst.call(() => {
      const list = this.#pages(pages);
      if (needSome && list.length === 0) throw new PageError('No pages selected', 'bad_page');
      const frees = [];
      try {
        const opts = this.#writeOptions(options, frees);
        const pp = inst.malloc(4 * list.length);
        frees.push(pp);
        list.forEach((v, k) => inst.setI32(pp + 4 * k, v));
        const target = inst.zeroed(TARGET_SIZE);
        frees.push(target);
        inst.setI32(target, TO_MEMORY);
        const st = inst.x[fn](this.#h, pp, list.length, opts, target);
        if (st !== 0) throw this.#error(st);
        const data = inst.u32(target + 12);
        try {
          return inst.copyOut(data, inst.u32(target + 16));
        } finally {
          inst.x.quirecut_free(data);
        }
      } finally {
        for (const p of frees) inst.free(p);
      }
    });
  }
}

if (typeof Symbol.dispose === 'symbol') {
  Document.prototype[Symbol.dispose] = function dispose() {
    this.close();
  };
}

function parsePagesIn(inst, text, pageCount) {
  const tp = inst.stringIn(text);
  const out = inst.zeroed(12);
  try {
    const st = inst.x.quirecut_parse_pages(tp, pageCount, out, out + 4, out + 8);
    const msgp = inst.u32(out + 8);
    const message = inst.stringOut(msgp);
    inst.x.quirecut_free(msgp);
    if (st !== 0) throw errorFor(inst.code(st), message || 'Out of memory');
    const pp = inst.u32(out);
    const n = inst.u32(out + 4);
    const list = [];
    for (let k = 0; k < n; k++) list.push(inst.i32(pp + 4 * k));
    inst.x.quirecut_free(pp);
    return list;
  } finally {
    inst.free(tp);
    inst.free(out);
  }
}

// ---- The package's functions, over a way to get the compiled module -------------

/**
 * The package's functions over `loadModule` (a function giving a promise
 * of the compiled WebAssembly.Module, asked once), `readPath` (Node: a
 * function reading a path to bytes, or null) and `openReader` (Node: a
 * function giving a regular file's reader { size, read(u8, at, len,
 * offset), close() } for quirecut_doc_open_reader, or null for anything
 * else).
 */
export function makeApi(loadModule, readPath, openReader = null) {
  let compiled = null;
  let shared = null; // an instance for the functions that need no document
  const module = () => (compiled ??= Promise.resolve().then(loadModule).catch((e) => {
    compiled = null;
    throw e;
  }));
  const sharedInstance = async () => (shared ??= module().then((m) => Instance.create(m, 64 * 1024 * 1024)));

  async function open(data, options = {}) {
    if (options === null || typeof options !== 'object') throw bad('options must be an object');
    writeOptionKeys(options, ['password', 'onDemand', 'forceScan', 'strict', 'maxMemory', 'name']);
    const maxMemory = options.maxMemory === undefined ? MEMORY_LIMIT : options.maxMemory;
    if (!Number.isSafeInteger(maxMemory) || maxMemory < INITIAL_MEMORY || maxMemory > MEMORY_LIMIT) {
      throw bad(`maxMemory must be a byte count from ${INITIAL_MEMORY} to ${MEMORY_LIMIT}, not ${maxMemory}`);
    }
    if (options.password !== undefined && options.password !== null && typeof options.password !== 'string') {
      throw bad('password must be a string');
    }
    let name = options.name === undefined ? null : options.name;
    let bytes = asBytes(data);
    let reader = null;
    // A path is read on demand unless asked otherwise.
    let onDemand = options.onDemand === undefined ? bytes === null : !!options.onDemand;
    if (bytes === null) {
      if (typeof data !== 'string') throw bad('data must be a Uint8Array, an ArrayBuffer or (in Node) a path');
      if (!readPath) throw bad('a path can be opened in Node only; pass the bytes (Uint8Array or ArrayBuffer)');
      // A regular file is read through the module's reader (straight into
      // its memory, on demand only the blocks it needs); anything else
      // (a FIFO, a device) and every failure to open go through readPath.
      reader = openReader ? openReader(data) : null;
      if (reader === null) bytes = await readPath(data, maxMemory);
      if (name === null) name = data;
    }
    if (name !== null && typeof name !== 'string') throw bad('name must be a string');
    let inst;
    try {
      inst = await Instance.create(await module(), maxMemory);
    } catch (e) {
      if (reader) reader.close();
      throw e;
    }
    try {
      return openIn(inst);
    } catch (e) {
      if (inst.reader) inst.reader.close();
      inst.reader = null;
      throw e;
    }

    function openIn(inst) {
    return inst.call(() => {
      const h = inst.x.quirecut_doc_new() >>> 0;
      if (h === 0) throw new OutOfMemoryError('Out of memory', 'no_memory');
      const frees = [];
      try {
        const o = inst.zeroed(OPEN_OPTIONS_SIZE);
        frees.push(o);
        inst.x.quirecut_open_options_init(o);
        if (typeof options.password === 'string') {
          const pw = inst.stringIn(options.password);
          frees.push(pw);
          inst.setU32(o + 4, pw);
        }
        inst.setI32(o + 8, options.forceScan ? 1 : 0);
        // on_demand: the bytes, which the document borrows, are read as a
        // file on demand is (only the objects an extract needs; the whole
        // document at the first call that needs it), with the same outputs.
        inst.setI32(o + 12, onDemand ? 1 : 0);
        // strict: a damaged input is refused (DamagedError) instead of repaired.
        inst.setI32(o + 16, options.strict ? 1 : 0);
        let np = 0;
        if (name !== null) {
          np = inst.stringIn(name);
          frees.push(np);
        }
        let dp = 0;
        let st;
        if (reader) {
          inst.reader = reader;
          st = inst.x.quirecut_doc_open_reader(h, inst.x.quirecut_host_reader(), 0, BigInt(reader.size), np, o);
        } else {
          // The one copy of the input in the module: the document reads it
          // in place (borrowed), and close() releases it after the document.
          dp = inst.bytesIn(bytes);
          frees.push(dp);
          st = inst.x.quirecut_doc_open_memory_borrowed(h, dp, bytes.length, np, o);
        }
        if (st !== 0) {
          const err = errorFor(inst.code(st), inst.stringOut(inst.x.quirecut_doc_error(h)) || '');
          inst.x.quirecut_doc_free(h);
          throw err;
        }
        if (dp !== 0) frees.splice(frees.indexOf(dp), 1);
        return new Document(inst, h, name, dp);
      } catch (e) {
        if (!(e instanceof QuirecutError)) inst.x.quirecut_doc_free(h);
        throw e;
      } finally {
        for (const p of frees) inst.free(p);
      }
    });
    }
  }

  /** Page text ("1-3,z", "odd") read as the tool reads it; pageCount -1 checks the syntax only. */
  async function parsePages(text, pageCount = -1) {
    if (typeof text !== 'string') throw bad('page text must be a string');
    if (!Number.isInteger(pageCount) || pageCount < -1 || pageCount > INT32_MAX) throw bad('pageCount must be -1 or a page count');
    const inst = await sharedInstance();
    return inst.call(() => (pageCount < 0 ? (parsePagesIn(inst, text, -1), []) : parsePagesIn(inst, text, pageCount)));
  }

  /** A size text ("10M", "1.5GB") as a byte count (a BigInt past 2^53). */
  async function parseSize(text) {
    if (typeof text !== 'string') throw bad('size text must be a string');
    const inst = await sharedInstance();
    return inst.call(() => {
      const tp = inst.stringIn(text);
      const out = inst.zeroed(16);
      try {
        const st = inst.x.quirecut_parse_size(tp, out, out + 8);
        const msgp = inst.u32(out + 8);
        const message = inst.stringOut(msgp);
        inst.x.quirecut_free(msgp);
        if (st !== 0) throw errorFor(inst.code(st), message || 'Out of memory');
        const v = inst.view.getBigUint64(out, true);
        return v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : v;
      } finally {
        inst.free(tp);
        inst.free(out);
      }
    });
  }

  /** The library's version, "MAJOR.MINOR.PATCH". */
  async function version() {
    const inst = await sharedInstance();
    return inst.call(() => inst.stringOut(inst.x.quirecut_doc_version()));
  }

  return { open, parsePages, parseSize, version };
}

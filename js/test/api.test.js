// The package's API in Node: every call, every error class, encrypted and
// damaged inputs, memory ceilings; outputs judged by qpdf --check and by
// pdftoppm renders against the input's pages.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, writeFileSync, symlinkSync, truncateSync, readdirSync as listDir, existsSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync, spawn } from 'node:child_process';

import * as q from '../node.js';
import { makePdf, qpdfCheck, qpdfPageCount, qpdfRewrite, render, needTool, tempDir, repoDir } from './helpers.js';

const seven = makePdf(7, { outline: 3, labels: true, image: true, inherit: true });

// Output page k shows input page want[k-1]: the renders are the same pixels.
function assertPages(out, input, want, password) {
  assert.equal(qpdfPageCount(out), want.length);
  want.forEach((p, k) => assert.ok(render(out, k + 1).equals(render(input, p, password)), `output page ${k + 1} is input page ${p}`));
}

function assertClean(bytes) {
  const r = qpdfCheck(bytes);
  assert.ok(r.ok, r.text);
}

describe('open', () => {
  test('from a Uint8Array, an ArrayBuffer, a DataView and a path', async (t) => {
    const dir = tempDir();
    const path = join(dir, 'seven.pdf');
    writeFileSync(path, seven);
    const ab = seven.buffer.slice(seven.byteOffset, seven.byteOffset + seven.byteLength);
    for (const src of [seven, ab, new DataView(ab), path]) {
      const doc = await q.open(src);
      assert.equal(doc.pageCount, 7);
      assert.deepEqual(doc.encryption, { encrypted: false, owner: false, permissions: 0xffffffff });
      doc.close();
    }
    const doc = await q.open(path);
    assert.equal(doc.name, path);
    // {stem} comes from the path's file name, as in the tool.
    assert.deepEqual(doc.split({ every: 4, name: '{stem}-%d.pdf' }).map((f) => f.name), ['seven-1.pdf', 'seven-2.pdf']);
    doc.close();
    const named = await q.open(seven, { name: 'report.pdf' });
    assert.equal(named.split({ every: 7, name: '{stem}.pdf' })[0].name, 'report.pdf');
    named.close();
  });

  test('the caller may change its bytes after open', async () => {
    const copy = seven.slice();
    const doc = await q.open(copy);
    copy.fill(0);
    assertClean(doc.extract('1-z'));
    doc.close();
  });

  test('onDemand reads the bytes as the tool reads a file for extract', async () => {
    // The root's /Count one too many: read on demand, pageCount is the
    // root's /Count; the whole load walks the tree and finds 7 pages.
    const text = Buffer.from(seven).toString('latin1');
    const wrong = new Uint8Array(Buffer.from(text.replace('/Count 7', '/Count 8'), 'latin1'));
    const lazy = await q.open(wrong, { onDemand: true });
    const whole = await q.open(wrong);
    assert.equal(lazy.pageCount, 8);
    assert.equal(whole.pageCount, 7);
    const pick = lazy.extract('2,5');
    assert.deepEqual(pick, whole.extract('2,5'));
    assert.equal(qpdfPageCount(pick), 2);
    // A split loads the whole document from the same bytes.
    assert.deepEqual(lazy.split({ every: 3 }), whole.split({ every: 3 }));
    lazy.close();
    whole.close();
  });

  test('close, closed, Symbol.dispose', async () => {
    const doc = await q.open(seven);
    assert.equal(doc.closed, false);
    doc.close();
    doc.close(); // twice is harmless
    assert.equal(doc.closed, true);
    for (const call of [() => doc.pageCount, () => doc.extract('1'), () => doc.remove([1]), () => doc.split(), () => doc.encryption]) {
      assert.throws(call, (e) => e instanceof q.ArgumentError && e.status === 'bad_argument' && /closed/.test(e.message));
    }
    if (typeof Symbol.dispose === 'symbol') {
      const d2 = await q.open(seven);
      d2[Symbol.dispose]();
      assert.equal(d2.closed, true);
    }
  });
});

describe('a file given by path', () => {
  // The outputs of calls that read few pages (on demand) and all of them
  // (the whole load through the same reader).
  const calls = [(d) => d.extract('2'), (d) => d.extract('1-z'), (d) => d.remove('1'), (d) => d.split({ every: 2 })];
  const outputs = (doc) => calls.map((call) => {
    try {
      return call(doc);
    } catch (e) {
      assert.ok(e instanceof q.QuirecutError, String(e));
      return `${e.status}: ${e.message}`;
    }
  });

  test('read on demand, the same outputs as its bytes opened whole', async () => {
    const dir = tempDir();
    const inputs = [['seven', seven], ['sixty', makePdf(60, { outline: 5, image: true })]];
    for (const corpus of ['document', 'product']) {
      const from = join(repoDir, 'fuzz/corpus', corpus);
      for (const f of readdirSync(from).sort()) inputs.push([`${corpus}/${f}`, readFileSync(from + '/' + f)]);
    }
    let same = 0;
    for (const [label, bytes] of inputs) {
      const path = join(dir, 'in.pdf');
      writeFileSync(path, bytes);
      let whole, lazy;
      try {
        whole = await q.open(bytes, { name: path });
      } catch (e) {
        await assert.rejects(q.open(path), (e2) => e2 instanceof q.QuirecutError && e2.status === e.status && e2.message === e.message, label);
        continue;
      }
      lazy = await q.open(path);
      assert.deepEqual(outputs(lazy), outputs(whole), label);
      same++;
      lazy.close();
      whole.close();
    }
    assert.ok(same > 50, `${same} inputs compared`);
  });

  test('a damaged file opens, read whole through the same reader', async () => {
    const dir = tempDir();
    const good = makePdf(3);
    const cut = good.subarray(0, new TextDecoder('latin1').decode(good).lastIndexOf('xref'));
    const path = join(dir, 'cut.pdf');
    writeFileSync(path, cut);
    const doc = await q.open(path);
    assert.equal(doc.pageCount, 3);
    const whole = await q.open(cut, { name: path });
    assert.deepEqual(outputs(doc), outputs(whole));
    assertClean(doc.extract('1-z'));
    doc.close();
    whole.close();
  });

  test('a file truncated or changed while open: a ReadError, never a trap', async () => {
    const dir = tempDir();
    const big = makePdf(300, { textBytes: 2000 });
    const changes = [
      ['truncated', (path) => truncateSync(path, 1000)],
      ['rewritten', (path) => writeFileSync(path, makePdf(300, { textBytes: 2000 }).reverse())],
      ['replaced', (path) => writeFileSync(path + '.new', big) || execFileSync('mv', [path + '.new', path])],
    ];
    for (const [label, change] of changes) {
      for (const call of [(d) => d.extract('150'), (d) => d.split({ every: 100 })]) {
        const path = join(dir, 'big.pdf');
        writeFileSync(path, big);
        const doc = await q.open(path);
        doc.extract('1'); // reads the first page's part of the file
        await new Promise((r) => setTimeout(r, 10)); // a modification time of its own
        change(path);
        assert.throws(() => call(doc), (e) => e instanceof q.ReadError && e.status === 'read' && /big\.pdf' changed while being read/.test(e.message), label);
        // Later calls still refuse (after a failed whole load, as with the
        // C library, no document is open any more).
        assert.throws(() => doc.extract('1'), q.QuirecutError, label);
        doc.close();
      }
    }
  });

  test('a FIFO given by path is read whole, in order, its bytes not lost', async () => {
    const dir = tempDir();
    const fifo = join(dir, 'in.pdf');
    const file = join(dir, 'seven.pdf');
    writeFileSync(file, seven);
    execFileSync('mkfifo', [fifo]);
    const writer = spawn('sh', ['-c', 'cat "$1" > "$2"', 'sh', file, fifo]);
    const written = new Promise((r) => writer.on('exit', r));
    const doc = await q.open(fifo);
    assert.equal(doc.pageCount, 7);
    assert.deepEqual(doc.extract('2'), (await q.open(seven)).extract('2'));
    doc.close();
    assert.equal(await written, 0);
  });

  test('the file is open only while the document is', async () => {
    const fds = () => listDir('/proc/self/fd').length;
    if (!existsSync('/proc/self/fd')) return;
    const dir = tempDir();
    const path = join(dir, 'seven.pdf');
    writeFileSync(path, seven);
    const before = fds();
    const doc = await q.open(path);
    assert.equal(fds(), before + 1);
    doc.split({ every: 3 }); // the whole load keeps it open too
    assert.equal(fds(), before + 1);
    doc.close();
    assert.equal(fds(), before);
    // A file that fails to open, and a wrong password, hold nothing.
    const notPdf = join(dir, 'text.pdf');
    writeFileSync(notPdf, 'not a PDF, only text');
    await assert.rejects(q.open(notPdf), q.NotPdfError);
    const locked = join(dir, 'locked.pdf');
    writeFileSync(locked, qpdfRewrite(seven, ['--encrypt', 'u', 'o', '256', '--']));
    await assert.rejects(q.open(locked, { password: 'x' }), q.WrongPasswordError);
    assert.equal(fds(), before);
  });
});

describe('outputs', () => {
  test('extract: page text, numbers, iterables, repeats, in list order', async (t) => {
    if (!needTool(t, 'qpdf') || !needTool(t, 'pdftoppm')) return;
    const doc = await q.open(seven);
    const cases = [
      ['1-3,z', [1, 2, 3, 7]],
      ['odd', [1, 3, 5, 7]],
      ['z-5', [7, 6, 5]],
      ['1-z,x2-6', [1, 7]],
      [4, [4]],
      [[2, 2, 6], [2, 2, 6]],
      [new Set([5, 1]), [5, 1]],
    ];
    for (const [pages, want] of cases) {
      const out = doc.extract(pages);
      assert.ok(out instanceof Uint8Array);
      assertClean(out);
      assertPages(out, seven, want);
    }
    doc.close();
  });

  test('remove keeps the other pages in document order', async (t) => {
    if (!needTool(t, 'qpdf') || !needTool(t, 'pdftoppm')) return;
    const doc = await q.open(seven);
    const out = doc.remove('even');
    assertClean(out);
    assertPages(out, seven, [1, 3, 5, 7]);
    assert.equal(qpdfPageCount(doc.remove([])), 7);
    assert.throws(() => doc.remove('1-z'), (e) => e instanceof q.PageError && e.status === 'bad_page' && /All 7 pages/.test(e.message));
    doc.close();
  });

  test('split: every, byOutline, maxSize, parts, name templates', async (t) => {
    if (!needTool(t, 'qpdf') || !needTool(t, 'pdftoppm')) return;
    const doc = await q.open(seven);
    const ones = doc.split();
    assert.deepEqual(ones.map((f) => f.name), [1, 2, 3, 4, 5, 6, 7].map((i) => `page_00${i}.pdf`));
    ones.forEach((f, i) => {
      assertClean(f.bytes);
      assertPages(f.bytes, seven, [i + 1]);
      assert.deepEqual([f.first, f.last, f.pages, f.title], [i + 1, i + 1, 1, null]);
    });
    const threes = doc.split({ every: 3 });
    assert.deepEqual(threes.map((f) => [f.name, f.first, f.last]), [['split_001.pdf', 1, 3], ['split_002.pdf', 4, 6], ['split_003.pdf', 7, 7]]);
    assertPages(threes[1].bytes, seven, [4, 5, 6]);

    const chapters = doc.split({ byOutline: 1 });
    assert.deepEqual(chapters.map((f) => [f.name, f.first, f.last, f.title]),
      [['1-Chapter 1.pdf', 1, 3, 'Chapter 1'], ['2-Chapter 2.pdf', 4, 6, 'Chapter 2'], ['3-Chapter 3.pdf', 7, 7, 'Chapter 3']]);
    chapters.forEach((f) => assertClean(f.bytes));
    assert.ok(doc.split({ byOutline: 2 }).length > chapters.length);
    assert.deepEqual(doc.split({ byOutline: true }).map((f) => f.name), chapters.map((f) => f.name));

    const whole = doc.extract('1-z').length;
    for (const maxSize of [whole, String(whole), BigInt(whole)]) assert.equal(doc.split({ maxSize }).length, 1);
    const small = doc.split({ maxSize: 1 }); // a page larger than the limit goes alone
    assert.equal(small.length, 7);
    const half = doc.split({ maxSize: Math.ceil(whole / 2) + 200 });
    assert.ok(half.length >= 2 && half.length <= 4);
    assert.equal(half.reduce((n, f) => n + f.pages, 0), 7);

    const parts = doc.split({ parts: ['z', { title: 'Intro/1', pages: [1, 2] }, { pages: 'even' }], name: '%d-{title}-{first}-{last}.pdf' });
    assert.deepEqual(parts.map((f) => f.name), ['1-untitled-7-7.pdf', '2-Intro_1-1-2.pdf', '3-untitled-2-6.pdf']);
    assertPages(parts[2].bytes, seven, [2, 4, 6]);
    doc.close();
  });

  test('write options give clean files of the same pages', async (t) => {
    if (!needTool(t, 'qpdf') || !needTool(t, 'pdftoppm')) return;
    const doc = await q.open(seven);
    const plain = doc.extract('2-4');
    const seen = new Set([Buffer.from(plain).toString('latin1')]);
    for (const opts of [{ objectStreams: 'generate' }, { objectStreams: 'disable' }, { documentData: false }, { full: true }, { full: true, objectStreams: 'disable' }]) {
      const out = doc.extract('2-4', opts);
      assertClean(out);
      assertPages(out, seven, [2, 3, 4]);
      seen.add(Buffer.from(out).toString('latin1'));
    }
    // An input without object streams is written the same with preserve
    // and disable; every other option changes the bytes.
    assert.equal(seen.size, 4);
    const text = (b) => Buffer.from(b).toString('latin1');
    assert.match(text(doc.extract('1-2')), /\/Outlines/);
    assert.doesNotMatch(text(doc.extract('1-2', { documentData: false })), /\/Outlines/);
    assert.match(text(doc.extract('1-2', { objectStreams: 'generate' })), /\/ObjStm/);
    doc.close();
  });
});

describe('texts', () => {
  test('parsePages and parseSize are the library\'s', async () => {
    assert.deepEqual(await q.parsePages('1-3,z', 10), [1, 2, 3, 10]);
    assert.deepEqual(await q.parsePages('r2-z:even', 10), [10]);
    assert.deepEqual(await q.parsePages('x1', 3), [2, 3]);
    assert.deepEqual(await q.parsePages('1-3'), []);
    await assert.rejects(q.parsePages('1-q'), (e) => e instanceof q.PageError && /1-q/.test(e.message));
    await assert.rejects(q.parsePages('9', 4), (e) => e instanceof q.PageError && /past the last page \(4\)/.test(e.message));
    assert.equal(await q.parseSize('1.5M'), 1572864);
    assert.equal(await q.parseSize('1MB'), 1000000);
    assert.equal(await q.parseSize('16EiB'.replace('E', 'T')), 16 * 2 ** 40);
    assert.equal(await q.parseSize('15000TB'), 15000n * 10n ** 12n);
    await assert.rejects(q.parseSize('10Q'), (e) => e instanceof q.ArgumentError && /bad size '10Q'/.test(e.message));
    assert.match(await q.version(), /^\d+\.\d+\.\d+$/);
  });
});

describe('errors', () => {
  test('each status word has its class, all QuirecutErrors', () => {
    const table = {
      not_found: q.NotFoundError, permission: q.PermissionDeniedError, is_directory: q.DirectoryError, not_pdf: q.NotPdfError,
      damaged: q.DamagedPdfError, password_required: q.PasswordRequiredError, wrong_password: q.WrongPasswordError,
      unsupported: q.UnsupportedError, bad_page: q.PageError, bad_argument: q.ArgumentError, exists: q.OutputExistsError,
      write: q.WriteError, no_memory: q.OutOfMemoryError, read: q.ReadError, no_outline: q.NoOutlineError,
      cancelled: q.CancelledError, internal: q.InternalError,
    };
    for (const [status, cls] of Object.entries(table)) {
      const e = q.errorFor(status, 'm');
      assert.ok(e instanceof cls && e instanceof q.QuirecutError && e instanceof Error);
      assert.equal(e.status, status);
      assert.equal(e.name, cls.name);
    }
    assert.equal(q.errorFor('something else', 'm').status, 'internal');
  });

  test('inputs that fail to open', async () => {
    const dir = tempDir();
    const cases = [
      [new Uint8Array(0), q.NotPdfError, 'not_pdf'],
      [new TextEncoder().encode('hello, this is not a PDF at all, just some text'), q.NotPdfError, 'not_pdf'],
      [new TextEncoder().encode('%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n'), q.DamagedPdfError, 'damaged'],
      [join(dir, 'missing.pdf'), q.NotFoundError, 'not_found'],
      [dir, q.DirectoryError, 'is_directory'],
    ];
    for (const [src, cls, status] of cases) {
      await assert.rejects(q.open(src), (e) => e instanceof cls && e.status === status && e.message.length > 0, String(status));
    }
    for (const bad of [42, null, {}, 'x'.repeat(0)]) await assert.rejects(q.open(bad), q.QuirecutError);
    // A device is read in order up to the memory ceiling, never forever.
    await assert.rejects(q.open('/dev/zero', { maxMemory: 32 * 1024 * 1024 }), (e) => e instanceof q.OutOfMemoryError && /dev\/zero/.test(e.message));
    await assert.rejects(q.open('/dev/null'), q.NotPdfError);
    // A symlink is followed.
    symlinkSync(join(dir, 'seven.pdf'), join(dir, 'link.pdf'));
    writeFileSync(join(dir, 'seven.pdf'), seven);
    assert.equal((await q.open(join(dir, 'link.pdf'))).pageCount, 7);
    await assert.rejects(q.open(seven, { bogus: 1 }), (e) => e instanceof q.ArgumentError && /bogus/.test(e.message));
    await assert.rejects(q.open(seven, { maxMemory: 1000 }), q.ArgumentError);
  });

  test('bad arguments of the calls', async () => {
    const doc = await q.open(seven);
    const cases = [
      [() => doc.extract('9'), q.PageError],
      [() => doc.extract([0]), q.PageError],
      [() => doc.extract([2 ** 40]), q.PageError],
      [() => doc.extract([1.5]), q.ArgumentError],
      [() => doc.extract([]), q.PageError],
      [() => doc.extract('1', { objectStreams: 'sometimes' }), q.ArgumentError],
      [() => doc.extract('1', { colour: true }), q.ArgumentError],
      [() => doc.extract(null), q.ArgumentError],
      [() => doc.split({ every: 0 }), q.ArgumentError],
      [() => doc.split({ every: 2, name: 'same.pdf' }), q.ArgumentError],
      [() => doc.split({ name: 'a%q.pdf' }), q.ArgumentError],
      [() => doc.split({ name: 'a/%d.pdf' }), q.ArgumentError],
      [() => doc.split({ maxSize: 0 }), q.ArgumentError],
      [() => doc.split({ maxSize: '1Q' }), q.ArgumentError],
      [() => doc.split({ maxSize: 10, byOutline: 1 }), q.ArgumentError],
      [() => doc.split({ parts: [[1], []] }), q.PageError],
      [() => doc.split({ parts: [[1], [8]] }), q.PageError],
      [() => doc.split({ parts: 'odd' }), q.ArgumentError],
      [() => doc.extract('1', { name: 'x' }), q.ArgumentError],
    ];
    for (const [call, cls] of cases) assert.throws(call, (e) => e instanceof cls && typeof e.status === 'string', call.toString());
    // A failed call leaves the document usable.
    assert.equal(qpdfPageCount(doc.extract('2')), 1);
    doc.close();
    const flat = await q.open(makePdf(3));
    assert.throws(() => flat.split({ byOutline: 1 }), (e) => e instanceof q.NoOutlineError && e.status === 'no_outline' && Array.isArray(e.written));
    flat.close();
  });

  test('a memory ceiling makes out of memory an error, never a crash', async () => {
    // A 12 MB input: the module holds one copy, which the document reads in
    // place, so it opens under 20 MB; under 16 MB (4 MB of it the stack) it
    // does not fit.
    const big = makePdf(2, { image: false });
    const pad = new Uint8Array(12 * 1024 * 1024 + big.length);
    pad.set(big);
    pad.fill(0x20, big.length);
    const text = Buffer.from(big).toString('latin1');
    // Keep the file valid: the padding goes after %%EOF, which readers allow.
    assert.ok(text.endsWith('%%EOF\n'));
    const fits = await q.open(pad, { maxMemory: 20 * 1024 * 1024 });
    assert.equal(fits.pageCount, 2);
    assert.equal(qpdfPageCount(fits.extract('2')), 1);
    fits.close();
    await assert.rejects(q.open(pad, { maxMemory: 16 * 1024 * 1024 }), (e) => e instanceof q.OutOfMemoryError && e.status === 'no_memory');
    await assert.rejects(q.open(new Uint8Array(40 * 1024 * 1024), { maxMemory: 16 * 1024 * 1024 }), (e) => e instanceof q.OutOfMemoryError);
    // Memory running out deep in the library (compressing page 1's 8 MB
    // content stream) is thrown and caught inside the module: the call
    // fails with no_memory and the document goes on working.
    const tall = await q.open(makePdf(2, { textBytes: 8 * 1024 * 1024 }), { maxMemory: 18 * 1024 * 1024 });
    assert.throws(() => tall.extract('1'), (e) => e instanceof q.OutOfMemoryError && e.status === 'no_memory');
    assert.throws(() => tall.split(), (e) => e instanceof q.OutOfMemoryError && Array.isArray(e.written));
    assert.equal(qpdfPageCount(tall.extract('2')), 1);
    tall.close();
    const doc = await q.open(pad, { maxMemory: 256 * 1024 * 1024 });
    assert.equal(doc.pageCount, 2);
    doc.close();
  });
});

describe('encrypted inputs', () => {
  const methods = [
    ['RC4 40-bit', ['40']],
    ['RC4 128-bit', ['128', '--use-aes=n']],
    ['AES-128', ['128', '--use-aes=y']],
    ['AES-256', ['256']],
  ];
  for (const [label, bits] of methods) {
    test(label, async (t) => {
      if (!needTool(t, 'qpdf') || !needTool(t, 'pdftoppm')) return;
      const enc = qpdfRewrite(seven, ['--allow-weak-crypto', '--encrypt', 'user', 'owner', ...bits, '--']);
      await assert.rejects(q.open(enc), (e) => e instanceof q.PasswordRequiredError && e.status === 'password_required');
      await assert.rejects(q.open(enc, { password: 'nope' }), (e) => e instanceof q.WrongPasswordError && e.status === 'wrong_password');
      for (const [password, owner] of [['user', false], ['owner', true]]) {
        const doc = await q.open(enc, { password });
        assert.equal(doc.encryption.encrypted, true);
        assert.equal(doc.encryption.owner, owner);
        const out = doc.extract('3,1');
        const check = qpdfCheck(out);
        assert.ok(check.ok, check.text);
        assert.match(check.text, /File is not encrypted/);
        assertPages(out, enc, [3, 1], 'user');
        doc.close();
      }
    });
  }
});

describe('outline and page labels', () => {
  test('outline items and labels as qpdf reads them', async (t) => {
    if (!needTool(t, 'qpdf')) return;
    const bytes = makePdf(6, { outline: 3, labels: true });
    const dir = tempDir();
    const path = join(dir, 'nav.pdf');
    writeFileSync(path, bytes);
    const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-key=outlines', path]).toString());
    const want = [];
    const walk = (items, level) => {
      for (const it of items) {
        want.push({ level, title: it.title, page: it.destpageposfrom1 });
        walk(it.kids, level + 1);
      }
    };
    walk(json.outlines, 1);
    const doc = await q.open(bytes);
    assert.deepEqual(doc.outline, want);
    assert.deepEqual(doc.pageLabels, ['i', 'ii', '1', '2', '3', '4']);
    const plain = await q.open(makePdf(2));
    assert.deepEqual(plain.outline, []);
    assert.deepEqual(plain.pageLabels, ['1', '2']);
    doc.close();
    plain.close();
    assert.throws(() => doc.outline, q.QuirecutError);
  });
});

describe('damaged inputs', () => {
  test('strict refuses a file without its cross-reference table, which is repaired otherwise', async () => {
    const good = makePdf(3);
    const text = new TextDecoder('latin1').decode(good);
    const cut = good.subarray(0, text.lastIndexOf('xref'));
    const repaired = await q.open(cut);
    assert.equal(repaired.pageCount, 3);
    repaired.close();
    await assert.rejects(q.open(cut, { strict: true }), (e) => e instanceof q.DamagedPdfError && e.status === 'damaged');
    const sound = await q.open(good, { strict: true });
    assert.equal(sound.pageCount, 3);
    sound.close();
  });

  test('every truncation of a small file opens or fails with a QuirecutError', async (t) => {
    const small = makePdf(3, { outline: 2 });
    for (let n = 0; n < small.length; n += 7) {
      let doc;
      try {
        doc = await q.open(small.subarray(0, n));
      } catch (e) {
        assert.ok(e instanceof q.QuirecutError, `${n}: ${e}`);
        continue;
      }
      try {
        const out = doc.extract('1-z');
        assert.ok(out.length > 0);
        doc.split();
      } catch (e) {
        assert.ok(e instanceof q.QuirecutError, `${n}: ${e}`);
      }
      doc.close();
    }
  });

  test('the fuzz seeds: outputs or QuirecutErrors, never a trap', async () => {
    let opened = 0;
    // Whole, and read on demand (which loads the whole document where the
    // parts read do not check out).
    for (const [corpus, onDemand] of [['document', false], ['product', false], ['document', true], ['product', true]]) {
      const dir = join(repoDir, 'fuzz/corpus', corpus);
      for (const f of readdirSync(dir)) {
        const data = readFileSync(join(dir, f));
        let doc;
        try {
          doc = await q.open(data, { onDemand });
        } catch (e) {
          assert.ok(e instanceof q.QuirecutError, `${f}: ${e}`);
          continue;
        }
        opened++;
        for (const call of [() => doc.extract('1-z'), () => doc.remove('1'), () => doc.split({ every: 2 }), () => doc.split({ byOutline: 2 })]) {
          try {
            call();
          } catch (e) {
            assert.ok(e instanceof q.QuirecutError, `${f}: ${e}`);
          }
        }
        doc.close();
      }
    }
    assert.ok(opened > 50, `${opened} seeds opened`);
  });
});

// The demo's stored-zip writer (demo/zip.js) judged by independent readers:
// `unzip -t` checks every entry's CRC-32, Python's zipfile reads the names
// and bytes back; CRC-32 values are held to zlib's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';

import { makeZip, crc32 } from '../demo/zip.js';
import { withTemp, needTool } from './helpers.js';

const bytesOf = (n, seed) => {
  const b = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) { x = (x * 1103515245 + 12345) >>> 0; b[i] = x >>> 24; }
  return b;
};

test('crc32 is zlib\'s', (t) => {
  if (!needTool(t, 'python3')) return;
  const cases = [new Uint8Array(0), new TextEncoder().encode('123456789'), bytesOf(70000, 7)];
  assert.equal(crc32(cases[1]), 0xcbf43926); // the check value of CRC-32
  for (const c of cases) {
    const r = spawnSync('python3', ['-c', 'import sys,zlib; print(zlib.crc32(sys.stdin.buffer.read()))'], { input: c, encoding: 'utf8' });
    assert.equal(crc32(c), Number(r.stdout.trim()));
  }
});

test('archives pass unzip -t and read back in Python\'s zipfile', (t) => {
  if (!needTool(t, 'unzip') || !needTool(t, 'python3')) return;
  const sets = [
    [],
    [{ name: 'empty.pdf', bytes: new Uint8Array(0) }],
    [{ name: 'a.pdf', bytes: bytesOf(1, 1) }, { name: 'Kapitel 2 – Übersicht.pdf', bytes: bytesOf(100000, 2) }, { name: 'dir/c.pdf', bytes: bytesOf(3000, 3) }],
    Array.from({ length: 300 }, (_, i) => ({ name: `split_${String(i + 1).padStart(3, '0')}.pdf`, bytes: bytesOf(i * 7, i) })),
  ];
  for (const files of sets) {
    withTemp((dir) => {
      const f = join(dir, 'out.zip');
      writeFileSync(f, makeZip(files, new Date(2026, 4, 17, 13, 45, 30)));
      if (files.length) {
        const u = spawnSync('unzip', ['-t', f], { encoding: 'utf8' });
        assert.equal(u.status, 0, u.stdout + u.stderr);
        assert.match(u.stdout, /No errors detected/);
      }
      const py = spawnSync('python3', ['-c', `
import sys, zipfile, json, hashlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(json.dumps([[i.filename, i.compress_type, list(i.date_time), hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))
`, f], { encoding: 'utf8' });
      assert.equal(py.status, 0, py.stderr);
      const got = JSON.parse(py.stdout);
      assert.deepEqual(got.map((e) => e[0]), files.map((x) => x.name));
      for (const [i, e] of got.entries()) {
        assert.equal(e[1], 0, 'stored');
        assert.deepEqual(e[2], [2026, 5, 17, 13, 45, 30]);
        const want = spawnSync('sha256sum', { input: files[i].bytes, encoding: 'utf8' }).stdout.split(' ')[0];
        assert.equal(e[3], want, e[0]);
      }
    });
  }
});

test('refuses names a reader would place outside its folder, and twins', () => {
  const b = new Uint8Array(1);
  for (const name of ['', '/etc/x.pdf', '../x.pdf', 'a/../../x.pdf', 'a\\..\\x.pdf']) {
    assert.throws(() => makeZip([{ name, bytes: b }]), TypeError, name);
  }
  assert.throws(() => makeZip([{ name: 'a.pdf', bytes: b }, { name: 'a.pdf', bytes: b }]), TypeError);
  assert.throws(() => makeZip(Array.from({ length: 65536 }, (_, i) => ({ name: `${i}`, bytes: b }))), RangeError);
});

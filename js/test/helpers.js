// Shared pieces of the package's tests: generated PDFs, the independent
// oracles (qpdf --check, pdftoppm renders), the native tool for byte
// comparisons, and skipping when a tool is missing (a failure under
// QUIRECUT_REQUIRE_TOOLS=1).
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const jsDir = dirname(dirname(fileURLToPath(import.meta.url)));
export const repoDir = dirname(jsDir);
export const requireTools = process.env.QUIRECUT_REQUIRE_TOOLS === '1';

export function have(cmd) {
  return spawnSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' }).status === 0;
}

// Skips the test t when cmd is missing, or fails it under QUIRECUT_REQUIRE_TOOLS=1.
export function needTool(t, cmd) {
  if (have(cmd)) return true;
  if (requireTools) throw new Error(`${cmd} not found (QUIRECUT_REQUIRE_TOOLS=1)`);
  t.skip(`${cmd} not found`);
  return false;
}

export function tempDir() {
  return mkdtempSync(join(tmpdir(), 'quirecut-js-'));
}

export function withTemp(fn) {
  const dir = tempDir();
  try {
    return fn(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// qpdf --check on bytes: exit 0 (clean) required; 3 (warnings) fails too.
export function qpdfCheck(bytes) {
  return withTemp((dir) => {
    const f = join(dir, 'out.pdf');
    writeFileSync(f, bytes);
    const r = spawnSync('qpdf', ['--check', f], { encoding: 'utf8' });
    return { ok: r.status === 0, status: r.status, text: r.stdout + r.stderr };
  });
}

export function qpdfPageCount(bytes) {
  return withTemp((dir) => {
    const f = join(dir, 'out.pdf');
    writeFileSync(f, bytes);
    return Number(execFileSync('qpdf', ['--show-npages', f], { encoding: 'utf8' }).trim());
  });
}

// The render of one page (1-based) of a PDF, as pdftoppm gives it at a low
// resolution: bytes of a PPM image.
export function render(bytes, page, password) {
  return withTemp((dir) => {
    const f = join(dir, 'in.pdf');
    writeFileSync(f, bytes);
    const args = ['-r', '24', '-f', String(page), '-l', String(page), '-singlefile'];
    if (password) args.push('-upw', password);
    execFileSync('pdftoppm', [...args, f, join(dir, 'p')], { stdio: ['ignore', 'ignore', 'pipe'] });
    return readFileSync(join(dir, 'p.ppm'));
  });
}

// The tool built natively, as ctest hands it in, or the release build's.
export function nativeTool() {
  const t = process.env.QUIRECUT_TOOL || join(repoDir, 'build/release/cli/quirecut');
  return existsSync(t) ? t : null;
}

// ---- Generated PDFs ------------------------------------------------------------

// A PDF of `pages` pages, each showing its number in a font shared by all,
// with a classic cross-reference table. Options: outline (a top-level item
// every `outline` pages, each with one child), labels (roman page labels
// for the first two pages), image (an uncompressed gray image on every
// third page), inherit (MediaBox and Resources on the page tree root).
// textBytes: page 1's content stream holds about that many bytes of text
// lines (a large stream, which a writer compresses).
export function makePdf(pages, { outline = 0, labels = false, image = false, inherit = false, textBytes = 0 } = {}) {
  const objs = [];
  const add = (body) => {
    objs.push(body);
    return objs.length;
  };
  const catalog = add(null);
  const tree = add(null);
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const img = image ? add(stream('<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8', Buffer.alloc(64, 0x80).toString('latin1'))) : 0;
  const kids = [];
  for (let i = 1; i <= pages; i++) {
    const withImage = image && i % 3 === 0;
    const lines = i === 1 && textBytes > 0 ? ' 12 TL T* ' + '(The quick brown fox jumps over the lazy dog) Tj T*\n'.repeat(Math.ceil(textBytes / 52)) : '';
    const text = `BT /F1 24 Tf 72 ${700 - (i % 20) * 20} Td (Page ${i}) Tj${lines} ET` + (withImage ? ' q 100 0 0 100 300 300 cm /Im1 Do Q' : '');
    const content = add(stream('<<', text));
    const res = withImage ? `<< /Font << /F1 ${font} 0 R >> /XObject << /Im1 ${img} 0 R >> >>` : `<< /Font << /F1 ${font} 0 R >> >>`;
    const own = inherit && !withImage ? '' : ` /MediaBox [0 0 612 792] /Resources ${res}`;
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R${own} /Contents ${content} 0 R >>`));
  }
  const rootRes = inherit ? ` /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >>` : '';
  objs[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${pages}${rootRes} >>`;
  let extra = '';
  if (outline > 0) {
    const top = add(null);
    const items = [];
    for (let p = 1; p <= pages; p += outline) items.push(p);
    const ids = items.map(() => add(null));
    items.forEach((p, k) => {
      const child = add(`<< /Title (Section ${k + 1}.1) /Parent ${ids[k]} 0 R /Dest [${kids[Math.min(p, pages - 1)]} 0 R /Fit] >>`);
      const links = (k > 0 ? ` /Prev ${ids[k - 1]} 0 R` : '') + (k + 1 < ids.length ? ` /Next ${ids[k + 1]} 0 R` : '');
      objs[ids[k] - 1] = `<< /Title (Chapter ${k + 1}) /Parent ${top} 0 R /Dest [${kids[p - 1]} 0 R /Fit] /First ${child} 0 R /Last ${child} 0 R /Count 1${links} >>`;
    });
    objs[top - 1] = `<< /Type /Outlines /First ${ids[0]} 0 R /Last ${ids[ids.length - 1]} 0 R /Count ${ids.length} >>`;
    extra += ` /Outlines ${top} 0 R`;
  }
  if (labels) extra += ' /PageLabels << /Nums [0 << /S /r >> 2 << /S /D >>] >>';
  objs[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R${extra} >>`;
  let out = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n';
  const offsets = [];
  objs.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new Uint8Array(Buffer.from(out, 'latin1'));
}

function stream(dictStart, data) {
  return `${dictStart} /Length ${Buffer.byteLength(data, 'latin1')} >>\nstream\n${data}\nendstream`;
}

// The bytes of input rewritten by qpdf with the given arguments
// (e.g. ['--object-streams=generate'], ['--encrypt', ...]).
export function qpdfRewrite(input, args) {
  return withTemp((dir) => {
    const a = join(dir, 'a.pdf');
    const b = join(dir, 'b.pdf');
    writeFileSync(a, input);
    const r = spawnSync('qpdf', [...args, a, b], { encoding: 'utf8' });
    if (r.status !== 0 && r.status !== 3) throw new Error(`qpdf ${args.join(' ')}: ${r.stderr}`);
    return new Uint8Array(readFileSync(b));
  });
}

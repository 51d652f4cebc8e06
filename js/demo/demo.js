// The demo page: a PDF chosen or dropped is opened by the quirecut package
// (../index.js, WebAssembly) and drawn by pdf.js as thumbnails; pages are
// picked by clicking or as page text, and the results are written in the
// page and handed over as downloads (one PDF, or a stored zip of a split).
// Nothing is sent anywhere: the only requests are for this page's own files.
import * as q from '../index.js';
import * as pdfjs from './node_modules/pdfjs-dist/build/pdf.min.mjs';
import { makeZip } from './zip.js';

const PDFJS = new URL('./node_modules/pdfjs-dist/', import.meta.url).href;
pdfjs.GlobalWorkerOptions.workerSrc = PDFJS + 'build/pdf.worker.min.mjs';
const THUMB_WIDTH = 128; // CSS pixels

const $ = (id) => document.getElementById(id);
const ui = {
  drop: $('drop'), file: $('file'), filename: $('filename'), status: $('status'), work: $('work'),
  passwordForm: $('password-form'), password: $('password'),
  selection: $('selection'), count: $('selection-count'), extract: $('extract'), remove: $('remove'), clear: $('clear'),
  mode: $('mode'), value: $('split-value'), hint: $('split-hint'), split: $('split'),
  pages: $('pages'), outlinePane: $('outline-pane'), outline: $('outline'),
};

// The open document and what the page shows of it.
const state = {
  name: '', bytes: null, doc: null, task: null, view: null, picked: new Set(), anchor: 0, observer: null, generation: 0,
};

function say(text, error = false) {
  ui.status.textContent = text;
  ui.status.classList.toggle('error', error);
}

const stem = () => state.name.replace(/\.pdf$/i, '') || 'document';

// ---- Opening -------------------------------------------------------------------

async function load(file) {
  state.name = file.name;
  state.bytes = new Uint8Array(await file.arrayBuffer());
  ui.filename.textContent = `${file.name} (${state.bytes.length.toLocaleString()} bytes)`;
  await openWith(undefined);
}

async function openWith(password) {
  close();
  const generation = ++state.generation;
  say('Opening…');
  try {
    state.doc = await q.open(state.bytes, { name: state.name, password });
  } catch (e) {
    if (e instanceof q.PasswordRequiredError || e instanceof q.WrongPasswordError) {
      ui.passwordForm.hidden = false;
      ui.password.focus();
      say(e instanceof q.WrongPasswordError ? 'Wrong password.' : 'This PDF needs a password.', true);
      return;
    }
    say(`Not opened: ${e.message}`, true);
    return;
  }
  ui.passwordForm.hidden = true;
  const n = state.doc.pageCount;
  ui.work.hidden = false;
  showOutline(outlineOf(state.doc));
  buildThumbnails(n);
  setPicked(new Set(), '');
  say(`${n.toLocaleString()} page${n === 1 ? '' : 's'}.`);
  document.body.dataset.state = 'open';
  // pdf.js takes its copy of the bytes to its worker; a file it cannot draw
  // still splits, its thumbnails stay blank.
  try {
    const task = state.task = pdfjs.getDocument({
      data: state.bytes.slice(), password, isEvalSupported: false,
      cMapUrl: PDFJS + 'cmaps/', cMapPacked: true, standardFontDataUrl: PDFJS + 'standard_fonts/',
      wasmUrl: PDFJS + 'wasm/', iccUrl: PDFJS + 'iccs/',
    });
    const view = await task.promise;
    if (generation !== state.generation) return;
    state.view = view;
    for (const li of ui.pages.children) state.observer.observe(li);
  } catch (e) {
    if (generation === state.generation) say(`${ui.status.textContent} Thumbnails not drawn: ${e.message}`);
  }
}

function close() {
  state.generation++;
  if (state.observer) state.observer.disconnect();
  // Destroying the loading task ends its document and any load still running.
  if (state.task) state.task.destroy();
  if (state.doc) state.doc.close();
  state.task = state.view = state.doc = state.observer = null;
  ui.pages.replaceChildren();
  ui.outline.replaceChildren();
  ui.outlinePane.hidden = true;
  delete document.body.dataset.state;
}

// ---- Thumbnails ----------------------------------------------------------------

function buildThumbnails(n) {
  const frag = document.createDocumentFragment();
  for (let i = 1; i <= n; i++) {
    const li = document.createElement('li');
    li.className = 'page';
    li.tabIndex = 0;
    li.dataset.page = String(i);
    li.setAttribute('aria-label', `Page ${i}`);
    li.innerHTML = `<div class="sheet"></div><span class="num">${i}</span>`;
    frag.append(li);
  }
  ui.pages.replaceChildren(frag);
  // A page is drawn when it scrolls near the view, once.
  state.observer = new IntersectionObserver((entries) => {
    for (const en of entries) {
      if (!en.isIntersecting) continue;
      state.observer.unobserve(en.target);
      draw(en.target, state.generation);
    }
  }, { rootMargin: '400px' });
}

async function draw(li, generation) {
  const view = state.view;
  if (!view) return;
  try {
    const page = await view.getPage(Number(li.dataset.page));
    const base = page.getViewport({ scale: 1 });
    const ratio = window.devicePixelRatio || 1;
    const viewport = page.getViewport({ scale: (THUMB_WIDTH / base.width) * ratio });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    canvas.style.width = `${Math.ceil(viewport.width / ratio)}px`;
    await page.render({ canvas, canvasContext: canvas.getContext('2d'), viewport }).promise;
    page.cleanup();
    if (generation === state.generation) {
      li.querySelector('.sheet').replaceChildren(canvas);
      li.dataset.drawn = '1';
    }
  } catch {
    // A page pdf.js cannot draw keeps its blank sheet.
  }
}

// ---- The outline ---------------------------------------------------------------

// The document's outline as the package gives it, when it does: doc.outline,
// a list of { title, page, children } (or flat items with a level). Packages
// without it show no outline pane.
function outlineOf(doc) {
  try {
    const items = 'outline' in doc ? doc.outline : null;
    return Array.isArray(items) && items.length ? items : null;
  } catch {
    return null;
  }
}

function showOutline(items) {
  if (!items) return;
  const nest = (list, depth) => {
    const ul = depth ? document.createElement('ul') : ui.outline;
    for (const item of list) {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.textContent = item.title || '(untitled)';
      const page = item.page ?? item.first;
      if (Number.isInteger(page) && page >= 1) {
        a.dataset.page = String(page);
        a.title = `Page ${page}`;
        a.addEventListener('click', () => pageItem(page)?.scrollIntoView({ block: 'center' }));
      }
      li.append(a);
      if (Array.isArray(item.children) && item.children.length) li.append(nest(item.children, depth + 1));
      ul.append(li);
    }
    return ul;
  };
  // Flat items carrying a level are nested here first.
  let tree = items;
  if (items.every((it) => Number.isInteger(it.level) && !it.children)) {
    tree = [];
    const stack = [{ level: 0, children: tree }];
    for (const it of items) {
      while (stack.length > 1 && stack[stack.length - 1].level >= it.level) stack.pop();
      const node = { ...it, children: [] };
      stack[stack.length - 1].children.push(node);
      stack.push(node);
    }
  }
  nest(tree, 0);
  ui.outlinePane.hidden = false;
}

// ---- Picking pages -------------------------------------------------------------

const pageItem = (n) => ui.pages.children[n - 1];

// Page numbers in ascending order as page text: 1-3,7,9-10.
function asText(set) {
  const sorted = [...set].sort((a, b) => a - b);
  const out = [];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    out.push(i === j ? `${sorted[i]}` : `${sorted[i]}-${sorted[j]}`);
    i = j + 1;
  }
  return out.join(',');
}

function setPicked(set, text) {
  for (const n of state.picked) if (!set.has(n)) pageItem(n)?.classList.remove('picked');
  for (const n of set) pageItem(n)?.classList.add('picked');
  state.picked = set;
  if (text !== null) ui.selection.value = text;
  const any = ui.selection.value.trim() !== '';
  ui.extract.disabled = ui.remove.disabled = !any;
  ui.count.textContent = any ? `${set.size.toLocaleString()} page${set.size === 1 ? '' : 's'} picked` : '';
}

ui.pages.addEventListener('click', (ev) => {
  const li = ev.target.closest('.page');
  if (!li) return;
  const n = Number(li.dataset.page);
  const set = new Set(state.picked);
  if (ev.shiftKey && state.anchor) {
    const [a, b] = state.anchor < n ? [state.anchor, n] : [n, state.anchor];
    for (let i = a; i <= b; i++) set.add(i);
  } else if (set.has(n)) {
    set.delete(n);
  } else {
    set.add(n);
  }
  state.anchor = n;
  setPicked(set, asText(set));
  say('');
});
ui.pages.addEventListener('keydown', (ev) => {
  if ((ev.key === 'Enter' || ev.key === ' ') && ev.target.closest('.page')) {
    ev.preventDefault();
    ev.target.click();
  }
});

// Typed page text is read by the library itself, as the tool reads it.
let typing = 0;
ui.selection.addEventListener('input', async () => {
  const text = ui.selection.value.trim();
  const mine = ++typing;
  if (!state.doc) return;
  if (text === '') { setPicked(new Set(), null); say(''); return; }
  try {
    const list = await q.parsePages(text, state.doc.pageCount);
    if (mine !== typing) return;
    setPicked(new Set(list), null);
    say('');
  } catch (e) {
    if (mine !== typing) return;
    setPicked(new Set(), null);
    ui.extract.disabled = ui.remove.disabled = true;
    say(e.message, true);
  }
});
ui.clear.addEventListener('click', () => { setPicked(new Set(), ''); say(''); });

// ---- Writing -------------------------------------------------------------------

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// Runs a write after the status line has been painted, and reports it.
function run(what, fn) {
  say(`${what}…`);
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => {
    try {
      say(fn());
    } catch (e) {
      say(`${what} failed: ${e.message}`, true);
    }
    resolve();
  }, 0)));
}

ui.extract.addEventListener('click', () => run('Writing the selected pages', () => {
  const bytes = state.doc.extract(ui.selection.value.trim());
  download(bytes, `${stem()}-pages.pdf`, 'application/pdf');
  return `Wrote ${stem()}-pages.pdf (${bytes.length.toLocaleString()} bytes).`;
}));
ui.remove.addEventListener('click', () => run('Writing the other pages', () => {
  const bytes = state.doc.remove(ui.selection.value.trim());
  download(bytes, `${stem()}-rest.pdf`, 'application/pdf');
  return `Wrote ${stem()}-rest.pdf (${bytes.length.toLocaleString()} bytes).`;
}));

const HINTS = {
  every: ['1', 'pages in each file'],
  size: ['5M', 'largest file as written: 500K, 5M, 1.5G'],
  outline: ['1', 'outline level: 1 splits at the top-level items'],
};
ui.mode.addEventListener('change', () => {
  const [value, hint] = HINTS[ui.mode.value];
  ui.value.value = value;
  ui.hint.textContent = hint;
});
ui.hint.textContent = HINTS.every[1];

function splitOptions() {
  const v = ui.value.value.trim();
  const count = (what) => {
    if (!/^[1-9][0-9]*$/.test(v)) throw new Error(`${what} must be a whole number from 1, not "${v}"`);
    return Number(v);
  };
  const name = '{stem}-%03d.pdf';
  if (ui.mode.value === 'size') return { maxSize: v, name };
  if (ui.mode.value === 'outline') return { byOutline: count('the outline level'), name: '{stem}-%03d-{title}.pdf' };
  return { every: count('the page count'), name };
}

ui.split.addEventListener('click', () => run('Splitting', () => {
  const parts = state.doc.split(splitOptions());
  const zip = makeZip(parts.map((p) => ({ name: p.name, bytes: p.bytes })));
  download(zip, `${stem()}-split.zip`, 'application/zip');
  return `Wrote ${stem()}-split.zip: ${parts.length.toLocaleString()} file${parts.length === 1 ? '' : 's'}, ${zip.length.toLocaleString()} bytes.`;
}));

// ---- Choosing a file -----------------------------------------------------------

// Any failure on the way shows in the status line.
const loadSafely = (file) => load(file).catch((e) => say(`Not opened: ${e.message}`, true));
ui.file.addEventListener('change', () => { if (ui.file.files[0]) loadSafely(ui.file.files[0]); });
ui.passwordForm.addEventListener('submit', (ev) => { ev.preventDefault(); openWith(ui.password.value); });
for (const type of ['dragenter', 'dragover']) {
  ui.drop.addEventListener(type, (ev) => { ev.preventDefault(); ui.drop.classList.add('over'); });
}
ui.drop.addEventListener('dragleave', () => ui.drop.classList.remove('over'));
ui.drop.addEventListener('drop', (ev) => {
  ev.preventDefault();
  ui.drop.classList.remove('over');
  const file = [...ev.dataTransfer.files].find((f) => f.type === 'application/pdf' || /\.pdf$/i.test(f.name)) || ev.dataTransfer.files[0];
  if (file) loadSafely(file);
});
// Dropping a file elsewhere must not make the browser navigate away to it.
window.addEventListener('dragover', (ev) => ev.preventDefault());
window.addEventListener('drop', (ev) => ev.preventDefault());

document.body.dataset.ready = '1';

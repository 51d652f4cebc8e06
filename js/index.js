// The browser and Web Worker entry of the quirecut package: the WebAssembly
// module is fetched from beside this file and compiled once, streaming where
// the server sends application/wasm. No Node built-in is imported here.
import { makeApi } from './lib/core.js';

export * from './lib/errors.js';
export { Document } from './lib/core.js';

const wasmUrl = new URL('./dist/quirecut.wasm', import.meta.url);

async function loadModule() {
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`cannot fetch ${wasmUrl}: HTTP ${response.status}`);
  if (WebAssembly.compileStreaming && (response.headers.get('content-type') || '').startsWith('application/wasm')) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

export const { open, parsePages, parseSize, version } = makeApi(loadModule, null);

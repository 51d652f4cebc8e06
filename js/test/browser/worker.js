// A module Web Worker splitting the PDF it is sent into single pages.
import { open } from '../../index.js';

self.onmessage = async (ev) => {
  const doc = await open(ev.data);
  const parts = doc.split();
  doc.close();
  self.postMessage(parts.map((p) => ({ name: p.name, bytes: p.bytes })));
};

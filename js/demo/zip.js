// A stored (uncompressed) zip archive of named byte arrays: PDFs written by
// quirecut are mostly Deflate streams already, so a second Deflate pass
// would cost time for little gain. Local file headers with the CRC-32 and
// sizes in place (no data descriptors), a central directory, and the end
// of central directory record; names in UTF-8 (general purpose bit 11).
// Without Zip64 records, an archive holds at most 65,535 entries and every
// offset and size stays below 4 GiB; past that makeZip throws a RangeError.

const ZIP_MAX_ENTRIES = 0xffff;
const ZIP_MAX_BYTES = 0xffffffff;
const UTF8_NAMES = 0x0800;
const VERSION = 20; // 2.0: the version that reads stored entries and directories

// CRC-32 of the zip format (polynomial 0xEDB88320, reflected, initial and
// final value 0xFFFFFFFF), one table of 256 entries.
const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

/** The CRC-32 of bytes (a Uint8Array), as an unsigned 32-bit number. */
export function crc32(bytes, crc = 0) {
  let c = ~crc >>> 0;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

// An MS-DOS date and time (local time, two-second steps, from 1980).
function dosTime(date) {
  const year = Math.min(Math.max(date.getFullYear(), 1980), 2107);
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

/**
 * The bytes of a stored zip archive holding files: [{ name, bytes }], in
 * that order. Names are archive paths ("part-1.pdf"); a name that is empty,
 * absolute, or steps out with "..", and a name given twice, is refused.
 * date: the entries' modification time (default now).
 */
export function makeZip(files, date = new Date()) {
  if (files.length > ZIP_MAX_ENTRIES) throw new RangeError(`a zip without Zip64 holds at most ${ZIP_MAX_ENTRIES} files`);
  const enc = new TextEncoder();
  const { time, date: day } = dosTime(date);
  const seen = new Set();
  const entries = files.map(({ name, bytes }) => {
    if (typeof name !== 'string' || name === '' || name.startsWith('/') || name.split(/[\\/]/).includes('..')) {
      throw new TypeError(`unsafe file name in zip: ${JSON.stringify(name)}`);
    }
    if (seen.has(name)) throw new TypeError(`file name given twice: ${name}`);
    seen.add(name);
    const raw = enc.encode(name);
    if (raw.length > 0xffff) throw new RangeError(`file name too long for zip: ${name}`);
    return { raw, bytes, crc: crc32(bytes) };
  });

  let localSize = 0;
  let centralSize = 0;
  for (const e of entries) {
    e.offset = localSize;
    localSize += 30 + e.raw.length + e.bytes.length;
    centralSize += 46 + e.raw.length;
  }
  if (localSize > ZIP_MAX_BYTES || localSize + centralSize > ZIP_MAX_BYTES) {
    throw new RangeError('a zip without Zip64 stays below 4 GiB');
  }
  const out = new Uint8Array(localSize + centralSize + 22);
  const v = new DataView(out.buffer);
  let p = 0;
  const u16 = (x) => { v.setUint16(p, x, true); p += 2; };
  const u32 = (x) => { v.setUint32(p, x, true); p += 4; };
  const put = (b) => { out.set(b, p); p += b.length; };

  for (const e of entries) {
    u32(0x04034b50); // local file header
    u16(VERSION); u16(UTF8_NAMES); u16(0 /* stored */); u16(time); u16(day);
    u32(e.crc); u32(e.bytes.length); u32(e.bytes.length);
    u16(e.raw.length); u16(0);
    put(e.raw);
    put(e.bytes);
  }
  const central = p;
  for (const e of entries) {
    u32(0x02014b50); // central directory file header
    u16(VERSION); u16(VERSION); u16(UTF8_NAMES); u16(0); u16(time); u16(day);
    u32(e.crc); u32(e.bytes.length); u32(e.bytes.length);
    u16(e.raw.length); u16(0); u16(0); u16(0); u16(0); u32(0);
    u32(e.offset);
    put(e.raw);
  }
  const centralLength = p - central;
  u32(0x06054b50); // end of central directory
  u16(0); u16(0); u16(entries.length); u16(entries.length);
  u32(centralLength);
  u32(central);
  u16(0);
  return out;
}

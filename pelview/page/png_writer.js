// The PNG file that "Save" downloads: a source picture at one image pixel
// per picture pixel, indexed, 4 bits a pixel, the eight colours of the
// page's palette in order (colour 8 first), in the chunks that
// `pelview render --source --native` writes:
//
//   IHDR   width, height, bit depth 4, colour type 3, no interlace
//   sRGB   rendering intent 0 (perceptual)
//   PLTE   8 entries, RGB
//   IDAT   the zlib stream of the rows, each a filter byte 0 (none) and
//          the row's pixels two a byte, the first in the high nibble, in
//          chunks of at most 8192 bytes as libpng writes them
//   IEND
//
// The zlib stream is made of stored deflate blocks: the page has no
// compressor of its own that would run at once, and a picture of at most
// 640 by 200 stays under 65 KB this way.  Its pixels, palette, colour type
// and bit depth are the ones render writes; only the compressed bytes
// differ.

const kSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const kStoredBlock = 65535;  // the most bytes one stored block holds
const kIdatBytes = 8192;     // the most bytes of the stream one IDAT chunk holds

const kCrcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = kCrcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function adler32(bytes) {
  let a = 1, b = 0;
  for (const byte of bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16) | a) >>> 0;
}

const bigEndian = value => [(value >>> 24) & 255, (value >>> 16) & 255, (value >>> 8) & 255, value & 255];

// A zlib stream (no preset dictionary, the smallest window) of stored blocks.
export function storedZlib(data) {
  const out = [0x78, 0x01];
  for (let at = 0; at === 0 || at < data.length; at += kStoredBlock) {
    const length = Math.min(kStoredBlock, data.length - at), last = at + length >= data.length;
    out.push(last ? 1 : 0, length & 255, length >>> 8, ~length & 255, (~length >>> 8) & 255);
    for (let i = 0; i < length; i++) out.push(data[at + i]);
  }
  out.push(...bigEndian(adler32(data)));
  return out;
}

function chunk(type, data) {
  const typed = [...type].map(c => c.charCodeAt(0)).concat(data);
  return [...bigEndian(data.length), ...typed, ...bigEndian(crc32(typed))];
}

// "#rrggbb #rrggbb ..." (the page's data-palette) as eight [r, g, b].
export const parsePalette = text => parseColours(text, 8, "eight");

// The same for `count` colours, `name` the count in words for the message
// (data-difference-colours holds sixteen).
export function parseColours(text, count, name) {
  const colours = text.trim().split(/\s+/).map(word => {
    const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(word);
    return m ? [1, 2, 3].map(i => parseInt(m[i], 16)) : null;
  });
  if (colours.length !== count || colours.includes(null)) throw new Error(`not ${name} colours: "${text}"`);
  return colours;
}

// The file of a picture of colours 8..15, width by height, one byte a
// pixel, row by row.
export function sourcePng(pixels, width, height, palette) {
  const rowBytes = Math.ceil(width / 2), rows = new Uint8Array(height * (rowBytes + 1));
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const ink = (pixels[y * width + x] - 8) & 7;
      rows[y * (rowBytes + 1) + 1 + (x >> 1)] |= x & 1 ? ink : ink << 4;
    }
  const header = [...bigEndian(width), ...bigEndian(height), 4, 3, 0, 0, 0];
  const stream = storedZlib(rows), data = [];
  for (let at = 0; at < stream.length; at += kIdatBytes) data.push(...chunk("IDAT", stream.slice(at, at + kIdatBytes)));
  return new Uint8Array([...kSignature, ...chunk("IHDR", header), ...chunk("sRGB", [0]),
                         ...chunk("PLTE", palette.flat()), ...data, ...chunk("IEND", [])]);
}

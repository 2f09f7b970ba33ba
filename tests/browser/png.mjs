// PNG files for the browser tests: a decoder for what pelview writes
// (indexed colour, 1 to 8 bits a pixel) and what Chromium's screenshots
// are (8-bit RGB or RGBA, any filter), and an encoder of 8-bit RGB files
// for the pictures a test edits.  Interlaced files and 16-bit samples are
// refused: neither program writes them.
//
//   chunk   what is read
//   IHDR    width, height, bit depth, colour type, interlace (must be 0)
//   PLTE    the palette of colour type 3
//   tRNS    alpha of the palette entries
//   IDAT    the zlib stream of the filtered rows, all IDAT chunks in a row
//   IEND    the end
//
// A row is a filter byte (0 none, 1 sub, 2 up, 3 average, 4 Paeth) and the
// row's bytes; each filter predicts a byte from the one `bpp` bytes to its
// left (a), the one above (b) and the one above that (c).
import { deflateSync, inflateSync } from "node:zlib";

const kSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const kChannels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

const kCrcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = kCrcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// { width, height, rgba } with rgba 4 bytes a pixel, row by row.
export function decodePng(file) {
  if (file.length < 8 || !file.subarray(0, 8).equals(kSignature)) throw new Error("not a PNG file");
  let header = null, palette = null, alpha = null;
  const data = [];
  for (let at = 8; at + 12 <= file.length; ) {
    const length = file.readUInt32BE(at), type = file.toString("latin1", at + 4, at + 8);
    const body = file.subarray(at + 8, at + 8 + length);
    if (file.readUInt32BE(at + 8 + length) !== crc32(file.subarray(at + 4, at + 8 + length)))
      throw new Error(`PNG chunk ${type}: bad CRC`);
    if (type === "IHDR")
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8],
                 colour: body[9], interlace: body[12] };
    else if (type === "PLTE") palette = body;
    else if (type === "tRNS") alpha = body;
    else if (type === "IDAT") data.push(body);
    else if (type === "IEND") break;
    at += 12 + length;
  }
  if (!header) throw new Error("PNG without IHDR");
  const { width, height, depth, colour, interlace } = header;
  const channels = kChannels[colour];
  if (channels === undefined || interlace !== 0 || depth > 8 || (colour !== 0 && colour !== 3 && depth !== 8))
    throw new Error(`PNG of colour type ${colour}, depth ${depth}, interlace ${interlace}: not read here`);
  if (colour === 3 && !palette) throw new Error("indexed PNG without PLTE");
  const raw = inflateSync(Buffer.concat(data));
  const stride = Math.ceil((width * channels * depth) / 8), bpp = Math.max(1, (channels * depth) / 8);
  if (raw.length < height * (stride + 1)) throw new Error("PNG image data cut short");
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? rows[y * stride + i - bpp] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= bpp ? rows[(y - 1) * stride + i - bpp] : 0;
      const predicted = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      if (predicted === undefined) throw new Error(`PNG row ${y}: filter ${filter}`);
      rows[y * stride + i] = (line[i] + predicted) & 0xff;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  const sample = (y, k) => {  // sample k of row y, of `depth` bits
    const bit = k * depth, byte = rows[y * stride + (bit >> 3)];
    return (byte >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  };
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const out = 4 * (y * width + x);
      if (colour === 3) {
        const index = sample(y, x);
        if (3 * index + 2 >= palette.length) throw new Error(`PNG pixel (${x}, ${y}): index ${index} past the palette`);
        rgba.set(palette.subarray(3 * index, 3 * index + 3), out);
        rgba[out + 3] = alpha && index < alpha.length ? alpha[index] : 255;
      } else if (colour === 0 || colour === 4) {
        const grey = Math.round((sample(y, x * channels) * 255) / ((1 << depth) - 1));
        rgba.fill(grey, out, out + 3);
        rgba[out + 3] = colour === 4 ? sample(y, x * channels + 1) : 255;
      } else {
        for (let k = 0; k < channels; k++) rgba[out + k] = sample(y, x * channels + k);
        if (channels === 3) rgba[out + 3] = 255;
      }
    }
  return { width, height, rgba };
}

function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length);
  out.writeUInt32BE(body.length, 0);
  out.write(type, 4, "latin1");
  body.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
  return out;
}

// An 8-bit RGB PNG of { width, height, rgba } (alpha dropped), rows unfiltered.
export function encodePng({ width, height, rgba }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits a sample
  header[9] = 2;  // RGB
  const rows = Buffer.alloc(height * (3 * width + 1));
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      for (let k = 0; k < 3; k++) rows[y * (3 * width + 1) + 1 + 3 * x + k] = rgba[4 * (y * width + x) + k];
  return Buffer.concat([kSignature, chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

// pelmor's conversion of one picture, in the page: the library's own
// picture stages built for WebAssembly (pelmor.wasm, made from
// pelview/wasm/converter.cpp), which compare embeds in the page.  The
// halving and the packing live in the module alone; this file only moves
// pixels in and out of its memory.
//
//   loadConverter(wasmBytes)    the module's bytes -> a converter
//   converter.convert(sourcePixels, byteWidth, lineCount, position, tovel)
//       the source picture (8 * byteWidth by lineCount colours 8..15, row
//       by row) converted as pelmor converts the picture at that archive
//       position with that tovel setting -> { pixels: the converted picture
//       (4 * byteWidth by lineCount, a copy), recordBytes: the packed
//       record's length as pelmor writes it before the sector fill,
//       changed: the source pixels whose colour differs from that of the
//       converted pixel they halve into, as compare counts them,
//       differenceInks: the ink of each source pixel in compare's
//       difference picture (8 * byteWidth by lineCount, a copy; 0..7
//       unchanged, 8..15 changed, the colours in the page body's
//       data-difference-colours) }
//   converter.edgeFixApplies(position, tovel)    whether that conversion
//       keeps the colour-8 edge pixels
//   decodeBase64(text)          base64 text -> its bytes
//
// The module imports nothing and exports its memory, a source buffer of
// 640 * 200 bytes, a target buffer of 320 * 200 bytes and a buffer of
// difference inks of 640 * 200 bytes in it, and the entry points; see
// converter.cpp.  What counts as changed is pelview's rule, compiled into
// the module with the rest.

const kMaxByteWidth = 80;
const kMaxLineCount = 200;
const kSourcePixelsPerByte = 8;
const kTargetPixelsPerByte = 4;
const kFirstColour = 8;
const kLastColour = 15;

function moduleBytes(wasmBytes) {
  if (wasmBytes instanceof ArrayBuffer || wasmBytes instanceof Uint8Array) return wasmBytes;
  throw new TypeError("loadConverter takes the module's bytes as a Uint8Array or an ArrayBuffer");
}

// A picture the module cannot take is the caller's mistake: it is named
// here rather than converted into something else.
function checkSource(sourcePixels, byteWidth, lineCount) {
  if (!Number.isInteger(byteWidth) || byteWidth < 1 || byteWidth > kMaxByteWidth ||
      !Number.isInteger(lineCount) || lineCount < 1 || lineCount > kMaxLineCount)
    throw new RangeError(`picture size ${byteWidth} bytes by ${lineCount} lines: ` +
                         `1 to ${kMaxByteWidth} bytes by 1 to ${kMaxLineCount} lines`);
  const count = kSourcePixelsPerByte * byteWidth * lineCount;
  if (!(sourcePixels instanceof Uint8Array) || sourcePixels.length !== count)
    throw new RangeError(`the source picture of ${byteWidth} bytes by ${lineCount} lines ` +
                         `takes a Uint8Array of ${count} pixels`);
  for (let i = 0; i < count; i++) {
    const colour = sourcePixels[i];
    if (colour < kFirstColour || colour > kLastColour)
      throw new RangeError(`source pixel ${i} has colour ${colour}, not 8 to 15`);
  }
}

export async function loadConverter(wasmBytes) {
  const { instance } = await WebAssembly.instantiate(moduleBytes(wasmBytes), {});
  const entry = instance.exports;
  entry._initialize();
  const sourceAt = entry.pelmor_source_pixels();
  const targetAt = entry.pelmor_target_pixels();
  const inksAt = entry.pelmor_difference_inks();

  function convert(sourcePixels, byteWidth, lineCount, position, tovel) {
    checkSource(sourcePixels, byteWidth, lineCount);
    // Views made afresh for every call: a memory that grew detaches the old.
    new Uint8Array(entry.memory.buffer, sourceAt, sourcePixels.length).set(sourcePixels);
    const recordBytes = entry.pelmor_convert(byteWidth, lineCount, position, tovel ? 1 : 0);
    if (recordBytes < 0) throw new RangeError(`the module refused ${byteWidth} by ${lineCount}`);
    const count = kTargetPixelsPerByte * byteWidth * lineCount;
    const pixels = new Uint8Array(entry.memory.buffer, targetAt, count).slice();
    const differenceInks = new Uint8Array(entry.memory.buffer, inksAt, sourcePixels.length).slice();
    const changed = entry.pelmor_changed_pixels(byteWidth, lineCount);
    return { pixels, recordBytes, changed, differenceInks };
  }

  function edgeFixApplies(position, tovel) {
    return entry.pelmor_edge_fix_applies(position, tovel ? 1 : 0) === 1;
  }

  return { convert, edgeFixApplies };
}

export function decodeBase64(text) {
  const binary = atob(text.replace(/\s+/g, ""));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

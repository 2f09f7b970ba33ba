// pelmor.wasm through pelview/page/converter.js, held byte for byte to the
// real pelmor.  The pictures are made here (a seeded generator), coded into
// a source archive by native_pictures with the library's encoder, converted
// by the pelmor program with and without tovel, and read back from its
// targets by native_pictures with the library's target walk; the module
// converts each source picture at its position and must give the same
// pixels and the same record length, and the same count of changed pixels
// and difference inks as pelview compare finds in the pair of that source
// and pelmor's target (native_pictures again, with pelview's own code).
//
// Run by wasm_converter_test.sh with PELMOR, NATIVE_PICTURES, PELMOR_WASM
// and WORK (a folder for the archives) in the environment.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const converterUrl = new URL("../../pelview/page/converter.js", import.meta.url);
const { decodeBase64, loadConverter } = await import(fileURLToPath(converterUrl));

const { PELMOR, NATIVE_PICTURES, PELMOR_WASM, WORK } = process.env;
const wasmBytes = readFileSync(PELMOR_WASM);

const kEdge = 8, kField = 12;

// mulberry32: a small seeded generator, so that a failing picture comes
// back on every run.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { below: n => Math.floor(next() * n), colour: () => 8 + Math.floor(next() * 8) };
}

// The kinds of content the halving treats apart: noise of all eight
// colours, of two colours, tiles of period 2 and 4 with flaws (the
// alternation and four-cycle passes), runs, and colour-12 fields with
// single colour-8 pixels (the edge fix).
function drawPicture(random, byteWidth, lineCount, kind) {
  const width = 8 * byteWidth;
  const pixels = new Uint8Array(width * lineCount);
  const two = [random.colour(), random.colour()];
  const tile = Array.from({ length: 4 }, () => random.colour());
  const period = 2 + 2 * random.below(2);
  for (let y = 0; y < lineCount; y++) {
    let run = random.colour(), left = 0;
    for (let x = 0; x < width; x++) {
      let c;
      switch (kind) {
        case "noise": c = random.colour(); break;
        case "two colours": c = two[random.below(2)]; break;
        case "tiles": c = random.below(16) === 0 ? random.colour() : tile[(x + y) % period]; break;
        case "runs":
          if (left-- <= 0) { run = random.colour(); left = random.below(9); }
          c = run;
          break;
        default: c = random.below(6) === 0 ? kEdge : kField;  // "edges"
      }
      pixels[y * width + x] = c;
    }
  }
  return pixels;
}

// A colour-12 field with lone colour-8 pixels at every column parity and
// at both ends of a row: what the edge fix keeps and plain halving drops.
function edgePicture(byteWidth, lineCount) {
  const width = 8 * byteWidth;
  const pixels = new Uint8Array(width * lineCount).fill(kField);
  for (let y = 0; y < lineCount; y++)
    for (let x = (y * 3) % 7; x < width; x += 7) pixels[y * width + x] = kEdge;
  return pixels;
}

// Positions 0 to 10 and 15 to 30 random pictures, the sizes at the limits
// among them; 11 to 14 edge-fix pictures, where tovel matters: 11 and 12
// lone colour-8 pixels in colour 12, 13 and 14 random ones.
function makePictures() {
  const random = generator(20270102);
  const kinds = ["noise", "two colours", "tiles", "runs", "edges"];
  const limits = [[1, 1], [80, 200], [1, 200], [80, 1], [1, 7], [33, 1]];
  const pictures = [];
  for (let position = 0; position <= 30; position++) {
    let byteWidth, lineCount, pixels;
    if (position >= 11 && position <= 14) {
      [byteWidth, lineCount] = [[1, 3], [80, 200], [5, 9], [12, 40]][position - 11];
      pixels = position <= 12 ? edgePicture(byteWidth, lineCount)
                               : drawPicture(random, byteWidth, lineCount, "edges");
    } else {
      const limit = limits[pictures.length];
      byteWidth = limit ? limit[0] : 1 + random.below(80);
      lineCount = limit ? limit[1] : 1 + random.below(200);
      pixels = drawPicture(random, byteWidth, lineCount, kinds[position % kinds.length]);
    }
    pictures.push({ position, byteWidth, lineCount, pixels });
  }
  return pictures;
}

function writePictureFile(pictures, path) {
  const parts = [];
  for (const p of pictures) parts.push(Uint8Array.of(p.byteWidth, p.lineCount), p.pixels);
  writeFileSync(path, Buffer.concat(parts));
}

// CONVERTED and DIFFERENCES of native_pictures, entry after entry: a
// position, a 32-bit number (the record's length, or the changed pixels),
// width, height and width * height bytes (pixels, or inks), as
// { [numberName]: the number, width, height, [bytesName]: the bytes }.
function readEntries(path, numberName, bytesName) {
  const bytes = readFileSync(path);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const entries = new Map();
  for (let at = 0; at < bytes.length;) {
    const width = view.getUint16(at + 5, true), height = view.getUint16(at + 7, true);
    entries.set(bytes[at], { [numberName]: view.getUint32(at + 1, true), width, height,
                             [bytesName]: new Uint8Array(bytes.subarray(at + 9, at + 9 + width * height)) });
    at += 9 + width * height;
  }
  return entries;
}

// pelmor's own conversion of the pictures, start number 0, for tovel
// false and true, and what compare finds in each pair of the source and
// that target.
function convertNatively(pictures) {
  const source = join(WORK, "source.arc"), pictureFile = join(WORK, "pictures.bin");
  writePictureFile(pictures, pictureFile);
  execFileSync(NATIVE_PICTURES, ["source", pictureFile, source]);
  const native = {};
  for (const tovel of [false, true]) {
    const target = join(WORK, tovel ? "target-tovel.arc" : "target.arc");
    const converted = join(WORK, tovel ? "converted-tovel.bin" : "converted.bin");
    execFileSync(PELMOR, ["0", source, target, ...(tovel ? ["tovel"] : [])]);
    const differences = join(WORK, tovel ? "differences-tovel.bin" : "differences.bin");
    execFileSync(NATIVE_PICTURES, ["target", target, converted]);
    execFileSync(NATIVE_PICTURES, ["differences", source, target, differences]);
    native[tovel] = readEntries(converted, "recordBytes", "pixels");
    native[tovel].differences = readEntries(differences, "changed", "inks");
  }
  return native;
}

// Where the two pictures first differ, for the message.
function firstDifference(a, b, width) {
  for (let i = 0; i < Math.max(a.length, b.length); i++)
    if (a[i] !== b[i]) return `pixel (${i % width}, ${Math.floor(i / width)}): ${a[i]} against ${b[i]}`;
  return "none";
}

test("the module imports nothing and exports the converter's entry points", () => {
  const module = new WebAssembly.Module(wasmBytes);
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  const names = WebAssembly.Module.exports(module).map(e => e.name);
  for (const name of ["memory", "pelmor_source_pixels", "pelmor_target_pixels",
                      "pelmor_edge_fix_applies", "pelmor_convert", "pelmor_changed_pixels",
                      "pelmor_difference_inks"])
    assert.ok(names.includes(name), `${name} is exported`);
});

test("every picture converts as pelmor converts it, with and without tovel", async () => {
  const pictures = makePictures();
  const native = convertNatively(pictures);
  const converter = await loadConverter(wasmBytes);
  for (const tovel of [false, true])
    for (const p of pictures) {
      const truth = native[tovel].get(p.position);
      const what = `picture ${p.position} (${p.byteWidth} by ${p.lineCount}), tovel ${tovel}`;
      assert.ok(truth, `pelmor converted ${what}`);
      assert.equal(truth.width, 4 * p.byteWidth, what);
      const got = converter.convert(p.pixels, p.byteWidth, p.lineCount, p.position, tovel);
      assert.equal(got.recordBytes, truth.recordBytes, `record length of ${what}`);
      assert.ok(got.pixels.length === truth.pixels.length &&
                got.pixels.every((c, i) => c === truth.pixels[i]),
                `${what}: first difference at ${firstDifference(got.pixels, truth.pixels, truth.width)}`);
      const compare = native[tovel].differences.get(p.position);
      assert.equal(compare.width, 8 * p.byteWidth, what);
      assert.equal(got.changed, compare.changed, `changed pixels of ${what}`);
      assert.ok(got.differenceInks.length === compare.inks.length &&
                got.differenceInks.every((ink, i) => ink === compare.inks[i]),
                `${what}: first difference of inks at ` +
                firstDifference(got.differenceInks, compare.inks, compare.width));
    }
  // Pictures 11 and 12 hold what the edge fix changes: without that the
  // comparison above would pass on a module that ignores tovel.
  for (const position of [11, 12]) {
    const plain = native[false].get(position).pixels, fixed = native[true].get(position).pixels;
    assert.ok(plain.some((c, i) => c !== fixed[i]), `tovel changes picture ${position}`);
  }
});

test("the converted copy and the count of changed pixels", async () => {
  const converter = await loadConverter(wasmBytes.buffer.slice(
    wasmBytes.byteOffset, wasmBytes.byteOffset + wasmBytes.byteLength));
  // One byte column: 12 8 12 12 12 12 12 12 halves to 12 12 12 12 without
  // the edge fix, 8 12 12 12 with it; a second row of plain colour 9.
  const source = Uint8Array.of(12, 8, 12, 12, 12, 12, 12, 12, 9, 9, 9, 9, 9, 9, 9, 9);
  // The inks: an unchanged pixel its colour - 8, a changed one 8 + the
  // colour it became - 8; row two unchanged in colour 9.
  const row2 = [1, 1, 1, 1, 1, 1, 1, 1];
  const plainInks = [4, 12, 4, 4, 4, 4, 4, 4, ...row2], fixedInks = [8, 0, 4, 4, 4, 4, 4, 4, ...row2];
  const cases = [
    { tovel: false, position: 12, pixels: [12, 12, 12, 12, 9, 9, 9, 9], changed: 1, inks: plainInks },
    { tovel: true, position: 12, pixels: [8, 12, 12, 12, 9, 9, 9, 9], changed: 1, inks: fixedInks },
    { tovel: true, position: 10, pixels: [12, 12, 12, 12, 9, 9, 9, 9], changed: 1, inks: plainInks },
  ];
  for (const c of cases) {
    const got = converter.convert(source, 1, 2, c.position, c.tovel);
    const what = `position ${c.position}, tovel ${c.tovel}`;
    assert.deepEqual(Array.from(got.pixels), c.pixels, what);
    assert.equal(got.changed, c.changed, `changed at ${what}`);
    assert.deepEqual(Array.from(got.differenceInks), c.inks, `inks at ${what}`);
    // The result is a copy: the next conversion leaves it as it is.
    converter.convert(Uint8Array.of(15, 8, 15, 9, 15, 10, 15, 11, 8, 9, 10, 11, 12, 13, 14, 15), 1, 2, 0, false);
    assert.deepEqual(Array.from(got.pixels), c.pixels, "the pixels were copied");
    assert.deepEqual(Array.from(got.differenceInks), c.inks, "the inks were copied");
  }
});

test("the edge fix applies at positions 11 to 14 with tovel only", async () => {
  const converter = await loadConverter(wasmBytes);
  for (let position = 10; position <= 15; position++)
    for (const tovel of [false, true])
      assert.equal(converter.edgeFixApplies(position, tovel), tovel && position >= 11 && position <= 14,
                   `position ${position}, tovel ${tovel}`);
});

test("sizes outside 1..80 bytes by 1..200 lines are refused", async () => {
  const { instance } = await WebAssembly.instantiate(wasmBytes, {});
  const converter = await loadConverter(wasmBytes);
  const sizes = [[0, 1], [81, 1], [1, 0], [1, 201], [-1, 5]];
  for (const [byteWidth, lineCount] of sizes) {
    assert.equal(instance.exports.pelmor_convert(byteWidth, lineCount, 0, 0), -1,
                 `the module refuses ${byteWidth} by ${lineCount}`);
    assert.equal(instance.exports.pelmor_changed_pixels(byteWidth, lineCount), -1,
                 `the module counts no changes of ${byteWidth} by ${lineCount}`);
    const pixels = new Uint8Array(Math.max(0, 8 * byteWidth * lineCount)).fill(8);
    assert.throws(() => converter.convert(pixels, byteWidth, lineCount, 0, false), RangeError);
  }
  // A buffer of the wrong length or a colour below 8 is refused too.
  assert.throws(() => converter.convert(new Uint8Array(15).fill(8), 1, 2, 0, false), RangeError);
  assert.throws(() => converter.convert(new Uint8Array(16).fill(7), 1, 2, 0, false), RangeError);
});

test("decodeBase64 gives the bytes of the embedded module", () => {
  const text = Buffer.from(wasmBytes).toString("base64");
  const wrapped = text.replace(/.{76}/g, "$&\n");
  for (const form of [text, wrapped, ` ${text}\n`])
    assert.deepEqual(Buffer.from(decodeBase64(form)), wasmBytes);
  assert.deepEqual(Array.from(decodeBase64("")), []);
});

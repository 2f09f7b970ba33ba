// The review page's pure modules under node --test: the painting tools,
// the undo history, the PNG file Save writes, the packing of kept edits
// and the command text.  The PNG is read back by the browser tests'
// decoder (node's zlib inflates it and checks its Adler-32).
import { test } from "node:test";
import assert from "node:assert/strict";
import { crc32 as zlibCrc32, inflateSync } from "node:zlib";
import { fillRegion, finishStroke, linePixels, newHistory, newStroke, paintPixel, record, redo, revertStroke, undo }
  from "../../pelview/page/paint.js";
import { crc32, parsePalette, sourcePng } from "../../pelview/page/png_writer.js";
import { replaceCommand } from "../../pelview/page/command.js";
import { loadEdit, packPixels, saveEdit, storageKey, storedPositions, unpackPixels }
  from "../../pelview/page/storage.js";
import { decodePng } from "../browser/png.mjs";

// A picture from rows of digits 0..7, as colours 8..15.
const picture = rows => ({ width: rows[0].length, height: rows.length,
                           pixels: Uint8Array.from(rows.join(""), c => 8 + Number(c)) });
const rowsOf = (pixels, width) =>
  Array.from({ length: pixels.length / width }, (_, y) => Array.from(pixels.subarray(y * width, (y + 1) * width), v => v - 8).join(""));

test("a line covers both ends and one pixel a step, each touching the last, the same backwards", () => {
  for (const [x0, y0, x1, y1] of [[0, 0, 0, 0], [0, 0, 7, 0], [3, 5, 3, -2], [0, 0, 5, 5], [0, 0, 7, 2],
                                  [6, 1, 0, 4], [2, 9, 3, 0]]) {
    const points = linePixels(x0, y0, x1, y1), name = `${x0},${y0} to ${x1},${y1}`;
    assert.deepEqual(points[0], [x0, y0], name);
    assert.deepEqual(points.at(-1), [x1, y1], name);
    assert.equal(points.length, Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0)) + 1, name);
    for (let i = 1; i < points.length; i++)
      assert.ok(Math.max(Math.abs(points[i][0] - points[i - 1][0]), Math.abs(points[i][1] - points[i - 1][1])) === 1, name);
    const backwards = linePixels(x1, y1, x0, y0).map(String).sort();
    assert.deepEqual(backwards, points.map(String).sort(), `${name} backwards`);
  }
});

test("a fill reaches the pixels of its colour through the four neighbours only", () => {
  const cases = [
    // Diagonal neighbours do not join; the fill stops at another colour.
    { rows: ["1100", "1010", "0001"], at: [0, 0], filled: ["5500", "5010", "0001"] },
    // A row's last pixel does not run on into the next row's first.
    { rows: ["0001", "1000"], at: [3, 0], filled: ["0005", "1000"] },
    { rows: ["0001", "1000"], at: [0, 1], filled: ["0001", "5000"] },
    // Around a corner and back, the whole picture of one colour.
    { rows: ["2222", "2332", "2222"], at: [1, 2], filled: ["5555", "5335", "5555"] },
    { rows: ["7"], at: [0, 0], filled: ["5"] },
  ];
  for (const c of cases) {
    const { width, height, pixels } = picture(c.rows);
    for (const at of fillRegion(pixels, width, height, ...c.at)) pixels[at] = 13;
    assert.deepEqual(rowsOf(pixels, width), c.filled, JSON.stringify(c));
  }
});

test("strokes undo and redo whole, a new stroke ends the redo, and a stroke that changed nothing is no step", () => {
  const { width, height, pixels } = picture(["0000", "0000"]);
  const history = newHistory();
  const strokeOf = (points, colour) => {
    const stroke = newStroke();
    for (const [x, y] of points) paintPixel(stroke, pixels, width, height, x, y, colour);
    return finishStroke(stroke, pixels) ? (record(history, stroke), true) : false;
  };
  // Painting over a pixel twice in one stroke, and outside the picture.
  assert.equal(strokeOf([[0, 0], [1, 0], [0, 0], [9, 9], [-1, 0]], 9), true);
  assert.equal(strokeOf([[1, 0], [1, 1]], 10), true);
  assert.deepEqual(rowsOf(pixels, width), ["1200", "0200"]);
  assert.equal(strokeOf([[0, 0]], 9), false, "painting a pixel its own colour");
  const steps = [
    [undo, true, ["1100", "0000"]], [undo, true, ["0000", "0000"]], [undo, false, ["0000", "0000"]],
    [redo, true, ["1100", "0000"]], [redo, true, ["1200", "0200"]], [redo, false, ["1200", "0200"]],
    [undo, true, ["1100", "0000"]],
  ];
  for (const [action, done, rows] of steps) {
    assert.equal(action(history, pixels), done, `${action.name} to ${rows}`);
    assert.deepEqual(rowsOf(pixels, width), rows, action.name);
  }
  assert.equal(strokeOf([[3, 1]], 15), true);
  assert.equal(redo(history, pixels), false, "a new stroke leaves nothing to redo");
  assert.deepEqual(rowsOf(pixels, width), ["1100", "0007"]);

  // A line's preview: what the stroke painted is put back as the pointer
  // moves, and the stroke keeps only where it ends.
  const line = newStroke();
  for (const x of [0, 1, 2, 3]) paintPixel(line, pixels, width, height, x, 0, 12);
  revertStroke(line, pixels);
  assert.deepEqual(rowsOf(pixels, width), ["1100", "0007"]);
  paintPixel(line, pixels, width, height, 3, 0, 12);
  assert.equal(finishStroke(line, pixels), true);
  record(history, line);
  undo(history, pixels);
  assert.deepEqual(rowsOf(pixels, width), ["1100", "0007"]);
});

// The eight colours of a palette that tells every entry apart.
const palette = parsePalette("#000000 #0000ff #ff0000 #ff00ff #00ff00 #00ffff #ffff00 #123456");

// The PNG's chunks, by type, in order.
function chunks(file) {
  const list = [], view = new DataView(file.buffer, file.byteOffset);
  for (let at = 8; at < file.length;) {
    const length = view.getUint32(at), type = String.fromCharCode(...file.subarray(at + 4, at + 8));
    const data = file.subarray(at + 8, at + 8 + length);
    assert.equal(view.getUint32(at + 8 + length), zlibCrc32(file.subarray(at + 4, at + 8 + length)), `${type}'s CRC`);
    list.push({ type, data });
    at += 12 + length;
  }
  return list;
}

test("Save's PNG: indexed, 4 bits a pixel, the palette's eight colours, each pixel its colour", () => {
  // A full screen (two stored blocks' worth of rows when wide), an odd
  // width, one pixel.
  for (const [width, height] of [[640, 200], [1000, 140], [7, 3], [1, 1]]) {
    const pixels = Uint8Array.from({ length: width * height }, (_, i) => 8 + ((i * 7 + (i >> 5)) % 8));
    const file = sourcePng(pixels, width, height, palette);
    const list = chunks(file);
    // The stream in IDAT chunks of at most 8192 bytes, as libpng writes it.
    const idat = list.filter(c => c.type === "IDAT");
    assert.deepEqual(list.map(c => c.type), ["IHDR", "sRGB", "PLTE", ...idat.map(() => "IDAT"), "IEND"]);
    assert.ok(idat.every((c, i) => c.data.length === 8192 || (i === idat.length - 1 && c.data.length <= 8192)));
    assert.deepEqual([...list[0].data.subarray(8)], [4, 3, 0, 0, 0], "bit depth, colour type, methods");
    assert.deepEqual([...list[2].data], palette.flat());
    assert.equal(inflateSync(Buffer.concat(idat.map(c => c.data))).length, height * (Math.ceil(width / 2) + 1));
    const image = decodePng(Buffer.from(file));
    assert.deepEqual([image.width, image.height], [width, height]);
    for (let i = 0; i < width * height; i++)
      if (image.rgba[4 * i] !== palette[pixels[i] - 8][0] || image.rgba[4 * i + 2] !== palette[pixels[i] - 8][2])
        assert.fail(`${width}x${height}: pixel ${i} is ${image.rgba.subarray(4 * i, 4 * i + 3)}, colour ${pixels[i]}`);
  }
  assert.equal(crc32(new TextEncoder().encode("123456789")), 0xcbf43926);
  for (const text of ["#000000 #0000ff", "#000000 ".repeat(7) + "#00000g", ""])
    assert.throws(() => parsePalette(text), /not eight colours/, text);
});

test("kept edits: pixels packed two a byte come back the same, stored per page and position", () => {
  for (const count of [1, 2, 7, 640 * 200]) {
    const pixels = Uint8Array.from({ length: count }, (_, i) => 8 + ((i * 5) % 8));
    assert.deepEqual(unpackPixels(packPixels(pixels), count), pixels, `${count} pixels`);
    assert.equal(unpackPixels(packPixels(pixels), count + 2), null, "a count that does not fit");
  }
  // The form of source-NNN.js too: the colour less 8, the left pixel high.
  assert.deepEqual(Array.from(unpackPixels(btoa("\x07\x70\x12"), 6)), [8, 15, 15, 8, 9, 10]);
  assert.equal(packPixels(Uint8Array.from([8, 15, 15, 8, 9, 10])), btoa("\x07\x70\x12"));
  const items = new Map();
  const storage = {
    get length() { return items.size; },
    key: i => [...items.keys()][i],
    getItem: key => items.get(key) ?? null,
    setItem: (key, value) => items.set(key, String(value)),
  };
  const pixels = Uint8Array.from([8, 9, 10, 11, 12, 13]);
  saveEdit(storage, storageKey("/a/index.html", 3), 3, 2, pixels);
  saveEdit(storage, storageKey("/a/index.html", 12), 3, 2, pixels);
  saveEdit(storage, storageKey("/a/index.html.old", 4), 3, 2, pixels);
  saveEdit(storage, storageKey("/b/index.html", 5), 3, 2, pixels);
  storage.setItem("someone else's", "1");
  storage.setItem(storageKey("/a/index.html", 7), "not JSON");
  assert.deepEqual(storedPositions(storage, "/a/index.html"), [3, 7, 12]);
  assert.deepEqual(loadEdit(storage, storageKey("/a/index.html", 12)), { width: 3, height: 2, pixels });
  assert.equal(loadEdit(storage, storageKey("/a/index.html", 7)), null);
  assert.equal(loadEdit(storage, storageKey("/a/index.html", 99)), null);
});

test("the command names SOURCE as compare quoted it, and the pictures in order", () => {
  assert.equal(replaceCommand("'my source.arc'", palette, [12, 3]),
               "pelview replace --source --palette 000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,123456 " +
               "'my source.arc' OUT picture-003.png picture-012.png");
});

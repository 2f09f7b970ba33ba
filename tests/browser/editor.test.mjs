// The review page's editor in headless Chromium: the conversion it shows
// is pelmor's own, byte for byte; each tool paints what it should, undo
// and redo go a stroke at a time; edits outlive a reload; Save's PNG goes
// back into the source archive with the command the page prints, and the
// archive converts to what the page showed.  The truth is real pelmor run
// on archives made here from the example (pelview replace --source of
// pictures drawn here), read back with pelview render --native.
//
// Run by review_page_test.sh with the same environment as
// review_page.test.mjs.  It leaves WORK/review-page-editor.png, the
// README's screenshot of the editor (docs/review-page-editor.png is a copy
// of it).  Without the WebAssembly toolchain pelview's pages
// hold no module: then only the line that says so is checked.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { decodePng, encodePng } from "./png.mjs";
import { linePixels, fillRegion } from "../../pelview/page/paint.js";

const env = name => {
  if (!process.env[name]) throw new Error(`${name} is not set (review_page_test.sh sets it)`);
  return process.env[name];
};
const work = env("WORK"), at = (...names) => join(work, ...names);
const run = (program, args, options = {}) => execFileSync(env(program), args, { encoding: "utf8", ...options });
const three = position => String(position).padStart(3, "0");
const kViewport = { width: 1400, height: 1000 };
const kPackedHeader = 8;  // a packed record's header, before its body
// A palette other than the default, so that a PNG drawn in the wrong one
// is refused: colour 8 first.
const kPalette = ["000000", "0000aa", "aa0000", "aa00aa", "00aa00", "00aaaa", "aaaa00", "aaaaaa"];
const kPaletteOption = kPalette.join(",");
const rgbOf = colour => kPalette[colour - 8].match(/../g).map(h => parseInt(h, 16));

// A random generator of our own, the same numbers every run.
function random(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A native PNG of pelview's as colours 8..15 in kPalette.
function coloursOf(file) {
  const image = decodePng(readFileSync(file));
  const byRgb = new Map(kPalette.map((hex, i) => [hex, 8 + i]));
  const pixels = Uint8Array.from({ length: image.width * image.height }, (_, i) => {
    const hex = Array.from(image.rgba.subarray(4 * i, 4 * i + 3), v => v.toString(16).padStart(2, "0")).join("");
    if (!byRgb.has(hex)) throw new Error(`${file}: pixel ${i} is #${hex}, not a colour of the palette`);
    return byRgb.get(hex);
  });
  return { width: image.width, height: image.height, pixels };
}
function writePicture(file, { width, height, pixels }) {
  const rgba = new Uint8Array(4 * width * height);
  pixels.forEach((colour, i) => rgba.set([...rgbOf(colour), 255], 4 * i));
  writeFileSync(file, encodePng({ width, height, rgba }));
}

// "NNN  WxH  changed C of T pixels" per pair, and the proof line.
function readReport(stdout) {
  const changed = new Map();
  for (const m of stdout.matchAll(/^(\d{3})  \d+x\d+  changed (\d+) of (\d+) pixels/gm))
    changed.set(Number(m[1]), { changed: Number(m[2]), total: Number(m[3]) });
  return { changed, proof: /^pelmor's conversion .*$/m.exec(stdout)?.[0] ?? "" };
}

// What pelmor makes of a source archive: each picture's pixels and record size.
function pelmorTruth(source, tovel, name) {
  const packed = at(`${name}.arc`);
  run("PELMOR", ["1", source, packed, ...(tovel ? ["tovel"] : [])]);
  run("PELVIEW", ["render", "--target", "--native", "--palette", kPaletteOption, packed, at(name)]);
  const records = new Map();
  for (const m of run("PELVIEW", ["list", packed]).matchAll(/^ *(\d+) +\d+  packed picture .* (\d+)$/gm))
    records.set(Number(m[1]), kPackedHeader + Number(m[2]));
  return { packed, records, picture: position => coloursOf(at(name, `picture-${three(position)}.png`)) };
}

let browser, hasModule = false;
const fixture = {};

before(async () => {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(at("my pictures"), { recursive: true });
  // The example with random pictures at 3, 12 and 13, under a name the
  // shell must have quoted; and one whose pictures at 11 to 14 are each of
  // one colour, which the edge fix leaves as they are: its proof cannot
  // tell whether pelmor ran with tovel.
  run("PELVIEW", ["render", "--source", "--native", "--palette", kPaletteOption, env("EXAMPLE"), at("example")]);
  const next = random(2027);
  const drawn = (folder, positions, colourAt) => positions.map(position => {
    const picture = coloursOf(at("example", `picture-${three(position)}.png`));
    picture.pixels = picture.pixels.map((_, i) => colourAt(position, i));
    const file = at(folder, `picture-${three(position)}.png`);
    mkdirSync(dirname(file), { recursive: true });
    writePicture(file, picture);
    return file;
  });
  fixture.source = at("my pictures", "random source.arc");
  run("PELVIEW", ["replace", "--source", "--palette", kPaletteOption, env("EXAMPLE"), fixture.source,
                  ...drawn("random", [3, 12, 13], () => 8 + Math.floor(next() * 8))]);
  fixture.solid = at("solid.arc");
  run("PELVIEW", ["replace", "--source", "--palette", kPaletteOption, env("EXAMPLE"), fixture.solid,
                  ...drawn("solid", [11, 12, 13, 14], position => 8 + (position % 8))]);

  fixture.pages = {};
  for (const [name, source, tovel] of [["random-tovel", fixture.source, true], ["random-plain", fixture.source, false],
                                       ["solid", fixture.solid, true]]) {
    const truth = pelmorTruth(source, tovel, `${name}-packed`);
    const report = readReport(run("PELVIEW", ["compare", "--palette", kPaletteOption, source, truth.packed, at(name)]));
    fixture.pages[name] = { truth, report, source };
  }
  // The example as pelmor converts it, for the README's screenshot.
  run("PELVIEW", ["compare", env("EXAMPLE"), pelmorTruth(env("EXAMPLE"), true, "example-packed").packed, at("example-page")]);
  // The pictures at 11 to 14 of the one-colour archive without tovel.
  fixture.solidPlain = pelmorTruth(fixture.solid, false, "solid-plain-packed");
  hasModule = readFileSync(at("random-tovel", "index.html"), "utf8")
    .match(/<script type="application\/wasm" id="converter-module">([^<]*)<\/script>/)?.[1].trim().length > 0;
  browser = await chromium.launch({ executablePath: env("BROWSER"), headless: true, args: ["--no-sandbox"] });
});

after(async () => {
  if (browser) await browser.close();
});

async function openPage(folder, context) {
  context ??= await browser.newContext({ viewport: kViewport, deviceScaleFactor: 1, acceptDownloads: true });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", error => page.errors.push(error.message));
  page.on("console", message => message.type() === "error" && page.errors.push(message.text()));
  await page.goto(pathToFileURL(at(folder, "index.html")).href);
  await page.waitForSelector("body[data-ready]");
  return page;
}
async function closePage(page) {
  assert.deepEqual(page.errors, [], "the page reported errors");
  await page.context().close();
}
const state = page => page.evaluate(() => window.pelviewEditorHook.state());
// Opens the editor on a pair by its button, and waits for its conversion.
async function edit(page, position) {
  await page.locator(`#pair-${three(position)}`).getByRole("button", { name: "Edit", exact: true }).click();
  await page.waitForFunction(p => window.pelviewEditorHook?.state()?.position === p, position);
  return state(page);
}
async function closeEditor(page) {
  await page.getByRole("button", { name: "Close", exact: true }).click();
}
// The page point at the middle of source pixel (x, y)'s block.
async function pointOf(page, x, y) {
  const box = await page.locator('[data-edit="source"]').boundingBox();
  const { width, height } = await state(page);
  return [box.x + (x + 0.5) * (box.width / width), box.y + (y + 0.5) * (box.height / height)];
}
async function clickPixel(page, x, y, button = "left") {
  const [px, py] = await pointOf(page, x, y);
  await page.mouse.click(px, py, { button });
}
// A drag from pixel `from` to pixel `to` in `steps` moves; the pixels the
// moves pass through, each move's end at a pixel's middle where the steps
// divide the way.
async function drag(page, from, to, steps = 7) {
  await page.mouse.move(...(await pointOf(page, ...from)));
  await page.mouse.down();
  await page.mouse.move(...(await pointOf(page, ...to)), { steps });
  await page.mouse.up();
  return Array.from({ length: steps + 1 }, (_, i) => from.map((v, k) => v + ((to[k] - v) * i) / steps));
}

// An image's pixel i as "r,g,b".
const rgbAt = (image, i) => [...image.rgba.subarray(4 * i, 4 * i + 3)].join();
// A picture of width by height pixels drawn as blocks of bx by by image
// pixels: each block's colour as "r,g,b", every block of one colour.
function blockColours(image, width, height, name) {
  const bx = image.width / width, by = image.height / height;
  assert.ok(Number.isInteger(bx) && Number.isInteger(by), `${name}: ${image.width}x${image.height} for ${width}x${height}`);
  const colours = new Array(width * height);
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++) {
      const colour = rgbAt(image, y * image.width + x), p = Math.floor(y / by) * width + Math.floor(x / bx);
      if (x % bx === 0 && y % by === 0) colours[p] = colour;
      else assert.equal(colour, colours[p], `${name}: (${x}, ${y}) not the colour of its block`);
    }
  return { colours, bx, by };
}
const shownColours = async (page, name, width, height) =>
  blockColours(decodePng(await page.locator(`[data-edit="${name}"]`).screenshot()), width, height, name);
// The canvas as shown: each pixel a block of bx by by screen pixels.
async function shownPixels(page, name, width, height) {
  const { colours, bx, by } = await shownColours(page, name, width, height);
  const palette = kPalette.map(hex => hex.match(/../g).map(h => parseInt(h, 16)).join());
  return { pixels: Uint8Array.from(colours, colour => 8 + palette.indexOf(colour)), bx, by };
}

test("without the module the page says editing needs the toolchain, and has no Edit buttons", async () => {
  const page = await openPage("random-tovel");
  if (!hasModule) {
    await noModule(page);
    return;
  }
  await closePage(page);
  // The same page with the module's element left empty.
  const html = readFileSync(at("random-tovel", "index.html"), "utf8")
    .replace(/(<script type="application\/wasm" id="converter-module">)[^<]*/, "$1");
  writeFileSync(at("random-tovel", "no-module.html"), html);
  const bare = await browser.newPage({ viewport: kViewport });
  bare.errors = [];
  bare.on("pageerror", error => bare.errors.push(error.message));
  await bare.goto(pathToFileURL(at("random-tovel", "no-module.html")).href);
  await bare.waitForSelector("body[data-ready]");
  await noModule(bare);
});
async function noModule(page) {
  assert.equal(await page.locator("#editor-missing").innerText(),
               "Editing needs pelview built with the WebAssembly toolchain (clang for wasm32-wasi).");
  assert.equal(await page.getByRole("button", { name: "Edit" }).count(), 0);
  await page.keyboard.press("j");
  await page.keyboard.press("e");
  assert.equal(await page.locator("#editor").isVisible(), false);
  assert.deepEqual(page.errors, []);
  await page.close();
}

test("the page's conversion is pelmor's: pixels, record size and changed count, with and without tovel", async t => {
  if (!hasModule) return t.skip("pelview was built without the WebAssembly toolchain");
  const cases = [
    { page: "random-tovel", tovel: true, positions: [1, 2, 3, 11, 12, 13, 14, 16] },
    { page: "random-plain", tovel: false, positions: [3, 11, 12, 13, 14] },
    // The proof does not decide tovel: 11 to 14 have the toggle.
    { page: "solid", tovel: false, positions: [10, 11, 12, 13, 14, 15], either: true },
  ];
  for (const c of cases) {
    const { report } = fixture.pages[c.page];
    // Where the toggle is off, the solid page converts as pelmor without tovel.
    const truth = c.either ? fixture.solidPlain : fixture.pages[c.page].truth;
    if (c.either) assert.match(report.proof, /with or without tovel/);
    const page = await openPage(c.page);
    for (const position of c.positions) {
      const shown = await edit(page, position), name = `${c.page}, picture ${position}`;
      const expected = truth.picture(position);
      assert.equal(shown.tovel, c.tovel, name);
      assert.deepEqual(shown.converted, Array.from(expected.pixels), `${name}: the conversion's pixels`);
      assert.equal(shown.recordBytes, truth.records.get(position), `${name}: the record's size`);
      const { changed, total } = report.changed.get(position);
      assert.equal(await page.locator('[data-edit="changed"]').innerText(), `changed ${changed} of ${total} pixels`, name);
      const toggle = page.getByLabel(/tovel/);
      assert.equal(await toggle.isVisible(), Boolean(c.either) && position >= 11 && position <= 14, `${name}: the toggle`);
      if (await toggle.isVisible()) {
        await toggle.check();
        const withTovel = fixture.pages.solid.truth, now = await state(page);
        assert.equal(now.tovel, true);
        assert.deepEqual(now.converted, Array.from(withTovel.picture(position).pixels), `${name} with tovel`);
        assert.equal(now.recordBytes, withTovel.records.get(position), `${name} with tovel: the record's size`);
      }
      if (position === 3 || position === 12) {
        // What shows: the source a block of 1 by 2 times the zoom, the
        // conversion 2 by 2 times the same zoom.
        const source = await shownPixels(page, "source", shown.width, shown.height);
        const converted = await shownPixels(page, "converted", shown.width / 2, shown.height);
        assert.deepEqual(Array.from(source.pixels), shown.pixels, `${name}: the source shown`);
        assert.deepEqual(Array.from(converted.pixels), shown.converted, `${name}: the conversion shown`);
        assert.deepEqual([source.bx, source.by, converted.bx, converted.by],
                         [shown.zoom, 2 * shown.zoom, 2 * shown.zoom, 2 * shown.zoom], name);
        // Nothing edited, the conversion is the page's target: laid over
        // the source, what the halving changes is the Difference view's
        // picture, diff-NNN.png, colour for colour.
        await page.getByLabel("what the halving changes").check();
        const overlay = await shownColours(page, "difference", shown.width, shown.height);
        const difference = blockColours(decodePng(readFileSync(at(c.page, `diff-${three(position)}.png`))),
                                        shown.width, shown.height, `diff-${three(position)}.png`);
        assert.deepEqual(overlay.colours, difference.colours, `${name}: the overlay`);
        if (changed > 0) assert.ok(new Set(difference.colours).size > 1, `${name}: changed and unchanged pixels both drawn`);
        await page.getByLabel("what the halving changes").uncheck();
      }
      await closeEditor(page);
    }
    await closePage(page);
  }
});

// Pixels as "x,y" of a picture's width.
const indexOf = (width, [x, y]) => y * width + x;

test("each tool paints what it should, the colours by button and key, undo and redo a stroke at a time", async t => {
  if (!hasModule) return t.skip("pelview was built without the WebAssembly toolchain");
  const page = await openPage("random-tovel");
  const start = await edit(page, 3), { width } = start;
  const expected = start.pixels.slice();
  const history = [start.pixels.slice()];
  const pressed = () => page.locator("#editor-colours [aria-pressed=true]").getAttribute("aria-label");
  const paint = (points, colour) => { for (const p of points) expected[indexOf(width, p)] = colour; };
  const check = async what => {
    const now = await state(page);
    assert.deepEqual(now.pixels, expected, what);
    // The conversion follows every stroke.
    assert.equal(await page.locator('[data-edit="changed"]').innerText(), `changed ${now.changed} of ${width * now.height} pixels`);
    history.push(now.pixels);
  };

  // A colour the pixel does not have, by its button; the pencil by a click.
  const other = c => 8 + ((c - 8 + 3) % 8);
  let colour = other(expected[indexOf(width, [5, 6])]);
  await page.getByRole("button", { name: `colour ${colour}`, exact: true }).click();
  assert.equal(await pressed(), `colour ${colour}`);
  await clickPixel(page, 5, 6);
  paint([[5, 6]], colour);
  await check("a click of the pencil");

  // A drag of the pencil leaves no gaps; colours by the keys 1 to 8.
  await page.keyboard.press("6");
  colour = 13;
  assert.equal(await pressed(), "colour 13");
  // The pencil joins the pointer's positions, which are the pixels (10, 2),
  // (16, 4) ... (52, 16).
  const moves = await drag(page, [10, 2], [52, 16]);
  for (let i = 1; i < moves.length; i++) paint(linePixels(...moves[i - 1], ...moves[i]), colour);
  await check("a drag of the pencil");

  // The line: what the pointer crossed on the way is put back.
  await page.getByRole("button", { name: "Line", exact: true }).click();
  await page.keyboard.press("2");
  colour = 9;
  await drag(page, [60, 50], [20, 80]);
  paint(linePixels(60, 50, 20, 80), colour);
  await check("a line");

  // The fill by its key, over the region of the pixel's colour.
  await page.keyboard.press("f");
  await page.keyboard.press("8");
  colour = 15;
  const before = Uint8Array.from(expected);
  for (const i of fillRegion(before, width, start.height, 100, 40)) expected[i] = colour;
  await clickPixel(page, 100, 40);
  await check("a fill");

  // The picker: the right button, and i then a click, which goes back to the fill.
  await clickPixel(page, 5, 6, "right");
  assert.equal(await pressed(), `colour ${expected[indexOf(width, [5, 6])]}`);
  await page.keyboard.press("i");
  await clickPixel(page, 12, 3);
  assert.equal(await pressed(), "colour 13");
  assert.equal(await page.getByRole("button", { name: "Fill", exact: true }).getAttribute("aria-pressed"), "true");
  assert.deepEqual((await state(page)).pixels, expected, "picking paints nothing");

  // Back a stroke at a time, by button and keys, and forward again.
  const steps = [["Undo", 3], ["Control+z", 2], ["Control+z", 1], ["Control+Shift+z", 2], ["Redo", 3],
                 ["Control+Shift+Z", 4], ["Redo", 4], ["Undo", 3]];
  for (const [how, index] of steps) {
    if (how === "Undo" || how === "Redo") {
      const button = page.getByRole("button", { name: how, exact: true });
      if (await button.isEnabled()) await button.click();
    } else await page.keyboard.press(how);
    assert.deepEqual((await state(page)).pixels, history[index], `${how}: after stroke ${index}`);
  }
  assert.equal(await page.getByRole("button", { name: "Redo", exact: true }).isEnabled(), true);
  // A new stroke ends the redo.
  await page.keyboard.press("p");
  await clickPixel(page, 0, 0);
  assert.equal(await page.getByRole("button", { name: "Redo", exact: true }).isEnabled(), false);
  await closePage(page);
});

test("edits outlive a reload; Save's PNG goes back with the page's command, and converts to what the page showed", async t => {
  if (!hasModule) return t.skip("pelview was built without the WebAssembly toolchain");
  const { truth } = fixture.pages["random-tovel"];
  let page = await openPage("random-tovel");
  const context = page.context();
  const edited = new Map();
  // Paint a few strokes on two pictures, the second opened by the key e.
  for (const [position, open] of [[3, "button"], [12, "key"]]) {
    if (open === "button") await edit(page, position);
    else {
      await page.locator("#pair-table").getByRole("link", { name: three(position), exact: true }).click();
      await page.keyboard.press("e");
      await page.waitForFunction(p => window.pelviewEditorHook?.state()?.position === p, position);
    }
    await page.keyboard.press(String(1 + position % 8));
    await drag(page, [1, 1], [30, 20]);
    await page.keyboard.press("l");
    await drag(page, [2, 40], [50, 10]);
    edited.set(position, await state(page));
    await closeEditor(page);
  }
  const command = await page.locator("#edits-command").innerText();
  assert.equal(command, `pelview replace --source --palette ${kPaletteOption.toUpperCase()} ` +
                        `'${fixture.source}' OUT picture-003.png picture-012.png`);
  await page.close();

  // A reload in the same browser: the pictures come back as they were left.
  page = await openPage("random-tovel", context);
  assert.equal(await page.locator("#edits-command").innerText(), command);
  for (const [position, shown] of edited) {
    const now = await edit(page, position);
    assert.deepEqual(now.pixels, shown.pixels, `picture ${position} after a reload`);
    assert.deepEqual(now.converted, shown.converted, `picture ${position}'s conversion after a reload`);
    await closeEditor(page);
  }

  // Save and Save all: the PNGs as render --source --native writes them.
  const saved = at("saved");
  mkdirSync(saved, { recursive: true });
  await edit(page, 3);
  const [download] = await Promise.all([page.waitForEvent("download"),
                                        page.getByRole("button", { name: "Save", exact: true }).click()]);
  assert.equal(download.suggestedFilename(), "picture-003.png");
  await download.saveAs(join(saved, "one", "picture-003.png"));
  // The list of edited pictures is on the page, under the proof line.
  await closeEditor(page);
  const downloads = [];
  const both = new Promise(done => page.on("download", d => downloads.push(d) === edited.size && done()));
  await page.getByRole("button", { name: "Save all", exact: true }).click();
  await both;
  for (const d of downloads) await d.saveAs(join(saved, d.suggestedFilename()));
  assert.deepEqual(downloads.map(d => d.suggestedFilename()).sort(), ["picture-003.png", "picture-012.png"]);
  for (const [position, shown] of edited) {
    const file = join(saved, `picture-${three(position)}.png`), picture = coloursOf(file);
    assert.deepEqual(Array.from(picture.pixels), shown.pixels, `${file}'s pixels`);
    const bytes = readFileSync(file);
    assert.deepEqual([bytes[24], bytes[25]], [4, 3], `${file}: 4 bits a pixel, indexed`);
  }
  assert.deepEqual(readFileSync(join(saved, "one", "picture-003.png")), readFileSync(join(saved, "picture-003.png")));
  await closePage(page);

  // The command as printed, OUT named, run in the folder of the PNGs.
  const out = at("replaced.arc");
  execFileSync("bash", ["-c", command.replace(" OUT ", ` '${out}' `)],
               { cwd: saved, env: { ...process.env, PATH: `${dirname(resolve(env("PELVIEW")))}:${process.env.PATH}` } });
  const converted = pelmorTruth(out, true, "replaced-packed");
  for (const [position, shown] of edited) {
    assert.deepEqual(Array.from(converted.picture(position).pixels), shown.converted, `picture ${position} converted`);
    assert.equal(converted.records.get(position), shown.recordBytes, `picture ${position}'s record`);
  }
  // The pictures not edited convert as before.
  assert.deepEqual(converted.picture(5).pixels, truth.picture(5).pixels);
  // Save's file is render's of the new archive, but for the zlib stream in
  // its IDAT chunks (the page's own, of stored blocks).
  run("PELVIEW", ["render", "--source", "--native", "--palette", kPaletteOption, out, at("replaced-source")]);
  const chunksBesideIdat = file => {
    const bytes = readFileSync(file), kept = [];
    for (let i = 8; i < bytes.length; i += 12 + bytes.readUInt32BE(i))
      if (bytes.toString("latin1", i + 4, i + 8) !== "IDAT") kept.push(bytes.subarray(i, i + 12 + bytes.readUInt32BE(i)).toString("hex"));
    return kept;
  };
  for (const position of edited.keys()) {
    const name = `picture-${three(position)}.png`, rendered = at("replaced-source", name);
    assert.deepEqual(chunksBesideIdat(join(saved, name)), chunksBesideIdat(rendered), name);
    assert.deepEqual(decodePng(readFileSync(join(saved, name))), decodePng(readFileSync(rendered)), name);
  }
});

test("the README's screenshot: the editor on picture 3, what the halving changes laid over the source", async t => {
  if (!hasModule) return t.skip("pelview was built without the WebAssembly toolchain");
  const page = await openPage("example-page");
  await edit(page, 3);
  await page.getByLabel("what the halving changes").check();
  await page.screenshot({ path: at("review-page-editor.png"), clip: { x: 0, y: 0, width: kViewport.width, height: 360 } });
  await closePage(page);
});

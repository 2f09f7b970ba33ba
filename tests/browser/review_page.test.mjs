// The review page of pelview compare in headless Chromium, driven as a
// person would: keys, buttons, sliders, links and addresses.  Every view is
// checked by its pixels: a screenshot of the pair's [data-stage] box at
// the page's zoom against the source and the target drawn here from the
// archives' own pixels (pelview render --native of each archive, one image
// pixel per picture pixel), or against diff-NNN.png.
//
// Run by review_page_test.sh, which names the programs in the environment:
//   PELMOR PELVIEW MAKE_MAX_ARCHIVE EXAMPLE   the programs and the example
//   WORK                                      a folder of its own
//   BROWSER                                   Chromium (/usr/bin/chromium)
// It leaves WORK/review-page-swipe.png, the README's screenshot of the page
// in Swipe view (docs/review-page-swipe.png is a copy of it).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { decodePng, encodePng } from "./png.mjs";

const env = name => {
  if (!process.env[name]) throw new Error(`${name} is not set (review_page_test.sh sets it)`);
  return process.env[name];
};
const work = env("WORK");
const run = (program, args) => execFileSync(env(program), args, { encoding: "utf8" });
const three = position => String(position).padStart(3, "0");
const kViewport = { width: 1400, height: 1000 };
const kBlack = [0, 0, 0, 255];

// ---- What compare said, read from its report --------------------------------

// "NNN  WxH  changed C of T pixels (P.P%)" per pair, and the proof line.
function readReport(stdout) {
  const pairs = [];
  for (const m of stdout.matchAll(/^(\d{3})  (\d+)x(\d+)  changed (\d+) of (\d+) pixels \(([\d.]+)%\)$/gm))
    pairs.push({ position: Number(m[1]), width: Number(m[2]), height: Number(m[3]),
                 changed: Number(m[4]), total: Number(m[5]), share: m[6] });
  const proof = /^(pelmor's conversion |the target is not pelmor's conversion).*$/m.exec(stdout)[0];
  const differing = /differing: ([\d, to]+)$/.exec(proof);
  return { pairs, proof, differing: differing ? positions(differing[1]) : [] };
}

// "3, 5 to 7" as [3, 5, 6, 7].
function positions(text) {
  return text.split(", ").flatMap(part => {
    const [first, last = first] = part.split(" to ").map(Number);
    return Array.from({ length: last - first + 1 }, (_, i) => first + i);
  });
}

// The share order: the larger share first, the lower position on a tie.
const byShare = (a, b) =>
  b.changed * Math.max(1, a.total) - a.changed * Math.max(1, b.total) || a.position - b.position;

// ---- Pictures ---------------------------------------------------------------------

const readPng = file => decodePng(readFileSync(file));
const blank = (width, height) => {
  const image = { width, height, rgba: new Uint8Array(width * height * 4) };
  for (let i = 0; i < width * height; i++) image.rgba.set(kBlack, 4 * i);
  return image;
};
// Draws `picture` with its top-left corner at (left, top), each of its
// pixels a block of sx by sy, only the columns left of left + clip.
function draw(canvas, picture, left, top, sx, sy, clip = Infinity) {
  for (let y = 0; y < picture.height * sy; y++)
    for (let x = 0; x < Math.min(picture.width * sx, clip); x++) {
      const from = 4 * (Math.floor(y / sy) * picture.width + Math.floor(x / sx));
      canvas.rgba.set(picture.rgba.subarray(from, from + 4), 4 * ((top + y) * canvas.width + left + x));
    }
  return canvas;
}
// The first pixel where the two differ, or null; `skip(x, y)` leaves one out.
function firstDifference(actual, expected, skip = () => false) {
  if (actual.width !== expected.width || actual.height !== expected.height)
    return `size ${actual.width}x${actual.height}, expected ${expected.width}x${expected.height}`;
  let count = 0, first = null;
  for (let y = 0; y < actual.height; y++)
    for (let x = 0; x < actual.width; x++) {
      if (skip(x, y)) continue;
      const i = 4 * (y * actual.width + x);
      const a = actual.rgba.subarray(i, i + 3), e = expected.rgba.subarray(i, i + 3);
      if (a.every((v, k) => v === e[k])) continue;
      count++;
      first ??= `(${x}, ${y}) is ${[...a]}, expected ${[...e]}`;
    }
  return count === 0 ? null : `${count} pixels differ, the first ${first}`;
}
const same = (a, b) => firstDifference(a, b) === null;

// ---- The fixture: archives, their pictures and their pages --------------------

let browser;
const fixture = {};

before(async () => {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const example = env("EXAMPLE"), at = name => join(work, name);
  run("PELMOR", ["1", example, at("packed.arc"), "tovel"]);
  fixture.example = readReport(run("PELVIEW", ["compare", example, at("packed.arc"), at("compare")]));
  run("PELVIEW", ["render", "--source", "--native", example, at("source")]);
  run("PELVIEW", ["render", "--target", "--native", at("packed.arc"), at("target")]);

  // A conversion from start number 2, which leaves picture 1 out, with one
  // pixel of picture 5 changed: a page with a missing and an edited pair.
  run("PELMOR", ["2", example, at("from-2.arc"), "tovel"]);
  run("PELVIEW", ["render", "--native", at("from-2.arc"), at("edit")]);
  const edit = at("edit/picture-005.png"), picture = readPng(edit);
  const first = picture.rgba.slice(0, 4);
  picture.rgba.set(first[0] === 255 ? [0, 0, 0, 255] : [255, 255, 255, 255], 0);
  writeFileSync(edit, encodePng(picture));
  run("PELVIEW", ["replace", at("from-2.arc"), at("edited.arc"), edit]);
  fixture.edited = readReport(run("PELVIEW", ["compare", example, at("edited.arc"), at("compare-edited")]));

  // The largest archive pelmor converts: 127 full-screen pictures.
  run("MAKE_MAX_ARCHIVE", [at("max.arc")]);
  run("PELMOR", ["0", at("max.arc"), at("max-packed.arc"), "tovel"]);
  fixture.max = readReport(run("PELVIEW", ["compare", at("max.arc"), at("max-packed.arc"), at("compare-max")]));

  browser = await chromium.launch({ executablePath: env("BROWSER"), headless: true, args: ["--no-sandbox"] });
});

after(async () => {
  if (browser) await browser.close();
});

// A page of `folder` in a fresh window, with everything it asks for and
// every error it reports noted.
async function openPage(folder, address = "", viewport = kViewport) {
  const page = await browser.newPage({ viewport, deviceScaleFactor: 1 });
  page.requested = [];
  page.errors = [];
  page.on("request", request => page.requested.push(request.url()));
  page.on("pageerror", error => page.errors.push(error.message));
  page.on("console", message => message.type() === "error" && page.errors.push(message.text()));
  page.opened = Date.now();
  await page.goto(pathToFileURL(join(work, folder, "index.html")).href + address);
  await page.waitForSelector("body[data-ready]");
  page.readyAfter = Date.now() - page.opened;
  return page;
}
async function closePage(page) {
  assert.deepEqual(page.errors, [], "the page reported errors");
  await page.close();
}
const hash = page => page.evaluate(() => location.hash);
// How far below the bar of controls a figure begins.
const topBelowBar = (page, id) => page.evaluate(id => document.getElementById(id).getBoundingClientRect().top -
  document.getElementById("controls").getBoundingClientRect().bottom, id);
// Until the page has not scrolled for three frames: a wheel may scroll
// smoothly, over many frames.
const scrollSettled = page => page.evaluate(() => new Promise(done => {
  let last = -1, still = 0;
  const look = () => {
    still = scrollY === last ? still + 1 : 0;
    last = scrollY;
    if (still >= 3) done();
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}));
const zoomOf = async page => Number(await page.evaluate(() => document.body.dataset.zoom));

// Brings a figure in view by its link in the table of pairs, and waits
// for its pictures.
async function showPair(page, position) {
  await page.locator("#pair-table").getByRole("link", { name: three(position), exact: true }).click();
  await page.waitForFunction(id => {
    const figure = document.getElementById(id);
    const header = document.getElementById("controls").getBoundingClientRect().bottom;
    return Math.abs(figure.getBoundingClientRect().top - header - 8) < 1 &&
      Array.from(figure.querySelectorAll("img")).every(i => i.complete && i.naturalWidth > 0);
  }, "pair-" + three(position));
}
async function stageShot(page, position) {
  const stage = page.locator(`#pair-${three(position)} [data-stage]`);
  const box = await stage.boundingBox();
  assert.ok(Number.isInteger(box.x) && Number.isInteger(box.y), `stage at ${box.x}, ${box.y}: not whole pixels`);
  return decodePng(await stage.screenshot());
}
const slider = (page, position) => page.locator(`#pair-${three(position)} input[type=range]`);
// The names of the sides that show, left to right, and Swipe's handle, in
// page pixels from the stage's corner (the cut's middle and the handle's
// top below the stage); null where none shows.
async function sidesAndCut(page, position) {
  return page.locator(`#pair-${three(position)}`).evaluate(figure => {
    const stage = figure.querySelector("[data-stage]").getBoundingClientRect();
    const sides = Array.from(figure.querySelectorAll(".sides span"))
      .filter(s => s.offsetParent !== null && s.getBoundingClientRect().width > 0)
      .map(s => {
        const box = s.getBoundingClientRect();
        return { text: s.textContent, left: box.left - stage.left, right: box.right - stage.left,
                 bottom: box.bottom - stage.top };
      })
      .sort((a, b) => a.left - b.left);
    const handle = figure.querySelector(".cut"), box = handle.getBoundingClientRect();
    const cut = handle.offsetParent === null ? null
      : { middle: (box.left + box.right) / 2 - stage.left, below: box.top - stage.bottom };
    return { sides, cut };
  });
}

// The pictures of a pair as the page must show them at zoom z: a source
// pixel 1 by 2 image pixels, a packed pixel 2 by 2 (the screen's aspect).
function pairPictures(position, z) {
  const source = readPng(join(work, "source", `picture-${three(position)}.png`));
  const target = readPng(join(work, "target", `picture-${three(position)}.png`));
  const difference = readPng(join(work, "compare", `diff-${three(position)}.png`));
  const width = Math.max(source.width, 2 * target.width), height = 2 * Math.max(source.height, target.height);
  const over = (under, top, clip) => {
    const canvas = blank(z * width, z * height);
    if (under) draw(canvas, source, 0, 0, z, 2 * z);
    if (top) draw(canvas, target, 0, 0, 2 * z, 2 * z, clip);
    return canvas;
  };
  // Swipe at s: the target left of the cut, a whole number of image pixels.
  const swipe = s => over(true, true, z * Math.round((s * width) / 100));
  return {
    source, target, width, height,
    onlySource: over(true, false), onlyTarget: over(false, true), swipe,
    difference: draw(blank(z * difference.width, z * difference.height), difference, 0, 0, z, z),
  };
}

// ---- The views ----------------------------------------------------------------------

test("every view shows exactly the pixels of the source, the target and the difference", async () => {
  const page = await openPage("compare");
  const names = await page.locator("#controls [data-view-button]").allTextContents();
  assert.deepEqual(names, ["2-up", "Swipe", "Onion skin", "Blink", "Difference"]);
  // What a reader does, and what the stage must then show, with p the
  // pictures at the zoom of the moment.
  const steps = [
    ["swipe at 0", async s => { await page.getByRole("button", { name: "Swipe" }).click();
                                await s.focus(); await page.keyboard.press("Home"); }, p => p.onlySource],
    ["swipe at 50", s => s.fill("50"), p => p.swipe(50)],
    ["swipe at 100", async s => { await s.focus(); await page.keyboard.press("End"); }, p => p.onlyTarget],
    ["onion skin at 100", () => page.keyboard.press("3"), p => p.onlyTarget],
    ["onion skin at 0", async s => { await s.focus(); await page.keyboard.press("Home"); }, p => p.onlySource],
    ["difference", () => page.keyboard.press("5"), p => p.difference],
  ];
  // The whole screen, a picture that tovel's edge fix changes, and one
  // narrower than the headings of its pair file, whose halves are wider
  // than its pictures.
  for (const position of [1, 12, 16]) {
    await page.keyboard.press("1");
    await showPair(page, position);
    let z = await zoomOf(page), p = pairPictures(position, z);
    // The checks would pass on a stage that shows the wrong picture if the
    // pictures were alike, or if the swipe at 50 showed one of them.
    assert.ok(!same(p.onlySource, p.onlyTarget), `picture ${position}: source and target alike`);
    assert.ok(!same(p.swipe(50), p.onlySource) && !same(p.swipe(50), p.onlyTarget), `picture ${position}: swipe 50`);

    // 2-up: the source at the left, the target at the right, whatever lies between.
    const shot = await stageShot(page, position);
    const sw = z * p.source.width, tw = 2 * z * p.target.width;
    assert.ok(shot.width >= sw + tw, `2-up: ${shot.width} wide for ${sw} + ${tw}`);
    const twoUp = draw(draw(blank(shot.width, z * p.height), p.source, 0, 0, z, 2 * z),
                       p.target, shot.width - tw, 0, 2 * z, 2 * z);
    let problem = firstDifference(shot, twoUp, x => x >= sw && x < shot.width - tw);
    assert.equal(problem, null, `picture ${position}, 2-up at zoom ${z}: ${problem}`);
    // Each side is named above the stage, where its picture begins.
    const named = await sidesAndCut(page, position);
    // (Over a source narrower than its name, the other name follows it,
    // the gap between the pictures after it.)
    const [sourceName, targetName] = named.sides, gap = 8;
    assert.deepEqual([sourceName.text, sourceName.left, targetName.text, targetName.left],
                     ["source", 0, "pelmor's conversion", Math.max(shot.width - tw, sourceName.right + gap)],
                     `picture ${position}: ${JSON.stringify(named)}`);
    assert.ok(named.sides.every(s => s.bottom <= 0) && named.cut === null, JSON.stringify(named));

    for (const [what, act, expected] of steps) {
      await act(slider(page, position));
      await showPair(page, position);
      z = await zoomOf(page);
      p = pairPictures(position, z);
      assert.equal(await slider(page, position).isVisible(), what !== "difference", what);
      problem = firstDifference(await stageShot(page, position), expected(p));
      assert.equal(problem, null, `picture ${position}, ${what} at zoom ${z}: ${problem}`);
      if (what === "swipe at 50") {
        // The conversion is left of the cut and the source right of it;
        // the handle marks the cut under the stage, over none of its pixels.
        const { sides, cut } = await sidesAndCut(page, position);
        assert.deepEqual(sides.map(s => s.text), ["pelmor's conversion", "source"]);
        assert.ok(sides[0].left === 0 && sides[1].left >= sides[0].right, JSON.stringify(sides));
        assert.ok(sides.every(s => s.bottom <= 0), JSON.stringify(sides));
        assert.equal(cut.middle, z * Math.round(p.width / 2), `picture ${position}: the cut`);
        assert.ok(cut.below >= 0, `picture ${position}: the handle reaches ${cut.below} into the stage`);
      }
    }
    await page.keyboard.press("2");
    await slider(page, position).fill("50");
  }
  for (const url of page.requested)
    assert.ok(url.startsWith(pathToFileURL(join(work, "compare")).href + "/"), `asked for ${url}`);
  await closePage(page);
});

test("blink shows the source and the target in turn about twice a second; the space bar stops and steps it", async () => {
  const page = await openPage("compare");
  await showPair(page, 4);
  await page.getByRole("button", { name: "Blink" }).click();
  const p = pairPictures(4, await zoomOf(page));
  const seen = [];
  const started = Date.now();
  while (Date.now() - started < 2500) {
    const shot = await stageShot(page, 4);
    const which = same(shot, p.onlySource) ? "source" : same(shot, p.onlyTarget) ? "target" : null;
    assert.ok(which, `the blinking stage shows neither picture: ${firstDifference(shot, p.onlySource)}`);
    if (seen.at(-1) !== which) seen.push(which);
    await page.waitForTimeout(60);
  }
  // Five turns in 2.5 s at two a second; a generous band for a busy machine.
  assert.ok(seen.length >= 3 && seen.length <= 9, `turns in 2.5 s: ${seen.join(" ")}`);

  const scrolled = await page.evaluate(() => scrollY);
  await page.keyboard.press(" ");
  const stopped = await stageShot(page, 4);
  const shows = same(stopped, p.onlySource) ? p.onlySource : p.onlyTarget;
  const other = shows === p.onlySource ? p.onlyTarget : p.onlySource;
  // Stopped: the same picture all through more than two turns.
  for (const started = Date.now(); Date.now() - started < 1300; await page.waitForTimeout(80))
    assert.equal(firstDifference(await stageShot(page, 4), shows), null, "blinking went on after the space bar");
  await page.keyboard.press(" ");
  assert.equal(firstDifference(await stageShot(page, 4), other), null, "the space bar did not step");
  await page.keyboard.press(" ");
  assert.equal(firstDifference(await stageShot(page, 4), shows), null, "the space bar did not step back");
  assert.equal(await page.evaluate(() => scrollY), scrolled, "the space bar scrolled the page");
  await closePage(page);
});

test("the zoom starts at the largest factor that fits the window, and + and - change it from 1 to 8", async () => {
  // The largest pair is picture 1, the whole screen: 640 by 400 image pixels.
  const fits = page => page.evaluate(() => {
    const figure = document.getElementById("pair-001");
    const stage = figure.querySelector("[data-stage]").getBoundingClientRect();
    return stage.right <= document.documentElement.clientWidth && figure.getBoundingClientRect().bottom <= innerHeight;
  });
  // Windows whose width decides, and one whose height does.
  for (const [view, key, viewport] of [["2-up", "1", kViewport], ["swipe", "2", kViewport],
                                       ["swipe", "2", { width: 2000, height: 1400 }],
                                       ["swipe", "2", { width: 1400, height: 700 }]]) {
    const page = await openPage("compare", "", viewport);
    await page.keyboard.press(key);
    await showPair(page, 1);
    const z = await zoomOf(page);
    assert.equal(await fits(page), true, `${view} in ${viewport.width}x${viewport.height}: zoom ${z} does not fit`);
    await page.keyboard.press("+");
    await showPair(page, 1);
    assert.equal(await zoomOf(page), z + 1);
    assert.equal(await fits(page), false, `${view} in ${viewport.width}x${viewport.height}: zoom ${z + 1} fits too`);
    await closePage(page);
  }

  const page = await openPage("compare");
  await page.keyboard.press("5");
  await showPair(page, 10);
  const start = await zoomOf(page);
  for (const [press, expected] of [["+", start + 1], ["-", start], ["-", start - 1]]) {
    if (press === "+") await page.getByRole("button", { name: "+" }).click();
    else await page.keyboard.press(press);
    assert.equal(await zoomOf(page), Math.max(1, expected));
  }
  for (const [press, bound] of [["-", 1], ["+", 8]]) {
    for (let i = 0; i < 9; i++) await page.keyboard.press(press);
    assert.equal(await zoomOf(page), bound);
    await showPair(page, 10);
    const p = pairPictures(10, bound);
    assert.equal(firstDifference(await stageShot(page, 10), p.difference), null, `difference at zoom ${bound}`);
    await page.keyboard.press("2");
    assert.equal(firstDifference(await stageShot(page, 10), p.swipe(50)), null, `swipe at zoom ${bound}`);
    await page.keyboard.press("5");
  }
  await closePage(page);
});

// ---- Moving through the pairs -------------------------------------------------------

test("j and k go through the pairs in the sort order and the filter, and the address names the pair in view", async () => {
  const page = await openPage("compare");
  const { pairs } = fixture.example;
  // The figure under the bar, as a reader sees it.
  const inView = () => page.evaluate(() => {
    const line = document.getElementById("controls").getBoundingClientRect().bottom;
    return Array.from(document.querySelectorAll("figure"))
      .find(f => f.offsetParent !== null && f.getBoundingClientRect().bottom > line).id;
  });
  const walk = async (key, count) => {
    const visited = [];
    for (let i = 0; i < count; i++) {
      await page.keyboard.press(key);
      const address = await hash(page);
      assert.equal("#" + (await inView()), address, `after ${key}: the address names another pair than the one in view`);
      visited.push(Number(address.slice(6)));
    }
    return visited;
  };
  const positions = pairs.map(p => p.position);
  assert.equal(await hash(page), "", "an address before any key");
  assert.deepEqual(await walk("j", pairs.length + 1), [...positions, positions.at(-1)]);
  assert.deepEqual(await walk("k", pairs.length - 1), positions.slice(0, -1).reverse());
  assert.deepEqual(await walk("k", 1), [positions[0]]);
  assert.deepEqual(await walk("ArrowRight", 2), positions.slice(1, 3));
  assert.deepEqual(await walk("ArrowLeft", 1), positions.slice(1, 2));

  // On a slider the arrows move it, not the page.
  await page.keyboard.press("2");
  await slider(page, positions[1]).focus();
  await page.keyboard.press("ArrowRight");
  assert.equal(await slider(page, positions[1]).inputValue(), "51");
  assert.equal(await hash(page), "#pair-" + three(positions[1]));
  await page.locator("h1").click();

  // Sorted by share, and then only the changed pairs.
  await page.getByRole("button", { name: "by share changed" }).click();
  await page.evaluate(() => scrollTo(0, 0));
  const byShareOrder = [...pairs].sort(byShare).map(p => p.position);
  assert.deepEqual(await walk("j", pairs.length), byShareOrder);
  await page.evaluate(() => scrollTo(0, 0));
  await page.getByLabel("changed only").check();
  const changed = [...pairs].sort(byShare).filter(p => p.changed > 0).map(p => p.position);
  assert.ok(changed.length < pairs.length, "the example has no unchanged pair");
  assert.deepEqual(await walk("j", changed.length), changed);

  // Scrolling by hand: the address follows the pair in view.
  await page.getByLabel("changed only").uncheck();
  await page.getByRole("button", { name: "by position" }).click();
  await page.evaluate(() => scrollTo(0, 0));
  await page.mouse.move(700, 500);
  const named = new Set();
  for (let i = 0; i < 6; i++) {
    await page.mouse.wheel(0, 700);
    await scrollSettled(page);
    named.add(await hash(page));
    assert.equal(await hash(page), "#" + (await inView()));
  }
  assert.ok(named.size >= 4, `scrolling named only ${[...named]}`);
  await closePage(page);
});

test("an address #pair-NNN opens that pair, and the table of pairs links to each", async () => {
  const { pairs } = fixture.example;
  const page = await openPage("compare", "#pair-012");
  assert.equal(await topBelowBar(page, "pair-012"), 8);
  assert.equal(await hash(page), "#pair-012");
  await page.keyboard.press("j");
  assert.equal(await hash(page), "#pair-013");
  await closePage(page);

  // The table: one row per pair, in the sort order of the pairs.
  const table = await openPage("compare");
  const rows = () => table.locator("#pair-table tbody tr").evaluateAll(trs => trs.map(tr =>
    Array.from(tr.cells, td => td.textContent)));
  const expected = pairs.map(p => [three(p.position), `${p.width}x${p.height}`,
                                   `${p.width / 2}x${p.height}`, `${p.changed} of ${p.total}`, p.share + "%", "", ""]);
  assert.deepEqual(await rows(), expected);
  await table.getByRole("button", { name: "by share changed" }).click();
  assert.deepEqual((await rows()).map(r => Number(r[0])), [...pairs].sort(byShare).map(p => p.position));
  await table.getByRole("link", { name: "009", exact: true }).click();
  assert.equal(await hash(table), "#pair-009");
  assert.equal(await topBelowBar(table, "pair-009"), 8);
  await closePage(table);
});

test("the filters show the changed pairs and the differing ones; the table marks the differing and the missing", async () => {
  const { pairs, differing, proof } = fixture.edited;
  assert.deepEqual(differing, [5], proof);
  const page = await openPage("compare-edited");
  const shown = selector => page.locator(selector).evaluateAll(list =>
    list.filter(e => e.offsetParent !== null).map(e => Number(e.dataset.position)));
  const all = [1, ...pairs.map(p => p.position)];
  assert.deepEqual(await shown("figure"), all);
  assert.deepEqual(await shown("#pair-table tbody tr"), all);
  const marks = await page.locator("#pair-table tbody tr").evaluateAll(trs =>
    trs.map(tr => [Number(tr.dataset.position), tr.cells[5].textContent, tr.cells[6].textContent]));
  for (const [position, differsMark, missingMark] of marks) {
    assert.equal(differsMark, position === 5 ? "differs" : "", `picture ${position}`);
    assert.equal(missingMark === "", position !== 1, `picture ${position}: ${missingMark}`);
  }

  const changed = pairs.filter(p => p.changed > 0).map(p => p.position);
  const cases = [
    { changed: true, differing: false, expected: [1, ...changed] },  // a missing picture counts as changed
    { changed: false, differing: true, expected: [5] },
    { changed: true, differing: true, expected: [5] },
    { changed: false, differing: false, expected: all },
  ];
  for (const c of cases) {
    await page.getByLabel("changed only").setChecked(c.changed);
    await page.getByLabel("differing only").setChecked(c.differing);
    assert.deepEqual(await shown("figure"), c.expected, JSON.stringify(c));
    assert.deepEqual(await shown("#pair-table tbody tr"), c.expected, JSON.stringify(c));
  }
  await closePage(page);

  // A page whose proof names no differing pair has no such filter.
  const plain = await openPage("compare");
  assert.equal(await plain.getByLabel("differing only").count(), 0);
  await closePage(plain);
});

// ---- Big archives -----------------------------------------------------------------------

test("the maximal archive's page is usable within 2 s, loads the pictures below the window lazily, and asks for nothing outside its folder", async t => {
  const folder = join(work, "compare-max");
  const page = await openPage("compare-max");
  const loadedAfter = await page.evaluate(() => performance.getEntriesByType("navigation")[0].loadEventEnd);
  assert.ok(page.readyAfter < 2000 && loadedAfter < 2000,
            `ready after ${page.readyAfter} ms, loaded after ${loadedAfter} ms`);
  t.diagnostic(`the maximal archive's page: ready after ${page.readyAfter} ms, loaded after ${Math.round(loadedAfter)} ms`);
  await page.keyboard.press("j");
  assert.equal(await hash(page), "#pair-000");
  const loaded = () => page.evaluate(() => Array.from(document.images).filter(i => i.naturalWidth > 0).length);
  const images = await page.locator("img").count();
  assert.equal(images, 3 * fixture.max.pairs.length);
  assert.ok((await loaded()) < images / 4, `${await loaded()} of ${images} pictures loaded at once`);
  await showPair(page, 126);
  assert.ok(await page.evaluate(() =>
    Array.from(document.querySelectorAll("#pair-126 img")).every(i => i.naturalWidth > 0)));

  const files = new Set(readdirSync(folder));
  for (const url of page.requested) {
    const name = url.slice(pathToFileURL(folder).href.length + 1);
    assert.ok(url.startsWith(pathToFileURL(folder).href + "/") && files.has(name), `asked for ${url}`);
  }
  await closePage(page);
});

test("the README's screenshot: the page in Swipe view", async () => {
  const page = await openPage("compare", "", { width: 1400, height: 960 });
  await page.keyboard.press("2");
  await showPair(page, 1);
  await page.screenshot({ path: join(work, "review-page-swipe.png") });
  await closePage(page);
});

// The editor's speed in Chromium: how long a stroke on a full-screen
// picture of 640 by 200 takes to repaint both sides, the edited source and
// pelmor's conversion of it (the module converts the whole picture every
// time).  A report, not a test; the target is 16 ms, one frame at 60 Hz.
//
//   node bench/editor_bench.mjs [BUILD]     BUILD the build folder (build)
//
// It runs pelmor and pelview compare of the example archive in
// BUILD/editor-bench, opens the page in headless Chromium (/usr/bin/chromium,
// through tests/node_modules/playwright-core), edits picture 1 and paints 50
// strokes of pointer events, each a press, four moves and a release
// dispatched in the page.  It prints the medians over the strokes of
//   repaint   one move: the pixels painted, converted, both sides drawn
//   stroke    the whole stroke, press to release, five repaints
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { mkdirSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const project = resolve(fileURLToPath(import.meta.url), "../..");
const { chromium } = createRequire(join(project, "tests", "package.json"))("playwright-core");
const build = resolve(process.argv[2] ?? join(project, "build")), work = join(build, "editor-bench");
const kStrokes = 50;

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const example = join(project, "examples", "example.arc");
execFileSync(join(build, "pelmor", "pelmor"), ["1", example, join(work, "packed.arc"), "tovel"]);
execFileSync(join(build, "pelview", "pelview"), ["compare", example, join(work, "packed.arc"), join(work, "page")]);

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
await page.goto(pathToFileURL(join(work, "page", "index.html")).href);
await page.waitForSelector("body[data-ready]");
if (await page.locator("#pair-001 [data-edit-button]").count() === 0)
  throw new Error("the page has no editor: pelview was built without the WebAssembly toolchain");
await page.locator("#pair-001 [data-edit-button]").click();
await page.waitForFunction(() => window.pelviewEditorHook?.state()?.width === 640);

const times = await page.evaluate(async strokes => {
  const canvas = document.querySelector('[data-edit="source"]'), box = canvas.getBoundingClientRect();
  const frame = () => new Promise(done => requestAnimationFrame(done));
  const at = (type, x, y) => canvas.dispatchEvent(new PointerEvent(type, {
    bubbles: true, button: 0, buttons: type === "pointerup" ? 0 : 1, pointerId: 1, isPrimary: true,
    clientX: box.left + (x + 0.5) * box.width / 640, clientY: box.top + (y + 0.5) * box.height / 200 }));
  const repaint = [], stroke = [];
  for (let s = 0; s < strokes; s++) {
    await frame();
    const start = performance.now(), x = (s * 37) % 600, y = (s * 53) % 180;
    at("pointerdown", x, y);
    for (let m = 1; m <= 4; m++) {
      const before = performance.now();
      at("pointermove", x + 8 * m, y + 4 * m);
      repaint.push(performance.now() - before);
    }
    at("pointerup", x + 32, y + 16);
    stroke.push(performance.now() - start);
  }
  return { repaint, stroke };
}, kStrokes);
await browser.close();

const median = list => {
  const sorted = [...list].sort((a, b) => a - b), mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
console.log(`editor, a stroke on a 640 by 200 picture (${kStrokes} strokes, target 16 ms):`);
console.log(`  repaint  median ${median(times.repaint).toFixed(2)} ms a move (${times.repaint.length} moves)`);
console.log(`  stroke   median ${median(times.stroke).toFixed(2)} ms from the press to the release`);

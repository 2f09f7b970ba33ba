// The editor: a pair's source picture painted by hand beside pelmor's own
// conversion of it, which the page computes with pelmor's library built
// for WebAssembly (converter.js over the module compare embedded in the
// page).  The halving's rules live only there; the editor paints, asks
// the module and draws what it answers.
//
//   [data-edit="source"]      the edited picture, a source pixel a block of
//                             1 by 2 image pixels times the zoom
//   [data-edit="difference"]  over it, when chosen: the difference picture
//                             of the Difference view, its inks as the
//                             module hands them over (the pixels the
//                             halving changed bright in the colour they
//                             became, the rest dimmed), in the colours of
//                             the body's data-difference-colours
//   [data-edit="converted"]   the conversion, a pixel 2 by 2 times the zoom
//   [data-edit="changed"]     "changed C of T pixels", C as the module counts
//                             it (source pixels whose colour differs from
//                             target pixel (x div 2, y)), T width * height
//
// Each pair's source pixels come from source-NNN.js beside the page, a
// script that calls window.pelviewSource, loaded when the pair is first
// edited.  Edits are kept per picture while the page is open and in local
// storage across a reload (storage.js).
import { fillRegion, finishStroke, linePixels, newHistory, newStroke, paintPixel, record, redo, revertStroke, undo } from "./paint.js";
import { parseColours, parsePalette, sourcePng } from "./png_writer.js";
import { changedText, pictureFile, replaceCommand, threeDigits } from "./command.js";
import { loadEdit, saveEdit, storageKey, storedPositions, unpackPixels } from "./storage.js";
import { decodeBase64, loadConverter } from "./converter.js";

const kMissingToolchain = "Editing needs pelview built with the WebAssembly toolchain (clang for wasm32-wasi).";
const kToolKeys = { p: "pencil", l: "line", f: "fill", i: "picker" };
const kMinEditorZoom = 1, kMaxEditorZoom = 8;

// The source pixels of each position, as source-NNN.js hands them over.
const sourceWaiting = new Map();
function loadSource(position) {
  if (!window.pelviewSource)
    window.pelviewSource = data => {
      const waiting = sourceWaiting.get(data.position);
      if (waiting) waiting.resolve(data);
    };
  return new Promise((resolve, reject) => {
    sourceWaiting.set(position, { resolve, reject });
    const script = document.createElement("script");
    script.src = `source-${threeDigits(position)}.js`;
    script.onerror = () => reject(new Error(`${script.src.split("/").pop()} could not be loaded`));
    script.onload = () => script.remove();
    document.head.appendChild(script);
  }).finally(() => sourceWaiting.delete(position));
}

// Colours 8..15 drawn into an ImageData through an RGBA table of eight.
function drawInto(image, pixels, table) {
  const words = new Uint32Array(image.data.buffer);
  for (let i = 0; i < pixels.length; i++) words[i] = table[(pixels[i] - 8) & 7];
}
// [r, g, b] as one little-endian RGBA word of ImageData.
const rgbaWord = rgb => ((255 << 24) | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0]) >>> 0;

export function setUpEditor(pageHooks) {
  const body = document.body;
  const moduleText = (document.getElementById("converter-module")?.textContent ?? "").trim();
  const figures = Array.from(document.querySelectorAll("#pairs figure")).filter(f => f.querySelector("[data-stage]"));
  if (moduleText === "" || !body.dataset.palette || !body.dataset.differenceColours) {
    const line = document.getElementById("editor-missing");
    line.textContent = kMissingToolchain;
    line.hidden = false;
    return { isOpen: () => false, openFigure: () => {} };
  }

  const palette = parsePalette(body.dataset.palette);
  const inks = Uint32Array.from(palette, rgbaWord);
  const differenceColours = Uint32Array.from(parseColours(body.dataset.differenceColours, 16, "sixteen"), rgbaWord);
  const panel = document.getElementById("editor");
  const canvas = name => panel.querySelector(`[data-edit="${name}"]`);
  const sourceCanvas = canvas("source"), differenceCanvas = canvas("difference"), convertedCanvas = canvas("converted");
  const status = document.getElementById("editor-status");
  const pageName = location.pathname;
  const pictures = new Map();   // position -> the picture being edited
  const edited = new Map();     // position -> { width, height, pixels } of every edited picture
  const tovelChosen = new Map();
  let converter = null, open = null, zoom = 1, tool = "pencil", colour = 15, stroke = null;
  let lastPoint = null, startPoint = null, result = null;

  // A browser may refuse a page from disk its local storage: the edits
  // then last while the page is open.
  let storage = null;
  try {
    storage = window.localStorage;
    for (const position of storedPositions(storage, pageName)) {
      const kept = loadEdit(storage, storageKey(pageName, position));
      if (kept) edited.set(position, kept);
    }
  } catch (error) {
    status.textContent = `edits are not kept across a reload: ${error.message}`;
  }

  // ---- The controls
  const colourBar = document.getElementById("editor-colours");
  for (let c = 8; c <= 15; c++) {
    const button = document.createElement("button");
    button.dataset.colour = String(c);
    button.setAttribute("aria-label", `colour ${c}`);
    button.title = `colour ${c} (key ${c - 7})`;
    button.className = "swatch";
    button.style.background = body.dataset.palette.split(/\s+/)[c - 8];
    button.addEventListener("click", () => setColour(c));
    colourBar.appendChild(button);
  }
  for (const button of panel.querySelectorAll("[data-tool]"))
    button.addEventListener("click", () => setTool(button.dataset.tool));
  document.getElementById("editor-undo").addEventListener("click", () => step(undo));
  document.getElementById("editor-redo").addEventListener("click", () => step(redo));
  document.getElementById("editor-close").addEventListener("click", close);
  document.getElementById("editor-save").addEventListener("click", () => open && download(open.position, open));
  document.getElementById("editor-overlay").addEventListener("change", repaint);
  document.getElementById("editor-tovel").addEventListener("change", event => {
    tovelChosen.set(open.position, event.target.checked);
    repaint();
  });
  document.getElementById("save-all").addEventListener("click", () => {
    for (const [position, picture] of edited) download(position, picture);
  });

  function setColour(c) {
    colour = c;
    for (const b of colourBar.children) b.setAttribute("aria-pressed", String(Number(b.dataset.colour) === c));
  }
  let toolBeforePicker = "pencil";
  function setTool(name) {
    if (name === "picker" && tool !== "picker") toolBeforePicker = tool;
    tool = name;
    for (const b of panel.querySelectorAll("[data-tool]")) b.setAttribute("aria-pressed", String(b.dataset.tool === name));
  }
  setColour(colour);
  setTool(tool);

  for (const figure of figures) {
    const button = document.createElement("button");
    button.textContent = "Edit";
    button.dataset.editButton = "";
    button.addEventListener("click", () => openFigure(figure));
    figure.querySelector("figcaption").append(" ", button);
  }

  // ---- Opening a pair
  async function openFigure(figure) {
    if (!figure || !figure.querySelector("[data-edit-button]")) return;
    const position = Number(figure.dataset.position);
    status.textContent = "";
    try {
      converter ??= await loadConverter(decodeBase64(moduleText));
      let picture = pictures.get(position);
      if (!picture) {
        const data = await loadSource(position);
        const width = 8 * data.byteWidth, height = data.lineCount, original = unpackPixels(data.nibbles, width * height);
        if (!original) throw new Error(`source-${threeDigits(position)}.js does not hold ${width} by ${height} pixels`);
        const kept = edited.get(position);
        const pixels = kept && kept.width === width && kept.height === height ? kept.pixels.slice() : original.slice();
        picture = { position, byteWidth: data.byteWidth, lineCount: height, width, height, original, pixels,
                    history: newHistory(), edgeFix: figure.dataset.edgeFix };
        pictures.set(position, picture);
      }
      show(picture, pageHooks.zoom());
    } catch (error) {
      status.textContent = `picture ${position} cannot be edited: ${error.message}`;
      panel.hidden = false;
      body.dataset.editing = "1";
    }
  }

  function show(picture, pageZoom) {
    open = picture;
    zoom = pageZoom;
    body.dataset.editing = "1";
    panel.hidden = false;
    document.getElementById("editor-title").textContent = `picture ${picture.position}`;
    for (const [c, w, h] of [[sourceCanvas, picture.width, picture.height], [differenceCanvas, picture.width, picture.height],
                             [convertedCanvas, picture.width / 2, picture.height]]) {
      c.width = w;
      c.height = h;
    }
    const either = picture.edgeFix === "either";
    document.getElementById("editor-tovel-box").hidden = !either;
    document.getElementById("editor-tovel").checked = tovelChosen.get(picture.position) ?? false;
    document.getElementById("editor-edge-fix").textContent = either ? "" : `edge fix: ${picture.edgeFix ?? "no"}, as the proof found it`;
    setZoom(zoom);
    repaint();
  }
  function setZoom(factor) {
    zoom = Math.min(kMaxEditorZoom, Math.max(kMinEditorZoom, factor));
    const { width, height } = open;
    for (const c of [sourceCanvas, differenceCanvas, convertedCanvas]) {
      c.style.width = zoom * width + "px";
      c.style.height = 2 * zoom * height + "px";
    }
  }
  function close() {
    panel.hidden = true;
    delete body.dataset.editing;
    open = null;
    stroke = null;
  }

  // The tovel setting the picture converts with: the proof's, or the
  // person's choice where the proof does not decide it and it matters.
  function tovelOf(picture) {
    if (picture.edgeFix === "either") return tovelChosen.get(picture.position) ?? false;
    return body.dataset.proofTovel === "yes";
  }

  // ---- Drawing: the source as painted, the module's conversion of it
  function repaint() {
    if (!open) return;
    const picture = open, tovel = tovelOf(picture);
    result = converter.convert(picture.pixels, picture.byteWidth, picture.lineCount, picture.position, tovel);
    const sourceImage = new ImageData(picture.width, picture.height);
    drawInto(sourceImage, picture.pixels, inks);
    sourceCanvas.getContext("2d").putImageData(sourceImage, 0, 0);
    const convertedImage = new ImageData(picture.width / 2, picture.height);
    drawInto(convertedImage, result.pixels, inks);
    convertedCanvas.getContext("2d").putImageData(convertedImage, 0, 0);
    const overlay = document.getElementById("editor-overlay").checked;
    differenceCanvas.hidden = !overlay;
    if (overlay) drawDifference(picture, result.differenceInks);
    const total = picture.width * picture.height;
    panel.querySelector('[data-edit="changed"]').textContent = changedText(result.changed, total);
    panel.querySelector('[data-edit="record"]').textContent = `record ${result.recordBytes} bytes`;
    document.getElementById("editor-undo").disabled = picture.history.done.length === 0;
    document.getElementById("editor-redo").disabled = picture.history.undone.length === 0;
  }
  // The module's difference inks, as the Difference view draws them.
  function drawDifference(picture, differenceInks) {
    const image = new ImageData(picture.width, picture.height), words = new Uint32Array(image.data.buffer);
    for (let i = 0; i < differenceInks.length; i++) words[i] = differenceColours[differenceInks[i]];
    differenceCanvas.getContext("2d").putImageData(image, 0, 0);
  }

  // ---- Painting
  function pixelAt(event) {
    const box = sourceCanvas.getBoundingClientRect();
    return [Math.floor((event.clientX - box.left) / (box.width / open.width)),
            Math.floor((event.clientY - box.top) / (box.height / open.height))];
  }
  const paint = (points, c) => {
    for (const [x, y] of points) paintPixel(stroke, open.pixels, open.width, open.height, x, y, c);
  };
  function pick([x, y]) {
    if (x >= 0 && y >= 0 && x < open.width && y < open.height) setColour(open.pixels[y * open.width + x]);
  }
  sourceCanvas.addEventListener("contextmenu", event => event.preventDefault());
  sourceCanvas.addEventListener("pointerdown", event => {
    if (!open || stroke) return;
    const point = pixelAt(event);
    if (event.button === 2 || (event.button === 0 && tool === "picker")) {
      pick(point);
      if (tool === "picker") setTool(toolBeforePicker);
      return;
    }
    if (event.button !== 0) return;
    stroke = newStroke();
    lastPoint = startPoint = point;
    if (tool === "fill") {
      const [x, y] = point;
      if (x < open.width && y < open.height && x >= 0 && y >= 0)
        for (const at of fillRegion(open.pixels, open.width, open.height, x, y))
          paintPixel(stroke, open.pixels, open.width, open.height, at % open.width, Math.floor(at / open.width), colour);
      endStroke();
      return;
    }
    sourceCanvas.setPointerCapture(event.pointerId);
    paint([point], colour);
    repaint();
  });
  sourceCanvas.addEventListener("pointermove", event => {
    if (!stroke) return;
    const point = pixelAt(event);
    if (tool === "line") {
      revertStroke(stroke, open.pixels);
      paint(linePixels(...startPoint, ...point), colour);
    } else {
      paint(linePixels(...lastPoint, ...point), colour);
    }
    lastPoint = point;
    repaint();
  });
  const endStroke = () => {
    if (!stroke) return;
    if (finishStroke(stroke, open.pixels)) record(open.history, stroke);
    stroke = null;
    keep(open);
    repaint();
  };
  sourceCanvas.addEventListener("pointerup", endStroke);
  sourceCanvas.addEventListener("pointercancel", endStroke);

  function step(action) {
    if (!open || stroke || !action(open.history, open.pixels)) return;
    keep(open);
    repaint();
  }

  // ---- Keeping and saving
  function keep(picture) {
    const { position, width, height, pixels, original } = picture;
    const same = pixels.every((v, i) => v === original[i]);
    const key = storageKey(pageName, position);
    if (same) edited.delete(position);
    else edited.set(position, { width, height, pixels: pixels.slice() });
    try {
      if (storage && same) storage.removeItem(key);
      else if (storage) saveEdit(storage, key, width, height, pixels);
    } catch (error) {
      status.textContent = `the edits of picture ${position} are not kept across a reload: ${error.message}`;
    }
    showEdits();
  }
  function download(position, picture) {
    const file = sourcePng(picture.pixels, picture.width, picture.height, palette);
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([file], { type: "image/png" }));
    link.download = pictureFile(position);
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
  }
  function showEdits() {
    const positions = [...edited.keys()].sort((a, b) => a - b);
    document.getElementById("edits").hidden = positions.length === 0;
    document.getElementById("edits-list").textContent = positions.map(pictureFile).join(" ");
    document.getElementById("edits-command").textContent =
      replaceCommand(body.dataset.sourceWord ?? "SOURCE", palette, positions);
  }
  showEdits();

  // ---- Keys while the editor is open
  document.addEventListener("keydown", event => {
    if (!open || event.altKey) return;
    const key = event.key;
    if ((event.ctrlKey || event.metaKey) && (key === "z" || key === "Z")) step(event.shiftKey ? redo : undo);
    else if (event.ctrlKey || event.metaKey) return;
    else if (key >= "1" && key <= "8" && key.length === 1) setColour(7 + Number(key));
    else if (kToolKeys[key]) setTool(kToolKeys[key]);
    else if (key === "+" || key === "=") setZoom(zoom + 1);
    else if (key === "-" || key === "_") setZoom(zoom - 1);
    else if (key === "Escape") close();
    else return;
    event.preventDefault();
  });

  window.pelviewEditorHook = {
    state: () => open && { position: open.position, width: open.width, height: open.height, tovel: tovelOf(open),
                           pixels: Array.from(open.pixels), converted: Array.from(result.pixels),
                           recordBytes: result.recordBytes, changed: result.changed, zoom },
  };
  return { isOpen: () => open !== null, openFigure };
}

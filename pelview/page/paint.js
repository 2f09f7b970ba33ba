// The editor's painting, on a picture of colours 8..15 held one byte a
// pixel, row by row: the pixels a tool touches, and strokes that undo and
// redo whole.  Nothing here knows the page; the editor calls it and the
// unit tests hold it to what a person painting expects.

// The pixels of the line from (x0, y0) to (x1, y1), both ends included,
// one a step along the longer axis (Bresenham's walk), so that a pencil
// dragged fast leaves no gaps and a line drawn backwards covers the same
// pixels as forwards.
export function linePixels(x0, y0, x1, y1) {
  // Bresenham's walk rounds its ties toward where it starts: the line is
  // always walked from its left end (its top one when upright) and turned.
  if (x1 < x0 || (x1 === x0 && y1 < y0)) return linePixels(x1, y1, x0, y0).reverse();
  const points = [];
  const dx = Math.abs(x1 - x0), dy = -Math.abs(y1 - y0);
  const sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  let error = dx + dy, x = x0, y = y0;
  for (;;) {
    points.push([x, y]);
    if (x === x1 && y === y1) return points;
    const twice = 2 * error;
    if (twice >= dy) { error += dy; x += sx; }
    if (twice <= dx) { error += dx; y += sy; }
  }
}

// The indexes of the pixels that a fill at (x, y) reaches: those of
// (x, y)'s colour joined to it through their four neighbours.
export function fillRegion(pixels, width, height, x, y) {
  const start = y * width + x, colour = pixels[start];
  const seen = new Uint8Array(width * height), region = [], queue = [start];
  seen[start] = 1;
  while (queue.length > 0) {
    const at = queue.pop(), px = at % width;
    region.push(at);
    const next = [px > 0 ? at - 1 : -1, px < width - 1 ? at + 1 : -1, at - width, at + width];
    for (const n of next)
      if (n >= 0 && n < pixels.length && !seen[n] && pixels[n] === colour) {
        seen[n] = 1;
        queue.push(n);
      }
  }
  return region;
}

// ---- Strokes: what one press of the button changed, undone as one

// A stroke keeps each pixel's colour from before its first touch.
export function newStroke() {
  return { before: new Map(), after: null };
}
// Paints one pixel inside the picture; true when its colour changed.
export function paintPixel(stroke, pixels, width, height, x, y, colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  const at = y * width + x;
  if (!stroke.before.has(at)) stroke.before.set(at, pixels[at]);
  if (pixels[at] === colour) return false;
  pixels[at] = colour;
  return true;
}
// Puts back what the stroke painted so far (a line's preview follows the
// pointer this way) and starts it afresh.
export function revertStroke(stroke, pixels) {
  for (const [at, colour] of stroke.before) pixels[at] = colour;
  stroke.before.clear();
}
// The stroke's pixels that end in another colour than they began in; a
// stroke that changed none is no step of the history.
export function finishStroke(stroke, pixels) {
  const after = new Map();
  for (const [at, colour] of stroke.before) if (pixels[at] !== colour) after.set(at, pixels[at]);
  for (const at of stroke.before.keys()) if (!after.has(at)) stroke.before.delete(at);
  stroke.after = after;
  return after.size > 0;
}

// ---- The history: strokes done and undone, per picture

export function newHistory() {
  return { done: [], undone: [] };
}
// A new stroke ends what could be redone.
export function record(history, stroke) {
  history.done.push(stroke);
  history.undone.length = 0;
}
// A stroke from one list to the other, its pixels set to their colours
// `before` it (undone) or `after` it (redone).
function replay(from, to, pixels, colours) {
  const stroke = from.pop();
  if (!stroke) return false;
  for (const [at, colour] of stroke[colours]) pixels[at] = colour;
  to.push(stroke);
  return true;
}
export const undo = (history, pixels) => replay(history.done, history.undone, pixels, "before");
export const redo = (history, pixels) => replay(history.undone, history.done, pixels, "after");

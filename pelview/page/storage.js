// Edits kept across a reload of the page: each edited picture under a key
// of its own in the browser's local storage, named by the page's address
// and the picture's position.  A picture is stored as its width, height
// and pixels, two a byte (the colour less 8 in each nibble, the left pixel
// high), in base64, the form compare writes source-NNN.js in too; a full
// screen of 640 by 200 takes 85 KB.

export const storageKey = (page, position) => `pelview-editor ${page} ${position}`;

export function packPixels(pixels) {
  let text = "";
  for (let i = 0; i < pixels.length; i += 2)
    text += String.fromCharCode((((pixels[i] - 8) & 7) << 4) | (i + 1 < pixels.length ? (pixels[i + 1] - 8) & 7 : 0));
  return btoa(text);
}

export function unpackPixels(text, count) {
  const bytes = atob(text), pixels = new Uint8Array(count);
  if (bytes.length !== Math.ceil(count / 2)) return null;
  for (let i = 0; i < count; i++) {
    const byte = bytes.charCodeAt(i >> 1);
    pixels[i] = 8 + (i & 1 ? byte & 15 : byte >> 4);
  }
  return pixels;
}

// Stored edits are read back only for a picture of the same size.
export function saveEdit(storage, key, width, height, pixels) {
  storage.setItem(key, JSON.stringify({ width, height, pixels: packPixels(pixels) }));
}

export function loadEdit(storage, key) {
  try {
    const kept = JSON.parse(storage.getItem(key));
    const pixels = kept && unpackPixels(kept.pixels, kept.width * kept.height);
    return pixels && kept.width > 0 && kept.height > 0 ? { width: kept.width, height: kept.height, pixels } : null;
  } catch {
    return null;
  }
}

// The positions of the pictures this page has edits of.
export function storedPositions(storage, page) {
  const prefix = storageKey(page, "");
  const positions = [];
  for (let i = 0; i < storage.length; i++) {
    const key = storage.key(i);
    if (key.startsWith(prefix) && /^[0-9]+$/.test(key.slice(prefix.length))) positions.push(Number(key.slice(prefix.length)));
  }
  return positions.sort((a, b) => a - b);
}

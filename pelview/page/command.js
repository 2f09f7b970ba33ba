// The texts the editor shows: the picture files it saves and the command
// that puts them back into the source archive.

export const threeDigits = position => String(position).padStart(3, "0");
export const pictureFile = position => `picture-${threeDigits(position)}.png`;

// A word as the shell takes it, quoted as pelview quotes the commands it
// prints (list's "convert with:"): bare when every character is one that
// no POSIX shell gives a meaning to, else in single quotes, a quote inside
// as '\''.
export function shellWord(text) {
  if (/^[A-Za-z0-9_@%+=:,./-]+$/.test(text)) return text;
  return "'" + text.replaceAll("'", "'\\''") + "'";
}

// A file name as an argument: one that begins with "-" would be read as
// an option, so it is given as ./-name.
export const fileWord = name => shellWord(name.startsWith("-") ? "./" + name : name);

// The command that writes OUT, the source archive with the saved pictures
// in it.  The palette goes with it: the downloaded files lie in no folder
// whose manifest would name the palette they were drawn in.
export function replaceCommand(sourcePath, palette, positions) {
  const colours = palette.map(rgb => rgb.map(v => v.toString(16).padStart(2, "0")).join("").toUpperCase());
  const files = [...positions].sort((a, b) => a - b).map(pictureFile);
  return ["pelview", "replace", "--source", "--palette", colours.join(","), fileWord(sourcePath), "OUT",
          ...files].join(" ");
}

export const changedText = (changed, total) => `changed ${changed} of ${total} pixels`;

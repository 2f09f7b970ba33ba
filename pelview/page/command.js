// The texts the editor shows: the picture files it saves and the command
// that puts them back into the source archive.

export const threeDigits = position => String(position).padStart(3, "0");
export const pictureFile = position => `picture-${threeDigits(position)}.png`;

// The command that writes OUT, the source archive with the saved pictures
// in it.  The palette goes with it: the downloaded files lie in no folder
// whose manifest would name the palette they were drawn in.
// SOURCE comes quoted from compare (data-source-word), as pelview quotes
// every file name in the commands it prints.
export function replaceCommand(sourceWord, palette, positions) {
  const colours = palette.map(rgb => rgb.map(v => v.toString(16).padStart(2, "0")).join("").toUpperCase());
  const files = [...positions].sort((a, b) => a - b).map(pictureFile);
  return ["pelview", "replace", "--source", "--palette", colours.join(","), sourceWord, "OUT",
          ...files].join(" ");
}

export const changedText = (changed, total) => `changed ${changed} of ${total} pixels`;

// make_example: writes the bundled example source archive.
//
//   make_example outfile
//
// A leading block of two sectors, then sixteen pictures at index positions
// 1 to 16 (so that positions 11 to 14 get the edge fix in tovel mode):
//
//   1   a street: a dithered sky, a sun, two buildings with one-pixel window
//       frames, a sign in outlined lettering, a checkerboard floor
//   2   a sign: outlined lettering in a pixel font on a dithered field
//   3   circles: rings one pixel wide and discs, on a dithered ground
//   12  colour-8 outlines on colour-12 fields: lettering, rings and panes,
//       the detail that tovel mode keeps
//   the others: test patterns, each at its own size and screen position
//
// Colours are 8 plus the plane bits: 8 black, 9 blue, 10 red, 11 magenta,
// 12 green, 13 cyan, 14 yellow, 15 white.
#include <cstdio>
#include <string>

#include "fixture.h"
#include "process.h"

namespace {

enum Colour {
  kBlack = 8, kBlue, kRed, kMagenta, kGreen, kCyan, kYellow, kWhite,
};

// A source picture being drawn: pixel (x, y) at y * width + x of the grid.
struct Canvas {
  Bytes grid = blankFullGrid();
  int byteWidth, lineCount;
  int width() const { return kPixelsPerByte * byteWidth; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width() && y < lineCount; }
  void set(int x, int y, int colour) {
    if (inside(x, y)) grid[pixelAt(x, y, width())] = static_cast<std::uint8_t>(colour);
  }
  int at(int x, int y) const { return grid[pixelAt(x, y, width())]; }
  void fill(int left, int top, int w, int h, int colour) {
    for (int y = top; y < top + h; y++)
      for (int x = left; x < left + w; x++) set(x, y, colour);
  }
  // A one-pixel frame around the rectangle's inside.
  void frame(int left, int top, int w, int h, int colour) {
    fill(left, top, w, 1, colour);
    fill(left, top + h - 1, w, 1, colour);
    fill(left, top, 1, h, colour);
    fill(left + w - 1, top, 1, h, colour);
  }
};

// The 4 by 4 ordered dither: a pixel takes the second colour when its
// threshold is below the level (0 to 16).
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

void dither(Canvas &c, int left, int top, int w, int h, int first, int second, int levelTop,
            int levelBottom) {
  for (int y = top; y < top + h; y++) {
    int level = levelTop + (levelBottom - levelTop) * (y - top) / (h > 1 ? h - 1 : 1);
    for (int x = left; x < left + w; x++)
      c.set(x, y, kBayer[y % 4][x % 4] < level ? second : first);
  }
}

// Pixels are twice as high as wide on the screen, so circles are drawn as
// ellipses of half the height: (dx / r)^2 + (2 dy / r)^2 <= 1.
bool inCircle(int dx, int dy, int r) { return dx * dx + 4 * dy * dy <= r * r; }

void disc(Canvas &c, int cx, int cy, int r, int colour) {
  for (int y = cy - r / 2 - 1; y <= cy + r / 2 + 1; y++)
    for (int x = cx - r - 1; x <= cx + r + 1; x++)
      if (inCircle(x - cx, y - cy, r)) c.set(x, y, colour);
}

// A ring one pixel wide: the disc's pixels with a neighbour outside it.
void ring(Canvas &c, int cx, int cy, int r, int colour) {
  for (int y = cy - r / 2 - 1; y <= cy + r / 2 + 1; y++)
    for (int x = cx - r - 1; x <= cx + r + 1; x++)
      if (inCircle(x - cx, y - cy, r) &&
          !(inCircle(x - cx - 1, y - cy, r) && inCircle(x - cx + 1, y - cy, r) &&
            inCircle(x - cx, y - cy - 1, r) && inCircle(x - cx, y - cy + 1, r)))
        c.set(x, y, colour);
}

// A 5 by 7 pixel font of the letters the pictures use.
struct Glyph {
  char letter;
  const char *rows[7];
};
constexpr Glyph kFont[] = {
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
};

// Text in the font, each font pixel sx by sy pixels, letters one font
// pixel apart, with a one-pixel outline around every stroke.
void outlinedText(Canvas &c, int left, int top, const std::string &text, int sx, int sy,
                  int ink, int outline) {
  Canvas strokes;
  strokes.byteWidth = c.byteWidth;
  strokes.lineCount = c.lineCount;
  strokes.grid.assign(strokes.grid.size(), 0);
  for (std::size_t i = 0; i < text.size(); i++)
    for (const Glyph &glyph : kFont)
      if (glyph.letter == text[i])
        for (int row = 0; row < 7; row++)
          for (int column = 0; column < 5; column++)
            if (glyph.rows[row][column] == '#')
              strokes.fill(left + (static_cast<int>(i) * 6 + column) * sx, top + row * sy, sx, sy,
                           1);
  for (int y = 0; y < c.lineCount; y++)
    for (int x = 0; x < c.width(); x++) {
      if (strokes.at(x, y)) {
        c.set(x, y, ink);
        continue;
      }
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
          if (strokes.inside(x + dx, y + dy) && strokes.at(x + dx, y + dy)) c.set(x, y, outline);
    }
}

// Windows in rows and columns: a one-pixel frame, a pane, a one-pixel
// cross of glazing bars.
void windows(Canvas &c, int left, int top, int columns, int rows, int w, int h, int gapX,
             int gapY, int frameColour, int pane) {
  for (int j = 0; j < rows; j++)
    for (int i = 0; i < columns; i++) {
      int x = left + i * (w + gapX), y = top + j * (h + gapY);
      c.fill(x, y, w, h, pane);
      c.frame(x, y, w, h, frameColour);
      c.fill(x + w / 2, y, 1, h, frameColour);
      c.fill(x, y + h / 2, w, 1, frameColour);
    }
}

Canvas street() {
  Canvas c{.byteWidth = 80, .lineCount = 200};
  dither(c, 0, 0, c.width(), 150, kBlue, kCyan, 0, 16);
  disc(c, 560, 34, 26, kYellow);
  ring(c, 560, 34, 32, kWhite);
  // The tall building, with a sign across its top.
  c.fill(60, 40, 260, 110, kRed);
  c.frame(60, 40, 260, 110, kBlack);
  c.fill(76, 46, 228, 20, kBlack);
  outlinedText(c, 84, 49, "OLD TOWN", 4, 2, kYellow, kRed);
  windows(c, 76, 74, 7, 3, 25, 16, 8, 7, kWhite, kBlack);
  // The low building, its windows framed in yellow, and a door.
  c.fill(360, 80, 180, 70, kMagenta);
  c.frame(360, 80, 180, 70, kBlack);
  windows(c, 374, 90, 4, 2, 29, 14, 12, 8, kYellow, kBlue);
  c.fill(440, 126, 21, 24, kBlack);
  c.frame(440, 126, 21, 24, kWhite);
  // The floor: a checkerboard whose squares widen and deepen towards the
  // front, from a vanishing line at the middle of the screen.
  for (int y = 150; y < 200; y++) {
    int row = y - 150, size = 4 + row / 3, band = row / (2 + row / 8);
    for (int x = 0; x < c.width(); x++) {
      int column = (x - 320 + 100 * size) / size;  // offset: never negative
      c.set(x, y, (column + band) % 2 == 0 ? kWhite : kBlack);
    }
  }
  return c;
}

Canvas sign() {
  Canvas c{.byteWidth = 40, .lineCount = 48};
  dither(c, 0, 0, c.width(), c.lineCount, kMagenta, kBlue, 2, 14);
  c.frame(0, 0, c.width(), c.lineCount, kWhite);
  outlinedText(c, 14, 4, "OLD", 6, 3, kWhite, kBlack);
  outlinedText(c, 130, 24, "TOWN", 6, 2, kYellow, kRed);
  outlinedText(c, 16, 30, "DOG", 2, 2, kCyan, kBlack);
  return c;
}

Canvas circles() {
  Canvas c{.byteWidth = 48, .lineCount = 96};
  dither(c, 0, 0, c.width(), c.lineCount, kBlack, kBlue, 0, 9);
  struct Circle {
    int x, y, r, colour;
    bool filled;
  };
  constexpr Circle shapes[] = {
      {60, 30, 40, kRed, true},      {60, 30, 46, kWhite, false}, {180, 50, 60, kYellow, false},
      {180, 50, 52, kYellow, false}, {180, 50, 20, kGreen, true}, {300, 28, 24, kCyan, true},
      {320, 70, 34, kMagenta, false}, {90, 76, 14, kWhite, true}, {240, 84, 9, kRed, true},
      {350, 20, 6, kWhite, false},
  };
  for (const Circle &s : shapes)
    (s.filled ? disc : ring)(c, s.x, s.y, s.r, s.colour);
  return c;
}

// Colour-8 outlines one pixel wide on colour-12 fields: the halving alone
// loses a lone 8 beside 12; the edge fix keeps it.
Canvas outlines() {
  Canvas c{.byteWidth = 36, .lineCount = 72};
  c.fill(0, 0, c.width(), c.lineCount, kGreen);
  outlinedText(c, 10, 4, "EDGE", 5, 2, kYellow, kBlack);
  for (int r : {10, 18, 26}) ring(c, 200, 24, r, kBlack);
  windows(c, 10, 26, 5, 2, 23, 12, 6, 6, kBlack, kGreen);
  for (int x = 180; x < 280; x += 7) c.fill(x, 44, 1, 24, kBlack);
  c.frame(0, 0, c.width(), c.lineCount, kBlack);
  return c;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 2) {
    std::fputs("Usage: make_example outfile\n", stderr);
    return 1;
  }
  std::vector<Bytes> records;
  Bytes leading(2 * kSectorSize, 0);
  std::string note =
      "Example archive: a leading block, then a street, a sign, circles, test patterns, and "
      "outlines in colour 8 on colour 12 at position 12.";
  std::copy(note.begin(), note.end(), leading.begin());
  records.push_back(leading);

  // Test patterns: sizes in bytes by lines, at positions 4 to 11 and 13 to 16.
  static const int sizes[][2] = {{40, 100}, {20, 50}, {64, 120}, {16, 16}, {80, 60}, {30, 90},
                                 {8, 8},    {50, 150}, {72, 40}, {24, 200}, {12, 60}, {1, 5}};
  int pattern = 0;
  for (int position = 1; position <= 16; position++) {
    Canvas c;
    int left, top;
    switch (position) {
      case 1: c = street(); left = 0; top = 0; break;
      case 2: c = sign(); left = 20; top = 120; break;
      case 3: c = circles(); left = 16; top = 40; break;
      case 12: c = outlines(); left = 22; top = 64; break;
      default: {
        c.byteWidth = sizes[pattern][0];
        c.lineCount = sizes[pattern][1];
        drawPattern(c.grid.data(), c.byteWidth, c.lineCount, position - 1,
                    static_cast<unsigned>(position));
        top = (position * 13) % (kGridRows - c.lineCount + 1);
        left = (position * 7) % (kScreenBytesPerLine - c.byteWidth + 1);
        pattern++;
      }
    }
    records.push_back(sourceRecord(screenAddressAt(left, top), c.byteWidth, c.lineCount,
                                   sourceBody(c.grid.data(), c.byteWidth, c.lineCount)));
  }
  writeFileBytes(argv[1], layoutArchive(records));
  return 0;
}

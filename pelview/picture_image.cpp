// Pictures as indexed images, and the pair cell and sheet layouts (their
// PNG files: png.cpp).
//
// Every image is a grid of inks: 0..7 the picture colours 8..15, then the
// sheet's background, text and the two lines of the frame; a PNG holds
// that table as its palette (4 bits a pixel), so nothing is ever turned
// into RGB.  How large a picture pixel is drawn (Aspect):
//
//   aspect    source pixel   packed pixel   full screen
//   screen    1 x 2          2 x 2          640 x 400 (the 4:3 display)
//   square    1 x 1          2 x 1          640 x 200
//   native    1 x 1          1 x 1          640 x 200, packed 320 x 200
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "picture_image.h"

// The glyphs of printable ASCII, 16 rows of 8 pixels each, leftmost pixel
// the highest bit (font_glyphs.cpp, made by make_font at build time).
extern const std::uint8_t kFontGlyphs[0x7F - 0x20][kGlyphHeight];

namespace {

constexpr char kSourceHeading[] = "source";
constexpr char kTargetHeading[] = "target";

IndexedImage blankImage(int width, int height, std::uint8_t ink) {
  IndexedImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), ink);
  return image;
}

std::uint8_t *rowOf(IndexedImage &image, int y) {
  return image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
}

void fillRect(IndexedImage &image, int left, int top, int width, int height, std::uint8_t ink) {
  for (int y = top; y < top + height; y++) std::fill_n(rowOf(image, y) + left, width, ink);
}

// Draws the picture's pixels at (left, top), each as a block of the scale.
void drawPicture(IndexedImage &canvas, int left, int top, const ArchiveRecord &picture,
                 PixelScale scale) {
  for (int y = 0; y < picture.height; y++) {
    const std::uint8_t *colors =
        picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width);
    std::uint8_t *row = rowOf(canvas, top + scale.y * y) + left;
    // Decoded and unpacked pixels are 8..15; the mask keeps any other
    // value inside the picture inks.
    for (int x = 0; x < picture.width; x++)
      std::fill_n(row + scale.x * x, scale.x, static_cast<std::uint8_t>((colors[x] - kBaseColor) & 7));
    for (int s = 1; s < scale.y; s++)
      std::copy_n(row, scale.x * picture.width, rowOf(canvas, top + scale.y * y + s) + left);
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The geometry of a pair cell (see picture_image.h).
struct CellGeometry {
  PixelScale sourceScale, targetScale;
  int sourceHalf, targetHalf;  // widths of the halves inside the frame
  int pictureHeight;           // height inside the frame
  int frameWidth, frameHeight;
  int width, height;
};

constexpr int kHeadingsTop = kGlyphHeight + kLineGap;
constexpr int kFrameTop = kHeadingsTop + kGlyphHeight + kLineGap;

CellGeometry cellGeometry(const ArchiveRecord &source, const ArchiveRecord &target,
                          Aspect aspect) {
  CellGeometry g;
  g.sourceScale = pixelScale(source.kind, aspect);
  g.targetScale = pixelScale(target.kind, aspect);
  g.sourceHalf = std::max(g.sourceScale.x * source.width, textWidth(kSourceHeading));
  g.targetHalf = std::max(g.targetScale.x * target.width, textWidth(kTargetHeading));
  g.pictureHeight = std::max(g.sourceScale.y * source.height, g.targetScale.y * target.height);
  if (g.pictureHeight == 0) g.pictureHeight = kEmptyHalfHeight;
  g.frameWidth = 3 * kFrameWidth + g.sourceHalf + g.targetHalf;
  g.frameHeight = 2 * kFrameWidth + g.pictureHeight;
  g.width = std::max(g.frameWidth, textWidth(pairCaption(source, target)));
  g.height = kFrameTop + g.frameHeight;
  return g;
}


}  // namespace

Palette digitalPalette() {
  Palette palette;
  for (int bits = 0; bits < 8; bits++) {
    std::uint8_t blue = bits & 1 ? 255 : 0;   // plane 0
    std::uint8_t red = bits & 2 ? 255 : 0;    // plane 1
    std::uint8_t green = bits & 4 ? 255 : 0;  // plane 2
    palette[static_cast<std::size_t>(bits)] = {red, green, blue};
  }
  return palette;
}

bool parsePalette(const std::string &text, Palette *palette) {
  constexpr std::size_t kColorDigits = 6;
  if (text.size() != 8 * kColorDigits + 7) return false;
  for (std::size_t k = 0; k < 8; k++) {
    std::size_t at = k * (kColorDigits + 1);
    if (k < 7 && text[at + kColorDigits] != ',') return false;
    for (std::size_t c = 0; c < 3; c++) {
      int high = hexDigit(text[at + 2 * c]);
      int low = hexDigit(text[at + 2 * c + 1]);
      if (high < 0 || low < 0) return false;
      (*palette)[k][c] = static_cast<std::uint8_t>(high * 16 + low);
    }
  }
  return true;
}

std::string paletteText(const Palette &palette) {
  std::string text;
  for (const auto &rgb : palette) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    if (!text.empty()) text += ',';
    text += colour;
  }
  return text;
}

InkTable inkTable(const Palette &palette) {
  InkTable inks;
  std::copy(palette.begin(), palette.end(), inks.begin());
  inks[kInkBackground] = kBackgroundRgb;
  inks[kInkText] = kTextRgb;
  inks[kInkFrameDark] = kFrameDarkRgb;
  inks[kInkFrameLight] = kFrameLightRgb;
  return inks;
}

PixelScale pixelScale(RecordKind kind, Aspect aspect) {
  int packed = kind == kPackedPicture ? 2 : 1;
  switch (aspect) {
    case kScreenAspect: return {packed, 2};
    case kSquarePixels: return {packed, 1};
    case kNativePixels: return {1, 1};
  }
  return {1, 1};
}

IndexedImage renderPicture(const ArchiveRecord &picture, Aspect aspect) {
  PixelScale scale = pixelScale(picture.kind, aspect);
  IndexedImage image = blankImage(scale.x * picture.width, scale.y * picture.height, kInkBackground);
  drawPicture(image, 0, 0, picture, scale);
  return image;
}

int textWidth(const std::string &text) { return kGlyphWidth * static_cast<int>(text.size()); }

void drawText(IndexedImage &image, int left, int top, const std::string &text, std::uint8_t ink) {
  for (std::size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) c = '?';
    const std::uint8_t *glyph = kFontGlyphs[c - 0x20];
    int x0 = left + kGlyphWidth * static_cast<int>(i);
    for (int row = 0; row < kGlyphHeight; row++) {
      std::uint8_t *line = rowOf(image, top + row);
      for (int column = 0; column < kGlyphWidth; column++)
        if (glyph[row] & (0x80 >> column)) line[x0 + column] = ink;
    }
  }
}

std::string pairCaption(const ArchiveRecord &source, const ArchiveRecord &target) {
  char text[128];
  std::snprintf(text, sizeof text, "picture %d at %d,%d: %dx%d, packed %dx%d%s", source.position,
                source.x, source.y, source.width, source.height, target.width, target.height,
                isEmptyPicture(source) && isEmptyPicture(target) ? " (empty)" : "");
  return text;
}

CellSize pairCellSize(const ArchiveRecord &source, const ArchiveRecord &target, Aspect aspect) {
  CellGeometry g = cellGeometry(source, target, aspect);
  return {g.width, g.height};
}

CellPictures drawPairCell(IndexedImage &canvas, int left, int top, const ArchiveRecord &source,
                          const ArchiveRecord &target, Aspect aspect) {
  CellGeometry g = cellGeometry(source, target, aspect);
  drawText(canvas, left, top, pairCaption(source, target), kInkText);
  int sourceLeft = left + kFrameWidth;
  int targetLeft = sourceLeft + g.sourceHalf + kFrameWidth;
  drawText(canvas, sourceLeft, top + kHeadingsTop, kSourceHeading, kInkText);
  drawText(canvas, targetLeft, top + kHeadingsTop, kTargetHeading, kInkText);

  // The frame: a dark outer line, two light ones, and a dark line around
  // each half, so that whatever colour a picture has at its edge, a line
  // of the other lightness runs beside it.
  int frameTop = top + kFrameTop;
  int inside = frameTop + kFrameWidth;
  fillRect(canvas, left, frameTop, g.frameWidth, g.frameHeight, kInkFrameDark);
  fillRect(canvas, left + 1, frameTop + 1, g.frameWidth - 2, g.frameHeight - 2, kInkFrameLight);
  for (int half : {0, 1}) {
    int x = half == 0 ? sourceLeft : targetLeft;
    int width = half == 0 ? g.sourceHalf : g.targetHalf;
    fillRect(canvas, x - 1, inside - 1, width + 2, g.pictureHeight + 2, kInkFrameDark);
    fillRect(canvas, x, inside, width, g.pictureHeight, kInkBackground);
  }
  drawPicture(canvas, sourceLeft, inside, source, g.sourceScale);
  drawPicture(canvas, targetLeft, inside, target, g.targetScale);
  return {{sourceLeft, inside, g.sourceScale.x * source.width, g.sourceScale.y * source.height},
          {targetLeft, inside, g.targetScale.x * target.width, g.targetScale.y * target.height}};
}

IndexedImage pairImage(const ArchiveRecord &source, const ArchiveRecord &target, Aspect aspect,
                       CellPictures *placed) {
  CellSize size = pairCellSize(source, target, aspect);
  IndexedImage image =
      blankImage(size.width + 2 * kCellMargin, size.height + 2 * kCellMargin, kInkBackground);
  CellPictures pictures = drawPairCell(image, kCellMargin, kCellMargin, source, target, aspect);
  if (placed != nullptr) *placed = pictures;
  return image;
}

std::vector<SheetPage> layoutSheets(const std::vector<CellSize> &cells) {
  std::vector<SheetPage> pages;
  int x = kCellMargin, y = kCellMargin, rowHeight = 0;
  for (std::size_t i = 0; i < cells.size(); i++) {
    const CellSize &cell = cells[i];
    if (x > kCellMargin && x + cell.width + kCellMargin > kMaxSheetSide) {  // a new row
      y += rowHeight + kCellMargin;
      x = kCellMargin;
      rowHeight = 0;
    }
    if (pages.empty() || y + cell.height + kCellMargin > kMaxSheetSide) {  // a new page
      pages.push_back({0, 0, {}});
      x = y = kCellMargin;
      rowHeight = 0;
    }
    SheetPage &page = pages.back();
    page.cells.push_back({static_cast<int>(i), x, y});
    x += cell.width + kCellMargin;
    rowHeight = std::max(rowHeight, cell.height);
    page.width = std::max(page.width, x);
    page.height = std::max(page.height, y + rowHeight + kCellMargin);
  }
  return pages;
}

Colormap pictureColormap(const Palette &palette) {
  return Colormap(palette.begin(), palette.end());
}

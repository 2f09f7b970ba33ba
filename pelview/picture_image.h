// pelview: Images (picture_image.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_reader.h"

// RGB values for colour indices 8..15, in index order.
using Palette = std::array<std::array<std::uint8_t, 3>, 8>;

// The 8-colour digital palette: plane 0 blue, plane 1 red, plane 2 green.
Palette digitalPalette();

// Parses eight RRGGBB values separated by commas.
bool parsePalette(const std::string &text, Palette *palette);
// The palette as --palette takes it: eight RRGGBB values separated by commas.
std::string paletteText(const Palette &palette);

// Every image is drawn in one table of colours: the eight picture colours
// (as picture colour - 8), then the sheet's own.
enum Ink : std::uint8_t {
  kInkBackground = 8,
  kInkText = 9,
  kInkFrameDark = 10,   // the frame is a dark and a light line, so that it
  kInkFrameLight = 11,  // stands apart from any colour a picture holds
  kInkCount = 12,
};
constexpr std::array<std::uint8_t, 3> kBackgroundRgb = {64, 64, 64};
constexpr std::array<std::uint8_t, 3> kTextRgb = {240, 240, 240};
constexpr std::array<std::uint8_t, 3> kFrameDarkRgb = {0, 0, 0};
constexpr std::array<std::uint8_t, 3> kFrameLightRgb = {255, 255, 255};

// The RGB colour of every ink under a picture palette.
using InkTable = std::array<std::array<std::uint8_t, 3>, kInkCount>;
InkTable inkTable(const Palette &palette);

struct IndexedImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // one ink per pixel, row by row
};

// How picture pixels become image pixels.  The 640x200 screen filled a 4:3
// display, so a source pixel was twice as high as wide.
enum Aspect {
  kScreenAspect,  // source pixel 1x2, packed pixel 2x2: 640x400 for a full screen
  kSquarePixels,  // source pixel 1x1, packed pixel 2x1
  kNativePixels,  // one image pixel per picture pixel (render only)
};

struct PixelScale {
  int x, y;
};
PixelScale pixelScale(RecordKind kind, Aspect aspect);

IndexedImage renderPicture(const ArchiveRecord &picture, Aspect aspect);

// Text, in the console font compiled in (font_glyphs.cpp, made at build time).
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;
int textWidth(const std::string &text);
void drawText(IndexedImage &image, int left, int top, const std::string &text, std::uint8_t ink);

// The layout of a pair cell:
//
//   caption              "picture 12 at 16,3: 32x12, packed 16x12"
//   headings             "source"        "target"
//   frame, source half,  frame, target half, frame
//
// Each half is as wide as its picture or its heading, whichever is wider;
// the cell is as wide as its frame or its caption.
constexpr int kFrameWidth = 4;     // dark, light, light, dark
constexpr int kCellMargin = 16;    // around the sheet and between cells
constexpr int kLineGap = 4;        // below the caption and below the headings
constexpr int kEmptyHalfHeight = kGlyphHeight;  // the frame of an empty pair
constexpr int kMaxSheetSide = 4096;

struct CellSize {
  int width, height;
};
CellSize pairCellSize(const ArchiveRecord &source, const ArchiveRecord &target, Aspect aspect);
// The caption of a pair, on its cell and on the review page alike.
std::string pairCaption(const ArchiveRecord &source, const ArchiveRecord &target);
// Where a picture was drawn into an image, in image pixels.
struct ImageRect {
  int left, top, width, height;
};
struct CellPictures {
  ImageRect source, target;
};
// Draws the cell with its top-left corner at (left, top); returns where
// the two pictures went.
CellPictures drawPairCell(IndexedImage &canvas, int left, int top, const ArchiveRecord &source,
                          const ArchiveRecord &target, Aspect aspect);
// One cell alone, with a margin around it: a pair file.  `placed`, where
// given, gets where its pictures are, for the review page to cut them out.
IndexedImage pairImage(const ArchiveRecord &source, const ArchiveRecord &target, Aspect aspect,
                       CellPictures *placed = nullptr);

// Sheet pages: cells in index order, in rows left to right, a page ending
// where the next row would pass kMaxSheetSide.
struct SheetCell {
  int pair;  // index into the caller's pairs
  int left, top;
};
struct SheetPage {
  int width, height;
  std::vector<SheetCell> cells;
};
std::vector<SheetPage> layoutSheets(const std::vector<CellSize> &cells);

// The palette of a PNG file, one RGB colour per ink used (at most 16).
using Colormap = std::vector<std::array<std::uint8_t, 3>>;
// A picture alone holds the eight picture inks only: its file's palette is
// exactly the eight colours, so that a paint program keeps them exact.
Colormap pictureColormap(const Palette &palette);

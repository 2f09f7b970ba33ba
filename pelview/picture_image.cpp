// Pictures as RGB images, the pair and sheet layouts, and PNG output.
//
// A source pixel is one 640th of a screen line and a packed pixel one
// 320th, so a packed picture is drawn with every pixel twice: a source
// picture and its conversion then come out the same size, and a pair shows
// what the reduction kept at the screen's own aspect.
#include <png.h>

#include <algorithm>
#include <cstring>

#include "pelview.h"

namespace {

constexpr int kDigitColumns = 3;
constexpr int kDigitRows = 5;
constexpr int kDigitAdvance = (kDigitColumns + 1) * kLabelScale;

// 3x5 cells per digit, row by row from the top, leftmost cell the highest
// of its row's three bits.
constexpr int kDigitCells[10] = {
    0b111'101'101'101'111, 0b010'110'010'010'111, 0b111'001'111'100'111, 0b111'001'111'001'111,
    0b101'101'111'001'001, 0b111'100'111'001'111, 0b111'100'111'101'111, 0b111'001'001'001'001,
    0b111'101'111'101'111, 0b111'101'111'001'111,
};

using Rgb = std::array<std::uint8_t, 3>;

RgbImage blankImage(int width, int height, const Rgb &color) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < image.rgb.size(); i += 3)
    std::copy(color.begin(), color.end(), image.rgb.begin() + static_cast<long>(i));
  return image;
}

void putPixel(RgbImage &image, int x, int y, const Rgb &color) {
  std::size_t at = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                        static_cast<std::size_t>(x));
  std::copy(color.begin(), color.end(), image.rgb.begin() + static_cast<long>(at));
}

void blit(RgbImage &canvas, const RgbImage &piece, int left, int top) {
  for (int y = 0; y < piece.height; y++)
    std::copy_n(piece.rgb.begin() + 3L * y * piece.width, 3 * piece.width,
                canvas.rgb.begin() + 3L * ((top + y) * static_cast<long>(canvas.width) + left));
}

int labelWidth(int number) {
  return static_cast<int>(std::to_string(number).size()) * kDigitAdvance;
}

void drawLabel(RgbImage &canvas, int number, int left, int top) {
  std::string digits = std::to_string(number);
  for (std::size_t i = 0; i < digits.size(); i++) {
    int cells = kDigitCells[digits[i] - '0'];
    for (int row = 0; row < kDigitRows; row++)
      for (int column = 0; column < kDigitColumns; column++) {
        int bit = (kDigitRows - 1 - row) * kDigitColumns + (kDigitColumns - 1 - column);
        if (!(cells >> bit & 1)) continue;
        for (int dy = 0; dy < kLabelScale; dy++)
          for (int dx = 0; dx < kLabelScale; dx++)
            putPixel(canvas, left + static_cast<int>(i) * kDigitAdvance + column * kLabelScale + dx,
                     top + row * kLabelScale + dy, kLabelColor);
      }
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

RgbImage renderPicture(const ArchiveRecord &picture, const Palette &palette) {
  int scale = picture.kind == kPackedPicture ? 2 : 1;
  RgbImage image = blankImage(scale * picture.width, picture.height, kBackground);
  for (int y = 0; y < picture.height; y++)
    for (int x = 0; x < picture.width; x++) {
      int color =
          picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                         static_cast<std::size_t>(x)];
      // Decoded and unpacked pixels are 8..15; the mask only keeps a
      // palette look-up inside the table whatever a record holds.
      const Rgb &rgb = palette[static_cast<std::size_t>(color - kBaseColor) & 7];
      for (int s = 0; s < scale; s++) putPixel(image, scale * x + s, y, rgb);
    }
  return image;
}

RgbImage composePair(const ArchiveRecord &source, const ArchiveRecord &target,
                     const Palette &palette) {
  RgbImage left = renderPicture(source, palette);
  RgbImage right = renderPicture(target, palette);
  RgbImage pair = blankImage(left.width + kPairGap + right.width,
                             std::max(left.height, right.height), kBackground);
  blit(pair, left, 0, 0);
  blit(pair, right, left.width + kPairGap, 0);
  return pair;
}

RgbImage composeSheet(const std::vector<RgbImage> &pairs, const std::vector<int> &positions) {
  // Rows are filled left to right and broken before a cell that would make
  // the row wider than two full-screen pairs.
  struct Cell {
    int left, top;
  };
  std::vector<Cell> cells;
  int x = kSheetMargin, y = kSheetMargin, rowHeight = 0, sheetWidth = 0;
  for (std::size_t i = 0; i < pairs.size(); i++) {
    int width = std::max(pairs[i].width, labelWidth(positions[i]));
    if (x > kSheetMargin && x + width > kSheetMargin + kSheetRowWidth) {
      y += rowHeight + kSheetMargin;
      x = kSheetMargin;
      rowHeight = 0;
    }
    cells.push_back({x, y});
    x += width + kSheetMargin;
    rowHeight = std::max(rowHeight, kLabelHeight + pairs[i].height);
    sheetWidth = std::max(sheetWidth, x);
  }
  RgbImage sheet = blankImage(sheetWidth, y + rowHeight + kSheetMargin, kBackground);
  for (std::size_t i = 0; i < pairs.size(); i++) {
    drawLabel(sheet, positions[i], cells[i].left, cells[i].top);
    blit(sheet, pairs[i], cells[i].left, cells[i].top + kLabelHeight);
  }
  return sheet;
}

bool writePng(const std::string &path, const RgbImage &image, std::string *error) {
  if (image.width <= 0 || image.height <= 0) {
    *error = path + ": an image of " + std::to_string(image.width) + " by " +
             std::to_string(image.height) + " pixels cannot be written";
    return false;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // The whole file is encoded in memory first, so that writing it is one
  // step of the safe output module; the bound is libpng's own.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::vector<std::uint8_t> encoded(size);
  bool done =
      png_image_write_to_memory(&png, encoded.data(), &size, 0, image.rgb.data(), 0, nullptr) != 0;
  if (!done) *error = path + ": " + png.message;
  png_image_free(&png);
  if (!done) return false;
  // Whatever stands under the name in the output folder (an old picture,
  // a hard link, a symbolic link, a FIFO) is replaced, never written
  // through.
  char message[kMessageBytes];
  if (!writeWholeOutput(path.c_str(), kReplaceLinks, encoded.data(), size, message,
                        sizeof message)) {
    *error = message;
    return false;
  }
  return true;
}

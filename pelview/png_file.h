// pelview: PNG files (png.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture_image.h"

// Writes an indexed-colour PNG as a new file that replaces whatever is at
// `path` but a folder; a symbolic link there is replaced, never followed.
bool writePng(const std::string &path, const IndexedImage &image, const Colormap &colors,
              std::string *error);
bool writePng(const std::string &path, const IndexedImage &image, const InkTable &inks,
              std::string *error);
// The PNG file's bytes alone, for a caller that records them before it
// writes them; `path` only names the file in a message.
struct EncodedPng {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};
bool encodePng(const std::string &path, const IndexedImage &image, const Colormap &colors,
               EncodedPng *encoded, std::string *error);

// A PNG file's pixels as RGBA, whatever way it stores them, and an indexed
// one's palette as it stands in the file.
struct PngPixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;      // 4 bytes a pixel, row by row
  bool indexed = false;
  std::vector<std::uint8_t> colormap;  // indexed: 4 bytes (RGBA) an entry
  std::size_t entries = 0;
};
// Reads the PNG at `path`; `checkSize` sees its width and height before the
// pixels are decoded and may refuse them with a message.  Otherwise false
// with a message naming the file: not a PNG, cut short or damaged.
bool readPng(const std::string &path,
             const std::function<bool(int, int, std::string *)> &checkSize, PngPixels *pixels,
             std::string *error);

// Whether the file begins with the PNG signature; whether a name ends in
// ".png", in any case.
bool isPngFile(const std::string &path);
bool endsWithPngSuffix(const std::string &name);

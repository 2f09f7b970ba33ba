// widen_lines: the touch-up of the demo, in place of a paint program.
//
//   widen_lines PICTURE.png COLOUR...
//
// Rewrites a native source PNG of render (1 by 1, the default palette)
// with every one-pixel vertical line of the colours given (8 to 15)
// widened to two: such a pixel, whose left and right neighbours both
// differ from it, gives its colour to the other pixel of its pair (x and
// x xor 1), the two source pixels that the halving makes one.  Prints how
// many pixels it changed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelview.h"

int main(int argc, char *argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: widen_lines PICTURE.png COLOUR...\n");
    return 1;
  }
  std::string path = argv[1], error;
  Palette palette = digitalPalette();
  bool widen[8] = {};
  for (int i = 2; i < argc; i++) {
    int colour = std::atoi(argv[i]);
    if (colour < kBaseColor || colour > kBaseColor + 7) {
      std::fprintf(stderr, "widen_lines: %s: not a colour from 8 to 15\n", argv[i]);
      return 1;
    }
    widen[colour - kBaseColor] = true;
  }
  PngPixels png;
  if (!readPng(path, [](int, int, std::string *) { return true; }, &png, &error)) {
    std::fprintf(stderr, "widen_lines: %s\n", error.c_str());
    return 1;
  }
  IndexedImage image;
  image.width = png.width;
  image.height = png.height;
  for (std::size_t i = 0; i < png.rgba.size(); i += 4) {
    std::size_t ink = 0;
    while (ink < palette.size() && !(palette[ink][0] == png.rgba[i] &&
                                     palette[ink][1] == png.rgba[i + 1] &&
                                     palette[ink][2] == png.rgba[i + 2]))
      ink++;
    if (ink == palette.size()) {
      std::fprintf(stderr, "widen_lines: %s: a colour outside the palette\n", path.c_str());
      return 1;
    }
    image.pixels.push_back(static_cast<std::uint8_t>(ink));
  }
  IndexedImage widened = image;
  int changed = 0;
  for (int y = 0; y < image.height; y++)
    for (int x = 1; x + 1 < image.width; x++) {
      const std::uint8_t *row = image.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width);
      if (!widen[row[x]] || row[x - 1] == row[x] || row[x + 1] == row[x]) continue;
      std::uint8_t &partner = widened.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                             static_cast<std::size_t>(x ^ 1)];
      if (partner != row[x]) {
        partner = row[x];
        changed++;
      }
    }
  if (!writePng(path, widened, pictureColormap(palette), &error)) {
    std::fprintf(stderr, "widen_lines: %s\n", error.c_str());
    return 1;
  }
  std::printf("widened the one-pixel lines of %s: %d pixels changed\n", path.c_str(), changed);
  return 0;
}

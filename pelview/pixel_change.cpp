// What the halving changed, pixel by pixel: see pixel_change.h.
#include "pixel_change.h"

#include <cstddef>

#include "picture.h"

namespace {

int colourAt(const PixelRows &picture, int x, int y) {
  return picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                        static_cast<std::size_t>(x)];
}

// Only the upper bounds are tested, so x and y must not be negative. A target 3 wide covers source
// columns 0 to 5; x = 6 halves to 3, which is outside.
bool insideTarget(const PixelRows &target, int x, int y) {
  return x / 2 < target.width && y < target.height;
}

}  // namespace

bool pixelChanged(const PixelRows &source, const PixelRows &target, int x, int y) {
  // Tested first, because colourAt checks no bounds and would read past the target's row.
  if (!insideTarget(target, x, y)) return true;
  return colourAt(source, x, y) != colourAt(target, x / 2, y);
}

int differenceInk(const PixelRows &source, const PixelRows &target, int x, int y) {
  int colour = colourAt(source, x, y);
  if (!pixelChanged(source, target, x, y)) return (colour - kBaseColor) & 7;
  if (insideTarget(target, x, y)) colour = colourAt(target, x / 2, y);
  // Source 9 over target 12 gives 8 + 4 = 12; the mask keeps the ink within 8..15.
  return kChangedInks + ((colour - kBaseColor) & 7);
}

long long countChangedPixels(const PixelRows &source, const PixelRows &target) {
  long long changed = 0;
  for (int y = 0; y < source.height; y++)
    for (int x = 0; x < source.width; x++)
      if (pixelChanged(source, target, x, y)) changed++;
  return changed;
}

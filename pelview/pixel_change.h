// pelview: What the halving changed, pixel by pixel (pixel_change.cpp).
//
// The one home of the rule, shared by compare (review.cpp: the change
// report and the difference pictures) and by the review page's editor,
// which gets it from pelmor's library built for WebAssembly
// (pelview/wasm/converter.cpp compiles this file too):
//
//   changed pixel   source pixel (x, y) whose colour differs from that of
//                   target pixel (x div 2, y); a target pixel outside the
//                   target picture differs from every colour
//
// and the ink of each source pixel in the difference picture, one of 16:
//
//   ink        pixel
//   0..7       unchanged: its colour - 8
//   8..15      changed: kChangedInks + the target's colour - 8, or its own
//              colour where the target pixel lies outside the target
//
// Plain functions over pixel rows, no containers and nothing of pelview
// beyond pelmor's picture constants, so that the wasm build compiles it.
#pragma once

#include <cstdint>

// A picture's colours, one byte a pixel, row by row: width * height bytes.
struct PixelRows {
  const std::uint8_t *pixels;
  int width, height;
};

constexpr int kChangedInks = 8;  // the first ink of a changed pixel

bool pixelChanged(const PixelRows &source, const PixelRows &target, int x, int y);
int differenceInk(const PixelRows &source, const PixelRows &target, int x, int y);
// The changed pixels of the whole source picture.
long long countChangedPixels(const PixelRows &source, const PixelRows &target);

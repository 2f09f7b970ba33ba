// Fuzz target: the planar encoder on any picture, from any plane table.
//
//   input byte  meaning
//   0           byteWidth, taken modulo 81 (0..80)
//   1           lineCount, taken modulo 201 (0..200)
//   2..         the picture's colours, 8 plus the low three bits of each
//               byte, row by row; missing pixels are colour 8
//
// The body is decoded from a plane table that holds what an earlier picture
// could have left: the input's bytes again, over and over.  It must give
// the picture back, every pixel, and the decoder must end exactly at the
// body's end: no code left over, none missing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fixture.h"
#include "pelmor.h"

namespace {

constexpr int kControlBytes = 2;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "fuzz_encode: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < kControlBytes) return 0;
  int byteWidth = data[0] % (kMaxByteColumns + 1);
  int lineCount = data[1] % (kGridRows + 1);
  std::size_t pixelCount = pixelAt(0, lineCount, kPixelsPerByte * byteWidth);
  Bytes picture(pixelCount, kBaseColor);
  for (std::size_t i = 0; i < pixelCount && kControlBytes + i < size; i++)
    picture[i] = static_cast<std::uint8_t>(kBaseColor + (data[kControlBytes + i] & 7));

  Bytes body = sourceBody(picture.data(), byteWidth, lineCount);
  if (body.size() > static_cast<std::size_t>(kMaxSourceBodyBytes))
    fail("the body is longer than any picture's can be");

  static PlaneTable table;
  for (int i = 0; i < kPlaneTableEntries; i++)
    table[i] = data[static_cast<std::size_t>(i) % size];
  DecodedBody decoded = decodeBody(body.data(), body.size(), byteWidth, lineCount, table);
  if (decoded.ended || decoded.rows != lineCount) fail("the body ends inside a row");
  if (decoded.used != body.size()) fail("the decoder leaves bytes of the body unread");
  if (decoded.picture != picture) fail("the body does not decode to the picture");
  return 0;
}

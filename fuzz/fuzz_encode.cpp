// Fuzz target: the planar encoder on any picture, from any plane table.
//
//   input byte  meaning
//   0           byteWidth, taken modulo 81 (0..80)
//   1           lineCount, taken modulo 201 (0..200)
//   2..         the picture's plane bytes, row by row, planes 0, 1 and 2
//               of byteWidth bytes each (as a body decodes them); missing
//               bytes are 0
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
  int width = kPixelsPerByte * byteWidth;
  static PlaneTable planes;
  std::size_t at = kControlBytes;
  for (int y = 0; y < lineCount; y++)
    for (int p = 0; p < kPlanes; p++)
      for (int x = 0; x < byteWidth; x++)
        planes[planeEntry(x, y, p)] = at < size ? data[at++] : 0;
  Bytes picture(pixelAt(0, lineCount, width));
  for (int y = 0; y < lineCount; y++)
    expandRow(planes, byteWidth, y, picture.data() + pixelAt(0, y, width));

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

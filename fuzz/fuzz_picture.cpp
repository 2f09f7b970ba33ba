// Fuzz target: the whole picture path of pelmor on one source body.
//
//   input byte  meaning
//   0           byteWidth, taken modulo 81 (0..80)
//   1           lineCount, taken modulo 201 (0..200)
//   2           bit 0: edgeFix
//   3           the value every plane table entry holds before decoding
//   4..         the source body
//
// The body is decoded, halved and packed row by row exactly as the driver
// does it, until the rows are done or the body ends; then the packed rows
// are unpacked again.  Whatever the body holds, every row must consist of
// colours 8 to 15 in exactly its width, and the packed body must unpack to
// exactly the halved rows, using every byte of itself.
//
// The rows start each run filled with 0, a value that no stage may write,
// and lie in buffers with room after them, so a stage that writes past a
// row or reads a pixel it did not fill shows up as a 0 in a checked place
// or in the comparison.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "fixture.h"
#include "pelmor.h"

namespace {

constexpr int kControlBytes = 4;

bool isColor(int v) { return v >= kBaseColor && v <= kBaseColor + 7; }

// Pixels 0..width-1 of the row must hold colours, the rest of the buffer
// its starting 0.
void checkRow(const std::uint8_t *row, int bufferSize, int width, int y, const char *stage) {
  for (int x = 0; x < bufferSize; x++)
    if (x < width ? !isColor(row[x]) : row[x] != 0) {
      std::fprintf(stderr, "fuzz_picture: %s: pixel %d at column %d of row %d (width %d)\n", stage,
                   row[x], x, y, width);
      std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < kControlBytes) return 0;
  int byteWidth = data[0] % (kMaxByteColumns + 1);
  int lineCount = data[1] % (kGridRows + 1);
  int edgeFix = data[2] & 1;
  int tableFill = data[3];
  int width = kPixelsPerByte * byteWidth;
  int halfWidth = width / 2;

  // The table of exactly the driver's size, and the body in a buffer of its
  // own exact size: the sanitizer reports any access past one of them.
  static PlaneTable table;
  static ByteReader in;
  std::fill(std::begin(table), std::end(table), tableFill);
  std::vector<std::uint8_t> body(data + kControlBytes, data + size);
  openMemoryReader(in, body.data(), body.size());

  static std::uint8_t sourceRow[kMaxSourceColumns + 64];
  static std::uint8_t halfRow[kMaxTargetColumns + 64];
  std::vector<std::uint8_t> halved;
  int rows = 0;
  for (; rows < lineCount; rows++) {
    decodeSourceRow(in, byteWidth, rows, table);
    if (in.ended) break;
    std::memset(sourceRow, 0, sizeof sourceRow);
    std::memset(halfRow, 0, sizeof halfRow);
    expandRow(table, byteWidth, rows, sourceRow);
    checkRow(sourceRow, static_cast<int>(sizeof sourceRow), width, rows, "decoded row");
    halveRow(sourceRow, width, halfRow, edgeFix);
    checkRow(halfRow, static_cast<int>(sizeof halfRow), halfWidth, rows, "half-width row");
    halved.insert(halved.end(), halfRow, halfRow + halfWidth);
  }
  if (readerPosition(in) > static_cast<long long>(body.size())) {
    std::fprintf(stderr, "fuzz_picture: the decoder read past the body\n");
    std::abort();
  }

  std::vector<std::uint8_t> packed = packToBytes(halved.data(), halfWidth, rows);
  std::vector<std::uint8_t> unpacked(halved.size() + 1, 0);
  std::size_t consumed = 0;
  UnpackResult result = unpackPackedPicture(packed.data(), packed.size(), halfWidth, rows,
                                            unpacked.data(), &consumed);
  if (result != kUnpackOk) {
    std::fprintf(stderr, "fuzz_picture: packed body does not unpack: %s\n",
                 unpackResultText(result));
    std::abort();
  }
  if (consumed != packed.size()) {
    std::fprintf(stderr, "fuzz_picture: unpacking used %zu of %zu packed bytes\n", consumed,
                 packed.size());
    std::abort();
  }
  if (unpacked.back() != 0 || !std::equal(halved.begin(), halved.end(), unpacked.begin())) {
    std::fprintf(stderr, "fuzz_picture: the packed rows do not unpack to the halved rows\n");
    std::abort();
  }
  return 0;
}

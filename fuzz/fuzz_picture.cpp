// Fuzz target: the whole picture path of pelmor on one source body.
//
//   input byte  meaning
//   0           byteWidth, taken modulo 81 (0..80)
//   1           lineCount, taken modulo 201 (0..200)
//   2           bit 0: edgeFix
//   3           the value every plane table entry holds before decoding
//   4..         the source body
//
// The body is decoded, halved and packed into memory exactly as the driver
// does it; then the packed body is unpacked again.  Whatever the body holds,
// the half-width picture must consist of colours 8 to 15 and the packed body
// must unpack to exactly that picture, using every byte of itself.
//
// The grids start each run filled with 0, a value that no stage may write, so
// a stage that writes outside the picture or reads a cell it did not fill
// shows up as a 0 in a checked area or in the comparison.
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

// Every cell of the picture area (columns 0..width-1, rows 0..lineCount-1)
// must hold a colour, every other cell of the grid its starting 0.  Columns
// are contiguous, so the cells outside are checked a stretch at a time.
void checkArea(const std::uint8_t *grid, int gridColumns, int width, int lineCount,
               const char *stage) {
  static const std::uint8_t zeros[kSourceGridCells] = {};
  auto fail = [&](int x, int y) {
    std::fprintf(stderr, "fuzz_picture: %s: cell %d at column %d, row %d (picture %d by %d)\n",
                 stage, grid[gridCell(x, y)], x, y, width, lineCount);
    std::abort();
  };
  for (int x = 0; x < width; x++) {
    const std::uint8_t *column = grid + gridCell(x, 0);
    for (int y = 0; y < lineCount; y++)
      if (!isColor(column[y])) fail(x, y);
    if (std::memcmp(column + lineCount, zeros, kGridRows - lineCount) != 0)
      for (int y = lineCount; y < kGridRows; y++)
        if (column[y] != 0) fail(x, y);
  }
  std::size_t rest = static_cast<std::size_t>(gridColumns - width) * kGridRows;
  if (std::memcmp(grid + gridCell(width, 0), zeros, rest) != 0)
    for (int x = width; x < gridColumns; x++)
      for (int y = 0; y < kGridRows; y++)
        if (grid[gridCell(x, y)] != 0) fail(x, y);
}

// Decodes the body from a read-only memory stream.  An empty body still
// needs a stream, and fmemopen wants at least one byte of buffer.
void decode(const std::uint8_t *body, std::size_t size, int byteWidth, int lineCount,
            ColorGrid grid, PlaneTable table) {
  static std::uint8_t empty[1];
  void *buffer = size > 0 ? const_cast<std::uint8_t *>(body) : empty;
  std::FILE *in = fmemopen(buffer, size > 0 ? size : 1, "rb");
  if (in == nullptr) std::abort();
  if (size == 0) std::fgetc(in);  // consume the stand-in byte: the body is empty
  decodeSourcePicture(in, byteWidth, lineCount, grid, table);
  std::fclose(in);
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

  // Buffers of exactly the driver's sizes: the sanitizer reports any access
  // past one of them.
  static std::uint8_t fullGrid[kSourceGridCells];
  static std::uint8_t halfGrid[kTargetGridCells];
  static std::uint8_t unpacked[kTargetGridCells];
  static PlaneTable table;
  std::memset(fullGrid, 0, sizeof fullGrid);
  std::memset(halfGrid, 0, sizeof halfGrid);
  std::memset(unpacked, 0, sizeof unpacked);
  std::fill(std::begin(table), std::end(table), tableFill);

  decode(data + kControlBytes, size - kControlBytes, byteWidth, lineCount, fullGrid, table);
  checkArea(fullGrid, kMaxSourceColumns, width, lineCount, "decoded grid");

  halveWidth(width, lineCount, halfGrid, fullGrid, edgeFix);
  checkArea(halfGrid, kMaxTargetColumns, halfWidth, lineCount, "half-width grid");

  std::vector<std::uint8_t> packed = packToBytes(halfGrid, halfWidth, lineCount);
  std::size_t consumed = 0;
  UnpackResult result = unpackPackedPicture(packed.data(), packed.size(), halfWidth, lineCount,
                                            unpacked, &consumed);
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
  // Cells outside the picture are 0 in both grids, so the whole grids agree.
  if (std::memcmp(unpacked, halfGrid, sizeof halfGrid) != 0) {
    for (int x = 0; x < kMaxTargetColumns; x++)
      for (int y = 0; y < kGridRows; y++)
        if (unpacked[gridCell(x, y)] != halfGrid[gridCell(x, y)]) {
          std::fprintf(stderr, "fuzz_picture: unpacked %d, half-width grid %d at column %d, row %d\n",
                       unpacked[gridCell(x, y)], halfGrid[gridCell(x, y)], x, y);
          std::abort();
        }
  }
  return 0;
}

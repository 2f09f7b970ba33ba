// Fuzz target: the unpacker of packed picture bodies, on arbitrary bytes.
//
//   input bytes  meaning
//   0..1         width, 16-bit little endian, signed (as a header field is read)
//   2..3         height, the same
//   4..          the body
//
// The unpacker must stay inside the body and the grid whatever they hold,
// say how many body bytes its rows took (never more than there are), and
// write only the picture area.  When it accepts a body, the picture holds
// colours 8 to 15 only, and packing that picture again gives a body that
// unpacks to the same picture: the two directions agree on every picture the
// unpacker can produce.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "pelmor.h"

namespace {

constexpr int kControlBytes = 4;
constexpr std::uint8_t kUntouched = 0;  // no colour: the unpacker never writes it

int signed16(const std::uint8_t *p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

// Cells outside the picture must be untouched whatever the result; inside it
// an accepted body leaves colours only.  Columns are contiguous, so the cells
// outside are checked a stretch at a time.
void checkGrid(const std::uint8_t *grid, int width, int height, bool accepted) {
  static const std::uint8_t untouched[kTargetGridCells] = {};
  auto fail = [&](const char *what, int x, int y) {
    std::fprintf(stderr, "fuzz_unpack: %s: cell %d at column %d, row %d (picture %d by %d)\n",
                 what, grid[gridCell(x, y)], x, y, width, height);
    std::abort();
  };
  for (int x = 0; x < width; x++) {
    const std::uint8_t *column = grid + gridCell(x, 0);
    for (int y = 0; accepted && y < height; y++)
      if (column[y] < kBaseColor || column[y] > kBaseColor + 7)
        fail("accepted picture holds no colour", x, y);
    if (std::memcmp(column + height, untouched, kGridRows - height) != 0)
      for (int y = height; y < kGridRows; y++)
        if (column[y] != kUntouched) fail("written outside the picture", x, y);
  }
  std::size_t rest = static_cast<std::size_t>(kMaxTargetColumns - width) * kGridRows;
  if (std::memcmp(grid + gridCell(width, 0), untouched, rest) != 0)
    for (int x = width; x < kMaxTargetColumns; x++)
      for (int y = 0; y < kGridRows; y++)
        if (grid[gridCell(x, y)] != kUntouched) fail("written outside the picture", x, y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < kControlBytes) return 0;
  int width = signed16(data);
  int height = signed16(data + 2);
  // The body in a buffer of its own exact size, so that a read past its end
  // is reported rather than landing in the rest of the fuzzer's input.
  std::vector<std::uint8_t> body(data + kControlBytes, data + size);
  static std::uint8_t grid[kTargetGridCells];
  static std::uint8_t again[kTargetGridCells];
  std::memset(grid, kUntouched, sizeof grid);
  std::memset(again, kUntouched, sizeof again);

  std::size_t consumed = 0;
  UnpackResult result =
      unpackPackedPicture(body.data(), body.size(), width, height, grid, &consumed);
  if (consumed > body.size()) {
    std::fprintf(stderr, "fuzz_unpack: %zu bytes consumed of a %zu-byte body\n", consumed,
                 body.size());
    std::abort();
  }
  bool accepted = result == kUnpackOk;
  // A picture too large for the grid is refused before anything is written.
  bool tooLarge = result == kUnpackTooLarge;
  checkGrid(grid, tooLarge ? 0 : width, tooLarge ? 0 : height, accepted);
  if (!accepted) return 0;

  std::vector<std::uint8_t> packed = packToBytes(grid, width, height);
  std::size_t againConsumed = 0;
  UnpackResult againResult =
      unpackPackedPicture(packed.data(), packed.size(), width, height, again, &againConsumed);
  if (againResult != kUnpackOk || againConsumed != packed.size() || std::memcmp(again, grid, sizeof grid) != 0) {
    std::fprintf(stderr, "fuzz_unpack: repacked picture (%d by %d) does not unpack to itself: %s\n",
                 width, height, unpackResultText(againResult));
    std::abort();
  }
  return 0;
}

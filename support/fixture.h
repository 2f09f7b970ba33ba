// Building source archives and source picture bodies from a compact
// description, for the tests, the example generator and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pelmor.h"

using Bytes = std::vector<std::uint8_t>;

// A 24-byte source picture header followed by its body.
Bytes sourceRecord(int screenAddress, int byteWidth, int lineCount, const Bytes &body);

struct PlacedBlock {
  int sector;  // 1-based; the block starts at (sector - 1) * 256
  Bytes bytes;
};

// An archive whose index holds the given entries (entry k is
// entries[k] & 0xFF, entries[k] >> 8; 0x4040 is the other terminator) and
// zero bytes after them, with each block at its sector, the gaps zero and
// `trailing` appended after the last block.
Bytes buildArchive(const std::vector<int> &entries, const std::vector<PlacedBlock> &blocks,
                   const Bytes &trailing = {});

// The usual layout: records[k] at consecutive sector-aligned places from
// sector 2 on, entry k its sector, entry N (N records) the sector after the
// last, then a terminator entry (0x0000 or 0x4040).  The last record is
// padded to a whole sector.
Bytes layoutArchive(const std::vector<Bytes> &records, int terminator = 0x4040);

// Pictures are their rows one after another: pixel (x, y) of a picture
// `width` pixels wide is byte y * width + x, the layout in which the stages
// hold a row and unpackPackedPicture fills a picture.  A source picture of
// byteWidth bytes is 8 * byteWidth pixels wide, its halved picture 4 *
// byteWidth.
constexpr std::size_t pixelAt(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

// Room for any source picture (640 x 200 pixels), colour 8 everywhere.
Bytes blankFullGrid();

// Codes the source picture (colours 8..15) of byteWidth bytes by lineCount
// lines as a source body that decodes back to exactly that picture whatever
// the plane table held before.  It uses every kind of code: runs,
// reference runs, plane copies, literals.
Bytes encodeSourceBody(const std::uint8_t *picture, int byteWidth, int lineCount);

// What decodeSourceRow and expandRow make of a body, row after row until
// the input ends: the picture (rows not decoded keep colour 8), how many
// rows were complete and how many body bytes were read.
struct DecodedBody {
  Bytes picture;
  int rows;
  std::size_t used;
  bool ended;  // the input ended inside a row
};
DecodedBody decodeBody(const std::uint8_t *body, std::size_t size, int byteWidth, int lineCount,
                       PlaneTable table);

// halveRow on every row of a picture `width` pixels wide.
Bytes halvePicture(const std::uint8_t *picture, int width, int lineCount, int edgeFix);

// A ByteSink that appends to the Bytes its context points to.
bool appendToBytes(void *context, const std::uint8_t *bytes, std::size_t size);

// The packed body of a half-width picture, encoded row by row into memory.
Bytes packToBytes(const std::uint8_t *pixels, int width, int height);

// Writes pattern number `kind` (any int; a dozen designs repeat) as the
// source picture of byteWidth bytes by lineCount lines.  `seed` varies it.
void drawPattern(std::uint8_t *picture, int byteWidth, int lineCount, int kind, unsigned seed);

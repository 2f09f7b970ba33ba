// Building source archives and source picture bodies from a compact
// description, for the tests, the example generator and the benchmarks; and
// running the library's own walks over archives in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelmor.h"
#include "target_archive.h"

using Bytes = std::vector<std::uint8_t>;

// The screen address of byte column `byteColumn` of screen line `line`,
// where screenPlace finds them again.
int screenAddressAt(int byteColumn, int line);

// A 24-byte source picture header followed by its body.
Bytes sourceRecord(int screenAddress, int byteWidth, int lineCount, const Bytes &body);

struct PlacedBlock {
  int sector;  // 1-based; the block starts at sectorStart(sector)
  Bytes bytes;
};

// An archive whose index holds the given entries (entry k is the sector
// entries[k]; 0x4040 is the other terminator) and zero bytes after them,
// with each block at its sector, the gaps zero and `trailing` appended after
// the last block.  Entries past the index's 128 are dropped.
Bytes buildArchive(const std::vector<int> &entries, const std::vector<PlacedBlock> &blocks,
                   const Bytes &trailing = {});

// The usual layout, written as pelmor writes its output: records[k] at
// consecutive sector-aligned places from sector 2 on, entry k its sector,
// entry N (N records) the sector after the last, then a terminator entry
// (0x0000 or 0x4040).  Every record, the last too, is padded to a whole
// sector; an empty one takes none.  With 127 records, entry 127 ends the
// last and no terminator follows.
Bytes layoutArchive(const std::vector<Bytes> &records, int terminator = 0x4040);

// The index of an archive in memory (zero bytes where the archive is
// shorter than its index).
SectorIndex archiveIndex(const Bytes &archive);

// The leading blocks a source may carry before its pictures, from none to
// one that is itself a packed picture record, for the tests of how a walk
// tells a leading block from a picture.
enum LeadingBlockKind {
  kNoLeadingBlock,              // record 0 is the first picture
  kEmptyLeadingBlock,           // no sectors: entry 1 names entry 0's sector
  kZeroLeadingBlock,            // two sectors of zero bytes, a packed picture of no pixels
  kTextLeadingBlock,            // textLeadingBlock(), which reads as no picture
  kPackedLeadingBlock,          // a packed picture of 4 by 2 pixels with its zero fill
  kUnfilledPackedLeadingBlock,  // the same picture with other bytes in place of the fill
};
// "no leading block", "an empty leading block" and so on.
const char *leadingBlockName(LeadingBlockKind kind);

// One sector of text, as leading blocks often hold.  Its size fields, read
// as a picture header, are far beyond the screen's, so it reads as no
// picture.
Bytes textLeadingBlock();

// A source archive laid out as layoutArchive lays it out (an empty leading
// block takes no sectors, so entry 1 names sector 2 as entry 0 does): the
// leading block of `kind`, records 1 to startNumber - 1 of 0x33 bytes,
// which a conversion from startNumber passes over, and then `pictures`.
Bytes sourceWithLeadingBlock(LeadingBlockKind kind, int startNumber,
                             const std::vector<Bytes> &pictures);

// The pictures of a source archive in memory as pelmor converts them, walked
// from `startNumber` on with the library's convertSourceArchive: each
// one's position, header, where its body starts in the archive and the
// packed record written for it (header and body, no fill).  A walk that
// stops on a fault keeps the pictures before it, with `complete` false and
// the walk's message in `fault`.
struct ConvertedPicture {
  int position;
  SourcePictureHeader source;
  std::size_t bodyOffset;
  Bytes record;
};
struct ConvertedArchive {
  std::vector<ConvertedPicture> pictures;
  bool complete;  // the walk ended without a fault
  std::string fault;
};
ConvertedArchive convertSourcePictures(const Bytes &archive, int startNumber, bool tovel);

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

// The library's source body of a picture (colours 8..15) of byteWidth bytes
// by lineCount lines, which decodes back to exactly that picture whatever
// the plane table held before.
Bytes sourceBody(const std::uint8_t *picture, int byteWidth, int lineCount);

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
Bytes halvePicture(const std::uint8_t *picture, int width, int lineCount, bool edgeFix);

// What write(out) puts through a writer into memory.
template <typename Write>
Bytes writtenBytes(Write write) {
  Bytes bytes;
  auto out = std::make_unique<ByteWriter>();
  openWriter(*out, appendToVector, &bytes);
  write(*out);
  flushWriter(*out);
  return bytes;
}

// The packed body alone of a half-width picture: the rows packPicture
// writes, without its header.
Bytes packToBytes(const std::uint8_t *pixels, int width, int height);

// Writes pattern number `kind` (any int; a dozen designs repeat) as the
// source picture of byteWidth bytes by lineCount lines.  `seed` varies it.
void drawPattern(std::uint8_t *picture, int byteWidth, int lineCount, int kind, unsigned seed);

// The target archive: its records' extents and places, its packed picture
// records, the picture pipeline that writes one, and the walk that reads
// them back.  The index is the sector archive's (sector_index.h).
//
// The converter's targets have a fixed shape, which the walk reads back:
//
//   start number 0   entries 0 to n-1 set and strictly increasing, the rest
//                    00 00
//   start number S   entry 0 sector 2 (the leading block), entries 1 to S-1
//                    00 00, entries S to S+n-1 strictly increasing from 2
//                    plus the leading block's sectors, the rest 00 00
//
// So, with k the first position after 0 whose entry is set, the index
// proves the start number in every shape but two (see readTargetShape).
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_stream.h"
#include "messages.h"
#include "picture.h"
#include "sector_archive.h"
#include "sector_index.h"

// ---- Records ------------------------------------------------------------------

// In a target index entry k is the first sector of the picture at position
// k, or 00 00.
//
// Where the target record whose entry names `sector` ends: at the next
// sector that any set entry of the index names (40 40 too, which is no
// terminator here), or at the end of the input (-1 when its length is
// unknown and no entry follows).  A source record's is sourceRecordEnd.
long long recordEnd(const SectorIndex &index, long sector, long long inputSize);

// Where the converter puts a record: at the next free sector, the first
// sector boundary at or after the end of what is written, with zero fill
// from the record's end to the next boundary, where the next record goes.
struct RecordPlace {
  long long at;    // the record's first byte
  long sector;     // the sector its entry names
  long long next;  // past its zero fill
};
// Places the record of `length` bytes at position `position` of a target
// written up to byte `written`.  False, with `fault` "record K would begin
// at sector S, past the last sector 65535 an index can name", when no entry
// can name its sector; `place` is set all the same.
bool placeRecord(int position, long long written, long long length, RecordPlace *place, char *fault,
                 std::size_t faultSize);

// ---- Packed picture records ---------------------------------------------------
//
//   offset  size  field
//   0       2     x       left edge in half-width pixels (signed)
//   2       2     y       top line (signed)
//   4       2     width   in half-width pixels
//   6       2     height  in lines
//   8       ..    packed body (packed.cpp), then zero fill to the sector's end

// The longest packed body of a row: one literal nibble per pixel, and a
// spare nibble; no code covers fewer pixels than it has nibbles.
constexpr int kMaxPackedRowBytes = kMaxTargetColumns / 2 + 1;
constexpr int kMaxPackedBodyBytes = kGridRows * kMaxPackedRowBytes;
constexpr int kMaxTargetPixels = kMaxTargetColumns * kGridRows;
constexpr int kPackedSizeOffset = 4;  // width and height, what an unpacker needs

PackedPictureHeader packedHeaderFor(const SourcePictureHeader &source);
void putWord16LE(int value, ByteWriter &out);
void writePackedHeader(ByteWriter &out, const PackedPictureHeader &header);
void writePackedPictureHeader(ByteWriter &out, const SourcePictureHeader &source);
// x and y as the signed values they were written from.
PackedPictureHeader readPackedHeader(const std::uint8_t *bytes);
// Zero fill up to the next sector boundary.
void padToSector(ByteWriter &out);

// ---- The picture pipeline -----------------------------------------------------

// In tovel mode the pictures at positions 11 to 14 keep their single
// colour-8 pixels beside colour 12.
constexpr int kFirstEdgeFixPosition = 11;
constexpr int kLastEdgeFixPosition = 14;
bool edgeFixApplies(int position, bool tovel);

// The picture whose header nextPicture has just read: its packed header and
// every row decoded, halved and packed, into `out` (no fill).  False, with
// the walk's fault set, when the body ends inside a row or cannot be read.
bool convertPicture(ArchiveWalk &walk, ByteWriter &out, bool edgeFix);
// The same conversion of a picture given as its pixels (8 * byteWidth by
// lineCount of `header`, row by row, colours 8..15), the form its decoded
// body takes: each row split into row y of `table` (splitRow, which leaves
// the plane bytes that decodeSourceRow would) and halved and packed by
// convertPicture's own loop.  `table` is a working table whose earlier
// content does not matter.  The editor's converter (pelview/wasm).
void convertPicturePixels(ByteWriter &out, const SourcePictureHeader &header,
                          const std::uint8_t *pixels, PlaneTable table, bool edgeFix);

// pelmor's conversion of a source archive, for the program, the viewer's
// proof and the tests alike: the walk from the start number on (beginWalk,
// the leading block, nextPicture), each picture converted by convertPicture
// with the edge fix where edgeFixApplies gives it.  What becomes of the
// records is the caller's:
struct ConversionSink {
  // Takes each picture's packed record (header and body, no fill) and,
  // with copyLeadingBlock, the leading block before them.
  ByteWriter *out;
  bool copyLeadingBlock;
  // When not null: called once the index is read and checked, before the
  // leading block, for what goes into `out` ahead of it.
  void (*beforeRecords)(void *context);
  // Called for each picture once its record is in `out`, from writer
  // position `start` on; the walk still holds its position and header.
  void (*perPicture)(void *context, const ArchiveWalk &walk, long long start);
  void *context;
};
// Begins `walk` over `in` at its current position and converts until the
// walk ends: kWalkEnd (walk.ending says why), or kWalkHeaderError or
// kWalkFault from the step that stopped it, with walk.fault set.
WalkStep convertSourceArchive(ArchiveWalk &walk, ByteReader &in, long long inputSize,
                              int startNumber, bool tovel, const ConversionSink &sink);

// A packed header and the rows of `pixels` (header.width by header.height,
// row by row, colours 8..15), as convertPicture writes them.
void packPicture(ByteWriter &out, const PackedPictureHeader &header, const std::uint8_t *pixels);

// ---- Reading a target ---------------------------------------------------------

// A start number that the reader is to find from the index.
constexpr int kDetectStart = -1;

// What the index alone says of the start number.  With k the first position
// after 0 whose entry is set:
//
//   entry 0 not sector 2                       start 0
//   entry k equal to entry 0                   start k, an empty leading block
//   k > 1                                      start k
//   k = 1, entry 1 after entry 0               start 0 or 1: ambiguous
//   no entry set after entry 0                 start 0 or 1: ambiguous
//
// (k = 1 with entry 1 before entry 0 names sector 1, which the walk refuses
// whichever start number it reads with; it is read with start 0.)
struct TargetShape {
  int startNumber;  // proven, or in the ambiguous shapes 0
  bool ambiguous;   // the other reading is otherStart
  int otherStart;
  // No entry set after entry 0: read as a leading block and no picture,
  // any start number from 1 on gives this index, and otherStart is 1.
  bool lone;
};
TargetShape readTargetShape(const SectorIndex &index);

// Everything a walk of one target archive keeps.  Positions from the start
// number on whose entries are set hold packed pictures; there is no
// terminator.  Each body is read into a buffer of the longest body with its
// fill and unpacked with the checking unpacker.
struct TargetWalk {
  ByteReader *in;
  long long inputSize;  // -1 when unknown
  SectorIndex index;
  int startNumber;
  // Set by a walk that found its start number: the index allowed another
  // reading, and record 0 did (or did not) read as a packed picture.
  bool ambiguous;
  int otherStart;
  bool lone;  // see TargetShape
  bool firstFits;
  int position;  // the picture in hand, or where the walk ended
  long sector;
  PackedPictureHeader header;
  std::size_t bodyLength;                   // body bytes the unpacker consumed
  std::uint8_t headerBytes[kPackedHeaderSize];
  std::uint8_t body[kMaxPackedBodyBytes + kSectorSize];
  std::uint8_t pixels[kMaxTargetPixels];    // width * height, row by row
  char fault[kMessageBytes];
};

// Reads the index and settles the start number: given (0 to 126, with the
// entries 1 to N-1 at 00 00 and, for N other than 0, entry 0 at sector 2),
// or with kDetectStart found by readTargetShape and, in its ambiguous
// shapes, by whether record 0 fits as a packed picture (it unpacks within
// its record, followed by zero fill to the sector's end).  kWalkReady, or
// kWalkFault with the fault set.
WalkStep beginTargetWalk(TargetWalk &walk, ByteReader &in, long long inputSize, int startNumber);
// With a start number other than 0: the leading block's length, from sector
// 2 up to the first picture's sector (or the end of the input).
long long targetLeadingBlockLength(const TargetWalk &walk);
// Moves to the next set entry and reads its picture: kWalkPicture, kWalkEnd
// after entry 127, or kWalkFault.
WalkStep nextPackedPicture(TargetWalk &walk);

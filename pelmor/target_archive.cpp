// The target archive: record extents and places, packed picture headers,
// the picture pipeline and the target walk.
//
//   step               checks                                     on failure
//   beginTargetWalk    the index is complete (256 bytes)          fault
//                      a start number given: entries 1 to N-1     fault
//                      00 00; N not 0: entry 0 sector 2
//   nextPackedPicture  sector of the entry at least 2             fault
//                      the record's first byte is in the input    fault
//                      the header's 8 bytes are there             fault
//                      at most 320 by 200 pixels, width a         fault
//                      multiple of 4
//                      the body unpacks (every code checked)      fault
//
// A read error anywhere is a fault.  Every fault names the record.
#include "target_archive.h"

#include <algorithm>
#include <cstdio>

#include "byte_stream.h"
#include "messages.h"
#include "picture.h"
#include "sector_archive.h"
#include "sector_index.h"
#include "stages.h"

// ---- Records ----------------------------------------------------------------------

long long recordEnd(const SectorIndex &index, long sector, long long inputSize) {
  // The false keeps entries 40 40 in the search: in a target they name the ordinary sector 16448
  // and bound a record like any other.
  return nextNamedStart(index, sector, false, inputSize);
}

// Only plans the record and writes nothing. With 600 bytes written and a record of 300 bytes, at
// is 768, sector is 4 and next is 1280. The place is filled in on failure too.
bool placeRecord(int position, long long written, long long length, RecordPlace *place, char *fault,
                 std::size_t faultSize) {
  place->at = sectorCeiling(written);
  place->sector = sectorAtOffset(place->at);
  place->next = sectorCeiling(place->at + length);
  char why[kMessageBytes];
  if (entryCanName(place->sector, false, why, sizeof why)) return true;
  return setFault(fault, faultSize, "record %d would begin at sector %ld, %s", position,
                  place->sector, why);
}

// ---- Packed picture records ---------------------------------------------------------

PackedPictureHeader packedHeaderFor(const SourcePictureHeader &source) {
  ScreenPlace place = screenPlace(source.screenAddress);
  PackedPictureHeader packed;
  packed.x = place.byteColumn * kHalfPixelsPerByte;
  packed.y = place.line;
  packed.width = kHalfPixelsPerByte * source.byteWidth;
  packed.height = source.lineCount;
  return packed;
}

// The masks keep the low 16 bits, so a negative coordinate goes out in two's complement: -4
// becomes FC FF, which readPackedHeader turns back into -4.
void putWord16LE(int value, ByteWriter &out) {
  putByte(out, value & 0xFF);
  putByte(out, (value & 0xFF00) >> 8);
}

void writePackedHeader(ByteWriter &out, const PackedPictureHeader &header) {
  putWord16LE(header.x, out);
  putWord16LE(header.y, out);
  putWord16LE(header.width, out);
  putWord16LE(header.height, out);
}

void writePackedPictureHeader(ByteWriter &out, const SourcePictureHeader &source) {
  writePackedHeader(out, packedHeaderFor(source));
}

// Coordinates are signed but sizes are not. FC FF as a width must read as 65532, which the size
// limit in readPackedRecord refuses; read as -4 it would pass both that limit and the
// multiple-of-4 test.
PackedPictureHeader readPackedHeader(const std::uint8_t *bytes) {
  auto word16 = [bytes](int at) { return bytes[at] | bytes[at + 1] << 8; };
  PackedPictureHeader header;
  header.x = static_cast<std::int16_t>(word16(0));
  header.y = static_cast<std::int16_t>(word16(2));
  header.width = word16(kPackedSizeOffset);
  header.height = word16(kPackedSizeOffset + 2);
  return header;
}

void padToSector(ByteWriter &out) {
  // The end is fixed before the first zero is written. A writer at 600 gets 168 zeros up to 768,
  // and one already on a boundary gets none.
  for (long long i = writerPosition(out), end = sectorCeiling(i); i < end; i++) putByte(out, 0);
}

// ---- The picture pipeline -----------------------------------------------------------

bool edgeFixApplies(int position, bool tovel) {
  // Both ends of the range count. The position is the picture's place in the index, not how many
  // pictures have been converted so far.
  return tovel && position >= kFirstEdgeFixPosition && position <= kLastEdgeFixPosition;
}

namespace {

// The per-row loop of a conversion, whatever the rows come from: the packed
// header, then row after row put into row y of `table` by fillRow (false
// stops the loop) and halved and packed from there.  Each caller's fillRow
// is inlined into its own copy of the loop.
template <typename FillRow>
bool packSourceRows(ByteWriter &out, const SourcePictureHeader &header, const PlaneTable table,
                    bool edgeFix, FillRow fillRow) {
  writePackedPictureHeader(out, header);
  for (int y = 0; y < header.lineCount; y++) {
    // By the time a row fails, the header and the rows before it are already in the output, so
    // false means a partial record was written.
    if (!fillRow(y)) return false;
    halveAndPackRow(out, table, header.byteWidth, y, edgeFix);
  }
  return true;
}

}  // namespace

bool convertPicture(ArchiveWalk &walk, ByteWriter &out, bool edgeFix) {
  // The row number is ignored because readPlaneRow keeps its own count in walk.row. The two agree
  // only if no row has been read since the picture's header.
  return packSourceRows(out, walk.header, walk.table, edgeFix,
                        [&walk](int) { return readPlaneRow(walk); });
}

void convertPicturePixels(ByteWriter &out, const SourcePictureHeader &header,
                          const std::uint8_t *pixels, PlaneTable table, bool edgeFix) {
  // Rows lie one after another without padding, 8 * byteWidth bytes each. This fillRow cannot
  // fail, so the result of packSourceRows is not looked at.
  std::size_t width = static_cast<std::size_t>(kPixelsPerByte * header.byteWidth);
  packSourceRows(out, header, table, edgeFix, [&](int y) {
    splitRow(pixels + static_cast<std::size_t>(y) * width, header.byteWidth, y, table);
    return true;
  });
}

WalkStep convertSourceArchive(ArchiveWalk &walk, ByteReader &in, long long inputSize,
                              int startNumber, bool tovel, const ConversionSink &sink) {
  WalkStep step = beginWalk(walk, in, inputSize, startNumber);
  // An index that fails its checks returns before any callback runs or any byte is written.
  if (step != kWalkReady) return step;
  if (sink.beforeRecords != nullptr) sink.beforeRecords(sink.context);
  // With a start number the leading block is passed even when it is not copied, since passing it
  // also checks that it is complete. With start number 0 there is none: record 0 is a picture.
  if (startNumber != 0 && !passLeadingBlock(walk, sink.copyLeadingBlock ? sink.out : nullptr))
    return kWalkFault;
  while ((step = nextPicture(walk)) == kWalkPicture) {
    // Taken before the header is written, so perPicture learns where the record begins. The loop
    // itself neither pads to a sector nor sets an index entry, so start is wherever the previous
    // callback left the writer.
    long long start = writerPosition(*sink.out);
    if (!convertPicture(walk, *sink.out, edgeFixApplies(walk.position, tovel))) return kWalkFault;
    sink.perPicture(sink.context, walk, start);
  }
  // The step is whatever stopped the loop: kWalkEnd after a complete run, otherwise the error
  // nextPicture met.
  return step;
}

// Writes the header as given, with no conversion from a screen address. The width must be at most
// 320, as encodePackedRow requires, and the pixels lie row after row, width bytes each.
void packPicture(ByteWriter &out, const PackedPictureHeader &header, const std::uint8_t *pixels) {
  writePackedHeader(out, header);
  for (int y = 0; y < header.height; y++)
    encodePackedRow(out, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(header.width),
                    header.width);
}

// ---- Reading a target ---------------------------------------------------------------

TargetShape readTargetShape(const SectorIndex &index) {
  TargetShape shape{};  // start number 0, no other reading
  if (entrySector(index, 0) != kFirstRecordSector) return shape;
  // k becomes the first entry after entry 0 that names a sector, or 128 when there is none.
  int k = 1;
  while (k < kIndexEntries && !isEntrySet(index, k)) k++;
  // Two shapes read both ways. Entry 0 alone is either one picture or a leading block with no
  // pictures; entries 2, 5 are either pictures 0 and 1 or a leading block followed by picture 1.
  // The index cannot decide, so beginTargetWalk tries record 0.
  if (k == kIndexEntries || (k == 1 && entrySector(index, 1) > entrySector(index, 0))) {
    shape.ambiguous = true;
    shape.otherStart = 1;
    shape.lone = k == kIndexEntries;
    return shape;
  }
  // Entries 2, 2 mean an empty leading block, with picture 1 starting where it would have been:
  // start number 1. Entries 2, 0, 0, 9 have the gap a start number leaves: start number 3.
  if (entrySector(index, k) == entrySector(index, 0) || k > 1) shape.startNumber = k;
  return shape;
}

namespace {

// Reads and unpacks the picture at `position` into the walk.  With
// `strict` it must also end within its record and be followed by the zero
// fill the converter writes: whether record 0 fits as a packed picture.
bool readPackedRecord(TargetWalk &walk, int position, bool strict) {
  ByteReader &in = *walk.in;
  long sector = entrySector(walk.index, position);
  if (sector < kFirstRecordSector)
    return setFault(walk.fault, sizeof walk.fault,
                    "record %d: bad sector number %ld (sector 1 is the index)", position, sector);
  long long start = sectorStart(sector);
  // A failed seek counts as zero bytes. The read error test has to come before the tests on got,
  // or an unreadable input would be reported as a sector past the end.
  std::size_t got = seekReader(in, start) ? readBytes(in, walk.headerBytes, kPackedHeaderSize) : 0;
  if (readFailed(in, walk.fault, sizeof walk.fault)) return false;
  if (got == 0) {
    if (walk.inputSize >= 0)
      return setFault(walk.fault, sizeof walk.fault,
                      "record %d: sector %ld lies past the end of the file (%lld bytes)", position,
                      sector, walk.inputSize);
    return setFault(walk.fault, sizeof walk.fault,
                    "record %d: sector %ld lies past the end of the input", position, sector);
  }
  if (got < kPackedHeaderSize)
    return setFault(walk.fault, sizeof walk.fault,
                    "record %d: picture header truncated: the file ends at byte %lld", position,
                    start + static_cast<long long>(got));
  PackedPictureHeader header = readPackedHeader(walk.headerBytes);
  if (header.width > kMaxTargetColumns || header.height > kGridRows)
    return setFault(walk.fault, sizeof walk.fault,
                    "record %d: picture too large: %d by %d pixels, at most %d by %d", position,
                    header.width, header.height, kMaxTargetColumns, kGridRows);
  // Every packed picture is four pixels per source byte wide.
  if (header.width % kHalfPixelsPerByte != 0)
    return setFault(walk.fault, sizeof walk.fault, "record %d: width %d is not a multiple of %d",
                    position, header.width, kHalfPixelsPerByte);

  // The read does not stop at the record's end and may take in the records after it. The body's
  // true length is known only from consumed, once the rows are unpacked.
  std::size_t size = readBytes(in, walk.body, sizeof walk.body);
  if (readFailed(in, walk.fault, sizeof walk.fault)) return false;
  std::size_t consumed = 0;
  UnpackResult result =
      unpackPackedPicture(walk.body, size, header.width, header.height, walk.pixels, &consumed);
  if (result != kUnpackOk)
    return setFault(walk.fault, sizeof walk.fault,
                    "record %d: packed body (%d by %d pixels) bad at body byte %zu: %s", position,
                    header.width, header.height, consumed, unpackResultText(result));
  if (strict) {
    // For sector 2 with 100 body bytes, end is 364 and the sector ends at 512, so body bytes 100
    // to 247 must be zero, or as many of them as were read. These two refusals set no fault text;
    // the caller that asks for strict clears the fault anyway.
    long long end = start + kPackedHeaderSize + static_cast<long long>(consumed);
    long long limit = recordEnd(walk.index, sector, walk.inputSize);
    if (limit >= 0 && end > limit) return false;
    std::size_t fillEnd =
        std::min(size, static_cast<std::size_t>(sectorCeiling(end) - end) + consumed);
    for (std::size_t i = consumed; i < fillEnd; i++)
      if (walk.body[i] != 0) return false;
  }
  // Set only on success. After a failure the header bytes, body and pixels may already belong to
  // the failed record while these fields still describe an earlier one.
  walk.position = position;
  walk.sector = sector;
  walk.header = header;
  walk.bodyLength = consumed;
  return true;
}

}  // namespace

WalkStep beginTargetWalk(TargetWalk &walk, ByteReader &in, long long inputSize, int startNumber) {
  walk.in = &in;
  walk.inputSize = inputSize;
  walk.ambiguous = false;
  walk.otherStart = 0;
  walk.lone = false;
  walk.firstFits = false;
  walk.sector = 0;
  walk.bodyLength = 0;
  walk.fault[0] = '\0';
  std::size_t got = seekReader(in, 0) ? readBytes(in, walk.index.bytes, kIndexBytes) : 0;
  if (readFailed(in, walk.fault, sizeof walk.fault)) return kWalkFault;
  if (got < static_cast<std::size_t>(kIndexBytes)) {
    setFault(walk.fault, sizeof walk.fault,
             "truncated archive: %zu bytes, shorter than its %d-byte index", got, kIndexBytes);
    return kWalkFault;
  }

  if (startNumber == kDetectStart) {
    TargetShape shape = readTargetShape(walk.index);
    startNumber = shape.startNumber;
    if (shape.ambiguous) {
      walk.ambiguous = true;
      walk.lone = shape.lone;
      // The contents settle what the index leaves open. If record 0 fits as a picture, the start
      // number is 0 and otherStart keeps the other reading; if not, the start number is 1 and
      // otherStart is 0. ambiguous stays true in both cases.
      walk.firstFits = readPackedRecord(walk, 0, true);
      startNumber = walk.firstFits ? 0 : shape.otherStart;
      walk.otherStart = walk.firstFits ? shape.otherStart : 0;
      // A trial that does not fit is an answer, not a fault of the archive, so its message is
      // dropped.
      walk.fault[0] = '\0';
    }
  } else if (startNumber != 0) {
    // The converter leaves the entries before the start number at 00 00.
    for (int k = 1; k < startNumber; k++)
      if (isEntrySet(walk.index, k)) {
        setFault(walk.fault, sizeof walk.fault,
                 "record %d: entry %d is sector %ld, but with start number %d the entries 1 to "
                 "%d are 00 00; this archive's pictures begin at position %d",
                 k, k, entrySector(walk.index, k), startNumber, startNumber - 1, k);
        return kWalkFault;
      }
    long sector = entrySector(walk.index, 0);
    if (sector != kFirstRecordSector) {
      setFault(walk.fault, sizeof walk.fault,
               "record 0: entry 0 is sector %ld, but a leading block (record 0 when a start "
               "number is given) begins at sector %d",
               sector, kFirstRecordSector);
      return kWalkFault;
    }
  }
  walk.startNumber = startNumber;
  // Also overwrites the position a successful trial stored, so that record 0 is read again as the
  // walk's first picture. Start number 0 gives -1 here.
  walk.position = startNumber - 1;  // nextPackedPicture moves on first
  return kWalkReady;
}

long long targetLeadingBlockLength(const TargetWalk &walk) {
  long long start = sectorStart(kFirstRecordSector);
  long long end = walk.inputSize;
  // nextNamedStart would not do here: it skips starts equal to the block's own, but a picture at
  // sector 2 must give length 0. With start number 1 and entries 2, 5 the block is 1024 - 256 =
  // 768 bytes. If neither an entry nor the input's length gives an end, the result is 0.
  for (int k = walk.startNumber; k < kIndexEntries; k++)
    if (isEntrySet(walk.index, k) && (end < 0 || sectorStart(entrySector(walk.index, k)) < end))
      end = sectorStart(entrySector(walk.index, k));
  return end > start ? end - start : 0;
}

WalkStep nextPackedPicture(TargetWalk &walk) {
  int k = walk.position + 1;
  while (k < kIndexEntries && !isEntrySet(walk.index, k)) k++;
  // Stored before the read, so after a fault position names the bad record and a further call goes
  // on to the one after it. Empty entries are skipped and do not end the walk; it ends at position
  // 128, and must not be moved on from there.
  walk.position = k;
  if (k == kIndexEntries) return kWalkEnd;
  return readPackedRecord(walk, k, false) ? kWalkPicture : kWalkFault;
}

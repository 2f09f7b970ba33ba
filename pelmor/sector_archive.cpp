// Sector archive: record headers, the walk of a source archive and its
// edit.
//
// An archive is a file of 256-byte sectors whose sector 1 is the index
// (sector_index.h).  In a source archive an entry 00 00 or 40 40 is a
// terminator; record k is a picture only when entry k+1 is no terminator
// (entry k+1 marks its end).
// With a start number other than 0, record 0 (at sector 2, up to the sector
// of entry 1) is a leading block that is carried over unchanged.
//
// Source picture record             Target picture record
//   0  2  screenAddress, high first   0  2  x       = (d mod 80) * 4
//   2  1  byteWidth (8 pixels each)   2  2  y       = d div 80
//   3  1  lineCount                   4  2  width   = 4 * byteWidth
//   4 20  not read                    6  2  height  = lineCount
//  24  .. planar body                 8  .. packed body, then zero fill
//                                           to the next sector boundary
//
// with d = screenAddress - 0xC000 (80 bytes per screen line), division
// truncated toward zero, every target field 16 bits little-endian.
#include "sector_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "byte_stream.h"
#include "messages.h"
#include "picture.h"
#include "sector_index.h"
#include "stages.h"

HeaderRead readSourcePictureHeader(ByteReader &in, SourcePictureHeader *header) {
  int first = readByte(in);
  if (first == kEndOfInput) return kHeaderEnd;
  int second = readByte(in);
  int width = readByte(in);
  int lines = readByte(in);
  if (second == kEndOfInput || width == kEndOfInput || lines == kEndOfInput)
    return kHeaderTruncated;
  header->screenAddress = first * 256 + second;
  header->byteWidth = width;
  header->lineCount = lines;
  // The unused bytes are passed over, not read: a record may end inside
  // them, and the body read then meets the end of the input.
  if (!seekReader(in, readerPosition(in) + kSourceHeaderUnused)) return kHeaderTruncated;
  return kHeaderOk;
}

ScreenPlace screenPlace(int screenAddress) {
  int d = screenAddress - kScreenBase;
  return {d % kScreenBytesPerLine, d / kScreenBytesPerLine};
}

// ---- The walk ---------------------------------------------------------------
//
//   step                 checks                                   on failure
//   beginWalk            the index is complete (256 bytes)        fault
//                        start number not 0: entry 0 = 02 00      header error
//   passLeadingBlock     the input holds sectors 2 up to entry 1  fault
//   nextPicture          entry k + 1 a terminator, k = 127        end
//                        sector of entry k at least 2             fault
//                        the input reaches the record's first     end (past
//                        byte                                     the input)
//                        the header's first 4 bytes are there     fault
//                        at most 80 bytes by 200 lines            fault
//   readPictureRow       the row's codes are all there            fault
//
// A read error anywhere is a fault.

WalkStep beginWalk(ArchiveWalk &walk, ByteReader &in, long long inputSize, int startNumber) {
  walk.in = &in;
  walk.inputSize = inputSize;
  walk.startNumber = startNumber;
  walk.position = startNumber - 1;  // nextPicture moves on first
  walk.sector = 0;
  walk.row = 0;
  walk.fault[0] = '\0';
  int read = 0;
  for (int i = 0; i < kIndexBytes; i++) {
    int byte = readByte(in);
    if (byte != kEndOfInput) read++;
    walk.index.bytes[i] = static_cast<std::uint8_t>(byte);
  }
  if (readFailed(*walk.in, walk.fault, sizeof walk.fault)) return kWalkFault;
  if (read < kIndexBytes) {
    setFault(walk.fault, sizeof walk.fault,
             "truncated archive: %d bytes, shorter than its %d-byte index", read, kIndexBytes);
    return kWalkFault;
  }
  if (startNumber != 0 && entrySector(walk.index, 0) != kFirstRecordSector) {
    setFault(walk.fault, sizeof walk.fault,
             "entry 0 is sector %ld; with a start number other than 0 the leading block must "
             "begin at sector %d",
             entrySector(walk.index, 0), kFirstRecordSector);
    return kWalkHeaderError;
  }
  return kWalkReady;
}

long long leadingBlockLength(const ArchiveWalk &walk) {
  long long start = sectorStart(entrySector(walk.index, 0));
  long long end = sectorStart(entrySector(walk.index, 1));
  return end > start ? end - start : 0;
}

bool passLeadingBlock(ArchiveWalk &walk, ByteWriter *out) {
  ByteReader &in = *walk.in;
  long long start = sectorStart(entrySector(walk.index, 0));
  long long length = leadingBlockLength(walk);
  if (!seekReader(in, start))
    return setFault(walk.fault, sizeof walk.fault, "cannot seek to the leading block");
  long long got;
  if (out != nullptr) {
    got = copyBytes(in, *out, length);
  } else if (walk.inputSize >= 0) {
    // Passed over, the block is whole when the input reaches its end.  It
    // starts at sector 2, right after the index, which was read in full.
    got = std::min(length, walk.inputSize - start);
  } else {
    // An input of unknown length (a pipe, which seeks only within the bytes
    // in hand) is read through.
    got = 0;
    while (got < length && readByte(in) != kEndOfInput) got++;
  }
  if (readFailed(*walk.in, walk.fault, sizeof walk.fault)) return false;
  if (got < length)
    return setFault(walk.fault, sizeof walk.fault,
                    "record 0: leading block truncated: it ends at byte %lld, the input at "
                    "byte %lld",
                    start + length, start + got);
  return true;
}

WalkStep nextPicture(ArchiveWalk &walk) { return pictureAt(walk, walk.position + 1); }

WalkStep pictureAt(ArchiveWalk &walk, int k) {
  walk.position = k;
  walk.row = 0;
  // Entry 127 has no entry after it to end its record, so the walk stops
  // there as at a terminator.
  if (k + 1 >= kIndexEntries) {
    walk.ending = kEndLastEntry;
    return kWalkEnd;
  }
  if (isTerminatorEntry(walk.index, k + 1)) {
    walk.ending = kEndTerminator;
    return kWalkEnd;
  }
  walk.sector = entrySector(walk.index, k);
  if (walk.sector < kFirstRecordSector) {
    setFault(walk.fault, sizeof walk.fault,
             "record %d: bad sector number %ld (sector 1 is the index)", k, walk.sector);
    return kWalkFault;
  }
  if (!seekReader(*walk.in, sectorStart(walk.sector))) {
    setFault(walk.fault, sizeof walk.fault, "record %d: cannot seek to sector %ld", k, walk.sector);
    return kWalkFault;
  }
  HeaderRead read = readSourcePictureHeader(*walk.in, &walk.header);
  if (readFailed(*walk.in, walk.fault, sizeof walk.fault)) return kWalkFault;
  if (read == kHeaderEnd) {
    walk.ending = kEndPastInput;
    return kWalkEnd;
  }
  if (read == kHeaderTruncated) {
    setFault(walk.fault, sizeof walk.fault, "record %d: picture header truncated", k);
    return kWalkFault;
  }
  if (walk.header.byteWidth > kMaxByteColumns || walk.header.lineCount > kGridRows) {
    setFault(walk.fault, sizeof walk.fault,
             "record %d: picture too large: %d bytes by %d lines, at most %d by %d", k,
             walk.header.byteWidth, walk.header.lineCount, kMaxByteColumns, kGridRows);
    return kWalkFault;
  }
  return kWalkPicture;
}

bool readPlaneRow(ArchiveWalk &walk) {
  decodeSourceRow(*walk.in, walk.header.byteWidth, walk.row, walk.table);
  if (walk.in->ended) {
    if (readFailed(*walk.in, walk.fault, sizeof walk.fault)) return false;
    return setFault(walk.fault, sizeof walk.fault,
                    "record %d: picture body truncated (%d bytes by %d lines)", walk.position,
                    walk.header.byteWidth, walk.header.lineCount);
  }
  walk.row++;
  return true;
}

bool readPictureRow(ArchiveWalk &walk, std::uint8_t *colors) {
  if (!readPlaneRow(walk)) return false;
  expandRow(walk.table, walk.header.byteWidth, walk.row - 1, colors);
  return true;
}

// ---- What an archive's records say of its start number ---------------------
//
// A start number is the user's word on whether record 0 is a leading block.
// The archive can say something of it too:
//
//   record 0 is a leading block    entry 0 is sector 2, entry 1 no
//   (start number 1)               terminator, and record 0 does not read
//                                  as a picture inside the screen whose
//                                  body ends within its record
//   record 0 is ambiguous          it reads as such a picture, of no pixels
//
// These readings walk the archive a second time, on a walk of their own
// with a clear plane table (as a walk that begins a run has), so that they
// give the same answer wherever they are asked.

// Record 0 of a begun walk: a picture inside the screen whose body ends
// within its record, by the sector of entry 1.
static bool recordZeroFits(ArchiveWalk &walk) {
  std::memset(walk.table, 0, sizeof walk.table);
  if (pictureAt(walk, 0) != kWalkPicture) return false;
  std::uint8_t colors[kMaxSourceColumns];
  for (int y = 0; y < walk.header.lineCount; y++)
    if (!readPictureRow(walk, colors)) return false;
  ScreenPlace place = screenPlace(walk.header.screenAddress);
  long long end = readerPosition(*walk.in);
  return place.byteColumn >= 0 && place.line >= 0 &&
         place.byteColumn + walk.header.byteWidth <= kMaxByteColumns &&
         place.line + walk.header.lineCount <= kGridRows &&
         end <= sectorStart(entrySector(walk.index, 1));
}

// Begins `walk` at the start of the input with start number 0.
static bool beginFromStart(ArchiveWalk &walk, ByteReader &in, long long inputSize) {
  return seekReader(in, 0) && beginWalk(walk, in, inputSize, 0) == kWalkReady;
}

bool recordZeroIsPicture(ArchiveWalk &walk, ByteReader &in, long long inputSize) {
  return beginFromStart(walk, in, inputSize) && recordZeroFits(walk);
}

int guessSourceStart(ArchiveWalk &walk, ByteReader &in, long long inputSize, bool *ambiguous) {
  *ambiguous = false;
  if (!beginFromStart(walk, in, inputSize)) return 0;
  if (entrySector(walk.index, 0) != kFirstRecordSector || isTerminatorEntry(walk.index, 1))
    return 0;
  if (!recordZeroFits(walk)) return 1;
  *ambiguous = walk.header.byteWidth == 0 || walk.header.lineCount == 0;
  return 0;
}

bool inputIsPng(const ArchiveWalk &walk) {
  for (std::size_t i = 0; i < sizeof kPngSignature; i++)
    if (walk.index.bytes[i] != kPngSignature[i]) return false;
  return true;
}

void describeWalkEndOf(const ArchiveWalk &walk, const char *inputName, char *text,
                       std::size_t size) {
  if (walk.ending != kEndPastInput || walk.position != walk.startNumber) {
    describeWalkEnd(walk, text, size);
    return;
  }
  if (inputIsPng(walk)) {
    std::snprintf(text, size, "nothing converted: %s is a PNG picture, not a sector archive",
                  inputName);
    return;
  }
  // Nothing at all was converted: most likely the input is no archive, and
  // its first bytes only happen to read as an index.
  if (walk.inputSize >= 0)
    std::snprintf(text, size,
                  "nothing converted: record %d starts at sector %ld, past the end of the input "
                  "(%lld sectors); %s may not be a sector archive (`pelview list %s` shows what "
                  "it holds)",
                  walk.position, walk.sector, sectorCeiling(walk.inputSize) / kSectorSize,
                  inputName, inputName);
  else
    std::snprintf(text, size,
                  "nothing converted: record %d starts at sector %ld, past the end of the "
                  "input; %s may not be a sector archive (`pelview list %s` shows what it holds)",
                  walk.position, walk.sector, inputName, inputName);
}

void describeWalkEnd(const ArchiveWalk &walk, char *text, std::size_t size) {
  switch (walk.ending) {
    case kEndTerminator:
      std::snprintf(text, size, "the terminator at entry %d ends the walk", walk.position + 1);
      return;
    case kEndLastEntry:
      std::snprintf(text, size, "entry %d ends the walk: no entry follows it", walk.position);
      return;
    case kEndPastInput:
      if (walk.inputSize >= 0)
        std::snprintf(text, size,
                      "record %d starts at sector %ld, past the end of the input (%lld "
                      "sectors); the walk ends there",
                      walk.position, walk.sector,
                      sectorCeiling(walk.inputSize) / kSectorSize);
      else
        std::snprintf(text, size,
                      "record %d starts at sector %ld, past the end of the input; the walk "
                      "ends there",
                      walk.position, walk.sector);
      return;
  }
}

// ---- Editing a source archive -----------------------------------------------
//
// A source archive carries more than its pictures: the entries after the
// terminator, the records they name, bytes between records and past the
// last, a leading block.  An edit keeps every one of them:
//
//   what                      how it is kept
//   a record's extent         from its sector up to the next sector that
//                             any entry names, or the end of the file
//   new bytes that fit        written at the record's sector, zero fill to
//                             the extent's end
//   new bytes that do not     the extent grows by the fewest whole sectors
//                             that hold them; every byte after it moves on
//                             by as much, and every entry that names a
//                             sector after the record by as much
//   terminator entries        00 00 and 40 40 stay as they are
//   an entry moved to 40 40   refused: it would end the walk there
//   an entry past 65535       refused: an entry has 16 bits
//   the index, everything     byte for byte
//   else
//
// Entries are taken as sector numbers wherever they stand, after the
// terminator too, so that a record nothing walks to moves with its bytes.

namespace {

struct RecordExtent {
  long sector;
  long long start, end;  // bytes of the old archive
  long long grown;       // end - start plus the whole sectors it gains
  const SourceRecordEdit *edit;
};

}  // namespace

long long sourceRecordEnd(const SectorIndex &index, long sector, long long fileSize) {
  return nextNamedStart(index, sector, true, fileSize);
}

bool editSourceArchive(const std::uint8_t *archive, std::size_t size,
                       const SourceRecordEdit *edits, int editCount, ByteWriter &out,
                       char *fault, std::size_t faultSize) {
  const long long fileSize = static_cast<long long>(size);
  if (fileSize < kIndexBytes)
    return setFault(fault, faultSize,
                    "truncated archive: %zu bytes, shorter than its %d-byte index", size,
                    kIndexBytes);

  const SectorIndex old = sectorIndexOf(archive, size);
  // The edited records, in disk order; edits of one record must agree.
  RecordExtent extents[kIndexEntries];
  int count = 0;
  for (int i = 0; i < editCount; i++) {
    const SourceRecordEdit &edit = edits[i];
    long sector = entrySector(old, edit.position);
    long long start = sectorStart(sector);
    if (sector < kFirstRecordSector || start >= fileSize)
      return setFault(fault, faultSize, "record %d: sector %ld holds no record of the file",
                      edit.position, sector);
    int at = 0;
    while (at < count && extents[at].sector < sector) at++;
    if (at < count && extents[at].sector == sector) {
      const SourceRecordEdit &other = *extents[at].edit;
      if (other.size != edit.size || std::memcmp(other.bytes, edit.bytes, edit.size) != 0)
        return setFault(fault, faultSize,
                        "pictures %d and %d share the record at sector %ld and cannot get "
                        "different bytes",
                        other.position, edit.position, sector);
      continue;
    }
    long long end = sourceRecordEnd(old, sector, fileSize);
    long long grown = end - start;
    long long need = static_cast<long long>(edit.size);
    if (need > grown) grown += sectorCeiling(need - grown);
    for (int j = count; j > at; j--) extents[j] = extents[j - 1];
    extents[at] = {sector, start, end, grown, &edit};
    count++;
  }

  // Every entry that names a sector after a grown record moves on with it.
  SectorIndex index = old;
  for (int k = 0; k < kIndexEntries; k++) {
    if (isTerminatorEntry(old, k)) continue;
    long sector = entrySector(old, k);
    long long shift = 0;
    for (int i = 0; i < count; i++)
      if (extents[i].sector < sector) shift += extents[i].grown - (extents[i].end - extents[i].start);
    if (shift == 0) continue;
    long long moved = sector + shift / kSectorSize;
    char why[kMessageBytes];
    if (!entryCanName(moved, true, why, sizeof why))
      return setFault(fault, faultSize, "entry %d would move from sector %ld to %lld, %s", k,
                      sector, moved, why);
    setEntrySector(index, k, static_cast<long>(moved));
  }

  putBytes(out, index.bytes, kIndexBytes);
  long long from = kIndexBytes;
  for (int i = 0; i < count; i++) {
    const RecordExtent &extent = extents[i];
    putBytes(out, archive + from, static_cast<std::size_t>(extent.start - from));
    putBytes(out, extent.edit->bytes, extent.edit->size);
    for (long long n = static_cast<long long>(extent.edit->size); n < extent.grown; n++)
      putByte(out, 0);
    from = extent.end;
  }
  putBytes(out, archive + from, static_cast<std::size_t>(fileSize - from));
  return true;
}

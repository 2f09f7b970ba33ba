// Reading source and target sector archives for viewing.
//
// Both kinds share the index of sector 1: entry k (two bytes, low first)
// holds the first sector of record k, sector n starting at byte
// (n - 1) * 256.  They differ in how the index is walked:
//
//   source  from the start number on, record k is a picture while entry
//           k + 1 is no terminator (00 00 or 40 40); a record whose sector
//           lies past the end of the file also ends the walk, as it ends a
//           conversion.  Bodies are decoded with the converter's decoder,
//           through a memory stream over the archive bytes, and one plane
//           table serves the whole walk, because a reference run may read
//           bytes that an earlier picture left in it.
//   target  every entry from the start number on that is not 00 00 holds a
//           packed picture; there is no terminator.  Bodies are unpacked
//           with the converter's unpacker, which checks every code.
//
// With a start number other than 0, record 0 is a leading block beginning
// at sector 2: in a source archive it ends at the sector of entry 1, in a
// target archive at the first picture's sector (the converter writes the
// first picture right behind it).
//
// The source checks are the converter's (sector numbers from 2, pictures of
// at most 80 bytes by 200 lines, no header or body cut short by the end of
// the file), so that an archive views exactly when it converts.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "pelview.h"

namespace {

// What a walk needs besides the archive bytes: a stream for the decoder
// and the converter's working buffers, fresh for every walk.
struct ArchiveWalk {
  const std::uint8_t *data;
  std::size_t size;
  std::FILE *stream;  // fmemopen over data, for decodeSourcePicture
  std::vector<std::uint8_t> fullGrid;
  std::vector<std::uint8_t> halfGrid;
  std::vector<std::int32_t> planeTable;
};

enum PictureRead {
  kPictureRead,
  kPastEnd,  // a source record at or past the end of the file: the walk ends
  kPictureFault,
};

// "record N: " and a printf-style description of what is wrong with it.
std::string recordFault(int position, const char *format, ...) {
  char text[256];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return "record " + std::to_string(position) + ": " + text;
}

int entryLow(const ArchiveWalk &walk, int k) { return walk.data[2 * k]; }
int entryHigh(const ArchiveWalk &walk, int k) { return walk.data[2 * k + 1]; }
long entrySector(const ArchiveWalk &walk, int k) {
  return entryLow(walk, k) + 256L * entryHigh(walk, k);
}
bool isTerminatorEntry(const ArchiveWalk &walk, int k) {
  return isIndexTerminator(entryLow(walk, k), entryHigh(walk, k));
}
long sectorStart(long sector) { return (sector - 1) * kSectorSize; }

// Copies the picture area of a column-by-column ColorGrid into the record's
// row-by-row pixels.
void takePixels(const std::vector<std::uint8_t> &grid, ArchiveRecord *record) {
  record->pixels.resize(static_cast<std::size_t>(record->width) *
                        static_cast<std::size_t>(record->height));
  for (int y = 0; y < record->height; y++)
    for (int x = 0; x < record->width; x++)
      record->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(record->width) +
                     static_cast<std::size_t>(x)] = grid[static_cast<std::size_t>(gridCell(x, y))];
}

// ---- Source archives --------------------------------------------------------

PictureRead readSourceRecord(ArchiveWalk &walk, int position, ArchiveRecord *record,
                             std::string *error) {
  long sector = entrySector(walk, position);
  if (sector < kFirstRecordSector) {
    *error = recordFault(position, "bad sector number %ld (sector 1 is the index)", sector);
    return kPictureFault;
  }
  long start = sectorStart(sector);
  if (static_cast<std::size_t>(start) >= walk.size) return kPastEnd;

  std::clearerr(walk.stream);
  if (std::fseek(walk.stream, start, SEEK_SET) != 0) {
    *error = recordFault(position, "cannot seek to sector %ld", sector);
    return kPictureFault;
  }
  SourcePictureHeader header;
  if (readSourcePictureHeader(walk.stream, &header) != kHeaderOk) {
    *error =
        recordFault(position, "picture header truncated: the file ends at byte %zu", walk.size);
    return kPictureFault;
  }
  if (header.byteWidth > kMaxByteColumns || header.lineCount > kGridRows) {
    *error = recordFault(position, "picture too large: %d bytes by %d lines, at most %d by %d",
                         header.byteWidth, header.lineCount, kMaxByteColumns, kGridRows);
    return kPictureFault;
  }

  long bodyStart = std::ftell(walk.stream);
  decodeSourcePicture(walk.stream, header.byteWidth, header.lineCount, walk.fullGrid.data(),
                      walk.planeTable.data());
  if (std::feof(walk.stream) || std::ferror(walk.stream)) {
    *error = recordFault(position,
                         "picture body truncated (%d bytes by %d lines): the file ends at byte %zu",
                         header.byteWidth, header.lineCount, walk.size);
    return kPictureFault;
  }

  int d = header.screenAddress - kScreenBase;
  record->position = position;
  record->sector = sector;
  record->kind = kSourcePicture;
  record->x = d % kScreenBytesPerLine * kPixelsPerByte;
  record->y = d / kScreenBytesPerLine;
  record->width = kPixelsPerByte * header.byteWidth;
  record->height = header.lineCount;
  record->bodyLength = static_cast<std::size_t>(std::ftell(walk.stream) - bodyStart);
  takePixels(walk.fullGrid, record);
  return kPictureRead;
}

// A picture that no leading block is likely to imitate: not empty, inside
// the screen and coded in no more bytes than its record holds.
bool isPlausiblePicture(const ArchiveRecord &record, int screenWidth, long recordEnd) {
  long end = sectorStart(record.sector) +
             (record.kind == kSourcePicture ? kSourceHeaderSize : kPackedHeaderSize) +
             static_cast<long>(record.bodyLength);
  return record.width > 0 && record.height > 0 && record.x >= 0 && record.y >= 0 &&
         record.x + record.width <= screenWidth && record.y + record.height <= kGridRows &&
         end <= recordEnd;
}

// With a start number, record 0 is a leading block, which always begins at
// sector 2.
bool leadingBlockAtSector2(const ArchiveWalk &walk, std::string *error) {
  long sector = entrySector(walk, 0);
  if (sector == kFirstRecordSector) return true;
  *error = recordFault(0,
                       "entry 0 is sector %ld, but a leading block (record 0 when a start number "
                       "is given) begins at sector %d",
                       sector, kFirstRecordSector);
  return false;
}

bool readSourceArchive(ArchiveWalk &walk, int startNumber, ArchiveListing *listing,
                       std::string *error) {
  listing->kind = kSourceArchive;
  listing->records.clear();

  // Without a start number, record 0 is tried as a picture first; it is one
  // when it reads like one and stays inside its record.
  ArchiveRecord first;
  bool firstIsPicture = false;
  if (startNumber == kDetectStart) {
    startNumber = 0;
    if (entrySector(walk, 0) == kFirstRecordSector && !isTerminatorEntry(walk, 1)) {
      std::string ignored;
      firstIsPicture =
          readSourceRecord(walk, 0, &first, &ignored) == kPictureRead &&
          isPlausiblePicture(first, kMaxSourceColumns, sectorStart(entrySector(walk, 1)));
      if (!firstIsPicture) {
        std::fill(walk.planeTable.begin(), walk.planeTable.end(), 0);
        startNumber = 1;
      }
    }
  }
  listing->startNumber = startNumber;

  if (startNumber != 0) {
    if (!leadingBlockAtSector2(walk, error)) return false;
    long sector = entrySector(walk, 0);
    long start = sectorStart(sector);
    long end = sectorStart(entrySector(walk, 1));
    if (end > static_cast<long>(walk.size)) {
      *error = recordFault(0, "leading block truncated: it ends at byte %ld, the file at byte %zu",
                           end, walk.size);
      return false;
    }
    ArchiveRecord block{};
    block.position = 0;
    block.sector = sector;
    block.kind = kLeadingBlock;
    block.bodyLength = end > start ? static_cast<std::size_t>(end - start) : 0;
    listing->records.push_back(block);
  }

  // Entry 127 has no entry after it to end its record, so the walk stops
  // there as at a terminator.
  for (int position = startNumber; position + 1 < kIndexEntries; position++) {
    if (isTerminatorEntry(walk, position + 1)) {
      listing->walkEnd =
          "the terminator at entry " + std::to_string(position + 1) + " ends the walk";
      return true;
    }
    ArchiveRecord record;
    PictureRead read = kPictureRead;
    if (position == 0 && firstIsPicture)
      record = std::move(first);
    else
      read = readSourceRecord(walk, position, &record, error);
    if (read == kPictureFault) return false;
    if (read == kPastEnd) {
      listing->walkEnd = "record " + std::to_string(position) + " (sector " +
                         std::to_string(entrySector(walk, position)) +
                         ") lies past the end of the file, which ends the walk";
      return true;
    }
    listing->records.push_back(std::move(record));
  }
  listing->walkEnd = "entry 127 ends the walk: no entry follows it";
  return true;
}

// ---- Target archives --------------------------------------------------------

int word16(const std::uint8_t *bytes) { return bytes[0] | bytes[1] << 8; }
int signedWord16(const std::uint8_t *bytes) { return static_cast<std::int16_t>(word16(bytes)); }

PictureRead readPackedRecord(ArchiveWalk &walk, int position, ArchiveRecord *record,
                             std::string *error) {
  long sector = entrySector(walk, position);
  if (sector < kFirstRecordSector) {
    *error = recordFault(position, "bad sector number %ld (sector 1 is the index)", sector);
    return kPictureFault;
  }
  std::size_t start = static_cast<std::size_t>(sectorStart(sector));
  if (start >= walk.size) {
    *error = recordFault(position, "sector %ld lies past the end of the file (%zu bytes)", sector,
                         walk.size);
    return kPictureFault;
  }
  if (walk.size - start < static_cast<std::size_t>(kPackedHeaderSize)) {
    *error =
        recordFault(position, "picture header truncated: the file ends at byte %zu", walk.size);
    return kPictureFault;
  }
  const std::uint8_t *header = walk.data + start;
  int width = word16(header + 4);
  int height = word16(header + 6);
  if (width > kMaxTargetColumns || height > kGridRows) {
    *error = recordFault(position, "picture too large: %d by %d pixels, at most %d by %d", width,
                         height, kMaxTargetColumns, kGridRows);
    return kPictureFault;
  }
  // Every packed picture is four pixels per source byte wide.
  if (width % kHalfPixelsPerByte != 0) {
    *error = recordFault(position, "width %d is not a multiple of %d", width, kHalfPixelsPerByte);
    return kPictureFault;
  }

  std::size_t bodyStart = start + kPackedHeaderSize;
  std::size_t consumed = 0;
  UnpackResult result = unpackPackedPicture(walk.data + bodyStart, walk.size - bodyStart, width,
                                            height, walk.halfGrid.data(), &consumed);
  if (result != kUnpackOk) {
    *error = recordFault(position, "packed body (%d by %d pixels) bad at body byte %zu: %s", width,
                         height, consumed, unpackResultText(result));
    return kPictureFault;
  }

  record->position = position;
  record->sector = sector;
  record->kind = kPackedPicture;
  record->x = signedWord16(header);
  record->y = signedWord16(header + 2);
  record->width = width;
  record->height = height;
  record->bodyLength = consumed;
  takePixels(walk.halfGrid, record);
  return kPictureRead;
}

bool isEmptyEntry(const ArchiveWalk &walk, int k) {
  return entryLow(walk, k) == 0 && entryHigh(walk, k) == 0;
}

bool readTargetArchive(ArchiveWalk &walk, int startNumber, ArchiveListing *listing,
                       std::string *error) {
  listing->kind = kTargetArchive;
  listing->records.clear();
  listing->walkEnd.clear();

  ArchiveRecord first;
  bool firstIsPicture = false;
  if (startNumber == kDetectStart) {
    startNumber = 0;
    if (entrySector(walk, 0) == kFirstRecordSector) {
      std::string ignored;
      firstIsPicture = readPackedRecord(walk, 0, &first, &ignored) == kPictureRead &&
                       isPlausiblePicture(first, kMaxTargetColumns, static_cast<long>(walk.size));
      if (!firstIsPicture) startNumber = 1;
    }
  }
  listing->startNumber = startNumber;

  if (startNumber != 0) {
    if (!leadingBlockAtSector2(walk, error)) return false;
    long sector = entrySector(walk, 0);
    long end = static_cast<long>(walk.size);
    for (int k = startNumber; k < kIndexEntries; k++)
      if (!isEmptyEntry(walk, k)) end = std::min(end, sectorStart(entrySector(walk, k)));
    long start = sectorStart(sector);
    ArchiveRecord block{};
    block.position = 0;
    block.sector = sector;
    block.kind = kLeadingBlock;
    block.bodyLength = end > start ? static_cast<std::size_t>(end - start) : 0;
    listing->records.push_back(block);
  }

  for (int position = startNumber; position < kIndexEntries; position++) {
    if (isEmptyEntry(walk, position)) continue;
    ArchiveRecord record;
    if (position == 0 && firstIsPicture)
      record = std::move(first);
    else if (readPackedRecord(walk, position, &record, error) != kPictureRead)
      return false;
    listing->records.push_back(std::move(record));
  }
  return true;
}

bool walkArchive(const std::uint8_t *data, std::size_t size, ArchiveKind kind, int startNumber,
                 ArchiveListing *listing, std::string *error) {
  ArchiveWalk walk;
  walk.data = data;
  walk.size = size;
  walk.fullGrid.assign(kSourceGridCells, kBaseColor);
  walk.halfGrid.assign(kTargetGridCells, kBaseColor);
  walk.planeTable.assign(kPlaneTableEntries, 0);
  bool ok;
  if (kind == kTargetArchive) {
    walk.stream = nullptr;
    ok = readTargetArchive(walk, startNumber, listing, error);
  } else {
    // The decoder only reads; fmemopen wants a non-const buffer all the same.
    walk.stream = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    if (walk.stream == nullptr) {
      *error = "cannot open a memory stream over the archive";
      return false;
    }
    ok = readSourceArchive(walk, startNumber, listing, error);
    std::fclose(walk.stream);
  }
  return ok;
}

}  // namespace

bool readArchive(const std::uint8_t *data, std::size_t size, ArchiveKind requested, int startNumber,
                 ArchiveListing *listing, std::string *error) {
  if (startNumber != kDetectStart && (startNumber < 0 || startNumber > kLastStartNumber)) {
    *error = "start number " + std::to_string(startNumber) + " is outside 0 to " +
             std::to_string(kLastStartNumber);
    return false;
  }
  if (size < static_cast<std::size_t>(kIndexBytes)) {
    *error = "the file is " + std::to_string(size) + " bytes, shorter than its " +
             std::to_string(kIndexBytes) + "-byte index";
    return false;
  }
  if (requested != kAnyArchive)
    return walkArchive(data, size, requested, startNumber, listing, error);

  // A source archive read as a target fails at once: its end entry and its
  // terminator name sectors that hold no packed picture.  A target read as
  // a source often passes, as pictures of zero lines, so the target comes
  // first.
  std::string targetError, sourceError;
  if (walkArchive(data, size, kTargetArchive, startNumber, listing, &targetError)) return true;
  if (walkArchive(data, size, kSourceArchive, startNumber, listing, &sourceError)) return true;
  *error =
      "neither a source archive (" + sourceError + ") nor a target archive (" + targetError + ")";
  return false;
}

const char *archiveKindName(ArchiveKind kind) {
  switch (kind) {
    case kAnyArchive: return "archive";
    case kSourceArchive: return "source archive";
    case kTargetArchive: return "target archive";
  }
  return "archive";
}

const char *recordKindName(RecordKind kind) {
  switch (kind) {
    case kLeadingBlock: return "leading block";
    case kSourcePicture: return "source picture";
    case kPackedPicture: return "packed picture";
  }
  return "record";
}

// Reading source and target sector archives for viewing.
//
// Both kinds share the index of sector 1: entry k (two bytes, low first)
// holds the first sector of record k, sector n starting at byte
// (n - 1) * 256.  They differ in how the index is walked:
//
//   source  the converter's own walk (sector_archive.cpp), over the archive
//           bytes in memory: the same checks, the same reasons, and one
//           plane table for the whole walk, because a reference run may read
//           bytes that an earlier picture left in it.  An archive views
//           exactly when it converts.
//   target  every entry from the start number on that is not 00 00 holds a
//           packed picture; there is no terminator.  Bodies are unpacked
//           with the converter's unpacker, which checks every code.
//
// With a start number other than 0, record 0 is a leading block beginning
// at sector 2: in a source archive it ends at the sector of entry 1, in a
// target archive at the first picture's sector (the converter writes the
// first picture right behind it).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "pelview.h"

namespace {

// "record N: " and a printf-style description of what is wrong with it.
std::string recordFault(int position, const char *format, ...) {
  char text[256];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return "record " + std::to_string(position) + ": " + text;
}

long sectorStart(long sector) { return (sector - 1) * kSectorSize; }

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

std::string leadingBlockFault(long sector) {
  return recordFault(0,
                     "entry 0 is sector %ld, but a leading block (record 0 when a start number "
                     "is given) begins at sector %d",
                     sector, kFirstRecordSector);
}

// ---- Source archives --------------------------------------------------------

// A walk over archive bytes in memory, with a plane table of zeros.
struct SourceWalk {
  ByteReader in;
  ArchiveWalk walk;
};

std::unique_ptr<SourceWalk> startSourceWalk(const std::uint8_t *data, std::size_t size,
                                            int startNumber, std::string *error) {
  auto source = std::make_unique<SourceWalk>();
  openMemoryReader(source->in, data, size);
  switch (beginWalk(source->walk, source->in, static_cast<long long>(size), startNumber)) {
    case kWalkReady: return source;
    default: *error = source->walk.fault; return nullptr;
  }
}

// The picture whose header nextPicture has just read, with all its rows.
bool readSourcePicture(ArchiveWalk &walk, ArchiveRecord *record, std::string *error) {
  const SourcePictureHeader &header = walk.header;
  int d = header.screenAddress - kScreenBase;
  record->position = walk.position;
  record->sector = walk.sector;
  record->kind = kSourcePicture;
  record->x = d % kScreenBytesPerLine * kPixelsPerByte;
  record->y = d / kScreenBytesPerLine;
  record->width = kPixelsPerByte * header.byteWidth;
  record->height = header.lineCount;
  record->pixels.resize(static_cast<std::size_t>(record->width) *
                        static_cast<std::size_t>(record->height));
  long long bodyStart = readerPosition(*walk.in);
  for (int y = 0; y < record->height; y++)
    if (!readPictureRow(walk, record->pixels.data() + static_cast<std::size_t>(y) *
                                                          static_cast<std::size_t>(record->width))) {
      *error = walk.fault;
      return false;
    }
  record->bodyLength = static_cast<std::size_t>(readerPosition(*walk.in) - bodyStart);
  return true;
}

// Without a start number, record 0 is a leading block when entry 0 is
// sector 2 and record 0 does not read as a plausible picture within its
// record.
int detectSourceStart(const std::uint8_t *data, std::size_t size) {
  std::string ignored;
  std::unique_ptr<SourceWalk> source = startSourceWalk(data, size, 0, &ignored);
  if (source == nullptr) return 0;
  ArchiveWalk &walk = source->walk;
  long entry0 = walk.index[0] + 256L * walk.index[1];
  long entry1 = walk.index[2] + 256L * walk.index[3];
  if (entry0 != kFirstRecordSector || isIndexTerminator(walk.index[2], walk.index[3])) return 0;
  ArchiveRecord first;
  bool isPicture = nextPicture(walk) == kWalkPicture &&
                   readSourcePicture(walk, &first, &ignored) &&
                   isPlausiblePicture(first, kMaxSourceColumns, sectorStart(entry1));
  return isPicture ? 0 : 1;
}

bool readSourceArchive(const std::uint8_t *data, std::size_t size, int startNumber,
                       ArchiveListing *listing, std::string *error) {
  listing->kind = kSourceArchive;
  listing->records.clear();
  if (startNumber == kDetectStart) startNumber = detectSourceStart(data, size);
  listing->startNumber = startNumber;

  std::unique_ptr<SourceWalk> source = startSourceWalk(data, size, startNumber, error);
  if (source == nullptr) return false;
  ArchiveWalk &walk = source->walk;
  if (startNumber != 0) {
    if (!passLeadingBlock(walk, nullptr)) {
      *error = walk.fault;
      return false;
    }
    ArchiveRecord block{};
    block.position = 0;
    block.sector = kFirstRecordSector;
    block.kind = kLeadingBlock;
    block.bodyLength = static_cast<std::size_t>(leadingBlockLength(walk));
    listing->records.push_back(block);
  }

  WalkStep step;
  while ((step = nextPicture(walk)) == kWalkPicture) {
    ArchiveRecord record;
    if (!readSourcePicture(walk, &record, error)) return false;
    listing->records.push_back(std::move(record));
  }
  if (step == kWalkFault) {
    *error = walk.fault;
    return false;
  }
  char ending[kMessageBytes];
  describeWalkEnd(walk, ending, sizeof ending);
  listing->walkEnd = ending;
  return true;
}

// ---- Target archives --------------------------------------------------------

// The bytes of a target archive and its index.
struct TargetBytes {
  const std::uint8_t *data;
  std::size_t size;
};

int entryLow(const TargetBytes &walk, int k) { return walk.data[2 * k]; }
int entryHigh(const TargetBytes &walk, int k) { return walk.data[2 * k + 1]; }
long entrySector(const TargetBytes &walk, int k) {
  return entryLow(walk, k) + 256L * entryHigh(walk, k);
}

int word16(const std::uint8_t *bytes) { return bytes[0] | bytes[1] << 8; }
int signedWord16(const std::uint8_t *bytes) { return static_cast<std::int16_t>(word16(bytes)); }

bool readPackedRecord(const TargetBytes &walk, int position, ArchiveRecord *record,
                      std::string *error) {
  long sector = entrySector(walk, position);
  if (sector < kFirstRecordSector) {
    *error = recordFault(position, "bad sector number %ld (sector 1 is the index)", sector);
    return false;
  }
  std::size_t start = static_cast<std::size_t>(sectorStart(sector));
  if (start >= walk.size) {
    *error = recordFault(position, "sector %ld lies past the end of the file (%zu bytes)", sector,
                         walk.size);
    return false;
  }
  if (walk.size - start < static_cast<std::size_t>(kPackedHeaderSize)) {
    *error =
        recordFault(position, "picture header truncated: the file ends at byte %zu", walk.size);
    return false;
  }
  const std::uint8_t *header = walk.data + start;
  int width = word16(header + 4);
  int height = word16(header + 6);
  if (width > kMaxTargetColumns || height > kGridRows) {
    *error = recordFault(position, "picture too large: %d by %d pixels, at most %d by %d", width,
                         height, kMaxTargetColumns, kGridRows);
    return false;
  }
  // Every packed picture is four pixels per source byte wide.
  if (width % kHalfPixelsPerByte != 0) {
    *error = recordFault(position, "width %d is not a multiple of %d", width, kHalfPixelsPerByte);
    return false;
  }

  std::size_t bodyStart = start + kPackedHeaderSize;
  std::size_t consumed = 0;
  record->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  UnpackResult result = unpackPackedPicture(walk.data + bodyStart, walk.size - bodyStart, width,
                                            height, record->pixels.data(), &consumed);
  if (result != kUnpackOk) {
    *error = recordFault(position, "packed body (%d by %d pixels) bad at body byte %zu: %s", width,
                         height, consumed, unpackResultText(result));
    return false;
  }

  record->position = position;
  record->sector = sector;
  record->kind = kPackedPicture;
  record->x = signedWord16(header);
  record->y = signedWord16(header + 2);
  record->width = width;
  record->height = height;
  record->bodyLength = consumed;
  return true;
}

bool isEmptyEntry(const TargetBytes &walk, int k) {
  return entryLow(walk, k) == 0 && entryHigh(walk, k) == 0;
}

bool readTargetArchive(const TargetBytes &walk, int startNumber, ArchiveListing *listing,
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
      firstIsPicture = readPackedRecord(walk, 0, &first, &ignored) &&
                       isPlausiblePicture(first, kMaxTargetColumns, static_cast<long>(walk.size));
      if (!firstIsPicture) startNumber = 1;
    }
  }
  listing->startNumber = startNumber;

  if (startNumber != 0) {
    long sector = entrySector(walk, 0);
    if (sector != kFirstRecordSector) {
      *error = leadingBlockFault(sector);
      return false;
    }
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
    else if (!readPackedRecord(walk, position, &record, error))
      return false;
    listing->records.push_back(std::move(record));
  }
  return true;
}

bool walkArchive(const std::uint8_t *data, std::size_t size, ArchiveKind kind, int startNumber,
                 ArchiveListing *listing, std::string *error) {
  if (kind == kTargetArchive) return readTargetArchive({data, size}, startNumber, listing, error);
  return readSourceArchive(data, size, startNumber, listing, error);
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
    *error = "truncated archive: " + std::to_string(size) + " bytes, shorter than its " +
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

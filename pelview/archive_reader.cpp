// Reading source and target sector archives for viewing.
//
// Both kinds share the index of sector 1: entry k (two bytes, low first)
// holds the first sector of record k, sector n starting at byte
// (n - 1) * 256.  Both are read through a ByteReader, over a file or over
// bytes in memory, whatever their size.  They differ in how the index is
// walked:
//
//   source  the converter's own walk (sector_archive.cpp): the same checks,
//           the same reasons, and one plane table for the whole walk,
//           because a reference run may read bytes that an earlier picture
//           left in it.  An archive views exactly when it converts.
//   target  every entry from the start number on that is not 00 00 holds a
//           packed picture; there is no terminator.  A body is read into a
//           buffer of the longest body a picture can have (200 rows of 161
//           bytes) and unpacked with the converter's unpacker, which checks
//           every code.  The converter writes entry 0 as sector 2 for both a
//           first picture and a leading block, and leaves the entries from
//           1 up to the start number at 00 00.
//
// With a start number other than 0, record 0 is a leading block beginning
// at sector 2: in a source archive it ends at the sector of entry 1, in a
// target archive at the first picture's sector (the converter writes the
// first picture right behind it).
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

long long sectorStart(long sector) { return (static_cast<long long>(sector) - 1) * kSectorSize; }

bool hasPixels(const ArchiveListing &listing) {
  for (const ArchiveRecord &record : listing.records)
    if (record.kind != kLeadingBlock && record.width > 0 && record.height > 0) return true;
  return false;
}

std::string readFault(const ByteReader &in) {
  return std::string("read error: ") + std::strerror(in.error);
}

// ---- Source archives --------------------------------------------------------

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

// Begins a walk at the start of the input.
bool startSourceWalk(ArchiveWalk &walk, ByteReader &in, long long inputSize, int startNumber,
                     std::string *error) {
  if (!seekReader(in, 0)) {
    *error = std::string("cannot read from the start: ") + std::strerror(errno);
    return false;
  }
  if (beginWalk(walk, in, inputSize, startNumber) == kWalkReady) return true;
  *error = walk.fault;
  return false;
}

// Without a start number, record 0 is a leading block when entry 0 is
// sector 2 and record 0 does not read as a picture inside the screen and
// within its record.  A picture there without pixels could be either: it is
// taken for a picture, and `ambiguity` says so.
int detectSourceStart(ByteReader &in, long long inputSize, std::string *ambiguity) {
  std::string ignored;
  auto walk = std::make_unique<ArchiveWalk>();
  if (!startSourceWalk(*walk, in, inputSize, 0, &ignored)) return 0;
  long entry0 = walk->index[0] + 256L * walk->index[1];
  long entry1 = walk->index[2] + 256L * walk->index[3];
  if (entry0 != kFirstRecordSector || isIndexTerminator(walk->index[2], walk->index[3])) return 0;
  ArchiveRecord first;
  if (nextPicture(*walk) != kWalkPicture || !readSourcePicture(*walk, &first, &ignored)) return 1;
  long long end = sectorStart(first.sector) + kSourceHeaderSize +
                  static_cast<long long>(first.bodyLength);
  bool inside = first.x >= 0 && first.y >= 0 && first.x + first.width <= kMaxSourceColumns &&
                first.y + first.height <= kGridRows && end <= sectorStart(entry1);
  if (!inside) return 1;
  if (first.width == 0 || first.height == 0)
    *ambiguity = "record 0 reads both as an empty picture and as a leading block; read as a "
                 "picture (start number 0); --start 1 reads it as a leading block";
  return 0;
}

bool readSourceArchive(ByteReader &in, long long inputSize, int startNumber,
                       ArchiveListing *listing, std::string *error) {
  listing->kind = kSourceArchive;
  listing->records.clear();
  listing->walkEnd.clear();
  if (startNumber == kDetectStart)
    startNumber = detectSourceStart(in, inputSize, &listing->ambiguity);
  listing->startNumber = startNumber;

  auto walk = std::make_unique<ArchiveWalk>();
  if (!startSourceWalk(*walk, in, inputSize, startNumber, error)) return false;
  if (startNumber != 0) {
    if (!passLeadingBlock(*walk, nullptr)) {
      *error = walk->fault;
      return false;
    }
    ArchiveRecord block{};
    block.position = 0;
    block.sector = kFirstRecordSector;
    block.kind = kLeadingBlock;
    block.bodyLength = static_cast<std::size_t>(leadingBlockLength(*walk));
    listing->records.push_back(block);
  }

  WalkStep step;
  while ((step = nextPicture(*walk)) == kWalkPicture) {
    ArchiveRecord record;
    if (!readSourcePicture(*walk, &record, error)) return false;
    listing->records.push_back(std::move(record));
  }
  if (step == kWalkFault) {
    *error = walk->fault;
    return false;
  }
  char ending[kMessageBytes];
  describeWalkEnd(*walk, ending, sizeof ending);
  listing->walkEnd = ending;
  return true;
}

// ---- Target archives --------------------------------------------------------

// A target archive being read: its input, its index, and a buffer for the
// longest body with the zero fill behind it.
struct TargetInput {
  ByteReader &in;
  long long size;  // -1 when unknown
  int index[kIndexBytes];
  std::vector<std::uint8_t> body;
};

long entrySector(const TargetInput &t, int k) { return t.index[2 * k] + 256L * t.index[2 * k + 1]; }
bool isEmptyEntry(const TargetInput &t, int k) { return entrySector(t, k) == 0; }

std::string pastTheEnd(const TargetInput &t, int position, long sector) {
  if (t.size >= 0)
    return recordFault(position, "sector %ld lies past the end of the file (%lld bytes)", sector,
                       t.size);
  return recordFault(position, "sector %ld lies past the end of the input", sector);
}

bool readTargetIndex(TargetInput &t, std::string *error) {
  std::uint8_t bytes[kIndexBytes];
  std::size_t got = seekReader(t.in, 0) ? readBytes(t.in, bytes, sizeof bytes) : 0;
  if (t.in.error != 0) {
    *error = readFault(t.in);
    return false;
  }
  if (got < sizeof bytes) {
    *error = "truncated archive: " + std::to_string(got) + " bytes, shorter than its " +
             std::to_string(kIndexBytes) + "-byte index";
    return false;
  }
  std::copy(bytes, bytes + kIndexBytes, t.index);
  return true;
}

// Where the record at `position` must end: at the next record the index
// names, or at the end of the input.
long long recordLimit(const TargetInput &t, int position) {
  long long start = sectorStart(entrySector(t, position));
  long long limit = t.size >= 0 ? t.size : -1;
  for (int k = 0; k < kIndexEntries; k++) {
    long long other = sectorStart(entrySector(t, k));
    if (!isEmptyEntry(t, k) && other > start && (limit < 0 || other < limit)) limit = other;
  }
  return limit;
}

// Reads the packed picture of entry `position`.  With `strict`, it must also
// end within its record and be followed by the zero fill the converter
// writes: the test for record 0 being a picture rather than a leading block.
bool readPackedRecord(TargetInput &t, int position, bool strict, ArchiveRecord *record,
                      std::string *error) {
  long sector = entrySector(t, position);
  if (sector < kFirstRecordSector) {
    *error = recordFault(position, "bad sector number %ld (sector 1 is the index)", sector);
    return false;
  }
  long long start = sectorStart(sector);
  std::uint8_t header[kPackedHeaderSize];
  std::size_t got = seekReader(t.in, start) ? readBytes(t.in, header, sizeof header) : 0;
  if (t.in.error != 0) {
    *error = readFault(t.in);
    return false;
  }
  if (got == 0) {
    *error = pastTheEnd(t, position, sector);
    return false;
  }
  if (got < sizeof header) {
    *error = recordFault(position, "picture header truncated: the file ends at byte %lld",
                         start + static_cast<long long>(got));
    return false;
  }
  auto word16 = [](const std::uint8_t *bytes) { return bytes[0] | bytes[1] << 8; };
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

  t.body.resize(kMaxPackedBodyBytes + kSectorSize);
  std::size_t size = readBytes(t.in, t.body.data(), t.body.size());
  if (t.in.error != 0) {
    *error = readFault(t.in);
    return false;
  }
  std::size_t consumed = 0;
  record->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  UnpackResult result =
      unpackPackedPicture(t.body.data(), size, width, height, record->pixels.data(), &consumed);
  if (result != kUnpackOk) {
    *error = recordFault(position, "packed body (%d by %d pixels) bad at body byte %zu: %s", width,
                         height, consumed, unpackResultText(result));
    return false;
  }
  if (strict) {
    long long end = start + kPackedHeaderSize + static_cast<long long>(consumed);
    long long limit = recordLimit(t, position);
    if (limit >= 0 && end > limit) return false;
    std::size_t fillEnd = std::min(size, static_cast<std::size_t>(
                                             (kSectorSize - end % kSectorSize) % kSectorSize) +
                                             consumed);
    for (std::size_t i = consumed; i < fillEnd; i++)
      if (t.body[i] != 0) return false;
  }

  record->position = position;
  record->sector = sector;
  record->kind = kPackedPicture;
  record->x = static_cast<std::int16_t>(word16(header));
  record->y = static_cast<std::int16_t>(word16(header + 2));
  record->width = width;
  record->height = height;
  record->bodyLength = consumed;
  return true;
}

// The first position after 0 whose entry is set, or 1 when there is none.
int firstSetEntryAfter0(const TargetInput &t) {
  for (int k = 1; k < kIndexEntries; k++)
    if (!isEmptyEntry(t, k)) return k;
  return 1;
}

bool readTargetArchive(ByteReader &in, long long inputSize, int startNumber,
                       ArchiveListing *listing, std::string *error) {
  listing->kind = kTargetArchive;
  listing->records.clear();
  listing->walkEnd.clear();
  TargetInput t{in, inputSize, {}, {}};
  if (!readTargetIndex(t, error)) return false;

  ArchiveRecord first;
  bool firstIsPicture = false;
  if (startNumber == kDetectStart) {
    startNumber = 0;
    if (entrySector(t, 0) == kFirstRecordSector) {
      std::string ignored;
      firstIsPicture = readPackedRecord(t, 0, true, &first, &ignored);
      int blockStart = firstSetEntryAfter0(t);
      if (!firstIsPicture)
        startNumber = blockStart;
      else if (first.width == 0 || first.height == 0)
        listing->ambiguity = "record 0 reads both as an empty packed picture and as a leading "
                             "block; read as a picture (start number 0); --start " +
                             std::to_string(blockStart) + " reads it as a leading block";
    }
  } else if (startNumber != 0) {
    // The converter leaves the entries before the start number at 00 00.
    for (int k = 1; k < startNumber; k++)
      if (!isEmptyEntry(t, k)) {
        *error = recordFault(k,
                             "entry %d is sector %ld, but with start number %d the entries 1 to "
                             "%d are 00 00; this archive's pictures begin at position %d",
                             k, entrySector(t, k), startNumber, startNumber - 1, k);
        return false;
      }
  }
  listing->startNumber = startNumber;

  if (startNumber != 0) {
    long sector = entrySector(t, 0);
    if (sector != kFirstRecordSector) {
      *error = recordFault(0,
                           "entry 0 is sector %ld, but a leading block (record 0 when a start "
                           "number is given) begins at sector %d",
                           sector, kFirstRecordSector);
      return false;
    }
    long long start = sectorStart(sector);
    long long end = inputSize;
    for (int k = startNumber; k < kIndexEntries; k++)
      if (!isEmptyEntry(t, k) && (end < 0 || sectorStart(entrySector(t, k)) < end))
        end = sectorStart(entrySector(t, k));
    ArchiveRecord block{};
    block.position = 0;
    block.sector = sector;
    block.kind = kLeadingBlock;
    block.bodyLength = end > start ? static_cast<std::size_t>(end - start) : 0;
    listing->records.push_back(block);
  }

  for (int position = startNumber; position < kIndexEntries; position++) {
    if (isEmptyEntry(t, position)) continue;
    ArchiveRecord record;
    if (position == 0 && firstIsPicture)
      record = std::move(first);
    else if (!readPackedRecord(t, position, false, &record, error))
      return false;
    listing->records.push_back(std::move(record));
  }
  return true;
}

bool readKind(ByteReader &in, long long size, ArchiveKind kind, int startNumber,
              ArchiveListing *listing, std::string *error) {
  listing->ambiguity.clear();
  if (kind == kTargetArchive) return readTargetArchive(in, size, startNumber, listing, error);
  return readSourceArchive(in, size, startNumber, listing, error);
}

}  // namespace

bool readArchiveFrom(ByteReader &in, long long inputSize, ArchiveKind requested, int startNumber,
                     ArchiveListing *listing, std::string *error) {
  if (startNumber != kDetectStart && (startNumber < 0 || startNumber > kLastStartNumber)) {
    *error = "start number " + std::to_string(startNumber) + " is outside 0 to " +
             std::to_string(kLastStartNumber);
    return false;
  }
  if (requested != kAnyArchive)
    return readKind(in, inputSize, requested, startNumber, listing, error);

  // Both readings.  A source read as a target mostly fails at once: its end
  // entry and its terminator name sectors that hold no packed picture.  A
  // target read as a source mostly passes, as pictures of zero lines; a
  // source whose headers hold zeros where a packed header has its size
  // passes as a target of empty pictures.  So the reading whose pictures
  // hold pixels wins.
  std::string targetError, sourceError;
  ArchiveListing source;
  bool isTarget = readKind(in, inputSize, kTargetArchive, startNumber, listing, &targetError);
  bool isSource = readKind(in, inputSize, kSourceArchive, startNumber, &source, &sourceError);
  if (isTarget && isSource) {
    bool targetPixels = hasPixels(*listing), sourcePixels = hasPixels(source);
    if (targetPixels == sourcePixels) {
      if (!listing->ambiguity.empty()) listing->ambiguity += "; and it ";
      listing->ambiguity +=
          "reads both as a target archive and as a source archive; read as a target archive "
          "(--source reads it as a source archive)";
      return true;
    }
    if (targetPixels) return true;
  }
  if (isSource) {
    *listing = std::move(source);
    return true;
  }
  if (isTarget) return true;
  *error =
      "neither a source archive (" + sourceError + ") nor a target archive (" + targetError + ")";
  return false;
}

bool readArchive(const std::uint8_t *data, std::size_t size, ArchiveKind requested, int startNumber,
                 ArchiveListing *listing, std::string *error) {
  auto in = std::make_unique<ByteReader>();
  openMemoryReader(*in, data, size);
  return readArchiveFrom(*in, static_cast<long long>(size), requested, startNumber, listing, error);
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

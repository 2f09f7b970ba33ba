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
//   target  the target walk (target_archive.cpp): the index decides the
//           start number where it can, and every set entry from it on
//           holds a packed picture, unpacked with the converter's checking
//           unpacker.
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

#include "archive_reader.h"
#include "target_archive.h"

bool hasPixels(const ArchiveListing &listing) {
  for (const ArchiveRecord &record : listing.records)
    if (record.kind != kLeadingBlock && record.width > 0 && record.height > 0) return true;
  return false;
}

namespace {

// Record 0 behind a start number other than 0: a leading block of `length`
// bytes at sector 2.
ArchiveRecord leadingBlockRecord(long long length) {
  ArchiveRecord block{};
  block.position = 0;
  block.sector = kFirstRecordSector;
  block.kind = kLeadingBlock;
  block.bodyLength = static_cast<std::size_t>(length);
  return block;
}

// ---- Source archives --------------------------------------------------------

// The picture whose header nextPicture has just read, with all its rows.
bool readSourcePicture(ArchiveWalk &walk, ArchiveRecord *record, std::string *error) {
  const SourcePictureHeader &header = walk.header;
  ScreenPlace place = screenPlace(header.screenAddress);
  record->position = walk.position;
  record->sector = walk.sector;
  record->kind = kSourcePicture;
  record->x = place.byteColumn * kPixelsPerByte;
  record->y = place.line;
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

// Without a start number, the library's guess decides (guessSourceStart):
// record 0 is a leading block when entry 0 is sector 2 and record 0 does not
// read as a picture inside the screen and within its record.  A picture
// there without pixels could be either: it is taken for a picture, and
// `ambiguity` says so.
int detectSourceStart(ByteReader &in, long long inputSize, std::string *ambiguity) {
  auto walk = std::make_unique<ArchiveWalk>();
  bool ambiguous = false;
  int startNumber = guessSourceStart(*walk, in, inputSize, &ambiguous);
  if (ambiguous)
    *ambiguity = "record 0 reads both as an empty picture and as a leading block; read as a "
                 "picture (start number 0); --start 1 reads it as a leading block";
  return startNumber;
}

bool readSourceArchive(ByteReader &in, long long inputSize, int startNumber,
                       const std::string &name, ArchiveListing *listing, std::string *error) {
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
    listing->records.push_back(leadingBlockRecord(leadingBlockLength(*walk)));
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
  if (name.empty())
    describeWalkEnd(*walk, ending, sizeof ending);
  else
    describeWalkEndOf(*walk, name.c_str(), ending, sizeof ending);
  listing->walkEnd = ending;
  return true;
}

// ---- Target archives --------------------------------------------------------

bool readTargetArchive(ByteReader &in, long long inputSize, int startNumber,
                       ArchiveListing *listing, std::string *error) {
  listing->kind = kTargetArchive;
  listing->records.clear();
  listing->walkEnd.clear();
  listing->otherStart = -1;
  auto walk = std::make_unique<TargetWalk>();
  if (beginTargetWalk(*walk, in, inputSize, startNumber) != kWalkReady) {
    *error = walk->fault;
    return false;
  }
  listing->startNumber = walk->startNumber;
  listing->otherStart = walk->ambiguous ? walk->otherStart : -1;
  listing->ambiguity = targetAmbiguity(*walk);

  if (walk->startNumber != 0)
    listing->records.push_back(leadingBlockRecord(targetLeadingBlockLength(*walk)));
  WalkStep step;
  while ((step = nextPackedPicture(*walk)) == kWalkPicture) {
    const PackedPictureHeader &header = walk->header;
    ArchiveRecord record;
    record.position = walk->position;
    record.sector = walk->sector;
    record.kind = kPackedPicture;
    record.x = header.x;
    record.y = header.y;
    record.width = header.width;
    record.height = header.height;
    record.bodyLength = walk->bodyLength;
    record.pixels.assign(walk->pixels, walk->pixels + static_cast<std::size_t>(header.width) *
                                                          static_cast<std::size_t>(header.height));
    listing->records.push_back(std::move(record));
  }
  if (step == kWalkFault) {
    *error = walk->fault;
    return false;
  }
  return true;
}

bool readKind(ByteReader &in, long long size, ArchiveKind kind, int startNumber,
              const std::string &name, ArchiveListing *listing, std::string *error) {
  listing->ambiguity.clear();
  if (kind == kTargetArchive) return readTargetArchive(in, size, startNumber, listing, error);
  return readSourceArchive(in, size, startNumber, name, listing, error);
}

}  // namespace

std::string targetAmbiguity(const TargetWalk &walk) {
  // A leading block seldom fits as a packed picture, except as one of no
  // pixels (a block of zero bytes does); only then is the reading a guess
  // worth a word.
  if (!walk.ambiguous || !walk.firstFits || (walk.header.width > 0 && walk.header.height > 0))
    return "";
  return "record 0 reads both as an empty packed picture and as a leading block; read as a "
         "picture (start number 0); --start " +
         std::to_string(walk.otherStart) + " reads it as a leading block";
}

bool readArchiveFrom(ByteReader &in, long long inputSize, ArchiveKind requested, int startNumber,
                     ArchiveListing *listing, std::string *error, const std::string &name) {
  if (startNumber != kDetectStart && (startNumber < 0 || startNumber > kLastStartNumber)) {
    *error = "start number " + std::to_string(startNumber) + " is outside 0 to " +
             std::to_string(kLastStartNumber);
    return false;
  }
  if (requested != kAnyArchive)
    return readKind(in, inputSize, requested, startNumber, name, listing, error);

  // Both readings.  A source read as a target mostly fails at once: its end
  // entry and its terminator name sectors that hold no packed picture.  A
  // target read as a source mostly passes, as pictures of zero lines; a
  // source whose headers hold zeros where a packed header has its size
  // passes as a target of empty pictures.  So the reading whose pictures
  // hold pixels wins.
  std::string targetError, sourceError;
  ArchiveListing source;
  bool isTarget =
      readKind(in, inputSize, kTargetArchive, startNumber, name, listing, &targetError);
  bool isSource =
      readKind(in, inputSize, kSourceArchive, startNumber, name, &source, &sourceError);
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

bool readSkippedSourcePictures(ByteReader &in, long long inputSize, int end,
                               std::vector<int> *positions) {
  positions->clear();
  std::string ignored;
  auto walk = std::make_unique<ArchiveWalk>();
  if (!startSourceWalk(*walk, in, inputSize, 1, &ignored) || !passLeadingBlock(*walk, nullptr))
    return false;
  WalkStep step;
  while ((step = nextPicture(*walk)) == kWalkPicture && walk->position < end) {
    ArchiveRecord record;
    if (!readSourcePicture(*walk, &record, &ignored)) return false;
    positions->push_back(record.position);
  }
  return step != kWalkFault;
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

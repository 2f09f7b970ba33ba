// pelview: Reading archives (archive_reader.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor.h"
#include "target_archive.h"

enum ArchiveKind {
  kAnyArchive,     // requested: tell source from target by the content
  kSourceArchive,  // three-plane run-length pictures behind 24-byte headers
  kTargetArchive,  // nibble-packed pictures behind 8-byte headers
};

enum RecordKind {
  kLeadingBlock,  // record 0 when a start number is used; not interpreted
  kSourcePicture,
  kPackedPicture,
};


struct ArchiveRecord {
  int position;  // index position, 0..127
  long sector;
  RecordKind kind;
  // Pictures only: the top-left corner on the screen and the size, both in
  // the record's own pixels (640 per source line, 320 per packed line).
  int x, y;
  int width, height;
  // Leading block: its length.  Source picture: the body bytes the decoder
  // read.  Packed picture: the body bytes the unpacker consumed.
  std::size_t bodyLength;
  std::vector<std::uint8_t> pixels;  // width * height colours, row by row
};

struct ArchiveListing {
  ArchiveKind kind;                    // kSourceArchive or kTargetArchive
  int startNumber;                     // the index position the walk began at
  std::vector<ArchiveRecord> records;  // in index order
  std::string walkEnd;                 // what ended the walk of a source archive
  // Set when the content allowed another reading (of the kind, or of
  // record 0): which reading was taken and the option that gives the other.
  std::string ambiguity;
  // A target read without a start number whose index allows two readings:
  // the start number of the other one; else -1.
  int otherStart = -1;
};

// Reads an archive through `in` (a file or bytes in memory); `inputSize` is
// its length, or -1 when it cannot be known.  `requested` kAnyArchive reads
// it as both kinds: when both succeed, the reading whose pictures hold
// pixels wins, and when that does not decide, the target reading is taken
// and `ambiguity` says so.  startNumber is as for the converter: 0, no
// leading block; 1..126, record 0 is a leading block and the walk starts
// there; kDetectStart:
//   source  record 0 is a leading block when entry 0 is sector 2 and record
//           0 does not read as a picture inside the screen and its record;
//   target  the index gives the start number (readTargetShape); in its two
//           ambiguous shapes record 0 is a packed picture when it fits as
//           one, and `ambiguity` and `otherStart` name the other reading.
// Returns false with a message naming the record and the fault.  `name`,
// where given, is the archive's name for the walk's ending: a source that
// converts nothing because its first record lies past its end "may not be a
// sector archive".
bool readArchiveFrom(ByteReader &in, long long inputSize, ArchiveKind requested, int startNumber,
                     ArchiveListing *listing, std::string *error, const std::string &name = "");
// The same over bytes in memory.
bool readArchive(const std::uint8_t *data, std::size_t size, ArchiveKind requested, int startNumber,
                 ArchiveListing *listing, std::string *error);

// The records 1 to end - 1 of a source that a start number `end` > 1 takes
// into its leading block, which the walk from start number 1 reads as
// pictures: their positions.  False when that walk fails before `end` (it
// may, where the walk from `end` does not).
bool readSkippedSourcePictures(ByteReader &in, long long inputSize, int end,
                               std::vector<int> *positions);

// What standard error says of a target walk that found its start number
// in an ambiguous shape of index by a guess worth a word (record 0 fits only
// as an empty picture); empty otherwise.
std::string targetAmbiguity(const TargetWalk &walk);

// Whether any picture of the listing has pixels: the mark of the kind an
// archive was written as, where it reads as both.
bool hasPixels(const ArchiveListing &listing);

// A record that is a picture, not the leading block; a picture of no
// pixels, which gets no file of its own; the picture at an index position,
// or nullptr.
inline bool isPicture(const ArchiveRecord &record) { return record.kind != kLeadingBlock; }
inline bool isEmptyPicture(const ArchiveRecord &record) {
  return record.width == 0 || record.height == 0;
}
inline const ArchiveRecord *pictureAt(const ArchiveListing &listing, int position) {
  for (const ArchiveRecord &record : listing.records)
    if (record.position == position && isPicture(record)) return &record;
  return nullptr;
}

const char *archiveKindName(ArchiveKind kind);
const char *recordKindName(RecordKind kind);

// The sector archive (sector_archive.cpp): the record headers, the walk of
// a source archive, which makes every check that can stop a run, and the
// edit of a source archive.  The index and the sector arithmetic are in
// sector_index.h; the target archive's records are in target_archive.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_stream.h"
#include "messages.h"
#include "picture.h"
#include "sector_index.h"

// Record layout.
constexpr int kSourceHeaderSize = 24;
constexpr int kSourceHeaderUnused = 20;  // header bytes 4..23, never read
constexpr int kPackedHeaderSize = 8;
constexpr int kLastStartNumber = kIndexEntries - 2;  // its record needs an end entry

// Screen memory that a source picture's address points into.
constexpr int kScreenBase = 0xC000;
constexpr int kScreenBytesPerLine = 80;

// ---- Sector archive (sector_archive.cpp) ----------------------------------

struct SourcePictureHeader {
  int screenAddress;  // stored high byte first
  int byteWidth;      // 8 source pixels per byte
  int lineCount;
};

enum HeaderRead {
  kHeaderOk,
  kHeaderEnd,        // end of input at the record's first byte: no record
  kHeaderTruncated,  // the first byte is there, a later one is not
};

struct PackedPictureHeader {
  int x, y, width, height;
};

// Where a screen address points: byte column (8 source pixels each) and
// line, from d = screenAddress - 0xC000 divided by 80, truncated toward
// zero, so that an address below the screen gives values of 0 or less.
struct ScreenPlace {
  int byteColumn, line;
};
ScreenPlace screenPlace(int screenAddress);

HeaderRead readSourcePictureHeader(ByteReader &in, SourcePictureHeader *header);

// ---- The walk of a source archive (sector_archive.cpp) --------------------

enum WalkStep {
  kWalkReady,        // the index is read and checked: the walk can begin
  kWalkPicture,      // a picture header was read; its rows follow
  kWalkEnd,          // the walk is over, for the reason in `ending`
  kWalkHeaderError,  // a start number other than 0, and entry 0 is not sector 2
                     // (`fault` says so)
  kWalkFault,        // the archive is malformed or unreadable: see `fault`
};

enum WalkEnding {
  kEndTerminator,  // the entry after the current one is a terminator
  kEndLastEntry,   // entry 127 has no entry after it
  kEndPastInput,   // the record's sector lies at or past the end of the input
};

// Everything a walk of one source archive keeps.  The walk reads the index,
// the leading block, each record's header and each body row, and makes
// every check: the index complete, entry 0 for a leading block, the
// leading block complete, sector numbers, headers complete, picture sizes
// and bodies complete.
struct ArchiveWalk {
  ByteReader *in;
  long long inputSize;  // -1 when the input's length cannot be known
  SectorIndex index;
  int startNumber;
  int position;  // the record in hand, or where the walk ended
  long sector;   // its first sector
  SourcePictureHeader header;
  int row;  // the next row of the picture in hand
  WalkEnding ending;
  char fault[kMessageBytes];  // what is wrong after kWalkFault or kWalkHeaderError
  PlaneTable table;
};

// Reads and checks the index; with a start number other than 0, checks that
// entry 0 is sector 2.  Returns kWalkReady, kWalkHeaderError or kWalkFault.
WalkStep beginWalk(ArchiveWalk &walk, ByteReader &in, long long inputSize, int startNumber);
// The leading block's length in bytes (0 when entry 1 is not past sector 2).
long long leadingBlockLength(const ArchiveWalk &walk);
// Reads the leading block, copying it to `out` when that is not null.
// False (with the fault set) when the input ends inside it.
bool passLeadingBlock(ArchiveWalk &walk, ByteWriter *out);
// Moves to the next record and reads its header.
WalkStep nextPicture(ArchiveWalk &walk);
// Moves to record k (0 to 127) and reads its header, with every check of
// nextPicture: whether record k reads as a picture, whatever the start number.
WalkStep pictureAt(ArchiveWalk &walk, int k);
// Decodes the next row of the picture in hand into the walk's plane table,
// row walk.row - 1 after it.  False (with the fault set) when the body ends
// inside the row.
bool readPlaneRow(ArchiveWalk &walk);
// The same, and writes the row's colours[0..8*byteWidth-1].
bool readPictureRow(ArchiveWalk &walk, std::uint8_t *colors);
// The eight bytes that begin every PNG file.  An input that begins with
// them is a picture given where an archive goes (a picture that pelview
// wrote, given first), however its first bytes read as an index.
inline constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The walk's input begins with kPngSignature.
bool inputIsPng(const ArchiveWalk &walk);
// "record N starts at sector S, past the end of the input (T sectors)", the
// terminator, or entry 127: why the walk ended.
void describeWalkEnd(const ArchiveWalk &walk, char *text, std::size_t size);
// As describeWalkEnd, except when the walk ended past the input at its very
// first record, having converted nothing: then "nothing converted: record N
// starts at sector S, past the end of the input (T sectors); NAME may not be
// a sector archive (`pelview list NAME` shows what it holds)", or, for an
// input that begins as a PNG file does, "nothing converted: NAME is a PNG
// picture, not a sector archive".
void describeWalkEndOf(const ArchiveWalk &walk, const char *inputName, char *text,
                       std::size_t size);

// What the records say of the start number (see sector_archive.cpp).  Both
// begin `walk` anew over `in` from its start, with a clear plane table.
//
// Record 0 reads as a picture inside the screen whose body ends within its
// record (by the sector of entry 1); walk.header is its header.
bool recordZeroIsPicture(ArchiveWalk &walk, ByteReader &in, long long inputSize);
// The start number the archive suggests: 1 when entry 0 is sector 2, entry
// 1 no terminator and record 0 no such picture; else 0.  *ambiguous when
// record 0 is such a picture but has no pixels, so that it reads as a
// leading block just as well.
int guessSourceStart(ArchiveWalk &walk, ByteReader &in, long long inputSize, bool *ambiguous);

// ---- Editing a source archive (sector_archive.cpp) -------------------------

// Where the record whose entry names `sector` ends in a source archive of
// `fileSize` bytes: at the next sector after its start that an entry names,
// terminators (00 00, 40 40) left out, or at the end of the file.  Entries
// after the terminator count too: a record nothing walks to has its extent.
long long sourceRecordEnd(const SectorIndex &index, long sector, long long fileSize);

// New bytes for the record of a picture: its 24-byte header and a body.
struct SourceRecordEdit {
  int position;  // its index entry names the record's first sector
  const std::uint8_t *bytes;
  std::size_t size;
};

// Writes the source archive of `size` bytes (all in memory) with the records
// of the edits replaced, changing nothing else (see sector_archive.cpp):
// the new bytes go where the record was, with zero fill to its end; a
// record they do not fit grows by whole sectors, and everything after it
// moves on with the entries that name it.  False, with `fault` set and
// nothing written, when an entry would pass sector 65535 or become 40 40,
// or two edits give one record different bytes.
bool editSourceArchive(const std::uint8_t *archive, std::size_t size,
                       const SourceRecordEdit *edits, int editCount, ByteWriter &out,
                       char *fault, std::size_t faultSize);

// Shared types and constants of the picture archive converter.
//
// A run converts a sector archive of three-plane pictures for an 8-colour
// 640x200 screen into a sector archive of nibble-packed 16-colour pictures of
// half the width.  A picture flows through the stages one row at a time:
//
//   source body --decodeSourceRow--> plane table (row y of planes 0, 1, 2)
//               --expandRow--------> source row of colours (up to 640)
//               --halveRow---------> half-width row (up to 320)
//               --encodePackedRow--> packed row, into the output writer
//
// The walk (sector_archive.cpp) reads the index, the leading block, every
// record header and every body row, and makes every check that can stop a
// run; the stages trust what they are given and cannot fail.  Bytes come in
// through a ByteReader and go out through a ByteWriter (byte_stream.cpp),
// over a file or over bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Sector archive.
constexpr int kSectorSize = 256;
constexpr int kIndexEntries = 128;
constexpr int kIndexBytes = 2 * kIndexEntries;  // == kSectorSize
constexpr int kFirstRecordSector = 2;           // sector 1 holds the index
constexpr long kMaxSectorNumber = 65535;        // entries are 16 bits
constexpr int kSourceHeaderSize = 24;
constexpr int kSourceHeaderUnused = 20;  // header bytes 4..23, never read
constexpr int kPackedHeaderSize = 8;
constexpr int kTerminatorByteA = 0x00;  // an entry 00 00 or 40 40 ends the
constexpr int kTerminatorByteB = 0x40;  // list of records
constexpr int kLastStartNumber = kIndexEntries - 2;  // its record needs an end entry

// Screen memory that a source picture's address points into.
constexpr int kScreenBase = 0xC000;
constexpr int kScreenBytesPerLine = 80;
constexpr int kHalfPixelsPerByte = 4;  // one source byte: 8 pixels, 4 halved

// Pictures.
constexpr int kGridRows = 200;
constexpr int kMaxByteColumns = 80;
constexpr int kPixelsPerByte = 8;
constexpr int kMaxSourceColumns = kMaxByteColumns * kPixelsPerByte;  // 640
constexpr int kMaxTargetColumns = kMaxSourceColumns / 2;             // 320
constexpr int kPlanes = 3;
constexpr int kBaseColor = 8;  // colour with no plane bit set

// ---- Byte streams (byte_stream.cpp) ---------------------------------------

constexpr int kStreamBufferSize = 65536;
constexpr int kEndOfInput = -1;  // readByte past the end, beside bytes 0..255

// A forward reader over a file descriptor, through a fixed buffer, or over
// bytes in memory.  `ended` is set by the first read that finds no byte
// (end of input, or a read error, whose errno is kept in `error`); a seek
// clears it.
struct ByteReader {
  const std::uint8_t *start;  // first byte in hand (buffer, or the memory)
  const std::uint8_t *next;   // next byte to read
  const std::uint8_t *end;    // one past the last byte in hand
  long long base;             // input offset of *start
  int fd;                     // -1: reading memory
  const std::uint8_t *memory;  // the bytes in memory, and their end
  const std::uint8_t *memoryEnd;
  bool ended;
  int error;
  std::uint8_t buffer[kStreamBufferSize];
};

void openFileReader(ByteReader &in, int fd);
void openMemoryReader(ByteReader &in, const std::uint8_t *bytes, std::size_t size);
int refillAndReadByte(ByteReader &in);

inline int readByte(ByteReader &in) {
  if (in.next != in.end) return *in.next++;
  return refillAndReadByte(in);
}

long long readerPosition(const ByteReader &in);
// Positions the reader at `offset` (past the end is allowed: the next read
// then ends).  False when the input cannot be positioned (errno kept).
bool seekReader(ByteReader &in, long long offset);
// Reads up to `size` bytes; fewer only when the input ends.
std::size_t readBytes(ByteReader &in, std::uint8_t *bytes, std::size_t size);

// Where the writer's bytes go: false on failure, with errno set.
using ByteSink = bool (*)(void *context, const std::uint8_t *bytes, std::size_t size);

// A writer through a fixed buffer into a sink.  After a failed hand-over
// `failed` stays set (with the errno in `error`) and later bytes are
// dropped, so a caller checks once per record.
struct ByteWriter {
  std::uint8_t *next;
  std::uint8_t *end;
  ByteSink sink;
  void *context;
  long long flushed;  // bytes handed to the sink so far
  bool failed;
  int error;
  std::uint8_t buffer[kStreamBufferSize];
};

void openWriter(ByteWriter &out, ByteSink sink, void *context);
void flushWriter(ByteWriter &out);

inline void putByte(ByteWriter &out, int byte) {
  if (out.next == out.end) flushWriter(out);
  *out.next++ = static_cast<std::uint8_t>(byte);
}

void putBytes(ByteWriter &out, const std::uint8_t *bytes, std::size_t size);
// A ByteSink that appends to the std::vector<std::uint8_t> its context
// points to: a writer into memory, for the viewer and the tests.
bool appendToVector(void *context, const std::uint8_t *bytes, std::size_t size);
long long writerPosition(const ByteWriter &out);
// Copies up to `count` bytes from in to out; returns how many there were.
long long copyBytes(ByteReader &in, ByteWriter &out, long long count);

// ---- Safe output files (safe_output.cpp) ----------------------------------

constexpr int kPathBytes = 4096;
constexpr int kMessageBytes = 512 + kPathBytes;

// How a name that is a symbolic link is treated: a converter follows the
// link the user named and replaces the file it points to; pelview, which
// makes its output names itself, replaces the link.
enum OutputLinks { kFollowLinks, kReplaceLinks };
// pelmor writes its index last, so it needs an output it can rewind.
enum OutputSeek { kSequentialOutput, kSeekableOutput };

// An output being written.  A regular file, or a name that does not exist
// yet, is written as a new temporary file beside it, NAME.incomplete-XXXXXX,
// renamed over the name by commitOutput; a character or block device such
// as /dev/null, and with kSequentialOutput a FIFO or pipe, is written in
// place.  Until commitOutput, any exit, failure or fatal signal (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE) removes the temporary file and leaves the name
// as it was.  Once an output has been opened, SIGXFSZ is ignored, so that
// a file-size limit is a write error (EFBIG).
struct OutputFile {
  int fd;
  bool inPlace;
  int slot;                    // entry in the table of pending temporaries
  char given[kPathBytes];      // the name as given, for messages
  char name[kPathBytes];       // what is replaced at the end (a link's target)
  char temporary[kPathBytes];  // empty when written in place
};

// Opens fds 0, 1 and 2 on /dev/null where they are closed, so that no file
// opened later takes their place and gets messages written into it.
void protectStandardStreams();

// Checks the name and opens the output, before the caller reads or writes
// anything.  A folder is refused; so are, with kSeekableOutput, a pipe, a
// FIFO (without opening it), a socket, a terminal and a device that cannot
// seek.  On failure `message` gets one line: "NAME: what is wrong".
bool openOutput(const char *name, OutputLinks links, OutputSeek seek, OutputFile *file,
                char *message, std::size_t messageSize);
// Writes all of the bytes (short writes and EINTR are retried); false with
// errno set.  writeOutputAt writes at an offset, leaving the position.
bool writeOutput(OutputFile *file, const std::uint8_t *bytes, std::size_t size);
bool writeOutputAt(OutputFile *file, long long offset, const std::uint8_t *bytes,
                   std::size_t size);
// Flushes to disk, closes and renames; on failure the name keeps what it
// held and the temporary file is removed.
bool commitOutput(OutputFile *file, char *message, std::size_t messageSize);
// Closes and removes the temporary file; the name keeps what it held.
void discardOutput(OutputFile *file);
// The whole of a small output at once: open (kSequentialOutput), write,
// commit.
bool writeWholeOutput(const char *name, OutputLinks links, const std::uint8_t *bytes,
                      std::size_t size, char *message, std::size_t messageSize);
// A ByteSink into an OutputFile (context).
bool outputSink(void *context, const std::uint8_t *bytes, std::size_t size);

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

// Byte offset of sector n, (n - 1) * 256, and the sector that starts at a
// sector-aligned offset.
long long sectorStart(long sector);
long sectorAtOffset(long long offset);
// sectorStart of an index entry given as its two cells, as the walk reads
// them.
long sectorOffset(int low, int high);
bool isIndexTerminator(int low, int high);
HeaderRead readSourcePictureHeader(ByteReader &in, SourcePictureHeader *header);

// ---- Planar decoder (planar_decode.cpp) -----------------------------------

// The decoder's plane table: one decoded plane byte per row, plane and byte
// column, row-major: entry (x, y, p) is byte x of plane row (y, p).  It lives
// for the whole walk and is never cleared, because a reference run may read
// what an earlier picture left in it.
constexpr int kPlaneTableEntries = kGridRows * kPlanes * kMaxByteColumns;
using PlaneTable = std::uint8_t[kPlaneTableEntries];

constexpr int planeEntry(int x, int y, int p) { return (y * kPlanes + p) * kMaxByteColumns + x; }

// Decodes row y of planes 0, 1 and 2 (byteWidth bytes each) into the table.
// Requires byteWidth <= 80 and y < 200.  Stops reading at once when the
// input ends; the caller sees that in in.ended.
void decodeSourceRow(ByteReader &in, int byteWidth, int y, PlaneTable table);

// Writes the 8 * byteWidth colours (8..15) of row y of the table.
void expandRow(const PlaneTable table, int byteWidth, int y, std::uint8_t *colors);
// The same for `count` bytes of each plane, wherever they are.
void expandPlanes(const std::uint8_t *plane0, const std::uint8_t *plane1,
                  const std::uint8_t *plane2, int count, std::uint8_t *colors);

// ---- Planar encoder (planar_encode.cpp) -----------------------------------

// The longest source body: every plane byte a short run of one.
constexpr int kMaxSourceBodyBytes = 2 * kMaxByteColumns * kPlanes * kGridRows;

// Splits the 8 * byteWidth colours (8..15) of row y into the table's plane
// bytes of that row: the inverse of expandRow.
void splitRow(const std::uint8_t *colors, int byteWidth, int y, PlaneTable table);

// Appends the codes of row y of planes 0, 1 and 2 as the table holds them,
// rows 0 to y split from one picture: the inverse of decodeSourceRow, and
// the shortest codes that decode to the row whatever the table holds
// outside the picture's rows 0 to y and columns 0 to byteWidth - 1.
void encodeSourceRow(ByteWriter &out, const PlaneTable table, int byteWidth, int y);

// The whole body of a picture of byteWidth bytes by lineCount lines
// (pixels row by row, colours 8..15), split and coded row by row in
// `table`, a working table whose earlier content does not matter.
void encodeSourcePicture(ByteWriter &out, const std::uint8_t *pixels, int byteWidth,
                         int lineCount, PlaneTable table);

// ---- Half-width reduction (half_width.cpp) --------------------------------

// Fills dst[0..w/2-1] from the source row src[0..w-1], pass after pass as
// half_width.cpp states the rule.  Requires w <= 640.
void halveRow(const std::uint8_t *src, int w, std::uint8_t *dst, bool edgeFix);
// The same for row y of the plane table, a picture 8 * byteWidth pixels
// wide: fills dst[0..4*byteWidth-1] with what halveRow gives for the colours
// expandRow gives.  The converter's path.
void halvePlaneRow(const PlaneTable table, int byteWidth, int y, std::uint8_t *dst, bool edgeFix);

// ---- Packed pictures (packed.cpp) -----------------------------------------

// Appends the packed codes of one row of `width` pixels (8..15), ending on
// a byte boundary.  Requires width <= 320.
void encodePackedRow(ByteWriter &out, const std::uint8_t *row, int width);

enum UnpackResult {
  kUnpackOk,
  kUnpackTooLarge,    // width above 320 or height above 200
  kUnpackShortBody,   // the body ends inside a row
  kUnpackOverrun,     // a code covers pixels past the row's end
  kUnpackBadColor,    // a colour nibble below 8
  kUnpackBadPadding,  // the spare low nibble of a row's last byte is not 0
};

// Unpacks an untrusted packed body into pixels[0..width*height-1], row by
// row.  *consumed gets the number of body bytes that the rows took (also on
// failure: where it stopped).
UnpackResult unpackPackedPicture(const std::uint8_t *body, std::size_t size, int width,
                                 int height, std::uint8_t *pixels, std::size_t *consumed);
const char *unpackResultText(UnpackResult result);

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
  int index[kIndexBytes];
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
// "record N starts at sector S, past the end of the input (T sectors)", the
// terminator, or entry 127: why the walk ended.
void describeWalkEnd(const ArchiveWalk &walk, char *text, std::size_t size);
// As describeWalkEnd, except when the walk ended past the input at its very
// first record, having converted nothing: then "nothing converted: record N
// starts at sector S, past the end of the input (T sectors); NAME may not be
// a sector archive (`pelview list NAME` shows what it holds)".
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

// ---- Sixteen bytes side by side (the stages' lanes) ----------------------
//
// The stages compare and select sixteen neighbouring pixels (or plane bytes)
// at once.  Each operation below is written twice: with SSE2, which every
// x86-64 processor has, and as a plain loop over the sixteen bytes, which
// gives the same result anywhere else (and with PELMOR_PLAIN_LANES defined,
// on x86-64 too, so that both can be tested against each other).  The stage
// code is written once, in terms of these operations.
//
// A mask holds 0xFF in the lanes where a condition holds and 0 elsewhere.
#if defined(__SSE2__) && !defined(PELMOR_PLAIN_LANES)
#define PELMOR_SSE2_LANES 1
#include <emmintrin.h>
#else
#include <cstring>
#endif

namespace lanes {

constexpr int kLanes = 16;
constexpr unsigned kAllLanes = (1u << kLanes) - 1;  // bits() of a mask set in every lane

// kFirstLanes[count]: 0xFF in bytes 0..count-1, 0 after them.
struct FirstLanesTable {
  alignas(16) std::uint8_t mask[kLanes + 1][kLanes];
};
constexpr FirstLanesTable makeFirstLanes() {
  FirstLanesTable table{};
  for (int count = 0; count <= kLanes; count++)
    for (int k = 0; k < count; k++) table.mask[count][k] = 0xFF;
  return table;
}
inline constexpr FirstLanesTable kFirstLanes = makeFirstLanes();

#if PELMOR_SSE2_LANES

struct Lanes {
  __m128i v;
};

inline Lanes load(const std::uint8_t *from) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(from))};
}
inline void store(std::uint8_t *to, Lanes a) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), a.v);
}
inline Lanes splat(int byte) { return {_mm_set1_epi8(static_cast<char>(byte))}; }
inline Lanes operator&(Lanes a, Lanes b) { return {_mm_and_si128(a.v, b.v)}; }
inline Lanes operator|(Lanes a, Lanes b) { return {_mm_or_si128(a.v, b.v)}; }
// Lane k: 0xFF where a and b are equal.
inline Lanes equal(Lanes a, Lanes b) { return {_mm_cmpeq_epi8(a.v, b.v)}; }
// Lane k: 0xFF where a (unsigned) is at least `least`.
inline Lanes atLeast(Lanes a, int least) {
  return {_mm_cmpeq_epi8(_mm_max_epu8(a.v, splat(least).v), a.v)};
}
// Lane k: a where the mask is set, b where it is not.
inline Lanes select(Lanes mask, Lanes a, Lanes b) {
  return {_mm_or_si128(_mm_and_si128(mask.v, a.v), _mm_andnot_si128(mask.v, b.v))};
}
// Bit k set where lane k of the mask is set.
inline unsigned bits(Lanes mask) { return static_cast<unsigned>(_mm_movemask_epi8(mask.v)); }
// Lanes 0, 2, ..., 30 of the 32 bytes lo, hi: lane k is byte 2k.
inline Lanes evenBytes(Lanes lo, Lanes hi) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  return {_mm_packus_epi16(_mm_and_si128(lo.v, low), _mm_and_si128(hi.v, low))};
}
// Lanes 1, 3, ..., 31 of the 32 bytes lo, hi: lane k is byte 2k + 1.
inline Lanes oddBytes(Lanes lo, Lanes hi) {
  return {_mm_packus_epi16(_mm_srli_epi16(lo.v, 8), _mm_srli_epi16(hi.v, 8))};
}
// Lane k: (a << 4 | b) & 0xFF, for a and b below 16.
inline Lanes highLow(Lanes a, Lanes b) {
  return {_mm_or_si128(_mm_slli_epi16(a.v, 4), b.v)};
}

#else

struct Lanes {
  std::uint8_t b[kLanes];
};

inline Lanes load(const std::uint8_t *from) {
  Lanes a;
  std::memcpy(a.b, from, kLanes);
  return a;
}
inline void store(std::uint8_t *to, Lanes a) { std::memcpy(to, a.b, kLanes); }
inline Lanes splat(int byte) {
  Lanes a;
  for (std::uint8_t &lane : a.b) lane = static_cast<std::uint8_t>(byte);
  return a;
}
inline Lanes operator&(Lanes a, Lanes b) {
  for (int k = 0; k < kLanes; k++) a.b[k] &= b.b[k];
  return a;
}
inline Lanes operator|(Lanes a, Lanes b) {
  for (int k = 0; k < kLanes; k++) a.b[k] |= b.b[k];
  return a;
}
inline Lanes equal(Lanes a, Lanes b) {
  Lanes m;
  for (int k = 0; k < kLanes; k++) m.b[k] = a.b[k] == b.b[k] ? 0xFF : 0;
  return m;
}
inline Lanes atLeast(Lanes a, int least) {
  Lanes m;
  for (int k = 0; k < kLanes; k++) m.b[k] = a.b[k] >= least ? 0xFF : 0;
  return m;
}
inline Lanes select(Lanes mask, Lanes a, Lanes b) {
  Lanes m;
  for (int k = 0; k < kLanes; k++) m.b[k] = mask.b[k] ? a.b[k] : b.b[k];
  return m;
}
inline unsigned bits(Lanes mask) {
  unsigned set = 0;
  for (int k = 0; k < kLanes; k++)
    if (mask.b[k]) set |= 1u << k;
  return set;
}
inline Lanes evenBytes(Lanes lo, Lanes hi) {
  Lanes e;
  for (int k = 0; k < kLanes / 2; k++) {
    e.b[k] = lo.b[2 * k];
    e.b[k + kLanes / 2] = hi.b[2 * k];
  }
  return e;
}
inline Lanes oddBytes(Lanes lo, Lanes hi) {
  Lanes o;
  for (int k = 0; k < kLanes / 2; k++) {
    o.b[k] = lo.b[2 * k + 1];
    o.b[k + kLanes / 2] = hi.b[2 * k + 1];
  }
  return o;
}
inline Lanes highLow(Lanes a, Lanes b) {
  Lanes m;
  for (int k = 0; k < kLanes; k++) m.b[k] = static_cast<std::uint8_t>(a.b[k] << 4 | b.b[k]);
  return m;
}

#endif

// 0xFF in lanes 0..count-1 (count 0..16).
inline Lanes firstLanes(int count) { return load(kFirstLanes.mask[count]); }

}  // namespace lanes

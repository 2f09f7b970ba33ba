// Shared types and constants of the picture archive converter.
//
// A run converts a sector archive of three-plane pictures for an 8-colour
// 640x200 screen into a sector archive of nibble-packed 16-colour pictures of
// half the width:
//
//   source body --decodeSourcePicture--> full-width ColorGrid (640 x 200)
//               --halveWidth---------->  half-width ColorGrid (320 x 200)
//               --encodePackedPicture--> packed body
//
// The driver owns every buffer for the whole run and checks every limit
// before it calls a stage; the stages trust what they are given and cannot
// fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// A ColorGrid holds one colour index (8..15) per pixel, column by column:
// pixel (x, y) is byte x * kGridRows + y.  The full-width grid has
// kMaxSourceColumns columns, the half-width grid kMaxTargetColumns.
using ColorGrid = std::uint8_t *;
using ConstColorGrid = const std::uint8_t *;
constexpr int kSourceGridCells = kMaxSourceColumns * kGridRows;
constexpr int kTargetGridCells = kMaxTargetColumns * kGridRows;

constexpr int gridCell(int x, int y) { return x * kGridRows + y; }

// The decoder's plane table: one decoded plane byte (0..255) per byte
// column, row and plane, plane fastest, then row, then byte column.
constexpr int kPlaneTableEntries = kMaxByteColumns * kGridRows * kPlanes;
using PlaneTable = std::int32_t[kPlaneTableEntries];

constexpr int planeEntry(int x, int y, int p) {
  return (x * kGridRows + y) * kPlanes + p;
}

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

long sectorOffset(int low, int high);
bool isIndexTerminator(int low, int high);
void sectorNumberAt(long position, int *low, int *high);
HeaderRead readSourcePictureHeader(std::FILE *in, SourcePictureHeader *header);
PackedPictureHeader packedHeaderFor(const SourcePictureHeader &source);
void writePackedPictureHeader(std::FILE *out, const SourcePictureHeader &source);
void putWord16LE(int value, std::FILE *out);
void padToSector(std::FILE *out);

// ---- Planar decoder (planar_decode.cpp) -----------------------------------

// Reads one source picture body and fills columns 0..8*byteWidth-1, rows
// 0..lineCount-1 of the full-width grid.  Requires byteWidth <= 80 and
// lineCount <= 200.  Stops reading at once when the input ends; the caller
// sees that in feof/ferror of the stream.
void decodeSourcePicture(std::FILE *in, int byteWidth, int lineCount,
                         ColorGrid grid, PlaneTable table);

// ---- Half-width reduction (half_width.cpp) --------------------------------

// Fills columns 0..w/2-1, rows 0..lineCount-1 of dst from src.  Requires
// w <= 640 and lineCount <= 200.
void halveWidth(int w, int lineCount, ColorGrid dst, ConstColorGrid src,
                int edgeFix);

// ---- Packed pictures (packed.cpp) -----------------------------------------

struct NibbleWriter {
  std::FILE *out;
  bool pending;
  int byte;
};

void putNibble(NibbleWriter &writer, int v);
void flushNibbles(NibbleWriter &writer);

// Appends the packed body of columns 0..width-1, rows 0..height-1.
// Requires width <= 320, height <= 200 and every pixel in 8..15.
void encodePackedPicture(std::FILE *out, ConstColorGrid grid, int width,
                         int height);

enum UnpackResult {
  kUnpackOk,
  kUnpackTooLarge,    // width above 320 or height above 200
  kUnpackShortBody,   // the body ends inside a row
  kUnpackOverrun,     // a code covers pixels past the row's end
  kUnpackBadColor,    // a colour nibble below 8
  kUnpackBadPadding,  // the spare low nibble of a row's last byte is not 0
};

// Unpacks an untrusted packed body into columns 0..width-1, rows
// 0..height-1 of grid (a half-width ColorGrid).  *consumed gets the number
// of body bytes that the rows took (also on failure: where it stopped).
UnpackResult unpackPackedPicture(const std::uint8_t *body, std::size_t size,
                                 int width, int height, ColorGrid grid,
                                 std::size_t *consumed);
const char *unpackResultText(UnpackResult result);

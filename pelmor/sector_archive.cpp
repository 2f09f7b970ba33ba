// Sector archive: index arithmetic and record headers.
//
// An archive is a file of 256-byte sectors numbered from 1; sector n starts
// at byte (n - 1) * 256.  Sector 1 is the index:
//
//   offset  size  field
//   2k      1     entry k, low byte of the record's first sector (k 0..127)
//   2k+1    1     entry k, high byte
//
// In a source archive an entry 00 00 or 40 40 is a terminator; record k is a
// picture only when entry k+1 is no terminator (entry k+1 marks its end).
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
#include "pelmor.h"

long sectorOffset(int low, int high) {
  return (static_cast<long>(low) - 1) * kSectorSize +
         static_cast<long>(high) * kSectorSize * 256;
}

bool isIndexTerminator(int low, int high) {
  return (low == kTerminatorByteA && high == kTerminatorByteA) ||
         (low == kTerminatorByteB && high == kTerminatorByteB);
}

void sectorNumberAt(long position, int *low, int *high) {
  long p = position + kSectorSize;
  *low = static_cast<int>((p >> 8) & 0xFF);
  *high = static_cast<int>((p >> 16) & 0xFF);
}

HeaderRead readSourcePictureHeader(std::FILE *in, SourcePictureHeader *header) {
  int first = std::fgetc(in);
  if (first == EOF) return kHeaderEnd;
  int second = std::fgetc(in);
  int width = std::fgetc(in);
  int lines = std::fgetc(in);
  if (second == EOF || width == EOF || lines == EOF) return kHeaderTruncated;
  header->screenAddress = first * 256 + second;
  header->byteWidth = width;
  header->lineCount = lines;
  // A seek past the end is allowed; the body read then meets end of input.
  if (std::fseek(in, kSourceHeaderUnused, SEEK_CUR) != 0) return kHeaderTruncated;
  return kHeaderOk;
}

PackedPictureHeader packedHeaderFor(const SourcePictureHeader &source) {
  int d = source.screenAddress - kScreenBase;
  PackedPictureHeader packed;
  packed.x = d % kScreenBytesPerLine * kHalfPixelsPerByte;
  packed.y = d / kScreenBytesPerLine;
  packed.width = kHalfPixelsPerByte * source.byteWidth;
  packed.height = source.lineCount;
  return packed;
}

void writePackedPictureHeader(std::FILE *out, const SourcePictureHeader &source) {
  PackedPictureHeader packed = packedHeaderFor(source);
  putWord16LE(packed.x, out);
  putWord16LE(packed.y, out);
  putWord16LE(packed.width, out);
  putWord16LE(packed.height, out);
}

void putWord16LE(int value, std::FILE *out) {
  std::fputc(value & 0xFF, out);
  std::fputc((value & 0xFF00) >> 8, out);
}

void padToSector(std::FILE *out) {
  long position = std::ftell(out);
  if (position < 0) return;  // the driver reports an output it cannot position
  long r = position % kSectorSize;
  if (r == 0) return;
  for (long i = r; i < kSectorSize; i++) std::fputc(0, out);
}

// pelmor: convert a sector archive of planar pictures into a sector archive
// of packed half-width pictures.
//
//   pelmor startno. infile outfile [tovel]
//
// The driver walks the source index from the start number on.  Record k is
// converted while entry k + 1 is no terminator; end of input at a record's
// first byte also ends the walk.  Each picture is decoded, halved and packed
// into the next free sector of the output, whose number goes into the target
// index at the same position.  A start number other than 0 means that record
// 0 is a leading block, copied unchanged to sector 2.  The target index is
// written last, over a placeholder of zero bytes.
//
// Every check that can stop a run is made here; the picture stages trust the
// limits checked below.  Errors end the run with status 1 and leave the
// output as written so far, with an index of zero bytes.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pelmor.h"

constexpr int kLastStartNumber = kIndexEntries - 2;  // its record needs an end entry
constexpr int kFirstFixedPicture = 11;  // positions that get the edge fix in tovel mode
constexpr int kLastFixedPicture = 14;

// Every buffer of the run, allocated once and never cleared between
// pictures.  Index cells hold what fgetc returned: 0..255, or EOF.
static int sourceIndex[kIndexBytes];
static int targetIndex[kIndexBytes];
static std::uint8_t fullGrid[kSourceGridCells];
static std::uint8_t halfGrid[kTargetGridCells];
static PlaneTable planeTable;

static const char *inName;
static const char *outName;

[[noreturn]] static void usage() {
  std::fputs("Usage: pelmor startno. infile outfile [tovel]\n", stderr);
  std::exit(1);
}

[[noreturn]] static void fail(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("pelmor: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::exit(1);
}

static void checkRead(std::FILE *in) {
  if (std::ferror(in)) fail("%s: read error: %s", inName, std::strerror(errno));
}

static void checkWrite(std::FILE *out) {
  if (std::ferror(out)) fail("%s: write error: %s", outName, std::strerror(errno));
}

static std::FILE *openFile(const char *name, const char *mode) {
  std::FILE *file = std::fopen(name, mode);
  if (file == nullptr) {
    std::perror(name);
    std::exit(1);
  }
  return file;
}

// Opening the output truncates it, so a run that names its input as output
// would destroy the source before reading it.
static void refuseSameFile() {
  std::error_code ec;
  if (std::filesystem::equivalent(inName, outName, ec))
    fail("%s and %s are the same file", inName, outName);
}

static void readIndex(std::FILE *in) {
  for (int i = 0; i < kIndexBytes; i++) sourceIndex[i] = std::fgetc(in);
}

static void writePlaceholderIndex(std::FILE *out) {
  for (int i = 0; i < kIndexBytes; i++) {
    targetIndex[i] = 0;
    std::fputc(0, out);
  }
}

static void checkIndexComplete(std::FILE *in) {
  checkRead(in);
  for (int i = 0; i < kIndexBytes; i++)
    if (sourceIndex[i] == EOF)
      fail("%s: truncated archive: %d bytes, shorter than its %d-byte index", inName, i,
           kIndexBytes);
}

// Record 0 runs from sector 2 up to the sector of entry 1 and is copied byte
// for byte to the same place in the output.
static void copyLeadingBlock(std::FILE *in, std::FILE *out) {
  if (sourceIndex[0] != kFirstRecordSector || sourceIndex[1] != 0) {
    std::printf("Header error\n");
    std::exit(1);
  }
  long start = sectorOffset(sourceIndex[0], sourceIndex[1]);
  long end = sectorOffset(sourceIndex[2], sourceIndex[3]);
  if (std::fseek(in, start, SEEK_SET) != 0) fail("%s: cannot seek to the leading block", inName);
  for (long at = start; at < end; at++) {
    int c = std::fgetc(in);
    if (c == EOF) {
      checkRead(in);
      fail("%s: record 0: leading block truncated: it ends at byte %ld, the input at byte %ld",
           inName, end, at);
    }
    std::fputc(c, out);
  }
  targetIndex[0] = kFirstRecordSector;
  targetIndex[1] = 0;
}

static void checkPictureSize(int pictureNumber, const SourcePictureHeader &header) {
  if (header.byteWidth > kMaxByteColumns || header.lineCount > kGridRows)
    fail("%s: record %d: picture too large: %d bytes by %d lines, at most %d by %d", inName,
         pictureNumber, header.byteWidth, header.lineCount, kMaxByteColumns, kGridRows);
}

// Converts the record of entry pictureNumber.  Returns false when the input
// ends at the record's first byte, which ends the walk.
static bool convertRecord(std::FILE *in, std::FILE *out, int pictureNumber, int tovelMode) {
  int low = sourceIndex[2 * pictureNumber];
  int high = sourceIndex[2 * pictureNumber + 1];
  long sector = low + 256L * high;
  if (sector < kFirstRecordSector)
    fail("%s: record %d: bad sector number %ld (sector 1 is the index)", inName, pictureNumber,
         sector);
  if (std::fseek(in, sectorOffset(low, high), SEEK_SET) != 0)
    fail("%s: record %d: cannot seek to sector %ld", inName, pictureNumber, sector);

  SourcePictureHeader header;
  HeaderRead read = readSourcePictureHeader(in, &header);
  checkRead(in);
  if (read == kHeaderEnd) return false;
  if (read == kHeaderTruncated)
    fail("%s: record %d: picture header truncated", inName, pictureNumber);
  checkPictureSize(pictureNumber, header);

  decodeSourcePicture(in, header.byteWidth, header.lineCount, fullGrid, planeTable);
  checkRead(in);
  if (std::feof(in))
    fail("%s: record %d: picture body truncated (%d bytes by %d lines)", inName, pictureNumber,
         header.byteWidth, header.lineCount);

  int edgeFix = tovelMode == 1 && pictureNumber >= kFirstFixedPicture &&
                pictureNumber <= kLastFixedPicture;
  halveWidth(kPixelsPerByte * header.byteWidth, header.lineCount, halfGrid, fullGrid, edgeFix);

  long position = std::ftell(out);
  if (position < 0) fail("%s: cannot tell the output position: %s", outName, std::strerror(errno));
  if (position / kSectorSize + 1 > kMaxSectorNumber)
    fail("%s: record %d would begin at sector %ld, past the last sector %ld an index can name",
         outName, pictureNumber, position / kSectorSize + 1, kMaxSectorNumber);
  sectorNumberAt(position, &targetIndex[2 * pictureNumber], &targetIndex[2 * pictureNumber + 1]);

  writePackedPictureHeader(out, header);
  encodePackedPicture(out, halfGrid, kHalfPixelsPerByte * header.byteWidth, header.lineCount);
  padToSector(out);
  checkWrite(out);
  return true;
}

static void writeTargetIndex(std::FILE *out) {
  if (std::fseek(out, 0, SEEK_SET) != 0)
    fail("%s: write error: %s", outName, std::strerror(errno));
  for (int i = 0; i < kIndexBytes; i++) std::fputc(targetIndex[i] & 0xFF, out);
  if (std::fflush(out) != 0) fail("%s: write error: %s", outName, std::strerror(errno));
  checkWrite(out);
}

int main(int argc, char *argv[]) {
  int tovelMode = 0;
  if (argc == 5 && std::strcmp(argv[4], "tovel") == 0)
    tovelMode = 1;
  else if (argc != 4)
    usage();

  // Read like atol, but an overflow saturates instead of being undefined.
  long startNumber = std::strtol(argv[1], nullptr, 10);
  if (startNumber < 0 || startNumber > kLastStartNumber)
    fail("start number %s is outside 0 to %d", argv[1], kLastStartNumber);
  inName = argv[2];
  outName = argv[3];

  std::FILE *in = openFile(inName, "rb");
  refuseSameFile();
  std::FILE *out = openFile(outName, "wb");

  readIndex(in);
  writePlaceholderIndex(out);
  checkIndexComplete(in);
  if (startNumber != 0) copyLeadingBlock(in, out);

  // Entry 127 has no entry after it to end its record, so the walk stops
  // there as at a terminator.
  for (int pictureNumber = static_cast<int>(startNumber); pictureNumber + 1 < kIndexEntries;
       pictureNumber++) {
    if (isIndexTerminator(sourceIndex[2 * pictureNumber + 2], sourceIndex[2 * pictureNumber + 3]))
      break;
    if (!convertRecord(in, out, pictureNumber, tovelMode)) break;
  }

  writeTargetIndex(out);
  std::fclose(in);
  if (std::fclose(out) != 0) fail("%s: write error: %s", outName, std::strerror(errno));
  return 0;
}

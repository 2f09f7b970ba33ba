// Fuzz target: pelview's archive reader on arbitrary bytes, and the picture
// rendering of whatever it accepts.
//
//   input byte  meaning
//   0           how to read: bits 0-1 the kind (0 or 3 told from the content,
//               1 source, 2 target); bits 2-7 the start number (0 detected,
//               1 + n for start number n, up to 62)
//   1..         the archive
//
// The reader must stay inside the archive bytes whatever they hold and either
// refuse them with a message or give records that describe what it read:
// positions in index order, pictures no larger than the grids, one colour
// of 8 to 15 per pixel, and every body inside the archive.  Each accepted
// picture is also drawn in each aspect, to the size its kind and aspect give.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelview.h"

namespace {

[[noreturn]] void failCheck(const ArchiveRecord &record, const char *what) {
  std::fprintf(stderr, "fuzz_archive_reader: record %d (%s, sector %ld, %d by %d): %s\n",
               record.position, recordKindName(record.kind), record.sector, record.width,
               record.height, what);
  std::abort();
}

void checkRecord(const ArchiveRecord &record, std::size_t archiveSize, int previousPosition) {
  if (record.position <= previousPosition || record.position >= kIndexEntries)
    failCheck(record, "position out of index order");
  if (record.sector < kFirstRecordSector) failCheck(record, "sector before the first record");
  auto start = static_cast<std::size_t>(sectorStart(record.sector));
  if (record.kind == kLeadingBlock) {
    if (start + record.bodyLength > archiveSize) failCheck(record, "leading block past the end");
    return;
  }
  bool packed = record.kind == kPackedPicture;
  int maxWidth = packed ? kMaxTargetColumns : kMaxSourceColumns;
  if (record.width < 0 || record.height < 0 || record.width > maxWidth ||
      record.height > kGridRows)
    failCheck(record, "picture larger than its grid");
  // A source header's 20 unused bytes are passed over, not read, so a
  // picture without body bytes may end inside them, as the converter reads it.
  std::size_t header = packed ? kPackedHeaderSize : kSourceHeaderSize;
  std::size_t end = record.bodyLength == 0 && !packed
                        ? start + kSourceHeaderSize - kSourceHeaderUnused
                        : start + header + record.bodyLength;
  if (end > archiveSize) failCheck(record, "body past the end");
  if (record.pixels.size() !=
      static_cast<std::size_t>(record.width) * static_cast<std::size_t>(record.height))
    failCheck(record, "pixel count is not width by height");
  for (std::uint8_t v : record.pixels)
    if (v < kBaseColor || v > kBaseColor + 7) failCheck(record, "pixel holds no colour");

  for (Aspect aspect : {kScreenAspect, kSquarePixels, kNativePixels}) {
    IndexedImage image = renderPicture(record, aspect);
    PixelScale scale = pixelScale(record.kind, aspect);
    if (image.width != scale.x * record.width || image.height != scale.y * record.height ||
        image.pixels.size() != static_cast<std::size_t>(image.width) *
                                   static_cast<std::size_t>(image.height))
      failCheck(record, "drawn image has the wrong size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  static const ArchiveKind kinds[4] = {kAnyArchive, kSourceArchive, kTargetArchive, kAnyArchive};
  ArchiveKind requested = kinds[data[0] & 3];
  int startChoice = data[0] >> 2;
  int startNumber = startChoice == 0 ? kDetectStart : startChoice - 1;
  // The archive in a buffer of its own exact size, so that a read past its
  // end is reported.
  std::vector<std::uint8_t> archive(data + 1, data + size);

  ArchiveListing listing;
  std::string error;
  if (!readArchive(archive.data(), archive.size(), requested, startNumber, &listing, &error)) {
    if (error.empty()) {
      std::fputs("fuzz_archive_reader: refused without a message\n", stderr);
      std::abort();
    }
    return 0;
  }
  if (listing.kind != kSourceArchive && listing.kind != kTargetArchive) {
    std::fputs("fuzz_archive_reader: accepted as neither kind\n", stderr);
    std::abort();
  }
  if (requested != kAnyArchive && listing.kind != requested) {
    std::fputs("fuzz_archive_reader: accepted as the kind not asked for\n", stderr);
    std::abort();
  }
  int previous = -1;
  for (const ArchiveRecord &record : listing.records) {
    RecordKind expected = listing.kind == kSourceArchive ? kSourcePicture : kPackedPicture;
    if (record.kind != kLeadingBlock && record.kind != expected)
      failCheck(record, "picture of the other archive kind");
    checkRecord(record, archive.size(), previous);
    previous = record.position;
  }
  return 0;
}

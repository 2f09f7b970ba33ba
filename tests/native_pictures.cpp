// native_pictures: the native side of the WebAssembly converter's test
// (wasm/converter.test.mjs), which holds pelmor.wasm to what the real
// pelmor writes and to what pelview compare makes of it.  Three steps
// around a run of pelmor:
//
//   native_pictures source PICTURES SOURCE.arc
//       writes a source archive, start number 0, whose picture at position
//       k is the k-th of PICTURES, coded by the library's planar encoder;
//   native_pictures target TARGET.arc CONVERTED
//       reads a target archive that pelmor wrote from it (start number 0)
//       with the library's target walk and writes what each picture holds;
//   native_pictures differences SOURCE.arc TARGET.arc DIFFERENCES
//       reads both archives with pelview's reader (start number 0) and
//       writes what compare finds in each pair: its count of changed
//       pixels and its difference picture.
//
// PICTURES, one after another (at most 127):
//   byte 0   byteWidth (1..80)
//   byte 1   lineCount (1..200)
//   then     8 * byteWidth * lineCount pixels, colours 8..15, row by row
//
// CONVERTED, one entry per picture in index order:
//   byte 0       position
//   bytes 1..4   the packed record's length, header and body without the
//                sector fill, 32 bits little endian
//   bytes 5..8   width and height, 16 bits little endian each
//   then         width * height pixels, row by row
//
// DIFFERENCES, one entry per pair (a target picture and the source picture
// at its position) in index order:
//   byte 0       position
//   bytes 1..4   the changed pixels as compare counts them (countChanges),
//                32 bits little endian
//   bytes 5..8   the source picture's width and height, 16 bits little
//                endian each
//   then         width * height inks of the difference picture at one
//                image pixel a source pixel (differenceImage), row by row
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "fixture.h"
#include "process.h"
#include "review.h"

namespace {

constexpr char kUsage[] =
    "Usage: native_pictures source PICTURES SOURCE.arc\n"
    "       native_pictures target TARGET.arc CONVERTED\n"
    "       native_pictures differences SOURCE.arc TARGET.arc DIFFERENCES\n";

int fail(const std::string &message) {
  std::fprintf(stderr, "native_pictures: %s\n", message.c_str());
  return 1;
}

int writeSource(const std::string &picturesPath, const std::string &archivePath) {
  Bytes pictures = readFileBytes(picturesPath);
  std::vector<Bytes> records;
  std::size_t at = 0;
  while (at < pictures.size()) {
    if (pictures.size() - at < 2) return fail("a picture's size is cut short");
    int byteWidth = pictures[at], lineCount = pictures[at + 1];
    std::size_t count = static_cast<std::size_t>(kPixelsPerByte * byteWidth * lineCount);
    if (byteWidth < 1 || byteWidth > kMaxByteColumns || lineCount < 1 || lineCount > kGridRows)
      return fail("picture " + std::to_string(records.size()) + ": size out of range");
    if (pictures.size() - at - 2 < count) return fail("a picture's pixels are cut short");
    const std::uint8_t *pixels = pictures.data() + at + 2;
    records.push_back(sourceRecord(screenAddressAt(0, 0), byteWidth, lineCount,
                                   sourceBody(pixels, byteWidth, lineCount)));
    at += 2 + count;
  }
  if (records.size() > static_cast<std::size_t>(kIndexEntries - 1))
    return fail("more than 127 pictures");
  writeFileBytes(archivePath, layoutArchive(records));
  return 0;
}

void putLE(Bytes &out, unsigned value, int bytes) {
  for (int i = 0; i < bytes; i++) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

int readTarget(const std::string &archivePath, const std::string &convertedPath) {
  Bytes archive = readFileBytes(archivePath);
  auto in = std::make_unique<ByteReader>();
  openMemoryReader(*in, archive.data(), archive.size());
  auto walk = std::make_unique<TargetWalk>();
  if (beginTargetWalk(*walk, *in, static_cast<long long>(archive.size()), 0) != kWalkReady)
    return fail(archivePath + ": " + walk->fault);
  Bytes converted;
  WalkStep step;
  while ((step = nextPackedPicture(*walk)) == kWalkPicture) {
    const PackedPictureHeader &header = walk->header;
    converted.push_back(static_cast<std::uint8_t>(walk->position));
    putLE(converted, static_cast<unsigned>(kPackedHeaderSize + walk->bodyLength), 4);
    putLE(converted, static_cast<unsigned>(header.width), 2);
    putLE(converted, static_cast<unsigned>(header.height), 2);
    converted.insert(converted.end(), walk->pixels,
                     walk->pixels + static_cast<std::size_t>(header.width * header.height));
  }
  if (step != kWalkEnd) return fail(archivePath + ": " + walk->fault);
  writeFileBytes(convertedPath, converted);
  return 0;
}

bool readListing(const std::string &path, ArchiveKind kind, ArchiveListing *listing) {
  Bytes archive = readFileBytes(path);
  std::string error;
  if (readArchive(archive.data(), archive.size(), kind, 0, listing, &error)) return true;
  fail(path + ": " + error);
  return false;
}

int writeDifferences(const std::string &sourcePath, const std::string &targetPath,
                     const std::string &differencesPath) {
  ArchiveListing source, target;
  if (!readListing(sourcePath, kSourceArchive, &source) ||
      !readListing(targetPath, kTargetArchive, &target))
    return 1;
  Bytes differences;
  for (const ArchiveRecord &packed : target.records) {
    const ArchiveRecord *picture = pictureAt(source, packed.position);
    if (!isPicture(packed) || picture == nullptr) continue;
    IndexedImage image = differenceImage(*picture, packed, kNativePixels);
    differences.push_back(static_cast<std::uint8_t>(packed.position));
    putLE(differences, static_cast<unsigned>(countChanges(*picture, packed).changed), 4);
    putLE(differences, static_cast<unsigned>(image.width), 2);
    putLE(differences, static_cast<unsigned>(image.height), 2);
    differences.insert(differences.end(), image.pixels.begin(), image.pixels.end());
  }
  writeFileBytes(differencesPath, differences);
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc == 4 && std::strcmp(argv[1], "source") == 0) return writeSource(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "target") == 0) return readTarget(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "differences") == 0)
    return writeDifferences(argv[2], argv[3], argv[4]);
  std::fputs(kUsage, stderr);
  return 1;
}

// make_seeds: writes the seed corpora of the fuzz targets from the example
// archive and its conversion.
//
//   make_seeds SOURCE_ARCHIVE TARGET_ARCHIVE CORPUS_DIR
//
// with SOURCE_ARCHIVE the example archive (tools/make_example) and
// TARGET_ARCHIVE what `pelmor 1 SOURCE_ARCHIVE TARGET_ARCHIVE tovel` made of
// it.  CORPUS_DIR/<target>/ receives:
//
//   fuzz_picture         one seed per source picture: byteWidth, lineCount,
//                        edgeFix, plane table fill 0, then the body
//   fuzz_encode          one seed per source picture: byteWidth, lineCount,
//                        then its plane bytes, row by row, planes 0, 1, 2
//   fuzz_unpack          one seed per target picture: width and height (16-bit
//                        little endian each), then the packed body
//   fuzz_archive_reader  small archives of a few of the pictures, source and
//                        target, each once read as told by its content and
//                        once with its kind and start number 1 given (the
//                        target's first byte says how to read the rest)
//
// Bodies are cut to the bytes their picture takes, so that the fuzzer does
// not spend its mutations on sector fill.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pelmor.h"
#include "target_archive.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_seeds: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

[[noreturn]] void failWalk(const char *archive, const char *fault) {
  std::fprintf(stderr, "make_seeds: %s archive: %s\n", archive, fault);
  std::exit(1);
}

SectorIndex indexOf(const Bytes &archive) { return sectorIndexOf(archive.data(), archive.size()); }

// Names `sector` in entry k of the archive's index.
void setEntry(Bytes &archive, int k, long sector) {
  SectorIndex index = indexOf(archive);
  setEntrySector(index, k, sector);
  std::copy(std::begin(index.bytes), std::end(index.bytes), archive.begin());
}

// One walk over the source, from start number 1 as the target was made,
// gives two seeds of each picture: for fuzz_picture, its size, the edge fix
// it gets in tovel mode and the body bytes its rows take; for fuzz_encode,
// its size, then its plane bytes as the decoder left them in the table, row
// by row.
void sourceSeeds(const Bytes &source, const std::filesystem::path &pictureDir,
                 const std::filesystem::path &planesDir) {
  static ByteReader in;
  static ArchiveWalk walk;
  static std::uint8_t colors[kMaxSourceColumns];
  openMemoryReader(in, source.data(), source.size());
  if (beginWalk(walk, in, static_cast<long long>(source.size()), 1) != kWalkReady ||
      !passLeadingBlock(walk, nullptr))
    failWalk("source", walk.fault);
  WalkStep step;
  while ((step = nextPicture(walk)) == kWalkPicture) {
    auto body = static_cast<std::size_t>(readerPosition(in));
    Bytes planes = {static_cast<std::uint8_t>(walk.header.byteWidth),
                    static_cast<std::uint8_t>(walk.header.lineCount)};
    for (int y = 0; y < walk.header.lineCount; y++) {
      if (!readPictureRow(walk, colors)) failWalk("source", walk.fault);
      for (int p = 0; p < kPlanes; p++)
        planes.insert(planes.end(), walk.table + planeEntry(0, y, p),
                      walk.table + planeEntry(walk.header.byteWidth, y, p));
    }
    auto end = static_cast<std::size_t>(readerPosition(in));
    Bytes picture = {static_cast<std::uint8_t>(walk.header.byteWidth),
                     static_cast<std::uint8_t>(walk.header.lineCount),
                     static_cast<std::uint8_t>(edgeFixApplies(walk.position, true)), 0};
    picture.insert(picture.end(), source.begin() + static_cast<long>(body),
                   source.begin() + static_cast<long>(end));
    writeFile(pictureDir / ("picture-" + std::to_string(walk.position)), picture);
    writeFile(planesDir / ("planes-" + std::to_string(walk.position)), planes);
  }
  if (step == kWalkFault) failWalk("source", walk.fault);
}

// The target walk: each packed picture's width and height, then the body
// bytes its rows take.
void unpackSeeds(const Bytes &target, const std::filesystem::path &dir) {
  static ByteReader in;
  static TargetWalk walk;
  openMemoryReader(in, target.data(), target.size());
  if (beginTargetWalk(walk, in, static_cast<long long>(target.size()), 1) != kWalkReady)
    failWalk("target", walk.fault);
  WalkStep step;
  while ((step = nextPackedPicture(walk)) == kWalkPicture) {
    Bytes seed(walk.headerBytes + kPackedSizeOffset, walk.headerBytes + kPackedHeaderSize);
    seed.insert(seed.end(), walk.body, walk.body + walk.bodyLength);
    writeFile(dir / ("packed-" + std::to_string(walk.position)), seed);
  }
  if (step == kWalkFault) failWalk("target", walk.fault);
}

// Appends record k of `from`, up to where the index says it ends, at the
// next sector of `archive`, and names it in entry `position`.
void appendRecord(Bytes &archive, const Bytes &from, int k, int position) {
  SectorIndex fromIndex = indexOf(from);
  long sector = entrySector(fromIndex, k);
  long long end = recordEnd(fromIndex, sector, static_cast<long long>(from.size()));
  setEntry(archive, position, sectorAtOffset(static_cast<long long>(archive.size())));
  archive.insert(archive.end(), from.begin() + sectorStart(sector), from.begin() + end);
}

// A target archive with the leading block and the pictures at `keep` only,
// each at its own index position, packed one after another.
Bytes smallTarget(const Bytes &target, const std::vector<int> &keep) {
  Bytes archive(kIndexBytes, 0);
  appendRecord(archive, target, 0, 0);
  for (int k : keep) appendRecord(archive, target, k, k);
  return archive;
}

// A source archive with the leading block and the pictures at `keep` at
// positions 1, 2, ..., then the end entry and a terminator.
Bytes smallSource(const Bytes &source, const std::vector<int> &keep) {
  Bytes archive(kIndexBytes, 0);
  appendRecord(archive, source, 0, 0);
  int position = 1;
  for (int k : keep) appendRecord(archive, source, k, position++);
  setEntry(archive, position, sectorAtOffset(static_cast<long long>(archive.size())));
  setEntry(archive, position + 1, 0x4040);  // 40 40, a terminator
  return archive;
}

// The reader seed's first byte: bits 0-1 the kind (0 by content, 1 source,
// 2 target), bits 2-7 the start number plus 1 (0 detected).
Bytes readerSeed(int kind, int startChoice, const Bytes &archive) {
  Bytes seed = {static_cast<std::uint8_t>(kind | startChoice << 2)};
  seed.insert(seed.end(), archive.begin(), archive.end());
  return seed;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 4) {
    std::fputs("Usage: make_seeds SOURCE_ARCHIVE TARGET_ARCHIVE CORPUS_DIR\n", stderr);
    return 1;
  }
  Bytes source = readFile(argv[1]);
  Bytes target = readFile(argv[2]);
  std::filesystem::path corpus = argv[3];
  for (const char *name : {"fuzz_picture", "fuzz_encode", "fuzz_unpack", "fuzz_archive_reader"})
    std::filesystem::create_directories(corpus / name);

  sourceSeeds(source, corpus / "fuzz_picture", corpus / "fuzz_encode");
  unpackSeeds(target, corpus / "fuzz_unpack");
  const std::vector<int> keep = {5, 8, 13, 16};
  Bytes small[2] = {smallSource(source, keep), smallTarget(target, keep)};
  std::filesystem::path dir = corpus / "fuzz_archive_reader";
  writeFile(dir / "source", readerSeed(0, 0, small[0]));
  writeFile(dir / "source-start-1", readerSeed(1, 2, small[0]));
  writeFile(dir / "target", readerSeed(0, 0, small[1]));
  writeFile(dir / "target-start-1", readerSeed(2, 2, small[1]));
  return 0;
}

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
//   fuzz_unpack          one seed per target picture: width and height (16-bit
//                        little endian each), then the packed body
//   fuzz_archive_reader  small archives of a few of the pictures, source and
//                        target, each once read as told by its content and
//                        once with its kind and start number 1 given (the
//                        target's first byte says how to read the rest)
//
// Bodies are cut to the bytes their picture takes, so that the fuzzer does
// not spend its mutations on sector fill.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pelmor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFirstFixedPicture = 11;  // edge fix positions in tovel mode
constexpr int kLastFixedPicture = 14;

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

long entrySector(const Bytes &archive, int k) { return archive[2 * k] + 256L * archive[2 * k + 1]; }

std::size_t entryOffset(const Bytes &archive, int k) {
  return static_cast<std::size_t>(entrySector(archive, k) - 1) * kSectorSize;
}

// The length of the source body at `offset`: how far the decoder reads.
std::size_t sourceBodyLength(const Bytes &archive, std::size_t offset, int byteWidth,
                             int lineCount) {
  static PlaneTable table;
  static ByteReader in;
  openMemoryReader(in, archive.data() + offset, archive.size() - offset);
  for (int y = 0; y < lineCount && !in.ended; y++) decodeSourceRow(in, byteWidth, y, table);
  return static_cast<std::size_t>(readerPosition(in));
}

void pictureSeeds(const Bytes &source, const std::filesystem::path &dir) {
  for (int k = 1; k + 1 < kIndexEntries; k++) {
    if (isIndexTerminator(source[2 * k + 2], source[2 * k + 3])) break;
    std::size_t start = entryOffset(source, k);
    int byteWidth = source[start + 2], lineCount = source[start + 3];
    std::size_t body = start + kSourceHeaderSize;
    std::size_t length = sourceBodyLength(source, body, byteWidth, lineCount);
    int edgeFix = k >= kFirstFixedPicture && k <= kLastFixedPicture;
    Bytes seed = {static_cast<std::uint8_t>(byteWidth), static_cast<std::uint8_t>(lineCount),
                  static_cast<std::uint8_t>(edgeFix), 0};
    seed.insert(seed.end(), source.begin() + static_cast<long>(body),
                source.begin() + static_cast<long>(body + length));
    writeFile(dir / ("picture-" + std::to_string(k)), seed);
  }
}

int word16(const Bytes &archive, std::size_t at) { return archive[at] | archive[at + 1] << 8; }

void unpackSeeds(const Bytes &target, const std::filesystem::path &dir) {
  static std::uint8_t pixels[kMaxTargetColumns * kGridRows];
  for (int k = 1; k < kIndexEntries; k++) {
    if (entrySector(target, k) == 0) continue;
    std::size_t start = entryOffset(target, k);
    int width = word16(target, start + 4), height = word16(target, start + 6);
    std::size_t body = start + kPackedHeaderSize;
    std::size_t length = 0;
    unpackPackedPicture(target.data() + body, target.size() - body, width, height, pixels, &length);
    Bytes seed(target.begin() + static_cast<long>(start + 4),
               target.begin() + static_cast<long>(start + 8));
    seed.insert(seed.end(), target.begin() + static_cast<long>(body),
                target.begin() + static_cast<long>(body + length));
    writeFile(dir / ("packed-" + std::to_string(k)), seed);
  }
}

// Where the record of entry k ends: at the next record's start (any entry's
// sector after it), or at the end of the archive.
std::size_t recordEnd(const Bytes &archive, int k) {
  std::size_t start = entryOffset(archive, k);
  std::size_t end = archive.size();
  for (int j = 0; j < kIndexEntries; j++) {
    std::size_t other = entrySector(archive, j) == 0 ? 0 : entryOffset(archive, j);
    if (other > start && other < end) end = other;
  }
  return end;
}

void setEntry(Bytes &archive, int k, long sector) {
  archive[2 * k] = static_cast<std::uint8_t>(sector & 0xFF);
  archive[2 * k + 1] = static_cast<std::uint8_t>(sector >> 8);
}

void appendRecord(Bytes &archive, const Bytes &from, int k, int position) {
  setEntry(archive, position, static_cast<long>(archive.size() / kSectorSize) + 1);
  archive.insert(archive.end(), from.begin() + static_cast<long>(entryOffset(from, k)),
                 from.begin() + static_cast<long>(recordEnd(from, k)));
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
  setEntry(archive, position, static_cast<long>(archive.size() / kSectorSize) + 1);
  setEntry(archive, position + 1, 0x4040);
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
  for (const char *name : {"fuzz_picture", "fuzz_unpack", "fuzz_archive_reader"})
    std::filesystem::create_directories(corpus / name);

  pictureSeeds(source, corpus / "fuzz_picture");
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

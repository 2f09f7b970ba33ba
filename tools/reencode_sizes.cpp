// reencode_sizes: the body bytes of a source archive's pictures as stored,
// and as the library's planar encoder codes the same pixels.
//
//   reencode_sizes ARCHIVE START
//
// walks ARCHIVE with start number START as pelmor does and prints one line:
//
//   N pictures: stored body bytes S, re-encoded R (R/S %)
//
// Status 1, with the walk's fault, when the archive does not walk.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "process.h"

namespace {

bool countBytes(void *context, const std::uint8_t *, std::size_t size) {
  *static_cast<long long *>(context) += static_cast<long long>(size);
  return true;
}

[[noreturn]] void fail(const char *name, const char *what) {
  std::fprintf(stderr, "reencode_sizes: %s: %s\n", name, what);
  std::exit(1);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: reencode_sizes ARCHIVE START\n");
    return 1;
  }
  Bytes archive = readFileBytes(argv[1]);
  int startNumber = std::atoi(argv[2]);
  auto in = std::make_unique<ByteReader>();
  auto walk = std::make_unique<ArchiveWalk>();
  auto table = std::make_unique<std::uint8_t[]>(kPlaneTableEntries);
  auto out = std::make_unique<ByteWriter>();
  long long stored = 0, reencoded = 0;
  openWriter(*out, countBytes, &reencoded);
  openMemoryReader(*in, archive.data(), archive.size());
  if (beginWalk(*walk, *in, static_cast<long long>(archive.size()), startNumber) != kWalkReady ||
      (startNumber != 0 && !passLeadingBlock(*walk, nullptr)))
    fail(argv[1], walk->fault);
  int pictures = 0;
  WalkStep step;
  std::vector<std::uint8_t> pixels;
  while ((step = nextPicture(*walk)) == kWalkPicture) {
    int byteWidth = walk->header.byteWidth, lines = walk->header.lineCount;
    std::size_t width = static_cast<std::size_t>(kPixelsPerByte * byteWidth);
    pixels.assign(width * static_cast<std::size_t>(lines), 0);
    long long bodyStart = readerPosition(*in);
    for (int y = 0; y < lines; y++)
      if (!readPictureRow(*walk, pixels.data() + static_cast<std::size_t>(y) * width))
        fail(argv[1], walk->fault);
    stored += readerPosition(*in) - bodyStart;
    encodeSourcePicture(*out, pixels.data(), byteWidth, lines, table.get());
    pictures++;
  }
  if (step == kWalkFault) fail(argv[1], walk->fault);
  flushWriter(*out);
  std::printf("%d pictures: stored body bytes %lld, re-encoded %lld (%.1f %%)\n", pictures, stored,
              reencoded, stored > 0 ? 100.0 * static_cast<double>(reencoded) / static_cast<double>(stored) : 100.0);
  return 0;
}

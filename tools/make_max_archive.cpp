// make_max_archive: writes the largest source archive that one run of
// pelmor converts, for the whole-program benchmark.
//
//   make_max_archive outfile [noise]
//
// Start number 0, a full-size picture (80 bytes by 200 lines, at the top
// left of the screen) at each of the index positions 0 to 126, and in entry
// 127 the sector after the last picture.  The driver stops at entry 127 as at
// a terminator, so that entry ends the walk without costing a picture.
// Picture k shows pattern k mod 12 with seed k + 1: the dozen designs each
// come round ten or eleven times, the seeded ones a little different each
// time.  The stage benchmarks use the first twelve as their mix.  With
// `noise`, every picture is the noise pattern (seed k + 1), the hardest
// content for every stage.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "process.h"

constexpr int kPictures = kIndexEntries - 1;  // positions 0..126
constexpr int kPatternKinds = 12;
constexpr int kNoisePattern = 6;

constexpr char kUsage[] = "Usage: make_max_archive outfile [noise]\n";

int main(int argc, char *argv[]) {
  // An argument that looks like an option is never taken for the output's
  // name: --help asks for the usage, anything else is a misuse.
  for (int i = 1; i < argc; i++)
    if (argv[i][0] == '-') {
      bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
      std::fputs(kUsage, help ? stdout : stderr);
      return help ? 0 : 1;
    }
  bool noise = argc == 3 && std::strcmp(argv[2], "noise") == 0;
  if (argc != 2 && !noise) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  std::vector<Bytes> records;
  for (int k = 0; k < kPictures; k++) {
    Bytes grid = blankFullGrid();
    drawPattern(grid.data(), kMaxByteColumns, kGridRows, noise ? kNoisePattern : k % kPatternKinds,
                static_cast<unsigned>(k + 1));
    records.push_back(sourceRecord(kScreenBase, kMaxByteColumns, kGridRows,
                                   sourceBody(grid.data(), kMaxByteColumns, kGridRows)));
  }
  // With 127 records the layout's end entry is entry 127, with no
  // terminator after it.  It must not read as a terminator (40 40) nor
  // overflow its 16 bits, or the walk would stop early or never reach the
  // last picture.
  Bytes archive = layoutArchive(records);
  auto end = static_cast<long long>(archive.size());
  long endSector = sectorAtOffset(end);
  if (!entryCanName(endSector, true, nullptr, 0)) {
    std::fprintf(stderr, "make_max_archive: end sector %ld cannot be stated\n", endSector);
    return 1;
  }
  writeFileBytes(argv[1], archive);
  return 0;
}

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

int main(int argc, char *argv[]) {
  bool noise = argc == 3 && std::strcmp(argv[2], "noise") == 0;
  if (argc != 2 && !noise) {
    std::fputs("Usage: make_max_archive outfile [noise]\n", stderr);
    return 1;
  }
  std::vector<int> entries;
  std::vector<PlacedBlock> blocks;
  int sector = kFirstRecordSector;
  for (int k = 0; k < kPictures; k++) {
    Bytes grid = blankFullGrid();
    drawPattern(grid.data(), kMaxByteColumns, kGridRows, noise ? kNoisePattern : k % kPatternKinds,
                static_cast<unsigned>(k + 1));
    Bytes record = sourceRecord(kScreenBase, kMaxByteColumns, kGridRows,
                                encodeSourceBody(grid.data(), kMaxByteColumns, kGridRows));
    record.resize((record.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
    entries.push_back(sector);
    sector += static_cast<int>(record.size() / kSectorSize);
    blocks.push_back({entries.back(), record});
  }
  // The end entry must not read as a terminator (40 40) nor overflow its 16
  // bits, or the walk would stop early or never reach the last picture.
  if (sector > kMaxSectorNumber || sector == 0x4040) {
    std::fprintf(stderr, "make_max_archive: end sector %d cannot be stated\n", sector);
    return 1;
  }
  entries.push_back(sector);
  writeFileBytes(argv[1], buildArchive(entries, blocks));
  return 0;
}

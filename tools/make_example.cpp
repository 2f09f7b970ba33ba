// make_example: writes the bundled example source archive.
//
//   make_example outfile
//
// A leading block of two sectors, then sixteen pictures at index positions
// 1 to 16 (so that positions 11 to 14 show the edge fix in tovel mode), each
// drawn from one of the test patterns at its own size and screen position.
#include <cstdio>
#include <string>

#include "fixture.h"
#include "process.h"

int main(int argc, char *argv[]) {
  if (argc != 2) {
    std::fputs("Usage: make_example outfile\n", stderr);
    return 1;
  }
  std::vector<Bytes> records;
  Bytes leading(2 * kSectorSize, 0);
  std::string note = "Example archive: a leading block, then sixteen test pictures.";
  std::copy(note.begin(), note.end(), leading.begin());
  records.push_back(leading);

  static const int sizes[][2] = {{80, 200}, {40, 100}, {20, 50}, {64, 120}, {16, 16}, {80, 60},
                                 {30, 90},  {8, 8},    {50, 150}, {72, 40}, {24, 200}, {12, 60},
                                 {36, 36},  {80, 10},  {44, 88},  {1, 5}};
  for (int i = 0; i < 16; i++) {
    int byteWidth = sizes[i][0], lineCount = sizes[i][1];
    Bytes grid = blankFullGrid();
    drawPattern(grid.data(), byteWidth, lineCount, i, static_cast<unsigned>(i + 1));
    int top = (i * 13) % (kGridRows - lineCount + 1);
    int left = (i * 7) % (kScreenBytesPerLine - byteWidth + 1);
    int address = kScreenBase + top * kScreenBytesPerLine + left;
    records.push_back(sourceRecord(address, byteWidth, lineCount,
                                   encodeSourceBody(grid.data(), byteWidth, lineCount)));
  }
  writeFileBytes(argv[1], layoutArchive(records));
  return 0;
}

// The sector archive helpers: index arithmetic between entries and byte
// offsets, terminators, the source header reader, over bytes in memory; the
// leading block read from memory, a file and a pipe; where a source walk
// ends, and whether record 0 reads as a leading block; the byte reader
// across its buffers; and the target archive's rules: its index entries,
// packed headers written and read back, record extents, the positions that
// get the edge fix, what an index proves of the start number, and the walk
// that reads back the targets pelmor writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "planar_codes.h"
#include "process.h"
#include "target_archive.h"

namespace {

// ---- index entries ------------------------------------------------------------

TEST(SectorIndex, SectorOffsetOfAnEntry) {
  struct Case {
    const char *what;
    int low, high;
    long offset;
  };
  const std::vector<Case> cases = {
      {"02 00: the first sector after the index", 0x02, 0x00, 256},
      {"03 00", 0x03, 0x00, 512},
      {"00 01: sector 256, the high byte counts 256 sectors", 0x00, 0x01, 65280},
      {"01 00: sector 1 is the index itself", 0x01, 0x00, 0},
      {"FF FF: the last sector an entry can name", 0xFF, 0xFF, 65534L * 256},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SectorIndex index{};
    index.bytes[0] = static_cast<std::uint8_t>(c.low);
    index.bytes[1] = static_cast<std::uint8_t>(c.high);
    EXPECT_EQ(sectorStart(entrySector(index, 0)), c.offset);
  }
}

TEST(SectorIndex, SectorNumberOfAPosition) {
  struct Case {
    const char *what;
    long position;
    int low, high;
  };
  const std::vector<Case> cases = {
      {"offset 256 is sector 2", 256, 0x02, 0x00},
      {"offset 512 is sector 3", 512, 0x03, 0x00},
      {"offset 65536 is sector 257: the carry reaches the high byte", 65536, 0x01, 0x01},
      {"offset 65280 is sector 256", 65280, 0x00, 0x01},
      {"the last sector an entry can name", 65534L * 256, 0xFF, 0xFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SectorIndex index{};
    setEntrySector(index, 0, sectorAtOffset(c.position));
    EXPECT_EQ(index.bytes[0], c.low);
    EXPECT_EQ(index.bytes[1], c.high);
    EXPECT_EQ(sectorStart(entrySector(index, 0)), c.position)
        << "the entry leads back to the position";
  }
}

TEST(SectorIndex, Terminators) {
  struct Case {
    const char *what;
    int low, high;
    bool terminator;
  };
  const std::vector<Case> cases = {
      {"00 00", 0x00, 0x00, true},
      {"40 40", 0x40, 0x40, true},
      {"40 00: sector 64, a record", 0x40, 0x00, false},
      {"00 40: sector 16384, a record", 0x00, 0x40, false},
      {"02 00", 0x02, 0x00, false},
      {"FF FF, as a byte past the end of the input is kept", 0xFF, 0xFF, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SectorIndex index{};
    index.bytes[2] = static_cast<std::uint8_t>(c.low);
    index.bytes[3] = static_cast<std::uint8_t>(c.high);
    EXPECT_EQ(isTerminatorEntry(index, 1), c.terminator);
  }
}

// The sectors an entry can name: any up to 65535, and, where 40 40 and
// 00 00 end the walk, none whose two bytes read as one of them.
TEST(SectorIndex, WhichSectorsAnEntryCanName) {
  const std::string tooFar = "past the last sector 65535 an index can name";
  const std::string terminator = "a terminator that would end the walk there";
  struct Case {
    long long sector;
    bool terminators;
    std::string why;  // empty: it can
  };
  const std::vector<Case> cases = {
      {2, true, ""},
      {0x4040, true, "whose entry reads 40 40: " + terminator},
      {0x4040, false, ""},
      {0x4041, true, ""},
      {0x4140, true, ""},
      {0x0040, true, ""},
      {0x4000, true, ""},
      {0x10000 + 0x4040, false, tooFar},
      {kMaxSectorNumber, true, ""},
      {kMaxSectorNumber + 1, false, tooFar},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.sector) + (c.terminators ? ", terminators" : ""));
    char why[kMessageBytes] = "untouched";
    EXPECT_EQ(entryCanName(c.sector, c.terminators, why, sizeof why), c.why.empty());
    EXPECT_EQ(std::string(why), c.why.empty() ? "untouched" : c.why);
  }
}

// ---- source header ---------------------------------------------------------------

TEST(SourceHeader, ReadsFourBytesAndPassesOverTwenty) {
  struct Case {
    const char *what;
    Bytes record;  // the stream from the record's first byte to its end
    HeaderRead read;
    SourcePictureHeader header;  // when read is kHeaderOk
  };
  Bytes full = {0xC3, 0x2A, 0x02, 0x0A};
  full.resize(kSourceHeaderSize + 5, 0x77);
  const std::vector<Case> cases = {
      {"a header with a body behind it", full, kHeaderOk, {0xC32A, 2, 10}},
      {"high byte first; bytes are unsigned",
       {0xFF, 0xFE, 0xFF, 0xFF}, kHeaderOk, {0xFFFE, 255, 255}},
      {"only the four bytes that are used", {0xC0, 0x00, 0x00, 0x00}, kHeaderOk, {0xC000, 0, 0}},
      {"end of input at the first byte: no record", {}, kHeaderEnd, {}},
      {"the second byte is missing", {0xC0}, kHeaderTruncated, {}},
      {"the third byte is missing", {0xC0, 0x00}, kHeaderTruncated, {}},
      {"the fourth byte is missing", {0xC0, 0x00, 0x02}, kHeaderTruncated, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The record starts one sector into the file, as every record does, so
    // the 20 bytes must be passed over relative to where it starts.
    Bytes file(kSectorSize, 0x55);
    file.insert(file.end(), c.record.begin(), c.record.end());
    static ByteReader in;
    openMemoryReader(in, file.data(), file.size());
    ASSERT_TRUE(seekReader(in, kSectorSize));
    SourcePictureHeader header = {-1, -1, -1};
    EXPECT_EQ(readSourcePictureHeader(in, &header), c.read);
    if (c.read == kHeaderOk) {
      EXPECT_EQ(header.screenAddress, c.header.screenAddress);
      EXPECT_EQ(header.byteWidth, c.header.byteWidth);
      EXPECT_EQ(header.lineCount, c.header.lineCount);
      EXPECT_EQ(readerPosition(in), kSectorSize + kSourceHeaderSize)
          << "the body starts at byte 24";
    }
  }
}

// ---- the leading block -------------------------------------------------------------

// The input as a reader of each kind: memory and a file, whose lengths are
// known, and a pipe, whose length is not and which cannot seek past the
// bytes in hand.  A child process writes the pipe, so an input larger than
// the pipe's capacity still goes through.
enum InputKind { kFromMemory, kFromFile, kFromPipe };
const char *const kInputKindNames[] = {"memory", "file", "pipe"};

struct OpenInput {
  int fd = -1;
  pid_t writer = -1;
  long long size = -1;  // -1 when unknown
};

OpenInput openInputOf(InputKind kind, const Bytes &bytes, ByteReader &in) {
  OpenInput input;
  if (kind == kFromMemory) {
    openMemoryReader(in, bytes.data(), bytes.size());
    input.size = static_cast<long long>(bytes.size());
    return input;
  }
  if (kind == kFromFile) {
    std::string path = makeTempDir("input") + "/in.arc";
    writeFileBytes(path, bytes);
    input.fd = open(path.c_str(), O_RDONLY);
    input.size = static_cast<long long>(bytes.size());
  } else {
    int ends[2];
    if (pipe(ends) != 0) return input;
    input.writer = fork();
    if (input.writer == 0) {
      close(ends[0]);
      std::size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
        if (n <= 0) _exit(1);
        done += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    close(ends[1]);
    input.fd = ends[0];
  }
  openFileReader(in, input.fd);
  return input;
}

// Reads what is left, so that the writer of a pipe can finish, and closes.
void closeInput(const OpenInput &input) {
  if (input.writer > 0) {
    std::uint8_t sink[4096];
    while (read(input.fd, sink, sizeof sink) > 0) {
    }
    int status = 0;
    waitpid(input.writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the pipe's writer failed";
  }
  if (input.fd >= 0) close(input.fd);
}

// A walk begun over `source` read from a file, for the tests that make its
// reads fail midway (failReads); `sizeKnown` false gives the walk no length.
struct FileWalk {
  std::unique_ptr<ByteReader> in = std::make_unique<ByteReader>();
  std::unique_ptr<ArchiveWalk> walk = std::make_unique<ArchiveWalk>();
  OpenInput input;
};
void beginFileWalk(FileWalk &f, const Bytes &source, bool sizeKnown, int startNumber) {
  f.input = openInputOf(kFromFile, source, *f.in);
  ASSERT_GE(f.input.fd, 0);
  ASSERT_EQ(beginWalk(*f.walk, *f.in, sizeKnown ? f.input.size : -1, startNumber), kWalkReady)
      << f.walk->fault;
}

// Makes every later read of a file input fail for real: its descriptor is
// made to name a folder, which reads fail on with "Is a directory".
bool failReads(const OpenInput &input) {
  int folder = open(makeTempDir("folder").c_str(), O_RDONLY);
  bool made = folder >= 0 && dup2(folder, input.fd) == input.fd;
  if (folder >= 0) close(folder);
  return made;
}

// With start number 1, record 0 runs from sector 2 up to the sector of
// entry 1.  Whether it is whole, and the message when it is not, do not
// depend on the reader, nor on whether the block is copied or only passed
// over; a copy holds the bytes that are there.
TEST(LeadingBlock, WholeOrCutTheSameFromEveryInput) {
  struct Case {
    const char *what;
    int endSector;          // entry 1
    std::size_t inputSize;  // bytes, the index included
    std::string fault;      // "" when the block is whole
  };
  const std::string cut = "record 0: leading block truncated: it ends at byte ";
  const std::vector<Case> cases = {
      {"two sectors and more behind them", 4, 800, ""},
      {"the input ending with the block", 4, 768, ""},
      {"one byte short", 4, 767, cut + "768, the input at byte 767"},
      {"the input ending with the index", 4, 256, cut + "768, the input at byte 256"},
      {"an empty block", 2, 256, ""},
      {"300 sectors, more than a reader holds at once", 302, 77056, ""},
      {"300 sectors, cut past the first reader's worth", 302, 70000,
       cut + "77056, the input at byte 70000"},
  };
  for (const Case &c : cases) {
    Bytes source = buildArchive({0x0002, c.endSector, 0x0000}, {});
    source.resize(c.inputSize);
    for (std::size_t i = kIndexBytes; i < source.size(); i++)
      source[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + 1);
    const std::size_t blockEnd =
        std::min(source.size(), static_cast<std::size_t>(sectorStart(c.endSector)));
    const Bytes there(source.begin() + kIndexBytes, source.begin() + static_cast<long>(blockEnd));
    for (InputKind kind : {kFromMemory, kFromFile, kFromPipe})
      for (bool copy : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", from " + kInputKindNames[kind] +
                     (copy ? ", copied" : ", passed over"));
        auto in = std::make_unique<ByteReader>();
        auto walk = std::make_unique<ArchiveWalk>();
        OpenInput input = openInputOf(kind, source, *in);
        ASSERT_EQ(beginWalk(*walk, *in, input.size, 1), kWalkReady) << walk->fault;
        Bytes copied;
        auto out = std::make_unique<ByteWriter>();
        openWriter(*out, appendToVector, &copied);
        bool whole = passLeadingBlock(*walk, copy ? out.get() : nullptr);
        flushWriter(*out);
        closeInput(input);
        EXPECT_EQ(whole, c.fault.empty());
        EXPECT_EQ(whole ? "" : std::string(walk->fault), c.fault);
        EXPECT_EQ(copied, copy ? there : Bytes{});
      }
  }
}

// A read that fails inside the block is a read error, not a cut block.  The
// failure is the system's own: once the index is read, the reader's
// descriptor is made to name a folder, which every read then fails on.
TEST(LeadingBlock, AReadErrorInsideItIsSaid) {
  Bytes source = buildArchive({0x0002, 302, 0x0000}, {});
  source.resize(static_cast<std::size_t>(sectorStart(302)) + kSectorSize, 0x11);
  ASSERT_GT(source.size(), static_cast<std::size_t>(kStreamBufferSize))
      << "the block must go on past the reader's first buffer";
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copied" : "passed over, the input's length unknown");
    FileWalk f;
    ASSERT_NO_FATAL_FAILURE(beginFileWalk(f, source, copy, 1));
    ArchiveWalk *walk = f.walk.get();
    ASSERT_TRUE(failReads(f.input));
    Bytes copied;
    auto out = std::make_unique<ByteWriter>();
    openWriter(*out, appendToVector, &copied);
    EXPECT_FALSE(passLeadingBlock(*walk, copy ? out.get() : nullptr));
    EXPECT_EQ(std::string(walk->fault), "read error: Is a directory");
    closeInput(f.input);
  }
}

// ---- the source walk ---------------------------------------------------------------

// A read that fails inside a picture's body is said as such, not taken for
// a body cut short: every entry a run of one, the body goes on far past the
// reader's buffer that its header was read into.
TEST(SourceWalk, AReadErrorInsideAPictureBodyIsSaid) {
  Bytes body;
  for (int y = 0; y < kGridRows; y++)
    for (int p = 0; p < kPlanes; p++)
      for (int x = 0; x < kMaxByteColumns; x++) {
        body.push_back(kOneEntryRun);
        body.push_back(static_cast<std::uint8_t>((x + 3 * y + p) % kFirstLiteral));
      }
  Bytes record = sourceRecord(kScreenBase, kMaxByteColumns, kGridRows, body);
  long end = 3 + static_cast<long>(sectorCeiling(static_cast<long long>(record.size())) / kSectorSize);
  Bytes source = buildArchive({0x0002, 0x0003, static_cast<int>(end), 0x0000}, {{3, record}});
  ASSERT_GT(body.size(), static_cast<std::size_t>(kStreamBufferSize));
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "reads failing after the header" : "reads that succeed");
    FileWalk f;
    ASSERT_NO_FATAL_FAILURE(beginFileWalk(f, source, true, 1));
    ArchiveWalk &walk = *f.walk;
    ASSERT_TRUE(passLeadingBlock(walk, nullptr)) << walk.fault;
    ASSERT_EQ(nextPicture(walk), kWalkPicture) << walk.fault;
    if (fail) {
      ASSERT_TRUE(failReads(f.input));
    }
    int rows = 0;
    while (rows < kGridRows && readPlaneRow(walk)) rows++;
    EXPECT_EQ(rows == kGridRows, !fail);
    EXPECT_EQ(std::string(walk.fault), fail ? "read error: Is a directory" : "");
    closeInput(f.input);
  }
}

// A read that fails at a picture's header is said as such, not taken for
// the end of the input: the picture lies past the reader's first buffer,
// and the descriptor is pointed at a folder once the walk is under way.
TEST(SourceWalk, AReadErrorAtAPictureHeaderIsSaid) {
  Bytes grid = blankFullGrid();
  drawPattern(grid.data(), 1, 2, 0, 1);
  Bytes source = buildArchive({0x0002, 302, 303, 0x0000},
                              {{302, sourceRecord(kScreenBase, 1, 2, sourceBody(grid.data(), 1, 2))}});
  ASSERT_GT(static_cast<std::size_t>(sectorStart(302)), static_cast<std::size_t>(kStreamBufferSize));
  FileWalk f;
  ASSERT_NO_FATAL_FAILURE(beginFileWalk(f, source, true, 1));
  ArchiveWalk &walk = *f.walk;
  ASSERT_TRUE(passLeadingBlock(walk, nullptr)) << walk.fault;
  ASSERT_TRUE(failReads(f.input));
  EXPECT_EQ(nextPicture(walk), kWalkFault);
  EXPECT_EQ(std::string(walk.fault), "read error: Is a directory");
  closeInput(f.input);
}


// An empty picture (0 bytes by 0 lines) at `sector`.
PlacedBlock emptyPictureAt(int sector) {
  return {sector, sourceRecord(screenAddressAt(0, sector), 0, 0, {})};
}

// One walk, begun anew for each archive as pelmor's second walk is, says
// where each one ended, whatever the one before it ended at.
TEST(SourceWalk, SaysWhereItEnded) {
  struct Case {
    const char *what;
    std::vector<int> entries;
    std::vector<PlacedBlock> blocks;
    bool lengthKnown;
    int pictures;
    std::string end;
  };
  const std::vector<int> allSectorTwo(kIndexEntries, 0x0002);
  const std::vector<Case> cases = {
      {"a 00 00 terminator at entry 2", {0x0002, 0x0003, 0x0000},
       {emptyPictureAt(2), emptyPictureAt(3)}, true, 1, "the terminator at entry 2 ends the walk"},
      {"record 1 past the end of the input", {0x0002, 0x0009, 0x000A, 0x0000},
       {emptyPictureAt(2)}, true, 1,
       "record 1 starts at sector 9, past the end of the input (2 sectors); the walk ends there"},
      {"no terminator: entry 127 has no entry after it", allSectorTwo, {emptyPictureAt(2)}, true,
       127, "entry 127 ends the walk: no entry follows it"},
      {"record 1 past the end of an input of unknown length", {0x0002, 0x0009, 0x000A, 0x0000},
       {emptyPictureAt(2)}, false, 1,
       "record 1 starts at sector 9, past the end of the input; the walk ends there"},
      {"a 40 40 terminator at entry 1", {0x0002, 0x4040}, {emptyPictureAt(2)}, true, 0,
       "the terminator at entry 1 ends the walk"},
  };
  auto walk = std::make_unique<ArchiveWalk>();
  auto in = std::make_unique<ByteReader>();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes source = buildArchive(c.entries, c.blocks);
    openMemoryReader(*in, source.data(), source.size());
    long long size = c.lengthKnown ? static_cast<long long>(source.size()) : -1;
    ASSERT_EQ(beginWalk(*walk, *in, size, 0), kWalkReady) << walk->fault;
    int pictures = 0;
    WalkStep step;
    while ((step = nextPicture(*walk)) == kWalkPicture) pictures++;
    EXPECT_EQ(step, kWalkEnd) << walk->fault;
    EXPECT_EQ(pictures, c.pictures);
    char end[kMessageBytes];
    describeWalkEnd(*walk, end, sizeof end);
    EXPECT_EQ(std::string(end), c.end);
  }
}

// Whether record 0 is a leading block (start number 1) or a picture (0):
// a leading block when entry 0 is sector 2, entry 1 is no terminator, and
// record 0 does not read as a picture inside the screen that ends within its
// record; either, when it reads as such a picture of no pixels.
TEST(SourceWalk, RecordZeroReadAsALeadingBlockOrAPicture) {
  struct Case {
    const char *what;
    std::vector<int> entries;
    Bytes record0;
    int start;
    bool ambiguous;
  };
  Bytes grid = blankFullGrid();
  drawPattern(grid.data(), 2, 2, 0, 1);
  const Bytes small = sourceBody(grid.data(), 2, 2);
  // A body longer than the sector that holds its header, not than two.
  drawPattern(grid.data(), 8, 30, 5, 5);
  const Bytes longBody = sourceBody(grid.data(), 8, 30);
  ASSERT_GT(kSourceHeaderSize + longBody.size(), static_cast<std::size_t>(kSectorSize));
  ASSERT_LE(kSourceHeaderSize + longBody.size(), static_cast<std::size_t>(2 * kSectorSize));
  // A record that fills its sector exactly: the first pattern whose coded
  // record is one sector long.
  Bytes exact;
  for (int kind = 0; kind < 12 && exact.size() != kSectorSize; kind++)
    for (int width = 1; width <= 4 && exact.size() != kSectorSize; width++)
      for (int lines = 1; lines <= kGridRows && exact.size() != kSectorSize; lines++) {
        Bytes exactGrid = blankFullGrid();
        drawPattern(exactGrid.data(), width, lines, kind, 5);
        exact = sourceRecord(kScreenBase, width, lines, sourceBody(exactGrid.data(), width, lines));
      }
  ASSERT_EQ(exact.size(), static_cast<std::size_t>(kSectorSize));
  const Bytes tooWide = sourceRecord(kScreenBase, kMaxByteColumns + 1, 1, {});
  const std::vector<Case> cases = {
      {"a picture with pixels within its record", {0x0002, 0x0003, 0x0000},
       sourceRecord(kScreenBase, 2, 2, small), 0, false},
      {"a picture of no pixels", {0x0002, 0x0003, 0x0000}, sourceRecord(kScreenBase, 0, 0, {}), 0,
       true},
      {"a picture 2 bytes wide and no line high", {0x0002, 0x0003, 0x0000},
       sourceRecord(kScreenBase, 2, 0, {}), 0, true},
      {"a body running past the sector of entry 1, before that of entry 2",
       {0x0002, 0x0003, 0x0104, 0x0000}, sourceRecord(kScreenBase, 8, 30, longBody), 1, false},
      {"a body ending right at the sector of entry 1", {0x0002, 0x0003, 0x0000}, exact, 0, false},
      {"the same body within a record of two sectors", {0x0002, 0x0004, 0x0005, 0x0000},
       sourceRecord(kScreenBase, 8, 30, longBody), 0, false},
      {"the bottom right corner of the screen", {0x0002, 0x0003, 0x0000},
       sourceRecord(screenAddressAt(kMaxByteColumns - 2, kGridRows - 2), 2, 2, small), 0, false},
      {"one byte column past the right edge", {0x0002, 0x0003, 0x0000},
       sourceRecord(screenAddressAt(kMaxByteColumns - 1, 0), 2, 2, small), 1, false},
      {"one line past the bottom", {0x0002, 0x0003, 0x0000},
       sourceRecord(screenAddressAt(0, kGridRows - 1), 2, 2, small), 1, false},
      {"one byte before the screen", {0x0002, 0x0003, 0x0000},
       sourceRecord(kScreenBase - 1, 2, 2, small), 1, false},
      {"too wide to be a picture", {0x0002, 0x0003, 0x0000}, tooWide, 1, false},
      {"entry 0 not sector 2", {0x0003, 0x0004, 0x0000}, tooWide, 0, false},
      {"entry 0 sector 258, whose low byte alone is 02", {0x0102, 0x0103, 0x0000}, tooWide, 0,
       false},
      {"entry 1 a terminator", {0x0002, 0x0000}, tooWide, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes source = buildArchive(c.entries, {{c.entries[0], c.record0}});
    auto in = std::make_unique<ByteReader>();
    auto walk = std::make_unique<ArchiveWalk>();
    openMemoryReader(*in, source.data(), source.size());
    bool ambiguous = !c.ambiguous;
    EXPECT_EQ(guessSourceStart(*walk, *in, static_cast<long long>(source.size()), &ambiguous),
              c.start);
    EXPECT_EQ(ambiguous, c.ambiguous);
  }
}

// ---- byte streams ------------------------------------------------------------------

// A file of more than three buffers, read in pieces that straddle the
// refills, gives exactly its bytes, from a file and from memory alike.
TEST(ByteStreams, ReadingAcrossBuffersGivesTheWholeInput) {
  Bytes file(3 * kStreamBufferSize + 1000);
  for (std::size_t i = 0; i < file.size(); i++) file[i] = static_cast<std::uint8_t>(i * 31 / 7);
  char name[] = "/tmp/pelmor-stream-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    static ByteReader in;
    if (fromFile) {
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
      openFileReader(in, fd);
    } else {
      openMemoryReader(in, file.data(), file.size());
    }
    Bytes got(file.size() + 10, 0xEE);
    std::size_t at = 0;
    for (std::size_t piece : {std::size_t{1000}, std::size_t{70000}, std::size_t{1}})
      at += readBytes(in, got.data() + at, piece);
    int single = readByte(in);
    ASSERT_NE(single, kEndOfInput);
    got[at++] = static_cast<std::uint8_t>(single);
    at += readBytes(in, got.data() + at, got.size() - at);
    EXPECT_EQ(at, file.size());
    EXPECT_TRUE(in.ended);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), got.begin()));
    EXPECT_EQ(got[file.size()], 0xEE) << "nothing written past what was read";
    // A seek back into an earlier buffer reads from there again.
    ASSERT_TRUE(seekReader(in, 5));
    EXPECT_EQ(readByte(in), file[5]);
    EXPECT_EQ(readerPosition(in), 6);
  }
  close(fd);
}

// ---- packed header ---------------------------------------------------------------

// x, y, width and height, to compare and print at once.
std::vector<int> fields(const PackedPictureHeader &header) {
  return {header.x, header.y, header.width, header.height};
}

TEST(PackedHeader, DerivedFromTheSourceHeader) {
  struct Case {
    const char *what;
    SourcePictureHeader source;
    Bytes written;  // x, y, width, height, each low byte first
  };
  const std::vector<Case> cases = {
      {"top left of the screen", {0xC000, 1, 1}, {0, 0, 0, 0, 4, 0, 1, 0}},
      {"last byte column of line 0: x 79 * 4", {0xC04F, 1, 1}, {0x3C, 0x01, 0, 0, 4, 0, 1, 0}},
      {"80 bytes on: line 1", {0xC050, 1, 1}, {0, 0, 1, 0, 4, 0, 1, 0}},
      {"last byte of line 199", {0xFE7F, 1, 1}, {0x3C, 0x01, 0xC7, 0, 4, 0, 1, 0}},
      {"810 bytes on: line 10, byte column 10", {0xC32A, 2, 10}, {0x28, 0, 0x0A, 0, 8, 0, 0x0A, 0}},
      {"one byte below the screen: remainder -1, x -4",
       {0xBFFF, 1, 1}, {0xFC, 0xFF, 0, 0, 4, 0, 1, 0}},
      {"one line below the screen: y -1, x 0", {0xBFB0, 1, 1}, {0, 0, 0xFF, 0xFF, 4, 0, 1, 0}},
      {"an empty picture", {0xC000, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"the largest sizes a header can state",
       {0xC000, 255, 255}, {0, 0, 0, 0, 0xFC, 0x03, 0xFF, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(writtenBytes([&c](ByteWriter &out) { writePackedPictureHeader(out, c.source); }),
              c.written);

    EXPECT_EQ(fields(packedHeaderFor(c.source)), fields(readPackedHeader(c.written.data())));
  }
}

TEST(PackedHeader, ReadBackAsWritten) {
  struct Case {
    const char *what;
    PackedPictureHeader header;
    Bytes written;
  };
  const std::vector<Case> cases = {
      {"each field low byte first",
       {316, 199, 320, 200}, {0x3C, 0x01, 0xC7, 0, 0x40, 0x01, 0xC8, 0}},
      {"negative x and y come back signed", {-4, -1, 4, 1}, {0xFC, 0xFF, 0xFF, 0xFF, 4, 0, 1, 0}},
      {"the ends of a signed field", {-32768, 32767, 0, 0}, {0, 0x80, 0xFF, 0x7F, 0, 0, 0, 0}},
      {"width and height are unsigned", {0, 0, 65535, 40000}, {0, 0, 0, 0, 0xFF, 0xFF, 0x40, 0x9C}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes written = writtenBytes([&c](ByteWriter &out) { writePackedHeader(out, c.header); });
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(fields(readPackedHeader(written.data())), fields(c.header));
  }
}

TEST(PackedHeader, PutWord16LE) {
  struct Case {
    const char *what;
    int value;
    Bytes written;
  };
  const std::vector<Case> cases = {
      {"low byte first", 300, {0x2C, 0x01}},
      {"negative: two's complement", -4, {0xFC, 0xFF}},
      {"-1", -1, {0xFF, 0xFF}},
      {"largest 16-bit value", 0xFFFF, {0xFF, 0xFF}},
      {"bits above 15 are dropped", 0x12345, {0x45, 0x23}},
      {"bit 16 alone", 0x10000, {0x00, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(writtenBytes([&c](ByteWriter &out) { putWord16LE(c.value, out); }), c.written);
  }
}

TEST(PackedHeader, PadToSector) {
  struct Case {
    const char *what;
    long position;
    long zeros;
  };
  const std::vector<Case> cases = {
      {"a record of 8 + 30 bytes at 512", 550, 218},
      {"on a boundary: no fill", 768, 0},
      {"one byte past a boundary", 257, 255},
      {"one byte short of a boundary", 511, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes written = writtenBytes([&c](ByteWriter &out) {
      for (long i = 0; i < c.position; i++) putByte(out, 0xAA);
      padToSector(out);
    });
    ASSERT_EQ(static_cast<long>(written.size()), c.position + c.zeros);
    EXPECT_EQ(Bytes(written.begin() + c.position, written.end()),
              Bytes(static_cast<std::size_t>(c.zeros), 0));
    EXPECT_EQ(written[static_cast<std::size_t>(c.position) - 1], 0xAA) << "nothing written over";
  }
}

// ---- the target index ------------------------------------------------------------

SectorIndex indexOf(const std::vector<long> &entries) {
  SectorIndex index{};
  for (std::size_t k = 0; k < entries.size(); k++)
    setEntrySector(index, static_cast<int>(k), entries[k]);
  return index;
}

TEST(TargetIndex, EntriesHoldSixteenBitsOfTheirSector) {
  struct Case {
    const char *what;
    int k;
    long sector;
    long stored;
    int low, high;
  };
  const std::vector<Case> cases = {
      {"entry 0 at sector 2", 0, 2, 2, 0x02, 0x00},
      {"low byte first", 5, 0x0102, 0x0102, 0x02, 0x01},
      {"entry 127, the last sector an entry can name", 127, 0xFFFF, 0xFFFF, 0xFF, 0xFF},
      {"40 40 is a sector like any other", 3, 0x4040, 0x4040, 0x40, 0x40},
      {"sector 65536 keeps its low 16 bits: 00 00, no entry", 9, 0x10000, 0, 0x00, 0x00},
      {"bits above 15 are dropped", 64, 0x12345, 0x2345, 0x45, 0x23},
      {"sector 0: no entry", 1, 0, 0, 0x00, 0x00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SectorIndex index;
    std::fill(std::begin(index.bytes), std::end(index.bytes), 0xAA);
    setEntrySector(index, c.k, c.sector);
    EXPECT_EQ(index.bytes[2 * c.k], c.low);
    EXPECT_EQ(index.bytes[2 * c.k + 1], c.high);
    EXPECT_EQ(entrySector(index, c.k), c.stored);
    EXPECT_EQ(isEntrySet(index, c.k), c.stored != 0);
    for (int i = 0; i < kIndexBytes; i++) {
      if (i / 2 == c.k) continue;
      ASSERT_EQ(index.bytes[i], 0xAA) << "byte " << i << " written";
    }
  }
}

TEST(TargetIndex, RecordEndsAtTheNextSectorAnyEntryNames) {
  struct Case {
    const char *what;
    std::vector<long> entries;
    long sector;
    long long inputSize;  // -1: unknown
    long long end;
  };
  const std::vector<Case> cases = {
      {"the nearest later sector, not the next entry's", {2, 5, 3}, 2, 4096, sectorStart(3)},
      {"entries before it do not count", {2, 5, 3}, 3, 4096, sectorStart(5)},
      {"the last record ends with the input", {2, 5, 3}, 5, 4096, 4096},
      {"an entry past the input's end: the input's end", {2, 40}, 2, 1024, 1024},
      {"an entry naming the same sector does not end it", {2, 2, 4}, 2, 4096, sectorStart(4)},
      {"entry 0 counts as any other", {5, 2, 9}, 2, 4096, sectorStart(5)},
      {"the length unknown, a later entry ends it", {2, 5}, 2, -1, sectorStart(5)},
      {"the length unknown and no later entry: unknown", {2, 5, 3}, 5, -1, -1},
      {"an empty input: its end, before the record", {2, 5, 3}, 2, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recordEnd(indexOf(c.entries), c.sector, c.inputSize), c.end);
  }
}

// A source record's extent leaves out the terminators, 40 40 too, which in a
// target is sector 16448 like any other; entries after the terminator count.
TEST(SourceIndex, RecordEndsAtTheNextSectorANonTerminatorNames) {
  struct Case {
    const char *what;
    std::vector<long> entries;
    long sector;
    long long end;
  };
  const std::vector<Case> cases = {
      {"the nearest later sector", {2, 5, 3, 0}, 2, sectorStart(3)},
      {"40 40 names no record", {2, 0x4040, 9, 0}, 2, sectorStart(9)},
      {"an entry after the terminator counts", {2, 0, 4}, 2, sectorStart(4)},
      {"the last record ends with the file", {2, 5, 0x4040}, 5, 1 << 24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sourceRecordEnd(indexOf(c.entries), c.sector, 1 << 24), c.end);
  }
}

TEST(EdgeFix, PositionsElevenToFourteenInTovelModeOnly) {
  struct Case {
    int position;
    bool tovel, applies;
  };
  const std::vector<Case> cases = {
      {10, true, false}, {11, true, true},   {14, true, true},   {15, true, false},
      {10, false, false}, {11, false, false}, {14, false, false}, {15, false, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(edgeFixApplies(c.position, c.tovel), c.applies)
        << "position " << c.position << (c.tovel ? ", tovel" : "");
}

// ---- reading targets back ---------------------------------------------------------

TEST(TargetShape, WhatTheIndexProvesOfTheStartNumber) {
  struct Case {
    const char *what;
    std::vector<long> entries;
    int start;
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {"entry 0 not sector 2: start 0", {3, 4, 5}, 0, false},
      {"an index of zero bytes: start 0", {}, 0, false},
      {"entry 1 equal to entry 0: start 1, an empty leading block", {2, 2, 3}, 1, false},
      {"entry 3 equal to entry 0: start 3, an empty leading block", {2, 0, 0, 2, 3}, 3, false},
      {"entry 4 the first set after entry 0: start 4", {2, 0, 0, 0, 5, 6}, 4, false},
      {"entry 1 after entry 0: start 0 or 1", {2, 4, 6}, 0, true},
      {"no entry set after entry 0: start 0 or 1", {2}, 0, true},
      {"entry 1 before entry 0 names sector 1: start 0", {2, 1}, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TargetShape shape = readTargetShape(indexOf(c.entries));
    EXPECT_EQ(shape.startNumber, c.start);
    EXPECT_EQ(shape.ambiguous, c.ambiguous);
    if (c.ambiguous) {
      EXPECT_EQ(shape.otherStart, 1);
    }
  }
}

struct DetectCase {
  const char *what;
  int start;  // pelmor's start number
  LeadingBlockKind block;
  int pictures;  // converted, at positions start, start + 1, ...
  int found;     // the start number the walk finds
  bool ambiguous;
  int otherStart;
  bool firstFits;
};

// A source with the leading block, records 1 to start - 1 (passed over),
// and the pictures.
Bytes detectSource(const DetectCase &c) {
  Bytes grid = blankFullGrid();
  drawPattern(grid.data(), 3, 5, 0, 1);
  std::vector<Bytes> pictures;
  for (int i = 0; i < c.pictures; i++)
    pictures.push_back(
        sourceRecord(screenAddressAt(i, i), 3, 5, sourceBody(grid.data(), 3, 5)));
  return sourceWithLeadingBlock(c.block, c.start, pictures);
}

// Targets that pelmor writes, read with the start number found from the
// index and, where the index allows two readings, from whether record 0
// fits as a packed picture.
TEST(TargetWalk, FindsTheStartNumberOfWhatPelmorWrote) {
  std::vector<DetectCase> cases = {
      {"start 0: record 0 a picture, entry 1 after entry 0", 0, kNoLeadingBlock, 2, 0, true, 1,
       true},
      {"start 0, one picture: no entry after entry 0", 0, kNoLeadingBlock, 1, 0, true, 1, true},
      {"start 1, an empty leading block: entry 1 equals entry 0", 1, kEmptyLeadingBlock, 2, 1,
       false, 0, false},
      {"start 1, a leading block that is no picture", 1, kTextLeadingBlock, 2, 1, true, 0, false},
      {"start 1, a leading block and no picture: no entry after entry 0", 1, kTextLeadingBlock, 0,
       1, true, 0, false},
      {"start 1, a leading block of zero bytes fits as an empty picture: read as start 0", 1,
       kZeroLeadingBlock, 2, 0, true, 1, true},
      {"start 1, a packed picture that pelmor would have zero-filled: no fit", 1,
       kUnfilledPackedLeadingBlock, 2, 1, true, 0, false},
      {"start 1, a packed picture with its zero fill fits: read as start 0", 1,
       kPackedLeadingBlock, 2, 0, true, 1, true},
  };
  // From start number 2 on, entries 1 to start - 1 stay 00 00: the index
  // proves the start number, whatever the leading block holds.
  for (int start = 2; start <= 5; start++)
    for (LeadingBlockKind block :
         {kEmptyLeadingBlock, kZeroLeadingBlock, kTextLeadingBlock, kPackedLeadingBlock})
      cases.push_back({"entries 1 to start - 1 00 00", start, block, 2, start, false, 0, false});

  std::string dir = makeTempDir("target-walk");
  // One walk, begun anew for each target: nothing of the one before shows.
  auto walk = std::make_unique<TargetWalk>();
  for (const DetectCase &c : cases) {
    SCOPED_TRACE(std::string(c.what) + " (start " + std::to_string(c.start) + ", " +
                 leadingBlockName(c.block) + ")");
    writeFileBytes(dir + "/in.arc", detectSource(c));
    ProcessResult run =
        runProcess({PELMOR_PATH, std::to_string(c.start), dir + "/in.arc", dir + "/out.arc"});
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes target = readFileBytes(dir + "/out.arc");

    auto in = std::make_unique<ByteReader>();
    openMemoryReader(*in, target.data(), target.size());
    ASSERT_EQ(beginTargetWalk(*walk, *in, static_cast<long long>(target.size()), kDetectStart),
              kWalkReady)
        << walk->fault;
    EXPECT_EQ(walk->startNumber, c.found);
    EXPECT_EQ(walk->ambiguous, c.ambiguous);
    EXPECT_EQ(walk->otherStart, c.otherStart);
    EXPECT_EQ(walk->firstFits, c.firstFits);

    // Read as a picture, a leading block is one more, at position 0.
    std::vector<int> expected, positions;
    if (c.found != c.start) expected.push_back(0);
    for (int i = 0; i < c.pictures; i++) expected.push_back(c.start + i);
    WalkStep step;
    while ((step = nextPackedPicture(*walk)) == kWalkPicture) positions.push_back(walk->position);
    EXPECT_EQ(step, kWalkEnd) << walk->fault;
    EXPECT_EQ(positions, expected);
    EXPECT_EQ(walk->position, kIndexEntries) << "the walk ends past the last entry";
  }
}

// A target in memory: the index of `entries`, then `records` laid out from
// sector 2 on, back to back, then zero bytes up to `sectors` sectors.
Bytes targetOf(const std::vector<long> &entries, const Bytes &records, int sectors) {
  SectorIndex index = indexOf(entries);
  Bytes target(std::max(static_cast<std::size_t>(sectors) * kSectorSize,
                        kIndexBytes + records.size()),
               0);
  std::copy_n(index.bytes, kIndexBytes, target.begin());
  std::copy(records.begin(), records.end(), target.begin() + kIndexBytes);
  return target;
}

// Where the index allows start number 0 or 1, record 0 is read as a picture
// only when it fits as pelmor writes one: it unpacks, ends within its
// record (by the sector of entry 1), and zero bytes follow it to the end of
// its sector.
TEST(TargetWalk, RecordZeroFitsAsPelmorWritesIt) {
  struct Case {
    const char *what;
    long entry1;
    std::size_t nonZeroAt;  // a byte set past the record's body, 0 for none
    bool big;               // the body runs past its first sector
    bool fits;
  };
  const Bytes small(4 * 2, 9);
  Bytes big(32 * 16);
  for (std::size_t i = 0; i < big.size(); i++)
    big[i] = static_cast<std::uint8_t>(8 + (i * 7 + i / 3) % 8);
  auto record = [](const Bytes &pixels, int width, int height) {
    return writtenBytes([&](ByteWriter &out) {
      packPicture(out, {0, 0, width, height}, pixels.data());
    });
  };
  const Bytes smallRecord = record(small, 4, 2);
  const Bytes bigRecord = record(big, 32, 16);
  ASSERT_GT(bigRecord.size(), static_cast<std::size_t>(kSectorSize));
  ASSERT_LE(bigRecord.size(), static_cast<std::size_t>(2 * kSectorSize));
  const std::size_t afterSmall = kIndexBytes + smallRecord.size();
  const std::vector<Case> cases = {
      {"zero bytes to the end of its sector", 3, 0, false, true},
      {"a byte other than zero right after the body", 3, afterSmall, false, false},
      {"a byte other than zero at the end of its sector", 3, 2 * kSectorSize - 1, false, false},
      {"a byte other than zero in the next record", 3, 2 * kSectorSize, false, true},
      {"a body running into the sector of entry 1", 3, 0, true, false},
      {"the same body, entry 1 a sector later", 4, 0, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes target = targetOf({2, c.entry1}, c.big ? bigRecord : smallRecord, 5);
    if (c.nonZeroAt != 0) target[c.nonZeroAt] = 0x31;
    auto in = std::make_unique<ByteReader>();
    auto walk = std::make_unique<TargetWalk>();
    openMemoryReader(*in, target.data(), target.size());
    ASSERT_EQ(beginTargetWalk(*walk, *in, static_cast<long long>(target.size()), kDetectStart),
              kWalkReady)
        << walk->fault;
    EXPECT_TRUE(walk->ambiguous);
    EXPECT_EQ(walk->firstFits, c.fits);
    EXPECT_EQ(walk->startNumber, c.fits ? 0 : 1);
  }
}

// A start number given to a target walk must fit its index: entries 1 to
// N - 1 at 00 00 and, for N other than 0, entry 0 at sector 2.  With it, the
// leading block runs from sector 2 to the nearest sector that an entry from
// N on names, or to the end of the input.
TEST(TargetWalk, AGivenStartNumberAndTheLeadingBlock) {
  struct Case {
    const char *what;
    std::vector<long> entries;
    int start;
    long long inputSize;  // -1: unknown
    std::string fault;    // "" when the walk begins
    long long blockLength;
  };
  std::vector<long> lastNearest(kIndexEntries, 0);
  lastNearest[0] = 2;
  lastNearest[1] = 10;
  lastNearest[kIndexEntries - 1] = 5;
  const std::vector<Case> cases = {
      {"start 0, entry 0 not sector 2", {3, 4}, 0, 2048, "", 0},
      {"start 1, entry 0 not sector 2", {3, 4}, 1, 2048,
       "record 0: entry 0 is sector 3, but a leading block (record 0 when a start number is "
       "given) begins at sector 2", 0},
      {"start 1: up to the first picture", {2, 5}, 1, 2048, "", 3 * kSectorSize},
      {"start 1: up to the nearest picture, entry 127's", lastNearest, 1, 4096, "",
       3 * kSectorSize},
      {"start 3: entries 1 and 2 at 00 00", {2, 0, 0, 7}, 3, 2048, "", 5 * kSectorSize},
      {"start 3, entry 2 set", {2, 0, 6, 7}, 3, 2048,
       "record 2: entry 2 is sector 6, but with start number 3 the entries 1 to 2 are 00 00; "
       "this archive's pictures begin at position 2", 0},
      {"start 1, no picture: up to the end of the input", {2}, 1, 1024, "", 3 * kSectorSize},
      {"start 1, no picture, the input's length unknown", {2}, 1, -1, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes target = targetOf(c.entries, {}, 16);
    auto in = std::make_unique<ByteReader>();
    auto walk = std::make_unique<TargetWalk>();
    openMemoryReader(*in, target.data(), target.size());
    WalkStep step = beginTargetWalk(*walk, *in, c.inputSize, c.start);
    EXPECT_EQ(step, c.fault.empty() ? kWalkReady : kWalkFault);
    if (step != kWalkReady) {
      EXPECT_EQ(std::string(walk->fault), c.fault);
      continue;
    }
    EXPECT_EQ(walk->startNumber, c.start);
    if (c.start != 0) {
      EXPECT_EQ(targetLeadingBlockLength(*walk), c.blockLength);
    }
  }
}

// A walk stops at the record at fault, and says what is wrong with it; an
// input that cannot be read says so, not that it is short.
TEST(TargetWalk, StopsAtTheRecordAtFault) {
  const Bytes pixels(6, 9);  // enough for either picture
  Bytes target = writtenBytes([&pixels](ByteWriter &out) {
    SectorIndex index = indexOf({2, 3});
    putBytes(out, index.bytes, kIndexBytes);
    packPicture(out, {0, 0, 4, 1}, pixels.data());
    padToSector(out);
    packPicture(out, {0, 0, 6, 1}, pixels.data());
  });
  auto in = std::make_unique<ByteReader>();
  auto walk = std::make_unique<TargetWalk>();
  openMemoryReader(*in, target.data(), target.size());
  ASSERT_EQ(beginTargetWalk(*walk, *in, static_cast<long long>(target.size()), 0), kWalkReady)
      << walk->fault;
  EXPECT_EQ(nextPackedPicture(*walk), kWalkPicture) << walk->fault;
  EXPECT_EQ(walk->position, 0);
  EXPECT_EQ(nextPackedPicture(*walk), kWalkFault);
  EXPECT_EQ(walk->position, 1);
  EXPECT_EQ(std::string(walk->fault), "record 1: width 6 is not a multiple of 4");

  std::string folder = makeTempDir("target-folder");
  int fd = open(folder.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  openFileReader(*in, fd);
  EXPECT_EQ(beginTargetWalk(*walk, *in, -1, kDetectStart), kWalkFault);
  EXPECT_EQ(std::string(walk->fault), "read error: Is a directory");

  close(fd);

  // A read that fails after the index fails the record whose body was
  // being read.
  OpenInput input = openInputOf(kFromFile, target, *in);
  ASSERT_GE(input.fd, 0);
  ASSERT_EQ(beginTargetWalk(*walk, *in, input.size, 0), kWalkReady) << walk->fault;
  ASSERT_TRUE(failReads(input));
  EXPECT_EQ(nextPackedPicture(*walk), kWalkFault);
  EXPECT_EQ(walk->position, 0);
  EXPECT_EQ(std::string(walk->fault), "read error: Is a directory");
  closeInput(input);
}

}  // namespace

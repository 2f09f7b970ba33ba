// The sector archive helpers: index arithmetic between entries and byte
// offsets, terminators, the source header reader and the packed header
// writer, over bytes in memory; and the byte reader across its buffers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fixture.h"
#include "pelmor.h"

namespace {

// A writer that keeps what it is given.
struct MemoryOutput {
  ByteWriter writer;
  Bytes bytes;
};

MemoryOutput *openMemoryOutput() {
  auto *out = new MemoryOutput;
  openWriter(out->writer, appendToBytes, &out->bytes);
  return out;
}

// Everything written so far.
Bytes contents(MemoryOutput *out) {
  flushWriter(out->writer);
  return out->bytes;
}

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
    EXPECT_EQ(sectorOffset(c.low, c.high), c.offset);
  }
  // Cells read past the end of the input hold kEndOfInput; they must not wrap into a
  // large positive offset that a seek would accept.
  EXPECT_LT(sectorOffset(kEndOfInput, kEndOfInput), 0);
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
    int low = -1, high = -1;
    sectorNumberAt(c.position, &low, &high);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
    EXPECT_EQ(sectorOffset(low, high), c.position) << "the entry leads back to the position";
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
      {"cells past the end of the input", kEndOfInput, kEndOfInput, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isIndexTerminator(c.low, c.high), c.terminator);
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
    MemoryOutput *out = openMemoryOutput();
    writePackedPictureHeader(out->writer, c.source);
    EXPECT_EQ(contents(out), c.written);
    delete out;

    PackedPictureHeader packed = packedHeaderFor(c.source);
    auto word = [&c](int i) {
      return static_cast<std::int16_t>(c.written[2 * i] | c.written[2 * i + 1] << 8);
    };
    EXPECT_EQ(packed.x, word(0));
    EXPECT_EQ(packed.y, word(1));
    EXPECT_EQ(packed.width, word(2));
    EXPECT_EQ(packed.height, word(3));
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
    MemoryOutput *out = openMemoryOutput();
    putWord16LE(c.value, out->writer);
    EXPECT_EQ(contents(out), c.written);
    delete out;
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
    MemoryOutput *out = openMemoryOutput();
    for (long i = 0; i < c.position; i++) putByte(out->writer, 0xAA);
    padToSector(out->writer);
    Bytes written = contents(out);
    delete out;
    ASSERT_EQ(static_cast<long>(written.size()), c.position + c.zeros);
    EXPECT_EQ(Bytes(written.begin() + c.position, written.end()),
              Bytes(static_cast<std::size_t>(c.zeros), 0));
    EXPECT_EQ(written[static_cast<std::size_t>(c.position) - 1], 0xAA) << "nothing written over";
  }
}

}  // namespace

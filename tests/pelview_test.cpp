// pelview: the archive reader on fixture archives (a source archive made by
// the fixture coder, its target made by running pelmor), and the program
// run as a whole, with every PNG read back and compared pixel for pixel with
// the grids the pictures were drawn from.

#include "pelview.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Colours 8..15: 8 plus the plane bits, plane 0 blue, plane 1 red, plane 2
// green.
constexpr Rgb kDigital[8] = {{0, 0, 0},   {0, 0, 255},   {255, 0, 0},   {255, 0, 255},
                             {0, 255, 0}, {0, 255, 255}, {255, 255, 0}, {255, 255, 255}};
const char *const kGreysOption = "000000,202020,404040,606060,808080,A0A0A0,C0C0C0,E0E0E0";
constexpr Rgb kGreys[8] = {{0x00, 0x00, 0x00}, {0x20, 0x20, 0x20}, {0x40, 0x40, 0x40},
                           {0x60, 0x60, 0x60}, {0x80, 0x80, 0x80}, {0xA0, 0xA0, 0xA0},
                           {0xC0, 0xC0, 0xC0}, {0xE0, 0xE0, 0xE0}};

// A picture of the fixture archives: where it sits and what it shows.
// Pattern 0 holds all eight colours; 6 is noise; 5 is lone 8s in 12.
struct FixturePicture {
  int position, byteWidth, lineCount, pattern, left, top;  // left in bytes
};
constexpr FixturePicture kPictures[] = {
    {1, 4, 12, 0, 2, 3},
    {2, 2, 7, 6, 0, 0},
    {3, 3, 5, 5, 77, 195},  // the screen's bottom right corner
};
constexpr int kPictureCount = 3;

// A picture's colours row by row, as ArchiveRecord::pixels holds them.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

Picture rowsOf(const std::uint8_t *pixels, int width, int height) {
  return {width, height, std::vector<std::uint8_t>(pixels, pixels + pixelAt(0, height, width))};
}

ProcessResult pelview(const std::vector<std::string> &args) {
  std::vector<std::string> argv{PELVIEW_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}

ProcessResult pelmor(const std::vector<std::string> &args) {
  std::vector<std::string> argv{PELMOR_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}

// A source archive with a leading block at position 0 and kPictures behind
// it, the target pelmor makes of it, and what both must show.
struct Fixture {
  std::string dir, sourcePath, targetPath;
  Bytes source, target;
  Picture sourcePictures[kPictureCount], targetPictures[kPictureCount];
  std::size_t sourceBodies[kPictureCount], targetBodies[kPictureCount];
};

Bytes leadingBlock() {
  // Text, as leading blocks often are; it does not read as a picture.
  std::string text = "leading block of the fixture archive";
  Bytes block(kSectorSize, 0);
  std::copy(text.begin(), text.end(), block.begin());
  return block;
}

std::vector<Bytes> pictureRecords(Fixture *f) {
  std::vector<Bytes> records;
  for (int i = 0; i < kPictureCount; i++) {
    const FixturePicture &p = kPictures[i];
    Bytes full = blankFullGrid();
    drawPattern(full.data(), p.byteWidth, p.lineCount, p.pattern, static_cast<unsigned>(i + 1));
    Bytes half = halvePicture(full.data(), kPixelsPerByte * p.byteWidth, p.lineCount, 0);
    Bytes body = encodeSourceBody(full.data(), p.byteWidth, p.lineCount);
    if (f != nullptr) {
      f->sourcePictures[i] = rowsOf(full.data(), kPixelsPerByte * p.byteWidth, p.lineCount);
      f->targetPictures[i] = rowsOf(half.data(), kHalfPixelsPerByte * p.byteWidth, p.lineCount);
      f->sourceBodies[i] = body.size();
      f->targetBodies[i] =
          packToBytes(half.data(), kHalfPixelsPerByte * p.byteWidth, p.lineCount).size();
    }
    int address = kScreenBase + p.top * kScreenBytesPerLine + p.left;
    records.push_back(sourceRecord(address, p.byteWidth, p.lineCount, body));
  }
  return records;
}

const Fixture &fixture() {
  static Fixture *f = [] {
    auto *made = new Fixture;
    made->dir = makeTempDir("pelview-fixture");
    std::vector<Bytes> records{leadingBlock()};
    for (Bytes &record : pictureRecords(made)) records.push_back(record);
    made->source = layoutArchive(records);
    made->sourcePath = made->dir + "/source.arc";
    made->targetPath = made->dir + "/target.arc";
    writeFileBytes(made->sourcePath, made->source);
    ProcessResult r = pelmor({"1", made->sourcePath, made->targetPath});
    if (r.status != 0) throw std::runtime_error("pelmor failed: " + r.err);
    made->target = readFileBytes(made->targetPath);
    return made;
  }();
  return *f;
}

ArchiveListing readOrFail(const Bytes &bytes, ArchiveKind kind, int startNumber) {
  ArchiveListing listing;
  std::string error;
  EXPECT_TRUE(readArchive(bytes.data(), bytes.size(), kind, startNumber, &listing, &error))
      << error;
  return listing;
}

testing::AssertionResult samePixels(const ArchiveRecord &record, const Picture &expected) {
  if (record.width != expected.width || record.height != expected.height)
    return testing::AssertionFailure()
           << "record " << record.position << " is " << record.width << "x" << record.height
           << ", expected " << expected.width << "x" << expected.height;
  for (std::size_t i = 0; i < expected.pixels.size(); i++)
    if (record.pixels[i] != expected.pixels[i])
      return testing::AssertionFailure()
             << "record " << record.position << ": pixel (" << i % expected.width << ", "
             << i / expected.width << ") is " << int(record.pixels[i]) << ", expected "
             << int(expected.pixels[i]);
  return testing::AssertionSuccess();
}

// ---- PNGs read back --------------------------------------------------------

struct Png {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Png readPng(const std::string &path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Png png;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return png;
  }
  image.format = PNG_FORMAT_RGB;
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    return Png{};
  }
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  return png;
}

// Checks that the area at (left, top) shows `picture` in `palette`, every
// pixel drawn `scale` image pixels wide.
testing::AssertionResult showsPicture(const Png &png, int left, int top, const Picture &picture,
                                      int scale, const Rgb *palette) {
  if (left + scale * picture.width > png.width || top + picture.height > png.height)
    return testing::AssertionFailure()
           << "a " << scale * picture.width << "x" << picture.height << " picture at " << left
           << "," << top << " does not fit an image of " << png.width << "x" << png.height;
  for (int y = 0; y < picture.height; y++)
    for (int x = 0; x < scale * picture.width; x++) {
      int color = picture.pixels[static_cast<std::size_t>(y * picture.width + x / scale)];
      if (png.at(left + x, top + y) != palette[color - kBaseColor])
        return testing::AssertionFailure()
               << "image pixel (" << left + x << ", " << top + y << ") is not colour " << color;
    }
  return testing::AssertionSuccess();
}

std::set<std::string> filesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

std::string pictureName(const char *stem, int position) {
  char name[32];
  std::snprintf(name, sizeof name, "%s-%03d.png", stem, position);
  return name;
}

// ---- The reader --------------------------------------------------------------

TEST(PelviewReader, ReadsEveryRecordOfBothFixtureArchives) {
  const Fixture &f = fixture();
  struct Case {
    const Bytes &bytes;
    ArchiveKind kind;
    RecordKind pictureKind;
    const Picture *pictures;
    const std::size_t *bodies;
    int pixelsPerByte;  // x is the byte column times this
  } cases[] = {
      {f.source, kSourceArchive, kSourcePicture, f.sourcePictures, f.sourceBodies, 8},
      {f.target, kTargetArchive, kPackedPicture, f.targetPictures, f.targetBodies, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(archiveKindName(c.kind));
    // Told apart by content, with the leading block found without a start
    // number: the same as being told both.
    for (ArchiveKind requested : {kAnyArchive, c.kind}) {
      ArchiveListing listing = readOrFail(c.bytes, requested, kDetectStart);
      EXPECT_EQ(listing.kind, c.kind);
      EXPECT_EQ(listing.startNumber, 1);
      ASSERT_EQ(listing.records.size(), 1u + kPictureCount);
      const ArchiveRecord &block = listing.records[0];
      EXPECT_EQ(block.kind, kLeadingBlock);
      EXPECT_EQ(block.sector, 2);
      EXPECT_EQ(block.bodyLength, static_cast<std::size_t>(kSectorSize));
      for (int i = 0; i < kPictureCount; i++) {
        const ArchiveRecord &r = listing.records[static_cast<std::size_t>(i) + 1];
        const FixturePicture &p = kPictures[i];
        EXPECT_EQ(r.kind, c.pictureKind);
        EXPECT_EQ(r.position, p.position);
        EXPECT_EQ(r.sector, 2 + p.position);  // each record fits one sector
        EXPECT_EQ(r.x, p.left * c.pixelsPerByte);
        EXPECT_EQ(r.y, p.top);
        EXPECT_EQ(r.bodyLength, c.bodies[i]);
        EXPECT_TRUE(samePixels(r, c.pictures[i]));
      }
    }
  }
  EXPECT_EQ(readOrFail(f.source, kSourceArchive, kDetectStart).walkEnd,
            "the terminator at entry 5 ends the walk");
}

TEST(PelviewReader, FindsTheLeadingBlockOrAPictureAtPositionZero) {
  const Fixture &f = fixture();
  // Without a leading block: the pictures at positions 0 to 2, converted
  // with start number 0.
  std::string dir = makeTempDir("pelview-start0");
  Bytes plain = layoutArchive(pictureRecords(nullptr));
  writeFileBytes(dir + "/plain.arc", plain);
  ASSERT_EQ(pelmor({"0", dir + "/plain.arc", dir + "/plain-packed.arc"}).status, 0);
  Bytes plainPacked = readFileBytes(dir + "/plain-packed.arc");

  struct Case {
    const char *name;
    const Bytes &bytes;
    int startNumber;
    std::vector<RecordKind> kinds;
    std::vector<int> positions;
  } cases[] = {
      {"source, no leading block",
       plain,
       kDetectStart,
       {kSourcePicture, kSourcePicture, kSourcePicture},
       {0, 1, 2}},
      {"target, no leading block",
       plainPacked,
       kDetectStart,
       {kPackedPicture, kPackedPicture, kPackedPicture},
       {0, 1, 2}},
      {"source, start number 2",
       f.source,
       2,
       {kLeadingBlock, kSourcePicture, kSourcePicture},
       {0, 2, 3}},
      {"target, start number 3", f.target, 3, {kLeadingBlock, kPackedPicture}, {0, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveListing listing = readOrFail(c.bytes, kAnyArchive, c.startNumber);
    ASSERT_EQ(listing.records.size(), c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); i++) {
      EXPECT_EQ(listing.records[i].kind, c.kinds[i]) << "record " << i;
      EXPECT_EQ(listing.records[i].position, c.positions[i]) << "record " << i;
    }
  }
  // A target's leading block runs up to its first picture, here picture 3.
  EXPECT_EQ(readOrFail(f.target, kTargetArchive, 3).records[0].bodyLength,
            static_cast<std::size_t>(3 * kSectorSize));
}

// A reference run in row 0 repeats a byte that the picture before left in
// row 196 of the plane table, so a picture reads as the converter reads it
// only when one table serves the whole walk, and a leading block, which the
// converter never decodes, must leave nothing in it.
TEST(PelviewReader, KeepsThePlaneTableThroughTheWalkAsTheConverterDoes) {
  Bytes tall;  // 1 byte by 200 lines, every plane byte 0xAA
  for (int row = 0; row < kGridRows * kPlanes; row++) tall.insert(tall.end(), {1, 0xAA});
  Bytes referring = {8, 8, 8};  // each plane row: one reference run
  struct Case {
    const char *name;
    int screenAddress;  // of the tall record; below the screen it is no picture
    const char *startNumber;
    std::vector<std::uint8_t> sourceRow, targetRow;
  } cases[] = {
      {"after a picture", kScreenBase, "0", {15, 8, 15, 8, 15, 8, 15, 8}, {15, 8, 15, 8}},
      {"after a leading block", 0x0000, "1", {8, 8, 8, 8, 8, 8, 8, 8}, {8, 8, 8, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = makeTempDir("pelview-table");
    writeFileBytes(dir + "/source.arc",
                   layoutArchive({sourceRecord(c.screenAddress, 1, kGridRows, tall),
                                  sourceRecord(kScreenBase, 1, 1, referring)}));
    ASSERT_EQ(pelmor({c.startNumber, dir + "/source.arc", dir + "/target.arc"}).status, 0);
    ArchiveListing source =
        readOrFail(readFileBytes(dir + "/source.arc"), kAnyArchive, kDetectStart);
    ArchiveListing target =
        readOrFail(readFileBytes(dir + "/target.arc"), kAnyArchive, kDetectStart);
    ASSERT_EQ(source.records.size(), 2u);
    ASSERT_EQ(target.records.size(), 2u);
    EXPECT_EQ(source.records[1].pixels, c.sourceRow);
    EXPECT_EQ(target.records[1].pixels, c.targetRow);
  }
}

Bytes patched(Bytes bytes, std::size_t offset, std::initializer_list<std::uint8_t> values) {
  for (std::uint8_t v : values) bytes.at(offset++) = v;
  return bytes;
}

Bytes cut(const Bytes &bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + length);
}

TEST(PelviewReader, NamesTheRecordAndTheFaultOfAMalformedArchive) {
  const Fixture &f = fixture();
  const std::size_t picture1 = 2 * kSectorSize;  // record 1 is sector 3
  struct Case {
    const char *name;
    Bytes bytes;
    ArchiveKind kind;
    int startNumber;
    std::vector<std::string> expected;  // parts of the message
  } cases[] = {
      {"shorter than the index",
       Bytes(200, 0),
       kAnyArchive,
       kDetectStart,
       {"200 bytes, shorter than its 256-byte index"}},
      {"source body cut short",
       cut(f.source, picture1 + 30),
       kSourceArchive,
       kDetectStart,
       {"record 1: picture body truncated (4 bytes by 12 lines)"}},
      {"source header cut short",
       cut(f.source, picture1 + 3),
       kSourceArchive,
       kDetectStart,
       {"record 1: picture header truncated"}},
      // The unused header bytes are passed over, as the converter does.
      {"source record cut inside its unused header bytes",
       cut(f.source, picture1 + 10),
       kSourceArchive,
       kDetectStart,
       {"record 1: picture body truncated (4 bytes by 12 lines)"}},
      {"source entry naming the index",
       patched(f.source, 2 * 2, {1, 0}),
       kSourceArchive,
       kDetectStart,
       {"record 2: bad sector number 1"}},
      // The entry at the start number is never taken for a terminator.
      {"source entry naming sector 0",
       patched(f.source, 2 * 1, {0, 0}),
       kSourceArchive,
       1,
       {"record 1: bad sector number 0"}},
      {"source picture too wide",
       patched(f.source, picture1 + 2, {81}),
       kSourceArchive,
       kDetectStart,
       {"record 1: picture too large: 81 bytes by 12 lines"}},
      {"leading block not at sector 2",
       buildArchive({3, 4, 0x4040}, {{3, Bytes(256, 7)}}),
       kSourceArchive,
       1,
       {"entry 0 is sector 3; with a start number other than 0 the leading block must begin at "
        "sector 2"}},
      {"leading block cut short",
       buildArchive({2, 9, 10, 0x4040}, {{2, Bytes(256, 7)}}),
       kSourceArchive,
       1,
       {"record 0: leading block truncated"}},
      {"packed colour below 8",
       patched(f.target, picture1 + kPackedHeaderSize, {0x04, 0x10}),
       kTargetArchive,
       kDetectStart,
       {"record 1: packed body", "a colour nibble below 8"}},
      {"packed width not whole bytes",
       patched(f.target, picture1 + 4, {14, 0}),
       kTargetArchive,
       kDetectStart,
       {"record 1: width 14 is not a multiple of 4"}},
      {"packed picture too tall",
       patched(f.target, picture1 + 6, {201, 0}),
       kTargetArchive,
       kDetectStart,
       {"record 1: picture too large: 16 by 201 pixels"}},
      {"target entry past the end",
       patched(f.target, 2 * 3, {80, 0}),
       kTargetArchive,
       kDetectStart,
       {"record 3: sector 80 lies past the end of the file"}},
      {"target entry naming the index",
       patched(f.target, 2 * 2, {1, 0}),
       kTargetArchive,
       kDetectStart,
       {"record 2: bad sector number 1"}},
      // The source's end entry (4) names the sector after the file.
      {"a source read as a target",
       f.source,
       kTargetArchive,
       kDetectStart,
       {"record 4: sector 6 lies past the end of the file"}},
      {"neither kind",
       buildArchive({2, 3, 4, 0x4040}, {{3, {0xC0, 0x00, 200, 5}}}, Bytes(300, 0)),
       kAnyArchive,
       kDetectStart,
       {"neither a source archive (record 1: picture too large: 200 bytes",
        "nor a target archive (record 3: sector 16448 lies past the end"}},
      {"start number past 126", f.source, kAnyArchive, 127, {"start number 127 is outside"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveListing listing;
    std::string error;
    EXPECT_FALSE(
        readArchive(c.bytes.data(), c.bytes.size(), c.kind, c.startNumber, &listing, &error));
    for (const std::string &part : c.expected)
      EXPECT_NE(error.find(part), std::string::npos) << "message: " << error;
  }
}

// Damaged copies of both archives, read in a buffer of their exact size: the
// reader refuses them or gives pictures whose every pixel is a colour.
TEST(PelviewReader, StaysInsideDamagedArchives) {
  const Fixture &f = fixture();
  unsigned state = 12345;
  auto next = [&state](unsigned bound) {
    state = state * 1103515245u + 12345u;
    return ((state >> 16) & 0x7FFF) % bound;
  };
  for (int round = 0; round < 400; round++) {
    const Bytes &original = round % 2 == 0 ? f.source : f.target;
    Bytes damaged = original;
    int flips = 1 + static_cast<int>(next(4));
    for (int i = 0; i < flips; i++) {
      // Half of the damage goes into the index and the record headers.
      std::size_t at =
          next(2) == 0 ? next(kIndexBytes) : next(static_cast<unsigned>(damaged.size()));
      if (next(3) == 0 && at < kIndexBytes) at = (at / 2) * 2;  // a whole entry's low byte
      damaged[at] = static_cast<std::uint8_t>(next(256));
    }
    if (next(4) == 0)
      damaged.resize(kIndexBytes + next(static_cast<unsigned>(damaged.size() - kIndexBytes)));
    ArchiveListing listing;
    std::string error;
    if (!readArchive(damaged.data(), damaged.size(), kAnyArchive, kDetectStart, &listing, &error)) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    for (const ArchiveRecord &r : listing.records) {
      if (r.kind == kLeadingBlock) continue;
      ASSERT_EQ(r.pixels.size(), static_cast<std::size_t>(r.width * r.height)) << "round " << round;
      for (std::uint8_t v : r.pixels) ASSERT_TRUE(v >= 8 && v <= 15) << "round " << round;
    }
  }
}

// ---- The program ---------------------------------------------------------------

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> result;
  std::istringstream in(line);
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

TEST(PelviewProgram, ListsTheFixtureSourceAndTargetArchives) {
  const Fixture &f = fixture();
  struct Case {
    const std::string &path;
    const char *kindWord;
    const std::size_t *bodies;
    int pixelsPerByte;
    std::string summary;
  } cases[] = {
      {f.sourcePath, "source", f.sourceBodies, 8,
       "source archive " + f.sourcePath + ", " + std::to_string(f.source.size()) +
           " bytes: a leading block and 3 pictures (positions 1 to 3); the terminator at entry "
           "5 ends the walk"},
      {f.targetPath, "packed", f.targetBodies, 4,
       "target archive " + f.targetPath + ", " + std::to_string(f.target.size()) +
           " bytes: a leading block and 3 pictures (positions 1 to 3)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ProcessResult r = pelview({"list", c.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u + 1 + kPictureCount) << r.out;  // heading, records, summary
    EXPECT_EQ(words(out[0]),
              (std::vector<std::string>{"pos", "sector", "kind", "x,y", "size", "body"}));
    EXPECT_EQ(words(out[1]),
              (std::vector<std::string>{"0", "2", "leading", "block", "-", "-", "256"}));
    for (int i = 0; i < kPictureCount; i++) {
      const FixturePicture &p = kPictures[i];
      int width = p.byteWidth * c.pixelsPerByte;
      EXPECT_EQ(
          words(out[static_cast<std::size_t>(i) + 2]),
          (std::vector<std::string>{
              std::to_string(p.position), std::to_string(2 + p.position), c.kindWord, "picture",
              std::to_string(p.left * c.pixelsPerByte) + "," + std::to_string(p.top),
              std::to_string(width) + "x" + std::to_string(p.lineCount),
              std::to_string(c.bodies[i])}));
    }
    EXPECT_EQ(out.back(), c.summary);
  }
}

TEST(PelviewProgram, RendersEachPictureInItsPaletteAtTheScreensAspect) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-render");
  struct Case {
    std::vector<std::string> args;
    const Picture *pictures;
    int scale;
    const Rgb *palette;
  } cases[] = {
      {{"render", f.sourcePath, dir + "/source"}, f.sourcePictures, 1, kDigital},
      {{"render", f.targetPath, dir + "/target"}, f.targetPictures, 2, kDigital},
      {{"render", "--palette", kGreysOption, "--target", f.targetPath, dir + "/greys"},
       f.targetPictures,
       2,
       kGreys},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult r = pelview(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // One file per picture, named by position; none for the leading block.
    std::set<std::string> expected;
    for (const FixturePicture &p : kPictures) expected.insert(pictureName("picture", p.position));
    EXPECT_EQ(filesIn(c.args.back()), expected);
    for (int i = 0; i < kPictureCount; i++) {
      Png png = readPng(c.args.back() + "/" + pictureName("picture", kPictures[i].position));
      EXPECT_EQ(png.width, c.scale * c.pictures[i].width);
      EXPECT_EQ(png.height, c.pictures[i].height);
      EXPECT_TRUE(showsPicture(png, 0, 0, c.pictures[i], c.scale, c.palette));
    }
  }
}

TEST(PelviewProgram, ComparesSourceAndTargetSideBySide) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-compare") + "/out";
  ProcessResult r = pelview({"compare", f.sourcePath, f.targetPath, dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(dir + "/sheet.png"), std::string::npos) << r.out;

  std::set<std::string> expected{"sheet.png"};
  for (const FixturePicture &p : kPictures) expected.insert(pictureName("pair", p.position));
  EXPECT_EQ(filesIn(dir), expected);

  Png first;
  for (int i = 0; i < kPictureCount; i++) {
    SCOPED_TRACE(kPictures[i].position);
    Png pair = readPng(dir + "/" + pictureName("pair", kPictures[i].position));
    const Picture &source = f.sourcePictures[i];
    const Picture &target = f.targetPictures[i];
    // The conversion, drawn twice as wide, is as wide as its source.
    ASSERT_EQ(pair.width, source.width + kPairGap + 2 * target.width);
    ASSERT_EQ(pair.height, source.height);
    EXPECT_TRUE(showsPicture(pair, 0, 0, source, 1, kDigital));
    EXPECT_TRUE(showsPicture(pair, source.width + kPairGap, 0, target, 2, kDigital));
    for (int y = 0; y < pair.height; y++)
      for (int x = source.width; x < source.width + kPairGap; x++)
        ASSERT_EQ(pair.at(x, y), kBackground) << "gap pixel " << x << "," << y;
    if (i == 0) first = pair;
  }

  // The sheet shows the first pair under its label at the top left.
  Png sheet = readPng(dir + "/sheet.png");
  ASSERT_GE(sheet.width, kSheetMargin + first.width);
  ASSERT_GE(sheet.height, kSheetMargin + kLabelHeight + first.height);
  for (int y = 0; y < first.height; y++)
    for (int x = 0; x < first.width; x++)
      ASSERT_EQ(sheet.at(kSheetMargin + x, kSheetMargin + kLabelHeight + y), first.at(x, y))
          << "sheet pixel of pair 1 at " << x << "," << y;

  // A target converted from position 2 on pairs with positions 2 and 3 only.
  std::string partial = makeTempDir("pelview-partial");
  ASSERT_EQ(pelmor({"2", f.sourcePath, partial + "/target.arc"}).status, 0);
  r = pelview({"compare", f.sourcePath, partial + "/target.arc", partial + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pictures only in " + f.sourcePath + ", at positions 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(filesIn(partial + "/out"),
            (std::set<std::string>{"pair-002.png", "pair-003.png", "sheet.png"}));
}

TEST(PelviewProgram, HelpOnStdoutAndUsageErrorsOnStderr) {
  const Fixture &f = fixture();
  ProcessResult help = pelview({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: pelview list", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  const std::vector<std::vector<std::string>> misuses = {
      {},
      {"show", f.sourcePath},
      {"list"},
      {"list", f.sourcePath, f.targetPath},
      {"render", f.sourcePath},
      {"compare", f.sourcePath, f.targetPath},
      {"list", "--start", "127", f.sourcePath},
      {"list", "--start", "1x", f.sourcePath},
      {"list", "--start"},
      {"list", "--source", "--target", f.sourcePath},
      {"list", "--palette", kGreysOption, f.sourcePath},
      {"compare", "--source", f.sourcePath, f.targetPath, "/tmp/x"},
      {"render", "--palette", "000000,FFFFFF", f.sourcePath, "/tmp/x"},
      {"render", "--palette", "00000G,202020,404040,606060,808080,A0A0A0,C0C0C0,E0E0E0",
       f.sourcePath, "/tmp/x"},
      {"list", "--frob", f.sourcePath},
  };
  for (const std::vector<std::string> &args : misuses) {
    std::string shown;
    for (const std::string &a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    ProcessResult r = pelview(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: pelview"), std::string::npos) << r.err;
  }
}

TEST(PelviewProgram, RefusesMalformedFilesWithoutWritingAnything) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-bad");
  writeFileBytes(dir + "/truncated.arc", cut(f.source, 2 * kSectorSize + 30));
  writeFileBytes(dir + "/badsector.arc", patched(f.source, 2 * 2, {1, 0}));
  writeFileBytes(dir + "/empty.arc", {});
  std::string out = dir + "/out";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"render", dir + "/truncated.arc", out},
       dir + "/truncated.arc: neither a source archive (record 1: picture body truncated"},
      {{"list", "--source", dir + "/badsector.arc"},
       dir + "/badsector.arc: not a source archive: record 2: bad sector number 1"},
      {{"list", "--target", f.sourcePath}, "not a target archive: record 4:"},
      {{"render", dir + "/empty.arc", out}, "shorter than its 256-byte index"},
      {{"render", dir + "/missing.arc", out}, dir + "/missing.arc: No such file or directory"},
      {{"compare", f.targetPath, f.sourcePath, out},
       f.targetPath + ": this is a target archive; compare takes the source archive first"},
      {{"compare", f.sourcePath, f.sourcePath, out},
       f.sourcePath + ": not a target archive: record 4:"},
      {{"compare", f.sourcePath, dir + "/truncated.arc", out},
       dir + "/truncated.arc: not a target archive: record 2: sector 4 lies past the end"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = pelview(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pelview: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(out)) << "an output folder was made for a malformed file";
  }
}

TEST(PelviewProgram, WritesOnlyIntoTheOutputFolder) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-outside");

  // One missing level is created; two are not.
  ProcessResult deep = pelview({"render", f.sourcePath, dir + "/a/b"});
  EXPECT_EQ(deep.status, 1);
  EXPECT_NE(deep.err.find(dir + "/a/b: cannot create the output folder"), std::string::npos)
      << deep.err;
  EXPECT_FALSE(fileExists(dir + "/a"));

  // A symbolic link, a hard link and a FIFO left in the output folder under
  // pictures' names are replaced by the pictures, never written through:
  // the files they lead to are untouched.
  std::string folder = dir + "/out";
  std::filesystem::create_directory(folder);
  const Bytes keep = {'k', 'e', 'e', 'p'};
  writeFileBytes(dir + "/precious", keep);
  writeFileBytes(dir + "/linked", keep);
  ASSERT_EQ(symlink((dir + "/precious").c_str(), (folder + "/picture-001.png").c_str()), 0);
  ASSERT_EQ(link((dir + "/linked").c_str(), (folder + "/picture-002.png").c_str()), 0);
  ASSERT_EQ(mkfifo((folder + "/picture-003.png").c_str(), 0644), 0);
  // With a reader, a wrong attempt to write into the FIFO fails the test
  // instead of blocking it.
  int reader = open((folder + "/picture-003.png").c_str(), O_RDONLY | O_NONBLOCK);
  ProcessResult r = pelview({"render", f.sourcePath, folder});
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFileBytes(dir + "/precious"), keep);
  EXPECT_EQ(readFileBytes(dir + "/linked"), keep);
  for (int i = 0; i < kPictureCount; i++) {
    std::string png = folder + "/" + pictureName("picture", kPictures[i].position);
    SCOPED_TRACE(png);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(png)));
    EXPECT_EQ(std::filesystem::hard_link_count(png), 1u);
    EXPECT_TRUE(showsPicture(readPng(png), 0, 0, f.sourcePictures[i], 1, kDigital));
  }
  std::filesystem::remove_all(folder);

  // An output folder that is a file is refused.
  ProcessResult file = pelview({"render", f.sourcePath, dir + "/precious"});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("cannot create the output folder"), std::string::npos) << file.err;
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"linked", "precious"}));
}

}  // namespace

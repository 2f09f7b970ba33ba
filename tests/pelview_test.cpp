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

#include <algorithm>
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

// The font's glyph tables, made at build time: row by row, bit 7 leftmost.
extern const std::uint8_t kFontGlyphs[0x7F - 0x20][kGlyphHeight];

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

// The review page that compare wrote into `folder`.
std::string reviewPage(const std::string &folder) {
  Bytes page = readFileBytes(folder + "/index.html");
  return std::string(page.begin(), page.end());
}

// A source archive with a leading block at position 0 and kPictures behind
// it, the target pelmor makes of it, and what both must show.
struct Fixture {
  std::string dir, sourcePath, targetPath;
  Bytes source, target;
  Picture sourcePictures[kPictureCount], targetPictures[kPictureCount];
  std::size_t sourceBodies[kPictureCount], targetBodies[kPictureCount];
};

std::vector<Bytes> pictureRecords(Fixture *f) {
  std::vector<Bytes> records;
  for (int i = 0; i < kPictureCount; i++) {
    const FixturePicture &p = kPictures[i];
    Bytes full = blankFullGrid();
    drawPattern(full.data(), p.byteWidth, p.lineCount, p.pattern, static_cast<unsigned>(i + 1));
    Bytes half = halvePicture(full.data(), kPixelsPerByte * p.byteWidth, p.lineCount, false);
    Bytes body = sourceBody(full.data(), p.byteWidth, p.lineCount);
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
    std::vector<Bytes> records{textLeadingBlock()};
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
// pixel drawn as a block of sx by sy image pixels.
testing::AssertionResult showsPicture(const Png &png, int left, int top, const Picture &picture,
                                      int sx, int sy, const Rgb *palette) {
  if (left + sx * picture.width > png.width || top + sy * picture.height > png.height)
    return testing::AssertionFailure()
           << "a " << sx * picture.width << "x" << sy * picture.height << " picture at " << left
           << "," << top << " does not fit an image of " << png.width << "x" << png.height;
  for (int y = 0; y < sy * picture.height; y++)
    for (int x = 0; x < sx * picture.width; x++) {
      int color = picture.pixels[static_cast<std::size_t>(y / sy * picture.width + x / sx)];
      if (png.at(left + x, top + y) != palette[color - kBaseColor])
        return testing::AssertionFailure()
               << "image pixel (" << left + x << ", " << top + y << ") is not colour " << color;
    }
  return testing::AssertionSuccess();
}

// Checks that the area at (left, top) holds `image` in the inks of the
// default palette.
testing::AssertionResult holdsImage(const Png &png, int left, int top, const IndexedImage &image) {
  InkTable inks = inkTable(digitalPalette());
  if (left + image.width > png.width || top + image.height > png.height)
    return testing::AssertionFailure() << "an image of " << image.width << "x" << image.height
                                       << " does not fit at " << left << "," << top;
  for (int y = 0; y < image.height; y++)
    for (int x = 0; x < image.width; x++)
      if (png.at(left + x, top + y) !=
          inks[image.pixels[static_cast<std::size_t>(y * image.width + x)]])
        return testing::AssertionFailure() << "image pixel (" << left + x << ", " << top + y
                                           << ") differs";
  return testing::AssertionSuccess();
}

// A line of text as drawText draws it on the background.
IndexedImage textImage(const std::string &text) {
  IndexedImage image;
  image.width = textWidth(text);
  image.height = kGlyphHeight;
  image.pixels.assign(static_cast<std::size_t>(image.width * image.height), kInkBackground);
  drawText(image, 0, 0, text, kInkText);
  return image;
}

// The files of a folder, but for the manifest that render and compare keep
// in OUTDIR (tests/outdir_test.cpp checks it).
std::set<std::string> filesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename() != kManifestName) names.insert(entry.path().filename().string());
  return names;
}

std::vector<std::string> pngsIn(const std::string &dir) {
  std::vector<std::string> paths;
  for (const std::string &name : filesIn(dir)) paths.push_back(dir + "/" + name);
  return paths;
}

std::string pictureName(const char *stem, int position) {
  char name[32];
  std::snprintf(name, sizeof name, "%s-%03d.png", stem, position);
  return name;
}
// The source picture that compare writes for the page's editor.
std::string scriptName(int position) {
  char name[32];
  std::snprintf(name, sizeof name, "source-%03d.js", position);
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
      {"target, start number 1", f.target, 1,
       {kLeadingBlock, kPackedPicture, kPackedPicture, kPackedPicture}, {0, 1, 2, 3}},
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
  // A target's leading block runs up to its first picture.
  EXPECT_EQ(readOrFail(f.target, kTargetArchive, 1).records[0].bodyLength,
            static_cast<std::size_t>(kSectorSize));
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
      {"packed header cut short",
       cut(f.target, picture1 + 5),
       kTargetArchive,
       1,
       {"record 1: picture header truncated: the file ends at byte " +
        std::to_string(picture1 + 5)}},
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
    std::string convert;  // a source's last line: how pelmor converts it
  } cases[] = {
      {f.sourcePath, "source", f.sourceBodies, 8,
       "source archive " + f.sourcePath + ", " + std::to_string(f.source.size()) +
           " bytes: a leading block and 3 pictures (positions 1 to 3); the terminator at entry "
           "5 ends the walk",
       "convert with: pelmor 1 " + f.sourcePath + " OUT"},
      {f.targetPath, "packed", f.targetBodies, 4,
       "target archive " + f.targetPath + ", " + std::to_string(f.target.size()) +
           " bytes: a leading block and 3 pictures (positions 1 to 3)",
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ProcessResult r = pelview({"list", c.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out = lines(r.out);
    if (!c.convert.empty()) {
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), c.convert);
      out.pop_back();
    }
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

  // Text is no archive: its "index" sends record 0 far past its end, and
  // the summary says so instead of offering to convert it.
  std::string dir = makeTempDir("pelview-list");
  std::string text = dir + "/notes.txt";
  std::string words = "Text is no sector archive, though its first 256 bytes read as an index. ";
  Bytes notes;
  while (notes.size() < 3000) notes.insert(notes.end(), words.begin(), words.end());
  writeFileBytes(text, notes);
  ProcessResult r = pelview({"list", "--source", text});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("0 pictures; nothing converted: record 0 starts at sector "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(text + " may not be a sector archive"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("convert with:"), std::string::npos) << r.out;
}

// list's last line is a command that a POSIX shell runs as it stands,
// whatever the archive's name, and it asks for tovel exactly where the
// edge fix changes a picture: what it converts is then what pelmor makes
// with the option that list named.
TEST(PelviewProgram, ListsAConversionCommandThatAShellRunsAsItStands) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-list-command");
  Bytes example = readFileBytes(std::string(SOURCE_DIR) + "/examples/example.arc");
  std::string pelmorDir = std::string(PELMOR_PATH).substr(0, std::string(PELMOR_PATH).rfind('/'));
  struct Case {
    std::string name;  // in dir
    const Bytes &bytes;
    std::string tail;  // after the archive's name
  } cases[] = {
      {"Stra\xc3\x9f" "e 1.arc", example, " OUT tovel  # tovel: the edge fix changes picture 12"},
      {"it's $HOME `and` *.arc", example, " OUT tovel  # tovel: the edge fix changes picture 12"},
      {"plain.arc", f.source, " OUT"},  // no picture at the edge fix's positions
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/" + c.name;
    writeFileBytes(path, c.bytes);
    ProcessResult r = pelview({"list", path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out = lines(r.out);
    ASSERT_FALSE(out.empty());
    const std::string prefix = "convert with: ";
    ASSERT_EQ(out.back().rfind(prefix + "pelmor 1 ", 0), 0u) << out.back();
    std::string command = out.back().substr(prefix.size());
    ASSERT_GE(command.size(), c.tail.size());
    EXPECT_EQ(command.substr(command.size() - c.tail.size()), c.tail);
    // OUT given as the shell reads it, in place of the word OUT.
    std::size_t outWord = command.rfind(" OUT");
    command.replace(outWord, 4, " " + dir + "/converted.arc");
    ProcessResult run =
        runProcess({"/bin/sh", "-c", "PATH=" + pelmorDir + ":$PATH; " + command});
    ASSERT_EQ(run.status, 0) << command << "\n" << run.err;
    bool tovel = c.tail.find(" tovel") != std::string::npos;
    std::vector<std::string> direct{"1", path, dir + "/direct.arc"};
    if (tovel) direct.push_back("tovel");
    ASSERT_EQ(pelmor(direct).status, 0);
    EXPECT_EQ(readFileBytes(dir + "/converted.arc"), readFileBytes(dir + "/direct.arc"));
  }
}

// The three aspects: the screen's (the default), square pixels, and one
// image pixel per picture pixel.
TEST(PelviewProgram, RendersEachPictureInItsPaletteAndAspect) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-render");
  struct Case {
    std::vector<std::string> args;
    const Picture *pictures;
    int sx, sy;
    const Rgb *palette;
  } cases[] = {
      {{"render", f.sourcePath, dir + "/source"}, f.sourcePictures, 1, 2, kDigital},
      {{"render", f.targetPath, dir + "/target"}, f.targetPictures, 2, 2, kDigital},
      {{"render", "--square", f.sourcePath, dir + "/source-square"}, f.sourcePictures, 1, 1,
       kDigital},
      {{"render", "--square", f.targetPath, dir + "/target-square"}, f.targetPictures, 2, 1,
       kDigital},
      {{"render", "--native", f.sourcePath, dir + "/source-native"}, f.sourcePictures, 1, 1,
       kDigital},
      {{"render", "--native", f.targetPath, dir + "/target-native"}, f.targetPictures, 1, 1,
       kDigital},
      {{"render", "--palette", kGreysOption, "--target", f.targetPath, dir + "/greys"},
       f.targetPictures, 2, 2, kGreys},
      {{"render", std::string("--palette=") + kGreysOption, "--start=1", f.targetPath,
        dir + "/greys-one-word"},
       f.targetPictures, 2, 2, kGreys},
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
      EXPECT_EQ(png.width, c.sx * c.pictures[i].width);
      EXPECT_EQ(png.height, c.sy * c.pictures[i].height);
      EXPECT_TRUE(showsPicture(png, 0, 0, c.pictures[i], c.sx, c.sy, c.palette));
    }
  }
  // A full screen at the screen's aspect is 640 by 400, in both kinds.
  ArchiveRecord full{};
  full.kind = kSourcePicture;
  full.width = kMaxSourceColumns;
  full.height = kGridRows;
  full.pixels.assign(static_cast<std::size_t>(full.width * full.height), kBaseColor);
  IndexedImage image = renderPicture(full, kScreenAspect);
  EXPECT_EQ(std::make_pair(image.width, image.height), std::make_pair(640, 400));
  full.kind = kPackedPicture;
  full.width = kMaxTargetColumns;
  image = renderPicture(full, kScreenAspect);
  EXPECT_EQ(std::make_pair(image.width, image.height), std::make_pair(640, 400));
}

// Where a pair cell puts its parts (see pelview.h): the caption, the
// headings, then the frame around the two halves.
constexpr int kHeadingsTop = kGlyphHeight + kLineGap;
constexpr int kPicturesTop = 2 * (kGlyphHeight + kLineGap) + kFrameWidth;
constexpr int kHeadingWidth = 6 * kGlyphWidth;  // "source", "target"

int halfWidth(int drawnWidth) { return std::max(drawnWidth, kHeadingWidth); }

// A picture record made by hand.
ArchiveRecord pictureRecord(RecordKind kind, int position, int width, int height,
                            std::vector<std::uint8_t> pixels) {
  ArchiveRecord record{};
  record.position = position;
  record.kind = kind;
  record.width = width;
  record.height = height;
  record.pixels = std::move(pixels);
  return record;
}

// A pair cell whose halves differ, ink by ink: each half is as wide as its
// picture or its heading, as high as the higher picture; the frame is a
// dark line, two light ones and a dark line around each half; a picture
// narrower or lower than its half leaves the background beside it; and
// nothing is drawn outside the frame but the caption and the headings.
TEST(PelviewSheets, PairCellFramesEachHalfInkByInk) {
  std::vector<std::uint8_t> sourcePixels(64 * 3), targetPixels(20 * 2);
  for (std::size_t i = 0; i < sourcePixels.size(); i++)
    sourcePixels[i] = static_cast<std::uint8_t>(kBaseColor + i % 7);
  for (std::size_t i = 0; i < targetPixels.size(); i++)
    targetPixels[i] = static_cast<std::uint8_t>(kBaseColor + 7 - i % 5);
  ArchiveRecord source = pictureRecord(kSourcePicture, 5, 64, 3, sourcePixels);
  ArchiveRecord target = pictureRecord(kPackedPicture, 5, 20, 2, targetPixels);
  CellPictures placed;
  IndexedImage image = pairImage(source, target, kScreenAspect, &placed);

  const int sourceHalf = 64, targetHalf = kHeadingWidth, pictureHeight = 6;  // 64x6 and 40x4 drawn
  const int frameLeft = kCellMargin, frameTop = kCellMargin + kPicturesTop - kFrameWidth;
  const int frameWidth = 3 * kFrameWidth + sourceHalf + targetHalf;
  const int frameHeight = 2 * kFrameWidth + pictureHeight;
  const int sourceLeft = frameLeft + kFrameWidth, targetLeft = sourceLeft + sourceHalf + kFrameWidth;
  const int inside = frameTop + kFrameWidth;
  EXPECT_EQ(image.width, textWidth(pairCaption(source, target)) + 2 * kCellMargin);
  EXPECT_EQ(image.height, frameTop + frameHeight + kCellMargin);
  // " (empty)" only when neither picture has pixels.
  ArchiveRecord none = pictureRecord(kPackedPicture, 5, 0, 0, {});
  EXPECT_EQ(pairCaption(source, none).find("(empty)"), std::string::npos);
  EXPECT_EQ(pairCaption(pictureRecord(kSourcePicture, 5, 0, 0, {}), none),
            "picture 5 at 0,0: 0x0, packed 0x0 (empty)");
  EXPECT_EQ(placed.source.left, sourceLeft);
  EXPECT_EQ(placed.target.left, targetLeft);
  EXPECT_EQ(placed.source.top, inside);
  EXPECT_EQ(placed.target.top, inside);
  EXPECT_EQ(placed.source.width, 64);
  EXPECT_EQ(placed.target.width, 40);
  EXPECT_EQ(placed.source.height, 6);
  EXPECT_EQ(placed.target.height, 4);

  struct Half {
    int left, width;
    const ArchiveRecord *picture;
    int sx;
  } halves[] = {{sourceLeft, sourceHalf, &source, 1}, {targetLeft, targetHalf, &target, 2}};
  auto expected = [&](int x, int y) -> int {
    for (const Half &h : halves) {
      bool inX = x >= h.left && x < h.left + h.width, inY = y >= inside && y < inside + pictureHeight;
      if (inX && inY) {
        int px = (x - h.left) / h.sx, py = (y - inside) / 2;
        if (px >= h.picture->width || py >= h.picture->height) return kInkBackground;
        return h.picture->pixels[static_cast<std::size_t>(py * h.picture->width + px)] - kBaseColor;
      }
      if (x >= h.left - 1 && x <= h.left + h.width && y >= inside - 1 && y <= inside + pictureHeight)
        return kInkFrameDark;  // the line around the half
    }
    if (x < frameLeft || x >= frameLeft + frameWidth || y < frameTop || y >= frameTop + frameHeight)
      return kInkBackground;
    if (x == frameLeft || x == frameLeft + frameWidth - 1 || y == frameTop ||
        y == frameTop + frameHeight - 1)
      return kInkFrameDark;
    return kInkFrameLight;
  };
  for (int y = frameTop - 2; y < image.height; y++)  // below the headings
    for (int x = 0; x < image.width; x++)
      ASSERT_EQ(image.pixels[static_cast<std::size_t>(y * image.width + x)], expected(x, y))
          << "at (" << x << ", " << y << ")";
}

TEST(PelviewProgram, ComparesSourceAndTargetInCaptionedFramedPairs) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-compare") + "/out";
  ProcessResult r = pelview({"compare", f.sourcePath, f.targetPath, dir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(dir + "/sheet-1.png"), std::string::npos) << r.out;

  std::set<std::string> expected{"sheet-1.png", "index.html"};
  for (const FixturePicture &p : kPictures) {
    expected.insert(pictureName("pair", p.position));
    expected.insert(pictureName("diff", p.position));
    expected.insert(scriptName(p.position));
  }
  EXPECT_EQ(filesIn(dir), expected);

  ArchiveListing source = readOrFail(f.source, kSourceArchive, 1);
  ArchiveListing target = readOrFail(f.target, kTargetArchive, 1);
  Png first;
  for (int i = 0; i < kPictureCount; i++) {
    SCOPED_TRACE(kPictures[i].position);
    const ArchiveRecord &s = source.records[static_cast<std::size_t>(i) + 1];
    const ArchiveRecord &t = target.records[static_cast<std::size_t>(i) + 1];
    Png pair = readPng(dir + "/" + pictureName("pair", kPictures[i].position));
    const Picture &sp = f.sourcePictures[i];
    const Picture &tp = f.targetPictures[i];
    int sourceLeft = kCellMargin + kFrameWidth;
    int targetLeft = sourceLeft + halfWidth(sp.width) + kFrameWidth;
    int top = kCellMargin + kPicturesTop;
    // At the screen's aspect the conversion, drawn 2 by 2, is as large as
    // its source drawn 1 by 2.
    EXPECT_TRUE(showsPicture(pair, sourceLeft, top, sp, 1, 2, kDigital));
    EXPECT_TRUE(showsPicture(pair, targetLeft, top, tp, 2, 2, kDigital));
    // The caption names the position, the screen position and both sizes;
    // the headings name the halves.
    std::string caption = pairCaption(s, t);
    char expectedCaption[80];
    std::snprintf(expectedCaption, sizeof expectedCaption, "picture %d at %d,%d: %dx%d, packed %dx%d",
                  kPictures[i].position, kPictures[i].left * 8, kPictures[i].top, sp.width,
                  sp.height, tp.width, tp.height);
    EXPECT_EQ(caption, expectedCaption);
    EXPECT_TRUE(holdsImage(pair, kCellMargin, kCellMargin, textImage(caption)));
    EXPECT_TRUE(holdsImage(pair, sourceLeft, kCellMargin + kHeadingsTop, textImage("source")));
    EXPECT_TRUE(holdsImage(pair, targetLeft, kCellMargin + kHeadingsTop, textImage("target")));
    // Between the halves: a dark line, two light ones, a dark one, on every
    // row, whatever colour the pictures have beside them.
    const Rgb dark = kFrameDarkRgb, light = kFrameLightRgb;
    for (int y = top; y < top + 2 * sp.height; y++) {
      int x = targetLeft - kFrameWidth;
      ASSERT_EQ((std::vector<Rgb>{pair.at(x, y), pair.at(x + 1, y), pair.at(x + 2, y),
                                  pair.at(x + 3, y)}),
                (std::vector<Rgb>{dark, light, light, dark}))
          << "row " << y;
    }
    if (i == 0) first = pair;
  }

  // The sheet shows the first pair cell at its top left, as its pair file.
  Png sheet = readPng(dir + "/sheet-1.png");
  ASSERT_GE(sheet.width, first.width);
  ASSERT_GE(sheet.height, first.height);
  for (int y = 0; y < first.height; y++)
    for (int x = 0; x < first.width; x++)
      ASSERT_EQ(sheet.at(x, y), first.at(x, y)) << "sheet pixel " << x << "," << y;

  // --square halves the heights; --native is for render only.
  std::string square = makeTempDir("pelview-square");
  ASSERT_EQ(pelview({"compare", "--square", f.sourcePath, f.targetPath, square}).status, 0);
  Png pair = readPng(square + "/" + pictureName("pair", 1));
  EXPECT_TRUE(showsPicture(pair, kCellMargin + kFrameWidth, kCellMargin + kPicturesTop,
                           f.sourcePictures[0], 1, 1, kDigital));
  EXPECT_TRUE(showsPicture(pair,
                           kCellMargin + 2 * kFrameWidth + halfWidth(f.sourcePictures[0].width),
                           kCellMargin + kPicturesTop, f.targetPictures[0], 2, 1, kDigital));

  // A target converted from position 2 on gives its start number by its
  // index: the source is read from there.
  std::string partial = makeTempDir("pelview-partial");
  ASSERT_EQ(pelmor({"2", f.sourcePath, partial + "/target.arc"}).status, 0);
  r = pelview({"compare", f.sourcePath, partial + "/target.arc", partial + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Its leading block takes in picture 1, which the target therefore
  // lacks: named, and shown on the review page as not in the target.
  EXPECT_EQ(r.out.rfind("pictures only in " + f.sourcePath + ", at position 1\n", 0), 0u)
      << r.out;
  std::string page = reviewPage(partial + "/out");
  EXPECT_NE(page.find("<figure id=\"pair-001\" data-position=\"1\" data-changed=\"0\" "
                      "data-total=\"0\" data-missing=\"1\" data-edge-fix=\"no\">\n<figcaption>picture "
                      "1</figcaption>\n<p "
                      "class=\"empty\">in " +
                      f.sourcePath + ", not in " + partial + "/target.arc</p>"),
            std::string::npos)
      << page;
  EXPECT_EQ(filesIn(partial + "/out"),
            (std::set<std::string>{"pair-002.png", "pair-003.png", "diff-002.png", "diff-003.png",
                                   "source-002.js", "source-003.js", "sheet-1.png",
                                   "index.html"}));
}

// Archives that pelmor converts with start numbers 0, 1 and 5: without
// --start, list finds the target's pictures and compare pairs them all.
// The leading blocks of support/fixture.h, each followed by records 1 to
// S - 1, which pelmor never converts, and the three fixture pictures.
struct StartCase {
  int start;
  LeadingBlockKind block;
};

std::string describe(const StartCase &c) {
  return "start number " + std::to_string(c.start) + ", " + leadingBlockName(c.block);
}

Bytes startCaseSource(const StartCase &c) {
  Bytes source = sourceWithLeadingBlock(c.block, c.start, pictureRecords(nullptr));
  if (c.block == kEmptyLeadingBlock) {
    // An empty record takes no sectors, so entry 1 names sector 2, as entry
    // 0 does: the block a careful writer gives by two equal entries.
    EXPECT_EQ(source[2], kFirstRecordSector);
  }
  return source;
}

std::vector<int> packedPositions(const ArchiveListing &listing) {
  std::vector<int> positions;
  for (const ArchiveRecord &r : listing.records)
    if (r.kind == kPackedPicture) positions.push_back(r.position);
  return positions;
}

// Every start number from 0 to 5 with every kind of leading block: the
// target pelmor writes is read as it was written, compare pairs exactly the
// converted positions and proves them pelmor's, and render --native and
// replace give the target back byte for byte, with --start and, where the
// index proves the start number, without.
TEST(PelviewProgram, ReadsEveryTargetAsPelmorWroteIt) {
  std::vector<StartCase> cases{{0, kNoLeadingBlock}};
  for (int start = 1; start <= 5; start++)
    for (LeadingBlockKind block : {kEmptyLeadingBlock, kZeroLeadingBlock, kTextLeadingBlock,
                                   kPackedLeadingBlock, kUnfilledPackedLeadingBlock})
      cases.push_back({start, block});
  for (const StartCase &c : cases) {
    SCOPED_TRACE(describe(c));
    std::string dir = makeTempDir("pelview-start");
    std::string source = dir + "/source.arc", target = dir + "/target.arc";
    writeFileBytes(source, startCaseSource(c));
    ASSERT_EQ(pelmor({std::to_string(c.start), source, target}).status, 0);
    Bytes packed = readFileBytes(target);
    std::vector<int> converted{c.start, c.start + 1, c.start + 2};

    // With k = 1 after a leading block of sectors (start number 1), the
    // index allows start 0 too; a block that fits as a packed picture is
    // then read as one, and only compare, which converts the source,
    // settles it.
    bool guessedWrong =
        c.start == 1 && (c.block == kZeroLeadingBlock || c.block == kPackedLeadingBlock);
    ArchiveListing listing = readOrFail(packed, kAnyArchive, kDetectStart);
    EXPECT_EQ(listing.kind, kTargetArchive);
    EXPECT_EQ(listing.startNumber, guessedWrong ? 0 : c.start);
    EXPECT_EQ(listing.otherStart,
              c.start == 1 && c.block != kEmptyLeadingBlock ? guessedWrong ? 1 : 0
              : c.start == 0                                ? 1
                                                            : -1);
    if (!guessedWrong) {
      EXPECT_EQ(packedPositions(listing), converted);
    }
    EXPECT_EQ(packedPositions(readOrFail(packed, kTargetArchive, c.start)), converted);

    ProcessResult r = pelview({"compare", source, target, dir + "/out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("only in"), std::string::npos) << r.out;
    // No picture lies where the edge fix applies: either setting proves it.
    EXPECT_NE(r.out.find("\npelmor's conversion (start " + std::to_string(c.start) +
                         ", with or without tovel): all 3 pictures match\n"),
              std::string::npos)
        << r.out;
    std::set<std::string> expected{"sheet-1.png", "index.html"};
    for (int position : converted) {
      expected.insert(pictureName("pair", position));
      expected.insert(pictureName("diff", position));
      expected.insert(scriptName(position));
    }
    EXPECT_EQ(filesIn(dir + "/out"), expected);

    std::vector<std::vector<std::string>> starts{{"--start", std::to_string(c.start)}};
    if (!guessedWrong) starts.push_back({});
    for (const std::vector<std::string> &start : starts) {
      SCOPED_TRACE(start.empty() ? "without --start" : "with --start");
      std::string pngs = dir + "/png" + std::to_string(start.size());
      std::vector<std::string> render{"render", "--native"}, replace{"replace"};
      render.insert(render.end(), start.begin(), start.end());
      render.insert(render.end(), {target, pngs});
      ASSERT_EQ(pelview(render).status, 0);
      replace.insert(replace.end(), start.begin(), start.end());
      replace.insert(replace.end(), {target, dir + "/replaced.arc"});
      for (const std::string &png : pngsIn(pngs)) replace.push_back(png);
      r = pelview(replace);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(readFileBytes(dir + "/replaced.arc") == packed) << "the round trip is not exact";
    }
  }
}

// The two shapes of index that allow two readings, each read both ways:
// entry 1 after entry 0 (a first picture, or a leading block), and no
// entry after entry 0 (one picture, or a leading block and no picture).
TEST(PelviewProgram, ReadsTheTwoAmbiguousShapesBothWaysAndSaysWhichItTook) {
  std::string dir = makeTempDir("pelview-ambiguous");
  std::vector<Bytes> pictures = pictureRecords(nullptr);
  // A leading block that begins as the header of a packed picture of no
  // pixels, 0 wide and 5 lines high, and holds nothing else.
  Bytes noColumns = writtenBytes([](ByteWriter &out) { writePackedHeader(out, {0, 0, 0, 5}); });
  noColumns.resize(kSectorSize, 0);
  struct Case {
    const char *name;
    std::vector<Bytes> records;
    int start;       // pelmor's start number
    int read;          // what the index and record 0 make of it
    bool noted;        // standard error says the reading is a guess
    bool otherReads;   // record 0 reads the other way too
  } cases[] = {
      {"pictures from position 0", pictures, 0, 0, false, true},
      {"a leading block of text, pictures from position 1",
       {textLeadingBlock(), pictures[0], pictures[1]}, 1, 1, false, false},
      {"a leading block of zero bytes, pictures from position 1",
       {Bytes(kSectorSize, 0), pictures[0], pictures[1]}, 1, 0, true, true},
      {"one picture at position 0", {pictures[0]}, 0, 0, false, true},
      {"a leading block of text and no picture", {textLeadingBlock()}, 1, 1, false, false},
      {"a leading block of zero bytes and no picture", {Bytes(kSectorSize, 0)}, 1, 0, true, true},
      {"a leading block that reads as a picture 0 pixels wide",
       {noColumns, pictures[0], pictures[1]}, 1, 0, true, true},
      // Entry 6 ends the walk at once: compare finds start number 5 as the
      // first from which pelmor converts nothing of the source.
      {"a leading block of text, and no picture from start number 5",
       {textLeadingBlock(), pictures[0], pictures[1], pictures[2], pictures[0]}, 5, 1, false, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir + "/source-" + std::to_string(n) + ".arc";
    std::string target = dir + "/target-" + std::to_string(n++) + ".arc";
    writeFileBytes(source, layoutArchive(c.records));
    ASSERT_EQ(pelmor({std::to_string(c.start), source, target}).status, 0);
    ProcessResult r = pelview({"list", target});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("reads both as an empty packed picture and as a leading block; read as "
                         "a picture (start number 0); --start 1 reads it as a leading block") !=
                  std::string::npos,
              c.noted)
        << r.err;
    ArchiveListing listing = readOrFail(readFileBytes(target), kTargetArchive, kDetectStart);
    EXPECT_EQ(listing.startNumber, c.read);
    EXPECT_EQ(listing.otherStart, 1 - c.read);
    // The other reading, asked for: text does not read as a packed picture.
    r = pelview({"list", "--target", "--start", std::to_string(1 - c.read), target});
    EXPECT_EQ(r.status, c.otherReads ? 0 : 1) << r.err;
    if (!c.otherReads) {
      EXPECT_NE(r.err.find("record 0: picture too large"), std::string::npos) << r.err;
    }

    // compare settles it with pelmor's conversion of the source.
    std::size_t converted = c.start > 1 ? 0 : c.records.size() - (c.start == 0 ? 0 : 1);
    r = pelview({"compare", source, target, dir + "/out-" + std::to_string(n)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A start number above 1 leaves the source's pictures before it out of
    // the target: named, and compare still succeeds as pelmor did.
    // Three or more neighbours are named as a range.
    std::size_t last = c.start > 1 ? c.records.size() - 1 : 0;
    std::string skipped = last == 0   ? ""
                          : last == 1 ? "position 1"
                          : last == 2 ? "positions 1, 2"
                                      : "positions 1 to " + std::to_string(last);
    if (skipped.empty()) {
      EXPECT_EQ(r.out.find("only in"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.rfind("pictures only in " + source + ", at " + skipped + "\n", 0),
                0u)
          << r.out;
    }
    if (converted > 0) {
      EXPECT_NE(r.out.find("pelmor's conversion (start " + std::to_string(c.start) +
                           ", with or without tovel): all " +
                           std::to_string(converted) + " pictures match\n"),
                std::string::npos)
          << r.out;
    }
  }
}

// Readings that the content alone leaves open, and readings of what the
// index says.
// The pictures that a start number above 1 takes into the leading block
// are named only when the walk from start number 1 reads them all: here
// the second claims a full screen and runs past the end of the input.
TEST(PelviewProgram, NamesNoLeftOutPictureWhereTheyDoNotReadAsPictures) {
  std::string dir = makeTempDir("pelview-left-out");
  std::vector<Bytes> pictures = pictureRecords(nullptr);
  Bytes runsOn = sourceRecord(kScreenBase, kMaxByteColumns, kGridRows, Bytes(600, 0xFF));
  writeFileBytes(dir + "/source.arc",
                 layoutArchive({textLeadingBlock(), pictures[0], runsOn, pictures[1]}));
  ASSERT_EQ(pelmor({"3", dir + "/source.arc", dir + "/target.arc"}).status, 0);
  ProcessResult r = pelview({"list", "--source", "--start", "1", dir + "/source.arc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("record 2: picture body truncated"), std::string::npos) << r.err;

  r = pelview({"compare", dir + "/source.arc", dir + "/target.arc", dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("only in"), std::string::npos) << r.out;

  // Where they do read, their positions, whatever the list held before.
  Bytes three = layoutArchive({textLeadingBlock(), pictures[0], pictures[1], pictures[2]});
  auto in = std::make_unique<ByteReader>();
  std::vector<int> positions{9, 9, 9};
  for (int end : {3, 3, 2}) {
    openMemoryReader(*in, three.data(), three.size());
    ASSERT_TRUE(readSkippedSourcePictures(*in, static_cast<long long>(three.size()), end, &positions));
    EXPECT_EQ(positions, end == 3 ? (std::vector<int>{1, 2}) : (std::vector<int>{1}));
  }
  EXPECT_NE(r.out.find("pelmor's conversion (start 3, with or without tovel): all 1 pictures match"),
            std::string::npos)
      << r.out;
}

TEST(PelviewProgram, ReadsArchivesByRoleAndSaysWhereTheContentIsAmbiguous) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-roles");

  // A source whose picture headers hold zeros in bytes 4 to 7, with its
  // terminator entry 00 00 and a zero sector after it: as a target it reads
  // as empty pictures, as a source it has pixels, and pelmor converts it.
  std::vector<Bytes> records = pictureRecords(nullptr);
  records.push_back(Bytes(kSectorSize, 0));
  Bytes misread = layoutArchive(records, 0x0000);
  writeFileBytes(dir + "/misread.arc", misread);
  ASSERT_EQ(pelmor({"0", dir + "/misread.arc", dir + "/misread-packed.arc"}).status, 0);
  ProcessResult r = pelview({"list", dir + "/misread.arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("source archive " + dir + "/misread.arc"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  r = pelview({"compare", dir + "/misread.arc", dir + "/misread-packed.arc", dir + "/misread"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fileExists(dir + "/misread/pair-000.png"));

  // A target of empty pictures reads as a source of empty pictures too:
  // taken for a target, and standard error says how to get the other.
  std::vector<Bytes> empties;
  for (int i = 0; i < 3; i++) empties.push_back(sourceRecord(kScreenBase + i, 2 + i, 0, {}));
  writeFileBytes(dir + "/empty.arc", layoutArchive(empties));
  ASSERT_EQ(pelmor({"0", dir + "/empty.arc", dir + "/empty-packed.arc"}).status, 0);
  r = pelview({"list", dir + "/empty-packed.arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("target archive"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("read as a target archive (--source reads it as a source archive)"),
            std::string::npos)
      << r.err;

  // The wrong start number for a target is refused, not read as a
  // leading block holding its pictures.
  r = pelview({"list", "--target", "--start", "3", f.targetPath});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("record 1: entry 1 is sector 3, but with start number 3 the entries 1 to "
                       "2 are 00 00; this archive's pictures begin at position 1"),
            std::string::npos)
      << r.err;

  // A source without a leading block against a target with one: the
  // error names both readings.
  Bytes plain = layoutArchive(pictureRecords(nullptr));
  plain[0] = 3;  // entry 0 no longer sector 2
  writeFileBytes(dir + "/plain.arc", plain);
  r = pelview({"compare", dir + "/plain.arc", f.targetPath, dir + "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(f.targetPath + ": its index gives start number 1 (a leading block at "
                                      "sector 2, the first picture at position 1), but " +
                       dir + "/plain.arc: not a source archive: entry 0 is sector 3"),
            std::string::npos)
      << r.err;
  // And the roles are fixed: archives given in each other's places are
  // named for what they are.
  r = pelview({"compare", f.targetPath, f.sourcePath, dir + "/out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pelview: " + f.sourcePath +
                       " is a source archive, and TARGET must be a target archive; SOURCE comes "
                       "first\n");
  // The example's conversion does not read as a source at all (the
  // fixture's reads as one of empty pictures): named as a target where a
  // source is asked for.
  std::string packed = dir + "/example-packed.arc";
  ASSERT_EQ(pelmor({"1", std::string(SOURCE_DIR) + "/examples/example.arc", packed}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } wrongKinds[] = {
      {{"compare", packed, packed, dir + "/out"},
       packed + " is a target archive, and SOURCE must be a source archive"},
      {{"list", "--source", packed},
       packed + " is a target archive, not the source archive that --source asks for"},
      {{"render", "--source", packed, dir + "/out"},
       packed + " is a target archive, not the source archive that --source asks for"},
  };
  for (const Case &c : wrongKinds) {
    SCOPED_TRACE(c.args[0]);
    r = pelview(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pelview: " + c.message + "\n");
  }
  EXPECT_FALSE(fileExists(dir + "/out"));
}

// An archive longer than 17 MB that pelmor converts: a leading block up to
// the last sector an index can name, a picture there, and two megabytes
// behind it that no entry reaches.  pelview reads it, and its conversion.
TEST(PelviewProgram, ReadsAnArchiveOfAnySizeThatPelmorConverts) {
  std::string dir = makeTempDir("pelview-large");
  Bytes grid = blankFullGrid();
  drawPattern(grid.data(), 4, 6, 0, 3);
  Bytes picture = sourceRecord(kScreenBase, 4, 6, sourceBody(grid.data(), 4, 6));
  Bytes archive =
      buildArchive({2, kMaxSectorNumber, kMaxSectorNumber, 0x0000},
                   {{2, Bytes(kSectorSize, 0x5A)}, {kMaxSectorNumber, picture}}, Bytes(2 << 20, 7));
  ASSERT_GT(archive.size(), 18'000'000u);
  writeFileBytes(dir + "/large.arc", archive);
  ASSERT_EQ(pelmor({"1", dir + "/large.arc", dir + "/large-packed.arc"}).status, 0);

  ProcessResult r = pelview({"list", dir + "/large.arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("source archive " + dir + "/large.arc, " + std::to_string(archive.size()) +
                       " bytes: a leading block and 1 picture (positions 1 to 1)"),
            std::string::npos)
      << r.out;
  r = pelview({"compare", dir + "/large.arc", dir + "/large-packed.arc", dir + "/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(dir + "/out"),
            (std::set<std::string>{"pair-001.png", "diff-001.png", "source-001.js", "sheet-1.png",
                                   "index.html"}));
  std::filesystem::remove(dir + "/large.arc");
  std::filesystem::remove(dir + "/large-packed.arc");
}

// Pictures of no pixels are listed, named on standard output and given an
// empty captioned cell on the sheet, but no file of their own.
TEST(PelviewProgram, NamesEmptyPicturesAndWritesNoFileForThem) {
  std::string dir = makeTempDir("pelview-empty");
  std::vector<Bytes> records;
  records.push_back(sourceRecord(kScreenBase, 3, 0, {}));     // 24 by 0
  records.push_back(sourceRecord(kScreenBase + 80, 0, 5, {})); // 0 by 5
  writeFileBytes(dir + "/source.arc", layoutArchive(records));
  ASSERT_EQ(pelmor({"0", dir + "/source.arc", dir + "/target.arc"}).status, 0);

  ProcessResult r = pelview({"list", "--source", dir + "/source.arc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 pictures (positions 0 to 1)"), std::string::npos) << r.out;

  r = pelview({"render", "--source", dir + "/source.arc", dir + "/render"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("picture 0 is empty (24 by 0 pixels): no file written\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("picture 1 is empty (0 by 5 pixels): no file written\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(filesIn(dir + "/render").empty());

  r = pelview({"compare", dir + "/source.arc", dir + "/target.arc", dir + "/compare"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("picture 0 is empty (24 by 0 pixels): no pair file written\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(filesIn(dir + "/compare"), (std::set<std::string>{"sheet-1.png", "index.html"}));
  // Each cell has its caption.
  ArchiveListing source = readOrFail(readFileBytes(dir + "/source.arc"), kSourceArchive, 0);
  ArchiveListing target = readOrFail(readFileBytes(dir + "/target.arc"), kTargetArchive, 0);
  std::vector<CellSize> cells;
  for (int i = 0; i < 2; i++)
    cells.push_back(pairCellSize(source.records[static_cast<std::size_t>(i)],
                                 target.records[static_cast<std::size_t>(i)], kScreenAspect));
  std::vector<SheetPage> pages = layoutSheets(cells);
  ASSERT_EQ(pages.size(), 1u);
  Png sheet = readPng(dir + "/compare/sheet-1.png");
  EXPECT_EQ(std::make_pair(sheet.width, sheet.height),
            std::make_pair(pages[0].width, pages[0].height));
  for (const SheetCell &cell : pages[0].cells) {
    std::string caption = pairCaption(source.records[static_cast<std::size_t>(cell.pair)],
                                      target.records[static_cast<std::size_t>(cell.pair)]);
    EXPECT_NE(caption.find("(empty)"), std::string::npos) << caption;
    EXPECT_TRUE(holdsImage(sheet, cell.left, cell.top, textImage(caption))) << caption;
  }
}

// Sheet pages: at most 4096 pixels each way, cells in index order, none
// overlapping another or the margin.
TEST(PelviewSheets, PagesHoldTheCellsInOrderWithinTheSizeBound) {
  struct Case {
    const char *name;
    std::vector<CellSize> cells;
    std::size_t pages;
  } cases[] = {
      {"127 full-screen pairs", std::vector<CellSize>(127, {1292, 446}), 6},
      {"one small pair", {{120, 70}}, 1},
      {"mixed sizes", {{1292, 446}, {200, 60}, {3000, 100}, {900, 2000}, {100, 3900}, {50, 50}}, 2},
      {"a cell as large as a page allows", {{4096 - 32, 4096 - 32}, {10, 10}}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SheetPage> pages = layoutSheets(c.cells);
    EXPECT_EQ(pages.size(), c.pages);
    int next = 0;
    for (const SheetPage &page : pages) {
      EXPECT_LE(page.width, kMaxSheetSide);
      EXPECT_LE(page.height, kMaxSheetSide);
      for (std::size_t i = 0; i < page.cells.size(); i++) {
        const SheetCell &a = page.cells[i];
        ASSERT_EQ(a.pair, next++);
        const CellSize &size = c.cells[static_cast<std::size_t>(a.pair)];
        EXPECT_GE(a.left, kCellMargin);
        EXPECT_GE(a.top, kCellMargin);
        EXPECT_LE(a.left + size.width + kCellMargin, page.width);
        EXPECT_LE(a.top + size.height + kCellMargin, page.height);
        for (std::size_t j = 0; j < i; j++) {
          const SheetCell &b = page.cells[j];
          const CellSize &other = c.cells[static_cast<std::size_t>(b.pair)];
          bool apart = a.left >= b.left + other.width + kCellMargin ||
                       b.left >= a.left + size.width + kCellMargin ||
                       a.top >= b.top + other.height + kCellMargin ||
                       b.top >= a.top + size.height + kCellMargin;
          EXPECT_TRUE(apart) << "cells " << b.pair << " and " << a.pair << " overlap";
        }
      }
    }
    EXPECT_EQ(next, static_cast<int>(c.cells.size()));
  }

  // Rows stack, each as high as its highest cell, and a page ends only
  // where the next row would pass the bound: a row that ends on it fits.
  const int bottom = 4096 - kCellMargin;
  std::vector<SheetPage> rows =
      layoutSheets({{3000, 100}, {3000, 10}, {3000, 10}, {3000, bottom - 184}});
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].cells.size(), 4u);
  std::vector<int> tops;
  for (const SheetCell &cell : rows[0].cells) tops.push_back(cell.top);
  EXPECT_EQ(tops, (std::vector<int>{16, 132, 158, 184}));
  EXPECT_EQ(rows[0].height, 4096);

  // And across: a cell that ends on the bound stays in its row.
  const int half = (4096 - 3 * kCellMargin) / 2;
  std::vector<SheetPage> across = layoutSheets({{half, 10}, {half, 10}});
  ASSERT_EQ(across.size(), 1u);
  ASSERT_EQ(across[0].cells.size(), 2u);
  EXPECT_EQ(across[0].cells[1].top, kCellMargin);
  EXPECT_EQ(across[0].cells[1].left, 2 * kCellMargin + half);
  EXPECT_EQ(across[0].width, 4096);
}

// The review's order: the larger share of changed pixels first, whatever
// the pictures' sizes.
TEST(PelviewSheets, LargerShareComparesSharesOfPicturesOfAnySize) {
  const PairChange fivePerCent{1, 5, 100}, tenPerCent{2, 1, 10}, none{3, 0, 0};
  EXPECT_TRUE(largerShare(tenPerCent, fivePerCent));
  EXPECT_FALSE(largerShare(fivePerCent, tenPerCent));
  EXPECT_TRUE(largerShare(fivePerCent, none));
  EXPECT_FALSE(largerShare(none, fivePerCent));
  EXPECT_FALSE(largerShare(tenPerCent, tenPerCent));
}

// --palette takes hex digits in either case, and gives the palette back in
// capitals.
TEST(PelviewSheets, PaletteDigitsInEitherCase) {
  Palette lower, upper;
  ASSERT_TRUE(parsePalette("abcdef,0000ff,ff0000,ff00ff,00ff00,00ffff,ffff00,ffffff", &lower));
  ASSERT_TRUE(parsePalette("ABCDEF,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF", &upper));
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(paletteText(lower), "ABCDEF,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF");
  EXPECT_EQ(lower[0], (std::array<std::uint8_t, 3>{0xAB, 0xCD, 0xEF}));
  Palette ignored;
  EXPECT_FALSE(parsePalette("ABCDEF;0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF", &ignored));
  Palette digits;
  ASSERT_TRUE(parsePalette("012345,6789ab,ff0000,ff00ff,00ff00,00ffff,ffff00,ffffff", &digits));
  EXPECT_EQ(digits[0], (std::array<std::uint8_t, 3>{0x01, 0x23, 0x45}));
  EXPECT_EQ(digits[1], (std::array<std::uint8_t, 3>{0x67, 0x89, 0xAB}));
  for (const char *bad : {"g00000", "00000G", "0000-1", "00 000", "0000/0", "0000:0", "0000`0"})
    EXPECT_FALSE(parsePalette(std::string(bad) + ",0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF",
                              &ignored))
        << bad;
}

// The text is the compiled-in console font: at least 12 pixels high, and
// every printable character has a glyph of its own.
TEST(PelviewSheets, TextIsLegibleConsoleGlyphs) {
  EXPECT_GE(kGlyphHeight, 12);
  // Each character is drawn as its glyph's bits, the high bit leftmost; a
  // control character or a byte past '~' as '?'.
  for (int c = ' '; c <= '~'; c++) {
    IndexedImage glyph = textImage(std::string(1, static_cast<char>(c)));
    for (int y = 0; y < kGlyphHeight; y++)
      for (int x = 0; x < kGlyphWidth; x++)
        EXPECT_EQ(glyph.pixels[static_cast<std::size_t>(y * kGlyphWidth + x)] == kInkText,
                  (kFontGlyphs[c - ' '][y] & (0x80 >> x)) != 0)
            << "'" << static_cast<char>(c) << "' at (" << x << ", " << y << ")";
  }
  for (char c : {'\0', '\x1f', '\x7f', '\x80', '\xff'})
    EXPECT_EQ(textImage(std::string(1, c)).pixels, textImage("?").pixels) << int(c);
  std::set<std::string> shapes;
  for (char c = '!'; c <= '~'; c++) {
    IndexedImage glyph = textImage(std::string(1, c));
    int top = kGlyphHeight, bottom = -1;
    for (int y = 0; y < kGlyphHeight; y++)
      for (int x = 0; x < kGlyphWidth; x++)
        if (glyph.pixels[static_cast<std::size_t>(y * kGlyphWidth + x)] == kInkText) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    EXPECT_LE(top, bottom) << "no pixels for '" << c << "'";
    shapes.insert(std::string(glyph.pixels.begin(), glyph.pixels.end()));
  }
  EXPECT_EQ(shapes.size(), static_cast<std::size_t>('~' - '!' + 1)) << "glyphs repeat";
  // Capitals and digits span at least 10 rows.
  for (char c : std::string("H0")) {
    IndexedImage glyph = textImage(std::string(1, c));
    int rows = 0;
    for (int y = 0; y < kGlyphHeight; y++)
      for (int x = 0; x < kGlyphWidth; x++)
        if (glyph.pixels[static_cast<std::size_t>(y * kGlyphWidth + x)] == kInkText) {
          rows++;
          break;
        }
    EXPECT_GE(rows, 10) << c;
  }
}

int countIn(const std::string &text, const std::string &word) {
  int count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
    count++;
  return count;
}

// The help that fits the question: the whole help for pelview --help, a
// command's own (its usage line, what it does, its options) after that
// command, even where the rest of the line is a misuse; every line of a
// command's help is a line of the whole help.
TEST(PelviewProgram, HelpFitsTheQuestionOnStdout) {
  const Fixture &f = fixture();
  ProcessResult whole = pelview({"--help"});
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.out.rfind("Usage: pelview list", 0), 0u) << whole.out;
  EXPECT_EQ(whole.err, "");
  // A usage line stands after "Usage: " or under it.
  auto lineText = [](std::string line) {
    if (line.rfind("Usage: ", 0) == 0) line.erase(0, 7);
    return line.substr(std::min(line.find_first_not_of(' '), line.size()));
  };
  std::set<std::string> wholeLines;
  std::istringstream wholeText(whole.out);
  for (std::string line; std::getline(wholeText, line);) wholeLines.insert(lineText(line));
  for (const char *part : {"  list     one line per record", "  render   OUTDIR/picture-NNN.png",
                           "  compare  reads SOURCE", "  replace  writes OUTPUT",
                           "  --source, --target", "  --start N, --start=N",
                           "  --palette COLOURS, --palette=COLOURS", "  --square ", "  --native ",
                           "  --force ", "  --json ", "  --  ", "By default pictures appear",
                           "OUTDIR is created"})
    EXPECT_EQ(countIn(whole.out, part), 1) << part;

  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::vector<std::string> holds, lacks;
  } cases[] = {
      {{"list", "--help"},
       "list",
       {"  list     one line per record", "  --source, --target", "  --start N", "  --json ",
        "  --  "},
       {"  --palette", "  --square", "  --native", "  --force", "  render   ", "By default"}},
      {{"render", "-h"},
       "render",
       {"  render   OUTDIR/picture-NNN.png", "  --palette", "  --square", "  --native",
        "  --force", "A picture of no pixels", "By default pictures", "OUTDIR is created"},
       {"  list     ", "  compare  ", "  replace  ", "  --json"}},
      {{"compare", f.sourcePath, "--help"},
       "compare",
       {"  compare  reads SOURCE", "pelmor's conversion (start S[, tovel])", "  --square", "  --force",
        "  --json "},
       {"  --source, --target", "  --native", "  render   "}},
      {{"replace", "-h", f.targetPath},
       "replace",
       {"  replace  writes OUTPUT", "  --source, --target", "  --palette"},
       {"  --square", "  --native", "  --force", "  --json", "By default pictures"}},
      // Help wins over the misuse around it, and over an option that
      // would take it for its value.
      {{"list", "--start", "x", "--frob", "--palette", "--help", "a", "b"},
       "list",
       {"  list     one line per record"},
       {}},
      {{"render", "--palette", "--help"}, "render", {"  --palette COLOURS"}, {"  compare  "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = pelview(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: pelview " + c.command + " ", 0), 0u) << r.out;
    EXPECT_EQ(countIn(r.out, "Usage: "), 1) << r.out;
    EXPECT_EQ(countIn(r.out, "\n       pelview "), 0) << r.out;
    for (const std::string &part : c.holds) EXPECT_EQ(countIn(r.out, part), 1) << part;
    for (const std::string &part : c.lacks) EXPECT_EQ(countIn(r.out, part), 0) << part;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);)
      EXPECT_EQ(wholeLines.count(lineText(line)), 1u) << "not in the whole help: " << line;
  }
}

// Every misuse: one line pelview: PROBLEM on standard error, then the
// usage line of its command alone (every command's before the command is
// known), status 1, and nothing written.
TEST(PelviewProgram, UsageErrorsOnStderrWithTheirCommandsUsageLine) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-usage");
  std::string out = dir + "/out";
  std::string greys = std::string(kGreysOption);
  struct Case {
    std::vector<std::string> args;
    std::string problem;
    std::string command;  // whose usage line follows; every command's when empty
  } cases[] = {
      {{}, "no command given", ""},
      {{"show", f.sourcePath}, "unknown command 'show'", ""},
      {{"--frob", "list", f.sourcePath}, "unknown command '--frob'", ""},
      {{"list"}, "list takes 1 file name, not 0", "list"},
      {{"list", f.sourcePath, f.targetPath}, "list takes 1 file name, not 2", "list"},
      {{"render", f.sourcePath}, "render takes 2 file names, not 1", "render"},
      {{"compare", f.sourcePath, f.targetPath}, "compare takes 3 file names, not 2", "compare"},
      {{"replace", f.targetPath, out}, "replace takes an archive, an output name and at least one PNG",
       "replace"},
      {{"list", "--start", "127", f.sourcePath}, "--start 127: not a number from 0 to 126", "list"},
      {{"list", "--start", "1x", f.sourcePath}, "--start 1x: not a number from 0 to 126", "list"},
      {{"list", "--start=127", f.sourcePath}, "--start 127: not a number from 0 to 126", "list"},
      {{"list", "--start"}, "--start needs a number", "list"},
      {{"list", "--start=", f.sourcePath}, "--start needs a number", "list"},
      {{"render", f.sourcePath, out, "--palette"}, "--palette needs eight colours", "render"},
      {{"list", "--source", "--target", f.sourcePath}, "--source and --target exclude each other",
       "list"},
      {{"list", "--palette", greys, f.sourcePath}, "list draws nothing; --palette does not apply",
       "list"},
      {{"list", "--square", f.sourcePath}, "list draws nothing; --square does not apply", "list"},
      {{"list", "--force", f.sourcePath}, "--force applies to render and compare only", "list"},
      {{"render", "--json", f.sourcePath, out},
       "--json applies to list and compare only: render writes pictures", "render"},
      {{"replace", "--json", f.targetPath, out, dir + "/picture-001.png"},
       "replace takes --source, --target, --start and --palette only; --json does not apply",
       "replace"},
      {{"list", "--json=yes", f.sourcePath}, "--json=yes: --json takes no value", "list"},
      {{"list", "--frob", f.sourcePath}, "unknown option '--frob'", "list"},
      {{"list", "-odd.arc"}, "unknown option '-odd.arc'; a file name beginning with - goes after --",
       "list"},
      {{"list", "--source=yes", f.sourcePath}, "--source=yes: --source takes no value", "list"},
      {{"compare", "--source", f.sourcePath, f.targetPath, out},
       "compare reads a source and a target archive; --source does not apply", "compare"},
      {{"compare", "--native", f.sourcePath, f.targetPath, out},
       "--native applies to render only: a pair shows both pictures at one aspect", "compare"},
      {{"render", "--square", "--native", f.sourcePath, out},
       "--square and --native exclude each other", "render"},
      {{"render", "--palette", "000000,FFFFFF", f.sourcePath, out},
       "--palette 000000,FFFFFF: not eight RRGGBB values separated by commas", "render"},
      {{"render", "--palette=000000,FFFFFF", f.sourcePath, out},
       "--palette 000000,FFFFFF: not eight RRGGBB values separated by commas", "render"},
      {{"render", "--palette=00000G,202020,404040,606060,808080,A0A0A0,C0C0C0,E0E0E0",
        f.sourcePath, out},
       "--palette 00000G,202020,404040,606060,808080,A0A0A0,C0C0C0,E0E0E0: not eight RRGGBB "
       "values separated by commas",
       "render"},
      // render refuses two colours alike, as replace does: its PNGs could
      // not be put back.
      {{"render", "--palette", "000000,000000,404040,606060,808080,A0A0A0,C0C0C0,E0E0E0",
        f.sourcePath, out},
       "--palette gives colours 8 and 9 the same RGB value (000000,000000,404040,606060,808080,"
       "A0A0A0,C0C0C0,E0E0E0): their pixels could not be told apart in a PNG",
       "render"},
      {{"replace", "--square", f.targetPath, out, dir + "/picture-001.png"},
       "replace takes --source, --target, --start and --palette only; --square does not apply",
       "replace"},
      // An option given twice, in either form, is refused by its name.
      {{"list", "--start", "1", "--start", "2", f.sourcePath}, "--start is given twice", "list"},
      {{"list", "--start=1", f.sourcePath, "--start", "1"}, "--start is given twice", "list"},
      {{"list", "--source", "--source", f.sourcePath}, "--source is given twice", "list"},
      {{"render", "--palette", greys, "--palette=" + greys, f.sourcePath, out},
       "--palette is given twice", "render"},
      {{"render", "--force", f.sourcePath, out, "--force"}, "--force is given twice", "render"},
      {{"render", "--native", "--native", "--native", f.sourcePath, out},
       "--native is given 3 times", "render"},
      {{"compare", "--square", "--square", f.sourcePath, f.targetPath, out},
       "--square is given twice", "compare"},
      {{"compare", "--json", f.sourcePath, f.targetPath, out, "--json"}, "--json is given twice",
       "compare"},
      // After --, every word is a file name.
      {{"list", "--", "--start", "1", f.sourcePath}, "list takes 1 file name, not 3", "list"},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const std::string &a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ProcessResult r = pelview(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    std::string first = "pelview: " + c.problem + "\n";
    ASSERT_EQ(r.err.substr(0, first.size()), first) << r.err;
    std::string usage = r.err.substr(first.size());
    if (c.command.empty()) {
      EXPECT_EQ(usage.rfind("Usage: pelview list ", 0), 0u) << usage;
      for (const char *command : {"render", "compare", "replace"})
        EXPECT_EQ(countIn(usage, std::string("\n       pelview ") + command + " "), 1) << usage;
    } else {
      EXPECT_EQ(usage.rfind("Usage: pelview " + c.command + " ", 0), 0u) << usage;
      EXPECT_EQ(countIn(usage, "pelview "), 1) << usage;
    }
    EXPECT_FALSE(fileExists(out)) << "written despite the misuse";
  }
}

// -- ends the options: a file whose name begins with a dash is read, and
// an OUTDIR of such a name written.
TEST(PelviewProgram, ReadsAndWritesFilesNamedLikeOptionsAfterTheDoubleDash) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-dashes");
  writeFileBytes(dir + "/-odd.arc", f.source);
  int back = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ProcessResult listed = pelview({"list", "--source", "--", "-odd.arc"});
  ProcessResult rendered = pelview({"render", "--native", "--", "-odd.arc", "--start"});
  ASSERT_EQ(fchdir(back), 0);
  close(back);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("source archive -odd.arc, "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("convert with: pelmor 1 ./-odd.arc OUT"), std::string::npos);
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(filesIn(dir + "/--start"),
            (std::set<std::string>{"picture-001.png", "picture-002.png", "picture-003.png"}));
  EXPECT_TRUE(readFileBytes(dir + "/-odd.arc") == f.source);
}

TEST(PelviewProgram, RefusesMalformedFilesWithoutWritingAnything) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-bad");
  writeFileBytes(dir + "/truncated.arc", cut(f.source, 2 * kSectorSize + 30));
  writeFileBytes(dir + "/badsector.arc", patched(f.source, 2 * 2, {1, 0}));
  writeFileBytes(dir + "/empty.arc", {});
  // The target cut inside its last picture: it reads with no start number.
  writeFileBytes(dir + "/cut-target.arc", cut(f.target, 4 * kSectorSize + 8));
  // A picture that render wrote, given where an archive goes: named as a
  // PNG by its signature, whatever it is called.
  ASSERT_EQ(pelview({"render", f.targetPath, dir + "/png"}).status, 0);
  std::string png = dir + "/png/" + pictureName("picture", 1);
  std::string pngArc = dir + "/picture.arc";
  writeFileBytes(pngArc, readFileBytes(png));
  std::string out = dir + "/out";
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"list", png}, png + " is a PNG picture, not a sector archive\n"},
      {{"render", "--target", pngArc, out},
       pngArc + " is a PNG picture, not the target archive that --target asks for\n"},
      {{"compare", png, f.targetPath, out},
       png + " is a PNG picture, and SOURCE must be a source archive\n"},
      {{"compare", f.sourcePath, pngArc, out},
       pngArc + " is a PNG picture, and TARGET must be a target archive\n"},
      // replace, whose PNGs come last, says so, with its usage line.
      {{"replace", png, out, png},
       png + ": ARCHIVE is a PNG file; replace takes ARCHIVE first, then OUTPUT, "
             "then the PICTURE.png files\nUsage: pelview replace "},
      // A target read with a start number its index does not give is told
      // the one it gives, where the archive reads with it; else the fault
      // alone.
      {{"list", "--target", "--start", "0", f.targetPath},
       f.targetPath + ": read with start number 0 it is no target archive (record 0: picture too "
                      "large: 28265 by 8295 pixels, at most 320 by 200); its index gives start "
                      "number 1\n"},
      {{"render", "--target", "--start=0", f.targetPath, out},
       f.targetPath + ": read with start number 0 it is no target archive (record 0: picture too "
                      "large: 28265 by 8295 pixels, at most 320 by 200); its index gives start "
                      "number 1\n"},
      {{"compare", "--start", "0", f.sourcePath, f.targetPath, out},
       f.targetPath + ": read with start number 0 it is no target archive (record 0: picture too "
                      "large: 28265 by 8295 pixels, at most 320 by 200); its index gives start "
                      "number 1\n"},
      {{"compare", "--start", "2", f.sourcePath, f.targetPath, out},
       "; this archive's pictures begin at position 1); its index gives start number 1\n"},
      {{"list", "--target", "--start", "0", dir + "/cut-target.arc"},
       dir + "/cut-target.arc: not a target archive: record 0: picture too large: 28265 by 8295 "
             "pixels, at most 320 by 200\n"},
      {{"list", "--target", "--start", "1", dir + "/cut-target.arc"},
       dir + "/cut-target.arc: not a target archive: record 3: "},
      {{"render", dir + "/truncated.arc", out},
       dir + "/truncated.arc: neither a source archive (record 1: picture body truncated"},
      {{"list", "--source", dir + "/badsector.arc"},
       dir + "/badsector.arc: not a source archive: record 2: bad sector number 1"},
      {{"list", "--target", f.sourcePath},
       f.sourcePath + " is a source archive, not the target archive that --target asks for"},
      {{"render", dir + "/empty.arc", out}, "shorter than its 256-byte index"},
      {{"render", dir + "/missing.arc", out}, dir + "/missing.arc: No such file or directory"},
      {{"compare", f.targetPath, f.sourcePath, out},
       f.sourcePath + " is a source archive, and TARGET must be a target archive; SOURCE comes "
                      "first"},
      {{"compare", f.sourcePath, f.sourcePath, out},
       f.sourcePath + " is a source archive, and TARGET must be a target archive\n"},
      {{"replace", "--target", f.sourcePath, out, dir + "/picture-001.png"},
       f.sourcePath + " is a source archive, not the target archive that --target asks for"},
      {{"compare", f.sourcePath, dir + "/truncated.arc", out},
       dir + "/truncated.arc: not a target archive: record 2: sector 4 lies past the end"},
  };
  for (const Case &c : cases) {
    std::string shown;
    for (const std::string &a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ProcessResult r = pelview(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pelview: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(out)) << "an output folder was made for a malformed file";
  }
  EXPECT_TRUE(readFileBytes(pngArc) == readFileBytes(png));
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
  // the files they lead to are untouched.  The folder has no manifest, so
  // they are the user's: --force.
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
  ProcessResult r = pelview({"render", "--force", f.sourcePath, folder});
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFileBytes(dir + "/precious"), keep);
  EXPECT_EQ(readFileBytes(dir + "/linked"), keep);
  for (int i = 0; i < kPictureCount; i++) {
    std::string png = folder + "/" + pictureName("picture", kPictures[i].position);
    SCOPED_TRACE(png);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(png)));
    EXPECT_EQ(std::filesystem::hard_link_count(png), 1u);
    EXPECT_TRUE(showsPicture(readPng(png), 0, 0, f.sourcePictures[i], 1, 2, kDigital));
  }
  std::filesystem::remove_all(folder);

  // An output folder that is a file is refused.
  ProcessResult file = pelview({"render", f.sourcePath, dir + "/precious"});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("cannot create the output folder"), std::string::npos) << file.err;
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"linked", "precious"}));
}

// ---- The change report, difference pictures and the review page -------------

TEST(PelviewReview, CountsChangedPixelsAndRoundsTheShareHalfUp) {
  struct Share {
    long long changed, total;
    const char *text;
  } shares[] = {
      {0, 0, "0.0"},      // a picture of no pixels
      {1, 3, "33.3"},     {2, 3, "66.7"},   {1, 16, "6.3"},  // 6.25 rounds up
      {1, 2000, "0.1"},   // 0.05 rounds up
      {1, 2001, "0.0"},   {3, 3, "100.0"},  {1, 8, "12.5"},
  };
  for (const Share &c : shares)
    EXPECT_EQ(shareText(c.changed, c.total), c.text) << c.changed << " of " << c.total;

  // Source 4x2 against target 2x2: (x, y) compares with (x div 2, y).
  ArchiveRecord source = pictureRecord(kSourcePicture, 7, 4, 2, {8, 8, 9, 10, 15, 15, 15, 12});
  ArchiveRecord target = pictureRecord(kPackedPicture, 7, 2, 2, {8, 9, 15, 15});
  PairChange change = countChanges(source, target);
  EXPECT_EQ(change.changed, 2);  // (3, 0) and (3, 1)
  EXPECT_EQ(change.total, 8);
  EXPECT_EQ(changeLine(source, change), "007  4x2  changed 2 of 8 pixels (25.0%)");
  // A target too small for the source: what lies outside has changed.
  ArchiveRecord narrow = pictureRecord(kPackedPicture, 7, 1, 1, {8});
  EXPECT_EQ(countChanges(source, narrow).changed, 6);  // all but (0, 0) and (1, 0)
  // Right of the target's width is outside it, whatever its next row holds.
  ArchiveRecord column = pictureRecord(kPackedPicture, 7, 1, 2, {8, 9});
  EXPECT_EQ(countChanges(source, column).changed, 6);  // (2, 0) is 9, as (0, 1) of the target

  // Its difference picture at native pixels: unchanged pixels in inks 0..7,
  // changed ones in 8..15 and the target's colour, and where the target has
  // no pixel (right of its width or below its height), the source's own.
  ArchiveRecord tall = pictureRecord(kPackedPicture, 7, 1, 2, {8, 11});
  IndexedImage difference = differenceImage(source, tall, kNativePixels);
  ASSERT_EQ(difference.width, 4);
  ASSERT_EQ(difference.height, 2);
  EXPECT_EQ(difference.pixels, (std::vector<std::uint8_t>{0, 0, 1 + 8, 2 + 8,  //
                                                           3 + 8, 3 + 8, 7 + 8, 4 + 8}));
  ArchiveRecord low = pictureRecord(kPackedPicture, 7, 2, 1, {8, 11});
  EXPECT_EQ(differenceImage(source, low, kNativePixels).pixels,
            (std::vector<std::uint8_t>{0, 0, 3 + 8, 3 + 8, 7 + 8, 7 + 8, 7 + 8, 4 + 8}));
  IndexedImage inside = differenceImage(source, target, kNativePixels);
  EXPECT_EQ(inside.pixels, (std::vector<std::uint8_t>{0, 0, 1, 1 + 8, 7, 7, 7, 7 + 8}));

  // The closing line: totals, and the largest share, the lowest position on
  // a tie; an empty picture has the share 0.
  std::vector<PairChange> changes = {{2, 0, 0}, {3, 1, 4}, {5, 2, 8}, {9, 1, 5}};
  EXPECT_EQ(changeSummary(changes),
            "4 pairs: changed 4 of 17 pixels (23.5%); most changed: 003 (25.0%)");

  // Position lists: three or more neighbours become a range, two stay two.
  struct Ranges {
    std::vector<int> positions;
    int digits;
    const char *text;
  } ranges[] = {
      {{}, 0, ""},
      {{5}, 0, "5"},
      {{5}, 3, "005"},
      {{1, 2}, 0, "1, 2"},
      {{1, 2, 3}, 0, "1 to 3"},
      {{17, 18, 19, 20, 21}, 3, "017 to 021"},
      {{1, 3, 4, 5, 7, 8, 10, 11, 12, 13}, 0, "1, 3 to 5, 7, 8, 10 to 13"},
      {{0, 126}, 3, "000, 126"},
  };
  for (const Ranges &c : ranges) EXPECT_EQ(positionRanges(c.positions, c.digits), c.text);
}

// compare --json writes each share as a number with the one decimal of the
// text: every share from 0.0 to 100.0 (of 1000 pixels, one tenth each), and
// shares of other totals that round half up or down.  And a document whose
// strings hold bytes that are no UTF-8 (a file name as given) is written
// with U+FFFD for each, and reads back.
TEST(PelviewJson, SharesAreNumbersWithTheTextsOneDecimalAndEveryDocumentIsUtf8) {
  for (long long changed = 0; changed <= 1000; changed++)
    ASSERT_EQ(shareNumber(changed, 1000).dump(), shareText(changed, 1000)) << changed;
  for (long long total : {1LL, 3LL, 7LL, 16LL, 2000LL, 2001LL, 128000LL})
    for (long long changed = 0; changed <= total; changed += 1 + total / 97)
      ASSERT_EQ(shareNumber(changed, total).dump(), shareText(changed, total))
          << changed << " of " << total;
  EXPECT_EQ(shareNumber(0, 0).dump(), "0.0");

  JsonObject document;
  document["archive"] = "odd-\xff\xfe.arc";
  document["outdir"] = "r\xc3\xa9sum\xc3\xa9";  // UTF-8 as it is
  std::string text = jsonText(document);
  EXPECT_EQ(text,
            "{\n  \"archive\": \"odd-\xef\xbf\xbd\xef\xbf\xbd.arc\",\n"
            "  \"outdir\": \"r\xc3\xa9sum\xc3\xa9\"\n}\n");
  EXPECT_EQ(JsonObject::parse(text)["outdir"], "r\xc3\xa9sum\xc3\xa9");
}

TEST(PelviewProgram, ReportsChangesDrawsDifferencePicturesAndTheReviewPage) {
  const Fixture &f = fixture();
  // The digital palette, greys, and a palette of one colour eight times:
  // changed pixels never share a colour with unchanged ones.
  const char *const kOneColour = "404040,404040,404040,404040,404040,404040,404040,404040";
  struct Case {
    std::vector<std::string> options;
    std::vector<Rgb> palette;
    int sy;
  } cases[] = {
      {{}, std::vector<Rgb>(kDigital, kDigital + 8), 2},
      {{"--square", "--palette", kGreysOption}, std::vector<Rgb>(kGreys, kGreys + 8), 1},
      {{"--palette", kOneColour}, std::vector<Rgb>(8, Rgb{0x40, 0x40, 0x40}), 2},
  };
  for (const Case &c : cases) {
    std::string dir = makeTempDir("pelview-review") + "/out";
    std::vector<std::string> args{"compare"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {f.sourcePath, f.targetPath, dir});
    ProcessResult r = pelview(args);
    ASSERT_EQ(r.status, 0) << r.err;

    std::string report;
    long long allChanged = 0, allTotal = 0;
    for (int i = 0; i < kPictureCount; i++) {
      SCOPED_TRACE(kPictures[i].position);
      const Picture &sp = f.sourcePictures[i], &tp = f.targetPictures[i];
      Png diff = readPng(dir + "/" + pictureName("diff", kPictures[i].position));
      ASSERT_EQ(diff.width, sp.width);
      ASSERT_EQ(diff.height, c.sy * sp.height);
      long long changed = 0;
      std::set<Rgb> unchangedColours, changedColours;
      for (int y = 0; y < sp.height; y++)
        for (int x = 0; x < sp.width; x++) {
          int from = sp.pixels[pixelAt(x, y, sp.width)];
          int to = tp.pixels[pixelAt(x / 2, y, tp.width)];
          Rgb shown = diff.at(x, c.sy * y), expected;
          for (int k = 0; k < 3; k++)
            expected[static_cast<std::size_t>(k)] =
                from == to ? c.palette[from - 8][static_cast<std::size_t>(k)] / 4
                           : 128 + c.palette[to - 8][static_cast<std::size_t>(k)] / 2;
          ASSERT_EQ(shown, expected) << "pixel (" << x << ", " << y << ")";
          ASSERT_EQ(diff.at(x, c.sy * y + c.sy - 1), shown);
          (from == to ? unchangedColours : changedColours).insert(shown);
          changed += from != to;
        }
      for (const Rgb &colour : changedColours) EXPECT_EQ(unchangedColours.count(colour), 0u);
      long long total = static_cast<long long>(sp.width) * sp.height;
      allChanged += changed;
      allTotal += total;
      char line[96];
      std::snprintf(line, sizeof line, "%03d  %dx%d  changed %lld of %lld pixels (%s%%)\n",
                    kPictures[i].position, sp.width, sp.height, changed, total,
                    shareText(changed, total).c_str());
      report += line;
    }
    EXPECT_NE(r.out.find(report), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 pairs: changed " + std::to_string(allChanged) + " of " +
                         std::to_string(allTotal) + " pixels"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("review page: " + dir + "/index.html\n"), std::string::npos) << r.out;

    // The page: every pair with its pictures and caption, the two sort
    // controls, pixelated scaling, and nothing from outside the file.
    std::string page = reviewPage(dir);
    for (int i = 0; i < kPictureCount; i++) {
      std::string name = pictureName("pair", kPictures[i].position);
      // Source and target are each cut out of the pair file.
      EXPECT_EQ(countIn(page, "src=\"" + name + "\""), 2) << name;
      EXPECT_EQ(countIn(page, "src=\"" + pictureName("diff", kPictures[i].position) + "\""), 1);
      EXPECT_NE(page.find("data-position=\"" + std::to_string(kPictures[i].position) + "\""),
                std::string::npos);
    }
    EXPECT_NE(page.find(pairCaption(readOrFail(f.source, kSourceArchive, 1).records[1],
                                    readOrFail(f.target, kTargetArchive, 1).records[1])),
              std::string::npos);
    EXPECT_EQ(countIn(page, "<figure"), kPictureCount);
    // The report's closing line, under the page's heading.
    std::size_t summary = r.out.find("3 pairs: changed ");
    ASSERT_NE(summary, std::string::npos);
    std::string summaryLine = r.out.substr(summary, r.out.find('\n', summary) - summary);
    EXPECT_NE(page.find("<p>" + summaryLine + "</p>"), std::string::npos) << summaryLine;
    EXPECT_NE(page.find("id=\"sort-position\""), std::string::npos);
    EXPECT_NE(page.find("id=\"sort-share\""), std::string::npos);
    EXPECT_NE(page.find("image-rendering: pixelated"), std::string::npos);
    for (const char *outside : {"http:", "https:", "//", "<link", "@import", "url("})
      EXPECT_EQ(page.find(std::string("src=\"") + outside), std::string::npos) << outside;
    EXPECT_EQ(page.find("http"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
  }
}

// ---- The data of the page's editor ---------------------------------------------------

// Base64 text read back as a page's atob reads it; false for a character
// outside the alphabet, padding anywhere but at the end, or a length that
// is no multiple of four.
bool fromBase64(const std::string &text, Bytes *bytes) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  bytes->clear();
  if (text.size() % 4 != 0) return false;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    unsigned group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; k++) {
      char c = text[at + k];
      bool last = at + 4 == text.size();
      if (c == '=' && last && k >= 2 && (k == 3 || text[at + 3] == '=')) {
        padding++;
        group <<= 6;
        continue;
      }
      std::size_t digit = alphabet.find(c);
      if (digit == std::string::npos || padding > 0) return false;
      group = group << 6 | static_cast<unsigned>(digit);
    }
    for (int k = 0; k < 3 - padding; k++) bytes->push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
  }
  return true;
}

// The start tags of an element on a page, as written.
std::vector<std::string> startTags(const std::string &page, const std::string &element) {
  std::vector<std::string> tags;
  for (std::size_t at = page.find("<" + element + " "); at != std::string::npos;
       at = page.find("<" + element + " ", at + 1))
    tags.push_back(page.substr(at, page.find('>', at) + 1 - at));
  return tags;
}

// An attribute's value in a start tag as written, "(none)" without it.
std::string attributeOf(const std::string &tag, const std::string &name) {
  std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "(none)";
  at += name.size() + 3;
  return tag.substr(at, tag.find('"', at) - at);
}

// Text as it stands inside an attribute's quotes.
std::string escapedAttribute(const std::string &text) {
  std::string out;
  for (char c : text)
    out += c == '&' ? "&amp;" : c == '"' ? "&quot;" : c == '<' ? "&lt;" : c == '>' ? "&gt;"
                                                                           : std::string(1, c);
  return out;
}

TEST(PelviewReview, Base64TextIsTheStandardAlphabetPaddedToFourCharacters) {
  struct Case {
    Bytes bytes;
    const char *text;
  } cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
      {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE="},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {{0, 0, 0}, "AAAA"},
      {{0xFB, 0xEF, 0xFF}, "++//"},  // the last two digits, and every bit set
      {{0x08, 0x0F}, "CA8="},        // colours 8 and 15, as a source picture holds them
  };
  for (const Case &c : cases) {
    EXPECT_EQ(base64Text(c.bytes.data(), c.bytes.size()), c.text);
    Bytes back;
    EXPECT_TRUE(fromBase64(c.text, &back)) << c.text;
    EXPECT_TRUE(back == c.bytes) << c.text;
  }
  // Every byte value in every place of a group of three, and every length
  // of a last group.
  Bytes all;
  for (int round = 0; round < 3; round++)
    for (int value = 0; value < 256; value++) all.push_back(static_cast<std::uint8_t>(value + round));
  for (std::size_t size : {all.size(), all.size() - 1, all.size() - 2}) {
    std::string text = base64Text(all.data(), size);
    EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
    Bytes back;
    ASSERT_TRUE(fromBase64(text, &back)) << size;
    EXPECT_TRUE(back == Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size))) << size;
  }
}

// Each source picture with pixels, of a pair or one the target lacks, goes
// into source-NNN.js as one call with the picture's colours, the pixels
// that render --source --native draws; a picture only in the target gets
// none.  The fixture's picture 2, noise, holds all eight colours; picture 3
// is 3 bytes by 5 lines.
TEST(PelviewProgram, WritesEachSourcePictureForThePagesEditor) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-scripts");
  // The fixture without its picture 3, and its conversion.
  std::vector<Bytes> records{textLeadingBlock()};
  std::vector<Bytes> pictures = pictureRecords(nullptr);
  records.insert(records.end(), pictures.begin(), pictures.begin() + 2);
  std::string twoSource = dir + "/two.arc", twoTarget = dir + "/two-packed.arc";
  writeFileBytes(twoSource, layoutArchive(records));
  ASSERT_EQ(pelmor({"1", twoSource, twoTarget}).status, 0);
  std::set<int> colours(f.sourcePictures[1].pixels.begin(), f.sourcePictures[1].pixels.end());
  ASSERT_EQ(colours.size(), 8u);

  struct Case {
    const char *what;
    std::string source, target;
    std::vector<int> scripted;  // positions of the fixture's pictures
    std::vector<int> pairs;
  } cases[] = {
      {"every picture a pair", f.sourcePath, f.targetPath, {1, 2, 3}, {1, 2, 3}},
      {"picture 3 only in the source", f.sourcePath, twoTarget, {1, 2, 3}, {1, 2}},
      {"picture 3 only in the target", twoSource, f.targetPath, {1, 2}, {1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = dir + "/out-" + std::to_string(&c - cases);
    ProcessResult r = pelview({"compare", c.source, c.target, out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> scripts, pairs;
    for (const std::string &name : filesIn(out)) {
      if (name.rfind("source-", 0) == 0) scripts.insert(name);
      if (name.rfind("pair-", 0) == 0) pairs.insert(name);
    }
    std::set<std::string> expectedScripts, expectedPairs;
    for (int position : c.scripted) expectedScripts.insert(scriptName(position));
    for (int position : c.pairs) expectedPairs.insert(pictureName("pair", position));
    EXPECT_EQ(scripts, expectedScripts);
    EXPECT_EQ(pairs, expectedPairs);
    // The converter module inside the page, once: pelmor's library for the
    // browser where pelview was built with it, else nothing.
    std::string page = reviewPage(out);
    const std::string open = "<script type=\"application/wasm\" id=\"converter-module\">";
    ASSERT_EQ(countIn(page, open), 1);
    std::size_t start = page.find(open) + open.size();
    std::string module = page.substr(start, page.find("</script>", start) - start);
#ifdef PELVIEW_CONVERTER_MODULE
    Bytes decoded;
    ASSERT_TRUE(fromBase64(module, &decoded));
    EXPECT_TRUE(decoded == readFileBytes(PELVIEW_CONVERTER_MODULE));
#else
    EXPECT_EQ(module, "");
#endif

    std::string render = out + "-render";
    ASSERT_EQ(pelview({"render", "--source", "--native", c.source, render}).status, 0);
    for (int position : c.scripted) {
      SCOPED_TRACE(position);
      const FixturePicture &p = kPictures[position - 1];
      const Picture &expected = f.sourcePictures[position - 1];
      Bytes file = readFileBytes(out + "/" + scriptName(position));
      std::string text(file.begin(), file.end());
      std::string head = "pelviewSource({\"position\": " + std::to_string(position) +
                         ", \"byteWidth\": " + std::to_string(p.byteWidth) +
                         ", \"lineCount\": " + std::to_string(p.lineCount) + ", \"nibbles\": \"";
      const std::string tail = "\"});";
      ASSERT_EQ(text.substr(0, head.size()), head);
      ASSERT_GE(text.size(), head.size() + tail.size());
      ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
      Bytes nibbles;
      ASSERT_TRUE(fromBase64(text.substr(head.size(), text.size() - head.size() - tail.size()),
                             &nibbles));
      ASSERT_EQ(nibbles.size(), static_cast<std::size_t>(4 * p.byteWidth * p.lineCount));
      Bytes pixels;
      for (std::uint8_t pair : nibbles) {
        pixels.push_back(static_cast<std::uint8_t>(kBaseColor + (pair >> 4)));
        pixels.push_back(static_cast<std::uint8_t>(kBaseColor + (pair & 15)));
      }
      EXPECT_TRUE(pixels == Bytes(expected.pixels.begin(), expected.pixels.end()));
      // The very pixels of the picture that render writes for editing.
      Png png = readPng(render + "/" + pictureName("picture", position));
      EXPECT_TRUE(showsPicture(png, 0, 0, Picture{expected.width, expected.height, pixels}, 1, 1,
                               kDigital));
      EXPECT_EQ(png.width, expected.width);
      EXPECT_EQ(png.height, expected.height);
    }
  }
}

// ---- Putting edited pictures back --------------------------------------------------

// The palette entries of an indexed PNG file.
std::vector<Rgb> pngPalette(const std::string &path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  std::vector<Rgb> colours;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return colours;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  std::vector<std::uint8_t> map(PNG_IMAGE_COLORMAP_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, map.data()))
    for (std::size_t i = 0; i < image.colormap_entries; i++)
      colours.push_back({map[3 * i], map[3 * i + 1], map[3 * i + 2]});
  png_image_free(&image);
  return colours;
}

void writeRgbPng(const std::string &path, const Png &png, bool alpha = false) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(png.width);
  image.height = static_cast<png_uint_32>(png.height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < png.rgb.size(); i += 3) {
    bytes.insert(bytes.end(), png.rgb.begin() + static_cast<std::ptrdiff_t>(i),
                 png.rgb.begin() + static_cast<std::ptrdiff_t>(i + 3));
    if (alpha) bytes.push_back(i == 0 ? 128 : 255);  // the first pixel half transparent
  }
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr))
      << image.message;
}

void setPixel(Png &png, int x, int y, Rgb colour) {
  std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(png.width) +
                       static_cast<std::size_t>(x));
  std::copy(colour.begin(), colour.end(), png.rgb.begin() + static_cast<std::ptrdiff_t>(i));
}

// A target whose records lie on disk in another order than the index's:
// the records of the first two pictures of a converted archive swapped.
Bytes swappedTarget(const Bytes &target) {
  ArchiveListing listing = readOrFail(target, kTargetArchive, kDetectStart);
  std::vector<const ArchiveRecord *> pictures;
  for (const ArchiveRecord &record : listing.records)
    if (record.kind == kPackedPicture) pictures.push_back(&record);
  const ArchiveRecord &first = *pictures.at(0), &second = *pictures.at(1);
  auto offset = [](long sector) { return static_cast<std::ptrdiff_t>(sectorStart(sector)); };
  long third = pictures.size() > 2 ? pictures[2]->sector
                                   : sectorAtOffset(static_cast<long long>(target.size()));
  Bytes swapped(target.begin(), target.begin() + offset(first.sector));
  auto append = [&](long from, long to) {
    swapped.insert(swapped.end(), target.begin() + offset(from), target.begin() + offset(to));
  };
  append(second.sector, third);
  append(first.sector, second.sector);
  swapped.insert(swapped.end(), target.begin() + offset(third), target.end());
  long secondAt = first.sector, firstAt = first.sector + (third - second.sector);
  SectorIndex index = archiveIndex(swapped);
  setEntrySector(index, first.position, firstAt);
  setEntrySector(index, second.position, secondAt);
  std::copy(index.bytes, index.bytes + kIndexBytes, swapped.begin());
  return swapped;
}

TEST(PelviewReplace, RoundTripIsExactAndOneChangedPixelTouchesOnlyItsRecordAndAfter) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-replace");
  std::string example = std::string(SOURCE_DIR) + "/examples/example.arc";
  ASSERT_EQ(pelmor({"1", example, dir + "/example.arc", "tovel"}).status, 0);
  writeFileBytes(dir + "/no-block.arc", layoutArchive(pictureRecords(nullptr)));
  ASSERT_EQ(pelmor({"0", dir + "/no-block.arc", dir + "/start0.arc"}).status, 0);
  ASSERT_EQ(pelmor({"11", example, dir + "/start11.arc", "tovel"}).status, 0);
  // A leading block of no sectors: entry 0 and the first picture's entry
  // both name sector 2.
  std::vector<Bytes> records = pictureRecords(nullptr);
  auto sectors = [](const Bytes &record) {
    return static_cast<int>(sectorCeiling(static_cast<long long>(record.size())) / kSectorSize);
  };
  int second = 2 + sectors(records[0]), end = second + sectors(records[1]);
  writeFileBytes(dir + "/no-sectors.arc",
                 buildArchive({2, 2, 2, second, end, 0x4040}, {{2, records[0]}, {second, records[1]}}));
  ASSERT_EQ(pelmor({"2", dir + "/no-sectors.arc", dir + "/shared.arc"}).status, 0);
  // The default's colours with 8 and 10 (black and red) swapped: a PNG in
  // them read in the default's would swap its black and red pixels.
  const std::string reorderedOption = "FF0000,0000FF,000000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF";
  const Rgb reordered[8] = {kDigital[2], kDigital[1], kDigital[0], kDigital[3],
                            kDigital[4], kDigital[5], kDigital[6], kDigital[7]};
  struct Case {
    std::string target;
    std::vector<std::string> palette;
    std::string form = "--native";  // how render draws the PNGs; "" at the screen's aspect
    bool fewFiles = false;  // replace may hold only a few files open at once
    const Rgb *colours = kDigital;  // the palette's
    bool replaceGivesPalette = true;  // else the PNGs' folder's manifest gives it
  } cases[] = {
      {f.targetPath, {}},
      {f.targetPath, {"--palette", kGreysOption}, "--native", false, kGreys},
      {f.targetPath, {"--palette", reorderedOption}, "--native", false, reordered, false},
      {dir + "/example.arc", {}},
      {dir + "/start0.arc", {}},
      {dir + "/start11.arc", {}},
      {dir + "/shared.arc", {}},
      {f.targetPath, {}, "--square"},
      {dir + "/example.arc", {}, "", true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target + (c.palette.empty() ? "" : " in " + c.palette[1]) + " " + c.form +
                 (c.replaceGivesPalette ? "" : ", replace without --palette"));
    std::string pngs = dir + "/png-" + std::to_string(n), out = dir + "/out-" + std::to_string(n);
    n++;
    std::vector<std::string> render{"render"};
    if (!c.form.empty()) render.push_back(c.form);
    render.insert(render.end(), c.palette.begin(), c.palette.end());
    render.insert(render.end(), {c.target, pngs});
    ASSERT_EQ(pelview(render).status, 0);
    // render --native: a palette of exactly the eight colours.
    std::vector<Rgb> expectedPalette(c.colours, c.colours + 8);
    std::vector<std::string> files = pngsIn(pngs);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(pngPalette(files[0]), expectedPalette);

    std::vector<std::string> replace{"replace"};
    if (c.replaceGivesPalette) replace.insert(replace.end(), c.palette.begin(), c.palette.end());
    replace.insert(replace.end(), {c.target, out});
    replace.insert(replace.end(), files.begin(), files.end());
    ProcessOptions options;
    if (c.fewFiles) {  // fewer descriptors than PNGs: none may stay open
      ASSERT_GT(files.size(), 12u);
      options.limitResource = RLIMIT_NOFILE;
      options.limitValue = 12;
    }
    std::vector<std::string> argv{PELVIEW_PATH};
    argv.insert(argv.end(), replace.begin(), replace.end());
    ProcessResult r = runProcess(argv, options);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!c.replaceGivesPalette) {
      EXPECT_EQ(r.err, "pelview: palette of " + pngs + "/ from its manifest: " + c.palette[1] +
                           "\n");
    }
    Bytes before = readFileBytes(c.target);
    EXPECT_TRUE(readFileBytes(out) == before) << "the round trip is not exact";
    EXPECT_NE(r.out.find("changed: none; unchanged: " + std::to_string(files.size()) + "\n"),
              std::string::npos)
        << r.out;
    if (c.form != "--native") continue;

    // One pixel of the second picture: its record and the records after it
    // change, nothing before.
    ArchiveListing listing = readOrFail(before, kTargetArchive, kDetectStart);
    std::vector<const ArchiveRecord *> pictures;
    for (const ArchiveRecord &record : listing.records)
      if (record.kind == kPackedPicture && record.width > 0 && record.height > 0)
        pictures.push_back(&record);
    ASSERT_GE(pictures.size(), 2u);
    const ArchiveRecord &edited = *pictures[1];
    std::string file = pngs + "/" + pictureName("picture", edited.position);
    Png png = readPng(file);
    Rgb old = png.at(0, 0);
    setPixel(png, 0, 0, old == expectedPalette[7] ? expectedPalette[0] : expectedPalette[7]);
    writeRgbPng(file, png);
    replace.resize(replace.size() - files.size() + 1);
    replace.back() = file;
    r = pelview(replace);
    ASSERT_EQ(r.status, 0) << r.err;
    char changedLine[40];
    std::snprintf(changedLine, sizeof changedLine, "changed: %03d; unchanged: none\n",
                  edited.position);
    EXPECT_NE(r.out.find(changedLine), std::string::npos) << r.out;
    Bytes after = readFileBytes(out);
    auto recordStart = static_cast<std::size_t>(sectorStart(edited.sector));
    EXPECT_TRUE(std::equal(before.begin() + kIndexBytes,
                           before.begin() + static_cast<long>(recordStart),
                           after.begin() + kIndexBytes))
        << "a record before the edited one changed";
    ArchiveListing changed = readOrFail(after, kTargetArchive, kDetectStart);
    ASSERT_EQ(changed.records.size(), listing.records.size());
    for (std::size_t i = 0; i < listing.records.size(); i++) {
      const ArchiveRecord &a = listing.records[i], &b = changed.records[i];
      EXPECT_EQ(a.position, b.position);
      if (a.kind == kLeadingBlock) continue;
      std::vector<std::uint8_t> pixels = a.pixels;
      if (a.position == edited.position) pixels[0] = static_cast<std::uint8_t>(
          kBaseColor + (old == expectedPalette[7] ? 0 : 7));
      EXPECT_EQ(b.pixels, pixels) << "position " << a.position;
      if (a.position < edited.position) {
        EXPECT_EQ(a.sector, b.sector);
      }
    }
  }

  // Records out of index order on disk are laid out in index order, each
  // from the next free sector, their bytes kept: the result is what the
  // converter wrote in the first place.
  writeFileBytes(dir + "/swapped.arc", swappedTarget(f.target));
  ASSERT_EQ(pelview({"render", "--native", dir + "/swapped.arc", dir + "/png-swapped"}).status, 0);
  std::vector<std::string> replace{"replace", dir + "/swapped.arc", dir + "/swapped.arc",
                                   pngsIn(dir + "/png-swapped")[0]};
  ProcessResult r = pelview(replace);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(readFileBytes(dir + "/swapped.arc") == f.target);

  // render --palette records its colours in the folder's manifest: replace
  // without --palette reads the folder's PNGs in them.
  ASSERT_EQ(pelview({"render", "--native", "--palette", kGreysOption, f.targetPath,
                     dir + "/png-greys"})
                .status,
            0);
  replace = {"replace", f.targetPath, dir + "/greys.arc"};
  for (const std::string &png : pngsIn(dir + "/png-greys"))
    if (png.find("/picture-") != std::string::npos) replace.push_back(png);
  r = pelview(replace);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("changed: none; unchanged: 3\n"), std::string::npos) << r.out;
  EXPECT_TRUE(readFileBytes(dir + "/greys.arc") == f.target);
  std::filesystem::remove(dir + "/greys.arc");

  // A PNG is read in the palette in use, never in its own: the same PNGs,
  // taken out of the folder render wrote them into, are refused in the
  // default palette and read in the same --palette.
  std::filesystem::create_directory(dir + "/greys-apart");
  std::vector<std::string> greys;
  for (const std::string &png : pngsIn(dir + "/png-greys")) {
    if (png.find("/picture-") == std::string::npos) continue;
    greys.push_back(dir + "/greys-apart/" + std::filesystem::path(png).filename().string());
    std::filesystem::copy_file(png, greys.back());
  }
  replace = {"replace", f.targetPath, dir + "/greys.arc"};
  replace.insert(replace.end(), greys.begin(), greys.end());
  r = pelview(replace);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" not one of the palette's eight colours"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; the palette is 000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,"
                       "FFFFFF (the default; --palette gives others)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fileExists(dir + "/greys.arc"));
  replace.insert(replace.begin() + 1, {"--palette", kGreysOption});
  r = pelview(replace);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("changed: none; unchanged: 3\n"), std::string::npos) << r.out;
  EXPECT_TRUE(readFileBytes(dir + "/greys.arc") == f.target);
}

TEST(PelviewReplace, RefusesBadNamesSizesBlocksAndColoursAndWritesNothing) {
  const Fixture &f = fixture();
  std::string dir = makeTempDir("pelview-replace-bad");
  ASSERT_EQ(pelview({"render", "--native", f.targetPath, dir + "/native"}).status, 0);
  ASSERT_EQ(pelview({"render", f.targetPath, dir + "/screen"}).status, 0);
  std::string native = dir + "/native/" + pictureName("picture", 1);
  std::string screen = dir + "/screen/" + pictureName("picture", 1);
  Png picture = readPng(native);  // 16 by 12
  Png block = readPng(screen);
  setPixel(block, 3, 1, block.at(2, 0) == kDigital[0] ? kDigital[7] : kDigital[0]);
  // A block whose first pixel of its second line stands out.
  Png blockLine = readPng(screen);
  setPixel(blockLine, 2, 1, blockLine.at(2, 0) == kDigital[0] ? kDigital[7] : kDigital[0]);
  Png offPalette = picture;
  setPixel(offPalette, 5, 2, {1, 2, 3});
  // An anti-aliased line: seven greys in row 3, and one more below.
  Png greyLine = picture;
  for (int x = 4; x < 11; x++)
    setPixel(greyLine, x, 3, x % 2 == 0 ? Rgb{0x80, 0x80, 0x80} : Rgb{0x7F, 0x7F, 0x7F});
  setPixel(greyLine, 0, 4, {0x80, 0x80, 0x80});
  Png wrongSize = picture;
  wrongSize.height = picture.height - 1;
  wrongSize.rgb.resize(static_cast<std::size_t>(3 * wrongSize.width * wrongSize.height));
  // Source pictures given for the target's (32 by 12 native, 32 by 24 at
  // the screen's aspect): a 2 by 1 block of the target's square and screen
  // forms holds two source pixels, which differ at (3, 1).
  Png sourceNative;
  sourceNative.width = 2 * picture.width;
  sourceNative.height = picture.height;
  for (int y = 0; y < picture.height; y++)
    for (int x = 0; x < sourceNative.width; x++) {
      Rgb colour = picture.at(x / 2, y);
      sourceNative.rgb.insert(sourceNative.rgb.end(), colour.begin(), colour.end());
    }
  Rgb odd = picture.at(1, 1) == kDigital[0] ? kDigital[7] : kDigital[0];
  setPixel(sourceNative, 3, 1, odd);
  Png sourceScreen = readPng(screen);
  setPixel(sourceScreen, 3, 2, odd);
  setPixel(sourceScreen, 3, 3, odd);
  for (const char *folder : {"bad", "colour", "grey", "block", "block-line", "alpha", "cut",
                             "cut-body", "damaged", "text", "folder", "source-native",
                             "source-screen"})
    std::filesystem::create_directory(dir + "/" + folder);
  // A PNG cut inside its header, one cut in its pixels and one whole but
  // with a byte of its pixels changed; a text file and a folder named as a
  // PNG.
  Bytes whole = readFileBytes(native);
  writeFileBytes(dir + "/cut/picture-001.png", cut(whole, 30));
  writeFileBytes(dir + "/cut-body/picture-001.png", cut(whole, whole.size() - 20));
  Bytes damaged = whole;
  const std::string idat = "IDAT";
  auto chunk = std::search(damaged.begin(), damaged.end(), idat.begin(), idat.end());
  ASSERT_NE(chunk, damaged.end());
  chunk[idat.size()] ^= 0x10;
  writeFileBytes(dir + "/damaged/picture-001.png", damaged);
  std::filesystem::create_directory(dir + "/folder/picture-001.png");
  writeFileBytes(dir + "/text/picture-001.png", {'n', 'o', 't', 'e', 's', '\n'});
  // OUTPUT names that would lose a file: PNGs, under their name or another,
  // and the source archive.
  std::string pngAsArchive = dir + "/png-named.arc", sourceCopy = dir + "/source.arc";
  writeFileBytes(pngAsArchive, whole);
  writeFileBytes(sourceCopy, f.source);
  std::string target = dir + "/target.arc";
  writeFileBytes(target, f.target);
  const std::string order =
      "; replace takes ARCHIVE first, then OUTPUT, then the PICTURE.png files\n";
  auto save = [&](const std::string &name, const Png &png, bool alpha = false) {
    std::string path = dir + "/" + name;
    writeRgbPng(path, png, alpha);
    return path;
  };
  std::string out = dir + "/out.arc";
  struct Case {
    std::vector<std::string> files;
    std::string expected;
    std::string output = "";   // when not out.arc: an OUTPUT that is refused
    std::string archive = "";  // when not the target: an ARCHIVE that is refused
  } cases[] = {
      {{save("bad/picture-1.png", picture)}, "picture-1.png: not a name that render writes"},
      {{save("bad/pair-001.png", picture)}, "pair-001.png: not a name that render writes"},
      {{save("bad/picture-009.png", picture)},
       "picture-009.png: the target holds no picture at position 9"},
      {{save("bad/picture-001.png", wrongSize)},
       "picture-001.png: 16 by 11 pixels, but picture 1 is 16 by 12: its PNG is 16 by 12 "
       "(native), 32 by 12 (square) or 32 by 24"},
      {{save("colour/picture-001.png", offPalette)},
       "colour/picture-001.png: 1 pixel is not one of the palette's eight colours: (5, 2) "
       "#010203; the palette is 000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF (the "
       "default; --palette gives others)\n"},
      {{save("grey/picture-001.png", greyLine)},
       "grey/picture-001.png: 8 pixels are not one of the palette's eight colours, first (4, 3) "
       "#808080, (5, 3) #7F7F7F, (6, 3) #808080, (7, 3) #7F7F7F, (8, 3) #808080, ...; the "
       "palette is 000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF (the default; "
       "--palette gives others)\n"},
      {{save("source-native/picture-001.png", sourceNative)},
       "; at 32 by 12 it looks like source picture 1 (native), which replace --source puts "
       "into a source archive\n"},
      {{save("source-screen/picture-001.png", sourceScreen)},
       "; at 32 by 24 it looks like source picture 1 (the screen's aspect), which replace "
       "--source puts into a source archive\n"},
      {{save("block/picture-001.png", block)}, "picture-001.png: pixel (3, 1) is #"},
      {{save("block-line/picture-001.png", blockLine)},
       "picture-001.png: pixel (2, 1) is #"},
      {{save("alpha/picture-001.png", picture, true)},
       "picture-001.png: pixel (0, 0) is not opaque (alpha 128)"},
      {{native, native}, "position 1 is given twice"},
      {{native, dir + "/bad/picture-002.png"},
       "picture-002.png: No such file or directory"},
      {{dir + "/cut/picture-001.png"}, "cut/picture-001.png: cut short: "},
      {{dir + "/cut-body/picture-001.png"}, "cut-body/picture-001.png: cut short: "},
      {{dir + "/damaged/picture-001.png"}, "damaged/picture-001.png: damaged PNG: "},
      {{dir + "/folder/picture-001.png"}, "folder/picture-001.png: read error: Is a directory"},
      {{dir + "/text/picture-001.png"}, "text/picture-001.png: not a PNG file"},
      {{native}, native + ": OUTPUT is also given as a PICTURE", native},
      {{native}, screen + ": OUTPUT is a PNG file", screen},
      {{native}, pngAsArchive + ": OUTPUT is a PNG file", pngAsArchive},
      {{native}, dir + "/new.PNG: OUTPUT is named like a PNG file", dir + "/new.PNG"},
      {{native}, sourceCopy + ": OUTPUT is a source archive", sourceCopy},
      // pelview replace PICTURE.png ARCHIVE OUTPUT: OUTPUT taken as a PNG
      // name, and ARCHIVE as OUTPUT.
      {{out}, native + ": ARCHIVE is a PNG file" + order, target, native},
      {{out}, pngAsArchive + ": ARCHIVE is a PNG file" + order, target, pngAsArchive},
      {{native}, dir + "/edit.PNG: ARCHIVE is named like a PNG file" + order, target,
       dir + "/edit.PNG"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.files.back());
    std::string output = c.output.empty() ? out : c.output;
    Bytes before = fileExists(output) ? readFileBytes(output) : Bytes{};
    std::vector<std::string> args{"replace", c.archive.empty() ? f.targetPath : c.archive,
                                  output};
    args.insert(args.end(), c.files.begin(), c.files.end());
    ProcessResult r = pelview(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // A refused OUTPUT or ARCHIVE is told with replace's usage line.
    EXPECT_EQ(r.err.find("Usage: pelview replace ") != std::string::npos, !c.output.empty())
        << r.err;
    EXPECT_FALSE(fileExists(out)) << "written despite the error";
    if (!c.output.empty()) {
      EXPECT_EQ(fileExists(output), !before.empty());
      if (!before.empty()) {
        EXPECT_TRUE(readFileBytes(output) == before) << "OUTPUT changed despite the error";
      }
    }
  }
  // The block error names both pixels and what the block stands for.
  ProcessResult r = pelview({"replace", f.targetPath, out, dir + "/block/picture-001.png"});
  EXPECT_NE(r.err.find("but pixel (2, 0) is #"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("each block of 2 by 2 stands for one pixel (1, 0) and must be of one "
                       "colour\n"),
            std::string::npos)
      << r.err;

  // OUTPUT may be TARGET: on a failure it keeps its bytes; a palette of
  // two equal colours is refused before anything is read.
  r = pelview({"replace", target, target, dir + "/colour/picture-001.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(readFileBytes(target) == f.target);
  r = pelview({"replace", "--palette", "000000,000000,404040,606060,808080,A0A0A0,C0C0C0,E0E0E0",
               target, target, native});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("colours 8 and 9 the same RGB value (000000,000000,404040,"),
            std::string::npos)
      << r.err;
  for (const std::vector<std::string> &misuse :
       std::vector<std::vector<std::string>>{{"replace", target, target},
                                             {"replace", "--native", target, target, native},
                                             {"replace", "--start", "x", target, target, native}}) {
    r = pelview(misuse);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: pelview"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(readFileBytes(target) == f.target);
  EXPECT_EQ(filesIn(dir), (std::set<std::string>{"alpha", "bad", "block", "block-line", "colour",
                                                 "cut", "cut-body", "damaged", "folder", "grey",
                                                 "native", "png-named.arc", "screen",
                                                 "source-native", "source-screen", "source.arc",
                                                 "target.arc", "text"}));
}

// compare converts the source itself and names the pictures whose bytes are
// not pelmor's: none for an untouched target, with or without the edge
// fix, and the one picture that replace changed.  The review page says the
// same and marks that pair.
TEST(PelviewProgram, ProvesTheTargetAgainstPelmorsConversion) {
  std::string dir = makeTempDir("pelview-proof");
  std::string example = std::string(SOURCE_DIR) + "/examples/example.arc";
  ASSERT_EQ(pelmor({"1", example, dir + "/plain.arc"}).status, 0);
  ASSERT_EQ(pelmor({"1", example, dir + "/tovel.arc", "tovel"}).status, 0);
  ASSERT_FALSE(readFileBytes(dir + "/plain.arc") == readFileBytes(dir + "/tovel.arc"))
      << "the example shows nothing of the edge fix";
  ASSERT_EQ(pelview({"render", "--native", dir + "/tovel.arc", dir + "/png"}).status, 0);
  for (int position : {5, 12}) {
    std::string edited = dir + "/png/" + pictureName("picture", position);
    Png png = readPng(edited);
    setPixel(png, 3, 2, png.at(3, 2) == kDigital[7] ? kDigital[0] : kDigital[7]);
    writeRgbPng(edited, png);
    ASSERT_EQ(pelview({"replace", dir + "/tovel.arc",
                       dir + "/edited-" + std::to_string(position) + ".arc", edited})
                  .status,
              0);
  }

  // The example without its last picture (entry 17, which ends record 16, a
  // terminator): the target's picture 16 is no pair, so it is neither
  // proved nor edited.
  Bytes fifteen = readFileBytes(example);
  fifteen[2 * 17] = fifteen[2 * 17 + 1] = 0;
  writeFileBytes(dir + "/fifteen.arc", fifteen);
  // The example under a name that HTML must escape.
  std::string oddName = dir + "/odd & \"<name>\".arc";
  writeFileBytes(oddName, readFileBytes(example));

  // The page carries the proof's setting for its editor: data-proof-tovel
  // on the body, and on each figure data-edge-fix, which at positions 11
  // to 14 follows it and elsewhere is "no".
  struct Case {
    const char *target;
    std::vector<std::string> options;
    std::string line;
    std::vector<int> marked;
    const char *tovel;
    std::string source = "";  // the example when empty
  } cases[] = {
      {"plain.arc", {}, "pelmor's conversion (start 1): all 16 pictures match", {}, "no"},
      {"tovel.arc", {}, "pelmor's conversion (start 1, tovel): all 16 pictures match", {}, "yes"},
      {"tovel.arc", {"--start", "1"}, "pelmor's conversion (start 1, tovel): all 16 pictures match",
       {}, "yes"},
      {"tovel.arc", {"--start=1", "--palette=" + std::string(kGreysOption)},
       "pelmor's conversion (start 1, tovel): all 16 pictures match", {}, "yes"},
      {"edited-5.arc", {},
       "pelmor's conversion (start 1, tovel): 15 of 16 pictures match; differing: 005", {5}, "yes"},
      // Picture 12 is the one the edge fix changes: edited, it leaves both
      // settings with the same picture differing, which the line says.
      {"edited-12.arc", {},
       "pelmor's conversion (start 1, with or without tovel): 15 of 16 pictures match; "
       "differing: 012",
       {12}, "either"},
      // Another source's pictures at positions 1 to 3: none matches, under
      // either setting.
      {"tovel.arc", {},
       "the target is not pelmor's conversion of " + fixture().sourcePath +
           ": 0 of 3 pictures match",
       {1, 2, 3}, "either", fixture().sourcePath},
      {"tovel.arc", {}, "pelmor's conversion (start 1, tovel): all 15 pictures match", {}, "yes",
       dir + "/fifteen.arc"},
      {"plain.arc", {}, "pelmor's conversion (start 1): all 16 pictures match", {}, "no", oddName},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    std::string out = dir + "/out-" + c.target + std::to_string(&c - cases);
    std::vector<std::string> args{"compare"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string source = c.source.empty() ? example : c.source;
    args.insert(args.end(), {source, dir + "/" + c.target, out});
    ProcessResult r = pelview(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Right after the summary line, and once.
    std::size_t summary = r.out.find(" pairs: changed ");
    ASSERT_NE(summary, std::string::npos) << r.out;
    std::size_t next = r.out.find('\n', summary) + 1;
    EXPECT_EQ(r.out.substr(next, c.line.size() + 1), c.line + "\n") << r.out;
    EXPECT_EQ(countIn(r.out, "pelmor's conversion"), 1);

    std::string page = reviewPage(out);
    EXPECT_NE(page.find(">" + c.line + "<"), std::string::npos);
    // Every slot of the page's template is filled.
    EXPECT_EQ(page.find("{{"), std::string::npos);
    std::vector<int> marked;
    for (std::size_t at = page.find("<figure"); at != std::string::npos;
         at = page.find("<figure", at + 1)) {
      std::string tag = page.substr(at, page.find('>', at) - at);
      if (tag.find("data-differs") != std::string::npos)
        marked.push_back(std::atoi(tag.substr(tag.find("data-position=\"") + 15).c_str()));
    }
    EXPECT_EQ(marked, c.marked);

    std::vector<std::string> body = startTags(page, "body");
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(attributeOf(body[0], "data-proof-tovel"), c.tovel);
    EXPECT_EQ(attributeOf(body[0], "data-proof-start"), "1");
    EXPECT_EQ(attributeOf(body[0], "data-source-word"), escapedAttribute(fileWord(source)));
    bool greys = std::find(c.options.begin(), c.options.end(),
                           "--palette=" + std::string(kGreysOption)) != c.options.end();
    const Rgb *palette = greys ? kGreys : kDigital;
    auto colourText = [](const auto &colours, int count) {
      std::string text;
      for (int k = 0; k < count; k++) {
        char colour[16];
        std::snprintf(colour, sizeof colour, "%s#%02x%02x%02x", k == 0 ? "" : " ", colours[k][0],
                      colours[k][1], colours[k][2]);
        text += colour;
      }
      return text;
    };
    EXPECT_EQ(attributeOf(body[0], "data-palette"), colourText(palette, 8));
    // The editor draws its difference overlay in the Difference view's 16
    // inks, ink 0 first.
    Palette inks;
    for (int k = 0; k < 8; k++)
      inks[static_cast<std::size_t>(k)] = {palette[k][0], palette[k][1], palette[k][2]};
    EXPECT_EQ(attributeOf(body[0], "data-difference-colours"),
              colourText(differenceColormap(inks), 16));
    for (const std::string &figure : startTags(page, "figure")) {
      int position = std::atoi(attributeOf(figure, "data-position").c_str());
      EXPECT_EQ(attributeOf(figure, "data-edge-fix"),
                position >= 11 && position <= 14 ? c.tovel : "no")
          << figure;
    }
  }
}

}  // namespace

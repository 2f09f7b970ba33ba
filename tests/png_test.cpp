// pelview's PNG files in this process: what writePng refuses and what it
// writes reads back, and readPng gives back libpng's state on every way
// out, whether the file is taken, refused by its size or damaged.
#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "pelview.h"
#include "process.h"

namespace {

IndexedImage imageOf(int width, int height, std::uint8_t index) {
  IndexedImage image;
  image.width = width;
  image.height = height;
  if (width > 0 && height > 0) image.pixels.assign(static_cast<std::size_t>(width * height), index);
  return image;
}

const Colormap kTwoColours{{0x00, 0x00, 0x00}, {0x12, 0x34, 0x56}};

bool anySize(int, int, std::string *) { return true; }

// ---- PNG files made byte by byte ----------------------------------------------

void putBig32(Bytes &bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t crc32Of(const std::uint8_t *data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putChunk(Bytes &png, const char *type, const Bytes &data) {
  putBig32(png, static_cast<std::uint32_t>(data.size()));
  std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  putBig32(png, crc32Of(png.data() + start, png.size() - start));
}

// An 8-bit indexed PNG of one row, whatever its indices: the row in one
// stored (uncompressed) deflate block, as no encoder would write indices
// past the palette.
Bytes indexedRowPng(const Colormap &palette, const Bytes &indices) {
  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  putBig32(header, static_cast<std::uint32_t>(indices.size()));
  putBig32(header, 1);
  header.insert(header.end(), {8, 3, 0, 0, 0});  // depth 8, indexed
  putChunk(png, "IHDR", header);
  Bytes entries;
  for (const auto &rgb : palette) entries.insert(entries.end(), rgb.begin(), rgb.end());
  putChunk(png, "PLTE", entries);
  Bytes row{0};  // filter: none
  row.insert(row.end(), indices.begin(), indices.end());
  Bytes zlib{0x78, 0x01, 0x01};
  auto length = static_cast<std::uint16_t>(row.size());
  zlib.insert(zlib.end(),
              {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)});
  zlib.insert(zlib.end(), row.begin(), row.end());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : row) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBig32(zlib, (b << 16) | a);
  putChunk(png, "IDAT", zlib);
  putChunk(png, "IEND", {});
  return png;
}

TEST(PngFiles, WritesEveryImageOfPixelsAndRefusesOneOfNone) {
  std::string dir = makeTempDir("png-sizes");
  struct Case {
    int width, height;
    bool written;
  } cases[] = {{1, 1, true},  {1, 3, true},  {3, 1, true},  {0, 5, false},
               {5, 0, false}, {0, 0, false}, {-1, 4, false}};
  for (const Case &c : cases) {
    std::string size = std::to_string(c.width) + " by " + std::to_string(c.height);
    SCOPED_TRACE(size);
    std::string path = dir + "/image.png";
    std::filesystem::remove(path);
    std::string error;
    bool written = writePng(path, imageOf(c.width, c.height, 1), kTwoColours, &error);
    EXPECT_EQ(written, c.written) << error;
    if (!c.written) {
      EXPECT_EQ(error, path + ": an image of " + size + " pixels cannot be written");
      EXPECT_FALSE(fileExists(path));
      continue;
    }
    PngPixels pixels;
    ASSERT_TRUE(readPng(path, anySize, &pixels, &error)) << error;
    EXPECT_EQ(pixels.width, c.width);
    EXPECT_EQ(pixels.height, c.height);
    EXPECT_TRUE(pixels.indexed);
    EXPECT_EQ(pixels.entries, kTwoColours.size());
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < c.width * c.height; i++) rgba.insert(rgba.end(), {0x12, 0x34, 0x56, 0xFF});
    EXPECT_EQ(pixels.rgba, rgba);
    // The colours are sRGB values, and the file says so: its chunks are
    // the header, sRGB, the palette, the pixels and the end.
    Bytes file = readFileBytes(path);
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 8 <= file.size();) {
      std::size_t length = static_cast<std::size_t>(file[at]) << 24 | file[at + 1] << 16 |
                           file[at + 2] << 8 | file[at + 3];
      chunks.emplace_back(file.begin() + static_cast<long>(at) + 4,
                          file.begin() + static_cast<long>(at) + 8);
      at += 12 + length;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "sRGB", "PLTE", "IDAT", "IEND"}));
  }
}

// What a page must write to save a picture as render does: the form of
// render's file of a source picture with its eight colours, chunk by
// chunk.  The deflate stream inside is zlib's at libpng's fast setting
// (level 3), in IDAT chunks of at most 8192 bytes; a page that writes its
// own stream, as a browser must, matches every chunk but the IDAT chunks.
TEST(PngFiles, APictureIsFourBitIndexedUnfilteredRowsInTheEightColours) {
  std::string dir = makeTempDir("png-form");
  IndexedImage image;
  image.width = 13;  // an odd width: the last byte of a row holds one pixel
  image.height = 3;
  for (int i = 0; i < image.width * image.height; i++)
    image.pixels.push_back(static_cast<std::uint8_t>(i * 5 % 8));
  Colormap colours = pictureColormap(digitalPalette());
  std::string path = dir + "/picture-001.png", error;
  ASSERT_TRUE(writePng(path, image, colours, &error)) << error;
  Bytes file = readFileBytes(path);
  std::map<std::string, Bytes> chunks;
  Bytes stream;
  for (std::size_t at = 8; at + 8 <= file.size();) {
    std::size_t length = static_cast<std::size_t>(file[at]) << 24 | file[at + 1] << 16 |
                         file[at + 2] << 8 | file[at + 3];
    std::string type(file.begin() + static_cast<long>(at) + 4,
                     file.begin() + static_cast<long>(at) + 8);
    Bytes data(file.begin() + static_cast<long>(at) + 8,
               file.begin() + static_cast<long>(at + 8 + length));
    if (type == "IDAT") stream.insert(stream.end(), data.begin(), data.end());
    chunks[type] = data;
    at += 12 + length;
  }
  // 13 by 3, depth 4, colour type 3 (indexed), deflate, filter method 0,
  // not interlaced; sRGB with perceptual intent; the palette exactly.
  EXPECT_EQ(chunks["IHDR"], (Bytes{0, 0, 0, 13, 0, 0, 0, 3, 4, 3, 0, 0, 0}));
  EXPECT_EQ(chunks["sRGB"], Bytes{0});
  Bytes palette;
  for (const auto &rgb : colours) palette.insert(palette.end(), rgb.begin(), rgb.end());
  EXPECT_EQ(chunks["PLTE"], palette);
  // Each row: filter type 0 (none), then two pixels a byte, the left one in
  // the high nibble, a last odd pixel in a high nibble beside a zero.
  Bytes rows(3 * (1 + 7));
  uLongf size = rows.size();
  ASSERT_EQ(uncompress(rows.data(), &size, stream.data(), stream.size()), Z_OK);
  ASSERT_EQ(size, rows.size());
  Bytes expected;
  for (int y = 0; y < image.height; y++) {
    expected.push_back(0);
    for (int x = 0; x < image.width; x += 2) {
      std::uint8_t left = image.pixels[static_cast<std::size_t>(y * image.width + x)];
      std::uint8_t right =
          x + 1 < image.width ? image.pixels[static_cast<std::size_t>(y * image.width + x + 1)] : 0;
      expected.push_back(static_cast<std::uint8_t>(left << 4 | right));
    }
  }
  EXPECT_EQ(rows, expected);
}

// Reading the same files over and over holds on to no more memory than
// one reading does: a reading that kept libpng's state would hold more
// with each file.
TEST(PngFiles, ReadingGivesLibpngsStateBackOnEveryWayOut) {
  std::string dir = makeTempDir("png-state");
  std::string good = dir + "/good.png", error;
  ASSERT_TRUE(writePng(good, imageOf(64, 48, 1), kTwoColours, &error)) << error;
  Bytes whole = readFileBytes(good);
  Bytes damaged = whole;
  damaged[damaged.size() - 20] ^= 0x10;  // in the pixels' chunk or its CRC
  writeFileBytes(dir + "/damaged.png", damaged);
  writeFileBytes(dir + "/cut.png", Bytes(whole.begin(), whole.begin() + 30));
  auto noSize = [](int, int, std::string *problem) {
    *problem = "refused";
    return false;
  };
  struct Case {
    const char *shows;
    std::string path;
    bool taken, sized;
  } cases[] = {{"taken", good, true, true},
               {"refused by its size", good, false, false},
               {"damaged in its pixels", dir + "/damaged.png", false, true},
               {"cut inside its header", dir + "/cut.png", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shows);
    auto read = [&] {
      PngPixels pixels;
      std::string why;
      bool taken = c.sized ? readPng(c.path, anySize, &pixels, &why)
                           : readPng(c.path, noSize, &pixels, &why);
      EXPECT_EQ(taken, c.taken) << why;
    };
    read();
    std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 400; i++) read();
    std::size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 64 * 1024) << "held " << after - before << " bytes more";
  }
}

// An index past the palette names no colour: the file is refused with the
// pixel, its index and the palette's size.
TEST(PngFiles, RefusesAnIndexPastThePalette) {
  std::string dir = makeTempDir("png-index");
  struct Case {
    Bytes indices;
    std::string refusal;  // "" when read
  } cases[] = {{{0, 1, 1}, ""},
               {{0, 1, 2}, "pixel (2, 0) is entry 2 of a palette of 2"},
               {{5, 0, 0}, "pixel (0, 0) is entry 5 of a palette of 2"}};
  for (const Case &c : cases) {
    std::string path = dir + "/indexed.png";
    writeFileBytes(path, indexedRowPng(kTwoColours, c.indices));
    PngPixels pixels;
    std::string error;
    bool read = readPng(path, anySize, &pixels, &error);
    EXPECT_EQ(read, c.refusal.empty()) << error;
    if (!read) {
      EXPECT_EQ(error, path + ": " + c.refusal);
      continue;
    }
    EXPECT_EQ(pixels.rgba, (Bytes{0, 0, 0, 255, 0x12, 0x34, 0x56, 255, 0x12, 0x34, 0x56, 255}));
  }
}

}  // namespace

// pelview's PNG files in this process: what writePng refuses and what it
// writes reads back, and readPng gives back libpng's state on every way
// out, whether the file is taken, refused by its size or damaged.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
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

TEST(PngFiles, WritesEveryImageOfPixelsAndRefusesOneOfNone) {
  std::string dir = makeTempDir("png-sizes");
  struct Case {
    int width, height;
    bool written;
  } cases[] = {{1, 1, true}, {1, 3, true}, {3, 1, true}, {0, 5, false},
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
  }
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

}  // namespace

// The planar encoder: its bodies decode back to exactly the picture from
// any plane table, consuming exactly the body, and it picks the short codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fixture.h"
#include "pelmor.h"

namespace {

struct Table {
  std::unique_ptr<std::uint8_t[]> entries{new std::uint8_t[kPlaneTableEntries]};
  std::uint8_t *get() { return entries.get(); }
};

// A table as an earlier picture may have left it: every entry `fill`, or
// (fill < 0) noise.
void prefill(Table &table, int fill) {
  unsigned state = 12345;
  for (int i = 0; i < kPlaneTableEntries; i++) {
    state = state * 1103515245u + 12345u;
    table.get()[i] = static_cast<std::uint8_t>(fill >= 0 ? fill : static_cast<int>(state >> 16));
  }
}

// Decodes `body` from a table prefilled with `fill`; the body must be used
// up exactly and give back `picture`.
void expectRoundTrip(const Bytes &picture, int byteWidth, int lineCount, const Bytes &body,
                     int fill) {
  Table table;
  prefill(table, fill);
  DecodedBody decoded = decodeBody(body.data(), body.size(), byteWidth, lineCount, table.get());
  ASSERT_FALSE(decoded.ended);
  EXPECT_EQ(decoded.used, body.size()) << "the body holds bytes no code needs";
  EXPECT_TRUE(decoded.picture == picture) << byteWidth << " by " << lineCount << ", fill " << fill;
}

Bytes picturePixels(int byteWidth, int lineCount, int kind, unsigned seed) {
  Bytes full = blankFullGrid();
  drawPattern(full.data(), byteWidth, lineCount, kind, seed);
  full.resize(pixelAt(0, lineCount, kPixelsPerByte * byteWidth));
  return full;
}

TEST(PlanarEncoder, DecodesBackFromAnyTable) {
  struct Size {
    int byteWidth, lineCount;
  };
  const Size sizes[] = {{1, 1}, {2, 5}, {3, 9}, {1, 200}, {80, 1}, {80, 200}, {17, 33}};
  for (const Size &size : sizes)
    for (int kind = 0; kind < 12; kind++) {
      Bytes picture = picturePixels(size.byteWidth, size.lineCount, kind, 7u + kind);
      Bytes body = sourceBody(picture.data(), size.byteWidth, size.lineCount);
      for (int fill : {0x00, 0xFF, 0x5A, -1})
        expectRoundTrip(picture, size.byteWidth, size.lineCount, body, fill);
    }
}

TEST(PlanarEncoder, EmptyPicturesHaveEmptyBodies) {
  Bytes none;
  EXPECT_TRUE(sourceBody(none.data(), 0, 200).empty());
  EXPECT_TRUE(sourceBody(none.data(), 80, 0).empty());
}

// Plane bytes for a picture of byteWidth bytes: every pixel's colour from
// its three plane bytes, as the codes below are easier to read so.
Bytes fromPlanes(int byteWidth, int lineCount,
                 const std::vector<std::vector<std::vector<int>>> &planes) {
  int width = kPixelsPerByte * byteWidth;
  Bytes picture(pixelAt(0, lineCount, width), kBaseColor);
  for (int y = 0; y < lineCount; y++)
    for (int p = 0; p < kPlanes; p++)
      for (int x = 0; x < byteWidth; x++)
        for (int k = 0; k < kPixelsPerByte; k++)
          if (planes[static_cast<std::size_t>(y)][static_cast<std::size_t>(p)]
                    [static_cast<std::size_t>(x)] &
              (0x80 >> k))
            picture[pixelAt(kPixelsPerByte * x + k, y, width)] |= static_cast<std::uint8_t>(1 << p);
  return picture;
}

TEST(PlanarEncoder, PicksTheShortCodes) {
  using Planes = std::vector<std::vector<std::vector<int>>>;
  struct Case {
    const char *shows;
    int byteWidth;
    Planes planes;  // row, plane, byte column
    Bytes body;
  };
  std::vector<int> eighty(80, 0x05);
  std::vector<int> zeros80(80, 0);
  const Case cases[] = {
      {"a literal stands for itself; a byte below 16 is a short run of one", 2,
       {{{0x81, 0x0F}, {0, 0}, {0, 0}}},
       {0x81, 0x01, 0x0F, 0x02, 0x00, 0x02, 0x00}},
      {"seven alike are a short run, eight a long one", 15,
       {{{1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, std::vector<int>(15, 0x20),
         std::vector<int>(15, 0x20)}},
       {0x07, 0x01, 0x00, 0x08, 0x02, 0x00, 0x0F, 0x20, 0x0F, 0x8F}},
      {"a plane equal to plane 0 or plane 1 is a plane copy", 3,
       {{{0x81, 0x42, 0x24}, {0x81, 0x42, 0x24}, {0x11, 0x22, 0x33}}},
       {0x81, 0x42, 0x24, 0x0F, 0x03, 0x11, 0x22, 0x33}},
      {"a full row of one byte is one long run", 80, {{eighty, zeros80, zeros80}},
       {0x00, 0x50, 0x05, 0x00, 0x50, 0x00, 0x0F, 0xD0}},
  };
  for (const Case &c : cases) {
    int lines = static_cast<int>(c.planes.size());
    Bytes picture = fromPlanes(c.byteWidth, lines, c.planes);
    Bytes body = sourceBody(picture.data(), c.byteWidth, lines);
    EXPECT_EQ(body, c.body) << c.shows;
    expectRoundTrip(picture, c.byteWidth, lines, body, -1);
  }
}

// A reference run takes entry (x + 1, y - 4): the encoder uses it from
// row 4 on, and never at the last byte column, where it would read
// outside the picture.
TEST(PlanarEncoder, ReferenceRunsStayInsideThePicture) {
  using Planes = std::vector<std::vector<std::vector<int>>>;
  // Plane 0: row 0 is 40 C0 C0 C0 and row 4 C0 C0 C0 C0, so one short
  // reference run (0A, four entries) reads entry (1, 0) and covers the
  // row; planes 1 and 2 of row 4 hold 77s, which row 0 does not.
  Planes planes(5, {{0x33, 0x33, 0x33, 0x33}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  planes[0][0] = {0x40, 0xC0, 0xC0, 0xC0};
  planes[4] = {{0xC0, 0xC0, 0xC0, 0xC0}, {0x77, 0x77, 0x77, 0x77}, {0x77, 0x77, 0x77, 0x77}};
  Bytes picture = fromPlanes(4, 5, planes);
  Bytes body = sourceBody(picture.data(), 4, 5);
  Bytes row4(body.end() - 5, body.end());
  EXPECT_EQ(row4, (Bytes{0x0A, 0x04, 0x77, 0x04, 0x77}));
  for (int fill : {0x00, 0xC0, -1}) expectRoundTrip(picture, 4, 5, body, fill);

  // The last byte column alone never starts one: its reference entry lies
  // outside the picture.  Row 4 is 11 11 11 C0 with C0 right of row 0's
  // end in every table; the C0 stays a literal.
  planes[4][0] = {0x11, 0x11, 0x11, 0xC0};
  Bytes last = fromPlanes(4, 5, planes);
  Bytes lastBody = sourceBody(last.data(), 4, 5);
  Bytes lastRow4(lastBody.end() - 7, lastBody.end());
  EXPECT_EQ(lastRow4, (Bytes{0x03, 0x11, 0xC0, 0x04, 0x77, 0x04, 0x77}));

  // Rows 0 to 3 never use one, though the table below them may hold the
  // very bytes: a reference there reads row 196 + y of an earlier picture.
  Planes flat(4, {{0x20, 0x20}, {0x20, 0x20}, {0x20, 0x20}});
  Bytes top = fromPlanes(2, 4, flat);
  Bytes topBody = sourceBody(top.data(), 2, 4);
  for (std::uint8_t b : topBody) EXPECT_FALSE(b >= 8 && b <= 14) << "a short reference run";
}

TEST(PlanarEncoder, NoCodeRunsPastTheRowsEnd) {
  // A table that holds 0xEE past the picture's columns keeps it there.
  Table table;
  prefill(table, 0xEE);
  Bytes picture = picturePixels(3, 20, 2, 1);  // stripes: long runs
  Bytes body = sourceBody(picture.data(), 3, 20);
  decodeBody(body.data(), body.size(), 3, 20, table.get());
  for (int y = 0; y < 20; y++)
    for (int p = 0; p < kPlanes; p++)
      for (int x = 3; x < kMaxByteColumns; x++)
        ASSERT_EQ(table.get()[planeEntry(x, y, p)], 0xEE) << x << ", " << y << ", " << p;
}

}  // namespace

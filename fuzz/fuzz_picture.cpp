// Fuzz target: the whole picture path of pelmor on one source body.
//
//   input byte  meaning
//   0           byteWidth, taken modulo 81 (0..80)
//   1           lineCount, taken modulo 201 (0..200)
//   2           bit 0: edgeFix
//   3           the value every plane table entry holds before decoding
//   4..         the source body
//
// The body becomes record 0 of a one-picture archive that ends where the
// body ends, and the walk converts it with convertPicture, exactly as the
// driver does, until the rows are done or the body ends.  Beside it the
// stages run one at a time over the same body (decode, then halve), from a
// plane table with the same fill.  Whatever the body holds, the walk must
// stop where the stages stop, never reading past the body; every decoded
// and halved pixel must be a colour 8 to 15; and the packed rows must unpack
// with the checking unpacker to exactly the halved rows, using every byte of
// themselves.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "target_archive.h"

namespace {

constexpr int kControlBytes = 4;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "fuzz_picture: %s\n", what);
  std::abort();
}

bool allColors(const Bytes &pixels) {
  return std::all_of(pixels.begin(), pixels.end(),
                     [](int v) { return v >= kBaseColor && v <= kBaseColor + 7; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < kControlBytes) return 0;
  int byteWidth = data[0] % (kMaxByteColumns + 1);
  int lineCount = data[1] % (kGridRows + 1);
  bool edgeFix = data[2] & 1;
  int tableFill = data[3];
  int halfWidth = kHalfPixelsPerByte * byteWidth;

  // The archive in a buffer of its own exact size, ending with the body:
  // the sanitizer reports any read past it.  Entry 1 only ends record 0.
  Bytes body(data + kControlBytes, data + size);
  const Bytes archive = buildArchive(
      {kFirstRecordSector, kFirstRecordSector + 1, 0},
      {{kFirstRecordSector, sourceRecord(kScreenBase, byteWidth, lineCount, body)}});
  const long long bodyStart = sectorStart(kFirstRecordSector) + kSourceHeaderSize;

  // The stages one at a time: the rows the conversion must give.
  static PlaneTable table;
  std::fill(std::begin(table), std::end(table), tableFill);
  DecodedBody decoded = decodeBody(body.data(), body.size(), byteWidth, lineCount, table);
  Bytes halved = halvePicture(decoded.picture.data(), kPixelsPerByte * byteWidth, decoded.rows,
                              edgeFix);
  if (!allColors(decoded.picture)) fail("a decoded pixel holds no colour");
  if (!allColors(halved)) fail("a half-width pixel holds no colour");

  // The driver's walk and buffers.
  static ByteReader in;
  static ArchiveWalk walk;
  openMemoryReader(in, archive.data(), archive.size());
  if (beginWalk(walk, in, static_cast<long long>(archive.size()), 0) != kWalkReady ||
      nextPicture(walk) != kWalkPicture)
    fail("the one-picture archive does not walk");
  std::fill(std::begin(walk.table), std::end(walk.table), tableFill);
  bool whole = false;
  Bytes packed = writtenBytes([&](ByteWriter &out) { whole = convertPicture(walk, out, edgeFix); });
  if (readerPosition(in) > static_cast<long long>(archive.size()))
    fail("the decoder read past the body");
  if (whole == decoded.ended || walk.row != decoded.rows)
    fail("the walk and the decoder stop at different rows");
  if (whole && readerPosition(in) - bodyStart != static_cast<long long>(decoded.used))
    fail("the walk and the decoder read different lengths of body");

  PackedPictureHeader header = readPackedHeader(packed.data());
  if (header.width != halfWidth || header.height != lineCount)
    fail("the packed header states another size");
  std::size_t packedBody = packed.size() - kPackedHeaderSize;
  Bytes unpacked(halved.size() + 1, 0);
  std::size_t consumed = 0;
  UnpackResult result = unpackPackedPicture(packed.data() + kPackedHeaderSize, packedBody,
                                            halfWidth, decoded.rows, unpacked.data(), &consumed);
  if (result != kUnpackOk) {
    std::fprintf(stderr, "fuzz_picture: packed body does not unpack: %s\n",
                 unpackResultText(result));
    std::abort();
  }
  if (consumed != packedBody) {
    std::fprintf(stderr, "fuzz_picture: unpacking used %zu of %zu packed bytes\n", consumed,
                 packedBody);
    std::abort();
  }
  if (unpacked.back() != 0 || !std::equal(halved.begin(), halved.end(), unpacked.begin()))
    fail("the packed rows do not unpack to the halved rows");
  return 0;
}

// Fuzz target: the unpacker of packed picture bodies, on arbitrary bytes.
//
//   input bytes  meaning
//   0..1         width, 16-bit little endian, signed (as a header field is read)
//   2..3         height, the same
//   4..          the body
//
// The unpacker must stay inside the body and the picture whatever they
// hold, say how many body bytes its rows took (never more than there are),
// and write only the picture's pixels.  When it accepts a body, the picture
// holds colours 8 to 15 only, and packing that picture again gives a body
// that unpacks to the same picture: the two directions agree on every
// picture the unpacker can produce.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "pelmor.h"

namespace {

constexpr int kControlBytes = 4;
constexpr std::uint8_t kUntouched = 0;  // no colour: the unpacker never writes it
constexpr std::size_t kPicturePixels = static_cast<std::size_t>(kMaxTargetColumns) * kGridRows;

int signed16(const std::uint8_t *p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

// Pixels past the picture's area must be untouched whatever the result;
// inside it an accepted body leaves colours only.  The untouched rest is
// compared in one go: a byte loop over all 64,000 pixels of every input
// would cost the fuzzer most of its speed.
void checkPixels(const std::uint8_t *pixels, std::size_t area, bool accepted) {
  static const std::uint8_t untouched[kPicturePixels] = {};
  auto fail = [&](std::size_t i) {
    std::fprintf(stderr, "fuzz_unpack: pixel %zu holds %d (picture of %zu pixels%s)\n", i,
                 pixels[i], area, accepted ? ", accepted" : "");
    std::abort();
  };
  for (std::size_t i = 0; accepted && i < area; i++)
    if (pixels[i] < kBaseColor || pixels[i] > kBaseColor + 7) fail(i);
  if (std::memcmp(pixels + area, untouched, kPicturePixels - area) != 0)
    for (std::size_t i = area; i < kPicturePixels; i++)
      if (pixels[i] != kUntouched) fail(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < kControlBytes) return 0;
  int width = signed16(data);
  int height = signed16(data + 2);
  // The body in a buffer of its own exact size, so that a read past its end
  // is reported rather than landing in the rest of the fuzzer's input.
  std::vector<std::uint8_t> body(data + kControlBytes, data + size);
  static std::uint8_t pixels[kPicturePixels];
  static std::uint8_t again[kPicturePixels];
  std::memset(pixels, kUntouched, sizeof pixels);
  std::memset(again, kUntouched, sizeof again);

  std::size_t consumed = 0;
  UnpackResult result =
      unpackPackedPicture(body.data(), body.size(), width, height, pixels, &consumed);
  if (consumed > body.size()) {
    std::fprintf(stderr, "fuzz_unpack: %zu bytes consumed of a %zu-byte body\n", consumed,
                 body.size());
    std::abort();
  }
  bool accepted = result == kUnpackOk;
  // A picture too large is refused before anything is written.
  bool tooLarge = result == kUnpackTooLarge;
  std::size_t area = tooLarge || width <= 0 || height <= 0 ? 0 : pixelAt(0, height, width);
  checkPixels(pixels, area, accepted);
  if (!accepted) return 0;

  std::vector<std::uint8_t> packed = packToBytes(pixels, width, height);
  std::size_t againConsumed = 0;
  UnpackResult againResult =
      unpackPackedPicture(packed.data(), packed.size(), width, height, again, &againConsumed);
  if (againResult != kUnpackOk || againConsumed != packed.size() ||
      std::memcmp(again, pixels, sizeof pixels) != 0) {
    std::fprintf(stderr, "fuzz_unpack: repacked picture (%d by %d) does not unpack to itself: %s\n",
                 width, height, unpackResultText(againResult));
    std::abort();
  }
  return 0;
}

// tavisk, run as a whole program: input byte i belongs at 0xD0FC + i and the
// output is the patched 640-byte image of 0xD100..0xD37F.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kLoadAddress = 0xD0FC;
constexpr int kImageStart = 0xD100;
constexpr std::size_t kImageSize = 640;

struct PatchByte {
  int address;
  std::uint8_t byte;
};

constexpr PatchByte kPatches[] = {
    {0xD11C, 0x09}, {0xD11D, 0xD7}, {0xD141, 0xC3}, {0xD142, 0x03},
    {0xD143, 0xD7}, {0xD2B5, 0x09}, {0xD2B6, 0xD7},
};

// Distinct neighbouring bytes, so a shifted or dropped copy shows.
Bytes patterned(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
  return bytes;
}

const PatchByte *patchAt(std::size_t imageOffset) {
  for (const PatchByte &patch : kPatches)
    if (static_cast<std::size_t>(patch.address - kImageStart) == imageOffset) return &patch;
  return nullptr;
}

ProcessResult tavisk(const std::vector<std::string> &args) {
  std::vector<std::string> argv{TAVISK_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}

bool isEmptyDir(const std::string &dir) { return std::filesystem::is_empty(dir); }

// --- the image ------------------------------------------------------------

struct LengthCase {
  std::size_t inputLength;
  std::size_t copied;          // image bytes taken from the input
  std::size_t patchesReached;  // patch addresses the input reaches
};

class ImageByLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ImageByLength, CopiesPatchesAndZeroFills) {
  const LengthCase c = GetParam();
  const std::string dir = makeTempDir("tavisk-len");
  const Bytes input = patterned(c.inputLength);
  writeFileBytes(dir + "/in.bin", input);

  ProcessResult r = tavisk({dir + "/in.bin", dir + "/out.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  const Bytes image = readFileBytes(dir + "/out.bin");
  ASSERT_EQ(image.size(), kImageSize);

  std::size_t patchesHolding = 0;
  for (std::size_t k = 0; k < kImageSize; ++k) {
    const PatchByte *patch = patchAt(k);
    if (k >= c.copied) {
      EXPECT_EQ(image[k], 0) << "zero tail at image offset " << k;
    } else if (patch != nullptr) {
      EXPECT_EQ(image[k], patch->byte) << "patch at 0x" << std::hex << patch->address;
    } else {
      EXPECT_EQ(image[k], input[k + (kImageStart - kLoadAddress)]) << "copy at image offset " << k;
    }
    if (patch != nullptr && image[k] == patch->byte) ++patchesHolding;
  }
  EXPECT_EQ(patchesHolding, c.patchesReached);
}

// 4 header bytes, then 611 copied (0xD100..0xD362); 615 is the first input
// length with nothing left to copy. The patches sit at image offsets
// 0x1C, 0x1D, 0x41..0x43 and 0x1B5, 0x1B6.
INSTANTIATE_TEST_SUITE_P(Lengths, ImageByLength,
                         testing::Values(LengthCase{0, 0, 0}, LengthCase{3, 0, 0},
                                         LengthCase{4, 0, 0}, LengthCase{40, 36, 2},
                                         LengthCase{614, 610, 7}, LengthCase{615, 611, 7},
                                         LengthCase{616, 611, 7}, LengthCase{1000, 611, 7}),
                         [](const testing::TestParamInfo<LengthCase> &info) {
                           return "Length" + std::to_string(info.param.inputLength);
                         });

// The patch bytes do not depend on what they replace, including the bytes
// themselves; everything else is copied untouched.
TEST(TaviskPatches, ReplaceWhateverIsThere) {
  struct Case {
    const char *name;
    Bytes input;
  };
  Bytes alreadyPatched = patterned(615);
  for (const PatchByte &patch : kPatches) alreadyPatched[patch.address - kLoadAddress] = patch.byte;
  const Case cases[] = {
      {"already patched", alreadyPatched},
      {"all zero", Bytes(615, 0x00)},
      {"all ones", Bytes(615, 0xFF)},
  };

  const std::string dir = makeTempDir("tavisk-patch");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(dir + "/in.bin", c.input);
    ProcessResult r = tavisk({dir + "/in.bin", dir + "/out.bin"});
    ASSERT_EQ(r.status, 0) << r.err;

    Bytes expected(c.input.begin() + (kImageStart - kLoadAddress), c.input.end());
    for (const PatchByte &patch : kPatches) expected[patch.address - kImageStart] = patch.byte;
    expected.resize(kImageSize, 0);
    EXPECT_EQ(readFileBytes(dir + "/out.bin"), expected);
  }
}

// --- refusals -------------------------------------------------------------

TEST(TaviskErrors, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  const std::string dir = makeTempDir("tavisk-usage");
  const std::string in = dir + "/in.bin";
  const std::string out = dir + "/out.bin";
  const std::vector<std::vector<std::string>> argLists = {{}, {out}, {in, out, dir + "/extra.bin"}};

  for (const auto &args : argLists) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProcessResult r = tavisk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: tavisk infile outfile\n");
    EXPECT_TRUE(isEmptyDir(dir));
  }
}

TEST(TaviskErrors, MissingInputCreatesNoOutput) {
  const std::string dir = makeTempDir("tavisk-missing");
  const std::string in = dir + "/absent.bin";
  ProcessResult r = tavisk({in, dir + "/out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(in), std::string::npos) << r.err;
  EXPECT_TRUE(isEmptyDir(dir));
}

TEST(TaviskErrors, UnreadableInputIsReported) {
  // A folder opens for reading but fails on the first read.
  const std::string dir = makeTempDir("tavisk-read");
  const std::string in = dir + "/folder";
  std::filesystem::create_directory(in);
  ProcessResult r = tavisk({in, dir + "/out.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tavisk: " + in + ": read error: "), std::string::npos) << r.err;
}

TEST(TaviskErrors, FullDeviceIsAWriteError) {
  if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string dir = makeTempDir("tavisk-full");
  writeFileBytes(dir + "/in.bin", patterned(1000));
  ProcessResult r = tavisk({dir + "/in.bin", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tavisk: /dev/full: write error: "), std::string::npos) << r.err;
}

TEST(TaviskErrors, RefusesToWriteOverItsInput) {
  const std::string dir = makeTempDir("tavisk-same");
  const std::string in = dir + "/in.bin";
  const Bytes input = patterned(700);
  writeFileBytes(in, input);
  const std::string link = dir + "/link.bin";
  ASSERT_EQ(symlink("in.bin", link.c_str()), 0);

  const std::string outputs[] = {in, dir + "/./in.bin", link};
  for (const std::string &out : outputs) {
    SCOPED_TRACE(out);
    ProcessResult r = tavisk({in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(in), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
    EXPECT_EQ(readFileBytes(in), input);
  }
}

}  // namespace

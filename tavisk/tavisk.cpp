// tavisk: writes the patched memory image that a file loaded at 0xD0FC
// leaves in 0xD100..0xD37F.
//
// Input byte i belongs at address 0xD0FC + i:
//
//   address          input bytes   in the image
//   0xD0FC..0xD0FF   0..3          header, dropped
//   0xD100..0xD362   4..614        copied, with the patches below applied
//   0xD363..0xD37F   615..         ignored (reading stops at byte 615); zeros
//
// The output is always the 640-byte image of 0xD100..0xD37F: copied bytes
// first, then zeros up to 0xD380 (for the rest of the copy range when the
// input is short, and for 0xD363..0xD37F always).
//
// Patches, applied to copied bytes only (addresses the input never reaches
// stay zero):
//
//   0xD11C..0xD11D   09 D7
//   0xD141..0xD143   C3 03 D7
//   0xD2B5..0xD2B6   09 D7

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr int kHeaderStart = 0xD0FC;  // address of the first input byte
constexpr int kImageStart = 0xD100;   // first address in the image
constexpr int kCopyEnd = 0xD363;      // first address not taken from the input
constexpr int kImageEnd = 0xD380;     // one past the last address in the image

struct Patch {
  int address;
  int byte;
};

constexpr Patch kPatches[] = {
    {0xD11C, 0x09}, {0xD11D, 0xD7}, {0xD141, 0xC3}, {0xD142, 0x03},
    {0xD143, 0xD7}, {0xD2B5, 0x09}, {0xD2B6, 0xD7},
};

[[noreturn]] void usage() {
  std::fputs("Usage: tavisk infile outfile\n", stderr);
  std::exit(1);
}

// Every failure ends here with status 1. Without a problem the message is
// perror's "FILE: reason" (used when a file cannot be opened); otherwise it
// is "tavisk: FILE: PROBLEM: DETAIL".
[[noreturn]] void fail(const char *file, const char *problem = nullptr,
                       const char *detail = nullptr) {
  if (problem == nullptr)
    std::perror(file);
  else
    std::fprintf(stderr, "tavisk: %s: %s: %s\n", file, problem, detail);
  std::exit(1);
}

int patchedByte(int address, int byte) {
  for (const Patch &patch : kPatches)
    if (patch.address == address) return patch.byte;
  return byte;
}

// Copies the image part of the input and returns the address reached.
// Reading stops at kCopyEnd: a longer input is not read to its end.
int copyImage(std::FILE *in, std::FILE *out) {
  int address = kHeaderStart;
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (address >= kCopyEnd) break;
    if (address >= kImageStart) std::fputc(patchedByte(address, c), out);
    ++address;
  }
  return address;
}

// Zeros from `address` to the end of the image. An input that ends inside
// its header has copied nothing, so the fill starts at the image's start and
// the image keeps its size.
void fillZeros(int address, std::FILE *out) {
  if (address < kImageStart) address = kImageStart;
  for (; address < kImageEnd; ++address) std::fputc(0, out);
}

// Writing the image over its own input would destroy it before it is read.
void refuseSameFile(const char *inName, const char *outName) {
  std::error_code ec;
  if (std::filesystem::equivalent(inName, outName, ec))
    fail(outName, "same file as the input", inName);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) usage();
  const char *inName = argv[1];
  const char *outName = argv[2];

  std::FILE *in = std::fopen(inName, "rb");
  if (in == nullptr) fail(inName);
  refuseSameFile(inName, outName);
  std::FILE *out = std::fopen(outName, "wb");
  if (out == nullptr) fail(outName);

  int address = copyImage(in, out);
  if (std::ferror(in)) fail(inName, "read error", std::strerror(errno));
  fillZeros(address, out);

  if (std::ferror(out) || std::fflush(out) != 0)
    fail(outName, "write error", std::strerror(errno));
  std::fclose(in);
  if (std::fclose(out) != 0) fail(outName, "write error", std::strerror(errno));
  return 0;
}

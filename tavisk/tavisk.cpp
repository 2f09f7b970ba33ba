// tavisk: writes the patched memory image that a file loaded at 0xD0FC
// leaves in 0xD100..0xD37F.
//
// Input byte i belongs at address 0xD0FC + i:
//
//   address          input bytes   in the image
//   0xD0FC..0xD0FF   0..3          header, dropped
//   0xD100..0xD362   4..614        copied, with the patches below applied
//   0xD363..0xD37F   615..         ignored (reading stops after byte 615); zeros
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
//
// Byte 615 is read only to tell that the input holds more than the image
// takes.  Two inputs give an image that may not be what was meant, and get
// a note on standard error (the status stays 0):
//
//   input length   note
//   0 to 3         the header is not whole: the image is all zero
//   616 or more    only bytes 0..614 are used
//
// The image is made in memory and written with the safe output module: a
// run that fails leaves the output name as it was.  The name "-" is
// standard output, which gets the same 640 bytes; any other name that
// begins with '-' is refused, as it was most likely meant as an option.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "safe_output.h"

namespace {

constexpr int kHeaderStart = 0xD0FC;                  // address of the first input byte
constexpr int kImageStart = 0xD100;                   // first address in the image
constexpr int kCopyEnd = 0xD363;                      // first address not taken from the input
constexpr int kImageEnd = 0xD380;                     // one past the last address in the image
constexpr int kInputBytes = kCopyEnd - kHeaderStart;  // the most that is used
constexpr int kReadBytes = kInputBytes + 1;           // one more tells there is more
constexpr int kHeaderBytes = kImageStart - kHeaderStart;
constexpr int kImageBytes = kImageEnd - kImageStart;

struct Patch {
  int address;
  int byte;
};

constexpr Patch kPatches[] = {
    {0xD11C, 0x09}, {0xD11D, 0xD7}, {0xD141, 0xC3}, {0xD142, 0x03},
    {0xD143, 0xD7}, {0xD2B5, 0x09}, {0xD2B6, 0xD7},
};

constexpr char kUsage[] = "Usage: tavisk infile outfile\n";

constexpr char kHelp[] =
    "tavisk turns a headed data file, whose byte i belongs at address 0xD0FC + i,\n"
    "into the 640-byte memory image of 0xD100 to 0xD37F: the 4-byte header\n"
    "dropped, the bytes for 0xD100 to 0xD362 copied with seven of them patched,\n"
    "zero bytes for the rest.\n"
    "\n"
    "Usage: tavisk infile outfile\n"
    "\n"
    "  infile   the headed data file.\n"
    "  outfile  the image, not the same file as infile; written in full or not\n"
    "           at all (a failed run leaves it as it was).  - is standard output.\n"
    "\n"
    "tavisk has no tovel mode; that word belongs to pelmor.\n"
    "\n"
    "Example: tavisk loader.bin loader.img\n"
    "\n"
    "Status 0 after a complete run, 1 on any error; see man tavisk.\n";

// A misuse: one line that says what is wrong, then the usage line.
[[noreturn, gnu::format(printf, 1, 2)]] void usage(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("tavisk: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::fputs(kUsage, stderr);
  std::exit(1);
}

[[noreturn]] void help() {
  std::fputs(kHelp, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tavisk: standard output: write error: %s\n", std::strerror(errno));
    std::exit(1);
  }
  std::exit(0);
}

// Every failure ends with status 1. Here, without a problem the message is
// perror's "FILE: reason" (used when the input cannot be opened); otherwise
// it is "tavisk: FILE: PROBLEM: DETAIL", the form of the output's messages
// too.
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

// Reads the input up to kCopyEnd and one byte past it (a longer input is
// not read to its end) and returns how many bytes there were, at most
// kReadBytes.
int readInput(int fd, const char *name, std::uint8_t *input) {
  int done = 0;
  while (done < kReadBytes) {
    ssize_t n = read(fd, input + done, static_cast<std::size_t>(kReadBytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(name, "read error", std::strerror(errno));
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

// The image of 0xD100..0xD37F: the copied bytes, patched, then zeros. An
// input that ends inside its header has copied nothing, and patch
// addresses that the input does not reach stay zero.
void makeImage(const std::uint8_t *input, int length, std::uint8_t *image) {
  std::memset(image, 0, kImageBytes);
  for (int address = kImageStart; address < kHeaderStart + length && address < kCopyEnd; ++address)
    image[address - kImageStart] =
        static_cast<std::uint8_t>(patchedByte(address, input[address - kHeaderStart]));
}

// Replacing the input by its own image would lose it.  Worded as pelmor
// words it.
void refuseSameFile(const char *inName, const char *outName) {
  std::error_code ec;
  if (std::filesystem::equivalent(inName, outName, ec)) {
    std::fprintf(stderr, "tavisk: %s and %s are the same file\n", inName, outName);
    std::exit(1);
  }
}

// The same for standard output: a file redirected there may be the input
// (`>>` keeps it).  Only a regular file counts; /dev/null is no input lost.
void refuseStandardOutputIsInput(int in, const char *inName) {
  struct stat input, output;
  if (fstat(in, &input) == 0 && fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(input.st_mode) &&
      input.st_dev == output.st_dev && input.st_ino == output.st_ino) {
    std::fprintf(stderr, "tavisk: %s and standard output are the same file\n", inName);
    std::exit(1);
  }
}

// The image on standard output: the 640 bytes as a file gets them, through
// short writes and interruptions, written where the descriptor stands.
// There is no name to replace, so no temporary file.  A standard output
// that was closed when the run began is /dev/null by now
// (protectStandardStreams), where the image would be lost without a word.
void writeStandardOutput(const std::uint8_t *image, std::size_t size, bool wasOpen) {
  const char *name = "standard output";
  if (!wasOpen) fail(name, "write error", std::strerror(EBADF));
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, image, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(name, "write error", std::strerror(errno));
    if (n == 0) fail(name, "write error", std::strerror(EIO));
    image += n;
    size -= static_cast<std::size_t>(n);
  }
  if (close(STDOUT_FILENO) != 0) fail(name, "write error", std::strerror(errno));
}

// What the image leaves out of a complete run's input, said once it is
// written.
void noteWhatWasUsed(const char *inName, int length) {
  if (length < kHeaderBytes)
    std::fprintf(stderr,
                 "tavisk: %s is shorter than its %d-byte header; the image is all zero\n",
                 inName, kHeaderBytes);
  else if (length > kInputBytes)
    std::fprintf(stderr, "tavisk: only the first %d bytes of %s are used\n", kInputBytes, inName);
}

}  // namespace

int main(int argc, char **argv) {
  // Seen before protectStandardStreams puts /dev/null in a closed one's place.
  bool standardOutputOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
  protectStandardStreams();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) help();
  if (argc == 2 && argv[1][0] == '-')
    usage("'%s' is no option (tavisk --help shows the help)", argv[1]);
  if (argc != 3) usage("%d argument%s given, 2 expected", argc - 1, argc == 2 ? "" : "s");
  const char *inName = argv[1];
  const char *outName = argv[2];
  bool toStandardOutput = std::strcmp(outName, "-") == 0;
  if (outName[0] == '-' && !toStandardOutput)
    usage("'%s' as output looks like an option; write ./%s for a file of that name", outName,
          outName);

  int in = open(inName, O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(inName);
  if (toStandardOutput)
    refuseStandardOutputIsInput(in, inName);
  else
    refuseSameFile(inName, outName);
  std::uint8_t input[kReadBytes];
  int length = readInput(in, inName, input);
  close(in);

  std::uint8_t image[kImageBytes];
  makeImage(input, length, image);
  char message[kMessageBytes];
  if (toStandardOutput) {
    writeStandardOutput(image, sizeof image, standardOutputOpen);
  } else if (!writeWholeOutput(outName, kFollowLinks, image, sizeof image, message,
                               sizeof message)) {
    std::fprintf(stderr, "tavisk: %s\n", message);
    std::exit(1);
  }
  noteWhatWasUsed(inName, length);
  return 0;
}

// tavisk, run as a whole program: input byte i belongs at 0xD0FC + i and the
// output is the patched 640-byte image of 0xD100..0xD37F.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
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

// The image tavisk makes of `input`.
Bytes imageOf(const Bytes &input) {
  Bytes image(kImageSize, 0);
  for (std::size_t k = 0; k < kImageSize && k + 4 < input.size() && k < 611; ++k) {
    const PatchByte *patch = patchAt(k);
    image[k] = patch != nullptr ? patch->byte : input[k + 4];
  }
  return image;
}

// Every entry of a folder: a file's bytes, a link's target, "<fifo>".
std::map<std::string, std::string> folderContent(const std::string &dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> content;
  for (const fs::directory_entry &item : fs::recursive_directory_iterator(dir)) {
    std::string name = item.path().string().substr(dir.size() + 1);
    if (item.is_symlink()) {
      content[name] = "-> " + fs::read_symlink(item.path()).string();
    } else if (item.is_regular_file()) {
      Bytes bytes = readFileBytes(item.path());
      content[name] = std::string(bytes.begin(), bytes.end());
    } else {
      content[name] = item.is_directory() ? "<folder>" : "<other>";
    }
  }
  return content;
}

std::string text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// "@" in arguments and messages stands for a case's own folder.
std::string expand(const std::string &pattern, const std::string &dir) {
  std::string result;
  for (char c : pattern) result += c == '@' ? dir : std::string(1, c);
  return result;
}

// True once the reader of the pipe that `feed` writes has taken every byte
// in it; false after 20 s.
bool takenFrom(int feed) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int unread = 1;
  while (ioctl(feed, FIONREAD, &unread) == 0 && unread > 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  return unread == 0;
}

// --- the image ------------------------------------------------------------

struct LengthCase {
  std::size_t inputLength;
  std::size_t copied;          // image bytes taken from the input
  std::size_t patchesReached;  // patch addresses the input reaches
  const char *note;            // standard error ("@" for the input's name)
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
  EXPECT_EQ(r.err, expand(c.note, dir + "/in.bin"));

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
// length with nothing left to copy, and 616 the first with a byte that is
// not used. The patches sit at image offsets 0x1C, 0x1D, 0x41..0x43 and
// 0x1B5, 0x1B6; an input of 32 bytes ends right before the first of them.
// Only an input that ends inside its header, or goes on past byte 614,
// gets a note.
constexpr char kNoHeader[] = "tavisk: @ is shorter than its 4-byte header; the image is all zero\n";
constexpr char kUnused[] = "tavisk: only the first 615 bytes of @ are used\n";
INSTANTIATE_TEST_SUITE_P(Lengths, ImageByLength,
                         testing::Values(LengthCase{0, 0, 0, kNoHeader},
                                         LengthCase{3, 0, 0, kNoHeader}, LengthCase{4, 0, 0, ""},
                                         LengthCase{32, 28, 0, ""}, LengthCase{40, 36, 2, ""},
                                         LengthCase{614, 610, 7, ""}, LengthCase{615, 611, 7, ""},
                                         LengthCase{616, 611, 7, kUnused},
                                         LengthCase{1000, 611, 7, kUnused}),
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

// Every misuse is refused before any output is made: one line, and but for
// an input that does not exist the usage line after it.  The runs start in
// the folder, so a file made under a name such as "-x" would show there.
TEST(TaviskErrors, WrongArgumentCountPrintsUsageAndTouchesNothing) {
  const std::string dir = makeTempDir("tavisk-usage");
  const std::string in = dir + "/in.bin";
  const std::string out = dir + "/out.bin";
  const std::string usage = "\nUsage: tavisk infile outfile\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "tavisk: 0 arguments given, 2 expected" + usage},
      {{out}, "tavisk: 1 argument given, 2 expected" + usage},
      {{"-h"}, "tavisk: '-h' is no option (tavisk --help shows the help)" + usage},
      {{"--version"}, "tavisk: '--version' is no option (tavisk --help shows the help)" + usage},
      // Two arguments: --help is then a file name.
      {{"--help", out}, "--help: No such file or directory\n"},
      {{in, out, dir + "/extra.bin"}, "tavisk: 3 arguments given, 2 expected" + usage},
      {{in, "-x"}, "tavisk: '-x' as output looks like an option; write ./-x for a file of that "
                   "name" + usage},
      {{in, "--help"}, "tavisk: '--help' as output looks like an option; write ./--help for a "
                       "file of that name" + usage},
  };

  const std::filesystem::path startedIn = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  for (const auto &[args, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ProcessResult r = tavisk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(isEmptyDir(dir));
  }
  std::filesystem::current_path(startedIn);
}

TEST(TaviskHelp, GoesToStandardOutput) {
  ProcessResult r = tavisk({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char *needle : {"Usage: tavisk infile outfile\n", "infile", "outfile", "0xD0FC",
                             "Example: tavisk ", "see man tavisk"})
    EXPECT_NE(r.out.find(needle), std::string::npos) << needle;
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
    EXPECT_EQ(r.err, "tavisk: " + in + " and " + out + " are the same file\n");
    EXPECT_EQ(readFileBytes(in), input);
  }
}

// --- the output ----------------------------------------------------------

const Bytes kOldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't', '\n'};

// Whatever ends a run early, the output name keeps its bytes and no
// temporary file is left beside it.  "@" stands for the case's folder.
TEST(TaviskOutput, FailedRunsLeaveTheOldOutput) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string message;  // part of standard error
    int limitResource = -1;
    rlim_t limit = 0;
  } cases[] = {
      {"usage error", {"@/in.bin", "@/out.bin", "@/extra.bin"},
       "tavisk: 3 arguments given, 2 expected\nUsage: tavisk infile outfile\n"},
      {"the output alone", {"@/out.bin"},
       "tavisk: 1 argument given, 2 expected\nUsage: tavisk infile outfile\n"},
      {"missing input", {"@/absent.bin", "@/out.bin"}, "@/absent.bin: No such file or directory"},
      {"input is a folder", {"@/sub", "@/out.bin"}, "tavisk: @/sub: read error: Is a directory"},
      {"input fails on read", {"/proc/self/mem", "@/out.bin"},
       "tavisk: /proc/self/mem: read error: Input/output error"},
      {"output is the input", {"@/out.bin", "@/out.bin"},
       "tavisk: @/out.bin and @/out.bin are the same file\n"},
      {"file-size limit", {"@/in.bin", "@/out.bin"},
       "tavisk: @/out.bin: write error: File too large", RLIMIT_FSIZE, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = makeTempDir("tavisk-kept");
    writeFileBytes(dir + "/in.bin", patterned(700));
    writeFileBytes(dir + "/out.bin", kOldOutput);
    std::filesystem::create_directory(dir + "/sub");
    const auto before = folderContent(dir);

    std::vector<std::string> argv{TAVISK_PATH};
    for (const std::string &arg : c.args) argv.push_back(expand(arg, dir));
    ProcessOptions options;
    options.limitResource = c.limitResource;
    options.limitValue = c.limit;
    ProcessResult r = runProcess(argv, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(expand(c.message, dir)), std::string::npos) << r.err;
    EXPECT_EQ(folderContent(dir), before);
  }
}

// Only the file that the name leads to is replaced: another hard link of
// it keeps the old bytes, a symbolic link stays a link, and the new file
// has the old one's mode.
TEST(TaviskOutput, ReplacesOnlyTheFileTheNameLeadsTo) {
  const Bytes input = patterned(640);
  const std::string image = text(imageOf(input));
  mode_t mask = umask(0);
  umask(mask);
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::string output;                                      // the name given
    std::string replaced;                                    // the file that gets the image
    mode_t mode;
  } cases[] = {
      {"a file of mode 0640", {}, "old.bin", "old.bin", 0640},
      {"a new file", {}, "new.bin", "new.bin", static_cast<mode_t>(0666 & ~mask)},
      {"a relative link into a folder", {{"link.bin", "sub/old.bin"}}, "link.bin", "sub/old.bin",
       0604},
      {"a dangling link", {{"link.bin", "sub/made.bin"}}, "link.bin", "sub/made.bin",
       static_cast<mode_t>(0666 & ~mask)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = makeTempDir("tavisk-replace");
    writeFileBytes(dir + "/in.bin", input);
    std::filesystem::create_directory(dir + "/sub");
    for (const char *old : {"/old.bin", "/sub/old.bin"}) {
      writeFileBytes(dir + old, kOldOutput);
      ASSERT_EQ(chmod((dir + old).c_str(), old[1] == 's' ? 0604 : 0640), 0);
    }
    std::filesystem::create_hard_link(dir + "/old.bin", dir + "/victim.bin");
    std::filesystem::create_hard_link(dir + "/sub/old.bin", dir + "/sub/victim.bin");
    for (const auto &[link, target] : c.links)
      std::filesystem::create_symlink(target, dir + "/" + link);
    auto expected = folderContent(dir);
    expected[c.replaced] = image;

    ProcessResult r = tavisk({dir + "/in.bin", dir + "/" + c.output});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(folderContent(dir), expected);
    struct stat status;
    ASSERT_EQ(stat((dir + "/" + c.replaced).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(status.st_nlink, 1u);
  }
}

// The input is a FIFO that gets part of its bytes; the run is ended by a
// signal while it waits for the rest.
TEST(TaviskOutput, ASignalInTheMiddleLeavesTheOldOutput) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const std::string dir = makeTempDir("tavisk-signal");
    writeFileBytes(dir + "/out.bin", kOldOutput);
    ASSERT_EQ(mkfifo((dir + "/in.fifo").c_str(), 0644), 0);
    const auto before = folderContent(dir);
    RunningProcess run = startProcess({TAVISK_PATH, dir + "/in.fifo", dir + "/out.bin"}, {});
    int feed = open((dir + "/in.fifo").c_str(), O_WRONLY);  // waits for tavisk to open it
    ASSERT_GE(feed, 0);
    const Bytes part = patterned(100);
    ASSERT_EQ(write(feed, part.data(), part.size()), 100);
    // Once tavisk has taken the bytes, it is waiting for more.
    EXPECT_TRUE(takenFrom(feed)) << "tavisk did not read its input";
    kill(run.pid, signal);
    ProcessResult r = finishProcess(run);
    close(feed);
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    EXPECT_EQ(folderContent(dir), before);
  }
}

// A pipe gives its bytes as they come: the image and the note on the bytes
// used are the same whatever the pieces, down to the last byte that is read.
TEST(TaviskInput, APipeThatGivesItsBytesInPiecesMakesTheSameImage) {
  const std::vector<std::vector<std::size_t>> cases = {
      {614, 1},  // all but the last byte that is used, then that one
      {615, 1},  // all that is used, then the one more that tells there is more
      {1, 3, 100, 511},
      {100, 900},  // more than is read comes at once
  };
  // A tavisk that stops reading early would end the test with SIGPIPE.
  auto oldPipe = signal(SIGPIPE, SIG_IGN);
  for (const std::vector<std::size_t> &pieces : cases) {
    SCOPED_TRACE(testing::PrintToString(pieces));
    const std::string dir = makeTempDir("tavisk-pieces");
    ASSERT_EQ(mkfifo((dir + "/in.fifo").c_str(), 0644), 0);
    RunningProcess run = startProcess({TAVISK_PATH, dir + "/in.fifo", dir + "/out.bin"}, {});
    int feed = open((dir + "/in.fifo").c_str(), O_WRONLY);  // waits for tavisk to open it
    ASSERT_GE(feed, 0);
    std::size_t length = 0;
    for (std::size_t piece : pieces) length += piece;
    const Bytes input = patterned(length);
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
      // Each piece taken in before the next comes, so that each is a read of its own.
      if (at > 0) {
        EXPECT_TRUE(takenFrom(feed));
      }
      EXPECT_EQ(write(feed, input.data() + at, piece), static_cast<ssize_t>(piece));
      at += piece;
    }
    close(feed);
    ProcessResult r = finishProcess(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(dir + "/out.bin"), imageOf(input));
    EXPECT_EQ(r.err, length > 615 ? "tavisk: only the first 615 bytes of " + dir +
                                        "/in.fifo are used\n"
                                  : "");
  }
  signal(SIGPIPE, oldPipe);
}

// tavisk reads no further than it needs and lets go of its input at once:
// a program that feeds it a longer input through a pipe learns that no
// more is wanted (the pipe has no reader) while tavisk still waits for its
// output's reader.
TEST(TaviskOutput, ALongInputIsLetGoOnceItsBytesAreIn) {
  const std::string dir = makeTempDir("tavisk-let-go");
  ASSERT_EQ(mkfifo((dir + "/in.fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir + "/out.fifo").c_str(), 0644), 0);
  RunningProcess run = startProcess({TAVISK_PATH, dir + "/in.fifo", dir + "/out.fifo"}, {});
  int feed = open((dir + "/in.fifo").c_str(), O_WRONLY);  // waits for tavisk to open it
  ASSERT_GE(feed, 0);
  const Bytes input = patterned(1000);
  ASSERT_EQ(write(feed, input.data(), input.size()), 1000);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pollfd end = {feed, POLLOUT, 0};
  while ((poll(&end, 1, 10) < 0 || (end.revents & POLLERR) == 0) &&
         std::chrono::steady_clock::now() < deadline) {
  }
  bool letGo = (end.revents & POLLERR) != 0;
  close(feed);
  int reader = open((dir + "/out.fifo").c_str(), O_RDONLY);  // lets tavisk open its output
  ASSERT_GE(reader, 0);
  Bytes got;
  std::uint8_t chunk[256];
  for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;)
    got.insert(got.end(), chunk, chunk + n);
  close(reader);
  ProcessResult r = finishProcess(run);
  EXPECT_TRUE(letGo) << "the input was still open while tavisk waited for its output";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, imageOf(input));
}

TEST(TaviskOutput, AFifoIsWrittenInPlace) {
  const std::string dir = makeTempDir("tavisk-fifo");
  const Bytes input = patterned(500);
  writeFileBytes(dir + "/in.bin", input);
  ASSERT_EQ(mkfifo((dir + "/out.fifo").c_str(), 0644), 0);
  int reader = open((dir + "/out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ProcessResult r = tavisk({dir + "/in.bin", dir + "/out.fifo"});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes got(2 * kImageSize);
  ssize_t n = read(reader, got.data(), got.size());
  close(reader);
  ASSERT_GE(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, imageOf(input));
  EXPECT_TRUE(std::filesystem::is_fifo(dir + "/out.fifo"));
}

// "-" is standard output, which gets the 640 bytes exactly as a file would:
// no file is made under that name, and no temporary file anywhere.  It may
// not be the input itself (a `>>` redirection keeps the input), and a
// standard output that was closed, or that takes no bytes, is a write error
// that leaves everything as it was.
TEST(TaviskOutput, ADashIsStandardOutput) {
  const std::string dir = makeTempDir("tavisk-stdout");
  const std::string in = dir + "/in.bin";
  const Bytes input = patterned(700);
  writeFileBytes(in, input);
  const std::string unused = "tavisk: only the first 615 bytes of " + in + " are used\n";
  const std::filesystem::path startedIn = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const auto before = folderContent(dir);

  ProcessResult piped = tavisk({in, "-"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, text(imageOf(input)));
  EXPECT_EQ(piped.err, unused);
  EXPECT_EQ(folderContent(dir), before);

  const std::string elsewhere = makeTempDir("tavisk-stdout-file");
  writeFileBytes(elsewhere + "/image.bin", {});
  ProcessOptions toFile;
  toFile.stdoutPath = elsewhere + "/image.bin";
  ProcessResult filed = runProcess({TAVISK_PATH, in, "-"}, toFile);
  EXPECT_EQ(filed.status, 0);
  EXPECT_EQ(filed.err, unused);
  EXPECT_EQ(folderContent(elsewhere), (std::map<std::string, std::string>{
                                          {"image.bin", text(imageOf(input))}}));

  struct Refusal {
    const char *what;
    ProcessOptions options;
    std::string err;
  };
  ProcessOptions intoInput, closed, full;
  intoInput.stdoutPath = in;  // opened for writing, not truncated
  closed.closedFds = {STDOUT_FILENO};
  full.stdoutPath = "/dev/full";
  const Refusal refusals[] = {
      {"standard output is the input", intoInput,
       "tavisk: " + in + " and standard output are the same file\n"},
      {"standard output closed", closed,
       "tavisk: standard output: write error: Bad file descriptor\n"},
      {"standard output full", full,
       "tavisk: standard output: write error: No space left on device\n"},
  };
  for (const Refusal &c : refusals) {
    SCOPED_TRACE(c.what);
    if (c.options.stdoutPath == "/dev/full" && !fileExists("/dev/full")) continue;
    ProcessResult r = runProcess({TAVISK_PATH, in, "-"}, c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(folderContent(dir), before);
  }
  std::filesystem::current_path(startedIn);
}

// Runs started together on one output: it ends up holding one of their
// images, whole.
TEST(TaviskOutput, ConcurrentRunsLeaveOneWholeImage) {
  const std::string dir = makeTempDir("tavisk-concurrent");
  std::vector<RunningProcess> runs;
  std::vector<Bytes> images;
  for (int i = 0; i < 8; i++) {
    Bytes input(615, static_cast<std::uint8_t>(0x10 + i));
    std::string in = dir + "/in" + std::to_string(i) + ".bin";
    writeFileBytes(in, input);
    images.push_back(imageOf(input));
    runs.push_back(startProcess({TAVISK_PATH, in, dir + "/out.bin"}, {}));
  }
  for (const RunningProcess &run : runs) EXPECT_EQ(finishProcess(run).status, 0);
  const Bytes out = readFileBytes(dir + "/out.bin");
  EXPECT_NE(std::find(images.begin(), images.end(), out), images.end());
  EXPECT_EQ(folderContent(dir).size(), 9u) << "a temporary file was left";
}

}  // namespace

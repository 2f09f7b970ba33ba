// Faults of the file system around the three programs: an output that
// cannot be written, an input that cannot be read, an output that is the
// input itself, a limit on the file size.  Each run must end with status 1
// and a message that names the file and the reason, and must leave every
// file it was given as it was: the inputs, and the old output that the
// case puts under the output name.  No temporary file may be left.
//
// Root ignores file modes, so an "unreadable input" is a file that opens
// but fails on its first read whoever reads it: /proc/self/mem (offset 0 of
// any process is unmapped: EIO), and a folder (EISDIR).  An output that
// fails on write is /dev/full (ENOSPC); pelview writes its files only into
// a folder it creates, so for it /dev/full is the standard output of the
// commands that report on it.  A file-size limit (RLIMIT_FSIZE, set in the
// child) makes the writing of a regular file fail (EFBIG).
//
// Under the sanitizer build a report also ends the run with a status other
// than 0 or 1 (scripts/sanitize.sh sets it apart); the report text is
// checked for as well, so that a crash can never pass as a refused run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

// ---- Inputs -----------------------------------------------------------------

enum Content { kSourceArchive, kLargeSourceArchive, kTargetArchive, kTaviskInput, kOldOutput };

// A leading block and six small pictures at positions 1 to 6, for pelmor
// with start number 1 and for pelview.
Bytes sourceArchive() {
  std::vector<Bytes> records = {Bytes(kSectorSize, 0x5A)};
  for (int i = 0; i < 6; i++) {
    Bytes grid = blankFullGrid();
    int byteWidth = 2 + i, lineCount = 3 + i;
    drawPattern(grid.data(), byteWidth, lineCount, i, 7u + static_cast<unsigned>(i));
    records.push_back(sourceRecord(kScreenBase + 80 * i + i, byteWidth, lineCount,
                                   sourceBody(grid.data(), byteWidth, lineCount)));
  }
  return layoutArchive(records);
}

// A leading block and full-screen pictures of a pattern: of noise (6), PNG
// files of many kilobytes; of any pattern, images of megabytes to compose.
Bytes largeSourceArchive(int pictures = 1, int pattern = 6) {
  std::vector<Bytes> records = {Bytes(kSectorSize, 0x5A)};
  for (int i = 0; i < pictures; i++) {
    Bytes grid = blankFullGrid();
    drawPattern(grid.data(), kMaxByteColumns, kGridRows, pattern, 11u + static_cast<unsigned>(i));
    records.push_back(sourceRecord(kScreenBase, kMaxByteColumns, kGridRows,
                                   sourceBody(grid.data(), kMaxByteColumns, kGridRows)));
  }
  return layoutArchive(records);
}

Bytes taviskInput() {
  Bytes bytes(700);
  for (std::size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return bytes;
}

// The conversion of sourceArchive(), made once by pelmor itself.
const Bytes &targetArchive() {
  static const Bytes target = [] {
    std::string dir = makeTempDir("fault-target");
    writeFileBytes(dir + "/in.arc", sourceArchive());
    ProcessResult run = runProcess({PELMOR_PATH, "1", dir + "/in.arc", dir + "/out.arc"});
    if (run.status != 0) return Bytes();
    return readFileBytes(dir + "/out.arc");
  }();
  return target;
}

Bytes contentOf(Content content) {
  switch (content) {
    case kSourceArchive: return sourceArchive();
    case kLargeSourceArchive: return largeSourceArchive();
    case kTargetArchive: return targetArchive();
    case kTaviskInput: return taviskInput();
    case kOldOutput: return {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't', '\n'};
  }
  return {};
}

// ---- Running ----------------------------------------------------------------

// ---- The cases ----------------------------------------------------------------
//
// In arguments, messages and paths, "@" stands for the case's own fresh
// folder.

struct Link {
  std::string path;    // the link, under @
  std::string target;  // the file it names, under @
  bool hard;
};

struct FaultCase {
  const char *name;
  std::map<std::string, Content> files;  // inputs to create, under @
  std::vector<Link> links;
  std::vector<std::string> argv;
  std::string stdoutPath;               // empty: captured as usual
  std::vector<std::string> message;     // all of these appear on stderr
  std::vector<std::string> mustNotExist;
  int limitResource = -1;  // an rlimit set in the child, RLIMIT_FSIZE say
  rlim_t limit = 0;
  std::vector<std::string> fifos = {};  // FIFOs to make, under @
};

const std::string kPelmor = PELMOR_PATH, kTavisk = TAVISK_PATH, kPelview = PELVIEW_PATH;
const char *const kNoSpace = "No space left on device";
const char *const kNoEntry = "No such file or directory";
const char *const kIoError = "Input/output error";
const char *const kIsFolder = "Is a directory";
const char *const kTooLarge = "File too large";

const std::vector<FaultCase> kCases = {
    // pelmor with start number 1, so that a run that gets going copies the
    // leading block and converts pictures.
    {"PelmorOutputOnDevFull", {{"in", kSourceArchive}}, {},
     {kPelmor, "1", "@/in", "/dev/full", "tovel"}, "", {"/dev/full", kNoSpace}, {}},
    {"PelmorOutputOverFileSizeLimit", {{"in", kSourceArchive}, {"out", kOldOutput}}, {},
     {kPelmor, "1", "@/in", "@/out", "tovel"}, "", {"@/out", kTooLarge}, {}, RLIMIT_FSIZE, 600},
    {"PelmorOutputIsAFifo", {{"in", kSourceArchive}}, {}, {kPelmor, "1", "@/in", "@/out"}, "",
     {"@/out", "index is written last"}, {}, -1, 0, {"out"}},
    {"PelmorOutputInMissingFolder", {{"in", kSourceArchive}}, {},
     {kPelmor, "1", "@/in", "@/missing/out", "tovel"}, "", {"@/missing/out", kNoEntry},
     {"@/missing"}},
    {"PelmorInputUnreadable", {{"out", kOldOutput}}, {},
     {kPelmor, "1", "/proc/self/mem", "@/out", "tovel"}, "", {"/proc/self/mem", kIoError}, {}},
    {"PelmorInputIsAFolder", {{"sub/keep", kTaviskInput}, {"out", kOldOutput}}, {},
     {kPelmor, "1", "@/sub", "@/out"}, "", {"@/sub", kIsFolder}, {}},
    {"PelmorInputMalformed", {{"in", kTaviskInput}, {"out", kOldOutput}}, {},
     {kPelmor, "1", "@/in", "@/out"}, "", {"@/in"}, {}},
    {"PelmorOutputIsTheInput", {{"in", kSourceArchive}}, {}, {kPelmor, "1", "@/in", "@/in"}, "",
     {"@/in", "same file"}, {}},
    {"PelmorOutputIsASymlinkToTheInput", {{"in", kSourceArchive}}, {{"link", "in", false}},
     {kPelmor, "1", "@/in", "@/link"}, "", {"@/link", "same file"}, {}},
    {"PelmorOutputIsAHardLinkToTheInput", {{"in", kSourceArchive}}, {{"link", "in", true}},
     {kPelmor, "1", "@/in", "@/link"}, "", {"@/link", "same file"}, {}},

    {"PelmorHelpOnDevFull", {}, {}, {kPelmor, "--help"}, "/dev/full", {kNoSpace}, {}},
    {"TaviskHelpOnDevFull", {}, {}, {kTavisk, "--help"}, "/dev/full", {kNoSpace}, {}},
    {"TaviskOutputOnDevFull", {{"in", kTaviskInput}}, {}, {kTavisk, "@/in", "/dev/full"}, "",
     {"/dev/full", kNoSpace}, {}},
    {"TaviskOutputInMissingFolder", {{"in", kTaviskInput}}, {}, {kTavisk, "@/in", "@/missing/out"},
     "", {"@/missing/out", kNoEntry}, {"@/missing"}},
    {"TaviskOutputOverFileSizeLimit", {{"in", kTaviskInput}, {"out", kOldOutput}}, {},
     {kTavisk, "@/in", "@/out"}, "", {"@/out", kTooLarge}, {}, RLIMIT_FSIZE, 100},
    {"TaviskInputUnreadable", {{"out", kOldOutput}}, {}, {kTavisk, "/proc/self/mem", "@/out"}, "",
     {"/proc/self/mem", kIoError}, {}},
    {"TaviskInputIsAFolder", {{"sub/keep", kTaviskInput}, {"out", kOldOutput}}, {},
     {kTavisk, "@/sub", "@/out"}, "", {"@/sub", kIsFolder}, {}},
    {"TaviskOutputIsTheInput", {{"in", kTaviskInput}}, {}, {kTavisk, "@/in", "@/in"}, "",
     {"@/in", "same file"}, {}},
    {"TaviskOutputIsASymlinkToTheInput", {{"in", kTaviskInput}}, {{"link", "in", false}},
     {kTavisk, "@/in", "@/link"}, "", {"@/link", "same file"}, {}},
    {"TaviskOutputIsAHardLinkToTheInput", {{"in", kTaviskInput}}, {{"link", "in", true}},
     {kTavisk, "@/in", "@/link"}, "", {"@/link", "same file"}, {}},

    // pelview: render writes picture-001.png to picture-006.png for these
    // archives; compare writes pair-001.png to pair-006.png and sheet-1.png.
    // A folder without a manifest is the user's: --force lets a run write
    // over the files put there, so that the faults below are reached.
    {"PelviewHelpOnDevFull", {}, {}, {kPelview, "--help"}, "/dev/full", {kNoSpace}, {}},
    {"PelviewCommandHelpOnDevFull", {}, {}, {kPelview, "compare", "--help"}, "/dev/full",
     {kNoSpace}, {}},
    {"PelviewListOnDevFull", {{"in", kSourceArchive}}, {}, {kPelview, "list", "@/in"}, "/dev/full",
     {kNoSpace}, {}},
    {"PelviewPictureOverFileSizeLimit",
     {{"in", kLargeSourceArchive}, {"out/picture-001.png", kOldOutput}}, {},
     {kPelview, "render", "--force", "--start", "1", "@/in", "@/out"}, "",
     {"@/out/picture-001.png", kTooLarge}, {}, RLIMIT_FSIZE, 1000},
    {"PelviewRenderReportOnDevFull", {{"in", kSourceArchive}}, {},
     {kPelview, "render", "@/in", "@/out"}, "/dev/full", {kNoSpace}, {}},
    {"PelviewOutputFolderIsDevFull", {{"in", kSourceArchive}}, {},
     {kPelview, "render", "@/in", "/dev/full"}, "", {"/dev/full"}, {}},
    {"PelviewOutputInMissingFolder", {{"in", kSourceArchive}}, {},
     {kPelview, "render", "@/in", "@/missing/out"}, "", {"@/missing/out", kNoEntry}, {"@/missing"}},
    {"PelviewInputUnreadable", {}, {}, {kPelview, "list", "/proc/self/mem"}, "",
     {"/proc/self/mem", kIoError}, {}},
    {"PelviewInputIsAFolder", {{"sub/keep", kTaviskInput}}, {}, {kPelview, "list", "@/sub"}, "",
     {"@/sub", kIsFolder}, {}},
    {"PelviewOutputFolderIsTheInput", {{"in", kSourceArchive}}, {},
     {kPelview, "render", "@/in", "@/in"}, "", {"@/in"}, {}},
    {"PelviewPictureIsTheInput", {{"out/picture-005.png", kSourceArchive}}, {},
     {kPelview, "render", "--force", "--start", "1", "@/out/picture-005.png", "@/out"}, "",
     {"@/out/picture-005.png", "is the input"}, {}},
    {"PelviewPictureIsWhereTheInputsLinkLeads", {{"out/picture-005.png", kSourceArchive}},
     {{"link", "out/picture-005.png", false}},
     {kPelview, "render", "--force", "--start", "1", "@/link", "@/out"}, "",
     {"@/out/picture-005.png", "is the input"}, {}},
    {"PelviewSheetIsTheSource", {{"out/sheet-1.png", kSourceArchive}, {"target", kTargetArchive}}, {},
     {kPelview, "compare", "--force", "--start", "1", "@/out/sheet-1.png", "@/target", "@/out"},
     "", {"@/out/sheet-1.png", "is the input"}, {}},
    {"PelviewPairIsTheTarget", {{"source", kSourceArchive}, {"out/pair-003.png", kTargetArchive}},
     {}, {kPelview, "compare", "--force", "--start", "1", "@/source", "@/out/pair-003.png",
          "@/out"},
     "", {"@/out/pair-003.png", "is the input"}, {}},
};

std::string expand(const std::string &text, const std::string &dir) {
  std::string result;
  for (char c : text) {
    if (c == '@')
      result += dir;
    else
      result += c;
  }
  return result;
}

// Shown instead of the case's bytes when a case fails.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, FailsWithAMessageAndLeavesTheInputAlone) {
  const FaultCase &c = GetParam();
  ASSERT_FALSE(targetArchive().empty()) << "pelmor could not make the target archive";
  std::string dir = makeTempDir("fault");

  std::map<std::string, Bytes> before;  // every input file, by path
  for (const auto &[relative, content] : c.files) {
    std::string path = dir + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    before[path] = contentOf(content);
    writeFileBytes(path, before[path]);
  }
  for (const std::string &fifo : c.fifos) ASSERT_EQ(mkfifo((dir + "/" + fifo).c_str(), 0644), 0);
  for (const Link &link : c.links) {
    fs::path path = dir + "/" + link.path;
    fs::create_directories(path.parent_path());
    if (link.hard)
      fs::create_hard_link(dir + "/" + link.target, path);
    else
      fs::create_symlink(dir + "/" + link.target, path);
  }
  std::vector<std::string> argv;
  for (const std::string &arg : c.argv) argv.push_back(expand(arg, dir));

  ProcessOptions options;
  options.stdoutPath = c.stdoutPath;
  options.limitResource = c.limitResource;
  options.limitValue = c.limit;
  ProcessResult run = runProcess(argv, options);

  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  for (const std::string &part : c.message)
    EXPECT_NE(run.err.find(expand(part, dir)), std::string::npos)
        << "no \"" << expand(part, dir) << "\" in the message: " << run.err;
  for (const auto &[path, bytes] : before) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path << " was replaced";
    if (fs::is_regular_file(path)) {
      EXPECT_TRUE(readFileBytes(path) == bytes) << path << " was changed";
    }
  }
  for (const std::string &path : c.mustNotExist)
    EXPECT_FALSE(fileExists(expand(path, dir))) << expand(path, dir) << " was created";
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".incomplete-"), std::string::npos)
        << entry.path() << " was left";
  for (const std::string &fifo : c.fifos) EXPECT_TRUE(fs::is_fifo(dir + "/" + fifo));
}

INSTANTIATE_TEST_SUITE_P(Files, FaultTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase> &info) {
                           return std::string(info.param.name);
                         });

// A link in the output folder under a picture's name that leads to an input
// given by another name is replaced by the picture: the input keeps its
// bytes and its name.  (Where the input is that very entry, or is reached
// through it, the run is refused: see the cases above.)  The folder has no
// manifest, so the link is the user's: --force.
TEST(FaultLinks, PelviewReplacesLinksToAnInputInItsOutputFolder) {
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    std::string dir = makeTempDir("fault-links");
    const Bytes source = sourceArchive();
    writeFileBytes(dir + "/in", source);
    fs::create_directory(dir + "/out");
    std::string png = dir + "/out/picture-005.png";
    if (hard)
      fs::create_hard_link(dir + "/in", png);
    else
      fs::create_symlink(dir + "/in", png);
    ProcessResult run =
        runProcess({kPelview, "render", "--force", "--start", "1", dir + "/in", dir + "/out"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readFileBytes(dir + "/in") == source) << "the input was changed";
    EXPECT_EQ(fs::hard_link_count(dir + "/in"), 1u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(png)));
    Bytes written = readFileBytes(png);
    EXPECT_TRUE(written.size() > 8 && written[1] == 'P' && written[2] == 'N' && written[3] == 'G');
  }
}

// A run ended by a signal while it waits for the rest of its input (a
// FIFO fed part of an archive): the old output stays, pelmor's temporary
// file goes, and the run still ends by that signal.
TEST(FaultSignals, ASignalInTheMiddleOfARunLeavesTheOldOutput) {
  struct Case {
    const char *what;
    std::string program;
    int signal;
  } cases[] = {
      {"pelmor, SIGINT", kPelmor, SIGINT},   {"pelmor, SIGTERM", kPelmor, SIGTERM},
      {"pelmor, SIGHUP", kPelmor, SIGHUP},   {"pelmor, SIGPIPE", kPelmor, SIGPIPE},
      {"tavisk, SIGTERM", kTavisk, SIGTERM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("fault-signal");
    const Bytes old = contentOf(kOldOutput);
    writeFileBytes(dir + "/out", old);
    ASSERT_EQ(mkfifo((dir + "/in").c_str(), 0644), 0);
    bool pelmor = c.program == kPelmor;
    std::vector<std::string> argv = {c.program, dir + "/in", dir + "/out"};
    if (pelmor) argv.insert(argv.begin() + 1, "1");
    RunningProcess run = startProcess(argv, {});
    int feed = open((dir + "/in").c_str(), O_WRONLY);  // waits for the program to open it
    ASSERT_GE(feed, 0);
    const Bytes input = pelmor ? sourceArchive() : taviskInput();
    const std::size_t part = pelmor ? 2 * kSectorSize + 40 : 100;
    ASSERT_LT(part, input.size());
    ASSERT_EQ(write(feed, input.data(), part), static_cast<ssize_t>(part));

    // Taken in, and for pelmor its temporary file made: it waits for more.
    auto pending = [&] {
      int unread = 1;
      if (ioctl(feed, FIONREAD, &unread) != 0 || unread > 0) return false;
      if (!pelmor) return true;
      for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("out.incomplete-", 0) == 0) return true;
      return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pending() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool ready = pending();
    kill(run.pid, ready ? c.signal : SIGKILL);
    ProcessResult result = finishProcess(run);
    close(feed);
    ASSERT_TRUE(ready) << "the run did not get to wait for its input: " << result.err;
    EXPECT_EQ(result.status, 128 + c.signal) << result.err;
    EXPECT_TRUE(readFileBytes(dir + "/out") == old) << "the old output was changed";
    std::set<std::string> left;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"in", "out"}));
  }
}

// Under a limit on its address space, pelview either does its work or ends
// with one line on standard error, "out of memory" where an allocation
// failed: never an abort, and never a temporary file left.  The limits go
// up from the least under which it starts at all (--help), and a MiB more,
// to the first under which the comparison succeeds.  The MiB is for the
// reserve that the C++ runtime allocates at start to throw exceptions with
// when memory runs out: a process that starts without it cannot report a
// failed allocation, and how much address space it takes to get it moves
// with the size of the program.
TEST(FaultMemory, PelviewOutOfMemoryIsAMessageNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs far more address space than these limits";
#endif
  std::string dir = makeTempDir("fault-memory");
  writeFileBytes(dir + "/source", largeSourceArchive(3, 0));
  ASSERT_EQ(runProcess({kPelmor, "1", dir + "/source", dir + "/target"}).status, 0);
  constexpr rlim_t kMost = rlim_t{1} << 32;
  ProcessOptions options;
  options.limitResource = RLIMIT_AS;
  options.limitValue = rlim_t{1} << 20;
  while (runProcess({kPelview, "--help"}, options).status != 0) {
    options.limitValue += options.limitValue / 8;
    ASSERT_LT(options.limitValue, kMost) << "pelview --help does not start under any limit";
  }
  options.limitValue += rlim_t{1} << 20;
  int outOfMemory = 0;
  for (;; options.limitValue += options.limitValue / 4) {
    SCOPED_TRACE("address space limit " + std::to_string(options.limitValue));
    ASSERT_LT(options.limitValue, kMost) << "pelview compare does not succeed under any limit";
    fs::remove_all(dir + "/out");
    ProcessResult run = runProcess({kPelview, "compare", "--start", "1", dir + "/source",
                                    dir + "/target", dir + "/out"},
                                   options);
    ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << ": " << run.err;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().find(".incomplete-"), std::string::npos)
          << entry.path() << " was left";
    if (run.status == 0) break;
    EXPECT_EQ(run.err.rfind("pelview: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
    if (run.err == "pelview: out of memory\n") outOfMemory++;
  }
  EXPECT_GT(outOfMemory, 0) << "no limit made an allocation fail";
}

// The folder-input cases above rely on a folder opening for reading and
// failing on the first read, and the unreadable-input cases on
// /proc/self/mem doing so; if the system stops behaving so, those cases
// would pass for the wrong reason.
TEST(FaultPremises, FolderAndProcSelfMemOpenButFailOnRead) {
  for (const char *path : {"/proc/self/mem", "/tmp"}) {
    std::FILE *file = std::fopen(path, "rb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fgetc(file), EOF) << path;
    EXPECT_TRUE(std::ferror(file)) << path;
    std::fclose(file);
  }
}

}  // namespace

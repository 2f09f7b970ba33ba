// Faults of the file system around the three programs: an output that
// cannot be written, an input that cannot be read, and an output that is
// the input itself.  Each run must end with status 1 and a message that
// names the file and the reason, and must leave every input as it was.
//
// Root ignores file modes, so an "unreadable input" is a file that opens
// but fails on its first read whoever reads it: /proc/self/mem (offset 0 of
// any process is unmapped: EIO), and a folder (EISDIR).  An output that
// fails on write is /dev/full (ENOSPC); pelview writes its files only into
// a folder it creates, so for it /dev/full is the standard output of the
// commands that report on it.
//
// Under the sanitizer build a report also ends the run with a status other
// than 0 or 1 (scripts/sanitize.sh sets it apart); the report text is
// checked for as well, so that a crash can never pass as a refused run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// ---- Inputs -----------------------------------------------------------------

enum Content { kSourceArchive, kTargetArchive, kTaviskInput };

// A leading block and six small pictures at positions 1 to 6, for pelmor
// with start number 1 and for pelview.
Bytes sourceArchive() {
  std::vector<Bytes> records = {Bytes(kSectorSize, 0x5A)};
  for (int i = 0; i < 6; i++) {
    Bytes grid = blankFullGrid();
    int byteWidth = 2 + i, lineCount = 3 + i;
    drawPattern(grid.data(), byteWidth, lineCount, i, 7u + static_cast<unsigned>(i));
    records.push_back(sourceRecord(kScreenBase + 80 * i + i, byteWidth, lineCount,
                                   encodeSourceBody(grid.data(), byteWidth, lineCount)));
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
    case kTargetArchive: return targetArchive();
    case kTaviskInput: return taviskInput();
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
};

const std::string kPelmor = PELMOR_PATH, kTavisk = TAVISK_PATH, kPelview = PELVIEW_PATH;
const char *const kNoSpace = "No space left on device";
const char *const kNoEntry = "No such file or directory";
const char *const kIoError = "Input/output error";
const char *const kIsFolder = "Is a directory";

const std::vector<FaultCase> kCases = {
    // pelmor with start number 1, so that a run that gets going copies the
    // leading block and converts pictures.
    {"PelmorOutputOnDevFull", {{"in", kSourceArchive}}, {},
     {kPelmor, "1", "@/in", "/dev/full", "tovel"}, "", {"/dev/full", kNoSpace}, {}},
    {"PelmorOutputInMissingFolder", {{"in", kSourceArchive}}, {},
     {kPelmor, "1", "@/in", "@/missing/out", "tovel"}, "", {"@/missing/out", kNoEntry},
     {"@/missing"}},
    {"PelmorInputUnreadable", {}, {}, {kPelmor, "1", "/proc/self/mem", "@/out", "tovel"}, "",
     {"/proc/self/mem", kIoError}, {}},
    {"PelmorInputIsAFolder", {{"sub/keep", kTaviskInput}}, {}, {kPelmor, "1", "@/sub", "@/out"}, "",
     {"@/sub", kIsFolder}, {}},
    {"PelmorOutputIsTheInput", {{"in", kSourceArchive}}, {}, {kPelmor, "1", "@/in", "@/in"}, "",
     {"@/in", "same file"}, {}},
    {"PelmorOutputIsASymlinkToTheInput", {{"in", kSourceArchive}}, {{"link", "in", false}},
     {kPelmor, "1", "@/in", "@/link"}, "", {"@/link", "same file"}, {}},
    {"PelmorOutputIsAHardLinkToTheInput", {{"in", kSourceArchive}}, {{"link", "in", true}},
     {kPelmor, "1", "@/in", "@/link"}, "", {"@/link", "same file"}, {}},

    {"TaviskOutputOnDevFull", {{"in", kTaviskInput}}, {}, {kTavisk, "@/in", "/dev/full"}, "",
     {"/dev/full", kNoSpace}, {}},
    {"TaviskOutputInMissingFolder", {{"in", kTaviskInput}}, {}, {kTavisk, "@/in", "@/missing/out"},
     "", {"@/missing/out", kNoEntry}, {"@/missing"}},
    {"TaviskInputUnreadable", {}, {}, {kTavisk, "/proc/self/mem", "@/out"}, "",
     {"/proc/self/mem", kIoError}, {}},
    {"TaviskInputIsAFolder", {{"sub/keep", kTaviskInput}}, {}, {kTavisk, "@/sub", "@/out"}, "",
     {"@/sub", kIsFolder}, {}},
    {"TaviskOutputIsTheInput", {{"in", kTaviskInput}}, {}, {kTavisk, "@/in", "@/in"}, "",
     {"@/in", "same file"}, {}},
    {"TaviskOutputIsASymlinkToTheInput", {{"in", kTaviskInput}}, {{"link", "in", false}},
     {kTavisk, "@/in", "@/link"}, "", {"@/link", "same file"}, {}},
    {"TaviskOutputIsAHardLinkToTheInput", {{"in", kTaviskInput}}, {{"link", "in", true}},
     {kTavisk, "@/in", "@/link"}, "", {"@/link", "same file"}, {}},

    // pelview: render writes picture-001.png to picture-006.png for these
    // archives; compare writes pair-001.png to pair-006.png and sheet.png.
    {"PelviewListOnDevFull", {{"in", kSourceArchive}}, {}, {kPelview, "list", "@/in"}, "/dev/full",
     {kNoSpace}, {}},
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
     {kPelview, "render", "--start", "1", "@/out/picture-005.png", "@/out"}, "",
     {"@/out/picture-005.png"}, {}},
    {"PelviewPictureIsASymlinkToTheInput", {{"in", kSourceArchive}},
     {{"out/picture-005.png", "in", false}}, {kPelview, "render", "--start", "1", "@/in", "@/out"},
     "", {"@/out/picture-005.png"}, {}},
    {"PelviewPictureIsAHardLinkToTheInput", {{"in", kSourceArchive}},
     {{"out/picture-005.png", "in", true}}, {kPelview, "render", "--start", "1", "@/in", "@/out"},
     "", {"@/out/picture-005.png"}, {}},
    {"PelviewSheetIsTheSource", {{"out/sheet.png", kSourceArchive}, {"target", kTargetArchive}}, {},
     {kPelview, "compare", "--start", "1", "@/out/sheet.png", "@/target", "@/out"}, "",
     {"@/out/sheet.png"}, {}},
    {"PelviewPairIsTheTarget", {{"source", kSourceArchive}, {"out/pair-003.png", kTargetArchive}},
     {}, {kPelview, "compare", "--start", "1", "@/source", "@/out/pair-003.png", "@/out"}, "",
     {"@/out/pair-003.png"}, {}},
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

  ProcessResult run = runProcess(argv, c.stdoutPath);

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
}

INSTANTIATE_TEST_SUITE_P(Files, FaultTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase> &info) {
                           return std::string(info.param.name);
                         });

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

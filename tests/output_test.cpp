// The safe output module: what each kind of output name becomes, what is
// refused before anything is written, and that a failed, discarded,
// interrupted or concurrent write leaves the name as it was.
//
// Most cases compare a snapshot of a whole fresh folder (every entry's
// kind, mode, link text and bytes) before and after, so that a victim of a
// hard link, a link in a chain or a stray temporary file shows at once.
// The cases that need a process of their own (a signal, an exit, a limit,
// closed standard streams, runs side by side) run tests/output_probe.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pelmor.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kProbe = OUTPUT_PROBE_PATH;
const Bytes kOld = {'o', 'l', 'd', '\n'};
const Bytes kNew = {'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's', '\n'};

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// ---- Folder snapshots ---------------------------------------------------------

struct Entry {
  char kind;  // f file, l link, d folder, p FIFO, s socket
  mode_t mode;
  std::string text;  // a file's bytes, a link's target
  bool operator==(const Entry &) const = default;
};
using Snapshot = std::map<std::string, Entry>;  // by path under the folder

void PrintTo(const Entry &e, std::ostream *os) {
  *os << e.kind << " " << std::oct << e.mode << std::dec << " \"" << e.text << "\"";
}

Snapshot snapshot(const std::string &dir) {
  Snapshot result;
  for (const fs::directory_entry &item : fs::recursive_directory_iterator(dir)) {
    std::string path = item.path().string();
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) continue;
    Entry entry{'?', status.st_mode & 07777, ""};
    if (S_ISREG(status.st_mode)) {
      entry.kind = 'f';
      Bytes bytes = readFileBytes(path);
      entry.text.assign(bytes.begin(), bytes.end());
    } else if (S_ISLNK(status.st_mode)) {
      entry.kind = 'l';
      entry.mode = 0;
      entry.text = fs::read_symlink(path).string();
    } else if (S_ISDIR(status.st_mode)) {
      entry.kind = 'd';
    } else if (S_ISFIFO(status.st_mode)) {
      entry.kind = 'p';
    } else if (S_ISSOCK(status.st_mode)) {
      entry.kind = 's';
    }
    result[path.substr(dir.size() + 1)] = entry;
  }
  return result;
}

std::vector<std::string> temporariesIn(const std::string &dir) {
  std::vector<std::string> found;
  for (const fs::directory_entry &item : fs::recursive_directory_iterator(dir))
    if (item.path().filename().string().find(".incomplete-") != std::string::npos)
      found.push_back(item.path().string());
  return found;
}

void makeFile(const std::string &path, const Bytes &bytes, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  writeFileBytes(path, bytes);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void makeLink(const std::string &path, const std::string &target) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

void makeSocket(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  close(fd);
}

bool openFor(const std::string &name, OutputLinks links, OutputSeek seek, OutputFile *file,
             std::string *message) {
  char text[kMessageBytes];
  bool opened = openOutput(name.c_str(), links, seek, file, text, sizeof text);
  *message = opened ? "" : text;
  return opened;
}

bool writeAll(OutputFile *file, const Bytes &bytes) {
  return writeOutput(file, bytes.data(), bytes.size());
}

// ---- What a name becomes --------------------------------------------------------

struct ReplaceCase {
  const char *what;
  std::function<void(const std::string &dir)> make;
  OutputLinks links;
  std::string name;      // the output name, under the folder
  std::string replaced;  // the entry that gets the new bytes
  int keptMode;          // its mode afterwards; -1: a new file's
};

const ReplaceCase kReplaceCases[] = {
    {"a name that does not exist is created", [](const std::string &) {}, kFollowLinks, "out",
     "out", -1},
    {"a regular file is replaced and keeps its mode",
     [](const std::string &d) { makeFile(d + "/out", kOld, 0640); }, kFollowLinks, "out", "out",
     0640},
    {"another hard link of the file keeps the old bytes",
     [](const std::string &d) {
       makeFile(d + "/out", kOld, 0604);
       fs::create_hard_link(d + "/out", d + "/victim");
     },
     kFollowLinks, "out", "out", 0604},
    {"a relative link stays and the file it names is replaced",
     [](const std::string &d) {
       makeFile(d + "/sub/target", kOld, 0660);
       makeLink(d + "/out", "sub/target");
     },
     kFollowLinks, "out", "sub/target", 0660},
    {"a chain of links across folders is read against each link's folder",
     [](const std::string &d) {
       makeFile(d + "/b/third", kOld, 0644);
       makeLink(d + "/b/second", "third");
       makeLink(d + "/a/first", "../b/second");
     },
     kFollowLinks, "a/first", "b/third", 0644},
    {"a link to a one-letter name",
     [](const std::string &d) {
       makeFile(d + "/t", kOld, 0640);
       makeLink(d + "/out", "t");
     },
     kFollowLinks, "out", "t", 0640},
    {"an absolute link stays and its target is replaced",
     [](const std::string &d) {
       makeFile(d + "/elsewhere/target", kOld, 0600);
       makeLink(d + "/out", d + "/elsewhere/target");
     },
     kFollowLinks, "out", "elsewhere/target", 0600},
    {"a dangling link's target is created",
     [](const std::string &d) {
       fs::create_directory(d + "/sub");
       makeLink(d + "/out", "sub/new");
     },
     kFollowLinks, "out", "sub/new", -1},
    {"a chain of 40 links, as many as the kernel follows, leads to its file",
     [](const std::string &d) {
       makeFile(d + "/link-0", kOld, 0640);
       for (int i = 1; i <= 40; i++)
         makeLink(d + "/link-" + std::to_string(i), "link-" + std::to_string(i - 1));
     },
     kFollowLinks, "link-40", "link-0", 0640},
    {"replacing links: the link itself is replaced, its target untouched",
     [](const std::string &d) {
       makeFile(d + "/victim", kOld, 0644);
       makeLink(d + "/out", "victim");
     },
     kReplaceLinks, "out", "out", -1},
    {"replacing links: a dangling link is replaced, its target not created",
     [](const std::string &d) { makeLink(d + "/out", "nowhere"); }, kReplaceLinks, "out", "out",
     -1},
    {"replacing links: another hard link keeps the old bytes",
     [](const std::string &d) {
       makeFile(d + "/out", kOld, 0640);
       fs::create_hard_link(d + "/out", d + "/victim");
     },
     kReplaceLinks, "out", "out", 0640},
    {"replacing links: a FIFO is replaced, never opened",
     [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/out").c_str(), 0644), 0); }, kReplaceLinks,
     "out", "out", -1},
    {"replacing links: a socket is replaced", [](const std::string &d) { makeSocket(d + "/out"); },
     kReplaceLinks, "out", "out", -1},
};

// Committed: only the replaced entry differs, holding the new bytes.
// Discarded: nothing differs.  Before either, the new bytes sit in a
// temporary file named after the replaced entry, in its folder.
TEST(OutputReplace, OnlyTheReplacedEntryChangesAndOnlyOnCommit) {
  for (const ReplaceCase &c : kReplaceCases)
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (commit ? ", committed" : ", discarded"));
      std::string dir = makeTempDir("output-replace");
      c.make(dir);
      Snapshot before = snapshot(dir);
      // A reader on a FIFO, so that a wrong attempt to open it for writing
      // would succeed (and be seen) instead of blocking the test.
      std::error_code ec;
      int reader = fs::is_fifo(dir + "/" + c.name, ec)
                       ? ::open((dir + "/" + c.name).c_str(), O_RDONLY | O_NONBLOCK)
                       : -1;

      OutputFile file;
      std::string message;
      ASSERT_TRUE(openFor(dir + "/" + c.name, c.links, kSequentialOutput, &file, &message))
          << message;
      ASSERT_TRUE(writeAll(&file, kNew));
      EXPECT_FALSE(file.inPlace);
      std::vector<std::string> pending = temporariesIn(dir);
      ASSERT_EQ(pending.size(), 1u);
      std::string prefix = dir + "/" + c.replaced + ".incomplete-";
      EXPECT_EQ(pending[0].rfind(prefix, 0), 0u) << pending[0];
      EXPECT_EQ(pending[0].size(), prefix.size() + 6) << pending[0];
      Snapshot during = snapshot(dir);
      during.erase(pending[0].substr(dir.size() + 1));
      EXPECT_EQ(during, before) << "the name changed before the commit";

      Snapshot expected = before;
      if (commit) {
        ASSERT_TRUE(commitOutput(&file, nullptr, 0));
        expected[c.replaced] = {'f', c.keptMode < 0 ? newFileMode() : c.keptMode,
                                std::string(kNew.begin(), kNew.end())};
      } else {
        discardOutput(&file);
      }
      EXPECT_EQ(snapshot(dir), expected);
      if (reader >= 0) close(reader);
    }
}

// Root may chown, so the owner and group of a replaced file are its own,
// also where only the owner differs from root's.
TEST(OutputReplace, RootGivesTheReplacedFileItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  for (gid_t group : {gid_t{8765}, getegid()}) {
    SCOPED_TRACE(group);
    std::string dir = makeTempDir("output-owner");
    makeFile(dir + "/out", kOld, 0640);
    ASSERT_EQ(chown((dir + "/out").c_str(), 4321, group), 0);
    char message[kMessageBytes];
    ASSERT_TRUE(writeWholeOutput((dir + "/out").c_str(), kFollowLinks, kNew.data(), kNew.size(),
                                 message, sizeof message))
        << message;
    struct stat status;
    ASSERT_EQ(stat((dir + "/out").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }
}

// ---- What is refused ------------------------------------------------------------

struct RefusalCase {
  const char *what;
  std::function<void(const std::string &dir)> make;
  std::string name;
  OutputLinks links;
  OutputSeek seek;
  std::string message;  // all of it after "@/NAME: "; @ is the folder
};

const std::string kWhySeekable =
    "the archive's index is written last, so the output must be a file that can be rewound";

// Folders of 250 letters inside each other, `count` of them.
std::string deepFolder(int count) {
  std::string path;
  for (int i = 0; i < count; i++)
    path += (i ? "/" : "") + std::string(250, static_cast<char>('a' + i));
  return path;
}
const std::string kDeepFolder = deepFolder(12);    // 3011 bytes
const std::string kDeeperFolder = deepFolder(16);  // 4015 bytes

const RefusalCase kRefusalCases[] = {
    {"a folder", [](const std::string &d) { fs::create_directory(d + "/out"); }, "out",
     kFollowLinks, kSequentialOutput, "Is a directory"},
    {"a link to a folder",
     [](const std::string &d) {
       fs::create_directory(d + "/sub");
       makeLink(d + "/out", "sub");
     },
     "out", kFollowLinks, kSequentialOutput, "Is a directory"},
    {"a folder, replacing links", [](const std::string &d) { fs::create_directory(d + "/out"); },
     "out", kReplaceLinks, kSequentialOutput, "Is a directory"},
    {"a name ending in a slash", [](const std::string &) {}, "out/", kFollowLinks,
     kSequentialOutput, "Is a directory"},
    {"a name ending in a slash, replacing links", [](const std::string &) {}, "out/", kReplaceLinks,
     kSequentialOutput, "Is a directory"},
    {"a name ending in /. in a missing folder", [](const std::string &) {}, "missing/.",
     kFollowLinks, kSequentialOutput, "Is a directory"},
    {"a name ending in /.. in a missing folder", [](const std::string &) {}, "missing/..",
     kFollowLinks, kSequentialOutput, "Is a directory"},
    // The kernel reads a relative link against its folder without joining
    // the two; the walk of the links joins them, and the whole must fit.
    {"a link whose target, joined to its folder, is longer than a path may be",
     [](const std::string &d) {
       fs::create_directories(d + "/" + kDeepFolder);
       std::string up;
       while (up.size() < 1200) up += "../";
       makeLink(d + "/" + kDeepFolder + "/out", up + "nowhere");
     },
     kDeepFolder + "/out", kFollowLinks, kSequentialOutput, "File name too long"},
    // Itself short enough, but not with ".incomplete-XXXXXX" after it.
    {"a name whose temporary would be longer than a path may be",
     [](const std::string &d) { fs::create_directories(d + "/" + kDeeperFolder); },
     kDeeperFolder + "/" + std::string(40, 'o'), kFollowLinks, kSequentialOutput,
     "File name too long"},
    {"a loop of links",
     [](const std::string &d) {
       makeLink(d + "/out", "other");
       makeLink(d + "/other", "out");
     },
     "out", kFollowLinks, kSequentialOutput, "Too many levels of symbolic links"},
    {"a missing folder", [](const std::string &) {}, "missing/out", kFollowLinks, kSequentialOutput,
     "cannot create a new file in @/missing/: No such file or directory"},
    {"a dangling link into a missing folder",
     [](const std::string &d) { makeLink(d + "/out", "missing/target"); }, "out", kFollowLinks,
     kSequentialOutput, "cannot create a new file in @/missing/: No such file or directory"},
    {"a FIFO, for a seekable output",
     [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/out").c_str(), 0644), 0); }, "out",
     kFollowLinks, kSeekableOutput, "is a pipe or FIFO; " + kWhySeekable},
    {"a link to a FIFO, for a seekable output",
     [](const std::string &d) {
       ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
       makeLink(d + "/out", "fifo");
     },
     "out", kFollowLinks, kSeekableOutput, "is a pipe or FIFO; " + kWhySeekable},
    {"a socket, for a seekable output", [](const std::string &d) { makeSocket(d + "/out"); }, "out",
     kFollowLinks, kSeekableOutput,
     "is a socket, which cannot be written as a file; " + kWhySeekable},
    {"a socket, for a sequential output", [](const std::string &d) { makeSocket(d + "/out"); },
     "out", kFollowLinks, kSequentialOutput, "is a socket, which cannot be written as a file"},
};

std::string expand(const std::string &text, const std::string &dir) {
  std::string result;
  for (char c : text) result += c == '@' ? dir : std::string(1, c);
  return result;
}

// A refusal fits its message into the buffer it is given, however small:
// one byte holds the empty message, none is left alone.
TEST(OutputRefusal, MessagesFitTheBufferGiven) {
  std::string dir = makeTempDir("output-small-message");
  std::string name = dir + "/missing/out";
  const std::uint8_t byte = 1;
  char message[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(writeWholeOutput(name.c_str(), kFollowLinks, &byte, 1, message, 0));
  EXPECT_EQ(message[0], 'x');
  EXPECT_FALSE(writeWholeOutput(name.c_str(), kFollowLinks, &byte, 1, message, 1));
  EXPECT_EQ(message[0], '\0');
  EXPECT_EQ(message[1], 'x');
  EXPECT_FALSE(writeWholeOutput(name.c_str(), kFollowLinks, &byte, 1, message, sizeof message));
  EXPECT_EQ(std::string(message), name.substr(0, 3));
  EXPECT_FALSE(fs::exists(dir + "/missing"));
}

TEST(OutputRefusal, NamesTheProblemAndTouchesNothing) {
  for (const RefusalCase &c : kRefusalCases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("output-refuse");
    c.make(dir);
    Snapshot before = snapshot(dir);
    // A reader on a FIFO, so that a wrong attempt to open it for writing
    // would succeed (and be seen) instead of blocking the test.
    int reader = -1;
    std::error_code ec;
    if (fs::is_fifo(dir + "/" + c.name, ec))
      reader = ::open((dir + "/" + c.name).c_str(), O_RDONLY | O_NONBLOCK);

    OutputFile file;
    std::string message;
    EXPECT_FALSE(openFor(dir + "/" + c.name, c.links, c.seek, &file, &message));
    EXPECT_EQ(message, dir + "/" + c.name + ": " + expand(c.message, dir));
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(snapshot(dir), before);
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "bytes reached the FIFO";
      close(reader);
    }
  }
}

// An empty name and one longer than a path are refused before anything
// is looked at; the output then holds nothing of an earlier one.
TEST(OutputRefusal, EmptyAndOverlongNamesAreRefusedAtOnce) {
  std::string dir = makeTempDir("output-names");
  OutputFile file;
  std::string message;
  ASSERT_TRUE(openFor(dir + "/earlier", kFollowLinks, kSequentialOutput, &file, &message));
  ASSERT_TRUE(commitOutput(&file, nullptr, 0));
  const std::string overlong(kPathBytes, 'x');
  struct Case {
    std::string name, message;
  } cases[] = {
      {"", "'': No such file or directory"},
      {overlong, overlong.substr(0, 200) + "...: File name too long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(openFor(c.name, kFollowLinks, kSequentialOutput, &file, &message));
    EXPECT_EQ(message, c.message);
    char text[kMessageBytes];
    EXPECT_FALSE(commitOutput(&file, text, sizeof text));
    EXPECT_EQ(std::string(text).find("earlier"), std::string::npos) << text;
  }
}

// A name without a folder, of one character or more, is made in the current
// folder, which a message calls "."; one that has been removed takes no new
// file.  An absolute link there leads where it says, whatever the current
// folder.
TEST(OutputRefusal, ANameWithoutAFolderIsMadeInTheCurrentOne) {
  std::string dir = makeTempDir("output-here");
  fs::create_directory(dir + "/gone");
  int back = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  OutputFile file;
  std::string made, refused;
  bool committed = false, opened = true;
  makeFile(dir + "/target", kOld, 0644);
  makeLink(dir + "/absolute", dir + "/target");
  if (chdir(dir.c_str()) == 0) {
    committed = openFor("out", kFollowLinks, kSequentialOutput, &file, &made) &&
                writeAll(&file, kNew) && commitOutput(&file, nullptr, 0) &&
                openFor("absolute", kFollowLinks, kSequentialOutput, &file, &made) &&
                writeAll(&file, kNew) && commitOutput(&file, nullptr, 0) &&
                openFor("1", kFollowLinks, kSequentialOutput, &file, &made) &&
                writeAll(&file, kNew) && commitOutput(&file, nullptr, 0);
    if (chdir("gone") == 0 && rmdir((dir + "/gone").c_str()) == 0)
      opened = openFor("out", kFollowLinks, kSequentialOutput, &file, &refused);
  }
  ASSERT_EQ(fchdir(back), 0);
  close(back);
  EXPECT_TRUE(committed) << made;
  EXPECT_EQ(readFileBytes(dir + "/out"), kNew);
  EXPECT_EQ(readFileBytes(dir + "/1"), kNew) << "a name of one character";
  EXPECT_EQ(readFileBytes(dir + "/target"), kNew) << "an absolute link is followed as it reads";
  EXPECT_TRUE(fs::is_symlink(dir + "/absolute"));
  EXPECT_FALSE(opened);
  EXPECT_EQ(refused, "out: cannot create a new file in .: No such file or directory");
}

// A pipe that no path names (/proc/self/fd/N, as /dev/stdout is), a device
// that cannot seek (/dev/fuse, where there is one) and a terminal are known
// only by opening; none can be rewound, and none is left open.
TEST(OutputRefusal, PipesDevicesAndTerminalsCannotTakeASeekableOutput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string pipeName = "/proc/self/fd/" + std::to_string(ends[1]);
  OutputFile file;
  std::string message;
  EXPECT_FALSE(openFor(pipeName, kFollowLinks, kSeekableOutput, &file, &message));
  EXPECT_EQ(message, pipeName +
                         ": is a pipe or FIFO; the archive's index is written last, so the output "
                         "must be a file that can be rewound");
  EXPECT_EQ(file.fd, -1);
  close(ends[0]);
  close(ends[1]);

  if (fs::exists("/dev/fuse")) {
    EXPECT_FALSE(openFor("/dev/fuse", kFollowLinks, kSeekableOutput, &file, &message));
    EXPECT_EQ(message, "/dev/fuse: is a device that cannot seek; " + kWhySeekable);
    EXPECT_EQ(file.fd, -1);
    EXPECT_FALSE(file.inPlace);
  }

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminals here";
  std::string terminal = ptsname(master);
  EXPECT_FALSE(openFor(terminal, kFollowLinks, kSeekableOutput, &file, &message));
  EXPECT_EQ(message, terminal + ": is a terminal; " + kWhySeekable);
  EXPECT_EQ(file.fd, -1);
  EXPECT_FALSE(file.inPlace);
  close(master);
}

// ---- Written in place -------------------------------------------------------------

// Work in a thread of its own that a test watches from outside: whether
// it has come to sleep inside a call (as /proc tells: state S), and when
// it is done.
struct Watched {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread thread;
};

void watch(Watched &w, std::function<void()> work) {
  w.thread = std::thread([&w, work] {
    w.tid = gettid();
    work();
    w.done = true;
  });
}

// Finished within 20 s, and joined; false (and left running) otherwise.
bool finished(Watched &w) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!w.done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (w.done) w.thread.join();
  return w.done;
}

char threadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

// True once the thread sleeps in a call; false when it ends first or
// after 20 s.
bool sleepsInACall(const Watched &w) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!w.done && std::chrono::steady_clock::now() < deadline) {
    if (w.tid != 0 && threadState(w.tid) == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// SIGUSR1, handled without SA_RESTART while it is in place: a call that
// it interrupts returns EINTR, or what it has done so far.
struct HandledSignal {
  static inline std::atomic<int> taken{0};
  struct sigaction old {};
  HandledSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) { taken++; };
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &old);
  }
  ~HandledSignal() { sigaction(SIGUSR1, &old, nullptr); }
};

// Once the thread sleeps in a call, one SIGUSR1, taken by it.
bool interrupt(Watched &w) {
  if (!sleepsInACall(w)) return false;
  int before = HandledSignal::taken;
  pthread_kill(w.thread.native_handle(), SIGUSR1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (HandledSignal::taken == before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return HandledSignal::taken != before;
}

// Reads `fd` until `size` bytes have come, or the watched writer is done
// and nothing more comes, or 20 s have passed.
Bytes readFrom(int fd, std::size_t size, const Watched &w) {
  Bytes got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) {
      if (w.done) break;
      continue;
    }
    std::uint8_t chunk[8192];
    ssize_t n = read(fd, chunk, std::min(sizeof chunk, size - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

Bytes patternedBytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; i++) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
  return bytes;
}

TEST(OutputInPlace, DevicesAndPipesAreWrittenWhereTheyAre) {
  // /dev/null takes a seekable output, is written and patched in place and
  // stays the device it was.
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  OutputFile file;
  std::string message;
  ASSERT_TRUE(openFor("/dev/null", kFollowLinks, kSeekableOutput, &file, &message)) << message;
  EXPECT_TRUE(file.inPlace);
  // Opened without waiting, then made to wait on writes again, and closed
  // in any program the writer starts.
  EXPECT_EQ(fcntl(file.fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_WRONLY);
  EXPECT_NE(fcntl(file.fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(writeAll(&file, Bytes(1000, 7)));
  EXPECT_TRUE(writeOutputAt(&file, 0, kNew.data(), kNew.size()));
  EXPECT_TRUE(commitOutput(&file, nullptr, 0));
  EXPECT_FALSE(file.inPlace);
  struct stat after;
  ASSERT_EQ(stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, null.st_rdev);
  EXPECT_EQ(after.st_ino, null.st_ino);

  // A full device fails on write, with its errno.
  if (fs::exists("/dev/full")) {
    ASSERT_TRUE(openFor("/dev/full", kFollowLinks, kSeekableOutput, &file, &message)) << message;
    errno = 0;
    EXPECT_FALSE(writeAll(&file, kNew));
    EXPECT_EQ(errno, ENOSPC);
    discardOutput(&file);
  }

  // A FIFO and an unnamed pipe take a sequential output: the reader gets
  // the bytes and the FIFO stays a FIFO.
  std::string dir = makeTempDir("output-fifo");
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  struct Case {
    std::string name;
    int reader;
  } cases[] = {{fifo, fifoReader}, {"/proc/self/fd/" + std::to_string(ends[1]), ends[0]}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(openFor(c.name, kFollowLinks, kSequentialOutput, &file, &message)) << message;
    EXPECT_TRUE(file.inPlace);
    EXPECT_TRUE(writeAll(&file, kNew));
    // Writing back, as pelmor writes its index, fails on a pipe, and says so.
    errno = 0;
    EXPECT_FALSE(writeOutputAt(&file, 0, kNew.data(), 1));
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_TRUE(commitOutput(&file, nullptr, 0));
    EXPECT_FALSE(file.inPlace);
    Bytes got(64);
    ssize_t n = read(c.reader, got.data(), got.size());
    ASSERT_GE(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, kNew);
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(temporariesIn(dir).empty());
  close(fifoReader);
  close(ends[0]);
  close(ends[1]);
}

// Devices and pipes are written where they are and never flushed, so no
// writeback is ever asked of them: several steps' worth reaches /dev/null
// and a pipe's reader whole, and a full device still fails on its first
// write.
TEST(OutputInPlace, ManyWritebackStepsReachDevicesAndPipesWhole) {
  const Bytes bytes = patternedBytes(static_cast<std::size_t>(3 * kWritebackStep + 999));
  OutputFile file;
  std::string message;
  static ByteWriter writer;

  ASSERT_TRUE(openFor("/dev/null", kFollowLinks, kSeekableOutput, &file, &message)) << message;
  openWriter(writer, outputSink, &file);
  putBytes(writer, bytes.data(), bytes.size());
  flushWriter(writer);
  EXPECT_FALSE(writer.failed);
  EXPECT_EQ(file.writebackFrom, 0);
  EXPECT_TRUE(writeOutputAt(&file, 0, kNew.data(), kNew.size()));
  EXPECT_TRUE(commitOutput(&file, nullptr, 0));

  if (fs::exists("/dev/full")) {
    ASSERT_TRUE(openFor("/dev/full", kFollowLinks, kSequentialOutput, &file, &message)) << message;
    openWriter(writer, outputSink, &file);
    putBytes(writer, bytes.data(), bytes.size());
    flushWriter(writer);
    EXPECT_TRUE(writer.failed);
    EXPECT_EQ(writer.error, ENOSPC);
    discardOutput(&file);
  }

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_TRUE(openFor("/proc/self/fd/" + std::to_string(ends[1]), kFollowLinks, kSequentialOutput,
                      &file, &message))
      << message;
  close(ends[1]);  // the output's own descriptor is the pipe's last writer
  Bytes got;
  std::thread reader([&] {
    std::uint8_t chunk[65536];
    ssize_t n;
    while ((n = read(ends[0], chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
  });
  openWriter(writer, outputSink, &file);
  putBytes(writer, bytes.data(), bytes.size());
  flushWriter(writer);
  EXPECT_FALSE(writer.failed);
  EXPECT_EQ(file.writebackFrom, 0);
  EXPECT_TRUE(commitOutput(&file, nullptr, 0));  // closing it ends the reader's input
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes came";
}

// A terminal takes a sequential output where it is.  It is opened without
// waiting (a modem line would wait for its carrier) but written as any
// writer writes it: one that is slow to take the bytes is waited for.
TEST(OutputInPlace, ASlowTerminalIsWaitedFor) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminals here";
  std::string terminal = ptsname(master);
  // Raw, so that the bytes arrive as they were written.
  int side = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(side, 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(side, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(side, TCSANOW, &raw), 0);

  OutputFile file;
  std::string message;
  ASSERT_TRUE(openFor(terminal, kFollowLinks, kSequentialOutput, &file, &message)) << message;
  EXPECT_TRUE(file.inPlace);
  const Bytes bytes = patternedBytes(1 << 20);  // far more than a terminal holds
  Watched writer;
  bool written = false;
  watch(writer, [&] { written = writeOutput(&file, bytes.data(), bytes.size()); });
  bool waited = sleepsInACall(writer);
  Bytes got = readFrom(master, bytes.size(), writer);
  if (!writer.done) close(master);  // a write that hangs on fails
  ASSERT_TRUE(finished(writer));
  EXPECT_TRUE(waited) << "the write did not wait for the terminal";
  EXPECT_TRUE(written);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes came";
  EXPECT_TRUE(commitOutput(&file, nullptr, 0));
  close(side);
  close(master);
}

// ---- Writing ------------------------------------------------------------------------

// Through a ByteWriter (more than its buffer, so whole buffers go straight
// through), then patched at the start and near the end, as pelmor does
// with its index.
TEST(OutputWrite, SinkAndWriteAtMakeTheWholeFile) {
  std::string dir = makeTempDir("output-write");
  std::string name = dir + "/out";
  Bytes expected = patternedBytes(3 * kStreamBufferSize + 123);

  OutputFile file;
  std::string message;
  ASSERT_TRUE(openFor(name, kFollowLinks, kSeekableOutput, &file, &message)) << message;
  static ByteWriter writer;
  openWriter(writer, outputSink, &file);
  putBytes(writer, expected.data(), 1000);
  putBytes(writer, expected.data() + 1000, expected.size() - 1000);
  flushWriter(writer);
  ASSERT_FALSE(writer.failed);
  const Bytes head = bytesOf("HEAD"), tail = bytesOf("xy"), mark = bytesOf("!");
  ASSERT_TRUE(writeOutputAt(&file, 0, head.data(), head.size()));
  ASSERT_TRUE(
      writeOutputAt(&file, static_cast<long long>(expected.size()) - 3, tail.data(), tail.size()));
  ASSERT_TRUE(writeOutputAt(&file, kStreamBufferSize, mark.data(), mark.size()));
  // An offset before the start is refused, not taken as "where the file
  // stands".
  errno = 0;
  EXPECT_FALSE(writeOutputAt(&file, -1, mark.data(), mark.size()));
  EXPECT_EQ(errno, EINVAL);
  errno = EINTR;  // as an interrupted call that was tried again leaves it
  ASSERT_TRUE(commitOutput(&file, nullptr, 0));
  std::copy(head.begin(), head.end(), expected.begin());
  std::copy(tail.begin(), tail.end(), expected.end() - 3);
  expected[kStreamBufferSize] = mark[0];
  EXPECT_EQ(readFileBytes(name), expected);
  // Committed, the output is closed: a second commit is refused, and no
  // descriptor of anyone else's (standard input, say) is closed for it.
  char again[kMessageBytes];
  EXPECT_FALSE(commitOutput(&file, again, sizeof again));
  EXPECT_EQ(std::string(again), name + ": not open for writing");
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  EXPECT_EQ(readFileBytes(name), expected);

  char text[kMessageBytes];
  ASSERT_TRUE(
      writeWholeOutput(name.c_str(), kFollowLinks, kNew.data(), kNew.size(), text, sizeof text))
      << text;
  EXPECT_EQ(readFileBytes(name), kNew);
}

// Outputs of several writeback steps, written in pieces that end inside
// the steps and across them, then patched at the start and inside a step
// whose writeback has been started, as pelmor patches its index: the file
// holds every byte, the patches included.  Where the system takes the
// hint, every finished step has been asked for, and nothing more.
TEST(OutputWrite, OutputsOfManyWritebackStepsComeOutWhole) {
  const std::size_t step = static_cast<std::size_t>(kWritebackStep);
  struct Case {
    const char *what;
    std::size_t size;
    std::size_t piece;  // bytes per putBytes
  } cases[] = {
      {"a byte short of a step", step - 1, 100003},
      {"one step exactly", step, 100003},
      {"a byte past a step", step + 1, 100003},
      {"three steps and some, in pieces smaller than the buffer", 3 * step + 4321, 777},
      {"three steps and some, in pieces of whole buffers and more", 3 * step + 4321,
       3 * kStreamBufferSize + 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("output-steps");
    std::string name = dir + "/out";
    Bytes expected = patternedBytes(c.size);
    OutputFile file;
    std::string message;
    ASSERT_TRUE(openFor(name, kFollowLinks, kSeekableOutput, &file, &message)) << message;
    static ByteWriter writer;
    openWriter(writer, outputSink, &file);
    for (std::size_t at = 0; at < c.size; at += c.piece)
      putBytes(writer, expected.data() + at, std::min(c.piece, c.size - at));
    flushWriter(writer);
    ASSERT_FALSE(writer.failed);
    EXPECT_EQ(file.written, static_cast<long long>(c.size));
    if (file.writebackHints) {
      EXPECT_EQ(file.writebackFrom, static_cast<long long>(c.size / step * step));
    }
    const Bytes head = bytesOf("HEAD"), inside = bytesOf("inside");
    ASSERT_TRUE(writeOutputAt(&file, 0, head.data(), head.size()));
    std::copy(head.begin(), head.end(), expected.begin());
    if (c.size > step + 100) {
      ASSERT_TRUE(writeOutputAt(&file, kWritebackStep + 50, inside.data(), inside.size()));
      std::copy(inside.begin(), inside.end(), expected.begin() + step + 50);
    }
    ASSERT_TRUE(commitOutput(&file, nullptr, 0));
    EXPECT_TRUE(readFileBytes(name) == expected) << "the file differs from what was written";
    EXPECT_TRUE(temporariesIn(dir).empty());
  }
}

// A commit whose rename fails (the name has become a folder meanwhile)
// says so and removes the temporary file; the folder stays.
TEST(OutputWrite, AFailedRenameRemovesTheTemporary) {
  std::string dir = makeTempDir("output-rename");
  OutputFile file;
  std::string message;
  ASSERT_TRUE(openFor(dir + "/out", kFollowLinks, kSequentialOutput, &file, &message)) << message;
  ASSERT_TRUE(writeAll(&file, kNew));
  makeFile(dir + "/out/inside", kOld, 0644);
  char text[kMessageBytes];
  EXPECT_FALSE(commitOutput(&file, text, sizeof text));
  EXPECT_EQ(std::string(text),
            dir + "/out: cannot put the new file in place: " + std::strerror(EISDIR));
  EXPECT_EQ(file.temporary[0], '\0');
  EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
  EXPECT_EQ(readFileBytes(dir + "/out/inside"), kOld);
}

// A whole output that cannot be written (a file-size limit, here on this
// process for a moment) leaves the old file and no temporary, at once, not
// only when the process ends.
TEST(OutputWrite, AWholeOutputThatFailsLeavesNothingBehind) {
  std::string dir = makeTempDir("output-whole");
  makeFile(dir + "/out", kOld, 0644);
  // The module ignores SIGXFSZ (from its first output on), so that the
  // write fails instead.
  OutputFile first;
  std::string message;
  ASSERT_TRUE(openFor(dir + "/first", kFollowLinks, kSequentialOutput, &first, &message));
  discardOutput(&first);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const Bytes bytes(5000, 'x');
  char text[kMessageBytes];
  bool written = writeWholeOutput((dir + "/out").c_str(), kFollowLinks, bytes.data(), bytes.size(),
                                  text, sizeof text);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(std::string(text), dir + "/out: write error: " + std::strerror(EFBIG));
  EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
  EXPECT_EQ(readFileBytes(dir + "/out"), kOld);
}

// A write into a full FIFO waits; a signal that the program handles (with
// no SA_RESTART) then interrupts it when none of it went through, or cuts
// it short when part did.  Either way the rest follows: the reader gets
// every byte once, in order.
TEST(OutputWrite, WritesInterruptedOrCutShortBySignalsGoOn) {
  std::string dir = makeTempDir("output-interrupted");
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(filler, 0);
  // Full before the write begins.
  const Bytes dashes(4096, '-');
  std::size_t filled = 0;
  for (ssize_t n; (n = write(filler, dashes.data(), dashes.size())) > 0;)
    filled += static_cast<std::size_t>(n);
  close(filler);

  HandledSignal signal;
  OutputFile file;
  std::string message;
  ASSERT_TRUE(openFor(fifo, kFollowLinks, kSequentialOutput, &file, &message)) << message;
  const Bytes bytes = patternedBytes(3 * filled + 1000);
  Watched writer;
  bool written = false;
  watch(writer, [&] { written = writeOutput(&file, bytes.data(), bytes.size()); });
  EXPECT_TRUE(interrupt(writer)) << "before any byte went through";
  EXPECT_TRUE(interrupt(writer)) << "once more, before any byte went through";
  // Room for part of the write, which then waits for the rest.
  EXPECT_TRUE(readFrom(reader, filled, writer) == Bytes(filled, '-'));
  EXPECT_TRUE(interrupt(writer)) << "with part of the write through";
  EXPECT_TRUE(interrupt(writer)) << "at the start of the rest";
  Bytes got = readFrom(reader, bytes.size(), writer);
  if (!writer.done) close(reader);  // a write that hangs on ends (SIGPIPE)
  ASSERT_TRUE(finished(writer));
  EXPECT_TRUE(written);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes came";
  EXPECT_TRUE(commitOutput(&file, nullptr, 0));
  close(reader);
}

// pelmor reads its input through a file reader, from a pipe as well: a
// read that a handled signal interrupts is tried again, and the end of
// the input still ends the reading.
TEST(OutputCopy, ReadsInterruptedBySignalsGoOnToTheEnd) {
  std::string dir = makeTempDir("output-read-interrupted");
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  int writeEnd = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writeEnd, 0);
  ASSERT_EQ(fcntl(readEnd, F_SETFL, 0), 0);  // reads wait for bytes

  HandledSignal signal;
  static ByteReader in;
  openFileReader(in, readEnd);
  const Bytes input = patternedBytes(2 * kStreamBufferSize + 77);
  static Bytes got;
  got.assign(input.size() + 10, 0);
  static std::size_t count;
  Watched reading;
  watch(reading, [] { count = readBytes(in, got.data(), got.size()); });
  EXPECT_TRUE(interrupt(reading)) << "before any byte came";
  EXPECT_TRUE(interrupt(reading)) << "once more, before any byte came";
  ASSERT_EQ(write(writeEnd, input.data(), 1000), 1000);
  EXPECT_TRUE(interrupt(reading)) << "after a part";
  const std::size_t rest = input.size() - 1000;
  ASSERT_EQ(write(writeEnd, input.data() + 1000, rest), static_cast<ssize_t>(rest));
  close(writeEnd);
  if (!finished(reading)) {  // a reading that never ends cannot be joined
    ADD_FAILURE() << "the reading went on past the end of its input";
    std::fflush(stdout);
    std::_Exit(1);
  }
  EXPECT_EQ(count, input.size());
  EXPECT_TRUE(in.ended);
  EXPECT_EQ(in.error, 0);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), got.begin()));
  close(readEnd);
}

// pelview copies records from its input into an output file through a
// reader and a writer that serve one copy after another: opened again,
// they count from 0 and have no failure, and a copy that runs out of
// input says so.
TEST(OutputCopy, CopiesThroughReopenedStreamsCountFromTheStart) {
  std::string dir = makeTempDir("output-copy");
  const Bytes input = patternedBytes(kStreamBufferSize + 500);
  writeFileBytes(dir + "/in", input);

  // An earlier use: a reader left past the end of its memory, a writer
  // that has handed bytes on, into a full device where there is one.
  static ByteReader in;
  static ByteWriter out;
  Bytes earlier(100, 1), sink;
  openMemoryReader(in, earlier.data(), earlier.size());
  ASSERT_TRUE(seekReader(in, 5000));
  OutputFile full;
  std::string message;
  bool toFull = fs::exists("/dev/full") &&
                openFor("/dev/full", kFollowLinks, kSequentialOutput, &full, &message);
  openWriter(out, toFull ? outputSink : appendToVector,
             toFull ? &full : static_cast<void *>(&sink));
  putBytes(out, earlier.data(), earlier.size());
  flushWriter(out);
  EXPECT_EQ(out.failed, toFull);
  if (toFull) discardOutput(&full);

  int fd = ::open((dir + "/in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  openFileReader(in, fd);
  OutputFile file;
  ASSERT_TRUE(openFor(dir + "/out", kFollowLinks, kSeekableOutput, &file, &message)) << message;
  openWriter(out, outputSink, &file);
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(readerPosition(in), 0);
  EXPECT_EQ(writerPosition(out), 0);
  EXPECT_EQ(copyBytes(in, out, 1000), 1000);
  EXPECT_FALSE(in.ended);
  // To one byte past the end of the buffer's first fill: the last byte
  // comes from the next.
  const long long toNextFill = kStreamBufferSize - 1000 + 1;
  EXPECT_EQ(copyBytes(in, out, toNextFill), toNextFill);
  EXPECT_EQ(readerPosition(in), kStreamBufferSize + 1);
  const long long size = static_cast<long long>(input.size());
  EXPECT_EQ(copyBytes(in, out, size), size - kStreamBufferSize - 1) << "only what the input holds";
  EXPECT_TRUE(in.ended);
  EXPECT_EQ(readerPosition(in), size);
  EXPECT_EQ(writerPosition(out), size);
  flushWriter(out);
  EXPECT_FALSE(out.failed);
  ASSERT_TRUE(commitOutput(&file, nullptr, 0));
  close(fd);
  EXPECT_EQ(readFileBytes(dir + "/out"), input);
}

// A writer takes bytes one at a time and in chunks of any size, also a
// byte right after a chunk that has filled its buffer to the end, and
// hands them on in order, each position counted.
TEST(OutputCopy, WritersTakeBytesSingleAndInChunksAcrossTheBuffersEnd) {
  const Bytes input = patternedBytes(3 * kStreamBufferSize + 7);
  struct Case {
    const char *what;
    std::vector<std::size_t> pieces;  // 1: putByte; else putBytes of that many
  } cases[] = {
      {"a byte after a chunk that fills the buffer", {1, kStreamBufferSize - 1, 1, 1}},
      {"a byte after a chunk that ends one short of the end", {1, kStreamBufferSize - 2, 1, 1, 1}},
      {"chunks larger than the buffer around single bytes",
       {1, kStreamBufferSize + 1, 1, kStreamBufferSize, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto out = std::make_unique<ByteWriter>();
    Bytes sink;
    openWriter(*out, appendToVector, &sink);
    std::size_t at = 0;
    for (std::size_t piece : c.pieces) {
      if (piece == 1)
        putByte(*out, input[at]);
      else
        putBytes(*out, input.data() + at, piece);
      at += piece;
      EXPECT_EQ(writerPosition(*out), static_cast<long long>(at));
    }
    flushWriter(*out);
    EXPECT_FALSE(out->failed);
    EXPECT_TRUE(sink == Bytes(input.begin(), input.begin() + static_cast<long>(at)));
  }
}

// A file reader reads no more than it is asked for, also across a refill,
// and seeks back outside what it holds, whatever descriptor it reads
// (standard input here); over a pipe, within what it holds.  A memory
// reader seeks past its end and back.  Opened again after a failed read,
// a reader has no error.
TEST(OutputCopy, ReadersReadWhatTheyAreAskedAndSeekAnywhere) {
  std::string dir = makeTempDir("output-readers");
  const Bytes input = patternedBytes(2 * kStreamBufferSize + 300);
  writeFileBytes(dir + "/in", input);
  // First a read that fails: a folder opens but cannot be read.
  static ByteReader in;
  int folder = ::open(dir.c_str(), O_RDONLY);
  ASSERT_GE(folder, 0);
  openFileReader(in, folder);
  EXPECT_EQ(readByte(in), kEndOfInput);
  EXPECT_EQ(in.error, EISDIR);
  close(folder);

  int fd = ::open((dir + "/in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(dup2(fd, 0), 0);
  close(fd);
  openFileReader(in, 0);
  Bytes head(10), across(kStreamBufferSize + 16, 0xEE);
  std::size_t gotHead = readBytes(in, head.data(), head.size());
  std::size_t gotAcross = readBytes(in, across.data(), kStreamBufferSize);
  bool seeked = seekReader(in, 5);
  int fifth = readByte(in);
  long long position = readerPosition(in);
  dup2(savedInput, 0);
  close(savedInput);
  EXPECT_EQ(gotHead, 10u);
  EXPECT_EQ(in.error, 0);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), input.begin()));
  EXPECT_EQ(gotAcross, static_cast<std::size_t>(kStreamBufferSize));
  EXPECT_TRUE(std::equal(across.begin(), across.begin() + kStreamBufferSize, input.begin() + 10));
  EXPECT_EQ(across[kStreamBufferSize], 0xEE) << "bytes written past what was asked";
  EXPECT_TRUE(seeked);
  EXPECT_EQ(fifth, input[5]);
  EXPECT_EQ(position, 6);

  // A pipe cannot seek, but what the reader holds of it can be read again.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], input.data(), 1000), 1000);
  openFileReader(in, ends[0]);
  EXPECT_TRUE(seekReader(in, 0));
  EXPECT_EQ(readBytes(in, head.data(), head.size()), head.size());
  EXPECT_TRUE(seekReader(in, 0));
  EXPECT_EQ(readByte(in), input[0]);
  close(ends[0]);
  close(ends[1]);

  const Bytes memory = patternedBytes(100);
  in.error = EISDIR;  // as the failed read above left it
  openMemoryReader(in, memory.data(), memory.size());
  EXPECT_EQ(in.fd, -1);
  EXPECT_EQ(in.error, 0);
  ASSERT_TRUE(seekReader(in, 150));
  EXPECT_EQ(readerPosition(in), 150);
  EXPECT_EQ(readByte(in), kEndOfInput);
  ASSERT_TRUE(seekReader(in, 100));
  EXPECT_EQ(readerPosition(in), 100);
  EXPECT_EQ(readByte(in), kEndOfInput);
  ASSERT_TRUE(seekReader(in, 40));
  EXPECT_EQ(readByte(in), memory[40]);
  EXPECT_EQ(readerPosition(in), 41);
}

// The temporary file's name is cut so that it stays within NAME_MAX, and
// never inside a UTF-8 character; the output keeps its whole name.
TEST(OutputWrite, LongNamesKeepTheTemporaryWithinNameMax) {
  std::string dir = makeTempDir("output-long");
  std::string ascii(NAME_MAX, 'a');
  std::string accented = std::string(236, 'b');
  while (accented.size() + 2 <= NAME_MAX) accented += "\xC3\xA9";  // e acute
  struct Case {
    std::string base;
    std::string temporaryStem;  // the temporary's name before ".incomplete-"
  } cases[] = {
      {ascii, std::string(NAME_MAX - 18, 'a')},
      {accented, std::string(236, 'b')},  // cutting at 237 would split the first e acute
      // Not UTF-8 at all: no place to cut is the start of a character.
      {std::string(NAME_MAX, '\x80'), ""},
  };
  for (const Case &c : cases) {
    OutputFile file;
    std::string message;
    ASSERT_TRUE(openFor(dir + "/" + c.base, kFollowLinks, kSequentialOutput, &file, &message))
        << message;
    std::string temporary = fs::path(file.temporary).filename().string();
    EXPECT_EQ(temporary.substr(0, temporary.size() - 18), c.temporaryStem);
    EXPECT_LE(temporary.size(), static_cast<std::size_t>(NAME_MAX));
    ASSERT_TRUE(writeAll(&file, kNew));
    ASSERT_TRUE(commitOutput(&file, nullptr, 0));
    EXPECT_EQ(readFileBytes(dir + "/" + c.base), kNew);
  }
  EXPECT_TRUE(temporariesIn(dir).empty());
}

// The table of pending temporary files is fixed: one output too many is a
// clear refusal that creates nothing, and a slot is free again after a
// commit.
TEST(OutputWrite, OneOutputTooManyIsRefused) {
  std::string dir = makeTempDir("output-slots");
  std::vector<OutputFile> files(33);
  std::string message;
  int opened = 0;
  while (opened < 33 && openFor(dir + "/out-" + std::to_string(opened), kFollowLinks,
                                kSequentialOutput, &files[static_cast<std::size_t>(opened)],
                                &message))
    opened++;
  EXPECT_EQ(opened, 32);
  EXPECT_NE(message.find("more than 32 outputs open at once"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(dir + "/out-32"));
  ASSERT_TRUE(commitOutput(&files[0], nullptr, 0));
  EXPECT_TRUE(openFor(dir + "/out-32", kFollowLinks, kSequentialOutput, &files[32], &message))
      << message;
  // A committed output discarded too, as cleanup code may do, gives back
  // no slot that another output holds now.
  discardOutput(&files[0]);
  OutputFile extra;
  EXPECT_FALSE(openFor(dir + "/extra", kFollowLinks, kSequentialOutput, &extra, &message));
  EXPECT_EQ(readFileBytes(dir + "/out-0"), Bytes{});
  for (int i = 1; i <= 32; i++) discardOutput(&files[static_cast<std::size_t>(i)]);
  EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
  // Discarded, every slot is free again.
  for (int i = 0; i < 32; i++)
    EXPECT_TRUE(openFor(dir + "/again-" + std::to_string(i), kFollowLinks, kSequentialOutput,
                        &files[static_cast<std::size_t>(i)], &message))
        << message;
  for (int i = 0; i < 32; i++) discardOutput(&files[static_cast<std::size_t>(i)]);
  EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
}

// The signal mask of this thread.
sigset_t signalMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

// The module holds the fatal signals only while a temporary file and its
// slot disagree: after each call the mask is the caller's again, with a
// signal the caller holds still held.
TEST(OutputWrite, EveryCallLeavesTheSignalMaskAsItWas) {
  std::string dir = makeTempDir("output-mask");
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  sigset_t expected = signalMask();
  OutputFile file;
  std::string message;
  std::vector<std::string> changed;
  auto check = [&](const char *call) {
    sigset_t now = signalMask();
    for (int signal = 1; signal < NSIG; signal++)
      if (sigismember(&now, signal) != sigismember(&expected, signal)) changed.push_back(call);
  };
  ASSERT_TRUE(openFor(dir + "/out", kFollowLinks, kSequentialOutput, &file, &message)) << message;
  check("openOutput");
  ASSERT_TRUE(commitOutput(&file, nullptr, 0));
  check("commitOutput");
  ASSERT_TRUE(openFor(dir + "/out", kFollowLinks, kSequentialOutput, &file, &message)) << message;
  discardOutput(&file);
  check("discardOutput");
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(changed, std::vector<std::string>{});
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const fs::directory_entry &entry : fs::directory_iterator("/proc/self/fd"))
    count++;
  return count;
}

// Outputs committed, discarded or refused leave no descriptor open, also
// where standard input is closed and the lowest free number is 0.
TEST(OutputWrite, NoDescriptorIsLeftOpen) {
  for (bool inputClosed : {false, true}) {
    SCOPED_TRACE(inputClosed ? "standard input closed" : "standard input open");
    std::string dir = makeTempDir("output-descriptors");
    int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    if (inputClosed) close(0);
    int before = openDescriptors();
    OutputFile file;
    std::string message;
    bool done = true;
    for (int i = 0; i < 3; i++) {
      std::string name = dir + "/out-" + std::to_string(i);
      done = done && openFor(name, kFollowLinks, kSequentialOutput, &file, &message) &&
             writeAll(&file, kNew) && commitOutput(&file, nullptr, 0);
      done = done && openFor(name, kFollowLinks, kSequentialOutput, &file, &message);
      discardOutput(&file);
      done = done && !openFor(dir, kFollowLinks, kSequentialOutput, &file, &message);
    }
    int after = openDescriptors();
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_TRUE(done) << message;
    EXPECT_EQ(after, before);
  }
}

// Threads writing one name at the same time each write their own
// temporary file; the name ends up holding one of the results, whole.
TEST(OutputWrite, ThreadsWritingOneNameLeaveOneWholeResult) {
  std::string dir = makeTempDir("output-threads");
  std::string name = dir + "/out";
  constexpr int kThreads = 8, kRounds = 12;
  constexpr std::size_t kSize = 100000;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      Bytes bytes(kSize, static_cast<std::uint8_t>('A' + t));
      char message[kMessageBytes];
      for (int round = 0; round < kRounds; round++)
        if (!writeWholeOutput(name.c_str(), kFollowLinks, bytes.data(), bytes.size(), message,
                              sizeof message))
          failures[static_cast<std::size_t>(t)]++;
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  Bytes result = readFileBytes(name);
  ASSERT_EQ(result.size(), kSize);
  EXPECT_EQ(std::count(result.begin(), result.end(), result[0]), static_cast<long>(kSize));
  EXPECT_TRUE(temporariesIn(dir).empty());
}

// ---- As a process: signals, exits, limits, streams ------------------------------

std::vector<std::string> probe(const std::string &mode, const std::string &name,
                               const std::string &seek = "sequential",
                               const std::string &text = "new bytes\n",
                               const std::string &count = "1") {
  return {kProbe, mode, name, "follow", seek, text, count};
}

bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Polls until `ready` holds; false when the child ends first or after 20 s.
bool waitUntil(pid_t pid, const std::function<bool()> &ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if ((hasEnded(pid) && !ready()) || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(OutputProcess, FatalSignalsRemoveTheTemporaryAndStillEndTheRun) {
  struct Case {
    const char *what;
    std::vector<int> signals;  // sent in this order, once the temporary exists
    int endedBy;
    bool ignoreHangup;
    bool earlier = false;  // after an output of a longer name, whose slot it reuses
    std::vector<int> closed = {};
  } cases[] = {
      {"SIGINT", {SIGINT}, SIGINT, false},
      {"SIGTERM", {SIGTERM}, SIGTERM, false},
      {"SIGHUP", {SIGHUP}, SIGHUP, false},
      {"SIGPIPE", {SIGPIPE}, SIGPIPE, false},
      // Run under nohup: the hang-up stays ignored, SIGTERM ends the run.
      {"SIGHUP ignored", {SIGHUP, SIGTERM}, SIGTERM, true},
      {"SIGTERM, after an output of a longer name", {SIGTERM}, SIGTERM, false, true},
      // The temporary file then gets descriptor 0.
      {"SIGTERM, standard input closed", {SIGTERM}, SIGTERM, false, false, {0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("output-signal");
    makeFile(dir + "/out", kOld, 0644);
    Snapshot expected = snapshot(dir);
    std::vector<std::string> argv = probe("hold", dir + "/out");
    if (c.ignoreHangup) argv.insert(argv.begin() + 1, {"--ignore", std::to_string(SIGHUP)});
    if (c.earlier) {
      argv.insert(argv.begin() + 1, {"--before", dir + "/out-of-a-longer-name"});
      expected["out-of-a-longer-name"] = {'f', newFileMode(), "new bytes\n"};
    }
    ProcessOptions options;
    options.closedFds = c.closed;
    RunningProcess run = startProcess(argv, options);
    bool pending = waitUntil(run.pid, [&] {
      std::vector<std::string> found = temporariesIn(dir);
      return found.size() == 1 && found[0].find("/out.incomplete-") != std::string::npos;
    });
    for (int signal : c.signals) kill(run.pid, signal);
    if (!pending) kill(run.pid, SIGKILL);
    ProcessResult result = finishProcess(run);
    ASSERT_TRUE(pending) << "no temporary file appeared: " << result.err;
    EXPECT_EQ(result.status, 128 + c.endedBy) << result.err;
    EXPECT_EQ(snapshot(dir), expected);
  }
}

TEST(OutputProcess, ExitsAndWriteErrorsLeaveTheOldFile) {
  struct Case {
    const char *what;
    std::vector<std::string> argv;  // @ is the folder
    int limitResource;
    rlim_t limit;
    std::string message;
  } cases[] = {
      {"exit(1) before the commit", probe("exit", "@/out"), -1, 0, ""},
      {"a file-size limit", probe("write", "@/out", "sequential", "0123456789", "10000"),
       RLIMIT_FSIZE, 4096, "output_probe: @/out: write error: File too large\n"},
      {"a file-size limit, seekable", probe("write", "@/out", "seekable", "0123456789", "10000"),
       RLIMIT_FSIZE, 4096, "output_probe: @/out: write error: File too large\n"},
      // The limit comes after three writeback steps have been started.
      {"a file-size limit, past several megabytes",
       probe("write", "@/out", "seekable", "0123456789", "400000"), RLIMIT_FSIZE,
       3 * kWritebackStep + 5000, "output_probe: @/out: write error: File too large\n"},
      // 4090 bytes, then ten more from byte 4088: eight fit, the rest is
      // refused where it would have gone.
      {"a file-size limit, across a patch",
       probe("patch", "@/out", "seekable", "0123456789", "409"), RLIMIT_FSIZE, 4096,
       "output_probe: @/out: write error: File too large\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("output-exit");
    makeFile(dir + "/out", kOld, 0644);
    Snapshot before = snapshot(dir);
    ProcessOptions options;
    options.limitResource = c.limitResource;
    options.limitValue = c.limit;
    std::vector<std::string> argv;
    for (const std::string &arg : c.argv) argv.push_back(expand(arg, dir));
    ProcessResult result = runProcess(argv, options);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, expand(c.message, dir));
    EXPECT_EQ(snapshot(dir), before);
  }
}

// Root gives a replaced file back to its owner (above).  Anyone else makes
// the new file their own and keeps the old group where they may: their
// own group, or another they belong to.  Where they may not, the group's
// bits are cleared rather than handed to their own group.
TEST(OutputProcess, AnotherUsersFileKeepsItsGroupOnlyWhereTheWriterMay) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the probe as other users";
  struct Case {
    const char *what;
    uid_t oldOwner;
    gid_t oldGroup;
    std::string user;  // --user: uid 4321, gid 4321, a supplementary group
    gid_t group;       // of the new file
    mode_t mode;
  } cases[] = {
      {"a group the writer is not in", 1234, 8765, "4321:4321", 4321, 0607},
      {"a group the writer is in", 1234, 8765, "4321:4321:8765", 8765, 0667},
      {"the writer's own group", 1234, 4321, "4321:4321", 4321, 0667},
      {"the writer's own file, in another group it is in", 4321, 8765, "4321:4321:8765", 8765,
       0667},
      {"the writer's own file, in a group it has left", 4321, 8765, "4321:4321", 4321, 0607},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("output-group");
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    makeFile(dir + "/out", kOld, 0667);  // every class may write; others may also run it
    ASSERT_EQ(chown((dir + "/out").c_str(), c.oldOwner, c.oldGroup), 0);
    std::vector<std::string> argv = probe("write", dir + "/out");
    argv.insert(argv.begin() + 1, {"--user", c.user});
    ProcessResult result = runProcess(argv, ProcessOptions{});
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat status;
    ASSERT_EQ(stat((dir + "/out").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, c.group);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(readFileBytes(dir + "/out"), bytesOf("new bytes\n"));
  }
}

// Anyone but root is refused what they may not write: a read-only file is
// not replaced (it would not have been overwritten either), and a FIFO
// they may not open stays as it was.
TEST(OutputProcess, WhatTheWriterMayNotWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the probe as other users";
  auto readOnlyFile = [](const std::string &d) {
    makeFile(d + "/out", kOld, 0444);
    ASSERT_EQ(chown((d + "/out").c_str(), 4321, 4321), 0);
  };
  struct Case {
    const char *what;
    std::function<void(const std::string &dir)> make;
    const char *links;
  } cases[] = {
      {"a read-only file", readOnlyFile, "follow"},
      {"a read-only file, replacing links", readOnlyFile, "replace"},
      {"another user's FIFO",
       [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/out").c_str(), 0600), 0); }, "follow"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("output-may-not");
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    c.make(dir);
    Snapshot before = snapshot(dir);
    ProcessResult result = runProcess(
        {kProbe, "--user", "4321:4321", "write", dir + "/out", c.links, "sequential", "new"},
        ProcessOptions{});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "output_probe: " + dir + "/out: Permission denied\n");
    EXPECT_EQ(snapshot(dir), before);
  }
}

// A new file's mode is 0666 less the umask, and the umask is the same
// afterwards.  Where /proc shows it, it is never set, not even for an
// instant in which another thread's new file would get the wrong mode;
// only without /proc is it set and set back.
TEST(OutputProcess, NewFilesFollowTheUmaskAndLeaveItAsItWas) {
  struct Case {
    const char *what;
    std::vector<std::string> options;
    const char *mode;
    std::vector<int> closed;
    std::string out;
  } cases[] = {
      {"with /proc", {}, "umask", {}, "umask 0027\n"},
      {"with /proc, where a call of umask() ends the run", {"--forbid", "umask"}, "write", {}, ""},
      // /proc/self/status then opens as descriptor 0.
      {"the same, standard input closed",
       {"--forbid", "umask"},
       "unguarded",
       {0},
       "on standard output\n"},
      {"without /proc", {"--hide", "/proc"}, "umask", {}, "umask 0027\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("output-umask");
    std::vector<std::string> argv = probe(c.mode, dir + "/out");
    argv.insert(argv.begin() + 1, c.options.begin(), c.options.end());
    argv.insert(argv.begin() + 1, {"--umask", "027"});
    ProcessOptions options;
    options.closedFds = c.closed;
    ProcessResult result = runProcess(argv, options);
    if (result.status == 77) GTEST_SKIP() << result.err;
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    struct stat status;
    ASSERT_EQ(stat((dir + "/out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }
}

// Refused from stat alone: opening a FIFO for writing would wait for a
// reader that never comes.
TEST(OutputProcess, AFifoIsRefusedAtOnceForASeekableOutput) {
  std::string dir = makeTempDir("output-fifo-seek");
  ASSERT_EQ(mkfifo((dir + "/out").c_str(), 0644), 0);
  RunningProcess run = startProcess(probe("write", dir + "/out", "seekable"), {});
  bool ended = waitUntil(run.pid, [&] { return hasEnded(run.pid); });
  if (!ended) kill(run.pid, SIGKILL);
  ProcessResult result = finishProcess(run);
  ASSERT_TRUE(ended) << "blocked on the FIFO";
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(dir + "/out: is a pipe"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_fifo(dir + "/out"));
}

// Four runs hold their temporary files at once (each waits for the end of
// its standard input); all commit; the name holds one run's whole output.
TEST(OutputProcess, ConcurrentRunsLeaveOneWholeResult) {
  std::string dir = makeTempDir("output-concurrent");
  makeFile(dir + "/out", kOld, 0644);
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  ProcessOptions options;
  options.stdinFd = gate[0];
  std::vector<RunningProcess> runs;
  std::vector<std::string> texts;
  for (int i = 0; i < 4; i++) {
    texts.push_back("run " + std::to_string(i) + " of four|");
    runs.push_back(startProcess(
        probe("gate", dir + "/out", "seekable", texts.back(), std::to_string(20000 + i)), options));
  }
  close(gate[0]);
  bool allPending = waitUntil(runs[0].pid, [&] { return temporariesIn(dir).size() == 4; });
  close(gate[1]);
  for (const RunningProcess &run : runs) {
    ProcessResult result = finishProcess(run);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  ASSERT_TRUE(allPending) << "the runs did not overlap";
  std::string result;
  for (std::uint8_t byte : readFileBytes(dir + "/out")) result += static_cast<char>(byte);
  bool whole = false;
  for (int i = 0; i < 4; i++) {
    std::string expected;
    for (int k = 0; k < 20000 + i; k++) expected += texts[static_cast<std::size_t>(i)];
    whole = whole || result == expected;
  }
  EXPECT_TRUE(whole) << "the output is no one run's: " << result.size() << " bytes";
  EXPECT_TRUE(temporariesIn(dir).empty());
}

// A standard stream that is closed at the start would be the number the
// output file gets, and the messages meant for it would land in the
// output.  The unguarded runs show that this is what happens without the
// protection.
TEST(OutputProcess, ClosedStandardStreamsNeverReceiveTheOutput) {
  struct Case {
    std::vector<int> closed;
    const char *mode;
    bool clean;
  } cases[] = {
      {{2}, "streams", true},    {{1}, "streams", true},    {{0, 1, 2}, "streams", true},
      {{2}, "unguarded", false}, {{1}, "unguarded", false},
      // Standard input is only read: the output may take its number.
      {{0}, "unguarded", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.closed) + " " + c.mode);
    std::string dir = makeTempDir("output-streams");
    ProcessOptions options;
    options.closedFds = c.closed;
    ProcessResult result = runProcess(probe(c.mode, dir + "/out"), options);
    EXPECT_EQ(result.status, 0);
    Bytes bytes = readFileBytes(dir + "/out");
    EXPECT_EQ(bytes == bytesOf("new bytes\n"), c.clean) << std::string(bytes.begin(), bytes.end());
  }
}

// Each closed standard stream, input too, is opened on /dev/null, for
// reading or writing as it is used.
TEST(OutputProcess, EveryClosedStandardStreamIsOpenedOnDevNull) {
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  for (int fd : {0, 1, 2}) {
    SCOPED_TRACE(fd);
    std::fflush(nullptr);
    int saved = dup(fd);
    ASSERT_GE(saved, 0);
    close(fd);
    protectStandardStreams();
    struct stat now {};
    bool open = fstat(fd, &now) == 0;
    int access = fcntl(fd, F_GETFL) & O_ACCMODE;
    dup2(saved, fd);
    close(saved);
    ASSERT_TRUE(open);
    EXPECT_TRUE(S_ISCHR(now.st_mode));
    EXPECT_EQ(now.st_rdev, null.st_rdev);
    EXPECT_EQ(access, fd == 0 ? O_RDONLY : O_WRONLY);
  }
}

// Where /dev/null cannot be opened, nothing can stand in for a closed
// stream: the run ends at once, with status 1, before any output exists.
TEST(OutputProcess, WithoutDevNullAClosedStreamEndsTheRunFirst) {
  std::string dir = makeTempDir("output-no-null");
  std::vector<std::string> argv = probe("streams", dir + "/out");
  argv.insert(argv.begin() + 1, {"--hide", "/dev"});
  ProcessOptions options;
  options.closedFds = {1};
  ProcessResult result = runProcess(argv, options);
  if (result.status == 77) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace

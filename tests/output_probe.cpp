// A small program around the safe output module, for the tests that need a
// process of its own: one that is killed by a signal, exits in the middle,
// runs beside another, starts with its standard streams closed, runs as
// another user or without /proc or /dev.
//
//   output_probe [OPTION...] MODE NAME follow|replace sequential|seekable TEXT [COUNT]
//
//   --ignore SIGNAL   starts with SIGNAL ignored, as under nohup
//   --umask MASK      starts with this umask (octal)
//   --user UID:GID[:GROUP]
//                     runs as that user and group, with GROUP as its one
//                     supplementary group, or none
//   --hide PATH       runs with an empty folder over PATH (/proc, /dev), in
//                     a mount namespace of its own; status 77 where that
//                     cannot be done (not root)
//   --forbid umask    runs where a call of umask() ends the process (SIGSYS)
//   --before NAME     first writes TEXT to NAME and commits it
//
// opens NAME, writes TEXT COUNT times (1 by default) through a ByteWriter,
// and then, by MODE:
//
//   write     commits
//   patch     writes TEXT once more, in place, from two bytes before the
//             end (so the file grows by all but two of its bytes), then
//             commits
//   umask     commits, then prints the umask it has then ("umask 0022")
//   exit      calls exit(1) without committing
//   hold      waits for a signal without committing
//   gate      reads standard input to its end, then commits
//   streams   protects the standard streams before opening, prints to
//             standard output and error before committing
//   unguarded as streams, without protecting the streams
//
// A failure prints the module's message and ends with status 1.
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelmor.h"

static ByteWriter writer;
static OutputFile output;

[[noreturn]] static void fail(const char *message) {
  std::fprintf(stderr, "output_probe: %s\n", message);
  std::exit(1);
}

static bool procHidden = false;

#if defined(__SANITIZE_ADDRESS__)
// The leak checker reads /proc when the process ends; without it, it can
// only fail.
extern "C" int __lsan_is_turned_off() { return procHidden; }
#endif

// An empty folder over `path`, seen by this process only.
static void hide(const char *path) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("none", path, "tmpfs", 0, nullptr) != 0) {
    std::fprintf(stderr, "output_probe: cannot hide %s\n", path);
    std::exit(77);
  }
  procHidden = procHidden || std::strcmp(path, "/proc") == 0;
}

// A seccomp filter that ends the process at its first umask().
static void forbidUmask() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_umask, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter = {sizeof program / sizeof program[0], program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
    fail("cannot forbid umask");
}

static void becomeUser(const char *ids) {
  unsigned uid = 0, gid = 0, group = 0;
  int fields = std::sscanf(ids, "%u:%u:%u", &uid, &gid, &group);
  if (fields < 2) fail("--user wants UID:GID[:GROUP]");
  gid_t groups[] = {static_cast<gid_t>(group)};
  if (setgroups(fields == 3 ? 1 : 0, groups) != 0 || setgid(static_cast<gid_t>(gid)) != 0 ||
      setuid(static_cast<uid_t>(uid)) != 0)
    fail("cannot become that user");
}

int main(int argc, char **argv) {
  int first = 1;
  const char *before = nullptr;
  while (first < argc && std::strncmp(argv[first], "--", 2) == 0) {
    const char *option = argv[first++];
    if (first == argc) fail("an option without its value");
    const char *value = argv[first++];
    if (std::strcmp(option, "--ignore") == 0)
      signal(std::atoi(value), SIG_IGN);
    else if (std::strcmp(option, "--umask") == 0)
      umask(static_cast<mode_t>(std::strtoul(value, nullptr, 8)));
    else if (std::strcmp(option, "--user") == 0)
      becomeUser(value);
    else if (std::strcmp(option, "--hide") == 0)
      hide(value);
    else if (std::strcmp(option, "--forbid") == 0 && std::strcmp(value, "umask") == 0)
      forbidUmask();
    else if (std::strcmp(option, "--before") == 0)
      before = value;
    else
      fail("unknown option");
  }
  if (argc - first < 5) fail("usage: [OPTION...] MODE NAME LINKS SEEK TEXT [COUNT]");
  const char *mode = argv[first];
  const char *name = argv[first + 1];
  OutputLinks links = std::strcmp(argv[first + 2], "replace") == 0 ? kReplaceLinks : kFollowLinks;
  OutputSeek seek =
      std::strcmp(argv[first + 3], "seekable") == 0 ? kSeekableOutput : kSequentialOutput;
  const char *text = argv[first + 4];
  long count = argc - first > 5 ? std::atol(argv[first + 5]) : 1;
  bool streams = std::strcmp(mode, "streams") == 0;
  if (streams) protectStandardStreams();

  char message[kMessageBytes];
  if (before != nullptr &&
      !writeWholeOutput(before, links, reinterpret_cast<const std::uint8_t *>(text),
                        std::strlen(text), message, sizeof message))
    fail(message);
  if (!openOutput(name, links, seek, &output, message, sizeof message)) fail(message);
  openWriter(writer, outputSink, &output);
  for (long i = 0; i < count; i++)
    putBytes(writer, reinterpret_cast<const std::uint8_t *>(text), std::strlen(text));
  flushWriter(writer);
  if (writer.failed) {
    std::snprintf(message, sizeof message, "%s: write error: %s", name,
                  std::strerror(writer.error));
    fail(message);
  }

  if (std::strcmp(mode, "patch") == 0) {
    std::size_t size = std::strlen(text);
    long long end = writerPosition(writer);
    if (!writeOutputAt(&output, end - 2, reinterpret_cast<const std::uint8_t *>(text), size)) {
      std::snprintf(message, sizeof message, "%s: write error: %s", name, std::strerror(errno));
      fail(message);
    }
  }
  if (std::strcmp(mode, "exit") == 0) std::exit(1);
  if (std::strcmp(mode, "hold") == 0)
    for (;;) pause();
  if (std::strcmp(mode, "gate") == 0) {
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
  }
  if (streams || std::strcmp(mode, "unguarded") == 0) {
    std::fputs("on standard output\n", stdout);
    std::fflush(stdout);
    std::fputs("on standard error\n", stderr);
  }
  if (!commitOutput(&output, message, sizeof message)) fail(message);
  if (std::strcmp(mode, "umask") == 0) {
    mode_t mask = umask(0);
    std::printf("umask %04o\n", static_cast<unsigned>(mask));
  }
  return 0;
}

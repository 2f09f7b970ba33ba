// Running a built program as a whole process, for the tests and the tools.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProcessResult {
  int status;  // exit status, or 128 + signal number when killed
  std::string out;
  std::string err;
};

// Runs argv[0] with the given arguments (no shell), standard input empty.
// Standard output is captured, or, when stdoutPath is given, written to that
// file (/dev/full, say) and left out of the result.
ProcessResult runProcess(const std::vector<std::string> &argv,
                         const std::string &stdoutPath = "");

// What a child is started with, beside its arguments.
struct ProcessOptions {
  std::string stdoutPath;      // as for runProcess; empty: captured
  int stdinFd = -1;            // standard input; -1: /dev/null
  std::vector<int> closedFds;  // closed before the program starts (0, 1, 2)
  int limitResource = -1;      // an rlimit set in the child: RLIMIT_FSIZE, RLIMIT_AS...
  rlim_t limitValue = 0;       // ...to this, soft and hard
};

// A child that runs while the caller watches it (sends it a signal, say).
struct RunningProcess {
  pid_t pid;
  int outFd, errFd;  // where its standard output and error are kept
};

RunningProcess startProcess(const std::vector<std::string> &argv, const ProcessOptions &options);
// Waits for the child to end and collects what it printed.
ProcessResult finishProcess(const RunningProcess &process);
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options);

// A fresh, empty folder under /tmp, removed with all it holds when the
// process exits (kept when the environment sets PELMOR_KEEP_TEMP).
std::string makeTempDir(const std::string &tag);

std::vector<std::uint8_t> readFileBytes(const std::string &path);
void writeFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
bool fileExists(const std::string &path);

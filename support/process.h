// Running a built program as a whole process, for the tests and the tools.
#pragma once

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

// A fresh, empty folder under /tmp, removed with all it holds when the
// process exits (kept when the environment sets PELMOR_KEEP_TEMP).
std::string makeTempDir(const std::string &tag);

std::vector<std::uint8_t> readFileBytes(const std::string &path);
void writeFileBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
bool fileExists(const std::string &path);

// pelview's messages on standard error (failure.h).
#include "failure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Backs the messages of a run: usageError prints these lines after its problem, so they're empty
// until setUsageShown is called; usageError and fail then exit with status 1, while note returns.
std::string usageShown;

}  // namespace

void setUsageShown(const std::string &usage) { usageShown = usage; }

[[noreturn]] void usageError(const std::string &problem) {
  std::fprintf(stderr, "pelview: %s\n%s", problem.c_str(), usageShown.c_str());
  std::exit(1);
}

[[noreturn]] void fail(const std::string &message) {
  std::fprintf(stderr, "pelview: %s\n", message.c_str());
  std::exit(1);
}

void note(const std::string &message) { std::fprintf(stderr, "pelview: %s\n", message.c_str()); }

// How pelview ends a run that fails, and says what it notes: one line on
// standard error beginning with the program's name.
#pragma once

#include <string>

// The problem, then the usage lines of setUsageShown; status 1.
[[noreturn]] void usageError(const std::string &problem);
// What a usage error shows after its problem: every usage line until the
// command is known, then that command's alone.
void setUsageShown(const std::string &usage);
[[noreturn]] void fail(const std::string &message);
void note(const std::string &message);

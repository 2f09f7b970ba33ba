// pelview's usage lines and help texts: `pelview --help` prints every usage
// line and then every part; `pelview COMMAND --help` its own usage line and
// the parts of that command.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A command as the command line and its help know it.
struct CommandLine {
  const char *name;
  const char *usage;
  const char *help;                   // what it does
  std::vector<const char *> options;  // the help of each option it takes
  bool drawsPictures;                 // render and compare: OUTDIR and the aspect
  std::size_t fileCount;              // at least, for replace
};

// In Command's order (options.h).
constexpr std::size_t kCommandCount = 4;
extern const CommandLine kCommands[kCommandCount];

// Every command's usage line, as an error before the command is known
// shows them and the whole help begins.
std::string generalUsage();
std::string wholeHelp();
std::string commandHelp(const CommandLine &command);

// pelview: list, render and compare the pictures of source and target
// sector archives, so that a conversion can be seen before and after.
//
//   pelview list [--source|--target] [--start N] [--json] ARCHIVE
//   pelview render [--source|--target] [--start N] [--palette COLOURS]
//                  [--square|--native] [--force] ARCHIVE OUTDIR
//   pelview compare [--start N] [--palette COLOURS] [--square] [--force]
//                   [--json] SOURCE TARGET OUTDIR
//   pelview replace [--source|--target] [--start N] [--palette COLOURS]
//                   ARCHIVE OUTPUT PICTURE.png...
//
// Output files are named only from index positions (picture-NNN.png,
// pair-NNN.png, diff-NNN.png), page numbers (sheet-N.png) and index.html
// and written only into OUTDIR, which is created when missing, with the
// manifest .pelview-manifest of what the run wrote (outdir.cpp); replace
// writes the one archive OUTPUT that the user names.  The PNG files are made by a few
// worker threads, one picture at a time each; every failure prints one line
// on standard error and ends with status 1, a misuse of the command line
// followed by the usage line of its command (CLI11 parses it); --help
// prints the whole help on standard output, status 0, and COMMAND --help
// that command's alone.
//
// This file reads the command line and hands the options to the command:
//
//   help.cpp             the usage lines and help texts
//   list_command.cpp     list
//   render_command.cpp   render
//   compare_command.cpp  compare: the pairing, the start number the proof
//                        chooses, the review page
//   replace_command.cpp  replace's policy (replace.cpp edits the archives)
//   archive_file.cpp     opening and loading the archives given
//   run_output.cpp       the files a run writes into OUTDIR (outdir.cpp
//                        keeps its manifest) and the guard of the inputs
//   jobs.cpp             the worker threads
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "compare_command.h"
#include "failure.h"
#include "help.h"
#include "list_command.h"
#include "options.h"
#include "render_command.h"
#include "replace_command.h"
#include "run_output.h"
#include "safe_output.h"

namespace {

[[noreturn]] void printHelp(const std::string &text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(std::string("standard output: write error: ") + std::strerror(errno));
  std::exit(0);
}

bool parseStartNumber(const std::string &text, int *number) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *number = std::atoi(text.c_str());
  return *number <= kLastStartNumber;
}

// An option of another command given to this one, or no option at all:
// the refusal that says which applies.
std::string optionRefusal(Command command, const std::string &word) {
  std::string name = word.substr(0, word.find('='));
  std::string refusal;
  if (command == kReplace)
    refusal = "replace takes --source, --target, --start and --palette only; " + word +
              " does not apply";
  else if (command == kList && (name == "--palette" || name == "--square" || name == "--native"))
    refusal = "list draws nothing; " + name + " does not apply";
  else if (command == kList && name == "--force")
    refusal = "--force applies to render and compare only";
  else if (command == kRender && name == "--json")
    refusal = "--json applies to list and compare only: render writes pictures";
  else if (command == kCompare && (name == "--source" || name == "--target"))
    refusal = "compare reads a source and a target archive; " + name + " does not apply";
  else if (command == kCompare && name == "--native")
    refusal = "--native applies to render only: a pair shows both pictures at one aspect";
  else
    refusal = "unknown option '" + word + "'";
  // A file whose name begins with a dash reads as an option.
  if (word.rfind("--", 0) != 0) refusal += "; a file name beginning with - goes after --";
  return refusal;
}

// The command line through CLI11: the command is the first word, and each
// command's subcommand takes the options that apply to it.  CLI11 collects
// each option's values (N of --start N and --start=N alike) and the file
// names; what they mean, and every refusal, is checked here after it, so
// that each names the option and the fault in pelview's words.
Options parseCommandLine(int argc, char *argv[]) {
  setUsageShown(generalUsage());
  if (argc < 2) usageError("no command given");
  std::string first = argv[1];
  if (first == "--help" || first == "-h") printHelp(wholeHelp());
  const CommandLine *known = nullptr;
  for (const CommandLine &command : kCommands)
    if (first == command.name) known = &command;
  if (known == nullptr) usageError("unknown command '" + first + "'");
  setUsageShown("Usage: " + std::string(known->usage));

  Options options;
  options.argc = argc;
  options.argv = argv;
  options.command = static_cast<Command>(known - kCommands);  // kCommands in Command's order
  Command command = options.command;

  // Every word after the first -- is a file name.  They are kept from
  // CLI11, which (2.1.2) hands the words after -- back to the top level
  // once a subcommand's file names have begun.
  std::vector<const char *> words{argv[0]};
  int end = 1;
  for (; end < argc && std::strcmp(argv[end], "--") != 0; end++) words.push_back(argv[end]);
  // -h or --help before -- asks for the command's help wherever it stands,
  // also where CLI11 would take it for a value (render --palette --help).
  for (const char *word : words)
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0)
      printHelp(commandHelp(*known));

  CLI::App app;
  app.set_help_flag();
  app.require_subcommand(1);
  CLI::App *subcommand = app.add_subcommand(known->name);
  subcommand->set_help_flag();
  subcommand->allow_extras();  // refused below, in pelview's words
  std::vector<CLI::Option *> flags, values;
  auto flag = [&](const char *name) {
    flags.push_back(subcommand->add_flag(name));
    return flags.back();
  };
  std::vector<std::string> startTexts, paletteTexts;
  auto value = [&](const char *name, std::vector<std::string> *texts) {
    values.push_back(subcommand->add_option(name, *texts)
                         ->expected(1)
                         ->allow_extra_args(false)
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
    return values.back();
  };
  CLI::Option *source = nullptr, *target = nullptr, *square = nullptr, *native = nullptr,
              *force = nullptr, *palette = nullptr;
  if (command != kCompare) {
    source = flag("--source");
    target = flag("--target");
  }
  if (command == kRender || command == kCompare) {
    square = flag("--square");
    force = flag("--force");
  }
  if (command == kRender) native = flag("--native");
  CLI::Option *json = nullptr;
  if (command == kList || command == kCompare) json = flag("--json");
  value("--start", &startTexts);
  if (command != kList) palette = value("--palette", &paletteTexts);
  subcommand->add_option("files", options.files);

  // A value option's = with nothing after it would take the next word as
  // its value, and a flag's = a value it has none for.
  for (std::size_t i = 2; i < words.size(); i++) {
    std::string word = words[i];
    std::size_t equals = word.find('=');
    if (word.rfind("--", 0) != 0 || equals == std::string::npos) continue;
    std::string name = word.substr(0, equals);
    for (CLI::Option *option : flags)
      if (option->check_lname(name.substr(2)))
        usageError(word + ": " + name + " takes no value");
    if (equals + 1 == word.size())
      for (CLI::Option *option : values)
        if (option->check_lname(name.substr(2)))
          usageError(name + (name == "--start" ? " needs a number" : " needs eight colours"));
  }
  try {
    app.parse(static_cast<int>(words.size()), words.data());
  } catch (const CLI::ArgumentMismatch &) {
    // An option with a value, last: it had none.
    bool palette = std::strcmp(words.back(), "--palette") == 0;
    usageError(palette ? "--palette needs eight colours" : "--start needs a number");
  } catch (const CLI::ParseError &problem) {
    usageError(problem.what());
  }
  for (int i = end + 1; i < argc; i++) options.files.push_back(argv[i]);

  if (!subcommand->remaining().empty())
    usageError(optionRefusal(command, subcommand->remaining().front()));
  // Each option once: a second one is a slip, not a change of mind.
  for (const std::vector<CLI::Option *> *given : {&flags, &values})
    for (CLI::Option *option : *given)
      if (option->count() > 1)
        usageError(option->get_name() + " is given " +
                   (option->count() == 2 ? "twice" : std::to_string(option->count()) + " times"));
  if (source != nullptr && source->count() > 0 && target->count() > 0)
    usageError("--source and --target exclude each other");
  if (source != nullptr && source->count() > 0) options.kind = kSourceArchive;
  if (target != nullptr && target->count() > 0) options.kind = kTargetArchive;
  if (native != nullptr && native->count() > 0 && square->count() > 0)
    usageError("--square and --native exclude each other");
  if (square != nullptr && square->count() > 0) options.aspect = kSquarePixels;
  if (native != nullptr && native->count() > 0) options.aspect = kNativePixels;
  if (force != nullptr) options.force = force->count() > 0;
  if (json != nullptr) options.json = json->count() > 0;
  if (!startTexts.empty() && !parseStartNumber(startTexts[0], &options.startNumber))
    usageError("--start " + startTexts[0] + ": not a number from 0 to " +
               std::to_string(kLastStartNumber));
  if (!paletteTexts.empty() && !parsePalette(paletteTexts[0], &options.palette))
    usageError("--palette " + paletteTexts[0] + ": not eight RRGGBB values separated by commas");
  options.paletteGiven = palette != nullptr && palette->count() > 0;

  // A PNG of render holds each of the eight colours once, and replace tells
  // a pixel's colour by its RGB value: two colours alike would be one.
  if (options.paletteGiven && (command == kRender || command == kReplace))
    for (std::size_t i = 0; i < options.palette.size(); i++)
      for (std::size_t j = 0; j < i; j++)
        if (options.palette[i] == options.palette[j])
          usageError("--palette gives colours " + std::to_string(kBaseColor + j) + " and " +
                     std::to_string(kBaseColor + i) +
                     " the same RGB value (" + paletteText(options.palette) +
                     "): their pixels could not be told apart in a PNG");
  std::size_t fileCount = known->fileCount;
  if (command == kReplace && options.files.size() < fileCount)
    usageError("replace takes an archive, an output name and at least one PNG");
  if (command != kReplace && options.files.size() != fileCount)
    usageError(first + " takes " + std::to_string(fileCount) +
               (fileCount == 1 ? " file name" : " file names") + ", not " +
               std::to_string(options.files.size()));
  return options;
}

}  // namespace

int main(int argc, char *argv[]) {
  protectStandardStreams();
  // Out of memory (a limit on the address space) is one more failure with
  // a message, not an abort; exit removes any picture half written.  The
  // new-handler ends the run where an allocation fails, in whichever
  // thread: under a tight limit the runtime may have had no room for its
  // reserve of exception objects, and a std::bad_alloc thrown then would
  // abort the process instead.
  std::set_new_handler([] {
    std::fputs("pelview: out of memory\n", stderr);
    std::exit(1);
  });
  try {
    Options options = parseCommandLine(argc, argv);
    // Every file but an output folder is an input.
    bool lastIsFolder = options.command == kRender || options.command == kCompare;
    inputNames.assign(options.files.begin(), options.files.end() - (lastIsFolder ? 1 : 0));
    switch (options.command) {
      case kList: listCommand(options); break;
      case kRender: renderCommand(options); break;
      case kCompare: compareCommand(options); break;
      case kReplace: replaceCommand(options); break;
    }
  } catch (const std::bad_alloc &) {
    std::fputs("pelview: out of memory\n", stderr);
    std::exit(1);
  } catch (const std::exception &problem) {
    std::fprintf(stderr, "pelview: %s\n", problem.what());
    std::exit(1);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail(std::string("standard output: write error: ") + std::strerror(errno));
  return 0;
}

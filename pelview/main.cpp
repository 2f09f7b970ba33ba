// pelview: list, render and compare the pictures of source and target
// sector archives, so that a conversion can be seen before and after.
//
//   pelview list [--source|--target] [--start N] ARCHIVE
//   pelview render [--source|--target] [--start N] [--palette COLOURS]
//                  [--square|--native] [--force] ARCHIVE OUTDIR
//   pelview compare [--start N] [--palette COLOURS] [--square] [--force]
//                   SOURCE TARGET OUTDIR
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
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "pelview.h"

namespace {

// ---- The command line ---------------------------------------------------------

// Each command's usage line and help.  A usage line's later lines are
// indented to line up under "Usage: " and "       " alike.  `pelview
// --help` prints every usage line and then every part; `pelview COMMAND
// --help` its own usage line and the parts of that command: what it does,
// the options it takes, and for render and compare how pictures are drawn
// into OUTDIR.
constexpr const char *kListUsage = "pelview list [--source|--target] [--start N] ARCHIVE\n";
constexpr const char *kRenderUsage =
    "pelview render [--source|--target] [--start N] [--palette COLOURS]\n"
    "                      [--square|--native] [--force] ARCHIVE OUTDIR\n";
constexpr const char *kCompareUsage =
    "pelview compare [--start N] [--palette COLOURS] [--square] [--force]\n"
    "                       SOURCE TARGET OUTDIR\n";
constexpr const char *kReplaceUsage =
    "pelview replace [--source|--target] [--start N] [--palette COLOURS]\n"
    "                       ARCHIVE OUTPUT PICTURE.png...\n";
constexpr const char *kHelpUsage = "pelview --help\n"
                                   "       pelview COMMAND --help\n";

constexpr const char *kIntroHelp =
    "Shows the pictures of a source archive (three-plane run-length pictures, as\n"
    "pelmor reads them) and of a target archive (packed half-width pictures, as\n"
    "pelmor writes them).  It reads every archive that pelmor reads, of any size,\n"
    "with pelmor's own checks.\n";

constexpr const char *kListHelp =
    "  list     one line per record: index position, sector, kind, position on\n"
    "           the screen, width by height, body length in bytes; then a summary,\n"
    "           and for a source archive the command that converts it with the\n"
    "           start number read: convert with: pelmor S ARCHIVE OUT, ready to\n"
    "           paste into a shell (ARCHIVE quoted where a shell needs it), with\n"
    "           tovel where its edge fix changes a picture at positions 11 to 14,\n"
    "           and a shell comment naming them: # tovel: the edge fix changes ...\n";

constexpr const char *kRenderHelp =
    "  render   OUTDIR/picture-NNN.png for every picture, NNN its index position.\n";

constexpr const char *kCompareHelp =
    "  compare  reads SOURCE as a source archive and TARGET as a target archive.\n"
    "           OUTDIR/pair-NNN.png for every index position that holds a picture\n"
    "           in both: caption, source left, target right, framed; and all\n"
    "           pairs on sheets of at most 4096 by 4096 pixels, OUTDIR/sheet-1.png,\n"
    "           sheet-2.png, ... in index order.  It prints one line per pair,\n"
    "             NNN  WxH  changed C of T pixels (P.P%)\n"
    "           C counting the source pixels (x, y) whose colour differs from that\n"
    "           of target pixel (x div 2, y), T = W x H, P.P rounded half up; then\n"
    "           the total and the most changed pair.  Source pictures that TARGET\n"
    "           lacks are named (pictures only in SOURCE, at positions 2, 5 to 9,\n"
    "           three or more neighbours as a range), with those before a start\n"
    "           number S > 1, which its leading block takes in,\n"
    "           where SOURCE read from start number 1 tells them; the review page\n"
    "           shows each as not in TARGET.  OUTDIR/diff-NNN.png shows\n"
    "           the changes at the size of the pair's source half: an unchanged\n"
    "           pixel in its colour with each channel divided by 4 (0 to 63), a\n"
    "           changed one in the target's colour with each channel v drawn as\n"
    "           128 + v div 2 (128 to 255).  OUTDIR/index.html shows every pair\n"
    "           with its caption in five views (2-up, swipe, onion skin, blink,\n"
    "           difference; keys 1 to 5), zoom + and -, the next and previous pair\n"
    "           j and k, sorted by position or by share changed; it needs no\n"
    "           server and nothing from outside.  Last, it converts SOURCE as\n"
    "           pelmor does, with and without tovel's edge fix,\n"
    "           and names the pairs whose target bytes are not that conversion:\n"
    "             pelmor's conversion (start S[, tovel]): all N pictures match\n"
    "             pelmor's conversion (start S): K of N pictures match; differing: NNN ...\n"
    "           with \", with or without tovel\" where both settings leave the same\n"
    "           pictures differing, and, when none matches:\n"
    "             the target is not pelmor's conversion of SOURCE: 0 of N pictures match\n"
    "           A picture differs when it was touched up in TARGET, when SOURCE\n"
    "           was edited after the conversion, or when TARGET is another's.\n";

constexpr const char *kReplaceHelp =
    "  replace  writes OUTPUT, the archive ARCHIVE with the picture at each\n"
    "           PICTURE.png's position (picture-NNN.png, as render names it)\n"
    "           encoded afresh from the PNG's pixels.  ARCHIVE comes first, then\n"
    "           OUTPUT, then the PNGs.  ARCHIVE is read as list reads it (--source\n"
    "           or --target says which kind it is, --start where given).  A PNG is\n"
    "           a form render writes of its picture: for a target native, square or\n"
    "           screen (w by h, 2w by h, 2w by 2h), for a source native or screen\n"
    "           (w by h, w by 2h); every block of one colour, every colour by its\n"
    "           RGB value one of the palette's (the order of a PNG's own palette\n"
    "           plays no part).  The palette is --palette where given; else the one\n"
    "           with which render drew the PNG's folder, as the folder's manifest\n"
    "           records it (standard error names it once per folder); else the\n"
    "           default.  A picture whose PNG holds its pixels unchanged keeps its\n"
    "           bytes.  Target: records are laid out as pelmor lays them out, in\n"
    "           index order, each from the next free sector; the leading block and\n"
    "           every picture not replaced are kept byte for byte.  Source: every\n"
    "           byte outside the replaced records stays; a new body that fits its\n"
    "           record (up to the next sector an entry names) is written there with\n"
    "           zero fill, else the rest of the file moves on by whole sectors and\n"
    "           so do the entries naming it; an entry that would become 40 40 or\n"
    "           pass sector 65535 is refused.  An edited picture that shares its\n"
    "           record with another and needs other bytes gets a record of its own,\n"
    "           appended after the last sector of the file; only its entry changes.\n"
    "           A later picture whose pixels would change, as it drew on plane data\n"
    "           an edited one left, is re-encoded from its old pixels and named:\n"
    "           picture 7 re-encoded: it drew on plane data that picture 5 left.\n"
    "           It prints\n"
    "             wrote OUTPUT from ARCHIVE: changed: NNN NNN ...; unchanged: K\n"
    "           (changed: none when no picture changed, unchanged: none when every\n"
    "           PNG changed its picture).  OUTPUT may be ARCHIVE; a PNG file, a\n"
    "           name ending in .png, a PICTURE or an archive of the other kind as\n"
    "           OUTPUT is refused, and so is a PNG file or a name ending in .png as\n"
    "           ARCHIVE; nothing is written.\n";

constexpr const char *kEmptyPictureHelp =
    "  A picture of no pixels gets no file of its own; it is named on standard\n"
    "  output, and it has a captioned, empty cell on the sheet.\n";

constexpr const char *kKindHelp =
    "  --source, --target  read ARCHIVE as that kind (list, render, replace).\n"
    "                      Without them ARCHIVE is read as both; the reading whose\n"
    "                      pictures hold pixels wins, and when that does not\n"
    "                      decide, the target reading is taken and standard error\n"
    "                      says so.  An archive given for one kind (by these\n"
    "                      options, or as compare's SOURCE and TARGET) that reads\n"
    "                      as the other is named as what it is.\n";

constexpr const char *kStartHelp =
    "  --start N, --start=N\n"
    "                      as for pelmor: record 0 is a leading block when N is not\n"
    "                      0, and the walk starts at N (0 to 126).  Without it, a\n"
    "                      target archive gives its start number by its index:\n"
    "                      pelmor writes entry 0 as sector 2 and leaves the entries\n"
    "                      before the start number at 00 00, so with k the first\n"
    "                      set entry after 0, k > 1 or entry k equal to entry 0\n"
    "                      means start k, and entry 0 other than sector 2 start 0.\n"
    "                      Where the index allows start 0 and 1, record 0 is a\n"
    "                      picture when it fits as one, and compare keeps the\n"
    "                      reading that its conversion of the source proves.  A\n"
    "                      source read alone has a leading block when entry 0 is\n"
    "                      sector 2 and record 0 does not read as a picture inside\n"
    "                      the screen.  A target that does not read with N, whose\n"
    "                      index gives another start number, is told so.\n";

constexpr const char *kPaletteHelp =
    "  --palette COLOURS, --palette=COLOURS\n"
    "                      eight RRGGBB values for colours 8 to 15, separated by\n"
    "                      commas; the default is the digital palette\n"
    "                      000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF.\n"
    "                      render and replace refuse two colours alike, which a\n"
    "                      PNG could not tell apart.\n";

constexpr const char *kSquareHelp =
    "  --square            draw a source pixel 1 by 1 and a packed pixel 2 by 1.\n";

constexpr const char *kNativeHelp =
    "  --native            (render) one image pixel per picture pixel: a packed\n"
    "                      picture is 320 pixels wide.  The form to edit.  render\n"
    "                      writes PNGs whose palette is exactly the eight colours.\n";

constexpr const char *kForceHelp =
    "  --force             (render, compare) replace files in OUTDIR that were\n"
    "                      edited since pelview wrote them, or put there by hand\n"
    "                      (in a folder without a manifest, any file), under a name\n"
    "                      this run writes.\n";

constexpr const char *kEndHelp =
    "  --                  ends the options: every word after it is a file name\n"
    "                      (pelview list -- -odd.arc).  An option given twice is\n"
    "                      refused.  -h or --help after the command prints that\n"
    "                      command's help alone.\n";

constexpr const char *kAspectHelp =
    "By default pictures appear as the screen showed them: its 640x200 pixels\n"
    "filled a 4:3 display, so each source pixel is drawn 1 by 2 and each packed\n"
    "pixel 2 by 2, and a full picture is 640 by 400.\n";

constexpr const char *kOutdirHelp =
    "OUTDIR is created when it is missing.  OUTDIR/.pelview-manifest lists the\n"
    "files render and compare wrote there, each with a digest of its bytes, and the\n"
    "palette each drew with; a file's digest goes in before the file, so a run\n"
    "stopped at any moment leaves none of its files unknown.  A run into OUTDIR\n"
    "first checks every name it writes and stops, writing nothing, where a file\n"
    "there was edited since or is not in the manifest (in a folder without a\n"
    "manifest, any file), naming at most five and how many more; once it has\n"
    "written its files, it removes those of the manifest of its own command that it\n"
    "did not write again (render: picture-NNN.png; compare: pair-NNN.png,\n"
    "diff-NNN.png, sheet-N.png, index.html) and names them in one line, unless\n"
    "edited: those it keeps and names.  The other command's files stay.  Files not\n"
    "in the manifest are never removed.\n";

enum Command { kList, kRender, kCompare, kReplace };

struct CommandLine {
  const char *name;
  const char *usage;
  const char *help;                   // what it does
  std::vector<const char *> options;  // the help of each option it takes
  bool drawsPictures;                 // render and compare: OUTDIR and the aspect
  std::size_t fileCount;              // at least, for replace
};

const CommandLine kCommands[] = {
    {"list", kListUsage, kListHelp, {kKindHelp, kStartHelp, kEndHelp}, false, 1},
    {"render",
     kRenderUsage,
     kRenderHelp,
     {kKindHelp, kStartHelp, kPaletteHelp, kSquareHelp, kNativeHelp, kForceHelp, kEndHelp},
     true,
     2},
    {"compare",
     kCompareUsage,
     kCompareHelp,
     {kStartHelp, kPaletteHelp, kSquareHelp, kForceHelp, kEndHelp},
     true,
     3},
    {"replace", kReplaceUsage, kReplaceHelp, {kKindHelp, kStartHelp, kPaletteHelp, kEndHelp}, false,
     3},
};

// Every command's usage line, as an error before the command is known
// shows them and the whole help begins.
std::string generalUsage() {
  std::string text;
  for (const CommandLine &command : kCommands)
    text += (text.empty() ? "Usage: " : "       ") + std::string(command.usage);
  return text + "       " + kHelpUsage;
}

std::string wholeHelp() {
  std::string text = generalUsage() + "\n" + kIntroHelp + "\n";
  for (const CommandLine &command : kCommands) text += command.help;
  text += std::string(kEmptyPictureHelp) + "\n";
  for (const char *option : {kKindHelp, kStartHelp, kPaletteHelp, kSquareHelp, kNativeHelp,
                             kForceHelp, kEndHelp})
    text += option;
  return text + "\n" + kAspectHelp + "\n" + kOutdirHelp;
}

std::string commandHelp(const CommandLine &command) {
  std::string text = "Usage: " + std::string(command.usage) + "\n" + command.help;
  if (command.drawsPictures) text += kEmptyPictureHelp;
  text += "\n";
  for (const char *option : command.options) text += option;
  if (command.drawsPictures) text += std::string("\n") + kAspectHelp + "\n" + kOutdirHelp;
  return text;
}

struct Options {
  Command command;
  ArchiveKind kind = kAnyArchive;
  int startNumber = kDetectStart;
  Aspect aspect = kScreenAspect;
  Palette palette = digitalPalette();
  bool paletteGiven = false;  // else replace takes the palette of each PNG's folder
  bool force = false;         // render, compare: replace files the user edited in OUTDIR
  int argc = 0;               // the command line, for OUTDIR's manifest
  char **argv = nullptr;
  std::vector<std::string> files;
};

// What a usage error shows after its problem: every usage line until the
// command is known, then that command's alone.
std::string usageShown = generalUsage();

[[noreturn]] void usageError(const std::string &problem) {
  std::fprintf(stderr, "pelview: %s\n%s", problem.c_str(), usageShown.c_str());
  std::exit(1);
}

[[noreturn]] void fail(const std::string &message) {
  std::fprintf(stderr, "pelview: %s\n", message.c_str());
  std::exit(1);
}

void note(const std::string &message) { std::fprintf(stderr, "pelview: %s\n", message.c_str()); }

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
  if (argc < 2) usageError("no command given");
  std::string first = argv[1];
  if (first == "--help" || first == "-h") printHelp(wholeHelp());
  const CommandLine *known = nullptr;
  for (const CommandLine &command : kCommands)
    if (first == command.name) known = &command;
  if (known == nullptr) usageError("unknown command '" + first + "'");
  usageShown = "Usage: " + std::string(known->usage);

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

// ---- Reading ------------------------------------------------------------------

// An archive file, read through a ByteReader over its descriptor (seeking
// as the converter's walk does), so that any size reads as it converts.
struct ArchiveFile {
  std::string name;
  int fd = -1;
  long long size = -1;  // known for a regular file
  std::unique_ptr<ByteReader> in;
  std::size_t fileSize() const { return size < 0 ? 0 : static_cast<std::size_t>(size); }
};

ArchiveFile openArchive(const std::string &name) {
  ArchiveFile file;
  file.name = name;
  file.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) fail(name + ": " + std::strerror(errno));
  struct stat status;
  if (fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode)) file.size = status.st_size;
  file.in = std::make_unique<ByteReader>();
  openFileReader(*file.in, file.fd);
  return file;
}

bool readFrom(ArchiveFile &file, ArchiveKind kind, int startNumber, ArchiveListing *listing,
              std::string *error, std::string *fault = nullptr) {
  if (readArchiveFrom(*file.in, file.size, kind, startNumber, listing, error, file.name)) return true;
  if (fault != nullptr) *fault = *error;
  if (kind != kAnyArchive) *error = std::string("not a ") + archiveKindName(kind) + ": " + *error;
  *error = file.name + ": " + *error;
  return false;
}

// What an archive's content reads as without --source or --target, when
// that reading finds pictures with pixels: a target read as a source passes
// as pictures of no lines, so a reading without pixels proves nothing.
// kAnyArchive when it reads as neither.  For the failure path only: it reads
// the whole archive once more.
ArchiveKind contentKind(ArchiveFile &file) {
  ArchiveListing listing;
  std::string ignored;
  if (!readArchiveFrom(*file.in, file.size, kAnyArchive, kDetectStart, &listing, &ignored) ||
      !hasPixels(listing))
    return kAnyArchive;
  return listing.kind;
}

// For an archive given in a role (TARGET, SOURCE, or the option --source or
// --target) that reads as the other kind: the sentence that says so, e.g.
// "a.arc is a source archive, and TARGET must be a target archive"; empty
// when it does not read so.
std::string wrongKindSentence(ArchiveFile &file, ArchiveKind wanted, const std::string &role) {
  ArchiveKind found = contentKind(file);
  if (found == kAnyArchive || found == wanted) return "";
  std::string sentence = file.name + " is a " + archiveKindName(found);
  if (role.rfind("--", 0) == 0)
    return sentence + ", not the " + archiveKindName(wanted) + " that " + role + " asks for";
  return sentence + ", and " + role + " must be a " + archiveKindName(wanted);
}

// A PNG given where an archive goes (a picture that render wrote, given
// first) reads as an archive of nothing, or fails on a fault that does not
// say what the file is: its signature tells it first.  `role` is the
// archive's name in the usage where the command fixes its kind (SOURCE,
// TARGET).  (replace refuses a PNG as ARCHIVE before it opens it, as an
// order of arguments.)  Only a regular file is looked at: a pipe is read
// once, as the archive.
void refusePngArchive(const ArchiveFile &file, const Options &options,
                      const std::string &role = "") {
  if (file.size < 0 || !isPngFile(file.name)) return;
  std::string sentence = file.name + " is a PNG picture, ";
  if (!role.empty())
    sentence += "and " + role + " must be a " +
                archiveKindName(role == "SOURCE" ? kSourceArchive : kTargetArchive);
  else if (options.kind != kAnyArchive)
    sentence += std::string("not the ") + archiveKindName(options.kind) + " that " +
                (options.kind == kSourceArchive ? "--source" : "--target") + " asks for";
  else
    sentence += "not a sector archive";
  fail(sentence);
}

// A target read with a start number that its index does not give fails on
// a record that is not at fault: where the index gives another start number
// (the target walk's, which in the shapes that allow 0 and 1 takes record 0
// for a picture only where it fits as one) and the archive reads with it,
// the message names it, e.g. "t.arc: read with start number 0 it is no
// target archive (record 0: picture too large: ...); its index gives start
// number 1".  Empty where the index gives none, or the one given.
std::string wrongStartSentence(ArchiveFile &file, int given, const std::string &fault) {
  auto walk = std::make_unique<TargetWalk>();
  if (beginTargetWalk(*walk, *file.in, file.size, kDetectStart) != kWalkReady ||
      walk->startNumber == given)
    return "";
  ArchiveListing listing;
  std::string ignored;
  if (!readArchiveFrom(*file.in, file.size, kTargetArchive, walk->startNumber, &listing, &ignored))
    return "";
  // An index of entry 0 alone reads alike with every start number from 1 on.
  std::string proved = walk->lone && walk->startNumber != 0
                           ? "a start number from 1 on"
                           : "start number " + std::to_string(walk->startNumber);
  return file.name + ": read with start number " + std::to_string(given) +
         " it is no target archive (" + fault + "); its index gives " + proved;
}

// Reads the archive as `kind`, or fails with the fault; an archive that
// reads as the other kind is named so, and a target read with a start
// number its index does not give is told the one it gives.  `role` is the name of the argument
// in the usage when the command fixes the kind (TARGET, SOURCE).
ArchiveListing loadArchive(ArchiveFile &file, ArchiveKind kind, int startNumber,
                           const std::string &role = "") {
  ArchiveListing listing;
  std::string error, fault;
  if (!readFrom(file, kind, startNumber, &listing, &error, &fault)) {
    if (kind != kAnyArchive) {
      std::string wrong = wrongKindSentence(
          file, kind, !role.empty() ? role : kind == kSourceArchive ? "--source" : "--target");
      if (!wrong.empty()) fail(wrong);
    }
    if (kind == kTargetArchive && startNumber != kDetectStart) {
      std::string wrongStart = wrongStartSentence(file, startNumber, fault);
      if (!wrongStart.empty()) fail(wrongStart);
    }
    fail(error);
  }
  if (!listing.ambiguity.empty()) note(file.name + ": " + listing.ambiguity);
  return listing;
}

bool isPicture(const ArchiveRecord &record) { return record.kind != kLeadingBlock; }
bool isEmptyPicture(const ArchiveRecord &record) { return record.width == 0 || record.height == 0; }

// The pictures of a source that tovel's edge fix converts to other bytes:
// pelmor's conversion with it and without it, compared where it applies.
// None when the source does not convert.
std::vector<int> edgeFixedPictures(ArchiveFile &file, int startNumber) {
  Conversion plain, fixed;
  std::string ignored;
  std::vector<int> changed;
  if (!convertSource(*file.in, file.size, startNumber, false, &plain, &ignored) ||
      !convertSource(*file.in, file.size, startNumber, true, &fixed, &ignored))
    return changed;
  for (std::size_t k = 0; k < plain.records.size(); k++)
    if (edgeFixApplies(static_cast<int>(k), true) && plain.converted[k] &&
        plain.records[k] != fixed.records[k])
      changed.push_back(static_cast<int>(k));
  return changed;
}

void list(const Options &options) {
  ArchiveFile file = openArchive(options.files[0]);
  refusePngArchive(file, options);
  ArchiveListing listing = loadArchive(file, options.kind, options.startNumber);
  std::printf("%3s %6s  %-15s %-10s %-8s %6s\n", "pos", "sector", "kind", "x,y", "size", "body");
  int pictures = 0, first = -1, last = -1;
  bool leadingBlock = false;
  for (const ArchiveRecord &record : listing.records) {
    std::string place = "-", size = "-";
    if (isPicture(record)) {
      place = std::to_string(record.x) + "," + std::to_string(record.y);
      size = std::to_string(record.width) + "x" + std::to_string(record.height);
      pictures++;
      if (first < 0) first = record.position;
      last = record.position;
    } else {
      leadingBlock = true;
    }
    std::printf("%3d %6ld  %-15s %-10s %-8s %6zu\n", record.position, record.sector,
                recordKindName(record.kind), place.c_str(), size.c_str(), record.bodyLength);
  }
  std::string summary = std::string(archiveKindName(listing.kind)) + " " + file.name + ", " +
                        std::to_string(file.fileSize()) + " bytes: ";
  summary += leadingBlock ? "a leading block and " : "no leading block, ";
  summary += std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures");
  if (pictures > 0)
    summary += " (positions " + std::to_string(first) + " to " + std::to_string(last) + ")";
  if (!listing.walkEnd.empty()) summary += "; " + listing.walkEnd;
  std::printf("%s\n", summary.c_str());
  // The start number the walk took is the one pelmor needs to convert it;
  // a source of no pictures has nothing to convert.
  if (listing.kind == kSourceArchive && pictures > 0) {
    std::vector<int> fixed = edgeFixedPictures(file, listing.startNumber);
    // A name that begins with '-' would read as an option.
    std::string input = file.name[0] == '-' ? "./" + file.name : file.name;
    std::string why;
    if (!fixed.empty())
      why = "  # tovel: the edge fix changes picture" + std::string(fixed.size() == 1 ? " " : "s ") +
            positionRanges(fixed, 0);
    std::printf("convert with: pelmor %d %s OUT%s%s\n", listing.startNumber,
                shellWord(input).c_str(), fixed.empty() ? "" : " tovel", why.c_str());
  }
}

// ---- Writing --------------------------------------------------------------------

// Creates OUTDIR when it is missing (its parent must exist) and reads the
// manifest of what pelview wrote there before (outdir.cpp); `out` learns
// this run's command line, the kind of names it writes and its palette.
void prepareOutputFolder(const std::string &folder, const Options &options, OutputFolder *out) {
  if (mkdir(folder.c_str(), 0777) != 0) {
    int cause = errno;
    struct stat status;
    if (cause != EEXIST || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
      fail(folder + ": cannot create the output folder: " +
           std::strerror(cause == EEXIST ? ENOTDIR : cause));
  }
  out->prefix = folder.back() == '/' ? folder : folder + "/";
  out->command = commandText(options.argc, options.argv);
  out->kind = options.command == kRender ? kRenderOutput : kCompareOutput;
  out->palette = options.palette;
  std::string problem;
  readOutputManifest(out, &problem);
  if (!problem.empty()) note(problem);
}

std::string numberedName(const char *stem, int position) {
  char name[32];
  std::snprintf(name, sizeof name, "%s-%03d.png", stem, position);
  return name;
}

// sheet-1.png for the first page.
std::string sheetName(std::size_t page) { return "sheet-" + std::to_string(page + 1) + ".png"; }

// The archives given on the command line.  A picture replaces whatever
// stands under its name, which leaves another hard link of an input alone,
// but not an input named by that very entry, or reached through it by
// symbolic links: that input would be lost.
std::vector<std::string> inputNames;

// Two names for one entry of one folder: the same folder, the same last part.
bool sameEntry(const std::string &a, const std::string &b) {
  namespace fs = std::filesystem;
  fs::path pa(a), pb(b);
  if (pa.filename() != pb.filename() || pa.filename().empty()) return false;
  struct stat fa, fb;
  std::string folderA = pa.parent_path().empty() ? "." : pa.parent_path().string();
  std::string folderB = pb.parent_path().empty() ? "." : pb.parent_path().string();
  return stat(folderA.c_str(), &fa) == 0 && stat(folderB.c_str(), &fb) == 0 &&
         fa.st_dev == fb.st_dev && fa.st_ino == fb.st_ino;
}

// Whether replacing `path` loses `input`: `path` is the input's own entry
// or one of the symbolic links that lead from it to the file, followed as
// the safe output module follows them.
bool replacingLosesInput(const std::string &path, const std::string &input) {
  if (input.size() >= static_cast<std::size_t>(kPathBytes)) return false;
  struct Search {
    const std::string *path;
    bool found;
  } search{&path, false};
  char resolved[kPathBytes];
  followLinks(
      input.c_str(), resolved,
      [](const char *entry, void *context) {
        auto *search = static_cast<Search *>(context);
        return search->found = sameEntry(*search->path, entry);
      },
      &search);
  return search.found;
}

// The PNG files, made by worker threads: each takes the next job, draws its
// image and writes it through the safe output module.  The first failure
// stops the others from starting new jobs and is reported once all have
// stopped, so that every temporary file is removed by the exit that
// follows.  At most kMaxWorkers files are being written at once, well
// inside the module's table of pending temporary files.
constexpr unsigned kMaxWorkers = 8;

using Job = std::function<bool(std::size_t, std::string *)>;

void runJobs(std::size_t count, unsigned maxWorkers, const Job &job) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex firstFailure;
  std::string failure;
  auto work = [&] {
    for (std::size_t i; !stop && (i = next++) < count;) {
      std::string error;
      bool done;
      try {
        done = job(i, &error);
      } catch (const std::bad_alloc &) {
        done = false;
        error = "out of memory";
      }
      if (!done) {
        std::lock_guard<std::mutex> lock(firstFailure);
        if (failure.empty()) failure = error;
        stop = true;
      }
    }
  };
  unsigned workers = std::min({maxWorkers, std::max(1u, std::thread::hardware_concurrency()),
                               static_cast<unsigned>(std::min<std::size_t>(count, kMaxWorkers))});
  std::vector<std::thread> threads;
  if (workers > 1) {
    // The fatal signals go to this thread alone, whose handler removes the
    // temporary files of every thread.
    sigset_t previous;
    blockFatalSignals(&previous);
    for (unsigned t = 1; t < workers; t++) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error &) {
        break;  // no more threads to be had: fewer do the work
      }
    }
    restoreSignalMask(&previous);
  }
  work();
  for (std::thread &thread : threads) thread.join();
  if (!failure.empty()) fail(failure);
}

// At most five of the files, each with the folder's prefix, then "and N
// more": a folder of a hundred files and more stays one short line.
constexpr std::size_t kNamesShown = 5;

std::string fewNames(const std::string &prefix, const std::vector<std::string> &names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; i++)
    text += (i == 0 ? "" : ", ") + prefix + names[i];
  if (names.size() > kNamesShown)
    text += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return text;
}

// Before the first file of a run: no name it writes may hold a file that
// the user edited or put there (filesInTheWay), unless --force; nor may the
// manifest, written before each file and last, be an input.
void checkOutputNames(const OutputFolder &out, const std::vector<std::string> &names,
                      bool force) {
  std::string manifest = out.prefix + kManifestName;
  for (const std::string &input : inputNames)
    if (replacingLosesInput(manifest, input))
      fail(manifest + ": is the input " + input + "; not written over");
  struct stat status;
  if (lstat(manifest.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    fail(manifest + ": is a folder, where the manifest of this run goes; nothing written");
  if (force) return;
  std::vector<std::string> inTheWay = filesInTheWay(out, names);
  if (inTheWay.empty()) return;
  fail(fewNames(out.prefix, inTheWay) + ": nothing written; --force replaces " +
       (inTheWay.size() == 1 ? "it" : "them"));
}

// After the last file: the earlier run's files of this command's kind that
// this one did not write again are removed where unchanged (named in one
// line), named where edited, and the manifest lists this run's files and
// the other command's that stay.
void finishOutput(OutputFolder &out) {
  std::vector<std::string> removed, kept;
  std::string error;
  if (!finishOutputFolder(&out, &removed, &kept, &error)) fail(error);
  if (!removed.empty())
    std::printf("removed %zu %s of the last run: %s\n", removed.size(),
                removed.size() == 1 ? "file" : "files", fewNames(out.prefix, removed).c_str());
  for (const std::string &name : kept)
    std::printf("kept %s%s: changed since pelview wrote it\n", out.prefix.c_str(), name.c_str());
}

bool savePng(OutputFolder &out, const std::string &name, const IndexedImage &image,
             const Colormap &colors, std::string *error) {
  std::string path = out.prefix + name;
  for (const std::string &input : inputNames)
    if (replacingLosesInput(path, input)) {
      *error = path + ": is the input " + input + "; not written over";
      return false;
    }
  // The manifest lists the new bytes before they take the name: a run
  // stopped at any moment leaves no file of its own unknown to it.
  EncodedPng png;
  if (!encodePng(path, image, colors, &png, error) ||
      !recordBeforeWriting(&out, name, png.bytes.get(), png.size, error))
    return false;
  // Whatever stands under the name in the output folder (an old picture,
  // a hard link, a symbolic link, a FIFO) is replaced, never written
  // through.
  char message[kMessageBytes];
  if (!writeWholeOutput(path.c_str(), kReplaceLinks, png.bytes.get(), png.size, message,
                        sizeof message)) {
    *error = message;
    return false;
  }
  return true;
}

bool savePng(OutputFolder &out, const std::string &name, const IndexedImage &image,
             const InkTable &inks, std::string *error) {
  return savePng(out, name, image, Colormap(inks.begin(), inks.end()), error);
}

// The review page, through the same checks as a picture.
void savePage(OutputFolder &out, const std::string &name, const std::string &page) {
  std::string path = out.prefix + name;
  for (const std::string &input : inputNames)
    if (replacingLosesInput(path, input))
      fail(path + ": is the input " + input + "; not written over");
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(page.data());
  std::string error;
  if (!recordBeforeWriting(&out, name, bytes, page.size(), &error)) fail(error);
  char message[kMessageBytes];
  if (!writeWholeOutput(path.c_str(), kReplaceLinks, bytes, page.size(), message, sizeof message))
    fail(message);
}

std::string sizeText(const ArchiveRecord &record) {
  return std::to_string(record.width) + " by " + std::to_string(record.height) + " pixels";
}


void render(const Options &options) {
  ArchiveFile file = openArchive(options.files[0]);
  refusePngArchive(file, options);
  ArchiveListing listing = loadArchive(file, options.kind, options.startNumber);
  OutputFolder out;
  prepareOutputFolder(options.files[1], options, &out);
  std::vector<const ArchiveRecord *> drawn;
  for (const ArchiveRecord &record : listing.records) {
    if (!isPicture(record)) continue;
    if (isEmptyPicture(record))
      std::printf("picture %d is empty (%s): no file written\n", record.position,
                  sizeText(record).c_str());
    else
      drawn.push_back(&record);
  }
  std::vector<std::string> names;
  for (const ArchiveRecord *record : drawn) names.push_back(numberedName("picture", record->position));
  checkOutputNames(out, names, options.force);
  Colormap colors = pictureColormap(options.palette);
  runJobs(drawn.size(), kMaxWorkers, [&](std::size_t i, std::string *error) {
    return savePng(out, names[i], renderPicture(*drawn[i], options.aspect), colors, error);
  });
  finishOutput(out);
  std::printf("wrote %zu %s of %s %s into %s\n", drawn.size(),
              drawn.size() == 1 ? "picture" : "pictures", archiveKindName(listing.kind),
              file.name.c_str(), options.files[1].c_str());
}

const ArchiveRecord *pictureAt(const ArchiveListing &listing, int position) {
  for (const ArchiveRecord &record : listing.records)
    if (record.position == position && isPicture(record)) return &record;
  return nullptr;
}

// The proof of a target against pelmor's conversion of the source, both
// read with one start number; false with a message naming the archive and
// its fault when either does not read so.
bool proveReading(ArchiveFile &sourceFile, ArchiveFile &targetFile, int startNumber, Proof *proof,
                  std::string *error, std::string *targetFault = nullptr) {
  std::vector<StoredPicture> stored;
  Conversion plain, fixed;
  std::string fault;
  if (!readStoredPictures(*targetFile.in, targetFile.size, startNumber, &stored, &fault)) {
    *error = targetFile.name + ": not a target archive: " + fault;
    if (targetFault != nullptr) *targetFault = fault;
    return false;
  }
  if (!convertSource(*sourceFile.in, sourceFile.size, startNumber, false, &plain, &fault) ||
      !convertSource(*sourceFile.in, sourceFile.size, startNumber, true, &fixed, &fault)) {
    *error = sourceFile.name + ": not a source archive: " + fault;
    return false;
  }
  *proof = provePairs(stored, plain, fixed);
  return true;
}

// More pictures that are pelmor's conversion, and then fewer that are not.
bool provesMore(const Proof &a, const Proof &b) {
  int matchesA = a.pairs - static_cast<int>(a.differing.size());
  int matchesB = b.pairs - static_cast<int>(b.differing.size());
  return matchesA != matchesB ? matchesA > matchesB : a.differing.size() < b.differing.size();
}

// A target whose index sets entry 0 alone reads as a leading block and no
// picture with any start number from 1 on: the one it was converted with is
// the first from which pelmor's walk of the source converts nothing.  Only
// the walk's first step is taken for each (or 1 when there is none).
int firstStartConvertingNothing(ArchiveFile &sourceFile) {
  auto walk = std::make_unique<ArchiveWalk>();
  for (int start = 1; start <= kLastStartNumber; start++) {
    if (!seekReader(*sourceFile.in, 0)) break;
    WalkStep step = beginWalk(*walk, *sourceFile.in, sourceFile.size, start);
    if (step != kWalkReady) break;  // no start number from 1 on reads it
    if (nextPicture(*walk) == kWalkEnd) return start;
  }
  return 1;
}

// Archives given in each other's places, or one of them in the wrong
// place, told apart from a damaged archive by what each reads as.  Only
// once reading has failed.
void failOnWrongRoles(ArchiveFile &sourceFile, ArchiveFile &targetFile) {
  std::string target = wrongKindSentence(targetFile, kTargetArchive, "TARGET");
  std::string source = wrongKindSentence(sourceFile, kSourceArchive, "SOURCE");
  if (!target.empty()) fail(target + (!source.empty() ? "; SOURCE comes first" : ""));
  if (!source.empty()) fail(source);
}

// The start number of a comparison and its proof.  With --start it is
// given.  Without, the target's index gives it; in the two shapes of index
// that allow two readings, both are proved, and the one under which more
// pictures are pelmor's conversion of the source wins (then the one under
// which fewer are not); on a tie, the target's own guess (record 0 a packed
// picture when it fits as one) stands, and standard error says so when the
// guess was one.  The proofs hold no pixels, so trying both costs little.
Proof proveStartNumber(const Options &options, ArchiveFile &sourceFile, ArchiveFile &targetFile) {
  Proof proof;
  std::string error;
  if (options.startNumber != kDetectStart) {
    std::string targetFault;
    if (!proveReading(sourceFile, targetFile, options.startNumber, &proof, &error, &targetFault)) {
      failOnWrongRoles(sourceFile, targetFile);
      if (!targetFault.empty()) {
        std::string wrongStart = wrongStartSentence(targetFile, options.startNumber, targetFault);
        if (!wrongStart.empty()) fail(wrongStart);
      }
      fail(error);
    }
    return proof;
  }
  auto walk = std::make_unique<TargetWalk>();
  if (beginTargetWalk(*walk, *targetFile.in, targetFile.size, kDetectStart) != kWalkReady) {
    failOnWrongRoles(sourceFile, targetFile);
    fail(targetFile.name + ": not a target archive: " + walk->fault);
  }
  int given = walk->startNumber;
  if (walk->lone && given != 0) given = firstStartConvertingNothing(sourceFile);
  bool proved = proveReading(sourceFile, targetFile, given, &proof, &error);
  if (walk->ambiguous) {
    Proof other;
    std::string ignored;
    int otherStart = walk->otherStart;
    if (walk->lone && otherStart != 0) otherStart = firstStartConvertingNothing(sourceFile);
    bool otherProved = proveReading(sourceFile, targetFile, otherStart, &other, &ignored);
    if (otherProved && (!proved || provesMore(other, proof))) return other;
    std::string ambiguity = targetAmbiguity(*walk);
    if (proved && otherProved && !provesMore(proof, other) && !ambiguity.empty())
      note(targetFile.name + ": " + ambiguity);
  }
  if (proved) return proof;
  failOnWrongRoles(sourceFile, targetFile);
  fail(targetFile.name + ": its index gives start number " + std::to_string(given) +
       (given == 0 ? " (no leading block)"
                   : " (a leading block at sector 2, the first picture at position " +
                         std::to_string(given) + ")") +
       ", but " + error);
}

void compare(const Options &options) {
  ArchiveFile sourceFile = openArchive(options.files[0]);
  ArchiveFile targetFile = openArchive(options.files[1]);
  refusePngArchive(sourceFile, options, "SOURCE");
  refusePngArchive(targetFile, options, "TARGET");
  Proof proof = proveStartNumber(options, sourceFile, targetFile);
  ArchiveListing target = loadArchive(targetFile, kTargetArchive, proof.startNumber, "TARGET");
  ArchiveListing source = loadArchive(sourceFile, kSourceArchive, proof.startNumber, "SOURCE");
  const std::string &sourceName = sourceFile.name, &targetName = targetFile.name;

  struct Pair {
    const ArchiveRecord *source, *target;
  };
  std::vector<Pair> pairs;
  std::vector<int> onlySource, onlyTarget;
  // A start number S > 1 takes records 1 to S - 1 into the leading block,
  // so the walk from S never sees them; the walk from 1 tells which of them
  // are pictures that the target lacks.  Where that walk fails, it tells
  // nothing, and none is named.
  std::vector<int> skipped;
  if (proof.startNumber > 1 &&
      !readSkippedSourcePictures(*sourceFile.in, sourceFile.size, proof.startNumber, &skipped))
    skipped.clear();
  for (const ArchiveRecord &record : source.records) {
    if (!isPicture(record)) continue;
    const ArchiveRecord *converted = pictureAt(target, record.position);
    if (converted == nullptr)
      onlySource.push_back(record.position);
    else
      pairs.push_back({&record, converted});
  }
  for (const ArchiveRecord &record : target.records)
    if (isPicture(record) && pictureAt(source, record.position) == nullptr)
      onlyTarget.push_back(record.position);
  std::vector<int> missing = skipped;  // every source picture the target lacks, in index order
  missing.insert(missing.end(), onlySource.begin(), onlySource.end());
  if (!missing.empty())
    std::printf("pictures only in %s, at %s %s\n", sourceName.c_str(),
                missing.size() == 1 ? "position" : "positions", positionRanges(missing, 0).c_str());
  if (!onlyTarget.empty())
    std::printf("pictures only in %s, at %s %s\n", targetName.c_str(),
                onlyTarget.size() == 1 ? "position" : "positions",
                positionRanges(onlyTarget, 0).c_str());
  if (pairs.empty() && !(onlySource.empty() && onlyTarget.empty()))
    fail("no index position holds a picture in both " + sourceName + " and " + targetName);
  OutputFolder out;
  prepareOutputFolder(options.files[2], options, &out);
  const std::string &prefix = out.prefix;
  if (pairs.empty()) {
    if (skipped.empty())
      std::printf("neither %s nor %s holds a picture: nothing written\n", sourceName.c_str(),
                  targetName.c_str());
    else
      std::printf("neither %s from position %d on nor %s holds a picture: nothing written\n",
                  sourceName.c_str(), proof.startNumber, targetName.c_str());
    return;
  }

  std::vector<Pair> drawn;
  std::vector<CellSize> cells;
  for (const Pair &pair : pairs) {
    cells.push_back(pairCellSize(*pair.source, *pair.target, options.aspect));
    if (isEmptyPicture(*pair.source) && isEmptyPicture(*pair.target))
      std::printf("picture %d is empty (%s): no pair file written\n", pair.source->position,
                  sizeText(*pair.source).c_str());
    else
      drawn.push_back(pair);
  }
  // Every name this run writes, checked before the first is written.
  std::vector<SheetPage> pages = layoutSheets(cells);
  std::vector<std::string> names;
  for (const Pair &pair : drawn) {
    names.push_back(numberedName("pair", pair.source->position));
    if (!isEmptyPicture(*pair.source)) names.push_back(numberedName("diff", pair.source->position));
  }
  for (std::size_t i = 0; i < pages.size(); i++) names.push_back(sheetName(i));
  names.push_back("index.html");
  checkOutputNames(out, names, options.force);

  // The review page takes the sizes and places of its images from the
  // images as drawn: each job notes those of its own in its own slot.
  struct DrawnImages {
    int pairWidth = 0, pairHeight = 0;
    CellPictures pictures{};
    int diffWidth = 0, diffHeight = 0;
  };
  std::vector<DrawnImages> drawnImages(drawn.size());
  InkTable inks = inkTable(options.palette);
  Colormap differenceColors = differenceColormap(options.palette);
  runJobs(2 * drawn.size(), kMaxWorkers, [&](std::size_t i, std::string *error) {
    const Pair &pair = drawn[i / 2];
    DrawnImages &images = drawnImages[i / 2];
    if (i % 2 == 0) {
      IndexedImage image = pairImage(*pair.source, *pair.target, options.aspect, &images.pictures);
      images.pairWidth = image.width;
      images.pairHeight = image.height;
      return savePng(out, numberedName("pair", pair.source->position), image, inks, error);
    }
    if (isEmptyPicture(*pair.source)) return true;  // nothing to show changed
    IndexedImage image = differenceImage(*pair.source, *pair.target, options.aspect);
    images.diffWidth = image.width;
    images.diffHeight = image.height;
    return savePng(out, numberedName("diff", pair.source->position), image, differenceColors,
                   error);
  });

  // The change report, in index order, and the review page.
  std::vector<PairChange> changes;
  std::vector<ReviewEntry> entries;
  std::size_t next = 0;  // the pair's place in `drawn`, which keeps their order
  for (const Pair &pair : pairs) {
    PairChange change = countChanges(*pair.source, *pair.target);
    changes.push_back(change);
    std::printf("%s\n", changeLine(*pair.source, change).c_str());
    bool drawnPair = next < drawn.size() && drawn[next].source == pair.source;
    DrawnImages images = drawnPair ? drawnImages[next++] : DrawnImages{};
    bool differs =
        std::binary_search(proof.differing.begin(), proof.differing.end(), pair.source->position);
    entries.push_back({pair.source, pair.target, change, differs, drawnPair, images.pairWidth,
                       images.pairHeight, images.pictures, images.diffWidth, images.diffHeight});
  }
  std::printf("%s\n", changeSummary(changes).c_str());
  std::string proofText = proofLine(proof, sourceName);
  std::printf("%s\n", proofText.c_str());

  // A page is up to 16 MB of pixels: one at a time.
  runJobs(pages.size(), 1, [&](std::size_t i, std::string *error) {
    const SheetPage &page = pages[i];
    IndexedImage sheet;
    sheet.width = page.width;
    sheet.height = page.height;
    sheet.pixels.assign(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height),
                        kInkBackground);
    for (const SheetCell &cell : page.cells)
      drawPairCell(sheet, cell.left, cell.top, *pairs[static_cast<std::size_t>(cell.pair)].source,
                   *pairs[static_cast<std::size_t>(cell.pair)].target, options.aspect);
    return savePng(out, sheetName(i), sheet, inks, error);
  });
  std::string page = reviewPage(sourceName, targetName, proofText, entries, missing);
  savePage(out, "index.html", page);
  finishOutput(out);
  std::printf("wrote %zu %s (pair-NNN.png: source left, target right; diff-NNN.png: the "
              "changed pixels) and %zu %s, %ssheet-1.png%s\n",
              drawn.size(), drawn.size() == 1 ? "pair" : "pairs", pages.size(),
              pages.size() == 1 ? "sheet" : "sheets", prefix.c_str(),
              pages.size() > 1 ? (" to sheet-" + std::to_string(pages.size()) + ".png").c_str()
                               : "");
  std::printf("review page: %sindex.html\n", prefix.c_str());
}

// ---- Putting edited pictures back -------------------------------------------

// pelview replace: every PNG is read and checked before anything is
// written; the new archive is then written through the safe output module,
// so that OUTPUT may be TARGET and a failure leaves OUTPUT as it was.
// Two names of one existing file.
bool sameFile(const std::string &a, const std::string &b) {
  struct stat fa, fb;
  return stat(a.c_str(), &fa) == 0 && stat(b.c_str(), &fb) == 0 && fa.st_dev == fb.st_dev &&
         fa.st_ino == fb.st_ino;
}

// ARCHIVE is the first name: a PNG there is the arguments in another order
// (the PNGs first, as in "replace PICTURE.png ARCHIVE OUTPUT"), which would
// read the PNG as an archive and take an archive for OUTPUT.  A usage
// error, before anything is read.
void refuseArchiveThatIsAPng(const Options &options) {
  const std::string &archive = options.files[0];
  const char *order = "replace takes ARCHIVE first, then OUTPUT, then the PICTURE.png files";
  if (isPngFile(archive)) usageError(archive + ": ARCHIVE is a PNG file; " + order);
  if (endsWithPngSuffix(archive))
    usageError(archive + ": ARCHIVE is named like a PNG file; " + order);
}

// OUTPUT is the second name, and replace writes an archive over it: a name
// left out before the PNGs, or the source archive given there, would lose
// a picture or the source.  What OUTPUT is goes into a usage error before
// anything is written.
void refuseOutputThatIsNotAnArchive(const Options &options) {
  const std::string &output = options.files[1];
  for (std::size_t i = 2; i < options.files.size(); i++)
    if (options.files[i] == output || sameFile(options.files[i], output))
      usageError(output + ": OUTPUT is also given as a PICTURE; replace writes the new "
                          "archive to OUTPUT, which comes before the PICTURE.png files");
  if (isPngFile(output))
    usageError(output + ": OUTPUT is a PNG file; replace writes the new archive to "
                        "OUTPUT, which comes before the PICTURE.png files");
  if (endsWithPngSuffix(output))
    usageError(output + ": OUTPUT is named like a PNG file; replace writes the new "
                        "archive to OUTPUT, which comes before the PICTURE.png files");
}

// OUTPUT may be the archive itself; an archive of the other kind there
// would be lost under the one replace writes.
void refuseOtherKindAsOutput(const Options &options, ArchiveKind kind) {
  const std::string &output = options.files[1];
  struct stat status;
  if (stat(output.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      sameFile(output, options.files[0]))
    return;
  int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // the output module says what is wrong with it
  ArchiveFile file;
  file.name = output;
  file.fd = fd;
  file.size = status.st_size;
  file.in = std::make_unique<ByteReader>();
  openFileReader(*file.in, fd);
  ArchiveKind found = contentKind(file);
  close(fd);
  if (found != kAnyArchive && found != kind)
    usageError(output + ": OUTPUT is a " + archiveKindName(found) + ", and replace would write a " +
               archiveKindName(kind) + " over it; give a new name or the archive itself as OUTPUT");
}

// The whole archive in memory, for the edit of a source.
std::vector<std::uint8_t> readWholeArchive(ArchiveFile &file) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[1 << 16];
  if (!seekReader(*file.in, 0)) fail(file.name + ": cannot read from the start");
  for (std::size_t got; (got = readBytes(*file.in, block, sizeof block)) > 0;)
    bytes.insert(bytes.end(), block, block + got);
  if (file.in->error != 0)
    fail(file.name + ": read error: " + std::strerror(file.in->error));
  return bytes;
}

std::string positionNumbers(const std::vector<int> &positions) {
  std::string text;
  for (int position : positions) {
    char number[8];
    std::snprintf(number, sizeof number, " %03d", position);
    text += number;
  }
  return text;
}

// The palette a PNG to put back is read in: --palette where given; else
// the one with which render drew the pictures of the PNG's folder, as that
// folder's manifest records it (said once per folder on standard error);
// else the default.  `from` says which, for a message about a colour.
struct FolderPalette {
  std::string folder;  // its prefix, "edit/" or "./"
  Palette palette;
  std::string from;
};

const FolderPalette &paletteFor(const Options &options, const std::string &png,
                                std::vector<FolderPalette> *known) {
  std::string folder = std::filesystem::path(png).parent_path().string();
  std::string prefix = folder.empty() ? "./" : folder.back() == '/' ? folder : folder + "/";
  if (options.paletteGiven) prefix.clear();  // one for every folder
  for (const FolderPalette &seen : *known)
    if (seen.folder == prefix) return seen;
  FolderPalette found{prefix, options.palette, "from --palette"};
  if (!options.paletteGiven) {
    OutputFolder out;
    out.prefix = prefix;
    std::string ignored;  // a manifest that does not read records no palette
    readOutputManifest(&out, &ignored);
    if (out.manifestRead && out.earlier.hasPalette[kRenderOutput]) {
      found.palette = out.earlier.palettes[kRenderOutput];
      found.from = "from the manifest of " + prefix + "; --palette gives others";
      note("palette of " + prefix + " from its manifest: " + paletteText(found.palette));
    } else {
      found.palette = digitalPalette();
      found.from = "the default; --palette gives others";
    }
  }
  known->push_back(found);
  return known->back();
}

void replace(const Options &options) {
  const std::string &outputName = options.files[1];
  refuseArchiveThatIsAPng(options);
  refuseOutputThatIsNotAnArchive(options);
  ArchiveFile file = openArchive(options.files[0]);
  refusePngArchive(file, options);
  ArchiveListing archive = loadArchive(file, options.kind, options.startNumber);
  refuseOtherKindAsOutput(options, archive.kind);

  // A PNG whose pixels are the picture's changes nothing: its record keeps
  // its bytes, whichever encoder wrote them.
  std::vector<Replacement> changes;
  std::vector<std::string> givenBy(kIndexEntries);
  std::vector<int> changed;
  int unchanged = 0;
  std::vector<FolderPalette> palettes;
  for (std::size_t i = 2; i < options.files.size(); i++) {
    Replacement replacement;
    std::string error;
    const FolderPalette &palette = paletteFor(options, options.files[i], &palettes);
    if (!readReplacement(options.files[i], archive, palette.palette, palette.from, &replacement,
                         &error))
      fail(error);
    std::string &earlier = givenBy[static_cast<std::size_t>(replacement.position)];
    if (!earlier.empty())
      fail(options.files[i] + ": position " + std::to_string(replacement.position) +
           " is given twice (also by " + earlier + ")");
    earlier = options.files[i];
    if (replacement.pixels == pictureAt(archive, replacement.position)->pixels) {
      unchanged++;
      continue;
    }
    changed.push_back(replacement.position);
    changes.push_back(std::move(replacement));
  }
  std::sort(changed.begin(), changed.end());

  std::string error;
  if (archive.kind == kSourceArchive) {
    std::vector<std::uint8_t> bytes = readWholeArchive(file), edited;
    std::vector<std::string> reencoded;
    if (!replaceInSource(bytes, archive, changes, &edited, &reencoded, &error))
      fail(outputName + ": " + error);
    char message[kMessageBytes];
    if (!writeWholeOutput(outputName.c_str(), kFollowLinks, edited.data(), edited.size(), message,
                          sizeof message))
      fail(message);
    for (const std::string &line : reencoded) std::printf("%s\n", line.c_str());
  } else {
    std::vector<std::pair<int, std::vector<std::uint8_t>>> fresh;
    for (const Replacement &replacement : changes)
      fresh.emplace_back(replacement.position,
                         packedRecord(*pictureAt(archive, replacement.position), replacement.pixels));
    ReplacedLayout layout;
    if (!layoutReplaced(archive, file.size, fresh, &layout, &error)) fail(outputName + ": " + error);
    if (!writeReplacedTarget(*file.in, file.name, layout, outputName, &error)) fail(error);
  }
  std::printf("wrote %s from %s: changed:%s; unchanged: %s\n", outputName.c_str(),
              file.name.c_str(), changed.empty() ? " none" : positionNumbers(changed).c_str(),
              unchanged == 0 ? "none" : std::to_string(unchanged).c_str());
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
      case kList: list(options); break;
      case kRender: render(options); break;
      case kCompare: compare(options); break;
      case kReplace: replace(options); break;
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

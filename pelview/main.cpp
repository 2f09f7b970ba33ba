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
// on standard error and ends with status 1; --help prints the usage on
// standard output, status 0.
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

#include "pelview.h"

namespace {

constexpr const char *kUsage =
    "Usage: pelview list [--source|--target] [--start N] ARCHIVE\n"
    "       pelview render [--source|--target] [--start N] [--palette COLOURS]\n"
    "                      [--square|--native] [--force] ARCHIVE OUTDIR\n"
    "       pelview compare [--start N] [--palette COLOURS] [--square] [--force]\n"
    "                       SOURCE TARGET OUTDIR\n"
    "       pelview replace [--source|--target] [--start N] [--palette COLOURS]\n"
    "                       ARCHIVE OUTPUT PICTURE.png...\n"
    "       pelview --help\n";

constexpr const char *kHelp =
    "\n"
    "Shows the pictures of a source archive (three-plane run-length pictures, as\n"
    "pelmor reads them) and of a target archive (packed half-width pictures, as\n"
    "pelmor writes them).  It reads every archive that pelmor reads, of any size,\n"
    "with pelmor's own checks.\n"
    "\n"
    "  list     one line per record: index position, sector, kind, position on\n"
    "           the screen, width by height, body length in bytes; then a summary,\n"
    "           and for a source archive the command that converts it with the\n"
    "           start number read: convert with: pelmor S ARCHIVE OUT\n"
    "  render   OUTDIR/picture-NNN.png for every picture, NNN its index position.\n"
    "  compare  reads SOURCE as a source archive and TARGET as a target archive.\n"
    "           OUTDIR/pair-NNN.png for every index position that holds a picture\n"
    "           in both: caption, source left, target right, framed; and all\n"
    "           pairs on sheets of at most 4096 by 4096 pixels, OUTDIR/sheet-1.png,\n"
    "           sheet-2.png, ... in index order.  It prints one line per pair,\n"
    "             NNN  WxH  changed C of T pixels (P.P%)\n"
    "           C counting the source pixels (x, y) whose colour differs from that\n"
    "           of target pixel (x div 2, y), T = W x H, P.P rounded half up; then\n"
    "           the total and the most changed pair.  Source pictures that TARGET\n"
    "           lacks are named (pictures only in SOURCE, at positions ...), with\n"
    "           those before a start number S > 1, which its leading block takes in,\n"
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
    "             pelmor's conversion (start S): K of N pictures match; edited: NNN ...\n"
    "  replace  writes OUTPUT, the archive ARCHIVE with the picture at each\n"
    "           PICTURE.png's position (picture-NNN.png, as render names it)\n"
    "           encoded afresh from the PNG's pixels.  ARCHIVE is read as list\n"
    "           reads it (--source or --target says which kind it is, --start\n"
    "           where given).  A PNG is a form render writes of its picture:\n"
    "           for a target native, square or screen (w by h, 2w by h, 2w by\n"
    "           2h), for a source native or screen (w by h, w by 2h); every\n"
    "           block of one colour, every colour one of the palette's.  A\n"
    "           picture whose PNG holds its pixels unchanged keeps its bytes.\n"
    "           Target: records are laid out as pelmor lays them out, in index\n"
    "           order, each from the next free sector; the leading block and\n"
    "           every picture not replaced are kept byte for byte.  Source:\n"
    "           every byte outside the replaced records stays; a new body that\n"
    "           fits its record (up to the next sector an entry names) is\n"
    "           written there with zero fill, else the rest of the file moves\n"
    "           on by whole sectors and so do the entries naming it; an entry\n"
    "           that would become 40 40 or pass sector 65535 is refused.  A\n"
    "           later picture whose pixels would change, as it drew on plane\n"
    "           data an edited one left, is re-encoded from its old pixels and\n"
    "           named: picture 7 re-encoded: it drew on plane data that picture\n"
    "           5 left.  It prints\n"
    "             wrote OUTPUT from ARCHIVE: changed: NNN NNN ...; unchanged: K\n"
    "           (changed: none when no picture changed).  Without --palette, a\n"
    "           PNG whose own palette is eight distinct colours, colour 8 first,\n"
    "           as render --palette writes it, is read in those colours.  OUTPUT\n"
    "           may be ARCHIVE; a PNG file, a name ending in .png, a PICTURE or an\n"
    "           archive of the other kind as OUTPUT is refused, and nothing is\n"
    "           written.\n"
    "  A picture of no pixels gets no file of its own; it is named on standard\n"
    "  output, and it has a captioned, empty cell on the sheet.\n"
    "\n"
    "  --source, --target  read ARCHIVE as that kind (list, render, replace).\n"
    "                      Without them ARCHIVE is read as both; the reading whose\n"
    "                      pictures hold pixels wins, and when that does not\n"
    "                      decide, the target reading is taken and standard error\n"
    "                      says so.  An archive given for one kind (by these\n"
    "                      options, or as compare's SOURCE and TARGET) that reads\n"
    "                      as the other is named as what it is.\n"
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
    "                      the screen.\n"
    "  --palette COLOURS, --palette=COLOURS\n"
    "                      eight RRGGBB values for colours 8 to 15, separated by\n"
    "                      commas; the default is the digital palette\n"
    "                      000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF.\n"
    "                      render and replace refuse two colours alike, which a\n"
    "                      PNG could not tell apart.\n"
    "  --square            draw a source pixel 1 by 1 and a packed pixel 2 by 1.\n"
    "  --native            (render) one image pixel per picture pixel: a packed\n"
    "                      picture is 320 pixels wide.  The form to edit.  render\n"
    "                      writes PNGs whose palette is exactly the eight colours.\n"
    "  --force             (render, compare) replace files in OUTDIR that were\n"
    "                      edited since pelview wrote them, or put there by hand,\n"
    "                      under a name this run writes.\n"
    "\n"
    "By default pictures appear as the screen showed them: its 640x200 pixels\n"
    "filled a 4:3 display, so each source pixel is drawn 1 by 2 and each packed\n"
    "pixel 2 by 2, and a full picture is 640 by 400.  OUTDIR is created when it\n"
    "is missing.  OUTDIR/.pelview-manifest lists the files the last render or\n"
    "compare wrote, each with a digest of its bytes.  A run into OUTDIR first\n"
    "checks every name it writes and stops, writing nothing, where a file there\n"
    "was edited since or is not in the manifest; once it has written its files,\n"
    "it removes those of the manifest it did not write again, unless edited:\n"
    "those it keeps and names.  Files not in the manifest are never removed.\n";

enum Command { kList, kRender, kCompare, kReplace };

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

[[noreturn]] void usageError(const std::string &problem) {
  std::fprintf(stderr, "pelview: %s\n%s", problem.c_str(), kUsage);
  std::exit(1);
}

[[noreturn]] void fail(const std::string &message) {
  std::fprintf(stderr, "pelview: %s\n", message.c_str());
  std::exit(1);
}

void note(const std::string &message) { std::fprintf(stderr, "pelview: %s\n", message.c_str()); }

bool parseStartNumber(const std::string &text, int *number) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *number = std::atoi(text.c_str());
  return *number <= kLastStartNumber;
}

Options parseCommandLine(int argc, char *argv[]) {
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(std::string("standard output: write error: ") + std::strerror(errno));
      std::exit(0);
    }
  if (argc < 2) usageError("no command given");

  Options options;
  options.argc = argc;
  options.argv = argv;
  std::string command = argv[1];
  std::size_t fileCount;
  if (command == "list") {
    options.command = kList;
    fileCount = 1;
  } else if (command == "render") {
    options.command = kRender;
    fileCount = 2;
  } else if (command == "compare") {
    options.command = kCompare;
    fileCount = 3;
  } else if (command == "replace") {
    options.command = kReplace;
    fileCount = 3;  // at least
  } else {
    usageError("unknown command '" + command + "'");
  }

  bool aspectGiven = false, paletteGiven = false;
  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    // --start=N and --palette=COLOURS are the same options in one word.
    std::string attached;
    bool valueAttached = false;
    for (const char *name : {"--start=", "--palette="})
      if (arg.rfind(name, 0) == 0) {
        attached = arg.substr(std::strlen(name));
        arg.resize(std::strlen(name) - 1);
        valueAttached = true;
      }
    auto value = [&]() -> std::string { return valueAttached ? attached : argv[++i]; };
    if (options.command == kReplace && arg != "--palette" && arg != "--start" &&
        arg != "--source" && arg != "--target" && arg.size() > 1 && arg[0] == '-')
      usageError("replace takes --source, --target, --start and --palette only; " + arg +
                 " does not apply");
    if (arg == "--source" || arg == "--target") {
      if (options.command == kCompare)
        usageError("compare reads a source and a target archive; " + arg + " does not apply");
      ArchiveKind kind = arg == "--source" ? kSourceArchive : kTargetArchive;
      if (options.kind != kAnyArchive && options.kind != kind)
        usageError("--source and --target exclude each other");
      options.kind = kind;
    } else if (arg == "--start") {
      if (!valueAttached && i + 1 >= argc) usageError("--start needs a number");
      std::string number = value();
      if (!parseStartNumber(number, &options.startNumber))
        usageError("--start " + number + ": not a number from 0 to " +
                   std::to_string(kLastStartNumber));
    } else if (arg == "--palette") {
      if (options.command == kList) usageError("list draws nothing; --palette does not apply");
      if (!valueAttached && i + 1 >= argc) usageError("--palette needs eight colours");
      std::string colours = value();
      if (!parsePalette(colours, &options.palette))
        usageError("--palette " + colours + ": not eight RRGGBB values separated by commas");
      paletteGiven = true;
    } else if (arg == "--square" || arg == "--native") {
      if (options.command == kList) usageError("list draws nothing; " + arg + " does not apply");
      if (arg == "--native" && options.command == kCompare)
        usageError("--native applies to render only: a pair shows both pictures at one aspect");
      Aspect aspect = arg == "--square" ? kSquarePixels : kNativePixels;
      if (aspectGiven && options.aspect != aspect)
        usageError("--square and --native exclude each other");
      options.aspect = aspect;
      aspectGiven = true;
    } else if (arg == "--force") {
      if (options.command != kRender && options.command != kCompare)
        usageError("--force applies to render and compare only");
      options.force = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else {
      options.files.push_back(arg);
    }
  }
  // A PNG of render holds each of the eight colours once, and replace tells
  // a pixel's colour by its RGB value: two colours alike would be one.
  if (paletteGiven && (options.command == kRender || options.command == kReplace))
    for (std::size_t i = 0; i < options.palette.size(); i++)
      for (std::size_t j = 0; j < i; j++)
        if (options.palette[i] == options.palette[j])
          usageError("--palette gives colours " + std::to_string(kBaseColor + j) + " and " +
                     std::to_string(kBaseColor + i) +
                     " the same RGB value (" + paletteText(options.palette) +
                     "): their pixels could not be told apart in a PNG");
  options.paletteGiven = paletteGiven;
  if (options.command == kReplace && options.files.size() < fileCount)
    usageError("replace takes an archive, an output name and at least one PNG");
  if (options.command != kReplace && options.files.size() != fileCount)
    usageError(command + " takes " + std::to_string(fileCount) +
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
              std::string *error) {
  if (readArchiveFrom(*file.in, file.size, kind, startNumber, listing, error, file.name)) return true;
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

// Reads the archive as `kind`, or fails with the fault; an archive that
// reads as the other kind is named so.  `role` is the name of the argument
// in the usage when the command fixes the kind (TARGET, SOURCE).
ArchiveListing loadArchive(ArchiveFile &file, ArchiveKind kind, int startNumber,
                           const std::string &role = "") {
  ArchiveListing listing;
  std::string error;
  if (!readFrom(file, kind, startNumber, &listing, &error)) {
    if (kind != kAnyArchive) {
      std::string wrong = wrongKindSentence(
          file, kind, !role.empty() ? role : kind == kSourceArchive ? "--source" : "--target");
      if (!wrong.empty()) fail(wrong);
    }
    fail(error);
  }
  if (!listing.ambiguity.empty()) note(file.name + ": " + listing.ambiguity);
  return listing;
}

bool isPicture(const ArchiveRecord &record) { return record.kind != kLeadingBlock; }
bool isEmptyPicture(const ArchiveRecord &record) { return record.width == 0 || record.height == 0; }

void list(const Options &options) {
  ArchiveFile file = openArchive(options.files[0]);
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
  if (listing.kind == kSourceArchive && pictures > 0)
    std::printf("convert with: pelmor %d %s OUT\n", listing.startNumber, file.name.c_str());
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

bool replacingLosesInput(const std::string &path, const std::string &input) {
  namespace fs = std::filesystem;
  fs::path entry = input;
  for (int hops = 0; hops < 40; hops++) {
    if (sameEntry(path, entry.string())) return true;
    std::error_code ec;
    if (!fs::is_symlink(entry, ec)) return false;
    fs::path target = fs::read_symlink(entry, ec);
    if (ec) return false;
    entry = target.is_absolute() ? target : entry.parent_path() / target;
  }
  return false;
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
    sigset_t fatal, previous;
    sigemptyset(&fatal);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&fatal, s);
    pthread_sigmask(SIG_BLOCK, &fatal, &previous);
    for (unsigned t = 1; t < workers; t++) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error &) {
        break;  // no more threads to be had: fewer do the work
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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

std::string positionList(const std::vector<int> &positions) {
  std::string text;
  for (int position : positions) {
    if (!text.empty()) text += ' ';
    text += std::to_string(position);
  }
  return text;
}

void render(const Options &options) {
  ArchiveFile file = openArchive(options.files[0]);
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
                  std::string *error) {
  std::vector<StoredPicture> stored;
  Conversion plain, fixed;
  std::string fault;
  if (!readStoredPictures(*targetFile.in, targetFile.size, startNumber, &stored, &fault)) {
    *error = targetFile.name + ": not a target archive: " + fault;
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
  int matchesA = a.pairs - static_cast<int>(a.edited.size());
  int matchesB = b.pairs - static_cast<int>(b.edited.size());
  return matchesA != matchesB ? matchesA > matchesB : a.edited.size() < b.edited.size();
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
    if (!proveReading(sourceFile, targetFile, options.startNumber, &proof, &error)) {
      failOnWrongRoles(sourceFile, targetFile);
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
    std::printf("pictures only in %s, at positions %s\n", sourceName.c_str(),
                positionList(missing).c_str());
  if (!onlyTarget.empty())
    std::printf("pictures only in %s, at positions %s\n", targetName.c_str(),
                positionList(onlyTarget).c_str());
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
    bool edited =
        std::binary_search(proof.edited.begin(), proof.edited.end(), pair.source->position);
    entries.push_back({pair.source, pair.target, change, edited, drawnPair, images.pairWidth,
                       images.pairHeight, images.pictures, images.diffWidth, images.diffHeight});
  }
  std::printf("%s\n", changeSummary(changes).c_str());
  std::string proofText = proofLine(proof);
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
  refuseOutputThatIsNotAnArchive(options);
  ArchiveFile file = openArchive(options.files[0]);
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
    if (!readReplacement(options.files[i], archive, &palette.palette, palette.from, &replacement,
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
  std::printf("wrote %s from %s: changed:%s; unchanged: %d\n", outputName.c_str(),
              file.name.c_str(), changed.empty() ? " none" : positionNumbers(changed).c_str(),
              unchanged);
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

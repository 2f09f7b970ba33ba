// pelview: list, render and compare the pictures of source and target
// sector archives, so that a conversion can be seen before and after.
//
//   pelview list [--source|--target] [--start N] ARCHIVE
//   pelview render [--source|--target] [--start N] [--palette COLOURS] ARCHIVE OUTDIR
//   pelview compare [--start N] [--palette COLOURS] SOURCE TARGET OUTDIR
//
// Output files are named only from index positions (picture-NNN.png,
// pair-NNN.png, sheet.png) and written only into OUTDIR, which is created
// when missing.  Every failure prints one line on standard error and ends
// with status 1; --help prints the usage on standard output, status 0.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "pelview.h"

namespace {

// The last sector an index can name, plus room for the longest source
// picture behind it (200 lines of 3 plane rows of 80 three-byte codes):
// no archive byte lies further out, and a longer input (a device that
// never ends, say) is refused instead of read for ever.
constexpr std::size_t kMaxArchiveBytes = (kMaxSectorNumber + 1024) * kSectorSize;

constexpr const char *kUsage =
    "Usage: pelview list [--source|--target] [--start N] ARCHIVE\n"
    "       pelview render [--source|--target] [--start N] [--palette COLOURS] ARCHIVE OUTDIR\n"
    "       pelview compare [--start N] [--palette COLOURS] SOURCE TARGET OUTDIR\n"
    "       pelview --help\n";

constexpr const char *kHelp =
    "\n"
    "Shows the pictures of a source archive (three-plane run-length pictures, as\n"
    "pelmor reads them) and of a target archive (packed half-width pictures, as\n"
    "pelmor writes them).\n"
    "\n"
    "  list     one line per record: index position, sector, kind, position on\n"
    "           the screen, width by height, body length in bytes; then a summary.\n"
    "  render   OUTDIR/picture-NNN.png for every picture, NNN its index position.\n"
    "  compare  OUTDIR/pair-NNN.png for every index position that holds a picture\n"
    "           in both archives, source left and target right, and all pairs on\n"
    "           one contact sheet, OUTDIR/sheet.png.\n"
    "\n"
    "  --source, --target  read ARCHIVE as that kind; by default the kind is told\n"
    "                      from the content.\n"
    "  --start N           as for pelmor: record 0 is a leading block when N is not\n"
    "                      0, and the walk starts at N (0 to 126).  By default\n"
    "                      record 0 is a leading block when entry 0 is sector 2 and\n"
    "                      record 0 does not read as a picture inside the screen.\n"
    "  --palette COLOURS   eight RRGGBB values for colours 8 to 15, separated by\n"
    "                      commas; the default is the digital palette\n"
    "                      000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF.\n"
    "\n"
    "Packed pictures are drawn with every pixel twice as wide, so that both kinds\n"
    "appear at the aspect of the screen.  OUTDIR is created when it is missing.\n";

enum Command { kList, kRender, kCompare };

struct Options {
  Command command;
  ArchiveKind kind = kAnyArchive;
  int startNumber = kDetectStart;
  Palette palette = digitalPalette();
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
  } else {
    usageError("unknown command '" + command + "'");
  }

  for (int i = 2; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--source" || arg == "--target") {
      if (options.command == kCompare)
        usageError("compare reads a source and a target archive; " + arg + " does not apply");
      ArchiveKind kind = arg == "--source" ? kSourceArchive : kTargetArchive;
      if (options.kind != kAnyArchive && options.kind != kind)
        usageError("--source and --target exclude each other");
      options.kind = kind;
    } else if (arg == "--start") {
      if (i + 1 >= argc) usageError("--start needs a number");
      if (!parseStartNumber(argv[++i], &options.startNumber))
        usageError(std::string("--start ") + argv[i] + ": not a number from 0 to " +
                   std::to_string(kLastStartNumber));
    } else if (arg == "--palette") {
      if (options.command == kList) usageError("list draws nothing; --palette does not apply");
      if (i + 1 >= argc) usageError("--palette needs eight colours");
      if (!parsePalette(argv[++i], &options.palette))
        usageError(std::string("--palette ") + argv[i] +
                   ": not eight RRGGBB values separated by commas");
    } else if (arg.size() > 1 && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.files.size() != fileCount)
    usageError(command + " takes " + std::to_string(fileCount) +
               (fileCount == 1 ? " file name" : " file names") + ", not " +
               std::to_string(options.files.size()));
  return options;
}

std::vector<std::uint8_t> readWholeFile(const std::string &name) {
  std::FILE *file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) fail(name + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > kMaxArchiveBytes)
      fail(name + ": longer than " + std::to_string(kMaxArchiveBytes) +
           " bytes, more than an archive's index can reach");
  }
  if (std::ferror(file)) fail(name + ": read error: " + std::strerror(errno));
  std::fclose(file);
  return bytes;
}

ArchiveListing loadArchive(const std::string &name, ArchiveKind kind, int startNumber,
                           std::size_t *fileSize = nullptr) {
  std::vector<std::uint8_t> bytes = readWholeFile(name);
  if (fileSize != nullptr) *fileSize = bytes.size();
  ArchiveListing listing;
  std::string error;
  if (!readArchive(bytes.data(), bytes.size(), kind, startNumber, &listing, &error)) {
    if (kind != kAnyArchive) error = std::string("not a ") + archiveKindName(kind) + ": " + error;
    fail(name + ": " + error);
  }
  return listing;
}

bool isPicture(const ArchiveRecord &record) { return record.kind != kLeadingBlock; }

void list(const Options &options) {
  const std::string &name = options.files[0];
  std::size_t fileSize;
  ArchiveListing listing = loadArchive(name, options.kind, options.startNumber, &fileSize);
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
  std::string summary = std::string(archiveKindName(listing.kind)) + " " + name + ", " +
                        std::to_string(fileSize) + " bytes: ";
  summary += leadingBlock ? "a leading block and " : "no leading block, ";
  summary += std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures");
  if (pictures > 0)
    summary += " (positions " + std::to_string(first) + " to " + std::to_string(last) + ")";
  if (!listing.walkEnd.empty()) summary += "; " + listing.walkEnd;
  std::printf("%s\n", summary.c_str());
}

// Creates OUTDIR when it is missing (its parent must exist) and returns the
// prefix for the names written into it.
std::string prepareOutputFolder(const std::string &folder) {
  if (mkdir(folder.c_str(), 0777) != 0) {
    int cause = errno;
    struct stat status;
    if (cause != EEXIST || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
      fail(folder + ": cannot create the output folder: " +
           std::strerror(cause == EEXIST ? ENOTDIR : cause));
  }
  return folder.back() == '/' ? folder : folder + "/";
}

std::string numberedName(const char *stem, int position) {
  char name[32];
  std::snprintf(name, sizeof name, "%s-%03d.png", stem, position);
  return name;
}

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

void savePng(const std::string &path, const RgbImage &image) {
  for (const std::string &input : inputNames)
    if (replacingLosesInput(path, input))
      fail(path + ": is the input " + input + "; not written over");
  std::string error;
  if (!writePng(path, image, &error)) fail(error);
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
  ArchiveListing listing = loadArchive(options.files[0], options.kind, options.startNumber);
  std::string prefix = prepareOutputFolder(options.files[1]);
  int written = 0;
  std::vector<int> empty;
  for (const ArchiveRecord &record : listing.records) {
    if (!isPicture(record)) continue;
    if (record.width == 0 || record.height == 0) {
      empty.push_back(record.position);
      continue;
    }
    savePng(prefix + numberedName("picture", record.position),
            renderPicture(record, options.palette));
    written++;
  }
  std::printf("wrote %d %s of %s %s into %s\n", written, written == 1 ? "picture" : "pictures",
              archiveKindName(listing.kind), options.files[0].c_str(), options.files[1].c_str());
  if (!empty.empty())
    std::printf("no PNG for the empty pictures at positions %s\n", positionList(empty).c_str());
}

const ArchiveRecord *pictureAt(const ArchiveListing &listing, int position) {
  for (const ArchiveRecord &record : listing.records)
    if (record.position == position && isPicture(record)) return &record;
  return nullptr;
}

void compare(const Options &options) {
  const std::string &sourceName = options.files[0], &targetName = options.files[1];
  // The source is told by its content, so that a target given in its place
  // is named as such instead of being drawn as pictures of zero lines.
  ArchiveListing source = loadArchive(sourceName, kAnyArchive, options.startNumber);
  if (source.kind != kSourceArchive)
    fail(sourceName +
         ": this is a target archive; compare takes the source archive first, "
         "then the target archive converted from it");
  ArchiveListing target = loadArchive(targetName, kTargetArchive, options.startNumber);
  std::string prefix = prepareOutputFolder(options.files[2]);

  std::vector<RgbImage> pairs;
  std::vector<int> positions, onlySource, onlyTarget;
  for (const ArchiveRecord &record : source.records) {
    if (!isPicture(record)) continue;
    const ArchiveRecord *converted = pictureAt(target, record.position);
    if (converted == nullptr) {
      onlySource.push_back(record.position);
      continue;
    }
    RgbImage pair = composePair(record, *converted, options.palette);
    if (pair.height == 0) continue;  // both pictures empty: nothing to see
    savePng(prefix + numberedName("pair", record.position), pair);
    pairs.push_back(std::move(pair));
    positions.push_back(record.position);
  }
  for (const ArchiveRecord &record : target.records)
    if (isPicture(record) && pictureAt(source, record.position) == nullptr)
      onlyTarget.push_back(record.position);

  if (!onlySource.empty())
    std::printf("pictures only in %s, at positions %s\n", sourceName.c_str(),
                positionList(onlySource).c_str());
  if (!onlyTarget.empty())
    std::printf("pictures only in %s, at positions %s\n", targetName.c_str(),
                positionList(onlyTarget).c_str());
  if (pairs.empty())
    fail("no index position holds a picture in both " + sourceName + " and " + targetName);
  savePng(prefix + "sheet.png", composeSheet(pairs, positions));
  std::printf("wrote %zu %s (pair-NNN.png, source left, target right) and the sheet %ssheet.png\n",
              pairs.size(), pairs.size() == 1 ? "pair" : "pairs", prefix.c_str());
}

}  // namespace

int main(int argc, char *argv[]) {
  protectStandardStreams();
  // Out of memory (a huge sheet, a limit on the address space) is one
  // more failure with a message, not an abort; exit removes any picture
  // half written.
  try {
    Options options = parseCommandLine(argc, argv);
    inputNames.assign(options.files.begin(),
                      options.files.end() - (options.command == kList ? 0 : 1));
    switch (options.command) {
      case kList: list(options); break;
      case kRender: render(options); break;
      case kCompare: compare(options); break;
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

// pelview replace (replace_command.h): every PNG is read and checked before
// anything is written; the new archive is then written through the safe
// output module, so that OUTPUT may be TARGET and a failure leaves OUTPUT
// as it was.
#include "replace_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive_file.h"
#include "failure.h"
#include "outdir.h"
#include "png_file.h"
#include "replace.h"
#include "safe_output.h"

namespace {

// Two names of one existing file.
bool sameFile(const std::string &a, const std::string &b) {
  struct stat fa, fb;
  return stat(a.c_str(), &fa) == 0 && stat(b.c_str(), &fb) == 0 && fa.st_dev == fb.st_dev &&
         fa.st_ino == fb.st_ino;
}

// ARCHIVE is the first name: a PNG there is the arguments in another order
// (the PNGs first, as in "replace PICTURE.png ARCHIVE OUTPUT"), which would
// read the PNG as an archive and take an archive for OUTPUT.  A usage
// error, before anything is read.  Only a regular file is looked into: a
// pipe is read once, as the archive.
void refuseArchiveThatIsAPng(const Options &options) {
  const std::string &archive = options.files[0];
  const char *order = "replace takes ARCHIVE first, then OUTPUT, then the PICTURE.png files";
  struct stat status;
  if (stat(archive.c_str(), &status) == 0 && S_ISREG(status.st_mode) && isPngFile(archive))
    usageError(archive + ": ARCHIVE is a PNG file; " + order);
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

}  // namespace

void replaceCommand(const Options &options) {
  const std::string &outputName = options.files[1];
  refuseArchiveThatIsAPng(options);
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

// The files of a render or compare run in OUTDIR (run_output.h).
#include "run_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "failure.h"
#include "png_file.h"
#include "safe_output.h"

namespace {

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

}  // namespace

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

std::string numberedName(const char *stem, int position, const char *suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "%s-%03d%s", stem, position, suffix);
  return name;
}

// sheet-1.png for the first page.
std::string sheetName(std::size_t page) { return "sheet-" + std::to_string(page + 1) + ".png"; }

std::vector<std::string> inputNames;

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
// the other command's that stay.  A report of its own (compare --json)
// takes the names instead of the lines.
void finishOutput(OutputFolder &out, std::vector<std::string> *removedNames,
                  std::vector<std::string> *keptNames) {
  std::vector<std::string> removed, kept;
  std::string error;
  if (!finishOutputFolder(&out, &removed, &kept, &error)) fail(error);
  if (removedNames != nullptr && keptNames != nullptr) {
    *removedNames = removed;
    *keptNames = kept;
    return;
  }
  if (!removed.empty())
    std::printf("removed %zu %s of the last run: %s\n", removed.size(),
                removed.size() == 1 ? "file" : "files", fewNames(out.prefix, removed).c_str());
  for (const std::string &name : kept)
    std::printf("kept %s%s: changed since pelview wrote it\n", out.prefix.c_str(), name.c_str());
}

bool saveFile(OutputFolder &out, const std::string &name, const std::uint8_t *bytes,
              std::size_t size, std::string *error) {
  std::string path = out.prefix + name;
  for (const std::string &input : inputNames)
    if (replacingLosesInput(path, input)) {
      *error = path + ": is the input " + input + "; not written over";
      return false;
    }
  // The manifest lists the new bytes before they take the name: a run
  // stopped at any moment leaves no file of its own unknown to it.
  if (!recordBeforeWriting(&out, name, bytes, size, error)) return false;
  // Whatever stands under the name in the output folder (an old picture,
  // a hard link, a symbolic link, a FIFO) is replaced, never written
  // through.
  char message[kMessageBytes];
  if (!writeWholeOutput(path.c_str(), kReplaceLinks, bytes, size, message, sizeof message)) {
    *error = message;
    return false;
  }
  return true;
}

bool savePng(OutputFolder &out, const std::string &name, const IndexedImage &image,
             const Colormap &colors, std::string *error) {
  EncodedPng png;
  return encodePng(out.prefix + name, image, colors, &png, error) &&
         saveFile(out, name, png.bytes.get(), png.size, error);
}

bool savePng(OutputFolder &out, const std::string &name, const IndexedImage &image,
             const InkTable &inks, std::string *error) {
  return savePng(out, name, image, Colormap(inks.begin(), inks.end()), error);
}

// The review page, through the same checks as a picture.
void savePage(OutputFolder &out, const std::string &name, const std::string &page) {
  std::string error;
  if (!saveFile(out, name, reinterpret_cast<const std::uint8_t *>(page.data()), page.size(),
                &error))
    fail(error);
}

std::string sizeText(const ArchiveRecord &record) {
  return std::to_string(record.width) + " by " + std::to_string(record.height) + " pixels";
}

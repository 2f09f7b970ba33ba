// The output folder's manifest: which files pelview wrote there, so that a
// run replaces and sweeps only its own, and never what the user edited or
// put there.
//
//   step                     rule
//   readOutputManifest       a missing manifest: no record; a malformed one:
//                            a note, and nothing in OUTDIR is trusted
//   filesInTheWay            before anything is written: every name the run
//                            writes that holds a file the manifest does not
//                            list as it is now (digest and size) stops the
//                            run, unless --force
//   recordBeforeWriting      before each file takes its name: its digest,
//                            of the bytes about to be written, goes into the
//                            manifest on disk beside every earlier line
//   finishOutputFolder       after the last file: the earlier manifest's
//                            files of this run's kind that it did not write
//                            are removed when unchanged and kept (and named)
//                            when edited; then the manifest of this run's
//                            files and of the other kind's that stay
//
// The manifest on disk always lists every version of a file that pelview
// may have left under a name: a run stopped between writing the manifest
// and renaming a file leaves the old file, which the earlier lines still
// list; a file renamed into place was in the manifest before.  So no run,
// stopped or not, leaves a file of its own that the next run takes for an
// edit.  A stopped run leaves lines of files that never took their name;
// they name no file there and do no harm, and the next run that finishes
// drops them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outdir.h"

namespace {

constexpr const char *kManifestHeader = "pelview-manifest 2";
constexpr const char *kFirstManifestHeader = "pelview-manifest 1";
constexpr const char *kCommandTag = "command ";
constexpr const char *kPaletteTag = "palette ";
constexpr int kDigestDigits = 16;

// FNV-1a's 64-bit offset basis and prime.
constexpr Digest kFnvBasis = 0xcbf29ce484222325ull;
constexpr Digest kFnvPrime = 0x100000001b3ull;

Digest digestStep(Digest digest, const std::uint8_t *bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; i++) digest = (digest ^ bytes[i]) * kFnvPrime;
  return digest;
}

enum FileState { kNoFile, kRegularFile, kOtherFile, kUnreadableFile };

// What stands under `path`, not following a symbolic link nor blocking on
// a FIFO, and the digest and size of a regular file.
FileState readFileState(const std::string &path, Digest *digest, long long *size, int *cause,
                        std::string *content = nullptr) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    *cause = errno;
    return errno == ENOENT ? kNoFile : kUnreadableFile;
  }
  if (!S_ISREG(status.st_mode)) return kOtherFile;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *cause = errno;
    return errno == ELOOP ? kOtherFile : kUnreadableFile;
  }
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return kOtherFile;
  }
  Digest sum = kFnvBasis;
  long long total = 0;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *cause = errno;
      close(fd);
      return kUnreadableFile;
    }
    if (got == 0) break;
    sum = digestStep(sum, buffer, static_cast<std::size_t>(got));
    total += got;
    if (content != nullptr) {
      if (content->size() + static_cast<std::size_t>(got) > kMaxManifestBytes) {
        *cause = EFBIG;
        close(fd);
        return kUnreadableFile;
      }
      content->append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(got));
    }
  }
  close(fd);
  *digest = sum;
  *size = total;
  return kRegularFile;
}

bool listedAs(const std::vector<WrittenFile> &files, const std::string &name, Digest digest,
              long long size) {
  for (const WrittenFile &file : files)
    if (file.name == name && file.digest == digest && file.size == size) return true;
  return false;
}

bool isListed(const std::vector<WrittenFile> &files, const std::string &name) {
  for (const WrittenFile &file : files)
    if (file.name == name) return true;
  return false;
}

bool allDigits(const std::string &text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; i++)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Writes the manifest through the safe output module: whole or not at all.
bool writeManifest(const OutputFolder &folder, const Manifest &manifest, std::string *error) {
  std::string text = manifestText(manifest);
  std::string path = folder.prefix + kManifestName;
  char message[kMessageBytes];
  if (!writeWholeOutput(path.c_str(), kReplaceLinks,
                        reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), message,
                        sizeof message)) {
    *error = message;
    return false;
  }
  return true;
}

// The palettes of the earlier manifest with this run's for its own kind.
void takePalettes(const OutputFolder &folder, Manifest *manifest) {
  manifest->hasPalette = folder.earlier.hasPalette;
  manifest->palettes = folder.earlier.palettes;
  manifest->hasPalette[folder.kind] = true;
  manifest->palettes[folder.kind] = folder.palette;
}

}  // namespace

Digest contentDigest(const std::uint8_t *bytes, std::size_t size) {
  return digestStep(kFnvBasis, bytes, size);
}

// picture-NNN.png, pair-NNN.png, diff-NNN.png and source-NNN.js for an
// index position (three digits, 000 to 127), sheet-N.png for a page (1 on,
// no leading zero), index.html.
bool isOutputName(const std::string &name) {
  if (name == "index.html") return true;
  auto endsWith = [&name](const std::string &suffix) {
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (name.rfind("sheet-", 0) == 0 && endsWith(".png")) {
    std::size_t end = name.size() - 4;
    return allDigits(name, 6, end) && name[6] != '0' && end - 6 <= 9;
  }
  struct Numbered {
    const char *stem, *suffix;
  };
  for (Numbered numbered : {Numbered{"picture-", ".png"}, Numbered{"pair-", ".png"},
                            Numbered{"diff-", ".png"}, Numbered{"source-", ".js"}}) {
    std::size_t from = std::strlen(numbered.stem), end = name.size() - std::strlen(numbered.suffix);
    if (name.rfind(numbered.stem, 0) == 0 && endsWith(numbered.suffix))
      return end >= from && end - from == 3 && allDigits(name, from, end) &&
             std::stoi(name.substr(from, 3)) < kIndexEntries;
  }
  return false;
}

OutputKind outputKind(const std::string &name) {
  return name.rfind("picture-", 0) == 0 ? kRenderOutput : kCompareOutput;
}

const char *outputKindCommand(OutputKind kind) {
  return kind == kRenderOutput ? "render" : "compare";
}

std::string manifestText(const Manifest &manifest) {
  std::vector<const WrittenFile *> files;
  for (const WrittenFile &file : manifest.files) files.push_back(&file);
  auto order = [](const WrittenFile *a, const WrittenFile *b) {
    return a->name != b->name ? a->name < b->name
           : a->digest != b->digest ? a->digest < b->digest
                                    : a->size < b->size;
  };
  std::sort(files.begin(), files.end(), order);
  std::string text = std::string(kManifestHeader) + "\n" + kCommandTag + manifest.command + "\n";
  for (int kind = 0; kind < kOutputKinds; kind++)
    if (manifest.hasPalette[kind])
      text += std::string(kPaletteTag) + outputKindCommand(static_cast<OutputKind>(kind)) + " " +
              paletteText(manifest.palettes[kind]) + "\n";
  for (std::size_t i = 0; i < files.size(); i++) {
    const WrittenFile *file = files[i];
    if (i > 0 && !order(files[i - 1], file)) continue;  // a line once
    char line[64];
    std::snprintf(line, sizeof line, "%016llx %lld ", static_cast<unsigned long long>(file->digest),
                  file->size);
    text += line + file->name + "\n";
  }
  return text;
}

bool parseManifest(const std::string &text, Manifest *manifest, std::string *error) {
  Manifest parsed;
  std::size_t at = 0;
  int lineNumber = 1;
  int version = 0;
  for (; at < text.size(); lineNumber++) {
    std::size_t end = text.find('\n', at);
    auto fault = [&](const std::string &what) {
      *error = "line " + std::to_string(lineNumber) + ": " + what;
      return false;
    };
    if (end == std::string::npos) return fault("does not end in a newline");
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (lineNumber == 1) {
      if (line == kManifestHeader)
        version = 2;
      else if (line == kFirstManifestHeader)
        version = 1;
      else
        return fault(std::string("not \"") + kManifestHeader + "\" nor \"" +
                     kFirstManifestHeader + "\"");
      continue;
    }
    if (lineNumber == 2) {
      if (line.rfind(kCommandTag, 0) != 0)
        return fault(std::string("does not begin with \"") + kCommandTag + "\"");
      parsed.command = line.substr(std::strlen(kCommandTag));
      continue;
    }
    // palette COMMAND COLOURS, before the first file.
    if (version >= 2 && parsed.files.empty() && line.rfind(kPaletteTag, 0) == 0) {
      std::string rest = line.substr(std::strlen(kPaletteTag));
      std::size_t space = rest.find(' ');
      std::string command = rest.substr(0, space);
      int kind = 0;
      while (kind < kOutputKinds && command != outputKindCommand(static_cast<OutputKind>(kind)))
        kind++;
      if (space == std::string::npos || kind == kOutputKinds)
        return fault("not \"palette render COLOURS\" nor \"palette compare COLOURS\"");
      if (parsed.hasPalette[kind]) return fault("a second palette of " + command);
      if (!parsePalette(rest.substr(space + 1), &parsed.palettes[kind]))
        return fault("the palette is not eight RRGGBB values separated by commas");
      parsed.hasPalette[kind] = true;
      continue;
    }
    // DIGEST SIZE NAME
    std::size_t space = line.find(' '), second = line.find(' ', space + 1);
    if (space != kDigestDigits || second == std::string::npos)
      return fault("not \"DIGEST SIZE NAME\"");
    WrittenFile file;
    Digest digest = 0;
    for (std::size_t i = 0; i < space; i++) {
      char c = line[i];
      int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (value < 0) return fault("the digest is not 16 lowercase hex digits");
      digest = digest << 4 | static_cast<Digest>(value);
    }
    file.digest = digest;
    if (!allDigits(line, space + 1, second) || second - space - 1 > 18)
      return fault("the size is not a number of bytes");
    file.size = std::stoll(line.substr(space + 1, second - space - 1));
    file.name = line.substr(second + 1);
    if (!isOutputName(file.name))
      return fault("\"" + file.name + "\" is not a name pelview writes");
    if (version == 1 && isListed(parsed.files, file.name)) return fault(file.name + " is listed twice");
    parsed.files.push_back(file);
  }
  if (lineNumber <= 2) {
    *error = lineNumber == 1 ? "empty" : "no command line";
    return false;
  }
  *manifest = parsed;
  return true;
}

std::string shellWord(const std::string &text) {
  // Characters that no POSIX shell gives a meaning to, anywhere in a word.
  static constexpr char kPlain[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string fileWord(const std::string &name) {
  return shellWord(name.starts_with('-') ? "./" + name : name);
}

std::string commandText(int argc, char *argv[]) {
  std::string text;
  for (int i = 0; i < argc; i++) {
    std::string arg = argv[i];
    for (char &c : arg)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (i > 0) text += ' ';
    text += shellWord(arg);
  }
  return text;
}

void readOutputManifest(OutputFolder *folder, std::string *note) {
  std::string path = folder->prefix + kManifestName, content;
  Digest digest;
  long long size;
  int cause = 0;
  FileState state = readFileState(path, &digest, &size, &cause, &content);
  if (state == kNoFile) return;
  std::string error;
  if (state == kOtherFile)
    error = "not a regular file";
  else if (state == kUnreadableFile)
    error = cause == EFBIG ? "larger than any manifest" : std::strerror(cause);
  else if (parseManifest(content, &folder->earlier, &error))
    folder->manifestRead = true;
  if (!folder->manifestRead)
    *note = path + ": not a manifest of pelview's (" + error +
            "): no file in the folder is taken for pelview's, none is removed, and the "
            "manifest is written afresh";
}

std::vector<std::string> filesInTheWay(const OutputFolder &folder,
                                       const std::vector<std::string> &names) {
  std::vector<std::string> inTheWay;
  for (const std::string &name : names) {
    Digest digest;
    long long size;
    int cause;
    FileState state = readFileState(folder.prefix + name, &digest, &size, &cause);
    if (state == kNoFile) continue;
    if (state == kRegularFile && listedAs(folder.earlier.files, name, digest, size)) continue;
    const char *why = state == kOtherFile                   ? "not a regular file"
                      : state == kUnreadableFile            ? "cannot be read"
                      : isListed(folder.earlier.files, name)      ? "changed since pelview wrote it"
                                                            : "not written by pelview";
    inTheWay.push_back(name + " (" + why + ")");
  }
  return inTheWay;
}

bool recordBeforeWriting(OutputFolder *folder, const std::string &name,
                         const std::uint8_t *bytes, std::size_t size, std::string *error) {
  WrittenFile file{name, contentDigest(bytes, size), static_cast<long long>(size)};
  // A worker returns from here, and renames its file, only once a manifest
  // that lists the file is in place.  One worker writes the manifest at a
  // time, with every line added until it began; those that add theirs
  // meanwhile wait, and the next of them writes one manifest for all, so
  // that eight workers do not write eight manifests one after another.
  std::unique_lock<std::mutex> hold(folder->lock);
  folder->written.push_back(file);
  std::size_t mine = folder->written.size();
  while (folder->linesOnDisk < mine) {
    if (folder->writingManifest) {
      folder->manifestWritten.wait(hold);
      continue;
    }
    folder->writingManifest = true;
    Manifest manifest{folder->command, folder->earlier.files};
    manifest.files.insert(manifest.files.end(), folder->written.begin(), folder->written.end());
    takePalettes(*folder, &manifest);
    std::size_t covered = folder->written.size();
    hold.unlock();
    bool done = writeManifest(*folder, manifest, error);
    hold.lock();
    folder->writingManifest = false;
    if (done) folder->linesOnDisk = std::max(folder->linesOnDisk, covered);
    folder->manifestWritten.notify_all();
    if (!done) return false;
  }
  return true;
}

bool finishOutputFolder(OutputFolder *folder, std::vector<std::string> *removed,
                        std::vector<std::string> *kept, std::string *error) {
  Manifest now{folder->command, folder->written};
  takePalettes(*folder, &now);
  bool otherKindStays = false;
  std::vector<std::string> seen;  // a name of the earlier manifest once
  for (const WrittenFile &file : folder->earlier.files) {
    if (isListed(folder->written, file.name) ||
        std::find(seen.begin(), seen.end(), file.name) != seen.end())
      continue;
    seen.push_back(file.name);
    std::string path = folder->prefix + file.name;
    Digest digest;
    long long size;
    int cause;
    FileState state = readFileState(path, &digest, &size, &cause);
    if (state == kNoFile) continue;
    if (outputKind(file.name) != folder->kind) {
      // Another command's file: neither this run's to remove nor to judge;
      // its lines stay for the next run of that command.
      for (const WrittenFile &line : folder->earlier.files)
        if (line.name == file.name) now.files.push_back(line);
      otherKindStays = true;
      continue;
    }
    if (state != kRegularFile || !listedAs(folder->earlier.files, file.name, digest, size)) {
      kept->push_back(file.name);
      continue;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      *error = path + ": cannot remove it: " + std::strerror(errno);
      return false;
    }
    removed->push_back(file.name);
  }
  int other = folder->kind == kRenderOutput ? kCompareOutput : kRenderOutput;
  if (!otherKindStays) now.hasPalette[other] = false;
  std::sort(removed->begin(), removed->end());
  std::sort(kept->begin(), kept->end());
  return writeManifest(*folder, now, error);
}

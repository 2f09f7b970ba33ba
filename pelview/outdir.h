// pelview: What pelview wrote into an output folder (outdir.cpp).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "picture_image.h"

// OUTDIR/.pelview-manifest records the files that render and compare wrote
// into OUTDIR, so that a later run can tell them from files the user edited
// or put there:
//
//   line         text                        meaning
//   1            pelview-manifest 2          the format and its version
//   2            command ARG ARG ...         the run that wrote it last
//   3...         palette COMMAND COLOURS     the palette (RRGGBB,... as
//                                            --palette takes it) with which
//                                            COMMAND (render or compare)
//                                            drew its files listed here;
//                                            at most one line each
//   then         DIGEST SIZE NAME            a file pelview wrote: 16
//                                            lowercase hex digits, decimal
//                                            bytes, its name
//
// NAME is one of the names render and compare write (picture-NNN.png,
// pair-NNN.png, diff-NNN.png, source-NNN.js, sheet-N.png, index.html); the
// manifest's own name starts with a dot and is none of them.  A name may be
// listed more than once, each time with bytes that pelview may have left
// under it: a run puts each new file's line into the manifest before the
// file takes its name, so that a run stopped at any moment leaves a
// manifest that knows whatever stands under each name, the old file or the
// new.  Version 1, written before, has no palette lines and lists each
// name once; it is read as it was.  Any other text is a malformed
// manifest: nothing it lists is trusted or removed.
constexpr const char *kManifestName = ".pelview-manifest";
constexpr std::size_t kMaxManifestBytes = 1 << 20;

// FNV-1a, 64 bits.  It only has to notice that a user changed a file, not
// to resist someone forging one: each step is a bijection of the state, so
// two files of one size that differ in one byte always differ in digest,
// and other edits collide with a chance near 2^-64; the size beside it in
// the manifest catches every edit that changes the length.
using Digest = std::uint64_t;
Digest contentDigest(const std::uint8_t *bytes, std::size_t size);

struct WrittenFile {
  std::string name;
  Digest digest;
  long long size;
};

// Which command writes a name: render picture-NNN.png, compare the rest.
// A run sweeps only names of its own kind.
enum OutputKind { kRenderOutput, kCompareOutput };
constexpr int kOutputKinds = 2;
OutputKind outputKind(const std::string &name);
const char *outputKindCommand(OutputKind kind);  // "render", "compare"

struct Manifest {
  std::string command;
  std::vector<WrittenFile> files;
  // By OutputKind: the palette of that command's files, where recorded.
  std::array<bool, kOutputKinds> hasPalette{};
  std::array<Palette, kOutputKinds> palettes{};
};

// The names render and compare write into OUTDIR, and nothing else.
bool isOutputName(const std::string &name);
// The manifest's text, files sorted by name (each name and its bytes
// once); and the reverse, false with what is wrong (naming the line) when
// the text is not such a manifest.
std::string manifestText(const Manifest &manifest);
bool parseManifest(const std::string &text, Manifest *manifest, std::string *error);
// A word as a POSIX shell reads it back: as it is when it holds only
// letters, digits and _@%+=:,./-, else in single quotes (a quote in it as
// '\''); '' for an empty word.
std::string shellWord(const std::string &text);
// A file name as an argument of a command pelview prints: its shellWord,
// and "./" before a name that begins with '-', which would read as an
// option.
std::string fileWord(const std::string &name);
// The command line as one line of the manifest: each argument a shellWord,
// control characters as '?'.
std::string commandText(int argc, char *argv[]);

// What a run knows of its output folder: the manifest found there, and the
// files it has written so far (workers add to it, under the lock).
struct OutputFolder {
  std::string prefix;        // the folder's name ending in '/'
  bool manifestRead = false;
  Manifest earlier;
  // This run: its command line, the kind of names it writes, the palette
  // it draws with.
  std::string command;
  OutputKind kind = kRenderOutput;
  Palette palette{};
  std::vector<WrittenFile> written;
  std::mutex lock;
  // The manifest on disk lists the first linesOnDisk of `written`; a
  // worker is writing the next one while writingManifest.
  std::size_t linesOnDisk = 0;
  bool writingManifest = false;
  std::condition_variable manifestWritten;
};

// Reads OUTDIR's manifest into `folder`.  A manifest that is missing is no
// note; one that cannot be read or is malformed gives `note` a line
// (the run then trusts none of the files in OUTDIR).
void readOutputManifest(OutputFolder *folder, std::string *note);

// The names among `names` (those this run will write) under which OUTDIR
// holds a file the run must not replace without --force, each as "NAME
// (why)": every file there is the user's unless the manifest lists it with
// its digest and size, and so is anything but a regular file.  A folder
// without a manifest has no record of pelview's: every file in it is the
// user's.
std::vector<std::string> filesInTheWay(const OutputFolder &folder,
                                       const std::vector<std::string> &names);

// Before the file `name` of these bytes takes its name: its line is added
// to the run's list and the manifest is written with it, beside the lines
// of every file that may stand in the folder (the earlier manifest's and
// this run's so far).  Workers call it at once: one manifest is written at
// a time, and each covers every line added before it began.
bool recordBeforeWriting(OutputFolder *folder, const std::string &name,
                         const std::uint8_t *bytes, std::size_t size, std::string *error);

// The end of a successful run: every file of the earlier manifest of this
// run's kind that this run did not write is removed if it still holds what
// pelview wrote, named in `removed`, and named in `kept` if it does not;
// files of the other kind stay, and so do their lines and palette.  Then
// the manifest is written through the safe output module: this run's
// files, its palette, and the other kind's files still there.  False with
// a message when a removal or the manifest fails.
bool finishOutputFolder(OutputFolder *folder, std::vector<std::string> *removed,
                        std::vector<std::string> *kept, std::string *error);

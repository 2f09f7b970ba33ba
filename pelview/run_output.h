// What a render or compare run writes into OUTDIR: the folder prepared,
// every name checked before the first file, each file recorded in the
// manifest before it takes its name, and never an input written over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "options.h"
#include "outdir.h"
#include "picture_image.h"

// The archives given on the command line.  A picture replaces whatever
// stands under its name, which leaves another hard link of an input alone,
// but not an input named by that very entry, or reached through it by
// symbolic links: that input would be lost.
extern std::vector<std::string> inputNames;
bool replacingLosesInput(const std::string &path, const std::string &input);

// Creates OUTDIR when it is missing and reads its manifest into `out`.
void prepareOutputFolder(const std::string &folder, const Options &options, OutputFolder *out);
// picture-012.png, source-012.js; sheet-1.png for the first page.
std::string numberedName(const char *stem, int position, const char *suffix = ".png");
std::string sheetName(std::size_t page);
// Before the first file of a run; fails where a name may not be written.
void checkOutputNames(const OutputFolder &out, const std::vector<std::string> &names, bool force);
// After the last file: the sweep of the earlier run's files and the
// manifest, whose removed and kept files it names on standard output, or,
// where the names are asked for, only gives them.
void finishOutput(OutputFolder &out, std::vector<std::string> *removed = nullptr,
                  std::vector<std::string> *kept = nullptr);
// One file into OUTDIR; false with a message.
bool saveFile(OutputFolder &out, const std::string &name, const std::uint8_t *bytes,
              std::size_t size, std::string *error);
bool savePng(OutputFolder &out, const std::string &name, const IndexedImage &image,
             const Colormap &colors, std::string *error);
bool savePng(OutputFolder &out, const std::string &name, const IndexedImage &image,
             const InkTable &inks, std::string *error);
// The review page, through the same checks as a picture; fails on a fault.
void savePage(OutputFolder &out, const std::string &name, const std::string &page);
// "32 by 12 pixels".
std::string sizeText(const ArchiveRecord &record);

// pelview's command line as parsed (main.cpp), which every command takes.
#pragma once

#include <string>
#include <vector>

#include "archive_reader.h"
#include "picture_image.h"

enum Command { kList, kRender, kCompare, kReplace };

// What the command line asks for, checked (parseCommandLine in main.cpp):
// the command, its options, and its file names in the order given.
struct Options {
  Command command;
  ArchiveKind kind = kAnyArchive;
  int startNumber = kDetectStart;
  Aspect aspect = kScreenAspect;
  Palette palette = digitalPalette();
  bool paletteGiven = false;  // else replace takes the palette of each PNG's folder
  bool force = false;         // render, compare: replace files the user edited in OUTDIR
  bool json = false;          // list, compare: the report as one JSON document on stdout
  int argc = 0;               // the command line, for OUTDIR's manifest
  char **argv = nullptr;
  std::vector<std::string> files;
};

// What the replace tests share: pelview run as a user runs it, the PNGs
// render wrote, and a native PNG of a picture's pixels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "pelview.h"
#include "process.h"

inline ProcessResult pelview(const std::vector<std::string> &args) {
  std::vector<std::string> argv{PELVIEW_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}

inline std::vector<std::string> pngsIn(const std::string &dir) {
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".png") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// A native PNG of a picture, as render --native writes it: colour c is
// entry c - 8 of its palette, the default's eight unless given.
inline void writePicturePng(const std::string &path, const Bytes &pixels, int width, int height,
                            const Colormap &palette = pictureColormap(digitalPalette())) {
  IndexedImage image;
  image.width = width;
  image.height = height;
  for (std::uint8_t colour : pixels)
    image.pixels.push_back(static_cast<std::uint8_t>(colour - kBaseColor));
  std::string error;
  ASSERT_TRUE(writePng(path, image, palette, &error)) << error;
}

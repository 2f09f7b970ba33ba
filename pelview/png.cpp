// PNG files: pelview's pictures written as indexed-colour PNGs, and the
// PNGs a user gives back to replace read as RGBA pixels.
//
//   writePng     an IndexedImage and its colours (at most 16: 4 bits a
//                pixel), through the safe output module
//   readPng      any PNG libpng reads, as the RGBA colour of each pixel;
//                an indexed one's palette is looked up, in whatever order
//                it stands
//   isPngFile    the PNG signature at the start of a file
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "png_file.h"

namespace {

// The IEND chunk that ends every whole PNG (length 0, type, CRC): a file
// without it was cut short.  (kPngSignature, which begins one, is the
// archive walk's, which tells a PNG given as an archive.)
constexpr std::uint8_t kPngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

bool startsWithSignature(const std::vector<std::uint8_t> &bytes) {
  return bytes.size() >= sizeof kPngSignature &&
         std::equal(kPngSignature, kPngSignature + sizeof kPngSignature, bytes.begin());
}

// Up to `limit` bytes of the file; false with the reason it cannot be read.
bool readFileStart(const std::string &path, std::size_t limit, std::vector<std::uint8_t> *bytes,
                   std::string *error) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bytes->clear();
  std::uint8_t block[1 << 16];
  while (bytes->size() < limit) {
    std::size_t got = std::fread(block, 1, std::min(sizeof block, limit - bytes->size()), file);
    bytes->insert(bytes->end(), block, block + got);
    if (got == 0) break;
  }
  bool failed = std::ferror(file) != 0;
  int cause = errno;
  std::fclose(file);
  if (failed) *error = path + ": read error: " + std::strerror(cause);
  return !failed;
}

// What libpng's complaint means for the file: a PNG that stops before its
// end, or one damaged inside.
std::string pngFault(const std::string &path, const std::vector<std::uint8_t> &bytes,
                     const char *message) {
  bool whole = std::search(bytes.begin(), bytes.end(), kPngEnd, kPngEnd + sizeof kPngEnd) !=
               bytes.end();
  return path + (whole ? ": damaged PNG: " : ": cut short: ") + message;
}

}  // namespace

bool isPngFile(const std::string &path) {
  std::vector<std::uint8_t> start;
  std::string ignored;
  return readFileStart(path, sizeof kPngSignature, &start, &ignored) && startsWithSignature(start);
}

bool endsWithPngSuffix(const std::string &name) {
  constexpr char kSuffix[] = ".png";
  std::size_t n = sizeof kSuffix - 1;
  if (name.size() < n) return false;
  for (std::size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != kSuffix[i])
      return false;
  return true;
}

bool readPng(const std::string &path,
             const std::function<bool(int, int, std::string *)> &checkSize, PngPixels *pixels,
             std::string *error) {
  std::vector<std::uint8_t> file;
  if (!readFileStart(path, static_cast<std::size_t>(-1), &file, error)) return false;
  if (!startsWithSignature(file)) {
    *error = path + ": not a PNG file (it does not begin with the PNG signature)";
    return false;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) {
    *error = pngFault(path, file, png.message);
    png_image_free(&png);
    return false;
  }
  int width = static_cast<int>(png.width), height = static_cast<int>(png.height);
  if (!checkSize(width, height, error)) {
    png_image_free(&png);
    return false;
  }
  // An indexed PNG is read as its indices and palette, and each index is
  // looked up here, where one past the palette is named; every pixel is
  // then checked by its RGBA value, whichever way it was stored and in
  // whatever order the palette stands.
  bool indexed = (png.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> rgba(4 * pixelCount);
  std::vector<std::uint8_t> indices, colormap;
  bool done;
  if (indexed) {
    png.format = PNG_FORMAT_RGBA_COLORMAP;
    indices.resize(PNG_IMAGE_SIZE(png));
    colormap.resize(PNG_IMAGE_COLORMAP_SIZE(png));
    done = png_image_finish_read(&png, nullptr, indices.data(), 0, colormap.data());
  } else {
    png.format = PNG_FORMAT_RGBA;
    done = png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr);
  }
  std::size_t entries = png.colormap_entries;
  if (!done) {
    *error = pngFault(path, file, png.message);
    png_image_free(&png);
    return false;
  }
  png_image_free(&png);
  if (indexed)
    for (std::size_t i = 0; i < pixelCount; i++) {
      if (indices[i] >= entries) {
        *error = path + ": pixel (" + std::to_string(i % static_cast<std::size_t>(width)) + ", " +
                 std::to_string(i / static_cast<std::size_t>(width)) + ") is entry " +
                 std::to_string(indices[i]) + " of a palette of " + std::to_string(entries);
        return false;
      }
      std::copy_n(colormap.data() + 4 * indices[i], 4, rgba.data() + 4 * i);
    }
  pixels->width = width;
  pixels->height = height;
  pixels->rgba = std::move(rgba);
  pixels->indexed = indexed;
  pixels->colormap = std::move(colormap);
  pixels->entries = entries;
  return true;
}

bool writePng(const std::string &path, const IndexedImage &image, const InkTable &inks,
              std::string *error) {
  return writePng(path, image, Colormap(inks.begin(), inks.end()), error);
}

bool encodePng(const std::string &path, const IndexedImage &image, const Colormap &colors,
               EncodedPng *encoded, std::string *error) {
  if (image.width <= 0 || image.height <= 0) {
    *error = path + ": an image of " + std::to_string(image.width) + " by " +
             std::to_string(image.height) + " pixels cannot be written";
    return false;
  }
  std::vector<std::uint8_t> colormap;
  for (const auto &rgb : colors) colormap.insert(colormap.end(), rgb.begin(), rgb.end());
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = static_cast<png_uint_32>(colors.size());  // up to 16: 4 bits a pixel
  // Unfiltered rows and a quick compression level: an image of a few flat
  // colours compresses well either way.
  png.flags = PNG_IMAGE_FLAG_FAST;
  // The whole file is encoded in memory, so that writing it is one step of
  // the safe output module; the bound is libpng's own, and only the part
  // of it that the encoder writes is ever touched.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  encoded->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  bool done = png_image_write_to_memory(&png, encoded->bytes.get(), &size, 0,
                                        image.pixels.data(), 0, colormap.data()) != 0;
  if (!done) *error = path + ": " + png.message;
  png_image_free(&png);
  encoded->size = done ? size : 0;
  return done;
}

bool writePng(const std::string &path, const IndexedImage &image, const Colormap &colors,
              std::string *error) {
  EncodedPng encoded;
  if (!encodePng(path, image, colors, &encoded, error)) return false;
  // Whatever stands under the name in the output folder (an old picture,
  // a hard link, a symbolic link, a FIFO) is replaced, never written
  // through.
  char message[kMessageBytes];
  if (!writeWholeOutput(path.c_str(), kReplaceLinks, encoded.bytes.get(), encoded.size, message,
                        sizeof message)) {
    *error = message;
    return false;
  }
  return true;
}

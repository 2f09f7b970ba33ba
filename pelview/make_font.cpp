// Build-time generator of the viewer's text font: reads a console font in
// PC Screen Font form (version 1 or 2, optionally gzip-compressed, with or
// without its Unicode table) and writes a C++ file that holds the glyphs
// of the printable ASCII characters, so that pelview needs no font file
// when it runs.
//
//   make_font FONT.psf[.gz] OUT.cpp
//
//   PSF 1: 36 04, mode (bit 0: 512 glyphs, bit 1: Unicode table), height;
//          glyphs of 8 x height, one byte a row; the table holds 16-bit
//          code points per glyph, FFFE starting sequences, FFFF ending it.
//   PSF 2: 72 B5 4A 86, version, header size, flags (bit 0: table), glyph
//          count, bytes per glyph, height, width (32-bit little endian);
//          rows of (width + 7) / 8 bytes; the table holds UTF-8, FE
//          starting sequences, FF ending the glyph's entry.
//
// Without a table, glyph n is character n.  Only 8 x 16 fonts are taken:
// the viewer lays out text in cells of that size.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

constexpr int kWidth = 8, kHeight = 16;
constexpr int kFirst = 0x20, kLast = 0x7E;

[[noreturn]] void fail(const char *what, const char *name) {
  std::fprintf(stderr, "make_font: %s: %s\n", name, what);
  std::exit(1);
}

std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc != 3) {
    std::fputs("usage: make_font FONT.psf[.gz] OUT.cpp\n", stderr);
    return 1;
  }
  gzFile in = gzopen(argv[1], "rb");  // reads a file that is not compressed as it is
  if (in == nullptr) fail("cannot open", argv[1]);
  std::vector<std::uint8_t> font;
  std::uint8_t chunk[65536];
  int n;
  while ((n = gzread(in, chunk, sizeof chunk)) > 0) font.insert(font.end(), chunk, chunk + n);
  if (n < 0) fail("cannot read", argv[1]);
  gzclose(in);

  std::size_t glyphs, glyphBytes, glyphsAt, tableAt = 0;
  int width, height;
  bool table, utf8;
  if (font.size() >= 4 && font[0] == 0x36 && font[1] == 0x04) {
    glyphs = font[2] & 1 ? 512 : 256;
    table = (font[2] & 2) != 0;
    utf8 = false;
    height = font[3];
    width = 8;
    glyphBytes = static_cast<std::size_t>(height);
    glyphsAt = 4;
  } else if (font.size() >= 32 && le32(font, 0) == 0x864AB572u) {
    glyphsAt = le32(font, 8);
    table = (le32(font, 12) & 1) != 0;
    utf8 = true;
    glyphs = le32(font, 16);
    glyphBytes = le32(font, 20);
    height = static_cast<int>(le32(font, 24));
    width = static_cast<int>(le32(font, 28));
  } else {
    fail("not a PC Screen Font", argv[1]);
  }
  if (width != kWidth || height != kHeight) fail("not a font of 8 by 16 pixels", argv[1]);
  tableAt = glyphsAt + glyphs * glyphBytes;
  if (font.size() < tableAt) fail("glyphs cut short", argv[1]);

  // Character -> glyph, from the table (first glyph named wins).
  std::map<std::uint32_t, std::size_t> glyphOf;
  if (table) {
    std::size_t at = tableAt;
    for (std::size_t g = 0; g < glyphs && at < font.size(); g++) {
      bool sequence = false;
      while (at < font.size()) {
        std::uint32_t code;
        if (!utf8) {
          if (at + 1 >= font.size()) break;
          code = font[at] | font[at + 1] << 8;
          at += 2;
          if (code == 0xFFFF) break;
          if (code == 0xFFFE) sequence = true;
        } else {
          std::uint8_t lead = font[at++];
          if (lead == 0xFF) break;
          if (lead == 0xFE) {
            sequence = true;
            continue;
          }
          int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
          code = more == 0 ? lead : lead & (0x3F >> more);
          for (int i = 0; i < more && at < font.size(); i++) code = code << 6 | (font[at++] & 0x3F);
        }
        if (!sequence && code >= kFirst && code <= kLast) glyphOf.emplace(code, g);
      }
    }
  } else {
    for (std::uint32_t c = kFirst; c <= kLast; c++) glyphOf.emplace(c, c);
  }

  std::FILE *out = std::fopen(argv[2], "w");
  if (out == nullptr) fail("cannot write", argv[2]);
  std::fprintf(out,
               "// Made by make_font from %s at build time; do not edit.\n"
               "#include <cstdint>\n\n"
               "extern const std::uint8_t kFontGlyphs[%d][%d];\n"
               "const std::uint8_t kFontGlyphs[%d][%d] = {\n",
               argv[1], kLast - kFirst + 1, kHeight, kLast - kFirst + 1, kHeight);
  for (std::uint32_t c = kFirst; c <= kLast; c++) {
    auto found = glyphOf.find(c);
    if (found == glyphOf.end()) fail("a printable ASCII character has no glyph", argv[1]);
    std::fprintf(out, "    {");
    for (int row = 0; row < kHeight; row++)
      std::fprintf(out, "%s0x%02X", row ? ", " : "", font[glyphsAt + found->second * glyphBytes +
                                                          static_cast<std::size_t>(row)]);
    std::fprintf(out, "},  // '%c'\n", static_cast<char>(c));
  }
  std::fprintf(out, "};\n");
  if (std::fflush(out) != 0 || std::ferror(out) || std::fclose(out) != 0)
    fail("write error", argv[2]);
  return 0;
}

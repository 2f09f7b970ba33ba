// The picture archive viewer: reads source and target sector archives with
// the converter's own decoder and unpacker, and turns their pictures into
// RGB images for PNG files.
//
//   archive bytes --readArchive--> ArchiveListing (one ArchiveRecord per
//                                  record, pictures as colour indices 8..15)
//   ArchiveRecord --renderPicture--> RgbImage (packed pictures twice as wide)
//   two records   --composePair----> source | target, side by side
//   all pairs     --composeSheet---> one contact sheet
//   RgbImage      --writePng-------> a PNG file
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelmor.h"

// ---- Reading archives (archive_reader.cpp) ---------------------------------

enum ArchiveKind {
  kAnyArchive,     // requested: tell source from target by the content
  kSourceArchive,  // three-plane run-length pictures behind 24-byte headers
  kTargetArchive,  // nibble-packed pictures behind 8-byte headers
};

enum RecordKind {
  kLeadingBlock,  // record 0 when a start number is used; not interpreted
  kSourcePicture,
  kPackedPicture,
};

// A start number of kDetectStart lets the reader decide whether record 0 is
// a leading block (see readArchive).
constexpr int kDetectStart = -1;

struct ArchiveRecord {
  int position;  // index position, 0..127
  long sector;
  RecordKind kind;
  // Pictures only: the top-left corner on the screen and the size, both in
  // the record's own pixels (640 per source line, 320 per packed line).
  int x, y;
  int width, height;
  // Leading block: its length.  Source picture: the body bytes the decoder
  // read.  Packed picture: the body bytes the unpacker consumed.
  std::size_t bodyLength;
  std::vector<std::uint8_t> pixels;  // width * height colours, row by row
};

struct ArchiveListing {
  ArchiveKind kind;                    // kSourceArchive or kTargetArchive
  int startNumber;                     // the index position the walk began at
  std::vector<ArchiveRecord> records;  // in index order
  std::string walkEnd;                 // what ended the walk of a source archive
};

// Reads a whole archive held in memory.  `requested` kAnyArchive tries a
// target archive first (its unpacker rejects almost any other content) and
// then a source archive.  startNumber is as for the converter: 0, no leading
// block; 1..126, record 0 is a leading block and the walk starts there;
// kDetectStart, record 0 is a leading block when entry 0 is sector 2 and
// record 0 does not read as a picture that fits on the screen.
// Returns false with a message naming the record and the fault.
bool readArchive(const std::uint8_t *data, std::size_t size, ArchiveKind requested, int startNumber,
                 ArchiveListing *listing, std::string *error);

const char *archiveKindName(ArchiveKind kind);
const char *recordKindName(RecordKind kind);

// ---- Images (picture_image.cpp) --------------------------------------------

// RGB values for colour indices 8..15, in index order.
using Palette = std::array<std::array<std::uint8_t, 3>, 8>;

// The 8-colour digital palette: plane 0 blue, plane 1 red, plane 2 green.
Palette digitalPalette();

// Parses eight RRGGBB values separated by commas.
bool parsePalette(const std::string &text, Palette *palette);

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, row by row
};

// Layout of the pair and sheet images.
constexpr int kPairGap = 4;                        // columns between source and target
constexpr int kSheetMargin = 8;                    // around the sheet and between cells
constexpr int kLabelScale = 2;                     // a label digit is 3x5 cells of this size
constexpr int kLabelHeight = 5 * kLabelScale + 4;  // label and the space under it
constexpr int kSheetRowWidth = 2 * (kMaxSourceColumns + kPairGap + kMaxSourceColumns);
constexpr std::array<std::uint8_t, 3> kBackground = {96, 96, 96};
constexpr std::array<std::uint8_t, 3> kLabelColor = {230, 230, 230};

// A picture at one image pixel per source pixel: packed pictures have each
// pixel drawn twice, so both kinds appear at the screen's aspect.
RgbImage renderPicture(const ArchiveRecord &picture, const Palette &palette);

// The source picture on the left, the target picture on the right, kPairGap
// background columns between them, both top-aligned.
RgbImage composePair(const ArchiveRecord &source, const ArchiveRecord &target,
                     const Palette &palette);

// The pairs in rows no wider than kSheetRowWidth, each under a label with
// its index position.
RgbImage composeSheet(const std::vector<RgbImage> &pairs, const std::vector<int> &positions);

// Writes an 8-bit RGB PNG as a new file that replaces whatever is at `path`
// but a folder; a symbolic link there is replaced, never followed.
bool writePng(const std::string &path, const RgbImage &image, std::string *error);

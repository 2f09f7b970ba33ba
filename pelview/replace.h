// pelview: Putting edited pictures back (replace.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive_reader.h"
#include "picture_image.h"
#include "pelmor.h"

// A picture to put back: where, and its pixels (8..15).
struct Replacement {
  int position;
  std::vector<std::uint8_t> pixels;  // width * height of the target's picture
};

// Reads PICTURE.png for the archive: its name picture-NNN.png gives the
// position, which must hold a picture with pixels; its size is a form of
// that picture that render writes (a packed picture of w x h: w x h, 2w x h,
// 2w x 2h; a source picture: w x h, w x 2h); every pixel's RGB value is
// exactly one of the eight colours of `palette`, the palette in use, however
// the PNG stores it (the order of an indexed PNG's own palette plays no
// part), and every block that stands for one pixel is of one colour.  The
// palette is the caller's choice (--palette, the folder's manifest or the
// default), and `from` says where it came from in a message ("from
// --palette").  Otherwise false, with a message naming the file and what is
// wrong: the pixels off the palette (how many, the first few and their
// colours, the palette and --palette), the first uneven block, the size, or
// what is wrong with the file as a PNG; a size or a block that fits the
// picture of the other kind of archive says so.
bool readReplacement(const std::string &path, const ArchiveListing &archive,
                     const Palette &palette, const std::string &from, Replacement *replacement,
                     std::string *error);

// The packed record (header, body, zero fill to a sector) of the picture
// with new pixels, encoded with the converter's own encoder.
std::vector<std::uint8_t> packedRecord(const ArchiveRecord &picture,
                                       const std::vector<std::uint8_t> &pixels);

// Where each record of the new archive comes from and goes.  Records are
// laid out as the converter lays out its own: the leading block at sector
// 2, then the pictures in index order, each from the next free sector.  A
// record kept is copied byte for byte from `from` (its whole extent up to
// the record that follows it on disk); a replaced one is `fresh`.  Records
// whose entries name one sector share one while their bytes stay the same
// (both kept, or both encoded alike): the converter
// writes entry 0 as sector 2 both for a leading block of no sectors and for
// the first picture behind it, and record 0 then reads as that picture.
struct PlacedRecord {
  int position;
  long long from, length;                   // in the old archive, when kept
  const std::vector<std::uint8_t> *fresh;   // the new record, when replaced
  long long at;                             // its offset in the new archive
  bool shared;                              // at an earlier record's place: not written again
};
struct ReplacedLayout {
  std::vector<PlacedRecord> records;
  SectorIndex index;
  long long size;
};
// False when a record would begin past the last sector an index can name.
bool layoutReplaced(const ArchiveListing &target, long long targetSize,
                    const std::vector<std::pair<int, std::vector<std::uint8_t>>> &fresh,
                    ReplacedLayout *layout, std::string *error);

// Writes the target laid out by layoutReplaced, its kept records copied
// from `in`, through the safe output module; false with a message.
bool writeReplacedTarget(ByteReader &in, const std::string &inputName,
                         const ReplacedLayout &layout, const std::string &outputName,
                         std::string *error);

// The source archive (all of it, in memory) with each changed picture's
// record written afresh: its header as it was and a body from the
// library's planar encoder, laid out by editSourceArchive.  An edited
// picture whose record another picture shares, and which needs other bytes
// than that one keeps there, gets a record of its own appended after the
// file's last sector, and only its entry changes (replace.cpp).  A picture
// not given whose pixels that would change, as it drew on plane data that an
// edited picture left or its body runs on into an edited record, is
// re-encoded from its old pixels and named in `reencoded` ("picture 7
// re-encoded: it drew on plane data that picture 5 left", "picture 3
// re-encoded: its body runs on into a record written afresh").  False with
// a message when the edit is refused.
bool replaceInSource(const std::vector<std::uint8_t> &archive, const ArchiveListing &source,
                     const std::vector<Replacement> &changes, std::vector<std::uint8_t> *result,
                     std::vector<std::string> *reencoded, std::string *error);

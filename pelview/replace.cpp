// Putting edited pictures back into an archive.
//
//   PICTURE.png   picture-NNN.png, as render writes it: NNN the position
//   size          a packed picture of w x h: w x h (native), 2w x h
//                 (square) or 2w x 2h (screen); a source picture: w x h
//                 (native, and square) or w x 2h (screen); every block of
//                 one colour
//   colours       opaque, and each exactly one of the eight of the palette
//                 in use by its RGB value, whatever the order of an indexed
//                 PNG's own palette
//   new target    the index; the leading block at sector 2 as it was; then
//                 every picture in index order, each from the next free
//                 sector: a replaced one encoded afresh with the
//                 converter's encoder, header as it was, zero fill to the
//                 sector's end; any other copied byte for byte
//   new source    the old one with each replaced record written afresh by
//                 the library's edit (editSourceArchive), header as it was,
//                 body from the planar encoder, or appended at the end
//                 where another picture shares the record; below
//
// A target record kept is copied with its whole extent, up to the record
// that follows it on disk (or the end of the file), so that whatever
// reading of record 0 the index allows, the converter's own archives come
// out byte for byte when nothing is replaced.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "replace.h"

#include "png_file.h"

namespace {

constexpr char kNamePrefix[] = "picture-";
constexpr char kNameSuffix[] = ".png";
constexpr int kPositionDigits = 3;

std::string hexColour(const std::uint8_t *rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

std::string pixelText(int x, int y) {
  return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// The position a file name gives, or -1.
int positionFromName(const std::string &path) {
  std::string name = std::filesystem::path(path).filename().string();
  std::size_t prefix = sizeof kNamePrefix - 1, suffix = sizeof kNameSuffix - 1;
  if (name.size() != prefix + kPositionDigits + suffix ||
      name.compare(0, prefix, kNamePrefix) != 0 ||
      name.compare(prefix + kPositionDigits, suffix, kNameSuffix) != 0)
    return -1;
  int position = 0;
  for (int i = 0; i < kPositionDigits; i++) {
    char c = name[prefix + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return -1;
    position = 10 * position + (c - '0');
  }
  return position < kIndexEntries ? position : -1;
}

// The palette a colour was looked up in, where it came from, and the option
// that gives another.
std::string paletteInUse(const Palette &palette, const std::string &from) {
  return "the palette is " + paletteText(palette) + " (" + from + ")";
}

}  // namespace

bool readReplacement(const std::string &path, const ArchiveListing &archive,
                     const Palette &palette, const std::string &from, Replacement *replacement,
                     std::string *error) {
  int position = positionFromName(path);
  if (position < 0) {
    *error = path + ": not a name that render writes (picture-NNN.png, NNN the position)";
    return false;
  }
  const ArchiveRecord *picture = pictureAt(archive, position);
  if (picture == nullptr) {
    *error = path + ": the " + (archive.kind == kSourceArchive ? "source" : "target") +
             " holds no picture at position " + std::to_string(position);
    return false;
  }
  int w = picture->width, h = picture->height;
  if (w == 0 || h == 0) {
    *error = path + ": picture " + std::to_string(position) + " is empty (" + std::to_string(w) +
             " by " + std::to_string(h) + " pixels): nothing to replace";
    return false;
  }

  // The forms render writes: a packed picture native, square or at the
  // screen's aspect (w x h, 2w x h, 2w x 2h); a source picture native (its
  // square form is the same) or at the screen's aspect (w x h, w x 2h).
  std::vector<PixelScale> forms;
  std::string formText;
  struct Named {
    Aspect aspect;
    const char *name;
  };
  const Named aspects[] = {{kNativePixels, "native"}, {kSquarePixels, "square"},
                           {kScreenAspect, "the screen's aspect"}};
  for (const Named &a : aspects) {
    PixelScale scale = pixelScale(picture->kind, a.aspect);
    bool seen = false;
    for (const PixelScale &f : forms) seen = seen || (f.x == scale.x && f.y == scale.y);
    if (seen) continue;
    forms.push_back(scale);
    formText += std::string(formText.empty() ? "" : a.aspect == kScreenAspect ? " or " : ", ") +
                std::to_string(scale.x * w) + " by " + std::to_string(scale.y * h) + " (" +
                a.name + ")";
  }
  const PixelScale *form = nullptr;
  auto checkSize = [&](int width, int height, std::string *problem) {
    for (const PixelScale &f : forms)
      if (width == f.x * w && height == f.y * h) form = &f;
    if (form != nullptr) return true;
    *problem = path + ": " + std::to_string(width) + " by " + std::to_string(height) +
               " pixels, but picture " + std::to_string(position) + " is " + std::to_string(w) +
               " by " + std::to_string(h) + ": its PNG is " + formText;
    // A source picture is twice as wide as its packed picture, so the
    // packed one's square and screen forms have the source's sizes and only
    // its native form (half as wide) is told apart by its size.
    if (archive.kind == kSourceArchive && 2 * width == w && height == h)
      *problem += "; at " + std::to_string(width) + " by " + std::to_string(height) +
                  " it looks like target picture " + std::to_string(position) +
                  " (native), which replace --target puts into a target archive";
    return false;
  };
  PngPixels png;
  if (!readPng(path, checkSize, &png, error)) return false;
  int width = png.width, height = png.height;
  const std::vector<std::uint8_t> &rgba = png.rgba;

  // Every pixel is matched by its RGB value against the palette in use,
  // whether the PNG stores it as RGB or as an entry of a palette of its
  // own: an editor or optimizer may reorder, trim or extend that palette,
  // and what counts is the colour each pixel shows.  The colours that are
  // not the palette's are counted over the whole PNG and the first few
  // named, so that one message shows how much of the picture is off (an
  // anti-aliased line, a colour picked slightly wrong); an uneven block is
  // told only where every colour is the palette's.
  constexpr long long kNamedPixels = 5;
  long long offPalette = 0;
  std::string offPixels, blockFault;
  replacement->position = position;
  replacement->pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      const std::uint8_t *rgba0 =
          rgba.data() + 4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                             static_cast<std::size_t>(x));
      if (rgba0[3] != 255) {
        *error = path + ": " + pixelText(x, y) + " is not opaque (alpha " +
                 std::to_string(rgba0[3]) + ")";
        return false;
      }
      int colour = -1;
      for (int k = 0; k < 8; k++)
        if (std::equal(palette[static_cast<std::size_t>(k)].begin(),
                       palette[static_cast<std::size_t>(k)].end(), rgba0))
          colour = kBaseColor + k;
      if (colour < 0) {
        if (offPalette++ < kNamedPixels)
          offPixels += std::string(offPixels.empty() ? "" : ", ") + "(" + std::to_string(x) +
                       ", " + std::to_string(y) + ") " + hexColour(rgba0);
        continue;
      }
      int px = x / form->x, py = y / form->y;
      std::uint8_t &pixel =
          replacement->pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(w) +
                              static_cast<std::size_t>(px)];
      // A block is judged only while every pixel so far is on the palette:
      // its first pixel, which comes first in row order, then holds a
      // colour, and a PNG with a pixel off the palette is refused for that.
      if (x % form->x == 0 && y % form->y == 0) {
        pixel = static_cast<std::uint8_t>(colour);
      } else if (pixel != colour && offPalette == 0 && blockFault.empty()) {
        const auto &first = palette[static_cast<std::size_t>(pixel - kBaseColor)];
        blockFault = path + ": " + pixelText(x, y) + " is " + hexColour(rgba0) + ", but " +
                     pixelText(form->x * px, form->y * py) + " is " + hexColour(first.data()) +
                     ": each block of " + std::to_string(form->x) + " by " +
                     std::to_string(form->y) + " stands for one pixel (" + std::to_string(px) +
                     ", " + std::to_string(py) + ") and must be of one colour";
      }
    }
  if (offPalette > 0) {
    *error = path + ": " + std::to_string(offPalette) +
             (offPalette == 1 ? " pixel is" : " pixels are") +
             " not one of the palette's eight colours" +
             (offPalette > kNamedPixels ? ", first " : ": ") + offPixels +
             (offPalette > kNamedPixels ? ", ..." : "") + "; " + paletteInUse(palette, from);
    return false;
  }
  if (!blockFault.empty()) {
    *error = blockFault;
    // A packed picture's square and screen forms (2 by 1 and 2 by 2
    // blocks) are the sizes of its source picture's native and screen
    // forms (1 by 1 and 1 by 2): a PNG whose blocks are uneven only side by
    // side, each line drawn as often as the screen form draws it, is a
    // source picture's.
    bool sourceForm = archive.kind == kTargetArchive;
    std::size_t row = 4 * static_cast<std::size_t>(width);
    for (int y = 1; y < height && sourceForm; y++)
      if (y % form->y != 0)
        sourceForm = std::equal(rgba.begin() + static_cast<std::ptrdiff_t>(row) * y,
                                rgba.begin() + static_cast<std::ptrdiff_t>(row) * (y + 1),
                                rgba.begin() + static_cast<std::ptrdiff_t>(row) * (y - 1));
    if (sourceForm)
      *error += "; at " + std::to_string(width) + " by " + std::to_string(height) +
                " it looks like source picture " + std::to_string(position) + " (" +
                (form->y == 1 ? "native" : "the screen's aspect") +
                "), which replace --source puts into a source archive";
    return false;
  }
  return true;
}

std::vector<std::uint8_t> packedRecord(const ArchiveRecord &picture,
                                       const std::vector<std::uint8_t> &pixels) {
  std::vector<std::uint8_t> bytes;
  auto out = std::make_unique<ByteWriter>();
  openWriter(*out, appendToVector, &bytes);
  packPicture(*out, {picture.x, picture.y, picture.width, picture.height}, pixels.data());
  padToSector(*out);
  flushWriter(*out);
  return bytes;
}

bool layoutReplaced(const ArchiveListing &target, long long targetSize,
                    const std::vector<std::pair<int, std::vector<std::uint8_t>>> &fresh,
                    ReplacedLayout *layout, std::string *error) {
  // The old index: every entry the walk read (those before the start
  // number are 00 00, or it would not have read).
  SectorIndex old{};
  for (const ArchiveRecord &record : target.records)
    setEntrySector(old, record.position, record.sector);

  layout->records.clear();
  layout->index = SectorIndex{};
  long long at = kIndexBytes;
  for (const ArchiveRecord &record : target.records) {
    PlacedRecord placed{record.position, sectorStart(record.sector), 0, nullptr, at, false};
    if (record.kind == kLeadingBlock) {
      placed.length = static_cast<long long>(record.bodyLength);
    } else {
      for (const auto &[position, bytes] : fresh)
        if (position == record.position) placed.fresh = &bytes;
      if (placed.fresh != nullptr) {
        placed.length = static_cast<long long>(placed.fresh->size());
      } else {
        // Up to the next record on disk or the end of the file, and at
        // least the picture itself.
        long long end = recordEnd(old, record.sector, targetSize);
        end = std::max(end, placed.from + kPackedHeaderSize +
                                static_cast<long long>(record.bodyLength));
        placed.length = end - placed.from;
      }
    }
    // Pictures whose entries name one sector keep one sector while their
    // bytes stay the same: both kept, or both encoded to the same record.
    if (record.kind == kPackedPicture)
      for (const PlacedRecord &earlier : layout->records)
        if (earlier.from == placed.from && earlier.length > 0 && !earlier.shared &&
            (earlier.fresh == nullptr
                 ? placed.fresh == nullptr
                 : placed.fresh != nullptr && *earlier.fresh == *placed.fresh)) {
          placed.at = earlier.at;
          placed.shared = true;
        }
    RecordPlace place;
    char fault[kMessageBytes];
    if (!placeRecord(record.position, placed.at, placed.length, &place, fault, sizeof fault)) {
      *error = fault;
      return false;
    }
    setEntrySector(layout->index, record.position, place.sector);
    layout->records.push_back(placed);
    if (!placed.shared) at = place.next;
  }
  layout->size = at;
  return true;
}

bool writeReplacedTarget(ByteReader &in, const std::string &inputName,
                         const ReplacedLayout &layout, const std::string &outputName,
                         std::string *error) {
  char message[kMessageBytes];
  OutputFile output;
  if (!openOutput(outputName.c_str(), kFollowLinks, kSequentialOutput, &output, message,
                  sizeof message)) {
    *error = message;
    return false;
  }
  auto out = std::make_unique<ByteWriter>();
  openWriter(*out, outputSink, &output);
  putBytes(*out, layout.index.bytes, kIndexBytes);
  for (const PlacedRecord &record : layout.records) {
    if (record.shared) continue;
    while (writerPosition(*out) < record.at) putByte(*out, 0);
    if (record.fresh != nullptr) {
      putBytes(*out, record.fresh->data(), record.fresh->size());
    } else if (!seekReader(in, record.from) ||
               copyBytes(in, *out, record.length) != record.length) {
      discardOutput(&output);
      *error = inputName + ": " +
               (in.error != 0 ? std::string("read error: ") + std::strerror(in.error)
                              : "record " + std::to_string(record.position) +
                                    " ends before its extent: the file changed while read");
      return false;
    }
  }
  while (writerPosition(*out) < layout.size) putByte(*out, 0);
  flushWriter(*out);
  if (out->failed) {
    discardOutput(&output);
    *error = outputName + ": write error: " + std::strerror(out->error);
    return false;
  }
  if (!commitOutput(&output, message, sizeof message)) {
    *error = message;
    return false;
  }
  return true;
}

// ---- Source archives ----------------------------------------------------------
//
// A source picture's record is its 24-byte header, kept as it was (the 20
// bytes no walk reads too), and a body from the library's planar encoder.
// The edit itself, every byte outside the new records kept and later
// records moved by whole sectors where one grows, is the library's
// (editSourceArchive).  What is left here is the plane table: a picture
// may draw on entries that an earlier one left there (a reference run in
// rows 0 to 3 or at its last byte column), so a new body can change the
// pixels of a later picture that is not given; so can a new record to a
// picture whose body runs on past its own record.  The whole walk is decoded
// before and after; each picture whose pixels would change is re-encoded
// from its old pixels, which makes it independent of the table, and the
// walk is decoded again until no picture changes.
//
// And records that two or more positions share.  The pictures of one
// record read one header and one body; new bytes there would be new bytes
// for all of them.  So the record keeps one content, and an edited picture
// that needs other bytes gets a record of its own:
//
//   the shared record keeps       when
//   picture 1's bytes, old or     picture 1 is one of them behind a leading
//   new                           block: entry 1 is where the block ends,
//                                 and it must stay
//   its old bytes                 a picture not edited is one of them, or
//                                 the edited ones need different bytes
//   the new bytes                 every one of them is edited alike
//
//   a record of its own           appended after the last sector of the
//                                 file (its length rounded up to a whole
//                                 sector), zero filled to a whole sector;
//                                 only the picture's entry changes, to name
//                                 it, and pictures of one record edited
//                                 alike share one such record
//
// Where a record lies on disk plays no part in the plane table: the walk
// takes the records in index order, wherever they are, so a picture moved
// to the end leaves the table to the same picture after it as before.  A
// picture not edited that reads picture 1's new bytes changes, and is
// re-encoded like any other into a record of its own.  An appended record
// is refused where its sector would pass 65535 or read 40 40, as the
// library refuses an entry moved there.

namespace {

struct SourceEdit {
  int position;
  long sector;  // of its record in the old archive
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> record;
};

const SourceEdit *editAt(const std::vector<SourceEdit> &edits, int position) {
  for (const SourceEdit &edit : edits)
    if (edit.position == position) return &edit;
  return nullptr;
}

// Picture 1 behind a leading block: its entry ends the block.
bool endsLeadingBlock(const ArchiveListing &source, int position) {
  return position == 1 && source.startNumber >= 1;
}

// What the record at `sector` of the old archive keeps (the table above):
// the new bytes of an edit, or nullptr for its old bytes.
const std::vector<std::uint8_t> *keptInRecord(const ArchiveListing &source,
                                              const std::vector<SourceEdit> &edits, long sector) {
  const std::vector<std::uint8_t> *common = nullptr;
  bool notEdited = false, alike = true;
  for (const ArchiveRecord &picture : source.records) {
    if (picture.kind != kSourcePicture || picture.sector != sector) continue;
    const SourceEdit *edit = editAt(edits, picture.position);
    if (endsLeadingBlock(source, picture.position))
      return edit != nullptr ? &edit->record : nullptr;
    if (edit == nullptr)
      notEdited = true;
    else if (common == nullptr)
      common = &edit->record;
    else
      alike = alike && *common == edit->record;
  }
  return notEdited || !alike ? nullptr : common;
}

// The first other picture whose entry names `sector`, for a message.
int sharerOf(const ArchiveListing &source, long sector, int position) {
  for (const ArchiveRecord &picture : source.records)
    if (picture.kind == kSourcePicture && picture.sector == sector &&
        picture.position != position)
      return picture.position;
  return -1;
}

// Appends the records of their own (edits[i] for each i of `moving`, in
// index order) to the edited archive and points their entries at them.
bool appendOwnRecords(const ArchiveListing &source, const std::vector<SourceEdit> &edits,
                      std::vector<std::size_t> moving, std::vector<std::uint8_t> *archive,
                      std::string *error) {
  std::sort(moving.begin(), moving.end(),
            [&](std::size_t a, std::size_t b) { return edits[a].position < edits[b].position; });
  SectorIndex index = sectorIndexOf(archive->data(), archive->size());
  std::vector<std::pair<std::size_t, long>> placed;  // an edit, and the sector it went to
  for (std::size_t i : moving) {
    const SourceEdit &edit = edits[i];
    long sector = 0;
    for (const auto &[j, at] : placed)
      if (edits[j].sector == edit.sector && edits[j].record == edit.record) sector = at;
    if (sector == 0) {
      // Placed as the converter places a record; a source entry must not
      // read 40 40 either, so the check is the source index's.
      RecordPlace place;
      placeRecord(edit.position, static_cast<long long>(archive->size()),
                  static_cast<long long>(edit.record.size()), &place, nullptr, 0);
      sector = place.sector;
      char why[kMessageBytes];
      if (!entryCanName(sector, true, why, sizeof why)) {
        *error = "picture " + std::to_string(edit.position) + " shares the record at sector " +
                 std::to_string(edit.sector) + " with picture " +
                 std::to_string(sharerOf(source, edit.sector, edit.position)) +
                 "; a record of its own would begin at sector " + std::to_string(sector) + ", " +
                 why + "; nothing written";
        return false;
      }
      archive->resize(static_cast<std::size_t>(place.at), 0);
      archive->insert(archive->end(), edit.record.begin(), edit.record.end());
      archive->resize(static_cast<std::size_t>(place.next), 0);
    }
    setEntrySector(index, edit.position, sector);
    placed.emplace_back(i, sector);
  }
  std::copy(std::begin(index.bytes), std::end(index.bytes), archive->begin());
  return true;
}

}  // namespace

bool replaceInSource(const std::vector<std::uint8_t> &archive, const ArchiveListing &source,
                     const std::vector<Replacement> &changes, std::vector<std::uint8_t> *result,
                     std::vector<std::string> *reencoded, std::string *error) {
  auto table = std::make_unique<std::uint8_t[]>(kPlaneTableEntries);
  std::vector<SourceEdit> edits;
  auto addEdit = [&](int position, const std::vector<std::uint8_t> &pixels) {
    const ArchiveRecord &picture = *pictureAt(source, position);
    SourceEdit edit{position, picture.sector, pixels, {}};
    long long start = sectorStart(picture.sector);
    for (long long i = start; i < start + kSourceHeaderSize; i++)
      edit.record.push_back(i < static_cast<long long>(archive.size())
                                ? archive[static_cast<std::size_t>(i)]
                                : 0);
    auto out = std::make_unique<ByteWriter>();
    openWriter(*out, appendToVector, &edit.record);
    encodeSourcePicture(*out, edit.pixels.data(), picture.width / kPixelsPerByte, picture.height,
                        table.get());
    flushWriter(*out);
    edits.push_back(std::move(edit));
  };
  for (const Replacement &change : changes) addEdit(change.position, change.pixels);

  for (;;) {
    // Each edit is written in its record, or in one of its own.
    std::vector<SourceRecordEdit> records;
    std::vector<std::size_t> moving;
    std::vector<long> inPlace;  // the old sectors of the records written afresh where they are
    for (std::size_t i = 0; i < edits.size(); i++) {
      const SourceEdit &edit = edits[i];
      const std::vector<std::uint8_t> *kept = keptInRecord(source, edits, edit.sector);
      if (kept != nullptr && *kept == edit.record) {
        records.push_back({edit.position, edit.record.data(), edit.record.size()});
        inPlace.push_back(edit.sector);
      } else {
        moving.push_back(i);
      }
    }
    result->clear();
    char fault[kMessageBytes];
    auto out = std::make_unique<ByteWriter>();
    openWriter(*out, appendToVector, result);
    bool laidOut = editSourceArchive(archive.data(), archive.size(), records.data(),
                                     static_cast<int>(records.size()), *out, fault, sizeof fault);
    flushWriter(*out);
    if (!laidOut) {
      *error = std::string(fault) + "; nothing written";
      return false;
    }
    if (!appendOwnRecords(source, edits, moving, result, error)) return false;
    ArchiveListing fresh;
    std::string walkError;
    if (!readArchive(result->data(), result->size(), kSourceArchive, source.startNumber, &fresh,
                     &walkError)) {
      *error = "the edited archive does not read as the source did: " + walkError;
      return false;
    }
    std::size_t before = edits.size();
    int lastEdited = -1;  // the closest edited picture before, in walk order; -1: none
    for (const ArchiveRecord &old : source.records) {
      if (old.kind != kSourcePicture) continue;
      bool edited = false;
      for (std::size_t i = 0; i < before; i++) edited = edited || edits[i].position == old.position;
      const ArchiveRecord *now = pictureAt(fresh, old.position);
      if (!edited && (now == nullptr || now->pixels != old.pixels)) {
        // A picture not edited whose record was written afresh in place
        // shares it with picture 1, which must stay there.  Else, before
        // every edited picture the plane table is as it was: a picture
        // there changed because its body runs on past its record into an
        // edited one.
        std::string line = "picture " + std::to_string(old.position) + " re-encoded";
        if (std::find(inPlace.begin(), inPlace.end(), old.sector) != inPlace.end())
          line += " into a record of its own: it shared its record with picture 1, which "
                  "stays there as entry 1 ends the leading block";
        else if (lastEdited >= 0)
          line += ": it drew on plane data that picture " + std::to_string(lastEdited) + " left";
        else
          line += ": its body runs on into a record written afresh";
        reencoded->push_back(line);
        addEdit(old.position, old.pixels);
      }
      if (edited) lastEdited = old.position;
    }
    if (edits.size() == before) return true;
  }
}

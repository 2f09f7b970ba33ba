/*
 * Builds source archives, records and pixel patterns in memory and runs the conversion stages over
 * them, handing results back as byte vectors. An archive comes about in one of two ways: the
 * caller names the sector of each block, or records are laid out one after another and the index
 * is worked out from where they land. A finished archive can go through the whole conversion,
 * which yields one record per picture, while single stages (coding, decoding, halving, packing)
 * run on bare pixels. Nothing is held at file level, so equal arguments give equal bytes.
 */
#include "fixture.h"

#include <algorithm>
#include <memory>

int screenAddressAt(int byteColumn, int line) {
  return kScreenBase + line * kScreenBytesPerLine + byteColumn;
}

// The address is stored high byte first: 0x1234 becomes 0x12, 0x34. Width and line count get one
// byte each, so a value above 255 keeps only its low eight bits. The body is not measured against
// the header, which lets a record carry a body too short or too long for its size.
Bytes sourceRecord(int screenAddress, int byteWidth, int lineCount, const Bytes &body) {
  Bytes record(kSourceHeaderSize + body.size(), 0);
  record[0] = static_cast<std::uint8_t>(screenAddress >> 8);
  record[1] = static_cast<std::uint8_t>(screenAddress);
  record[2] = static_cast<std::uint8_t>(byteWidth);
  record[3] = static_cast<std::uint8_t>(lineCount);
  std::copy(body.begin(), body.end(), record.begin() + kSourceHeaderSize);
  return record;
}

namespace {

// Puts the entries into the index at the front of `archive`.
void writeIndex(Bytes &archive, const std::vector<int> &entries) {
  // Entries not given stay zero, and those past kIndexEntries are dropped without a word. The
  // archive must already be long enough for the index, since the copy below does not grow it.
  SectorIndex index{};
  for (std::size_t k = 0; k < entries.size() && k < kIndexEntries; k++)
    setEntrySector(index, static_cast<int>(k), entries[k]);
  std::copy(std::begin(index.bytes), std::end(index.bytes), archive.begin());
}

}  // namespace

// The index goes in first, so a block placed on its sectors overwrites it, and of two overlapping
// blocks the later wins. Gaps between blocks read as zero. The trailing bytes follow the last byte
// directly, with no fill to a sector boundary.
Bytes buildArchive(const std::vector<int> &entries, const std::vector<PlacedBlock> &blocks,
                   const Bytes &trailing) {
  Bytes archive(kIndexBytes, 0);
  writeIndex(archive, entries);
  for (const PlacedBlock &block : blocks) {
    auto start = static_cast<std::size_t>(sectorStart(block.sector));
    if (archive.size() < start + block.bytes.size()) archive.resize(start + block.bytes.size(), 0);
    std::copy(block.bytes.begin(), block.bytes.end(), archive.begin() + static_cast<long>(start));
  }
  archive.insert(archive.end(), trailing.begin(), trailing.end());
  return archive;
}

// N records give N + 2 entries: each record's first sector, the sector where the last one ends,
// and the terminator. An empty record adds no bytes of its own but still takes an entry.
Bytes layoutArchive(const std::vector<Bytes> &records, int terminator) {
  Bytes archive;
  // On the heap, because the writer carries its whole buffer inside it.
  auto out = std::make_unique<ByteWriter>();
  openWriter(*out, appendToVector, &archive);
  // Zeros hold the index's place, so that the writer's position is the archive offset from the
  // first record on.
  for (int i = 0; i < kIndexBytes; i++) putByte(*out, 0);
  std::vector<int> entries;
  for (const Bytes &record : records) {
    entries.push_back(static_cast<int>(sectorAtOffset(writerPosition(*out))));
    if (!record.empty()) putBytes(*out, record.data(), record.size());
    padToSector(*out);
  }
  entries.push_back(static_cast<int>(sectorAtOffset(writerPosition(*out))));
  entries.push_back(terminator);
  // The flush must come before the index is written: until then the vector may lack bytes that are
  // still in the writer's buffer, even the front that the index overwrites.
  flushWriter(*out);
  writeIndex(archive, entries);
  return archive;
}

SectorIndex archiveIndex(const Bytes &archive) { return sectorIndexOf(archive.data(), archive.size()); }

const char *leadingBlockName(LeadingBlockKind kind) {
  switch (kind) {
    case kNoLeadingBlock: return "no leading block";
    case kEmptyLeadingBlock: return "an empty leading block";
    case kZeroLeadingBlock: return "a leading block of zero bytes";
    case kTextLeadingBlock: return "a leading block of text";
    case kPackedLeadingBlock: return "a packed picture with its zero fill";
    case kUnfilledPackedLeadingBlock: return "a packed picture and other bytes behind it";
  }
  // Reached only by a value that is none of the kinds above.
  return "?";
}

Bytes textLeadingBlock() {
  std::string text = "leading block of the fixture archive";
  Bytes block(kSectorSize, 0);
  std::copy(text.begin(), text.end(), block.begin());
  return block;
}

// A leading block takes position 0 and startNumber - 1 filler sectors follow, so the first picture
// lands at position startNumber. With startNumber 3 the fillers are at 1 and 2 and the picture at
// 3. Without a leading block everything moves down by one, and that picture is at 2.
Bytes sourceWithLeadingBlock(LeadingBlockKind kind, int startNumber,
                             const std::vector<Bytes> &pictures) {
  std::vector<Bytes> records;
  switch (kind) {
    case kNoLeadingBlock: break;
    case kEmptyLeadingBlock: records.push_back({}); break;
    case kZeroLeadingBlock: records.push_back(Bytes(2 * kSectorSize, 0)); break;
    case kTextLeadingBlock: records.push_back(textLeadingBlock()); break;
    case kPackedLeadingBlock:
    case kUnfilledPackedLeadingBlock: {
      // Eight pixels for the 4 by 2 size given to packPicture; the two must change together.
      const Bytes pixels = {8, 9, 10, 11, 12, 13, 14, 15};
      Bytes block = writtenBytes(
          [&pixels](ByteWriter &out) { packPicture(out, {0, 0, 4, 2}, pixels.data()); });
      // pelmor zero-fills a record to its sector's end; 0x55 there does not
      // fit as a picture it wrote.
      block.resize(kSectorSize, kind == kPackedLeadingBlock ? 0x00 : 0x55);
      records.push_back(block);
      break;
    }
  }
  for (int k = 1; k < startNumber; k++) records.push_back(Bytes(kSectorSize, 0x33));
  records.insert(records.end(), pictures.begin(), pictures.end());
  return layoutArchive(records);
}

namespace {

// Each picture as convertSourceArchive hands it over, its record taken out
// of the writer's bytes.
struct PictureList {
  ByteWriter *out;
  // The vector that the writer's sink appends to, so it holds the current picture's bytes once the
  // writer is flushed.
  Bytes *written;
  std::vector<ConvertedPicture> *pictures;
};

void listPicture(void *context, const ArchiveWalk &walk, long long) {
  PictureList &list = *static_cast<PictureList *>(context);
  // Without this flush the picture's last bytes would stay in the writer and turn up in the next
  // record.
  flushWriter(*list.out);
  // The body follows the header at the record's first sector.
  auto bodyOffset = static_cast<std::size_t>(sectorStart(walk.sector) + kSourceHeaderSize);
  list.pictures->push_back({walk.position, walk.header, bodyOffset, {}});
  // The swap takes the bytes and leaves `written` empty, ready for the next picture.
  list.pictures->back().record.swap(*list.written);
}

}  // namespace

// When the walk stops on a fault, the pictures listed before it stay in the result, with
// `complete` false and the fault copied. After a full walk the fault stays empty.
ConvertedArchive convertSourcePictures(const Bytes &archive, int startNumber, bool tovel) {
  ConvertedArchive converted{{}, false, ""};
  auto in = std::make_unique<ByteReader>();
  auto walk = std::make_unique<ArchiveWalk>();
  auto out = std::make_unique<ByteWriter>();
  Bytes written;
  openMemoryReader(*in, archive.data(), archive.size());
  openWriter(*out, appendToVector, &written);
  PictureList list = {out.get(), &written, &converted.pictures};
  ConversionSink sink = {out.get(), false, nullptr, listPicture, &list};
  long long size = static_cast<long long>(archive.size());
  converted.complete =
      convertSourceArchive(*walk, *in, size, startNumber, tovel, sink) == kWalkEnd;
  if (!converted.complete) converted.fault = walk->fault;
  return converted;
}

// The index of the first pixel past the last row is the pixel count: 200 rows of 640 give 128000.
Bytes blankFullGrid() { return Bytes(pixelAt(0, kGridRows, kMaxSourceColumns), kBaseColor); }

// ---- Coding a picture as a source body -----------------------------------------

Bytes sourceBody(const std::uint8_t *picture, int byteWidth, int lineCount) {
  auto table = std::make_unique<std::uint8_t[]>(kPlaneTableEntries);
  return writtenBytes(
      [&](ByteWriter &out) { encodeSourcePicture(out, picture, byteWidth, lineCount, table.get()); });
}

// ---- Running the stages over whole pictures ---------------------------------

DecodedBody decodeBody(const std::uint8_t *body, std::size_t size, int byteWidth, int lineCount,
                       PlaneTable table) {
  int width = kPixelsPerByte * byteWidth;
  DecodedBody decoded{Bytes(pixelAt(0, lineCount, width), kBaseColor), 0, 0, false};
  auto in = std::make_unique<ByteReader>();
  openMemoryReader(*in, body, size);
  for (int y = 0; y < lineCount; y++) {
    decodeSourceRow(*in, byteWidth, y, table);
    // A row during which the input ended is neither drawn nor counted. If that happens in row 6 of
    // 10, `rows` is 6 and rows 6 to 9 keep the base colour.
    if (in->ended) break;
    expandRow(table, byteWidth, y, decoded.picture.data() + pixelAt(0, y, width));
    decoded.rows++;
  }
  decoded.used = static_cast<std::size_t>(readerPosition(*in));
  decoded.ended = in->ended;
  return decoded;
}

// The width should be even, as width / 2 is the row stride of the result: row 1 of a 640 pixel
// picture is read at 640 and written at 320.
Bytes halvePicture(const std::uint8_t *picture, int width, int lineCount, bool edgeFix) {
  Bytes half(pixelAt(0, lineCount, width / 2));
  for (int y = 0; y < lineCount; y++)
    halveRow(picture + pixelAt(0, y, width), width, half.data() + pixelAt(0, y, width / 2),
             edgeFix);
  return half;
}

Bytes packToBytes(const std::uint8_t *pixels, int width, int height) {
  Bytes packed =
      writtenBytes([&](ByteWriter &out) { packPicture(out, {0, 0, width, height}, pixels); });
  // Only the body is kept, so the result can be set beside a body that has no header.
  packed.erase(packed.begin(), packed.begin() + kPackedHeaderSize);
  return packed;
}

// ---- Test patterns ----------------------------------------------------------

static unsigned nextRandom(unsigned &state) {
  // Unsigned arithmetic wraps, so a seed gives the same sequence everywhere. The result is 15 bits
  // from the upper half, 0 to 32767, because the low bits of such a generator repeat after short
  // periods.
  state = state * 1103515245u + 12345u;
  return (state >> 16) & 0x7FFF;
}

// Every pattern stays within colours 8 to 15, and the same size, kind and seed draw the same
// picture.
void drawPattern(std::uint8_t *picture, int byteWidth, int lineCount, int kind, unsigned seed) {
  int width = kPixelsPerByte * byteWidth;
  unsigned state = seed * 2654435761u + static_cast<unsigned>(kind);
  int a = 8 + static_cast<int>(nextRandom(state) % 8);
  int b = 8 + static_cast<int>(nextRandom(state) % 8);
  // Keeps the two colours apart by moving three on, round the eight: with both at 14, b becomes 8
  // + (6 + 3) % 8 = 9.
  if (b == a) b = 8 + (a - 8 + 3) % 8;
  for (int y = 0; y < lineCount; y++) {
    for (int x = 0; x < width; x++) {
      int c;
      // Brings any kind into 0 to 11, negative ones too: 12 draws pattern 0 and -1 pattern 11. The
      // random state takes the kind as given, so 1 and 13 share a pattern but may differ in
      // colours.
      switch (((kind % 12) + 12) % 12) {
        case 0: c = 8 + (x / 8 + y / 8) % 8; break;                       // colour blocks
        case 1: c = (x % 2 == 0) ? a : b; break;                          // one-pixel alternation
        case 2: c = (x % 4 < 2) ? 8 : 12; break;                          // 2+2 stripes
        case 3: c = (x % 4 == 0) ? a : ((x % 4 == 2) ? b : 12); break;    // four-pixel texture
        case 4: c = ((x + y) % 2 == 0) ? 15 : 8; break;                   // checkerboard
        // Each row has an 8 every 23 pixels, shifted from row to row: x = 0, 23, 46 in row 0 and x
        // = 16, 39 in row 1.
        case 5: c = ((x * 7 + y * 3) % 23 == 0) ? 8 : 12; break;          // lone 8s in a 12 field
        case 6: c = 8 + static_cast<int>(nextRandom(state) % 8); break;   // noise
        case 7: c = 8 + (x * 8 / std::max(width, 1)); break;              // colour bars
        case 8: c = ((x / 3 + y / 2) % 5 == 0) ? 9 : 14; break;           // diagonal hatching
        case 9: c = (y % 4 == 0 || x % 16 == 0) ? 8 : 11; break;          // grid lines
        case 10: {                                                        // rings
          // Vertical distance counts double, so a ring spans half as many rows as columns.
          int dx = x - width / 2, dy = 2 * (y - lineCount / 2);
          c = 8 + ((dx * dx + dy * dy) / 97) % 8;
          break;
        }
        // Pattern 11; as the default it also gives c a value on every path.
        default: c = (x % 8 == 3 || y % 8 == 5) ? 8 : 12; break;          // 8-lines through 12
      }
      picture[pixelAt(x, y, width)] = static_cast<std::uint8_t>(c);
    }
  }
}

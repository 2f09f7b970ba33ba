// The picture archive viewer: reads source and target sector archives with
// the converter's own walk and unpacker, and draws their pictures as
// indexed-colour PNG files.
//
//   archive --readArchive-------> ArchiveListing (one ArchiveRecord per
//                                 record, pictures as colour indices 8..15)
//   ArchiveRecord --renderPicture-> IndexedImage, in one of three aspects
//   two records  --drawPairCell---> caption, headings, source | target, framed
//   many cells   --layoutSheets---> pages of at most 4096 by 4096 pixels
//   IndexedImage --writePng-------> a PNG file of an indexed palette (png.cpp)
//   two records  --countChanges---> the change report, differenceImage,
//                                   and the review page (review.cpp)
//   both archives --convertSource--> pelmor's conversion in memory, and
//                 --provePairs-----> which target pictures it is (review.cpp)
//   PNG files    --readReplacement-> pixels put back into a source or target
//                                   archive (replace.cpp)
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pelmor.h"
#include "target_archive.h"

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
  // Set when the content allowed another reading (of the kind, or of
  // record 0): which reading was taken and the option that gives the other.
  std::string ambiguity;
  // A target read without a start number whose index allows two readings:
  // the start number of the other one; else -1.
  int otherStart = -1;
};

// Reads an archive through `in` (a file or bytes in memory); `inputSize` is
// its length, or -1 when it cannot be known.  `requested` kAnyArchive reads
// it as both kinds: when both succeed, the reading whose pictures hold
// pixels wins, and when that does not decide, the target reading is taken
// and `ambiguity` says so.  startNumber is as for the converter: 0, no
// leading block; 1..126, record 0 is a leading block and the walk starts
// there; kDetectStart:
//   source  record 0 is a leading block when entry 0 is sector 2 and record
//           0 does not read as a picture inside the screen and its record;
//   target  the index gives the start number (readTargetShape); in its two
//           ambiguous shapes record 0 is a packed picture when it fits as
//           one, and `ambiguity` and `otherStart` name the other reading.
// Returns false with a message naming the record and the fault.  `name`,
// where given, is the archive's name for the walk's ending: a source that
// converts nothing because its first record lies past its end "may not be a
// sector archive".
bool readArchiveFrom(ByteReader &in, long long inputSize, ArchiveKind requested, int startNumber,
                     ArchiveListing *listing, std::string *error, const std::string &name = "");
// The same over bytes in memory.
bool readArchive(const std::uint8_t *data, std::size_t size, ArchiveKind requested, int startNumber,
                 ArchiveListing *listing, std::string *error);

// The records 1 to end - 1 of a source that a start number `end` > 1 takes
// into its leading block, which the walk from start number 1 reads as
// pictures: their positions.  False when that walk fails before `end` (it
// may, where the walk from `end` does not).
bool readSkippedSourcePictures(ByteReader &in, long long inputSize, int end,
                               std::vector<int> *positions);

// What standard error says of a target walk that found its start number
// in an ambiguous shape of index by a guess worth a word (record 0 fits only
// as an empty picture); empty otherwise.
std::string targetAmbiguity(const TargetWalk &walk);

// Whether any picture of the listing has pixels: the mark of the kind an
// archive was written as, where it reads as both.
bool hasPixels(const ArchiveListing &listing);

const char *archiveKindName(ArchiveKind kind);
const char *recordKindName(RecordKind kind);

// ---- Images (picture_image.cpp) --------------------------------------------

// RGB values for colour indices 8..15, in index order.
using Palette = std::array<std::array<std::uint8_t, 3>, 8>;

// The 8-colour digital palette: plane 0 blue, plane 1 red, plane 2 green.
Palette digitalPalette();

// Parses eight RRGGBB values separated by commas.
bool parsePalette(const std::string &text, Palette *palette);
// The palette as --palette takes it: eight RRGGBB values separated by commas.
std::string paletteText(const Palette &palette);

// Every image is drawn in one table of colours: the eight picture colours
// (as picture colour - 8), then the sheet's own.
enum Ink : std::uint8_t {
  kInkBackground = 8,
  kInkText = 9,
  kInkFrameDark = 10,   // the frame is a dark and a light line, so that it
  kInkFrameLight = 11,  // stands apart from any colour a picture holds
  kInkCount = 12,
};
constexpr std::array<std::uint8_t, 3> kBackgroundRgb = {64, 64, 64};
constexpr std::array<std::uint8_t, 3> kTextRgb = {240, 240, 240};
constexpr std::array<std::uint8_t, 3> kFrameDarkRgb = {0, 0, 0};
constexpr std::array<std::uint8_t, 3> kFrameLightRgb = {255, 255, 255};

// The RGB colour of every ink under a picture palette.
using InkTable = std::array<std::array<std::uint8_t, 3>, kInkCount>;
InkTable inkTable(const Palette &palette);

struct IndexedImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // one ink per pixel, row by row
};

// How picture pixels become image pixels.  The 640x200 screen filled a 4:3
// display, so a source pixel was twice as high as wide.
enum Aspect {
  kScreenAspect,  // source pixel 1x2, packed pixel 2x2: 640x400 for a full screen
  kSquarePixels,  // source pixel 1x1, packed pixel 2x1
  kNativePixels,  // one image pixel per picture pixel (render only)
};

struct PixelScale {
  int x, y;
};
PixelScale pixelScale(RecordKind kind, Aspect aspect);

IndexedImage renderPicture(const ArchiveRecord &picture, Aspect aspect);

// Text, in the console font compiled in (font_glyphs.cpp, made at build time).
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;
int textWidth(const std::string &text);
void drawText(IndexedImage &image, int left, int top, const std::string &text, std::uint8_t ink);

// The layout of a pair cell:
//
//   caption              "picture 12 at 16,3: 32x12, packed 16x12"
//   headings             "source"        "target"
//   frame, source half,  frame, target half, frame
//
// Each half is as wide as its picture or its heading, whichever is wider;
// the cell is as wide as its frame or its caption.
constexpr int kFrameWidth = 4;     // dark, light, light, dark
constexpr int kCellMargin = 16;    // around the sheet and between cells
constexpr int kLineGap = 4;        // below the caption and below the headings
constexpr int kEmptyHalfHeight = kGlyphHeight;  // the frame of an empty pair
constexpr int kMaxSheetSide = 4096;

struct CellSize {
  int width, height;
};
CellSize pairCellSize(const ArchiveRecord &source, const ArchiveRecord &target, Aspect aspect);
// The caption of a pair, on its cell and on the review page alike.
std::string pairCaption(const ArchiveRecord &source, const ArchiveRecord &target);
// Where a picture was drawn into an image, in image pixels.
struct ImageRect {
  int left, top, width, height;
};
struct CellPictures {
  ImageRect source, target;
};
// Draws the cell with its top-left corner at (left, top); returns where
// the two pictures went.
CellPictures drawPairCell(IndexedImage &canvas, int left, int top, const ArchiveRecord &source,
                          const ArchiveRecord &target, Aspect aspect);
// One cell alone, with a margin around it: a pair file.  `placed`, where
// given, gets where its pictures are, for the review page to cut them out.
IndexedImage pairImage(const ArchiveRecord &source, const ArchiveRecord &target, Aspect aspect,
                       CellPictures *placed = nullptr);

// Sheet pages: cells in index order, in rows left to right, a page ending
// where the next row would pass kMaxSheetSide.
struct SheetCell {
  int pair;  // index into the caller's pairs
  int left, top;
};
struct SheetPage {
  int width, height;
  std::vector<SheetCell> cells;
};
std::vector<SheetPage> layoutSheets(const std::vector<CellSize> &cells);

// The palette of a PNG file, one RGB colour per ink used (at most 16).
using Colormap = std::vector<std::array<std::uint8_t, 3>>;
// A picture alone holds the eight picture inks only: its file's palette is
// exactly the eight colours, so that a paint program keeps them exact.
Colormap pictureColormap(const Palette &palette);


// ---- PNG files (png.cpp) -----------------------------------------------------

// Writes an indexed-colour PNG as a new file that replaces whatever is at
// `path` but a folder; a symbolic link there is replaced, never followed.
bool writePng(const std::string &path, const IndexedImage &image, const Colormap &colors,
              std::string *error);
bool writePng(const std::string &path, const IndexedImage &image, const InkTable &inks,
              std::string *error);
// The PNG file's bytes alone, for a caller that records them before it
// writes them; `path` only names the file in a message.
struct EncodedPng {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};
bool encodePng(const std::string &path, const IndexedImage &image, const Colormap &colors,
               EncodedPng *encoded, std::string *error);

// A PNG file's pixels as RGBA, whatever way it stores them, and an indexed
// one's palette as it stands in the file.
struct PngPixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;      // 4 bytes a pixel, row by row
  bool indexed = false;
  std::vector<std::uint8_t> colormap;  // indexed: 4 bytes (RGBA) an entry
  std::size_t entries = 0;
};
// Reads the PNG at `path`; `checkSize` sees its width and height before the
// pixels are decoded and may refuse them with a message.  Otherwise false
// with a message naming the file: not a PNG, cut short or damaged.
bool readPng(const std::string &path,
             const std::function<bool(int, int, std::string *)> &checkSize, PngPixels *pixels,
             std::string *error);

// Whether the file begins with the PNG signature; whether a name ends in
// ".png", in any case.
bool isPngFile(const std::string &path);
bool endsWithPngSuffix(const std::string &name);

// ---- The change report, difference pictures, the review page (review.cpp) ----

// What the halving changed in one pair: the source pixels (x, y) whose
// colour differs from that of the target pixel (x div 2, y); a target pixel
// outside the target picture differs from every colour.
struct PairChange {
  int position;
  long long changed, total;  // total: the source picture's W * H
};
PairChange countChanges(const ArchiveRecord &source, const ArchiveRecord &target);
bool isChanged(const ArchiveRecord &source, const ArchiveRecord &target, int x, int y);
// 100 * changed / total with one decimal, rounded half up ("0.0" when
// total is 0), and the comparison of two shares, exact.
std::string shareText(long long changed, long long total);
bool largerShare(const PairChange &a, const PairChange &b);
// "NNN  WxH  changed C of T pixels (P.P%)", and the closing line over all
// pairs: "N pairs: changed C of T pixels (P.P%); most changed: NNN (P.P%)".
std::string changeLine(const ArchiveRecord &source, const PairChange &change);
std::string changeSummary(const std::vector<PairChange> &changes);

// The difference picture of a pair, at the size of the source half of its
// pair cell.  Its own palette of 16 inks:
//
//   ink        pixel                     RGB of each channel v of the colour
//   0..7       unchanged, its colour     v div 4          (0 to 63)
//   8..15      changed, target's colour  128 + v div 2    (128 to 255)
//
// No channel of a changed pixel is below 128 and none of an unchanged one
// above 63: the two never share a colour, whatever the palette.  A changed
// pixel whose target pixel lies outside the target shows its own colour.
constexpr int kChangedInks = 8;
IndexedImage differenceImage(const ArchiveRecord &source, const ArchiveRecord &target,
                             Aspect aspect);
Colormap differenceColormap(const Palette &palette);

// pelmor's conversion of a source archive, made in memory by the library's
// convertSourceArchive: the packed header and body of each picture it
// converts.
struct Conversion {
  int startNumber;
  bool tovel;
  std::vector<std::vector<std::uint8_t>> records;  // by position; empty where none
  std::vector<bool> converted;                     // by position
};
// False with the walk's fault when the source does not convert.
bool convertSource(ByteReader &in, long long inputSize, int startNumber, bool tovel,
                   Conversion *conversion, std::string *error);

// A picture of a target as stored: its position, header and body bytes.
struct StoredPicture {
  int position;
  std::vector<std::uint8_t> bytes;
};
// Every picture of a target read with `startNumber` (not kDetectStart), in
// index order; false with the walk's fault.
bool readStoredPictures(ByteReader &in, long long inputSize, int startNumber,
                        std::vector<StoredPicture> *pictures, std::string *error);

// Which pairs (the positions that both the target holds and the conversion
// converted) are pelmor's conversion: the setting, with or without the edge
// fix, under which fewer pairs differ, no edge fix on a tie, and the
// positions of the pairs whose stored bytes differ from it.  A pair can
// differ because it was touched up, because the source was edited after
// the conversion, or because the target is another source's.
struct Proof {
  int startNumber;
  bool tovel;
  bool eitherSetting;  // both settings leave the very same pairs differing
  int pairs;
  std::vector<int> differing;  // in index order
};
Proof provePairs(const std::vector<StoredPicture> &target, const Conversion &plain,
                 const Conversion &fixed);
// "pelmor's conversion (start S[, tovel | , with or without tovel]): all N
// pictures match", "...: K of N pictures match; differing: NNN NNN ...",
// or, when none matches, "the target is not pelmor's conversion of
// SOURCE: 0 of N pictures match".
std::string proofLine(const Proof &proof, const std::string &sourceName);
// "2, 5, 17 to 126": index positions in index order, three or more
// neighbours as a range, each number of at least `digits` digits (0: as
// it comes).
std::string positionRanges(const std::vector<int> &positions, int digits);

// One pair of the review page, with the sizes of its images as drawn.
struct ReviewEntry {
  const ArchiveRecord *source, *target;
  PairChange change;
  bool differs;  // its target bytes are not pelmor's conversion
  bool drawn;   // pair-NNN.png exists (the pair has pixels)
  int pairWidth, pairHeight;
  CellPictures pictures;      // where pair-NNN.png holds the two pictures
  int diffWidth, diffHeight;  // diff-NNN.png, 0 by 0 when the source has no pixels
};
// OUTDIR/index.html: a table of every pair and every position in `missing`
// (a source picture the target lacks), then a figure for each.  The page
// shows every pair in one of five views (2-up, swipe, onion skin, blink,
// difference) at a whole zoom factor, cutting the two pictures out of
// pair-NNN.png; it sorts by position or by share changed, filters the
// changed and the edited pairs, and names the pair in view in its address
// (#pair-NNN).  One file with its style and script inside, the pictures
// beside it, loaded as they come into view.
std::string reviewPage(const std::string &sourceName, const std::string &targetName,
                       const std::string &proof, const std::vector<ReviewEntry> &entries,
                       const std::vector<int> &missing);

// ---- Putting edited pictures back (replace.cpp) ----------------------------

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

// ---- What pelview wrote into an output folder (outdir.cpp) -----------------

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
// pair-NNN.png, diff-NNN.png, sheet-N.png, index.html); the manifest's own
// name starts with a dot and is none of them.  A name may be listed more
// than once, each time with bytes that pelview may have left under it: a
// run puts each new file's line into the manifest before the file takes
// its name, so that a run stopped at any moment leaves a manifest that
// knows whatever stands under each name, the old file or the new.  Version
// 1, written before, has no palette lines and lists each name once; it is
// read as it was.  Any other text is a malformed manifest: nothing it
// lists is trusted or removed.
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

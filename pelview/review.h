// pelview: The change report, difference pictures, the review page (review.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "picture_image.h"
#include "pixel_change.h"
#include "pelmor.h"

// What the halving changed in one pair: the source pixels (x, y) whose
// colour differs from that of the target pixel (x div 2, y); a target pixel
// outside the target picture differs from every colour (pixel_change.h
// holds the rule).
struct PairChange {
  int position;
  long long changed, total;  // total: the source picture's W * H
};
PairChange countChanges(const ArchiveRecord &source, const ArchiveRecord &target);
bool isChanged(const ArchiveRecord &source, const ArchiveRecord &target, int x, int y);
// 100 * changed / total with one decimal, rounded half up ("0.0" when
// total is 0), and the comparison of two shares, exact.
std::string shareText(long long changed, long long total);
// The same share in tenths of a per cent, which shareText writes and a
// JSON report gives as a number.
long long shareTenths(long long changed, long long total);
bool largerShare(const PairChange &a, const PairChange &b);
// The figures of the closing line: the pixels changed of all pixels, and
// the pair of the largest share (the lowest position on a tie; nullptr
// when there is no pair), which points into the changes given.
struct ChangeTotals {
  long long changed = 0, total = 0;
  const PairChange *most = nullptr;
};
ChangeTotals changeTotals(const std::vector<PairChange> &changes);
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
// The inks come from differenceInk (pixel_change.h, kChangedInks there).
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
// The pairs that are pelmor's conversion: K of the proof line's "K of N".
int matchingPairs(const Proof &proof);
// "pelmor's conversion (start S[, tovel | , with or without tovel]): all N
// pictures match", "...: K of N pictures match; differing: NNN NNN ...",
// or, when none matches, "the target is not pelmor's conversion of
// SOURCE: 0 of N pictures match".
std::string proofLine(const Proof &proof, const std::string &sourceName);
// "2, 5, 17 to 126": index positions in index order, three or more
// neighbours as a range, each number of at least `digits` digits (0: as
// it comes).
std::string positionRanges(const std::vector<int> &positions, int digits);

// Bytes as base64 text (the standard alphabet, A-Z a-z 0-9 + /, padded
// with '=' to a multiple of four characters), as a page's script decodes
// it with atob.
std::string base64Text(const std::uint8_t *bytes, std::size_t size);

// OUTDIR/source-NNN.js of a source picture with pixels, which the review
// page's editor loads on demand with a <script> element (a file:// page may
// not fetch its neighbours): one call, its whole content,
//
//   pelviewSource({"position": N, "byteWidth": B, "lineCount": L, "nibbles": "BASE64"});
//
// BASE64 the pixels that render --source --native draws, row by row and
// two to a byte, each its colour less 8, the left one in the high nibble,
// as the 4-bit PNG and the editor's kept edits hold them: 4 * B * L bytes,
// half of what one byte a pixel would take, for a folder that holds a file
// for every picture.
std::string sourceScript(const ArchiveRecord &source);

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
// The data the page's editor reads (see review.cpp): the proof's setting,
// on the body and on each figure, and the palette of the pictures.
struct PageSetting {
  const Proof *proof;
  const Palette *palette;
};
// OUTDIR/index.html: a table of every pair and every position in `missing`
// (a source picture the target lacks), then a figure for each.  The page
// shows every pair in one of five views (2-up, swipe, onion skin, blink,
// difference) at a whole zoom factor, cutting the two pictures out of
// pair-NNN.png; it sorts by position or by share changed, filters the
// changed and the edited pairs, and names the pair in view in its address
// (#pair-NNN).  One file with its style and script inside, the pictures
// beside it, loaded as they come into view; for its editor it holds the
// converter module (where pelview was built with it) and the setting, and
// loads each source picture's source-NNN.js when it is edited.
std::string reviewPage(const std::string &sourceName, const std::string &targetName,
                       const std::string &proof, const PageSetting &setting,
                       const std::vector<ReviewEntry> &entries, const std::vector<int> &missing);

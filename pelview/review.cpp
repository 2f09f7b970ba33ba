// What the halving changed, and whether the target is pelmor's: the change
// report, the difference pictures, the proof and the review page.
//
//   changed pixel   source pixel (x, y) whose colour differs from that of
//                   target pixel (x div 2, y), or whose target pixel lies
//                   outside the target picture (pixel_change.h holds
//                   the rule, which the page's editor shares)
//   share           100 * C / T with one decimal, rounded half up; 0.0 for
//                   a picture of no pixels
//   report line     "NNN  WxH  changed C of T pixels (P.P%)"
//   closing line    "N pairs: changed C of T pixels (P.P%); most changed:
//                   NNN (P.P%)", the largest share, on a tie the lowest
//                   position
//   proof line      "pelmor's conversion (start S[, SETTING]): all N
//                   pictures match", or "...: K of N pictures match;
//                   differing: NNN NNN ...": which pairs hold exactly the
//                   header and body bytes that pelmor's own walk and
//                   pipeline make of the source, under the edge-fix setting
//                   that leaves fewer pairs differing; SETTING is "tovel",
//                   nothing for no edge fix (also on a tie of counts), or
//                   "with or without tovel" when both settings leave the
//                   very same pairs differing.  When no pair matches: "the
//                   target is not pelmor's conversion of SOURCE: 0 of N
//                   pictures match"
//
// The difference picture draws an unchanged pixel in its colour dimmed to
// a quarter and a changed one in the target's colour raised to the upper
// half of every channel (see review.h), so that the two sets of colours
// never meet whatever the palette.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "review.h"

#include "outdir.h"

// The review page's own files, pelview/page/review.html, review.css and
// review.js, embedded at build time (embed_file.cmake), each ending in a
// zero byte.
extern const unsigned char kPageHtml[], kPageStyle[], kPageScript[];
// The converter module of the page's editor (pelmor's library built for
// WebAssembly), embedded the same way where the build has one: its bytes
// and their count.
#ifdef PELVIEW_CONVERTER_MODULE
extern const unsigned char kConverterModule[];
extern const unsigned long kConverterModuleSize;
#endif

namespace {

constexpr int kDimDivisor = 4;        // unchanged: v div 4, 0..63
constexpr int kRaisedBase = 128;      // changed: 128 + v div 2, 128..255
constexpr int kRaisedDivisor = 2;

// Pads with zeros, so 7 becomes "007". The result goes into element ids and picture file names as
// well as report lines, and the page script accepts an address with exactly three digits after
// "#pair-". Positions therefore have to stay below 1000: a fourth digit would still print, but the
// script would no longer open that address.
std::string threeDigits(int position) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", position);
  return text;
}

// Works character by character, so an ampersand it has just written is not escaped again. Calling
// it twice on one text does double the escapes: "&" becomes "&amp;" and then "&amp;amp;". The
// single quote passes unchanged, so the result fits element text and attributes in double quotes.
std::string escapeHtml(const std::string &text) {
  std::string out;
  for (char c : text) switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  return out;
}

// A record's pixels as the change rules read them (pixel_change.h).
PixelRows rowsOf(const ArchiveRecord &record) {
  return {record.pixels.data(), record.width, record.height};
}

}  // namespace

bool isChanged(const ArchiveRecord &source, const ArchiveRecord &target, int x, int y) {
  return pixelChanged(rowsOf(source), rowsOf(target), x, y);
}

PairChange countChanges(const ArchiveRecord &source, const ArchiveRecord &target) {
  return {source.position, countChangedPixels(rowsOf(source), rowsOf(target)),
          static_cast<long long>(source.width) * static_cast<long long>(source.height)};
}

long long shareTenths(long long changed, long long total) {
  return total == 0 ? 0 : (2000 * changed + total) / (2 * total);
}

std::string shareText(long long changed, long long total) {
  long long tenths = shareTenths(changed, total);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Strict order by share: equal shares give false both ways, which changeSummary relies on for its
// ties. The page script's byShare applies the same rule to the table and the figures, so a change
// here belongs there too.
bool largerShare(const PairChange &a, const PairChange &b) {
  // A picture of no pixels has the share 0 of 1.
  long long ta = a.total == 0 ? 1 : a.total, tb = b.total == 0 ? 1 : b.total;
  // Cross multiplication compares the exact shares, not the rounded ones. 1 of 3 against 333 of
  // 1000 compares 1000 with 999 and is larger, though both print as 33.3. It needs both totals
  // above zero: with tb left at 0, 5 of 10 against an empty picture would compare 0 with 0 and not
  // win.
  return a.changed * tb > b.changed * ta;
}

// The size is taken from the source record and the counts from the change, so both arguments must
// belong to the same pair.
std::string changeLine(const ArchiveRecord &source, const PairChange &change) {
  return threeDigits(change.position) + "  " + std::to_string(source.width) + "x" +
         std::to_string(source.height) + "  changed " + std::to_string(change.changed) + " of " +
         std::to_string(change.total) + " pixels (" + shareText(change.changed, change.total) +
         "%)";
}

ChangeTotals changeTotals(const std::vector<PairChange> &changes) {
  ChangeTotals totals;
  for (const PairChange &change : changes) {
    totals.changed += change.changed;
    totals.total += change.total;
    if (totals.most == nullptr || largerShare(change, *totals.most)) totals.most = &change;
  }
  return totals;
}

std::string changeSummary(const std::vector<PairChange> &changes) {
  ChangeTotals totals = changeTotals(changes);
  std::string line = std::to_string(changes.size()) + (changes.size() == 1 ? " pair" : " pairs") +
                     ": changed " + std::to_string(totals.changed) + " of " +
                     std::to_string(totals.total) + " pixels (" +
                     shareText(totals.changed, totals.total) + "%)";
  if (totals.most != nullptr)
    line += "; most changed: " + threeDigits(totals.most->position) + " (" +
            shareText(totals.most->changed, totals.most->total) + "%)";
  return line;
}

IndexedImage differenceImage(const ArchiveRecord &source, const ArchiveRecord &target,
                             Aspect aspect) {
  PixelScale scale = pixelScale(source.kind, aspect);
  IndexedImage image;
  image.width = scale.x * source.width;
  image.height = scale.y * source.height;
  image.pixels.resize(static_cast<std::size_t>(image.width) *
                      static_cast<std::size_t>(image.height));
  PixelRows from = rowsOf(source), to = rowsOf(target);
  for (int y = 0; y < source.height; y++)
    for (int x = 0; x < source.width; x++) {
      int ink = differenceInk(from, to, x, y);
      for (int sy = 0; sy < scale.y; sy++)
        std::fill_n(image.pixels.begin() +
                        static_cast<std::ptrdiff_t>(
                            static_cast<std::size_t>(scale.y * y + sy) *
                                static_cast<std::size_t>(image.width) +
                            static_cast<std::size_t>(scale.x * x)),
                    scale.x, static_cast<std::uint8_t>(ink));
    }
  return image;
}

// The order of the entries is the numbering that differenceImage uses: the dimmed palette first,
// then the raised one, both in palette order. A channel of 170 becomes 42 when unchanged and 128 +
// 85 = 213 when changed; a channel of 0 becomes 0 and 128, so a changed black pixel shows as grey
// against the unchanged black.
Colormap differenceColormap(const Palette &palette) {
  Colormap colors;
  for (const auto &rgb : palette)
    colors.push_back({static_cast<std::uint8_t>(rgb[0] / kDimDivisor),
                      static_cast<std::uint8_t>(rgb[1] / kDimDivisor),
                      static_cast<std::uint8_t>(rgb[2] / kDimDivisor)});
  for (const auto &rgb : palette)
    colors.push_back({static_cast<std::uint8_t>(kRaisedBase + rgb[0] / kRaisedDivisor),
                      static_cast<std::uint8_t>(kRaisedBase + rgb[1] / kRaisedDivisor),
                      static_cast<std::uint8_t>(kRaisedBase + rgb[2] / kRaisedDivisor)});
  return colors;
}

// ---- The proof ------------------------------------------------------------------

namespace {

// Each record pelmor's conversion writes, taken out of the writer's bytes
// into its place in the conversion.
struct ProofRecords {
  ByteWriter *out;
  std::vector<std::uint8_t> *written;
  Conversion *conversion;
};

void keepRecord(void *context, const ArchiveWalk &walk, long long) {
  ProofRecords &kept = *static_cast<ProofRecords *>(context);
  flushWriter(*kept.out);
  auto k = static_cast<std::size_t>(walk.position);
  kept.conversion->records[k].swap(*kept.written);
  kept.conversion->converted[k] = true;
}

}  // namespace

bool convertSource(ByteReader &in, long long inputSize, int startNumber, bool tovel,
                   Conversion *conversion, std::string *error) {
  conversion->startNumber = startNumber;
  conversion->tovel = tovel;
  conversion->records.assign(kIndexEntries, {});
  conversion->converted.assign(kIndexEntries, false);
  auto walk = std::make_unique<ArchiveWalk>();
  auto out = std::make_unique<ByteWriter>();
  std::vector<std::uint8_t> written;
  openWriter(*out, appendToVector, &written);
  ProofRecords kept = {out.get(), &written, conversion};
  ConversionSink sink = {out.get(), false, nullptr, keepRecord, &kept};
  if (seekReader(in, 0) &&
      convertSourceArchive(*walk, in, inputSize, startNumber, tovel, sink) == kWalkEnd)
    return true;
  *error = walk->fault[0] != '\0' ? walk->fault : std::strerror(errno);
  return false;
}

// Collects, in walk order, the header and body of the target's pictures without the zero fill
// behind them, as the other side of the comparison in provePairs. Starts from an empty list; when
// the walk fails, the pictures read up to then stay in it and the function returns false.
bool readStoredPictures(ByteReader &in, long long inputSize, int startNumber,
                        std::vector<StoredPicture> *pictures, std::string *error) {
  pictures->clear();
  auto walk = std::make_unique<TargetWalk>();
  WalkStep step = beginTargetWalk(*walk, in, inputSize, startNumber);
  // The first round is entered on kWalkReady and later ones on kWalkPicture. If the walk cannot
  // begin, the loop is skipped and step still holds the reason for the test below.
  while (step == kWalkReady || step == kWalkPicture) {
    if ((step = nextPackedPicture(*walk)) != kWalkPicture) break;
    // Pointers do not convert to bytes, so the inner braces choose the vector's range constructor
    // and copy the first kPackedHeaderSize header bytes. The copy is made before the next step, as
    // the walk's fields describe the current picture alone.
    StoredPicture picture{walk->position, {walk->headerBytes, walk->headerBytes + kPackedHeaderSize}};
    picture.bytes.insert(picture.bytes.end(), walk->body, walk->body + walk->bodyLength);
    pictures->push_back(std::move(picture));
  }
  if (step != kWalkFault) return true;
  *error = walk->fault;
  return false;
}

Proof provePairs(const std::vector<StoredPicture> &target, const Conversion &plain,
                 const Conversion &fixed) {
  int pairs = 0;
  for (const StoredPicture &picture : target)
    pairs += plain.converted[static_cast<std::size_t>(picture.position)];
  auto differing = [&target](const Conversion &conversion) {
    std::vector<int> positions;
    for (const StoredPicture &picture : target) {
      auto k = static_cast<std::size_t>(picture.position);
      if (conversion.converted[k] && conversion.records[k] != picture.bytes)
        positions.push_back(picture.position);
    }
    return positions;
  };
  std::vector<int> withoutFix = differing(plain), withFix = differing(fixed);
  bool tovel = withFix.size() < withoutFix.size();
  return {plain.startNumber, tovel, withFix == withoutFix, pairs, tovel ? withFix : withoutFix};
}

int matchingPairs(const Proof &proof) {
  return proof.pairs - static_cast<int>(proof.differing.size());
}

std::string proofLine(const Proof &proof, const std::string &sourceName) {
  int matching = matchingPairs(proof);
  if (matching == 0 && proof.pairs > 0)
    return "the target is not pelmor's conversion of " + sourceName + ": 0 of " +
           std::to_string(proof.pairs) + " pictures match";
  std::string line = "pelmor's conversion (start " + std::to_string(proof.startNumber) +
                     (proof.eitherSetting ? ", with or without tovel"
                      : proof.tovel       ? ", tovel"
                                          : "") +
                     "): ";
  if (proof.differing.empty()) return line + "all " + std::to_string(proof.pairs) + " pictures match";
  return line + std::to_string(matching) + " of " + std::to_string(proof.pairs) +
         " pictures match; differing: " + positionRanges(proof.differing, 3);
}

std::string positionRanges(const std::vector<int> &positions, int digits) {
  auto number = [digits](int position) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", digits, position);
    return std::string(text);
  };
  std::string text;
  for (std::size_t i = 0; i < positions.size();) {
    std::size_t last = i;  // the end of the run of neighbours from i
    while (last + 1 < positions.size() && positions[last + 1] == positions[last] + 1) last++;
    if (i > 0) text += ", ";
    text += number(positions[i]);
    if (last - i >= 2) {
      text += " to " + number(positions[last]);
      i = last + 1;
    } else {
      i++;
    }
  }
  return text;
}


// ---- The editor's data ------------------------------------------------------------

std::string base64Text(const std::uint8_t *bytes, std::size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((size + 2) / 3 * 4);
  // Three bytes make four digits of six bits, the first byte's high bits
  // first; a last group of one or two bytes is filled with zero bits and
  // its missing digits written as '='.
  for (std::size_t at = 0; at < size; at += 3) {
    std::size_t left = size - at;
    std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(bytes[at + 1]) << 8;
    if (left > 2) group |= bytes[at + 2];
    text += kDigits[group >> 18 & 63];
    text += kDigits[group >> 12 & 63];
    text += left > 1 ? kDigits[group >> 6 & 63] : '=';
    text += left > 2 ? kDigits[group & 63] : '=';
  }
  return text;
}

std::string sourceScript(const ArchiveRecord &source) {
  // A source row is 8 * B pixels: every byte takes two of them.
  std::vector<std::uint8_t> nibbles(source.pixels.size() / 2);
  for (std::size_t i = 0; i < nibbles.size(); i++)
    nibbles[i] = static_cast<std::uint8_t>(((source.pixels[2 * i] - kBaseColor) & 7) << 4 |
                                           ((source.pixels[2 * i + 1] - kBaseColor) & 7));
  return "pelviewSource({\"position\": " + std::to_string(source.position) +
         ", \"byteWidth\": " + std::to_string(source.width / kPixelsPerByte) +
         ", \"lineCount\": " + std::to_string(source.height) + ", \"nibbles\": \"" +
         base64Text(nibbles.data(), nibbles.size()) + "\"});";
}

// ---- The review page --------------------------------------------------------------
//
// One file, its style and script inside, the PNG files beside it.  Its
// HTML, CSS and JavaScript are files of their own in pelview/page/, embedded
// at build time, and review.cpp fills the data into the HTML's slots
// {{name}}.  What the page holds:
//
//   #controls      the bar that stays on top: the five views (keys 1 to 5),
//                  the zoom (+ and -, 1 to 8), the sort order, the filters
//   #pair-table    a row per pair and per source picture the target lacks,
//                  linking to its figure
//   figure         one per row, id pair-NNN; data-position, data-changed,
//                  data-total for sorting and filtering, data-differs (its
//                  target bytes are not pelmor's conversion), data-missing
//     .sides       the names of the two sides over the stage, in 2-up and
//                  Swipe
//     [data-stage] the box that shows the current view and nothing else
//       .layer     source and target, cut out of pair-NNN.png where
//                  pairImage drew them, and diff-NNN.png
//     .cut         Swipe's handle, under the stage at the cut
//     input        the swipe position and onion skin opacity, 0 to 100, one
//                  value for the whole page
//   #converter-module  a script element of type application/wasm: the
//                  converter module in base64, empty where pelview was
//                  built without it
//
// For the editor, on the body: data-source-word (SOURCE as compare was
// given it, as the replace command names it: fileWord), data-palette (the eight colours, 8
// first, as #rrggbb separated by spaces), data-difference-colours (the 16
// inks of the difference picture, differenceColormap, ink 0 first, the
// same way), data-proof-start (the proof's
// start number) and data-proof-tovel (yes, no, or either where both
// settings prove the same pairs); on each figure, data-edge-fix: yes or no,
// whether the proof's setting applies the edge fix at its position, either
// where the proof does not decide and the two settings differ there.  The
// editor loads a picture's source-NNN.js (sourceScript) when it edits it.
//
// Every size is a count of image pixels in a custom property (--sw, --sh,
// --tw, --th of the two pictures on the figure; --w, --h the cut, --x, --y
// its corner, --iw, --ih the whole image on each layer), multiplied in the
// style by the zoom --z: every box is a whole number of pixels at every
// zoom, so the browser scales each picture pixel to an exact block.

namespace {

std::string sizeText(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The value is written without a unit because the style multiplies it by the zoom and by 1px. The
// closing semicolon lets several results be joined into one style attribute.
std::string property(const char *name, int value) {
  return std::string("--") + name + ":" + std::to_string(value) + ";";
}

// A picture cut out of an image file: the layer is the cut, the image
// inside it is shifted so that the cut's corner lies at the layer's.
std::string layerHtml(const char *layer, const std::string &file, const ImageRect &cut,
                      int imageWidth, int imageHeight, const std::string &alt) {
  // The corner is written as a positive count, and the style turns it into a negative offset: a
  // cut that begins at x 328 puts the image at left -656px at zoom 2, and the layer's hidden
  // overflow trims the rest. The file name and the alt text go in unescaped; pairFigure builds
  // both from fixed words and the picture's number.
  return std::string("<div class=\"layer\" data-layer=\"") + layer + "\" style=\"" +
         property("w", cut.width) + property("h", cut.height) + property("x", cut.left) +
         property("y", cut.top) + property("iw", imageWidth) + property("ih", imageHeight) +
         "\"><img src=\"" + file + "\" loading=\"lazy\" width=\"" + std::to_string(imageWidth) +
         "\" height=\"" + std::to_string(imageHeight) + "\" alt=\"" + alt + "\"></div>\n";
}

std::string changedText(const PairChange &c) {
  return "changed " + std::to_string(c.changed) + " of " + std::to_string(c.total) + " pixels (" +
         shareText(c.changed, c.total) + "%)";
}

std::string sortAttributes(int position, const PairChange &c, bool differs, bool missing) {
  return " data-position=\"" + std::to_string(position) + "\" data-changed=\"" +
         std::to_string(c.changed) + "\" data-total=\"" + std::to_string(c.total) + "\"" +
         (differs ? " data-differs=\"1\"" : "") + (missing ? " data-missing=\"1\"" : "");
}

// Whether the proof's setting applies the edge fix at a position; where
// the proof does not decide the setting, "either" at the positions where
// the two settings differ.
std::string edgeFixAttribute(const Proof &proof, int position) {
  bool undecided =
      proof.eitherSetting && edgeFixApplies(position, true) != edgeFixApplies(position, false);
  const char *value = undecided ? "either" : edgeFixApplies(position, proof.tovel) ? "yes" : "no";
  return std::string(" data-edge-fix=\"") + value + "\"";
}

std::string tableRow(const ReviewEntry &entry) {
  const ArchiveRecord &s = *entry.source, &t = *entry.target;
  const PairChange &c = entry.change;
  std::string number = threeDigits(c.position);
  return "<tr" + sortAttributes(c.position, c, entry.differs, false) + "><td><a href=\"#pair-" +
         number + "\">" + number + "</a></td><td>" + sizeText(s.width, s.height) + "</td><td>" +
         sizeText(t.width, t.height) + "</td><td>" + std::to_string(c.changed) + " of " +
         std::to_string(c.total) + "</td><td>" + shareText(c.changed, c.total) + "%</td><td>" +
         (entry.differs ? "differs" : "") + "</td><td></td></tr>\n";
}

std::string pairFigure(const ReviewEntry &entry, const Proof &proof) {
  const ArchiveRecord &s = *entry.source, &t = *entry.target;
  const PairChange &c = entry.change;
  std::string number = threeDigits(c.position);
  std::string figure = "<figure id=\"pair-" + number + "\"" +
                       sortAttributes(c.position, c, entry.differs, false) +
                       edgeFixAttribute(proof, c.position);
  if (entry.drawn) {
    const ImageRect &source = entry.pictures.source, &target = entry.pictures.target;
    figure += " style=\"" + property("sw", source.width) + property("sh", source.height) +
              property("tw", target.width) + property("th", target.height) + "\"";
  }
  figure += ">\n<figcaption>" + escapeHtml(pairCaption(s, t)) + " <span class=\"changed\">" +
            changedText(c) + "</span>" +
            (entry.differs ? " <span class=\"differs\">differs: not pelmor's conversion</span>" : "") +
            "</figcaption>\n";
  if (!entry.drawn) return figure + "<p class=\"empty\">no pixels: nothing to draw</p>\n</figure>\n";
  std::string pair = "pair-" + number + ".png", picture = "picture " + std::to_string(c.position);
  figure += "<div class=\"sides\"><span data-side=\"source\">source</span><span "
            "data-side=\"target\">pelmor's conversion</span></div>\n<div class=\"frame\"><div "
            "data-stage>\n" +
            layerHtml("source", pair, entry.pictures.source, entry.pairWidth, entry.pairHeight,
                      picture + ": source") +
            layerHtml("target", pair, entry.pictures.target, entry.pairWidth, entry.pairHeight,
                      picture + ": target");
  if (entry.diffWidth > 0)
    figure += layerHtml("diff", "diff-" + number + ".png",
                        {0, 0, entry.diffWidth, entry.diffHeight}, entry.diffWidth,
                        entry.diffHeight, picture + ": changed pixels bright");
  return figure +
         "</div><div class=\"cut\"></div></div>\n<div class=\"under\"><input type=\"range\" min=\"0\" max=\"100\" "
         "value=\"50\" aria-label=\"swipe position and onion skin opacity\"><span "
         "class=\"phase\"></span></div>\n</figure>\n";
}

// Fills the slots {{name}} of the page's template in one pass, so that no
// text filled in is read for slots again.  A slot the table lacks stays as
// it is (the tests check that a written page has none).
std::string fillSlots(const char *text,
                      const std::vector<std::pair<const char *, std::string>> &slots) {
  std::string page;
  for (const char *at = text; *at != '\0';) {
    const char *open = std::strstr(at, "{{");
    const char *close = open != nullptr ? std::strstr(open + 2, "}}") : nullptr;
    if (close == nullptr) {
      page += at;
      break;
    }
    page.append(at, open);
    std::string name(open + 2, close);
    auto slot = std::find_if(slots.begin(), slots.end(),
                             [&name](const auto &s) { return name == s.first; });
    if (slot != slots.end())
      page += slot->second;
    else
      page.append(open, close + 2);
    at = close + 2;
  }
  return page;
}

const char *pageFile(const unsigned char *bytes) { return reinterpret_cast<const char *>(bytes); }

// Colours as data-palette and data-difference-colours hold them:
// "#000000 #0000ff ...".
std::string coloursAttribute(const std::array<std::uint8_t, 3> *colours, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; i++) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", colours[i][0], colours[i][1],
                  colours[i][2]);
    text += (text.empty() ? "" : " ") + std::string(colour);
  }
  return text;
}

// The module element's content: the converter module in base64, or
// nothing where pelview was built without it.
std::string converterModuleText() {
#ifdef PELVIEW_CONVERTER_MODULE
  return base64Text(kConverterModule, kConverterModuleSize);
#else
  return "";
#endif
}


}  // namespace

std::string reviewPage(const std::string &sourceName, const std::string &targetName,
                       const std::string &proofText, const PageSetting &setting,
                       const std::vector<ReviewEntry> &entries, const std::vector<int> &missing) {
  const Proof &proof = *setting.proof;
  Colormap differenceColours = differenceColormap(*setting.palette);
  std::vector<PairChange> changes;
  for (const ReviewEntry &entry : entries) changes.push_back(entry.change);
  bool anyDiffers = std::any_of(entries.begin(), entries.end(),
                                [](const ReviewEntry &entry) { return entry.differs; });
  std::string source = escapeHtml(sourceName), target = escapeHtml(targetName);
  // The pairs and the source pictures the target lacks, in index order;
  // a missing one has a figure with nothing changed, so that it sorts by
  // its position among the pairs.
  struct Item {
    int position;
    const ReviewEntry *entry;  // null for a missing picture
  };
  std::vector<Item> items;
  for (const ReviewEntry &entry : entries) items.push_back({entry.change.position, &entry});
  for (int position : missing) items.push_back({position, nullptr});
  std::stable_sort(items.begin(), items.end(),
                   [](const Item &a, const Item &b) { return a.position < b.position; });
  PairChange none{0, 0, 0};
  std::string rows, figures;
  for (const Item &item : items) {
    if (item.entry != nullptr) {
      rows += tableRow(*item.entry);
      continue;
    }
    std::string number = threeDigits(item.position);
    rows += "<tr" + sortAttributes(item.position, none, false, true) + "><td><a href=\"#pair-" +
            number + "\">" + number +
            "</a></td><td></td><td></td><td></td><td></td><td></td><td>not in " + target +
            "</td></tr>\n";
  }
  for (const Item &item : items)
    figures += item.entry != nullptr
                   ? pairFigure(*item.entry, proof)
                   : "<figure id=\"pair-" + threeDigits(item.position) + "\"" +
                         sortAttributes(item.position, none, false, true) +
                         edgeFixAttribute(proof, item.position) +
                         ">\n<figcaption>picture " + std::to_string(item.position) +
                         "</figcaption>\n<p class=\"empty\">in " + source + ", not in " + target +
                         "</p>\n</figure>\n";
  std::string page = fillSlots(
      pageFile(kPageHtml),
      {{"title", escapeHtml("pelview: " + sourceName + " and " + targetName)},
       {"style", pageFile(kPageStyle)},
       {"filters", anyDiffers ? "\n<label><input type=\"checkbox\" id=\"only-differing\"> "
                                "differing only</label>"
                              : ""},
       {"source", source},
       {"target", target},
       {"summary", escapeHtml(changeSummary(changes))},
       {"proof", escapeHtml(proofText)},
       {"rows", rows},
       {"figures", figures},
       {"script", pageFile(kPageScript)},
       {"source-word", escapeHtml(fileWord(sourceName))},
       {"palette", coloursAttribute(setting.palette->data(), setting.palette->size())},
       {"difference-colours", coloursAttribute(differenceColours.data(), differenceColours.size())},
       {"proof-start", std::to_string(proof.startNumber)},
       {"proof-tovel", proof.eitherSetting ? "either" : proof.tovel ? "yes" : "no"},
       {"converter", converterModuleText()}});
  return page;
}

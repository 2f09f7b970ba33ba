// What the halving changed, and whether the target is pelmor's: the change
// report, the difference pictures, the proof and the review page.
//
//   changed pixel   source pixel (x, y) whose colour differs from that of
//                   target pixel (x div 2, y), or whose target pixel lies
//                   outside the target picture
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

namespace {

constexpr int kDimDivisor = 4;        // unchanged: v div 4, 0..63
constexpr int kRaisedBase = 128;      // changed: 128 + v div 2, 128..255
constexpr int kRaisedDivisor = 2;

std::string threeDigits(int position) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", position);
  return text;
}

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

}  // namespace

bool isChanged(const ArchiveRecord &source, const ArchiveRecord &target, int x, int y) {
  int tx = x / 2;
  if (tx >= target.width || y >= target.height) return true;
  return source.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(source.width) +
                       static_cast<std::size_t>(x)] !=
         target.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(target.width) +
                       static_cast<std::size_t>(tx)];
}

PairChange countChanges(const ArchiveRecord &source, const ArchiveRecord &target) {
  PairChange change{source.position, 0,
                    static_cast<long long>(source.width) * static_cast<long long>(source.height)};
  for (int y = 0; y < source.height; y++)
    for (int x = 0; x < source.width; x++)
      if (isChanged(source, target, x, y)) change.changed++;
  return change;
}

std::string shareText(long long changed, long long total) {
  long long tenths = total == 0 ? 0 : (2000 * changed + total) / (2 * total);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool largerShare(const PairChange &a, const PairChange &b) {
  // A picture of no pixels has the share 0 of 1.
  long long ta = a.total == 0 ? 1 : a.total, tb = b.total == 0 ? 1 : b.total;
  return a.changed * tb > b.changed * ta;
}

std::string changeLine(const ArchiveRecord &source, const PairChange &change) {
  return threeDigits(change.position) + "  " + std::to_string(source.width) + "x" +
         std::to_string(source.height) + "  changed " + std::to_string(change.changed) + " of " +
         std::to_string(change.total) + " pixels (" + shareText(change.changed, change.total) +
         "%)";
}

std::string changeSummary(const std::vector<PairChange> &changes) {
  long long changed = 0, total = 0;
  const PairChange *most = nullptr;
  for (const PairChange &change : changes) {
    changed += change.changed;
    total += change.total;
    if (most == nullptr || largerShare(change, *most)) most = &change;
  }
  std::string line = std::to_string(changes.size()) + (changes.size() == 1 ? " pair" : " pairs") +
                     ": changed " + std::to_string(changed) + " of " + std::to_string(total) +
                     " pixels (" + shareText(changed, total) + "%)";
  if (most != nullptr)
    line += "; most changed: " + threeDigits(most->position) + " (" +
            shareText(most->changed, most->total) + "%)";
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
  for (int y = 0; y < source.height; y++)
    for (int x = 0; x < source.width; x++) {
      int colour = source.pixels[static_cast<std::size_t>(y) *
                                     static_cast<std::size_t>(source.width) +
                                 static_cast<std::size_t>(x)];
      int ink = (colour - kBaseColor) & 7;
      if (isChanged(source, target, x, y)) {
        if (x / 2 < target.width && y < target.height)
          ink = (target.pixels[static_cast<std::size_t>(y) *
                                   static_cast<std::size_t>(target.width) +
                               static_cast<std::size_t>(x / 2)] -
                 kBaseColor) &
                7;
        ink += kChangedInks;
      }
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

bool readStoredPictures(ByteReader &in, long long inputSize, int startNumber,
                        std::vector<StoredPicture> *pictures, std::string *error) {
  pictures->clear();
  auto walk = std::make_unique<TargetWalk>();
  WalkStep step = beginTargetWalk(*walk, in, inputSize, startNumber);
  while (step == kWalkReady || step == kWalkPicture) {
    if ((step = nextPackedPicture(*walk)) != kWalkPicture) break;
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

std::string proofLine(const Proof &proof, const std::string &sourceName) {
  int matching = proof.pairs - static_cast<int>(proof.differing.size());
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


// ---- The review page --------------------------------------------------------------
//
// One file, its style and script inside, the PNG files beside it:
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

std::string property(const char *name, int value) {
  return std::string("--") + name + ":" + std::to_string(value) + ";";
}

// A picture cut out of an image file: the layer is the cut, the image
// inside it is shifted so that the cut's corner lies at the layer's.
std::string layerHtml(const char *layer, const std::string &file, const ImageRect &cut,
                      int imageWidth, int imageHeight, const std::string &alt) {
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

std::string pairFigure(const ReviewEntry &entry) {
  const ArchiveRecord &s = *entry.source, &t = *entry.target;
  const PairChange &c = entry.change;
  std::string number = threeDigits(c.position);
  std::string figure = "<figure id=\"pair-" + number + "\"" +
                       sortAttributes(c.position, c, entry.differs, false);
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

constexpr char kPageStyle[] = R"STYLE(
:root { --z: 1; --gap: 8px; --opacity: 0.5; --cut: 0; --header: 48px; }
body { margin: 0; padding: 0 16px; background: #404040; color: #f0f0f0;
       font: 15px/22px "DejaVu Sans Mono", monospace; }
#controls { position: sticky; top: 0; z-index: 1; display: flex; flex-wrap: wrap; gap: 4px 20px;
            align-items: center; padding: 8px 0; background: #404040;
            border-bottom: 1px solid #202020; }
#controls > span { display: inline-flex; gap: 4px; align-items: center; }
h1 { font-size: 18px; line-height: 26px; margin: 12px 0 4px; }
p { margin: 4px 0; }
button { font: inherit; line-height: 20px; background: #202020; color: #f0f0f0;
         border: 1px solid #808080; padding: 0 8px; cursor: pointer; }
button[aria-pressed="true"] { background: #f0f0f0; color: #202020; }
label { white-space: nowrap; }
a { color: #a0d0ff; }
kbd { border: 1px solid #808080; padding: 0 3px; }
#table-box { display: inline-block; max-height: 330px; overflow: auto; margin: 8px 0;
             border: 1px solid #202020; }
table { border-collapse: collapse; }
th, td { padding: 0 10px; text-align: right; }
th { position: sticky; top: 0; background: #303030; }
#pairs { padding-bottom: 100vh; }
figure { margin: 16px 0 0; padding: 8px; background: #303030; border: 1px solid #000;
         scroll-margin-top: var(--header); }
figcaption { margin-bottom: 6px; }
.changed { color: #ffd080; }
.differs { color: #80d0ff; font-weight: bold; }
figure[data-differs] { border-color: #80d0ff; }
.empty { color: #c0c0c0; font-style: italic; }
.frame { position: relative; display: inline-block; vertical-align: top; border: 1px solid #000;
         padding: 2px; background: #c0c0c0; }
/* The names of the two sides, over the stage where each side begins: in
   2-up the source left and the conversion right of the gap; in Swipe the
   conversion left of the cut, the source right of it.  Over a picture
   narrower than its name they stand side by side. */
.sides { display: none; height: 22px; color: #c0c0c0; white-space: nowrap; padding: 0 3px; }
body:is([data-view="2up"], [data-view="swipe"]) .sides { display: flex; gap: var(--gap); }
body[data-view="2up"] [data-side="source"] {
  flex: none; min-width: calc(var(--z) * var(--sw) * 1px); }
body[data-view="swipe"] .sides { justify-content: space-between; width: max-content;
  min-width: calc(var(--z) * max(var(--sw), var(--tw)) * 1px + 6px); box-sizing: border-box; }
body[data-view="swipe"] [data-side="source"] { order: 1; }
body[data-view="swipe"] [data-side="target"]::after { content: " \2190"; }
body[data-view="swipe"] [data-side="source"]::before { content: "\2192  "; }
/* Swipe's cut, marked below the stage, on the frame's border, so that no
   picture pixel is hidden under it. */
.cut { display: none; position: absolute; top: 100%; margin-top: 1px; width: 0; height: 0;
       left: calc(2px + var(--z) * min(var(--cut), max(var(--sw), var(--tw))) * 1px - 6px);
       border: 6px solid transparent; border-top: 0; border-bottom: 7px solid #ffd080; }
body[data-view="swipe"] .cut { display: block; }
[data-stage] { position: relative; overflow: hidden; background: #000;
               width: calc(var(--z) * max(var(--sw), var(--tw)) * 1px);
               height: calc(var(--z) * max(var(--sh), var(--th)) * 1px); }
.layer { position: absolute; left: 0; top: 0; overflow: hidden; visibility: hidden;
         width: calc(var(--z) * var(--w) * 1px); height: calc(var(--z) * var(--h) * 1px); }
.layer img { position: absolute; display: block; max-width: none; image-rendering: pixelated;
             left: calc(var(--z) * var(--x) * -1px); top: calc(var(--z) * var(--y) * -1px);
             width: calc(var(--z) * var(--iw) * 1px); height: calc(var(--z) * var(--ih) * 1px); }
/* Below the stage, always as high: the slider, or in Blink view what shows. */
.under { height: 22px; margin-top: 9px; }
.under input { margin: 0; width: calc(var(--z) * max(var(--sw), var(--tw)) * 1px + 6px);
               visibility: hidden; }
body:is([data-view="swipe"], [data-view="onion"]) .under input { visibility: visible; }
.phase { display: none; }
body[data-view="blink"] .under input { display: none; }
body[data-view="blink"] .phase { display: inline; }
body[data-phase="source"] .phase::after { content: "source"; }
body[data-phase="target"] .phase::after { content: "target"; }
body[data-paused] .phase::before { content: "paused (space steps, 4 blinks): "; }
body[data-view="2up"] :is([data-layer="source"], [data-layer="target"]),
body[data-view="swipe"] :is([data-layer="source"], [data-layer="target"]),
body[data-view="onion"] :is([data-layer="source"], [data-layer="target"]),
body[data-view="blink"][data-phase="source"] [data-layer="source"],
body[data-view="blink"][data-phase="target"] [data-layer="target"],
body[data-view="diff"] [data-layer="diff"] { visibility: visible; }
body[data-view="2up"] [data-stage] { width: calc(var(--z) * (var(--sw) + var(--tw)) * 1px + var(--gap)); }
body[data-view="2up"] [data-layer="target"] { left: calc(var(--z) * var(--sw) * 1px + var(--gap)); }
body[data-view="swipe"] [data-layer="target"] { width: calc(var(--z) * min(var(--w), var(--cut)) * 1px); }
body[data-view="onion"] [data-layer="target"] { opacity: var(--opacity); }
body[data-only-changed] :is(figure, tr)[data-changed="0"]:not([data-missing]),
body[data-only-differing] :is(figure, tr[data-position]):not([data-differs]) { display: none; }
)STYLE";

constexpr char kPageScript[] = R"SCRIPT(
"use strict";
(function () {
  const body = document.body, root = document.documentElement;
  const controls = document.getElementById("controls");
  const pairs = document.getElementById("pairs");
  const rows = document.querySelector("#pair-table tbody");
  const zoomText = document.getElementById("zoom");
  const sliders = Array.from(pairs.querySelectorAll("input[type=range]"));
  const staged = Array.from(pairs.children).filter(f => f.querySelector("[data-stage]"));
  const views = ["2up", "swipe", "onion", "blink", "diff"];
  const kMinZoom = 1, kMaxZoom = 8, kBlinkMs = 500, kGap = 8, kTopGap = 8, kFigureGap = 16;
  let zoom = 1, zoomChosen = false, blinkTimer = 0;
  const size = (figure, name) => Number(figure.style.getPropertyValue("--" + name)) || 0;

  // ---- Which pair is in view, and the address that names it
  const shown = () => Array.from(pairs.children).filter(f => f.offsetParent !== null);
  const topLine = () => controls.getBoundingClientRect().bottom + kTopGap;
  // The first shown figure that reaches below the bar, if it is in the window.
  function currentFigure() {
    const line = controls.getBoundingClientRect().bottom;
    for (const figure of shown()) {
      const box = figure.getBoundingClientRect();
      if (box.bottom > line) return box.top < innerHeight ? figure : null;
    }
    return null;
  }
  // Not before the page is ready: the browser would take an address set
  // while the page loads for one to scroll to.
  function showAddress(figure) {
    if (figure && body.dataset.ready && location.hash !== "#" + figure.id)
      history.replaceState(null, "", "#" + figure.id);
  }
  function goTo(figure) {
    scrollTo(scrollX, scrollY + figure.getBoundingClientRect().top - topLine());
    if (location.hash !== "#" + figure.id) history.replaceState(null, "", "#" + figure.id);
  }
  // j and k: the next figure whose top lies below the line where goTo puts
  // one, and the last above it.
  function step(direction) {
    const line = topLine(), list = shown();
    const tops = list.map(f => f.getBoundingClientRect().top);
    let i = direction > 0 ? tops.findIndex(t => t > line + 1) : -1;
    if (direction < 0) for (let k = list.length - 1; k >= 0 && i < 0; k--) if (tops[k] < line - 1) i = k;
    if (i >= 0) goTo(list[i]);
  }
  // What changes the layout keeps the pair in view where it was.
  function keepInView(change) {
    const figure = currentFigure(), top = figure ? figure.getBoundingClientRect().top : 0;
    change();
    if (figure && figure.offsetParent !== null) scrollBy(0, figure.getBoundingClientRect().top - top);
    showAddress(currentFigure());
  }
  function openAddress() {
    const named = /^#pair-[0-9]{3}$/.test(location.hash) && document.getElementById(location.hash.slice(1));
    if (named && named.offsetParent !== null) goTo(named);
  }

  // ---- Zoom: whole factors, from the largest at which every pair fits
  function setZoom(factor, chosen) {
    zoom = Math.min(kMaxZoom, Math.max(kMinZoom, factor));
    zoomChosen = zoomChosen || chosen;
    root.style.setProperty("--z", String(zoom));
    body.dataset.zoom = String(zoom);
    zoomText.textContent = zoom + "\u00d7";
  }
  function fitZoom(view) {
    const figure = staged.find(f => f.offsetParent !== null);
    if (!figure) return zoom;
    const box = figure.getBoundingClientRect();
    const stage = figure.querySelector("[data-stage]").getBoundingClientRect();
    const roomWidth = root.clientWidth - 2 * (stage.left + scrollX);
    const roomHeight = innerHeight - controls.offsetHeight - kFigureGap - (box.height - stage.height);
    let fit = kMaxZoom;
    for (const f of staged) {
      const sw = size(f, "sw"), tw = size(f, "tw"), height = Math.max(size(f, "sh"), size(f, "th"));
      const width = view === "2up" ? sw + tw : Math.max(sw, tw), gap = view === "2up" ? kGap : 0;
      if (width > 0) fit = Math.min(fit, Math.floor((roomWidth - gap) / width));
      if (height > 0) fit = Math.min(fit, Math.floor(roomHeight / height));
    }
    return Math.max(kMinZoom, fit);
  }

  // ---- Views
  function flip() {
    body.dataset.phase = body.dataset.phase === "source" ? "target" : "source";
  }
  function setView(view) {
    clearInterval(blinkTimer);
    blinkTimer = 0;
    body.dataset.phase = "source";
    delete body.dataset.paused;
    if (view === "blink") blinkTimer = setInterval(flip, kBlinkMs);
    for (const b of controls.querySelectorAll("[data-view-button]"))
      b.setAttribute("aria-pressed", String(b.dataset.viewButton === view));
    keepInView(() => {
      body.dataset.view = view;
      if (!zoomChosen) setZoom(fitZoom(view), false);
    });
  }
  // The space bar in Blink view: stop, and show the other picture.
  function stepBlink() {
    clearInterval(blinkTimer);
    blinkTimer = 0;
    body.dataset.paused = "1";
    flip();
  }
  // One slider value for the page: the swipe cut, in whole image pixels of
  // each stage, and the onion skin's opacity.
  function setSlider(value) {
    root.style.setProperty("--opacity", String(value / 100));
    for (const input of sliders) input.value = String(value);
    for (const f of staged)
      f.style.setProperty("--cut", String(Math.round(value * Math.max(size(f, "sw"), size(f, "tw")) / 100)));
  }

  // ---- Sorting and filters, of the figures and the table alike
  const position = e => Number(e.dataset.position);
  // The share of a picture of no pixels is 0 of 1; shares compare exactly.
  const share = e => [Number(e.dataset.changed), Math.max(1, Number(e.dataset.total))];
  const byPosition = (a, b) => position(a) - position(b);
  const byShare = (a, b) => {
    const [ca, ta] = share(a), [cb, tb] = share(b);
    return cb * ta - ca * tb || byPosition(a, b);
  };
  function sortPairs(key) {
    keepInView(() => {
      for (const list of [pairs, rows]) {
        const items = Array.from(list.children).sort(key === "share" ? byShare : byPosition);
        for (const item of items) list.appendChild(item);
      }
    });
    for (const k of ["position", "share"])
      document.getElementById("sort-" + k).setAttribute("aria-pressed", String(k === key));
  }
  function filter(box, name) {
    box.addEventListener("change", () => keepInView(() => {
      if (box.checked) body.dataset[name] = "1";
      else delete body.dataset[name];
    }));
  }

  for (const b of controls.querySelectorAll("[data-view-button]"))
    b.addEventListener("click", () => setView(b.dataset.viewButton));
  document.getElementById("zoom-in").addEventListener("click", () => keepInView(() => setZoom(zoom + 1, true)));
  document.getElementById("zoom-out").addEventListener("click", () => keepInView(() => setZoom(zoom - 1, true)));
  document.getElementById("sort-position").addEventListener("click", () => sortPairs("position"));
  document.getElementById("sort-share").addEventListener("click", () => sortPairs("share"));
  filter(document.getElementById("only-changed"), "onlyChanged");
  const differing = document.getElementById("only-differing");
  if (differing) filter(differing, "onlyDiffering");
  for (const input of sliders) input.addEventListener("input", () => setSlider(Number(input.value)));

  document.addEventListener("keydown", event => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const key = event.key, onSlider = event.target instanceof HTMLInputElement && event.target.type === "range";
    if (key >= "1" && key <= "5" && key.length === 1) setView(views[Number(key) - 1]);
    else if (key === "+" || key === "=") keepInView(() => setZoom(zoom + 1, true));
    else if (key === "-" || key === "_") keepInView(() => setZoom(zoom - 1, true));
    else if (key === "j" || key === "k") step(key === "j" ? 1 : -1);
    // Left and right step through the pairs unless they would scroll the
    // page sideways or move a slider.
    else if ((key === "ArrowRight" || key === "ArrowLeft") && !onSlider && root.scrollWidth <= root.clientWidth)
      step(key === "ArrowRight" ? 1 : -1);
    else if (key === " " && body.dataset.view === "blink") stepBlink();
    else return;
    event.preventDefault();
  });
  // A focused button would take the space bar's key-up for a click.
  document.addEventListener("keyup", event => {
    if (event.key === " " && body.dataset.view === "blink") event.preventDefault();
  });
  let scrolled = false;
  addEventListener("scroll", () => {
    if (scrolled) return;
    scrolled = true;
    requestAnimationFrame(() => {
      scrolled = false;
      showAddress(currentFigure());
    });
  }, { passive: true });
  addEventListener("hashchange", openAddress);
  addEventListener("resize", () => {
    root.style.setProperty("--header", controls.offsetHeight + kTopGap + "px");
    if (!zoomChosen) keepInView(() => setZoom(fitZoom(body.dataset.view), false));
  });

  history.scrollRestoration = "manual";
  root.style.setProperty("--header", controls.offsetHeight + kTopGap + "px");
  setSlider(50);
  setView("2up");
  openAddress();
  body.dataset.ready = "1";
})();
)SCRIPT";

}  // namespace

std::string reviewPage(const std::string &sourceName, const std::string &targetName,
                       const std::string &proof, const std::vector<ReviewEntry> &entries,
                       const std::vector<int> &missing) {
  std::vector<PairChange> changes;
  for (const ReviewEntry &entry : entries) changes.push_back(entry.change);
  bool anyDiffers = std::any_of(entries.begin(), entries.end(),
                                [](const ReviewEntry &entry) { return entry.differs; });
  std::string source = escapeHtml(sourceName), target = escapeHtml(targetName);
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                     escapeHtml("pelview: " + sourceName + " and " + targetName) +
                     "</title>\n<style>" + kPageStyle + "</style>\n</head>\n<body data-view=\"2up\">\n";
  page += R"(<header id="controls">
<span>View: <button data-view-button="2up" aria-pressed="true">2-up</button>
<button data-view-button="swipe">Swipe</button>
<button data-view-button="onion">Onion skin</button>
<button data-view-button="blink">Blink</button>
<button data-view-button="diff">Difference</button></span>
<span>Zoom: <button id="zoom-out">&minus;</button><output id="zoom">1&times;</output>
<button id="zoom-in">+</button></span>
<span>Sort: <button id="sort-position" aria-pressed="true">by position</button>
<button id="sort-share" aria-pressed="false">by share changed</button></span>
<span>Show: <label><input type="checkbox" id="only-changed"> changed only</label>)";
  if (anyDiffers)
    page += "\n<label><input type=\"checkbox\" id=\"only-differing\"> differing only</label>";
  page += "</span>\n</header>\n<section id=\"overview\">\n<h1>" + source + " &rarr; " + target +
          "</h1>\n<p>" + escapeHtml(changeSummary(changes)) + "</p>\n<p id=\"proof\">" +
          escapeHtml(proof) + R"(</p>
<p>Changed: source pixels whose colour differs from the target pixel they became (x div 2, y).
The difference view draws unchanged pixels dimmed and changed pixels bright, in the colour the
target gave them.  Swipe shows the target left of the slider and the source right of it; onion
skin lays the target over the source, the slider setting its opacity.</p>
<p>Keys: <kbd>1</kbd> to <kbd>5</kbd> the views, <kbd>+</kbd> and <kbd>-</kbd> the zoom,
<kbd>j</kbd> and <kbd>k</kbd> (or <kbd>&rarr;</kbd> and <kbd>&larr;</kbd>) the next and the
previous pair, <kbd>space</kbd> in Blink view stops the blinking and steps it, <kbd>4</kbd>
starts it again.</p>
<div id="table-box"><table id="pair-table">
<thead><tr><th>picture</th><th>source</th><th>packed</th><th>changed</th><th>share</th><th>differs</th><th>missing</th></tr></thead>
<tbody>
)";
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
  for (const Item &item : items) {
    if (item.entry != nullptr) {
      page += tableRow(*item.entry);
      continue;
    }
    std::string number = threeDigits(item.position);
    page += "<tr" + sortAttributes(item.position, none, false, true) + "><td><a href=\"#pair-" +
            number + "\">" + number +
            "</a></td><td></td><td></td><td></td><td></td><td></td><td>not in " + target +
            "</td></tr>\n";
  }
  page += "</tbody>\n</table></div>\n</section>\n<main id=\"pairs\">\n";
  for (const Item &item : items)
    page += item.entry != nullptr
                ? pairFigure(*item.entry)
                : "<figure id=\"pair-" + threeDigits(item.position) + "\"" +
                      sortAttributes(item.position, none, false, true) + ">\n<figcaption>picture " +
                      std::to_string(item.position) + "</figcaption>\n<p class=\"empty\">in " +
                      source + ", not in " + target + "</p>\n</figure>\n";
  page += std::string("</main>\n<script>") + kPageScript + "</script>\n</body>\n</html>\n";
  return page;
}

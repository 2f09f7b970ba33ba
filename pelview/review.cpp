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
//   proof line      "pelmor's conversion (start S[, tovel]): all N pictures
//                   match", or "...: K of N pictures match; edited: NNN
//                   NNN ...": which pairs hold exactly the header and body
//                   bytes that pelmor's own walk and pipeline make of the
//                   source, under the edge-fix setting that leaves fewer
//                   pairs differing (none on a tie)
//
// The difference picture draws an unchanged pixel in its colour dimmed to
// a quarter and a changed one in the target's colour raised to the upper
// half of every channel (see pelview.h), so that the two sets of colours
// never meet whatever the palette.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pelview.h"

namespace {

constexpr int kDimDivisor = 4;        // unchanged: v div 4, 0..63
constexpr int kRaisedBase = 128;      // changed: 128 + v div 2, 128..255
constexpr int kRaisedDivisor = 2;

// Pictures up to this wide are drawn larger on the page, by a whole factor.
constexpr int kPageWidth = 1280;
constexpr int kMaxPageScale = 3;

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

int pageScale(int width) {
  if (width <= 0) return 1;
  return std::clamp(kPageWidth / 2 / width, 1, kMaxPageScale);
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

bool convertSource(ByteReader &in, long long inputSize, int startNumber, bool tovel,
                   Conversion *conversion, std::string *error) {
  conversion->startNumber = startNumber;
  conversion->tovel = tovel;
  conversion->records.assign(kIndexEntries, {});
  conversion->converted.assign(kIndexEntries, false);
  auto walk = std::make_unique<ArchiveWalk>();
  auto out = std::make_unique<ByteWriter>();
  bool ready = seekReader(in, 0) && beginWalk(*walk, in, inputSize, startNumber) == kWalkReady &&
               (startNumber == 0 || passLeadingBlock(*walk, nullptr));
  WalkStep step = ready ? kWalkPicture : kWalkFault;
  while (ready && (step = nextPicture(*walk)) == kWalkPicture) {
    int k = walk->position;
    openWriter(*out, appendToVector, &conversion->records[static_cast<std::size_t>(k)]);
    if (!convertPicture(*walk, *out, edgeFixApplies(k, tovel))) {
      step = kWalkFault;
      break;
    }
    flushWriter(*out);
    conversion->converted[static_cast<std::size_t>(k)] = true;
  }
  if (step != kWalkFault) return true;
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
  auto edited = [&target](const Conversion &conversion) {
    std::vector<int> positions;
    for (const StoredPicture &picture : target) {
      auto k = static_cast<std::size_t>(picture.position);
      if (conversion.converted[k] && conversion.records[k] != picture.bytes)
        positions.push_back(picture.position);
    }
    return positions;
  };
  std::vector<int> withoutFix = edited(plain), withFix = edited(fixed);
  bool tovel = withFix.size() < withoutFix.size();
  return {plain.startNumber, tovel, pairs, tovel ? withFix : withoutFix};
}

std::string proofLine(const Proof &proof) {
  std::string line = "pelmor's conversion (start " + std::to_string(proof.startNumber) +
                     (proof.tovel ? ", tovel" : "") + "): ";
  if (proof.edited.empty()) return line + "all " + std::to_string(proof.pairs) + " pictures match";
  line += std::to_string(proof.pairs - static_cast<int>(proof.edited.size())) + " of " +
          std::to_string(proof.pairs) + " pictures match; edited:";
  for (int position : proof.edited) {
    line += ' ';
    line += threeDigits(position);
  }
  return line;
}

// The page: a header with the sort controls, one figure per pair in index
// order (data-position, data-changed, data-total for the sorting), and a
// viewer that shows a clicked picture as large as the window allows, by a
// whole factor.  Everything but the pictures is inside the file.
std::string reviewPage(const std::string &sourceName, const std::string &targetName,
                       const std::string &proof, const std::vector<ReviewEntry> &entries,
                       const std::vector<int> &missing) {
  std::vector<PairChange> changes;
  for (const ReviewEntry &entry : entries) changes.push_back(entry.change);
  std::string title = "pelview: " + sourceName + " and " + targetName;
  std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>)" + escapeHtml(title) + R"(</title>
<style>
body { margin: 0; padding: 16px; background: #404040; color: #f0f0f0;
       font: 15px/1.45 "DejaVu Sans Mono", monospace; }
header { position: sticky; top: 0; z-index: 1; background: #404040; padding-bottom: 8px;
         border-bottom: 1px solid #202020; margin-bottom: 16px; }
h1 { font-size: 18px; margin: 0 0 4px; }
p { margin: 4px 0; }
button { font: inherit; background: #202020; color: #f0f0f0; border: 1px solid #808080;
         padding: 2px 10px; cursor: pointer; }
button[aria-pressed="true"] { background: #f0f0f0; color: #202020; }
#pairs { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
figure { margin: 0; padding: 8px; background: #303030; border: 1px solid #000; }
figcaption { margin-bottom: 6px; }
.changed { color: #ffd080; }
.edited { color: #80d0ff; font-weight: bold; }
figure[data-edited] { border: 2px solid #80d0ff; }
.images { display: flex; gap: 12px; align-items: flex-start; flex-wrap: wrap; }
.images div { font-size: 13px; color: #c0c0c0; }
img { display: block; image-rendering: pixelated; cursor: zoom-in; }
.empty { color: #c0c0c0; font-style: italic; }
#viewer { position: fixed; inset: 0; z-index: 2; display: none; align-items: center;
          justify-content: center; background: rgba(0, 0, 0, 0.88); cursor: zoom-out; }
#viewer.open { display: flex; }
#viewer img { cursor: zoom-out; }
</style>
</head>
<body>
<header>
<h1>)" + escapeHtml(sourceName) + " &rarr; " + escapeHtml(targetName) + R"(</h1>
<p>)" + escapeHtml(changeSummary(changes)) + R"(</p>
<p id="proof">)" + escapeHtml(proof) + R"(</p>
<p>Changed: source pixels whose colour differs from the target pixel they became (x div 2, y).
The difference pictures draw unchanged pixels dimmed and changed pixels bright, in the colour
the target gave them. Click a picture to see it larger.</p>
<p>Sort: <button id="sort-position" aria-pressed="true">by position</button>
<button id="sort-share" aria-pressed="false">by share changed</button></p>
</header>
<main id="pairs">
)";
  for (const ReviewEntry &entry : entries) {
    const ArchiveRecord &s = *entry.source, &t = *entry.target;
    const PairChange &c = entry.change;
    std::string number = threeDigits(c.position);
    page += "<figure id=\"pair-" + number + "\" data-position=\"" + std::to_string(c.position) +
            "\" data-changed=\"" + std::to_string(c.changed) + "\" data-total=\"" +
            std::to_string(c.total) + "\"" + (entry.edited ? " data-edited=\"1\"" : "") +
            ">\n<figcaption>picture " + std::to_string(c.position) +
            " at " + std::to_string(s.x) + "," + std::to_string(s.y) + ": " +
            std::to_string(s.width) + "x" + std::to_string(s.height) + ", packed " +
            std::to_string(t.width) + "x" + std::to_string(t.height) +
            "<br><span class=\"changed\">changed " + std::to_string(c.changed) + " of " +
            std::to_string(c.total) + " pixels (" + shareText(c.changed, c.total) +
            "%)</span>" +
            (entry.edited ? "<br><span class=\"edited\">edited: not pelmor's conversion</span>"
                          : "") +
            "</figcaption>\n";
    if (!entry.drawn) {
      page += "<p class=\"empty\">no pixels: nothing to draw</p>\n</figure>\n";
      continue;
    }
    auto image = [](const std::string &file, int width, int height, const std::string &alt) {
      int scale = pageScale(width);
      return "<img src=\"" + file + "\" width=\"" + std::to_string(scale * width) +
             "\" height=\"" + std::to_string(scale * height) + "\" alt=\"" + alt + "\">";
    };
    page += "<div class=\"images\">\n<div>" +
            image("pair-" + number + ".png", entry.pairWidth, entry.pairHeight,
                  "picture " + std::to_string(c.position) + ": source and target") +
            "</div>\n";
    if (entry.diffWidth > 0)
      page += "<div>" +
              image("diff-" + number + ".png", entry.diffWidth, entry.diffHeight,
                    "picture " + std::to_string(c.position) + ": changed pixels") +
              "changed pixels bright</div>\n";
    page += "</div>\n</figure>\n";
  }
  // A source picture the target lacks has a figure of its own, with nothing
  // changed, so that it sorts by its position among the pairs.
  for (int position : missing)
    page += "<figure id=\"only-" + threeDigits(position) + "\" data-position=\"" +
            std::to_string(position) +
            "\" data-changed=\"0\" data-total=\"0\" data-missing=\"1\">\n<figcaption>picture " +
            std::to_string(position) + "</figcaption>\n<p class=\"empty\">in " +
            escapeHtml(sourceName) + ", not in " + escapeHtml(targetName) + "</p>\n</figure>\n";
  page += R"(</main>
<div id="viewer"><img alt="enlarged picture"></div>
<script>
"use strict";
(function () {
  const pairs = document.getElementById("pairs");
  const buttons = { position: document.getElementById("sort-position"),
                    share: document.getElementById("sort-share") };
  const position = f => Number(f.dataset.position);
  // The share of a picture of no pixels is 0 of 1; shares compare exactly.
  const share = f => [Number(f.dataset.changed), Math.max(1, Number(f.dataset.total))];
  const byPosition = (a, b) => position(a) - position(b);
  const byShare = (a, b) => {
    const [ca, ta] = share(a), [cb, tb] = share(b);
    return cb * ta - ca * tb || byPosition(a, b);
  };
  function sortPairs(key) {
    const figures = Array.from(pairs.children);
    figures.sort(key === "share" ? byShare : byPosition);
    for (const f of figures) pairs.appendChild(f);
    for (const k in buttons) buttons[k].setAttribute("aria-pressed", String(k === key));
  }
  buttons.position.addEventListener("click", () => sortPairs("position"));
  buttons.share.addEventListener("click", () => sortPairs("share"));

  const viewer = document.getElementById("viewer");
  const large = viewer.querySelector("img");
  pairs.addEventListener("click", event => {
    const img = event.target.closest("img");
    if (!img) return;
    const w = img.naturalWidth, h = img.naturalHeight;
    const scale = Math.max(1, Math.floor(Math.min(0.96 * innerWidth / w, 0.96 * innerHeight / h)));
    large.src = img.src;
    large.alt = img.alt;
    large.width = scale * w;
    large.height = scale * h;
    viewer.classList.add("open");
  });
  viewer.addEventListener("click", () => viewer.classList.remove("open"));
  document.addEventListener("keydown", event => {
    if (event.key === "Escape") viewer.classList.remove("open");
  });
})();
</script>
</body>
</html>
)";
  return page;
}

// Benchmarks of the picture stages on full-size pictures (80 bytes by 200
// lines), row by row as the driver runs them, each on the content that drives
// it hardest one way or the other.  Every benchmark counts the 640 x 200
// source pixels of one picture as its items, the encoder too (it sees 320 x
// 200 halved pixels of them), so that the items per second of any stage, or
// of all of them together, turn straight into time per source pixel and the
// stage figures add up.
//
// The decoder reads its body through a ByteReader over memory and the
// encoders write through a ByteWriter into a sink that drops the bytes: the
// same inline byte calls as on the files of a run, without the system calls.
// The whole pipeline is the library's convertPicture, over the walk of an
// archive in memory, as the driver calls it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fixture.h"
#include "pelmor.h"
#include "target_archive.h"

namespace {

constexpr int kByteWidth = kMaxByteColumns;  // full size: 80 bytes
constexpr int kLines = kGridRows;            // by 200 lines
constexpr int kWidth = kPixelsPerByte * kByteWidth;
constexpr int kHalfWidth = kWidth / 2;
constexpr std::int64_t kSourcePixels = std::int64_t{kWidth} * kLines;

// Pattern kinds of drawPattern used here by name.
constexpr int kBlocks = 0;
constexpr int kStripes = 2;
constexpr int kNoise = 6;
constexpr int kPatternKinds = 12;

// The first pictures of the maximal archive (tools/make_max_archive.cpp):
// picture k shows pattern k mod 12 with seed k + 1.
constexpr int kMixPictures = kPatternKinds;

// Row bands of textures for the reduction: alternations, four-pixel
// textures, 8 next to 12 for the edge fix, checkerboard, hatching, grid lines.
constexpr int kTextureKinds[] = {1, 3, 5, 11, 2, 4, 8, 9};
constexpr int kTextureBands = sizeof kTextureKinds / sizeof kTextureKinds[0];

// The driver's buffers, as static and as large as there.
PlaneTable gTable;
ByteReader gIn;
ByteWriter gOut;
ArchiveWalk gWalk;
std::uint8_t gSourceRow[kMaxSourceColumns];
std::uint8_t gHalfRow[kMaxTargetColumns];

bool dropBytes(void *, const std::uint8_t *, std::size_t) { return true; }

void countSourcePixels(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations() * kSourcePixels);
  // The same figure as items per second, inverted: shown as time per pixel.
  state.counters["per_px"] = benchmark::Counter(
      static_cast<double>(kSourcePixels),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Bytes patternPicture(int kind, unsigned seed) {
  Bytes picture = blankFullGrid();
  drawPattern(picture.data(), kByteWidth, kLines, kind, seed);
  return picture;
}

Bytes texturedPicture() {
  Bytes picture = blankFullGrid();
  int bandLines = kLines / kTextureBands;
  for (int band = 0; band < kTextureBands; band++) {
    Bytes texture = patternPicture(kTextureKinds[band], static_cast<unsigned>(band + 1));
    std::size_t from = pixelAt(0, band * bandLines, kWidth);
    std::size_t to = pixelAt(0, (band + 1) * bandLines, kWidth);
    std::copy(texture.begin() + static_cast<long>(from), texture.begin() + static_cast<long>(to),
              picture.begin() + static_cast<long>(from));
  }
  return picture;
}

// A source picture and its coded body.
struct Source {
  Bytes picture;
  Bytes body;
};

Source makeSource(int kind, unsigned seed) {
  Source source{patternPicture(kind, seed), {}};
  source.body = sourceBody(source.picture.data(), kByteWidth, kLines);
  return source;
}

// Decodes the body once and compares every row and the bytes read, so that
// a benchmark only times a decoder that does the full job.
bool decodesRight(const Source &source) {
  DecodedBody decoded =
      decodeBody(source.body.data(), source.body.size(), kByteWidth, kLines, gTable);
  return decoded.rows == kLines && decoded.used == source.body.size() &&
         decoded.picture == source.picture;
}

// The content of the maximal archive: its first twelve pictures, one of each
// pattern kind.
std::vector<Source> mixSources() {
  std::vector<Source> sources;
  for (int k = 0; k < kMixPictures; k++)
    sources.push_back(makeSource(k % kPatternKinds, static_cast<unsigned>(k + 1)));
  return sources;
}

// ---- Decoder ------------------------------------------------------------------

void Decode(benchmark::State &state, int kind) {
  Source source = makeSource(kind, 1);
  if (!decodesRight(source)) {
    state.SkipWithError("the body does not decode to its picture");
    return;
  }
  for (auto _ : state) {
    openMemoryReader(gIn, source.body.data(), source.body.size());
    for (int y = 0; y < kLines; y++) decodeSourceRow(gIn, kByteWidth, y, gTable);
    benchmark::ClobberMemory();
  }
  countSourcePixels(state);
  state.counters["body_bytes"] = static_cast<double>(source.body.size());
}
BENCHMARK_CAPTURE(Decode, noise_literals, kNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, stripes_runs, kStripes)->Unit(benchmark::kMicrosecond);

// The maximal archive's mix, one picture a pass, round and round: the mean
// time of its pictures, whose codes are each of the others' but noise's.
void DecodeMix(benchmark::State &state) {
  const std::vector<Source> sources = mixSources();
  for (const Source &source : sources)
    if (!decodesRight(source)) {
      state.SkipWithError("a body does not decode to its picture");
      return;
    }
  std::size_t k = 0;
  for (auto _ : state) {
    const Bytes &body = sources[k].body;
    openMemoryReader(gIn, body.data(), body.size());
    for (int y = 0; y < kLines; y++) decodeSourceRow(gIn, kByteWidth, y, gTable);
    benchmark::ClobberMemory();
    k = k + 1 == sources.size() ? 0 : k + 1;
  }
  countSourcePixels(state);
}
BENCHMARK(DecodeMix)->Name("Decode/archive_mix")->Unit(benchmark::kMicrosecond);

void Expand(benchmark::State &state) {
  Source source = makeSource(kNoise, 1);
  if (!decodesRight(source)) {
    state.SkipWithError("the body does not decode to its picture");
    return;
  }
  for (auto _ : state) {
    for (int y = 0; y < kLines; y++) {
      expandRow(gTable, kByteWidth, y, gSourceRow);
      benchmark::DoNotOptimize(gSourceRow);
    }
  }
  countSourcePixels(state);
}
BENCHMARK(Expand)->Unit(benchmark::kMicrosecond);

// The planar encoder, which pelview replace runs on an edited source
// picture: it splits every row into its planes and finds the shortest codes
// of each plane row.  Noise is coded almost all as literals and short runs
// of one; stripes have long runs, plane copies and reference runs to weigh.
void PlanarEncode(benchmark::State &state, int kind) {
  Source source = makeSource(kind, 1);
  if (!decodesRight(source)) {
    state.SkipWithError("the body does not decode to its picture");
    return;
  }
  openWriter(gOut, dropBytes, nullptr);
  for (auto _ : state) {
    encodeSourcePicture(gOut, source.picture.data(), kByteWidth, kLines, gTable);
    benchmark::ClobberMemory();
  }
  countSourcePixels(state);
  state.counters["body_bytes"] = static_cast<double>(source.body.size());
}
BENCHMARK_CAPTURE(PlanarEncode, noise, kNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PlanarEncode, stripes, kStripes)->Unit(benchmark::kMicrosecond);

// ---- Reduction ----------------------------------------------------------------

// The textures split into a plane table, as the decoder leaves them.
void splitTextures(PlaneTable table) {
  Bytes source = texturedPicture();
  for (int y = 0; y < kLines; y++) splitRow(source.data() + pixelAt(0, y, kWidth), kByteWidth, y, table);
}

// The converter's halving, from the planes, in the widest lanes the
// processor has.
void Halve(benchmark::State &state, bool edgeFix) {
  splitTextures(gTable);
  for (auto _ : state) {
    for (int y = 0; y < kLines; y++) {
      halvePlaneRow(gTable, kByteWidth, y, gHalfRow, edgeFix);
      benchmark::DoNotOptimize(gHalfRow);
    }
  }
  countSourcePixels(state);
}
BENCHMARK_CAPTURE(Halve, textures, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Halve, textures_edge_fix, true)->Unit(benchmark::kMicrosecond);

// The halving's plain statement over colours, for comparison.
void HalvePlain(benchmark::State &state) {
  Bytes source = texturedPicture();
  for (auto _ : state) {
    for (int y = 0; y < kLines; y++) {
      halveRow(source.data() + pixelAt(0, y, kWidth), kWidth, gHalfRow, false);
      benchmark::DoNotOptimize(gHalfRow);
    }
  }
  countSourcePixels(state);
}
BENCHMARK(HalvePlain)->Name("Halve/textures_plain")->Unit(benchmark::kMicrosecond);

// Halving and packing in one step, as convertPicture takes them.
void HalveAndPack(benchmark::State &state) {
  splitTextures(gTable);
  openWriter(gOut, dropBytes, nullptr);
  for (auto _ : state)
    for (int y = 0; y < kLines; y++) halveAndPackRow(gOut, gTable, kByteWidth, y, false);
  countSourcePixels(state);
}
BENCHMARK(HalveAndPack)->Name("HalveAndPack/textures")->Unit(benchmark::kMicrosecond);

// ---- Encoder ------------------------------------------------------------------

// The encoder gets the reduction of a full-width pattern, as in a run: noise
// stays noise, colour blocks 8 pixels wide become runs of 4, the shortest
// run code.  packPicture writes its 8 header bytes and then every row.
void Encode(benchmark::State &state, int kind) {
  Bytes source = patternPicture(kind, 1);
  Bytes half = halvePicture(source.data(), kWidth, kLines, false);
  openWriter(gOut, dropBytes, nullptr);
  for (auto _ : state) packPicture(gOut, {0, 0, kHalfWidth, kLines}, half.data());
  countSourcePixels(state);
  state.counters["body_bytes"] =
      static_cast<double>(packToBytes(half.data(), kHalfWidth, kLines).size());
}
BENCHMARK_CAPTURE(Encode, noise, kNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Encode, block_runs, kBlocks)->Unit(benchmark::kMicrosecond);

// ---- All stages ------------------------------------------------------------------

// Starts the walk over the archive again, at its first picture.
bool restartWalk(const Bytes &archive) {
  openMemoryReader(gIn, archive.data(), archive.size());
  return beginWalk(gWalk, gIn, static_cast<long long>(archive.size()), 0) == kWalkReady &&
         nextPicture(gWalk) == kWalkPicture;
}

// One picture per pass, as the driver does it: convertPicture decodes,
// halves without the edge fix and encodes each row before the next.  The pictures are those of an archive of `sources`, walked round
// and round; the plane table carries over from picture to picture as in a
// run.
void runAllStages(benchmark::State &state, const std::vector<Source> &sources) {
  std::vector<Bytes> records;
  for (const Source &source : sources) {
    if (!decodesRight(source)) {
      state.SkipWithError("a body does not decode to its picture");
      return;
    }
    records.push_back(sourceRecord(kScreenBase, kByteWidth, kLines, source.body));
  }
  const Bytes archive = layoutArchive(records);
  openWriter(gOut, dropBytes, nullptr);
  bool walking = restartWalk(archive);
  for (std::size_t k = 0; walking && k < sources.size(); k++)
    walking = convertPicture(gWalk, gOut, false) &&
              (k + 1 == sources.size() || nextPicture(gWalk) == kWalkPicture);
  if (!walking || !restartWalk(archive)) {
    state.SkipWithError("the archive of the pictures does not convert");
    return;
  }
  for (auto _ : state) {
    convertPicture(gWalk, gOut, false);
    if (nextPicture(gWalk) != kWalkPicture) restartWalk(archive);
  }
  countSourcePixels(state);
}

// The content of the maximal archive.
void AllStagesMix(benchmark::State &state) { runAllStages(state, mixSources()); }
BENCHMARK(AllStagesMix)->Name("AllStages/archive_mix")->Unit(benchmark::kMicrosecond);

// The hardest content for every stage at once.
void AllStagesNoise(benchmark::State &state) { runAllStages(state, {makeSource(kNoise, 1)}); }
BENCHMARK(AllStagesNoise)->Name("AllStages/noise")->Unit(benchmark::kMicrosecond);

}  // namespace

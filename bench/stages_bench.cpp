// Benchmarks of the three picture stages on full-size pictures (80 bytes by
// 200 lines), each on the content that drives it hardest one way or the
// other.  Every benchmark counts the 640 x 200 source pixels of one picture
// as its items, the encoder too (it sees 320 x 200 halved pixels of them), so
// that the items per second of any stage, or of all three together, turn
// straight into time per source pixel and the stage figures add up.
//
// The stages run on buffers laid out as the driver's (static, full size) and
// on real file streams, so that the cost of the byte-at-a-time stream calls
// stays in the figures as it is in a run: the decoder reads its body from a
// temporary file, the encoder writes to /dev/null.  Not fmemopen: glibc locks
// such a stream on every fgetc, even in a single-threaded process, which made
// a byte cost about five times what it costs on the file that pelmor reads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "pelmor.h"

namespace {

constexpr int kByteWidth = kMaxByteColumns;  // full size: 80 bytes
constexpr int kLines = kGridRows;            // by 200 lines
constexpr int kWidth = kPixelsPerByte * kByteWidth;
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
std::uint8_t gFullGrid[kSourceGridCells];
std::uint8_t gHalfGrid[kTargetGridCells];
PlaneTable gTable;

void countSourcePixels(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations() * kSourcePixels);
  // The same figure as items per second, inverted: shown as time per pixel.
  state.counters["per_px"] = benchmark::Counter(
      static_cast<double>(kSourcePixels),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Bytes patternGrid(int kind, unsigned seed) {
  Bytes grid = blankFullGrid();
  drawPattern(grid.data(), kByteWidth, kLines, kind, seed);
  return grid;
}

Bytes texturedGrid() {
  Bytes grid = blankFullGrid();
  int bandLines = kLines / kTextureBands;
  for (int band = 0; band < kTextureBands; band++) {
    Bytes texture = patternGrid(kTextureKinds[band], static_cast<unsigned>(band + 1));
    for (int x = 0; x < kWidth; x++)
      for (int y = band * bandLines; y < (band + 1) * bandLines; y++)
        grid[gridCell(x, y)] = texture[gridCell(x, y)];
  }
  return grid;
}

// A coded source body together with the stream that reads it, a temporary
// file holding the body.  The stream is opened once; each pass rewinds it,
// which drops its buffer and clears its end-of-input flag as the driver's
// seek to a record does.
struct SourceStream {
  Bytes grid;  // what the body decodes to
  Bytes body;
  std::FILE *in;
};

bool openSource(SourceStream &source, int kind, unsigned seed) {
  source.grid = patternGrid(kind, seed);
  source.body = encodeSourceBody(source.grid.data(), kByteWidth, kLines);
  source.in = std::tmpfile();
  if (source.in == nullptr) return false;
  return std::fwrite(source.body.data(), 1, source.body.size(), source.in) ==
             source.body.size() &&
         std::fflush(source.in) == 0;
}

// Decodes the body once and compares the whole grid and the bytes read, so
// that a benchmark only times a decoder that does the full job.
bool decodesRight(SourceStream &source) {
  std::rewind(source.in);
  decodeSourcePicture(source.in, kByteWidth, kLines, gFullGrid, gTable);
  long used = std::ftell(source.in);
  return used == static_cast<long>(source.body.size()) && !std::feof(source.in) &&
         std::memcmp(gFullGrid, source.grid.data(), kSourceGridCells) == 0;
}

// A buffered output stream that discards what it is given.
std::FILE *openSink() { return std::fopen("/dev/null", "wb"); }

// The size of the packed body of the half grid, for the report.
long packedSize(ConstColorGrid half) {
  std::FILE *out = std::tmpfile();
  if (out == nullptr) return -1;
  encodePackedPicture(out, half, kMaxTargetColumns, kLines);
  long size = std::ftell(out);
  std::fclose(out);
  return size;
}

// ---- Decoder ------------------------------------------------------------------

void Decode(benchmark::State &state, int kind) {
  SourceStream source{};
  if (!openSource(source, kind, 1))
    state.SkipWithError("cannot write the body to a temporary file");
  else if (!decodesRight(source))
    state.SkipWithError("the body does not decode to its picture");
  if (state.error_occurred()) {
    if (source.in != nullptr) std::fclose(source.in);
    return;
  }
  for (auto _ : state) {
    std::rewind(source.in);
    decodeSourcePicture(source.in, kByteWidth, kLines, gFullGrid, gTable);
    benchmark::ClobberMemory();
  }
  std::fclose(source.in);
  countSourcePixels(state);
  state.counters["body_bytes"] = static_cast<double>(source.body.size());
}
BENCHMARK_CAPTURE(Decode, noise_literals, kNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, stripes_runs, kStripes)->Unit(benchmark::kMicrosecond);

// ---- Reduction ----------------------------------------------------------------

void Halve(benchmark::State &state, int edgeFix) {
  Bytes source = texturedGrid();
  for (auto _ : state) {
    halveWidth(kWidth, kLines, gHalfGrid, source.data(), edgeFix);
    benchmark::ClobberMemory();
  }
  countSourcePixels(state);
}
BENCHMARK_CAPTURE(Halve, textures, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Halve, textures_edge_fix, 1)->Unit(benchmark::kMicrosecond);

// ---- Encoder ------------------------------------------------------------------

// The encoder gets the reduction of a full-width pattern, as in a run: noise
// stays noise, colour blocks 8 pixels wide become runs of 4, the shortest
// run code.
void Encode(benchmark::State &state, int kind) {
  Bytes source = patternGrid(kind, 1);
  Bytes half(kTargetGridCells, kBaseColor);
  halveWidth(kWidth, kLines, half.data(), source.data(), 0);
  std::FILE *out = openSink();
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) encodePackedPicture(out, half.data(), kMaxTargetColumns, kLines);
  std::fclose(out);
  countSourcePixels(state);
  state.counters["body_bytes"] = static_cast<double>(packedSize(half.data()));
}
BENCHMARK_CAPTURE(Encode, noise, kNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Encode, block_runs, kBlocks)->Unit(benchmark::kMicrosecond);

// ---- All three stages -----------------------------------------------------------

// One picture per pass, as the driver does it: decode from its stream, halve
// without the edge fix, encode.  The pictures cycle through `sources`.
void runAllStages(benchmark::State &state, std::vector<SourceStream> &sources) {
  std::FILE *out = openSink();
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    SourceStream &source = sources[next];
    next = next + 1 == sources.size() ? 0 : next + 1;
    std::rewind(source.in);
    decodeSourcePicture(source.in, kByteWidth, kLines, gFullGrid, gTable);
    halveWidth(kWidth, kLines, gHalfGrid, gFullGrid, 0);
    encodePackedPicture(out, gHalfGrid, kMaxTargetColumns, kLines);
  }
  std::fclose(out);
  countSourcePixels(state);
}

void closeSources(std::vector<SourceStream> &sources) {
  for (SourceStream &source : sources)
    if (source.in != nullptr) std::fclose(source.in);
}

// Opens the sources for pictures of the given kinds and seeds and checks
// that each decodes right; false (with the benchmark marked) on a failure.
bool openSources(benchmark::State &state, std::vector<SourceStream> &sources,
                 const std::vector<int> &kinds) {
  sources.resize(kinds.size());  // value-initialised: no stream open yet
  for (std::size_t k = 0; k < kinds.size(); k++) {
    if (!openSource(sources[k], kinds[k], static_cast<unsigned>(k + 1))) {
      state.SkipWithError("cannot write the body to a temporary file");
      return false;
    }
    if (!decodesRight(sources[k])) {
      state.SkipWithError("a body does not decode to its picture");
      return false;
    }
  }
  return true;
}

// The content of the maximal archive: its first twelve pictures, one of each
// pattern kind.
void AllStagesMix(benchmark::State &state) {
  std::vector<int> kinds;
  for (int k = 0; k < kMixPictures; k++) kinds.push_back(k % kPatternKinds);
  std::vector<SourceStream> sources;
  if (openSources(state, sources, kinds)) runAllStages(state, sources);
  closeSources(sources);
}
BENCHMARK(AllStagesMix)->Name("AllStages/archive_mix")->Unit(benchmark::kMicrosecond);

// The hardest content for every stage at once.
void AllStagesNoise(benchmark::State &state) {
  std::vector<SourceStream> sources;
  if (openSources(state, sources, {kNoise})) runAllStages(state, sources);
  closeSources(sources);
}
BENCHMARK(AllStagesNoise)->Name("AllStages/noise")->Unit(benchmark::kMicrosecond);

}  // namespace

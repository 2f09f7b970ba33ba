// A fatal signal at any moment of a multi-threaded `pelview compare`.
//
// compare writes its pair-NNN.png and diff-NNN.png from up to eight worker
// threads, each file as NAME.incomplete-XXXXXX renamed at its end.  The
// signal is taken by the main thread, whose handler removes every pending
// temporary file while the workers go on running; a worker that created its
// file just after that removal would leave it behind.  Only a signal that
// lands in that instant shows it, so the test sends many: the runs get
// SIGINT, SIGTERM, SIGHUP and SIGPIPE in turn, each after a delay drawn
// uniformly from the length of a whole run, and after each run OUTDIR must
// hold
//
//   no name with ".incomplete-" in it          the handler missed a file
//   every PNG whole: the signature at its      a name that holds part of
//   start, the IEND chunk at its end           a picture
//   index.html, if there, ending in </html>
//   nothing else
//
// and the run must have ended by that very signal, or with status 0 when
// it finished first (and then with every file of an uninterrupted run).
// Every other run goes into a folder that a whole compare in other colours
// filled before, so that the run replaces files with other bytes; and after
// each run a compare into its folder, without --force, must take every
// file there for pelview's own and write the whole output: a stopped run
// leaves no file that the next one takes for an edit.
//
// The archive is the maximal one (tools/make_max_archive) cut to its first
// kPictures pictures: enough jobs for all eight workers, and runs short
// enough for a hundred and more of them, a few at a time.  The delays come
// from a fixed seed, so a failure names the run, its signal and its delay.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "process.h"
#include "target_archive.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Microseconds = std::chrono::microseconds;

const std::string kPelmor = PELMOR_PATH, kPelview = PELVIEW_PATH;
const std::string kMakeMaxArchive = MAKE_MAX_ARCHIVE_PATH;

constexpr int kPictures = 16;  // 32 files of pairs and differences: eight workers busy
// Under the sanitizers a run costs several times as much: fewer of them.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 100;
#else
constexpr int kRuns = 240;
#endif
constexpr unsigned kSeed = 20240611;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A PNG ends with its IEND chunk: length 0, the type, and the CRC of the type.
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kPngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr char kPageEnd[] = "</html>\n";
// The manifest of the files compare wrote.
constexpr char kManifest[] = ".pelview-manifest";
constexpr char kManifestStart[] = "pelview-manifest 2\n";
// The default colours in another order: every picture's bytes differ.
constexpr char kOtherColours[] = "--palette=FF0000,0000FF,000000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF";

// The maximal archive less its pictures from `pictures` on: entry
// `pictures` keeps its sector, where the last picture kept ends, the entry
// after it becomes the terminator 00 00 that ends the walk, and the file
// ends where the first picture left out began.
void keepFirstPictures(const std::string &path, int pictures) {
  Bytes archive = readFileBytes(path);
  SectorIndex index = archiveIndex(archive);
  long end = entrySector(index, pictures);
  for (int k = pictures + 1; k < kIndexEntries; k++) setEntrySector(index, k, 0);
  archive.resize(static_cast<std::size_t>(sectorStart(end)));
  std::memcpy(archive.data(), index.bytes, kIndexBytes);
  writeFileBytes(path, archive);
}

bool endsWith(const Bytes &bytes, const std::uint8_t *end, std::size_t size) {
  return bytes.size() >= size &&
         std::equal(end, end + size, bytes.end() - static_cast<std::ptrdiff_t>(size));
}

// What is wrong with what a run left in `folder` (absent when the signal
// came before it was made), one line each.
std::vector<std::string> problemsIn(const std::string &folder) {
  std::vector<std::string> problems;
  if (!fs::exists(folder)) return problems;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find(".incomplete-") != std::string::npos) {
      problems.push_back(name + " was left");
      continue;
    }
    Bytes bytes = readFileBytes(entry.path().string());
    if (name.ends_with(".png")) {
      bool whole = bytes.size() >= sizeof kPngSignature + sizeof kPngEnd &&
                   std::equal(kPngSignature, kPngSignature + sizeof kPngSignature, bytes.begin()) &&
                   endsWith(bytes, kPngEnd, sizeof kPngEnd);
      if (!whole) problems.push_back(name + " is not a whole PNG (" +
                                     std::to_string(bytes.size()) + " bytes)");
    } else if (name.starts_with("source-") && name.ends_with(".js")) {
      std::string text(bytes.begin(), bytes.end());
      if (!text.starts_with("pelviewSource({") || !text.ends_with("\"});"))
        problems.push_back(name + " is not a whole source script");
    } else if (name == "index.html") {
      if (!endsWith(bytes, reinterpret_cast<const std::uint8_t *>(kPageEnd), sizeof kPageEnd - 1))
        problems.push_back("index.html does not end with </html>");
    } else if (name == kManifest) {
      // Written through the safe output module, before each file and at
      // the end: whole or absent.
      std::string text(bytes.begin(), bytes.end());
      if (!text.starts_with(kManifestStart) || !text.ends_with('\n'))
        problems.push_back(name + " is not a whole manifest");
    } else {
      problems.push_back(name + " is not a file that compare writes");
    }
  }
  return problems;
}

std::set<std::string> namesIn(const std::string &folder) {
  std::set<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

struct SignalledRun {
  int signal;
  Microseconds delay;
  ProcessResult result{};
  std::vector<std::string> problems;
};

// Runs compare into `folder`, and with a signal sends it after `delay`
// from the start (to a child that has ended by then it does nothing: the
// child is reaped only afterwards, so its pid cannot have been reused).
ProcessResult compareInto(const std::string &dir, const std::string &folder, int signal,
                          Microseconds delay, const char *colours = nullptr) {
  std::vector<std::string> argv{kPelview, "compare"};
  if (colours != nullptr) argv.push_back(colours);
  argv.insert(argv.end(), {dir + "/max.arc", dir + "/max-target.arc", folder});
  Clock::time_point began = Clock::now();
  RunningProcess child = startProcess(argv, {});
  if (signal != 0) {
    std::this_thread::sleep_until(began + delay);
    kill(child.pid, signal);
  }
  return finishProcess(child);
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
  }
  return std::to_string(signal);
}

TEST(PelviewSignals, ASignalAtAnyMomentOfCompareLeavesOnlyWholeFiles) {
  std::string dir = makeTempDir("signal");
  ProcessResult made = runProcess({kMakeMaxArchive, dir + "/max.arc"});
  ASSERT_EQ(made.status, 0) << made.err;
  keepFirstPictures(dir + "/max.arc", kPictures);
  ProcessResult converted = runProcess({kPelmor, "0", dir + "/max.arc", dir + "/max-target.arc"});
  ASSERT_EQ(converted.status, 0) << converted.err;

  // Several children at once, and so several at once in the measured runs,
  // so that a delay falls within a run as long as the interrupted ones are.
  unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned lanes = std::clamp(hardware / 2, 2u, 8u);

  // Uninterrupted runs: what a whole run writes, and how long it takes.
  std::vector<ProcessResult> whole(lanes);
  std::vector<Microseconds> took(lanes);
  {
    std::vector<std::thread> threads;
    for (unsigned lane = 0; lane < lanes; lane++)
      threads.emplace_back([&, lane] {
        Clock::time_point began = Clock::now();
        whole[lane] = compareInto(dir, dir + "/whole-" + std::to_string(lane), 0, {});
        took[lane] = std::chrono::duration_cast<Microseconds>(Clock::now() - began);
      });
    for (std::thread &thread : threads) thread.join();
  }
  for (unsigned lane = 0; lane < lanes; lane++) {
    ASSERT_EQ(whole[lane].status, 0) << whole[lane].err;
    std::vector<std::string> problems = problemsIn(dir + "/whole-" + std::to_string(lane));
    ASSERT_TRUE(problems.empty()) << "an uninterrupted run: " << problems.front();
  }
  const std::set<std::string> written = namesIn(dir + "/whole-0");
  ASSERT_EQ(std::count_if(written.begin(), written.end(),
                          [](const std::string &name) { return name.starts_with("pair-"); }),
            kPictures);
  std::sort(took.begin(), took.end());
  const Microseconds length = took[lanes / 2];

  std::mt19937 random(kSeed);
  std::uniform_int_distribution<long> within(0, length.count());
  std::vector<SignalledRun> runs;
  for (int i = 0; i < kRuns; i++)
    runs.push_back({kSignals[i % 4], Microseconds(within(random)), {}, {}});

  std::vector<std::thread> threads;
  for (unsigned lane = 0; lane < lanes; lane++)
    threads.emplace_back([&, lane] {
      for (std::size_t i = lane; i < runs.size(); i += lanes) {
        SignalledRun &run = runs[i];
        std::string folder = dir + "/run-" + std::to_string(i);
        if (i % 2 == 1) {
          ProcessResult filled = compareInto(dir, folder, 0, {}, kOtherColours);
          if (filled.status != 0) run.problems.push_back("the run before it: " + filled.err);
        }
        run.result = compareInto(dir, folder, run.signal, run.delay);
        for (const std::string &problem : problemsIn(folder)) run.problems.push_back(problem);
        bool signalled = run.result.status == 128 + run.signal;
        if (!signalled && run.result.status != 0)
          run.problems.push_back("status " + std::to_string(run.result.status) +
                                 ", not the signal's " + std::to_string(128 + run.signal) +
                                 " nor 0: " + run.result.err);
        if (run.result.status == 0 && (!fs::exists(folder) || namesIn(folder) != written))
          run.problems.push_back("status 0, but not every file of a whole run is there");
        ProcessResult next = compareInto(dir, folder, 0, {});
        if (next.status != 0 || !next.err.empty())
          run.problems.push_back("the compare after it: status " + std::to_string(next.status) +
                                 ": " + next.err.substr(0, 300));
        else if (namesIn(folder) != written)
          run.problems.push_back("the compare after it left other files than a whole run");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
      }
    });
  for (std::thread &thread : threads) thread.join();

  int signalled = 0;
  for (std::size_t i = 0; i < runs.size(); i++) {
    const SignalledRun &run = runs[i];
    if (run.result.status == 128 + run.signal) signalled++;
    for (const std::string &problem : run.problems)
      ADD_FAILURE() << "run " << i << " of seed " << kSeed << ": " << signalName(run.signal)
                    << " after " << run.delay.count() << " us of a " << length.count()
                    << " us run: " << problem;
  }
  // Every delay is within the length of a run, so most runs end by their
  // signal; had most finished first (the machine much faster than when the
  // length was measured), the signals would have tested little.
  EXPECT_GE(signalled, kRuns / 4) << "of " << kRuns << " runs, only " << signalled
                                  << " ended by their signal";
}

}  // namespace

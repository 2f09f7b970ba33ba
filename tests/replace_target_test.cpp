// pelview replace on target archives: pictures whose entries name one
// record keep one record, records laid out on whole sectors up to the
// last one an entry can name, and an OUTPUT that cannot be made is named
// with its reason.
#include <string>
#include <vector>

#include "replace_helpers.h"

namespace {

// The example source converted: a leading block and sixteen pictures.
std::string convertedExample(const std::string &dir) {
  std::string target = dir + "/example.arc";
  ProcessResult r =
      runProcess({PELMOR_PATH, "1", SOURCE_DIR "/examples/example.arc", target, "tovel"});
  EXPECT_EQ(r.status, 0) << r.err;
  return target;
}

TEST(ReplaceTarget, PicturesWhoseEntriesNameOneRecordKeepOneRecord) {
  std::string dir = makeTempDir("replace-target-shared");
  Bytes target = readFileBytes(convertedExample(dir));
  // The last picture's entry names the record before it, and the record
  // it named is left over at the end: both pictures read that one record.
  SectorIndex index = archiveIndex(target);
  ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(readArchive(target.data(), target.size(), kTargetArchive, 1, &listing, &error))
      << error;
  int last = listing.records.back().position;
  setEntrySector(index, last, entrySector(index, last - 1));
  std::copy(std::begin(index.bytes), std::end(index.bytes), target.begin());
  writeFileBytes(dir + "/shared.arc", target);

  ProcessResult r = pelview({"render", "--native", dir + "/shared.arc", dir + "/pngs"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> replace{"replace", dir + "/shared.arc", dir + "/again.arc"};
  for (const std::string &png : pngsIn(dir + "/pngs")) replace.push_back(png);
  r = pelview(replace);
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes again = readFileBytes(dir + "/again.arc");
  EXPECT_EQ(entrySector(archiveIndex(again), last), entrySector(archiveIndex(again), last - 1));
  EXPECT_TRUE(again == target) << "not byte for byte";

  // Both given the same new pixels, they still share one record; one of
  // them alone gets a record of its own, and the other keeps its pixels.
  const ArchiveRecord &shared = listing.records[listing.records.size() - 2];
  Bytes pixels = shared.pixels;
  pixels[0] = pixels[0] == 15 ? 8 : 15;
  char name[2][32];
  for (int i = 0; i < 2; i++) {
    std::snprintf(name[i], sizeof name[i], "/picture-%03d.png", last - 1 + i);
    writePicturePng(dir + name[i], pixels, shared.width, shared.height);
  }
  struct Case {
    std::vector<std::string> pngs;
    bool oneRecord;
  } cases[] = {{{dir + name[0], dir + name[1]}, true}, {{dir + name[1]}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pngs.size());
    std::vector<std::string> args{"replace", dir + "/shared.arc", dir + "/edited.arc"};
    args.insert(args.end(), c.pngs.begin(), c.pngs.end());
    r = pelview(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes edited = readFileBytes(dir + "/edited.arc");
    SectorIndex now = archiveIndex(edited);
    EXPECT_EQ(entrySector(now, last) == entrySector(now, last - 1), c.oneRecord);
    ArchiveListing after;
    ASSERT_TRUE(readArchive(edited.data(), edited.size(), kTargetArchive, 1, &after, &error))
        << error;
    ASSERT_EQ(after.records.size(), listing.records.size());
    EXPECT_TRUE(after.records.back().pixels == pixels);
    EXPECT_TRUE(after.records[after.records.size() - 2].pixels ==
                (c.oneRecord ? pixels : shared.pixels));
  }
}

// Every picture of `archive` rendered natively and given back unchanged;
// the new archive's bytes, or none when replace failed.
Bytes replacedByItsOwnPngs(const std::string &dir, const std::string &name, const Bytes &archive,
                           ProcessResult *run) {
  std::string path = dir + "/" + name + ".arc", pngs = dir + "/" + name + "-pngs";
  writeFileBytes(path, archive);
  ProcessResult r = pelview({"render", "--native", path, pngs});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> replace{"replace", path, dir + "/" + name + "-again.arc"};
  for (const std::string &png : pngsIn(pngs)) replace.push_back(png);
  *run = pelview(replace);
  return fileExists(replace[2]) ? readFileBytes(replace[2]) : Bytes{};
}

// Each record is laid out from the next free sector, the bytes in between
// and to the last sector's end zero, up to the last sector an entry can
// name.
TEST(ReplaceTarget, LaysOutEveryRecordOnWholeSectorsUpToTheLastOne) {
  std::string dir = makeTempDir("replace-target-layout");
  Bytes target = readFileBytes(convertedExample(dir));
  ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(readArchive(target.data(), target.size(), kTargetArchive, 1, &listing, &error))
      << error;
  const ArchiveRecord &last = listing.records.back(),
                      &before = listing.records[listing.records.size() - 2];
  ASSERT_EQ(sectorStart(last.sector), static_cast<long long>(target.size()) - kSectorSize);
  auto recordEnd = [](const ArchiveRecord &record) {
    return static_cast<std::size_t>(sectorStart(record.sector) + kPackedHeaderSize) +
           record.bodyLength;
  };
  auto withEntry = [](Bytes archive, int k, long sector) {
    SectorIndex index = archiveIndex(archive);
    setEntrySector(index, k, sector);
    std::copy(std::begin(index.bytes), std::end(index.bytes), archive.begin());
    return archive;
  };
  // The last record cut short of its sector's end.
  Bytes cutShort(target.begin(), target.begin() + static_cast<long>(recordEnd(last)));
  // The last two records swapped on disk, the one now last cut short.
  Bytes swapped(target.begin(), target.begin() + sectorStart(before.sector));
  swapped.insert(swapped.end(), target.begin() + sectorStart(last.sector), target.end());
  swapped.insert(swapped.end(), target.begin() + sectorStart(before.sector),
                 target.begin() + static_cast<long>(recordEnd(before)));
  swapped = withEntry(swapped, before.position, before.sector + 1);
  swapped = withEntry(swapped, last.position, before.sector);
  // The last record at sector 65535, zeros before it.
  Bytes farOut(target.begin(), target.begin() + sectorStart(last.sector));
  farOut.resize(static_cast<std::size_t>(sectorStart(kMaxSectorNumber)), 0);
  farOut.insert(farOut.end(), target.begin() + sectorStart(last.sector), target.end());
  farOut = withEntry(farOut, last.position, kMaxSectorNumber);
  struct Case {
    const char *shows;
    Bytes archive, expected;
  } cases[] = {{"the last record cut short", cutShort, target},
               {"records out of disk order, the last on disk cut short", swapped, target},
               {"a record at the last sector", farOut, farOut}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shows);
    ProcessResult r;
    Bytes again = replacedByItsOwnPngs(dir, "case" + std::to_string(n++), c.archive, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(again == c.expected) << again.size() << " bytes, not " << c.expected.size();
  }

  // A first picture that grows would move the last past that sector.
  std::string path = dir + "/far.arc";
  writeFileBytes(path, farOut);
  ASSERT_EQ(pelview({"render", "--native", path, dir + "/far-pngs"}).status, 0);
  const ArchiveRecord &first = listing.records[1];
  Bytes noise(static_cast<std::size_t>(first.width * first.height));
  for (std::size_t i = 0; i < noise.size(); i++)
    noise[i] = static_cast<std::uint8_t>(kBaseColor + (i * 7 + i / 5) % 8);
  writePicturePng(dir + "/picture-001.png", noise, first.width, first.height);
  ProcessResult r = pelview({"replace", path, dir + "/far-again.arc", dir + "/picture-001.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("record " + std::to_string(last.position) + " would begin at sector 6"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("past the last sector 65535 an index can name"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir + "/far-again.arc"));
}

TEST(ReplaceTarget, NamesAnOutputThatCannotBeMadeAndItsReason) {
  std::string dir = makeTempDir("replace-target-output");
  std::string target = convertedExample(dir);
  ASSERT_EQ(pelview({"render", "--native", target, dir + "/pngs"}).status, 0);
  std::string out = dir + "/missing/out.arc";
  ProcessResult r = pelview({"replace", target, out, dir + "/pngs/picture-001.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(out + ": cannot create a new file in " + dir +
                       "/missing/: No such file or directory"),
            std::string::npos)
      << r.err;
}

}  // namespace

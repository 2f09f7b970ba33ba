// pelview replace on target archives: pictures whose entries name one
// record keep one record, and an OUTPUT that cannot be made is named with
// its reason.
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
  ASSERT_TRUE(readArchive(target.data(), target.size(), kTargetArchive, 1, &listing, &error)) << error;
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
    ASSERT_TRUE(readArchive(edited.data(), edited.size(), kTargetArchive, 1, &after, &error)) << error;
    ASSERT_EQ(after.records.size(), listing.records.size());
    EXPECT_TRUE(after.records.back().pixels == pixels);
    EXPECT_TRUE(after.records[after.records.size() - 2].pixels ==
                (c.oneRecord ? pixels : shared.pixels));
  }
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

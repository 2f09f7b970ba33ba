// pelview's output folder: the manifest of what a run wrote, the check
// before a run writes over anything the user edited or put there, and the
// sweep of the earlier run's files afterwards.  The archives are made by the
// fixture coder and converted by running pelmor; pelview is run as a whole.

#include "pelview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

ProcessResult run(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv);
}
ProcessResult pelview(const std::vector<std::string> &args) { return run(PELVIEW_PATH, args); }

// A source archive of a leading block and `count` small pictures at
// positions 1 to count, and the target pelmor makes of it.
struct Archives {
  std::string source, target;
};

Archives makeArchives(const std::string &dir, int count) {
  std::vector<Bytes> records{Bytes(kSectorSize, 0x20)};
  for (int i = 1; i <= count; i++) {
    Bytes picture = blankFullGrid();
    drawPattern(picture.data(), 2, 5, i, static_cast<unsigned>(i));
    records.push_back(sourceRecord(screenAddressAt(2 * i, 3 * i), 2, 5,
                                   sourceBody(picture.data(), 2, 5)));
  }
  Archives made{dir + "/source-" + std::to_string(count) + ".arc",
                dir + "/target-" + std::to_string(count) + ".arc"};
  writeFileBytes(made.source, layoutArchive(records));
  ProcessResult r = run(PELMOR_PATH, {"1", made.source, made.target});
  EXPECT_EQ(r.status, 0) << r.err;
  return made;
}

// Made once: 16 and 12 pictures, the 12 the first of the 16.
const Archives &archives(int count) {
  static const std::string dir = makeTempDir("outdir-archives");
  static std::map<int, Archives> made;
  if (made.count(count) == 0) made[count] = makeArchives(dir, count);
  return made[count];
}

std::vector<std::string> compareArgs(int count, const std::string &out) {
  return {"compare", archives(count).source, archives(count).target, out};
}
std::vector<std::string> renderArgs(int count, const std::string &out) {
  return {"render", "--native", "--target", archives(count).target, out};
}
std::vector<std::string> forced(std::vector<std::string> args) {
  args.insert(args.begin() + 1, "--force");
  return args;
}

// Every entry of a folder with its bytes (a symbolic link as its target's
// name), so that a test sees any file written, replaced or removed.
std::map<std::string, Bytes> snapshot(const std::string &folder) {
  std::map<std::string, Bytes> files;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_symlink()) {
      std::string to = fs::read_symlink(entry.path()).string();
      files[name] = Bytes(to.begin(), to.end());
    } else if (entry.is_regular_file()) {
      files[name] = readFileBytes(entry.path().string());
    } else {
      files[name] = {};
    }
  }
  return files;
}
std::set<std::string> namesIn(const std::string &folder) {
  std::set<std::string> names;
  for (const auto &[name, bytes] : snapshot(folder)) names.insert(name);
  return names;
}

std::string numbered(const char *stem, int position, const char *suffix = ".png") {
  char name[32];
  std::snprintf(name, sizeof name, "%s-%03d%s", stem, position, suffix);
  return name;
}
// What a compare of n pairs writes, and a render of n pictures.
std::set<std::string> compareFiles(int n) {
  std::set<std::string> names{"index.html", "sheet-1.png", kManifestName};
  for (int i = 1; i <= n; i++)
    names.insert({numbered("pair", i), numbered("diff", i), numbered("source", i, ".js")});
  return names;
}
std::set<std::string> renderFiles(int n) {
  std::set<std::string> names{kManifestName};
  for (int i = 1; i <= n; i++) names.insert(numbered("picture", i));
  return names;
}
std::set<std::string> plus(std::set<std::string> a, const std::set<std::string> &b) {
  a.insert(b.begin(), b.end());
  return a;
}

// The manifest must list exactly the output files in the folder, each with
// the digest and size of its bytes.
void expectManifestOfFolder(const std::string &folder, const std::set<std::string> &outputs) {
  Manifest manifest;
  std::string error, text;
  Bytes bytes = readFileBytes(folder + "/" + kManifestName);
  text.assign(bytes.begin(), bytes.end());
  ASSERT_TRUE(parseManifest(text, &manifest, &error)) << error << "\n" << text;
  EXPECT_EQ(manifest.command.rfind(PELVIEW_PATH, 0), 0u) << manifest.command;
  std::set<std::string> listed;
  for (const WrittenFile &file : manifest.files) {
    listed.insert(file.name);
    Bytes content = readFileBytes(folder + "/" + file.name);
    EXPECT_EQ(file.size, static_cast<long long>(content.size())) << file.name;
    EXPECT_EQ(file.digest, contentDigest(content.data(), content.size())) << file.name;
  }
  std::set<std::string> expected = outputs;
  expected.erase(kManifestName);
  EXPECT_EQ(listed, expected);
}

void expectNoTemporaries(const std::string &folder) {
  for (const std::string &name : namesIn(folder))
    EXPECT_EQ(name.find(".incomplete-"), std::string::npos) << name;
}

// A user's edit of a picture: other bytes, as a paint program saves them.
void edit(const std::string &path) {
  Bytes bytes = readFileBytes(path);
  bytes.push_back(0);
  writeFileBytes(path, bytes);
}
// An edit that keeps the file's size: one pixel of another colour.
void editInPlace(const std::string &path) {
  Bytes bytes = readFileBytes(path);
  bytes[bytes.size() / 2] ^= 1;
  writeFileBytes(path, bytes);
}

const Bytes kUserBytes = {'m', 'i', 'n', 'e', '\n'};

// ---- The manifest's text ----------------------------------------------------

// A manifest of a run stopped midway lists a name twice, the bytes pelview
// left there before and those it was about to put there; a line given
// twice is written once.  The palettes come back as they went in, and a
// manifest of version 1, which has none, still reads.
// The words of the commands pelview prints (list's "convert with:", the
// review page's replace command, the manifest's command line) read back in
// a POSIX shell as the names they stand for.
TEST(OutdirCommands, WordsQuoteAsAShellReadsThemBack) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {"source.arc", "source.arc"},
      {"dir/a_b@c%d+e=f:g,h.arc", "dir/a_b@c%d+e=f:g,h.arc"},
      {"my pictures.arc", "'my pictures.arc'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"$HOME", "'$HOME'"},
      {"a*b", "'a*b'"},
      {"~x", "'~x'"},
      {"\xc3\xa9", "'\xc3\xa9'"},
  };
  for (const auto &[word, quoted] : words) EXPECT_EQ(shellWord(word), quoted) << word;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"-x.arc", "./-x.arc"}, {"-a b", "'./-a b'"}, {"x-", "x-"}, {"my pictures.arc", "'my pictures.arc'"}};
  for (const auto &[name, argument] : files) EXPECT_EQ(fileWord(name), argument) << name;
}

TEST(OutdirManifest, ReadsBackWhatItWritesAndNothingElse) {
  Palette reordered = digitalPalette();
  std::swap(reordered[0], reordered[2]);
  Manifest written{"pelview render a.arc 'my out'",
                   {{"sheet-123456789.png", 0x0123456789abcdefull, 17},  // the longest page number
                    {"index.html", 0, 0},
                    {"picture-127.png", ~0ull, 123456789012ll},
                    {"picture-127.png", 5, 12},
                    {"index.html", 0, 0}}};
  written.hasPalette[kRenderOutput] = true;
  written.palettes[kRenderOutput] = reordered;
  Manifest read;
  std::string error;
  std::string text = manifestText(written);
  ASSERT_TRUE(parseManifest(text, &read, &error)) << error;
  EXPECT_EQ(read.command, written.command);
  std::multimap<std::string, std::pair<Digest, long long>> files;
  for (const WrittenFile &file : read.files) files.insert({file.name, {file.digest, file.size}});
  EXPECT_EQ(files, (std::multimap<std::string, std::pair<Digest, long long>>{
                       {"index.html", {0, 0}},
                       {"picture-127.png", {5, 12}},
                       {"picture-127.png", {~0ull, 123456789012ll}},
                       {"sheet-123456789.png", {0x0123456789abcdefull, 17}}}));
  EXPECT_TRUE(read.hasPalette[kRenderOutput]);
  EXPECT_EQ(read.palettes[kRenderOutput], reordered);
  EXPECT_FALSE(read.hasPalette[kCompareOutput]);
  EXPECT_NE(text.find("\npalette render FF0000,0000FF,000000,"), std::string::npos) << text;

  Manifest first;
  ASSERT_TRUE(parseManifest("pelview-manifest 1\ncommand pelview render a b\n"
                            "00000000000000ff 12 picture-001.png\n",
                            &first, &error))
      << error;
  ASSERT_EQ(first.files.size(), 1u);
  EXPECT_EQ(first.files[0].name, "picture-001.png");
  EXPECT_FALSE(first.hasPalette[kRenderOutput] || first.hasPalette[kCompareOutput]);

  const std::string head = "pelview-manifest 1\ncommand pelview render a b\n";
  const std::string head2 = "pelview-manifest 2\ncommand pelview render a b\n";
  const std::string line = "00000000000000ff 12 ";
  const std::string colours = "000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF";
  struct Malformed {
    std::string text, fault;
  } cases[] = {
      {"", "empty"},
      {"pelview-manifest 3\ncommand x\n", "line 1"},
      {"pelview-manifest 1\n", "no command line"},
      {"pelview-manifest 1\nrender x\n", "line 2"},
      {head + line + "pair-001.png", "does not end in a newline"},
      {head + "00000000000000FF 12 pair-001.png\n", "hex digits"},
      {head + "ff 12 pair-001.png\n", "DIGEST SIZE NAME"},
      {head + "00000000000000ff -1 pair-001.png\n", "size"},
      {head + "00000000000000ff 9999999999999999999 pair-001.png\n", "size"},  // past any file
      {head + "00000000000000ff 12\n", "DIGEST SIZE NAME"},
      // Names the sweep could reach outside pelview's own files.
      {head + line + "../victim\n", "../victim"},
      {head + line + "notes.txt\n", "notes.txt"},
      {head + line + "sub/pair-001.png\n", "sub/pair-001.png"},
      {head + line + "pair-128.png\n", "pair-128.png"},
      {head + line + "pair-01.png\n", "pair-01.png"},
      {head + line + "sheet-0.png\n", "sheet-0.png"},
      {head + line + "sheet-01.png\n", "sheet-01.png"},
      {head + line + "sheet-1234567890.png\n", "sheet-1234567890.png"},
      {head + line + "sheet-.png\n", "sheet-.png"},
      {head + line + "sheet-1x.png\n", "sheet-1x.png"},
      {head + line + "pair-00x.png\n", "pair-00x.png"},
      {head + line + kManifestName + "\n", kManifestName},
      {head + line + "pair-001.png\n" + line + "pair-001.png\n", "listed twice"},
      // Version 1 has no palettes; version 2 one for each command, before
      // the files.
      {head + "palette render " + colours + "\n", "DIGEST SIZE NAME"},
      {head2 + "palette list " + colours + "\n", "palette render COLOURS"},
      {head2 + "palette render\n", "palette render COLOURS"},
      {head2 + "palette render 000000,0000FF\n", "eight RRGGBB"},
      {head2 + "palette render " + colours + "\npalette render " + colours + "\n",
       "a second palette of render"},
      {head2 + line + "pair-001.png\npalette compare " + colours + "\n", "DIGEST SIZE NAME"},
  };
  for (const Malformed &c : cases) {
    SCOPED_TRACE(c.text);
    Manifest ignored;
    error.clear();
    EXPECT_FALSE(parseManifest(c.text, &ignored, &error));
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
  }
}

// The command line as the manifest records it: the words in order, one
// space apart, each quoted as a shell would need it, control characters
// made visible.
TEST(OutdirManifest, RecordsTheCommandAsAShellWouldReadIt) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {{"pelview"}, "pelview"},
      {{"pelview", "render", "a.arc", "out"}, "pelview render a.arc out"},
      {{"pelview", "compare", "my archive.arc", "it's", ""},
       "pelview compare 'my archive.arc' 'it'\\''s' ''"},
      {{"pelview", "back\\slash", "say \"hi\"", "tab\there\x7f"},
       "pelview 'back\\slash' 'say \"hi\"' 'tab?here?'"},
      // What a shell would expand or take as an operator is quoted too.
      {{"pelview", "$HOME", "*.arc", "a;b", "~x", "ok_@%+=:,./-"},
       "pelview '$HOME' '*.arc' 'a;b' '~x' ok_@%+=:,./-"},
  };
  for (Case &c : cases) {
    std::vector<char *> argv;
    for (std::string &word : c.words) argv.push_back(word.data());
    EXPECT_EQ(commandText(static_cast<int>(argv.size()), argv.data()), c.text);
  }
}

TEST(OutdirManifest, DigestIsFnv1a64) {
  // The published test values of FNV-1a, 64 bits.
  EXPECT_EQ(contentDigest(nullptr, 0), 0xcbf29ce484222325ull);
  const std::uint8_t a[] = {'a'};
  EXPECT_EQ(contentDigest(a, 1), 0xaf63dc4c8601ec8cull);
  const std::uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(contentDigest(foobar, 6), 0x85944171f73967e8ull);
}

// ---- Runs into one folder ---------------------------------------------------

// Runs into one folder: the last sweeps the files of the one before that
// it does not write again, of its own command's names only, and says in one
// line which it removed; the folder holds the last output of each command
// and the user's files, which no run ever removes (notes.txt; pair-100.png
// is under a name that pelview could write but never did).  A command's
// files stay in the manifest while the other command runs, so that its
// next run still sweeps them.
TEST(OutdirProgram, ALaterRunSweepsTheEarlierRunsFilesOfItsOwnKindAndNoUserFile) {
  using Args = std::vector<std::string> (*)(int, const std::string &);
  struct Run {
    Args args;
    int count;
  };
  struct Case {
    const char *what;
    std::vector<Run> runs;
    std::set<std::string> after;
    std::string removed;  // the last run's line, '@' for the folder; "" for none
    const char *folder = "out";
  } cases[] = {
      {"16 pairs, then 12", {{compareArgs, 16}, {compareArgs, 12}}, compareFiles(12),
       "removed 12 files of the last run: @diff-013.png, @diff-014.png, @diff-015.png, "
       "@diff-016.png, @pair-013.png and 7 more\n"},
      {"12 pairs, then 16", {{compareArgs, 12}, {compareArgs, 16}}, compareFiles(16), ""},
      {"16 pictures, then 12", {{renderArgs, 16}, {renderArgs, 12}}, renderFiles(12),
       "removed 4 files of the last run: @picture-013.png, @picture-014.png, @picture-015.png, "
       "@picture-016.png\n"},
      {"a compare, then a render", {{compareArgs, 16}, {renderArgs, 12}},
       plus(compareFiles(16), renderFiles(12)), ""},
      {"a render, then a compare", {{renderArgs, 16}, {compareArgs, 12}},
       plus(renderFiles(16), compareFiles(12)), ""},
      {"a render, a compare, and a render of fewer pictures",
       {{renderArgs, 16}, {compareArgs, 12}, {renderArgs, 15}},
       plus(renderFiles(15), compareFiles(12)), "removed 1 file of the last run: @picture-016.png\n"},
      {"a compare, a render, and a compare of fewer pairs",
       {{compareArgs, 16}, {renderArgs, 12}, {compareArgs, 15}},
       plus(compareFiles(15), renderFiles(12)),
       "removed 3 files of the last run: @diff-016.png, @pair-016.png, @source-016.js\n"},
      // The command line goes into the manifest, one line of it, whatever
      // the names on it hold.
      {"a folder whose name holds a line break", {{renderArgs, 16}, {renderArgs, 12}},
       renderFiles(12), "removed 4 files", "out\nnext\tline"},
  };
  const std::set<std::string> user{"notes.txt", "pair-100.png", "source-100.js"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = makeTempDir("outdir-sweep") + "/" + c.folder;
    fs::create_directory(out);
    for (const std::string &name : user) writeFileBytes(out + "/" + name, kUserBytes);

    ProcessResult r;
    for (const Run &run : c.runs) {
      r = pelview(run.args(run.count, out));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(r.out.find("kept"), std::string::npos) << r.out;
    std::string removed = c.removed;
    for (std::size_t at; (at = removed.find('@')) != std::string::npos;)
      removed.replace(at, 1, out + "/");
    if (removed.empty())
      EXPECT_EQ(r.out.find("removed"), std::string::npos) << r.out;
    else
      EXPECT_NE(r.out.find(removed), std::string::npos) << r.out;
    EXPECT_EQ(namesIn(out), plus(c.after, user));
    for (const std::string &name : user) EXPECT_EQ(readFileBytes(out + "/" + name), kUserBytes);
    expectManifestOfFolder(out, c.after);
  }
}

// A file under a name the run writes that is not what pelview wrote there
// stops the run before it writes anything, naming the file and --force;
// with --force the run replaces it.
TEST(OutdirProgram, AFileTheUserChangedStopsTheRunUntilForced) {
  struct Case {
    const char *what;
    int firstCount;  // the pictures of the render before
    std::function<void(const std::string &out)> change;
    const char *file, *why;
    std::vector<std::string> (*args)(int, const std::string &) = renderArgs;
    std::set<std::string> (*files)(int) = renderFiles;
  } cases[] = {
      {"an edited picture", 16, [](const std::string &out) { edit(out + "/picture-012.png"); },
       "picture-012.png", "changed since pelview wrote it"},
      {"the user's file under a picture's name", 12,
       [](const std::string &out) { writeFileBytes(out + "/picture-014.png", kUserBytes); },
       "picture-014.png", "not written by pelview"},
      {"a picture replaced by a symbolic link", 16,
       [](const std::string &out) {
         fs::remove(out + "/picture-003.png");
         fs::create_symlink(out + "/picture-004.png", out + "/picture-003.png");
       },
       "picture-003.png", "not a regular file"},
      {"an edited source picture of the page's editor", 16,
       [](const std::string &out) { editInPlace(out + "/source-005.js"); }, "source-005.js",
       "changed since pelview wrote it", compareArgs, compareFiles},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = makeTempDir("outdir-edited") + "/out";
    ProcessResult r = pelview(c.args(c.firstCount, out));
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, Bytes> pelviews = snapshot(out);
    if (c.firstCount < 16) {  // the pictures as a render of all 16 writes them
      std::string all = makeTempDir("outdir-all") + "/out";
      ASSERT_EQ(pelview(c.args(16, all)).status, 0);
      pelviews = snapshot(all);
    }
    c.change(out);
    std::map<std::string, Bytes> before = snapshot(out);

    r = pelview(c.args(16, out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(out + "/" + c.file + " (" + c.why + ")"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(out), before) << "a file was written before the check";

    r = pelview(forced(c.args(16, out)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out + "/" + c.file)));
    EXPECT_EQ(readFileBytes(out + "/" + c.file), pelviews[c.file]);
    expectManifestOfFolder(out, c.files(16));
    // Now pelview's own again: the next run needs no --force.
    EXPECT_EQ(pelview(c.args(16, out)).status, 0);
    expectNoTemporaries(out);
  }
}

// A folder without a manifest holds no file of pelview's: a run that would
// write a name where a file stands stops before it writes anything, naming
// at most five of them and how many more, and --force; and so does a file
// that the manifest there does not list, whichever command wrote it.
TEST(OutdirProgram, AFileNoManifestListsStopsTheRunUntilForced) {
  struct Case {
    const char *what;
    std::function<void(const std::string &out)> make;
    std::vector<std::string> (*args)(int, const std::string &);
    std::string refusal;  // '@' for the folder
    std::set<std::string> user;  // the files left beside the run's
  } cases[] = {
      {"the user's index.html, pair-003.png and sheet-1.png, no manifest",
       [](const std::string &out) {
         fs::create_directory(out);
         for (const char *name : {"index.html", "pair-003.png", "sheet-1.png", "notes.txt"})
           writeFileBytes(out + "/" + name, kUserBytes);
       },
       compareArgs,
       "@pair-003.png (not written by pelview), @sheet-1.png (not written by pelview), "
       "@index.html (not written by pelview): nothing written; --force replaces them\n",
       {"notes.txt"}},
      {"a render's pictures, its manifest lost",
       [](const std::string &out) {
         ASSERT_EQ(pelview(renderArgs(16, out)).status, 0);
         fs::remove(out + "/" + kManifestName);
       },
       renderArgs,
       "@picture-001.png (not written by pelview), @picture-002.png (not written by pelview), "
       "@picture-003.png (not written by pelview), @picture-004.png (not written by pelview), "
       "@picture-005.png (not written by pelview) and 11 more: nothing written; --force replaces "
       "them\n",
       {}},
      {"the user's picture beside a compare's files and manifest",
       [](const std::string &out) {
         ASSERT_EQ(pelview(compareArgs(12, out)).status, 0);
         writeFileBytes(out + "/picture-003.png", kUserBytes);
       },
       renderArgs,
       "@picture-003.png (not written by pelview): nothing written; --force replaces it\n",
       compareFiles(12)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = makeTempDir("outdir-unlisted") + "/out";
    c.make(out);
    std::map<std::string, Bytes> before = snapshot(out);

    ProcessResult r = pelview(c.args(16, out));
    EXPECT_EQ(r.status, 1);
    std::string refusal = c.refusal;
    for (std::size_t at; (at = refusal.find('@')) != std::string::npos;)
      refusal.replace(at, 1, out + "/");
    EXPECT_EQ(r.err, "pelview: " + refusal);
    EXPECT_EQ(snapshot(out), before) << "a file was written before the check";

    r = pelview(forced(c.args(16, out)));
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> written = c.args == compareArgs ? compareFiles(16) : renderFiles(16);
    EXPECT_EQ(namesIn(out), plus(written, c.user));
    // The other command's files stay listed; the user's notes never are.
    std::set<std::string> listed = written;
    for (const std::string &name : c.user)
      if (isOutputName(name)) listed.insert(name);
    expectManifestOfFolder(out, listed);
  }
}

// A run that stops midway, here at a name it cannot write, has put the
// bytes of every file it wrote into the manifest first: the next run,
// without --force, takes all of them for pelview's, the new ones and the
// old ones it did not reach, and sweeps the rest as usual.
TEST(OutdirProgram, ARunStoppedMidwayLeavesNoFileTheNextTakesForAnEdit) {
  const std::string otherColours =
      "--palette=FF0000,0000FF,000000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF";
  struct Case {
    const char *what;
    const char *blocked;  // a folder under this name stops the run
    int count;            // the pairs of the run after it
  } cases[] = {
      {"at a difference picture, the sheet and page not reached", "diff-016.png", 16},
      {"at the sheet, every pair written", "sheet-1.png", 16},
      {"at the page, and the run after it writes fewer pairs", "index.html", 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = makeTempDir("outdir-stopped") + "/out";
    ASSERT_EQ(pelview(compareArgs(16, out)).status, 0);
    std::map<std::string, Bytes> whole = snapshot(out);
    fs::remove(out + "/" + c.blocked);
    fs::create_directory(out + "/" + c.blocked);
    std::vector<std::string> stopped = forced(compareArgs(16, out));
    stopped.insert(stopped.begin() + 1, otherColours);
    ProcessResult r = pelview(stopped);
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.blocked), std::string::npos) << r.err;
    EXPECT_NE(snapshot(out)["pair-001.png"], whole["pair-001.png"]) << "no file was replaced";
    fs::remove(out + "/" + c.blocked);

    r = pelview(compareArgs(c.count, out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("kept"), std::string::npos) << r.out;
    EXPECT_EQ(namesIn(out), compareFiles(c.count));
    expectManifestOfFolder(out, compareFiles(c.count));
    if (c.count == 16) {
      EXPECT_EQ(snapshot(out), whole);
    }
  }
}

// Reading back what it wrote, and checking the earlier run's files, keeps
// no file open: two runs over one folder of 16 pairs (33 files each) work
// with 32 file descriptors, which the eight drawing threads' files and the
// two archives leave plenty of room in.
TEST(OutdirProgram, HoldsNoFileOpenOnceItHasReadIt) {
  std::string out = makeTempDir("outdir-descriptors") + "/out";
  ProcessOptions options;
  options.limitResource = RLIMIT_NOFILE;
  options.limitValue = 32;
  for (int run = 0; run < 2; run++) {
    std::vector<std::string> argv{PELVIEW_PATH};
    for (const std::string &arg : compareArgs(16, out)) argv.push_back(arg);
    ProcessResult r = runProcess(argv, options);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  expectManifestOfFolder(out, compareFiles(16));
}

// An edited file of an earlier run that this run does not write is left
// where it is and named; from then on it is the user's: no longer in the
// manifest, so a run that would write its name again stops for it. A file
// of the earlier run that the user removed is simply gone: nothing is named
// for it.
TEST(OutdirProgram, KeepsAndNamesAnEditedFileItNoLongerWrites) {
  struct Case {
    const char *what;
    void (*change)(const std::string &path);
  } cases[] = {
      {"an edit that grows the file", edit},
      {"an edit of the same size", editInPlace},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = makeTempDir("outdir-kept") + "/out";
    ASSERT_EQ(pelview(compareArgs(16, out)).status, 0);
    c.change(out + "/pair-015.png");
    Bytes edited = readFileBytes(out + "/pair-015.png");
    fs::remove(out + "/pair-014.png");

    ProcessResult r = pelview(compareArgs(12, out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("kept " + out + "/pair-015.png: changed since pelview wrote it"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("pair-016"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pair-014"), std::string::npos) << r.out;
    EXPECT_EQ(namesIn(out), plus(compareFiles(12), {"pair-015.png"}));
    EXPECT_EQ(readFileBytes(out + "/pair-015.png"), edited);
    expectManifestOfFolder(out, compareFiles(12));

    r = pelview(compareArgs(16, out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pair-015.png (not written by pelview)"), std::string::npos) << r.err;
    // --force writes over it, and a sweep never removes it even so.
    ASSERT_EQ(pelview(forced(compareArgs(16, out))).status, 0);
    EXPECT_EQ(namesIn(out), compareFiles(16));
  }
}

// A manifest that does not read is no record of the folder: the run
// trusts none of the files there, so it stops for every name it would
// write over and, forced, removes nothing; it then writes a good manifest.
TEST(OutdirProgram, AMalformedManifestRemovesNothing) {
  const std::string head = "pelview-manifest 1\ncommand pelview\n";
  struct Case {
    const char *what;
    std::string manifest;  // empty: a folder in its place
    const char *stop;      // what the run without --force stops for
  } cases[] = {
      {"not a manifest", "\x89PNG\r\n\x1a\n", "pair-001.png (not written by pelview)"},
      {"larger than any manifest", head + std::string(kMaxManifestBytes, '#'),
       "larger than any manifest"},
      {"a name outside the folder", head + "00000000000000ff 12 ../victim\n",
       "pair-001.png (not written by pelview)"},
      {"cut short", head + "00000000000000ff 12 pair-01", "pair-001.png (not written by pelview)"},
      {"a folder", "", "is a folder, where the manifest of this run goes; nothing written"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = makeTempDir("outdir-malformed");
    std::string out = dir + "/out";
    writeFileBytes(dir + "/victim", kUserBytes);
    ASSERT_EQ(pelview(compareArgs(16, out)).status, 0);
    std::string manifest = out + "/" + kManifestName;
    fs::remove(manifest);
    if (c.manifest.empty())
      fs::create_directory(manifest);
    else
      writeFileBytes(manifest, Bytes(c.manifest.begin(), c.manifest.end()));
    std::map<std::string, Bytes> before = snapshot(out);

    ProcessResult r = pelview(compareArgs(12, out));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a manifest of pelview's"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.stop), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(out), before);

    r = pelview(forced(compareArgs(12, out)));
    EXPECT_NE(r.err.find("not a manifest of pelview's"), std::string::npos) << r.err;
    if (c.manifest.empty()) {  // no manifest could be written: nothing is
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(snapshot(out), before);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      expectManifestOfFolder(out, compareFiles(12));
    }
    EXPECT_EQ(namesIn(out), compareFiles(16)) << "a file was removed";
    EXPECT_EQ(readFileBytes(dir + "/victim"), kUserBytes);
  }
}

}  // namespace

// pelview's usage lines and help texts (help.h).
#include "help.h"

#include <string>

namespace {

// Each command's usage line and help.  A usage line's later lines are
// indented to line up under "Usage: " and "       " alike.  `pelview
// --help` prints every usage line and then every part; `pelview COMMAND
// --help` its own usage line and the parts of that command: what it does,
// the options it takes, and for render and compare how pictures are drawn
// into OUTDIR.
constexpr const char *kListUsage = "pelview list [--source|--target] [--start N] [--json] ARCHIVE\n";
// The 22 spaces that open the second line are the 7 of "Usage: " and the 15 of "pelview render ".
// The same sum gives 23 for compare and replace, so a renamed command needs its later lines
// shifted too.
constexpr const char *kRenderUsage =
    "pelview render [--source|--target] [--start N] [--palette COLOURS]\n"
    "                      [--square|--native] [--force] ARCHIVE OUTDIR\n";
// No --source or --target here: the order of the words settles the kinds, as compareCommand takes
// files[0] as the source, files[1] as the target and files[2] as the folder.
constexpr const char *kCompareUsage =
    "pelview compare [--start N] [--palette COLOURS] [--square] [--force]\n"
    "                       [--json] SOURCE TARGET OUTDIR\n";
constexpr const char *kReplaceUsage =
    "pelview replace [--source|--target] [--start N] [--palette COLOURS]\n"
    "                       ARCHIVE OUTPUT PICTURE.png...\n";
// Two lines in one constant, the second carrying its own seven spaces, because generalUsage
// indents only the start of each text it adds. It belongs to no row of kCommands, so generalUsage
// appends it by name.
constexpr const char *kHelpUsage = "pelview --help\n"
                                   "       pelview COMMAND --help\n";

// Printed by wholeHelp alone; the help of a single command goes from its usage line straight to
// what that command does.
constexpr const char *kIntroHelp =
    "Shows the pictures of a source archive (three-plane run-length pictures, as\n"
    "pelmor reads them) and of a target archive (packed half-width pictures, as\n"
    "pelmor writes them).  It reads every archive that pelmor reads, of any size,\n"
    "with pelmor's own checks.\n";

// The help parts of the commands end in one newline and hold no blank line at either end, so that
// wholeHelp can join them into one table. The blank lines around them come from the functions
// below.
constexpr const char *kListHelp =
    "  list     one line per record: index position, sector, kind, position on\n"
    "           the screen, width by height, body length in bytes; then a summary,\n"
    "           and for a source archive the command that converts it with the\n"
    "           start number read: convert with: pelmor S ARCHIVE OUT, ready to\n"
    "           paste into a shell (ARCHIVE quoted where a shell needs it), with\n"
    "           tovel where its edge fix changes a picture at positions 11 to 14,\n"
    "           and a shell comment naming them: # tovel: the edge fix changes ...\n";

constexpr const char *kRenderHelp =
    "  render   OUTDIR/picture-NNN.png for every picture, NNN its index position.\n";

// Much of this text describes what compareCommand prints and writes, so a changed message or file
// name there has to be changed here as well. By the formula given, source pixels 6 and 7 of a row
// are both held against target pixel 3. In the difference picture an unchanged channel ends at 255
// div 4 = 63 and a changed one starts at 128 + 0 = 128, so the two ranges can't meet and a changed
// pixel can't pass for an unchanged one.
constexpr const char *kCompareHelp =
    "  compare  reads SOURCE as a source archive and TARGET as a target archive.\n"
    "           OUTDIR/pair-NNN.png for every index position that holds a picture\n"
    "           in both: caption, source left, target right, framed; and all\n"
    "           pairs on sheets of at most 4096 by 4096 pixels, OUTDIR/sheet-1.png,\n"
    "           sheet-2.png, ... in index order.  It prints one line per pair,\n"
    "             NNN  WxH  changed C of T pixels (P.P%)\n"
    "           C counting the source pixels (x, y) whose colour differs from that\n"
    "           of target pixel (x div 2, y), T = W x H, P.P rounded half up; then\n"
    "           the total and the most changed pair.  Source pictures that TARGET\n"
    "           lacks are named (pictures only in SOURCE, at positions 2, 5 to 9,\n"
    "           three or more neighbours as a range), with those before a start\n"
    "           number S > 1, which its leading block takes in,\n"
    "           where SOURCE read from start number 1 tells them; the review page\n"
    "           shows each as not in TARGET.  OUTDIR/diff-NNN.png shows\n"
    "           the changes at the size of the pair's source half: an unchanged\n"
    "           pixel in its colour with each channel divided by 4 (0 to 63), a\n"
    "           changed one in the target's colour with each channel v drawn as\n"
    "           128 + v div 2 (128 to 255).  OUTDIR/index.html shows every pair\n"
    "           with its caption in five views (2-up, swipe, onion skin, blink,\n"
    "           difference; keys 1 to 5), zoom + and -, the next and previous pair\n"
    "           j and k, sorted by position or by share changed; it needs no\n"
    "           server and nothing from outside.  OUTDIR/source-NNN.js holds each\n"
    "           source picture's pixels for the page's editor, which Edit on a\n"
    "           pair or the key e opens: paint the source, see pelmor's conversion\n"
    "           of it and what the halving changes.  Last, it converts\n"
    "           SOURCE as pelmor does, with and without tovel's edge fix,\n"
    "           and names the pairs whose target bytes are not that conversion:\n"
    "             pelmor's conversion (start S[, tovel]): all N pictures match\n"
    "             pelmor's conversion (start S): K of N pictures match; differing: NNN ...\n"
    "           with \", with or without tovel\" where both settings leave the same\n"
    "           pictures differing, and, when none matches:\n"
    "             the target is not pelmor's conversion of SOURCE: 0 of N pictures match\n"
    "           A picture differs when it was touched up in TARGET, when SOURCE\n"
    "           was edited after the conversion, or when TARGET is another's.\n";

// The sizes decide how a PNG is read back: a target picture of 100 by 50 may come as 100 by 50,
// 200 by 50 or 200 by 100, and a source picture of that size as 100 by 50 or 100 by 100. Each is a
// whole multiple of the picture, which is why every block must be of one colour: it stands for a
// single pixel.
constexpr const char *kReplaceHelp =
    "  replace  writes OUTPUT, the archive ARCHIVE with the picture at each\n"
    "           PICTURE.png's position (picture-NNN.png, as render names it)\n"
    "           encoded afresh from the PNG's pixels.  ARCHIVE comes first, then\n"
    "           OUTPUT, then the PNGs.  ARCHIVE is read as list reads it (--source\n"
    "           or --target says which kind it is, --start where given).  A PNG is\n"
    "           a form render writes of its picture: for a target native, square or\n"
    "           screen (w by h, 2w by h, 2w by 2h), for a source native or screen\n"
    "           (w by h, w by 2h); every block of one colour, every colour by its\n"
    "           RGB value one of the palette's (the order of a PNG's own palette\n"
    "           plays no part).  The palette is --palette where given; else the one\n"
    "           with which render drew the PNG's folder, as the folder's manifest\n"
    "           records it (standard error names it once per folder); else the\n"
    "           default.  A picture whose PNG holds its pixels unchanged keeps its\n"
    "           bytes.  Target: records are laid out as pelmor lays them out, in\n"
    "           index order, each from the next free sector; the leading block and\n"
    "           every picture not replaced are kept byte for byte.  Source: every\n"
    "           byte outside the replaced records stays; a new body that fits its\n"
    "           record (up to the next sector an entry names) is written there with\n"
    "           zero fill, else the rest of the file moves on by whole sectors and\n"
    "           so do the entries naming it; an entry that would become 40 40 or\n"
    "           pass sector 65535 is refused.  An edited picture that shares its\n"
    "           record with another and needs other bytes gets a record of its own,\n"
    "           appended after the last sector of the file; only its entry changes.\n"
    "           A later picture whose pixels would change, as it drew on plane data\n"
    "           an edited one left, is re-encoded from its old pixels and named:\n"
    "           picture 7 re-encoded: it drew on plane data that picture 5 left.\n"
    "           It prints\n"
    "             wrote OUTPUT from ARCHIVE: changed: NNN NNN ...; unchanged: K\n"
    "           (changed: none when no picture changed, unchanged: none when every\n"
    "           PNG changed its picture).  OUTPUT may be ARCHIVE; a PNG file, a\n"
    "           name ending in .png, a PICTURE or an archive of the other kind as\n"
    "           OUTPUT is refused, and so is a PNG file or a name ending in .png as\n"
    "           ARCHIVE; nothing is written.\n";

// For compare this means a pair with both pictures empty. compareCommand adds the pair's cell
// before it tests for that, which keeps the captioned place on the sheet; a pair with one empty
// side still gets its pair file.
constexpr const char *kEmptyPictureHelp =
    "  A picture of no pixels gets no file of its own; it is named on standard\n"
    "  output, and it has a captioned, empty cell on the sheet.\n";

// One text serves several commands, so the option parts name in brackets the commands they hold
// for wherever the whole help would otherwise mislead.
constexpr const char *kKindHelp =
    "  --source, --target  read ARCHIVE as that kind (list, render, replace).\n"
    "                      Without them ARCHIVE is read as both; the reading whose\n"
    "                      pictures hold pixels wins, and when that does not\n"
    "                      decide, the target reading is taken and standard error\n"
    "                      says so.  An archive given for one kind (by these\n"
    "                      options, or as compare's SOURCE and TARGET) that reads\n"
    "                      as the other is named as what it is.\n";

// With entry 0 at sector 2, entries 1 to 4 at 00 00 and entry 5 set, k is 5 and the start number
// is 5. With entry 1 set and different from entry 0, k is 1 and neither rule applies: that index
// allows both 0 and 1, the case in which proveStartNumber tries both readings.
constexpr const char *kStartHelp =
    "  --start N, --start=N\n"
    "                      as for pelmor: record 0 is a leading block when N is not\n"
    "                      0, and the walk starts at N (0 to 126).  Without it, a\n"
    "                      target archive gives its start number by its index:\n"
    "                      pelmor writes entry 0 as sector 2 and leaves the entries\n"
    "                      before the start number at 00 00, so with k the first\n"
    "                      set entry after 0, k > 1 or entry k equal to entry 0\n"
    "                      means start k, and entry 0 other than sector 2 start 0.\n"
    "                      Where the index allows start 0 and 1, record 0 is a\n"
    "                      picture when it fits as one, and compare keeps the\n"
    "                      reading that its conversion of the source proves.  A\n"
    "                      source read alone has a leading block when entry 0 is\n"
    "                      sector 2 and record 0 does not read as a picture inside\n"
    "                      the screen.  A target that does not read with N, whose\n"
    "                      index gives another start number, is told so.\n";

// The values count up from colour 8, so the third, FF0000 in the default, is colour 10. Two equal
// values would leave replace with one RGB value for two colours and no way to choose between them.
constexpr const char *kPaletteHelp =
    "  --palette COLOURS, --palette=COLOURS\n"
    "                      eight RRGGBB values for colours 8 to 15, separated by\n"
    "                      commas; the default is the digital palette\n"
    "                      000000,0000FF,FF0000,FF00FF,00FF00,00FFFF,FFFF00,FFFFFF.\n"
    "                      render and replace refuse two colours alike, which a\n"
    "                      PNG could not tell apart.\n";

// A packed pixel stays twice as wide as a source pixel, so a 320 pixel packed line still matches a
// 640 pixel source line in width.
constexpr const char *kSquareHelp =
    "  --square            draw a source pixel 1 by 1 and a packed pixel 2 by 1.\n";

constexpr const char *kNativeHelp =
    "  --native            (render) one image pixel per picture pixel: a packed\n"
    "                      picture is 320 pixels wide.  The form to edit.  render\n"
    "                      writes PNGs whose palette is exactly the eight colours.\n";

// compareCommand hands the whole list of names to checkOutputNames before it writes the first
// file, so a refusal for want of --force comes before any picture is replaced.
constexpr const char *kForceHelp =
    "  --force             (render, compare) replace files in OUTDIR that were\n"
    "                      edited since pelview wrote them, or put there by hand\n"
    "                      (in a folder without a manifest, any file), under a name\n"
    "                      this run writes.\n";

// compareCommand gathers the document as it goes and prints it after finishOutput. A failure on
// the way exits the program first, which is why no partial JSON can appear.
constexpr const char *kJsonHelp =
    "  --json              (list, compare) print the report as one JSON document\n"
    "                      in place of its text: the same figures, as fields the\n"
    "                      manual page names.  The files written, the status and\n"
    "                      the messages on standard error stay as without it; a\n"
    "                      run that fails prints no JSON.\n";

// Kept last in each command's list and in wholeHelp, as it tells how the options end.
constexpr const char *kEndHelp =
    "  --                  ends the options: every word after it is a file name\n"
    "                      (pelview list -- -odd.arc).  An option given twice is\n"
    "                      refused.  -h or --help after the command prints that\n"
    "                      command's help alone.\n";

constexpr const char *kAspectHelp =
    "By default pictures appear as the screen showed them: its 640x200 pixels\n"
    "filled a 4:3 display, so each source pixel is drawn 1 by 2 and each packed\n"
    "pixel 2 by 2, and a full picture is 640 by 400.\n";

// The order of digest and file matters: a file written first and cut off before its digest would
// look to the next run like one put there by hand, and that run would stop at it.
constexpr const char *kOutdirHelp =
    "OUTDIR is created when it is missing.  OUTDIR/.pelview-manifest lists the\n"
    "files render and compare wrote there, each with a digest of its bytes, and the\n"
    "palette each drew with; a file's digest goes in before the file, so a run\n"
    "stopped at any moment leaves none of its files unknown.  A run into OUTDIR\n"
    "first checks every name it writes and stops, writing nothing, where a file\n"
    "there was edited since or is not in the manifest (in a folder without a\n"
    "manifest, any file), naming at most five and how many more; once it has\n"
    "written its files, it removes those of the manifest of its own command that it\n"
    "did not write again (render: picture-NNN.png; compare: pair-NNN.png,\n"
    "diff-NNN.png, source-NNN.js, sheet-N.png, index.html) and names them in one\n"
    "line, unless edited: those it keeps and names.  The other command's files\n"
    "stay.  Files not in the manifest are never removed.\n";

}  // namespace

// The order of the rows is the order of the usage lines and help parts in the whole help. The flag
// says whether a command draws into OUTDIR, so it's false for replace, which writes an archive.
// The closing number matches the file words of the usage line; for replace, 3 counts a single
// PICTURE.png. An option added to a row must also go into the list in wholeHelp, or the whole help
// will lack it.
const CommandLine kCommands[kCommandCount] = {
    {"list", kListUsage, kListHelp, {kKindHelp, kStartHelp, kJsonHelp, kEndHelp}, false, 1},
    {"render",
     kRenderUsage,
     kRenderHelp,
     {kKindHelp, kStartHelp, kPaletteHelp, kSquareHelp, kNativeHelp, kForceHelp, kEndHelp},
     true,
     2},
    {"compare",
     kCompareUsage,
     kCompareHelp,
     {kStartHelp, kPaletteHelp, kSquareHelp, kForceHelp, kJsonHelp, kEndHelp},
     true,
     3},
    {"replace", kReplaceUsage, kReplaceHelp, {kKindHelp, kStartHelp, kPaletteHelp, kEndHelp}, false,
     3},
};

// Joins the usage lines of all commands under a single "Usage: ".
std::string generalUsage() {
  std::string text;
  // Empty text marks the first command, which gets "Usage: "; the later ones get seven spaces of
  // the same width. This relies on the first usage line not being empty.
  for (const CommandLine &command : kCommands)
    text += (text.empty() ? "Usage: " : "       ") + std::string(command.usage);
  return text + "       " + kHelpUsage;
}

// Each text already ends its last line, so every added newline here makes a blank line between
// sections.
std::string wholeHelp() {
  std::string text = generalUsage() + "\n" + kIntroHelp + "\n";
  for (const CommandLine &command : kCommands) text += command.help;
  text += std::string(kEmptyPictureHelp) + "\n";
  // Listed by hand so that each option appears once: going through the rows' own lists would print
  // kStartHelp four times and kKindHelp three times.
  for (const char *option : {kKindHelp, kStartHelp, kPaletteHelp, kSquareHelp, kNativeHelp,
                             kForceHelp, kJsonHelp, kEndHelp})
    text += option;
  return text + "\n" + kAspectHelp + "\n" + kOutdirHelp;
}

// Builds on one row of kCommands, so a command's help can show only the options its row lists, in
// the order given there.
std::string commandHelp(const CommandLine &command) {
  std::string text = "Usage: " + std::string(command.usage) + "\n" + command.help;
  // Stands directly under the command's part, before the blank line that opens the options; list
  // and replace skip it.
  if (command.drawsPictures) text += kEmptyPictureHelp;
  text += "\n";
  for (const char *option : command.options) text += option;
  // The std::string is needed because two plain character pointers can't be added; from there on
  // each + extends a string.
  if (command.drawsPictures) text += std::string("\n") + kAspectHelp + "\n" + kOutdirHelp;
  return text;
}

// pelmor: convert a sector archive of planar pictures into a sector archive
// of packed half-width pictures.
//
//   pelmor startno. infile outfile [tovel]
//
// The walk goes through the source index from the start number on.  Record
// k is converted while entry k + 1 is no terminator; a record that starts
// past the end of the input also ends the walk.  Each picture row is
// decoded, halved and packed before the next is read, into the next free
// sector of the output, whose number goes into the target index at the same
// position.  A start number other than 0 means that record 0 is a leading
// block, copied unchanged to sector 2.  The target index is written last,
// over a placeholder of zero bytes.
//
// The output is written as a temporary file beside the output name and
// renamed over it only once it is complete, so a run that fails leaves the
// name as it was.  Every error ends the run here with status 1.
//
// A start number is the user's word, and a wrong one converts the wrong
// records without a fault.  So the run says where the archive disagrees,
// from a second walk of its own over the same input (`probe`), after the
// conversion or on the way out of a failed one:
//
//   when                               what is said
//   start 0, a fault at record 0       the fault, and the start number that
//                                      `pelview list` would take (if not 0)
//   start S > 1                        a note naming the positions 1 to S-1
//                                      whose records read as pictures (the
//                                      index and header checks of the walk;
//                                      no body is decoded)
//   start not 0                        a note when the leading block decodes
//                                      in full as a picture with pixels
//   any fault, on a target archive     the fault, and that the input looks
//                                      like a converted archive
//
// A run that converts no picture and copies no leading block would replace
// the output by a bare index.  When the output already holds a target
// archive with pictures, that is most likely the wrong input (a picture file
// given by mistake), so the run ends with status 1 and the output is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_stream.h"
#include "safe_output.h"
#include "sector_archive.h"
#include "target_archive.h"

// Every buffer of the run, allocated once.
static ByteReader input;
static ByteWriter output;
static OutputFile outputFile;
static ArchiveWalk walk;
static SectorIndex targetIndex;
static ArchiveWalk probe;
static TargetWalk targetProbe;
static ByteReader oldOutput;

static const char *inName;
static const char *outName;

static const char kUsage[] = "Usage: pelmor startno. infile outfile [tovel]\n";

static const char kHelp[] =
    "pelmor converts a sector archive of planar 8-colour pictures into a sector\n"
    "archive of packed 16-colour pictures of half the width.\n"
    "\n"
    "Usage: pelmor startno. infile outfile [tovel]\n"
    "\n"
    "  startno.  the index position of the first picture, 0 to 126.  With any\n"
    "            number but 0, record 0 is a leading block, copied unchanged.\n"
    "  infile    the source archive.\n"
    "  outfile   the target archive, not the same file as infile; written in\n"
    "            full or not at all (a failed run leaves it as it was).\n"
    "  tovel     this word exactly: keep single colour-8 pixels beside colour\n"
    "            12 in the pictures at index positions 11 to 14.\n"
    "\n"
    "Example: pelmor 1 pictures.arc pictures-packed.arc tovel\n"
    "\n"
    "`pelview list infile` shows what an archive holds and the start number\n"
    "that fits it.  Status 0 after a complete run, 1 on any error; see man pelmor.\n";

// One line on standard error: "pelmor: " and the message.
static void say(const char *format, std::va_list args) {
  std::fputs("pelmor: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

// A misuse: one line that names the argument at fault, then the usage line.
[[noreturn, gnu::format(printf, 1, 2)]] static void usage(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  say(format, args);
  va_end(args);
  std::fputs(kUsage, stderr);
  std::exit(1);
}

[[noreturn]] static void help() {
  std::fputs(kHelp, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pelmor: standard output: write error: %s\n", std::strerror(errno));
    std::exit(1);
  }
  std::exit(0);
}

// Ends the run with "pelmor: " and the message.  Leaving through exit
// removes the temporary output.
[[noreturn]] static void fail(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  say(format, args);
  va_end(args);
  std::exit(1);
}

static void checkWrite() {
  if (output.failed) fail("%s: write error: %s", outName, std::strerror(output.error));
}

// The file reads in full as a target archive of at least one picture.
static bool looksLikeTarget(ByteReader &file, long long size) {
  if (beginTargetWalk(targetProbe, file, size, kDetectStart) != kWalkReady) return false;
  int pictures = 0;
  WalkStep step;
  while ((step = nextPackedPicture(targetProbe)) == kWalkPicture) pictures++;
  return step == kWalkEnd && pictures > 0;
}

// What the archive says beside a fault, or nothing: that it is a PNG
// picture, that it looks like a converted archive, or else, for a fault at
// record 0 with start number 0, the start number that reads record 0 as a
// leading block.  A target gets only the second: the third would send its
// user on to convert it again.  A read error is no question of format and
// gets none.
static void faultHint(char *hint, std::size_t size) {
  hint[0] = '\0';
  if (input.error != 0) return;
  if (inputIsPng(walk)) {
    std::snprintf(hint, size, " (%s is a PNG picture, not a sector archive)", inName);
    return;
  }
  if (looksLikeTarget(input, walk.inputSize)) {
    std::snprintf(hint, size, " (%s looks like a converted (target) archive)", inName);
    return;
  }
  if (walk.startNumber != 0 || walk.position != 0) return;
  bool ambiguous;
  int start = guessSourceStart(probe, input, walk.inputSize, &ambiguous);
  if (start != 0)
    std::snprintf(hint, size,
                  " (record 0 may be a leading block: `pelview list %s` shows the archive; try "
                  "start number %d)",
                  inName, start);
}

// A fault found in the input.  Bytes of earlier records may still wait in
// the writer: a write error among them came first and is reported instead.
[[noreturn]] static void failWalk() {
  flushWriter(output);
  checkWrite();
  char hint[kMessageBytes];
  faultHint(hint, sizeof hint);
  fail("%s: %s%s", inName, walk.fault, hint);
}

// A name that begins with '-' is read by other tools as an option or, alone,
// as standard output, so it is taken for no file name here.  Standard output
// cannot take an archive at all: its index is written last, over the
// placeholder, so the output must be rewound.
static void refuseDashOutput() {
  if (outName[0] != '-') return;
  if (outName[1] == '\0')
    fail("'-' as output would be standard output; the archive's index is written last, so the "
         "output must be a file that can be rewound (write ./- for a file named -)");
  usage("'%s' as output looks like an option; write ./%s for a file of that name", outName,
        outName);
}

static int openInput(long long *size) {
  int fd = open(inName, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) {
    std::perror(inName);
    std::exit(1);
  }
  *size = S_ISREG(status.st_mode) ? static_cast<long long>(status.st_size) : -1;
  return fd;
}

// Replacing the input by its own conversion would lose the source.
static void refuseSameFile(int inFd) {
  struct stat in, out;
  if (fstat(inFd, &in) == 0 && stat(outName, &out) == 0 && in.st_dev == out.st_dev &&
      in.st_ino == out.st_ino)
    fail("%s and %s are the same file", inName, outName);
}

// "Header error" is what the converter has always printed, on standard
// output; standard error says what is wrong.
[[noreturn]] static void headerError() {
  std::printf("Header error\n");
  char hint[kMessageBytes];
  faultHint(hint, sizeof hint);
  fail("%s: %s%s", inName, walk.fault, hint);
}

// The target index is all zero until the end; the entry of each converted
// picture is filled in as it is written.  With a start number other than
// 0, the leading block follows it at sector 2.
static void writePlaceholderIndex(void *) {
  for (int i = 0; i < kIndexBytes; i++) putByte(output, 0);
  if (walk.startNumber != 0) setEntrySector(targetIndex, 0, kFirstRecordSector);
}

static bool convertedAny;  // a picture has been written

// A picture written from output position `start` on, into the next free
// sector (placeRecord): its entry is filled in and the record padded to the
// sector's end.
static void pictureWritten(void *, const ArchiveWalk &picture, long long start) {
  int k = picture.position;
  RecordPlace place;
  char fault[kMessageBytes];
  bool named = placeRecord(k, start, writerPosition(output) - start, &place, fault, sizeof fault);
  setEntrySector(targetIndex, k, place.sector);
  padToSector(output);

  if (!named) fail("%s: %s", outName, fault);
  checkWrite();
  convertedAny = true;
}

// Appends the run of positions first..last ("a", or "a to b") to a list
// joined by ", " and, before its last run, " and ".
static void appendRun(char *text, std::size_t size, int first, int last, bool isFirst,
                      bool isLast) {
  std::size_t used = std::strlen(text);
  const char *joint = isFirst ? "" : isLast ? " and " : ", ";
  if (first == last)
    std::snprintf(text + used, size - used, "%s%d", joint, first);
  else
    std::snprintf(text + used, size - used, "%s%d to %d", joint, first, last);
}

// Notes on a start number other than 0, for records it leaves out that
// read as pictures: the leading block by decoding it in full, positions 1
// to S-1 by their index entries and headers alone.
static void noteLeftOutPictures(int startNumber) {
  if (startNumber == 0 || input.error != 0) return;
  if (recordZeroIsPicture(probe, input, walk.inputSize) && probe.header.byteWidth > 0 &&
      probe.header.lineCount > 0)
    std::fprintf(stderr,
                 "pelmor: %s: the leading block reads in full as a picture (%d bytes by %d "
                 "lines); start number 0 would convert it\n",
                 inName, probe.header.byteWidth, probe.header.lineCount);

  if (startNumber < 2 || !seekReader(input, 0) ||
      beginWalk(probe, input, walk.inputSize, 0) != kWalkReady)
    return;
  // The runs of left-out positions that hold pictures, in one pass.
  int first[kIndexEntries], last[kIndexEntries];
  int count = 0, runs = 0;
  bool previous = false;
  for (int k = 1; k < startNumber; k++) {
    bool holds = pictureAt(probe, k) == kWalkPicture;
    if (holds) {
      count++;
      if (!previous) first[runs++] = k;
      last[runs - 1] = k;
    }
    previous = holds;
  }
  if (count == 0) return;

  char list[kMessageBytes] = "";
  for (int run = 0; run < runs; run++)
    appendRun(list, sizeof list, first[run], last[run], run == 0, run == runs - 1);
  if (count == 1)
    std::fprintf(stderr, "pelmor: %s: position %s holds a picture; start number %d leaves it out\n",
                 inName, list, startNumber);
  else
    std::fprintf(stderr,
                 "pelmor: %s: positions %s hold pictures; start number %d leaves them out\n",
                 inName, list, startNumber);
}

// The output name already holds a target archive of at least one picture,
// as the library's target walk reads it.  The name is opened as the output
// was (through its links); only a regular file counts, as a device is
// written in place and holds nothing to keep.
static bool outputHoldsPictures() {
  int fd = open(outName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool holds = false;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    openFileReader(oldOutput, fd);
    holds = looksLikeTarget(oldOutput, static_cast<long long>(status.st_size));
  }
  close(fd);
  return holds;
}

// Ends a run that converted nothing and keeps the old output: why the walk
// ended, in its own words when they say that nothing was converted, else
// with "nothing converted: " before them.
[[noreturn]] static void keepOldOutput() {
  char ending[kMessageBytes];
  describeWalkEndOf(walk, inName, ending, sizeof ending);
  const char prefix[] = "nothing converted: ";
  bool said = std::strncmp(ending, prefix, sizeof prefix - 1) == 0;
  fail("%s: %s%s; %s kept as it was", inName, said ? "" : prefix, ending, outName);
}

static void finishOutput() {
  flushWriter(output);
  checkWrite();
  if (!writeOutputAt(&outputFile, 0, targetIndex.bytes, kIndexBytes))
    fail("%s: write error: %s", outName, std::strerror(errno));
  char message[kMessageBytes];
  if (!commitOutput(&outputFile, message, sizeof message)) fail("%s", message);
}

int main(int argc, char *argv[]) {
  protectStandardStreams();
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) help();
  if (argc == 2 && argv[1][0] == '-')
    usage("'%s' is no option (pelmor --help shows the help)", argv[1]);
  if (argc != 4 && argc != 5)
    usage("%d argument%s given, 3 or 4 expected", argc - 1, argc == 2 ? "" : "s");
  bool tovel = argc == 5;
  auto isTovel = [](const char *word) { return std::strcmp(word, "tovel") == 0; };
  // "tovel" as the start number, or before a fourth word that is not it,
  // was meant as the mode but given too early.  (Three words ending in
  // "tovel" name an output file of that name, as they always have.)
  bool tovelLast = tovel && isTovel(argv[4]);
  bool tovelEarlier = isTovel(argv[1]) || (tovel && (isTovel(argv[2]) || isTovel(argv[3])));
  if (tovelEarlier && !tovelLast) usage("\"tovel\" comes last, after infile and outfile");
  if (tovel && !tovelLast)
    usage("the fourth argument must be exactly \"tovel\", not \"%s\"", argv[4]);

  // Read like atol, but an overflow saturates instead of being undefined.
  // Without a digit to read (after white space and a sign) it is no number.
  char *digitsEnd;
  long startNumber = std::strtol(argv[1], &digitsEnd, 10);
  if (digitsEnd == argv[1]) usage("start number '%s' is not a number", argv[1]);
  if (startNumber < 0 || startNumber > kLastStartNumber)
    fail("start number %s is outside 0 to %d", argv[1], kLastStartNumber);
  inName = argv[2];
  outName = argv[3];
  refuseDashOutput();

  long long inputSize;
  int inFd = openInput(&inputSize);
  refuseSameFile(inFd);
  char message[kMessageBytes];
  if (!openOutput(outName, kFollowLinks, kSeekableOutput, &outputFile, message, sizeof message))
    fail("%s", message);
  openFileReader(input, inFd);
  openWriter(output, outputSink, &outputFile);

  // Each picture is converted and written before the next is read; a fault
  // ends the run at once.
  ConversionSink sink = {&output, true, writePlaceholderIndex, pictureWritten, nullptr};
  switch (convertSourceArchive(walk, input, inputSize, static_cast<int>(startNumber), tovel, sink)) {
    case kWalkHeaderError: headerError();
    case kWalkFault: failWalk();
    default: break;
  }
  // Nothing to show for the run: an old conversion under the output name
  // is kept rather than replaced by a bare index.  Leaving through fail
  // removes the temporary output before any rename.
  bool copiedNothing = startNumber == 0 || leadingBlockLength(walk) == 0;
  if (!convertedAny && copiedNothing && outputHoldsPictures()) {
    noteLeftOutPictures(static_cast<int>(startNumber));
    keepOldOutput();
  }
  if (walk.ending == kEndPastInput) {
    char ending[kMessageBytes];
    describeWalkEndOf(walk, inName, ending, sizeof ending);
    std::fprintf(stderr, "pelmor: %s: %s\n", inName, ending);
  }
  noteLeftOutPictures(static_cast<int>(startNumber));

  finishOutput();
  close(inFd);
  return 0;
}

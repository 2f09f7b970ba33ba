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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "target_archive.h"

// Every buffer of the run, allocated once.
static ByteReader input;
static ByteWriter output;
static OutputFile outputFile;
static ArchiveWalk walk;
static SectorIndex targetIndex;

static const char *inName;
static const char *outName;

[[noreturn]] static void usage() {
  std::fputs("Usage: pelmor startno. infile outfile [tovel]\n", stderr);
  std::exit(1);
}

// Ends the run with "pelmor: " and the message.  Leaving through exit
// removes the temporary output.
[[noreturn]] static void fail(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("pelmor: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::exit(1);
}

static void checkWrite() {
  if (output.failed) fail("%s: write error: %s", outName, std::strerror(output.error));
}

// A fault found in the input.  Bytes of earlier records may still wait in
// the writer: a write error among them came first and is reported instead.
[[noreturn]] static void failWalk() {
  flushWriter(output);
  checkWrite();
  fail("%s: %s", inName, walk.fault);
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
  fail("%s: %s", inName, walk.fault);
}

// The target index is all zero until the end; the entry of each converted
// picture is filled in as it is written.
static void writePlaceholderIndex() {
  for (int i = 0; i < kIndexBytes; i++) putByte(output, 0);
}

// The next picture, into the next free sector; its entry is filled in as
// it is written.
static void writePicture(bool tovel) {
  int k = walk.position;
  long long position = writerPosition(output);
  int low, high;
  sectorNumberAt(position, &low, &high);
  setEntrySector(targetIndex, k, low + 256L * high);
  if (!convertPicture(walk, output, edgeFixApplies(k, tovel))) failWalk();
  padToSector(output);

  if (sectorAtOffset(position) > kMaxSectorNumber)
    fail("%s: record %d would begin at sector %ld, past the last sector %ld an index can name",
         outName, k, sectorAtOffset(position), kMaxSectorNumber);
  checkWrite();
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
  bool tovel = false;
  if (argc == 5 && std::strcmp(argv[4], "tovel") == 0)
    tovel = true;
  else if (argc != 4)
    usage();

  // Read like atol, but an overflow saturates instead of being undefined.
  long startNumber = std::strtol(argv[1], nullptr, 10);
  if (startNumber < 0 || startNumber > kLastStartNumber)
    fail("start number %s is outside 0 to %d", argv[1], kLastStartNumber);
  inName = argv[2];
  outName = argv[3];

  long long inputSize;
  int inFd = openInput(&inputSize);
  refuseSameFile(inFd);
  char message[kMessageBytes];
  if (!openOutput(outName, kFollowLinks, kSeekableOutput, &outputFile, message, sizeof message))
    fail("%s", message);
  openFileReader(input, inFd);
  openWriter(output, outputSink, &outputFile);

  switch (beginWalk(walk, input, inputSize, static_cast<int>(startNumber))) {
    case kWalkHeaderError: headerError();
    case kWalkFault: failWalk();
    default: break;
  }
  writePlaceholderIndex();
  if (startNumber != 0) {
    if (!passLeadingBlock(walk, &output)) failWalk();
    setEntrySector(targetIndex, 0, kFirstRecordSector);
  }

  WalkStep step;
  while ((step = nextPicture(walk)) == kWalkPicture) writePicture(tovel);
  if (step == kWalkFault) failWalk();
  if (walk.ending == kEndPastInput) {
    char ending[kMessageBytes];
    describeWalkEnd(walk, ending, sizeof ending);
    std::fprintf(stderr, "pelmor: %s: %s\n", inName, ending);
  }

  finishOutput();
  close(inFd);
  return 0;
}

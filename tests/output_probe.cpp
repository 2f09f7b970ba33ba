// A small program around the safe output module, for the tests that need a
// process of its own: one that is killed by a signal, exits in the middle,
// runs beside another, or starts with its standard streams closed.
//
//   output_probe [--ignore SIGNAL] MODE NAME follow|replace sequential|seekable TEXT [COUNT]
//
// opens NAME, writes TEXT COUNT times (1 by default) through a ByteWriter,
// and then, by MODE:
//
//   write     commits
//   exit      calls exit(1) without committing
//   hold      waits for a signal without committing
//   gate      reads standard input to its end, then commits
//   streams   protects the standard streams before opening, prints to
//             standard output and error before committing
//   unguarded as streams, without protecting the streams
//
// A failure prints the module's message and ends with status 1.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pelmor.h"

static ByteWriter writer;
static OutputFile output;

[[noreturn]] static void fail(const char *message) {
  std::fprintf(stderr, "output_probe: %s\n", message);
  std::exit(1);
}

int main(int argc, char **argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--ignore") == 0) {
    signal(std::atoi(argv[2]), SIG_IGN);
    first = 3;
  }
  if (argc - first < 5) fail("usage: [--ignore SIGNAL] MODE NAME LINKS SEEK TEXT [COUNT]");
  const char *mode = argv[first];
  const char *name = argv[first + 1];
  OutputLinks links = std::strcmp(argv[first + 2], "replace") == 0 ? kReplaceLinks : kFollowLinks;
  OutputSeek seek =
      std::strcmp(argv[first + 3], "seekable") == 0 ? kSeekableOutput : kSequentialOutput;
  const char *text = argv[first + 4];
  long count = argc - first > 5 ? std::atol(argv[first + 5]) : 1;
  bool streams = std::strcmp(mode, "streams") == 0;
  if (streams) protectStandardStreams();

  char message[kMessageBytes];
  if (!openOutput(name, links, seek, &output, message, sizeof message)) fail(message);
  openWriter(writer, outputSink, &output);
  for (long i = 0; i < count; i++)
    putBytes(writer, reinterpret_cast<const std::uint8_t *>(text), std::strlen(text));
  flushWriter(writer);
  if (writer.failed) {
    std::snprintf(message, sizeof message, "%s: write error: %s", name,
                  std::strerror(writer.error));
    fail(message);
  }

  if (std::strcmp(mode, "exit") == 0) std::exit(1);
  if (std::strcmp(mode, "hold") == 0)
    for (;;) pause();
  if (std::strcmp(mode, "gate") == 0) {
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
  }
  if (streams || std::strcmp(mode, "unguarded") == 0) {
    std::fputs("on standard output\n", stdout);
    std::fflush(stdout);
    std::fputs("on standard error\n", stderr);
  }
  if (!commitOutput(&output, message, sizeof message)) fail(message);
  return 0;
}

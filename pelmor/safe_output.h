// Safe output files (safe_output.cpp): an output is written beside its name
// and renamed over it only once it is complete, so that a run that fails
// or is interrupted leaves the name as it was.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "messages.h"

// How a name that is a symbolic link is treated: a converter follows the
// link the user named and replaces the file it points to; pelview, which
// makes its output names itself, replaces the link.
enum OutputLinks { kFollowLinks, kReplaceLinks };
// pelmor writes its index last, so it needs an output it can rewind.
enum OutputSeek { kSequentialOutput, kSeekableOutput };

// The signals whose handler removes the pending temporary files before the
// signal ends the run.
inline constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// Blocks kFatalSignals in the calling thread, `previous` getting its mask
// as it was; restoreSignalMask sets it back.  A program that starts threads
// blocks them around the start, so that they go to the thread whose
// handler can remove every thread's temporaries.
void blockFatalSignals(sigset_t *previous);
void restoreSignalMask(const sigset_t *previous);

// Follows the chain of symbolic links that starts at `name` to the first
// name that is not a link, or does not exist (a dangling link's target,
// which is then created).  A relative link is read against the folder of
// the link.  False with errno set: a loop (ELOOP), a name too long, or a
// name that cannot be looked at.  `visit`, where given, sees each name of
// the chain in turn, `name` first, with `context`; when it returns true
// the walk stops there, `resolved` holding that name, and returns true.
// `name` and `resolved` hold kPathBytes.
bool followLinks(const char *name, char *resolved,
                 bool (*visit)(const char *name, void *context) = nullptr,
                 void *context = nullptr);

// How much writeOutput lets gather before it asks the disk to take it.  A
// step of 256 KiB was slower on a 15 MB leading block and no faster on
// the maximal archive; one of 2 MiB would leave all of the maximal
// archive's 1.4 MiB to the final flush.
inline constexpr long long kWritebackStep = 1 << 20;

// An output being written.  A regular file, or a name that does not exist
// yet, is written as a new temporary file beside it, NAME.incomplete-XXXXXX,
// renamed over the name by commitOutput; a character or block device such
// as /dev/null, and with kSequentialOutput a FIFO or pipe, is written in
// place.  Until commitOutput, any exit, failure or fatal signal (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE) removes the temporary file and leaves the name
// as it was.  Once an output has been opened, SIGXFSZ is ignored, so that
// a file-size limit is a write error (EFBIG).
struct OutputFile {
  int fd;
  bool inPlace;
  int slot;                    // entry in the table of pending temporaries
  char given[kPathBytes];      // the name as given, for messages
  char name[kPathBytes];       // what is replaced at the end (a link's target)
  char temporary[kPathBytes];  // empty when written in place
  long long written;           // bytes written in sequence by writeOutput
  long long writebackFrom;     // start of what the disk has not been asked to take yet
  bool writebackHints;         // false once the system has refused one
};

// Opens fds 0, 1 and 2 on /dev/null where they are closed, so that no file
// opened later takes their place and gets messages written into it.
void protectStandardStreams();

// Checks the name and opens the output, before the caller reads or writes
// anything.  A folder is refused; so are, with kSeekableOutput, a pipe, a
// FIFO (without opening it), a socket, a terminal and a device that cannot
// seek.  On failure `message` gets one line: "NAME: what is wrong".
bool openOutput(const char *name, OutputLinks links, OutputSeek seek, OutputFile *file,
                char *message, std::size_t messageSize);
// Writes all of the bytes (short writes and EINTR are retried); false with
// errno set.  writeOutputAt writes at an offset, leaving the position.
// Into a temporary file, writeOutput starts the writeback of each
// kWritebackStep it has finished, so that the flush of commitOutput has
// less left to wait for; it is a hint only, and nothing changes where the
// system has none.
bool writeOutput(OutputFile *file, const std::uint8_t *bytes, std::size_t size);
bool writeOutputAt(OutputFile *file, long long offset, const std::uint8_t *bytes,
                   std::size_t size);
// Flushes to disk, closes and renames; on failure the name keeps what it
// held and the temporary file is removed.
bool commitOutput(OutputFile *file, char *message, std::size_t messageSize);
// Closes and removes the temporary file; the name keeps what it held.
void discardOutput(OutputFile *file);
// The whole of a small output at once: open (kSequentialOutput), write,
// commit.
bool writeWholeOutput(const char *name, OutputLinks links, const std::uint8_t *bytes,
                      std::size_t size, char *message, std::size_t messageSize);
// A ByteSink (byte_stream.h) into an OutputFile (context).  It is declared
// by its signature alone, so that a program that only writes whole outputs
// needs no byte stream.
bool outputSink(void *context, const std::uint8_t *bytes, std::size_t size);

// Safe output files: an output is written as a new file beside its name and
// renamed over the name only once it is complete, so that a run that fails,
// is interrupted or runs beside another never leaves the name holding part
// of a result.
//
//   the output name is             written as                  at commitOutput
//   a regular file, or absent      NAME.incomplete-XXXXXX      fsync, close, rename over NAME
//                                  in NAME's folder, its
//                                  writeback started a
//                                  megabyte at a time
//   a symbolic link, kFollowLinks  the same, beside the file   rename over that file; every
//                                  at the end of the chain     link of the chain stays
//   a symbolic link or any other   the same, beside the name   rename over the name itself
//   non-folder, kReplaceLinks
//   a character or block device    in place, not truncated     close
//   a FIFO or pipe                 in place (kSequentialOutput close
//                                  only; opening would block)
//   a socket, a folder             refused
//   a terminal, a FIFO, a pipe or a device that cannot seek, with kSeekableOutput: refused
//
// The fsync before the rename is what makes the promise: once the name
// holds the new file, its bytes are on disk.  Left to the fsync alone, the
// whole file would go to the disk only after all the work, with the run
// waiting for it; so each megabyte that writeOutput has finished is handed
// to the disk at once (sync_file_range, Linux's hint, which does not wait),
// and the fsync finds most of the file written or on its way.  pelmor
// rewrites its first sector at the end (its index); the page it dirties
// again is the fsync's to write, like the last part megabyte.
//
// Until the rename, the temporary file's name sits in a table of pending
// temporaries.  An exit from anywhere (atexit) and the fatal signals SIGINT,
// SIGTERM, SIGHUP and SIGPIPE unlink every name in it, so the output name
// keeps what it held.  Only SIGKILL and a crash can leave a temporary file
// behind, under a name that says what it is.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "messages.h"
#include "safe_output.h"

namespace {

constexpr char kTemporaryMark[] = ".incomplete-XXXXXX";  // mkostemp fills the Xs
constexpr std::size_t kTemporaryMarkLength = sizeof kTemporaryMark - 1;
constexpr int kMaxLinkHops = 40;  // as the kernel allows in one path
constexpr int kPendingSlots = 32;
constexpr const char *kWhySeekable =
    "the archive's index is written last, so the output must be a file that can be rewound";

// One temporary file not yet renamed.  A slot is written only while it is
// free (owner 0) and by the thread that claimed it under `registry`; it is
// published by storing the owner last, so the signal handler, which never
// locks, sees either no entry or a whole name.  The owner is a process id,
// so that a forked child that exits does not remove its parent's files.
struct PendingSlot {
  std::atomic<pid_t> owner;
  char path[kPathBytes];
};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the owners");

PendingSlot pendingSlots[kPendingSlots];
std::mutex registry;     // claiming a slot, and the one-time preparation
bool prepared = false;   // under registry
mode_t newFileMode = 0;  // 0666 less the umask, set once under registry

// Once the process has begun to end (a fatal signal, or exit), no thread
// may create a temporary file: the cleanup that has started would miss it.
// A thread announces each creation in `creating` before it looks at
// `ending`, and the cleanup sets `ending` before it waits for `creating` to
// fall to 0, so (both sequentially consistent) either the creator sees the
// end and creates nothing, or the cleanup waits until its name is
// published.  A creating thread holds the fatal signals, so the handler
// never waits for its own thread.
std::atomic<bool> ending{false};
std::atomic<int> creating{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler uses them");

// Async-signal-safe: atomics, nanosleep, getpid and unlink only.
void removePendingTemporaries() {
  ending.store(true);
  while (creating.load() != 0) {
    struct timespec pause = {0, 100000};
    nanosleep(&pause, nullptr);
  }
  pid_t self = getpid();
  for (PendingSlot &slot : pendingSlots)
    if (slot.owner.load(std::memory_order_acquire) == self) unlink(slot.path);
}

// A thread that would create a temporary file after the process began to
// end waits for the end instead: it must not leave a file behind, and the
// run is over anyway.
[[noreturn]] void awaitTheEnd() {
  for (;;) pause();
}

// Removes the temporaries, then lets the signal end the process as it
// would have without this handler, so that the parent sees the signal.
void removePendingAndResignal(int signal) {
  removePendingTemporaries();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);  // blocked until the handler returns, then fatal
}

// A signal that is ignored (nohup, a background job) stays ignored, and
// one that the program handles itself stays its own.
void handleIfDefault(int signal, void (*handler)(int)) {
  struct sigaction old;
  if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int fatal : kFatalSignals) sigaddset(&action.sa_mask, fatal);
  sigaction(signal, &action, nullptr);
}

// The umask without changing it: umask() can only be read by setting it,
// and another thread creating a file in between would get the wrong mode.
// Linux shows it in /proc/self/status; only without that is it set back
// and forth, once, before any output exists.
mode_t readUmask() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n > 0) {
      text[n] = '\0';
      const char *line = std::strstr(text, "\nUmask:");
      if (line != nullptr) return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
    }
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

void prepareOnce() {
  sigset_t previous;
  blockFatalSignals(&previous);
  {
    std::lock_guard<std::mutex> lock(registry);
    if (!prepared) {
      prepared = true;
      newFileMode = 0666 & ~readUmask();
      std::atexit(removePendingTemporaries);
      for (int signal : kFatalSignals) handleIfDefault(signal, removePendingAndResignal);
      // Past a file-size limit, a write then fails with EFBIG, which is
      // reported, instead of the signal ending the run.
      handleIfDefault(SIGXFSZ, SIG_IGN);
    }
  }
  restoreSignalMask(&previous);
}

void freeSlot(OutputFile *file) {
  if (file->slot >= 0) pendingSlots[file->slot].owner.store(0, std::memory_order_release);
  file->slot = -1;
}

bool copyPath(char *to, const char *from) {
  std::size_t length = std::strlen(from);
  if (length >= static_cast<std::size_t>(kPathBytes)) return false;
  std::memcpy(to, from, length + 1);
  return true;
}

// The length of "a/b/" in "a/b/c": the folder part, kept with its slash.
std::size_t folderLength(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path + 1);
}

// The folder part of `path` as a name of its own: "." for "c".
void folderOf(const char *path, char *folder) {
  std::size_t length = folderLength(path);
  if (length == 0) {
    std::strcpy(folder, ".");
    return;
  }
  std::memcpy(folder, path, length);
  folder[length] = '\0';
}

// A name whose last part names a folder whatever exists: "a/", "a/.", "..".
bool namesAFolder(const char *path) {
  const char *last = path + folderLength(path);
  return *last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
}

// "NAME.incomplete-XXXXXX" in NAME's folder.  A long NAME is cut so that
// the whole stays within NAME_MAX, never inside a UTF-8 character.
bool temporaryNameFor(const char *path, char *temporary) {
  std::size_t folder = folderLength(path);
  std::size_t base = std::strlen(path + folder);
  constexpr std::size_t kRoom = NAME_MAX - kTemporaryMarkLength;
  if (base > kRoom) {
    base = kRoom;
    while (base > 0 && (static_cast<unsigned char>(path[folder + base]) & 0xC0) == 0x80) base--;
  }
  if (folder + base + kTemporaryMarkLength >= static_cast<std::size_t>(kPathBytes)) return false;
  std::memcpy(temporary, path, folder + base);
  std::memcpy(temporary + folder + base, kTemporaryMark, kTemporaryMarkLength + 1);
  return true;
}

void resetOutput(OutputFile *file) {
  file->fd = -1;
  file->inPlace = false;
  file->slot = -1;
  file->given[0] = file->name[0] = file->temporary[0] = '\0';
  file->written = file->writebackFrom = 0;
  file->writebackHints = true;
}

// What will be replaced, as found before anything is written.
struct Replaced {
  bool exists;  // a file of its own, whose mode and owner are kept
  struct stat status;
};

// Creates the temporary file beside file->name and gives it the mode (and,
// where allowed, the owner) of what it replaces.
bool createTemporary(OutputFile *file, const Replaced &replaced, char *message,
                     std::size_t messageSize) {
  if (!temporaryNameFor(file->name, file->temporary))
    return setFault(message, messageSize, "%s: %s", file->given, std::strerror(ENAMETOOLONG));
  sigset_t previous;
  blockFatalSignals(&previous);
  creating.fetch_add(1);
  if (ending.load()) {
    creating.fetch_sub(1);
    awaitTheEnd();
  }
  int fd = -1, cause = 0, slot = -1;
  {
    std::lock_guard<std::mutex> lock(registry);
    for (PendingSlot &candidate : pendingSlots)
      if (candidate.owner.load(std::memory_order_acquire) == 0) {
        slot = static_cast<int>(&candidate - pendingSlots);
        break;
      }
    if (slot >= 0) {
      fd = mkostemp(file->temporary, O_CLOEXEC);
      cause = errno;
      if (fd >= 0) {
        std::memcpy(pendingSlots[slot].path, file->temporary, std::strlen(file->temporary) + 1);
        pendingSlots[slot].owner.store(getpid(), std::memory_order_release);
      }
    }
  }
  creating.fetch_sub(1);
  restoreSignalMask(&previous);
  if (slot < 0)
    return setFault(message, messageSize, "%s: more than %d outputs open at once", file->given,
               kPendingSlots);
  if (fd < 0) {
    char folder[kPathBytes];
    folderOf(file->name, folder);
    file->temporary[0] = '\0';
    return setFault(message, messageSize, "%s: cannot create a new file in %s: %s", file->given, folder,
               std::strerror(cause));
  }
  file->fd = fd;
  file->slot = slot;

  mode_t mode = newFileMode;
  if (replaced.exists) {
    mode = replaced.status.st_mode & 0777;
    // Root replacing someone's file gives it back to them; anyone else
    // keeps its group where they may (their own, or one they are in).
    // Where the group cannot be kept, its bits are not handed to the new
    // group.
    const struct stat &old = replaced.status;
    struct stat made;
    if (fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
      bool groupKept = fchown(fd, old.st_uid, old.st_gid) == 0 ||
                       fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
      if (!groupKept) mode &= ~static_cast<mode_t>(070);
    }
  }
  if (fchmod(fd, mode) != 0) {
    int error = errno;
    discardOutput(file);
    return setFault(message, messageSize, "%s: cannot set the new file's mode: %s", file->given,
               std::strerror(error));
  }
  return true;
}

// A file that may not be written is not replaced either, as it would not
// have been overwritten.
bool mayReplace(const char *path, const char *given, char *message, std::size_t messageSize) {
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) return true;
  return setFault(message, messageSize, "%s: %s", given, std::strerror(errno));
}

// Opens a device, FIFO or pipe that the name leads to, to be written where
// it is.  The kind is known from stat before anything is opened: a FIFO is
// never opened for kSeekableOutput (that would wait for a reader).
bool openInPlace(OutputFile *file, const struct stat &seen, OutputSeek seek, char *message,
                 std::size_t messageSize) {
  const char *given = file->given;
  if (S_ISSOCK(seen.st_mode))
    return setFault(message, messageSize, "%s: is a socket, which cannot be written as a file%s%s",
               given, seek == kSeekableOutput ? "; " : "",
               seek == kSeekableOutput ? kWhySeekable : "");
  if (S_ISFIFO(seen.st_mode) && seek == kSeekableOutput)
    return setFault(message, messageSize, "%s: is a pipe or FIFO; %s", given, kWhySeekable);

  bool device = S_ISCHR(seen.st_mode) || S_ISBLK(seen.st_mode);
  // A device opens without waiting (a modem line, say); a FIFO waits for
  // its reader, as writing into one does.
  int fd = open(given, O_WRONLY | O_NOCTTY | O_CLOEXEC | (device ? O_NONBLOCK : 0));
  if (fd < 0) return setFault(message, messageSize, "%s: %s", given, std::strerror(errno));
  file->fd = fd;
  file->inPlace = true;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || (opened.st_mode & S_IFMT) != (seen.st_mode & S_IFMT)) {
    discardOutput(file);
    return setFault(message, messageSize, "%s: changed while it was being opened", given);
  }
  if (seek == kSeekableOutput && isatty(fd)) {
    discardOutput(file);
    return setFault(message, messageSize, "%s: is a terminal; %s", given, kWhySeekable);
  }
  if (seek == kSeekableOutput && lseek(fd, 0, SEEK_CUR) < 0) {
    discardOutput(file);
    return setFault(message, messageSize, "%s: is a device that cannot seek; %s", given, kWhySeekable);
  }
  if (device) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return true;
}

// The rename is on disk only once the folder is; a failure here cannot be
// undone any more (the name already holds the new file), so it is not one.
void syncFolderOf(const char *path) {
  char folder[kPathBytes];
  folderOf(path, folder);
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

// This module holds the fatal signals in this thread while a temporary
// file and its slot disagree: between creating the file and publishing its
// name, and between renaming or removing it and freeing the slot.  A signal that
// another thread takes meanwhile waits for the creation (see `ending`).
// They are held, too, wherever this thread holds `registry`, for which a
// creating thread may be waiting while the handler waits for it.
void blockFatalSignals(sigset_t *previous) {
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int signal : kFatalSignals) sigaddset(&fatal, signal);
  pthread_sigmask(SIG_BLOCK, &fatal, previous);
}

void restoreSignalMask(const sigset_t *previous) { pthread_sigmask(SIG_SETMASK, previous, nullptr); }

// readlink alone tells each step: EINVAL, not a link; ENOENT, nothing
// there; else the target.  (A look with lstat first would leave the name
// time to change before it is read.)  `name` fits in kPathBytes, as
// every caller has checked.
bool followLinks(const char *name, char *resolved, bool (*visit)(const char *, void *),
                 void *context) {
  std::strcpy(resolved, name);
  for (int hops = 0;; hops++) {
    if (visit != nullptr && visit(resolved, context)) return true;
    char target[kPathBytes];
    ssize_t n = readlink(resolved, target, sizeof target);
    if (n < 0) return errno == EINVAL || errno == ENOENT;
    // openOutput's stat has had the kernel follow the chain already, so
    // only one changed since can be longer: a loop made meanwhile must not
    // hold the walk forever.
    if (hops == kMaxLinkHops) {
      errno = ELOOP;
      return false;
    }
    if (n == 0) {  // an empty target, which Linux never makes, leads nowhere
      errno = ENOENT;
      return false;
    }
    // A target that fills the buffer may have been cut: too long, as any
    // that leaves no room for its folder.
    std::size_t keep = target[0] == '/' ? 0 : folderLength(resolved);
    if (keep + static_cast<std::size_t>(n) >= static_cast<std::size_t>(kPathBytes)) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(resolved + keep, target, static_cast<std::size_t>(n));
    resolved[keep + static_cast<std::size_t>(n)] = '\0';
  }
}

void protectStandardStreams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number, which is fd itself: the lower
    // ones are open, from the start or from this loop.  Without /dev/null
    // there is nowhere safe for messages.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) std::exit(1);
  }
}

bool openOutput(const char *name, OutputLinks links, OutputSeek seek, OutputFile *file,
                char *message, std::size_t messageSize) {
  resetOutput(file);
  if (name[0] == '\0') return setFault(message, messageSize, "'': %s", std::strerror(ENOENT));
  if (!copyPath(file->given, name))
    return setFault(message, messageSize, "%.200s...: %s", name, std::strerror(ENAMETOOLONG));
  prepareOnce();

  Replaced replaced{};
  if (links == kReplaceLinks) {
    // The name itself is replaced, whatever it is but a folder: nothing
    // is ever opened or written through it.
    std::strcpy(file->name, name);
    if (namesAFolder(name)) return setFault(message, messageSize, "%s: %s", name, std::strerror(EISDIR));
    if (lstat(name, &replaced.status) == 0) {
      if (S_ISDIR(replaced.status.st_mode))
        return setFault(message, messageSize, "%s: %s", name, std::strerror(EISDIR));
      replaced.exists = S_ISREG(replaced.status.st_mode);
      if (replaced.exists && !mayReplace(name, name, message, messageSize)) return false;
    } else if (errno != ENOENT) {
      return setFault(message, messageSize, "%s: %s", name, std::strerror(errno));
    }
    return createTemporary(file, replaced, message, messageSize);
  }

  // What the kernel finds at the end of every link tells the kind; for a
  // regular file or nothing, our own walk of the links finds the name to
  // replace.  (/dev/stdout and /proc/self/fd/N lead to pipes and devices
  // that no path names, which stat still sees.)
  struct stat seen;
  bool found = stat(name, &seen) == 0;
  if (found) {
    if (S_ISDIR(seen.st_mode))
      return setFault(message, messageSize, "%s: %s", name, std::strerror(EISDIR));
    if (!S_ISREG(seen.st_mode)) return openInPlace(file, seen, seek, message, messageSize);
  } else if (errno != ENOENT) {
    return setFault(message, messageSize, "%s: %s", name, std::strerror(errno));
  }
  if (!followLinks(name, file->name))
    return setFault(message, messageSize, "%s: %s", name, std::strerror(errno));
  if (namesAFolder(file->name))
    return setFault(message, messageSize, "%s: %s", name, std::strerror(EISDIR));
  if (lstat(file->name, &replaced.status) == 0) {
    // Another run may have put its file in place since the stat above: a
    // regular file is replaced whichever it is.
    if (!S_ISREG(replaced.status.st_mode))
      return setFault(message, messageSize, "%s: changed while it was being opened", name);
    replaced.exists = true;
    if (!mayReplace(file->name, name, message, messageSize)) return false;
  } else if (found) {
    // The kernel found a file where the links' text leads nowhere: a link
    // to an open file whose name is gone (/proc/self/fd/N), say.  No name
    // can be replaced by it.
    return setFault(message, messageSize, "%s: leads to a file that has no name of its own here (%s)",
               name, file->name);
  }
  return createTemporary(file, replaced, message, messageSize);
}

// Writes all the bytes, at `offset`, or where the file stands when it is
// -1, through short writes and interruptions.
static bool writeAll(int fd, const std::uint8_t *bytes, std::size_t size, long long offset) {
  while (size > 0) {
    ssize_t n = offset < 0 ? write(fd, bytes, size)
                           : pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

// Asks the disk to take the whole megabytes written since the last ask,
// without waiting for it.  Only a temporary file is asked about: a device
// or a pipe written in place is never flushed.  A system without the call
// (ENOSYS), a file system that does not take it (EINVAL) or a file that is
// no file (ESPIPE) is not asked again; any other failure is left to the
// fsync to find, as a write error would be.  Waiting here besides for the
// megabyte before the previous one to reach the disk (with
// SYNC_FILE_RANGE_WAIT_BEFORE, to keep fewer in flight) made a 15 MB
// leading block a little slower and nothing faster: the converter then
// waits for the disk while it could work, and an archive is too small for
// the pages in flight to matter.
static void startWriteback(OutputFile *file) {
#ifdef SYNC_FILE_RANGE_WRITE
  if (file->inPlace || !file->writebackHints) return;
  long long finished = file->written / kWritebackStep * kWritebackStep;
  if (finished <= file->writebackFrom) return;
  int kept = errno;
  if (sync_file_range(file->fd, file->writebackFrom, finished - file->writebackFrom,
                      SYNC_FILE_RANGE_WRITE) != 0 &&
      (errno == ENOSYS || errno == EINVAL || errno == ESPIPE))
    file->writebackHints = false;
  file->writebackFrom = finished;
  errno = kept;
#else
  (void)file;
#endif
}

bool writeOutput(OutputFile *file, const std::uint8_t *bytes, std::size_t size) {
  if (!writeAll(file->fd, bytes, size, -1)) return false;
  file->written += static_cast<long long>(size);
  startWriteback(file);
  return true;
}

bool writeOutputAt(OutputFile *file, long long offset, const std::uint8_t *bytes,
                   std::size_t size) {
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  return writeAll(file->fd, bytes, size, offset);
}

bool commitOutput(OutputFile *file, char *message, std::size_t messageSize) {
  if (file->fd < 0) return setFault(message, messageSize, "%s: not open for writing", file->given);
  int fd = file->fd;
  file->fd = -1;
  if (file->inPlace) {
    bool closed = close(fd) == 0;
    int cause = errno;
    file->inPlace = false;
    if (!closed)
      return setFault(message, messageSize, "%s: write error: %s", file->given, std::strerror(cause));
    return true;
  }
  int synced;
  do synced = fsync(fd);
  while (synced != 0 && errno == EINTR);
  int cause = errno;
  if (close(fd) != 0 && synced == 0) {
    synced = -1;
    cause = errno;
  }
  if (synced != 0) {
    discardOutput(file);
    return setFault(message, messageSize, "%s: write error: %s", file->given, std::strerror(cause));
  }
  sigset_t previous;
  blockFatalSignals(&previous);
  bool renamed = rename(file->temporary, file->name) == 0;
  cause = errno;
  if (!renamed) unlink(file->temporary);
  freeSlot(file);
  restoreSignalMask(&previous);
  if (!renamed) {
    file->temporary[0] = '\0';
    return setFault(message, messageSize, "%s: cannot put the new file in place: %s", file->given,
               std::strerror(cause));
  }
  syncFolderOf(file->name);
  file->temporary[0] = '\0';
  return true;
}

void discardOutput(OutputFile *file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  file->inPlace = false;
  if (file->slot >= 0) {
    sigset_t previous;
    blockFatalSignals(&previous);
    unlink(file->temporary);
    freeSlot(file);
    restoreSignalMask(&previous);
  }
  file->temporary[0] = '\0';
}

bool writeWholeOutput(const char *name, OutputLinks links, const std::uint8_t *bytes,
                      std::size_t size, char *message, std::size_t messageSize) {
  OutputFile file;
  if (!openOutput(name, links, kSequentialOutput, &file, message, messageSize)) return false;
  if (!writeOutput(&file, bytes, size)) {
    int cause = errno;
    discardOutput(&file);
    return setFault(message, messageSize, "%s: write error: %s", name, std::strerror(cause));
  }
  return commitOutput(&file, message, messageSize);
}

bool outputSink(void *context, const std::uint8_t *bytes, std::size_t size) {
  return writeOutput(static_cast<OutputFile *>(context), bytes, size);
}

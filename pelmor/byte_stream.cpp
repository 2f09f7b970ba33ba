// Byte streams: a reader and a writer over fixed buffers.
//
// The stages read and write one byte at a time through the inline readByte
// and putByte of byte_stream.h, which only touch the buffer; the functions here
// run once per buffer (64 KiB), when it runs empty or full.  A reader takes
// its bytes from a file descriptor or from memory, a writer hands them to a
// sink, so the same stage code serves files, tests and the viewer.
#include "byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "messages.h"

void openFileReader(ByteReader &in, int fd) {
  in.memory = in.memoryEnd = nullptr;
  in.start = in.next = in.end = in.buffer;
  in.base = 0;
  in.fd = fd;
  in.ended = false;
  in.error = 0;
}

void openMemoryReader(ByteReader &in, const std::uint8_t *bytes, std::size_t size) {
  in.memory = in.start = in.next = bytes;
  in.memoryEnd = in.end = bytes + size;
  in.base = 0;
  in.fd = -1;
  in.ended = false;
  in.error = 0;
}

// Fills the buffer from the file; false at the end of the input or on an
// error.  Memory has nothing more to give.
static bool refill(ByteReader &in) {
  if (in.fd < 0 || in.error != 0) return false;
  in.base += in.end - in.start;
  in.start = in.next = in.end = in.buffer;
  ssize_t n;
  do n = read(in.fd, in.buffer, sizeof in.buffer);
  while (n < 0 && errno == EINTR);
  if (n < 0) in.error = errno;
  if (n <= 0) return false;
  in.end = in.buffer + n;
  return true;
}

int refillAndReadByte(ByteReader &in) {
  if (in.next == in.end && !refill(in)) {
    in.ended = true;
    return kEndOfInput;
  }
  return *in.next++;
}

long long readerPosition(const ByteReader &in) { return in.base + (in.next - in.start); }

bool seekReader(ByteReader &in, long long offset) {
  in.ended = false;
  if (offset >= in.base && offset <= in.base + (in.end - in.start)) {
    in.next = in.start + (offset - in.base);
    return true;
  }
  if (offset < 0) {
    errno = EINVAL;
    return false;
  }
  if (in.fd < 0) {
    // Memory: all of it in hand again, or, past its end, nothing in hand
    // at that offset.
    long long size = in.memoryEnd - in.memory;
    in.start = offset <= size ? in.memory : in.memoryEnd;
    in.end = in.memoryEnd;
    in.base = offset <= size ? 0 : offset;
    in.next = offset <= size ? in.memory + offset : in.memoryEnd;
    return true;
  }
  if (lseek(in.fd, offset, SEEK_SET) < 0) return false;
  in.start = in.next = in.end = in.buffer;
  in.base = offset;
  return true;
}

std::size_t readBytes(ByteReader &in, std::uint8_t *bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (in.next == in.end && !refill(in)) {
      in.ended = true;
      break;
    }
    std::size_t n = std::min(size - done, static_cast<std::size_t>(in.end - in.next));
    std::memcpy(bytes + done, in.next, n);
    in.next += n;
    done += n;
  }
  return done;
}

bool readFailed(const ByteReader &in, char *fault, std::size_t size) {
  if (in.error == 0) return false;
  setFault(fault, size, "read error: %s", std::strerror(in.error));
  return true;
}

void openWriter(ByteWriter &out, ByteSink sink, void *context) {
  out.next = out.buffer;
  out.end = out.buffer + sizeof out.buffer;
  out.sink = sink;
  out.context = context;
  out.flushed = 0;
  out.failed = false;
  out.error = 0;
}

// Hands `size` bytes to the sink, unless an earlier hand-over failed.
static void handOver(ByteWriter &out, const std::uint8_t *bytes, std::size_t size) {
  if (size == 0) return;
  if (!out.failed && !out.sink(out.context, bytes, size)) {
    out.failed = true;
    out.error = errno;
  }
  out.flushed += static_cast<long long>(size);
}

void flushWriter(ByteWriter &out) {
  handOver(out, out.buffer, static_cast<std::size_t>(out.next - out.buffer));
  out.next = out.buffer;
}

void putBytes(ByteWriter &out, const std::uint8_t *bytes, std::size_t size) {
  std::size_t room = static_cast<std::size_t>(out.end - out.next);
  if (size <= room) {
    std::memcpy(out.next, bytes, size);
    out.next += size;
    return;
  }
  // Fill the buffer, hand it over, and pass whole buffers on directly.
  std::memcpy(out.next, bytes, room);
  out.next += room;
  bytes += room;
  size -= room;
  flushWriter(out);
  if (size >= sizeof out.buffer) {
    handOver(out, bytes, size);
    return;
  }
  std::memcpy(out.next, bytes, size);
  out.next += size;
}

bool appendToVector(void *context, const std::uint8_t *bytes, std::size_t size) {
  auto *to = static_cast<std::vector<std::uint8_t> *>(context);
  to->insert(to->end(), bytes, bytes + size);
  return true;
}

long long writerPosition(const ByteWriter &out) { return out.flushed + (out.next - out.buffer); }

long long copyBytes(ByteReader &in, ByteWriter &out, long long count) {
  long long done = 0;
  while (done < count) {
    if (in.next == in.end && !refill(in)) {
      in.ended = true;
      break;
    }
    std::size_t n = static_cast<std::size_t>(
        std::min(count - done, static_cast<long long>(in.end - in.next)));
    putBytes(out, in.next, n);
    in.next += n;
    done += static_cast<long long>(n);
  }
  return done;
}

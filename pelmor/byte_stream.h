// Byte streams (byte_stream.cpp): a forward reader and a writer, each
// through a fixed buffer, over a file or over bytes in memory.  The stages
// read and write one byte at a time through the inline readByte and
// putByte, which only touch the buffer; the functions behind them run
// once per buffer, when it runs empty or full.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kStreamBufferSize = 65536;
constexpr int kEndOfInput = -1;  // readByte past the end, beside bytes 0..255

// A forward reader over a file descriptor, through a fixed buffer, or over
// bytes in memory.  `ended` is set by the first read that finds no byte
// (end of input, or a read error, whose errno is kept in `error`); a seek
// clears it.
struct ByteReader {
  const std::uint8_t *start;  // first byte in hand (buffer, or the memory)
  const std::uint8_t *next;   // next byte to read
  const std::uint8_t *end;    // one past the last byte in hand
  long long base;             // input offset of *start
  int fd;                     // -1: reading memory
  const std::uint8_t *memory;  // the bytes in memory, and their end
  const std::uint8_t *memoryEnd;
  bool ended;
  int error;
  std::uint8_t buffer[kStreamBufferSize];
};

void openFileReader(ByteReader &in, int fd);
void openMemoryReader(ByteReader &in, const std::uint8_t *bytes, std::size_t size);
int refillAndReadByte(ByteReader &in);

inline int readByte(ByteReader &in) {
  if (in.next != in.end) return *in.next++;
  return refillAndReadByte(in);
}

long long readerPosition(const ByteReader &in);
// Positions the reader at `offset` (past the end is allowed: the next read
// then ends).  False when the input cannot be positioned (errno kept).
bool seekReader(ByteReader &in, long long offset);
// Reads up to `size` bytes; fewer only when the input ends.
std::size_t readBytes(ByteReader &in, std::uint8_t *bytes, std::size_t size);
// True, with `fault` set to "read error: " and what errno says, when a read
// of `in` failed; the walks check it after every read.
bool readFailed(const ByteReader &in, char *fault, std::size_t size);

// Where the writer's bytes go: false on failure, with errno set.
using ByteSink = bool (*)(void *context, const std::uint8_t *bytes, std::size_t size);

// A writer through a fixed buffer into a sink.  After a failed hand-over
// `failed` stays set (with the errno in `error`) and later bytes are
// dropped, so a caller checks once per record.
struct ByteWriter {
  std::uint8_t *next;
  std::uint8_t *end;
  ByteSink sink;
  void *context;
  long long flushed;  // bytes handed to the sink so far
  bool failed;
  int error;
  std::uint8_t buffer[kStreamBufferSize];
};

void openWriter(ByteWriter &out, ByteSink sink, void *context);
void flushWriter(ByteWriter &out);

inline void putByte(ByteWriter &out, int byte) {
  if (out.next == out.end) flushWriter(out);
  *out.next++ = static_cast<std::uint8_t>(byte);
}

void putBytes(ByteWriter &out, const std::uint8_t *bytes, std::size_t size);
// A ByteSink that appends to the std::vector<std::uint8_t> its context
// points to: a writer into memory, for the viewer and the tests.
bool appendToVector(void *context, const std::uint8_t *bytes, std::size_t size);
long long writerPosition(const ByteWriter &out);
// Copies up to `count` bytes from in to out; returns how many there were.
long long copyBytes(ByteReader &in, ByteWriter &out, long long count);

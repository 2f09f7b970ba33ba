// Messages (messages.cpp): the size of a message buffer, and the one way
// the library's checks write what they found into one.
#pragma once

#include <cstddef>

constexpr int kPathBytes = 4096;
// One line of a message: up to a path and 512 bytes of words around it.
constexpr int kMessageBytes = 512 + kPathBytes;

// Writes the formatted message into `message` (cut to `size`; nothing when
// it is null or `size` is 0) and returns false, so that a check that fails
// can end with `return setFault(...)`.
[[gnu::format(printf, 3, 4)]] bool setFault(char *message, std::size_t size, const char *format,
                                            ...);

// Messages: see messages.h.
#include "messages.h"

#include <cstdarg>
#include <cstdio>

bool setFault(char *message, std::size_t size, const char *format, ...) {
  if (message != nullptr) {  // vsnprintf writes nothing when size is 0
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, size, format, args);
    va_end(args);
  }
  return false;
}

// Internal to tools/: the library's diagnostics, printf-style lines sent
// to the debugger output (standard error here). Lines are cut at 600
// characters.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "platform/win32.h"

static inline void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
static inline void Debug(const char* format, ...) {
  char line[600];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  OutputDebugStringA(line);
}

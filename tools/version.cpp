/*
 * Cuts the values out of two keyword texts into 32-byte locals, then prints them into the caller's
 * buffer.
 */
#include "tools/version.h"

#include <cstdio>
#include <cstring>

// ================================================================ helpers

static void KeywordValue(const char* keyword, char* out, size_t size) {
  // "$Revision: 26 $" yields "26"; "$Revision$" has neither marker and is copied whole.
  const char* start = strstr(keyword, ": ");
  start = start ? start + 2 : keyword;
  const char* end = strstr(start, " $");
  size_t n = end ? (size_t)(end - start) : strlen(start);
  // Truncates to keep room for the terminator; size must be at least 1.
  if (n >= size) n = size - 1;
  memcpy(out, start, n);
  out[n] = '\0';
}

// ================================================================ public functions

void D3DTModuleVersion(char* buffer, size_t size, const char* format, const char* revisionKeyword,
                       const char* dateKeyword) {
  char revision[32], date[32];
  KeywordValue(revisionKeyword, revision, sizeof(revision));
  KeywordValue(dateKeyword, date, sizeof(date));
  // format may use only two %s, revision first.
  snprintf(buffer, size, format, revision, date);
}

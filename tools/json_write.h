// JSON writing helpers for the results files (benchmark, validation).
#pragma once

#include <cstdio>

// Quoted and escaped; null writes "". Bytes that do not form UTF-8 are
// written as U+FFFD, so the file is valid UTF-8 whatever the text holds.
void JsonWrite_String(FILE* f, const char* text);
// Length of the well-formed UTF-8 sequence at s (1 for ASCII), 0 when s
// starts with its terminator or with bytes that are not UTF-8.
int JsonWrite_Utf8Length(const unsigned char* s);

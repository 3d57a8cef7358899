// JSON writing helpers for the results files (benchmark, validation).
#pragma once

#include <cstdio>

void JsonWrite_String(FILE* f, const char* text);  // quoted, escaped; null writes ""

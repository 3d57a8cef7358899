#include "tools/json_write.h"

void JsonWrite_String(FILE* f, const char* text) {
  fputc('"', f);
  for (const unsigned char* c = (const unsigned char*)(text ? text : ""); *c; c++) {
    if (*c == '"' || *c == '\\')
      fprintf(f, "\\%c", *c);
    else if (*c < 0x20)
      fprintf(f, "\\u%04x", *c);
    else
      fputc(*c, f);
  }
  fputc('"', f);
}

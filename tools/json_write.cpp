#include "tools/json_write.h"

int JsonWrite_Utf8Length(const unsigned char* s) {
  unsigned char c = s[0];
  if (c < 0x80) return c ? 1 : 0;
  int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (!n) return 0;  // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF
  // The second byte's range also refuses overlong forms, surrogates and
  // code points past U+10FFFF.
  unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (s[1] < low || s[1] > high) return 0;
  for (int i = 2; i < n; i++)
    if ((s[i] & 0xC0) != 0x80) return 0;
  return n;
}

void JsonWrite_String(FILE* f, const char* text) {
  fputc('"', f);
  for (const unsigned char* c = (const unsigned char*)(text ? text : ""); *c;) {
    int n = JsonWrite_Utf8Length(c);
    if (*c == '"' || *c == '\\')
      fprintf(f, "\\%c", *c);
    else if (*c < 0x20 || *c == 0x7F)
      fprintf(f, "\\u%04x", *c);
    else if (n)
      fwrite(c, 1, (size_t)n, f);
    else
      fputs("\\ufffd", f);  // a byte that is not UTF-8: the replacement character
    c += n ? n : 1;
  }
  fputc('"', f);
}

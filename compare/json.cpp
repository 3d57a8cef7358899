// Json: a strict recursive-descent reader. One Reader walks the text once;
// the first fault stops it with its position.
#include "compare/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

// ================================================================ constants

static const char* const kTypeNames[] = {"null", "false", "true", "number", "string", "array", "object"};
// The names stand in the order of JsonType, since Json_TypeName indexes them by the enum's value.
// The assert catches a missing or extra name, not a swapped one.
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == _JT_COUNT, "one name per type");

// Longest number text handed to strtod; longer ones are refused.
static const size_t kMaxNumberText = 64;

// ================================================================ types

struct Reader {
  // Bounded by length alone; no terminating zero is assumed.
  const char* text;
  size_t length;
  // Offset of the next unread byte. It never passes length, so length - at cannot wrap below zero.
  size_t at;
  char* error;
  size_t errorSize;
  // Set by the first Fail, so that later calls leave its message alone.
  int failed;
};

// ================================================================ helpers

static int Fail(Reader* r, const char* what) {
  // Returns 0 in either case, so callers can write "return Fail(...)".
  if (r->failed) return 0;
  r->failed = 1;
  size_t line = 1, column = 1;
  // Line and column are worked out only on failure, by rescanning from the start up to r->at. A
  // caller that wants another spot named must move r->at before the call. Both count from 1, and
  // the column counts bytes, so a two-byte character advances it by two.
  for (size_t i = 0; i < r->at && i < r->length; i++) {
    if (r->text[i] == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
  if (r->error && r->errorSize) snprintf(r->error, r->errorSize, "%s at line %zu, column %zu", what, line, column);
  return 0;
}

static int AtEnd(const Reader* r) { return r->at >= r->length; }

// Gives '\0' at the end of the text, which matches none of the characters the callers test for, so
// they need no end check of their own.
static char Peek(const Reader* r) { return AtEnd(r) ? '\0' : r->text[r->at]; }

static void SkipBlanks(Reader* r) {
  while (!AtEnd(r)) {
    char c = r->text[r->at];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
    r->at++;
  }
}

static int Expect(Reader* r, const char* word) {
  size_t n = strlen(word);
  // Compares the remaining length first, so memcmp stays inside the text. Only the word itself is
  // consumed: in "truex" the x is left for the caller to refuse.
  if (r->length - r->at < n || memcmp(r->text + r->at, word, n) != 0) return Fail(r, "unknown word");
  r->at += n;
  return 1;
}

// The lead byte carries the length mark and the top bits, each further byte six more bits under
// 0x80. For 0x20AC: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, giving E2 82 AC.
static void AppendUtf8(std::string* s, unsigned code) {
  if (code < 0x80) {
    s->push_back((char)code);
  } else if (code < 0x800) {
    s->push_back((char)(0xC0 | (code >> 6)));
    s->push_back((char)(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    s->push_back((char)(0xE0 | (code >> 12)));
    s->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
    s->push_back((char)(0x80 | (code & 0x3F)));
  } else {
    s->push_back((char)(0xF0 | (code >> 18)));
    s->push_back((char)(0x80 | ((code >> 12) & 0x3F)));
    s->push_back((char)(0x80 | ((code >> 6) & 0x3F)));
    s->push_back((char)(0x80 | (code & 0x3F)));
  }
}

// Four hex digits after "\u".
static int ReadHex4(Reader* r, unsigned* code) {
  if (r->length - r->at < 4) return Fail(r, "short \\u escape");
  unsigned v = 0;
  for (int i = 0; i < 4; i++) {
    char c = r->text[r->at + i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return Fail(r, "bad hex digit in \\u escape");
    v = v * 16 + (unsigned)d;
  }
  // Advances only after all four digits proved good, so a bad digit is reported at the first
  // digit's position.
  r->at += 4;
  *code = v;
  return 1;
}

// The code point of "\uXXXX", or of a surrogate pair "\uD8xx\uDCxx".
static int ReadUnicodeEscape(Reader* r, std::string* out) {
  unsigned code = 0;
  if (!ReadHex4(r, &code)) return 0;
  // A low half is valid only straight after a high one, where the branch below consumes it; met
  // here, it has no partner.
  if (code >= 0xDC00 && code <= 0xDFFF) return Fail(r, "lone low surrogate");
  if (code >= 0xD800 && code <= 0xDBFF) {
    if (r->length - r->at < 2 || r->text[r->at] != '\\' || r->text[r->at + 1] != 'u')
      return Fail(r, "high surrogate without its low half");
    r->at += 2;
    unsigned low = 0;
    if (!ReadHex4(r, &low)) return 0;
    if (low < 0xDC00 || low > 0xDFFF) return Fail(r, "high surrogate without its low half");
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  AppendUtf8(out, code);
  return 1;
}

static int ReadEscape(Reader* r, std::string* out) {
  if (AtEnd(r)) return Fail(r, "unterminated string");
  char c = r->text[r->at++];
  // The two tables run in parallel: the character at an index in kFrom stands for the one at the
  // same index in kTo.
  static const char kFrom[] = "\"\\/bfnrt";
  static const char kTo[] = "\"\\/\b\f\n\r\t";
  if (c == 'u') return ReadUnicodeEscape(r, out);
  // strchr also finds the terminating zero, so a zero byte after the backslash would count as a
  // known escape without the test on c.
  const char* hit = c ? strchr(kFrom, c) : nullptr;
  if (!hit) {
    // Steps back so that the message points at the unknown character, not past it.
    r->at--;
    return Fail(r, "unknown escape");
  }
  out->push_back(kTo[hit - kFrom]);
  return 1;
}

// Length of the UTF-8 sequence at the reader, 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF included).
static size_t Utf8Length(const Reader* r) {
  const unsigned char* s = (const unsigned char*)r->text + r->at;
  size_t left = r->length - r->at;
  unsigned c = s[0];
  // The lead byte's high bits give the length; a continuation byte in this place matches none of
  // the patterns and yields 0.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || n > left) return 0;
  unsigned code = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t i = 1; i < n; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (s[i] & 0x3F);
  }
  // Smallest code point that needs n bytes, indexed by n. C0 80 decodes to 0 with n = 2, below
  // 0x80, and is refused as overlong.
  static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

static int ReadString(Reader* r, std::string* out) {
  out->clear();
  r->at++;  // the opening quote
  for (;;) {
    if (AtEnd(r)) return Fail(r, "unterminated string");
    // Unsigned, so that bytes from 0x80 up don't turn negative and fall under the control
    // character test.
    unsigned char c = (unsigned char)r->text[r->at];
    if (c == '"') {
      r->at++;
      return 1;
    }
    if (c < 0x20) return Fail(r, "control character in string");
    if (c == '\\') {
      r->at++;
      if (!ReadEscape(r, out)) return 0;
      continue;
    }
    size_t n = Utf8Length(r);
    if (!n) return Fail(r, "invalid UTF-8 in string");
    out->append(r->text + r->at, n);
    r->at += n;
  }
}

static size_t SkipDigits(Reader* r) {
  size_t start = r->at;
  while (!AtEnd(r) && r->text[r->at] >= '0' && r->text[r->at] <= '9') r->at++;
  return r->at - start;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, finite as a double.
static int ReadNumber(Reader* r, double* out) {
  size_t start = r->at;
  if (Peek(r) == '-') r->at++;
  // A leading zero ends the integer part: "012" reads as 0, and the caller then refuses the "12"
  // left over.
  if (Peek(r) == '0') {
    r->at++;
  } else if (!SkipDigits(r)) {
    return Fail(r, "malformed number");
  }
  if (Peek(r) == '.') {
    r->at++;
    if (!SkipDigits(r)) return Fail(r, "malformed number");
  }
  if (Peek(r) == 'e' || Peek(r) == 'E') {
    r->at++;
    if (Peek(r) == '+' || Peek(r) == '-') r->at++;
    if (!SkipDigits(r)) return Fail(r, "malformed number");
  }
  size_t n = r->at - start;
  if (n > kMaxNumberText) return Fail(r, "number too long");
  char buffer[kMaxNumberText + 1];
  // strtod needs a terminated string, which the text may not be, hence the copy. The length check
  // above keeps n within the buffer, with one byte left for the zero.
  memcpy(buffer, r->text + start, n);
  buffer[n] = '\0';
  double v = strtod(buffer, nullptr);
  // strtod returns infinity for a value such as 1e999.
  if (!std::isfinite(v)) return Fail(r, "number out of range");
  *out = v;
  return 1;
}

// Declared ahead because arrays and objects read their contents through it.
static int ReadValue(Reader* r, JsonValue* out, int depth);

static int ReadArray(Reader* r, JsonValue* out, int depth) {
  out->type = _JT_ARRAY;
  r->at++;
  SkipBlanks(r);
  if (Peek(r) == ']') {
    r->at++;
    return 1;
  }
  for (;;) {
    out->items.emplace_back();
    // The pointer to the new item stays valid during the call, as the nested read grows only that
    // item's own vectors.
    if (!ReadValue(r, &out->items.back(), depth + 1)) return 0;
    SkipBlanks(r);
    char c = Peek(r);
    if (c != ',' && c != ']') return Fail(r, "expected ',' or ']'");
    r->at++;
    // After a comma the loop demands another value, so "[1,]" fails at the bracket.
    if (c == ']') return 1;
  }
}

static int ReadMember(Reader* r, JsonValue* out, std::set<std::string>* seen, int depth) {
  SkipBlanks(r);
  if (Peek(r) != '"') return Fail(r, "expected a key");
  std::string key;
  size_t keyAt = r->at;
  if (!ReadString(r, &key)) return 0;
  if (!seen->insert(key).second) {
    // Back to the key's opening quote, so that the message names the repeated key's place.
    r->at = keyAt;
    return Fail(r, "duplicate key");
  }
  SkipBlanks(r);
  if (Peek(r) != ':') return Fail(r, "expected ':'");
  r->at++;
  // Key and value are appended together, which keeps keys[i] beside items[i] for Json_Member.
  out->keys.push_back(key);
  out->items.emplace_back();
  return ReadValue(r, &out->items.back(), depth + 1);
}

static int ReadObject(Reader* r, JsonValue* out, int depth) {
  out->type = _JT_OBJECT;
  r->at++;
  SkipBlanks(r);
  if (Peek(r) == '}') {
    r->at++;
    return 1;
  }
  std::set<std::string> seen;
  for (;;) {
    if (!ReadMember(r, out, &seen, depth)) return 0;
    SkipBlanks(r);
    char c = Peek(r);
    if (c != ',' && c != '}') return Fail(r, "expected ',' or '}'");
    r->at++;
    if (c == '}') return 1;
  }
}

static int ReadValue(Reader* r, JsonValue* out, int depth) {
  // The root has depth 1 and each level adds one. The limit also bounds the recursion, and with it
  // the stack a hostile document can use.
  if (depth > JSON_MAX_DEPTH) return Fail(r, "nested too deeply");
  SkipBlanks(r);
  if (AtEnd(r)) return Fail(r, "unexpected end of text");
  switch (r->text[r->at]) {
    case '{': return ReadObject(r, out, depth);
    case '[': return ReadArray(r, out, depth);
    case '"': out->type = _JT_STRING; return ReadString(r, &out->text);
    case 't': out->type = _JT_TRUE; return Expect(r, "true");
    case 'f': out->type = _JT_FALSE; return Expect(r, "false");
    case 'n': out->type = _JT_NULL; return Expect(r, "null");
    default:
      if (r->text[r->at] != '-' && (r->text[r->at] < '0' || r->text[r->at] > '9'))
        return Fail(r, "unexpected character");
      out->type = _JT_NUMBER;
      return ReadNumber(r, &out->number);
  }
}

// ================================================================ public functions

int Json_Parse(const char* text, size_t length, JsonValue* out, char* error, size_t errorSize) {
  *out = JsonValue();
  if (error && errorSize) error[0] = '\0';
  Reader r = {text ? text : "", text ? length : 0, 0, error, errorSize, 0};
  // A UTF-8 byte order mark is tolerated, as editors add it.
  if (r.length >= 3 && memcmp(r.text, "\xEF\xBB\xBF", 3) == 0) r.at = 3;
  int ok = ReadValue(&r, out, 1);
  if (ok) {
    SkipBlanks(&r);
    if (!AtEnd(&r)) ok = Fail(&r, "text after the value");
  }
  // Drops the partly built tree, so a failed parse leaves a plain null value.
  if (!ok) *out = JsonValue();
  return ok;
}

const char* Json_TypeName(JsonType type) { return (int)type >= 0 && (int)type < _JT_COUNT ? kTypeNames[type] : "?"; }

const JsonValue* Json_Member(const JsonValue* object, const char* key) {
  if (!object || object->type != _JT_OBJECT || !key) return nullptr;
  for (size_t i = 0; i < object->keys.size(); i++)
    if (object->keys[i] == key) return &object->items[i];
  return nullptr;
}

// Takes one key per round: "resolution.width" looks up "resolution", then "width" in the result. A
// missing key or a non-object on the way makes v null and ends the loop. A key that itself
// contains a dot cannot be reached this way. The result points into the tree.
const JsonValue* Json_Path(const JsonValue* root, const char* path) {
  const JsonValue* v = root;
  const char* part = path;
  while (v && part) {
    const char* dot = strchr(part, '.');
    std::string key = dot ? std::string(part, (size_t)(dot - part)) : std::string(part);
    v = Json_Member(v, key.c_str());
    part = dot ? dot + 1 : nullptr;
  }
  return v;
}

// On failure *out is left as it was, so a caller may preset a default.
int Json_GetNumber(const JsonValue* root, const char* path, double* out) {
  const JsonValue* v = Json_Path(root, path);
  if (!v || v->type != _JT_NUMBER) return 0;
  *out = v->number;
  return 1;
}

// The pointer belongs to the string inside the tree and lasts only as long as that value is
// unchanged.
const char* Json_GetText(const JsonValue* root, const char* path) {
  const JsonValue* v = Json_Path(root, path);
  return v && v->type == _JT_STRING ? v->text.c_str() : nullptr;
}

int Json_GetBool(const JsonValue* root, const char* path, int* out) {
  const JsonValue* v = Json_Path(root, path);
  if (!v || (v->type != _JT_TRUE && v->type != _JT_FALSE)) return 0;
  *out = v->type == _JT_TRUE;
  return 1;
}

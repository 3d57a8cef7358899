// Event script tokeniser: words, keyword classes, numbers and strings.
#include "demo/parser.h"

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 16 $";
static const char kDate[] = "$Date: 16/03/01 18:44 $";

const char* const ParserKeywords[PARSER_KEYWORD_COUNT] = {
    "Start", "New", "Set", "Adjust", "Particle", "ValidParticleType",
    "PS_SMOKE", "PS_MIST", "PS_EXPLOSION", "PS_FIRE",
    "Forces", "LocalMaxParticles", "MinSpeed", "MaxSpeed", "uParticlesCreated", "MinLifeTime", "MaxLifeTime",
    "Xmin", "Xmax", "Zmin", "Zmax",
    "Rain", "RainParameter", "RainDropsArea", "VelocityRain", "ForcesRain",
    "Material", "ValidTextureType",
    "_TT_AMBIENT", "_TT_DIFFUSE", "_TT_SPECULAR", "_TT_SHININESS", "_TT_BUMPENV", "_TT_LIGHTMAP",
    "_TT_OPACITY", "_TT_DETAIL", "_TT_BUMP", "_TT_ENVIRONMENT", "_TT_REFRACTION",
    "Animate", "Camera", "Pool", "Trigger", "Reflection", "Refraction", "Frame", "Select",
    "Lightning", "Loop", "Fade", "Integer", "Float", "String", "Vector", "Valid",
};
static_assert(sizeof(ParserKeywords) / sizeof(ParserKeywords[0]) == _ST_EOF,
              "one keyword per token code below the end of text");

// ================================================================ state

static struct {
  const char* text = nullptr;
  int length = 0;
  int owned = 0;
  int readPos = 0;
  int readRemaining = 0;
  int peekPos = 0;
  int peekRemaining = 0;
  char word[PARSER_WORD_SIZE];
  int wordLength = 0;
  // Line and column of the last word consumed, counted as the reading
  // goes: countedPos is how far the text has been counted.
  int countedPos = 0;
  int wordLine = 1;
  int wordColumn = 1;
  char peek[PARSER_WORD_SIZE];
  char string[PARSER_WORD_SIZE + 1];
  float numbers[PARSER_NUMBER_SLOTS];
  int numberCount = 0;
  char printable[PARSER_WORD_SIZE + 1];
  char version[64] = "";
} Parser;

// ================================================================ helpers

static int IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// White space before the first word is skipped like the white space after
// every word, so a script may begin with a blank line.
static void SkipBlanks(int* pos, int* remaining) {
  while (*remaining > 0 && IsBlank(Parser.text[*pos])) ++*pos, --*remaining;
}

// Copies the word at *pos into buffer (blank-filled) and moves past it and
// the white space after it. A word longer than the buffer is cut; the rest
// of it is passed over. Returns the length kept.
static int CopyWord(char* buffer, int* pos, int* remaining) {
  memset(buffer, ' ', PARSER_WORD_SIZE);
  SkipBlanks(pos, remaining);
  int n = 0;
  while (*remaining > 0 && !IsBlank(Parser.text[*pos])) {
    if (n < PARSER_WORD_SIZE) buffer[n++] = Parser.text[*pos];
    ++*pos, --*remaining;
  }
  SkipBlanks(pos, remaining);
  return n;
}

// 1 when the word of n characters begins with the keyword; most words
// differ at their first character, so this stops there.
static int BeginsWith(const char* word, int n, const char* keyword) {
  for (int i = 0; keyword[i]; ++i)
    if (i >= n || word[i] != keyword[i]) return 0;
  return 1;
}

// First keyword, in table order, that the word begins with; -1 for none.
static int MatchKeyword(const char* word, int n) {
  for (int k = 0; k < PARSER_KEYWORD_COUNT; ++k)
    if (BeginsWith(word, n, ParserKeywords[k])) return k;
  return -1;
}

static void CopyToString(const char* from, int n) {
  memcpy(Parser.string, from, n);
  Parser.string[n] = '\0';
}

static int IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the leading decimal number text: sign, digits, point, digits,
// exponent. Hex, "inf" and "nan" are not decimal text and stop the scan.
static int DecimalPrefix(const char* s, int n) {
  int i = 0, digits = 0;
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  while (i < n && IsDigit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.')
    for (++i; i < n && IsDigit(s[i]);) ++i, ++digits;
  if (!digits) return 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    int j = i + 1;
    if (j < n && (s[j] == '-' || s[j] == '+')) ++j;
    if (j < n && IsDigit(s[j])) {
      while (j < n && IsDigit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Values beyond the float range are held at the largest finite value, so
// that no infinity reaches the scroll rates or the integer conversions.
static float ConvertNumber(const char* word, int n) {
  char text[PARSER_WORD_SIZE + 1];
  int len = DecimalPrefix(word, n);
  if (!len) return 0.0f;
  memcpy(text, word, len);
  text[len] = '\0';
  double v = strtod(text, nullptr);
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

static void AddNumber(float value) {
  if (Parser.numberCount < PARSER_NUMBER_SLOTS) Parser.numbers[Parser.numberCount] = value;
  if (Parser.numberCount < INT_MAX) ++Parser.numberCount;
}

static void StartCounting(void) {
  Parser.countedPos = 0;
  Parser.wordLine = Parser.wordColumn = 1;
}

// Moves the line and column on to position to (never back).
static void CountTo(int to) {
  for (; Parser.countedPos < to && Parser.countedPos < Parser.length; ++Parser.countedPos) {
    if (Parser.text[Parser.countedPos] == '\n')
      ++Parser.wordLine, Parser.wordColumn = 1;
    else
      ++Parser.wordColumn;
  }
}

static int ClassifyWord(const char* word, int n) {
  if (n == 0) return _ST_EOF;
  int k = MatchKeyword(word, n);
  if (k >= 0) return k;
  if (IsDigit(word[0]) || word[0] == '-') {
    AddNumber(ConvertNumber(word, n));
    return _ST_FLOAT;
  }
  if (word[0] == '"') {
    // A lone quote character gives the empty string.
    CopyToString(word + 1, n >= 2 ? n - 2 : 0);
    return _ST_STRING;
  }
  return _ST_NONE;
}

// ================================================================ public functions

void Parser_Reset(void) {
  Parser.text = nullptr;
  Parser.length = Parser.owned = 0;
  Parser.readPos = Parser.readRemaining = 0;
  Parser.peekPos = Parser.peekRemaining = 0;
  Parser.wordLength = 0;
  StartCounting();
  Parser.numberCount = 0;
  memset(Parser.word, ' ', sizeof Parser.word);
  memset(Parser.peek, ' ', sizeof Parser.peek);
  memset(Parser.string, ' ', sizeof Parser.string);
  Parser.string[PARSER_WORD_SIZE] = '\0';
}

int Parser_ReadFile(FILE* file) {
  long start = ftell(file);
  if (start < 0 || fseek(file, 0, SEEK_END) != 0) {
    fprintf(stderr, "ERROR: fseek unsuccessful\n");
    exit(1);
  }
  long end = ftell(file);
  long size = end - start;
  char* text = nullptr;
  if (end < start || size > INT_MAX || (size > 0 && !(text = static_cast<char*>(malloc(size))))) {
    fprintf(stderr, "ERROR: Insufficient memory to complete task\n");
    exit(1);
  }
  fseek(file, start, SEEK_SET);
  size_t got = size > 0 ? fread(text, 1, size, file) : 0;
  Parser.text = text;
  Parser.length = Parser.readRemaining = static_cast<int>(got);
  Parser.readPos = 0;
  Parser.owned = 1;
  StartCounting();
  return 1;
}

void Parser_SetText(const char* text, int length) {
  Parser.text = text;
  Parser.length = Parser.readRemaining = text && length > 0 ? length : 0;
  Parser.readPos = 0;
  Parser.owned = 0;
  StartCounting();
}

void Parser_Release(void) {
  if (Parser.owned) free(const_cast<char*>(Parser.text));
  Parser.text = nullptr;
  Parser.length = Parser.readRemaining = Parser.readPos = 0;
  Parser.owned = 0;
}

int Parser_NextToken(void) {
  SkipBlanks(&Parser.readPos, &Parser.readRemaining);
  CountTo(Parser.readPos);
  Parser.wordLength = CopyWord(Parser.word, &Parser.readPos, &Parser.readRemaining);
  return ClassifyWord(Parser.word, Parser.wordLength);
}

int Parser_PeekToken(void) {
  Parser.peekPos = Parser.readPos;
  Parser.peekRemaining = Parser.readRemaining;
  int n = CopyWord(Parser.peek, &Parser.peekPos, &Parser.peekRemaining);
  if (n == 0) return _ST_EOF;
  if (Parser.peek[0] == '"') return _ST_STRING;
  int k = MatchKeyword(Parser.peek, n);
  if (k < 0) return _ST_FLOAT;
  if (k >= _ST_PS_SMOKE && k <= _ST_PS_FIRE) {
    CopyToString(Parser.peek, n);
    return _ST_VALIDPARTICLETYPE;
  }
  if (k >= _ST_TT_AMBIENT && k <= _ST_TT_REFRACTION) {
    CopyToString(Parser.peek, n);
    return _ST_VALIDTEXTURETYPE;
  }
  if (k == _ST_NEW || k == _ST_SET || k == _ST_FRAME) return k;
  return _ST_VALID;
}

void Parser_ClearNumbers(void) { Parser.numberCount = 0; }

int Parser_NumberCount(void) { return Parser.numberCount; }

float Parser_Number(int i) {
  if (i < 0 || i >= Parser.numberCount || i >= PARSER_NUMBER_SLOTS) return 0.0f;
  return Parser.numbers[i];
}

const char* Parser_String(void) { return Parser.string; }

// Bytes that would garble a terminal line are shown as '?'.
const char* Parser_Word(void) {
  for (int i = 0; i < Parser.wordLength; ++i) {
    unsigned char c = static_cast<unsigned char>(Parser.word[i]);
    Parser.printable[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  Parser.printable[Parser.wordLength] = '\0';
  return Parser.printable;
}

void Parser_WordLocation(int* line, int* column) {
  *line = Parser.wordLine;
  *column = Parser.wordColumn;
}

const char* Parser_ModuleVersion(void) {
  D3DTModuleVersion(Parser.version, sizeof(Parser.version), "Parser Module Version, %s, %s", kRevision,
                    kDate);
  return Parser.version;
}

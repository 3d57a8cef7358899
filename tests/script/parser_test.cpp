// Tokeniser: keyword table, classes, look-ahead, numbers, strings, limits.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "demo/parser.h"

namespace {

// Each test owns its text for the whole run of the tokeniser.
struct Text {
  std::string bytes;
  // The tokeniser gets a pointer into bytes, so a Text must outlive its last use. Do not copy one:
  // the copy's destructor would release the text while the first is still in use.
  explicit Text(std::string s) : bytes(std::move(s)) {
    Parser_Reset();
    Parser_SetText(bytes.data(), static_cast<int>(bytes.size()));
  }
  ~Text() { Parser_Release(); }
};

// A token code is an index into ParserKeywords, so a word inserted without its code shifts the
// entries behind it. The anchors catch such a shift.
TEST(ParserKeywordTable, PositionsAreTheTokenCodes) {
  const struct {
    int code;
    const char* word;
  } anchors[] = {{_ST_START, "Start"},          {_ST_VALIDPARTICLETYPE, "ValidParticleType"},
                 {_ST_PS_FIRE, "PS_FIRE"},      {_ST_RAIN, "Rain"},
                 {_ST_MATERIAL, "Material"},    {_ST_TT_AMBIENT, "_TT_AMBIENT"},
                 {_ST_TT_REFRACTION, "_TT_REFRACTION"}, {_ST_FRAME, "Frame"},
                 {_ST_FADE, "Fade"},            {_ST_VALID, "Valid"}};
  for (const auto& a : anchors) EXPECT_STREQ(ParserKeywords[a.code], a.word);
  EXPECT_EQ(_ST_EOF, 55);
}

TEST(ParserNextToken, ClassifiesWords) {
  const struct {
    const char* word;
    int token;
  } cases[] = {
      {"Set", _ST_SET},
      {"Settings", _ST_SET},             // prefix match
      {"set", _ST_NONE},                 // case-sensitive
      {"RainParameter", _ST_RAIN},       // first match in table order wins
      {"_TT_BUMPENV", _ST_TT_BUMPENV},   // stands before "_TT_BUMP"
      {"_TT_BUMP", _ST_TT_BUMP},
      {"PS_FIREWORK", _ST_PS_FIRE},
      {"Frame12", _ST_FRAME},
      {"Float", _ST_FLOAT},              // the class word itself is a keyword
      {"ValidParticleType", _ST_VALIDPARTICLETYPE},
      {"Validate", _ST_VALID},
      {"12.5", _ST_FLOAT},
      {"-3", _ST_FLOAT},
      {"\"Cloudmap\"", _ST_STRING},
      {".5", _ST_NONE},                  // a number must start with a digit or '-'
      {"frame", _ST_NONE},
      {"\x01\xff", _ST_NONE},
  };
  // Each word is the whole text, so the second call must report the end. This shows that a prefix
  // match takes the entire word: "Settings" gives _ST_SET and leaves no "tings" behind.
  for (const auto& c : cases) {
    Text t(c.word);
    EXPECT_EQ(Parser_NextToken(), c.token) << c.word;
    EXPECT_EQ(Parser_NextToken(), _ST_EOF) << c.word;
  }
}

// The word is cut at white space first and then loses its first and last character, with no check
// that the last one is a quote. In the "New floor" case the word is the opening quote and New,
// which becomes Ne.
TEST(ParserNextToken, QuotedStrings) {
  const struct {
    const char* text;
    const char* string;
  } cases[] = {
      {"\"Cloudmap\"", "Cloudmap"},
      {"\"\"", ""},
      {"\"", ""},                        // a lone quote: the empty string
      {"\"New floor\"", "Ne"},           // no white space inside: the last character goes
      {"\"a\"b", "a\""},                 // the last character goes, whatever it is
  };
  for (const auto& c : cases) {
    Text t(c.text);
    EXPECT_EQ(Parser_NextToken(), _ST_STRING) << c.text;
    EXPECT_STREQ(Parser_String(), c.string) << c.text;
  }
}

// Peeking gives a broader class than reading: PS_MIST comes back as _ST_VALIDPARTICLETYPE. For
// particle and texture names it also overwrites the string buffer, which matters to a caller that
// still needs the last string.
TEST(ParserPeekToken, ClassesAndNothingConsumed) {
  const struct {
    const char* word;
    int cls;
    const char* string;  // expected string buffer, or null when untouched
  } cases[] = {
      {"PS_MIST", _ST_VALIDPARTICLETYPE, "PS_MIST"},
      {"_TT_DETAIL", _ST_VALIDTEXTURETYPE, "_TT_DETAIL"},
      {"New", _ST_NEW, nullptr},
      {"Set", _ST_SET, nullptr},
      {"Frame", _ST_FRAME, nullptr},
      {"Start", _ST_VALID, nullptr},
      {"Float", _ST_VALID, nullptr},
      {"ValidParticleType", _ST_VALID, nullptr},
      {"\"x\"", _ST_STRING, nullptr},
      {"foo", _ST_FLOAT, nullptr},       // anything not a keyword looks like a number
      {".5", _ST_FLOAT, nullptr},
      {"", _ST_EOF, nullptr},
  };
  for (const auto& c : cases) {
    Text t(std::string("\"marker\" ") + c.word);
    Parser_NextToken();  // "marker" stands in the string buffer
    EXPECT_EQ(Parser_PeekToken(), c.cls) << c.word;
    EXPECT_EQ(Parser_PeekToken(), c.cls) << c.word;
    EXPECT_STREQ(Parser_String(), c.string ? c.string : "marker") << c.word;
    Parser_NextToken();
    EXPECT_STREQ(Parser_Word(), c.word);
  }
}

TEST(ParserNextToken, WhiteSpaceAndTextBounds) {
  // Any run of blanks, tabs, CR and LF separates words; leading white space
  // is skipped; the last word needs no terminator.
  Text t("\r\n\t Set \t\r\n\r\n  Material\t\"sky\"");
  EXPECT_EQ(Parser_NextToken(), _ST_SET);
  EXPECT_EQ(Parser_NextToken(), _ST_MATERIAL);
  EXPECT_EQ(Parser_NextToken(), _ST_STRING);
  EXPECT_STREQ(Parser_String(), "sky");
  EXPECT_EQ(Parser_NextToken(), _ST_EOF);
  EXPECT_EQ(Parser_PeekToken(), _ST_EOF);

  // The byte after the given length is not read.
  static const char kText[] = "Se" "t";
  Parser_Reset();
  // Length 2 leaves only Se, which matches no keyword; reading one byte more would complete Set
  // and give _ST_SET.
  Parser_SetText(kText, 2);
  EXPECT_EQ(Parser_NextToken(), _ST_NONE);
  EXPECT_EQ(Parser_NextToken(), _ST_EOF);
  Parser_Release();
}

// The value comes from the leading part that reads as a decimal number: 12abc gives 12, and 0x10
// stops at the x and gives 0. -nan and -inf are classed as numbers by their '-', but yield 0.
// Overflow is held at FLT_MAX with its sign.
TEST(ParserNumbers, ConversionAndList) {
  const struct {
    const char* word;
    float value;
  } cases[] = {
      {"0.1", 0.1f},   {"-2.5", -2.5f},       {"1e5", 1e5f},        {"2.5e-1", 0.25f},
      {"12abc", 12.0f}, {"3.e", 3.0f},        {"-", 0.0f},          {"0x10", 0.0f},
      {"-nan", 0.0f},  {"-inf", 0.0f},        {"1e999", FLT_MAX},   {"-1e999", -FLT_MAX},
      {"1e-999", 0.0f},
  };
  for (const auto& c : cases) {
    Text t(c.word);
    Parser_ClearNumbers();
    EXPECT_EQ(Parser_NextToken(), _ST_FLOAT) << c.word;
    ASSERT_EQ(Parser_NumberCount(), 1) << c.word;
    EXPECT_FLOAT_EQ(Parser_Number(0), c.value) << c.word;
  }

  // Four values are kept; later ones are counted only.
  Text t("1 2 3 4 5 6 foo 7");
  Parser_ClearNumbers();
  while (Parser_NextToken() != _ST_EOF) {
  }
  // foo is no number, so the count is six plus one. It may exceed the four kept values; index 4
  // then reads 0, just as a negative index does.
  EXPECT_EQ(Parser_NumberCount(), 7);
  EXPECT_EQ(Parser_Number(3), 4.0f);
  EXPECT_EQ(Parser_Number(4), 0.0f);
  EXPECT_EQ(Parser_Number(-1), 0.0f);
  Parser_ClearNumbers();
  EXPECT_EQ(Parser_NumberCount(), 0);
  EXPECT_EQ(Parser_Number(0), 0.0f);
}

TEST(ParserLongWords, CutToTheBufferAndPassedOver) {
  std::string longPlain(150, 'a');
  std::string longSet = "Set" + std::string(147, 'x');
  std::string longString = "\"" + std::string(200, 'm') + "\"";
  Text t(longPlain + " " + longSet + "\n" + longString + " Frame");
  EXPECT_EQ(Parser_PeekToken(), _ST_FLOAT);
  EXPECT_EQ(Parser_NextToken(), _ST_NONE);
  EXPECT_EQ(strlen(Parser_Word()), static_cast<size_t>(PARSER_WORD_SIZE));
  EXPECT_EQ(Parser_PeekToken(), _ST_SET);
  EXPECT_EQ(Parser_NextToken(), _ST_SET);
  EXPECT_EQ(Parser_NextToken(), _ST_STRING);
  // The cut comes before the quotes are taken off: the buffer holds the opening quote and
  // PARSER_WORD_SIZE - 1 letters, and dropping the first and last character leaves
  // PARSER_WORD_SIZE - 2.
  EXPECT_EQ(std::string(Parser_String()), std::string(PARSER_WORD_SIZE - 2, 'm'));
  EXPECT_EQ(Parser_NextToken(), _ST_FRAME);
  int line, column;
  Parser_WordLocation(&line, &column);
  EXPECT_EQ(line, 2);
  // Columns start at 1 and count the full word, not its cut copy: 202 characters of quoted string
  // and one blank put Frame at 204.
  EXPECT_EQ(column, 204);
}

TEST(ParserWord, LocationAndPrintableCopy) {
  Text t("Set\r\n\r\n  \x07odd\tFrame");
  Parser_NextToken();
  Parser_NextToken();
  EXPECT_STREQ(Parser_Word(), "?odd");
  int line, column;
  Parser_WordLocation(&line, &column);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(column, 3);
  Parser_NextToken();
  Parser_WordLocation(&line, &column);
  // A tab counts as one column: the word before it fills columns 3 to 6, the tab is 7 and Frame
  // starts at 8.
  EXPECT_EQ(column, 8);
}

TEST(ParserReadFile, FromTheCurrentPositionByteExact) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  static const char kBytes[] = "skip Set\r\n\"a\0b\"\r\n";
  fwrite(kBytes, 1, sizeof kBytes - 1, f);
  // Passes over "skip ", so reading must begin at the file's position and not at its start.
  fseek(f, 5, SEEK_SET);
  Parser_Reset();
  ASSERT_EQ(Parser_ReadFile(f), 1);
  fclose(f);
  EXPECT_EQ(Parser_NextToken(), _ST_SET);
  EXPECT_EQ(Parser_NextToken(), _ST_STRING);
  // The string holds a zero byte, where EXPECT_STREQ would stop. The fourth byte compared is the
  // terminator after b.
  EXPECT_EQ(memcmp(Parser_String(), "a\0b", 4), 0);
  EXPECT_EQ(Parser_NextToken(), _ST_EOF);
  Parser_Release();

  FILE* empty = tmpfile();
  Parser_Reset();
  ASSERT_EQ(Parser_ReadFile(empty), 1);
  fclose(empty);
  EXPECT_EQ(Parser_NextToken(), _ST_EOF);
  Parser_Release();
}

}  // namespace

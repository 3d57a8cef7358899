// The JSON reader: what it accepts, what it refuses and where it says the
// fault is, and a short mutation run over a recorded results file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "compare/compare.h"
#include "compare/json.h"

namespace {

// A file that cannot be opened comes back as an empty string, with no error of its own, so a
// caller that depends on the content has to check for that.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The message is copied whether or not the parse succeeded, so Json_Parse has to leave a
// terminated string in the buffer in both cases.
int Parse(const std::string& text, JsonValue* out, std::string* error) {
  char message[256];
  int ok = Json_Parse(text.data(), text.size(), out, message, sizeof(message));
  *error = message;
  return ok;
}

TEST(Json, ReadsEscapesNumbersAndNesting) {
  JsonValue v;
  std::string error;
  const std::string text =
      "\xEF\xBB\xBF { \"s\": \"q\\\" b\\\\ s\\/ \\b\\f\\n\\r\\t \\u0041\\u00e9\\u20ac\\ud83d\\ude00 \xC3\xA9\",\n"
      "  \"n\": [0, -0.5, 12.25e2, 1E-2, -7],\r\n"
      "  \"o\": {\"t\": true, \"f\": false, \"z\": null, \"e\": {}, \"a\": []} }  \n";
  ASSERT_TRUE(Parse(text, &v, &error)) << error;
  EXPECT_STREQ(Json_GetText(&v, "s"), "q\" b\\ s/ \b\f\n\r\t A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xC3\xA9");
  const JsonValue* n = Json_Member(&v, "n");
  ASSERT_TRUE(n && n->type == _JT_ARRAY && n->items.size() == 5);
  const double numbers[] = {0.0, -0.5, 1225.0, 0.01, -7.0};
  for (int i = 0; i < 5; i++) EXPECT_DOUBLE_EQ(n->items[i].number, numbers[i]);
  // Starts at neither 0 nor 1, so a getter that reports success without storing a value is caught.
  int flag = -1;
  EXPECT_TRUE(Json_GetBool(&v, "o.t", &flag) && flag == 1);
  EXPECT_TRUE(Json_GetBool(&v, "o.f", &flag) && flag == 0);
  EXPECT_EQ(Json_Path(&v, "o.z")->type, _JT_NULL);
  EXPECT_EQ(Json_Path(&v, "o.e")->type, _JT_OBJECT);
  double d = 0.0;
  EXPECT_FALSE(Json_GetNumber(&v, "o.t", &d));  // a boolean is not a number
  EXPECT_EQ(Json_Path(&v, "o.missing"), nullptr);
  EXPECT_EQ(Json_Path(&v, "s.deeper"), nullptr);  // a string has no members
}

TEST(Json, ReadsWhatTheBenchmarkWrites) {
  std::string text = ReadFile(COMPARE_FIXTURES "/six-textures.json");
  JsonValue v;
  std::string error;
  ASSERT_TRUE(Parse(text, &v, &error)) << error;
  double width = 0.0, low = 0.0;
  EXPECT_TRUE(Json_GetNumber(&v, "resolution.width", &width));
  EXPECT_EQ(width, 160.0);
  EXPECT_TRUE(Json_GetNumber(&v, "one_percent_low_fps", &low));
  EXPECT_DOUBLE_EQ(low, 19.377605);
  EXPECT_STREQ(Json_GetText(&v, "gl.renderer"), "llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_EQ(Json_Member(&v, "module_versions")->items.size(), 25u);
}

struct Malformed {
  // Becomes a std::string on its way into Parse and so ends at its first NUL; a text with a NUL
  // inside cannot be a row of the table.
  const char* text;
  const char* message;  // the fault and its place
};

TEST(Json, RefusesMalformedTextNamingTheFaultAndItsPlace) {
  // One level more than allowed. The row that uses it borrows this string's buffer, so it has to
  // outlive the table. That row expects column 65, the first bracket too many, which ties the
  // message to a limit of 64: change JSON_MAX_DEPTH and the column must follow.
  const std::string deep = std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']');
  const Malformed cases[] = {
      {"", "unexpected end of text at line 1, column 1"},
      {"  \n ", "unexpected end of text at line 2, column 2"},
      {"{\"a\": 1", "expected ',' or '}' at line 1, column 8"},
      {"{\"a\": 1,}", "expected a key at line 1, column 9"},
      {"[1, 2,]", "unexpected character at line 1, column 7"},
      {"[1 2]", "expected ',' or ']' at line 1, column 4"},
      {"{\"a\" 1}", "expected ':' at line 1, column 6"},
      {"{1: 2}", "expected a key at line 1, column 2"},
      {"{\"a\": 1, \"a\": 2}", "duplicate key at line 1, column 10"},
      {"{'a': 1}", "expected a key at line 1, column 2"},
      {"[01]", "expected ',' or ']' at line 1, column 3"},
      {"[1.]", "malformed number at line 1, column 4"},
      {"[.5]", "unexpected character at line 1, column 2"},
      {"[-]", "malformed number at line 1, column 3"},
      {"[+1]", "unexpected character at line 1, column 2"},
      {"[1e]", "malformed number at line 1, column 4"},
      {"[1e999]", "number out of range at line 1, column 7"},
      {"[NaN]", "unexpected character at line 1, column 2"},
      {"[tru]", "unknown word at line 1, column 2"},
      {"nul", "unknown word at line 1, column 1"},
      {"\"abc", "unterminated string at line 1, column 5"},
      {"\"a\tb\"", "control character in string at line 1, column 3"},
      {"\"\\q\"", "unknown escape at line 1, column 3"},
      {"\"\\u12g4\"", "bad hex digit in \\u escape at line 1, column 4"},
      {"\"\\u12\"", "short \\u escape at line 1, column 4"},
      {"\"\\ud800\"", "high surrogate without its low half at line 1, column 8"},
      {"\"\\ud800\\u0041\"", "high surrogate without its low half at line 1, column 14"},
      {"\"\\udc00\"", "lone low surrogate at line 1, column 8"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1, column 2"},
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1, column 2"},      // overlong '/'
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1, column 2"},  // a surrogate in UTF-8
      {"\"\xE2\x82\"", "invalid UTF-8 in string at line 1, column 2"},      // cut short
      {"[1] 2", "text after the value at line 1, column 5"},
      {"{}\n{}", "text after the value at line 2, column 1"},
      {deep.c_str(), "nested too deeply at line 1, column 65"},
  };
  for (const Malformed& c : cases) {
    JsonValue v;
    // The value starts as an array of three items, so the checks below show that a refusal clears
    // old content and does not merely leave a fresh value alone.
    v.type = _JT_ARRAY;
    v.items.resize(3);
    std::string error;
    EXPECT_FALSE(Parse(c.text, &v, &error)) << c.text;
    // Compares the whole message, so wording, line and column are all fixed by the table. A
    // duplicate key is placed at its opening quote (column 10), an out-of-range number just past
    // its last digit (column 7).
    EXPECT_EQ(error, c.message) << c.text;
    EXPECT_EQ(v.type, _JT_NULL) << "a refused text leaves an empty value: " << c.text;
    EXPECT_TRUE(v.items.empty()) << c.text;
  }
  // As deep as allowed is still read, and a NUL inside the length is a fault.
  JsonValue v;
  std::string error;
  EXPECT_TRUE(Parse(std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']'), &v, &error)) << error;
  // The explicit length 4 keeps the NUL in the string; built from the literal alone it would stop
  // after "[1]" and parse.
  EXPECT_FALSE(Parse(std::string("[1]\0", 4), &v, &error));
  EXPECT_EQ(error, "text after the value at line 1, column 4");
}

// Pieces that reach the reader's corners and the results' checks: numbers
// out of range or not whole, wrong types, escapes, nesting.
const char* const kPieces[] = {"1e300", "-1", "0.5", "\"x\"", "null", "[]", "{}", "true", "\\u", "\\ud800",
                               "\"", ",", ":", "[[[[", "}}}", "\xff", "\xC3", "-0", "1e-400", "99999999999"};

// The index seeds the generator, so the same seed text and index give the same mutation again. One
// to four edits are applied, each to the result of the one before.
std::string Mutate(const std::string& seed, unsigned index) {
  std::mt19937 rng(index);
  std::string s = seed;
  int steps = 1 + rng() % 4;
  for (int i = 0; i < steps; ++i) {
    // The position may equal the size, meaning the end of the text: inserting there appends, while
    // overwriting and erasing need a byte to work on and are skipped.
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0: if (at < s.size()) s[at] = static_cast<char>(rng()); break;
      // Erases up to 16 bytes; a count that runs past the end is cut off there.
      case 1: if (at < s.size()) s.erase(at, 1 + rng() % 16); break;
      case 2: s.insert(at, kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])]); break;
      case 3: {
        // A figure replaced by a piece, keeping the document well formed often.
        size_t colon = s.find(": ", at);
        if (colon != std::string::npos) {
          // In "width": 160, the colon is at 7 and the comma at 12, so 12 - 7 - 2 = 3 characters
          // are replaced from position 9. The search meets the blank after the colon first, so the
          // end is never before colon + 2 and the length cannot wrap. With no end found, the piece
          // is inserted before the value.
          size_t end = s.find_first_of(",}\n", colon);
          s.replace(colon + 2, end == std::string::npos ? 0 : end - colon - 2,
                    kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])]);
        }
        break;
      }
      // The position is never past the end, so this only shortens the text, possibly to nothing.
      case 4: s.resize(at); break;
    }
  }
  return s;
}

// An unset variable, zero, a negative value or text that is not a number all give the default of
// two seconds.
double FuzzSeconds(void) {
  const char* s = getenv("SANDVALE_FUZZ_SECONDS");
  double seconds = s ? atof(s) : 2.0;
  return seconds > 0.0 ? seconds : 2.0;
}

// Writes text to a file; 1 when it is all there.
int WriteFile(const std::string& name, const std::string& text) {
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return 0;
  size_t n = fwrite(text.data(), 1, text.size(), f);
  // The file is closed before the count is compared, so a short write does not leak the handle,
  // and a failure that shows only when buffered data is flushed counts too.
  return fclose(f) == 0 && n == text.size();
}

// Mutated results go through the reader and, when still JSON, through the
// results' checks; mutated frame logs through their reader. Nothing may
// crash (the sanitizer build watches reads). The input being tried stays
// on disk when the test dies.
TEST(Json, MutatedResultsFailCleanly) {
  const std::string seed = ReadFile(COMPARE_FIXTURES "/six-textures.json");
  const std::string wholeLog = ReadFile(COMPARE_FIXTURES "/six-textures frames.csv");
  ASSERT_FALSE(seed.empty());
  size_t cut = 0;
  // Each turn moves to the start of the next line, so 41 turns pass the header and 40 frames. The
  // recorded log needs at least 41 line ends: a failed search gives npos, and adding 1 wraps to 0.
  for (int line = 0; line < 41; line++) cut = wholeLog.find('\n', cut) + 1;
  const std::string logSeed = wholeLog.substr(0, cut);  // the header and 40 frames
  // The same frames in the log's later form, with time stamps and GPU times.
  std::string timedSeed = "pass,shell frame,animation frame,frame time ms,time us,gpu time ms\n";
  // The seed ends with a newline, so every row finds its end. Row 0 gains ",0,untimed" and row 1
  // ",16000,5.25"; every third row has no GPU time, which mixes both forms in one log.
  for (size_t at = logSeed.find('\n') + 1, n = 0; at < logSeed.size(); n++) {
    size_t end = logSeed.find('\n', at);
    timedSeed += logSeed.substr(at, end - at) + "," + std::to_string(n * 16000) + (n % 3 ? ",5.25\n" : ",untimed\n");
    at = end + 1;
  }
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/sv_compare_fuzz_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string input = std::string(dir) + "/input.json", log = std::string(dir) + "/input frames.csv";
  auto start = std::chrono::steady_clock::now();
  unsigned tried = 0, parsed = 0, accepted = 0, logs = 0, logsAccepted = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < FuzzSeconds()) {
    char error[256];
    CompareRun run;
    // Every fourth try goes to the frame log: indexes 3, 11, 19 mutate the plain form, and 7, 15,
    // 23 the timed one.
    if (tried % 4 == 3) {
      ASSERT_TRUE(WriteFile(log, Mutate(tried % 8 == 3 ? logSeed : timedSeed, tried)));
      tried++;
      // Counts that agree with the unmutated log: 40 frames of pass 2.
      run.file = input;
      run.measuredFrames = 40;
      run.passes = 3;
      run.framesPerPass = 1750;
      run.passList.push_back({2, 40, 60.0});
      logs++;
      // The result is added up as a count, so it has to be 1 for an accepted log and 0 for a
      // refused one.
      logsAccepted += Compare_LoadFrameLog(&run, error, sizeof(error));
      continue;
    }
    std::string text = Mutate(seed, tried++);
    JsonValue v;
    if (!Json_Parse(text.data(), text.size(), &v, error, sizeof(error))) {
      ASSERT_NE(error[0], '\0') << "a refusal says why";
      continue;
    }
    parsed++;
    ASSERT_TRUE(WriteFile(input, text));
    // Being JSON is not enough to be accepted as results; either outcome is fine here, but a
    // refusal must name the file.
    if (Compare_LoadRun(input.c_str(), &run, error, sizeof(error)))
      accepted++;
    else
      ASSERT_NE(strstr(error, "input.json"), nullptr) << error;
  }
  // Both files go first, since rmdir removes only an empty folder.
  remove(input.c_str());
  remove(log.c_str());
  rmdir(dir);
  printf("%u mutations: %u still JSON, %u still accepted as results; %u frame logs, %u accepted\n", tried, parsed,
         accepted, logs, logsAccepted);
  // These guard against a run that proves nothing: some mutations must still parse, some logs must
  // be accepted, and some texts must be refused, which is what remains of the tries after logs and
  // parsed texts.
  EXPECT_GT(parsed, 0u);
  EXPECT_GT(logsAccepted, 0u) << "no mutated log got through to the counts' checks";
  EXPECT_GT(tried - logs - parsed, 0u);
}

}  // namespace

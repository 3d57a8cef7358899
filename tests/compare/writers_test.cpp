// The writers the benchmark and the comparison share: JSON strings escape
// exactly the characters JSON forbids raw, and the frame chart's scale puts
// the plot between its margins.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/frame_chart.h"
#include "tools/json_write.h"

namespace {

std::string Written(const char* text) {
  FILE* f = tmpfile();
  if (!f) return "";
  JsonWrite_String(f, text);
  std::string out((size_t)ftell(f), '\0');
  rewind(f);
  out.resize(fread(&out[0], 1, out.size(), f));
  fclose(f);
  return out;
}

TEST(JsonWrite, EscapesQuotesBackslashesAndEveryControlCharacter) {
  const struct {
    const char* text;
    const char* json;
  } cases[] = {{"plain", "\"plain\""},
               {"say \"hi\"", "\"say \\\"hi\\\"\""},
               {"C:\\dxt", "\"C:\\\\dxt\""},
               {"a\nb\tc", "\"a\\u000ab\\u0009c\""},
               {"\x10\x1f", "\"\\u0010\\u001f\""},
               {" ~\xc3\xa9", "\" ~\xc3\xa9\""},  // space, tilde and UTF-8 bytes stay
               {"", "\"\""}};
  for (const auto& c : cases) EXPECT_EQ(c.json, Written(c.text)) << c.text;
  EXPECT_EQ("\"\"", Written(nullptr));
}

// The picture is 960 x 480; the plot leaves 70 on the left, 20 on the
// right and 60 at the bottom, and starts `top` below the picture's top.
TEST(FrameChart, TheScaleSpansThePlotAndClampsTheTimes) {
  const FrameChart chart = {1750.0, 40.0, 90};
  EXPECT_DOUBLE_EQ(70.0, FrameChart_X(chart, 0.0));
  EXPECT_DOUBLE_EQ(940.0, FrameChart_X(chart, 1750.0));
  EXPECT_DOUBLE_EQ(505.0, FrameChart_X(chart, 875.0));
  EXPECT_DOUBLE_EQ(420.0, FrameChart_Y(chart, 0.0));
  EXPECT_DOUBLE_EQ(90.0, FrameChart_Y(chart, 40.0));
  EXPECT_DOUBLE_EQ(255.0, FrameChart_Y(chart, 20.0));
  EXPECT_DOUBLE_EQ(90.0, FrameChart_Y(chart, 400.0)) << "slower frames stop at the top";
  EXPECT_DOUBLE_EQ(420.0, FrameChart_Y(chart, -3.0));
  const struct {
    double ms, rounded;
  } steps[] = {{1.0, 1.0}, {1.2, 2.0}, {3.0, 5.0}, {7.0, 10.0}, {0.15, 0.2}, {41.0, 50.0}};
  for (const auto& s : steps) EXPECT_DOUBLE_EQ(s.rounded, FrameChart_RoundUp(s.ms)) << s.ms;
}

}  // namespace

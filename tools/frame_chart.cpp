/*
 * Writes pieces of an SVG chart as text to an open FILE. No state is kept between calls: the
 * caller passes the scale each time, and the order of calls is the order of painting. FrameChart_X
 * and FrameChart_Y turn frames and milliseconds into pixel positions, and the axes and the average
 * line go through them so that they agree with the curves a caller draws. Section names pass
 * through FrameChart_WriteText, which relies on Utf8Length to keep the output well-formed XML.
 */
#include "tools/frame_chart.h"

#include <cmath>
#include <initializer_list>

// ---------------------------------------------------------------- constants

static const int kFrameTicks = 250;
// Bounds the number of steps, not of labels: with the label at frame 0 there can be 13.
static const int kMaxFrameTicks = 12;
static const int kGridLines = 4;

// ---------------------------------------------------------------- public functions

double FrameChart_RoundUp(double ms) {
  // Finds the power of ten at or below ms; zero and negative input count as 1, as they have no
  // usable logarithm. For 37 the step is 10, and 10, 20 and 50 are tried, giving 50.
  double step = std::pow(10.0, std::floor(std::log10(ms > 0.0 ? ms : 1.0)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * step >= ms) return m * step;
  // Reached when ms lies above five steps: 70 gives 100.
  return 10.0 * step;
}

double FrameChart_X(const FrameChart& chart, double frame) {
  // framesAcross must not be zero. The plot is 960 - 70 - 20 = 870 wide, so the middle frame falls
  // at 70 + 435 = 505.
  return kFrameChartLeft + frame / chart.framesAcross * (kFrameChartWidth - kFrameChartLeft - kFrameChartRight);
}

double FrameChart_Y(const FrameChart& chart, double ms) {
  // A time above msHigh runs along the top edge instead of leaving the plot; msHigh must be
  // positive.
  double clamped = ms < 0.0 ? 0.0 : ms > chart.msHigh ? chart.msHigh : ms;
  return kFrameChartHeight - kFrameChartBottom -
         clamped / chart.msHigh * (kFrameChartHeight - chart.top - kFrameChartBottom);
}

void FrameChart_Begin(FILE* f) {
  fprintf(f,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
          "font-size=\"12\">\n",
          kFrameChartWidth, kFrameChartHeight);
  fprintf(f, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"white\"/>\n", kFrameChartWidth,
          kFrameChartHeight);
}

// SVG paints in document order, so the grey grid goes first and the black axes near the end cover
// it.
void FrameChart_WriteAxes(FILE* f, const FrameChart& chart, const FrameChartSection* sections, int sectionCount) {
  int bottom = kFrameChartHeight - kFrameChartBottom, right = kFrameChartWidth - kFrameChartRight;
  for (int i = 0; i <= kGridLines; i++) {
    double ms = chart.msHigh * i / kGridLines, y = FrameChart_Y(chart, ms);
    fprintf(f, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kFrameChartLeft, y, right, y);
    fprintf(f, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%.4g</text>\n", kFrameChartLeft - 6, y + 4, ms);
  }
  // Ticks every 250 frames, or every 500, 1000, ... so that a long axis
  // keeps a handful of them.
  double step = kFrameTicks;
  while (chart.framesAcross / step > kMaxFrameTicks) step *= 2.0;
  // With 6000 frames across, 250 gives 24 steps and is doubled once; 500 gives 12, which is
  // allowed.
  for (double frame = 0.0; frame <= chart.framesAcross; frame += step)
    fprintf(f, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%.0f</text>\n", FrameChart_X(chart, frame),
            bottom + 16, frame);
  for (int i = 0; i < sectionCount; i++) {
    double x = FrameChart_X(chart, sections[i].first);
    fprintf(f, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#999\" stroke-dasharray=\"2,3\"/>\n", x,
            chart.top, x, bottom);
    fprintf(f, "<text x=\"%.1f\" y=\"%d\">", x + 4, chart.top + 14);
    FrameChart_WriteText(f, sections[i].name);
    fputs("</text>\n", f);
  }
  fprintf(f, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", kFrameChartLeft, bottom, right,
          bottom);
  fprintf(f, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", kFrameChartLeft, chart.top,
          kFrameChartLeft, bottom);
  fprintf(f, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">animation frame</text>\n", (kFrameChartLeft + right) / 2,
          kFrameChartHeight - 20);
  // The rotation centre repeats the text's own anchor, so the label turns in place.
  fprintf(f, "<text x=\"16\" y=\"%d\" transform=\"rotate(-90 16 %d)\" text-anchor=\"middle\">frame time (ms)</text>\n",
          (chart.top + bottom) / 2, (chart.top + bottom) / 2);
}

void FrameChart_WriteAverage(FILE* f, const FrameChart& chart, double ms, const char* colour) {
  double y = FrameChart_Y(chart, ms);
  fprintf(f,
          "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\" "
          "stroke-dasharray=\"8,4\"/>\n",
          kFrameChartLeft, y, kFrameChartWidth - kFrameChartRight, y, colour);
}

// Bytes of the well-formed UTF-8 sequence at s (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
static int Utf8Length(const unsigned char* s) {
  unsigned char c = s[0];
  // 80..BF cannot lead a sequence, C0 and C1 would only start overlong forms, and F5 and up would
  // pass U+10FFFF; these give 0.
  int n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n < 2) return n;
  // The second byte's range depends on the first; the rest are 80..BF.
  unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  // The string's closing 0 fails this range and the one below, so a sequence cut short by the end
  // is refused before the bytes after it are read.
  if (s[1] < low || s[1] > high) return 0;
  for (int i = 2; i < n; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return n;
}

void FrameChart_WriteText(FILE* f, const char* text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  const unsigned char* c = (const unsigned char*)text;
  while (*c) {
    int n = Utf8Length(c);
    // XML allows no control characters but tab, line feed and return, and
    // not U+FFFE or U+FFFF; a byte that is not UTF-8 is replaced alone.
    int control = n == 1 && (*c < 0x20 || *c == 0x7F);
    int nonCharacter = n == 3 && c[0] == 0xEF && c[1] == 0xBF && c[2] >= 0xBE;
    // Tab, line feed and return count as controls here and are replaced too.
    if (n == 0 || control || nonCharacter) {
      fputs(kReplacement, f);
      // A malformed sequence advances by one byte only, so a valid character right after the bad
      // byte is still found.
      c += n ? n : 1;
      continue;
    }
    switch (*c) {
      case '&': fputs("&amp;", f); break;
      case '<': fputs("&lt;", f); break;
      case '>': fputs("&gt;", f); break;
      case '"': fputs("&quot;", f); break;
      case '\'': fputs("&apos;", f); break;
      default: fwrite(c, 1, (size_t)n, f);
    }
    c += n;
  }
}

void FrameChart_End(FILE* f) { fputs("</svg>\n", f); }

#include "tools/frame_chart.h"

#include <cmath>
#include <initializer_list>

// ---------------------------------------------------------------- constants

static const int kFrameTicks = 250;
static const int kGridLines = 4;

// ---------------------------------------------------------------- public functions

double FrameChart_RoundUp(double ms) {
  double step = std::pow(10.0, std::floor(std::log10(ms > 0.0 ? ms : 1.0)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * step >= ms) return m * step;
  return 10.0 * step;
}

double FrameChart_X(const FrameChart& chart, double frame) {
  return kFrameChartLeft + frame / chart.framesAcross * (kFrameChartWidth - kFrameChartLeft - kFrameChartRight);
}

double FrameChart_Y(const FrameChart& chart, double ms) {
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

void FrameChart_WriteAxes(FILE* f, const FrameChart& chart, const FrameChartSection* sections, int sectionCount) {
  int bottom = kFrameChartHeight - kFrameChartBottom, right = kFrameChartWidth - kFrameChartRight;
  for (int i = 0; i <= kGridLines; i++) {
    double ms = chart.msHigh * i / kGridLines, y = FrameChart_Y(chart, ms);
    fprintf(f, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kFrameChartLeft, y, right, y);
    fprintf(f, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%.4g</text>\n", kFrameChartLeft - 6, y + 4, ms);
  }
  for (int frame = 0; frame <= (int)chart.framesAcross; frame += kFrameTicks)
    fprintf(f, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", FrameChart_X(chart, frame),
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

void FrameChart_WriteText(FILE* f, const char* text) {
  for (const char* c = text; *c; c++) {
    switch (*c) {
      case '&': fputs("&amp;", f); break;
      case '<': fputs("&lt;", f); break;
      case '>': fputs("&gt;", f); break;
      case '"': fputs("&quot;", f); break;
      case '\'': fputs("&apos;", f); break;
      default: fputc(*c, f);
    }
  }
}

void FrameChart_End(FILE* f) { fputs("</svg>\n", f); }

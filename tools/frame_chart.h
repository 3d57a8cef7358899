// Frame chart: the SVG picture of frame times over the animation frames,
// drawn by the benchmark for one run and by sandvale-compare for two.
// A writer opens its file, calls FrameChart_Begin and FrameChart_WriteAxes,
// draws its own lines through FrameChart_X/Y, and ends with FrameChart_End.
#pragma once

#include <cstdio>

static const int kFrameChartWidth = 960, kFrameChartHeight = 480;
static const int kFrameChartLeft = 70, kFrameChartRight = 20, kFrameChartBottom = 60;

// A mark on the frame axis where a part of the flight begins.
struct FrameChartSection {
  int first;
  const char* name;
};

// The plot's scale: frames across, milliseconds high, and the room left
// above the plot for the writer's title and legend.
struct FrameChart {
  double framesAcross;
  double msHigh;
  int top;
};

double FrameChart_RoundUp(double ms);                    // 1, 2 or 5 times a power of ten, at least ms
double FrameChart_X(const FrameChart& chart, double frame);  // frame → x, not clamped
double FrameChart_Y(const FrameChart& chart, double ms);     // ms → y, clamped to the plot
void FrameChart_Begin(FILE* f);                          // the <svg> element and its white ground
void FrameChart_WriteAxes(FILE* f, const FrameChart& chart, const FrameChartSection* sections, int sectionCount);
void FrameChart_WriteAverage(FILE* f, const FrameChart& chart, double ms, const char* colour);  // dashed across
void FrameChart_WriteText(FILE* f, const char* text);    // text as XML: reserved characters escaped,
                                                         // controls and non-UTF-8 bytes made U+FFFD
void FrameChart_End(FILE* f);                            // closes the <svg> element

// Compare: sets two benchmark runs side by side. A run is the JSON results
// the benchmark writes ("NAME.json") and the per-frame log beside it
// ("NAME frames.csv"). The module loads both, refuses files that are not
// such results and pairs of runs of different workloads (resolution,
// passes, seed, frames per pass) unless forced, prints a table of machine,
// settings and results with the differences in percent, and draws both
// runs' frame times over the animation frames into an SVG picture.
//
// Lifecycle: Compare_Main runs the whole command; the other functions are
// its steps, each usable alone (Compare_LoadRun before the rest).
//
//   Compare_Main              the command line of sandvale-compare; returns the exit code
//   Compare_PrintUsage        the --help text
//   Compare_LoadRun           a run's JSON results; 0 and a message when it is not ours
//   Compare_FrameLogName      the per-frame log's name beside a JSON file
//   Compare_LoadFrameLog      a run's per-frame log; 0 and a message when unreadable
//   Compare_WorkloadDiffers   1 and the differences when the runs did not do the same work
//   Compare_Percent           the difference of b against a, "+12.3%", or "n/a"
//   Compare_BuildTable        the table's rows
//   Compare_PrintTable        the table, aligned in columns
//   Compare_WriteSvg          the picture of both runs' frame times
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "compare/json.h"

// Exit codes of the command.
#define COMPARE_EXIT_OK 0
#define COMPARE_EXIT_REFUSED 1  // a file is unreadable, not our results, or the workloads differ
#define COMPARE_EXIT_USAGE 2    // the command line is wrong

// The measurements of the whole run, in the table's order.
enum CompareStatistic { _CS_MIN, _CS_MEDIAN, _CS_MEAN, _CS_P90, _CS_P99, _CS_MAX, _CS_COUNT };

// One measured pass of a run.
struct ComparePass {
  int pass;  // as the results number it (2: the first measured)
  int frames;
  double averageFPS;
};

// One line of the per-frame log.
struct CompareFrame {
  int pass;
  int frame;  // the clock's animation frame, counted over all passes
  double ms;
};

struct CompareRun {
  std::string file;  // the JSON results' path
  JsonValue json;
  int width, height, depth;
  int passes, seed, framesPerPass;
  double averageFPS;
  double onePercentLowFPS;
  double frameMs[_CS_COUNT];
  int measuredFrames;
  std::vector<ComparePass> passList;
  std::vector<CompareFrame> frames;  // empty until Compare_LoadFrameLog
};

// One row of the table: a label and the two runs' texts; a section title
// has empty texts.
struct CompareRow {
  std::string label, a, b, difference;
  int section;
};

int Compare_Main(int argc, char** argv);
void Compare_PrintUsage(FILE* f);
int Compare_LoadRun(const char* path, CompareRun* run, char* error, size_t errorSize);
void Compare_FrameLogName(const char* jsonPath, char* out, size_t size);
int Compare_LoadFrameLog(CompareRun* run, char* error, size_t errorSize);
int Compare_WorkloadDiffers(const CompareRun* a, const CompareRun* b, char* message, size_t size);
void Compare_Percent(double a, double b, char* out, size_t size);
void Compare_BuildTable(const CompareRun* a, const CompareRun* b, std::vector<CompareRow>* rows);
void Compare_PrintTable(FILE* f, const CompareRun* a, const CompareRun* b);
int Compare_WriteSvg(const char* name, const CompareRun* a, const CompareRun* b);

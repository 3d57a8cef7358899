// Compare: sets two or more benchmark runs side by side. A run is the JSON
// results the benchmark writes ("NAME.json") and the per-frame log beside
// it ("NAME frames.csv"). The module loads them, refuses files that are not
// such results (the JSON's counts must agree with its log) and runs of
// another workload than the first (resolution, passes, seed, frames per
// pass) unless forced, writes a table of machine, settings and results with
// every run's differences against the first (text, CSV, JSON or Markdown),
// draws every run's frame times over the animation frames into an SVG
// picture, and can put table and picture into one HTML page.
//
// Lifecycle: Compare_Main runs the whole command; the other functions are
// its steps, each usable alone (Compare_LoadRun before the rest).
//
//   Compare_Main              the command line of sandvale-compare; returns the exit code
//   Compare_PrintUsage        the --help text
//   Compare_LoadRun           a run's JSON results; 0 and a message when it is not ours
//   Compare_FrameLogName      the per-frame log's name beside a JSON file
//   Compare_LoadFrameLog      a run's per-frame log, checked against its JSON; 0 and a message
//   Compare_WorkloadDiffers   1 and the differences when two runs did not do the same work
//   Compare_Percent           the difference of b against a, "+12.3%", or "n/a"
//   Compare_FormatByName      "text", "csv", "json", "markdown" to a CompareFormat
//   Compare_BuildTable        the table's rows
//   Compare_PrintTable        the table in a format
//   Compare_WriteSvg          the picture of every run's frame times
//   Compare_WriteHtml         one page with the table and the picture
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

// Runs one command compares at most (one colour and letter each).
#define COMPARE_MAX_RUNS 10

// The measurements of the whole run, in the table's order.
enum CompareStatistic { _CS_MIN, _CS_MEDIAN, _CS_MEAN, _CS_P90, _CS_P99, _CS_MAX, _CS_COUNT };

enum CompareFormat { _CF_TEXT, _CF_CSV, _CF_JSON, _CF_MARKDOWN, _CF_COUNT };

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

// One row of the table: a label, one text per run and, for every run after
// the first, its difference against the first ("differs" or "" for texts).
// A section title has no texts. A number row also keeps its values.
struct CompareRow {
  std::string label;
  std::vector<std::string> cells, differences;
  int section;
  int numeric;
  std::vector<double> values;  // numeric rows: one per run
};

int Compare_Main(int argc, char** argv);
void Compare_PrintUsage(FILE* f);
int Compare_LoadRun(const char* path, CompareRun* run, char* error, size_t errorSize);
void Compare_FrameLogName(const char* jsonPath, char* out, size_t size);
int Compare_LoadFrameLog(CompareRun* run, char* error, size_t errorSize);
int Compare_WorkloadDiffers(const CompareRun* a, const CompareRun* b, char* message, size_t size);
void Compare_Percent(double a, double b, char* out, size_t size);
int Compare_FormatByName(const char* name, CompareFormat* format);
void Compare_BuildTable(const std::vector<const CompareRun*>& runs, std::vector<CompareRow>* rows);
void Compare_PrintTable(FILE* f, const std::vector<const CompareRun*>& runs, CompareFormat format);
int Compare_WriteSvg(const char* name, const std::vector<const CompareRun*>& runs);
int Compare_WriteHtml(const char* name, const std::vector<const CompareRun*>& runs);

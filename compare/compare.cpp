// Compare: two benchmark runs side by side, as a table and as a picture.
#include "compare/compare.h"

#include "tools/build_info.h"
#include "tools/frame_chart.h"
#include "tools/json_write.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// ================================================================ constants

static const char kProgram[] = "sandvale-compare";
// Stands in for the name after -o: ReadArguments sets it before parsing, and the usage text prints
// it.
static const char kDefaultPicture[] = "sandvale-compare.svg";
// The benchmark's title begins so; files without it are not ours.
static const char kTitlePrefix[] = "Sandvale Demo";
// Compare_FrameLogName puts this after the JSON file's name without its ending. The leading blank
// is part of the name.
static const char kFrameLogSuffix[] = " frames.csv";
// The log's header: the first four columns, and the two later logs add.
static const char kFrameLogHeader[] = "pass,shell frame,animation frame,frame time ms";
// The first line of a log must equal this or the shorter header exactly. Which one it is decides
// whether the lines below must have six fields or four.
static const char kFrameLogHeaderTimed[] = "pass,shell frame,animation frame,frame time ms,time us,gpu time ms";
// Files larger than this are not results of ours.
static const long kMaxFileBytes = 64L << 20;
// Messages are built with snprintf, so a longer text is cut at this size and does not overrun.
static const size_t kMessageSize = 1024;
// Room for the name of the per-frame log, which is derived from the JSON file's name.
static const size_t kNameSize = 4096;

// Frame-time statistics: JSON key and table label, in CompareStatistic order.
struct StatisticName {
  // Member name inside "frame_time_ms" or "gpu_time_ms"; the full path is put together where it is
  // read.
  const char* key;
  // The wording matters beyond display: DifferenceClass looks for "(ms)" in the label to know that
  // a lower number is better.
  const char* label;
};
// The position in this list is also the index into CompareRun::frameMs, and the picture reads
// _CS_P99 from there. A new entry must stand at the place of its enum value.
static const StatisticName kStatistics[] = {{"min", "frame time min (ms)"},   {"median", "frame time median (ms)"},
                                            {"mean", "frame time mean (ms)"}, {"p90", "frame time p90 (ms)"},
                                            {"p99", "frame time p99 (ms)"},   {"max", "frame time max (ms)"}};
// Catches a missing or surplus entry when compiling, but not two entries in the wrong order.
static_assert(sizeof(kStatistics) / sizeof(kStatistics[0]) == _CS_COUNT, "one name per statistic");
// The GPU times of the runs whose driver timed their frames.
static const StatisticName kGpuStatistics[] = {{"min", "GPU time min (ms)"}, {"median", "GPU time median (ms)"},
                                               {"mean", "GPU time mean (ms)"}, {"p99", "GPU time p99 (ms)"},
                                               {"max", "GPU time max (ms)"}};

// Machine texts of the table: label and JSON path.
struct TextField {
  // The row's first column in each of the table formats.
  const char* label;
  // Members are parted by points, so "gl.renderer" is the member "renderer" inside "gl".
  const char* path;
  const char* absent = nullptr;  // shown for a run without the field (null: "-")
};
// These rows inform and do not decide: Compare_WorkloadDiffers looks at none of them, so runs from
// different machines or drivers compare without --force.
static const TextField kMachineTexts[] = {
    {"title", "title"},
    {"benchmark", "benchmark"},
    {"API", "api", "OpenGL"},  // runs from before the choice of API drew with desktop OpenGL
    {"CPU", "cpu_description"},
    {"CPU brand", "cpu_brand"},
    {"renderer", "gl.renderer"},
    {"GL version", "gl.version"},
    {"driver", "driver"},
    {"driver version", "version"},
    {"kernel", "kernel"},
    {"HAL", "hal"},
    {"T&L", "tnl"},
    {"trilinear", "trilinear"},
    {"texture compression", "texture_compression"},
    {"max multitexture", "max_multitexture"},
    {"max texture", "max_texture"},
};

// Settings that are shown but do not define the workload.
static const TextField kSettingFlags[] = {
    {"fixed time step", "settings.fixed_step"}, {"AUTOQUIT", "settings.autoquit"}, {"FSAA", "settings.fsaa"}};

// Passes a run may claim (ten thousand passes of the flight are a week).
static const int kMaxPasses = 10000;

// Integers a run must hold; values beyond kMaxInteger are refused.
static const double kMaxInteger = 1e9;

// Table columns are clipped to this many characters.
static const size_t kMaxColumn = 40;

// Frames a pass of the log may reach beyond its share of the clock (the
// frame that ends it, rounding of the fixed step).
static const int kFrameSlack = 16;

// The picture: room above the plot for the title and one legend line per run.
static const int kSvgTitleRoom = 30, kSvgLegendLine = 16;
// Height of the picture over the largest 99th percentile, before rounding.
static const double kSvgPercentileHeadroom = 1.5;
// Indexed by the run's place on the command line, like kRunNames, so a run keeps its colour for
// its lines, its average and its legend entry.
static const char* const kRunColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                          "#17becf", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22"};
// The first run is the one the others are measured against; AgainstFirst has its name "A" written
// into its text.
static const char* const kRunNames[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"};
static_assert(sizeof(kRunColours) / sizeof(kRunColours[0]) == COMPARE_MAX_RUNS, "one colour per run");
static_assert(sizeof(kRunNames) / sizeof(kRunNames[0]) == COMPARE_MAX_RUNS, "one name per run");

// Listed in CompareFormat order, because Compare_FormatByName turns the position found into the
// enum value.
static const char* const kFormatNames[] = {"text", "csv", "json", "markdown"};
static_assert(sizeof(kFormatNames) / sizeof(kFormatNames[0]) == _CF_COUNT, "one name per format");

// ================================================================ state

static struct {
  // Pointers into argv, not copies, in the order given; the first FileCount entries are valid.
  const char* Files[COMPARE_MAX_RUNS];
  int FileCount;
  const char* Picture;
  const char* Page;  // --html, or null
  CompareFormat Format;
  // Set by --force: CheckWorkloads then warns about different work where it would otherwise
  // refuse.
  int Force;
  // Filled by LoadAll, one per file. The run lists handed to the table and the picture hold
  // pointers into this array, so it must stay in place while they are used.
  CompareRun Runs[COMPARE_MAX_RUNS];
} Compare;

// ================================================================ helpers

static int Refuse(char* error, size_t size, const char* file, const char* what) {
  // A caller that wants no message may pass null or a size of zero. The result is 0 either way, so
  // that a failing function can return this call directly.
  if (error && size) snprintf(error, size, "\"%s\" %s", file, what);
  return 0;
}

// Reads in binary mode and in blocks, so the size need not be known beforehand. On failure the
// text may hold what was read so far, and the caller must not use it.
static int ReadWholeFile(const char* path, std::string* out, char* error, size_t size) {
  FILE* f = fopen(path, "rb");
  if (!f) return Refuse(error, size, path, "cannot be opened");
  out->clear();
  char buffer[65536];
  size_t n;
  int ok = 1;
  while (ok && (n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    out->append(buffer, n);
    // Checked after each block, so an oversized file is given up at most one buffer past the limit
    // and is not read to its end first.
    if ((long)out->size() > kMaxFileBytes) ok = Refuse(error, size, path, "is too large to be benchmark results");
  }
  // fread gives 0 at the end of the file as well as on an error, and ferror tells them apart. An
  // earlier refusal has already cleared ok, so its message is kept.
  if (ok && ferror(f)) ok = Refuse(error, size, path, "cannot be read");
  fclose(f);
  return ok;
}

// A NaN fails the first comparison and so is refused. The bound of 1e9 also makes the later casts
// to int well defined. Negative integers pass: the seed may be one.
static int IsInteger(double v) { return std::fabs(v) <= kMaxInteger && v == std::floor(v); }

// An integer at a path of the results; 0 and a message when it is not one.
static int GetInteger(const CompareRun* run, const char* path, int* out, char* error, size_t size) {
  double v = 0.0;
  char what[kMessageSize];
  // The range is tested before the cast below, since casting a double outside the range of int is
  // undefined. On failure the output is left as it was.
  if (!Json_GetNumber(&run->json, path, &v) || !IsInteger(v)) {
    snprintf(what, sizeof(what), "is not results of sandvale -BENCHMARK: \"%s\" is missing or not an integer", path);
    return Refuse(error, size, run->file.c_str(), what);
  }
  *out = (int)v;
  return 1;
}

// Same use as GetInteger, but fractions pass: frame rates and frame times are seldom whole
// numbers.
static int GetReal(const CompareRun* run, const char* path, double* out, char* error, size_t size) {
  char what[kMessageSize];
  if (!Json_GetNumber(&run->json, path, out)) {
    snprintf(what, sizeof(what), "is not results of sandvale -BENCHMARK: \"%s\" is missing or not a number", path);
    return Refuse(error, size, run->file.c_str(), what);
  }
  return 1;
}

// Takes the list as the file gives it and checks only its form. Whether the pass numbers and frame
// counts are true is settled in CheckCounts, once the log is loaded.
static int ReadPassList(CompareRun* run, char* error, size_t size) {
  const JsonValue* list = Json_Member(&run->json, "passes");
  const char* bad = "is not results of sandvale -BENCHMARK: \"passes\" is not a list of passes";
  if (!list || list->type != _JT_ARRAY) return Refuse(error, size, run->file.c_str(), bad);
  run->passList.clear();
  for (const JsonValue& item : list->items) {
    double pass = 0.0, frames = 0.0, fps = 0.0;
    // Pass and frames must be integers in range before the casts below; the average may be a
    // fraction. One bad entry refuses the whole file.
    if (!Json_GetNumber(&item, "pass", &pass) || !Json_GetNumber(&item, "frames", &frames) ||
        !Json_GetNumber(&item, "average_fps", &fps) || !IsInteger(pass) || !IsInteger(frames))
      return Refuse(error, size, run->file.c_str(), bad);
    run->passList.push_back({(int)pass, (int)frames, fps});
  }
  return 1;
}

// Copies the figures the comparison needs from the parsed JSON into plain fields and stops at the
// first that is missing, so the message names that one. The run's file name must be set already,
// as the messages quote it.
static int ReadRunFigures(CompareRun* run, char* error, size_t size) {
  const char* title = Json_GetText(&run->json, "title");
  // Compares just the length of the prefix, so the title may go on with further text.
  if (!title || strncmp(title, kTitlePrefix, strlen(kTitlePrefix)) != 0)
    return Refuse(error, size, run->file.c_str(),
                  "is not results of sandvale -BENCHMARK: its \"title\" is not the program's");
  if (!GetInteger(run, "resolution.width", &run->width, error, size) ||
      !GetInteger(run, "resolution.height", &run->height, error, size) ||
      !GetInteger(run, "resolution.depth", &run->depth, error, size) ||
      !GetInteger(run, "settings.passes", &run->passes, error, size) ||
      !GetInteger(run, "settings.seed", &run->seed, error, size) ||
      !GetInteger(run, "settings.frames_per_pass", &run->framesPerPass, error, size) ||
      !GetInteger(run, "measured_frames", &run->measuredFrames, error, size) ||
      !GetReal(run, "average_fps", &run->averageFPS, error, size) ||
      !GetReal(run, "one_percent_low_fps", &run->onePercentLowFPS, error, size))
    return 0;
  // Builds "frame_time_ms.min", "frame_time_ms.median" and so on. All of these are required,
  // unlike the p97 and GPU figures, which AddOptionalNumbers reads later from the JSON.
  for (int i = 0; i < _CS_COUNT; i++) {
    std::string path = std::string("frame_time_ms.") + kStatistics[i].key;
    if (!GetReal(run, path.c_str(), &run->frameMs[i], error, size)) return 0;
  }
  // A pass of no frames would leave the chart's clock without a length. Zero measured frames get
  // past this test, but CheckCounts refuses them.
  if (run->framesPerPass < 1 || run->measuredFrames < 0 || run->passes < 1 || run->passes > kMaxPasses)
    return Refuse(error, size, run->file.c_str(), "is not results of sandvale -BENCHMARK: impossible frame counts");
  // The list is read last, when the figures it will be checked against are known to be in range.
  return ReadPassList(run, error, size);
}

// A whole field of digits as an integer from 0 to kMaxInteger.
static int ParseCount(const std::string& field, long* out) {
  // Digits alone are let through, because strtol would also accept blanks and a sign. Ten digits
  // are needed for 1000000000 itself; a larger number such as 9999999999 is converted and then
  // refused by the limit below, also where long has 32 bits and strtol stops at its maximum.
  if (field.empty() || field.size() > 10 || field.find_first_not_of("0123456789") != std::string::npos) return 0;
  *out = strtol(field.c_str(), nullptr, 10);
  return *out <= (long)kMaxInteger;
}

// A time of the log in milliseconds: digits, a point, an exponent.
static int ParseMilliseconds(const std::string& field, double* out) {
  // The character test keeps out what strtod would otherwise accept: leading blanks, "nan", "inf"
  // and hexadecimal numbers.
  if (field.empty() || field.find_first_not_of("0123456789.eE+-") != std::string::npos) return 0;
  char* end = nullptr;
  *out = strtod(field.c_str(), &end);
  // The end test refuses a text that is a number only at its start, such as "1.2.3", where strtod
  // stops at the second point. The finite test refuses an overflow such as "1e999".
  return *end == '\0' && std::isfinite(*out) && *out >= 0.0;
}

// One line of the per-frame log: pass, shell frame, animation frame and the
// frame time in milliseconds; with timed columns also the time stamp (us)
// and the GPU time (ms, or "untimed"). Nothing else.
static int ParseFrameLine(const std::string& line, int timed, CompareFrame* frame) {
  // The header decided the number of fields, so a line of six fields under the short header is
  // refused, as is one of four under the long header.
  const int count = timed ? 6 : 4;
  std::string field[6];
  size_t at = 0;
  for (int i = 0; i < count; i++) {
    // The last field takes the rest of the line. A surplus comma therefore lands in it and fails
    // the number test, so extra columns need no check of their own.
    size_t comma = i < count - 1 ? line.find(',', at) : line.size();
    if (comma == std::string::npos) return 0;
    field[i] = line.substr(at, comma - at);
    // May come to the very end of the line when it closes with a comma; substr then gives an empty
    // field, which the parsers refuse.
    at = comma + 1;
  }
  long pass = 0, shellFrame = 0, animationFrame = 0, stamp = 0;
  double gpu = 0.0;
  // The frame time is written into the frame while the other fields are still being tested, so
  // after a failure the frame is half filled and must be dropped, as the caller does.
  if (!ParseCount(field[0], &pass) || !ParseCount(field[1], &shellFrame) || !ParseCount(field[2], &animationFrame) ||
      !ParseMilliseconds(field[3], &frame->ms) || pass < 1)
    return 0;
  // The time stamp and the GPU time are checked for form and then dropped; CompareFrame is given
  // neither here. The table's GPU rows come from the JSON.
  if (timed && (!ParseCount(field[4], &stamp) || (field[5] != "untimed" && !ParseMilliseconds(field[5], &gpu))))
    return 0;
  frame->pass = (int)pass;
  // The frame kept is the animation's, since the picture lays runs over each other by what was
  // drawn. The shell frame is checked and dropped.
  frame->frame = (int)animationFrame;
  return 1;
}

// The JSON's counts against its log: every pass the log holds is in the
// pass list with as many frames, the list adds up to the measured frames,
// and each pass's animation frames lie in its share of the clock.
static int CheckCounts(const CompareRun* run, char* error, size_t size) {
  char what[kMessageSize];
  // Frames per pass of the log, counted once: a list of many passes stays cheap.
  std::map<int, long> framesOfPass;
  // A pass not seen before starts at 0 in the map.
  for (const CompareFrame& frame : run->frames) framesOfPass[frame.pass]++;
  long listed = 0;
  for (const ComparePass& p : run->passList) {
    auto found = framesOfPass.find(p.pass);
    // A pass the log does not hold counts as 0 frames, and since a listed pass must claim at least
    // one, it is refused below.
    long inLog = found == framesOfPass.end() ? 0 : found->second;
    // Measured passes are numbered from 2; a run without AUTOQUIT measures
    // pass 2 even when it asked for one pass.
    if (p.pass < 2 || p.pass > std::max(run->passes, 2) || p.frames < 1 || inLog != p.frames) {
      snprintf(what, sizeof(what), "claims %d frames in pass %d of %d where its log holds %ld", p.frames, p.pass,
               run->passes, inLog);
      return Refuse(error, size, run->file.c_str(), what);
    }
    listed += p.frames;
  }
  // Passes of 600 and 610 frames need a measured count of 1210. The second test refuses a run that
  // measured nothing, so the table and the picture have at least one frame per run.
  if (listed != run->measuredFrames || run->measuredFrames < 1) {
    snprintf(what, sizeof(what), "claims %d measured frames where its passes hold %ld", run->measuredFrames, listed);
    return Refuse(error, size, run->file.c_str(), what);
  }
  for (const CompareFrame& frame : run->frames) {
    // Worked out in double, because pass and frames per pass may each be large enough for their
    // product to overflow an int.
    double first = (double)(frame.pass - 1) * run->framesPerPass;
    // With 1000 frames per pass, pass 2 begins at frame 1000, and the log may hold frames 984 to
    // 2016 for it. FrameInPass relies on frames lying this close to their pass.
    if (frame.frame >= first - kFrameSlack && frame.frame <= first + run->framesPerPass + kFrameSlack) continue;
    snprintf(what, sizeof(what), "claims %d frames per pass, which its log's frame %d of pass %d contradicts",
             run->framesPerPass, frame.frame, frame.pass);
    return Refuse(error, size, run->file.c_str(), what);
  }
  return 1;
}

// ---------------------------------------------------------------- table

typedef std::vector<const CompareRun*> RunList;

// A heading has no cells, values or differences. Code that walks the rows must test for it before
// indexing any of them.
static void AddSection(std::vector<CompareRow>* rows, const char* title) {
  CompareRow row;
  row.label = title;
  row.section = 1;
  row.numeric = 0;
  rows->push_back(row);
}

// A row of texts, one per run; those unlike the first run's differ.
static void AddTexts(std::vector<CompareRow>* rows, const char* label, const std::vector<std::string>& texts) {
  CompareRow row;
  row.label = label;
  row.section = 0;
  row.numeric = 0;
  row.cells = texts;
  // There is one entry fewer than there are cells: differences[i - 1] belongs to run i. An empty
  // text means equal, and PrintJson relies on that for its true and false.
  for (size_t i = 1; i < texts.size(); i++) row.differences.push_back(texts[i] == texts[0] ? "" : "differs");
  rows->push_back(row);
}

// A row of numbers, one per run, with each run's change against the first.
static void AddNumbers(std::vector<CompareRow>* rows, const char* label, const std::vector<double>& values,
                       const char* format) {
  CompareRow row;
  row.label = label;
  row.section = 0;
  row.numeric = 1;
  // The unrounded values are kept beside the printed cells: the JSON output and the better or
  // worse colours work from them, so rounding for display does not reach either.
  row.values = values;
  for (size_t i = 0; i < values.size(); i++) {
    char text[64];
    snprintf(text, sizeof(text), format, values[i]);
    row.cells.push_back(text);
    if (i == 0) continue;
    // The buffer can be used again because the cell above has been copied into a string.
    Compare_Percent(values[0], values[i], text, sizeof(text));
    row.differences.push_back(text);
  }
  rows->push_back(row);
}

// A text of the results, a number, a flag or absent, as the table shows it.
static std::string FieldText(const CompareRun* run, const char* path, const char* absent) {
  // Reads the parsed JSON directly, so a row can show a text in one run and a number or a flag in
  // another without an error.
  const JsonValue* v = Json_Path(&run->json, path);
  if (!v) return absent ? absent : "-";
  char buffer[64];
  switch (v->type) {
    case _JT_STRING: return v->text;
    case _JT_TRUE: return "yes";
    case _JT_FALSE: return "no";
    // Ten digits show whole numbers up to 9999999999 in full and without a decimal point, so 4096
    // stays "4096".
    case _JT_NUMBER: snprintf(buffer, sizeof(buffer), "%.10g", v->number); return buffer;
    default: return Json_TypeName(v->type);
  }
}

// Any negative seed reads "time". Compare_WorkloadDiffers compares these texts, so two runs with
// negative seeds count as alike.
static std::string SeedText(int seed) { return seed < 0 ? "time" : std::to_string(seed); }

// Serves both the table and the workload test, so two runs that differ only in colour depth count
// as different work.
static std::string ResolutionText(const CompareRun* run) {
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "%dx%dx%d", run->width, run->height, run->depth);
  return buffer;
}

// Takes a plain function pointer, which a lambda converts to only if it captures nothing. A row
// that depends on a field therefore goes through FieldTexts.
static std::vector<std::string> Texts(const RunList& runs, std::string (*text)(const CompareRun*)) {
  std::vector<std::string> out;
  for (const CompareRun* run : runs) out.push_back(text(run));
  return out;
}

static std::vector<std::string> FieldTexts(const RunList& runs, const TextField& field) {
  std::vector<std::string> out;
  for (const CompareRun* run : runs) out.push_back(FieldText(run, field.path, field.absent));
  return out;
}

static std::vector<double> Values(const RunList& runs, double (*value)(const CompareRun*)) {
  std::vector<double> out;
  for (const CompareRun* run : runs) out.push_back(value(run));
  return out;
}

static void AddMachineRows(const RunList& runs, std::vector<CompareRow>* rows) {
  AddSection(rows, "machine");
  AddTexts(rows, "file", Texts(runs, [](const CompareRun* r) { return r->file; }));
  // The file names differ by nature; that is no difference of the runs.
  std::fill(rows->back().differences.begin(), rows->back().differences.end(), "");
  for (const TextField& field : kMachineTexts) AddTexts(rows, field.label, FieldTexts(runs, field));
  std::vector<double> speeds;
  for (const CompareRun* run : runs) {
    double speed = 0.0;
    // The row needs a number from every run, so one run without it drops the row. As this leaves
    // the function, rows added below would be dropped too.
    if (!Json_GetNumber(&run->json, "cpu_speed_mhz", &speed)) return;
    speeds.push_back(speed);
  }
  AddNumbers(rows, "CPU speed (MHz)", speeds, "%.0f");
}

// Gives the settings as texts, so a change shows as "differs" and not as a percentage, which would
// say nothing about a seed.
static void AddSettingRows(const RunList& runs, std::vector<CompareRow>* rows) {
  AddSection(rows, "settings");
  AddTexts(rows, "resolution", Texts(runs, ResolutionText));
  AddTexts(rows, "passes", Texts(runs, [](const CompareRun* r) { return std::to_string(r->passes); }));
  AddTexts(rows, "frames per pass", Texts(runs, [](const CompareRun* r) { return std::to_string(r->framesPerPass); }));
  AddTexts(rows, "seed", Texts(runs, [](const CompareRun* r) { return SeedText(r->seed); }));
  for (const TextField& field : kSettingFlags) AddTexts(rows, field.label, FieldTexts(runs, field));
}

// One row per pass number any run measured; a run without it shows "-".
static void AddPassRows(const RunList& runs, std::vector<CompareRow>* rows) {
  // Holds pointers into the runs' pass lists, which must not change while the rows are built.
  std::vector<std::map<int, const ComparePass*>> passOf(runs.size());
  std::vector<int> numbers;
  for (size_t i = 0; i < runs.size(); i++) {
    for (const ComparePass& p : runs[i]->passList) {
      // Should a list name a pass twice, the later entry is the one shown.
      passOf[i][p.pass] = &p;
      numbers.push_back(p.pass);
    }
  }
  // Sorting comes first because unique removes only neighbouring duplicates. Passes 2, 3 from one
  // run and 2, 3, 4 from another become the rows 2, 3, 4.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (int number : numbers) {
    std::string label = "pass " + std::to_string(number) + " FPS";
    std::vector<double> fps;
    std::vector<std::string> texts;
    for (size_t i = 0; i < runs.size(); i++) {
      auto found = passOf[i].find(number);
      const ComparePass* p = found == passOf[i].end() ? nullptr : found->second;
      char text[64];
      // Formatted even when the run lacks the pass; the 0.00 is then thrown away for "-" below.
      snprintf(text, sizeof(text), "%.2f", p ? p->averageFPS : 0.0);
      texts.push_back(p ? text : "-");
      if (p) fps.push_back(p->averageFPS);
    }
    // A percentage needs a value from each run. If one is missing, the row falls back to texts.
    if (fps.size() == runs.size()) {
      AddNumbers(rows, label.c_str(), fps, "%.2f");
    } else {
      AddTexts(rows, label.c_str(), texts);
      // AddTexts has marked unequal texts as "differs", which for measured rates says nothing. The
      // entries are blanked and not removed, since the printers expect one per run after the
      // first.
      std::fill(rows->back().differences.begin(), rows->back().differences.end(), "");
    }
  }
}

// A figure only later results hold: numbers when every run has it, else
// "-" where it is missing.
static void AddOptionalNumbers(const RunList& runs, std::vector<CompareRow>* rows, const char* label, const char* path,
                               const char* format) {
  std::vector<double> values;
  std::vector<std::string> texts;
  for (const CompareRun* run : runs) {
    double v = 0.0;
    int has = Json_GetNumber(&run->json, path, &v);
    char text[64];
    // The value is 0 when the path is missing, and the text made from it is not used.
    snprintf(text, sizeof(text), format, v);
    texts.push_back(has ? text : "-");
    if (has) values.push_back(v);
  }
  // A figure that no run holds gets no row, so older results do not fill the table with dashes.
  if (values.empty()) return;
  if (values.size() == runs.size()) {
    AddNumbers(rows, label, values, format);
    return;
  }
  AddTexts(rows, label, texts);
  std::fill(rows->back().differences.begin(), rows->back().differences.end(), "");
}

// The order of the calls is the order of the rows. The optional figures are placed among the
// required ones, next to those they belong with.
static void AddResultRows(const RunList& runs, std::vector<CompareRow>* rows) {
  AddSection(rows, "results");
  AddNumbers(rows, "average FPS", Values(runs, [](const CompareRun* r) { return r->averageFPS; }), "%.2f");
  AddPassRows(runs, rows);
  AddNumbers(rows, "1% low FPS", Values(runs, [](const CompareRun* r) { return r->onePercentLowFPS; }), "%.2f");
  AddOptionalNumbers(runs, rows, "0.1% low FPS", "point_one_percent_low_fps", "%.2f");
  for (int i = 0; i < _CS_COUNT; i++) {
    std::vector<double> ms;
    for (const CompareRun* run : runs) ms.push_back(run->frameMs[i]);
    AddNumbers(rows, kStatistics[i].label, ms, "%.3f");
    // p97 is not in kStatistics, as that list is required of every run. It is slipped in here to
    // stand between p90 and p99.
    if (i == _CS_P90) AddOptionalNumbers(runs, rows, "frame time p97 (ms)", "frame_time_ms.p97", "%.3f");
  }
  for (const StatisticName& gpu : kGpuStatistics) {
    std::string path = std::string("gpu_time_ms.") + gpu.key;
    AddOptionalNumbers(runs, rows, gpu.label, path.c_str(), "%.3f");
  }
  AddNumbers(rows, "measured frames", Values(runs, [](const CompareRun* r) { return (double)r->measuredFrames; }),
             "%.0f");
}

// Characters of a UTF-8 text, for the columns.
static size_t TextWidth(const std::string& s) {
  size_t n = 0;
  // In UTF-8 the bytes after a character's first have the form 10xxxxxx, so counting the others
  // counts characters: a two-byte letter adds 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The text cut to width characters, "..." marking the cut.
static std::string Clip(const std::string& s, size_t width) {
  if (TextWidth(s) <= width) return s;
  // The width must be at least 3 or this wraps around. PrintText meets that, as a text exceeds its
  // column only when the column has the full kMaxColumn of 40.
  size_t keep = width - 3, chars = 0, at = 0;
  for (; at < s.size(); at++) {
    // Stops at the first byte of the character after the last one kept, so no character is split.
    // With width 40, keep is 37: the loop ends at the 38th character, and the dots bring the
    // result to 40.
    if (((unsigned char)s[at] & 0xC0) != 0x80 && chars++ == keep) break;
  }
  return s.substr(0, at) + "...";
}

// A machine text on one line: control characters become blanks.
static std::string OneLine(const std::string& s) {
  // Works byte by byte, but leaves bytes from 0x80 up alone, so UTF-8 characters stay whole and
  // the length does not change.
  std::string out = s;
  for (char& c : out)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
  return out;
}

static void PrintCell(FILE* f, const std::string& text, size_t width) {
  std::string clipped = Clip(OneLine(text), width);
  // The blanks are counted by hand because printf pads by bytes, which would shift columns after a
  // character of several bytes. Clip has kept the text within the width, so the count is not
  // negative.
  fprintf(f, "%s%*s", clipped.c_str(), (int)(width - TextWidth(clipped)), "");
}

static std::string AgainstFirst(size_t run) { return std::string(kRunNames[run]) + " against A"; }

// Aligned columns: label, one per run, then the differences against A. A
// line ends after its last text: no blanks trail it.
static void PrintText(FILE* f, const RunList& runs, const std::vector<CompareRow>& rows) {
  size_t label = 0, n = runs.size();
  // Columns start as wide as their headers: one letter for a run, "B against A" for a difference.
  std::vector<size_t> width(n, 1), against(n, 0);
  for (size_t i = 1; i < n; i++) against[i] = AgainstFirst(i).size();
  for (const CompareRow& row : rows) {
    if (row.section) continue;
    label = std::max(label, TextWidth(row.label));
    // Measured on the text as it will be printed, up to the limit at which PrintCell and Clip cut
    // it.
    for (size_t i = 0; i < n; i++) width[i] = std::min(kMaxColumn, std::max(width[i], TextWidth(OneLine(row.cells[i]))));
    for (size_t i = 1; i < n; i++) against[i] = std::max(against[i], row.differences[i - 1].size());
  }
  std::vector<std::string> header;
  for (size_t i = 0; i < n; i++) header.push_back(kRunNames[i]);
  for (size_t i = 1; i < n; i++) header.push_back(AgainstFirst(i));
  std::vector<size_t> widths = width;
  // The first run has no difference column, so its entry is skipped. For three runs the widths are
  // A, B, C, then B and C against A, in the same order as the header and the cells.
  widths.insert(widths.end(), against.begin() + 1, against.end());
  auto printLine = [&](const std::string& first, const std::vector<std::string>& cells) {
    // Finds the last cell that holds text. Empty cells before it are still padded, so a later
    // difference stays under its header.
    size_t last = cells.size();
    while (last > 0 && cells[last - 1].empty()) last--;
    fputs("  ", f);
    PrintCell(f, first, label);
    for (size_t i = 0; i < last; i++) {
      fputs("  ", f);
      if (i + 1 < last)
        PrintCell(f, cells[i], widths[i]);
      else
        fputs(Clip(OneLine(cells[i]), widths[i]).c_str(), f);
    }
    fputs("\n", f);
  };
  printLine("", header);
  for (const CompareRow& row : rows) {
    if (row.section) {
      fprintf(f, "%s\n", row.label.c_str());
      continue;
    }
    std::vector<std::string> cells = row.cells;
    // Joined into a copy, in the order of the widths: the runs' cells, then the differences.
    cells.insert(cells.end(), row.differences.begin(), row.differences.end());
    printLine(row.label, cells);
  }
}

// ---------------------------------------------------------------- CSV, JSON, Markdown

// A CSV field, quoted when it holds a comma, a quote or a line break.
static void CsvField(FILE* f, const std::string& text, int last) {
  // The text goes out as it is, line breaks included, since quotes let a CSV field span lines. A
  // quote inside is doubled, so say "hi" becomes "say ""hi""".
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    fputs(text.c_str(), f);
  } else {
    fputc('"', f);
    for (char c : text) {
      if (c == '"') fputc('"', f);
      fputc(c, f);
    }
    fputc('"', f);
  }
  fputs(last ? "\n" : ",", f);
}

// One line per row: section, label, a column per run, a difference per run
// after the first.
static void PrintCsv(FILE* f, const RunList& runs, const std::vector<CompareRow>& rows) {
  size_t n = runs.size();
  CsvField(f, "section", 0);
  CsvField(f, "label", 0);
  // The last field of a line must end it. With a single run that is its own column, as there are
  // no differences; otherwise the loop below ends the line.
  for (size_t i = 0; i < n; i++) CsvField(f, kRunNames[i], n == 1 && i == 0);
  for (size_t i = 1; i < n; i++) CsvField(f, AgainstFirst(i), i + 1 == n);
  // Headings get no line of their own here. The title is remembered and repeated in the first
  // column, so each line can be read or filtered alone.
  std::string section;
  for (const CompareRow& row : rows) {
    if (row.section) {
      section = row.label;
      continue;
    }
    CsvField(f, section, 0);
    CsvField(f, row.label, 0);
    for (size_t i = 0; i < n; i++) CsvField(f, row.cells[i], n == 1);
    for (size_t i = 1; i < n; i++) CsvField(f, row.differences[i - 1], i + 1 == n);
  }
}

// A number as JSON: finite numbers only, else null.
static void JsonNumber(FILE* f, double v) {
  // JSON has no way to write infinity or NaN.
  if (std::isfinite(v))
    fprintf(f, "%.10g", v);
  else
    fputs("null", f);
}

// The runs, then the sections with their rows: numbers as numbers with the
// change against the first run in percent (null where the first is 0),
// texts as texts with whether each differs from the first.
static void PrintJson(FILE* f, const RunList& runs, const std::vector<CompareRow>& rows) {
  fputs("{\n  \"runs\": [", f);
  for (size_t i = 0; i < runs.size(); i++) {
    fprintf(f, "%s{\"name\": \"%s\", \"file\": ", i ? ", " : "", kRunNames[i]);
    JsonWrite_String(f, runs[i]->file.c_str());
    fputs("}", f);
  }
  fputs("],\n  \"sections\": [", f);
  // Separators are written before an item and not after it, so the last one leaves no trailing
  // comma. These flags tell whether an item came before.
  int firstSection = 1, firstRow = 1;
  for (const CompareRow& row : rows) {
    if (row.section) {
      // A heading first closes the rows and the object of the section before it. Rows thus have to
      // follow a heading, and Compare_BuildTable begins with one.
      fprintf(f, "%s\n    {\"title\": ", firstSection ? "" : "\n    ]},");
      JsonWrite_String(f, row.label.c_str());
      fputs(", \"rows\": [", f);
      firstSection = 0, firstRow = 1;
      continue;
    }
    fprintf(f, "%s\n      {\"label\": ", firstRow ? "" : ",");
    firstRow = 0;
    JsonWrite_String(f, row.label.c_str());
    fputs(", \"values\": [", f);
    for (size_t i = 0; i < runs.size(); i++) {
      if (i) fputs(", ", f);
      if (row.numeric)
        JsonNumber(f, row.values[i]);
      else
        JsonWrite_String(f, row.cells[i].c_str());
    }
    // The member's name tells a reader of the JSON what the list holds: percentages for a number
    // row, true or false for a text row.
    fputs(row.numeric ? "], \"percent_against_first\": [" : "], \"differs_from_first\": [", f);
    for (size_t i = 1; i < runs.size(); i++) {
      if (i > 1) fputs(", ", f);
      // Rows whose differences were blanked, such as the file names, come out as false.
      if (!row.numeric)
        fputs(row.differences[i - 1].empty() ? "false" : "true", f);
      else if (row.values[0] != 0.0)
        JsonNumber(f, (row.values[i] - row.values[0]) / std::fabs(row.values[0]) * 100.0);
      else
        fputs(row.values[i] == 0.0 ? "0" : "null", f);
    }
    fputs("]}", f);
  }
  // Without any section the list is still open and empty; otherwise the last section's rows and
  // object must be closed first.
  fputs(firstSection ? "]\n}\n" : "\n    ]}\n  ]\n}\n", f);
}

// A Markdown table cell: one line, with the characters that would end the
// cell or start markup escaped.
static void MarkdownCell(FILE* f, const std::string& text) {
  fputs(" ", f);
  for (char c : OneLine(text)) {
    // strchr would also find the terminating zero, but OneLine has already turned a zero byte into
    // a blank.
    if (strchr("\\|*_`<>[]#", c)) fputc('\\', f);
    fputc(c, f);
  }
  fputs(" |", f);
}

static void PrintMarkdown(FILE* f, const RunList& runs, const std::vector<CompareRow>& rows) {
  size_t n = runs.size();
  fputs("|", f);
  MarkdownCell(f, "");
  for (size_t i = 0; i < n; i++) MarkdownCell(f, kRunNames[i]);
  for (size_t i = 1; i < n; i++) MarkdownCell(f, AgainstFirst(i));
  // Markdown needs this line under the header to see a table. The label is left-aligned, and the n
  // runs and n - 1 differences are right-aligned.
  fputs("\n|---|", f);
  for (size_t i = 0; i < n + n - 1; i++) fputs("---:|", f);
  fputs("\n", f);
  for (const CompareRow& row : rows) {
    fputs("|", f);
    if (row.section) {
      // Written without MarkdownCell, which would escape the asterisks that make the heading bold.
      fputs(" **", f);
      fputs(row.label.c_str(), f);
      fputs("** |", f);
      // Fills the heading's line with blank cells, so it has as many columns as the others.
      for (size_t i = 0; i < n + n - 1; i++) fputs(" |", f);
      fputs("\n", f);
      continue;
    }
    MarkdownCell(f, row.label);
    for (size_t i = 0; i < n; i++) MarkdownCell(f, row.cells[i]);
    for (size_t i = 1; i < n; i++) MarkdownCell(f, row.differences[i - 1]);
    fputs("\n", f);
  }
}

// ---------------------------------------------------------------- picture

// A frame of the log within its pass; the results number the first pass 1,
// so pass p began at (p - 1) passes.
static double FrameInPass(const FrameChart& chart, const CompareFrame& frame, int framesPerPass) {
  // With 1000 frames per pass, frame 1250 of pass 2 is frame 250 of its pass. This lays the passes
  // over each other, and the runs too.
  double f = frame.frame - (double)(frame.pass - 1) * framesPerPass;
  // CheckCounts lets a frame lie a little outside its pass, so the position is held to the chart's
  // edges.
  return f < 0.0 ? 0.0 : f > chart.framesAcross ? chart.framesAcross : f;
}

// One polyline per pass in the run's colour, its average dashed, and its
// line of the legend.
static void WriteSvgRun(FILE* f, const FrameChart& chart, const CompareRun* run, int index) {
  const char* colour = kRunColours[index];
  size_t i = 0;
  // A new line begins where the pass number changes from one frame to the next. The inner loop
  // takes at least the frame that set the pass, so the outer one moves on.
  while (i < run->frames.size()) {
    int pass = run->frames[i].pass;
    fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-opacity=\"0.7\" stroke-width=\"1\" points=\"", colour);
    for (; i < run->frames.size() && run->frames[i].pass == pass; i++)
      fprintf(f, "%.1f,%.1f ", FrameChart_X(chart, FrameInPass(chart, run->frames[i], run->framesPerPass)),
              FrameChart_Y(chart, run->frames[i].ms));
    fputs("\"/>\n", f);
  }
  // The average is drawn as a frame time: 50 FPS is a line at 20 ms. A rate of 0 would divide by
  // zero, so it is drawn at 0.
  double average = run->averageFPS > 0.0 ? 1000.0 / run->averageFPS : 0.0;
  FrameChart_WriteAverage(f, chart, average, colour);
  // The first run's line lies at 38, the second's at 54. WriteSvgTo reserves the room above the
  // plot from the same constants, so the two must be changed together.
  int legendY = kSvgTitleRoom + 8 + kSvgLegendLine * index;
  fprintf(f, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"3\"/>\n", kFrameChartLeft,
          legendY - 4, kFrameChartLeft + 20, legendY - 4, colour);
  fprintf(f, "<text x=\"%d\" y=\"%d\">%s: ", kFrameChartLeft + 26, legendY, kRunNames[index]);
  FrameChart_WriteText(f, run->file.c_str());
  fprintf(f, ", average %.1f FPS (%.2f ms, dashed), 1%% low %.1f FPS</text>\n", run->averageFPS, average,
          run->onePercentLowFPS);
}

// The picture into an open file: every run on one chart.
static void WriteSvgTo(FILE* f, const RunList& runs) {
  // The height follows the runs' 99th percentiles, so that a few stalls do
  // not flatten the rest; slower frames stop at the top.
  double slowest = 0.0, p99 = 0.0, across = 1.0;
  // One scale is found for the runs together, so that their lines can be compared. A run with
  // shorter passes ends before the right edge.
  for (const CompareRun* run : runs) {
    for (const CompareFrame& frame : run->frames) slowest = std::max(slowest, frame.ms);
    p99 = std::max(p99, run->frameMs[_CS_P99]);
    across = std::max(across, (double)run->framesPerPass);
  }
  // With a 99th percentile of 20 ms and a slowest frame of 300 ms the height is 30 ms before
  // rounding up; with a slowest frame of 22 ms it is 22. A percentile of 0 falls back to the
  // slowest frame.
  double high = FrameChart_RoundUp(p99 > 0.0 ? std::min(slowest, kSvgPercentileHeadroom * p99) : slowest);
  // The plot begins below the legend: for two runs at 30 + 12 + 32 = 74.
  FrameChart chart = {across, high, kSvgTitleRoom + 12 + kSvgLegendLine * (int)runs.size()};
  FrameChart_Begin(f);
  FrameChart_WriteAxes(f, chart, nullptr, 0);
  for (size_t i = 0; i < runs.size(); i++) WriteSvgRun(f, chart, runs[i], (int)i);
  fprintf(f, "<text x=\"%d\" y=\"20\" font-size=\"15\">Frame time of %d benchmark runs, every measured pass",
          kFrameChartLeft, (int)runs.size());
  // Said only when frames were really cut off; the rounded height may have taken the slowest in
  // after all.
  if (slowest > high) fprintf(f, " (frames slower than %.4g ms at the top)", high);
  fputs("</text>\n", f);
  FrameChart_End(f);
}

static int CloseWritten(FILE* f) {
  // Asked before closing, as the stream is gone afterwards. fclose writes out what is still
  // buffered and can fail itself, on a full disk for example, so both results count.
  int ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------- page

static const char kHtmlStyle[] =
    "body{font-family:sans-serif;margin:24px;color:#222}"
    "table{border-collapse:collapse;margin-bottom:24px}"
    "td,th{padding:3px 10px;border-bottom:1px solid #ddd;text-align:right;white-space:nowrap}"
    "td:first-child,th:first-child{text-align:left}"
    "tr.section th{text-align:left;background:#eee;padding-top:8px}"
    "td.text{text-align:left;max-width:16em;overflow:hidden;text-overflow:ellipsis}"
    "td.worse{color:#b00}td.better{color:#070}";

// A number row's difference is better or worse by the row's meaning: a
// higher frame rate, a lower frame time.
static const char* DifferenceClass(const CompareRow& row, size_t run) {
  if (!row.numeric || row.values[0] == row.values[run]) return "";
  // Goes by the label's text. Rows such as the CPU speed or the measured frames match neither mark
  // and stay uncoloured, and a renamed label can lose its colour.
  int rate = row.label.find("FPS") != std::string::npos;
  int time = row.label.find("(ms)") != std::string::npos;
  if (!rate && !time) return "";
  int higher = row.values[run] > row.values[0];
  // Both sides are 0 or 1. For a rate, higher is better: 1 equals 1. For a time rate is 0, so a
  // lower value is better: 0 equals 0.
  return higher == rate ? "better" : "worse";
}

static void WriteHtmlTable(FILE* f, const RunList& runs, const std::vector<CompareRow>& rows) {
  size_t n = runs.size();
  fputs("<table>\n<tr><th></th>", f);
  for (size_t i = 0; i < n; i++) fprintf(f, "<th>%s</th>", kRunNames[i]);
  for (size_t i = 1; i < n; i++) fprintf(f, "<th>%s</th>", AgainstFirst(i).c_str());
  fputs("</tr>\n", f);
  for (const CompareRow& row : rows) {
    if (row.section) {
      // The label, n runs and n - 1 differences make 2n columns.
      fprintf(f, "<tr class=\"section\"><th colspan=\"%d\">", (int)(2 * n));
      FrameChart_WriteText(f, row.label.c_str());
      fputs("</th></tr>\n", f);
      continue;
    }
    fputs("<tr><td>", f);
    FrameChart_WriteText(f, row.label.c_str());
    fputs("</td>", f);
    for (size_t i = 0; i < n; i++) {
      // The style cuts long texts with an ellipsis, so the full text is repeated in the title,
      // which browsers show under the pointer.
      fprintf(f, "<td%s title=\"", row.numeric ? "" : " class=\"text\"");
      FrameChart_WriteText(f, row.cells[i].c_str());
      fputs("\">", f);
      FrameChart_WriteText(f, row.cells[i].c_str());
      fputs("</td>", f);
    }
    for (size_t i = 1; i < n; i++) {
      fprintf(f, "<td class=\"%s\">", DifferenceClass(row, i));
      FrameChart_WriteText(f, row.differences[i - 1].c_str());
      fputs("</td>", f);
    }
    fputs("</tr>\n", f);
  }
  fputs("</table>\n", f);
}

// ---------------------------------------------------------------- command

static int UsageError(const char* what) {
  // Goes to standard error, so a script reading the table does not find it there. Returns the exit
  // code, which ReadArguments passes on.
  fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, what, kProgram);
  return COMPARE_EXIT_USAGE;
}

// Reads the command line into the module state; -1 when it is complete,
// else the exit code.
static int ReadArguments(int argc, char** argv) {
  // Every option is set back first, so the outcome depends on this command line alone.
  Compare.FileCount = 0;
  Compare.Picture = kDefaultPicture;
  Compare.Page = nullptr;
  Compare.Format = _CF_TEXT;
  Compare.Force = 0;
  char what[kMessageSize], count[kMessageSize];
  snprintf(count, sizeof(count), "give from two to %d results files", COMPARE_MAX_RUNS);
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    // Ends the reading at once: arguments after it are not looked at, but a mistake before it has
    // already been reported.
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      Compare_PrintUsage(stdout);
      return COMPARE_EXIT_OK;
    }
    if (!strcmp(arg, "--version")) {
      D3DTPrintVersion(stdout, kProgram);
      return COMPARE_EXIT_OK;
    }
    if (!strcmp(arg, "--force") || !strcmp(arg, "-f")) {
      Compare.Force = 1;
    } else if (!strcmp(arg, "-o")) {
      // Takes the next argument as the name whatever it looks like, even if it begins with a dash.
      if (++i >= argc) return UsageError("-o needs the picture's file name");
      Compare.Picture = argv[i];
    } else if (!strcmp(arg, "--html")) {
      if (++i >= argc) return UsageError("--html needs the page's file name");
      Compare.Page = argv[i];
    } else if (!strcmp(arg, "--format")) {
      if (++i >= argc) return UsageError("--format needs text, csv, json or markdown");
      if (!Compare_FormatByName(argv[i], &Compare.Format)) {
        snprintf(what, sizeof(what), "unknown format \"%s\" (text, csv, json or markdown)", argv[i]);
        return UsageError(what);
      }
    } else if (arg[0] == '-' && arg[1]) {
      snprintf(what, sizeof(what), "unknown option \"%s\"", arg);
      return UsageError(what);
    } else {
      // A lone "-" also arrives here and is taken as a file name. The limit is tested before
      // storing, as Files has no room for one more.
      if (Compare.FileCount == COMPARE_MAX_RUNS) return UsageError(count);
      Compare.Files[Compare.FileCount++] = arg;
    }
  }
  // Too many files were refused in the loop; this catches too few.
  return Compare.FileCount >= 2 ? -1 : UsageError(count);
}

static int LoadAll(void) {
  char error[kMessageSize];
  for (int i = 0; i < Compare.FileCount; i++) {
    // The order matters: the log is found by the run's file name and checked against its counts,
    // which Compare_LoadRun fills in. The first failure ends the loading.
    if (!Compare_LoadRun(Compare.Files[i], &Compare.Runs[i], error, sizeof(error)) ||
        !Compare_LoadFrameLog(&Compare.Runs[i], error, sizeof(error))) {
      fprintf(stderr, "%s: %s\n", kProgram, error);
      return 0;
    }
  }
  return 1;
}

// Every run against the first; 0 when one did other work and that is not forced.
static int CheckWorkloads(const RunList& runs) {
  // Comparing with the first run is enough, as the table's differences are against it too.
  for (size_t i = 1; i < runs.size(); i++) {
    char differences[kMessageSize];
    if (!Compare_WorkloadDiffers(runs[0], runs[i], differences, sizeof(differences))) continue;
    // With two runs it is plain which one is meant, so the name is left out.
    const char* which = runs.size() > 2 ? kRunNames[i] : "";
    if (!Compare.Force) {
      fprintf(stderr, "%s: the runs did different work (%s%s%s); --force compares them anyway\n", kProgram, which,
              *which ? ": " : "", differences);
      return 0;
    }
    // A warning on standard error; the loop goes on, so with --force each differing run gets its
    // own line.
    fprintf(stderr, "%s: comparing runs of different work (%s%s%s)\n", kProgram, which, *which ? ": " : "",
            differences);
  }
  return 1;
}

// ================================================================ public functions

void Compare_PrintUsage(FILE* f) {
  // This is a printf format: a percent sign in the text must be doubled, and the arguments at the
  // end follow the order of the placeholders.
  fprintf(f,
          "Usage: %s [OPTION]... A.json B.json [C.json]...\n"
          "\n"
          "Sets two or more runs of sandvale -BENCHMARK side by side: prints a table of\n"
          "the machine, the settings and the results (average FPS, each pass's FPS, 1%%\n"
          "low, frame-time percentiles) with every run's difference against A in\n"
          "percent, and draws every run's frame times over the animation frames into\n"
          "one SVG picture. Each JSON file needs the per-frame log the benchmark\n"
          "writes beside it (\"NAME.json\" and \"NAME frames.csv\"). At most %d runs.\n"
          "\n"
          "  --format FORMAT  the table as text (the default), csv, json or markdown\n"
          "  -o PICTURE.svg   the picture's name (default \"%s\" in the current folder)\n"
          "  --html PAGE      also write one self-contained HTML page with the table and\n"
          "                   the picture\n"
          "  -f, --force      compare runs of another workload than A (resolution,\n"
          "                   passes, seed, frames per pass), which are refused otherwise\n"
          "  -h, --help       print this text and end\n"
          "      --version    print the version and the commit built from, and end\n"
          "\n"
          "Exit codes: 0 compared; 1 a file is unreadable, not benchmark results, or\n"
          "the workloads differ; 2 the command line is wrong.\n",
          kProgram, COMPARE_MAX_RUNS, kDefaultPicture);
}

int Compare_LoadRun(const char* path, CompareRun* run, char* error, size_t errorSize) {
  *run = CompareRun();
  // Set before anything can fail, because the messages of the reading functions and the name of
  // the log are taken from it.
  run->file = path;
  std::string text;
  if (!ReadWholeFile(path, &text, error, errorSize)) return 0;
  char why[kMessageSize];
  if (!Json_Parse(text.data(), text.size(), &run->json, why, sizeof(why))) {
    // Room for the parser's message and the words before it.
    char what[kMessageSize + 32];
    snprintf(what, sizeof(what), "is not JSON: %s", why);
    return Refuse(error, errorSize, path, what);
  }
  if (run->json.type != _JT_OBJECT)
    return Refuse(error, errorSize, path, "is not results of sandvale -BENCHMARK: not a JSON object");
  return ReadRunFigures(run, error, errorSize);
}

void Compare_FrameLogName(const char* jsonPath, char* out, size_t size) {
  size_t n = strlen(jsonPath);
  // "run1.json" gives "run1 frames.csv". A name without that ending keeps its whole length, and
  // the comparison is case-sensitive.
  if (n >= 5 && !strcmp(jsonPath + n - 5, ".json")) n -= 5;
  snprintf(out, size, "%.*s%s", (int)n, jsonPath, kFrameLogSuffix);
}

// Expects a run that Compare_LoadRun has filled. Frames from an earlier call are dropped first,
// and after a failure the list may hold a part of the log.
int Compare_LoadFrameLog(CompareRun* run, char* error, size_t errorSize) {
  char name[kNameSize];
  Compare_FrameLogName(run->file.c_str(), name, sizeof(name));
  std::string text;
  run->frames.clear();
  if (!ReadWholeFile(name, &text, error, errorSize)) return 0;
  char what[kMessageSize];
  size_t at = 0;
  int timed = 0;
  for (int line = 1; at < text.size(); line++) {
    size_t end = text.find('\n', at);
    // The last line may lack its line break. If it has one, the position is then the size of the
    // text and the loop ends without an empty extra line.
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(at, end - at);
    // The file is read in binary mode, so a Windows line ending leaves its carriage return here.
    if (!row.empty() && row.back() == '\r') row.pop_back();
    at = end + 1;
    CompareFrame frame;
    if (line == 1 && (row == kFrameLogHeader || row == kFrameLogHeaderTimed)) {
      timed = row == kFrameLogHeaderTimed;
      continue;
    }
    // Blank lines are malformed as well: their first field is missing.
    if (line > 1 && ParseFrameLine(row, timed, &frame)) {
      run->frames.push_back(frame);
      continue;
    }
    snprintf(what, sizeof(what), "is not a per-frame log of sandvale -BENCHMARK: line %d is malformed", line);
    return Refuse(error, errorSize, name, what);
  }
  // Catches a log that was cut short or belongs to another run before the passes are compared in
  // detail.
  if ((int)run->frames.size() != run->measuredFrames) {
    snprintf(what, sizeof(what), "holds %d frames where \"%s\" measured %d", (int)run->frames.size(),
             run->file.c_str(), run->measuredFrames);
    return Refuse(error, errorSize, name, what);
  }
  return CheckCounts(run, error, errorSize);
}

int Compare_WorkloadDiffers(const CompareRun* a, const CompareRun* b, char* message, size_t size) {
  std::string differences;
  auto note = [&differences](const char* what, const std::string& ta, const std::string& tb) {
    // The values are compared as the texts the user would read, so a difference that is found can
    // also be shown.
    if (ta == tb) return;
    differences += (differences.empty() ? "" : "; ") + std::string(what) + " " + ta + " against " + tb;
  };
  // The notes are joined with semicolons, as in "passes 3 against 5; seed time against 7".
  note("resolution", ResolutionText(a), ResolutionText(b));
  note("passes", std::to_string(a->passes), std::to_string(b->passes));
  note("seed", SeedText(a->seed), SeedText(b->seed));
  note("frames per pass", std::to_string(a->framesPerPass), std::to_string(b->framesPerPass));
  if (message && size) snprintf(message, size, "%s", differences.c_str());
  // Rests on the full text, so the answer is right even if the message was cut or not wanted.
  return !differences.empty();
}

void Compare_Percent(double a, double b, char* out, size_t size) {
  // There is no percentage of zero: an equal value counts as unchanged, and any other has no
  // answer.
  if (a == 0.0) {
    snprintf(out, size, "%s", b == 0.0 ? "+0.0%" : "n/a");
    return;
  }
  // Dividing by the absolute value keeps a rise positive even from a negative start: -10 to -5
  // gives +50.0%.
  double percent = (b - a) / std::fabs(a) * 100.0;
  // A change that rounds to nothing shows no sign of its own.
  snprintf(out, size, "%+.1f%%", std::fabs(percent) < 0.05 ? 0.0 : percent);
}

int Compare_FormatByName(const char* name, CompareFormat* format) {
  for (int i = 0; i < _CF_COUNT; i++) {
    // The match is exact and case-sensitive. With an unknown name the caller's format stays as it
    // was.
    if (strcmp(name, kFormatNames[i]) != 0) continue;
    *format = (CompareFormat)i;
    return 1;
  }
  return 0;
}

// The single source of rows for the printed formats and the HTML page, so they cannot disagree.
// The rows hold copies and do not point into the runs.
void Compare_BuildTable(const RunList& runs, std::vector<CompareRow>* rows) {
  rows->clear();
  AddMachineRows(runs, rows);
  AddSettingRows(runs, rows);
  AddResultRows(runs, rows);
}

void Compare_PrintTable(FILE* f, const RunList& runs, CompareFormat format) {
  std::vector<CompareRow> rows;
  Compare_BuildTable(runs, &rows);
  switch (format) {
    case _CF_CSV: PrintCsv(f, runs, rows); break;
    case _CF_JSON: PrintJson(f, runs, rows); break;
    case _CF_MARKDOWN: PrintMarkdown(f, runs, rows); break;
    default: PrintText(f, runs, rows); break;
  }
}

// Replaces a file of that name. The result is 0 both when it cannot be opened and when writing
// fails, and in the latter case an incomplete file may stay behind.
int Compare_WriteSvg(const char* name, const RunList& runs) {
  FILE* f = fopen(name, "w");
  if (!f) return 0;
  WriteSvgTo(f, runs);
  return CloseWritten(f);
}

int Compare_WriteHtml(const char* name, const RunList& runs) {
  FILE* f = fopen(name, "w");
  if (!f) return 0;
  std::vector<CompareRow> rows;
  Compare_BuildTable(runs, &rows);
  fprintf(f, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>%d benchmark runs compared</title>\n",
          (int)runs.size());
  fprintf(f, "<style>%s</style>\n</head>\n<body>\n<h1>%d runs of sandvale -BENCHMARK</h1>\n", kHtmlStyle,
          (int)runs.size());
  WriteHtmlTable(f, runs, rows);
  // The same drawing as in the separate picture, written straight into the page, so the page needs
  // no second file.
  WriteSvgTo(f, runs);
  fprintf(f, "<p>%s %s, commit %s</p>\n</body>\n</html>\n", kProgram, D3DTBuildVersion(), D3DTBuildCommit());
  return CloseWritten(f);
}

int Compare_Main(int argc, char** argv) {
  int code = ReadArguments(argc, argv);
  // Help and version end here with success, a wrong command line with its own code; -1 means there
  // is work to do.
  if (code >= 0) return code;
  if (!LoadAll()) return COMPARE_EXIT_REFUSED;
  RunList runs;
  for (int i = 0; i < Compare.FileCount; i++) runs.push_back(&Compare.Runs[i]);
  // Comes before any output, so refused runs leave standard output empty and no picture written.
  if (!CheckWorkloads(runs)) return COMPARE_EXIT_REFUSED;
  Compare_PrintTable(stdout, runs, Compare.Format);
  // The table has already been printed by now, so a script must look at the exit code to learn
  // that the picture failed.
  if (!Compare_WriteSvg(Compare.Picture, runs)) {
    fprintf(stderr, "%s: cannot write the picture \"%s\"\n", kProgram, Compare.Picture);
    return COMPARE_EXIT_REFUSED;
  }
  if (Compare.Page && !Compare_WriteHtml(Compare.Page, runs)) {
    fprintf(stderr, "%s: cannot write the page \"%s\"\n", kProgram, Compare.Page);
    return COMPARE_EXIT_REFUSED;
  }
  // Other formats are for scripts: standard output holds the table alone.
  if (Compare.Format == _CF_TEXT) {
    printf("\npicture: %s\n", Compare.Picture);
    if (Compare.Page) printf("page: %s\n", Compare.Page);
  }
  return COMPARE_EXIT_OK;
}

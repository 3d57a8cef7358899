// Compare: two benchmark runs side by side, as a table and as a picture.
#include "compare/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ================================================================ constants

static const char kProgram[] = "sandvale-compare";
static const char kDefaultPicture[] = "sandvale-compare.svg";
// The benchmark's title begins so; files without it are not ours.
static const char kTitlePrefix[] = "Sandvale Demo";
static const char kFrameLogSuffix[] = " frames.csv";
static const char kFrameLogHeader[] = "pass,shell frame,animation frame,frame time ms";
// Files larger than this are not results of ours.
static const long kMaxFileBytes = 64L << 20;
static const size_t kMessageSize = 1024;
static const size_t kNameSize = 4096;

// Frame-time statistics: JSON key and table label, in CompareStatistic order.
struct StatisticName {
  const char* key;
  const char* label;
};
static const StatisticName kStatistics[] = {{"min", "frame time min (ms)"},   {"median", "frame time median (ms)"},
                                            {"mean", "frame time mean (ms)"}, {"p90", "frame time p90 (ms)"},
                                            {"p99", "frame time p99 (ms)"},   {"max", "frame time max (ms)"}};
static_assert(sizeof(kStatistics) / sizeof(kStatistics[0]) == _CS_COUNT, "one name per statistic");

// Machine texts of the table: label and JSON path.
struct TextField {
  const char* label;
  const char* path;
};
static const TextField kMachineTexts[] = {
    {"title", "title"},
    {"benchmark", "benchmark"},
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

// Integers a run must hold; values beyond kMaxInteger are refused.
static const double kMaxInteger = 1e9;

// Table columns are clipped to this many characters.
static const size_t kMaxColumn = 40;

// The picture.
static const int kSvgWidth = 960, kSvgHeight = 480;
static const int kSvgLeft = 70, kSvgRight = 20, kSvgTop = 60, kSvgBottom = 60;
static const int kSvgFrameTicks = 250;
// Height of the picture over the larger 99th percentile, before rounding.
static const double kSvgPercentileHeadroom = 1.5;
static const char* const kRunColours[] = {"#1f77b4", "#d62728"};
static const char* const kRunNames[] = {"A", "B"};

// ================================================================ state

static struct {
  const char* Files[2];
  const char* Picture;
  int Force;
  CompareRun Runs[2];
} Compare;

// ================================================================ helpers

static int Refuse(char* error, size_t size, const char* file, const char* what) {
  if (error && size) snprintf(error, size, "\"%s\" %s", file, what);
  return 0;
}

static int ReadWholeFile(const char* path, std::string* out, char* error, size_t size) {
  FILE* f = fopen(path, "rb");
  if (!f) return Refuse(error, size, path, "cannot be opened");
  out->clear();
  char buffer[65536];
  size_t n;
  int ok = 1;
  while (ok && (n = fread(buffer, 1, sizeof(buffer), f)) > 0) {
    out->append(buffer, n);
    if ((long)out->size() > kMaxFileBytes) ok = Refuse(error, size, path, "is too large to be benchmark results");
  }
  if (ok && ferror(f)) ok = Refuse(error, size, path, "cannot be read");
  fclose(f);
  return ok;
}

static int IsInteger(double v) { return std::fabs(v) <= kMaxInteger && v == std::floor(v); }

// An integer at a path of the results; 0 and a message when it is not one.
static int GetInteger(const CompareRun* run, const char* path, int* out, char* error, size_t size) {
  double v = 0.0;
  char what[kMessageSize];
  if (!Json_GetNumber(&run->json, path, &v) || !IsInteger(v)) {
    snprintf(what, sizeof(what), "is not results of sandvale -BENCHMARK: \"%s\" is missing or not an integer", path);
    return Refuse(error, size, run->file.c_str(), what);
  }
  *out = (int)v;
  return 1;
}

static int GetReal(const CompareRun* run, const char* path, double* out, char* error, size_t size) {
  char what[kMessageSize];
  if (!Json_GetNumber(&run->json, path, out)) {
    snprintf(what, sizeof(what), "is not results of sandvale -BENCHMARK: \"%s\" is missing or not a number", path);
    return Refuse(error, size, run->file.c_str(), what);
  }
  return 1;
}

static int ReadPassList(CompareRun* run, char* error, size_t size) {
  const JsonValue* list = Json_Member(&run->json, "passes");
  const char* bad = "is not results of sandvale -BENCHMARK: \"passes\" is not a list of passes";
  if (!list || list->type != _JT_ARRAY) return Refuse(error, size, run->file.c_str(), bad);
  run->passList.clear();
  for (const JsonValue& item : list->items) {
    double pass = 0.0, frames = 0.0, fps = 0.0;
    if (!Json_GetNumber(&item, "pass", &pass) || !Json_GetNumber(&item, "frames", &frames) ||
        !Json_GetNumber(&item, "average_fps", &fps) || !IsInteger(pass) || !IsInteger(frames))
      return Refuse(error, size, run->file.c_str(), bad);
    run->passList.push_back({(int)pass, (int)frames, fps});
  }
  return 1;
}

static int ReadRunFigures(CompareRun* run, char* error, size_t size) {
  const char* title = Json_GetText(&run->json, "title");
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
  for (int i = 0; i < _CS_COUNT; i++) {
    std::string path = std::string("frame_time_ms.") + kStatistics[i].key;
    if (!GetReal(run, path.c_str(), &run->frameMs[i], error, size)) return 0;
  }
  if (run->framesPerPass < 1 || run->measuredFrames < 0)
    return Refuse(error, size, run->file.c_str(), "is not results of sandvale -BENCHMARK: impossible frame counts");
  return ReadPassList(run, error, size);
}

// A whole field of digits as an integer from 0 to kMaxInteger.
static int ParseCount(const std::string& field, long* out) {
  if (field.empty() || field.size() > 10 || field.find_first_not_of("0123456789") != std::string::npos) return 0;
  *out = strtol(field.c_str(), nullptr, 10);
  return *out <= (long)kMaxInteger;
}

// One line of the per-frame log: pass, shell frame, animation frame, and the
// frame time in milliseconds; nothing else.
static int ParseFrameLine(const std::string& line, CompareFrame* frame) {
  std::string field[4];
  size_t at = 0;
  for (int i = 0; i < 4; i++) {
    size_t comma = i < 3 ? line.find(',', at) : line.size();
    if (comma == std::string::npos) return 0;
    field[i] = line.substr(at, comma - at);
    at = comma + 1;
  }
  long pass = 0, shellFrame = 0, animationFrame = 0;
  if (!ParseCount(field[0], &pass) || !ParseCount(field[1], &shellFrame) || !ParseCount(field[2], &animationFrame))
    return 0;
  const std::string& ms = field[3];
  if (ms.empty() || ms.find_first_not_of("0123456789.eE+-") != std::string::npos) return 0;
  char* end = nullptr;
  frame->ms = strtod(ms.c_str(), &end);
  if (*end != '\0' || !std::isfinite(frame->ms) || frame->ms < 0.0 || pass < 1) return 0;
  frame->pass = (int)pass;
  frame->frame = (int)animationFrame;
  return 1;
}

// ---------------------------------------------------------------- table

static void AddSection(std::vector<CompareRow>* rows, const char* title) { rows->push_back({title, "", "", "", 1}); }

static void AddText(std::vector<CompareRow>* rows, const char* label, const char* a, const char* b) {
  std::string ta = a ? a : "-", tb = b ? b : "-";
  rows->push_back({label, ta, tb, ta == tb ? "" : "differs", 0});
}

static void AddNumber(std::vector<CompareRow>* rows, const char* label, double a, double b, const char* format) {
  char ta[64], tb[64], difference[32];
  snprintf(ta, sizeof(ta), format, a);
  snprintf(tb, sizeof(tb), format, b);
  Compare_Percent(a, b, difference, sizeof(difference));
  rows->push_back({label, ta, tb, difference, 0});
}

// A text of the results, a number, a flag or absent, as the table shows it.
static std::string FieldText(const CompareRun* run, const char* path) {
  const JsonValue* v = Json_Path(&run->json, path);
  if (!v) return "-";
  char buffer[64];
  switch (v->type) {
    case _JT_STRING: return v->text;
    case _JT_TRUE: return "yes";
    case _JT_FALSE: return "no";
    case _JT_NUMBER: snprintf(buffer, sizeof(buffer), "%.10g", v->number); return buffer;
    default: return Json_TypeName(v->type);
  }
}

static std::string SeedText(int seed) { return seed < 0 ? "time" : std::to_string(seed); }

static std::string ResolutionText(const CompareRun* run) {
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "%dx%dx%d", run->width, run->height, run->depth);
  return buffer;
}

static void AddMachineRows(const CompareRun* a, const CompareRun* b, std::vector<CompareRow>* rows) {
  AddSection(rows, "machine");
  rows->push_back({"file", a->file, b->file, "", 0});
  for (const TextField& field : kMachineTexts)
    AddText(rows, field.label, FieldText(a, field.path).c_str(), FieldText(b, field.path).c_str());
  double speedA = 0.0, speedB = 0.0;
  if (Json_GetNumber(&a->json, "cpu_speed_mhz", &speedA) && Json_GetNumber(&b->json, "cpu_speed_mhz", &speedB))
    AddNumber(rows, "CPU speed (MHz)", speedA, speedB, "%.0f");
}

static void AddSettingRows(const CompareRun* a, const CompareRun* b, std::vector<CompareRow>* rows) {
  AddSection(rows, "settings");
  AddText(rows, "resolution", ResolutionText(a).c_str(), ResolutionText(b).c_str());
  AddText(rows, "passes", std::to_string(a->passes).c_str(), std::to_string(b->passes).c_str());
  AddText(rows, "frames per pass", std::to_string(a->framesPerPass).c_str(), std::to_string(b->framesPerPass).c_str());
  AddText(rows, "seed", SeedText(a->seed).c_str(), SeedText(b->seed).c_str());
  for (const TextField& field : kSettingFlags)
    AddText(rows, field.label, FieldText(a, field.path).c_str(), FieldText(b, field.path).c_str());
}

static const ComparePass* FindPass(const CompareRun* run, int pass) {
  for (const ComparePass& p : run->passList)
    if (p.pass == pass) return &p;
  return nullptr;
}

static void AddPassRows(const CompareRun* a, const CompareRun* b, std::vector<CompareRow>* rows) {
  std::vector<int> numbers;
  for (const CompareRun* run : {a, b})
    for (const ComparePass& p : run->passList) numbers.push_back(p.pass);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (int number : numbers) {
    std::string label = "pass " + std::to_string(number) + " FPS";
    const ComparePass *pa = FindPass(a, number), *pb = FindPass(b, number);
    if (pa && pb) {
      AddNumber(rows, label.c_str(), pa->averageFPS, pb->averageFPS, "%.2f");
    } else {
      char text[64];
      snprintf(text, sizeof(text), "%.2f", pa ? pa->averageFPS : pb->averageFPS);
      rows->push_back({label, pa ? text : "-", pb ? text : "-", "", 0});
    }
  }
}

static void AddResultRows(const CompareRun* a, const CompareRun* b, std::vector<CompareRow>* rows) {
  AddSection(rows, "results");
  AddNumber(rows, "average FPS", a->averageFPS, b->averageFPS, "%.2f");
  AddPassRows(a, b, rows);
  AddNumber(rows, "1% low FPS", a->onePercentLowFPS, b->onePercentLowFPS, "%.2f");
  for (int i = 0; i < _CS_COUNT; i++) AddNumber(rows, kStatistics[i].label, a->frameMs[i], b->frameMs[i], "%.3f");
  AddNumber(rows, "measured frames", a->measuredFrames, b->measuredFrames, "%.0f");
}

// Characters of a UTF-8 text, for the columns.
static size_t TextWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The text cut to width characters, "..." marking the cut.
static std::string Clip(const std::string& s, size_t width) {
  if (TextWidth(s) <= width) return s;
  size_t keep = width - 3, chars = 0, at = 0;
  for (; at < s.size(); at++) {
    if (((unsigned char)s[at] & 0xC0) != 0x80 && chars++ == keep) break;
  }
  return s.substr(0, at) + "...";
}

static void PrintCell(FILE* f, const std::string& text, size_t width) {
  std::string clipped = Clip(text, width);
  fprintf(f, "%s%*s", clipped.c_str(), (int)(width - TextWidth(clipped)), "");
}

// ---------------------------------------------------------------- picture

// Escapes the five characters XML reserves.
static void SvgText(FILE* f, const char* text) {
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

struct SvgScale {
  double framesAcross;
  double msHigh;
  double x(double frame) const { return kSvgLeft + frame / framesAcross * (kSvgWidth - kSvgLeft - kSvgRight); }
  double y(double ms) const {
    double top = ms < 0.0 ? 0.0 : ms > msHigh ? msHigh : ms;
    return kSvgHeight - kSvgBottom - top / msHigh * (kSvgHeight - kSvgTop - kSvgBottom);
  }
  // A frame of the log within its pass; the results number the first
  // pass 1, so pass p began at (p - 1) passes.
  double inPass(const CompareFrame& frame, int framesPerPass) const {
    double f = frame.frame - (double)(frame.pass - 1) * framesPerPass;
    return f < 0.0 ? 0.0 : f > framesAcross ? framesAcross : f;
  }
};

// A round height above the slowest frame: 1, 2 or 5 times a power of ten.
static double RoundUp(double ms) {
  double step = std::pow(10.0, std::floor(std::log10(ms > 0.0 ? ms : 1.0)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * step >= ms) return m * step;
  return 10.0 * step;
}

static void WriteSvgAxes(FILE* f, const SvgScale& s) {
  int bottom = kSvgHeight - kSvgBottom, right = kSvgWidth - kSvgRight;
  fprintf(f, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"white\"/>\n", kSvgWidth, kSvgHeight);
  for (int i = 0; i <= 4; i++) {
    double ms = s.msHigh * i / 4.0;
    fprintf(f, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", kSvgLeft, s.y(ms), right, s.y(ms));
    fprintf(f, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%.4g</text>\n", kSvgLeft - 6, s.y(ms) + 4, ms);
  }
  for (int frame = 0; frame <= (int)s.framesAcross; frame += kSvgFrameTicks)
    fprintf(f, "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", s.x(frame), bottom + 16, frame);
  fprintf(f, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", kSvgLeft, bottom, right, bottom);
  fprintf(f, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", kSvgLeft, kSvgTop, kSvgLeft, bottom);
  fprintf(f, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">animation frame</text>\n", (kSvgLeft + right) / 2,
          kSvgHeight - 20);
  fprintf(f, "<text x=\"16\" y=\"%d\" transform=\"rotate(-90 16 %d)\" text-anchor=\"middle\">frame time (ms)</text>\n",
          (kSvgTop + bottom) / 2, (kSvgTop + bottom) / 2);
}

// One polyline per pass in the run's colour, its average dashed, and its
// line of the legend.
static void WriteSvgRun(FILE* f, const SvgScale& s, const CompareRun* run, int index) {
  const char* colour = kRunColours[index];
  size_t i = 0;
  while (i < run->frames.size()) {
    int pass = run->frames[i].pass;
    fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-opacity=\"0.7\" stroke-width=\"1\" points=\"", colour);
    for (; i < run->frames.size() && run->frames[i].pass == pass; i++)
      fprintf(f, "%.1f,%.1f ", s.x(s.inPass(run->frames[i], run->framesPerPass)), s.y(run->frames[i].ms));
    fputs("\"/>\n", f);
  }
  double average = run->averageFPS > 0.0 ? 1000.0 / run->averageFPS : 0.0;
  fprintf(f,
          "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\" "
          "stroke-dasharray=\"8,4\"/>\n",
          kSvgLeft, s.y(average), kSvgWidth - kSvgRight, s.y(average), colour);
  int legendY = 38 + 16 * index;
  fprintf(f, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"3\"/>\n", kSvgLeft,
          legendY - 4, kSvgLeft + 20, legendY - 4, colour);
  fprintf(f, "<text x=\"%d\" y=\"%d\">%s: ", kSvgLeft + 26, legendY, kRunNames[index]);
  SvgText(f, run->file.c_str());
  fprintf(f, ", average %.1f FPS (%.2f ms, dashed), 1%% low %.1f FPS</text>\n", run->averageFPS, average,
          run->onePercentLowFPS);
}

// ---------------------------------------------------------------- command

static int UsageError(const char* what) {
  fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, what, kProgram);
  return COMPARE_EXIT_USAGE;
}

// Reads the command line into the module state; -1 when it is complete,
// else the exit code.
static int ReadArguments(int argc, char** argv) {
  int files = 0;
  Compare.Picture = kDefaultPicture;
  Compare.Force = 0;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      Compare_PrintUsage(stdout);
      return COMPARE_EXIT_OK;
    }
    if (!strcmp(arg, "--force") || !strcmp(arg, "-f")) {
      Compare.Force = 1;
    } else if (!strcmp(arg, "-o")) {
      if (++i >= argc) return UsageError("-o needs the picture's file name");
      Compare.Picture = argv[i];
    } else if (arg[0] == '-' && arg[1]) {
      char what[kMessageSize];
      snprintf(what, sizeof(what), "unknown option \"%s\"", arg);
      return UsageError(what);
    } else {
      if (files == 2) return UsageError("give exactly two results files");
      Compare.Files[files++] = arg;
    }
  }
  return files == 2 ? -1 : UsageError("give exactly two results files");
}

static int LoadBoth(void) {
  char error[kMessageSize];
  for (int i = 0; i < 2; i++) {
    if (!Compare_LoadRun(Compare.Files[i], &Compare.Runs[i], error, sizeof(error)) ||
        !Compare_LoadFrameLog(&Compare.Runs[i], error, sizeof(error))) {
      fprintf(stderr, "%s: %s\n", kProgram, error);
      return 0;
    }
  }
  return 1;
}

// ================================================================ public functions

void Compare_PrintUsage(FILE* f) {
  fprintf(f,
          "Usage: %s [--force] [-o PICTURE.svg] A.json B.json\n"
          "\n"
          "Sets two runs of sandvale -BENCHMARK side by side: prints a table of the\n"
          "machine, the settings and the results (average FPS, each pass's FPS, 1%%\n"
          "low, frame-time percentiles) with the difference of B against A in percent,\n"
          "and draws both runs' frame times over the animation frames into an SVG.\n"
          "Each JSON file needs the per-frame log the benchmark writes beside it\n"
          "(\"NAME.json\" and \"NAME frames.csv\").\n"
          "\n"
          "  -o PICTURE.svg   the picture's name (default \"%s\" in the current folder)\n"
          "  -f, --force      compare runs of different workloads (resolution, passes,\n"
          "                   seed, frames per pass), which are refused otherwise\n"
          "  -h, --help       print this text and end\n"
          "\n"
          "Exit codes: 0 compared; 1 a file is unreadable, not benchmark results, or\n"
          "the workloads differ; 2 the command line is wrong.\n",
          kProgram, kDefaultPicture);
}

int Compare_LoadRun(const char* path, CompareRun* run, char* error, size_t errorSize) {
  *run = CompareRun();
  run->file = path;
  std::string text;
  if (!ReadWholeFile(path, &text, error, errorSize)) return 0;
  char why[kMessageSize];
  if (!Json_Parse(text.data(), text.size(), &run->json, why, sizeof(why))) {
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
  if (n >= 5 && !strcmp(jsonPath + n - 5, ".json")) n -= 5;
  snprintf(out, size, "%.*s%s", (int)n, jsonPath, kFrameLogSuffix);
}

int Compare_LoadFrameLog(CompareRun* run, char* error, size_t errorSize) {
  char name[kNameSize];
  Compare_FrameLogName(run->file.c_str(), name, sizeof(name));
  std::string text;
  run->frames.clear();
  if (!ReadWholeFile(name, &text, error, errorSize)) return 0;
  char what[kMessageSize];
  size_t at = 0;
  for (int line = 1; at < text.size(); line++) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(at, end - at);
    if (!row.empty() && row.back() == '\r') row.pop_back();
    at = end + 1;
    CompareFrame frame;
    if (line == 1 ? row == kFrameLogHeader : ParseFrameLine(row, &frame)) {
      if (line > 1) run->frames.push_back(frame);
      continue;
    }
    snprintf(what, sizeof(what), "is not a per-frame log of sandvale -BENCHMARK: line %d is malformed", line);
    return Refuse(error, errorSize, name, what);
  }
  if ((int)run->frames.size() != run->measuredFrames) {
    snprintf(what, sizeof(what), "holds %d frames where \"%s\" measured %d", (int)run->frames.size(),
             run->file.c_str(), run->measuredFrames);
    return Refuse(error, errorSize, name, what);
  }
  return 1;
}

int Compare_WorkloadDiffers(const CompareRun* a, const CompareRun* b, char* message, size_t size) {
  std::string differences;
  auto note = [&differences](const char* what, const std::string& ta, const std::string& tb) {
    if (ta == tb) return;
    differences += (differences.empty() ? "" : "; ") + std::string(what) + " " + ta + " against " + tb;
  };
  note("resolution", ResolutionText(a), ResolutionText(b));
  note("passes", std::to_string(a->passes), std::to_string(b->passes));
  note("seed", SeedText(a->seed), SeedText(b->seed));
  note("frames per pass", std::to_string(a->framesPerPass), std::to_string(b->framesPerPass));
  if (message && size) snprintf(message, size, "%s", differences.c_str());
  return !differences.empty();
}

void Compare_Percent(double a, double b, char* out, size_t size) {
  if (a == 0.0) {
    snprintf(out, size, "%s", b == 0.0 ? "+0.0%" : "n/a");
    return;
  }
  double percent = (b - a) / std::fabs(a) * 100.0;
  // A change that rounds to nothing shows no sign of its own.
  snprintf(out, size, "%+.1f%%", std::fabs(percent) < 0.05 ? 0.0 : percent);
}

void Compare_BuildTable(const CompareRun* a, const CompareRun* b, std::vector<CompareRow>* rows) {
  rows->clear();
  AddMachineRows(a, b, rows);
  AddSettingRows(a, b, rows);
  AddResultRows(a, b, rows);
}

void Compare_PrintTable(FILE* f, const CompareRun* a, const CompareRun* b) {
  std::vector<CompareRow> rows;
  Compare_BuildTable(a, b, &rows);
  size_t label = 0, wa = 1, wb = 1;
  for (const CompareRow& row : rows) {
    if (row.section) continue;
    label = std::max(label, TextWidth(row.label));
    wa = std::min(kMaxColumn, std::max(wa, TextWidth(row.a)));
    wb = std::min(kMaxColumn, std::max(wb, TextWidth(row.b)));
  }
  fprintf(f, "  %*s  ", (int)label, "");
  PrintCell(f, "A", wa);
  fputs("  ", f);
  PrintCell(f, "B", wb);
  fputs("  B against A\n", f);
  for (const CompareRow& row : rows) {
    if (row.section) {
      fprintf(f, "%s\n", row.label.c_str());
      continue;
    }
    fputs("  ", f);
    PrintCell(f, row.label, label);
    fputs("  ", f);
    PrintCell(f, row.a, wa);
    fputs("  ", f);
    if (row.difference.empty()) {
      fprintf(f, "%s\n", Clip(row.b, wb).c_str());
      continue;
    }
    PrintCell(f, row.b, wb);
    fprintf(f, "  %s\n", row.difference.c_str());
  }
}

int Compare_WriteSvg(const char* name, const CompareRun* a, const CompareRun* b) {
  FILE* f = fopen(name, "w");
  if (!f) return 0;
  // The height follows the runs' 99th percentiles, so that a few stalls do
  // not flatten the rest; slower frames stop at the top.
  double slowest = 0.0;
  for (const CompareRun* run : {a, b})
    for (const CompareFrame& frame : run->frames) slowest = std::max(slowest, frame.ms);
  double p99 = std::max(a->frameMs[_CS_P99], b->frameMs[_CS_P99]);
  double high = RoundUp(p99 > 0.0 ? std::min(slowest, kSvgPercentileHeadroom * p99) : slowest);
  SvgScale s = {(double)std::max(a->framesPerPass, b->framesPerPass), high};
  fprintf(f,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
          "font-size=\"12\">\n",
          kSvgWidth, kSvgHeight);
  WriteSvgAxes(f, s);
  WriteSvgRun(f, s, a, 0);
  WriteSvgRun(f, s, b, 1);
  fprintf(f, "<text x=\"%d\" y=\"20\" font-size=\"15\">Frame time of two benchmark runs, every measured pass", kSvgLeft);
  if (slowest > high) fprintf(f, " (frames slower than %.4g ms at the top)", high);
  fputs("</text>\n</svg>\n", f);
  int ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

int Compare_Main(int argc, char** argv) {
  int code = ReadArguments(argc, argv);
  if (code >= 0) return code;
  if (!LoadBoth()) return COMPARE_EXIT_REFUSED;
  const CompareRun *a = &Compare.Runs[0], *b = &Compare.Runs[1];
  char differences[kMessageSize];
  if (Compare_WorkloadDiffers(a, b, differences, sizeof(differences))) {
    if (!Compare.Force) {
      fprintf(stderr, "%s: the runs did different work (%s); --force compares them anyway\n", kProgram, differences);
      return COMPARE_EXIT_REFUSED;
    }
    fprintf(stderr, "%s: comparing runs of different work (%s)\n", kProgram, differences);
  }
  Compare_PrintTable(stdout, a, b);
  if (!Compare_WriteSvg(Compare.Picture, a, b)) {
    fprintf(stderr, "%s: cannot write the picture \"%s\"\n", kProgram, Compare.Picture);
    return COMPARE_EXIT_REFUSED;
  }
  printf("\npicture: %s\n", Compare.Picture);
  return COMPARE_EXIT_OK;
}

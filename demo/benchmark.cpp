// Benchmark: samples, results, the results file with its companions, the
// configuration line and the machine description.
#include "demo/benchmark.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
// Gates the CPUID and time-stamp counter code. Without it, Benchmark_IdentifyCPU relies on
// /proc/cpuinfo alone and Benchmark_MeasureCPUSpeed returns 0.
#define BENCHMARK_X86 1
#endif

#include "demo/misc.h"
#include "demo/parseinifile.h"
#include "demo/parser.h"
#include "demo/profile.h"
#include "demo/sandvale.h"
#include "demo/timer.h"
#include "platform/graphics_api.h"
#include "platform/win32.h"
#include "effects/droplets.h"
#include "effects/lightning.h"
#include "effects/particles.h"
#include "effects/pool.h"
#include "effects/proctext.h"
#include "effects/screenfade.h"
#include "effects/shadow.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/cull.h"
#include "scene/demo_maths.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "scene/render.h"
#include "scene/textures.h"
#include "scene/vertexbuffer.h"
#include "shell/corvane.h"
#include "tools/build_info.h"
#include "tools/dedav3u.h"
#include "tools/frame_chart.h"
#include "tools/json_write.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 26 $";
static const char kDate[] = "$Date: 16/03/01 19:30 $";

// The values index kModeTexts, so both must change together. Benchmark_ModeText answers "Off" for
// a stored mode outside the range.
enum BenchmarkModeText { _BM_OFF, _BM_FRAME, _BM_TIME, _BM_COUNT };
static const char* const kModeTexts[] = {"Off", "Frame", "Time"};
static_assert(sizeof(kModeTexts) / sizeof(kModeTexts[0]) == _BM_COUNT, "one text per mode");

// Characters a file name may not hold; each becomes '-'.
static const char kForbiddenInName[] = "\"*/:<>?\\|";

// The string keys of a version resource, numbered as the callers ask.
static const char* const kVersionKeys[] = {"CompanyName",  "FileDescription", "FileVersion",  "InternalName",
                                           "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion",
                                           "Comments",     "LegalTrademarks", "PrivateBuild", "SpecialBuild"};
// Benchmark_ReadFileVersion loops over the keys with a literal 12, so a longer or shorter table
// has to change that loop too.
static_assert(sizeof(kVersionKeys) / sizeof(kVersionKeys[0]) == 12, "twelve version keys");
// Index of "FileVersion" in kVersionKeys; it has to follow that entry if the table is reordered.
static const int kKeyFileVersion = 2;

// The version reporters in the order of the results file. Droplets,
// Lightning, Particles, Pool, ProcText, ScreenFade and Shadow join their
// places in this order when those modules report.
typedef const char* (*ModuleVersionReporter)(void);
static const ModuleVersionReporter kModuleVersions[] = {
    Anim_ModuleVersion,      Benchmark_ModuleVersion,    Camera_ModuleVersion,    Cull_ModuleVersion,
    D3DFEModuleVersion,      DemoMaths_ModuleVersion,    Droplets_ModuleVersion,  Geometry_ModuleVersion,
    Lightning_ModuleVersion, Lights_ModuleVersion,       Materials_ModuleVersion, Misc_ModuleVersion,
    ParseIniFile_ModuleVersion, Parser_ModuleVersion,    Particles_ModuleVersion, Pool_ModuleVersion,
    ProcText_ModuleVersion,  Profile_ModuleVersion,      Render_ModuleVersion,    ScreenFade_ModuleVersion,
    Shadows_ModuleVersion,   Sandvale_ModuleVersion,     Textures_ModuleVersion,  FrameTimer_ModuleVersion,
    VertexBuffer_ModuleVersion,
};
static_assert(sizeof(kModuleVersions) / sizeof(kModuleVersions[0]) == 25, "one reporter per module");
static const int kModuleVersionCount = (int)(sizeof(kModuleVersions) / sizeof(kModuleVersions[0]));

// The flight's five sections as the scene authors them: first frame, name.
static const FrameChartSection kSections[] = {
    {0, "Avenue"}, {440, "Portico"}, {762, "Pool"}, {1064, "Terrace"}, {1400, "Departure"}};
static const int kSectionCount = (int)(sizeof(kSections) / sizeof(kSections[0]));
static_assert(kSectionCount == 5, "five flight sections");

// Frames a run measures beyond its whole passes before the clock's end is
// seen (the frame that ends it, rounding of the fixed step).
static const int kSpareSamples = 16;
// Least time between two progress lines, and so also the least span over which each line's frame
// rate is averaged.
static const double kProgressSeconds = 1.0;
// Room for the results file name (three texts of RunOptions and numbers),
// and for a companion's name, which adds a suffix to it.
static const size_t kNameSize = 1600;
// The longest suffix, " frames.csv", takes 11 characters and its terminator, which fits in the 16
// added here.
static const size_t kCompanionNameSize = kNameSize + 16;

// The picture of the run: room above the plot for its title.
static const int kSvgTop = 40;
static const char* const kPassColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf"};
// Passes past the last colour start again from the first: with six colours, the seventh pass is
// drawn like the first.
static const int kPassColourCount = (int)(sizeof(kPassColours) / sizeof(kPassColours[0]));

// ================================================================ types

struct PassResult {
  // Counted from 0; the frame log, the JSON file and the picture print it plus one.
  int pass;  // the clock's pass counter
  int frames;
  // Sum of the samples' own durations, not a difference of counter readings, so a pass's frame
  // rate can differ slightly from the overall average.
  double seconds;
};

// Serves frame times and GPU times alike. With no values every member is zero, so count has to be
// checked before the zeros are read as times.
struct FrameStatistics {
  int count;
  double minimum, maximum, mean, median, p90, p97, p99;  // milliseconds
  double onePercentLowFPS, pointOnePercentLowFPS;
};

// ================================================================ state

static struct {
  int Mode = 0;
  unsigned StatusWindow = 0;
  unsigned ResultsWindow = 0;
  std::vector<BenchmarkSample> Samples;
  // Counter reading at the first sample. Both the samples' timeUs and the average frame rate are
  // measured from it.
  LONGLONG StartCount = 0;
  int Started = 0;
  int ResultsReady = 0;
  int ResultsLost = 0;  // a results file could not be written
  double AverageFPS = 0.0;
  std::vector<PassResult> Passes;
  FrameStatistics Statistics = {};
  FrameStatistics GpuStatistics = {};  // over the frames the driver timed
  size_t GpuNext = 0;                  // first sample still waiting for its GPU time
  int GpuTimer = 0;                    // 1 when the driver had timer queries
  char Brand[64] = "";
  LONGLONG ProgressCount = 0;
  int ProgressFrames = -1;  // -1: no progress reported yet
  // Storage behind Benchmark_MultitextureText, rewritten by each call. The longest text,
  // "1+1+1+1+1+1", needs 12 bytes.
  char Multitexture[32] = "";
  FrameTimerQuery QueryFrequency = nullptr;
  FrameTimerQuery QueryCounter = nullptr;
  unsigned long long ClockStartTicks = 0;  // time-stamp counter when the measurement began
  DWORD ClockStartMs = 0;
  int ClockStarted = 0;
  unsigned ClockMHz = 0;  // 0 until measured
  // The configuration line as noted, around the processor's speed.
  char ConfigurationHead[8 * RUNOPTIONS_TEXT] = "";
  // The line is kept in two halves because the processor's speed is read only when the line is
  // shown.
  char ConfigurationTail[4 * RUNOPTIONS_TEXT] = "";
  int ConfigurationNoted = 0;
  char version[96] = "";
} Bench;

// ================================================================ helpers

static LONGLONG Counter(void) {
  LARGE_INTEGER value;
  // Set beforehand so that a query which writes nothing yields 0 rather than an indeterminate
  // value.
  value.QuadPart = 0;
  (Bench.QueryCounter ? Bench.QueryCounter : QueryPerformanceCounter)(&value);
  return value.QuadPart;
}

static double CounterFrequency(void) {
  LARGE_INTEGER value;
  value.QuadPart = 0;
  (Bench.QueryFrequency ? Bench.QueryFrequency : QueryPerformanceFrequency)(&value);
  // The result is used as a divisor, so a frequency of zero or less becomes 1.
  return value.QuadPart > 0 ? (double)value.QuadPart : 1.0;
}

static const char* OnOff(int flag) { return flag ? "ON" : "OFF"; }

// Takes a null text as an empty one, and cuts a long text to fit, still terminated.
static void CopyText(char* out, size_t size, const char* text) {
  if (out && size) snprintf(out, size, "%s", text ? text : "");
}

// Rounds to the nearest frame for times from zero up: 2.02 s at 30 frames per second is 60.6, plus
// 0.5 is 61.1, giving frame 61.
static int AnimationFrameNow(void) { return (int)(FrameTimer_Elapsed() * Anim_GetFramesPerSecond() + 0.5); }

// Frame of the pass a sample shows, for the progress line.
static int FrameInPass(int frame) {
  int total = Anim_GetTotalFrames();
  if (total < 1) return frame;
  // The remainder keeps the sign of the frame, so a negative one is lifted by a whole pass: with
  // 1800 frames, -5 becomes 1795.
  int inPass = frame % total;
  return inPass < 0 ? inPass + total : inPass;
}

// ---------------------------------------------------------------- results

static void ComputePasses(void) {
  // Groups neighbouring samples with the same pass number, so it depends on the samples staying in
  // the order they were taken. The frame counts add up to the number of samples, which
  // WriteSvgPasses needs to walk both lists together.
  Bench.Passes.clear();
  for (const BenchmarkSample& s : Bench.Samples) {
    if (Bench.Passes.empty() || Bench.Passes.back().pass != s.pass) Bench.Passes.push_back({s.pass, 0, 0.0});
    Bench.Passes.back().frames++;
    Bench.Passes.back().seconds += s.duration;
  }
}

// Nearest-rank percentile of sorted values.
static double Percentile(const std::vector<double>& sorted, double percent) {
  // Ranks count from 1 and are rounded up. With 10 values, 90 percent gives rank 9, index 8, and
  // 97 percent gives 9.7, so rank 10, index 9. The vector must not be empty; Statistics returns
  // before calling this when it is.
  size_t rank = (size_t)std::ceil(percent / 100.0 * (double)sorted.size());
  return sorted[rank > 0 ? rank - 1 : 0];
}

// The frame rate of the slowest share of the sorted frames (at least one):
// their count divided by their summed time.
static double LowFPS(const std::vector<double>& sorted, size_t divisor) {
  // With 500 frames, a divisor of 100 takes the 5 slowest, while 1000 would give 0 and is raised
  // to 1. If those 5 last 100 ms together, the rate is 1000 * 5 / 100 = 50 FPS.
  size_t n = sorted.size(), slow = std::max<size_t>(1, n / divisor);
  double sum = 0.0;
  for (size_t i = n - slow; i < n; i++) sum += sorted[i];
  return sum > 0.0 ? 1000.0 * (double)slow / sum : 0.0;
}

// Sorts the caller's vector in place, so it must be given a copy and not anything whose order
// matters. ComputeStatistics passes local vectors and the samples keep their frame order.
static FrameStatistics Statistics(std::vector<double>* ms) {
  FrameStatistics st = {};
  size_t n = ms->size();
  st.count = (int)n;
  // An empty set leaves here with all members zero; front(), back() and the division by n below
  // need at least one value.
  if (n == 0) return st;
  std::vector<double>& v = *ms;
  std::sort(v.begin(), v.end());
  double sum = 0.0;
  for (double x : v) sum += x;
  st.minimum = v.front();
  st.maximum = v.back();
  st.mean = sum / (double)n;
  // Middle value for an odd count, mean of the two middle values for an even one: 5 values take
  // index 2, 4 values average indices 1 and 2.
  st.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  st.p90 = Percentile(v, 90.0);
  st.p97 = Percentile(v, 97.0);
  st.p99 = Percentile(v, 99.0);
  st.onePercentLowFPS = LowFPS(v, 100);
  st.pointOnePercentLowFPS = LowFPS(v, 1000);
  return st;
}

static void ComputeStatistics(void) {
  std::vector<double> ms, gpu;
  ms.reserve(Bench.Samples.size());
  for (const BenchmarkSample& s : Bench.Samples) {
    ms.push_back(s.duration * 1000.0);
    // Untimed frames are left out instead of counted as zero, so the GPU statistics may cover
    // fewer frames than the frame-time statistics.
    if (s.gpuMs != BENCHMARK_UNTIMED) gpu.push_back(s.gpuMs);
  }
  Bench.Statistics = Statistics(&ms);
  Bench.GpuStatistics = Statistics(&gpu);
}

// GPU times the platform has measured, to their samples. Results come in
// frame order; a sample passed over had no result and stays untimed.
static void CollectGpuTimes(void) {
  // Merges two ascending sequences through the cursor GpuNext. With samples for GPU frames 10, 11
  // and 12 and results for 9, 10 and 12, result 9 matches nothing, 10 fills the first sample, and
  // 12 steps over 11, which stays untimed, and fills the third.
  GpuFrameTime t;
  while (Platform_GpuTimerRead(&t)) {
    while (Bench.GpuNext < Bench.Samples.size() && Bench.Samples[Bench.GpuNext].gpuFrame < t.frame) Bench.GpuNext++;
    // No sample is waiting, but reading goes on so that the remaining results are drained from the
    // platform.
    if (Bench.GpuNext == Bench.Samples.size()) continue;
    BenchmarkSample& s = Bench.Samples[Bench.GpuNext];
    if (s.gpuFrame != t.frame) continue;  // a frame before the measured ones
    // A result may arrive without a valid time. The sample then stays untimed, but the cursor
    // still moves on because its frame has been answered.
    s.gpuMs = t.timed ? t.milliseconds : BENCHMARK_UNTIMED;
    Bench.GpuNext++;
  }
}

// ---------------------------------------------------------------- results file

// One cell after its label: ", text" as the file has always had it, or
// ",\"text\"" (quotes doubled, no blank around it) when the text holds a
// comma, a quote or a line break, so that a CSV reader sees one cell. A
// line's trailing blank goes only after an unquoted cell.
static std::string CsvCell(const char* text, const char* trailing = "") {
  // The text must not be null. As an example, a driver called A "B", C is written as ,"A ""B"", C"
  // and reads back as one cell, while a plain ON becomes a comma, a blank and ON.
  if (!strpbrk(text, ",\"\r\n")) return std::string(", ") + text + trailing;
  std::string cell = ",\"";
  for (const char* c = text; *c; c++) cell += *c == '"' ? "\"\"" : std::string(1, *c);
  return cell + "\"";
}

// Declared ahead because WriteHeader needs it; the definition stands with the JSON writers.
static void ReadGlVersion(char* out, size_t size);

// The driver rows end with the graphics API and its version as the driver
// reports it ("OpenGL ES 3.2 Mesa 22.3.6").
static void WriteHeader(FILE* f) {
  const RunOptions* o = Misc_Options();
  char api[256];
  ReadGlVersion(api, sizeof(api));
  // The strings made by CsvCell are temporaries that live until this whole call ends, so their
  // c_str() pointers are valid while fprintf reads them.
  fprintf(f,
          "%s\n\nBenchmark%s\n\nDriver%s\nDescription%s\nVersion%s\nGraphics API%s\nAPI version%s\n\n"
          "HAL, %s\nT&L, %s\nTrilinear, %s\n"
          "Texture compression%s\nMax. Multitexture used%s\nMax. Texture used%s\n\nCPU Description%s\n"
          "CPU Speed, %d Mhz.\n\n",
          Sandvale_GetTitle(), CsvCell(Benchmark_ModeText()).c_str(), CsvCell(o->DriverName).c_str(),
          CsvCell(o->DriverDescription).c_str(), CsvCell(o->DriverVersion).c_str(),
          CsvCell(Platform_GraphicsApiName()).c_str(), CsvCell(api).c_str(), OnOff(o->HalDevice),
          OnOff(o->TnlDevice), OnOff(o->TrilinearSupported), CsvCell(Benchmark_CompressionText()).c_str(),
          CsvCell(Benchmark_MultitextureText(), " ").c_str(), CsvCell(Benchmark_TextureSizeText()).c_str(),
          CsvCell(o->CpuDescription, " ").c_str(), o->CpuSpeed);
}

// Closes a results file; 0, with the file's name and the reason on
// standard error, when anything written to it was lost.
static int CloseResults(FILE* f, const char* name) {
  // The stream's error flag stays set after any failed write, so the writers need not check each
  // fprintf. errno is saved here because fclose may change it.
  int failed = ferror(f);
  int error = errno;
  // Buffered text is flushed on closing, so a full disk may show up only here. An earlier error
  // keeps its own reason.
  if (fclose(f) != 0 && !failed) failed = 1, error = errno;
  if (!failed) return 1;
  // errno can be 0 although the stream reports an error; the message then names a general
  // input/output error.
  fprintf(stderr, "Benchmark : cannot write \"%s\": %s\n", name, strerror(error ? error : EIO));
  Bench.ResultsLost = 1;
  return 0;
}

// Truncates an existing file of that name. The caller closes what it gets through CloseResults,
// and on null has nothing to close: the failure is already reported and noted in ResultsLost.
static FILE* OpenResults(const char* name) {
  FILE* f = fopen(name, "w");
  if (f) return f;
  fprintf(stderr, "Benchmark : cannot write \"%s\": %s\n", name, strerror(errno));
  Bench.ResultsLost = 1;
  return nullptr;
}

// Returns 1 only when the file was opened, written and closed without error;
// Benchmark_WriteResultsFile writes the companions only in that case.
static int WriteCsv(const char* name) {
  FILE* f = OpenResults(name);
  if (!f) return 0;
  const RunOptions* o = Misc_Options();
  WriteHeader(f);
  fprintf(f, "Screen Res, %d,%d,%d\n", o->RenderWidth, o->RenderHeight, o->RenderDepth);
  fprintf(f, "Average FPS, %f\n", Bench.AverageFPS);
  fprintf(f, "Program version, %s\nCommit, %s\n", D3DTBuildVersion(), D3DTBuildCommit());
  fputs("\n\n", f);
  fputs("Source file Version info :\n", f);
  fputs("=========================\n\n", f);
  for (int i = 0; i < kModuleVersionCount; i++) fprintf(f, "%s\n", Benchmark_ModuleVersionLine(i));
  return CloseResults(f, name);
}

// ---------------------------------------------------------------- companion files

static FILE* OpenCompanion(const char* base, const char* suffix, char* name, size_t size) {
  // The full name is left in the caller's buffer because CloseResults needs it for its message.
  snprintf(name, size, "%s%s", base, suffix);
  return OpenResults(name);
}

static void WriteFrameLog(const char* base) {
  char name[kCompanionNameSize];
  FILE* f = OpenCompanion(base, " frames.csv", name, sizeof(name));
  if (!f) return;
  // The column order here has to match the two-part row below, where the GPU column is written
  // separately as a number or the word "untimed".
  fputs("pass,shell frame,animation frame,frame time ms,time us,gpu time ms\n", f);
  for (const BenchmarkSample& s : Bench.Samples) {
    fprintf(f, "%d,%u,%d,%.4f,%.0f,", s.pass + 1, s.shellFrame, s.frame, s.duration * 1000.0, s.timeUs);
    if (s.gpuMs == BENCHMARK_UNTIMED)
      fputs("untimed\n", f);
    else
      fprintf(f, "%.4f\n", s.gpuMs);
  }
  // The return value can be dropped: a failure has already been recorded in ResultsLost.
  CloseResults(f, name);
}

// JSON allows no comma after an object's final member, so that field must be written with last
// set.
static void JsonField(FILE* f, const char* indent, const char* key, const char* text, int last = 0) {
  fprintf(f, "%s\"%s\": ", indent, key);
  JsonWrite_String(f, text);
  fputs(last ? "\n" : ",\n", f);
}

// The GL version string, which the driver file's FileVersion carries.
static void ReadGlVersion(char* out, size_t size) {
  // Cleared first, so every early return below leaves an empty string instead of an unset buffer.
  CopyText(out, size, "");
  const char* driver = Misc_Options()->DriverName;
  DWORD handle = 0;
  DWORD bytes = GetFileVersionInfoSizeA(driver, &handle);
  if (!bytes) return;
  std::vector<char> data(bytes);
  if (!GetFileVersionInfoA(driver, 0, bytes, data.data())) return;
  // Points into data once the query succeeds: a language and a code page, two WORDs, hence the
  // minimum of 4 bytes. Only the first pair is used.
  WORD* pair = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", (LPVOID*)&pair, &length) || length < 4) return;
  char path[128];
  // For language 0x0409 and code page 0x04b0 the path becomes
  // \StringFileInfo\040904b0\FileVersion.
  snprintf(path, sizeof(path), "\\StringFileInfo\\%04x%04x\\%s", pair[0], pair[1], kVersionKeys[kKeyFileVersion]);
  char* value = nullptr;
  // The value lies inside data, which is freed on return, so it is copied out here.
  if (VerQueryValueA(data.data(), path, (LPVOID*)&value, &length) && value) CopyText(out, size, value);
}

// Writes members of an object that WriteJson has opened. The last one ends with a comma too, so
// another member must follow; WriteJsonRun provides it.
static void WriteJsonMachine(FILE* f) {
  const RunOptions* o = Misc_Options();
  char gl[256];
  ReadGlVersion(gl, sizeof(gl));
  struct utsname os;
  char kernel[400] = "";
  // If uname fails, the kernel field is still written, as an empty string.
  if (uname(&os) == 0) snprintf(kernel, sizeof(kernel), "%s %s %s", os.sysname, os.release, os.machine);
  JsonField(f, "  ", "title", Sandvale_GetTitle());
  JsonField(f, "  ", "program_version", D3DTBuildVersion());
  JsonField(f, "  ", "commit", D3DTBuildCommit());
  JsonField(f, "  ", "benchmark", Benchmark_ModeText());
  JsonField(f, "  ", "api", Platform_GraphicsApiName());
  JsonField(f, "  ", "driver", o->DriverName);
  JsonField(f, "  ", "description", o->DriverDescription);
  JsonField(f, "  ", "version", o->DriverVersion);
  JsonField(f, "  ", "hal", OnOff(o->HalDevice));
  JsonField(f, "  ", "tnl", OnOff(o->TnlDevice));
  JsonField(f, "  ", "trilinear", OnOff(o->TrilinearSupported));
  JsonField(f, "  ", "texture_compression", Benchmark_CompressionText());
  JsonField(f, "  ", "max_multitexture", Benchmark_MultitextureText());
  JsonField(f, "  ", "max_texture", Benchmark_TextureSizeText());
  JsonField(f, "  ", "cpu_description", o->CpuDescription);
  JsonField(f, "  ", "cpu_short_name", o->CpuShortName);
  fprintf(f, "  \"cpu_speed_mhz\": %d,\n", o->CpuSpeed);
  JsonField(f, "  ", "cpu_brand", Bench.Brand);
  fputs("  \"gl\": {\n", f);
  JsonField(f, "    ", "renderer", o->DriverDescription);
  JsonField(f, "    ", "vendor", o->DriverName);
  JsonField(f, "    ", "version", gl, 1);
  fputs("  },\n", f);
  JsonField(f, "  ", "kernel", kernel);
}

// Writes a bare object with neither comma nor line end; the caller supplies the key before it and
// the separator after it.
static void WriteJsonTimes(FILE* f, const FrameStatistics& st) {
  fprintf(f,
          "{\"min\": %.4f, \"max\": %.4f, \"mean\": %.4f, \"median\": %.4f, \"p90\": %.4f, \"p97\": %.4f, "
          "\"p99\": %.4f}",
          st.minimum, st.maximum, st.mean, st.median, st.p90, st.p97, st.p99);
}

// Continues the object after WriteJsonMachine and again ends with a comma, because WriteJson
// appends the module versions as the closing member.
static void WriteJsonRun(FILE* f) {
  const RunOptions* o = Misc_Options();
  fprintf(f, "  \"resolution\": {\"width\": %d, \"height\": %d, \"depth\": %d},\n", o->RenderWidth, o->RenderHeight,
          o->RenderDepth);
  fprintf(f,
          "  \"settings\": {\"passes\": %d, \"autoquit\": %s, \"fsaa\": %s, \"seed\": %d, \"fixed_step\": %s, "
          "\"frames_per_pass\": %d},\n",
          Anim_GetPassCount(), Anim_GetStopAtEnd() ? "true" : "false", o->FsaaRequested ? "true" : "false",
          Misc_SeedOption(), FrameTimer_IsFixedStep() ? "true" : "false", Anim_GetTotalFrames());
  fprintf(f, "  \"average_fps\": %f,\n", Bench.AverageFPS);
  fprintf(f, "  \"measured_frames\": %d,\n", (int)Bench.Samples.size());
  fputs("  \"passes\": [\n", f);
  for (size_t i = 0; i < Bench.Passes.size(); i++) {
    const PassResult& p = Bench.Passes[i];
    // A pass whose durations sum to zero reports 0; a division would print inf or nan, which are
    // not JSON.
    double fps = p.seconds > 0.0 ? p.frames / p.seconds : 0.0;
    fprintf(f, "    {\"pass\": %d, \"frames\": %d, \"seconds\": %.6f, \"average_fps\": %.6f}%s\n", p.pass + 1, p.frames,
            p.seconds, fps, i + 1 < Bench.Passes.size() ? "," : "");
  }
  fputs("  ],\n", f);
  const FrameStatistics& st = Bench.Statistics;
  fputs("  \"frame_time_ms\": ", f);
  WriteJsonTimes(f, st);
  fprintf(f, ",\n  \"one_percent_low_fps\": %.6f,\n", st.onePercentLowFPS);
  fprintf(f, "  \"point_one_percent_low_fps\": %.6f,\n", st.pointOnePercentLowFPS);
  const FrameStatistics& gpu = Bench.GpuStatistics;
  fprintf(f, "  \"gpu_timer\": %s,\n  \"gpu_timed_frames\": %d,\n  \"gpu_time_ms\": ",
          Bench.GpuTimer ? "true" : "false", gpu.count);
  // Writes null when no frame was timed, so that a reader does not mistake the zeroed statistics
  // for measured times.
  if (gpu.count)
    WriteJsonTimes(f, gpu);
  else
    fputs("null", f);
  fputs(",\n", f);
}

static void WriteJson(const char* base) {
  char name[kCompanionNameSize];
  FILE* f = OpenCompanion(base, ".json", name, sizeof(name));
  if (!f) return;
  fputs("{\n", f);
  WriteJsonMachine(f);
  WriteJsonRun(f);
  fputs("  \"module_versions\": [\n", f);
  for (int i = 0; i < kModuleVersionCount; i++) {
    fputs("    ", f);
    JsonWrite_String(f, Benchmark_ModuleVersionLine(i));
    fputs(i + 1 < kModuleVersionCount ? ",\n" : "\n", f);
  }
  fputs("  ]\n}\n", f);
  CloseResults(f, name);
}

// ---------------------------------------------------------------- picture

// A pass's frames from its start; the last, counted after the clock's step,
// stays at the pass's end.
static double FrameInPass(const FrameChart& chart, const BenchmarkSample& sample) {
  // With 1800 frames across, frame 2000 of pass 1 lands at 200. Frame 3602 of that pass gives 1802
  // and is held at 1800, and frame 1799 gives -1 and is held at 0.
  double frame = sample.frame - (double)sample.pass * chart.framesAcross;
  return frame < 0.0 ? 0.0 : frame > chart.framesAcross ? chart.framesAcross : frame;
}

static void WriteSvgPasses(FILE* f, const FrameChart& chart) {
  // Runs on through all passes without a reset: each pass takes its own number of frames from the
  // one sample list, which matches because ComputePasses counted them in that order.
  size_t i = 0;
  for (size_t p = 0; p < Bench.Passes.size(); p++) {
    const char* colour = kPassColours[p % kPassColourCount];
    fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1\" points=\"", colour);
    for (int n = 0; n < Bench.Passes[p].frames; n++, i++) {
      const BenchmarkSample& sample = Bench.Samples[i];
      fprintf(f, "%.1f,%.1f ", FrameChart_X(chart, FrameInPass(chart, sample)),
              FrameChart_Y(chart, sample.duration * 1000.0));
    }
    fputs("\"/>\n", f);
    // One legend row per pass, 16 units apart: with the plot's top at 40, the first text stands at
    // 70 and the third at 102.
    int legendX = kFrameChartWidth - kFrameChartRight - 90, legendY = kSvgTop + 30 + 16 * (int)p;
    fprintf(f, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"3\"/>\n", legendX,
            legendY - 4, legendX + 20, legendY - 4, colour);
    fprintf(f, "<text x=\"%d\" y=\"%d\">pass %d</text>\n", legendX + 26, legendY, Bench.Passes[p].pass + 1);
  }
}

static void WriteSvg(const char* base) {
  char name[kCompanionNameSize];
  FILE* f = OpenCompanion(base, ".svg", name, sizeof(name));
  if (!f) return;
  int total = Anim_GetTotalFrames();
  // The width is one pass, so that passes lie over each other for comparison, and at least 1 when
  // the flight has no frames. The height follows the slowest measured frame.
  FrameChart chart = {(double)(total > 0 ? total : 1), FrameChart_RoundUp(Bench.Statistics.maximum), kSvgTop};
  FrameChart_Begin(f);
  FrameChart_WriteAxes(f, chart, kSections, kSectionCount);
  WriteSvgPasses(f, chart);
  // Turns the rate back into a frame time for the millisecond axis: 50 FPS is drawn at 20 ms.
  // Without a rate the line lies at 0.
  double average = Bench.AverageFPS > 0.0 ? 1000.0 / Bench.AverageFPS : 0.0;
  FrameChart_WriteAverage(f, chart, average, "black");
  fprintf(f, "<text x=\"%d\" y=\"%.1f\">average %.1f FPS (%.2f ms)</text>\n", kFrameChartLeft + 6,
          FrameChart_Y(chart, average) - 5, Bench.AverageFPS, average);
  fprintf(f, "<text x=\"%d\" y=\"22\" font-size=\"15\">", kFrameChartLeft);
  FrameChart_WriteText(f, Sandvale_GetTitle());
  fprintf(f, ": %d frames measured, 1%% low %.1f FPS</text>\n", (int)Bench.Samples.size(),
          Bench.Statistics.onePercentLowFPS);
  FrameChart_End(f);
  CloseResults(f, name);
}

// ---------------------------------------------------------------- processor

static void IdentifyByKernel(char* description) {
  // Leaves description untouched if the file or the entry is absent, so the caller must have put a
  // default there first. Only the first processor's entry is read.
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (!f) return;
  char line[512];
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "model name", 10) != 0) continue;
    const char* value = strchr(line, ':');
    if (!value) break;
    value++;
    while (*value == ' ' || *value == '\t') value++;
    // The precision stops the copy before the newline that fgets keeps.
    snprintf(description, BENCHMARK_CPU_TEXT, "%.*s", (int)strcspn(value, "\n"), value);
    break;
  }
  fclose(f);
}

// ================================================================ public functions

void Benchmark_SetMode(int mode) { Bench.Mode = mode; }

int Benchmark_GetMode(void) { return Bench.Mode; }

const char* Benchmark_ModeText(void) {
  return Bench.Mode >= 0 && Bench.Mode < _BM_COUNT ? kModeTexts[Bench.Mode] : kModeTexts[_BM_OFF];
}

void Benchmark_SetWindows(unsigned statusWindow, unsigned resultsWindow) {
  Bench.StatusWindow = statusWindow;
  Bench.ResultsWindow = resultsWindow;
}

// A null pointer selects the platform's own function. Both should change only between runs, since
// later readings are subtracted from StartCount and divided by the matching frequency.
void Benchmark_SetCounter(FrameTimerQuery frequency, FrameTimerQuery counter) {
  Bench.QueryFrequency = frequency;
  Bench.QueryCounter = counter;
}

// ---------------------------------------------------------------- measurement

void Benchmark_Reserve(int passCount, int totalFrames) {
  // Sampling runs from the second pass until results exist: the passes
  // after the first, and at least one of them.
  int passes = (passCount > 2 ? passCount : 2) - 1;
  // Three passes of 1800 frames need 2 * 1800 + 16 = 3616 samples; a single pass still counts as
  // one measured pass. The arithmetic is in long long because the product can exceed an int.
  long long frames = (long long)passes * (totalFrames > 0 ? totalFrames : 0) + kSpareSamples;
  // Storage is obtained before the run so that adding samples need not reallocate in the middle of
  // a measurement.
  if (frames > (long long)Bench.Samples.capacity()) Bench.Samples.reserve((size_t)frames);
  Platform_GpuTimerEnable(1);
}

void Benchmark_AddSample(double frameDuration) {
  // Results are computed once; frames after them are not part of the run.
  if (Bench.ResultsReady) return;
  // Read before the other queries, so that their cost does not shift this sample's time.
  LONGLONG now = Counter();
  // The first sample defines the start, so its own timeUs is 0.
  if (!Bench.Started) {
    Bench.StartCount = now;
    Bench.Started = 1;
  }
  BenchmarkSample s;
  s.duration = frameDuration;
  s.frame = AnimationFrameNow();
  s.pass = Anim_GetPassCounter();
  s.shellFrame = D3DFEGetFrameCount();
  s.timeUs = (double)(now - Bench.StartCount) * 1e6 / CounterFrequency();
  // The key by which CollectGpuTimes later finds this sample. The GPU's time arrives after the
  // frame, so gpuMs begins as untimed.
  s.gpuFrame = Platform_GpuFrameNumber();
  s.gpuMs = BENCHMARK_UNTIMED;
  Bench.Samples.push_back(s);
  // Called after the sample is stored, so a result that is already there for this frame can be
  // matched; calling it each frame also keeps the platform's results drained.
  CollectGpuTimes();
}

void Benchmark_ReportProgress(void) {
  LONGLONG now = Counter();
  // The first call only sets the starting point and counts no frame, since no interval lies before
  // it. Benchmark_Release brings this state back.
  if (Bench.ProgressFrames < 0) {
    Bench.ProgressCount = now;
    Bench.ProgressFrames = 0;
    return;
  }
  Bench.ProgressFrames++;
  double seconds = (double)(now - Bench.ProgressCount) / CounterFrequency();
  if (seconds < kProgressSeconds) return;
  // Counted from 0. Pass 0 is marked as not measured and shown as pass 1.
  int pass = Anim_GetPassCounter();
  fprintf(stderr, "Benchmark : pass %d of %d%s, frame %d of %d, %.1f FPS\n", pass + 1, Anim_GetPassCount(),
          pass < 1 ? " (not measured)" : "", FrameInPass(AnimationFrameNow()), Anim_GetTotalFrames(),
          Bench.ProgressFrames / seconds);
  // Starts a new window, so each line gives the rate since the previous line and not since the
  // beginning.
  Bench.ProgressCount = now;
  Bench.ProgressFrames = 0;
}

void Benchmark_ComputeResults(void) {
  // Read before anything else, so that waiting for GPU results and computing statistics do not
  // lengthen the measured time.
  LONGLONG end = Counter();
  Bench.ResultsReady = 1;
  Bench.ResultsLost = 0;  // until these results fail to be written
  // The last frames' GPU times are still in flight; the run is over, so
  // waiting for them costs nothing measured.
  Bench.GpuTimer = Platform_GpuTimerSupported();
  Platform_GpuTimerEnable(0);
  // Has to come before ComputeStatistics, which copies the GPU times out of the samples.
  CollectGpuTimes();
  size_t n = Bench.Samples.size();
  double seconds = (double)(LONGLONG)(end - Bench.StartCount) / CounterFrequency();
  // No samples or no time between them: no frame rate to report.
  Bench.AverageFPS = Bench.Started && seconds > 0.0 ? (double)n / seconds : 0.0;
  // Uses the recorded durations, whereas the average above uses the counter from the first sample
  // to now, so time spent between frames counts only there.
  ComputePasses();
  ComputeStatistics();
}

int Benchmark_ResultsReady(void) { return Bench.ResultsReady; }

double Benchmark_AverageFPS(void) { return Bench.AverageFPS; }

int Benchmark_SampleCount(void) { return (int)Bench.Samples.size(); }

// The pointer leads into the sample vector: it becomes invalid when Benchmark_Release clears the
// samples or when a growing vector moves them. An index out of range gives null.
const BenchmarkSample* Benchmark_GetSample(int index) {
  return index >= 0 && index < (int)Bench.Samples.size() ? &Bench.Samples[(size_t)index] : nullptr;
}

void Benchmark_Release(void) {
  // A rebuilt view restarts the flight, so a run measures afresh.
  Bench.Samples.clear();
  // An index into the samples just cleared, so it must return to 0 with them. Clearing a vector
  // keeps its capacity, so the room reserved earlier remains.
  Bench.GpuNext = 0;
  Bench.Started = 0;
  Bench.ProgressFrames = -1;
}

// ---------------------------------------------------------------- reports

// A run through another API than desktop GL names it after the driver, so
// that one machine's runs in several APIs sit side by side instead of
// replacing each other (the same driver answers all of them on llvmpipe).
void Benchmark_ResultsFileName(char* name, size_t size) {
  // Builds a name such as "1024x768x32 PIII@1000MHz Renderer.csv"; another API adds a blank and
  // its name before the suffix. Runs with equal values give the same name and replace each other's
  // files.
  const RunOptions* o = Misc_Options();
  const char* api = Platform_GraphicsApiName();
  bool desktopGl = strcmp(api, "OpenGL") == 0;
  snprintf(name, size, "%ix%ix%i %s@%iMHz %s%s%s.csv", o->RenderWidth, o->RenderHeight, o->RenderDepth,
           o->CpuShortName, o->CpuSpeed, o->DriverDescription, desktopGl ? "" : " ", desktopGl ? "" : api);
  // Control bytes and bytes that are not UTF-8 go the way of the
  // characters that no file system takes.
  for (unsigned char* c = (unsigned char*)name; *c;) {
    // Sequences of several bytes are stepped over whole, because their bytes must not be compared
    // with the forbidden characters one by one.
    int n = JsonWrite_Utf8Length(c);
    if (n > 1) {
      c += n;
      continue;
    }
    // One byte replaces one byte, so the length and the ".csv" ending stay as they were: "A/B:1"
    // becomes "A-B-1".
    if (!n || *c < 0x20 || *c == 0x7F || strchr(kForbiddenInName, *c)) *c = '-';
    c++;
  }
}

// Expects Benchmark_ComputeResults to have run, because the files take their averages, passes and
// statistics from what it stored.
void Benchmark_WriteResultsFile(void) {
  char name[kNameSize];
  Benchmark_ResultsFileName(name, sizeof(name));
  int written = WriteCsv(name);
  if (written) {
    char base[kNameSize];
    // Drops the four characters of ".csv" so that the companions share the name and differ only in
    // their suffix.
    snprintf(base, sizeof(base), "%.*s", (int)(strlen(name) - 4), name);
    WriteFrameLog(base);
    WriteJson(base);
    WriteSvg(base);
  }
  // Leaves the line open; one of the two branches below completes it.
  fprintf(stderr, "Benchmark : average %.1f FPS over %d frames, 1%% low %.1f FPS; ", Bench.AverageFPS,
          (int)Bench.Samples.size(), Bench.Statistics.onePercentLowFPS);
  if (written)
    fprintf(stderr, "results in \"%s\"\n", name);
  else
    fprintf(stderr, "results not written\n");
}

int Benchmark_ResultsLost(void) { return Bench.ResultsLost; }

void Benchmark_ShowResults(void) {
  const RunOptions* o = Misc_Options();
  D3DTDedav3UWindowOutput(
      Bench.ResultsWindow,
      "Average FPS:  %.1f\nBenchmark: %s\n\nDriver: %s\nDescription: %s\nVersion: %s\n\nResolution: %dx%dx%d\n"
      "HAL: %s\nFull-screen anti-alias: %s\nTrilinear: %s\nTexture compression: %s\nMax. Multitexture used: %s \n"
      "Max. Texture used: %s\n\nCPU Description: %s \nCPU Speed: %d Mhz.\n",
      Bench.AverageFPS, Benchmark_ModeText(), o->DriverName, o->DriverDescription, o->DriverVersion, o->RenderWidth,
      o->RenderHeight, o->RenderDepth, OnOff(o->HalDevice), OnOff(o->FsaaRequested), OnOff(o->TrilinearSupported),
      Benchmark_CompressionText(), Benchmark_MultitextureText(), Benchmark_TextureSizeText(), o->CpuDescription,
      o->CpuSpeed);
}

void Benchmark_NoteConfiguration(void) {
  const RunOptions* o = Misc_Options();
  // An option that is off adds an empty text but keeps its blank, so the line may hold several
  // blanks in a row. The processor's speed is missing on purpose: Benchmark_ShowConfiguration
  // inserts it.
  snprintf(Bench.ConfigurationHead, sizeof(Bench.ConfigurationHead), "%dx%dx%d %s %s %s %s %s %s %s",
           o->RenderWidth, o->RenderHeight, o->RenderDepth, Platform_GraphicsApiName(), o->HalDevice ? "HAL" : "", o->FsaaRequested ? "FSAA" : "",
           o->TrilinearSupported ? "Tri" : "", o->CompressionInUse == 1 && !o->CompressionDisabled ? "DXT" : "",
           Benchmark_MultitextureText(), o->CpuShortName);
  snprintf(Bench.ConfigurationTail, sizeof(Bench.ConfigurationTail), "(%s %s %s) \n", o->DriverName,
           o->DriverVersion, o->DriverDescription);
  Bench.ConfigurationNoted = 1;
}

void Benchmark_ShowConfiguration(void) {
  // Uses a line noted earlier if there is one, otherwise notes it now. Clearing the flag makes the
  // next call build a fresh line unless one is noted again first.
  if (!Bench.ConfigurationNoted) Benchmark_NoteConfiguration();
  Bench.ConfigurationNoted = 0;
  D3DTDedav3UWindowOutput(Bench.StatusWindow, "%s %dMhz. %s", Bench.ConfigurationHead, Misc_Options()->CpuSpeed,
                          Bench.ConfigurationTail);
}

void Benchmark_ClassifyCPU(const char* vendor, unsigned features, unsigned extended, const char* brand,
                           char* description, char* shortName) {
  const char* text = "Unknown processor vendor.";
  const char* name = "";
  if (strcmp(vendor, "GenuineIntel") == 0) {
    // Bit 25 of the feature word is SSE, which the Pentium III introduced, so it separates the two
    // Intel texts.
    int sse = (features >> 25) & 1;
    text = sse ? "Intel Pentium III" : "Intel Pentium II (or lower)";
    name = sse ? "PIII" : "PII";
  } else if (strcmp(vendor, "AuthenticAMD") == 0) {
    // Bit 30 is the extended 3DNow! set and bit 31 the basic one. An Athlon has both, so bit 30
    // must be tested first or it would be taken for a K6.
    if ((extended >> 30) & 1)
      text = "AMD K7 (Athlon)", name = "AMD K7";
    else if ((extended >> 31) & 1)
      text = "K6 with 3D-Now! support.", name = "AMD K6";
    else
      text = "AMD", name = "AMD";
  } else if (strcmp(vendor, "CyrixInstead") == 0) {
    text = "Cyrix processor.", name = "Cyrix";
  }
  // The short name stays the family's (file names carry it); the processor's
  // own brand string describes it better than any family rule.
  while (brand && *brand == ' ') brand++;
  // A brand that is null, empty or only blanks falls back to the family text.
  CopyText(description, BENCHMARK_CPU_TEXT, brand && *brand ? brand : text);
  for (size_t n = strlen(description); n > 0 && description[n - 1] == ' '; n--) description[n - 1] = '\0';
  CopyText(shortName, BENCHMARK_CPU_TEXT, name);
}

void Benchmark_IdentifyCPU(char* description, char* shortName) {
  // These defaults stand wherever nothing better is found: on the path through the kernel's
  // description, the short name remains "Unknown.".
  CopyText(description, BENCHMARK_CPU_TEXT, "No description available.");
  CopyText(shortName, BENCHMARK_CPU_TEXT, "Unknown.");
  Bench.Brand[0] = '\0';
#ifdef BENCHMARK_X86
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) == 0) {  // no CPUID: EFLAGS bit 21 does not toggle
    IdentifyByKernel(description);
    return;
  }
  char vendor[13] = "";
  __cpuid(0, a, b, c, d);
  // CPUID leaf 0 returns the vendor in the order EBX, EDX, ECX: "Genu", "ineI", "ntel". The
  // thirteenth byte of the array stays the terminator.
  memcpy(vendor, &b, 4), memcpy(vendor + 4, &d, 4), memcpy(vendor + 8, &c, 4);
  __cpuid(1, a, b, c, d);
  unsigned features = d;
  unsigned extended = 0;
  // Highest extended leaf the processor offers. Each group of leaves is read only if this covers
  // it; otherwise extended stays 0 and the brand stays empty.
  unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
  if (maxExtended >= 0x80000001u) __cpuid(0x80000001u, a, b, c, extended);
  if (maxExtended >= 0x80000004u) {
    // Three leaves of four registers, 16 bytes each, form the 48-byte brand string.
    unsigned words[12];
    for (unsigned i = 0; i < 3; i++) __cpuid(0x80000002u + i, words[4 * i], words[4 * i + 1], words[4 * i + 2], words[4 * i + 3]);
    memcpy(Bench.Brand, words, 48);
    Bench.Brand[48] = '\0';
    char* start = Bench.Brand;
    while (*start == ' ') start++;
    // memmove, because source and destination overlap; the added byte carries the terminator
    // along.
    memmove(Bench.Brand, start, strlen(start) + 1);
    for (size_t n = strlen(Bench.Brand); n > 0 && Bench.Brand[n - 1] == ' '; n--) Bench.Brand[n - 1] = '\0';
  }
  Benchmark_ClassifyCPU(vendor, features, extended, Bench.Brand, description, shortName);
#else
  IdentifyByKernel(description);
#endif
}

static const DWORD kCPUClockSpanMs = 1000;

void Benchmark_StartCPUSpeed(void) {
#ifdef BENCHMARK_X86
  // Only the first call sets the start; later calls, including the one in
  // Benchmark_MeasureCPUSpeed, leave a running measurement alone.
  if (Bench.ClockStarted) return;
  Bench.ClockStarted = 1;
  Bench.ClockStartMs = timeGetTime();
  Bench.ClockStartTicks = __rdtsc();
#endif
}

// The counter's ticks over at least one second since the start, whatever
// ran meanwhile; only what remains of the second is slept.
unsigned Benchmark_MeasureCPUSpeed(void) {
#ifdef BENCHMARK_X86
  // The speed is measured once and then kept, so later calls neither sleep nor change the value.
  if (Bench.ClockMHz) return Bench.ClockMHz;
  Benchmark_StartCPUSpeed();
  // Unsigned subtraction gives the right span even if the millisecond clock has wrapped in
  // between. With 300 ms gone, 700 are slept.
  DWORD elapsed = timeGetTime() - Bench.ClockStartMs;
  if (elapsed < kCPUClockSpanMs) Sleep(kCPUClockSpanMs - elapsed);
  unsigned long long ticks = __rdtsc() - Bench.ClockStartTicks;
  // Taken again because Sleep may last longer than asked, and the division needs the span that
  // really passed.
  elapsed = timeGetTime() - Bench.ClockStartMs;
  // Ticks per microsecond are megahertz: 2,000,000,000 ticks in 1000 ms give 2,000,000,000 /
  // 1,000,000 = 2000.
  Bench.ClockMHz = (unsigned)(ticks / (1000ull * (elapsed ? elapsed : 1)));
  return Bench.ClockMHz;
#else
  return 0;  // no time-stamp counter to read
#endif
}

int Benchmark_RoundCPUSpeed(unsigned mhz) {
  // 0.02 as a float, the product in extended precision: an exact half such
  // as 975 MHz goes down to 950.
  long double scaled = (long double)mhz * (long double)0.02f + 0.5L;
  // The cast drops the fraction, so the added half rounds to the nearest 50: 1333 gives 27.16,
  // then 27, then 1350. A speed of 25 or less comes out as 0.
  return (int)scaled * 50;
}

// Prints the whole version resource to standard output and copies one value into out. Returns 0
// when the file has no version data, fixed block or translation table; out is then untouched.
int Benchmark_ReadFileVersion(const char* file, int key, char* out, size_t size) {
  DWORD handle = 0;
  DWORD bytes = GetFileVersionInfoSizeA(file, &handle);
  if (!bytes) return 0;
  std::vector<char> data(bytes);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(file, handle, bytes, data.data())) return 0;
  if (!VerQueryValueA(data.data(), "\\", (LPVOID*)&fixed, &length) || !fixed) return 0;
  printf("\nVS_FIXEDFILEINFO Structure\n--------------------------\n");
  printf("dwSignature = %lu\ndwStrucVersion = %lu\n", (unsigned long)fixed->dwSignature,
         (unsigned long)fixed->dwStrucVersion);
  printf("dwFileVersionMS = %lu\ndwFileVersionLS = %lu\n", (unsigned long)fixed->dwFileVersionMS,
         (unsigned long)fixed->dwFileVersionLS);
  printf("dwProductVersionMS = %lu\ndwProductVersionLS = %lu\n", (unsigned long)fixed->dwProductVersionMS,
         (unsigned long)fixed->dwProductVersionLS);
  printf("dwFileFlagsMask = %lu\ndwFileFlags = %lu\n", (unsigned long)fixed->dwFileFlagsMask,
         (unsigned long)fixed->dwFileFlags);
  printf("dwFileOS = %lu\ndwFileType = %lu\ndwFileSubtype = %lu\n", (unsigned long)fixed->dwFileOS,
         (unsigned long)fixed->dwFileType, (unsigned long)fixed->dwFileSubtype);
  printf("dwFileDateMS = %lu\ndwFileDateLS = %lu\n\n", (unsigned long)fixed->dwFileDateMS,
         (unsigned long)fixed->dwFileDateLS);
  WORD* pairs = nullptr;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", (LPVOID*)&pairs, &length) || !pairs) return 0;
  // length is in bytes and each translation takes two WORDs: 8 bytes give pairs at 0 and 2. An
  // incomplete last pair is skipped.
  for (UINT p = 0; p + 1 < length / sizeof(WORD); p += 2) {
    char language[16];
    snprintf(language, sizeof(language), "%04x%04x", pairs[p], pairs[p + 1]);
    printf("lang-codepage = %s\n------------------------\n", language);
    for (int k = 0; k < 12; k++) {
      char path[128];
      snprintf(path, sizeof(path), "\\StringFileInfo\\%s\\%s", language, kVersionKeys[k]);
      char* value = nullptr;
      UINT valueLength = 0;
      int found = VerQueryValueA(data.data(), path, (LPVOID*)&value, &valueLength) && value;
      if (found)
        printf("%s = %s\n", kVersionKeys[k], value);
      else
        printf("%s = Data not available.\n", kVersionKeys[k]);
      // With several translations the last one decides what out holds. A value that is not found
      // is still copied as text, and the function returns 1.
      if (k == key) CopyText(out, size, found ? value : "Data not available");
    }
    printf("\n");
  }
  return 1;
}

const char* Benchmark_MultitextureText(void) {
  int m = Misc_Options()->MaxSimultaneousTextures;
  // A device without texture stages uses none: "0" rather than an endless list.
  if (m < 1) return strcpy(Bench.Multitexture, "0");
  Bench.Multitexture[0] = '\0';
  // Splits six texture layers into passes of at most m: m = 4 gives "4+2", m = 2 gives "2+2+2",
  // and m = 8 gives "6". Since m is at least 1 here, the loop ends.
  for (int remaining = 6; remaining > 0; remaining -= m) {
    size_t used = strlen(Bench.Multitexture);
    if (remaining > m)
      snprintf(Bench.Multitexture + used, sizeof(Bench.Multitexture) - used, "%d+", m);
    else
      snprintf(Bench.Multitexture + used, sizeof(Bench.Multitexture) - used, "%d", remaining);
  }
  return Bench.Multitexture;
}

const char* Benchmark_CompressionText(void) {
  const RunOptions* o = Misc_Options();
  return o->CompressionInUse == 1 && !o->CompressionDisabled ? "ON" : "OFF";
}

const char* Benchmark_TextureSizeText(void) {
  const RunOptions* o = Misc_Options();
  if (o->CompressionInUse == 1) return "1024x1024";
  switch (o->MaxTextureSize) {
    case 16: return "16x16";
    case 32: return "32x32";
    case 64: return "64x64";
    case 128: return "128x128";
    case 256: return "256x256";
    default: return "512x512";
  }
}

// ---------------------------------------------------------------- module versions

int Benchmark_ModuleVersionCount(void) { return kModuleVersionCount; }

const char* Benchmark_ModuleVersionLine(int index) {
  // An index out of range gives an empty string, so callers can print the result without a check.
  return index >= 0 && index < kModuleVersionCount ? kModuleVersions[index]() : "";
}

const char* Benchmark_ModuleVersion(void) {
  // Rewrites the same static buffer with the same text on each call, so the returned pointer stays
  // usable after the call.
  D3DTModuleVersion(Bench.version, sizeof(Bench.version), "Benchmark Module Version, %s, %s", kRevision, kDate);
  return Bench.version;
}

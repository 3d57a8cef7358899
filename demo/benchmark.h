// Benchmark: measures a timed run of the flight and reports it. In
// benchmark mode every frame from the clock's second pass on adds a sample;
// once the clock has ended the average frame rate is computed, the results
// text is shown and the results file is written, named after the machine,
// with three companion files beside it: a per-frame log, a JSON record with
// frame-time statistics and an SVG picture of the run. The module also
// identifies the processor and measures its clock, reads the display
// driver's version, builds the one-line configuration text and lists every
// module's version line.
//
// Lifecycle: Benchmark_SetMode once from the run options; the CPU once in
// SetupApplication; Benchmark_SetWindows once the text windows exist;
// Benchmark_ShowConfiguration at every InitView; Benchmark_Reserve before
// the flight; Benchmark_AddSample and Benchmark_ReportProgress per frame;
// Benchmark_ComputeResults, Benchmark_WriteResultsFile and
// Benchmark_ShowResults once per run; Benchmark_Release at DestroyView.
//
//   Benchmark_SetMode / Benchmark_GetMode   0 off, 1 on
//   Benchmark_ModeText                      "Off", "Frame" or "Time" for the mode
//   Benchmark_SetWindows                    the status and results text windows
//   Benchmark_SetCounter                    replaces the performance counter (null: the platform's)
//   Benchmark_Reserve                       room for the samples of the passes to come
//   Benchmark_AddSample                     one measured frame; no allocation while room lasts
//   Benchmark_ReportProgress                pass, frame and frame rate on stderr about once a second
//   Benchmark_ComputeResults                average FPS over the samples; sets results ready
//   Benchmark_ResultsReady                  1 once the results are computed
//   Benchmark_AverageFPS                    the result
//   Benchmark_SampleCount / Benchmark_GetSample   the samples in order
//   Benchmark_ResultsFileName               "%ix%ix%i %s@%iMHz %s.csv", forbidden characters made '-'
//   Benchmark_WriteResultsFile              the results file and its three companions
//   Benchmark_ResultsLost                   1 when a file of the last results could not be written
//   Benchmark_ShowResults                   the results text into the results window
//   Benchmark_NoteConfiguration             the configuration line as the options are now, but the speed
//   Benchmark_ShowConfiguration             the (noted) configuration line into the status window
//   Benchmark_Release                       forgets the samples (the results stay)
//   Benchmark_IdentifyCPU                   description and short name of the processor
//   Benchmark_ClassifyCPU                   the same from given CPUID answers
//   Benchmark_StartCPUSpeed                 reads the time-stamp counter: the measurement's start
//   Benchmark_MeasureCPUSpeed               MHz from the counter over at least a second since the start
//   Benchmark_RoundCPUSpeed                 MHz to a multiple of 50
//   Benchmark_ReadFileVersion               a version key of a file, dumping its version data
//   Benchmark_MultitextureText              "4+2" and the like for the device's texture stages
//   Benchmark_CompressionText / Benchmark_TextureSizeText   the texture texts
//   Benchmark_ModuleVersionCount / Benchmark_ModuleVersionLine   the results file's version lines
//   Benchmark_ModuleVersion                 version line of the module
#pragma once

#include <cstddef>

#include "demo/timer.h"

// Size of the CPU description and short-name texts (RunOptions).
#define BENCHMARK_CPU_TEXT 500

// One measured frame.
typedef struct BenchmarkSample {
  double duration;  // seconds, FrameTimer_LastFrameDuration
  int frame;        // animation frame: elapsed animation time x rate + 0.5
  int pass;         // the clock's pass counter (1: the second pass)
  unsigned shellFrame;  // the shell's frame number (the one CAPTURE= counts)
  double timeUs;        // microseconds from the first measured frame's sample to this one's
  unsigned gpuFrame;    // the platform's number of the frame, for its GPU time
  double gpuMs;         // GPU time of the frame; BENCHMARK_UNTIMED when the driver gave none
} BenchmarkSample;

#define BENCHMARK_UNTIMED (-1.0)

// ---------------------------------------------------------------- mode and windows

void Benchmark_SetMode(int mode);
int Benchmark_GetMode(void);
const char* Benchmark_ModeText(void);
void Benchmark_SetWindows(unsigned statusWindow, unsigned resultsWindow);
void Benchmark_SetCounter(FrameTimerQuery frequency, FrameTimerQuery counter);

// ---------------------------------------------------------------- measurement

// Room for the frames a run of passCount passes of totalFrames measures.
void Benchmark_Reserve(int passCount, int totalFrames);
void Benchmark_AddSample(double frameDuration);
void Benchmark_ReportProgress(void);
void Benchmark_ComputeResults(void);
int Benchmark_ResultsReady(void);
double Benchmark_AverageFPS(void);
int Benchmark_SampleCount(void);
const BenchmarkSample* Benchmark_GetSample(int index);
void Benchmark_Release(void);

// ---------------------------------------------------------------- reports

void Benchmark_ResultsFileName(char* name, size_t size);
int Benchmark_ResultsLost(void);
void Benchmark_WriteResultsFile(void);
void Benchmark_ShowResults(void);
// Noting the line first lets the processor's speed be measured later.
void Benchmark_NoteConfiguration(void);
void Benchmark_ShowConfiguration(void);

// ---------------------------------------------------------------- machine description

void Benchmark_IdentifyCPU(char* description, char* shortName);
// vendor: the twelve characters of CPUID 0; features: EDX of CPUID 1;
// extended: EDX of CPUID 0x80000001; brand: the brand string, or null.
void Benchmark_ClassifyCPU(const char* vendor, unsigned features, unsigned extended, const char* brand,
                           char* description, char* shortName);
// The first call starts the measurement (unless Benchmark_StartCPUSpeed
// did), waits for what remains of the second and keeps the answer; later
// calls return it.
void Benchmark_StartCPUSpeed(void);
unsigned Benchmark_MeasureCPUSpeed(void);
int Benchmark_RoundCPUSpeed(unsigned mhz);
// key: 0 "CompanyName" ... 7 "ProductVersion" ... 11 "SpecialBuild".
int Benchmark_ReadFileVersion(const char* file, int key, char* out, size_t size);
const char* Benchmark_MultitextureText(void);
const char* Benchmark_CompressionText(void);
const char* Benchmark_TextureSizeText(void);

// ---------------------------------------------------------------- module versions

int Benchmark_ModuleVersionCount(void);
const char* Benchmark_ModuleVersionLine(int index);
const char* Benchmark_ModuleVersion(void);

// Frame timer: fixed-step or counter-driven time for the animation.
#include "demo/timer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 21 $";
static const char kDate[] = "$Date: 3/08/01 15:19 $";
static const char kNoCounterText[] = "ERROR: High resolution performance counter not supported.";
static const char kErrorCaption[] = "Sandvale: Error";

// ================================================================ state

static struct {
  LONGLONG Frequency = 0;
  double FrameDuration = 0.0;
  LONGLONG PreviousCount = 0;
  LONGLONG CurrentCount = 0;
  // Free mode only: counter seconds minus Time, which is the wall time dropped by slow frames so
  // far.
  double Offset = 0.0;
  double Time = 0.0;
  // The value of Time that counts as elapsed zero in free mode.
  double StartTime = 0.0;
  int fixedStep = 0;
  int framesPerSecond = 30;  // handed in by the animation clock
  FrameTimerQuery queryFrequency = nullptr;
  FrameTimerQuery queryCounter = nullptr;
  char version[96] = "";
} Timer;

// ================================================================ helpers

static LONGLONG ReadCounter(void) {
  LARGE_INTEGER value;
  // A query that fails without writing gives 0 instead of an undefined value.
  value.QuadPart = 0;
  Timer.queryCounter(&value);
  return value.QuadPart;
}

static double StepSeconds(void) { return 1.0 / Timer.framesPerSecond; }

static void FailNoCounter(void) {
  MessageBoxA(nullptr, kNoCounterText, kErrorCaption, MB_OK);
  exit(1);
}

// ================================================================ public functions

void FrameTimer_SetFixedStep(int fixedStep) { Timer.fixedStep = fixedStep == 1; }

int FrameTimer_IsFixedStep(void) { return Timer.fixedStep; }

// Rates below 1 are ignored and the previous one stays, which keeps StepSeconds from dividing by
// zero.
void FrameTimer_SetFramesPerSecond(int n) {
  if (n >= 1) Timer.framesPerSecond = n;
}

// Set these before FrameTimer_Init, which reads the frequency and puts the platform's function in
// place of a null.
void FrameTimer_SetCounter(FrameTimerQuery frequency, FrameTimerQuery counter) {
  Timer.queryFrequency = frequency;
  Timer.queryCounter = counter;
}

void FrameTimer_Init(void) {
  if (!Timer.queryFrequency) Timer.queryFrequency = QueryPerformanceFrequency;
  if (!Timer.queryCounter) Timer.queryCounter = QueryPerformanceCounter;
  Timer.Time = 0.0;
  Timer.FrameDuration = 0.0;
  Timer.Offset = 0.0;
  LARGE_INTEGER frequency;
  // With -1 as the start value, a query that reports success but writes nothing still fails the
  // check below.
  frequency.QuadPart = -1;
  // A failed query or a non-positive rate would make time run wrong.
  if (!Timer.queryFrequency(&frequency) || frequency.QuadPart <= 0) FailNoCounter();
  Timer.Frequency = frequency.QuadPart;
  Timer.PreviousCount = ReadCounter();
  Timer.CurrentCount = Timer.PreviousCount;
  Timer.StartTime = (double)Timer.PreviousCount / (double)Timer.Frequency;
  // Free mode keeps absolute counter seconds in Time, so FrameTimer_Elapsed subtracts StartTime;
  // fixed mode counts from 0.
  Timer.Time = Timer.fixedStep ? 0.0 : Timer.StartTime;
}

void FrameTimer_Update(void) {
  Timer.CurrentCount = ReadCounter();
  Timer.FrameDuration =
      (double)(Timer.CurrentCount - Timer.PreviousCount) / (double)Timer.Frequency;
  Timer.PreviousCount = Timer.CurrentCount;
  double step = StepSeconds();
  double counterTime = (double)Timer.CurrentCount / (double)Timer.Frequency;
  if (Timer.fixedStep) {
    // FrameDuration keeps the measured time here, so the benchmark still gets real durations while
    // the animation moves by whole steps.
    Timer.Time += step;
  } else if (step < Timer.FrameDuration) {
    // A slow frame: advance one step and drop the rest of the wall time.
    Timer.FrameDuration = step;
    Timer.Time += step;
    // With a step of 1/30 and a frame from 10.0 to 10.1, Time becomes 10.033 and Offset 0.067. If
    // the next frame ends at 10.12, Time is 10.053, just 0.02 further: the lost time does not come
    // back.
    Timer.Offset = counterTime - Timer.Time;
  } else {
    Timer.Time = counterTime - Timer.Offset;
  }
}

double FrameTimer_FrameTime(void) { return Timer.fixedStep ? StepSeconds() : Timer.FrameDuration; }

double FrameTimer_Elapsed(void) {
  return Timer.fixedStep ? Timer.Time : Timer.Time - Timer.StartTime;
}

void FrameTimer_SetElapsed(double seconds) {
  // Free mode moves the start instead of Time, because the next update computes Time from the
  // counter again and would undo a change to it.
  if (Timer.fixedStep)
    Timer.Time = seconds;
  else
    Timer.StartTime = Timer.Time - seconds;
}

double FrameTimer_LastFrameDuration(void) { return Timer.FrameDuration; }

void FrameTimer_Release(void) {}

const char* FrameTimer_ModuleVersion(void) {
  D3DTModuleVersion(Timer.version, sizeof(Timer.version), "Timer Module Version, %s, %s",
                    kRevision, kDate);
  return Timer.version;
}

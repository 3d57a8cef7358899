// FrameTimer: the demo's wall clock in seconds, read by the animation
// clock, the benchmark and the effects that move by time.
//
// Fixed-step (benchmark) mode advances exactly one animation step per
// update, so every run renders the same frames; free mode follows the
// high-resolution counter but never advances more than one step per
// update. A step is 1 / the animation rate, which the animation clock hands
// in whenever its own rate changes (default 30).
//
// Lifecycle: FrameTimer_SetFixedStep once from the run options, before the
// first view build; FrameTimer_Init at every view build; FrameTimer_Update
// once per frame after drawing; FrameTimer_Release at view destruction.
//
//   FrameTimer_SetFixedStep        chooses fixed-step (1) or free (0) mode
//   FrameTimer_IsFixedStep         1 in fixed-step mode
//   FrameTimer_SetFramesPerSecond  the animation rate of one step (>= 1)
//   FrameTimer_SetCounter          replaces the performance counter (null: the platform's)
//   FrameTimer_Init                restarts the time; ends the program without a counter
//   FrameTimer_Update              measures the frame and advances the time
//   FrameTimer_FrameTime           seconds the current frame advances the animation
//   FrameTimer_Elapsed             animation time since the start
//   FrameTimer_SetElapsed          makes the elapsed time continue from a value
//   FrameTimer_LastFrameDuration   the last frame's duration as stored
//   FrameTimer_Release             nothing to free
//   FrameTimer_ModuleVersion       version line of the module
#pragma once

#include "platform/types.h"

// Same shape as the platform's QueryPerformanceFrequency/Counter.
typedef BOOL (*FrameTimerQuery)(LARGE_INTEGER* value);

void FrameTimer_SetFixedStep(int fixedStep);
int FrameTimer_IsFixedStep(void);
void FrameTimer_SetFramesPerSecond(int n);
void FrameTimer_SetCounter(FrameTimerQuery frequency, FrameTimerQuery counter);
void FrameTimer_Init(void);
void FrameTimer_Update(void);
double FrameTimer_FrameTime(void);
double FrameTimer_Elapsed(void);
void FrameTimer_SetElapsed(double seconds);
double FrameTimer_LastFrameDuration(void);
void FrameTimer_Release(void);
const char* FrameTimer_ModuleVersion(void);

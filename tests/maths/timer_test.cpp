// Frame timer on an injected performance counter.
#include <gtest/gtest.h>

#include "demo/timer.h"
#include "platform/win32.h"
#include "scene/anim.h"

namespace {

const LONGLONG kFrequency = 1000000;  // microsecond ticks
// The fakes are plain functions without a context argument, so their state lives here. SetUp puts
// it back before each test, and a test may change it before the timer starts.
LONGLONG gFrequency = kFrequency;
LONGLONG gTicks = 0;
BOOL gFrequencyOk = TRUE;

// A refused query leaves the caller's value untouched.
BOOL FakeFrequency(LARGE_INTEGER* value) {
  if (!gFrequencyOk) return FALSE;
  value->QuadPart = gFrequency;
  return TRUE;
}

BOOL FakeCounter(LARGE_INTEGER* value) {
  value->QuadPart = gTicks;
  return TRUE;
}

// Adding 0.5 before the cast rounds to the nearest tick, so seconds must not be negative. The
// scale is kFrequency, not gFrequency: a test with another rate has to add its ticks directly.
void Advance(double seconds) { gTicks += (LONGLONG)(seconds * kFrequency + 0.5); }

class FrameTimerTest : public testing::Test {
 protected:
  void SetUp() override {
    gFrequency = kFrequency;
    gFrequencyOk = TRUE;
    gTicks = 5000 * kFrequency;  // the counter does not start at 0
    Anim_SetFramesPerSecond(30);
    FrameTimer_SetCounter(FakeFrequency, FakeCounter);
  }
  void TearDown() override {
    FrameTimer_SetFixedStep(0);
    FrameTimer_SetCounter(nullptr, nullptr);
  }
  // The mode is set before the timer starts. Tests set a different rate or frequency before
  // calling this.
  void Start(int fixedStep) {
    FrameTimer_SetFixedStep(fixedStep);
    FrameTimer_Init();
  }
};

TEST_F(FrameTimerTest, FixedStepAdvancesOneFramePerUpdateWhateverTheWallTime) {
  Start(1);
  EXPECT_EQ(1, FrameTimer_IsFixedStep());
  EXPECT_EQ(0.0, FrameTimer_Elapsed());
  for (int i = 0; i < 90; i++) {
    // 30 of the 90 frames take 0.5 s and 60 take 1 ms, about 15 s of counter time, yet 90 steps of
    // 1/30 give 3 s. The last frame, i = 89, is a short one, hence the 0.001 expected below.
    Advance(i % 3 == 0 ? 0.5 : 0.001);
    FrameTimer_Update();
    EXPECT_DOUBLE_EQ(1.0 / 30, FrameTimer_FrameTime());
  }
  EXPECT_NEAR(3.0, FrameTimer_Elapsed(), 1e-12);
  // The measured duration is kept for the benchmark's samples.
  EXPECT_NEAR(0.001, FrameTimer_LastFrameDuration(), 1e-9);

  FrameTimer_SetElapsed(10.0);
  FrameTimer_Update();
  EXPECT_NEAR(10.0 + 1.0 / 30, FrameTimer_Elapsed(), 1e-12);
}

TEST_F(FrameTimerTest, FreeModeClampsASlowFrameAndDoesNotCatchUp) {
  Start(0);
  EXPECT_EQ(0, FrameTimer_IsFixedStep());
  EXPECT_EQ(0.0, FrameTimer_Elapsed());
  Advance(0.5);
  FrameTimer_Update();
  EXPECT_DOUBLE_EQ(1.0 / 30, FrameTimer_FrameTime());
  EXPECT_DOUBLE_EQ(1.0 / 30, FrameTimer_LastFrameDuration());
  EXPECT_NEAR(1.0 / 30, FrameTimer_Elapsed(), 1e-9);
  // The 0.467 s cut from the slow frame stays lost: each 10 ms frame adds just its own 10 ms.
  for (int i = 1; i <= 5; i++) {
    Advance(0.01);
    FrameTimer_Update();
    EXPECT_NEAR(0.01, FrameTimer_FrameTime(), 1e-9);
    EXPECT_NEAR(1.0 / 30 + 0.01 * i, FrameTimer_Elapsed(), 1e-9);
  }
}

TEST_F(FrameTimerTest, FreeModeTracksTheCounterAtFastFrames) {
  // Also with a rate that is not a whole number of ticks per second.
  gFrequency = 3579545;
  Start(0);
  for (int i = 1; i <= 100; i++) {
    // 35795 / 3579545 is 0.0099999 s. One tick is about 2.8e-7 s, so the 1e-9 tolerance would show
    // a single tick lost over the 100 frames.
    gTicks += 35795;  // about 10 ms
    FrameTimer_Update();
    EXPECT_NEAR(i * 35795.0 / 3579545, FrameTimer_Elapsed(), 1e-9);
  }
}

TEST_F(FrameTimerTest, FreeModeSetElapsedRestartsFromTheGivenTime) {
  Start(0);
  for (int i = 0; i < 10; i++) {
    Advance(0.02);
    FrameTimer_Update();
  }
  FrameTimer_SetElapsed(0.0);
  EXPECT_NEAR(0.0, FrameTimer_Elapsed(), 1e-9);
  Advance(0.015);
  FrameTimer_Update();
  EXPECT_NEAR(0.015, FrameTimer_Elapsed(), 1e-9);

  FrameTimer_SetElapsed(2.5);
  Advance(0.2);  // slow: one step only
  FrameTimer_Update();
  EXPECT_NEAR(2.5 + 1.0 / 30, FrameTimer_Elapsed(), 1e-9);
}

TEST_F(FrameTimerTest, InitRestartsTheTime) {
  Start(0);
  Advance(0.02);
  FrameTimer_Update();
  // These 7 s pass before the restart and must not show up in the next frame.
  Advance(7.0);
  FrameTimer_Init();
  EXPECT_EQ(0.0, FrameTimer_Elapsed());
  Advance(0.02);
  FrameTimer_Update();
  EXPECT_NEAR(0.02, FrameTimer_Elapsed(), 1e-9);
}

TEST_F(FrameTimerTest, StepFollowsTheRateOfTheAnimationClock) {
  Anim_SetFramesPerSecond(60);
  Anim_SetFramesPerSecond(0);  // refused by the clock: the timer keeps 60 too
  Start(1);
  FrameTimer_Update();
  EXPECT_DOUBLE_EQ(1.0 / 60, FrameTimer_FrameTime());
  EXPECT_EQ(60, Anim_GetFramesPerSecond());
  Start(0);
  Advance(0.5);  // slow: clamped to one step of the clock's rate
  FrameTimer_Update();
  EXPECT_DOUBLE_EQ(1.0 / 60, FrameTimer_FrameTime());
}

using FrameTimerDeathTest = FrameTimerTest;

// EXPECT_EXIT runs its statement in a child process, so the exit doesn't end the test run, and
// matches the pattern against the child's stderr. The globals set before each call are what the
// child sees.
TEST_F(FrameTimerDeathTest, MissingCounterEndsTheProgram) {
  Platform_SetMessageBoxAnswer(IDOK);  // the box answers itself, display or not
  FrameTimer_SetFixedStep(0);
  const char* box = "Sandvale: Error.*ERROR: High resolution performance counter not supported\\.";
  // Here the query succeeds but reports a rate of 0.
  gFrequency = 0;
  EXPECT_EXIT(FrameTimer_Init(), testing::ExitedWithCode(1), box);
  gFrequency = kFrequency;
  gFrequencyOk = FALSE;  // a failed query leaves no usable rate either
  EXPECT_EXIT(FrameTimer_Init(), testing::ExitedWithCode(1), box);
  Platform_SetMessageBoxAnswer(0);
}

}  // namespace

// A frame of the flight makes no heap allocation once the first pass has
// been played: the clock, camera, culling, meshes, lights, draw lists and
// the graphics layer reuse what they have.
#include "scene/anim.h"
#include "tests/flight/flight_fixture.h"

#define ALLOC_COUNTER_PROGRAM_ONLY
#include "tests/common/alloc_counter.h"

namespace {

class FrameAllocations : public flight::FlightView {};

TEST_F(FrameAllocations, FramesAfterTheFirstPassAllocateNothing) {
  if (const char* why = AllocCounter_Unavailable()) GTEST_SKIP() << why;
  Open(64, 48);
  // The first pass, frame by frame, as the program plays it.
  for (int frame = 0; frame < 1750; frame++) RenderFrame(frame);
  AllocCounter_Start();
  for (int frame = 1750; frame < 1750 + 300; frame++) RenderFrame(frame);
  EXPECT_EQ(0, AllocCounter_Stop());
}

}  // namespace

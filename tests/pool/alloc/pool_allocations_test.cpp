// Frames of the pool section make no heap allocation once the pool has
// been drawn: the simulation, the vertex and texel writes, the texture
// uploads and the pool's passes reuse what they have.
#include <cstdlib>

#include "effects/pool.h"
#include "scene/geometry.h"
#include "tests/flight/flight_fixture.h"

#define ALLOC_COUNTER_PROGRAM_ONLY
#include "tests/common/alloc_counter.h"

namespace {

class PoolAllocations : public flight::FlightView {
 protected:
  void TearDown() override {
    FlightView::TearDown();
    unsetenv("SANDVALE_MAX_TEXTURES");
  }
};

TEST_F(PoolAllocations, PoolFramesAllocateNothing) {
  if (const char* why = AllocCounter_Unavailable()) GTEST_SKIP() << why;
  for (const char* textures : {"8", "2", "3"}) {
    setenv("SANDVALE_MAX_TEXTURES", textures, 1);
    Open(64, 48);
    ASSERT_EQ(1, Pool_Count());
    Mesh_ForEachWithPrefix("Dummy-drops", [](int mesh) { Mesh_SetDrawnByScene(mesh, 0); });
    for (int frame = 762; frame < 800; frame++) RenderFrame(frame);
    AllocCounter_Start();
    for (int frame = 800; frame < 860; frame++) {
      Pool_Splash(0, 0.0f, 200.0f);
      RenderFrame(frame);
    }
    EXPECT_EQ(0, AllocCounter_Stop()) << textures << " textures";
    Close();
  }
}

}  // namespace

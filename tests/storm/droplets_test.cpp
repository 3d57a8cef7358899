// Raindrops in a placeholder box made here: where they start, how they
// fall, die of age or at the floor and come back, that they stand still
// while the placeholder is hidden, and that without one nothing happens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "effects/droplets.h"
#include "scene/camera.h"
#include "tests/gfx/gfx_fixture.h"
#include "tests/storm/placeholders.h"

namespace {

using stormtest::Placeholder;

// The box: x -10..10, y 0..40, z 20..40; drops start round (0, 40, 30).
const Placeholder kBox = {"Dummy-drops01", {-10, 0, 20}, {10, 40, 40}};
const float kStartX = 0.0f, kStartY = 40.0f, kStartZ = 30.0f;
const float kDt = 1.0f / 30.0f;

class Droplets : public ::testing::Test {
 protected:
  stormtest::PlaceholderMeshes meshes;

  void Build(std::vector<Placeholder> list) {
    srand(3);
    meshes.Make(list);
    ASSERT_EQ(1, Droplets_Init(nullptr, nullptr));
  }

  static float Horizontal(const Drop* d) {
    return hypotf(d->position[0] - kStartX, d->position[2] - kStartZ);
  }
};

TEST_F(Droplets, StartNearTheTopCentreAndFallAtTheirOwnSpeed) {
  Build({{"Column", {50, 0, 50}, {60, 10, 60}}, kBox});
  ASSERT_EQ(1, Droplets_IsEnabled());
  EXPECT_EQ(0, Mesh_IsEnabled(1)) << "the placeholder leaves the scene pass";
  EXPECT_EQ(1, Mesh_IsEnabled(0));
  for (int i = 0; i < DROPLETS_COUNT; i++) {
    const Drop* d = Droplets_GetDrop(i);
    EXPECT_LE(Horizontal(d), 3.0f + 1e-4f);
    EXPECT_GE(d->position[1], kStartY);
    EXPECT_LE(d->position[1], kStartY + 1.0f + 1e-4f);
    EXPECT_EQ(d->spawn[1], d->position[1]);
    EXPECT_GE(d->fallSpeed, -40.0f);
    EXPECT_LE(d->fallSpeed, -8.58f);
    EXPECT_EQ(0.0f, d->age);
    EXPECT_EQ(10.0f, d->lifetime);
  }
  const Drop before = *Droplets_GetDrop(0);
  Droplets_Update(kDt);
  const Drop* d = Droplets_GetDrop(0);
  EXPECT_NEAR(before.position[1] + kDt * before.fallSpeed, d->position[1], 1e-4f);
  EXPECT_EQ(before.position[1], d->previous[1]);
  EXPECT_EQ(before.position[0], d->position[0]);
  EXPECT_NEAR(kDt, d->age, 1e-6f);
}

struct LifeCase {
  const char* what;
  float y, age;  // placed there before one update
  bool revived;  // starts again at its spawn height, at a new place
};

TEST_F(Droplets, DropsDieAtTheFloorOrOfAgeAndComeBackAtTheirSpawnHeight) {
  const LifeCase cases[] = {
      {"falling", 20.0f, 1.0f, false},
      {"at the floor", 0.0f, 1.0f, true},
      {"below the floor", -3.0f, 1.0f, true},
      {"of age, high in the box", 30.0f, 10.0f - kDt / 2, true},
  };
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Build({kBox});
    Drop* d = Droplets_GetDrop(1);
    const float spawnY = d->spawn[1], speed = d->fallSpeed;
    d->position[0] = 2.9f, d->position[1] = c.y, d->age = c.age;
    Droplets_Update(kDt);
    if (c.revived) {
      EXPECT_EQ(0.0f, d->age);
      EXPECT_EQ(spawnY, d->position[1]);
      EXPECT_LE(Horizontal(d), 3.0f + 1e-4f);
      EXPECT_EQ(speed, d->fallSpeed);
    } else {
      EXPECT_LT(d->position[1], c.y);
    }
  }
}

TEST_F(Droplets, HiddenPlaceholderStopsTheDropsAndNoPlaceholderMeansNoRain) {
  Build({kBox});
  Mesh_SetVisibility(0, 0.0f);
  const Drop before = *Droplets_GetDrop(2);
  for (int f = 0; f < 10; f++) Droplets_Update(kDt);
  EXPECT_EQ(before.position[1], Droplets_GetDrop(2)->position[1]);
  EXPECT_EQ(before.age, Droplets_GetDrop(2)->age);
  Mesh_SetVisibility(0, 0.5f);  // any visibility but 0 lets them fall
  Droplets_Update(kDt);
  EXPECT_LT(Droplets_GetDrop(2)->position[1], before.position[1]);

  Build({{"dummy-drops", {-1, 0, -1}, {1, 1, 1}}, {"Drops", {-1, 0, -1}, {1, 1, 1}}});
  EXPECT_EQ(0, Droplets_IsEnabled());
  EXPECT_EQ(1, Mesh_IsEnabled(0)) << "names are matched by case";
  // Without rain an update moves nothing, not even drops left from before.
  const Drop left = *Droplets_GetDrop(2);
  Droplets_Update(kDt);
  EXPECT_EQ(left.position[1], Droplets_GetDrop(2)->position[1]);
  EXPECT_EQ(left.age, Droplets_GetDrop(2)->age);
}

}  // namespace

namespace {

// A drop straight in front of an identity view on the headless device: its
// spike shows only while its placeholder does, lit as the frame has it
// (lit, dimmer than unlit but not black), and the states are left as the
// frame had them.
class DropDrawing : public gfxtest::GfxTest {};

TEST_F(DropDrawing, ALiveDropDrawsItsSpikeLitAsTheFrameIsAndOnlyWhileShown) {
  stormtest::PlaceholderMeshes meshes;
  meshes.Make({{"Dummy-drops", {-0.1f, -1, 0.5f}, {0.1f, 1, 0.5f}}});
  ASSERT_EQ(1, Droplets_Init(device, dd));
  D3DMATRIX identity = {};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  for (D3DTRANSFORMSTATETYPE t : {D3DTRANSFORMSTATE_WORLD, D3DTRANSFORMSTATE_VIEW, D3DTRANSFORMSTATE_PROJECTION})
    device->SetTransform(t, &identity);
  Drop* d = Droplets_GetDrop(0);
  d->position[0] = 0.0f, d->position[1] = 0.5f, d->position[2] = 0.5f;
  for (int i = 1; i < DROPLETS_COUNT; i++) Droplets_GetDrop(i)->age = -1.0f;
  const D3DCOLOR picture = 0xFF808080;
  D3DMATERIAL7 grey = {};
  grey.diffuse = grey.ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  device->SetMaterial(&grey);
  device->SetRenderState(D3DRENDERSTATE_AMBIENT, 0xFF606060);
  struct Case {
    float visibility;
    DWORD lighting;
  } cases[] = {{1.0f, FALSE}, {1.0f, TRUE}, {0.0f, TRUE}};
  int unlitBlue = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "visibility " << c.visibility << " lighting " << c.lighting);
    Mesh_SetVisibility(0, c.visibility);
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, c.lighting);
    ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, picture, 1.0f, 0));
    device->BeginScene();
    Droplets_Render(device);
    device->EndScene();
    const D3DCOLOR centre = Pixel(kSize / 2, kSize * 5 / 8);
    const int blue = (int)(centre & 0xFF);
    if (c.visibility == 0.0f)
      EXPECT_EQ(picture & 0xFFFFFF, centre & 0xFFFFFF) << "drawn while hidden";
    else if (!c.lighting)
      EXPECT_GT(unlitBlue = blue, 0x80 + 0x30) << std::hex << centre << ": the spike is not drawn";
    else
      EXPECT_TRUE(blue > 0x80 && blue < unlitBlue) << std::hex << centre << " against blue " << unlitBlue
                                                   << " unlit: lit, dimmer but drawn";
    EXPECT_EQ(picture & 0xFFFFFF, Pixel(4, 4) & 0xFFFFFF) << "away from the spike";
    DWORD lighting = 2, blend = 1, colourVertex = 1;
    device->GetRenderState(D3DRENDERSTATE_LIGHTING, &lighting);
    device->GetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, &blend);
    device->GetRenderState(D3DRENDERSTATE_COLORVERTEX, &colourVertex);
    EXPECT_EQ(c.lighting, lighting);
    EXPECT_EQ(0u, blend);
    EXPECT_EQ(0u, colourVertex);
  }
}

// The spike's first face is a vertical mirror facing -z. Seen from in
// front, the view reflected off its top goes up and off its base down;
// seen from high above every reflection goes down, from far below up. As
// on the pool and the mirrors, a reflection going up reads the map at
// v above 0.5, one going down below it.
TEST_F(DropDrawing, TheSpikesMapRowsFollowTheReflectionUpOrDown) {
  stormtest::PlaceholderMeshes meshes;
  meshes.Make({{"Dummy-drops", {-0.1f, -1, 0.5f}, {0.1f, 1, 0.5f}}});
  ASSERT_EQ(1, Droplets_Init(device, dd));
  Drop* d = Droplets_GetDrop(0);
  d->position[0] = d->position[1] = d->position[2] = 0.0f;
  d->age = 0.0f;
  for (int i = 1; i < DROPLETS_COUNT; i++) Droplets_GetDrop(i)->age = -1.0f;
  const struct {
    const char* what;
    float eyeY;
    bool topUp, baseUp;  // the first face's top vertex, its two base vertices
  } cases[] = {{"level", 0.0f, true, false}, {"high above", 30.0f, false, false}, {"far below", -30.0f, true, true}};
  for (const auto& c : cases) {
    Camera_SetPosition(0, 0.0f, c.eyeY, -10.0f);
    device->BeginScene();
    Droplets_Render(device);
    device->EndScene();
    const DropVertex* v = Droplets_GetSpike();
    ASSERT_FLOAT_EQ(1.33f, v[0].y) << "the first face's top";
    EXPECT_EQ(c.topUp, v[0].tv > 0.5f) << c.what << ": top at " << v[0].tv;
    for (int k = 1; k < 3; k++) EXPECT_EQ(c.baseUp, v[k].tv > 0.5f) << c.what << ": base at " << v[k].tv;
  }
}

}  // namespace

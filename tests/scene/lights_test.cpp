// Lights: device lights from the descriptions, tracks, changed-only sends
// and the fire flicker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "demo/misc.h"
#include "scene/lights.h"
#include "tests/scene/fake_device.h"
#include "tests/scene/scene_fixture.h"

using namespace scenetest;
using content::LightData;
using content::Vec3;

namespace {

// Range expected for every light here except a point light that sets its own: a point light
// without one, spots and directional lights all get it.
const float kRangeMax = sqrtf(FLT_MAX);

// Each test fills model, then loads it into scene and sets up the lights against the fake device.
// scene stays null until then, so TearDown can also run after a test that never loaded one.
class LightsTest : public testing::Test {
 protected:
  FakeDevice device;
  content::SceneModel model = EmptyModel();
  SceneData* scene = nullptr;

  void SetUp() override {
    StartClock();
    // The fixed seed makes random draws repeat from run to run.
    Misc_SetRandomSeed(42);
    Lights_Init(&device);
  }
  void TearDown() override {
    // Lights and animation are released before the scene, because Lights_Setup was handed tables
    // that belong to it.
    Lights_Release();
    Anim_Release();
    if (scene) SceneData_Release(scene);
    delete scene;
  }
  // Builds the model's lights; only the clock's later sends are recorded.
  void Build(int withTracks = 1) {
    // model must be complete by now, as later edits do not reach the loaded scene. A failed ASSERT
    // below only leaves Build, and the calling test carries on.
    scene = Load(model);
    ASSERT_EQ(1, Lights_Setup(scene, 0x000B0B0B, int(model.lights.size()), SceneData_Lights(scene),
                              withTracks ? SceneData_LightTracks(scene) : nullptr, kSceneFrames));
    device.setLights.clear();
    device.lightEnableCalls = 0;
  }
  // One frame as the demo runs it: clock, then the light update.
  void Frame(int frame) {
    GoToFrame(frame);
    Lights_Update();
  }
  // The fake records one index per light sent, so counting an index gives that light's sends since
  // the list was last cleared.
  int Sends(int light) {
    return int(std::count(device.setLights.begin(), device.setLights.end(), DWORD(light)));
  }
};

// The kinds used are 0 for point, 1 for spot and 2 for directional. Position, direction and colour
// hold distinct values, so a mixed-up field shows in a comparison.
LightData Light(const char* name, int kind, float enabled = 1.0f) {
  LightData l;
  l.name = name;
  l.kind = kind;
  l.enabled = enabled;
  l.position = Vec3(1, 2, 3);
  l.direction = Vec3(0, -1, 0);
  l.colour = Vec3(0.5f, 0.25f, 1.0f);
  l.attenuation[0] = 1, l.attenuation[1] = 0.1f, l.attenuation[2] = 0.01f;
  return l;
}

// Repeats one value for every frame, interleaved: component c of frame f lands at components * f +
// c. value must hold at least components floats, or the insert reads past its end.
std::vector<float> Keys(int components, const std::vector<float>& value) {
  std::vector<float> keys;
  for (int f = 0; f < kSceneFrames; f++) keys.insert(keys.end(), value.begin(), value.begin() + components);
  return keys;
}

TEST_F(LightsTest, DeviceLightsFollowTheirKind) {
  LightData unlimited = Light("Omni01", 0), limited = Light("Omni02", 0, 0.5f);
  LightData spot = Light("Spot03", 1), sun = Light("FDirect02", 2, 0.999f);
  limited.range = 20.0f;
  spot.range = 5.0f, spot.spotInner = 0.3f, spot.spotOuter = 0.6f;
  model.lights = {unlimited, limited, spot, sun};
  // Build is not used here because it clears the very sends this test checks. Clearing the list
  // after the release leaves only what Lights_Setup sends.
  Lights_Release();
  device.setLights.clear();
  scene = Load(model);
  ASSERT_EQ(1, Lights_Setup(scene, 0x000B0B0B, 4, SceneData_Lights(scene), nullptr, kSceneFrames));
  EXPECT_EQ((std::vector<DWORD>{0, 1, 2, 3}), device.setLights);
  struct Expect {
    D3DLIGHTTYPE type;
    D3DVECTOR position, direction;
    float range, falloff, theta, phi;
    int on;
  };
  // Fields a kind does not use are expected at fixed values: points have no direction, the
  // directional light has no position, and the spot's own range of 5 gives way to kRangeMax.
  // Enabled values of 0.5 and 0.999 both count as off.
  const Expect expected[] = {
      {D3DLIGHT_POINT, {1, 2, 3}, {0, 0, 0}, kRangeMax, 0, 0, 0, 1},
      {D3DLIGHT_POINT, {1, 2, 3}, {0, 0, 0}, 20.0f, 0, 0, 0, 0},
      {D3DLIGHT_SPOT, {1, 2, 3}, {0, -1, 0}, kRangeMax, 1.0f, 0.3f, 0.6f, 1},
      {D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, -1, 0}, kRangeMax, 0, 0, 0, 0},
  };
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    const D3DLIGHT7& l = device.lights[size_t(i)];
    const Expect& e = expected[i];
    EXPECT_EQ(e.type, l.dltType);
    // A byte comparison is exact, with no tolerance, and would even tell -0.0 from 0.0.
    EXPECT_EQ(0, memcmp(&e.position, &l.dvPosition, sizeof(D3DVECTOR)));
    EXPECT_EQ(0, memcmp(&e.direction, &l.dvDirection, sizeof(D3DVECTOR)));
    EXPECT_FLOAT_EQ(e.range, l.dvRange);
    EXPECT_FLOAT_EQ(e.falloff, l.dvFalloff);
    EXPECT_FLOAT_EQ(e.theta, l.dvTheta);
    EXPECT_FLOAT_EQ(e.phi, l.dvPhi);
    EXPECT_FLOAT_EQ(0.5f, l.dcvDiffuse.r);
    EXPECT_FLOAT_EQ(1.0f, l.dcvDiffuse.b);
    // One sum covers three channels that must be zero: diffuse alpha, specular red and ambient
    // green.
    EXPECT_EQ(0.0f, l.dcvDiffuse.a + l.dcvSpecular.r + l.dcvAmbient.g);
    EXPECT_FLOAT_EQ(0.1f, l.dvAttenuation1);
    EXPECT_EQ(e.on, device.enabled[size_t(i)]);
    EXPECT_EQ(e.on, Lights_IsOn(i));
  }
  // Neighbouring floats near 1.8e19 lie about 1e12 apart, so this tolerance allows only a few
  // steps of rounding.
  EXPECT_NEAR(1.8446743e19f, kRangeMax, 1e13f);
  EXPECT_EQ(1, Lights_IsDirectional(3));
  EXPECT_EQ(1, Lights_IsPoint(1));
  EXPECT_EQ(0x000B0B0Bu, Lights_GetAmbient());
  // Without a track table nothing is animated and the update sends nothing.
  EXPECT_EQ(0, Lights_IsAnimated(0));
  Lights_Update();
  EXPECT_EQ(4u, device.setLights.size());
  // The device material is white.
  EXPECT_FLOAT_EQ(1.0f, device.material.diffuse.g);
  EXPECT_FLOAT_EQ(1.0f, device.material.ambient.a);
  EXPECT_FLOAT_EQ(0.0f, device.material.emissive.r);
}

TEST_F(LightsTest, OnlyChangedLightsAreSentAndOffLightsWaitUntilOn) {
  // Light 0 stands still until frame 10, then moves; light 1 moves all the
  // time but is off until frame 20.
  LightData still = Light("Omni01", 0), hidden = Light("Omni02", 0, 0.0f);
  still.positionTrack = Keys(3, {1, 2, 3});
  // Index 3 * f is the x component, so x is 1 up to key 9 and equals the frame number from key 10
  // on, while y and z stay at 2 and 3.
  for (int f = 10; f < kSceneFrames; f++) still.positionTrack[size_t(3 * f)] = float(f);
  for (int f = 0; f < kSceneFrames; f++) hidden.positionTrack.insert(hidden.positionTrack.end(), {float(f), 0, 0});
  hidden.enableTrack.assign(kSceneFrames, 0.0f);
  std::fill(hidden.enableTrack.begin() + 20, hidden.enableTrack.end(), 1.0f);
  model.lights = {still, hidden};
  Build();
  EXPECT_EQ(1, Lights_IsAnimated(0));
  for (int f = 0; f <= 8; f++) Frame(f);
  EXPECT_EQ(0, Sends(0)) << "keys equal to the position send nothing";
  EXPECT_EQ(0, Sends(1)) << "a light that is off is not sent";
  for (int f = 9; f <= 12; f++) Frame(f);
  // Frames 9, 10, 11 and 12 each change the position, giving one send per frame.
  EXPECT_EQ(4, Sends(0));  // 9 already leans towards key 10
  D3DVECTOR p;
  ASSERT_EQ(1, Lights_GetPosition(0, &p));
  EXPECT_NEAR(12.0f, p.x, 1e-2f);
  EXPECT_EQ(0, Lights_GetPosition(0, nullptr));
  for (int f = 13; f <= 19; f++) Frame(f);
  EXPECT_EQ(0, Sends(1));
  EXPECT_EQ(0, device.lightEnableCalls);
  // Keys 20 and 21 are both 1, so the sampled value is exactly 1. At frame 19 it was still between
  // 0 and 1, which counts as off.
  Frame(20);
  EXPECT_EQ(1, device.enabled[1]);
  EXPECT_EQ(1, device.lightEnableCalls) << "switching on is one LightEnable";
  // Twenty frames of movement while off collapse into a single send carrying the latest position.
  EXPECT_EQ(1, Sends(1)) << "the position it took while off is sent once";
  EXPECT_NEAR(20.0f, device.lights[1].dvPosition.x, 1e-2f);
}

TEST_F(LightsTest, OnlyExactlyOneSwitchesALightOn) {
  LightData l = Light("Omni01", 0, 0.0f);
  l.enableTrack.assign(kSceneFrames, 0.0f);
  std::fill(l.enableTrack.begin() + 100, l.enableTrack.end(), 1.0f);
  l.enableTrack[300] = 0.999f;
  model.lights = {l};
  Build();
  struct Step {
    int frame, on;
  };
  // Frame 99 interpolates towards key 100 and stays below 1; frame 100
  // plays 1 because key 101 is 1 too; 299 leans towards 0.999.
  const Step steps[] = {{98, 0}, {99, 0}, {100, 1}, {101, 1}, {299, 0}, {300, 0}, {301, 1}};
  for (const Step& s : steps) {
    Frame(s.frame);
    EXPECT_EQ(s.on, Lights_IsOn(0)) << s.frame;
    EXPECT_EQ(s.on, device.enabled[0]) << s.frame;
  }
  // The switches are on at 100, off at 299 and on at 301; frames that keep the state make no call.
  EXPECT_EQ(3, device.lightEnableCalls) << "one call per switch";
}

TEST_F(LightsTest, FireLightsFlickerEveryFrameWhileOnAndPauseWhileOff) {
  LightData fire = Light("AA_Omni02", 0), plain = Light("Omni05", 0);
  fire.enableTrack.assign(kSceneFrames, 1.0f);
  std::fill(fire.enableTrack.begin() + 50, fire.enableTrack.begin() + 60, 0.0f);
  plain.enableTrack.assign(kSceneFrames, 1.0f);
  model.lights = {fire, plain};
  Build();
  // The two lights share colour and kind, yet only the first gets a flicker phase. This is an
  // ASSERT because the rest of the test depends on it.
  ASSERT_NE(LIGHTS_NO_FLICKER, Lights_GetRecord(0)->flickerPhase);
  EXPECT_EQ(LIGHTS_NO_FLICKER, Lights_GetRecord(1)->flickerPhase);
  std::vector<float> reds;
  for (int f = 0; f < 40; f++) {
    Frame(f);
    D3DCOLORVALUE c;
    Lights_GetColour(&c, 0);
    EXPECT_EQ(0.0f, c.a);
    // Between the flicker's darkest and brightest colours.
    EXPECT_GE(c.r, 0.372549f - 1e-5f);
    EXPECT_LE(c.r, 1.0f + 1e-5f);
    EXPECT_LE(c.g, 0.972549f + 1e-5f);
    // The light's own blue is 1.0, so this bound of 199/255 also shows that the flicker colour
    // replaces the described one.
    EXPECT_LE(c.b, 0.780392f + 1e-5f);
    reds.push_back(c.r);
  }
  EXPECT_EQ(40, Sends(0));
  EXPECT_EQ(0, Sends(1));
  // unique drops only adjacent repeats, so the values are sorted first. More than 20 distinct reds
  // in 40 frames leaves room for colours that recur.
  std::sort(reds.begin(), reds.end());
  EXPECT_GT(std::unique(reds.begin(), reds.end()) - reds.begin(), 20) << "the colour changes";
  // The phase moves 4 entries per frame at 30 frames per second.
  float before = Lights_GetRecord(0)->flickerPhase;
  Frame(40);
  float step = Lights_GetRecord(0)->flickerPhase - before;
  // A phase of exactly 0 is accepted too, since it can restart there instead of advancing by 4.
  EXPECT_TRUE(std::fabs(step - 4.0f) < 1e-3f || Lights_GetRecord(0)->flickerPhase == 0.0f);
  // Frame 50 lies between two zero keys, so the light is already off when the phase and send count
  // are noted.
  for (int f = 41; f <= 50; f++) Frame(f);
  float paused = Lights_GetRecord(0)->flickerPhase;
  int sent = Sends(0);
  for (int f = 51; f <= 58; f++) Frame(f);
  EXPECT_EQ(paused, Lights_GetRecord(0)->flickerPhase);
  EXPECT_EQ(sent, Sends(0));
}

TEST_F(LightsTest, TracksPlayNoMoreKeysThanTheSceneDataChecked) {
  // A file of 100 frames: its light tracks are checked for 100 keys only,
  // so a set-up asked for the usual frame count plays 100 and wraps.
  LightData l = Light("Omni01", 0);
  for (int f = 0; f < kSceneFrames; f++) l.positionTrack.insert(l.positionTrack.end(), {float(f), 0, 0});
  model.lights = {l};
  std::vector<uint8_t> bytes = content::Scene_Serialize(model);
  // Only the header's frame count is patched; the track in the bytes still holds kSceneFrames
  // keys, so reading too far would give a wrong position instead of failing.
  reinterpret_cast<SceneFileHeader*>(bytes.data())->frameCount = 100;
  scene = Load(bytes);
  ASSERT_EQ(1, Lights_Setup(scene, 0, 1, SceneData_Lights(scene), SceneData_LightTracks(scene),
                            kSceneFrames));
  // Frame 150 wraps to 150 - 100 = 50, and x equals the key's frame number, so 50 is expected
  // where an unwrapped track would give 150.
  Frame(150);
  D3DVECTOR p;
  Lights_GetPosition(0, &p);
  EXPECT_NEAR(50.0f, p.x, 1e-2f);
}

TEST_F(LightsTest, QueriesByNameAndReleaseSwitchesEverythingOff) {
  model.lights = {Light("WILLOW_Omni01", 0), Light("Omni02", 0), Light("WILLOW_Omni02", 1)};
  Build(0);
  // A static can be used by the lambda without a capture. It outlives the test body, so it is
  // cleared in case the test is repeated in the same process.
  static std::vector<int> seen;
  seen.clear();
  Lights_ForEachWithPrefix("WILLOW_Omni", [](int i) { seen.push_back(i); });
  EXPECT_EQ((std::vector<int>{0, 2}), seen);
  EXPECT_STREQ("Omni02", Lights_GetName(1));
  // With three lights the last valid index is 2, so 3 is the first one out of range.
  EXPECT_EQ(nullptr, Lights_GetName(3));
  EXPECT_EQ(0, Lights_GetShadowFlag(0));
  // TearDown releases again after this, so a second release in a row has to be harmless.
  Lights_Release();
  EXPECT_EQ(-1, Lights_Count());
  // All three lights were described as on, so the zeros come from the release.
  EXPECT_EQ((std::vector<int>{0, 0, 0}), std::vector<int>(device.enabled.begin(), device.enabled.begin() + 3));
}

}  // namespace

// Camera: tracks, matrices, cuts and sections.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/camera.h"
#include "scene/scene_data.h"
#include "tests/scene/fake_device.h"
#include "tests/scene/scene_fixture.h"
#include "tools/maths.h"

using namespace scenetest;

namespace {

class CameraTest : public testing::Test {
 protected:
  FakeDevice device;
  void SetUp() override {
    StartClock();
    Camera_Init();
  }
  void TearDown() override {
    Camera_Release();
    Anim_Release();
  }
  D3DVECTOR Eye() {
    D3DVECTOR p;
    Camera_GetPosition(&p.x, &p.y, &p.z);
    return p;
  }
};

D3DVECTOR Transform(const D3DVECTOR& p, const D3DMATRIX& m, float* w = nullptr) {
  if (w) *w = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
  return {p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41,
          p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
          p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43};
}

TEST_F(CameraTest, FollowsTheGeneratedFlightWithUnitVectorsAndAFixedFieldOfView) {
  const SceneData* scene = RealScene();
  ASSERT_NE(scene, nullptr);
  const CameraTrackDesc* t = SceneData_CameraTracks(scene);
  ASSERT_EQ(1, Camera_Setup(scene, scene->header->cameraCount, SceneData_Cameras(scene), t,
                            kSceneFrames));
  EXPECT_EQ(0, Camera_GetCurrent());
  const float* position = SceneData_Floats(scene, t->position);
  const float* direction = SceneData_Floats(scene, t->direction);
  for (int frame : {0, 200, 600, 900, 1200, 1600, 1749}) {
    GoToFrame(frame);
    Camera_Update(&device);
    SCOPED_TRACE(frame);
    // GoToFrame stands 1e-4 of a frame past the key; the clock's last
    // frame leans towards key 0.
    const float* p = position + 3 * frame;
    const float* next = position + 3 * ((frame + 1) % kSceneFrames);
    D3DVECTOR eye = Eye();
    for (int a = 0; a < 3; a++)
      EXPECT_NEAR(p[a] + 1e-4f * (next[a] - p[a]), (&eye.x)[a], 1e-3f) << a;
    EXPECT_FLOAT_EQ(0.785398f, Camera_GetFieldOfView());
    // The eye maps to the view origin; a point ahead along the recorded
    // direction maps onto the view axis, at its distance.
    const D3DMATRIX& view = device.transforms[D3DTRANSFORMSTATE_VIEW];
    D3DVECTOR origin = Transform(eye, view);
    EXPECT_NEAR(0.0f, origin.x, 1e-2f);
    EXPECT_NEAR(0.0f, origin.y, 1e-2f);
    EXPECT_NEAR(0.0f, origin.z, 1e-2f);
    D3DVECTOR d = {direction[3 * frame], direction[3 * frame + 1], direction[3 * frame + 2]};
    D3DTVectorNormalise(&d);
    D3DVECTOR ahead = Transform({eye.x + 10 * d.x, eye.y + 10 * d.y, eye.z + 10 * d.z}, view);
    EXPECT_NEAR(0.0f, ahead.x, 1e-2f);
    EXPECT_NEAR(10.0f, ahead.z, 1e-2f);
  }
}

TEST_F(CameraTest, MatricesOfAKnownFrame) {
  SceneData* scene = Load(EmptyModel());
  ASSERT_EQ(1, Camera_Setup(scene, 1, SceneData_Cameras(scene), SceneData_CameraTracks(scene),
                            kSceneFrames));
  GoToFrame(100);
  Camera_Update(&device);
  // Keys (0, 10, 100), direction (0, 0, 2) and up (0, 3, 0) are stored as
  // unit vectors: the view is a plain translation.
  const D3DMATRIX& v = device.transforms[D3DTRANSFORMSTATE_VIEW];
  const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -10, -100, 1};
  for (int i = 0; i < 16; i++) EXPECT_NEAR(expected[i], (&v._11)[i], 2e-3f) << i;
  const D3DMATRIX& p = device.transforms[D3DTRANSFORMSTATE_PROJECTION];
  EXPECT_NEAR(2.4142f, p._11, 1e-4f);
  EXPECT_NEAR(3.0777f, p._22, 1e-4f);
  EXPECT_FLOAT_EQ(1.0f, p._34);
  D3DMATRIX identity;
  D3DTMatrixIdentity(&identity);
  EXPECT_EQ(0, memcmp(&identity, &device.transforms[D3DTRANSFORMSTATE_WORLD], sizeof identity));
  // The kept product is view x projection: a point 20 ahead has w = 20.
  float w;
  Transform({0, 10, 120}, *Camera_GetCombinedMatrix(), &w);
  EXPECT_NEAR(20.0f, w, 1e-2f);
  SceneData_Release(scene);
  delete scene;
}

TEST_F(CameraTest, SettersNormaliseDirectionAndUpAndIgnoreZeroVectors) {
  Camera_SetDirection(0, 0, 0, 2);
  Camera_SetUp(0, 0, 4, 0);
  Camera_SetPosition(0, 1, 2, 3);
  Camera_SetDirection(0, 0, 0, 0);
  Camera_Update(&device);
  const D3DMATRIX& v = device.transforms[D3DTRANSFORMSTATE_VIEW];
  EXPECT_FLOAT_EQ(1.0f, v._33);  // d.z
  EXPECT_FLOAT_EQ(1.0f, v._22);  // u.y
  EXPECT_FLOAT_EQ(-3.0f, v._43);
  EXPECT_FALSE(std::isnan(v._11));
}

TEST_F(CameraTest, CutsByNamedEventAndSelectsTheSectionInForceAfterALoopJump) {
  // Camera 1 ("Camera02_pool") stands at x = 500 and sees 60 degrees.
  std::vector<uint8_t> bytes = content::Scene_Serialize(EmptyModel());
  content::CameraData second = Camera("Camera02_pool", 500.0f);
  CameraDesc descs[2];
  CameraTrackDesc tracks[2];
  descs[1].name = Append(bytes, "Camera02_pool");
  tracks[1].keyCount = content::kCameraKeys;
  tracks[1].position = Append(bytes, second.position);
  tracks[1].direction = Append(bytes, second.direction);
  tracks[1].up = Append(bytes, second.up);
  tracks[1].fieldOfView = tracks[1].farPlane = 0;
  SceneData* scene = Load(bytes);
  descs[0] = SceneData_Cameras(scene)[0];
  tracks[0] = SceneData_CameraTracks(scene)[0];
  descs[1].fieldOfView = 1.047f, descs[1].nearPlane = 0.5f, descs[1].farPlane = 5000.0f;
  // What the event script would have registered before the cameras.
  Anim_AddCameraEvent(600, "Camera02_pool");
  Anim_AddLoopEvent(900, 300);
  ASSERT_EQ(1, Camera_Setup(scene, 2, descs, tracks, kSceneFrames));
  struct Step {
    int frame, camera;
    float x, fieldOfView;
  };
  // Frames walked in order, one update each, as the demo does.
  const Step steps[] = {{0, 0, 0, 0.785398f},   {599, 0, 0, 0.785398f},
                        {600, 1, 500, 1.047f},  {899, 1, 500, 1.047f},
                        {900, 0, 0, 0.785398f}};
  int frame = 0;
  for (const Step& s : steps) {
    for (; frame <= s.frame; frame++) GoToFrame(frame);
    SCOPED_TRACE(s.frame);
    EXPECT_EQ(s.camera, Camera_GetCurrent());
    EXPECT_NEAR(s.x, Eye().x, 1e-3f);
    EXPECT_FLOAT_EQ(s.fieldOfView, Camera_GetFieldOfView());
  }
  // The jump replays frame 300, which lies in camera 0's section.
  EXPECT_NEAR(300.0f, Eye().z, 1.0f);
  SceneData_Release(scene);
  delete scene;
}

TEST_F(CameraTest, TracksNeverPlayMoreKeysThanTheRecordHolds) {
  SceneData* scene = Load(EmptyModel());
  CameraTrackDesc track = SceneData_CameraTracks(scene)[0];
  track.keyCount = 100;  // the clock wraps at 100: frame 150 plays key 50
  ASSERT_EQ(1, Camera_Setup(scene, 1, SceneData_Cameras(scene), &track, kSceneFrames));
  GoToFrame(150);
  EXPECT_NEAR(50.0f, Eye().z, 1e-2f);
  // An index outside the table changes nothing.
  Camera_Select(7, kSceneFrames);
  EXPECT_EQ(0, Camera_GetCurrent());
  SceneData_Release(scene);
  delete scene;
}

}  // namespace

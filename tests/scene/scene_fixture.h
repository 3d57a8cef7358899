// Scenes for the scene engine tests: small ones made from the content
// model, and the generated scene the program embeds. A fixed-step clock
// that can be put on any frame.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/scene_model.h"
#include "demo/timer.h"
#include "platform/win32.h"
#include "scene/anim.h"
#include "scene/scene_data.h"

namespace scenetest {

using content::kSceneFrames;

inline SceneData* Load(const std::vector<uint8_t>& bytes) {
  SceneData* d = new SceneData;
  char error[256];
  EXPECT_EQ(SceneData_Load(bytes.data(), bytes.size(), d, error, sizeof error), 1) << error;
  return d;
}

inline SceneData* Load(const content::SceneModel& model) {
  return Load(content::Scene_Serialize(model));
}

// The generated scene, as the program finds it among its resources.
inline const SceneData* RealScene() {
  static SceneData* scene = [] {
    HRSRC r = FindResourceA(nullptr, SCENE_RESOURCE_NAME, SCENE_RESOURCE_TYPE);
    EXPECT_NE(r, nullptr) << "the generated scene is not embedded";
    if (!r) return static_cast<SceneData*>(nullptr);
    const uint8_t* p = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, r)));
    return Load(std::vector<uint8_t>(p, p + SizeofResource(nullptr, r)));
  }();
  return scene;
}

// A camera at height 10 and the given x, moving one unit along +z per
// frame, looking along +z; its direction and up keys are not unit length.
inline content::CameraData Camera(const char* name, float x) {
  content::CameraData c;
  c.name = name;
  for (int f = 0; f < content::kCameraKeys; ++f) {
    c.position.insert(c.position.end(), {x, 10.0f, float(f)});
    c.direction.insert(c.direction.end(), {0.0f, 0.0f, 2.0f});
    c.up.insert(c.up.end(), {0.0f, 3.0f, 0.0f});
  }
  return c;
}

// One unit box mesh without material, so a model serialises.
inline content::SceneModel EmptyModel() {
  content::SceneModel s;
  content::MaterialData m;
  m.name = "Stone";
  m.textures[content::kDiffuse] = "stone.bmp";
  s.materials.push_back(m);
  content::MeshData mesh;
  mesh.name = "Marker";
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.normals = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
  mesh.indices = {0, 1, 2};
  s.meshes.push_back(mesh);
  s.meshTrack.push_back(-1);
  s.camera = Camera("Camera01_outside", 0.0f);
  return s;
}

// Appends an array to a serialised scene (4-aligned, header size kept
// right) and returns its reference, for records a test builds itself.
inline SceneRef Append(std::vector<uint8_t>& bytes, const void* data, size_t size) {
  while (bytes.size() % 4) bytes.push_back(0);
  SceneRef at = SceneRef(bytes.size());
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + size);
  while (bytes.size() % 4) bytes.push_back(0);
  reinterpret_cast<SceneFileHeader*>(bytes.data())->fileSize = uint32_t(bytes.size());
  return at;
}
inline SceneRef Append(std::vector<uint8_t>& bytes, const std::vector<float>& values) {
  return Append(bytes, values.data(), values.size() * sizeof(float));
}
inline SceneRef Append(std::vector<uint8_t>& bytes, const char* text) {
  return Append(bytes, text, strlen(text) + 1);
}

inline BOOL FixedFrequency(LARGE_INTEGER* value) {
  value->QuadPart = 1000;
  return TRUE;
}
inline BOOL FixedCounter(LARGE_INTEGER* value) {
  value->QuadPart = 0;
  return TRUE;
}

// The clock at 30 frames per second over the scene's frames, stepping one
// frame per update.
inline void StartClock() {
  Anim_Release();
  Anim_SetFramesPerSecond(30);
  Anim_SetTotalFrames(kSceneFrames);
  Anim_SetPassCount(1);
  Anim_SetStopAtEnd(0);
  FrameTimer_SetFixedStep(1);
  FrameTimer_SetCounter(FixedFrequency, FixedCounter);
  FrameTimer_Init();
}

// Runs the clock's update at a whole frame.
inline void GoToFrame(int frame) {
  FrameTimer_SetElapsed((frame + 1e-4) / 30.0);
  Anim_Update();
}

}  // namespace scenetest

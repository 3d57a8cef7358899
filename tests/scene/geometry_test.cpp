// Meshes: set-up (slot map, stride, fill, spin, tangent frames) and the
// per-frame work (culling, scrolling, spinning, bump colours, environment
// coordinates), on small meshes made here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "scene/vertexbuffer.h"
#include "tests/scene/fake_device.h"
#include "tests/scene/scene_fixture.h"

using namespace scenetest;
using content::MeshData;
using content::Vec3;

namespace {

// A quad in the plane z = 0 facing -z (towards an eye at negative z), with
// bump coordinates s along x and t along y.
MeshData Quad(const char* name, int material, std::vector<int> slots, float x = 0.0f) {
  MeshData m;
  m.name = name;
  m.material = material;
  m.positions = {{x, 0, 0}, {x + 2, 0, 0}, {x + 2, 2, 0}, {x, 2, 0}};
  m.normals.assign(4, Vec3(0, 0, -1));
  m.indices = {0, 2, 1, 0, 3, 2};
  m.pivot = Vec3(x + 1, 1, 0);
  for (int s : slots)
    for (int v = 0; v < 4; v++)
      m.sets[s].insert(m.sets[s].end(), {float(v & 1 ? 1 : 0) + 10.0f * s,
                                         float(v >= 2 ? 1 : 0) + 10.0f * s});
  // Bump coordinates in the order the corners go round.
  if (!m.sets[8].empty()) m.sets[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  return m;
}

class GeometryTest : public testing::Test {
 protected:
  FakeDevice device;
  FakeD3D d3d;
  RunOptions options = {};
  content::SceneModel model = EmptyModel();
  SceneData* scene = nullptr;

  void SetUp() override {
    StartClock();
    options.MaxSimultaneousTextures = 8;
    Materials_Init(&device, nullptr, &options);
    MaterialSource plain = {};
    plain.name = "Stone";
    Materials_Create(&plain);
    plain.name = "Sky";
    Materials_Create(&plain);
    Lights_Init(&device);
    VertexBuffer_Init(&device, &d3d, nullptr);
    LookFrom(0, 1, -10);
    model.meshes.clear();
    model.meshTrack.clear();
  }
  void TearDown() override {
    Geometry_ReleaseMeshData();
    Geometry_Release();
    Materials_Release();
    Lights_Release();
    VertexBuffer_Release();
    Anim_Release();
    if (scene) SceneData_Release(scene);
    delete scene;
  }
  void LookFrom(float x, float y, float z, float dx = 0, float dz = 1) {
    Camera_SetPosition(0, x, y, z);
    Camera_SetDirection(0, dx, 0, dz);
    Camera_SetUp(0, 0, 1, 0);
    Camera_Update(nullptr);
  }
  void Add(const MeshData& m, int track = -1) {
    model.meshes.push_back(m);
    model.meshTrack.push_back(track);
  }
  void Build() {
    scene = Load(model);
    ASSERT_EQ(1, Geometry_Create(scene->header->meshCount));
    ASSERT_EQ(1, Geometry_Setup(nullptr, scene, SceneData_Meshes(scene),
                                SceneData_MeshTracks(scene)));
    Geometry_PrepareBuffers();
  }
  // A directional light along d: the only light of the scene.
  void Sun(float x, float y, float z) {
    content::SceneModel lit = EmptyModel();
    content::LightData sun;
    sun.name = "FDirect02";
    sun.kind = 2;
    sun.direction = Vec3(x, y, z);
    lit.lights = {sun};
    static SceneData* lights = nullptr;
    if (lights) SceneData_Release(lights);
    delete lights;
    lights = Load(lit);
    Lights_Setup(lights, 0, 1, SceneData_Lights(lights), nullptr, kSceneFrames);
  }
  const float* Pair(int mesh, int vertex, int set) {
    const Mesh* m = Mesh_GetRecord(mesh);
    return reinterpret_cast<const float*>(m->vertexData + vertex * Geometry_VertexStride(m->setCount) +
                                          MESH_VERTEX_SETS + 2 * set);
  }
  static int Enc(float c) { return int(c * 127.5f + 127.5f); }
  // The dot-product stage: both colours read as signed vectors.
  static float Dot3(DWORD colour, const int* texel) {
    float sum = 0.0f;
    for (int k = 0; k < 3; k++)
      sum += (float((colour >> (16 - 8 * k)) & 0xFF) / 127.5f - 1.0f) * (texel[k] / 127.5f - 1.0f);
    return sum;
  }
  DWORD Colour(int mesh, int vertex) {
    const Mesh* m = Mesh_GetRecord(mesh);
    return m->vertexData[vertex * Geometry_VertexStride(m->setCount) + MESH_VERTEX_COLOUR];
  }
};

TEST_F(GeometryTest, SlotMapSetCountAndVertexLayout) {
  struct Case {
    std::vector<int> slots;
    int sets;
    std::vector<int> map;  // slots 0-11
  };
  const Case cases[] = {
      {{1}, 3, {-1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {{1, 3, 5, 7, 8}, 5, {-1, 0, -1, 1, -1, 2, -1, 3, 4, -1, -1, -1}},
      {{0, 1, 2, 3, 5, 7}, 6, {0, 1, 2, 3, -1, 4, -1, 5, -1, -1, -1, -1}},
      // More than seven sets: the first seven in slot order are kept.
      {{0, 1, 2, 3, 5, 7, 8, 9}, 7, {0, 1, 2, 3, -1, 4, -1, 5, 6, -1, -1, -1}},
      {{}, 3, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) Add(Quad("Mesh", 0, c.slots));
  Build();
  for (int i = 0; i < 5; i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const Mesh* m = Mesh_GetRecord(i);
    EXPECT_EQ(c.sets, m->setCount);
    EXPECT_EQ(7 + 2 * c.sets, Geometry_VertexStride(m->setCount));
    EXPECT_EQ(c.map, std::vector<int>(m->MeshSlotMap, m->MeshSlotMap + MESH_SLOTS));
    for (int v = 0; v < 4; v++) {
      const float* w = reinterpret_cast<const float*>(m->vertexData + v * (7 + 2 * c.sets));
      EXPECT_EQ(0, memcmp(w, m->positions + 3 * v, 12));
      EXPECT_EQ(0, memcmp(w + 3, m->normals + 3 * v, 12));
      EXPECT_EQ(0xFFFFFFFFu, Colour(i, v));
      for (int s = 0; s < MESH_SLOTS; s++) {
        if (c.map[size_t(s)] < 0 || s == 8) continue;
        EXPECT_FLOAT_EQ(10.0f * s + (v & 1), Pair(i, v, c.map[size_t(s)])[0]) << s;
      }
      // Pairs past the mesh's own sets are (0, 0).
      for (int set = int(c.slots.size()); set < c.sets; set++) {
        EXPECT_EQ(0.0f, Pair(i, v, set)[0]);
        EXPECT_EQ(0.0f, Pair(i, v, set)[1]);
      }
    }
  }
  EXPECT_EQ(-1, Mesh_GetSlotSet(0, 12));
  EXPECT_EQ(4, Mesh_GetSlotSet(1, 8));
}

TEST_F(GeometryTest, RecordsMaterialsBoxesTracksAndNames) {
  content::SceneModel& s = model;
  Add(Quad("DUMMY_FIRE1_01", -1, {1}));
  Add(Quad("Wall__000", 1, {1}, 5));
  Add(Quad("DUMMY_FIRE200", 1000, {1}));
  MeshData marker = Quad("DUMMY_POOL", 1, {1});
  marker.enabled = 0;
  marker.shadow = 0;
  marker.positions.push_back(Vec3(0, 7, 0));
  marker.normals.push_back(Vec3(0, 1, 0));
  for (int k = 0; k < 12; k++)
    if (!marker.sets[k].empty()) marker.sets[k].insert(marker.sets[k].end(), {0, 0});
  Add(marker);
  s.visibilityTracks.push_back(std::vector<float>(kSceneFrames, 1.0f));
  std::fill(s.visibilityTracks[0].begin() + 10, s.visibilityTracks[0].end(), 0.0f);
  s.meshTrack[1] = 0;
  Build();
  EXPECT_EQ(4, Mesh_Count());
  // Materials outside the table become material 0.
  EXPECT_EQ((std::vector<int>{0, 1, 0, 1}), (std::vector<int>{Mesh_GetMaterial(0), Mesh_GetMaterial(1),
                                                              Mesh_GetMaterial(2), Mesh_GetMaterial(3)}));
  const BOUNDINGBOX* box = Mesh_GetBox(1);
  EXPECT_FLOAT_EQ(5.0f, box->corner[0].x);
  EXPECT_FLOAT_EQ(7.0f, box->corner[7].x);
  EXPECT_FLOAT_EQ(7.0f, Mesh_GetTop(Mesh_GetRecord(3)));
  EXPECT_FLOAT_EQ(6.0f, Mesh_GetPosition(1)->x);
  EXPECT_EQ(0, Mesh_IsEnabled(3));
  EXPECT_EQ(4, Mesh_GetMaxShadowVertexCount());
  static std::vector<int> found;
  found.clear();
  Mesh_ForEachWithPrefix("DUMMY_FIRE", [](int i) { found.push_back(i); });
  EXPECT_EQ((std::vector<int>{0, 2}), found);
  EXPECT_STREQ("Wall__000", Mesh_GetName(1));
  // The visibility track drives the mesh from the clock.
  GoToFrame(5);
  EXPECT_EQ(0, Mesh_IsSkipped(1));
  GoToFrame(20);
  EXPECT_EQ(0.0f, Mesh_GetVisibility(1));
  EXPECT_EQ(1, Mesh_IsSkipped(1));
  Mesh_SetDrawnByScene(0, 0);
  EXPECT_EQ(0, Mesh_IsEnabled(0));
}

TEST_F(GeometryTest, SpinningMeshesTurnAboutTheirPivot) {
  Add(Quad("ROTY_1.5_Zorurazi", 0, {1}));
  Add(Quad("ROTQ_2_Thing", 0, {1}));
  Add(Quad("ROTZ_", 0, {1}));
  Add(Quad("Plain", 0, {1}));
  Build();
  const Mesh* m = Mesh_GetRecord(0);
  EXPECT_EQ(1, m->spinAxis);
  EXPECT_FLOAT_EQ(1.5f, m->spinSpeed);
  EXPECT_FLOAT_EQ(1.5f, m->spinAngle);
  EXPECT_EQ(MESH_SPIN_NONE, Mesh_GetRecord(1)->spinAxis);
  EXPECT_EQ(2, Mesh_GetRecord(2)->spinAxis);
  EXPECT_EQ(0.0f, Mesh_GetRecord(2)->spinSpeed);
  EXPECT_EQ(MESH_SPIN_NONE, Mesh_GetRecord(3)->spinAxis);
  // 30 frames per second: one update of one frame adds 1.5 degrees.
  for (int i = 0; i < 59; i++) Geometry_Update();
  EXPECT_NEAR(90.0f, m->spinAngle, 1e-3f);
  // At 90 degrees about y the pivot stays and the corner (0, 0, 0), one
  // unit left of the pivot (1, 1, 0), goes to (1, 0, 1).
  const D3DMATRIX& r = m->spinMatrix;
  EXPECT_NEAR(1.0f, 1 * r._11 + 1 * r._21 + r._41, 1e-4f);
  EXPECT_NEAR(0.0f, 1 * r._13 + 1 * r._23 + r._43, 1e-4f);
  EXPECT_NEAR(1.0f, r._41, 1e-4f);
  EXPECT_NEAR(0.0f, r._42, 1e-4f);
  EXPECT_NEAR(1.0f, r._43, 1e-4f);
  // Drawing sets the spin matrix only around its own draw.
  ASSERT_EQ(1, Geometry_UploadVertices(0));
  ASSERT_EQ(1, Geometry_UploadVertices(3));
  Geometry_DrawMesh(&device, 0);
  Geometry_DrawMesh(&device, 3);
  ASSERT_EQ(2u, device.draws.size());
  EXPECT_EQ(0, memcmp(&r, &device.draws[0].world, sizeof r));
  EXPECT_FLOAT_EQ(1.0f, device.draws[1].world._11);
  EXPECT_FLOAT_EQ(0.0f, device.draws[1].world._41);
  EXPECT_EQ(4u, device.draws[1].start);
  EXPECT_EQ(4u, device.draws[1].vertices);
  EXPECT_EQ(6u, device.draws[1].indices);
}

TEST_F(GeometryTest, BumpColoursHoldTheTangentSpaceLightAndChangeOnlyWithTheLight) {
  MeshData floor = Quad("Floor", 0, {1, 8});
  floor.normals.assign(4, Vec3(0, 1, 0));
  floor.positions = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
  Add(floor);
  Build();
  const Mesh* m = Mesh_GetRecord(0);
  ASSERT_NE(nullptr, m->tangents);
  for (int v = 0; v < 4; v++) {
    D3DVECTOR n = {0, 1, 0};
    EXPECT_NEAR(1.0f, D3DTVectorDot(&m->binormals[v], &m->binormals[v]), 1e-4f);
    EXPECT_NEAR(1.0f, D3DTVectorDot(&m->tangents[v], &m->tangents[v]), 1e-4f);
    EXPECT_NEAR(0.0f, D3DTVectorDot(&m->binormals[v], &n), 1e-4f);
    EXPECT_NEAR(0.0f, D3DTVectorDot(&m->tangents[v], &n), 1e-4f);
  }
  // Light straight down: the normal's byte is full, the others middle.
  Sun(0, -1, 0);
  Geometry_Update();
  for (int v = 0; v < 4; v++) {
    EXPECT_EQ(255u, (Colour(0, v) >> 8) & 0xFF) << v;
    EXPECT_EQ(0u, Colour(0, v) >> 24);
    EXPECT_NEAR(127, int((Colour(0, v) >> 16) & 0xFF), 1);
  }
  // The same light again computes nothing; another light does.
  Mesh_GetRecord(0)->vertexData[MESH_VERTEX_COLOUR] = 0x12345678u;
  Geometry_Update();
  EXPECT_EQ(0x12345678u, Colour(0, 0));
  Sun(1, 0, 0);
  Geometry_Update();
  EXPECT_NEAR(127, int((Colour(0, 0) >> 8) & 0xFF), 1);
  EXPECT_TRUE(((Colour(0, 0) >> 16) & 0xFF) <= 1 || ((Colour(0, 0) >> 16) & 0xFF) >= 254 ||
              (Colour(0, 0) & 0xFF) <= 1 || (Colour(0, 0) & 0xFF) >= 254)
      << std::hex << Colour(0, 0);
}

TEST_F(GeometryTest, TangentFramesFollowTheBumpCoordinatesInEveryCase) {
  // A floor with s along x and t along z: whichever corners of the first
  // triangle of vertex 0 share s, the binormal runs along x and the tangent
  // along z. Shifting s must not turn the frame round, also when the
  // first corner sits at s = 0.
  struct Case {
    const char* what;
    std::vector<uint16_t> indices;
  };
  const Case cases[] = {
      {"s differs at every corner", {0, 2, 1, 0, 3, 2}},
      {"first and last corner share s", {0, 1, 3, 1, 2, 3}},
      {"first two corners share s", {0, 3, 1, 1, 3, 2}},
  };
  for (float offset : {0.0f, 0.5f, 3.0f})
    for (const Case& c : cases) {
      MeshData floor = Quad("Floor", 0, {1, 8});
      floor.normals.assign(4, Vec3(0, 1, 0));
      floor.positions = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
      floor.indices = c.indices;
      for (int v = 0; v < 4; v++) floor.sets[8][size_t(2 * v)] += offset;
      Add(floor);
    }
  Build();
  for (int i = 0; i < 9; i++) {
    const Mesh* m = Mesh_GetRecord(i);
    const Case& c = cases[i % 3];
    SCOPED_TRACE(std::string(c.what) + " at offset " + std::to_string(i / 3));
    EXPECT_NEAR(1.0f, std::fabs(m->binormals[0].x), 1e-5f);
    EXPECT_NEAR(1.0f, std::fabs(m->tangents[0].z), 1e-5f);
    const Mesh* unshifted = Mesh_GetRecord(i % 3);
    EXPECT_EQ(unshifted->binormals[0].x > 0, m->binormals[0].x > 0);
    EXPECT_EQ(unshifted->tangents[0].z > 0, m->tangents[0].z > 0);
  }
}

// The tangent frame is the surface's bump-map axes in the world: the
// binormal runs where s grows (the map's right), the tangent where t falls
// (the map's top). Two mappings of opposite handedness on a floor and one
// on a wall.
TEST_F(GeometryTest, TangentFramesPointAlongTheBumpMapsRightAndTop) {
  struct Case {
    const char* what;
    std::vector<Vec3> positions;
    Vec3 normal;
    std::vector<float> st;  // (s, t) per corner
    D3DVECTOR right, top;
  };
  const std::vector<Vec3> floor = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
  const Case cases[] = {
      {"floor, s along x, t along z", floor, {0, 1, 0}, {0, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 0}, {0, 0, -1}},
      {"floor, s along z, t along x", floor, {0, 1, 0}, {0, 0, 0, 1, 1, 1, 1, 0}, {0, 0, 1}, {-1, 0, 0}},
      {"wall, s along -x, t down", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {0, 0, -1},
       {1, 1, 0, 1, 0, 0, 1, 0}, {-1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    MeshData m = Quad("Bumped", 0, {1, 8});
    m.positions = c.positions;
    m.normals.assign(4, c.normal);
    m.sets[8] = c.st;
    Add(m);
  }
  Build();
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(cases[i].what);
    const Mesh* m = Mesh_GetRecord(i);
    for (int v = 0; v < 4; v++) {
      EXPECT_NEAR(1.0f, D3DTVectorDot(&m->binormals[v], &cases[i].right), 1e-4f) << v;
      EXPECT_NEAR(1.0f, D3DTVectorDot(&m->tangents[v], &cases[i].top), 1e-4f) << v;
    }
  }
}

// A bump texel facing one side of the map, lit through the colour as the
// dot-product stage does: bright when the light sits on that side, dark
// when it sits opposite, for the map's right and top and both mappings.
TEST_F(GeometryTest, BumpColourLightsTheTexelsFacingTheLight) {
  MeshData a = Quad("Floor", 0, {1, 8});
  a.positions = {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}};
  a.normals.assign(4, Vec3(0, 1, 0));
  MeshData b = a;
  b.sets[8] = {0, 0, 0, 1, 1, 1, 1, 0};  // s along z, t along x
  Add(a);
  Add(b);
  Build();
  // Texels as the normal map encodes them (red: right, green: out of the
  // surface, blue: top), leaning 37 degrees.
  const int facingRight[3] = {Enc(0.6f), Enc(0.8f), Enc(0.0f)};
  const int facingTop[3] = {Enc(0.0f), Enc(0.8f), Enc(0.6f)};
  struct Case {
    int mesh;
    const int* texel;
    Vec3 side;  // where, in the world, the texel faces
  };
  const Case cases[] = {{0, facingRight, {1, 0, 0}}, {0, facingTop, {0, 0, -1}},
                        {1, facingRight, {0, 0, 1}}, {1, facingTop, {-1, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mesh " << c.mesh << " side " << c.side.x << c.side.y << c.side.z);
    // The sun shines from above that side, then from above the opposite.
    Sun(-0.6f * c.side.x, -0.8f, -0.6f * c.side.z);
    Geometry_Update();
    EXPECT_GT(Dot3(Colour(c.mesh, 0), c.texel), 0.95f);
    Sun(0.6f * c.side.x, -0.8f, 0.6f * c.side.z);
    Geometry_Update();
    EXPECT_LT(Dot3(Colour(c.mesh, 0), c.texel), 0.5f);
  }
}

TEST_F(GeometryTest, EnvironmentCoordinatesReflectTheEye) {
  Add(Quad("Mirror", 0, {1, 9}));
  Build();
  int set = Mesh_GetSlotSet(0, 9);
  // Eye straight in front of vertex 0: the reflection points back at it.
  LookFrom(0, 0, -10);
  Geometry_Update();
  EXPECT_NEAR(0.5f, Pair(0, 0, set)[0], 1e-5f);
  EXPECT_NEAR(0.5f, Pair(0, 0, set)[1], 1e-5f);
  // Eye along (0.6, 0, -0.8) from vertex 0: the reflection is (0.6, 0, 0.8).
  LookFrom(6, 0, -8, -0.6f, 0.8f);
  Geometry_Update();
  EXPECT_NEAR(0.8f, Pair(0, 0, set)[0], 1e-5f);
  EXPECT_NEAR(0.5f, Pair(0, 0, set)[1], 1e-5f);
  // Eye above and in front, along (0, 0.8, -0.6): the reflection rises,
  // (0, 0.8, 0.6), towards the map's top.
  LookFrom(0, 8, -6);
  Camera_SetDirection(0, 0, -0.8f, 0.6f);
  Camera_SetUp(0, 0, 0.6f, 0.8f);
  Camera_Update(nullptr);
  Geometry_Update();
  EXPECT_NEAR(0.5f, Pair(0, 0, set)[0], 1e-5f);
  EXPECT_NEAR(0.1f, Pair(0, 0, set)[1], 1e-5f);
  // Other sets are left alone.
  EXPECT_FLOAT_EQ(10.0f, Pair(0, 0, Mesh_GetSlotSet(0, 1))[0]);
}

TEST_F(GeometryTest, EnvironmentCoordinatesReflectAboutATiltedNormal) {
  MeshData mirror = Quad("Mirror", 0, {1, 9});
  mirror.normals.assign(4, Vec3(0.36f, 0.48f, -0.8f));
  Add(mirror);
  Build();
  int set = Mesh_GetSlotSet(0, 9);
  struct Case {
    float x, y, z, dx, dz;  // the eye and where it looks
    float u, v;             // (R.x + 1) / 2, (1 - R.y) / 2 of vertex 0's reflection
  } cases[] = {
      {0, 0, -10, 0, 1, 0.212f, 0.884f},       // E (0, 0, -1): R (-0.576, -0.768, 0.28)
      {6, 0, -8, -0.6f, 0.8f, 0.4918f, 0.9109f},  // E (0.6, 0, -0.8): R (-0.016, -0.822, 0.57)
      {0, 1, -10, 0, 1, 0.1962f, 0.8553f},     // E (0, 1, -10) / |E|
  };
  for (const Case& c : cases) {
    LookFrom(c.x, c.y, c.z, c.dx, c.dz);
    Geometry_Update();
    EXPECT_NEAR(c.u, Pair(0, 0, set)[0], 1e-4f) << c.x << " " << c.y;
    EXPECT_NEAR(c.v, Pair(0, 0, set)[1], 1e-4f) << c.x << " " << c.y;
  }
}

// Environment coordinates are worked out several vertices at a time where
// a mesh has enough of them: a vertex's coordinates must not depend on where
// in the mesh it stands, to the bit, spinning or not, and an eye standing on
// a vertex gives the map's centre there.
TEST_F(GeometryTest, EnvironmentCoordinatesDoNotDependOnAVertexsPlaceInTheMesh) {
  // Uneven values, so that any change in the order of the arithmetic shows.
  Vec3 positions[7] = {{0, 0, -10}}, normals[7] = {{0, 0, -1}};
  unsigned seed = 12345;
  auto next = [&seed](float lo, float hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + (hi - lo) * float((seed >> 8) & 0xFFFF) / 65535.0f;
  };
  for (int v = 1; v < 7; v++) {
    positions[v] = Vec3(next(-3, 3), next(-3, 3), next(1, 6));
    normals[v] = Vec3(next(-1, 1), next(-1, 1), next(-1, 0));
  }
  const int kShift = 3;  // vertex v of the first mesh is vertex (v + 3) % 7 of the second
  for (const char* name : {"Mirror", "ROTX_1.5_Mirror", "ROTY_1.5_Mirror", "ROTZ_1.5_Mirror"}) {
    SCOPED_TRACE(name);
    model = EmptyModel();
    for (int shift : {0, kShift}) {
      MeshData m = Quad(name, 0, {1, 9});
      m.positions.assign(7, Vec3());
      m.normals.assign(7, Vec3());
      m.sets[1].assign(14, 0.0f);
      m.sets[9].assign(14, 0.0f);
      for (int v = 0; v < 7; v++) {
        m.positions[(v + shift) % 7] = positions[v];
        m.normals[(v + shift) % 7] = normals[v];
      }
      m.indices = {0, 1, 2, 2, 3, 4, 4, 5, 6};
      Add(m);
    }
    Build();
    LookFrom(0, 0, -10);
    Geometry_Update();
    Geometry_Update();
    const int first = Mesh_Count() - 2, second = first + 1;  // after the model's own meshes
    if (name[0] == 'R') {
      ASSERT_NE(0.0f, Mesh_GetRecord(first)->spinAngle);
    }
    int set = Mesh_GetSlotSet(first, 9);
    for (int v = 0; v < 7; v++) {
      const float* a = Pair(first, v, set);
      const float* b = Pair(second, (v + kShift) % 7, set);
      EXPECT_EQ(0, memcmp(a, b, 2 * sizeof(float))) << "vertex " << v << ": " << a[0] << ", " << a[1] << " against "
                                                      << b[0] << ", " << b[1];
    }
    EXPECT_EQ(0.5f, Pair(first, 0, set)[0]);
    EXPECT_EQ(0.5f, Pair(first, 0, set)[1]);
    Geometry_ReleaseMeshData();
    Geometry_Release();
    SceneData_Release(scene);
    delete scene;
    scene = nullptr;
  }
}

TEST_F(GeometryTest, ScrollingCullingAndVisibilityDecideWhatIsUpdated) {
  const float rates[2] = {0.0f, 0.3f};
  Materials_SetLayerScroll(1, 5, rates);
  Add(Quad("Seen", 1, {1, 5, 9}));
  Add(Quad("Behind", 1, {1, 5, 9}));
  Add(Quad("Hidden", 1, {1, 5, 9}));
  Add(Quad("NoLightMap", 1, {1, 9}));
  model.meshes[1].positions = {{0, 0, -30}, {2, 0, -30}, {2, 2, -30}, {0, 2, -30}};
  model.meshes[2].visibility = 0.0f;
  Build();
  for (int i = 0; i < 30; i++) Geometry_Update();
  const float expected = 10.0f * 5 + 0.3f;  // v of vertex 0 after one second
  EXPECT_NEAR(expected, Pair(0, 0, Mesh_GetSlotSet(0, 5))[1], 1e-4f);
  EXPECT_NEAR(expected, Pair(1, 0, Mesh_GetSlotSet(1, 5))[1], 1e-4f) << "culled meshes still scroll";
  EXPECT_FLOAT_EQ(50.0f, Pair(2, 0, Mesh_GetSlotSet(2, 5))[1]) << "hidden meshes do not";
  EXPECT_FLOAT_EQ(10.0f, Pair(0, 0, Mesh_GetSlotSet(0, 1))[1]) << "other layers stay";
  EXPECT_FLOAT_EQ(10.0f, Pair(3, 0, Mesh_GetSlotSet(3, 1))[1]);
  EXPECT_EQ(0, Mesh_IsCulled(0));
  EXPECT_EQ(1, Mesh_IsCulled(1));
  EXPECT_EQ(1, Mesh_IsSkipped(1));
  EXPECT_EQ(0, Mesh_IsCulled(2)) << "hidden meshes are not tested";
  // Environment coordinates: computed for the seen mesh only.
  EXPECT_NE(90.0f, Pair(0, 0, Mesh_GetSlotSet(0, 9))[0]);
  EXPECT_FLOAT_EQ(90.0f, Pair(1, 0, Mesh_GetSlotSet(1, 9))[0]);
}

// Enabled, shown and culled are kept per mesh: each setter changes its own
// mesh and its own state only, whatever the others hold, and the update
// sets culled on the mesh it tested.
TEST_F(GeometryTest, EachMeshKeepsItsOwnEnabledShownAndCulledState) {
  for (const char* name : {"A", "B", "C", "D"}) Add(Quad(name, 1, {1}));
  model.meshes[1].enabled = 0;
  model.meshes[2].visibility = 0.25f;
  model.meshes[3].enabled = 2;  // only 1 enables
  Build();
  struct State {
    int enabled, culled;
    float visibility;
  } want[4] = {{1, 0, 1.0f}, {0, 0, 1.0f}, {1, 0, 0.25f}, {0, 0, 1.0f}};
  auto check = [&](const char* step) {
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(std::string(step) + ", mesh " + std::to_string(i));
      EXPECT_EQ(want[i].enabled, Mesh_IsEnabled(i));
      EXPECT_EQ(want[i].culled, Mesh_IsCulled(i));
      EXPECT_EQ(want[i].visibility, Mesh_GetVisibility(i));
      EXPECT_EQ(want[i].visibility != 1.0f || want[i].culled, Mesh_IsSkipped(i));
    }
  };
  check("built");
  const struct {
    const char* step;
    int mesh, enabled, culled;
    float visibility;
  } steps[] = {
      {"cull A", 0, -1, 1, -1}, {"disable A", 0, 0, -1, -1}, {"uncull A", 0, -1, 0, -1},
      {"enable B", 1, 1, -1, -1}, {"cull B", 1, -1, 1, -1}, {"show C", 2, -1, -1, 1.0f},
      {"enable A", 0, 1, -1, -1}, {"hide D", 3, -1, -1, 0.0f}, {"uncull B", 1, -1, 0, -1},
  };
  for (const auto& c : steps) {
    if (c.enabled >= 0) Mesh_SetDrawnByScene(c.mesh, c.enabled), want[c.mesh].enabled = c.enabled;
    if (c.culled >= 0) Mesh_SetCulled(c.mesh, c.culled), want[c.mesh].culled = c.culled;
    if (c.visibility >= 0) Mesh_SetVisibility(c.mesh, c.visibility), want[c.mesh].visibility = c.visibility;
    check(c.step);
  }
  for (int outside : {-1, 4}) {
    Mesh_SetCulled(outside, 1), Mesh_SetDrawnByScene(outside, 1), Mesh_SetVisibility(outside, 1.0f);
    EXPECT_EQ(0, Mesh_IsEnabled(outside));
    EXPECT_EQ(0, Mesh_IsCulled(outside));
    EXPECT_EQ(1, Mesh_IsSkipped(outside));
  }
  check("outside meshes left alone");
  // The update tests the shown meshes only (A, B, C), from the front and
  // from behind; the hidden D keeps its flag.
  Mesh_SetCulled(1, 1), Mesh_SetCulled(3, 1);
  want[1].culled = want[3].culled = 1;
  Geometry_Update();
  want[1].culled = 0;
  check("updated from the front");
  LookFrom(0, 1, 10, 0, 1);
  Geometry_Update();
  want[0].culled = want[1].culled = want[2].culled = 1;
  check("updated from behind");
}

// 13 vertices from `from` to `to` with coordinates of their own in sets 1
// and 5 (the same for every mesh made here).
MeshData Strip(const char* name, Vec3 from, Vec3 to) {
  MeshData m;
  m.name = name;
  m.material = 1;
  for (int v = 0; v < 13; v++) {
    float f = v / 12.0f;
    m.positions.push_back(Vec3(from.x + f * (to.x - from.x), from.y + f * (to.y - from.y), from.z + f * (to.z - from.z)));
    m.normals.push_back(Vec3(0, 0, -1));
    m.sets[1].insert(m.sets[1].end(), {0.1f * v - 3.3f, 7.7f / (v + 1)});
    m.sets[5].insert(m.sets[5].end(), {1e3f + 0.37f * v, -0.01f * v});
  }
  for (int v = 0; v + 2 < 13; v++) m.indices.insert(m.indices.end(), {uint16_t(v), uint16_t(v + 1), uint16_t(v + 2)});
  return m;
}

LONGLONG stepCounter = 0;
BOOL MicrosecondFrequency(LARGE_INTEGER* value) {
  value->QuadPart = 1000000;
  return TRUE;
}
BOOL SteppedCounter(LARGE_INTEGER* value) {
  value->QuadPart = stepCounter;
  return TRUE;
}

// A mesh out of view for a while (longer than the frame-time log, and
// hidden meanwhile too) ends with the coordinates of one scrolled at every
// frame, to the bit, under frame times that vary; and both with those of
// adding each frame's rate x time to the coordinates it started with.
TEST_F(GeometryTest, ScrollingOutOfViewCatchesUpExactly) {
  const float slow[2] = {0.37f, -0.123f}, fast[2] = {-1.7f, 0.0031f};
  Materials_SetLayerScroll(1, 5, slow);
  Materials_SetLayerScroll(1, 1, fast);
  Add(Strip("AroundTheEye", Vec3(-100, -100, -100), Vec3(100, 100, 100)));
  Add(Strip("InFront", Vec3(0, 0, 0), Vec3(2, 2, 0)));
  Build();
  stepCounter = 0;
  FrameTimer_SetFixedStep(0);
  FrameTimer_SetCounter(MicrosecondFrequency, SteppedCounter);
  FrameTimer_Init();
  auto away = [](int f) { return (f >= 20 && f < 40) || (f >= 100 && f < 400) || (f >= 500 && f < 530); };
  const int sets[2] = {Mesh_GetSlotSet(0, 1), Mesh_GetSlotSet(0, 5)};
  const float* rates[2] = {fast, slow};
  float expected[2][13][2];
  for (int k = 0; k < 2; k++)
    for (int v = 0; v < 13; v++)
      for (int c = 0; c < 2; c++) expected[k][v][c] = Pair(0, v, sets[k])[c];
  for (int f = 0; f < 600; f++) {
    stepCounter += 20000 + (f * 7919) % 13000;
    FrameTimer_Update();
    LookFrom(0, 1, -10, 0, away(f) ? -1.0f : 1.0f);
    const float shown = f >= 510 && f < 520 ? 0.0f : 1.0f;
    Mesh_SetVisibility(0, shown), Mesh_SetVisibility(1, shown);
    Geometry_Update();
    const float dt = float(FrameTimer_FrameTime());
    for (int k = 0; k < 2 && shown == 1.0f; k++)
      for (int v = 0; v < 13; v++)
        for (int c = 0; c < 2; c++) expected[k][v][c] += rates[k][c] * dt;
    if (f == 200) {
      ASSERT_EQ(1, Mesh_IsSkipped(1)) << "out of view";
      ASSERT_EQ(0, Mesh_IsSkipped(0));
    }
  }
  for (int k = 0; k < 2; k++)
    for (int v = 0; v < 13; v++)
      for (int c = 0; c < 2; c++) {
        EXPECT_EQ(expected[k][v][c], Pair(0, v, sets[k])[c]) << sets[k] << " " << v << " " << c;
        EXPECT_EQ(Pair(0, v, sets[k])[c], Pair(1, v, sets[k])[c]) << sets[k] << " " << v << " " << c;
      }
  EXPECT_NE(1e3f, Pair(1, 0, Mesh_GetSlotSet(1, 5))[0]);
}

TEST(GeometryHelpers, YawAngleAndTurnsAboutY) {
  struct Yaw {
    float dx, dz, angle;
  };
  // The angle of the horizontal direction from the second point to the
  // first, measured from +z, negative towards -x; heights play no part.
  const Yaw yaws[] = {{0, 1, 0.0f}, {1, 0, 1.5707963f}, {-1, 0, -1.5707963f},
                      {0, -1, 3.1415927f}, {-2, 2, -0.7853982f}};
  for (const Yaw& y : yaws)
    EXPECT_NEAR(y.angle, Geometry_YawAngle(5 + y.dx, 40, 7 + y.dz, 5, -3, 7), 1e-5f) << y.dx << " " << y.dz;
  D3DVECTOR r;
  Geometry_RotateY(&r, 1, 2, 0, 1.5707963f);
  EXPECT_NEAR(0.0f, r.x, 1e-6f);
  EXPECT_FLOAT_EQ(2.0f, r.y);
  EXPECT_NEAR(-1.0f, r.z, 1e-6f);
  // The yaw of a point turned by a is a, for points off +z.
  Geometry_RotateY(&r, 0, 0, 1, 0.5f);
  EXPECT_NEAR(0.5f, Geometry_YawAngle(r.x, 0, r.z, 0, 0, 0), 1e-5f);
  D3DVECTOR a = {1, 2, 3}, b = {-1, 0.5f, 4};
  Geometry_AddVectors(&r, &a, &b);
  EXPECT_EQ(0.0f, r.x);
  EXPECT_EQ(2.5f, r.y);
  EXPECT_EQ(7.0f, r.z);
}

}  // namespace

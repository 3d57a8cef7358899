// The authored scene in memory: meshes, materials, lights, camera, tracks,
// the textures it names and the light maps baked for it. The scene author
// fills it (scene_author.cpp), the baker adds light maps (scene_bake.cpp),
// the writer turns it into the data file, the event script and the plan
// view (scene_write.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "content/image.h"
#include "content/texgen.h"

namespace content {

const int kSceneFrames = 1750;
const int kCameraKeys = 1751;
const int kSlots = 11;
const int kMeshSets = 12;

// Texture slots in their fixed order.
enum Slot {
  kAmbient, kDiffuse, kSpecular, kShininess, kBumpEnv, kLightMap,
  kOpacity, kDetail, kBump, kEnvironment, kRefraction
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  Vec3() = default;
  Vec3(float a, float b, float c) : x(a), y(b), z(c) {}
  Vec3 operator+(const Vec3& o) const { return Vec3(x + o.x, y + o.y, z + o.z); }
  Vec3 operator-(const Vec3& o) const { return Vec3(x - o.x, y - o.y, z - o.z); }
  Vec3 operator*(float s) const { return Vec3(x * s, y * s, z * s); }
  Vec3 operator-() const { return Vec3(-x, -y, -z); }
};
inline float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
inline Vec3 Normalize(const Vec3& v) {
  float l = Length(v);
  return l > 1e-12f ? v * (1.0f / l) : Vec3(0, 1, 0);
}

struct Box3 {
  Vec3 lo, hi;
};

// How a light-mapped surface finds its texel: a planar projection shared by
// every mesh of a group, or one cell of a cylinder atlas per mesh.
enum class BakeKind { Planar, Cylinder, Tiled };

struct BakeGroup {
  std::string texture;  // file name the materials use, e.g. "a0084.bmp"
  BakeKind kind = BakeKind::Planar;
  int size = 128;
  Vec3 origin, axisU, axisV, normal;  // Planar: P = origin + s*axisU + t*axisV
  int cells = 1;                      // Cylinder: cells per side of the atlas
  bool outdoor = false;               // lit by the sun and the sky as well
};

struct CylinderCell {
  Vec3 centre;  // bottom centre
  float radius = 1, height = 1;
};

struct MeshData {
  std::string name;
  int material = -1;
  Vec3 pivot;
  int shadow = 1;
  float visibility = 1.0f;
  int enabled = 1;
  int exporterFlags = 0x107;
  std::vector<Vec3> positions, normals;
  std::vector<float> baseUv;             // surface coordinates in world units
  std::vector<float> around;             // lathe vertices: fraction of the turn, else -1
  std::vector<float> sets[kMeshSets];    // filled by the finisher
  std::vector<uint16_t> indices;
  int object = -1;        // owning object (shared visibility track)
  int cell = -1;          // cylinder atlas cell
};

struct MaterialData {
  std::string name;
  std::string textures[kSlots];
  uint32_t ambient = 0xFF404040, diffuse = 0xFFB0B0B0, specular = 0xFF202020;
  float tile = 40.0f;      // world units per texture repeat
  float detailTile = 8.0f;
  int bake = -1;           // bake group of the light map, -1 none
  float layerTile = 120.0f;  // Tiled light-map layers: world units per repeat
};

struct LightData {
  std::string name;
  int kind = 0;
  Vec3 position, direction = Vec3(0, -1, 0), colour = Vec3(1, 1, 1);
  float spotInner = 0, spotOuter = 0, range = -1;
  float attenuation[3] = {1, 0, 0};
  float enabled = 0;
  bool baked = false;  // contributes to the light maps
  int priority = 0;    // who stays on when too many lights want to be
  std::vector<std::pair<int, int>> windows;  // frames [first, last) it wants to be on
  std::vector<float> positionTrack, directionTrack, colourTrack, enableTrack;
};

struct CameraData {
  std::string name;
  float fieldOfView = 0.785398f, nearPlane = 0.5f, farPlane = 10000.0f;
  std::vector<float> position, direction, up;  // kCameraKeys * 3 each
};

struct FlightSection {
  std::string name;
  int first, last;
};

// An exported object: its sub-meshes share the name stem and one
// visibility track.
struct ObjectInfo {
  std::string name;
  int zone = 0;
  float viewRange = 1e9f;
  int subCount = 0;
  int forcedFirst = -1, forcedLast = -1;  // shown only in these frames
  bool tracked = true;
};

struct SceneModel {
  std::vector<ObjectInfo> objects;
  std::vector<MeshData> meshes;
  std::vector<MaterialData> materials;
  std::vector<LightData> lights;
  CameraData camera;
  std::vector<std::vector<float>> visibilityTracks;
  std::vector<int> meshTrack;  // per mesh: visibility track index or -1
  std::vector<BakeGroup> bakeGroups;
  std::vector<CylinderCell> cells;
  std::vector<Box3> occluders;  // coarse shadow casters for the baker
  std::map<std::string, TextureRequest> textures;  // painted textures by name
  std::vector<std::pair<std::string, Image>> lightMaps;  // baked images
  std::vector<FlightSection> sections;
  std::vector<std::string> scrollingMaterials;  // light-map scrolls of the script
  uint32_t ambient = 0x000B0B0B;
};

// Scene author: geometry, materials, lights, camera, visibility tracks.
void Scene_Author(SceneModel& scene);
// Assigns every mesh's texture-coordinate sets from its material.
void Scene_FinishMeshes(SceneModel& scene);
// Bakes the light maps of every bake group (fills scene.lightMaps).
void Scene_BakeLightMaps(SceneModel& scene);
// The data file bytes.
std::vector<uint8_t> Scene_Serialize(const SceneModel& scene);
// The built-in event script.
std::string Scene_Script(const SceneModel& scene);
// The plan view, top down.
Image Scene_PlanView(const SceneModel& scene, int size);
// A software preview of one frame of the flight, from the written textures.
Image Scene_Preview(const SceneModel& scene, const std::string& outDir, int frame, int width,
                    int height);
// The author works in tenths of a metre; the finished scene is in metres,
// the unit that the effects' own sizes and speeds are written in (a rain
// drop 4 tall falling 8.6 to 40 a second, a bolt 0.1 wide).
const float kMetresPerAuthorUnit = 0.1f;
// Multiplies every length of the scene by factor: positions, pivots, the
// camera path, lights' positions, ranges and attenuation, and the baker's
// boxes. Texture coordinates, directions and light maps stay as they are.
void Scene_ScaleLengths(SceneModel& scene, float factor);
// Everything at once, in order (author, finish, bake, then into metres).
void Scene_Build(SceneModel& scene);

}  // namespace content

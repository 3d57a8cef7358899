// Scene data: the record layout of the authored scene and the loader of the
// data file that carries it.
//
// The file holds a header, the record tables and every array they refer to;
// a reference is a byte offset from the start of the file, 0 meaning none.
// The loader copies the file's bytes into an aligned buffer it owns, checks
// every count, offset, index and array length against the file size, and
// then hands out the records and resolves their references.
//
// Lifecycle:
//   SceneData_Load(bytes, size, data, error, errorSize)  check and take a copy; 1/0
//   SceneData_LoadFile(path, data, error, errorSize)     the same from a file; 1/0
//   SceneData_Release(data)                             free the copy
//   SceneData_Lights/Materials/Meshes/...(data)         record tables
//   SceneData_String/Floats/Indices(data, reference)    resolve a reference
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3dtypes.h"

// ----------------------------------------------------------------------------
// Constants

#define SCENE_FILE_MAGIC 0x4E435353u  // "SSCN" little-endian
#define SCENE_FILE_VERSION 1u
#define SCENE_FRAME_COUNT 1750
#define SCENE_FRAMES_PER_SECOND 30
#define SCENE_TEXTURE_SLOTS 11
#define SCENE_MESH_SETS 12
#define SCENE_MAX_MESH_VERTICES 6000
#define SCENE_RESOURCE_TYPE "SCENE"
#define SCENE_RESOURCE_NAME "SANDVALE.SCN"  // also the file name beside the program

typedef uint32_t SceneRef;  // byte offset into the file; 0 = none

// ----------------------------------------------------------------------------
// Records (little-endian, packed, exactly the sizes the set-up expects)

#pragma pack(push, 1)

struct MeshDesc {
  SceneRef name;
  int32_t vertexCount;
  int32_t triangleCount;
  int32_t reserved0;
  int32_t exporterFlags;
  int32_t material;  // -1: marker without material
  float pivot[3];
  int32_t shadow;
  float visibility;
  int32_t enabled;
  SceneRef positions;
  SceneRef texCoords[SCENE_MESH_SETS];
  SceneRef normals;
  uint32_t reserved1[3];
  SceneRef indices;
  uint32_t reserved2[2];
  uint32_t reserved3[6];
};

struct MeshTrackDesc {
  int32_t keyCount;
  float pivot[3];
  SceneRef reserved;
  SceneRef visibility;
};

struct MaterialDesc {
  SceneRef name;
  SceneRef textures[SCENE_TEXTURE_SLOTS];
  uint32_t reserved;
  D3DCOLOR ambient;
  D3DCOLOR diffuse;
  D3DCOLOR specular;
  float exporter0;
  float exporter1;
  float exporter2;
  int32_t exporter3;
};

struct LightDesc {
  SceneRef name;
  int32_t kind;  // 0 point, 1 spot, 2 directional
  float position[3];
  float direction[3];
  float colour[3];
  float exporter;
  float spotInner;
  float spotOuter;
  float range;
  float attenuation[3];
  int32_t shadow;
  float enabled;
};

struct LightTrackDesc {
  SceneRef position;
  SceneRef direction;
  SceneRef colour;
  SceneRef enable;
};

struct CameraDesc {
  SceneRef name;
  float position[3];
  float direction[3];
  float up[3];
  float fieldOfView;
  float nearPlane;
  float farPlane;
};

struct CameraTrackDesc {
  int32_t keyCount;
  SceneRef position;
  SceneRef direction;
  SceneRef up;
  SceneRef fieldOfView;
  SceneRef farPlane;
};

// File header: counts and the offsets of the record tables.
struct SceneFileHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t fileSize;
  int32_t frameCount;
  D3DCOLOR ambient;
  int32_t lightCount;
  SceneRef lights;
  SceneRef lightTracks;
  int32_t materialCount;
  SceneRef materials;
  int32_t meshCount;
  SceneRef meshes;
  SceneRef meshTracks;
  int32_t cameraCount;
  SceneRef cameras;
  SceneRef cameraTracks;
};

#pragma pack(pop)

static_assert(sizeof(MeshDesc) == 152, "MeshDesc layout");
static_assert(offsetof(MeshDesc, material) == 20, "MeshDesc material");
static_assert(offsetof(MeshDesc, pivot) == 24, "MeshDesc pivot");
static_assert(offsetof(MeshDesc, shadow) == 36, "MeshDesc shadow");
static_assert(offsetof(MeshDesc, visibility) == 40, "MeshDesc visibility");
static_assert(offsetof(MeshDesc, enabled) == 44, "MeshDesc enabled");
static_assert(offsetof(MeshDesc, positions) == 48, "MeshDesc positions");
static_assert(offsetof(MeshDesc, texCoords) == 52, "MeshDesc texture sets");
static_assert(offsetof(MeshDesc, normals) == 100, "MeshDesc normals");
static_assert(offsetof(MeshDesc, indices) == 116, "MeshDesc indices");
static_assert(offsetof(MeshDesc, reserved3) == 128, "MeshDesc tail");
static_assert(sizeof(MeshTrackDesc) == 24, "MeshTrackDesc layout");
static_assert(offsetof(MeshTrackDesc, visibility) == 20, "MeshTrackDesc visibility");
static_assert(sizeof(MaterialDesc) == 80, "MaterialDesc layout");
static_assert(offsetof(MaterialDesc, textures) == 4, "MaterialDesc textures");
static_assert(offsetof(MaterialDesc, ambient) == 52, "MaterialDesc ambient");
static_assert(offsetof(MaterialDesc, exporter3) == 76, "MaterialDesc tail");
static_assert(sizeof(LightDesc) == 80, "LightDesc layout");
static_assert(offsetof(LightDesc, colour) == 32, "LightDesc colour");
static_assert(offsetof(LightDesc, spotInner) == 48, "LightDesc spot");
static_assert(offsetof(LightDesc, range) == 56, "LightDesc range");
static_assert(offsetof(LightDesc, attenuation) == 60, "LightDesc attenuation");
static_assert(offsetof(LightDesc, shadow) == 72, "LightDesc shadow");
static_assert(offsetof(LightDesc, enabled) == 76, "LightDesc enabled");
static_assert(sizeof(LightTrackDesc) == 16, "LightTrackDesc layout");
static_assert(sizeof(CameraDesc) == 52, "CameraDesc layout");
static_assert(offsetof(CameraDesc, fieldOfView) == 40, "CameraDesc field of view");
static_assert(offsetof(CameraDesc, farPlane) == 48, "CameraDesc far plane");
static_assert(sizeof(CameraTrackDesc) == 24, "CameraTrackDesc layout");
static_assert(offsetof(CameraTrackDesc, farPlane) == 20, "CameraTrackDesc far plane");
static_assert(sizeof(SceneFileHeader) == 64, "SceneFileHeader layout");

// ----------------------------------------------------------------------------
// Loaded scene

struct SceneData {
  std::vector<uint32_t> words;  // the file, 4-byte aligned
  uint32_t size = 0;            // file size in bytes
  const SceneFileHeader* header = nullptr;
};

// ----------------------------------------------------------------------------
// Functions

// Checks the file and keeps a copy; on failure writes a one-line reason.
int SceneData_Load(const void* bytes, size_t size, SceneData* data, char* error, size_t errorSize);
int SceneData_LoadFile(const char* path, SceneData* data, char* error, size_t errorSize);
void SceneData_Release(SceneData* data);

const LightDesc* SceneData_Lights(const SceneData* data);
const LightTrackDesc* SceneData_LightTracks(const SceneData* data);
const MaterialDesc* SceneData_Materials(const SceneData* data);
const MeshDesc* SceneData_Meshes(const SceneData* data);
const MeshTrackDesc* SceneData_MeshTracks(const SceneData* data);
const CameraDesc* SceneData_Cameras(const SceneData* data);
const CameraTrackDesc* SceneData_CameraTracks(const SceneData* data);

// Resolve references checked by the loader; a null reference gives null.
const char* SceneData_String(const SceneData* data, SceneRef reference);
const float* SceneData_Floats(const SceneData* data, SceneRef reference);
const uint16_t* SceneData_Indices(const SceneData* data, SceneRef reference);

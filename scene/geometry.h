// Geometry: the scene's meshes. Each mesh description of the scene data
// becomes a Mesh with its vertices interleaved in the device's layout
// (position, normal, diffuse, 3 to 7 coordinate pairs), a bounding box, a
// slot map from texture slots to coordinate sets, a tangent frame for bump
// mapping and a spin matrix. Every frame the update culls the visible
// meshes, scrolls animated layers (a mesh out of view pays its steps when
// it is uploaded or its record is asked for), spins the spinning ones and refreshes
// the bump light vectors and environment coordinates of those that will be
// drawn; the render paths upload a mesh into a ring buffer and draw it.
//
// Lifecycle (per view build): Geometry_Create, Geometry_Setup (after the
// lights and materials), Geometry_PrepareBuffers; every frame
// Geometry_Update after Camera_Update and, per drawn mesh,
// Geometry_UploadVertices then Geometry_DrawMesh; at view destruction
// Geometry_ReleaseMeshData then Geometry_Release.
//
//   Geometry_Create             count zeroed meshes; 1/0
//   Geometry_Setup              builds every mesh from the scene data; 1/0
//   Geometry_PrepareBuffers     every enabled mesh is copied at each draw
//   Geometry_Update             the per-frame mesh work; no allocation
//   Geometry_UploadVertices     copies a mesh into its ring buffer; 1/0
//   Geometry_DrawMesh           the common draw step of every render path
//   Geometry_VertexStride       32-bit words per vertex for a set count
//   Geometry_ReleaseMeshData    frees vertex data and tangent frames
//   Geometry_Release            frees the meshes
//   Geometry_YawAngle / Geometry_RotateY / Geometry_AddVectors   small vector helpers
//   Geometry_ModuleVersion      version line of the module
//   Mesh_...                    queries and changes used by the render paths and effects
#pragma once

#include "platform/d3d.h"
#include "tools/maths.h"

struct SceneData;
struct MeshDesc;
struct MeshTrackDesc;

// ---------------------------------------------------------------- constants

#define MESH_SLOTS 12          // texture slots 0-11 of a mesh description
#define MESH_MIN_SETS 3        // coordinate sets of every vertex, at least
#define MESH_MAX_SETS 7        // and at most
#define MESH_SLOT_BUMP 8       // slot whose coordinates carry the bump map
#define MESH_SLOT_ENVIRONMENT 9
#define MESH_SPIN_NONE 3
#define MESH_VERTEX_COLOUR 6   // word of the diffuse colour in a vertex
#define MESH_VERTEX_SETS 7     // word of the first coordinate pair

// ---------------------------------------------------------------- types

// Fields in the order the per-frame work reads them: the first line holds
// what the update and the draw of a mesh in view read first. Whether a
// mesh is enabled, shown and culled is not in the record but in compact
// arrays of the module (Mesh_IsEnabled, Mesh_GetVisibility, Mesh_IsCulled
// and their setters): the clock, the update and the draw-list walk read
// them for every mesh, and the records only of the meshes drawn.
typedef struct alignas(64) Mesh {
  int drawMaterial;
  DWORD* vertexData; // vertexCount x stride words, owned
  int vertexCount;
  int setCount;      // 3 to 7
  int spinAxis;      // 0 x, 1 y, 2 z, 3 none
  float spinAngle;   // degrees
  float spinSpeed;   // degrees per animation frame
  int isStatic;      // always 0: copied at every draw
  LPDIRECT3DVERTEXBUFFER7 vertexBuffer;  // holds this frame's copy
  int startVertex;
  int triangleCount;
  const WORD* indices;     // triangleCount x 3, scene data
  int MeshSlotMap[MESH_SLOTS];  // coordinate set of each slot, or -1
  BOUNDINGBOX box;
  const char* name;  // the scene data's text, not copied
  int material;      // 0 when the description's index is not a material
  int shadow;
  D3DVECTOR pivot;
  const float* positions;  // vertexCount x 3, scene data
  const float* normals;    // vertexCount x 3, scene data
  D3DVECTOR bumpLight;   // light vector of the stored bump colours
  D3DVECTOR* tangents;   // per vertex, owned; null without bump coordinates
  D3DVECTOR* binormals;
  D3DMATRIX spinMatrix;
} Mesh;

typedef void (*MeshFunction)(int mesh);

// ---------------------------------------------------------------- set-up and teardown

int Geometry_Create(int count);
// Builds the meshes from the description and track tables of scene (count
// as given to Geometry_Create). The d3d argument is not used.
int Geometry_Setup(LPDIRECT3D7 d3d, const SceneData* scene, const MeshDesc* descriptions,
                   const MeshTrackDesc* tracks);
void Geometry_PrepareBuffers(void);
void Geometry_ReleaseMeshData(void);
void Geometry_Release(void);

// ---------------------------------------------------------------- per frame

void Geometry_Update(void);
int Geometry_UploadVertices(int mesh);
// World transform = spin matrix while a spinning mesh is drawn from its
// buffer copy, then identity again.
void Geometry_DrawMesh(LPDIRECT3DDEVICE7 device, int mesh);
int Geometry_VertexStride(int setCount);

// ---------------------------------------------------------------- queries and changes

Mesh* Mesh_GetRecord(int mesh);
int Mesh_Count(void);
int Mesh_GetMaterial(int mesh);
const char* Mesh_GetName(int mesh);
const D3DVECTOR* Mesh_GetPosition(int mesh);
const BOUNDINGBOX* Mesh_GetBox(int mesh);
float Mesh_GetTop(const Mesh* mesh);
int Mesh_GetMaxShadowVertexCount(void);
// Starts loading the record's first line when the mesh is to be drawn,
// for a walk that draws it soon.
void Mesh_Prefetch(int mesh);
int Mesh_IsEnabled(int mesh);  // 1: updated and drawn
int Mesh_IsSkipped(int mesh);  // hidden or culled
// 1: outside the view volume when last tested (the update tests the shown
// meshes; the others keep their flag).
int Mesh_IsCulled(int mesh);
void Mesh_SetCulled(int mesh, int flag);
float Mesh_GetVisibility(int mesh);  // exactly 1.0: shown
void Mesh_SetVisibility(int mesh, float value);  // also the visibility track handler
void Mesh_SetDrawnByScene(int mesh, int flag);
void Mesh_ForEachWithPrefix(const char* prefix, MeshFunction function);
int Mesh_GetSlotSet(int mesh, int slot);

// ---------------------------------------------------------------- vector helpers

float Geometry_YawAngle(float x1, float y1, float z1, float x2, float y2, float z2);
void Geometry_RotateY(D3DVECTOR* out, float x, float y, float z, float angle);
void Geometry_AddVectors(D3DVECTOR* out, const D3DVECTOR* a, const D3DVECTOR* b);

const char* Geometry_ModuleVersion(void);

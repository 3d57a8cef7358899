// Materials: up to eleven texture layers per material (one per slot), an
// ambient colour and two flags. Which slots are filled, together with the
// number of textures the device applies in one pass, decides the material's
// render type: the render path (scene/render.h) that draws all its meshes.
// The type is chosen once, at creation, and logged with a line naming it.
// The module also keeps the 48 draw lists, one per render type, into which
// the mesh set-up files every mesh, and walks them each frame.
//
// Lifecycle: Materials_Init and Materials_Setup at every view creation
// (before the meshes are built, so they can be filed into draw lists);
// scroll rates are set by the event script during the same set-up and only
// read afterwards; Materials_Release at view destruction.
//
//   Materials_Init              remembers device, DirectDraw and options; starts the
//                               texture loader; empties the draw lists; count 0
//   Materials_Setup             builds one material per description, in order; 1/0
//   Materials_Create            builds one material; returns its index (-1 on failure)
//   Materials_SelectRenderType  the render type of a set of filled slots for S stages
//   Materials_FindByName        last material of that exact name (+1 reference); -1
//   Materials_SetLayerScroll    gives a slot U and V scroll rates
//   Materials_HasScrolling      some slot of the material scrolls
//   Materials_IsLayerScrolling  that slot scrolls
//   Materials_GetLayerScroll    that slot's U and V rates
//   Materials_IsValid           0 <= index < count
//   Materials_Count             materials created (-1 before Materials_Init)
//   Materials_Get               the record of an index (null when not valid)
//   Materials_GetSlotSurface    device texture of a slot (null: none or not found)
//   Materials_GetAmbient        the ambient colour
//   Materials_GetFlags          MATERIAL_SCROLLS | MATERIAL_DOUBLE
//   Materials_GetRenderType     the render type chosen at creation
//   Materials_BumpEnabled       1: bump mapping is always on
//   Materials_Free              drops a reference; the last frees name and textures
//   Materials_Release           frees every material, the textures and the draw lists
//   Materials_AddToDrawList     files a mesh by (draw material << 16 | flags & 0xF000)
//   Materials_DrawAll           draws every list, type by type, grouped by key
//   Materials_DrawEveryMesh     the same with the culled and hidden meshes too
//   Materials_GetPathFunctions  the four render-path entries of a material's type
//   Materials_RenderTypeName    "_MT_..." name of a render type (null out of range)
//   Materials_SlotName          "_TT_..." name of a texture slot (null out of range)
//   Materials_ModuleVersion     version line of the module
#pragma once

#include "demo/misc.h"
#include "platform/d3d.h"
#include "platform/ddraw.h"

struct SceneData;

// ---------------------------------------------------------------- constants

#define MATERIAL_SCROLLS 0x1
#define MATERIAL_DOUBLE 0x8000
#define MATERIAL_KEY_FLAGS 0xF000  // flag bits that take part in the draw-list key
#define MATERIAL_NO_TEXTURE (-1)
#define MATERIAL_OPACITY_MARK (-2)

// ---------------------------------------------------------------- types

// Texture slots; the same numbering indexes a mesh's texture-coordinate sets
// and the event script's slot words.
enum TextureSlotId {
  _TT_AMBIENT = 0,      // sky: first cloud layer
  _TT_DIFFUSE = 1,      // base colour
  _TT_SPECULAR = 2,     // specular map (sky: horizon alpha)
  _TT_SHININESS = 3,    // sky: cloud alpha
  _TT_BUMPENV = 4,      // never loaded
  _TT_LIGHTMAP = 5,     // light map (sky: second cloud layer)
  _TT_OPACITY = 6,      // not loaded; a name only marks the slot
  _TT_DETAIL = 7,       // detail map
  _TT_BUMP = 8,         // height map loaded as a normal map
  _TT_ENVIRONMENT = 9,  // reflection map
  _TT_REFRACTION = 10,  // pool floor seen through the water
  _TT_COUNT = 11
};

enum RenderType {
  _MT_DEFAULT = 0,
  _MT_ENV_MT1 = 1,
  _MT_POOL_MT1 = 2,
  _MT_UNUSED_3 = 3,
  _MT_UNUSED_4 = 4,
  _MT_UNUSED_5 = 5,
  _MT_POOL_MT5 = 6,
  _MT_POOL_MT5_2LAYER = 7,
  _MT_POOL_MT5_3LAYER = 8,
  _MT_UNUSED_9 = 9,
  _MT_UNUSED_10 = 10,
  _MT_UNUSED_11 = 11,
  _MT_UNUSED_12 = 12,
  _MT_UNUSED_13 = 13,
  _MT_UNUSED_14 = 14,
  _MT_DIFFLIGHT_MT2 = 15,
  _MT_DIFFBUMP_MT2 = 16,
  _MT_DIFFLIGHTDETAILBUMP_MT4 = 17,
  _MT_DIFFLIGHTDETAILBUMP_MT4_2LAYER = 18,
  _MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6 = 19,
  _MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_2LAYER = 20,
  _MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_3LAYER = 21,
  _MT_DIFFLIGHTDETAILBUMPENV_MT5 = 22,
  _MT_DIFFLIGHTDETAILBUMPENV_MT5_2LAYER = 23,
  _MT_DIFFLIGHTDETAILBUMPENV_MT5_3LAYER = 24,
  _MT_UNUSED_25 = 25,
  _MT_UNUSED_26 = 26,
  _MT_DIFFBUMPENVSPEC_MT4 = 27,
  _MT_DIFFBUMPENVSPEC_MT4_2LAYER = 28,
  _MT_DIFFDETAILBUMPENVSPEC_MT5 = 29,
  _MT_DIFFDETAILBUMPENVSPEC_MT5_2LAYER = 30,
  _MT_DIFFDETAILBUMPENVSPEC_MT5_3LAYER = 31,
  _MT_DIFFDETAILBUMPENV_MT4 = 32,
  _MT_DIFFDETAILBUMPENV_MT4_2LAYER = 33,
  _MT_DIFFBUMPENV_MT3 = 34,
  _MT_DIFFBUMPENV_MT3_2LAYER = 35,
  _MT_DIFFENVSPEC_MT3 = 36,
  _MT_DIFFENVSPEC_MT3_2LAYER = 37,
  _MT_DIFFENV_MT2 = 38,
  _MT_DIFFLIGHTBUMP_MT3 = 39,
  _MT_DIFFLIGHTBUMP_MT3_2LAYER = 40,
  _MT_UNUSED_41 = 41,
  _MT_UNUSED_42 = 42,
  _MT_CLOUDMAP_MT5 = 43,
  _MT_CLOUDMAP_MT5_2LAYER = 44,
  _MT_CLOUDMAP_MT5_3LAYER = 45,
  _MT_RAINCYLINDER_MT3 = 46,
  _MT_RAINCYLINDER_MT3_2LAYER = 47,
  _MT_COUNT = 48
};

struct TextureSlot {
  int texture;  // Textures_Load index; -1 none; -2 opacity marker
  float uRate;  // texture units per second
  float vRate;
  int flags;  // MATERIAL_SCROLLS: this layer scrolls
};

struct Material {
  char* name;  // owned copy of the description's name
  int renderType;
  int textureCount;  // slots that got a texture or the opacity marker
  TextureSlot slots[_TT_COUNT];
  int references;  // the scene set-up holds 1; Materials_FindByName adds 1
  D3DCOLOR ambient;
  D3DCOLOR diffuse;   // stored only
  D3DCOLOR specular;  // stored only
  int flags;          // MATERIAL_SCROLLS | MATERIAL_DOUBLE
};

// A material description with its references resolved to strings.
struct MaterialSource {
  const char* name;
  const char* textures[_TT_COUNT];  // file name per slot, or null
  D3DCOLOR ambient;
  D3DCOLOR diffuse;
  D3DCOLOR specular;
};

// Render-path entries of one render type (scene/render.h fills the tables).
typedef void (*RenderGroupFunction)(IDirect3DDevice7* device, int groupFlags);
typedef void (*RenderMeshFunction)(IDirect3DDevice7* device, int mesh, int groupFlags);

struct RenderPathFunctions {
  RenderGroupFunction beginGroup;
  RenderGroupFunction endGroup;
  RenderMeshFunction setMaterial;
  RenderMeshFunction drawMesh;
};

// ---------------------------------------------------------------- functions

int Materials_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw, RunOptions* options);
int Materials_Setup(const SceneData* scene);
int Materials_Create(const MaterialSource* source);
// present[s] != 0 when slot s holds a texture (or the opacity marker); log
// receives each rule's message ("Using _MT_...") in order, or nothing when null.
int Materials_SelectRenderType(const int present[_TT_COUNT], const char* name, int stages,
                               void (*log)(const char* line));
int Materials_FindByName(const char* name);
void Materials_SetLayerScroll(int material, int slot, const float rates[2]);
int Materials_HasScrolling(int material);
int Materials_IsLayerScrolling(int material, int slot);
void Materials_GetLayerScroll(int material, int slot, float* u, float* v);
int Materials_IsValid(int index);
int Materials_Count(void);
const Material* Materials_Get(int index);
IDirectDrawSurface7* Materials_GetSlotSurface(int material, int slot);
D3DCOLOR Materials_GetAmbient(int material);
int Materials_GetFlags(int material);
int Materials_GetRenderType(int material);
int Materials_BumpEnabled(void);
void Materials_Free(int index);
void Materials_Release(void);

void Materials_AddToDrawList(int mesh);
void Materials_DrawAll(IDirect3DDevice7* device);
void Materials_DrawEveryMesh(IDirect3DDevice7* device);
RenderPathFunctions Materials_GetPathFunctions(int material);

const char* Materials_RenderTypeName(int type);
const char* Materials_SlotName(int slot);
const char* Materials_ModuleVersion(void);

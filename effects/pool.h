// Pool: the simulated water surface. A placeholder mesh whose name begins
// with "DUMMY_POOL" is replaced by a 32 x 32 grid of mass points joined by
// springs (a fixed ring of border points round 30 x 30 drawn points that
// cover the placeholder's box). Every frame the grid is stepped, its
// vertices get refraction and reflection coordinates, and two procedural
// textures get, per point, a Fresnel mixing factor (alpha) and a wave-crest
// highlight (grey). The pool's material draws it through the render-path
// entries of the pool types, which this module installs.
//
// Lifecycle: Pool_Init at every view creation, after the scene and
// ProcText_Init; Pool_Update once per frame after the camera and meshes;
// Pool_Render inside the scene after the scene meshes; Pool_Splash from the
// rain; Pool_Release at view destruction (ProcText_ReleaseAll frees the
// textures). Nothing is simulated or drawn while the placeholder is hidden
// or culled.
//
//   Pool_Init           builds one pool per placeholder; installs the path entries
//   Pool_Update         steps the springs and rewrites vertices and textures
//   Pool_Render         draws every visible pool with its material's entries
//   Pool_RenderEvery    draws every pool
//   Pool_Splash         pushes the point under (x, z) down; 1 when inside the box
//   Pool_Release        frees every pool; clears the active flag
//   Pool_Count          pools built
//   Pool_GetHeight      height of grid point (i, j) (0 when out of range)
//   Pool_GetInfo        geometry and texture ids of a pool, for tests and tools
//   Pool_ModuleVersion  version line of the module
#pragma once

#include "platform/d3d.h"

#define POOL_MAX 2
#define POOL_COUNT_X 30  // drawn points along x
#define POOL_COUNT_Z 30  // drawn points along z
#define POOL_ROWS (POOL_COUNT_X + 2)
#define POOL_ROW_LENGTH (POOL_COUNT_Z + 2)
#define POOL_MAX_TIME_STEP 0.053333335f

// One grid vertex: flexible vertex format XYZ | NORMAL | TEX5.
struct PoolVertex {
  float x, y, z;
  float nx, ny, nz;
  float tu[5][2];  // 0 refraction, 1 own texel, 2 reflection, 3 refraction in texels, 4 surface
};
static_assert(sizeof(PoolVertex) == 64, "PoolVertex is 64 bytes");

struct PoolInfo {
  int mesh, material;
  int rows, rowLength;
  float restHeight, depth;
  float xmin, xmax, zmin, zmax;
  float dx, dz;
  int fresnelTexture, crestTexture;  // ProcText ids, -1 when they could not be made
  int textureWidth, textureHeight;
  IDirect3DVertexBuffer7* vertexBuffer;  // the grid's vertices, PoolVertex each
};

int Pool_Init(IDirect3DDevice7* device, IDirect3D7* direct3D);
void Pool_Update(void);
void Pool_Render(IDirect3DDevice7* device);
// Every pool, active or not, seen or not (building programs ahead).
void Pool_RenderEvery(IDirect3DDevice7* device);
int Pool_Splash(int pool, float x, float z);
void Pool_Release(void);
int Pool_Count(void);
float Pool_GetHeight(int pool, int i, int j);
int Pool_GetInfo(int pool, PoolInfo* info);
const char* Pool_ModuleVersion(void);

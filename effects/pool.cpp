// Pool: a spring grid in place of the "DUMMY_POOL" placeholder, stepped
// every frame, with refraction, reflection, Fresnel and crest data per point
// and the render-path entries of the four pool render types.
#include "effects/pool.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/timer.h"
#include "effects/proctext.h"
#include "scene/camera.h"
#include "scene/cull.h"
#include "scene/geometry.h"
#include "scene/materials.h"
#include "scene/render.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 49 $";
static const char kDate[] = "$Date: 25/10/01 11:49 $";
static const char kPrefix[] = "DUMMY_POOL";
// Three position floats, three normal floats and five coordinate pairs make 16 floats, the 64
// bytes of PoolVertex. Format and struct must change together, since the device steps through the
// buffer by this format.
static const DWORD kPoolFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX5;
static_assert(kPoolFvf == 0x512, "pool vertex format");
static const DWORD kVertexLock = DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK;
static_assert(kVertexLock == 0x821, "vertex buffer lock flags");
static const DWORD kTextureLock = DDLOCK_WAIT | DDLOCK_WRITEONLY;
static const int kPoints = POOL_ROWS * POOL_ROW_LENGTH;
// One anchor per point (1024), 32 rows of 31 springs along z (992) and 31 x 32 springs along x
// (992). CreateSprings appends this many without a bounds check, so its loops and this sum must
// agree.
static const int kSprings = kPoints + POOL_ROWS * (POOL_ROW_LENGTH - 1) + (POOL_ROWS - 1) * POOL_ROW_LENGTH;
// Room for two triangles in each of the 31 x 31 cells of the full grid. CreateIndices fills fewer,
// because the border ring is not drawn.
static const int kTriangles = 2 * (POOL_COUNT_X + 1) * (POOL_COUNT_Z + 1);
static_assert(kPoints == 1024 && kSprings == 3008 && kTriangles == 1922, "grid sizes");
static const float kStiffness = 1.0f;
static const float kMass = 0.1f;
// Applied once per step, not per second, so the waves die down faster at higher frame rates.
static const float kDamping = 0.98f;
static const float kAnchorRest = 0.001f;
static const float kAnchorFactor = 0.005f;
static const float kNeighbourFactor = 0.5f;
static const float kFresnelMin = 0.1f;
static const float kFresnelMax = 0.9f;
static const float kFloorOffset = 1.0f;
static const float kFlatHeight = 0.0001f;
// A placeholder thinner than kFlatHeight gives no usable depth, so 1% of its x size is taken: a
// flat box 10 units wide gets a depth of 0.1.
static const float kFlatDepthShare = 0.01f;
static const int kTextureSide = 32;
static const DWORD kGreyScale = 65793;  // 0x010101: one byte into red, green and blue

// Where a pass stage takes its texture from: a material slot (0 to 10) or
// one of the pool's procedural textures.
enum StageSource { kCrest = -1, kFresnel = -2, kDisabled = -3 };

// ================================================================ types

struct PoolNode {
  float height;
  // Rebuilt by StepSprings in each step for points that move; the border points gather values here
  // that StepPoints does not read.
  float acceleration;
  float velocity;
  int fixed;
  int i, j;
};

struct PoolSpring {
  // Both ends point into the pool's pointArray, so that array must stay where it is for as long as
  // the springs are used.
  PoolNode* a;
  PoolNode* b;  // null for an anchor
  // Horizontal grid spacing for a neighbour spring, kAnchorRest for an anchor. StepSprings divides
  // by it for neighbours, so it must not be zero.
  float restLength;
  int kind;     // 0 anchor, 1 neighbour
};

struct Pool {
  int springs;
  int points;
  int rows;
  int rowLength;
  int triangles;
  WORD* indices;
  IDirect3DVertexBuffer7* vertexBuffer;
  BOUNDINGBOX box;
  int material;
  int mesh;
  PoolSpring* springArray;
  PoolNode* pointArray;
  float restHeight;
  float stiffness, mass, damping;
  // Size including the border ring: 31 spacings, against the 29 that cover the placeholder.
  float extentX, extentZ;
  // Wave scale of the pool: a splash pushes a point down by this much, and a crest reaches full
  // brightness at half of it.
  float depth;
  float dx, dz;
  int fresnel;  // ProcText ids; -1 when the pair could not be made
  int crest;
  // Turns a 0 to 1 position across the grid into coordinates of the procedural textures; 32 points
  // on 32 texels give 1.
  float texelScaleU, texelScaleV;
  int textureWidth, textureHeight;
  float xmin, xmax, zmin, zmax;
};

struct PoolStage {
  int source;  // StageSource or a material slot
  DWORD colourOp, colourArg1, colourArg2;
  DWORD alphaOp, alphaArg1, alphaArg2;
  DWORD texCoord;
  // Whoever sets this must also put the filter back after drawing: Pool_EndMt5 does so for stages
  // 0 and 2, the two marked in kPoolMt5. The layered tables leave it 0 and need no clean-up.
  int pointMip;  // MIPFILTER POINT on this stage
};

struct PoolPass {
  DWORD srcBlend, destBlend;
  int stageCount;
  PoolStage stages[5];
};

// ================================================================ stage tables

#define T D3DTA_TEXTURE
#define D D3DTA_DIFFUSE
#define C D3DTA_CURRENT
#define SEL1 D3DTOP_SELECTARG1
#define SEL2 D3DTOP_SELECTARG2
#define ADD D3DTOP_ADD
#define MOD2 D3DTOP_MODULATE2X
// Gives arg1 colour + arg1 alpha x arg2 colour. With the black Fresnel texture as arg1, an alpha
// of 0.9 leaves 90% of the colour so far.
#define MAAC D3DTOP_MODULATEALPHA_ADDCOLOR
// Gives arg1 colour + (1 - arg1 alpha) x arg2 colour, so the argument order decides whose alpha
// does the weighting: the reflection stage uses the current alpha, the surface stage its texture's
// own.
#define MIAAC D3DTOP_MODULATEINVALPHA_ADDCOLOR

// Five stages in one pass: crest, floor, Fresnel, reflection, surface.
static const PoolPass kPoolMt5 = {D3DBLEND_ONE, D3DBLEND_ZERO, 5, {
    {kCrest, SEL1, T, D, SEL1, T, D, 3, 1},
    {_TT_REFRACTION, ADD, T, C, SEL2, T, D, 0, 0},
    {kFresnel, MAAC, T, C, MOD2, T, C, 1, 1},
    {_TT_ENVIRONMENT, MIAAC, C, T, SEL2, C, D, 2, 0},
    {_TT_DIFFUSE, MIAAC, T, C, SEL2, C, D, 4, 0}}};

// Scales the colour so far by F and sets alpha to 2F times the incoming alpha. It reads coordinate
// set 1, where a point finds its own texel.
#define FRESNEL_ADD {kFresnel, MAAC, T, C, MOD2, T, C, 1, 0}
#define FRESNEL_INV {kFresnel, MIAAC, T, C, MOD2, T, C, 1, 0}
// The colour so far, weighted by the blend: alpha F, or 2F for the reflection.
#define FRESNEL_SHARE {kFresnel, SEL2, T, C, SEL1, T, C, 1, 0}
// Used with an inverse source alpha blend, which turns alpha 2F into the weight 1 - 2F. With full
// diffuse alpha, F = 0.2 lets 60% of the reflection through, and from F = 0.5 the doubled alpha
// saturates and none is left.
#define FRESNEL_REFLECTED_SHARE {kFresnel, SEL2, T, C, MOD2, T, C, 1, 0}
// Passes the environment texture through unchanged and takes alpha from the vertex colour, so that
// the Fresnel stage after it has an alpha to multiply.
#define REFLECTION {_TT_ENVIRONMENT, SEL2, C, T, SEL2, C, D, 2, 0}

// The passes add up what the five stages make in one: Fresnel colour plus
// F x (crest + floor), plus (1 - 2F) x reflection, under the surface by its
// alpha. Each term is added by the blend, so the frame is never multiplied
// by itself.

// Two textures per pass.
static const PoolPass kPool2Layer[] = {
    {D3DBLEND_ONE, D3DBLEND_ZERO, 2, {{kCrest, SEL1, T, D, SEL1, T, D, 3, 0}, FRESNEL_ADD}},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, 2, {{_TT_REFRACTION, SEL1, T, C, SEL2, T, D, 0, 0}, FRESNEL_SHARE}},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 2, {REFLECTION, FRESNEL_REFLECTED_SHARE}},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, 1, {{_TT_DIFFUSE, SEL1, T, D, SEL1, T, D, 4, 0}}},
};

// Three textures per pass.
static const PoolPass kPool3Layer[] = {
    {D3DBLEND_ONE, D3DBLEND_ZERO, 3,
     {{_TT_REFRACTION, SEL1, T, C, SEL1, T, D, 0, 0}, {kCrest, ADD, T, C, SEL1, T, D, 3, 0}, FRESNEL_ADD}},
    {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, 2, {REFLECTION, FRESNEL_REFLECTED_SHARE}},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, 3, {REFLECTION, FRESNEL_INV, {_TT_DIFFUSE, SEL1, T, C, SEL1, T, D, 4, 0}}},
};

#undef T
#undef D
#undef C
#undef SEL1
#undef SEL2
#undef ADD
#undef MOD2
#undef MAAC
#undef MIAAC
#undef FRESNEL_ADD
#undef FRESNEL_INV
#undef FRESNEL_SHARE
#undef FRESNEL_REFLECTED_SHARE
#undef REFLECTION

// ================================================================ state

static struct {
  // Only the first count entries are built pools; GetPool and the loops over pools stop there.
  Pool pools[POOL_MAX];
  int count;
  // Set once a pool has been built. Pool_Update and Pool_Render do nothing while it is 0.
  int active;
  IDirect3DDevice7* device;
  IDirect3D7* direct3D;
  float PoolTimeStep;
  char version[96];
} PoolState;

// ================================================================ helpers

static Pool* GetPool(int index) {
  return index >= 0 && index < PoolState.count ? &PoolState.pools[index] : nullptr;
}

static int HasTextures(const Pool* p) { return p->fresnel >= 0 && p->crest >= 0; }

static float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A zero vector comes back as zero instead of dividing by its length.
static D3DVECTOR Normalised(float x, float y, float z) {
  float length = sqrtf(x * x + y * y + z * z);
  float s = length > 0.0f ? 1.0f / length : 0.0f;
  D3DVECTOR v;
  v.x = x * s, v.y = y * s, v.z = z * s;
  return v;
}

static float Dot(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Also serves a half-built pool, since the members not yet made are null. The ProcText pair is
// left alone, as that module owns it, and the final clear removes the dangling pointers.
static void FreePool(Pool* p) {
  if (p->vertexBuffer) p->vertexBuffer->Release();
  free(p->indices);
  free(p->springArray);
  free(p->pointArray);
  memset(p, 0, sizeof(*p));
}

// --------------------------------------------------------------- creation

// The procedural textures; a pool without them is drawn without their stages.
static void CreateTextures(Pool* p) {
  // Both ids are set together at the end or stay -1, so HasTextures never sees half a pair.
  p->fresnel = p->crest = -1;
  int w = kTextureSide, h = kTextureSide;
  int fresnel = -1, crest = -1;
  if (!ProcText_Create(&fresnel, &w, &h, PROCTEXT_ARGB)) return;
  // ProcText_Create may enlarge the sizes it is given, so the second call starts from a fresh copy
  // of the request and not from the first result.
  int w2 = kTextureSide, h2 = kTextureSide;
  if (!ProcText_Create(&crest, &w2, &h2, PROCTEXT_ARGB)) {
    ProcText_Release(fresnel);
    return;
  }
  p->fresnel = fresnel, p->crest = crest;
  p->textureWidth = w, p->textureHeight = h;
}

// Fills the grid at rest, in the buffer and in pointArray alike, so pointArray must be allocated
// and the spacing, origin and texture size set beforehand. On failure it returns 0 and leaves the
// clean-up to CreatePool.
static int CreateVertices(Pool* p) {
  D3DVERTEXBUFFERDESC d;
  memset(&d, 0, sizeof(d));
  d.dwSize = 16;
  d.dwCaps = D3DVBCAPS_SYSTEMMEMORY;
  d.dwFVF = kPoolFvf;
  d.dwNumVertices = (DWORD)p->points;
  if (PoolState.direct3D->CreateVertexBuffer(&d, &p->vertexBuffer, 0) != D3D_OK) return 0;
  void* data = nullptr;
  if (p->vertexBuffer->Lock(kVertexLock, &data, nullptr) != D3D_OK) return 0;
  PoolVertex* v = (PoolVertex*)data;
  // A pool without procedural textures has size 0 here; the fallback keeps the divisions below
  // valid.
  const float th = (float)(p->textureHeight > 0 ? p->textureHeight : kTextureSide);
  const float tw = (float)(p->textureWidth > 0 ? p->textureWidth : kTextureSide);
  for (int i = 0; i < p->rows; i++) {
    for (int j = 0; j < p->rowLength; j++) {
      const int n = i * p->rowLength + j;
      PoolVertex& x = v[n];
      x.x = p->xmin + i * p->dx, x.y = p->restHeight, x.z = p->zmin + j * p->dz;
      x.nx = 0.0f, x.ny = 1.0f, x.nz = 0.0f;
      const float u = (float)i / (p->rows - 1), s = (float)j / (p->rowLength - 1);
      // Sets 0, 2 and 3 are starting values that UpdatePoint rewrites each frame for the drawn
      // points. Sets 1 and 4 stay as written here.
      x.tu[0][0] = x.tu[2][0] = x.tu[4][0] = u;
      x.tu[0][1] = x.tu[2][1] = x.tu[4][1] = s;
      // Point (i, j) owns texel column i, row j, the place where UpdatePoint stores its values:
      // point (8, 16) gets 8 / 32 = 0.25 and 16 / 32 = 0.5.
      x.tu[1][0] = x.tu[3][0] = i / th;
      x.tu[1][1] = x.tu[3][1] = j / tw;
      PoolNode& node = p->pointArray[n];
      node.height = p->restHeight;
      // The outermost ring is held at rest height. It gives every drawn point a full set of four
      // neighbours and anchors the edge of the water.
      node.fixed = i == 0 || j == 0 || i == p->rows - 1 || j == p->rowLength - 1;
      node.i = i, node.j = j;
    }
  }
  p->vertexBuffer->Unlock();
  return 1;
}

// Covers the 29 x 29 cells between drawn points, 1682 triangles. The other 240 keep the zeros from
// calloc, so their three corners are all vertex 0 and they draw nothing, although Pool_Draw
// submits the full count.
static void CreateIndices(Pool* p) {
  int k = 0;
  const int L = p->rowLength;
  for (int i = 1; i < POOL_COUNT_X; i++) {
    for (int j = 1; j < POOL_COUNT_Z; j++) {
      const WORD v = (WORD)(i * L + j);
      // Two triangles sharing the diagonal from v to v + L + 1. The first cell has v = 33 and
      // gives 33, 66, 65 and 33, 34, 66.
      const WORD cell[6] = {v, (WORD)(v + L + 1), (WORD)(v + L), v, (WORD)(v + 1), (WORD)(v + L + 1)};
      memcpy(&p->indices[k], cell, sizeof(cell));
      k += 6;
    }
  }
}

// The anchors must come first in the array: in StepSprings an anchor assigns the acceleration and
// thereby clears the last step's value, while the neighbour springs add to it.
static void CreateSprings(Pool* p) {
  PoolSpring* s = p->springArray;
  const int L = p->rowLength;
  for (int n = 0; n < p->points; n++) *s++ = {&p->pointArray[n], nullptr, kAnchorRest, 0};
  for (int i = 0; i < p->rows; i++)
    for (int j = 0; j + 1 < L; j++) *s++ = {&p->pointArray[i * L + j], &p->pointArray[i * L + j + 1], p->dz, 1};
  for (int i = 0; i + 1 < p->rows; i++)
    for (int j = 0; j < L; j++) *s++ = {&p->pointArray[i * L + j], &p->pointArray[(i + 1) * L + j], p->dx, 1};
}

// The box spans the full grid and one depth above and below rest, so it takes in a freshly
// splashed point. Pool_Render tests it for visibility.
static void SetBox(Pool* p) {
  const float x[2] = {p->xmin, p->xmax};
  const float y[2] = {p->restHeight - p->depth, p->restHeight + p->depth};
  const float z[2] = {p->zmin, p->zmax};
  // The bits of c choose the sides: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 (binary 101)
  // is xmax, lower y, zmax.
  for (int c = 0; c < 8; c++) {
    p->box.corner[c].x = x[c & 1];
    p->box.corner[c].y = y[(c >> 1) & 1];
    p->box.corner[c].z = z[(c >> 2) & 1];
  }
}

// Builds the next pool from a placeholder's box; its index, or -1.
static int CreatePool(const BOUNDINGBOX* box) {
  // The new pool is built in the first unused slot and counts only once count is raised at the
  // very end. A failure clears the slot and leaves count alone, so the next attempt uses it again.
  if (PoolState.count >= POOL_MAX || !box) return -1;
  Pool* p = &PoolState.pools[PoolState.count];
  memset(p, 0, sizeof(*p));
  D3DVECTOR lo = box->corner[0], hi = box->corner[0];
  for (const D3DVECTOR& c : box->corner) {
    lo.x = fminf(lo.x, c.x), lo.y = fminf(lo.y, c.y), lo.z = fminf(lo.z, c.z);
    hi.x = fmaxf(hi.x, c.x), hi.y = fmaxf(hi.y, c.y), hi.z = fmaxf(hi.z, c.z);
  }
  const float sizeX = hi.x - lo.x, sizeY = hi.y - lo.y, sizeZ = hi.z - lo.z;
  p->depth = sizeY >= kFlatHeight ? sizeY : kFlatDepthShare * sizeX;
  p->restHeight = (lo.y + hi.y) * 0.5f;
  // Thirty drawn points have 29 gaps between them. A box 29 units wide gives dx = 1 and an extent
  // of 31, with point 1 on one edge of the box, point 30 on the other, and points 0 and 31 one
  // spacing outside.
  p->dx = sizeX / (POOL_COUNT_X - 1);
  p->dz = sizeZ / (POOL_COUNT_Z - 1);
  p->extentX = sizeX + 2 * p->dx;
  p->extentZ = sizeZ + 2 * p->dz;
  p->xmin = (lo.x + hi.x) * 0.5f - p->extentX * 0.5f, p->xmax = p->xmin + p->extentX;
  p->zmin = (lo.z + hi.z) * 0.5f - p->extentZ * 0.5f, p->zmax = p->zmin + p->extentZ;
  p->rows = POOL_ROWS, p->rowLength = POOL_ROW_LENGTH;
  p->points = kPoints, p->springs = kSprings, p->triangles = kTriangles;
  p->stiffness = kStiffness, p->mass = kMass, p->damping = kDamping;
  // Comes before CreateVertices, which needs the texture size for coordinate set 1. Failing here
  // does not fail the pool; PathOf then picks the floor-only path.
  CreateTextures(p);
  if (HasTextures(p)) {
    p->texelScaleU = (float)p->rows / p->textureHeight;
    p->texelScaleV = (float)p->rowLength / p->textureWidth;
  }
  p->springArray = (PoolSpring*)calloc((size_t)p->springs, sizeof(PoolSpring));
  p->pointArray = (PoolNode*)calloc((size_t)p->points, sizeof(PoolNode));
  p->indices = (WORD*)calloc((size_t)p->triangles * 3, sizeof(WORD));
  if (!p->springArray || !p->pointArray || !p->indices || !CreateVertices(p)) {
    printf("Pool: could not create pool %d\n", PoolState.count);
    FreePool(p);
    return -1;
  }
  CreateIndices(p);
  CreateSprings(p);
  SetBox(p);
  return PoolState.count++;
}

static void AddPool(int mesh) {
  // When no pool can be made, because the mesh has no box, the slots are full or a resource
  // failed, the function returns before touching the mesh, and the scene goes on treating it as
  // before.
  const int index = CreatePool(Mesh_GetBox(mesh));
  if (index < 0) return;
  PoolState.pools[index].material = Mesh_GetMaterial(mesh);
  PoolState.pools[index].mesh = mesh;
  Mesh_SetDrawnByScene(mesh, 0);
  PoolState.active = 1;
}

// --------------------------------------------------------------- simulation

static void StepSprings(Pool* p) {
  // Pull per unit of height, divided by mass: 1 x 0.005 / (0.1 x 0.001) = 50. A point 0.101 above
  // rest is accelerated by -(0.101 - 0.001) x 50 = -5, so an anchor alone settles its point 0.001
  // above rest.
  const float anchor = p->stiffness * kAnchorFactor / (p->mass * kAnchorRest);
  for (int s = 0; s < p->springs; s++) {
    PoolSpring& sp = p->springArray[s];
    if (sp.kind == 0) {
      if (!sp.a->fixed) sp.a->acceleration = -(sp.a->height - p->restHeight - kAnchorRest) * anchor;
    } else {
      const float L = sp.restLength;
      // The spring acts on the height difference alone, here 5 x (a - b - L) / L. On level water f
      // is -5, yet an inner point is a in one spring and b in the next along each axis, so the
      // constant parts cancel and what remains pulls it towards its neighbours' mean.
      const float f = kNeighbourFactor * p->stiffness * (sp.a->height - sp.b->height - L) / (p->mass * L);
      sp.a->acceleration -= f;
      sp.b->acceleration += f;
    }
  }
}

// Interior rows only: the border rows never move.
static void StepPoints(Pool* p, float dt) {
  // Skips row 0 and the last row, points 32 to 991 remaining; the fixed flag takes care of the two
  // end points of each row in between.
  const int last = p->points - p->rowLength;
  for (int n = p->rowLength; n < last; n++) {
    PoolNode& node = p->pointArray[n];
    if (!node.fixed) node.velocity = p->damping * node.velocity + dt * node.acceleration;
  }
  for (int n = p->rowLength; n < last; n++) {
    PoolNode& node = p->pointArray[n];
    // Uses the velocity just computed, not the old one. This semi-implicit order keeps an
    // oscillating spring far steadier than stepping the height first.
    if (!node.fixed) node.height += dt * node.velocity;
  }
}

// --------------------------------------------------------------- vertices and texels

struct TexelLock {
  DWORD* fresnel;
  DWORD* crest;
  int fresnelPitch, crestPitch;  // in texels
};

// Returns null on failure and leaves pitch as it was. The caller must pass a non-null result to
// UnlockTexels before the surface is uploaded.
static DWORD* LockTexels(int id, int* pitch) {
  IDirectDrawSurface7* s = ProcText_GetSurface(id);
  if (!s) return nullptr;
  DDSURFACEDESC2 d;
  memset(&d, 0, sizeof(d));
  d.dwSize = sizeof(d);
  if (s->Lock(nullptr, &d, kTextureLock, nullptr) != DD_OK) return nullptr;
  *pitch = (int)(d.lPitch / 4);
  return (DWORD*)d.lpSurface;
}

// The pointer serves as the mark of a held lock, so a null one, from a failed lock or a pool
// without textures, is skipped along with its id.
static void UnlockTexels(int id, const DWORD* texels) {
  if (texels) ProcText_GetSurface(id)->Unlock(nullptr);
}

// Reads the heights of neighbours i + 1 and j - 1 from the vertices, so all heights must be copied
// in first and i and j must stay inside the border. A null t means the pool has no procedural
// textures, and only the vertex is written.
static void UpdatePoint(const Pool* p, PoolVertex* v, int i, int j, const D3DVECTOR& eye, TexelLock* t) {
  const int L = p->rowLength;
  PoolVertex& x = v[i * L + j];
  const float y = x.y;
  // This is (slope along x, 1, slope along z) multiplied through by dx x dz, which saves the
  // divisions; level water gives (0, 1, 0).
  const D3DVECTOR n = Normalised((v[(i + 1) * L + j].y - y) * p->dz, p->dx * p->dz, (y - v[i * L + j - 1].y) * p->dx);
  x.nx = n.x, x.ny = n.y, x.nz = n.z;
  const D3DVECTOR e = Normalised(eye.x - x.x, eye.y - x.y, eye.z - x.z);
  // Refraction: the floor one unit below, seen along the bent view ray.
  const float height = p->pointArray[i * L + j].height;
  const D3DVECTOR d = Normalised(e.x + n.x, -(e.y + n.y), e.z + n.z);
  // The numerator is the water depth under the point, and d.y is negative for an eye above, so t_
  // is negative and the ray runs away from the eye. Over level water with the eye at 45 degrees
  // towards +x, d is about (0.38, -0.92, 0), t_ about -1.08, and the floor is sampled 0.41 units
  // towards -x.
  const float t_ = fabsf(d.y) > 1e-6f ? (height + kFloorOffset - p->restHeight) / d.y : 0.0f;
  const float U = Clamp((x.x + t_ * d.x - p->xmin) / p->extentX, 0.0f, 1.0f);
  const float V = Clamp((p->zmax - x.z - t_ * d.z) / p->extentZ, 0.0f, 1.0f);
  // V is measured back from zmax, so 1 - V rises with z again, in step with the coordinates set at
  // creation.
  x.tu[0][0] = U, x.tu[0][1] = 1.0f - V;
  // The crest stages read this set, so a highlight appears where the bent ray meets the floor and
  // not at the point itself.
  x.tu[3][0] = U * p->texelScaleU, x.tu[3][1] = (1.0f - V) * p->texelScaleV;
  const float en = Dot(e, n);
  // The eye direction mirrored about the normal. Its x and y are mapped from -1..1 to 0..1 for the
  // environment texture: seen from straight above, level water gives (0.5, 1).
  const D3DVECTOR r = Normalised(2 * en * n.x - e.x, 2 * en * n.y - e.y, 2 * en * n.z - e.z);
  x.tu[2][0] = (r.x + 1) * 0.5f, x.tu[2][1] = (r.y + 1) * 0.5f;
  if (!t) return;
  const float a = Clamp(fabsf(en), kFresnelMin, kFresnelMax);
  // The factor goes into alpha and the colour stays black, so the Fresnel stage scales without
  // adding light. The limits 0.1 and 0.9 become 25 and 229; the large value belongs to looking
  // straight down, where the floor shows most.
  t->fresnel[j * t->fresnelPitch + i] = (DWORD)(a * 255) << 24;
  // Points at or below rest are black, and half a depth above rest is white. With depth 0.4, a
  // point 0.1 above rest gives 0.1 / 0.2 x 255 = 127.5, stored as 0x7F7F7F. The clamp must precede
  // the cast, since a negative float has no defined unsigned value.
  const float g = Clamp((height - p->restHeight) / (p->depth * 0.5f) * 255, 0.0f, 255.0f);
  t->crest[j * t->crestPitch + i] = (DWORD)g * kGreyScale;
}

// A failed lock skips this frame's vertex and texel update.
static void UpdateVertices(Pool* p) {
  TexelLock t = {nullptr, nullptr, 0, 0};
  const int textures = HasTextures(p);
  if (textures) {
    t.fresnel = LockTexels(p->fresnel, &t.fresnelPitch);
    t.crest = LockTexels(p->crest, &t.crestPitch);
  }
  void* data = nullptr;
  // The vertex buffer is locked last and only if the textures were obtained, so on this path it is
  // never held and only the texel locks need undoing. The simulation has already stepped, and the
  // next successful update shows the newer heights.
  if ((textures && (!t.fresnel || !t.crest)) || p->vertexBuffer->Lock(kVertexLock, &data, nullptr) != D3D_OK) {
    UnlockTexels(p->fresnel, t.fresnel);
    UnlockTexels(p->crest, t.crest);
    return;
  }
  PoolVertex* v = (PoolVertex*)data;
  const int L = p->rowLength;
  // Done for the whole grid before any UpdatePoint call, because the normals need the neighbours'
  // new heights.
  for (int n = L; n < p->points - L; n++) v[n].y = p->pointArray[n].height;
  D3DVECTOR eye;
  Camera_GetPosition(&eye.x, &eye.y, &eye.z);
  for (int i = 1; i < p->rows - 1; i++)
    for (int j = 1; j < L - 1; j++) UpdatePoint(p, v, i, j, eye, textures ? &t : nullptr);
  p->vertexBuffer->Unlock();
  if (!textures) return;
  UnlockTexels(p->fresnel, t.fresnel);
  UnlockTexels(p->crest, t.crest);
  // Uploading comes after the unlock, as a locked surface cannot be copied to the video-memory
  // texture.
  ProcText_Upload(p->fresnel);
  ProcText_Upload(p->crest);
}

// --------------------------------------------------------------- render-path entries

static IDirectDrawSurface7* StageTexture(const Pool* p, int source) {
  if (source == kCrest) return ProcText_GetTexture(p->crest);
  if (source == kFresnel) return ProcText_GetTexture(p->fresnel);
  // Sources from 0 up are material slots; the procedural ones are negative, so the two ranges
  // cannot collide.
  return Materials_GetSlotSurface(p->material, source);
}

static void SetStage(IDirect3DDevice7* device, int k, const PoolStage& s) {
  device->SetTextureStageState(k, D3DTSS_COLOROP, s.colourOp);
  device->SetTextureStageState(k, D3DTSS_COLORARG1, s.colourArg1);
  device->SetTextureStageState(k, D3DTSS_COLORARG2, s.colourArg2);
  device->SetTextureStageState(k, D3DTSS_ALPHAOP, s.alphaOp);
  device->SetTextureStageState(k, D3DTSS_ALPHAARG1, s.alphaArg1);
  device->SetTextureStageState(k, D3DTSS_ALPHAARG2, s.alphaArg2);
  device->SetTextureStageState(k, D3DTSS_TEXCOORDINDEX, s.texCoord);
  if (s.pointMip) device->SetTextureStageState(k, D3DTSS_MIPFILTER, D3DTFP_POINT);
}

static void DisableStage(IDirect3DDevice7* device, int k) {
  device->SetTextureStageState(k, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(k, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

static void SetPassStages(IDirect3DDevice7* device, const PoolPass& pass) {
  for (int k = 0; k < pass.stageCount; k++) SetStage(device, k, pass.stages[k]);
  // Ends the stage chain after the last stage of this pass; otherwise stages left on by a longer
  // pass or another material would still take part.
  DisableStage(device, pass.stageCount);
}

static void BindPassTextures(IDirect3DDevice7* device, const PoolPass& pass, const Pool* p) {
  for (int k = 0; k < pass.stageCount; k++) device->SetTexture(k, StageTexture(p, pass.stages[k].source));
}

static void Pool_Draw(IDirect3DDevice7* device, int pool, int) {
  const Pool* p = GetPool(pool);
  if (!p) return;
  device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, p->vertexBuffer, 0, (DWORD)p->points, p->indices,
                                 (DWORD)p->triangles * 3, 0);
}

// The first pass of each table blends ONE, ZERO and so overwrites the frame; the later ones build
// on it, which fixes their order. Blending is switched off again at the end, but the blend factors
// stay those of the last pass.
static void DrawPasses(IDirect3DDevice7* device, int pool, const PoolPass* passes, int count) {
  const Pool* p = GetPool(pool);
  if (!p) return;
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  for (int i = 0; i < count; i++) {
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, passes[i].srcBlend);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, passes[i].destBlend);
    SetPassStages(device, passes[i]);
    BindPassTextures(device, passes[i], p);
    Pool_Draw(device, pool, 0);
  }
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
}

// _MT_POOL_MT1: the floor alone, lit.
static void Pool_BeginMt1(IDirect3DDevice7* device, int) {
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // Coordinate set 0 already holds the finished refraction position, so a texture transform left
  // on would shift the floor.
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device->SetTextureStageState(1, D3DTSS_ADDRESS, D3DTADDRESS_WRAP);
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
}

static void Pool_TexturesMt1(IDirect3DDevice7* device, int pool, int) {
  const Pool* p = GetPool(pool);
  if (p) device->SetTexture(0, Materials_GetSlotSurface(p->material, _TT_REFRACTION));
}

// _MT_POOL_MT5: every layer in one pass.
static void Pool_BeginMt5(IDirect3DDevice7* device, int) { SetPassStages(device, kPoolMt5); }

static void Pool_TexturesMt5(IDirect3DDevice7* device, int pool, int) {
  const Pool* p = GetPool(pool);
  if (p) BindPassTextures(device, kPoolMt5, p);
}

// Undoes the point filter that SetStage put on the crest and Fresnel stages, so that later
// materials do not inherit it.
static void Pool_EndMt5(IDirect3DDevice7* device, int) {
  device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
  device->SetTextureStageState(2, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
}

static void Pool_Draw2Layer(IDirect3DDevice7* device, int pool, int) {
  device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  DrawPasses(device, pool, kPool2Layer, (int)(sizeof(kPool2Layer) / sizeof(kPool2Layer[0])));
}

static void Pool_Draw3Layer(IDirect3DDevice7* device, int pool, int) {
  DrawPasses(device, pool, kPool3Layer, (int)(sizeof(kPool3Layer) / sizeof(kPool3Layer[0])));
}

// The layered types have just a draw function, because their stages and textures change between
// passes and DrawPasses sets them itself.
struct PoolPathEntry {
  int type;
  RenderPathFunctions functions;
};
static const PoolPathEntry kPoolPaths[] = {
    {_MT_POOL_MT1, {Pool_BeginMt1, nullptr, Pool_TexturesMt1, Pool_Draw}},
    {_MT_POOL_MT5, {Pool_BeginMt5, Pool_EndMt5, Pool_TexturesMt5, Pool_Draw}},
    {_MT_POOL_MT5_2LAYER, {nullptr, nullptr, nullptr, Pool_Draw2Layer}},
    {_MT_POOL_MT5_3LAYER, {nullptr, nullptr, nullptr, Pool_Draw3Layer}},
};
static_assert(sizeof(kPoolPaths) / sizeof(kPoolPaths[0]) == 4, "four pool render types");

// A pool whose procedural textures are missing is drawn as the floor alone,
// so that no stage samples a texture that does not exist.
static RenderPathFunctions PathOf(const Pool* p) {
  return HasTextures(p) ? Materials_GetPathFunctions(p->material) : Render_GetPathFunctions(_MT_POOL_MT1);
}

// The index must be below PoolState.count, as it is not checked here. The path functions receive
// this pool index as their second argument and look it up with GetPool.
static void RenderPool(IDirect3DDevice7* device, int index) {
  const Pool* p = &PoolState.pools[index];
  const RenderPathFunctions f = PathOf(p);
  device->SetRenderState(D3DRENDERSTATE_AMBIENT, Materials_GetAmbient(p->material));
  if (f.beginGroup) f.beginGroup(device, 0);
  if (f.setMaterial) f.setMaterial(device, index, 0);
  if (f.drawMesh) f.drawMesh(device, index, 0);
  if (f.endGroup) f.endGroup(device, 0);
}

// ================================================================ public functions

int Pool_Init(IDirect3DDevice7* device, IDirect3D7* direct3D) {
  PoolState.active = 0;
  // Drops the old pools without freeing them, so Pool_Release has to run before a repeated Init.
  // The two interfaces are stored before the meshes are visited, since AddPool leads to
  // CreateVertices, which uses direct3D.
  PoolState.count = 0;
  PoolState.device = device;
  PoolState.direct3D = direct3D;
  // Installed even when the function goes on to return 0, so the four types have entries whether
  // or not pools exist.
  for (const PoolPathEntry& e : kPoolPaths) Render_SetPathFunctions(e.type, &e.functions);
  if (!direct3D) return 0;
  Mesh_ForEachWithPrefix(kPrefix, AddPool);
  return 1;
}

void Pool_Update(void) {
  if (!PoolState.active) return;
  const float frameTime = (float)FrameTimer_FrameTime();
  // Caps the step at about 0.053 s so that a long frame cannot fling the springs apart. Below
  // 18.75 frames per second the water therefore runs slower than real time: a 0.1 s frame advances
  // it by 0.053 s.
  PoolState.PoolTimeStep = frameTime < POOL_MAX_TIME_STEP ? frameTime : POOL_MAX_TIME_STEP;
  for (int i = 0; i < PoolState.count; i++) {
    Pool* p = &PoolState.pools[i];
    // A skipped pool keeps its heights and velocities and carries on from there when its mesh is
    // back.
    if (Mesh_IsSkipped(p->mesh)) continue;
    StepSprings(p);
    StepPoints(p, PoolState.PoolTimeStep);
    UpdateVertices(p);
  }
}

void Pool_Render(IDirect3DDevice7* device) {
  if (!PoolState.active || !device) return;
  int width = 0, height = 0;
  for (int i = 0; i < PoolState.count; i++) {
    const Pool* p = &PoolState.pools[i];
    if (Mesh_IsSkipped(p->mesh) || !Camera_IsBoxVisible(nullptr, nullptr, &p->box, width, height)) continue;
    RenderPool(device, i);
  }
}

void Pool_RenderEvery(IDirect3DDevice7* device) {
  if (!device) return;
  for (int i = 0; i < PoolState.count; i++) RenderPool(device, i);
}

int Pool_Splash(int pool, float x, float z) {
  Pool* p = GetPool(pool);
  if (!p || !(p->xmin < x && x < p->xmax && p->zmin < z && z < p->zmax)) return 0;
  int i = (int)((x - p->xmin) / p->dx), j = (int)((z - p->zmin) / p->dz);
  // Rounding at the far edge can reach one past the last row.
  if (i >= p->rows) i = p->rows - 1;
  if (j >= p->rowLength) j = p->rowLength - 1;
  PoolNode& node = p->pointArray[i * p->rowLength + j];
  if (!node.fixed) node.height = p->restHeight - p->depth;
  return 1;
}

void Pool_Release(void) {
  for (int i = 0; i < PoolState.count; i++) FreePool(&PoolState.pools[i]);
  PoolState.count = 0;
  PoolState.active = 0;
}

int Pool_Count(void) { return PoolState.count; }

// Reads the simulated height, which can be ahead of the vertex buffer after a splash or a failed
// lock.
float Pool_GetHeight(int pool, int i, int j) {
  const Pool* p = GetPool(pool);
  if (!p || i < 0 || j < 0 || i >= p->rows || j >= p->rowLength) return 0.0f;
  return p->pointArray[i * p->rowLength + j].height;
}

// The vertex buffer is handed out without an added reference, so the caller must not release it or
// keep it past Pool_Release.
int Pool_GetInfo(int pool, PoolInfo* info) {
  const Pool* p = GetPool(pool);
  if (!p || !info) return 0;
  info->mesh = p->mesh, info->material = p->material;
  info->rows = p->rows, info->rowLength = p->rowLength;
  info->restHeight = p->restHeight, info->depth = p->depth;
  info->xmin = p->xmin, info->xmax = p->xmax, info->zmin = p->zmin, info->zmax = p->zmax;
  info->dx = p->dx, info->dz = p->dz;
  info->fresnelTexture = p->fresnel, info->crestTexture = p->crest;
  info->textureWidth = p->textureWidth, info->textureHeight = p->textureHeight;
  info->vertexBuffer = p->vertexBuffer;
  return 1;
}

// The text lives in a static buffer that each call rewrites, so the caller must not free it.
const char* Pool_ModuleVersion(void) {
  D3DTModuleVersion(PoolState.version, sizeof(PoolState.version), "Pool Module Version, %s, %s", kRevision, kDate);
  return PoolState.version;
}

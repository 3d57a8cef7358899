// Shadows: projection of the shadow meshes onto the floor and their draw.
#include "effects/shadow.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "demo/misc.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "tools/maths.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 35 $";
static const char kDate[] = "$Date: 25/10/01 11:50 $";
static const char kFloorPrefix[] = "DUMMY_FLOOR";
static const char kCasterPrefix[] = "DUMMY_SHADOW_FLAT";
static const char kLightPrefix[] = "WILLOW_Omni";
// Length of kLightPrefix without the terminator; the two must change together. Comparing only
// these characters lets any suffix follow the prefix.
static const size_t kLightPrefixLength = 11;
static const char kEmulateSetting[] = "SANDVALE_EMULATED_SHADOWS";
// Position then diffuse, matching the layout of ShadowVertex. Both the projected casters and the
// quad in Darken are drawn with it.
static const DWORD kCasterFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
static_assert(kCasterFvf == 0x42, "shadow vertex format");
static const DWORD kLockFlags = DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK;
static_assert(kLockFlags == 0x821, "shadow lock flags");
// A light level with a vertex (or a horizontal light) would divide by zero.
static const float kMinDenominator = 1e-4f;

// ================================================================ types

struct ShadowVertex {
  float x, y, z;
  D3DCOLOR colour;
};

struct ShadowCaster {
  // Owned by the caster and released in Shadows_Release; Project rewrites its contents.
  IDirect3DVertexBuffer7* vertexBuffer;
  // The caster's own heap copy of the mesh indices, freed in Shadows_Release.
  WORD* indices;
  int vertexCount;
  int indexCount;
  // Light index: one caster stands for one pair of mesh and light, so a mesh lit by two matching
  // lights has two casters.
  int light;
  int isStatic;
  // Copied when the caster is created; a later change of the shared floor height does not reach
  // it.
  float floorHeight;
  int mesh;
  int valid;
  int projected;  // a static caster is projected once, when its mesh first shows
};

// ================================================================ state

static struct {
  int initialised;
  ShadowCaster* casters;
  int count;
  int capacity;
  IDirect3DDevice7* device;
  IDirect3D7* direct3D;
  IDirectDraw7* directDraw;
  float ShadowFloorHeight;
  int frame;
  // Chooses the path in Shadows_Render: nonzero blends each caster directly, zero marks the
  // stencil and darkens once per light.
  int stencilless;
  char version[96];
} Sh;

// ================================================================ helpers

static int IsWispLight(int light) {
  const char* name = Lights_GetName(light);
  return name && strncmp(name, kLightPrefix, kLightPrefixLength) == 0;
}

// Multiplied by CountCasterMeshes to size the caster array, so it must use the same light test as
// AddCasters.
static int CountWispLights(void) {
  int n = 0;
  for (int l = 0; l < Lights_Count(); l++) n += IsWispLight(l);
  return n;
}

static int CountCasterMeshes(void) {
  int n = 0;
  const size_t length = strlen(kCasterPrefix);
  for (int m = 0; m < Mesh_Count(); m++) {
    const char* name = Mesh_GetName(m);
    n += name && strncmp(name, kCasterPrefix, length) == 0;
  }
  return n;
}

// The device renders with a stencil buffer when its target's depth buffer has one.
static int DeviceHasStencil(IDirect3DDevice7* device) {
  IDirectDrawSurface7* target = nullptr;
  // Any failure here or below reports no stencil, which leads to the blended path.
  if (device->GetRenderTarget(&target) != D3D_OK || !target) return 0;
  DDSCAPS2 caps = {};
  caps.dwCaps = DDSCAPS_ZBUFFER;
  IDirectDrawSurface7* depth = nullptr;
  int stencil = 0;
  if (target->GetAttachedSurface(&caps, &depth) == DD_OK && depth) {
    DDPIXELFORMAT pf = {};
    pf.dwSize = sizeof(pf);
    stencil = depth->GetPixelFormat(&pf) == DD_OK && (pf.dwFlags & DDPF_STENCILBUFFER) && pf.dwStencilBitDepth > 0;
    // GetAttachedSurface and GetRenderTarget each add a reference, so both surfaces are released
    // once the format has been read.
    depth->Release();
  }
  target->Release();
  return stencil;
}

// An unset variable, 0 or text that does not start with a number leaves the choice to the options
// and the device.
static int EmulationForced(void) {
  const char* v = getenv(kEmulateSetting);
  return v && atoi(v) != 0;
}

// Runs for each mesh with the floor prefix, so the last one that has a box decides the height. If
// none has, the stored height is left alone.
static void FindFloor(int mesh) {
  const BOUNDINGBOX* box = Mesh_GetBox(mesh);
  if (box) Sh.ShadowFloorHeight = box->corner[0].y;
}

// Fills the next free slot and returns 1, or returns 0 without using it up. Static or animated is
// decided here once, from the light's state at this moment.
static int CreateCaster(int mesh, int light) {
  const Mesh* m = Mesh_GetRecord(mesh);
  if (!m || m->vertexCount <= 0 || Sh.count >= Sh.capacity) return 0;
  D3DVERTEXBUFFERDESC d = {};
  d.dwSize = sizeof(d);
  d.dwCaps = D3DVBCAPS_SYSTEMMEMORY;
  d.dwFVF = kCasterFvf;
  d.dwNumVertices = (DWORD)m->vertexCount;
  ShadowCaster* c = &Sh.casters[Sh.count];
  // An earlier failed attempt may have left pointers in this slot, since the count did not
  // advance.
  memset(c, 0, sizeof(*c));
  if (Sh.direct3D->CreateVertexBuffer(&d, &c->vertexBuffer, 0) != D3D_OK || !c->vertexBuffer) return 0;
  c->indexCount = 3 * m->triangleCount;
  // At least one element is requested because malloc of zero bytes may return null, which would
  // look like a failure.
  c->indices = (WORD*)malloc(sizeof(WORD) * (size_t)(c->indexCount > 0 ? c->indexCount : 1));
  if (!c->indices) {
    c->vertexBuffer->Release();
    return 0;
  }
  // Indices are copied once because projection moves vertices without changing the triangles.
  // Positions are not copied; Project reads them from the mesh each time.
  if (c->indexCount > 0) memcpy(c->indices, m->indices, sizeof(WORD) * (size_t)c->indexCount);
  c->vertexCount = m->vertexCount;
  c->light = light;
  c->isStatic = !Lights_IsAnimated(light);
  c->floorHeight = Sh.ShadowFloorHeight;
  c->mesh = mesh;
  c->valid = 1;
  // The slot counts only from here on, so the loops over casters never see a half-built one.
  Sh.count++;
  return 1;
}

// Takes the mesh out of the scene's own drawing, then pairs it with each matching point or
// directional light. The mesh's shadow field must be 1 for any caster to be made.
static void AddCasters(int mesh) {
  Mesh_SetDrawnByScene(mesh, 0);
  Mesh* m = Mesh_GetRecord(mesh);
  if (!m) return;
  for (int l = 0; l < Lights_Count(); l++) {
    if (!IsWispLight(l) || m->shadow != 1) continue;
    if (Lights_IsPoint(l) || Lights_IsDirectional(l)) CreateCaster(mesh, l);
  }
  // Cleared only after the loop, because the test for every light reads it. Clearing it earlier
  // would leave the mesh with one light at most.
  m->shadow = 0;
}

// Keeps the sign while enforcing a minimum size: -0.00002 becomes -0.0001 and 0 becomes 0.0001.
// Values that are already large enough pass unchanged.
static float SafeDenominator(float d) {
  if (fabsf(d) >= kMinDenominator) return d;
  return d < 0.0f ? -kMinDenominator : kMinDenominator;
}

// Projects every vertex of the mesh from the light onto the floor plane.
static void Project(ShadowCaster* c) {
  const Mesh* m = Mesh_GetRecord(c->mesh);
  ShadowVertex* out = nullptr;
  // On this early return the projected flag stays as it was, so a static caster is tried again at
  // the next update.
  if (!m || c->vertexBuffer->Lock(kLockFlags, (LPVOID*)&out, nullptr) != D3D_OK || !out) return;
  D3DVECTOR L = {0.0f, 0.0f, 0.0f};
  const int point = Lights_IsPoint(c->light);
  if (point)
    Lights_GetPosition(c->light, &L);
  else
    Lights_GetDirection(c->light, &L);
  const float floor = c->floorHeight;
  for (int i = 0; i < c->vertexCount; i++) {
    const float* v = &m->positions[3 * i];
    ShadowVertex* s = &out[i];
    s->colour = SHADOW_VERTEX_COLOUR;
    if (point) {
      // t runs along the line from vertex to light until it meets the floor. With the floor at 0,
      // a light at x 0, y 10 and a vertex at x 3, y 4, t is -4 / 6 and x becomes 3 + (0 - 3) * (-4
      // / 6) = 5.
      const float t = (floor - v[1]) / SafeDenominator(L.y - v[1]);
      s->x = v[0] + (L.x - v[0]) * t, s->z = v[2] + (L.z - v[2]) * t;
    } else {
      // Here L is a direction, so t is the number of steps along it down to the floor. From height
      // 4 to floor 0 with L.y = -2, t is 2, and x moves by 2 * L.x.
      const float t = (floor - v[1]) / SafeDenominator(L.y);
      s->x = v[0] + t * L.x, s->z = v[2] + t * L.z;
    }
    // The offset separates the shadow from the floor, as triangles in the same plane would flicker
    // in the depth test.
    s->y = floor + SHADOW_PLANE_LIFT;
  }
  c->vertexBuffer->Unlock();
  // Shadows_Update skips static casters from now on; casters of animated lights are projected
  // again on each update while shown.
  c->projected = 1;
}

static void DrawCaster(const ShadowCaster* c) {
  Sh.device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, c->vertexBuffer, 0, (DWORD)c->vertexCount, c->indices,
                                    (DWORD)c->indexCount, 0);
}

// Stage 0 passes the vertex colour and alpha and stage 1 ends the cascade:
// the shadow is black at its own alpha whatever the scene left bound. The
// caller's values come back after.
struct StageZero {
  // The last member belongs to stage 1, the other four to stage 0.
  DWORD colourOp, colourArg, alphaOp, alphaArg, nextOp;
};

// Reads the old values before overwriting them, so each call must be paired with RestoreStageZero.
// The second arguments are neither saved nor changed, since selecting the first argument ignores
// them.
static StageZero UseVertexColour(void) {
  StageZero s;
  Sh.device->GetTextureStageState(0, D3DTSS_COLOROP, &s.colourOp);
  Sh.device->GetTextureStageState(0, D3DTSS_COLORARG1, &s.colourArg);
  Sh.device->GetTextureStageState(0, D3DTSS_ALPHAOP, &s.alphaOp);
  Sh.device->GetTextureStageState(0, D3DTSS_ALPHAARG1, &s.alphaArg);
  Sh.device->GetTextureStageState(1, D3DTSS_COLOROP, &s.nextOp);
  Sh.device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  Sh.device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Sh.device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  Sh.device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  Sh.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  Sh.device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  return s;
}

static void RestoreStageZero(const StageZero& s) {
  Sh.device->SetTextureStageState(0, D3DTSS_COLOROP, s.colourOp);
  Sh.device->SetTextureStageState(0, D3DTSS_COLORARG1, s.colourArg);
  Sh.device->SetTextureStageState(0, D3DTSS_ALPHAOP, s.alphaOp);
  Sh.device->SetTextureStageState(0, D3DTSS_ALPHAARG1, s.alphaArg);
  Sh.device->SetTextureStageState(1, D3DTSS_COLOROP, s.nextOp);
  // Lighting is not part of the saved values: it is switched on here whatever it was before.
  Sh.device->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
}

// The shown casters, or only the one given.
static void RenderBlended(const ShadowCaster* only) {
  // Each caster blends by itself, so where two of them overlap the floor is darkened twice. The
  // stencil path instead darkens once per light.
  IDirect3DDevice7* d = Sh.device;
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
  if (only) DrawCaster(only);
  // The loop is skipped when a single caster is given, which is then drawn without a visibility
  // test. A mesh counts as shown only at a visibility of 1 or more.
  for (int i = 0; i < Sh.count && !only; i++)
    if (Sh.casters[i].valid && Mesh_GetVisibility(Sh.casters[i].mesh) >= 1.0f) DrawCaster(&Sh.casters[i]);
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
}

// Writes 1 into the stencil where the flattened mesh passes the depth test, without changing
// colour or depth. Darken later turns the marks into the visible shadow.
static void MarkStencil(const ShadowCaster* c) {
  IDirect3DDevice7* d = Sh.device;
  d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
  d->SetRenderState(D3DRENDERSTATE_STENCILENABLE, TRUE);
  // Flattening onto the floor can reverse a triangle's winding, so both sides have to be drawn.
  d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
  d->SetRenderState(D3DRENDERSTATE_STENCILFUNC, D3DCMP_ALWAYS);
  d->SetRenderState(D3DRENDERSTATE_STENCILFAIL, D3DSTENCILOP_KEEP);
  d->SetRenderState(D3DRENDERSTATE_STENCILZFAIL, D3DSTENCILOP_KEEP);
  // Replacing rather than counting means overlapping triangles, or several casters of one light,
  // still leave a 1.
  d->SetRenderState(D3DRENDERSTATE_STENCILPASS, D3DSTENCILOP_REPLACE);
  d->SetRenderState(D3DRENDERSTATE_STENCILREF, 1);
  d->SetRenderState(D3DRENDERSTATE_STENCILMASK, 1);
  d->SetRenderState(D3DRENDERSTATE_STENCILWRITEMASK, 1);
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  // Zero times source plus one times destination leaves the colour buffer as it is.
  d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ZERO);
  d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
  DrawCaster(c);
  d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_STENCILENABLE, FALSE);
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  d->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
  d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
}

// One quad over the viewport where the stencil is marked; the marks are
// cleared as it passes, so the next light starts from a clean stencil.
static void Darken(void) {
  IDirect3DDevice7* d = Sh.device;
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetRenderState(D3DRENDERSTATE_STENCILENABLE, TRUE);
  // The stencil alone decides which pixels are darkened; depth was already considered when they
  // were marked.
  d->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  d->SetRenderState(D3DRENDERSTATE_STENCILREF, 1);
  // The reference is the left operand: 1 <= stored value passes on marked pixels and fails where
  // the stencil is 0.
  d->SetRenderState(D3DRENDERSTATE_STENCILFUNC, D3DCMP_LESSEQUAL);
  d->SetRenderState(D3DRENDERSTATE_STENCILPASS, D3DSTENCILOP_ZERO);
  D3DMATRIX saved[3], identity;
  const D3DTRANSFORMSTATETYPE kinds[3] = {D3DTRANSFORMSTATE_WORLD, D3DTRANSFORMSTATE_VIEW,
                                          D3DTRANSFORMSTATE_PROJECTION};
  D3DTMatrixIdentity(&identity);
  for (int k = 0; k < 3; k++) d->GetTransform(kinds[k], &saved[k]), d->SetTransform(kinds[k], &identity);
  d->SetRenderState(D3DRENDERSTATE_COLORVERTEX, TRUE);
  D3DVIEWPORT7 vp = {};
  d->GetViewport(&vp);
  // With identity transforms these are clip-space coordinates, where the viewport spans only -1 to
  // 1. A 640 by 480 viewport gives corners at 320 and 240, far outside, and clipping trims the
  // quad to the full view.
  const float w = (float)vp.dwWidth * 0.5f, h = (float)vp.dwHeight * 0.5f;
  ShadowVertex quad[4] = {{-w, -h, 0.0f, SHADOW_DARKEN_COLOUR},
                          {-w, h, 0.0f, SHADOW_DARKEN_COLOUR},
                          {w, -h, 0.0f, SHADOW_DARKEN_COLOUR},
                          {w, h, 0.0f, SHADOW_DARKEN_COLOUR}};
  d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  d->DrawPrimitive(D3DPT_TRIANGLESTRIP, kCasterFvf, quad, 4, 0);
  d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
  d->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
  for (int k = 0; k < 3; k++) d->SetTransform(kinds[k], &saved[k]);
  d->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_STENCILENABLE, FALSE);
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
}

// Goes light by light, since the marks of one light must be used and cleared before the next light
// marks its own. That way areas shadowed by two lights are darkened twice.
static void RenderStencil(void) {
  for (int light = 0; light < Lights_Count(); light++) {
    int casters = 0;
    for (int i = 0; i < Sh.count; i++) {
      const ShadowCaster* c = &Sh.casters[i];
      if (!c->valid || c->light != light) continue;
      casters++;
      if (Mesh_GetVisibility(c->mesh) >= 1.0f) MarkStencil(c);
    }
    if (casters) Darken();
  }
}

// ================================================================ public functions

int Shadows_Init(IDirect3DDevice7* device, IDirect3D7* direct3D, IDirectDraw7* directDraw) {
  // A repeated call keeps the first device and casters; Shadows_Release must come first to change
  // them.
  if (Sh.initialised) return 1;
  if (!device || !direct3D) return 0;
  Sh.device = device, Sh.direct3D = direct3D, Sh.directDraw = directDraw;
  // The stencil is used only if the option asks for it, the depth buffer has one and the
  // environment setting does not force emulation.
  Sh.stencilless = !(Misc_Options()->StencilShadows && DeviceHasStencil(device)) || EmulationForced();
  // Upper bound of one caster per light and mesh pair: 3 lights and 2 meshes give 6 slots. The
  // array never grows, and CreateCaster refuses anything beyond it.
  Sh.capacity = CountWispLights() * CountCasterMeshes();
  Sh.count = 0, Sh.frame = 0;
  Sh.casters = Sh.capacity ? (ShadowCaster*)calloc((size_t)Sh.capacity, sizeof(ShadowCaster)) : nullptr;
  if (Sh.capacity && !Sh.casters) return 0;
  // Floors come first, because each caster copies the floor height when it is created.
  Mesh_ForEachWithPrefix(kFloorPrefix, FindFloor);
  Mesh_ForEachWithPrefix(kCasterPrefix, AddCasters);
  Sh.initialised = 1;
  return 1;
}

void Shadows_Update(void) {
  if (!Sh.initialised) return;
  for (int i = 0; i < Sh.count; i++) {
    ShadowCaster* c = &Sh.casters[i];
    // A hidden caster is left out until its mesh shows. Update therefore has to run before the
    // render of that frame, so that the vertices are filled in by then.
    if (!c->valid || (c->isStatic && c->projected) || Mesh_GetVisibility(c->mesh) < 1.0f) continue;
    Project(c);
  }
  Sh.frame++;
}

void Shadows_Render(void) {
  if (!Sh.initialised || !Sh.count) return;
  const StageZero stage = UseVertexColour();
  if (Sh.stencilless)
    RenderBlended(nullptr);
  else
    RenderStencil();
  RestoreStageZero(stage);
}

// The passes read only the first arguments of stage 0, but the device
// chooses its program by the second ones too, which the scene leaves as
// the vertex colour or the texture: both are drawn.
void Shadows_WarmUp(void) {
  if (!Sh.initialised) return;
  // The first valid caster is enough, shown or not, since this call is about combinations of
  // states and not the picture.
  const ShadowCaster* c = nullptr;
  for (int i = 0; i < Sh.count && !c; i++)
    if (Sh.casters[i].valid) c = &Sh.casters[i];
  if (!c) return;
  static const DWORD kLeftArguments[2] = {D3DTA_DIFFUSE, D3DTA_TEXTURE};
  for (DWORD argument : kLeftArguments) {
    // Set outside the values that RestoreStageZero puts back, so after the loop both second
    // arguments remain at the texture.
    Sh.device->SetTextureStageState(0, D3DTSS_COLORARG2, argument);
    Sh.device->SetTextureStageState(0, D3DTSS_ALPHAARG2, argument);
    const StageZero stage = UseVertexColour();
    if (Sh.stencilless) {
      RenderBlended(c);
    } else {
      MarkStencil(c);
      Darken();
    }
    RestoreStageZero(stage);
  }
}

// Frees what each caster owns before the array itself. Clearing the count, pointers and flag lets
// Shadows_Init build everything anew; without an earlier init the loop does not run and free gets
// null.
void Shadows_Release(void) {
  for (int i = 0; i < Sh.count; i++) {
    ShadowCaster* c = &Sh.casters[i];
    if (c->vertexBuffer) c->vertexBuffer->Release();
    free(c->indices);
  }
  free(Sh.casters);
  Sh.casters = nullptr;
  Sh.count = Sh.capacity = 0;
  Sh.device = nullptr, Sh.direct3D = nullptr, Sh.directDraw = nullptr;
  Sh.initialised = 0;
}

int Shadows_CasterCount(void) { return Sh.count; }

float Shadows_FloorHeight(void) { return Sh.ShadowFloorHeight; }

// Also 0 before initialisation, when the path has not been chosen yet.
int Shadows_UsesStencil(void) { return Sh.initialised && !Sh.stencilless; }

const char* Shadows_ModuleVersion(void) {
  D3DTModuleVersion(Sh.version, sizeof(Sh.version), "Shadow Module Version, %s, %s", kRevision, kDate);
  return Sh.version;
}

// Droplets: three raindrops inside the "Dummy-drops" placeholder box,
// splashing the pool where they land.
#include "effects/droplets.h"

#include <cmath>

#include "effects/pool.h"
#include "scene/camera.h"
#include "demo/misc.h"
#include "scene/geometry.h"
#include "scene/textures.h"
#include "tools/maths.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 15 $";
static const char kDate[] = "$Date: 16/03/01 18:20 $";
static const char kPrefix[] = "Dummy-drops";
static const char kTexture[] = "rain_envmap.bmp";
static const DWORD kDropFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// XYZ is 0x002, DIFFUSE 0x040 and TEX1 0x100, together 0x142. DropVertex must keep its members in
// that order, since the device reads the spike by this format.
static_assert(kDropFvf == 0x142, "drop vertex format");
static const D3DCOLOR kDropColour = 0xBF9999F7u;  // alpha, red, green, blue
static const float kTop = 1.33f;       // spike top above the drop
static const float kBase = 2.67f;      // base below it
static const float kHalfWidth = 0.025f;
static const float kSpread = 3.0f;     // horizontal radius of the start places
static const float kLifetime = 10.0f;  // seconds
static const int kMaxRevivals = 3;     // per frame
// A box lower than this counts as flat; FindPlaceholder then gives it one percent of its x extent
// as height. A flat box 20 wide gets 0.2, which puts the start point 0.1 above it.
static const float kFlatHeight = 0.0001f;
static const float kFlatShare = 0.01f;
static const float kQuarterTurn = 1.570795f;
static const float kFullTurn = 6.28318f;
static const int kSpikeVertices = 9;

// ================================================================ static state

static struct {
  int found = 0;
  int mesh = -1;
  D3DVECTOR centre = {0, 0, 0};
  D3DVECTOR size = {0, 0, 0};
  BOUNDINGBOX box = {};
  int enabled = 0;
  int texture = -1;
  float start[3] = {0, 0, 0};
  Drop drops[DROPLETS_COUNT] = {};
  DropVertex spike[kSpikeVertices] = {};
  // The indices simply count up because no corner is shared: each face has its own reflection,
  // hence its own texture coordinates.
  WORD indices[kSpikeVertices] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  char version[96] = "";
} Rain;

// ================================================================ helpers

static float Random01(void) { return Misc_Random(); }

// Called for each mesh with the prefix. Each match that has a box overwrites the one before, so
// the last one becomes the rain's box, but every one of them is taken out of the scene's own
// drawing.
static void FindPlaceholder(int mesh) {
  const BOUNDINGBOX* box = Mesh_GetBox(mesh);
  if (!box) return;
  D3DVECTOR lo = box->corner[0], hi = box->corner[0];
  for (const D3DVECTOR& c : box->corner) {
    lo.x = fminf(lo.x, c.x), lo.y = fminf(lo.y, c.y), lo.z = fminf(lo.z, c.z);
    hi.x = fmaxf(hi.x, c.x), hi.y = fmaxf(hi.y, c.y), hi.z = fmaxf(hi.z, c.z);
  }
  Rain.found = 1;
  Rain.mesh = mesh;
  Rain.box = *box;
  Rain.centre = D3DVECTOR{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
  Rain.size = D3DVECTOR{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  if (Rain.size.y < kFlatHeight) Rain.size.y = kFlatShare * Rain.size.x;
  Mesh_SetDrawnByScene(mesh, 0);
}

// Works on the box's real corners, so the height given to a flat box raises the start point but
// never moves the floor.
static float Floor(void) {
  float y = Rain.box.corner[0].y;
  for (const D3DVECTOR& c : Rain.box.corner) y = fminf(y, c.y);
  return y;
}

// Places the drop on a dome over the start point: up to kSpread sideways and 0 to 1 unit above.
// With Random01 from 0 to 1, phi runs from 0 to 6.28, so the fall speed lies between -40 and about
// -8.6 units per second. The same phi sets direction and speed, so the two go together.
static void PlaceFirst(Drop* d) {
  const float phi = Random01() * kFullTurn;
  const float theta = Random01() * kQuarterTurn;
  const float p[3] = {Rain.start[0] + kSpread * sinf(theta) * cosf(phi), Rain.start[1] + cosf(theta),
                      Rain.start[2] + kSpread * sinf(theta) * sinf(phi)};
  for (int a = 0; a < 3; a++) d->previous[a] = d->position[a] = d->spawn[a] = p[a];
  d->fallSpeed = (phi - 8.0f) * 5.0f;
  d->age = 0.0f;
  d->lifetime = kLifetime;
}

// A new horizontal place round the start point, at the drop's own start height.
static void Revive(Drop* d) {
  // Fall speed, lifetime and spawn height are kept, so a drop falls at the same speed in each of
  // its lives until Droplets_Init places it again.
  d->age = 0.0f;
  const float angle = Random01() * kFullTurn;
  // The sine of an even angle favours the rim: it exceeds 0.5 for angles above 30 of the 90
  // degrees, so two thirds of the places lie more than 1.5 units out.
  const float s = sinf(Random01() * kQuarterTurn);
  d->position[0] = Rain.start[0] + kSpread * s * cosf(angle);
  d->position[1] = d->spawn[1];
  d->position[2] = Rain.start[2] + kSpread * s * sinf(angle);
}

// Does one thing per call: expire, fall or splash. The floor is tested before the move, so a drop
// may end a step below it and splashes on the next one. At speed -40 and dt 0.02 it falls 0.8;
// from 0.5 above the floor it is drawn once at 0.3 below, then splashes. Expiry comes first, so a
// drop out of time never splashes.
static void Step(Drop* d, float dt, float floor) {
  if (d->age < 0.0f) return;
  if (d->age + dt >= d->lifetime) {
    d->age = -1.0f;
  } else if (d->position[1] > floor) {
    for (int a = 0; a < 3; a++) d->previous[a] = d->position[a];
    d->position[1] += dt * d->fallSpeed;
    d->age += dt;
  } else {
    Pool_Splash(0, d->position[0], d->position[2]);
    d->age = -1.0f;
  }
}

// The enabled test comes first so that the mesh index is not used while it is still -1.
static int Shown(void) { return Rain.enabled && Mesh_GetVisibility(Rain.mesh) != 0.0f; }

// One triangle of the spike: the eye's reflection off its face picks the
// environment texel.
static void Face(DropVertex* v, const D3DVECTOR& eye) {
  D3DVECTOR e1 = {v[1].x - v[0].x, v[1].y - v[0].y, v[1].z - v[0].z};
  D3DVECTOR e2 = {v[2].x - v[0].x, v[2].y - v[0].y, v[2].z - v[0].z};
  D3DVECTOR n;
  D3DTVectorCross(&n, &e1, &e2);
  D3DTVectorNormalise(&n);
  for (int i = 0; i < 3; i++) {
    D3DVECTOR to = {eye.x - v[i].x, eye.y - v[i].y, eye.z - v[i].z};
    D3DTVectorNormalise(&to);
    // Mirrors the eye direction in the face. The normal enters twice, so turning it round changes
    // nothing and the winding of the triangle does not matter here.
    const float k = 2.0f * D3DTVectorDot(&n, &to);
    D3DVECTOR r = {to.x - k * n.x, to.y - k * n.y, to.z - k * n.z};
    D3DTVectorNormalise(&r);
    v[i].colour = kDropColour;
    // Maps -1..1 to 0..1, with v reversed so that a reflection straight up (r.y = 1) reads the
    // texture's top row. The z part is not used.
    v[i].tu = (r.x + 1.0f) * 0.5f;
    v[i].tv = (1.0f - r.y) * 0.5f;
  }
}

// Three upright sides without a bottom, 4 units high and 0.05 wide. The drop's position lies a
// third of the way down, so the base hangs 2.67 below the point that Step compares with the floor.
static void BuildSpike(const Drop* d, const D3DVECTOR& eye) {
  const float* p = d->position;
  const DropVertex top = {p[0], p[1] + kTop, p[2], 0, 0, 0};
  const DropVertex base[3] = {{p[0] + kHalfWidth, p[1] - kBase, p[2], 0, 0, 0},
                              {p[0] - kHalfWidth, p[1] - kBase, p[2], 0, 0, 0},
                              {p[0], p[1] - kBase, p[2] + kHalfWidth, 0, 0, 0}};
  for (int t = 0; t < 3; t++) {
    DropVertex* v = &Rain.spike[3 * t];
    v[0] = top, v[1] = base[t], v[2] = base[(t + 1) % 3];
    Face(v, eye);
  }
}

// Lighting stays as the frame has it: lit, the spikes (which carry no
// normal) take the ambient light and come out dimmer.
static void SetStates(IDirect3DDevice7* d) {
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_DESTALPHA);
  d->SetRenderState(D3DRENDERSTATE_COLORVERTEX, TRUE);
  d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTexture(0, Textures_GetSurface(Rain.texture));
}

// ================================================================ public functions

int Droplets_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw) {
  Rain.found = 0;
  Rain.enabled = 0;
  Rain.mesh = -1;
  // No placeholder is not an error: the result is still 1 and the effect stays disabled.
  Mesh_ForEachWithPrefix(kPrefix, FindPlaceholder);
  if (!Rain.found) return 1;
  Rain.texture = Textures_Load(device, directDraw, kTexture, TEXTURE_COLOUR);
  Rain.enabled = 1;
  Rain.start[0] = Rain.centre.x;
  Rain.start[1] = Rain.centre.y + Rain.size.y * 0.5f;
  Rain.start[2] = Rain.centre.z;
  for (Drop& d : Rain.drops) PlaceFirst(&d);
  return 1;
}

void Droplets_Update(double frameTime) {
  if (!Shown()) return;
  const float dt = (float)frameTime, floor = Floor();
  // The drops are stepped before any is revived, so a new drop is first drawn at its start height,
  // not one step lower.
  for (Drop& d : Rain.drops) Step(&d, dt, floor);
  // The limit equals DROPLETS_COUNT at present, so a drop that dies is back within the same
  // update. With more drops than the limit, the rest would wait for later frames.
  int revived = 0;
  for (Drop& d : Rain.drops) {
    if (revived >= kMaxRevivals) break;
    if (d.age >= 0.0f) continue;
    Revive(&d);
    revived++;
  }
}

void Droplets_Render(IDirect3DDevice7* device) {
  if (!device || !Shown()) return;
  D3DVECTOR eye;
  Camera_GetPosition(&eye.x, &eye.y, &eye.z);
  SetStates(device);
  for (const Drop& d : Rain.drops) {
    if (d.age < 0.0f) continue;
    // The drops share Rain.spike, so each one must be drawn before the next is built.
    BuildSpike(&d, eye);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kDropFvf, Rain.spike, kSpikeVertices, Rain.indices,
                                 kSpikeVertices, 0);
  }
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
}

void Droplets_WarmUp(IDirect3DDevice7* device) {
  if (!device || !Rain.enabled) return;
  // A local spike with its corners in one point covers no pixels and leaves Rain.spike as the last
  // real draw left it. Visibility is not asked for, so this works while the placeholder is hidden.
  const DropVertex spike[kSpikeVertices] = {};
  SetStates(device);
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kDropFvf, (LPVOID)spike, kSpikeVertices, Rain.indices,
                               kSpikeVertices, 0);
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
}

int Droplets_IsEnabled(void) { return Rain.enabled; }

Drop* Droplets_GetDrop(int drop) { return drop >= 0 && drop < DROPLETS_COUNT ? &Rain.drops[drop] : nullptr; }

const DropVertex* Droplets_GetSpike(void) { return Rain.spike; }

const char* Droplets_ModuleVersion(void) {
  D3DTModuleVersion(Rain.version, sizeof(Rain.version), "Droplets Module Version, %s, %s", kRevision, kDate);
  return Rain.version;
}

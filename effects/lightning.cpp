// Lightning: ribbons between the "LIGHTNING_START" and "LIGHTNING_END"
// placeholders, shown by the clock's named events.
#include "effects/lightning.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "demo/timer.h"
#include "scene/anim.h"
#include "demo/misc.h"
#include "scene/geometry.h"
#include "scene/textures.h"
#include "tools/maths.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 17 $";
static const char kDate[] = "$Date: 16/03/01 19:25 $";
static const char kStartPrefix[] = "LIGHTNING_START";
static const char kEndPrefix[] = "LIGHTNING_END";
static const char kTexture[] = "bolt1.bmp";
static const float kWanderSpeed = 15.0f;  // largest move per second, in envelopes
static const float kInnerSide = 2.0f;     // ribbon from -2w to +3w across the line
static const float kOuterSide = 3.0f;
// Sums of frame steps land a rounding error short of the end time; a bolt
// is over once less than this is left.
static const double kTimeSlack = 1e-6;
// Six indices per segment: 594 is 99 segments, a bolt of 100 points.
static_assert(LIGHTNING_MAX_INDICES == 594, "indices of the longest bolt");

// ================================================================ state

static struct {
  int count = 0;
  int exists = 0;    // at least one bolt
  int statesSet = 0; // the render states were set this frame
  int walkCount = 0; // bolts filled by the placeholder walk under way
  LightningBolt bolts[LIGHTNING_MAX_BOLTS];
  char* names[LIGHTNING_MAX_BOLTS] = {};  // start mesh names, owned copies
  char version[96] = "";
} Bolts;

// ================================================================ helpers

static float Random01(void) { return Misc_Random(); }

static void AddStart(int mesh) {
  // Hidden before the capacity test, so placeholders beyond LIGHTNING_MAX_BOLTS are not drawn by
  // the scene either.
  Mesh_SetDrawnByScene(mesh, 0);
  if (Bolts.walkCount >= LIGHTNING_MAX_BOLTS) return;
  LightningBolt* b = &Bolts.bolts[Bolts.walkCount++];
  b->start = *Mesh_GetPosition(mesh);
  b->startMesh = mesh;
  Bolts.exists = 1;
}

// The side is across the line in the x-y plane, from the line's extent per axis.
static void AddEnd(int mesh) {
  Mesh_SetDrawnByScene(mesh, 0);
  if (Bolts.walkCount >= LIGHTNING_MAX_BOLTS) return;
  // Starts and ends are paired by their order in the two walks: the third end found belongs to the
  // third start. The start walk must be complete first, since the side is worked out from
  // b->start.
  LightningBolt* b = &Bolts.bolts[Bolts.walkCount++];
  b->end = *Mesh_GetPosition(mesh);
  D3DVECTOR a = {fabsf(b->end.x - b->start.x), fabsf(b->end.y - b->start.y), fabsf(b->end.z - b->start.z)};
  D3DTVectorNormalise(&a);
  // A vertical line gives the side (-1, 0, 0), a line along x gives (0, 1, 0).
  b->side = D3DVECTOR{-a.y, a.x, 0.0f};
}

// Script values that cannot make a bolt are tamed here: fewer than two
// points draw nothing, more than the arrays hold are cut, and amplitudes
// that are not finite once spread across the ribbon become 0.
static int UsablePoints(int points) {
  if (points < 2) return 0;
  return points > LIGHTNING_MAX_POINTS ? LIGHTNING_MAX_POINTS : points;
}

static float UsableAmount(float value) {
  return std::isfinite(value * (kInnerSide + kOuterSide) * LIGHTNING_WIDTH_FACTOR) ? value : 0.0f;
}

static void BuildRibbon(LightningBolt* b) {
  // Two triangles per segment, with vertices 2k and 2k+1 as the pair at point k. For i = 2 they
  // are 0,1,3 and 0,3,2; for i = 3 they are 2,3,5 and 2,5,4.
  for (int i = 2; i <= b->points; i++) {
    WORD* x = &b->indices[(i - 2) * 6];
    x[0] = (WORD)(2 * i - 4), x[1] = (WORD)(2 * i - 3), x[2] = (WORD)(2 * i - 1);
    x[3] = (WORD)(2 * i - 4), x[4] = (WORD)(2 * i - 1), x[5] = (WORD)(2 * i - 2);
  }
  const D3DVECTOR& s = b->side;
  const float in = kInnerSide * b->width, out = kOuterSide * b->width;
  for (int k = 0; k < b->points; k++) {
    // UsablePoints leaves either 0 points, when this loop does not run, or at least 2, so the
    // divisor is never 0.
    const float t = (float)k / (float)(b->points - 1);
    const D3DVECTOR p = {b->start.x + (b->end.x - b->start.x) * t, b->start.y + (b->end.y - b->start.y) * t,
                         b->start.z + (b->end.z - b->start.z) * t};
    // The texture runs once across the ribbon and repeats once per segment, as v is the point
    // number; this is why SetStates asks for wrapped addressing.
    b->rest[2 * k] = D3DVERTEX{p.x - in * s.x, p.y - in * s.y, p.z - in * s.z, 0, 0, 0, 0.0f, (float)k};
    b->rest[2 * k + 1] = D3DVERTEX{p.x + out * s.x, p.y + out * s.y, p.z + out * s.z, 0, 0, 0, 1.0f, (float)k};
  }
  // The moving copy has to start on the rest shape, because Wander only ever shifts it by small
  // steps from where it is.
  memcpy(b->shown, b->rest, sizeof(D3DVERTEX) * 2 * (size_t)b->points);
}

static void SetupBolt(int index, IDirect3DDevice7* device, IDirectDraw7* directDraw) {
  LightningBolt* b = &Bolts.bolts[index];
  const char* name = Mesh_GetName(b->startMesh);
  b->texture = Textures_Load(device, directDraw, kTexture, TEXTURE_COLOUR);
  b->active = b->started = 0;
  b->startTime = b->endTime = 0.0;
  float width = 0.0f, wander = 0.0f;
  int points = 0;
  // The start mesh's name is the key to the event. Without parameters for it the bolt keeps the
  // zeros left by Lightning_Release: no points, so nothing is drawn.
  if (name && Anim_GetEventParameters(name, &width, &wander, &points)) {
    b->width = UsableAmount(width) * LIGHTNING_WIDTH_FACTOR;
    b->wander = fabsf(UsableAmount(wander));
    b->points = UsablePoints(points);
  }
  BuildRibbon(b);
  // An own copy, freed in Lightning_Release; Lightning_Trigger compares against it by content.
  Bolts.names[index] = name ? strdup(name) : nullptr;
  if (Bolts.names[index]) Anim_BindNamedEvent(Bolts.names[index], Lightning_Trigger);
}

// One coordinate moves toward a random target round its rest value, by at
// most m.
static float Wander(float rest, float shown, float envelope, float m) {
  // The target is taken round the rest value, not the shown one, so a coordinate cannot drift out
  // of its envelope. With rest 0, shown 0.5, m 0.1 and a target of 1.2, the result is 0.6.
  float target = rest + (2.0f * Random01() - 1.0f) * envelope;
  if (fabsf(target - shown) > m) target = target > shown ? shown + m : shown - m;
  return target;
}

// Needs at least 2 points, which Lightning_Update checks. The envelope counts vertices, not
// points, rising to the middle and falling again. With 10 points and wander 1 it is 0 at vertex 0,
// 0.9 at 9, 0.8 at 10 and 0.1 at 17. The loop stops before the last pair, so vertices 18 and 19
// stay fixed at the end placeholder.
static void WanderBolt(LightningBolt* b, float dt) {
  const int n = b->points;
  const float c = b->wander / (float)n;
  for (int j = 0; j <= 2 * n - 3; j++) {
    const float e = j < n ? c * (float)j : 2.0f * b->wander - c * (float)(j + 2);
    // At 60 frames per second a coordinate can move a quarter of its envelope per frame, so the
    // flicker keeps its pace at other frame rates.
    const float m = e * dt * kWanderSpeed;
    D3DVERTEX* v = &b->shown[j];
    const D3DVERTEX* r = &b->rest[j];
    v->x = Wander(r->x, v->x, e, m);
    v->y = Wander(r->y, v->y, e, m);
    v->z = Wander(r->z, v->z, e, m);
  }
}

static void SetStates(IDirect3DDevice7* d) {
  // A ribbon is flat and may be seen from either side. Depth writes are off so that it does not
  // hide what is drawn behind it later.
  d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
  d->SetTextureStageState(0, D3DTSS_ADDRESS, D3DTADDRESS_WRAP);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  // Colour and alpha come from the texture alone, so the zero normals and the lighting do not
  // affect the bolt.
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  Bolts.statesSet = 1;
}

static void DrawBolt(IDirect3DDevice7* d, LightningBolt* b) {
  const double now = FrameTimer_Elapsed();
  // The clock starts at the first draw after the trigger, not at the trigger itself. A duration of
  // 30 at 25 frames per second ends 1.2 seconds later.
  if (!b->started) {
    b->startTime = now;
    b->endTime = now + (double)b->duration / (double)Anim_GetFramesPerSecond();
    b->started = 1;
  }
  // A duration of -1 has no end. The negated comparison also ends a bolt whose end time is not a
  // number, and a duration of 0 ends before anything is drawn.
  if (b->duration != -1 && !(b->endTime - now > kTimeSlack)) {
    b->active = b->started = 0;
    b->startTime = b->endTime = 0.0;
    return;
  }
  // Comes after the timing, so a bolt without a ribbon still runs out and becomes inactive.
  if (b->points < 2) return;
  if (!Bolts.statesSet) SetStates(d);
  d->SetTexture(0, Textures_GetSurface(b->texture));
  d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, b->shown, (DWORD)(2 * b->points), b->indices,
                          (DWORD)((b->points - 1) * 6), 0);
}

// ================================================================ public functions

int Lightning_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw) {
  // Frees the names of an earlier view and zeroes the bolts, which the walks and SetupBolt rely
  // on.
  Lightning_Release();
  Bolts.walkCount = 0;
  Mesh_ForEachWithPrefix(kStartPrefix, AddStart);
  // Taken between the walks: only starts make bolts, and surplus ends fill slots that are never
  // used.
  Bolts.count = Bolts.walkCount;
  Bolts.walkCount = 0;
  Mesh_ForEachWithPrefix(kEndPrefix, AddEnd);
  // Only after both walks, since a ribbon needs both of its ends.
  for (int i = 0; i < Bolts.count; i++) SetupBolt(i, device, directDraw);
  return 1;
}

void Lightning_Update(void) {
  if (!Bolts.exists) return;
  const float dt = (float)FrameTimer_FrameTime();
  for (int i = 0; i < Bolts.count; i++)
    if (Bolts.bolts[i].active && Bolts.bolts[i].points >= 2) WanderBolt(&Bolts.bolts[i], dt);
}

void Lightning_Render(IDirect3DDevice7* device) {
  if (!Bolts.exists || !device) return;
  // Cleared each frame so that the first bolt really drawn sets the states again; if none is
  // drawn, nothing is set and nothing has to be put back.
  Bolts.statesSet = 0;
  for (int i = 0; i < Bolts.count; i++)
    if (Bolts.bolts[i].active) DrawBolt(device, &Bolts.bolts[i]);
  if (!Bolts.statesSet) return;
  device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
}

void Lightning_WarmUp(IDirect3DDevice7* device) {
  if (!Bolts.exists || !device) return;
  static const WORD kTriangle[3] = {0, 1, 2};
  D3DVERTEX triangle[3] = {};
  SetStates(device);
  Bolts.statesSet = 0;
  // Bolt 0 is there whenever exists is set, as AddStart sets both.
  device->SetTexture(0, Textures_GetSurface(Bolts.bolts[0].texture));
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_VERTEX, triangle, 3, (LPWORD)kTriangle, 3, 0);
  device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
}

void Lightning_Trigger(const char* name, int frames) {
  if (!name) return;
  for (int i = 0; i < Bolts.count; i++) {
    if (!Bolts.names[i] || strcmp(Bolts.names[i], name) != 0) continue;
    // Only marks the bolt; DrawBolt starts its clock. Each bolt whose start mesh has this name is
    // triggered.
    Bolts.bolts[i].active = 1;
    Bolts.bolts[i].duration = frames;
  }
}

void Lightning_Release(void) {
  for (char*& name : Bolts.names) {
    free(name);
    name = nullptr;
  }
  memset(Bolts.bolts, 0, sizeof(Bolts.bolts));
  // With a count of 0, a trigger arriving after the release finds no bolt to start.
  Bolts.count = 0;
  Bolts.exists = 0;
}

int Lightning_Count(void) { return Bolts.count; }

const LightningBolt* Lightning_GetBolt(int bolt) {
  return bolt >= 0 && bolt < Bolts.count ? &Bolts.bolts[bolt] : nullptr;
}

const char* Lightning_ModuleVersion(void) {
  D3DTModuleVersion(Bolts.version, sizeof(Bolts.version), "Lightning Module Version, %s, %s", kRevision, kDate);
  return Bolts.version;
}

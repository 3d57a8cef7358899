// Particles: emitters, their step, the impostor pass and the in-scene draw.
#include "effects/particles.h"

#include <cmath>
#include <cstring>

#include "demo/misc.h"
#include "scene/camera.h"
#include "scene/cull.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/render.h"
#include "scene/textures.h"
#include "tools/maths.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 61 $";
static const char kDate[] = "$Date: 16/03/01 18:44 $";
static const char kTexture[] = "flash1.bmp";
static const char kFirePrefix[] = "DUMMY_FIRE";
static const char kWispPrefix[] = "WILLOW_Omni";
static const int kFireCount = 150;  // particles of a plain fire emitter
static const int kWispCount = 50;   // and of a wisp
// Sizes are half the edge of a quad, because the corners are multiplied by -1 and 1: a new
// particle is 1 unit wide.
static const float kStartSize = 0.5f;
static const float kTwoPi = 6.28318f;
static const float kDegrees = 0.017453292f;
static const float kRestSpeed = -5.0f;   // slower falls come to rest on the floor
static const D3DCOLOR kImpostorColour = 0xFCF2D8BFu;
// Two triangles over corners numbered round the quad's edge, 0-2-1 and 0-3-2. The particle quads
// number theirs in strip order instead, so the two layouts cannot be swapped.
static const WORD kImpostorIndices[6] = {0, 2, 1, 0, 3, 2};

// Type presets: what Particles_CreateEmitter gives an emitter of each type.
struct EmitterPreset {
  float startColour[3], finalColour[3];
  float startAlpha, finalAlpha;
  // speed is only a wish, held within the type's MinSpeed and MaxSpeed at each start. bounce is
  // the share of the falling speed that is kept, reversed, after hitting the floor.
  float finalSize, speed, cone, bounce;
  int floorCollision;
};
// Indexed by particle type, so the rows must stay in the order of kDefaults in
// particle_params.cpp.
static const EmitterPreset kPresets[PARTICLE_TYPE_COUNT] = {
    {{0.09f, 0.09f, 0.09f}, {0.15f, 0.15f, 0.15f}, 0.5f, 0.0f, 12.0f, 15.0f, 180.0f, 1.0f, 1},
    {{0.195f, 0.195f, 0.195f}, {0.275f, 0.275f, 0.275f}, 0.01f, 0.5f, 250.0f, 100.0f, 180.0f, 0.1f, 1},
    {{1.0f, 0.8f, 0.5f}, {0.0f, 0.0f, 1.0f}, 1.0f, 0.01f, 0.01f, 15.0f, 180.0f, 0.0f, 1},
    {{0.3f, 0.2f, 0.01f}, {0.15f, 0.1f, 0.25f}, 1.0f, 0.0f, 0.01f, 1.5f, 90.0f, 0.0f, 0},
    {{0.18f, 0.135f, 0.02f}, {0.01f, 0.01f, 0.4f}, 1.0f, 0.25f, 0.01f, 0.00015f, 90.0f, 0.0f, 0},
    {{0.01f, 0.51f, 1.0f}, {0.0f, 0.2f, 1.0f}, 0.8f, 0.2f, 8.0f, 15.0f, 25.0f, 0.25f, 1},
};
static_assert(sizeof(kPresets) / sizeof(kPresets[0]) == PARTICLE_TYPE_COUNT, "one preset per particle type");

// A wisp keeps the light's colour and fades less.
static const float kWispFinalColour[3] = {0.15f, 0.15f, 0.3f};
// Alpha weighs a wisp's colour because Particles_Render blends wisps with SRCALPHA; under the
// ONE/ONE blending of the impostor pass it would not dim them.
static const float kWispStartAlpha = 0.8f, kWispFinalAlpha = 0.25f;

// ================================================================ types

struct FireDummy {
  D3DVECTOR centre;
  D3DVECTOR size;
  BOUNDINGBOX box;
  // Index into Ps.impostors. RegisterFire puts every placeholder into group 0, so all of them show
  // the same picture.
  int group;
  int mesh;
};

// Colour and position are taken once, at Particles_Init. The position only gives the emitter its
// origin; the step asks the light itself where it is now.
struct WispLight {
  int light;
  D3DCOLORVALUE colour;
  D3DVECTOR position;
};

// ================================================================ state

static struct {
  ParticleEmitter emitters[PARTICLE_EMITTERS];
  FireDummy fires[PARTICLE_MAX_FIRES];
  int fireCount;
  // Number of impostor textures redrawn per frame: 1 after Particles_Init, 0 after
  // Particles_Release.
  int groupCount;
  WispLight wisps[PARTICLE_MAX_WISPS];
  int wispCount;
  // Next wisp to be handed to an attached emitter during a step; meaningful only inside
  // Particles_Step, which sets it back to 0.
  int wispCursor;
  IDirectDrawSurface7* impostors[PARTICLE_EMITTERS];
  // 250 particles of 6 vertices make 1500 entries. DrawPlain relies on the emitter's count never
  // exceeding the 250.
  D3DLVERTEX batch[PARTICLE_MAX_PER_EMITTER * 6];  // one plain emitter's triangles
  char version[96];
} Ps;

// ================================================================ helpers

// A value in (-1, 1) from two draws of the demo's generator.
static float Random2(void) {
  // Separate statements fix which draw is subtracted from which; in a single expression the order
  // of the two calls would be left open. The difference of two draws favours values near 0 over
  // those near -1 and 1.
  float a = Misc_Random();
  float b = Misc_Random();
  return a - b;
}

// Below the minimum gives the minimum, at or above the maximum the maximum.
static float Clamp(float v, float lo, float hi) {
  // The minimum is tested first. Should a script cross the limits, say 3 and 1, then 2 gives 3 and
  // 4 gives 1.
  if (v < lo) return lo;
  if (v >= hi) return hi;
  return v;
}

// Colour channels are kept within a byte whatever the script's values did.
static DWORD Byte(float v) {
  float b = v * 255.0f;
  // Written as a negated comparison so that NaN gives 0 as well; converting NaN or a negative
  // float to DWORD is undefined. A value of 0.5 gives 127, as the fraction is cut off.
  if (!(b > 0.0f)) return 0;
  return b >= 255.0f ? 255u : (DWORD)b;
}

static D3DCOLOR PackColour(const Particle* p) {
  return (Byte(p->alpha) << 24) | (Byte(p->colour[0]) << 16) | (Byte(p->colour[1]) << 8) | Byte(p->colour[2]);
}

static void RegisterFire(int mesh) {
  // Placeholders beyond the 30th are passed over before their mesh is touched, so they get no quad
  // and their drawing flag stays as it was.
  if (Ps.fireCount >= PARTICLE_MAX_FIRES) return;
  const BOUNDINGBOX* box = Mesh_GetBox(mesh);
  if (!box) return;
  FireDummy* f = &Ps.fires[Ps.fireCount++];
  // Corners 0 and 7 are taken as the lowest and highest corner of the box.
  const D3DVECTOR lo = box->corner[0], hi = box->corner[7];
  f->centre = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
  f->size = {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f};  // half extents
  // A flat placeholder would give a quad of no height. It gets a hundredth of its half width
  // instead: size.x of 2 makes size.y 0.02.
  if (f->size.y < 0.0001f) f->size.y = 0.01f * f->size.x;
  f->box = *box;
  f->group = 0;
  f->mesh = mesh;
  // The impostor quad takes the place of the mesh, so the scene is told not to draw it.
  Mesh_SetDrawnByScene(mesh, 0);
}

static void RegisterWisp(int light) {
  if (Ps.wispCount >= PARTICLE_MAX_WISPS) return;
  WispLight* w = &Ps.wisps[Ps.wispCount++];
  w->light = light;
  Lights_GetColour(&w->colour, light);
  Lights_GetPosition(light, &w->position);
}

static void FillQuadTemplate(ParticleEmitter* e) {
  // Matches the strip order of the corners: lower left, upper left, lower right, upper right. v is
  // 1 at the bottom because texture rows run downwards.
  static const float uv[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  for (int i = 0; i < 4; i++) {
    memset(&e->quad[i], 0, sizeof(e->quad[i]));
    e->quad[i].color = 0xFFFFFFFFu;
    e->quad[i].tu = uv[i][0], e->quad[i].tv = uv[i][1];
  }
}

// type must already be checked, as it indexes kPresets directly. A wisp of -1 keeps the preset's
// colours and alphas; otherwise it must be below Ps.wispCount.
static void ApplyPreset(ParticleEmitter* e, int type, int wisp) {
  const EmitterPreset* p = &kPresets[type];
  memcpy(e->startColour, p->startColour, sizeof(e->startColour));
  memcpy(e->finalColour, p->finalColour, sizeof(e->finalColour));
  e->startAlpha = p->startAlpha, e->finalAlpha = p->finalAlpha;
  e->finalSize = p->finalSize, e->speed = p->speed, e->cone = p->cone, e->bounce = p->bounce;
  e->floorCollision = p->floorCollision;
  e->lifeBase = 1.0f, e->lifeSpread = 0.5f;
  if (wisp >= 0) {
    const D3DCOLORVALUE* c = &Ps.wisps[wisp].colour;
    e->startColour[0] = c->r, e->startColour[1] = c->g, e->startColour[2] = c->b;
    memcpy(e->finalColour, kWispFinalColour, sizeof(e->finalColour));
    e->startAlpha = kWispStartAlpha, e->finalAlpha = kWispFinalAlpha;
  }
}

static void MoveParticle(const ParticleEmitter* e, const ParticleTypeParams* t, Particle* p, float dt) {
  // The end of life is tested before moving, so a dying particle is not moved once more. Its entry
  // is free at once and may be refilled later in the same step.
  if (p->age + dt >= p->lifetime) {
    p->age = -1.0f;
    return;
  }
  p->age += dt;
  // The position advances with the speed from before this step's acceleration. prev is kept for
  // the bounce below.
  for (int a = 0; a < 3; a++) p->prev[a] = p->pos[a], p->pos[a] += dt * p->vel[a];
  // The floor is the height of the emitter's origin, not the ground of the scene.
  if (e->floorCollision && p->pos[1] < e->origin[1]) {
    if (p->vel[1] > kRestSpeed) {
      // Only the vertical speed is stopped; the particle may go on sliding sideways. Without this
      // rest case, weak bounces would go on in ever smaller hops.
      p->vel[1] = 0.0f, p->pos[1] = e->origin[1];
    } else {
      // Returns to the height before the step, so that the particle does not start its way up from
      // below the floor. A speed of -10 with a bounce of 0.1 becomes 1 upwards.
      p->pos[1] = p->prev[1], p->vel[1] = -(p->vel[1] * e->bounce);
    }
  }
  for (int a = 0; a < 3; a++) {
    p->vel[a] += dt * t->Forces[a];
    p->colour[a] += dt * p->colourRate[a];
  }
  p->size += dt * p->sizeRate;
  p->alpha += dt * p->alphaRate;
}

// Uses seven Random2 values, fourteen draws of the generator, in a fixed order: lifetime, place on
// the path, three offsets, two angles. Adding, dropping or moving one changes the numbers that
// every later caller gets.
static void StartParticle(const ParticleEmitter* e, const ParticleTypeParams* t, Particle* p) {
  p->age = 0.0f;
  // With the built-in fire limits of 1 and 2.5 seconds, the base of 1 and spread of 0.5 give
  // lifetimes from 1 to under 1.5; every draw at or below 0 ends up at exactly 1.
  p->lifetime = Clamp(e->lifeBase + Random2() * e->lifeSpread, t->MinLifeTime, t->MaxLifeTime);
  // A lifetime of zero or less ends at the first step; the rates stay finite.
  const float inverse = p->lifetime > 0.0f ? 1.0f / p->lifetime : 0.0f;
  for (int a = 0; a < 3; a++) {
    p->colour[a] = e->startColour[a];
    // A constant rate that reaches the final value when the lifetime is over: red from 0.3 to 0.15
    // in 1.5 seconds changes by -0.1 per second. Size and alpha work the same way.
    p->colourRate[a] = (e->finalColour[a] - e->startColour[a]) * inverse;
  }
  p->size = kStartSize, p->sizeRate = (e->finalSize - kStartSize) * inverse;
  p->alpha = e->startAlpha, p->alphaRate = (e->finalAlpha - e->startAlpha) * inverse;
  // Spreads the starts along the emitter's last movement, so a moving light leaves a trail instead
  // of separate clumps. Negative values lie behind the previous position, by up to one movement.
  const float f = Random2();
  for (int a = 0; a < 3; a++) {
    p->prev[a] = e->current[a];
    p->pos[a] = e->previous[a] + f * (e->current[a] - e->previous[a]);
  }
  // Shifts each axis by 0.05 to 0.35, so the cloud sits a little to the positive side of the
  // emitter.
  for (int a = 0; a < 3; a++) p->pos[a] += 0.2f - Random2() * 0.15f;
  const float phi = Random2() * kTwoPi;
  // The tilt away from +y, up to the cone angle to either side. Since Random2 favours values near
  // 0, directions crowd around straight up even with a cone of 180 degrees.
  const float theta = Random2() * e->cone * kDegrees;
  float v[3] = {cosf(phi) * sinf(theta), cosf(theta), sinf(phi) * sinf(theta)};
  // Type 4 spreads sideways and hardly rises. With its built-in limits the speed is raised to 1
  // and then scaled to 0.0001, which leaves up to about 0.02 sideways and 0.0001 upwards.
  if (e->type == 4) v[0] *= 200.0f, v[2] *= 200.0f;
  // The limits win over the preset: fire asks for 1.5 but gets 0.3 with the built-in values.
  float speed = Clamp(e->speed, t->MinSpeed, t->MaxSpeed);
  if (e->type == 4) speed *= 0.0001f;
  speed *= 1.000001f;
  for (int a = 0; a < 3; a++) p->vel[a] = speed * v[a];
}

// The order matters: place the emitter, move the live particles, start new ones, and only then
// remember the position for the next step.
static void StepEmitter(ParticleEmitter* e, float dt) {
  const ParticleTypeParams* t = ParticleTypeParameters(e->type);
  if (!t) return;
  // Attached emitters take the wisps in the order in which they are stepped. One that finds no
  // wisp left stays at its origin, like a plain emitter.
  if (e->attached && Ps.wispCursor < Ps.wispCount) {
    D3DVECTOR l = {0.0f, 0.0f, 0.0f};
    Lights_GetPosition(Ps.wisps[Ps.wispCursor++].light, &l);
    e->current[0] = l.x, e->current[1] = l.y, e->current[2] = l.z;
  } else {
    memcpy(e->current, e->origin, sizeof(e->current));
  }
  // Runs before the starts, so new particles are not aged in the step that creates them and
  // entries freed here can be used again below.
  for (int i = 0; i < e->count; i++)
    if (e->particles[i].age >= 0.0f) MoveParticle(e, t, &e->particles[i], dt);
  // A number per step, not per second, so the flow of new particles follows the step rate. Starts
  // for which no entry is free are dropped, not saved up.
  int allowance = t->uParticlesCreated;
  for (int i = 0; i < e->count && allowance > 0; i++) {
    if (e->particles[i].age >= 0.0f) continue;
    StartParticle(e, t, &e->particles[i]);
    allowance--;
  }
  // Must come after the starts, which still need the old position for their spread.
  memcpy(e->previous, e->current, sizeof(e->previous));
  e->timeStep = dt;
}

static void SetParticleStates(IDirect3DDevice7* device) {
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  // Colours are simply added to the picture. The sum does not depend on the drawing order, so
  // particles need no sorting.
  device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
  device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, FALSE);
  // The vertices carry finished colours and have no normals to light.
  device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
  // Particles are hidden by solid things in front of them, but do not hide each other.
  device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
}

// Sets fixed values instead of those found before drawing. Blend factors, dithering, fill mode and
// texture stages stay as SetParticleStates left them.
static void ResetParticleStates(IDirect3DDevice7* device) {
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
}

// A wisp: one camera-facing quad per live particle, placed by the world
// transform (the inverse view with the particle's position).
static void DrawAttached(IDirect3DDevice7* device, ParticleEmitter* e) {
  D3DMATRIX world;
  device->GetTransform(D3DTRANSFORMSTATE_VIEW, &world);
  // The axes of the inverse view are the camera's own axes in the world, so a quad in its x-y
  // plane faces the screen. Without an inverse, nothing is drawn.
  if (!D3DTMatrixInverse(&world)) return;
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  static const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (int i = 0; i < e->count; i++) {
    const Particle* p = &e->particles[i];
    if (p->age < 0.0f) continue;
    // Replaces the camera's position in the matrix with the particle's and keeps the rotation.
    world._41 = p->pos[0], world._42 = p->pos[1], world._43 = p->pos[2];
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
    const D3DCOLOR c = PackColour(p);
    for (int k = 0; k < 4; k++) {
      e->quad[k].x = corner[k][0] * p->size, e->quad[k].y = corner[k][1] * p->size, e->quad[k].z = 0.0f;
      e->quad[k].color = c;
    }
    // One call per particle, because each needs its own world matrix; a wisp has at most 50.
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_LVERTEX, e->quad, 4, 0);
  }
  D3DMATRIX identity;
  D3DTMatrixIdentity(&identity);
  // The other quads of this module are given in world coordinates and need the identity here.
  device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
}

// A plain emitter: every live particle as two triangles of one list,
// turned about the vertical to face the eye (type 4 is not turned).
static void DrawPlain(IDirect3DDevice7* device, ParticleEmitter* e) {
  float yaw = 0.0f;
  if (e->type == 0) {
    D3DMATRIX world;
    device->GetTransform(D3DTRANSFORMSTATE_VIEW, &world);
    if (D3DTMatrixInverse(&world)) device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  } else {
    float ex, ey, ez;
    Camera_GetPosition(&ex, &ey, &ez);
    // One angle for the whole emitter, measured from its current position, not one for each
    // particle.
    yaw = Geometry_YawAngle(ex, ey, ez, e->current[0], e->current[1], e->current[2]);
  }
  static const float corner[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  // Turns the four strip corners into the two triangles 0-1-2 and 1-3-2, so that all particles fit
  // into one list and one draw call.
  static const int order[6] = {0, 1, 2, 1, 3, 2};
  DWORD n = 0;
  for (int i = 0; i < e->count; i++) {
    const Particle* p = &e->particles[i];
    if (p->age < 0.0f) continue;
    const D3DCOLOR c = PackColour(p);
    D3DLVERTEX q[4];
    for (int k = 0; k < 4; k++) {
      // The fixed offset is added before the turn, so it swings round the particle together with
      // the quad. For a size of 0.5 the first corner is (-0.625, -2.05, 2).
      D3DVECTOR d = {corner[k][0] * p->size - 0.125f, corner[k][1] * p->size - 1.55f, 2.0f};
      if (e->type != 4) Geometry_RotateY(&d, d.x, d.y, d.z, yaw);
      // Copies the texture coordinates from the template; position and colour are overwritten
      // next.
      q[k] = e->quad[k];
      q[k].x = p->pos[0] + d.x, q[k].y = p->pos[1] + d.y, q[k].z = p->pos[2] + d.z;
      q[k].color = c;
    }
    for (int k = 0; k < 6; k++) Ps.batch[n++] = q[order[k]];
  }
  if (!n) return;
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, Ps.batch, n, 0);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
  if (e->type == 0) {
    D3DMATRIX identity;
    D3DTMatrixIdentity(&identity);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
  }
}

static void DrawEmitter(IDirect3DDevice7* device, ParticleEmitter* e) {
  if (e->attached)
    DrawAttached(device, e);
  else
    DrawPlain(device, e);
}

// The quad of one placeholder, turned to the eye about its centre.
static void DrawImpostorQuad(IDirect3DDevice7* device, const FireDummy* f, float ex, float ey, float ez) {
  // Each placeholder gets its own angle, since placeholders lie in different directions from the
  // eye.
  const float yaw = Geometry_YawAngle(ex, ey, ez, f->centre.x, f->centre.y, f->centre.z);
  const float sx = f->size.x, sy = f->size.y;
  // Half extents of 1 give a quad 2.5 wide and 3.3 high, from 0.55 below the centre to 2.75 above
  // it, so the flames rise over the placeholder. The texture is shown mirrored, with u from 0.9 to
  // 0.2, and its top tenth is left out.
  const float corners[4][4] = {{-1.25f * sx, -0.55f * sy, 0.9f, 1.0f},
                               {-1.25f * sx, 2.75f * sy, 0.9f, 0.1f},
                               {1.25f * sx, 2.75f * sy, 0.2f, 0.1f},
                               {1.25f * sx, -0.55f * sy, 0.2f, 1.0f}};
  D3DLVERTEX v[4];
  for (int k = 0; k < 4; k++) {
    D3DVECTOR d;
    Geometry_RotateY(&d, corners[k][0], corners[k][1], 0.0f, yaw);
    memset(&v[k], 0, sizeof(v[k]));
    v[k].x = f->centre.x + d.x, v[k].y = f->centre.y + d.y, v[k].z = f->centre.z + d.z;
    v[k].color = kImpostorColour;
    v[k].tu = corners[k][2], v[k].tv = corners[k][3];
  }
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, v, 4, (LPWORD)kImpostorIndices, 6, 0);
}

// ================================================================ public functions

int Particles_CreateEmitter(int type, float x, float y, float z, IDirect3DDevice7* device,
                            IDirectDraw7* directDraw, int light, int attached) {
  const ParticleTypeParams* t = ParticleTypeParameters(type);
  if (!t) return -1;
  // Searches from the top, so six calls on empty slots fill 5 down to 0. Particles_Init depends on
  // this when it pairs wisps with slots.
  int slot = PARTICLE_EMITTERS - 1;
  while (slot >= 0 && Ps.emitters[slot].inUse) slot--;
  if (slot < 0) return -1;
  ParticleEmitter* e = &Ps.emitters[slot];
  memset(e, 0, sizeof(*e));
  e->texture = Textures_Load(device, directDraw, kTexture, TEXTURE_COLOUR);
  e->origin[0] = x, e->origin[1] = y, e->origin[2] = z;
  e->previous[1] = e->current[1] = 5.0f;
  FillQuadTemplate(e);
  // Fire ignores LocalMaxParticles and uses the fixed counts; the other types take the script's
  // limit.
  e->count = type == PS_FIRE ? (attached ? kWispCount : kFireCount) : t->LocalMaxParticles;
  if (e->count < 0) e->count = 0;
  if (e->count > PARTICLE_MAX_PER_EMITTER) e->count = PARTICLE_MAX_PER_EMITTER;
  e->type = type;
  e->attached = attached ? 1 : 0;
  // light is used for an attached emitter only, and only if it names a registered wisp; otherwise
  // the preset's colours stay.
  ApplyPreset(e, type, attached && light >= 0 && light < Ps.wispCount ? light : -1);
  // The memset left every age at 0, which would count as live. All 250 entries are marked free,
  // whatever the count.
  for (int i = 0; i < PARTICLE_MAX_PER_EMITTER; i++) e->particles[i].age = -1.0f;
  e->inUse = 1;
  return slot;
}

// Expects all slots to be free: Particles_Release has to come between two calls, or no emitters
// are made and the old impostor textures are lost.
int Particles_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw) {
  Ps.fireCount = 0, Ps.wispCount = 0, Ps.wispCursor = 0;
  Mesh_ForEachWithPrefix(kFirePrefix, RegisterFire);
  Ps.groupCount = 1;
  // The wisps must be registered before the emitters are created, because ApplyPreset copies their
  // colours.
  Lights_ForEachWithPrefix(kWispPrefix, RegisterWisp);
  for (int k = 0; k < PARTICLE_EMITTERS; k++) {
    if (k < Ps.wispCount) {
      const WispLight* w = &Ps.wisps[k];
      // The colour index runs backwards because slots are filled from the top but stepped from the
      // bottom. With three wisps, the first call takes slot 5 and colour 2, the third takes slot 3
      // and colour 0; the step then gives slot 3 the light of wisp 0.
      Particles_CreateEmitter(PS_FIRE, w->position.x, w->position.y, w->position.z, device, directDraw,
                              Ps.wispCount - 1 - k, 1);
    } else {
      // With at most three wisps in six slots, slot 0 is always such a plain emitter, as the
      // impostor pass needs.
      Particles_CreateEmitter(PS_FIRE, 0.0f, 0.0f, 0.0f, device, directDraw, -1, 0);
    }
  }
  int ok = 1;
  for (int k = 0; k < PARTICLE_EMITTERS; k++) {
    Ps.impostors[k] = Render_CreateTargetTexture(directDraw, device, PARTICLE_IMPOSTOR_SIZE, PARTICLE_IMPOSTOR_SIZE);
    // One failure makes the result 0, but the loop goes on; textures already made stay until
    // Particles_Release.
    if (!Ps.impostors[k]) ok = 0;
  }
  return ok;
}

void Particles_Step(float dt) {
  // Negative and NaN steps count as 0: nothing moves, though new particles are still started.
  if (!(dt > 0.0f)) dt = 0.0f;
  // Starts at the first wisp every time, so each slot keeps following the same light.
  Ps.wispCursor = 0;
  // An explosion's slot steps even once freed: its particles burn out.
  for (int s = 0; s < PARTICLE_EMITTERS; s++)
    if (Ps.emitters[s].inUse || Ps.emitters[s].type == PS_EXPLOSION) StepEmitter(&Ps.emitters[s], dt);
}

void Particles_RenderImpostors(IDirect3DDevice7* device) {
  ParticleEmitter* e = &Ps.emitters[0];
  if (!device || !e->inUse) return;
  IDirectDrawSurface7* target = nullptr;
  // GetRenderTarget adds a reference to the surface; the Release at the end gives it back.
  if (device->GetRenderTarget(&target) != D3D_OK || !target) return;
  D3DVIEWPORT7 saved;
  device->GetViewport(&saved);
  SetParticleStates(device);
  for (int g = 0; g < Ps.groupCount; g++) {
    if (!Ps.impostors[g] || !Render_SetRenderTarget(device, Ps.impostors[g])) continue;
    // All placeholders share one picture, so the first one's size sets the view for all of them.
    const D3DVECTOR size = Ps.fireCount ? Ps.fires[0].size : D3DVECTOR{0.0f, 0.0f, 0.0f};
    // Camera 0 is moved and not put back, so the scene's view has to be set again after this pass.
    // Camera_Update must run before DrawEmitter, which turns the particles towards the camera's
    // position.
    Camera_SetPosition(0, size.x * 0.125f, size.y * -0.125f, size.z * 2.5f);
    Camera_SetDirection(0, 0.0f, 0.0f, -1.0f);
    Camera_SetUp(0, 0.0f, 1.0f, 0.0f);
    Camera_Update(device);
    D3DVIEWPORT7 vp = {0, 0, PARTICLE_IMPOSTOR_SIZE, PARTICLE_IMPOSTOR_SIZE, 0.0f, 1.0f};
    device->SetViewport(&vp);
    // Depth too: the moved depth buffer still holds the last frame's scene.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // The pass opens and closes a scene of its own, so it must be called outside the frame's
    // BeginScene and EndScene.
    device->BeginScene();
    device->SetTexture(0, Textures_GetSurface(e->texture));
    DrawEmitter(device, e);
    device->EndScene();
  }
  Render_SetRenderTarget(device, target);
  target->Release();
  // Only after the old target is back: a viewport must lie within the current target, and a
  // 640x480 one does not fit into 64x64.
  device->SetViewport(&saved);
  ResetParticleStates(device);
}

void Particles_Render(IDirect3DDevice7* device) {
  if (!device) return;
  SetParticleStates(device);
  float ex, ey, ez;
  Camera_GetPosition(&ex, &ey, &ez);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  for (int i = 0; i < Ps.fireCount; i++) {
    const FireDummy* f = &Ps.fires[i];
    if (Mesh_IsSkipped(f->mesh) || !Camera_IsBoxVisible(nullptr, nullptr, &f->box, 0, 0)) continue;
    // The impostor was cleared to black, which adds nothing under ONE/ONE blending, so the edges
    // of the quad do not show.
    device->SetTexture(0, Ps.impostors[f->group]);
    DrawImpostorQuad(device, f, ex, ey, ez);
  }
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
  int wisp = 0;
  for (int s = 0; s < PARTICLE_EMITTERS; s++) {
    ParticleEmitter* e = &Ps.emitters[s];
    if (!e->inUse || !e->attached) continue;
    // Wisps are matched to their lights in the order the step follows them.
    const int light = wisp < Ps.wispCount ? Ps.wisps[wisp].light : -1;
    // Counted before the test of the light, so a light that is off does not shift the pairing of
    // those after it.
    wisp++;
    if (light < 0 || !Lights_IsOn(light)) continue;
    device->SetTexture(0, Textures_GetSurface(e->texture));
    // Lets each particle's alpha weigh its colour, so wisps fade out as they age.
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
    DrawEmitter(device, e);
  }
  device->SetTexture(0, nullptr);
  ResetParticleStates(device);
}

// Draws with both blend modes in use, first the impostors' and then the wisps'. All four corners
// lie at the same point, so the triangles have no area and leave no pixels.
void Particles_WarmUp(IDirect3DDevice7* device) {
  const ParticleEmitter* e = &Ps.emitters[0];
  if (!device || !e->inUse) return;
  D3DLVERTEX quad[4];
  memset(quad, 0, sizeof(quad));
  SetParticleStates(device);
  device->SetTexture(0, Textures_GetSurface(e->texture));
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, quad, 4, (LPWORD)kImpostorIndices, 6, 0);
  device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);  // the wisps' blending
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_LVERTEX, quad, 4, (LPWORD)kImpostorIndices, 6, 0);
  device->SetTexture(0, nullptr);
  ResetParticleStates(device);
}

void Particles_Release(void) {
  for (int s = 0; s < PARTICLE_EMITTERS; s++) {
    // Each created emitter loaded the texture for itself, so it is freed once per slot in use.
    if (Ps.emitters[s].inUse) Textures_Free(Ps.emitters[s].texture);
    Ps.emitters[s].inUse = 0;
  }
  for (int k = 0; k < PARTICLE_EMITTERS; k++) {
    if (Ps.impostors[k]) Ps.impostors[k]->Release();
    // Cleared so that a second call does not release the same surface twice.
    Ps.impostors[k] = nullptr;
  }
  Ps.fireCount = 0, Ps.wispCount = 0, Ps.groupCount = 0;
}

const ParticleEmitter* Particles_GetEmitter(int slot) {
  // Returns free slots too; the caller has to look at inUse.
  return slot >= 0 && slot < PARTICLE_EMITTERS ? &Ps.emitters[slot] : nullptr;
}

IDirectDrawSurface7* Particles_GetImpostor(int group) {
  // Particles_Init makes a texture for all six indices, but only group 0 is ever drawn into.
  return group >= 0 && group < PARTICLE_EMITTERS ? Ps.impostors[group] : nullptr;
}

int Particles_FireCount(void) { return Ps.fireCount; }

const char* Particles_ModuleVersion(void) {
  // Written anew into the static buffer at each call, so the returned pointer stays valid and the
  // caller must not free it.
  D3DTModuleVersion(Ps.version, sizeof(Ps.version), "Particles Module Version, %s, %s", kRevision, kDate);
  return Ps.version;
}

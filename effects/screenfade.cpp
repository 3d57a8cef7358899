// ScreenFade: the full-screen quad of the fades, the logo and the credits.
#include "effects/screenfade.h"

#include <cstring>

#include "demo/timer.h"
#include "scene/anim.h"
#include "scene/textures.h"
#include "shell/corvane.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 6 $";
static const char kDate[] = "$Date: 16/10/01 18:08 $";
static const char kLogo[] = "vexa2.bmp";
// The flag order position, diffuse, one texture pair must match the member order of FadeVertex.
// The assert checks only the flags (0x002 + 0x040 + 0x100), so a change to the struct has to be
// carried over here by hand.
static const DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static_assert(kQuadFvf == 0x142, "quad vertex format");

// ================================================================ types

struct FadeVertex {
  float x, y, z;
  D3DCOLOR colour;
  float tu, tv;
};

// Corners in strip order, covering clip space with the picture upright.
static const FadeVertex kQuad[4] = {
    {-1.0f, -1.0f, 0.0f, 0, 0.0f, 1.0f},
    {-1.0f, 1.0f, 0.0f, 0, 0.0f, 0.0f},
    {1.0f, -1.0f, 0.0f, 0, 1.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 0, 1.0f, 0.0f},
};
static_assert(sizeof(kQuad) / sizeof(kQuad[0]) == 4, "four corners");

// ================================================================ state

static struct {
  // Null before ScreenFade_Init and after ScreenFade_Stop; the drawing functions return early on
  // null.
  IDirect3DDevice7* device = nullptr;
  int active = 0;
  // Stays within [0, 1], which the alpha conversion in ScreenFade_Render relies on.
  float opacity = 0.0f;
  float rate = 0.0f;       // opacity per second
  float remaining = 0.0f;  // seconds left of the fade
  D3DCOLOR colour = 0;
  int texture = -1;
  // Working copy of kQuad: the corners stay as copied and only the colours are rewritten for each
  // draw.
  FadeVertex quad[4] = {};
  int startCount = 0;
  ScreenFadeStartCall last = {0, 0.0f, 0.0f, 0, -1};
  char version[96] = "";
} Fade;

// ================================================================ helpers

// Clamps into [0, 1]; anything that is not >= 0 (NaN included) becomes 0.
static float Clamp01(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// With all three matrices at identity, the corners at -1 and 1 land exactly on the viewport edges.
// The order world, view, projection in saved is the one RestoreTransforms indexes by hand, so both
// must change together.
static void SaveAndClearTransforms(D3DMATRIX saved[3]) {
  static const D3DTRANSFORMSTATETYPE kKinds[3] = {D3DTRANSFORMSTATE_WORLD, D3DTRANSFORMSTATE_VIEW,
                                                  D3DTRANSFORMSTATE_PROJECTION};
  D3DMATRIX identity = {};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  for (int i = 0; i < 3; i++) {
    Fade.device->GetTransform(kKinds[i], &saved[i]);
    Fade.device->SetTransform(kKinds[i], &identity);
  }
}

static void RestoreTransforms(D3DMATRIX saved[3]) {
  Fade.device->SetTransform(D3DTRANSFORMSTATE_WORLD, &saved[0]);
  Fade.device->SetTransform(D3DTRANSFORMSTATE_VIEW, &saved[1]);
  Fade.device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &saved[2]);
}

// Stage 0 gives the texture's colour, or the vertex colour without a
// texture; the alpha is always the vertex's (the opacity).
static void SetStages(IDirect3DDevice7* d, IDirectDrawSurface7* surface) {
  d->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  if (surface) {
    d->SetTexture(0, surface);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    // Selecting the texture alone means the fade colour's RGB has no effect on a textured quad;
    // only its alpha still counts.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  } else {
    d->SetTexture(0, nullptr);
    d->SetRenderState(D3DRENDERSTATE_COLORVERTEX, TRUE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  }
  d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  // Ends the cascade here, so a second stage left on by the scene cannot alter the quad.
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
}

// ================================================================ public functions

int ScreenFade_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw) {
  Fade.device = device;
  for (int i = 0; i < 4; i++) Fade.quad[i] = kQuad[i];
  // Full opacity and the active flag hold only for the logo frame below and are then taken back.
  // The texture index stays, so ScreenFade_WarmUp can draw the textured variant before any fade
  // has started.
  Fade.opacity = 1.0f;
  Fade.active = 1;
  Fade.colour = 0;
  Fade.rate = Fade.remaining = 0.0f;
  Fade.texture = device ? Textures_Load(device, directDraw, kLogo, TEXTURE_COLOUR) : -1;
  // The logo frame goes through the shell's frame, which sees the first
  // frame of the view and draws only this overlay. Without a shell view
  // (a program that drives the callbacks itself) there is nothing to show.
  UINT_PTR backBuffer = 0;
  D3DFEGetVariable(D3DFE_VAR_BACK_BUFFER, &backBuffer);
  if (device && backBuffer) D3DFERender();
  Fade.opacity = 0.0f;
  Fade.active = 0;
  return 1;
}

// Replaces whatever fade is running. The frame count becomes seconds through the animation rate:
// at 25 frames per second, 50 frames from 0 to 1 give 2 seconds and a rate of 0.5 per second.
void ScreenFade_Start(int frames, float from, float to, D3DCOLOR colour, int texture) {
  Fade.startCount++;
  // Recorded before clamping, so ScreenFade_LastStart shows the caller's own values.
  Fade.last = ScreenFadeStartCall{frames, from, to, colour, texture};
  from = Clamp01(from);
  to = Clamp01(to);
  Fade.active = 1;
  Fade.colour = colour;
  Fade.texture = texture;
  Fade.opacity = from;
  Fade.remaining = (float)frames / (float)Anim_GetFramesPerSecond();
  // No time to move in: the fade stands at its end value at once.
  if (!(Fade.remaining > 0.0f)) {
    // Reached for a zero or negative duration, and for NaN, because the test is written as "not
    // greater than 0". It also keeps the division below from having a zero divisor.
    Fade.opacity = to;
    Fade.rate = 0.0f;
    Fade.remaining = 0.0f;
    // At opacity 0 there is nothing to draw; any other end value stays on screen until the next
    // start or stop.
    if (to == 0.0f) Fade.active = 0;
    return;
  }
  Fade.rate = (to - from) / Fade.remaining;
}

void ScreenFade_Update(void) {
  if (!Fade.active) return;
  const float dt = (float)FrameTimer_FrameTime();
  // The clamp keeps a long frame from overshooting: a fade to black stays at 1 once it gets there,
  // and remains active.
  Fade.opacity = Clamp01(Fade.opacity + dt * Fade.rate);
  Fade.remaining -= dt;
  // Both tests are needed. A fade rising from 0 may still have opacity 0 in its first frame, and
  // the time left keeps it from being switched off then.
  if (Fade.remaining < 0.0f && Fade.opacity == 0.0f) Fade.active = 0;
}

// Only the transforms are saved and put back. The render states get fixed values at the end
// (lighting and depth test on, vertex colour and blending off), so code drawing afterwards starts
// from those.
static void DrawQuad(IDirect3DDevice7* d, FadeVertex quad[4], IDirectDrawSurface7* surface) {
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Without the depth test the quad covers the scene whatever depths are already in the buffer.
  d->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  D3DMATRIX saved[3];
  SaveAndClearTransforms(saved);
  SetStages(d, surface);
  d->DrawPrimitive(D3DPT_TRIANGLESTRIP, kQuadFvf, quad, 4, 0);
  d->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  d->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
  RestoreTransforms(saved);
  d->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
}

void ScreenFade_Render(void) {
  IDirect3DDevice7* d = Fade.device;
  if (!Fade.active || !d) return;
  // The caller's alpha byte is dropped and replaced by the opacity, truncated: 0.5 gives 127, so
  // colour 0 becomes 0x7F000000.
  const D3DCOLOR colour = (Fade.colour & 0xFFFFFFu) | ((D3DCOLOR)(Fade.opacity * 255.0f) << 24);
  for (FadeVertex& v : Fade.quad) v.colour = colour;
  DrawQuad(d, Fade.quad, Fade.texture >= 0 ? Textures_GetSurface(Fade.texture) : nullptr);
}

void ScreenFade_WarmUp(void) {
  IDirect3DDevice7* d = Fade.device;
  if (!d) return;
  FadeVertex quad[4];
  // The colours in kQuad are 0, so the alpha is 0 and the blend leaves the picture unchanged while
  // the states are still exercised.
  memcpy(quad, kQuad, sizeof(quad));
  DrawQuad(d, quad, nullptr);
  if (Fade.texture >= 0) DrawQuad(d, quad, Textures_GetSurface(Fade.texture));
}

// Start does not set the device again, so nothing is drawn after this until ScreenFade_Init runs.
// The call record is kept.
void ScreenFade_Stop(void) {
  Fade.active = 0;
  Fade.opacity = 0.0f;
  Fade.rate = Fade.remaining = 0.0f;
  Fade.texture = -1;
  Fade.device = nullptr;
}

int ScreenFade_IsActive(void) { return Fade.active; }

float ScreenFade_GetOpacity(void) { return Fade.opacity; }

int ScreenFade_GetTexture(void) { return Fade.texture; }

int ScreenFade_StartCount(void) { return Fade.startCount; }

// Points at the live record, which the next start or reset overwrites; copy it to keep it.
const ScreenFadeStartCall* ScreenFade_LastStart(void) { return &Fade.last; }

void ScreenFade_ResetRecord(void) {
  Fade.startCount = 0;
  Fade.last = ScreenFadeStartCall{0, 0.0f, 0.0f, 0, -1};
}

// Each call rewrites the same static buffer and returns a pointer to it.
const char* ScreenFade_ModuleVersion(void) {
  D3DTModuleVersion(Fade.version, sizeof(Fade.version), "ScreenFade Module Version, %s, %s", kRevision, kDate);
  return Fade.version;
}

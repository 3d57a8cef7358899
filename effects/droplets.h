// Droplets: three large raindrops falling inside a placeholder box (a mesh
// whose name begins with "Dummy-drops"), drawn as thin environment-mapped
// spikes ("rain_envmap.bmp"). A drop starts near the top centre of the box,
// falls, and at the bottom splashes pool 0; a drop that outlives its
// lifetime dies without a splash. Dead drops are revived at a new place.
// Drops move and are drawn only while the placeholder is visible; without
// such a placeholder the effect is off.
//
// Lifecycle: Droplets_Init at view creation, after the lightning;
// Droplets_Update once per frame in the update step; Droplets_Render inside
// the scene after the pool. The texture belongs to the texture module.
//
//   Droplets_Init           finds the placeholder, loads the texture, places the drops; 1/0
//   Droplets_Update         moves, kills, splashes and revives the drops by a frame time
//   Droplets_Render         draws the live drops as spikes facing the eye's reflection
//   Droplets_WarmUp         draws the drops' states once with a stand-in spike
//   Droplets_IsEnabled      1 when a placeholder was found
//   Droplets_GetDrop        a drop, for tests and tools (null out of range)
//   Droplets_GetSpike       the nine vertices of the spike drawn last, for tests
//   Droplets_ModuleVersion  version line of the module
#pragma once

#include "platform/d3d.h"

#define DROPLETS_COUNT 3

typedef struct Drop {
  float previous[3];
  float position[3];
  float spawn[3];
  float fallSpeed;  // y velocity, negative
  float age;        // seconds; negative: dead
  float lifetime;
} Drop;

// One spike corner: flexible vertex format XYZ | DIFFUSE | TEX1.
typedef struct DropVertex {
  float x, y, z;
  D3DCOLOR colour;
  float tu, tv;
} DropVertex;

int Droplets_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw);
void Droplets_Update(double frameTime);
void Droplets_Render(IDirect3DDevice7* device);
// Draws the drops' states once with a stand-in spike (for the device's
// warm-up; lit, so once per light count); the drops are left as they are.
void Droplets_WarmUp(IDirect3DDevice7* device);
int Droplets_IsEnabled(void);
Drop* Droplets_GetDrop(int drop);
const DropVertex* Droplets_GetSpike(void);
const char* Droplets_ModuleVersion(void);

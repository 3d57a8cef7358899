// Shadows: planar shadows of the "DUMMY_SHADOW_FLAT" meshes, one projection
// per mesh and "WILLOW_Omni" light onto the floor height of "DUMMY_FLOOR".
// The projected triangles are black. With a stencil buffer each light's
// shadows are marked in the stencil and darkened by one full-screen quad,
// so overlapping triangles of one light darken once; without one (or with
// SANDVALE_EMULATED_SHADOWS=1 in the environment) they are blended
// directly. The placeholders are never drawn by the scene pass.
//
// Lifecycle: Shadows_Init at view creation after the meshes and lights;
// Shadows_Update in the frame's update; Shadows_Render inside the scene,
// after the pool and rain; Shadows_Release at view destruction. Buffers
// are made once in Shadows_Init; nothing is allocated per frame.
//
//   Shadows_Init             floor height, casters and their buffers; 1/0
//   Shadows_Update           projects the casters that need it
//   Shadows_Render           draws them (stencil marking and darkening, or blending)
//   Shadows_WarmUp           draws the passes' states once with one caster
//   Shadows_Release          frees every caster; Shadows_Init may run again
//   Shadows_CasterCount      casters made by the last Shadows_Init
//   Shadows_FloorHeight      the floor height in use
//   Shadows_UsesStencil      1 when the stencil technique is in use
//   Shadows_ModuleVersion    version line of the module
#pragma once

#include "platform/d3d.h"
#include "platform/ddraw.h"

// ---------------------------------------------------------------- constants

#define SHADOW_VERTEX_COLOUR 0x5F000000u  // alpha 95, black
#define SHADOW_DARKEN_COLOUR 0x80000000u  // alpha 128, black
#define SHADOW_PLANE_LIFT 0.05f

// ---------------------------------------------------------------- functions

int Shadows_Init(IDirect3DDevice7* device, IDirect3D7* direct3D, IDirectDraw7* directDraw);
void Shadows_Update(void);
void Shadows_Render(void);
// Draws the shadow passes' states once with a caster (for the device's
// warm-up, which reaches no pixel); no caster is projected or changed.
void Shadows_WarmUp(void);
void Shadows_Release(void);

int Shadows_CasterCount(void);
float Shadows_FloorHeight(void);
int Shadows_UsesStencil(void);
const char* Shadows_ModuleVersion(void);

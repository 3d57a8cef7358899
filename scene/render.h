// Render: the material render paths. For every render type four functions,
// kept in four tables of 48 entries: one sets the device's texture-stage
// cascade when a group of meshes of that type begins, one restores the
// states the rest of the frame expects when the group ends, one binds a
// material's textures, and one draws a mesh. Single-pass types set their
// stages once per group; the "_2LAYER" and "_3LAYER" forms draw each mesh
// in two or three passes blended in the frame buffer, for devices that
// apply only two or three textures per pass. The pool types' entries
// belong to the pool, which installs them. Also the render-target helpers
// that let the particles draw into textures.
//
// Lifecycle: the tables are constant apart from the pool's entries (and the
// test hook's broken type, set once before the flight); the
// draw loop (Materials_DrawAll) calls them between BeginScene and EndScene;
// Render_Release at view destruction has nothing of its own to free.
//
//   Render_GetPathFunctions     the four entries of a render type (null entries: none)
//   Render_SetPathFunctions     installs the entries of a pool type; 1/0
//   Render_IsMultiPass          the type draws in more than one pass
//   Render_SetBrokenPath        test hook: one type's first colour operation swapped (ADD, or MODULATE for ADD)
//   Render_Release              nothing to free: textures and buffers are not ours
//   Render_CreateTargetTexture  a black texture the device can render into, or null
//   Render_SetRenderTarget      moves the depth buffer over and renders into a surface
//   Render_ModuleVersion        version line of the module
#pragma once

#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "scene/materials.h"

extern const RenderGroupFunction BeginGroupTable[_MT_COUNT + 1];
extern const RenderGroupFunction EndGroupTable[_MT_COUNT + 1];
extern const RenderMeshFunction SetMaterialTable[_MT_COUNT + 1];
extern const RenderMeshFunction DrawMeshTable[_MT_COUNT + 1];

RenderPathFunctions Render_GetPathFunctions(int type);
// Only the pool types (_MT_POOL_MT1, _MT_POOL_MT5 and its two multi-pass
// forms) take installed entries; others are refused.
int Render_SetPathFunctions(int type, const RenderPathFunctions* functions);
int Render_IsMultiPass(int type);
// Lets validation be shown to catch a wrong render path; 0 for a type
// without a path of its own (then none is broken).
int Render_SetBrokenPath(int type);
void Render_Release(void);
IDirectDrawSurface7* Render_CreateTargetTexture(IDirectDraw7* directDraw, IDirect3DDevice7* device, int width,
                                                int height);
int Render_SetRenderTarget(IDirect3DDevice7* device, IDirectDrawSurface7* surface);
const char* Render_ModuleVersion(void);

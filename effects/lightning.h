// Lightning: textured ribbons ("bolt1.bmp") between pairs of placeholder
// meshes. The n-th mesh whose name begins with "LIGHTNING_START" and the
// n-th whose name begins with "LIGHTNING_END" make bolt n (at most 10). A
// bolt shows when a named event of the clock carrying its start mesh's name
// fires: for the event's number of frames (-1: for ever), with the event's
// width factor, wander amplitude and point count; its inner points wander
// randomly while it is shown.
//
// Lifecycle: Lightning_Init at view creation, after the event script was
// read; Lightning_Update once per frame in the update step; Lightning_Render
// inside the scene after the shadows; Lightning_Release at view destruction.
//
//   Lightning_Init           finds the placeholders, builds the bolts, binds the events; 1/0
//   Lightning_Update         moves the inner points of the shown bolts
//   Lightning_Render         draws the shown bolts; ends those whose time is over
//   Lightning_WarmUp         draws the bolts' states once with a stand-in triangle
//   Lightning_Trigger        the named events' handler: shows the bolt of that name
//   Lightning_Release        frees the bolts' name copies; no bolt afterwards
//   Lightning_Count          bolts built
//   Lightning_GetBolt        a bolt, for tests and tools (null out of range)
//   Lightning_ModuleVersion  version line of the module
#pragma once

#include "platform/d3d.h"

// The script's width factor 0.02 makes a ribbon 0.1 wide, about a pixel
// at 640x480 where the storm's bolts strike the sand 60 to 100 m away, and
// less on the pyramid 250 m away: a hairline. The ribbon is made this much
// wider, 1 m, so that it reads as a bolt; the wander keeps the script's
// amplitude.
#define LIGHTNING_WIDTH_FACTOR 10.0f

#define LIGHTNING_MAX_BOLTS 10
#define LIGHTNING_MAX_POINTS 100
#define LIGHTNING_MAX_VERTICES (2 * LIGHTNING_MAX_POINTS)
#define LIGHTNING_MAX_INDICES (6 * (LIGHTNING_MAX_POINTS - 1))

typedef struct LightningBolt {
  int active;
  int started;
  int startMesh;
  int texture;
  int duration;  // clock frames; -1: for ever
  int points;    // 0 (never drawn) or 2 to LIGHTNING_MAX_POINTS
  float wander;  // scene units, the script's value
  float width;   // scene units, the script's value x LIGHTNING_WIDTH_FACTOR
  double startTime, endTime;  // seconds of FrameTimer_Elapsed
  WORD indices[LIGHTNING_MAX_INDICES];
  D3DVECTOR side;
  D3DVECTOR start, end;
  D3DVERTEX rest[LIGHTNING_MAX_VERTICES];
  D3DVERTEX shown[LIGHTNING_MAX_VERTICES];
} LightningBolt;

int Lightning_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw);
void Lightning_Update(void);
void Lightning_Render(IDirect3DDevice7* device);
// Draws the bolts' states once with a stand-in triangle (for the device's
// warm-up; lit, so once per light count); no bolt is touched.
void Lightning_WarmUp(IDirect3DDevice7* device);
void Lightning_Trigger(const char* name, int frames);
void Lightning_Release(void);
int Lightning_Count(void);
const LightningBolt* Lightning_GetBolt(int bolt);
const char* Lightning_ModuleVersion(void);

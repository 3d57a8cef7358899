// VertexBuffer: the five shared dynamic vertex buffers that meshes are
// copied into before each draw, one per mesh vertex format (3 to 7
// texture-coordinate sets). Each buffer is filled as a ring: a copy goes
// after the previous one with a no-overwrite lock, and a copy that would
// not fit restarts the buffer at vertex 0 with a discard lock.
//
// Lifecycle: VertexBuffer_Init at every view build (before the scene
// set-up), VertexBuffer_Append for every mesh draw, VertexBuffer_Release at
// view destruction. The fills persist across frames.
//
//   VertexBuffer_Init            remembers the device and creates the five buffers; 1/0
//   VertexBuffer_Create          creates one buffer for a set count; 1/0
//   VertexBuffer_Append          copies vertices into the ring; returns the new fill
//   VertexBuffer_Get             the record of a set count (tests, reports)
//   VertexBuffer_Restarts        copies that restarted a set count's ring since Init
//   VertexBuffer_Release         releases the buffers
//   VertexBuffer_ModuleVersion   version line of the module
#pragma once

#include "platform/d3d.h"

struct RunOptions;

// ---------------------------------------------------------------- constants

#define VERTEXBUFFER_CAPACITY 6000  // vertices per buffer: the largest mesh fits
#define VERTEXBUFFER_MIN_SETS 3
#define VERTEXBUFFER_MAX_SETS 7

// ---------------------------------------------------------------- types

typedef struct DynamicVertexBuffer {
  LPDIRECT3DVERTEXBUFFER7 buffer;
  int fill;      // vertices written since the buffer last restarted
  int reserved;
  int stride;    // 32-bit words per vertex (Geometry_VertexStride)
} DynamicVertexBuffer;

// ---------------------------------------------------------------- functions

// options may be null; its TnlDevice chooses video-memory buffers and
// no-syslock locks.
int VertexBuffer_Init(LPDIRECT3DDEVICE7 device, LPDIRECT3D7 d3d, const RunOptions* options);
int VertexBuffer_Create(DynamicVertexBuffer* record, int capacity, int setCount);
// Set counts below 3 use the 3-set buffer, above 7 the 7-set one. Returns
// the fill after the copy, or 0 with *buffer null when count is not 1 to
// the capacity or the buffer cannot be locked.
int VertexBuffer_Append(const DWORD* vertices, int count, int setCount,
                        LPDIRECT3DVERTEXBUFFER7* buffer, int* startVertex);
const DynamicVertexBuffer* VertexBuffer_Get(int setCount);
int VertexBuffer_Restarts(int setCount);
void VertexBuffer_Release(void);
const char* VertexBuffer_ModuleVersion(void);

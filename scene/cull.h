// Cull: the conservative visibility test of a world-space box against the
// current camera's view volume. A box is rejected only when all eight
// corners lie outside one side plane, or all lie within 1 unit in front of
// the eye or behind it; boxes beyond the far plane are kept (the device
// clips them). The test reads the combined matrix of the last
// Camera_Update, so a frame's boxes share one matrix.
//
// Stateless apart from the version text; no set-up.
//
//   Camera_IsBoxVisible   1 when the box may be visible, 0 when certainly outside
//   Cull_ModuleVersion    version line of the module
#pragma once

#include "platform/d3d.h"
#include "tools/maths.h"

// world, view, width and height are accepted for the callers' convenience
// and ignored: the camera's combined matrix is used.
int Camera_IsBoxVisible(const D3DMATRIX* world, const D3DMATRIX* view, const BOUNDINGBOX* box,
                        int width, int height);
const char* Cull_ModuleVersion(void);

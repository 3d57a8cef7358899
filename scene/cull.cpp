// Cull: conservative box test against the current camera's view volume.
#include "scene/cull.h"

#include "scene/camera.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 4 $";
static const char kDate[] = "$Date: 16/03/01 18:20 $";
static const int kCorners = 8;

// ================================================================ state

static struct {
  char version[96] = "";
} Cull;

// ================================================================ public functions

int Camera_IsBoxVisible(const D3DMATRIX* world, const D3DMATRIX* view, const BOUNDINGBOX* box,
                        int width, int height) {
  (void)world, (void)view, (void)width, (void)height;
  if (!box) return 0;
  const D3DMATRIX& m = *Camera_GetCombinedMatrix();
  // One bit per corner and test: a test rejects the box when all eight
  // corners set its bit.
  unsigned left = 0, right = 0, below = 0, above = 0, near = 0;
  for (int i = 0; i < kCorners; i++) {
    const D3DVECTOR& p = box->corner[i];
    float x = p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41;
    float y = p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42;
    float w = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
    unsigned bit = 1u << i;
    if (x <= -w) left |= bit;
    if (x >= w) right |= bit;
    if (y <= -w) below |= bit;
    if (y >= w) above |= bit;
    if (w <= 1.0f) near |= bit;
  }
  const unsigned all = (1u << kCorners) - 1;
  return !(left == all || right == all || below == all || above == all || near == all);
}

const char* Cull_ModuleVersion(void) {
  D3DTModuleVersion(Cull.version, sizeof(Cull.version), "Cull Module Version, %s, %s", kRevision,
                    kDate);
  return Cull.version;
}

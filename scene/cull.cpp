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
  // A test rejects the box when it holds for all eight corners; the flags
  // are combined without branches so the loop stays straight.
  int left = 1, right = 1, below = 1, above = 1, near = 1;
  for (int i = 0; i < kCorners; i++) {
    const D3DVECTOR& p = box->corner[i];
    float x = p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41;
    float y = p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42;
    float w = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
    left &= x <= -w;
    right &= x >= w;
    below &= y <= -w;
    above &= y >= w;
    near &= w <= 1.0f;
  }
  return !(left | right | below | above | near);
}

const char* Cull_ModuleVersion(void) {
  D3DTModuleVersion(Cull.version, sizeof(Cull.version), "Cull Module Version, %s, %s", kRevision,
                    kDate);
  return Cull.version;
}

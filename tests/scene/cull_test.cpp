// Box test against the camera's view volume, one case per plane and the
// cases a per-plane test must accept.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/camera.h"
#include "scene/cull.h"
#include "tools/maths.h"

namespace {

struct BoxCase {
  const char* what;
  D3DVECTOR lo, hi;
  int visible;
};

BOUNDINGBOX Box(const D3DVECTOR& lo, const D3DVECTOR& hi) {
  D3DVECTOR p[2] = {lo, hi};
  BOUNDINGBOX b;
  D3DTBoundingBoxFromPoints(2, p, &b);
  return b;
}

// Eye at the origin looking along +z, 45 degrees across and 36 up and down:
// at depth 10 the view spans x -4.14..4.14 and y -3.25..3.25.
void LookAlongZ(float upX, float upY) {
  Camera_SetPosition(0, 0, 0, 0);
  Camera_SetDirection(0, 0, 0, 1);
  Camera_SetUp(0, upX, upY, 0);
  Camera_SetFieldOfView(0, 0.785398f);
  Camera_SetFarPlane(0, 10000.0f);
  Camera_Update(nullptr);
}

TEST(Cull, EachPlaneRejectsOnlyBoxesWhollyBeyondIt) {
  LookAlongZ(0, 1);
  const BoxCase cases[] = {
      {"ahead", {-1, -1, 9}, {1, 1, 11}, 1},
      {"wholly left", {-20, -1, 9}, {-10, 1, 11}, 0},
      {"wholly right", {10, -1, 9}, {20, 1, 11}, 0},
      {"wholly below", {-1, -20, 9}, {1, -10, 11}, 0},
      {"wholly above", {-1, 10, 9}, {1, 20, 11}, 0},
      {"wholly behind the eye", {-1, -1, -10}, {1, 1, -5}, 0},
      {"within one unit ahead", {-0.1f, -0.1f, 0.6f}, {0.1f, 0.1f, 0.9f}, 0},
      {"around the eye, no deeper than one unit", {-1, -1, -1}, {1, 1, 1}, 0},
      {"from behind the eye to ahead", {-1, -1, -5}, {1, 1, 5}, 1},
      {"straddling the left edge", {-6, -1, 9}, {-3, 1, 11}, 1},
      {"straddling the top edge", {-1, 2, 9}, {1, 5, 11}, 1},
      {"beyond the far plane", {-1, -1, 20000}, {1, 1, 20010}, 1},
      {"left and right of the view at once", {-50, -1, 9}, {50, 1, 11}, 1},
  };
  D3DMATRIX junk;
  memset(&junk, 0x7F, sizeof junk);
  for (const BoxCase& c : cases) {
    BOUNDINGBOX b = Box(c.lo, c.hi);
    EXPECT_EQ(c.visible, Camera_IsBoxVisible(nullptr, nullptr, &b, 640, 480)) << c.what;
    // The callers' matrices and screen size play no part.
    EXPECT_EQ(c.visible, Camera_IsBoxVisible(&junk, &junk, &b, 1, 1)) << c.what;
  }
  EXPECT_EQ(0, Camera_IsBoxVisible(nullptr, nullptr, nullptr, 0, 0));
}

TEST(Cull, ABoxOutsideTwoPlanesButBeyondNeitherAloneIsKept) {
  // Rolled 45 degrees, a world-aligned box seen at depth 10 is a diamond in
  // the view. This one lies off the upper-left corner of the view: some
  // corners are left of it but below the top, others above it but right
  // of the left edge, none inside. The test keeps it: it is conservative.
  const float a = 0.70710678f;
  LookAlongZ(-a, a);
  const float cx = a * (-5.0f - 4.0f), cy = a * (-5.0f + 4.0f), h = 0.8485f;
  BOUNDINGBOX b = Box({cx - h, cy - h, 10.0f}, {cx + h, cy + h, 10.01f});
  // No corner is inside the view volume...
  const D3DMATRIX& m = *Camera_GetCombinedMatrix();
  for (const D3DVECTOR& p : b.corner) {
    float x = p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41;
    float y = p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42;
    float w = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
    EXPECT_TRUE(x <= -w || y >= w);
  }
  // ...yet the box is accepted.
  EXPECT_EQ(1, Camera_IsBoxVisible(nullptr, nullptr, &b, 0, 0));
}

}  // namespace

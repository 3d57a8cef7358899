// The per-point work of the grid: what flat water seen at an angle
// refracts and reflects, the normals of a rippled surface, and how flat
// water settles onto its anchors.
#include <cmath>

#include "tests/pool/pool_fixture.h"

using namespace pooltest;

namespace {

const Box kLowBox = {-10.0f, 0.0f, 0.0f, 10.0f, 0.0f, 12.0f};  // water at y = 0, small heights exact

class PoolPoints : public PoolTest {
 protected:
  std::vector<PoolVertex> Vertices() {
    IDirect3DVertexBuffer7* vb = Info().vertexBuffer;
    void* data = nullptr;
    std::vector<PoolVertex> v;
    if (!vb || vb->Lock(DDLOCK_WAIT | DDLOCK_READONLY, &data, nullptr) != D3D_OK) {
      ADD_FAILURE() << "no vertex buffer";
      return v;
    }
    v.assign((const PoolVertex*)data, (const PoolVertex*)data + 32 * 32);
    vb->Unlock();
    return v;
  }
};

// Flat water, the eye off to one side and above at 3 : 4: the reflection
// mirrors the view vector in the surface, and the refracted ray, bent to
// one unit across three down, meets the floor one unit below a third of a
// unit beyond the point, away from the eye.
TEST_F(PoolPoints, FlatWaterSeenAtAnAngleReflectsAndRefractsByGeometry) {
  struct Case {
    float ex, ez;  // horizontal direction from the point to the eye
  } cases[] = {{1, 0}, {0, -1}, {-0.6f, 0.8f}};
  const int i = 12, j = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eye towards " << c.ex << ", " << c.ez);
    BuildPool(kLowBox);
    const PoolInfo p = Info();
    const float x = p.xmin + i * p.dx, z = p.zmin + j * p.dz;
    Look(x + 30 * c.ex, 40.0f, z + 30 * c.ez, -c.ex, -1.0f, -c.ez);
    Pool_Update();
    const PoolVertex v = Vertices()[i * 32 + j];  // a copy: the vector is a temporary
    EXPECT_FLOAT_EQ(0.0f, v.nx);
    EXPECT_FLOAT_EQ(1.0f, v.ny);
    EXPECT_FLOAT_EQ(0.0f, v.nz);
    // View vector (0.6 ex, 0.8, 0.6 ez); its mirror image (-0.6 ex, 0.8, -0.6 ez).
    EXPECT_NEAR((1 - 0.6f * c.ex) / 2, v.tu[2][0], 1e-5f);
    EXPECT_NEAR(0.9f, v.tu[2][1], 1e-5f);
    const float floorX = x - c.ex / 3, floorZ = z - c.ez / 3;
    const float U = (floorX - p.xmin) / (p.xmax - p.xmin), V = (p.zmax - floorZ) / (p.zmax - p.zmin);
    EXPECT_NEAR(U, v.tu[0][0], 1e-5f);
    EXPECT_NEAR(1 - V, v.tu[0][1], 1e-5f);
    // The crest texture is sampled at the same refracted point, in texels.
    EXPECT_NEAR(U * 32 / p.textureHeight, v.tu[3][0], 1e-5f);
    EXPECT_NEAR((1 - V) * 32 / p.textureWidth, v.tu[3][1], 1e-5f);
  }
}

// On a rippled surface each drawn point's normal comes from the step to
// the next point along x and from the previous point along z.
TEST_F(PoolPoints, RippledNormalsFollowTheNeighbouringHeights) {
  BuildPool(kLowBox);
  const PoolInfo p = Info();
  Pool_Splash(0, p.xmin + 15.5f * p.dx, p.zmin + 15.5f * p.dz);
  for (int frame = 0; frame < 8; frame++) Pool_Update();
  const std::vector<PoolVertex> v = Vertices();
  int tilted = 0;
  for (int i = 1; i < 31; i++)
    for (int j = 1; j < 31; j++) {
      const float y = Pool_GetHeight(0, i, j);
      float n[3] = {(Pool_GetHeight(0, i + 1, j) - y) * p.dz, p.dx * p.dz, (y - Pool_GetHeight(0, i, j - 1)) * p.dx};
      const float length = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      const PoolVertex& w = v[i * 32 + j];
      ASSERT_FLOAT_EQ(y, w.y) << i << ", " << j;
      ASSERT_NEAR(n[0] / length, w.nx, 1e-5f) << i << ", " << j;
      ASSERT_NEAR(n[1] / length, w.ny, 1e-5f) << i << ", " << j;
      ASSERT_NEAR(n[2] / length, w.nz, 1e-5f) << i << ", " << j;
      tilted += w.ny < 0.9999f;
    }
  EXPECT_GT(tilted, 8) << "the ripple tilts the points round the drop";
}

// Untouched water is not at rest on its surface: every anchor spring
// holds its point 0.001 above it, so the first step lifts the water by
// c x 0.001 with c = dt^2 k 0.005 / (m 0.001). Until the fixed border's
// pull arrives, a point in the middle then swings as one mass, its velocity
// losing 2% a step: for heights x (from 0.001) of three steps,
// x2 - x1 = 0.98 (x1 - x0) - c x1.
TEST_F(PoolPoints, FlatWaterRisesOntoItsAnchorsWithTheVelocityDamped) {
  BuildPool(kLowBox);
  const float c = 50.0f / (30.0f * 30.0f);
  float x[3] = {-0.001f, 0, 0};
  for (int frame = 1; frame <= 12; frame++) {
    Pool_Update();
    const float h = Pool_GetHeight(0, 15, 16);
    x[0] = x[1], x[1] = x[2], x[2] = h - 0.001f;
    if (frame == 1) {
      EXPECT_NEAR(c * 0.001f, h, 1e-9f) << "the anchors lift the water";
    }
    if (frame >= 3) {
      const float damping = (x[2] - x[1] + c * x[1]) / (x[1] - x[0]);
      EXPECT_NEAR(0.98f, damping, 2e-3f) << "frame " << frame;
    }
  }
}

}  // namespace

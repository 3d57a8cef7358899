// The per-point texels: after an update the Fresnel texture holds
// |n . v| (clamped to 0.1 .. 0.9) in its alpha byte and the crest texture
// the height above rest as grey, at texel (i, j) of each drawn point, and
// the device's textures hold the same after the upload.
#include <cmath>

#include "tests/pool/pool_fixture.h"

using namespace pooltest;

namespace {

const Box kFlatBox = {-50.0f, 2.0f, 100.0f, 50.0f, 2.0f, 158.0f};

class PoolTexels : public PoolTest {
 protected:
  // Every drawn texel of both textures, checked against the formulas.
  void ExpectTexels(const char* what, float eyeX, float eyeY, float eyeZ, bool flat) {
    const PoolInfo p = Info();
    for (int i = 1; i < 31; i++) {
      for (int j = 1; j < 31; j++) {
        const float h = Pool_GetHeight(0, i, j);
        const DWORD crest = Texel(p.crestTexture, i, j);
        float g = (h - p.restHeight) / (p.depth * 0.5f) * 255;
        g = g < 0 ? 0 : (g > 255 ? 255 : g);
        ASSERT_EQ((DWORD)g * 0x010101u, crest) << what << " crest at " << i << ", " << j;
        const DWORD fresnel = Texel(p.fresnelTexture, i, j);
        ASSERT_EQ(0u, fresnel & 0xFFFFFFu) << what;
        const int alpha = (int)(fresnel >> 24);
        ASSERT_GE(alpha, 25) << what;
        ASSERT_LE(alpha, 229) << what;
        if (!flat) continue;
        // Flat water: the normal is up, so the factor is the view vector's y.
        const float x = p.xmin + i * p.dx, z = p.zmin + j * p.dz;
        const float vx = eyeX - x, vy = eyeY - h, vz = eyeZ - z;
        float a = fabsf(vy) / sqrtf(vx * vx + vy * vy + vz * vz);
        a = a < 0.1f ? 0.1f : (a > 0.9f ? 0.9f : a);
        ASSERT_NEAR((int)(a * 255), alpha, 1) << what << " Fresnel at " << i << ", " << j;
      }
    }
  }
};

TEST_F(PoolTexels, FlatWaterSeenFromDifferentEyes) {
  struct Case {
    const char* what;
    float x, y, z;
    int alphaAtCentre;  // -1: varies over the surface
  } cases[] = {
      {"high above", 0.0f, 5000.0f, 129.0f, 229},
      {"near the surface far away", 0.0f, 2.05f, 2000.0f, 25},
      {"above one corner", -50.0f, 40.0f, 100.0f, -1},
  };
  for (const Case& c : cases) {
    BuildPool(kFlatBox);
    Look(c.x, c.y, c.z, 0.0f, -1.0f, 0.0f);
    Pool_Update();
    ExpectTexels(c.what, c.x, c.y, c.z, true);
    const PoolInfo p = Info();
    if (c.alphaAtCentre >= 0) {
      EXPECT_EQ((DWORD)c.alphaAtCentre, Texel(p.fresnelTexture, 15, 15) >> 24) << c.what;
    }
    EXPECT_EQ(0u, Texel(p.fresnelTexture, 0, 15)) << "the border ring is not written";
    EXPECT_EQ(0u, Texel(p.crestTexture, 31, 31)) << "the border ring is not written";
  }
}

TEST_F(PoolTexels, RipplesGiveCrestsAndTheTexturesFollowTheSurfaces) {
  BuildPool(kFlatBox);
  const PoolInfo p = Info();
  Pool_Splash(0, p.xmin + 15.5f * p.dx, p.zmin + 15.5f * p.dz);
  Pool_Splash(0, p.xmin + 8.5f * p.dx, p.zmin + 20.5f * p.dz);
  DWORD brightest = 0;
  for (int frame = 0; frame < 20; frame++) {
    Pool_Update();
    ExpectTexels("ripples", 0.0f, 12.0f, 129.0f, false);
    for (int j = 1; j < 31; j++)
      for (int i = 1; i < 31; i++) brightest = std::max(brightest, Texel(p.crestTexture, i, j) & 0xFF);
  }
  EXPECT_EQ(255u, brightest) << "the splashed points swing above rest";
  // The device samples what the surfaces hold.
  for (int id : {p.fresnelTexture, p.crestTexture}) {
    IDirectDrawSurface7* surfaces[2] = {ProcText_GetSurface(id), ProcText_GetTexture(id)};
    std::vector<DWORD> texels[2];
    for (int k = 0; k < 2; k++) {
      DDSURFACEDESC2 d = {};
      d.dwSize = sizeof(d);
      ASSERT_EQ(DD_OK, surfaces[k]->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr));
      for (DWORD y = 0; y < d.dwHeight; y++)
        texels[k].insert(texels[k].end(), (const DWORD*)((const BYTE*)d.lpSurface + y * d.lPitch),
                         (const DWORD*)((const BYTE*)d.lpSurface + y * d.lPitch) + d.dwWidth);
      surfaces[k]->Unlock(nullptr);
    }
    EXPECT_EQ(texels[0], texels[1]);
  }
}

}  // namespace

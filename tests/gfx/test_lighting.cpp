// Per-vertex lighting on GL against the CPU reference: each light kind,
// attenuation and range, spot cones, material sources, specular.
#include <cmath>
#include <vector>

#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// Draws twelve lit points for each light setup, computes the same vertices with the CPU lighting
// code, and compares the pixel under each point. Light supplies a base light that the cases vary,
// and World a transform the test inverts to choose where the points land. View and projection are
// the identity, so world x and y map straight to pixels. Device state carries over between cases,
// and the two draws after the loop rely on what the last case left enabled.
struct LitVertex {
  float x, y, z, nx, ny, nz;
  DWORD diffuse;
};
// For these flags D3D reads position, normal, then diffuse, so LitVertex must keep that field
// order.
const DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE;

D3DLIGHT7 Light(D3DLIGHTTYPE type) {
  D3DLIGHT7 l = {};
  l.dltType = type;
  l.dcvDiffuse = {0.9f, 0.7f, 0.5f, 1.0f};
  l.dcvSpecular = {0.6f, 0.6f, 0.8f, 1.0f};
  l.dcvAmbient = {0.1f, 0.05f, 0.2f, 1.0f};
  l.dvPosition = {0.3f, 0.8f, -1.0f};
  l.dvDirection = {-0.2f, -0.5f, 1.0f};
  l.dvRange = 10.0f;
  // Point and spot light is divided by a0 + a1*d + a2*d*d: at distance 2 that is 0.5 + 0.6 + 0.4 =
  // 1.5, leaving two thirds.
  l.dvAttenuation0 = 0.5f;
  l.dvAttenuation1 = 0.3f;
  l.dvAttenuation2 = 0.1f;
  l.dvFalloff = 1.0f;
  // Theta and phi are full cone angles: light is full within 0.3 radians of the axis and gone
  // beyond 0.7. The test's points lie about 0.15 to 0.57 radians off the axis, so they fall on
  // both sides of the inner edge.
  l.dvTheta = 0.6f;
  l.dvPhi = 1.4f;
  return l;
}

struct LightCase {
  const char* name;
  std::vector<D3DLIGHT7> lights;
  bool colorVertex, specular, localViewer;
  DWORD arg = D3DTA_DIFFUSE;  // what stage 0 selects, colour and alpha
};

class Lighting : public GfxTest {
 protected:
  // World: a rotation about y and a small shift, so normals and positions
  // really go through the transform.
  D3DMATRIX World() {
    float a = 0.5f, c = std::cos(a), s = std::sin(a);
    D3DMATRIX m = {};
    m._11 = c, m._13 = -s, m._22 = 1, m._31 = s, m._33 = c, m._44 = 1;
    m._41 = 0.05f, m._42 = -0.02f, m._43 = 0.4f;
    return m;
  }
};

TEST_F(Lighting, EachLightKindMatchesTheReference) {
  D3DLIGHT7 spotInside = Light(D3DLIGHT_SPOT);
  // The inner half angle becomes 1.25 radians, which takes in all the points, so no falloff
  // applies.
  spotInside.dvPhi = 3.0f, spotInside.dvTheta = 2.5f;
  D3DLIGHT7 spotFalloff = Light(D3DLIGHT_SPOT);
  spotFalloff.dvFalloff = 2.0f;
  D3DLIGHT7 outOfRange = Light(D3DLIGHT_POINT);
  // The light is at z = -1 and the points at z = 0.5, at least 1.5 away, so this range excludes
  // them all.
  outOfRange.dvRange = 0.5f;
  std::vector<LightCase> cases = {
      {"directional", {Light(D3DLIGHT_DIRECTIONAL)}, false, false, true},
      {"point", {Light(D3DLIGHT_POINT)}, false, false, true},
      {"spot inside", {spotInside}, false, false, true},
      {"spot penumbra", {Light(D3DLIGHT_SPOT)}, false, false, true},
      {"spot falloff", {spotFalloff}, false, false, true},
      {"out of range", {outOfRange}, false, false, true},
      {"colour vertex", {Light(D3DLIGHT_DIRECTIONAL), Light(D3DLIGHT_POINT)}, true, false, true},
      {"specular local", {Light(D3DLIGHT_POINT)}, false, true, true},
      {"specular infinite", {Light(D3DLIGHT_DIRECTIONAL)}, false, true, false},
      {"three kinds", {Light(D3DLIGHT_DIRECTIONAL), Light(D3DLIGHT_POINT), Light(D3DLIGHT_SPOT)}, true, true, true},
      // A cascade that never reads the diffuse colour still gets its lights.
      {"specular only", {Light(D3DLIGHT_POINT), Light(D3DLIGHT_SPOT)}, false, true, true, D3DTA_SPECULAR},
  };
  D3DMATERIAL7 mat = {};
  mat.diffuse = {0.8f, 0.9f, 0.7f, 0.6f};
  mat.ambient = {0.5f, 0.4f, 0.9f, 1.0f};
  mat.specular = {0.7f, 0.5f, 0.3f, 1.0f};
  mat.emissive = {0.05f, 0.1f, 0.0f, 0.0f};
  mat.power = 8.0f;
  const DWORD ambient = 0x00203040;
  D3DMATRIX world = World(), identity = {};
  identity._11 = identity._22 = identity._33 = identity._44 = 1;
  device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  device->SetTransform(D3DTRANSFORMSTATE_VIEW, &identity);
  device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &identity);
  device->SetMaterial(&mat);
  device->SetRenderState(D3DRENDERSTATE_AMBIENT, ambient);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);

  // Points whose world positions fall on pixel centres of the target.
  std::vector<LitVertex> verts;
  const float ns[][3] = {{0, 0, -1}, {0.3f, 0.4f, -0.866f}, {-0.6f, 0.0f, -0.8f}, {0, 1, 0}};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++) {
      // Blue runs from 0x60 to 0x90 and green from 0xA0 to 0xC0 with no carry into a neighbouring
      // channel.
      LitVertex v = {0, 0, 0, ns[i][0], ns[i][1], ns[i][2], 0xC080A060u + (DWORD)(i * 0x10 + j * 0x1000)};
      // Invert the world transform for the wanted world position.
      float wx = -0.75f + 0.5f * i + 0.5f / kSize, wy = 0.6f - 0.5f * j - 0.5f / kSize, wz = 0.5f;
      // The angle must equal the one in World, or the points miss their pixels.
      float a = 0.5f, c = std::cos(a), s = std::sin(a);
      float px = wx - world._41, py = wy - world._42, pz = wz - world._43;
      v.x = c * px - s * pz;  // rotation transposed
      v.y = py;
      v.z = s * px + c * pz;
      verts.push_back(v);
    }

  for (const LightCase& lc : cases) {
    // Lights stay enabled across cases, so a one-light case after a longer one would otherwise
    // keep extra lights that the reference does not have.
    for (DWORD i = 0; i < 4; i++) device->LightEnable(i, FALSE);
    for (DWORD i = 0; i < lc.lights.size(); i++) {
      D3DLIGHT7 l = lc.lights[i];
      device->SetLight(i, &l);
      device->LightEnable(i, TRUE);
    }
    device->SetTextureStageState(0, D3DTSS_COLORARG1, lc.arg);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, lc.arg);
    device->SetRenderState(D3DRENDERSTATE_COLORVERTEX, lc.colorVertex);
    device->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, lc.specular);
    device->SetRenderState(D3DRENDERSTATE_LOCALVIEWER, lc.localViewer);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    device->BeginScene();
    ASSERT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_POINTLIST, kLitFvf, verts.data(), (DWORD)verts.size(), 0));
    device->EndScene();

    RefLightingState st = RefLightingDefaults();
    st.material = mat;
    st.ambient = ambient;
    st.colorVertex = lc.colorVertex;
    st.specularEnable = lc.specular;
    st.localViewer = lc.localViewer;
    st.lights = lc.lights.data();
    st.lightCount = (int)lc.lights.size();
    for (const LitVertex& v : verts) {
      RefVertex rv = {};
      rv.position = RefTransformPoint({v.x, v.y, v.z}, world);
      rv.normal = RefTransformNormal({v.nx, v.ny, v.nz}, world);
      rv.hasDiffuse = true;
      rv.diffuse = RefFromD3DColor(v.diffuse);
      RefColor dif, spe;
      RefLightVertex(st, rv, &dif, &spe);
      RefColor out = lc.arg == D3DTA_SPECULAR ? spe : dif;
      // The specular sum comes after the stage, saturates and leaves alpha alone. When the stage
      // already selects specular it counts twice: 0.3 gives 0.6, and 0.6 gives 1.
      if (lc.specular) {
        out.r = std::min(1.0f, out.r + spe.r);
        out.g = std::min(1.0f, out.g + spe.g);
        out.b = std::min(1.0f, out.b + spe.b);
      }
      int px = (int)std::lround((1 + rv.position.x) * kSize / 2);
      // Clip y points up and pixel rows count down, hence the minus sign.
      int py = (int)std::lround((1 - rv.position.y) * kSize / 2);
      EXPECT_TRUE(ColourNear(RefToD3DColor(out), Pixel(px, py))) << lc.name << " at " << px << "," << py;
    }
  }
  // A light changing kind keeps the program: only the number of lights
  // shapes it.
  SvGfxResetCounters();
  // The last case left lights 0 and 1 enabled, so replacing light 0 keeps the count at two and
  // both draws can reuse that case's program.
  D3DLIGHT7 l = Light(D3DLIGHT_SPOT);
  device->SetLight(0, &l);
  device->DrawPrimitive(D3DPT_POINTLIST, kLitFvf, verts.data(), (DWORD)verts.size(), 0);
  l.dltType = D3DLIGHT_POINT;
  device->SetLight(0, &l);
  device->DrawPrimitive(D3DPT_POINTLIST, kLitFvf, verts.data(), (DWORD)verts.size(), 0);
  EXPECT_EQ(0u, SvGfxGetCounters()->programsBuilt);
}

}  // namespace

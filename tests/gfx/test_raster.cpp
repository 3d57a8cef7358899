// Frame-buffer blend factors, depth and stencil on GL against the CPU
// reference, and the GL state shadow: an unchanged draw changes no state.
#include <vector>

#include "platform/d3d_internal.h"
#include "platform/gpu/gpu.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// Draws small quads and triangles through a Direct3D 7 device, reads single pixels back and
// compares them with RefBlend or a literal colour. State set on the device stays set for later
// draws, so the order of state, Clear and draw calls inside a test matters. The counter tests look
// at SvGfxGetCounters instead, after first draws have paid for programs and state.
class Raster : public GfxTest {
 protected:
  // SELECTARG1 passes its first argument through untouched, here the vertex diffuse for colour and
  // alpha alike. What reaches blending and the alpha test is then the colour given to Quad,
  // whatever texture is bound.
  void SelectDiffuse() {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  }
};

// Covers 11 x 11 - 1 = 120 factor pairs and then the two BOTH factors. For SRCALPHA with
// INVSRCALPHA, for example, red comes to (192 * 144 + 64 * 111) / 255 = 136, or 0x88.
TEST_F(Raster, BlendFactorsMatchTheReference) {
  SelectDiffuse();
  const DWORD factors[] = {D3DBLEND_ZERO,        D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,  D3DBLEND_INVSRCCOLOR,
                           D3DBLEND_SRCALPHA,    D3DBLEND_INVSRCALPHA,  D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA,
                           D3DBLEND_DESTCOLOR,   D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT};
  // No two channels within a colour are equal, so swapped channels can show. ONE with ONE gives
  // red 0xC0 + 0x40 = 0x100, one past the top, which brings in clamping.
  const DWORD dst = 0x6040A0C0, src = 0x90C06030;
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  for (DWORD s : factors)
    for (DWORD d : factors) {
      if (s == D3DBLEND_SRCALPHASAT && d == D3DBLEND_SRCALPHASAT) continue;  // destination-only in GL
      device->SetRenderState(D3DRENDERSTATE_SRCBLEND, s);
      device->SetRenderState(D3DRENDERSTATE_DESTBLEND, d);
      // Blending reads what is in the target, so dst has to be put back for each pair; otherwise
      // the second pair would blend over the first one's result.
      device->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1.0f, 0);
      device->BeginScene();
      Quad(0, 0, 8, 8, src);
      device->EndScene();
      RefColor want = RefBlend(RefFromD3DColor(src), RefFromD3DColor(dst), s, d);
      EXPECT_TRUE(ColourNear(RefToD3DColor(want), Pixel(4, 4))) << "src " << s << " dst " << d;
    }
  // These source factors imply the destination factor too: BOTHSRCALPHA stands for SRCALPHA with
  // INVSRCALPHA. DESTBLEND is not set here and still holds INVDESTCOLOR from the last pair drawn,
  // while the reference gets ZERO, so the two agree when neither looks at it.
  for (DWORD s : {D3DBLEND_BOTHSRCALPHA, D3DBLEND_BOTHINVSRCALPHA}) {
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, s);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, dst, 1.0f, 0);
    device->BeginScene();
    Quad(0, 0, 8, 8, src);
    device->EndScene();
    RefColor want = RefBlend(RefFromD3DColor(src), RefFromD3DColor(dst), s, D3DBLEND_ZERO);
    EXPECT_TRUE(ColourNear(RefToD3DColor(want), Pixel(4, 4))) << "both " << s;
  }
}

TEST_F(Raster, DepthFunctionAndWrites) {
  SelectDiffuse();
  // Outcomes against a stored depth of 0.5: nearerPasses is for the quad at 0.25, fartherPasses
  // for the one at 0.75. Nothing is drawn at exactly 0.5, so LESS and LESSEQUAL expect the same.
  struct Case {
    DWORD func;
    bool nearerPasses, fartherPasses;
  } cases[] = {{D3DCMP_LESS, true, false},    {D3DCMP_GREATER, false, true}, {D3DCMP_ALWAYS, true, true},
               {D3DCMP_NEVER, false, false},  {D3DCMP_LESSEQUAL, true, false}, {D3DCMP_GREATEREQUAL, false, true}};
  for (const Case& c : cases) {
    // The function of the case before is still set. After GREATER, the blue base at 0.5 would fail
    // against the cleared 1.0 and leave nothing to compare with.
    device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    Quad(0, 0, 32, 32, 0xFF0000FF, 0, 0.5f);  // blue at depth 0.5
    device->SetRenderState(D3DRENDERSTATE_ZFUNC, c.func);
    Quad(0, 0, 16, 32, 0xFF00FF00, 0, 0.25f);   // green, nearer, left half
    Quad(16, 0, 32, 32, 0xFFFF0000, 0, 0.75f);  // red, farther, right half
    device->EndScene();
    EXPECT_EQ(c.nearerPasses ? 0xFF00FF00u : 0xFF0000FFu, Pixel(8, 8)) << c.func;
    EXPECT_EQ(c.fartherPasses ? 0xFFFF0000u : 0xFF0000FFu, Pixel(24, 8)) << c.func;
  }
  // Without Z writes a nearer quad does not hide a later, farther one.
  device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
  // Green lands but the stored depth stays 1.0, so red passes with 0.75 <= 1.0. Had green written
  // its 0.25, red would fail and the pixel would stay green.
  Quad(0, 0, 32, 32, 0xFF00FF00, 0, 0.25f);
  device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  Quad(0, 0, 32, 32, 0xFFFF0000, 0, 0.75f);
  EXPECT_EQ(0xFFFF0000u, Pixel(8, 8));
  // With Z test off everything lands.
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  Quad(0, 0, 32, 32, 0xFF123456, 0, 0.9f);
  EXPECT_EQ(0xFF123456u, Pixel(8, 8));
}

TEST_F(Raster, StencilMarksAndDarkensLikeTheShadowPass) {
  SelectDiffuse();
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF808080, 1.0f, 0);
  // Mark: stencil ALWAYS, pass REPLACE 1, colour unchanged (ZERO, ONE).
  device->SetRenderState(D3DRENDERSTATE_STENCILENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRENDERSTATE_STENCILPASS, D3DSTENCILOP_REPLACE);
  device->SetRenderState(D3DRENDERSTATE_STENCILREF, 1);
  // Reference, compare mask and write mask are all 1, so the mark lives in bit 0 and the higher
  // stencil bits are neither compared nor changed.
  device->SetRenderState(D3DRENDERSTATE_STENCILMASK, 1);
  device->SetRenderState(D3DRENDERSTATE_STENCILWRITEMASK, 1);
  device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ZERO);
  device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
  device->BeginScene();
  Quad(8, 8, 24, 24, 0xFFFFFFFF);
  Quad(10, 10, 20, 20, 0xFFFFFFFF);  // twice over: stays 1, not a double shadow
  EXPECT_EQ(0xFF808080u, Pixel(12, 12));
  // Darken where marked (LESSEQUAL 1 <= stencil) and clear the mark.
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_STENCILFUNC, D3DCMP_LESSEQUAL);
  // The first darkening quad passes with 1 <= 1 and sets the mark to 0, so the second meets 1 <= 0
  // and is rejected.
  device->SetRenderState(D3DRENDERSTATE_STENCILPASS, D3DSTENCILOP_ZERO);
  device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Quad(0, 0, kSize, kSize, 0x80000000);
  Quad(0, 0, kSize, kSize, 0x80000000);  // marks are gone: no second darkening
  device->EndScene();
  // Black at alpha 0x80 over 0x80 grey gives 128 * 127 / 255 = 64, or 0x40. A second darkening
  // would bring it to about 0x20, far outside the tolerance of 2.
  RefColor once = RefBlend(RefFromD3DColor(0x80000000), RefFromD3DColor(0xFF808080), D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  EXPECT_TRUE(ColourNear(RefToD3DColor(once), Pixel(12, 12), 2, false));
  EXPECT_EQ(0xFF808080u, Pixel(4, 4));
  EXPECT_EQ(0xFF808080u, Pixel(30, 30));
}

TEST_F(Raster, CullingFollowsWinding) {
  SelectDiffuse();
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  // Clockwise on screen (y down), then the same triangle counter-clockwise.
  TlVertex cw[3] = {{8, 8, 0.5f, 1, 0xFFFF0000, 0, 0, 0, 0, 0},
                    {24, 8, 0.5f, 1, 0xFFFF0000, 0, 0, 0, 0, 0},
                    {8, 24, 0.5f, 1, 0xFFFF0000, 0, 0, 0, 0, 0}};
  TlVertex ccw[3] = {cw[0], cw[2], cw[1]};
  struct Case {
    // The winding that is removed, not the one kept: D3DCULL_CCW leaves the clockwise triangle
    // visible.
    DWORD cull;
    bool cwDrawn, ccwDrawn;
  } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
  for (const Case& c : cases) {
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, c.cull);
    for (int pass = 0; pass < 2; pass++) {
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      device->DrawPrimitive(D3DPT_TRIANGLELIST, kTlFvf, pass ? ccw : cw, 3, 0);
      EXPECT_EQ((pass ? c.ccwDrawn : c.cwDrawn) ? 0xFFFF0000u : 0xFF000000u, Pixel(10, 10)) << c.cull << " " << pass;
    }
  }
}

// Direct3D takes a flat triangle's colour from its first vertex, while GL by default takes the
// last, which would turn this triangle blue.
TEST_F(Raster, FlatShadingTakesTheFirstVertexColour) {
  SelectDiffuse();
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  TlVertex tri[3] = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0, 0, 0, 0},
                     {40, 0, 0.5f, 1, 0xFF00FF00, 0, 0, 0, 0, 0},
                     {0, 40, 0.5f, 1, 0xFF0000FF, 0, 0, 0, 0, 0}};
  device->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
  device->DrawPrimitive(D3DPT_TRIANGLELIST, kTlFvf, tri, 3, 0);
  EXPECT_EQ(0xFFFF0000u, Pixel(15, 15));
  EXPECT_EQ(0xFFFF0000u, Pixel(30, 2));
  device->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
  device->DrawPrimitive(D3DPT_TRIANGLELIST, kTlFvf, tri, 3, 0);
  // (30, 2) lies near the green corner, where interpolation gives red a weight of roughly 1 - 32 /
  // 40 = 0.2. There is no clear in between, so red from the flat draw would still be here if this
  // draw had no effect.
  EXPECT_NE(0xFFFF0000u, Pixel(30, 2));
}

// Each triangle of a strip, a fan and an indexed list takes the colour of
// its own first vertex (the second for a fan, whose first is the centre),
// with culling on so that a triangle drawn with the wrong winding is lost.
TEST_F(Raster, FlatShadingGivesEachTriangleItsFirstVertexColourInStripsFansAndIndexedLists) {
  SelectDiffuse();
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_FLAT);
  const D3DCOLOR red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF;
  auto v = [](float x, float y, D3DCOLOR c) { return TlVertex{x, y, 0.5f, 1, c, 0, 0, 0, 0, 0}; };
  // The square (0,0)-(32,32) cut along one diagonal; a pixel inside each half.
  struct Case {
    const char* name;
    D3DPRIMITIVETYPE type;
    TlVertex corners[4];
    bool indexed;
    // A pixel in the first triangle and one in the second. Strip and list are cut along x + y =
    // 32, the fan along x = y, which is why its points differ.
    int x0, y0, x1, y1;
    // The strip's triangles begin at vertices 0 and 1, giving red and green. The fan's share
    // centre 0 and take their colours from vertices 1 and 2, giving green and blue.
    D3DCOLOR first, second;
  } cases[] = {
      {"strip", D3DPT_TRIANGLESTRIP, {v(0, 0, red), v(32, 0, green), v(0, 32, blue), v(32, 32, white)}, false,
       8, 8, 24, 24, red, green},
      {"fan", D3DPT_TRIANGLEFAN, {v(0, 0, red), v(32, 0, green), v(32, 32, blue), v(0, 32, white)}, false,
       24, 8, 8, 24, green, blue},
      {"indexed list", D3DPT_TRIANGLELIST, {v(0, 0, red), v(32, 0, green), v(0, 32, blue), v(32, 32, white)}, true,
       8, 8, 24, 24, red, green},
  };
  // The second triangle starts at vertex 1, so it must come out green, and 1, 3, 2 runs clockwise
  // on screen like 0, 1, 2, so D3DCULL_CCW keeps both.
  WORD indices[6] = {0, 1, 2, 1, 3, 2};
  for (Case& c : cases) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    // Drawn twice, so that the second draw's vertices sit further on in the stream.
    for (int pass = 0; pass < 2; pass++) {
      if (c.indexed)
        ASSERT_EQ(D3D_OK, device->DrawIndexedPrimitive(c.type, kTlFvf, c.corners, 4, indices, 6, 0));
      else
        ASSERT_EQ(D3D_OK, device->DrawPrimitive(c.type, kTlFvf, c.corners, 4, 0));
    }
    device->EndScene();
    EXPECT_EQ(c.first, Pixel(c.x0, c.y0)) << c.name;
    EXPECT_EQ(c.second, Pixel(c.x1, c.y1)) << c.name;
  }
}

TEST_F(Raster, AlphaTestDiscardsByReference) {
  SelectDiffuse();
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATER);
  // GREATER compares the source alpha with 0x80: 0x40 is discarded and leaves the black clear,
  // 0xC0 passes and is stored with its alpha unchanged.
  device->SetRenderState(D3DRENDERSTATE_ALPHAREF, 0x80);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  Quad(0, 0, 8, 8, 0x40FF0000);
  Quad(8, 0, 16, 8, 0xC000FF00);
  EXPECT_EQ(0xFF000000u, Pixel(4, 4));
  EXPECT_EQ(0xC000FF00u, Pixel(12, 4));
}

// GL state calls are counted by the GL backend's shadow; Vulkan bakes the
// same state into pipelines and has no such calls to count.
static bool CountsGlCalls() { return svgfx::Gpu_Api() != svgfx::kGpuVulkan; }

TEST_F(Raster, UnchangedDrawMakesNoStateCallAndReusesItsProgram) {
  SelectDiffuse();
  IDirectDrawSurface7* t = SolidTexture(0xFF808080);
  device->SetTexture(0, t);
  device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  Quad(0, 0, 8, 8, 0xFF00FF00);
  // The first quad has paid for the program and the state. The next two draws differ from it in
  // position alone.
  SvGfxResetCounters();
  Quad(8, 8, 16, 16, 0xFF00FF00);
  Quad(16, 16, 24, 24, 0xFF00FF00);
  EXPECT_EQ(0u, SvGfxGetCounters()->glStateCalls);
  EXPECT_EQ(0u, SvGfxGetCounters()->programsBuilt);
  EXPECT_EQ(2u, SvGfxGetCounters()->draws);
  // A changed blend factor costs its own call, and switching back and forth
  // between two stage set-ups reuses both programs.
  device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
  Quad(0, 0, 8, 8, 0xFF00FF00);
  if (CountsGlCalls()) {
    EXPECT_EQ(1u, SvGfxGetCounters()->glStateCalls);
  }
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  Quad(0, 0, 8, 8, 0xFF00FF00);
  // Taken once both stage set-ups have been drawn; the six switches that follow must find their
  // programs instead of building new ones.
  unsigned long long built = SvGfxGetCounters()->programsBuilt;
  for (int i = 0; i < 3; i++) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Quad(0, 0, 8, 8, 0xFF00FF00);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    Quad(0, 0, 8, 8, 0xFF00FF00);
  }
  EXPECT_EQ(built, SvGfxGetCounters()->programsBuilt);
  device->SetTexture(0, nullptr);
  t->Release();
}

// Draws that alternate between two settings of state the device keeps a
// memory of (its last program, its last vertex input) each show their own
// setting.
TEST_F(Raster, EachDrawShowsTheStateSetForIt) {
  struct PlainVertex {
    float x, y, z, rhw;
    DWORD diffuse;
  };
  const DWORD kPlainFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
  const DWORD red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, grey = 0xFF808080;
  IDirectDrawSurface7* texture = SolidTexture(grey);
  struct Case {
    const char* name;
    void (*set)(IDirect3DDevice7* d, IDirectDrawSurface7* texture, int setting);
    DWORD fvf[2];
    DWORD colour[2], pixel[2];
  };
  // The order of the cases matters, as state carries over from one to the next. The texture case
  // ends with no texture and DIFFUSE selected, which the alpha test case relies on, since it sets
  // neither itself.
  const Case cases[] = {
      {"vertex format", [](IDirect3DDevice7*, IDirectDrawSurface7*, int) {}, {kTlFvf, kPlainFvf}, {red, green},
       {red, green}},
      {"colour argument",
       [](IDirect3DDevice7* d, IDirectDrawSurface7*, int s) {
         d->SetTextureStageState(0, D3DTSS_COLORARG1, s ? D3DTA_TFACTOR : D3DTA_DIFFUSE);
       },
       {kTlFvf, kTlFvf}, {red, red}, {red, blue}},
      {"texture",
       [](IDirect3DDevice7* d, IDirectDrawSurface7* t, int s) {
         d->SetTexture(0, s ? nullptr : t);
         d->SetTextureStageState(0, D3DTSS_COLORARG1, s ? D3DTA_DIFFUSE : D3DTA_TEXTURE);
       },
       {kTlFvf, kTlFvf}, {red, red}, {grey, red}},
      {"alpha test",
       [](IDirect3DDevice7* d, IDirectDrawSurface7*, int s) { d->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, s); },
       {kPlainFvf, kPlainFvf}, {0x40FF0000, 0x40FF0000}, {0x40FF0000, 0xFF000000}},
  };
  SelectDiffuse();
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  device->SetRenderState(D3DRENDERSTATE_TEXTUREFACTOR, blue);
  device->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATER);
  device->SetRenderState(D3DRENDERSTATE_ALPHAREF, 0x80);
  for (const Case& c : cases)
    for (int draw = 0; draw < 4; draw++) {
      // Runs 0, 1, 0, 1, so both settings are also drawn right after the other one, where a stale
      // program or vertex input would show.
      int s = draw & 1;
      c.set(device, texture, s);
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
      if (c.fvf[s] == kTlFvf) {
        Quad(0, 0, 8, 8, c.colour[s]);
      } else {
        // Pixel centres sit at whole coordinates in Direct3D 7, so a quad from -0.5 to 7.5 covers
        // pixels 0 to 7 exactly.
        PlainVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, c.colour[s]}, {7.5f, -0.5f, 0.5f, 1, c.colour[s]},
                            {-0.5f, 7.5f, 0.5f, 1, c.colour[s]}, {7.5f, 7.5f, 0.5f, 1, c.colour[s]}};
        ASSERT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kPlainFvf, v, 4, 0));
      }
      EXPECT_EQ(Hex(c.pixel[s]), Hex(Pixel(4, 4))) << c.name << ", draw " << draw;
    }
  device->SetTexture(0, nullptr);
  texture->Release();
}

// The programs of a device by key: every key added is found with its
// program, across the table's growth; a key never added is not.
TEST(ProgramTable, FindsEveryKeyAddedAndNoOther) {
  svgfx::ProgramTable table;
  auto key = [](int i) {
    svgfx::ProgramKey k;
    memset(&k, 0, sizeof k);
    // Spreads i over the fields so that no two keys are equal: 999 gives texCount 7, lightCount 4
    // and colorOp 2 in stage 7. The 1 + keeps colorOp from being 0, with which i = 0 and i = 64
    // would give the same key.
    k.texCount = (BYTE)(i & 7), k.lightCount = (BYTE)(i >> 3 & 7), k.stages[i >> 6 & 7].colorOp = (BYTE)(1 + (i >> 9));
    return k;
  };
  const int kKeys = 1000;
  for (int i = 0; i < kKeys; i++) {
    // Looked up before it is added, against a table that already holds i similar keys. Find
    // returns 0 for a missing key, so the programs stored start at 100.
    EXPECT_EQ(0u, table.Find(key(i))) << i;
    table.Add(key(i), (svgfx::GpuProgram)(100 + i));
  }
  for (int i = 0; i < kKeys; i++) EXPECT_EQ((svgfx::GpuProgram)(100 + i), table.Find(key(i))) << i;
  // Equal to a stored key except in one field, so a lookup that left flat out of the comparison
  // would find program 100.
  svgfx::ProgramKey absent = key(0);
  absent.flat = 1;
  EXPECT_EQ(0u, table.Find(absent));
  int seen = 0;
  table.ForEach([&](svgfx::GpuProgram) { seen++; });
  EXPECT_EQ(kKeys, seen);
}

TEST_F(Raster, SwitchingBetweenSamplerStatesSeenBeforeOnlyRebindsTheirSamplers) {
  IDirectDrawSurface7* t = SolidTexture(0xFF808080);
  device->SetTexture(0, t);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  const DWORD filters[2] = {D3DTFG_LINEAR, D3DTFG_POINT};
  for (DWORD f : filters) {
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, f);
    Quad(0, 0, 8, 8, 0xFF00FF00);
  }
  SvGfxResetCounters();
  // The warm-up ended on POINT, so the first LINEAR is already a change and 3 x 2 passes make 6
  // switches.
  for (int i = 0; i < 3; i++)
    for (DWORD f : filters) {
      device->SetTextureStageState(0, D3DTSS_MAGFILTER, f);
      Quad(0, 0, 8, 8, 0xFF00FF00);
    }
  if (CountsGlCalls()) {
    EXPECT_EQ(6u, SvGfxGetCounters()->glStateCalls);  // one sampler binding per switch
  }
  EXPECT_EQ(0xFF808080u, Pixel(4, 4));
  device->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace

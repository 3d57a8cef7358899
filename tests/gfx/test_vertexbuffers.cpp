// Vertex buffers: drawing ranges, the discard and no-overwrite locks, and
// ProcessVertices transforming to the screen with clip codes; transformed
// drawing through world, view and projection.
#include <cmath>

#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

struct ColourVertex {
  float x, y, z;
  DWORD diffuse;
};
struct ScreenVertex {
  float x, y, z, rhw;
  DWORD diffuse;
};
const DWORD kColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;    // 0x42
const DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;  // 0x44

class VertexBuffers : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
    device->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
    device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  }
  IDirect3DVertexBuffer7* Buffer(DWORD fvf, DWORD count) {
    D3DVERTEXBUFFERDESC d = {sizeof(d), D3DVBCAPS_WRITEONLY | D3DVBCAPS_SYSTEMMEMORY, fvf, count};
    IDirect3DVertexBuffer7* vb = nullptr;
    EXPECT_EQ(D3D_OK, d3d->CreateVertexBuffer(&d, &vb, 0));
    return vb;
  }
  // Four screen vertices of a quad at pixel rectangle (x0, y0)-(x1, y1).
  static void QuadAt(ScreenVertex* v, float x0, float y0, float x1, float y1, DWORD c) {
    v[0] = {x0, y0, 0.5f, 1, c};
    v[1] = {x1, y0, 0.5f, 1, c};
    v[2] = {x0, y1, 0.5f, 1, c};
    v[3] = {x1, y1, 0.5f, 1, c};
  }
};

TEST_F(VertexBuffers, LockFlagsKeepOrRenewWhatDrawsUse) {
  IDirect3DVertexBuffer7* vb = Buffer(kScreenFvf, 64);
  WORD quad[6] = {0, 1, 2, 2, 1, 3};
  ScreenVertex* v = nullptr;
  ASSERT_EQ(D3D_OK, vb->Lock(DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_DISCARDCONTENTS, (void**)&v, nullptr));
  QuadAt(v, 0, 0, 16, 16, 0xFFFF0000);
  vb->Unlock();
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  EXPECT_EQ(D3DERR_VERTEXBUFFERLOCKED, (vb->Lock(0, (void**)&v, nullptr), device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, quad, 6, 0)));
  vb->Unlock();
  ASSERT_EQ(D3D_OK, device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 4, quad, 6, 0));
  // Appending behind with no-overwrite: the first quad stays as drawn.
  ASSERT_EQ(D3D_OK, vb->Lock(DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_NOOVERWRITE, (void**)&v, nullptr));
  QuadAt(v + 4, 16, 16, 32, 32, 0xFF00FF00);
  vb->Unlock();
  ASSERT_EQ(D3D_OK, device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 4, 4, quad, 6, 0));
  EXPECT_EQ(0xFFFF0000u, Pixel(8, 8));
  EXPECT_EQ(0xFF00FF00u, Pixel(24, 24));
  // A plain lock may change anything: redrawing shows the new vertices.
  ASSERT_EQ(D3D_OK, vb->Lock(DDLOCK_WAIT, (void**)&v, nullptr));
  QuadAt(v, 0, 0, 16, 16, 0xFF0000FF);
  vb->Unlock();
  ASSERT_EQ(D3D_OK, device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 0, 4, 0));
  EXPECT_EQ(0xFF0000FFu, Pixel(8, 8));
  EXPECT_EQ(DDERR_INVALIDPARAMS, device->DrawPrimitiveVB(D3DPT_TRIANGLESTRIP, vb, 62, 4, 0));
  vb->Release();
}

// The scene's ring on a buffer of two quads: append with no-overwrite,
// restart with a discard. Each lock's range reaches GL once however often
// it is drawn, and draws made before a restart keep their vertices.
TEST_F(VertexBuffers, ARingThatRestartsUploadsEachRangeOnceAndKeepsEarlierDraws) {
  IDirect3DVertexBuffer7* vb = Buffer(kScreenFvf, 8);
  WORD quad[6] = {0, 1, 2, 2, 1, 3};
  struct Append {
    DWORD flags, start;
    float x0;
    DWORD colour;
  } appends[] = {
      {DDLOCK_DISCARDCONTENTS, 0, 0, 0xFFFF0000},  // restarts at 0
      {DDLOCK_NOOVERWRITE, 4, 16, 0xFF00FF00},
      {DDLOCK_DISCARDCONTENTS, 0, 32, 0xFF0000FF},  // wraps: the red quad's place
      {DDLOCK_NOOVERWRITE, 4, 48, 0xFFFFFF00},
  };
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  for (const Append& a : appends) {
    ScreenVertex* v = nullptr;
    ASSERT_EQ(D3D_OK, vb->Lock(DDLOCK_WAIT | DDLOCK_WRITEONLY | a.flags, (void**)&v, nullptr));
    QuadAt(v + a.start, a.x0, 0, a.x0 + 16, 16, a.colour);
    vb->Unlock();
    unsigned long long writes = SvGfxGetCounters()->bufferWrites;
    for (int pass = 0; pass < 3; pass++)
      ASSERT_EQ(D3D_OK, device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, a.start, 4, quad, 6, 0));
    EXPECT_LE(SvGfxGetCounters()->bufferWrites - writes, 2u) << a.x0;  // the vertices, the indices at most once
  }
  for (const Append& a : appends) EXPECT_EQ(a.colour, Pixel((int)a.x0 + 8, 8)) << a.x0;
  vb->Release();
}

// Index arrays stay where they were written while they do not change; a
// change is seen, written again and checked against the vertex count.
TEST_F(VertexBuffers, UnchangedIndicesAreWrittenOnceAndChangedOnesAgain) {
  IDirect3DVertexBuffer7* vb = Buffer(kScreenFvf, 8);
  ScreenVertex* v = nullptr;
  ASSERT_EQ(D3D_OK, vb->Lock(DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_DISCARDCONTENTS, (void**)&v, nullptr));
  QuadAt(v, 0, 0, 16, 16, 0xFFFF0000);
  QuadAt(v + 4, 32, 0, 48, 16, 0xFF00FF00);
  vb->Unlock();
  WORD indices[6] = {0, 1, 2, 2, 1, 3};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  ASSERT_EQ(D3D_OK, device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 8, indices, 6, 0));
  unsigned long long writes = SvGfxGetCounters()->bufferWrites;
  for (int frame = 0; frame < 5; frame++)
    ASSERT_EQ(D3D_OK, device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 8, indices, 6, 0));
  EXPECT_EQ(writes, SvGfxGetCounters()->bufferWrites);
  EXPECT_EQ(0xFFFF0000u, Pixel(8, 8));
  EXPECT_EQ(0u, Pixel(40, 8));
  // The same memory now names the green quad.
  for (WORD& i : indices) i = (WORD)(i + 4);
  ASSERT_EQ(D3D_OK, device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 8, indices, 6, 0));
  EXPECT_EQ(writes + 1, SvGfxGetCounters()->bufferWrites);
  EXPECT_EQ(0xFF00FF00u, Pixel(40, 8));
  // An index past the vertices is refused, written or not, however often.
  indices[5] = 8;
  for (int frame = 0; frame < 2; frame++)
    EXPECT_EQ(DDERR_INVALIDPARAMS, device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, 8, indices, 6, 0));
  ScreenVertex loose[4];
  QuadAt(loose, 0, 32, 16, 48, 0xFF0000FF);
  EXPECT_EQ(DDERR_INVALIDPARAMS, device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kScreenFvf, loose, 4, indices, 6, 0));
  WORD looseIndices[6] = {0, 1, 2, 2, 1, 3};
  ASSERT_EQ(D3D_OK, device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kScreenFvf, loose, 4, looseIndices, 6, 0));
  EXPECT_EQ(0xFF0000FFu, Pixel(8, 40));
  vb->Release();
}

TEST_F(VertexBuffers, ProcessVerticesTransformsToTheScreenWithClipCodes) {
  D3DMATRIX world = {}, view = {}, proj = {};
  world._11 = world._22 = world._33 = world._44 = 1;
  world._41 = 0.25f;  // shift right by a quarter of the clip space
  view = world;
  view._41 = 0;
  view._43 = 2.0f;  // camera looks down +z from z = -2
  // A perspective projection: w = z, depth (z - 1) / z * 2 between 1 and 2.
  proj._11 = 1, proj._22 = 1, proj._33 = 2, proj._34 = 1, proj._43 = -2;
  device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
  device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &proj);
  IDirect3DVertexBuffer7* src = Buffer(kColourFvf, 4);
  IDirect3DVertexBuffer7* dst = Buffer(kScreenFvf, 8);
  ColourVertex* in = nullptr;
  ASSERT_EQ(D3D_OK, src->Lock(DDLOCK_WAIT | DDLOCK_WRITEONLY, (void**)&in, nullptr));
  in[0] = {0, 0, 0, 0x5F000000};
  in[1] = {-1, 1, 0, 0x11223344};
  in[2] = {4, 0, 0, 0xFFFFFFFF};   // far to the right: clipped
  in[3] = {0, 0, -1.5f, 0x80808080};  // in front of the near plane
  src->Unlock();
  ASSERT_EQ(D3D_OK, dst->ProcessVertices(D3DVOP_TRANSFORM | D3DVOP_CLIP, 2, 4, src, 0, device, 0));
  ScreenVertex* out = nullptr;
  ASSERT_EQ(D3D_OK, dst->Lock(DDLOCK_WAIT | DDLOCK_READONLY, (void**)&out, nullptr));
  // Vertex 0: world (0.25, 0, 0), view z 2, w 2: x = 32 + 0.125 * 32.
  EXPECT_NEAR(36.0f, out[2].x, 1e-4);
  EXPECT_NEAR(32.0f, out[2].y, 1e-4);
  EXPECT_NEAR(1.0f, out[2].z, 1e-4);  // (2 * 2 - 2) / 2
  EXPECT_NEAR(0.5f, out[2].rhw, 1e-6);
  EXPECT_EQ(0x5F000000u, out[2].diffuse);
  // Vertex 1: world (-0.75, 1, 0), w 2: x = 32 - 0.375 * 32, y = 32 - 0.5 * 32.
  EXPECT_NEAR(20.0f, out[3].x, 1e-4);
  EXPECT_NEAR(16.0f, out[3].y, 1e-4);
  EXPECT_EQ(0x11223344u, out[3].diffuse);
  dst->Unlock();
  const DWORD* clip = dst->ClipCodes();
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(0u, clip[2]);
  EXPECT_EQ(0u, clip[3]);
  EXPECT_TRUE(clip[4] & D3DCLIP_RIGHT);
  EXPECT_TRUE(clip[5] & D3DCLIP_FRONT);
  src->Release();
  dst->Release();
}

TEST_F(VertexBuffers, TransformedTrianglesLandWhereTheMatricesPutThem) {
  // Row vectors: scale by 0.5, then move right by 0.5 in the view.
  D3DMATRIX world = {}, view = {}, proj = {};
  world._11 = world._22 = world._33 = 0.5f, world._44 = 1;
  view._11 = view._22 = view._33 = view._44 = 1;
  view._41 = 0.5f;
  proj._11 = proj._22 = proj._33 = proj._44 = 1;
  device->SetTransform(D3DTRANSFORMSTATE_WORLD, &world);
  device->SetTransform(D3DTRANSFORMSTATE_VIEW, &view);
  device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &proj);
  ColourVertex tri[3] = {{-1, 1, 0.5f, 0xFFFFFF00}, {1, 1, 0.5f, 0xFFFFFF00}, {-1, -1, 0.5f, 0xFFFFFF00}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  ASSERT_EQ(D3D_OK, device->DrawPrimitive(D3DPT_TRIANGLELIST, kColourFvf, tri, 3, 0));
  // The triangle spans x in [0, 1] and y in [-0.5, 0.5] of clip space:
  // pixels 32..63 across, 16..47 down, upper-left half.
  EXPECT_EQ(0xFFFFFF00u, Pixel(34, 18));
  EXPECT_EQ(0xFF000000u, Pixel(20, 18));
  EXPECT_EQ(0xFF000000u, Pixel(60, 44));
  EXPECT_EQ(0xFF000000u, Pixel(34, 10));
}

}  // namespace

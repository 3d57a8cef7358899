// Drawing a frame allocates nothing: the draw path, vertex-buffer appends
// and state changes reuse their memory once warmed up.
#include "tests/common/alloc_counter.h"
#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

namespace {

// Field order and sizes must match the fvf of the test below: position, normal, one diffuse word,
// then three pairs of texture coordinates, 52 bytes a vertex.
struct MeshVertex {
  float x, y, z, nx, ny, nz;
  DWORD diffuse;
  float uv[6];
};

TEST_F(GfxTest, FramesOfDrawsAllocateNothing) {
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX3;
  // A frame appends 50 meshes of 30 vertices, 1500 in all, so the 3000 vertices never run out
  // before the next discard.
  D3DVERTEXBUFFERDESC vd = {sizeof(vd), D3DVBCAPS_WRITEONLY, fvf, 3000};
  IDirect3DVertexBuffer7* vb = nullptr;
  ASSERT_EQ(D3D_OK, d3d->CreateVertexBuffer(&vd, &vb, 0));
  IDirectDrawSurface7* tex = SolidTexture(0xFF808080);
  MeshVertex mesh[30] = {};
  for (int i = 0; i < 30; i++) mesh[i] = {(float)(i % 5) * 0.1f, (float)(i / 5) * 0.1f, 0.5f, 0, 0, -1, 0xFFFFFFFF, {}};
  WORD idx[84];
  // A fan around vertex 0: the last triangle, i = 27, is 0, 28, 29, which stays inside the 30
  // vertices.
  for (int i = 0; i < 28; i++) idx[3 * i] = 0, idx[3 * i + 1] = (WORD)(i + 1), idx[3 * i + 2] = (WORD)(i + 2);
  TlVertex quad[4] = {};
  WORD qi[6] = {0, 1, 2, 2, 1, 3};
  auto frame = [&]() {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    int fill = 0;
    for (int m = 0; m < 50; m++) {
      BYTE* p = nullptr;
      // The first lock of a frame discards the old contents; later ones promise to leave alone the
      // vertices that earlier draws still use, and append behind them.
      vb->Lock(DDLOCK_WAIT | DDLOCK_WRITEONLY | (fill ? DDLOCK_NOOVERWRITE : DDLOCK_DISCARDCONTENTS), (void**)&p, nullptr);
      memcpy(p + fill * sizeof(MeshVertex), mesh, sizeof(mesh));
      vb->Unlock();
      device->SetTexture(0, (m & 1) ? tex : nullptr);
      device->SetRenderState(D3DRENDERSTATE_AMBIENT, (DWORD)m);
      // The indices count from the start vertex `fill`, so the same list serves each copy.
      device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, (DWORD)fill, 30, idx, 84, 0);
      fill += 30;
    }
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kTlFvf, quad, 4, qi, 6, 0);
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
    device->EndScene();
  };
  frame();
  frame();  // warmed up: programs built, buffers sized
  AllocCounter_Start();
  for (int i = 0; i < 3; i++) frame();
  EXPECT_EQ(0, AllocCounter_Stop());
  device->SetTexture(0, nullptr);
  tex->Release();
  vb->Release();
}

}  // namespace

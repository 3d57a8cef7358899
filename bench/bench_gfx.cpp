// Benchmarks of the Direct3D device's draw path: a state change plus a
// small indexed draw, a draw with unchanged state, a program-cache hit,
// and a mesh drawn from a vertex buffer the way the scene draws.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_fixture.h"

namespace {

struct TlVertex {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u, v;
};

// A device on a small off-screen target with one texture bound.
struct Rig : benchfix::Device {
  IDirectDrawSurface7* texture = nullptr;
  TlVertex quad[4];
  WORD indices[6] = {0, 1, 3, 3, 2, 0};

  bool Create() {
    if (!Device::Create(64, 64, 0, benchfix::kNoZBuffer, IID_IDirect3DTnLHalDevice)) return false;
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = d.dwHeight = 16;
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    if (dd->CreateSurface(&d, &texture, nullptr) != DD_OK) return false;
    device->SetTexture(0, texture);
    for (int i = 0; i < 4; i++)
      quad[i] = {(float)(i & 1) * 4, (float)(i >> 1) * 4, 0.5f, 1, 0xFFFFFFFF, 0, (float)(i & 1), (float)(i >> 1)};
    return true;
  }
  void Draw() { device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, quad, 4, indices, 6, 0); }
  ~Rig() {
    if (texture) texture->Release();  // the device holds its own reference
  }
};

void BM_GfxDrawUnchangedState(benchmark::State& state) {
  Rig rig;
  if (!rig.Create()) return state.SkipWithError("no device");
  rig.Draw();
  SvGfxResetCounters();
  for (auto _ : state) rig.Draw();
  // GL state calls made by all the timed draws together (expected: none).
  state.counters["glStateCalls"] = (double)SvGfxGetCounters()->glStateCalls;
}
BENCHMARK(BM_GfxDrawUnchangedState);

// Blend factors and a stage operation change before every draw, as the
// text overlay and the effects do between their draws.
void BM_GfxStateChangeAndSmallIndexedDraw(benchmark::State& state) {
  Rig rig;
  if (!rig.Create()) return state.SkipWithError("no device");
  IDirect3DDevice7* d = rig.device;
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, flip ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, flip ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE);
    d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, flip);
    rig.Draw();
  }
}
BENCHMARK(BM_GfxStateChangeAndSmallIndexedDraw);

// Two stage set-ups alternate: every draw switches program, always found in
// the cache.
void BM_GfxProgramCacheHit(benchmark::State& state) {
  Rig rig;
  if (!rig.Create()) return state.SkipWithError("no device");
  IDirect3DDevice7* d = rig.device;
  bool flip = false;
  for (int prime = 0; prime < 2; prime++) {
    flip = !flip;
    d->SetTextureStageState(0, D3DTSS_COLOROP, flip ? D3DTOP_MODULATE2X : D3DTOP_MODULATE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, flip ? D3DTOP_ADD : D3DTOP_DISABLE);
    rig.Draw();
  }
  SvGfxResetCounters();
  for (auto _ : state) {
    flip = !flip;
    d->SetTextureStageState(0, D3DTSS_COLOROP, flip ? D3DTOP_MODULATE2X : D3DTOP_MODULATE);
    d->SetTextureStageState(1, D3DTSS_COLOROP, flip ? D3DTOP_ADD : D3DTOP_DISABLE);
    rig.Draw();
  }
  // Programs generated during the timed loop (expected: none).
  state.counters["programsBuilt"] = (double)SvGfxGetCounters()->programsBuilt;
}
BENCHMARK(BM_GfxProgramCacheHit);

// A mesh of the scene's shape: vertices appended to a shared buffer with a
// no-overwrite lock, then one indexed draw from the buffer.
void BM_GfxMeshFromVertexBuffer(benchmark::State& state) {
  Rig rig;
  if (!rig.Create()) return state.SkipWithError("no device");
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX3;
  const int stride = 13 * 4, verts = 30, capacity = 60000;
  D3DVERTEXBUFFERDESC vd = {sizeof(vd), D3DVBCAPS_WRITEONLY, fvf, (DWORD)capacity};
  IDirect3DVertexBuffer7* vb = nullptr;
  if (rig.d3d->CreateVertexBuffer(&vd, &vb, 0) != D3D_OK) return state.SkipWithError("no buffer");
  std::vector<BYTE> mesh((size_t)verts * stride, 0);
  std::vector<WORD> idx;
  for (int i = 0; i + 2 < verts; i++) idx.insert(idx.end(), {(WORD)0, (WORD)(i + 1), (WORD)(i + 2)});
  D3DMATRIX id = {};
  id._11 = id._22 = id._33 = id._44 = 1;
  rig.device->SetTransform(D3DTRANSFORMSTATE_WORLD, &id);
  int fill = 0;
  for (auto _ : state) {
    DWORD flags = DDLOCK_WAIT | DDLOCK_WRITEONLY | (fill == 0 ? DDLOCK_DISCARDCONTENTS : DDLOCK_NOOVERWRITE);
    if (fill + verts > capacity) fill = 0, flags = DDLOCK_WAIT | DDLOCK_WRITEONLY | DDLOCK_DISCARDCONTENTS;
    BYTE* p = nullptr;
    vb->Lock(flags, (void**)&p, nullptr);
    memcpy(p + (size_t)fill * stride, mesh.data(), mesh.size());
    vb->Unlock();
    rig.device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, (DWORD)fill, verts, idx.data(), (DWORD)idx.size(), 0);
    fill += verts;
  }
  vb->Release();
}
BENCHMARK(BM_GfxMeshFromVertexBuffer);

}  // namespace

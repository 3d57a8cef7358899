// A recording stand-in for the device and Direct3D objects: it keeps the
// lights, transforms and draws the scene modules send, and hands out
// vertex buffers that remember their lock flags. No GL is needed.
#pragma once

#include <cstring>
#include <vector>

#include "platform/d3d.h"

namespace scenetest {

// Together these types let tests inspect what the scene modules send to Direct3D. A module obtains
// its vertex buffers from FakeD3D, writes vertices through Lock into plain memory, then sets
// transforms and draws through FakeDevice. Each indexed buffer draw is logged with the world
// matrix in force at that moment, so a transform must be set before the draw it belongs to. Most
// other calls merely report success or "unsupported".
struct FakeVertexBuffer : IDirect3DVertexBuffer7 {
  D3DVERTEXBUFFERDESC desc = {};
  // Sized once at creation and not resized by Lock, so the address handed out stays the same for
  // the buffer's life.
  std::vector<DWORD> words;
  // One entry per successful Lock; refused locks leave no trace.
  std::vector<DWORD> lockFlags;
  int locked = 0;
  // Starts at the creator's reference, so one Release without an AddRef destroys the buffer.
  ULONG refs = 1;

  HRESULT QueryInterface(REFIID, LPVOID*) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    // The count is copied first because refs no longer exists after delete this.
    ULONG n = --refs;
    if (!n) delete this;
    return n;
  }
  HRESULT Lock(DWORD flags, LPVOID* data, LPDWORD size) override {
    // A second Lock before Unlock fails without touching the outputs or the log.
    if (locked) return D3DERR_VERTEXBUFFERLOCKED;
    locked = 1;
    lockFlags.push_back(flags);
    *data = words.data();
    // The size is in bytes and optional: 4 vertices of 13 words give 52 words, reported as 208.
    if (size) *size = DWORD(words.size() * 4);
    return D3D_OK;
  }
  HRESULT Unlock() override {
    locked = 0;
    return D3D_OK;
  }
  HRESULT ProcessVertices(DWORD, DWORD, DWORD, LPDIRECT3DVERTEXBUFFER7, DWORD, LPDIRECT3DDEVICE7,
                          DWORD) override {
    return D3D_OK;
  }
  HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC d) override {
    *d = desc;
    return D3D_OK;
  }
  HRESULT Optimize(LPDIRECT3DDEVICE7, DWORD) override { return D3D_OK; }
  const DWORD* ClipCodes() override { return nullptr; }
};

struct FakeD3D : IDirect3D7 {
  // Release does not remove a buffer's entry, so a pointer here dangles once its last reference is
  // gone.
  std::vector<FakeVertexBuffer*> buffers;  // not owned: the module releases them
  HRESULT QueryInterface(REFIID, LPVOID*) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Reports success without calling the callback, so the caller sees an empty list.
  HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7, LPVOID) override { return D3D_OK; }
  HRESULT CreateDevice(REFCLSID, LPDIRECTDRAWSURFACE7, LPDIRECT3DDEVICE7*) override {
    return DDERR_UNSUPPORTED;
  }
  HRESULT CreateVertexBuffer(LPD3DVERTEXBUFFERDESC d, LPDIRECT3DVERTEXBUFFER7* out,
                             DWORD) override {
    FakeVertexBuffer* b = new FakeVertexBuffer;
    b->desc = *d;
    // Words per vertex of the format: xyz, normal, diffuse, n pairs.
    DWORD sets = (d->dwFVF >> 8) & 0xF;
    // With 3 coordinate sets a vertex takes 7 + 2 * 3 = 13 words. The nonzero fill keeps words
    // nobody wrote from passing for zero coordinates.
    b->words.assign(size_t(d->dwNumVertices) * (7 + 2 * sets), 0xDEADBEEFu);
    buffers.push_back(b);
    *out = b;
    return D3D_OK;
  }
  HRESULT EnumZBufferFormats(REFCLSID, LPD3DENUMPIXELFORMATSCALLBACK, LPVOID) override {
    return D3D_OK;
  }
  HRESULT EvictManagedTextures() override { return D3D_OK; }
};

struct DrawCall {
  LPDIRECT3DVERTEXBUFFER7 buffer;
  DWORD start, vertices, indices;
  // Held by value, so later SetTransform calls do not alter draws already logged.
  D3DMATRIX world;
};

struct FakeDevice : IDirect3DDevice7 {
  std::vector<DWORD> setLights;  // index of every SetLight
  std::vector<D3DLIGHT7> lights = std::vector<D3DLIGHT7>(64);
  // -1 means LightEnable never reached this index, 0 off and 1 on.
  std::vector<int> enabled = std::vector<int>(64, -1);
  int lightEnableCalls = 0;
  // Indexed directly by the transform type, 1 to 3, leaving element 0 unused. Matrices are all
  // zero, not identity, until set.
  D3DMATRIX transforms[4] = {};
  int transformCalls = 0;
  D3DMATERIAL7 material = {};
  std::vector<DrawCall> draws;

  HRESULT QueryInterface(REFIID, LPVOID*) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetCaps(LPD3DDEVICEDESC7) override { return DDERR_UNSUPPORTED; }
  HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK, LPVOID) override { return D3D_OK; }
  HRESULT BeginScene() override { return D3D_OK; }
  HRESULT EndScene() override { return D3D_OK; }
  HRESULT GetDirect3D(LPDIRECT3D7*) override { return DDERR_UNSUPPORTED; }
  HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7, DWORD) override { return D3D_OK; }
  HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
  HRESULT Clear(DWORD, LPD3DRECT, DWORD, D3DCOLOR, D3DVALUE, DWORD) override { return D3D_OK; }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX m) override {
    // Other types are not stored, yet still count as calls below.
    if (type >= 1 && type <= 3) transforms[type] = *m;
    transformCalls++;
    return D3D_OK;
  }
  // The getters fail and leave their outputs unwritten, so code run on this device must keep its
  // own copy of any state it needs.
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override { return DDERR_UNSUPPORTED; }
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override { return DDERR_UNSUPPORTED; }
  HRESULT SetViewport(LPD3DVIEWPORT7) override { return D3D_OK; }
  HRESULT GetViewport(LPD3DVIEWPORT7) override { return DDERR_UNSUPPORTED; }
  HRESULT SetMaterial(LPD3DMATERIAL7 m) override {
    material = *m;
    return D3D_OK;
  }
  HRESULT GetMaterial(LPD3DMATERIAL7) override { return DDERR_UNSUPPORTED; }
  HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) override {
    // Logged before the range check, so an index of 64 or more appears here although its light is
    // not kept.
    setLights.push_back(index);
    if (index < lights.size()) lights[index] = *light;
    return D3D_OK;
  }
  HRESULT GetLight(DWORD, LPD3DLIGHT7) override { return DDERR_UNSUPPORTED; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE, LPDWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, DWORD, LPVOID, DWORD, DWORD) override { return D3D_OK; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, DWORD, LPVOID, DWORD, LPWORD, DWORD,
                               DWORD) override {
    return D3D_OK;
  }
  HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7, DWORD, DWORD,
                          DWORD) override {
    return D3D_OK;
  }
  HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD start,
                                 DWORD vertices, LPWORD, DWORD indices, DWORD) override {
    draws.push_back({buffer, start, vertices, indices, transforms[D3DTRANSFORMSTATE_WORLD]});
    return D3D_OK;
  }
  HRESULT GetTexture(DWORD, LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
  HRESULT SetTexture(DWORD, LPDIRECTDRAWSURFACE7) override { return D3D_OK; }
  HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, LPDWORD) override {
    return DDERR_UNSUPPORTED;
  }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT ValidateDevice(LPDWORD) override { return D3D_OK; }
  HRESULT Load(LPDIRECTDRAWSURFACE7, LPPOINT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD) override {
    return D3D_OK;
  }
  HRESULT LightEnable(DWORD index, BOOL on) override {
    lightEnableCalls++;
    // Any nonzero BOOL becomes 1, so tests can compare exactly.
    if (index < enabled.size()) enabled[index] = on ? 1 : 0;
    return D3D_OK;
  }
  HRESULT GetLightEnable(DWORD, BOOL*) override { return DDERR_UNSUPPORTED; }
};

}  // namespace scenetest

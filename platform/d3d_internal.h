// Internal to platform/: the Direct3D device, its vertex buffers and the
// fixed-function programs generated for it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gfx_internal.h"

namespace svgfx {

// Lights a device applies at once: its caps, the program key and the light uniforms.
const DWORD kMaxActiveLights = 8;

// ---------------------------------------------------------------- program key

// The part of the device state that shapes the generated GLSL. Everything
// else (matrices, colours, light values) travels in uniforms.
struct StageKey {
  BYTE colorOp, colorArg1, colorArg2;
  BYTE alphaOp, alphaArg1, alphaArg2;
  BYTE texCoordSet;  // 0..7; 0xFF when the stage samples nothing
  BYTE flags;        // kStageTexture, kStageCube, coordinate size - 1 in bits 4-5
};
enum { kStageTexture = 1, kStageCube = 2 };

struct ProgramKey {
  // Vertex input
  BYTE rhw, hasNormal, hasDiffuse, hasSpecular;
  BYTE texCount;
  BYTE texSize[8];
  // Lighting (only when the vertices are not pre-transformed)
  BYTE lighting, lightCount, specular, localViewer, normalize;
  BYTE diffuseSrc, ambientSrc, specularSrc, emissiveSrc;  // effective D3DMCS_ sources
  // Rasterisation
  BYTE flat, alphaTest, alphaFunc, specularAdd;
  BYTE stageCount;  // stages up to the first disabled one
  StageKey stages[8];

  bool operator==(const ProgramKey& o) const;
};

struct ProgramKeyHash {
  size_t operator()(const ProgramKey& k) const;
};

// A device's programs by key, open-addressed with the keys in the slots:
// finding one reads one slot, not a bucket and a chain of nodes.
class ProgramTable {
 public:
  GpuProgram Find(const ProgramKey& k) const;  // 0 when absent
  void Add(const ProgramKey& k, GpuProgram p);  // a key not in the table, p not 0
  template <typename F>
  void ForEach(F f) const {
    for (const Slot& s : slots_)
      if (s.program) f(s.program);
  }

 private:
  struct Slot {
    ProgramKey key;
    GpuProgram program;  // 0: free
  };
  std::vector<Slot> slots_;  // a power of two of them, at most half taken
  size_t count_ = 0;
};

// Generates and links the program of a key; 0 on failure (logged).
GpuProgram BuildProgram(const ProgramKey& key);
// GLSL of a key, for the tests and diagnostics.
std::string ProgramSource(const ProgramKey& key, bool fragment);

// ---------------------------------------------------------------- vertex buffer

// The first 64 bytes hold what a draw reads (the description, the lock,
// the GPU objects and the uploaded ranges), as for surfaces.
class VertexBuffer final : public IDirect3DVertexBuffer7 {
 public:
  explicit VertexBuffer(const D3DVERTEXBUFFERDESC& d);
  ~VertexBuffer() override;
  HRESULT QueryInterface(REFIID riid, LPVOID* object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Lock(DWORD flags, LPVOID* data, LPDWORD size) override;
  HRESULT Unlock() override;
  HRESULT ProcessVertices(DWORD operations, DWORD destIndex, DWORD count, LPDIRECT3DVERTEXBUFFER7 source,
                          DWORD sourceIndex, LPDIRECT3DDEVICE7 device, DWORD flags) override;
  HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC desc) override;
  HRESULT Optimize(LPDIRECT3DDEVICE7 device, DWORD flags) override;
  const DWORD* ClipCodes() override;

  // Uploads the vertices [start, start + count) unless the GPU has them already.
  void EnsureUploaded(DWORD start, DWORD count);
  // The vertices as a draw reads them, with indices from indexBuffer.
  GpuInput Input(GpuBuffer indexBuffer);

  D3DVERTEXBUFFERDESC desc;

 private:
  std::vector<std::pair<DWORD, DWORD>> clean_;  // uploaded ranges [first, last)
  GpuBuffer buffer_ = 0, inputIndex_ = 0;
  GpuInput input_ = 0;

 public:
  bool locked = false;

 private:
  // Draws queued since a plain lock may read any range that is uploaded
  // again; until the next discard, uploads wait for them.
  bool pendingReads_ = false;
  ULONG refs_ = 1;

 public:
  FvfLayout layout;
  std::vector<BYTE> data;
  std::vector<DWORD> clipCodes;
};

// ---------------------------------------------------------------- device

struct DeviceLight {
  D3DLIGHT7 light;
  bool set = false;
  bool enabled = false;
};

class Direct3D;
struct IndexRange;

// The textures a scene sets, in order, written over those the last scene
// set (up to a fixed number of changes). A scene sets the same ones as the
// last, so each change fetches into the cache the texture the last scene
// set a few changes later, before it is needed; one released since is
// fetched harmlessly.
struct TextureOrder {
  std::vector<const void*> surfaces;  // sized once
  size_t count = 0;

  void Start() { count = 0; }
  void Note(const void* surface);
};

class Device : public IDirect3DDevice7 {
 public:
  Device(Direct3D* d3d, const GUID& guid, Surface* target);
  ~Device() override;

  HRESULT QueryInterface(REFIID riid, LPVOID* object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override;
  HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT GetDirect3D(LPDIRECT3D7* direct3D) override;
  HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7 surface, DWORD flags) override;
  HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7* surface) override;
  HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR colour, D3DVALUE z, DWORD stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) override;
  HRESULT SetViewport(LPD3DVIEWPORT7 viewport) override;
  HRESULT GetViewport(LPD3DVIEWPORT7 viewport) override;
  HRESULT SetMaterial(LPD3DMATERIAL7 material) override;
  HRESULT GetMaterial(LPD3DMATERIAL7 material) override;
  HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) override;
  HRESULT GetLight(DWORD index, LPD3DLIGHT7 light) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD count, DWORD flags) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD vertexCount, LPWORD indices,
                               DWORD indexCount, DWORD flags) override;
  HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD startVertex, DWORD count,
                          DWORD flags) override;
  HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer, DWORD startVertex,
                                 DWORD vertexCount, LPWORD indices, DWORD indexCount, DWORD flags) override;
  HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* texture) override;
  HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, LPDWORD value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) override;
  HRESULT ValidateDevice(LPDWORD passes) override;
  HRESULT Load(LPDIRECTDRAWSURFACE7 dest, LPPOINT destPoint, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect,
               DWORD flags) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;

  // Combined world-view-projection and the matrices lighting needs.
  void UpdateMatrices();
  // Draws that only build programs, and the state given back at the end.
  void BeginWarmUp();
  void EndWarmUp();
  // Screen-space transform of ProcessVertices.
  void TransformToScreen(const float* in, float* out, DWORD* clip);

  Direct3D* d3d;
  GUID guid;
  Surface* target;
  DWORD rs[D3DRENDERSTATE_COUNT];
  DWORD tss[8][D3DTSS_COUNT];
  Surface* textures[8] = {};
  D3DMATRIX world, view, proj;
  D3DVIEWPORT7 viewport;
  D3DMATERIAL7 material;
  std::vector<DeviceLight> lights;
  bool inScene = false;
  TextureOrder textureOrder;

  // Derived state
  bool matricesDirty = true;
  float wvp[16], wv[16], nrm[9];
  bool keyDirty = true;
  bool samplerDirty[8];
  // The uniform values of the state; filled[g] is the generation of group
  // g that the values hold (behind uniforms.gen[g] until the next draw).
  GpuUniforms uniforms;
  unsigned filled[kGpuUniGroups] = {};
  GpuProgram program = 0;
  // The pipeline state of the render states and the Z-buffer it was worked
  // out for (again when a render state changes or the Z-buffer does).
  GpuPipelineState pipeline = {};
  bool pipelineDirty = true;
  const Surface* pipelineZ = nullptr;
  bool pipelineZStencil = false;
  ProgramKey key;
  DWORD lastFvf = 0xFFFFFFFF;
  FvfLayout lastLayout;
  ProgramTable programs;
  GpuSampler samplers[8] = {};

  // The state the warm-up gives back (its textures held).
  struct SavedState {
    DWORD rs[D3DRENDERSTATE_COUNT];
    DWORD tss[8][D3DTSS_COUNT];
    Surface* textures[8];
    D3DMATRIX world, view, proj;
    D3DVIEWPORT7 viewport;
    D3DMATERIAL7 material;
    std::vector<DeviceLight> lights;
  };
  bool warmUp = false;
  SavedState saved;

 private:
  ULONG refs_ = 1;
  HRESULT Draw(GpuPrimitive primitive, DWORD fvf, const FvfLayout& l, VertexBuffer* vb, const BYTE* verts,
               DWORD start, DWORD vertexCount, const IndexRange* indices);
  bool Prepare(DWORD fvf, const FvfLayout& l, GpuDraw* draw);
  void BuildKey(ProgramKey* k, const FvfLayout& l);
  void FillUniforms();
  void FillLights();
  GpuPipelineState PipelineState(const Surface* z) const;
  GpuSamplerState SamplerState(int stage) const;
};

// Capabilities of the device kinds: software ("RGB Emulation"), HAL and
// transform-and-lighting HAL.
void FillDeviceDesc(const GUID& guid, D3DDEVICEDESC7* d);

// An index array as the index buffer holds it. 32 bytes, so that a slot
// never straddles two cache lines: a lookup reads one the frame has not
// touched yet.
struct alignas(32) IndexRange {
  const WORD* source = nullptr;  // the caller's memory it was copied from
  uint32_t count = 0;
  uint32_t offset = 0;      // bytes into the index buffer
  long highest = -1;        // the largest index; -1 for none
  unsigned generation = 0;  // the index buffer's storage it lies in; 0 for none
};
static_assert(sizeof(IndexRange) == 32, "four slots to a cache line");

// Streaming buffers for vertices drawn from memory and for indices.
struct StreamRing {
  GpuBuffer vbo = 0, ibo = 0;
  size_t vboSize = 0, iboSize = 0, vboPos = 0, iboPos = 0;
  unsigned generation = 1;  // of the index buffer's storage
  std::unordered_map<DWORD, GpuInput> inputs;  // one per vertex format
  DWORD lastFvf = 0;  // the format of the last input asked for (lastInput 0: none yet)
  GpuInput lastInput = 0;
  std::vector<IndexRange> ranges;  // open-addressed by source and count
  std::vector<WORD> written;       // what the index buffer holds, to see a change
};
StreamRing& Ring();
// Copies vertices into the ring; returns the base vertex to draw from.
int RingVertices(const BYTE* data, size_t bytes, int stride);
// The index buffer's copy of the indices, written when new or changed.
const IndexRange* RingIndices(const WORD* indices, size_t count);
GpuInput RingInput(DWORD fvf, const FvfLayout& l);

}  // namespace svgfx

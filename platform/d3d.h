// Direct3D-7-style objects of the platform layer: IDirect3D7 (devices,
// depth formats, vertex buffers), IDirect3DDevice7 (fixed-function state,
// drawing, render targets, texture loads) and IDirect3DVertexBuffer7.
//
// Lifecycle: IDirectDraw7::QueryInterface(IID_IDirect3D7) gives the
// IDirect3D7; CreateDevice binds a device to a render-target surface;
// everything is reference counted. The device keeps the full state and
// draws through OpenGL with programs generated from that state.
#pragma once

#include "platform/d3dstate.h"
#include "platform/d3dtypes.h"
#include "platform/ddraw.h"

#define D3D_OK DD_OK
#define D3DENUMRET_CANCEL DDENUMRET_CANCEL
#define D3DENUMRET_OK DDENUMRET_OK
#define D3DERR_INVALID_DEVICE SV_MAKE_DDHRESULT(705)
#define D3DERR_INITFAILED SV_MAKE_DDHRESULT(706)
#define D3DERR_SCENE_IN_SCENE SV_MAKE_DDHRESULT(742)
#define D3DERR_SCENE_NOT_IN_SCENE SV_MAKE_DDHRESULT(743)
#define D3DERR_INVALIDVERTEXFORMAT SV_MAKE_DDHRESULT(2054)
#define D3DERR_VBUF_CREATE_FAILED SV_MAKE_DDHRESULT(2064)
#define D3DERR_VERTEXBUFFERLOCKED SV_MAKE_DDHRESULT(2065)
#define D3DERR_VERTEXBUFFEROPTIMIZED SV_MAKE_DDHRESULT(2060)
#define D3DERR_INVALIDPRIMITIVETYPE SV_MAKE_DDHRESULT(2050)
#define D3DERR_LIGHT_SET_FAILED SV_MAKE_DDHRESULT(750)
#define D3DERR_TEXTURE_LOAD_FAILED SV_MAKE_DDHRESULT(751)
#define D3DERR_ZBUFFER_NOTPRESENT SV_MAKE_DDHRESULT(2070)
#define D3DERR_STENCILBUFFER_NOTPRESENT SV_MAKE_DDHRESULT(2071)

inline const GUID IID_IDirect3D7 = {0x5a1e0010, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x44, 0x33, 0x44, 0x37, 0x00, 0x00}};
inline const GUID IID_IDirect3DRGBDevice = {0x5a1e0011, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x52, 0x47, 0x42, 0x00, 0x00, 0x00}};
inline const GUID IID_IDirect3DMMXDevice = {0x5a1e0012, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x4d, 0x4d, 0x58, 0x00, 0x00, 0x00}};
inline const GUID IID_IDirect3DRefDevice = {0x5a1e0013, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x52, 0x45, 0x46, 0x00, 0x00, 0x00}};
inline const GUID IID_IDirect3DNullDevice = {0x5a1e0014, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x4e, 0x55, 0x4c, 0x4c, 0x00, 0x00}};
inline const GUID IID_IDirect3DHALDevice = {0x5a1e0015, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x48, 0x41, 0x4c, 0x00, 0x00, 0x00}};
inline const GUID IID_IDirect3DTnLHalDevice = {0x5a1e0016, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x54, 0x6e, 0x4c, 0x00, 0x00, 0x00}};
inline const GUID IID_IDirect3DDevice7 = {0x5a1e0017, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x44, 0x45, 0x56, 0x37, 0x00, 0x00}};
inline const GUID IID_IDirect3DVertexBuffer7 = {0x5a1e0018, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x56, 0x42, 0x37, 0x00, 0x00, 0x00}};
typedef WORD* LPWORD;
typedef GUID CLSID;
typedef const GUID& REFCLSID;

// D3DPRIMCAPS::dwMiscCaps
#define D3DPMISCCAPS_MASKZ 0x00000002u
#define D3DPMISCCAPS_CULLNONE 0x00000010u
#define D3DPMISCCAPS_CULLCW 0x00000020u
#define D3DPMISCCAPS_CULLCCW 0x00000040u

// D3DVERTEXBUFFERDESC::dwCaps
#define D3DVBCAPS_DONOTCLIP 0x00000001u
#define D3DVBCAPS_SYSTEMMEMORY 0x00000800u
#define D3DVBCAPS_WRITEONLY 0x00010000u
#define D3DVBCAPS_OPTIMIZED 0x80000000u

// ProcessVertices flags
#define D3DPV_DONOTCOPYDATA 0x00000001u

// Lights the device keeps.
#define SV_MAX_LIGHTS 64

typedef struct _D3DPrimCaps {
  DWORD dwSize;
  DWORD dwMiscCaps;
  DWORD dwRasterCaps;
  DWORD dwZCmpCaps;
  DWORD dwSrcBlendCaps;
  DWORD dwDestBlendCaps;
  DWORD dwAlphaCmpCaps;
  DWORD dwShadeCaps;
  DWORD dwTextureCaps;
  DWORD dwTextureFilterCaps;
  DWORD dwTextureBlendCaps;
  DWORD dwTextureAddressCaps;
  DWORD dwStippleWidth;
  DWORD dwStippleHeight;
} D3DPRIMCAPS, *LPD3DPRIMCAPS;
static_assert(sizeof(D3DPRIMCAPS) == 56, "D3DPRIMCAPS is 56 bytes");

typedef struct _D3DDeviceDesc7 {
  DWORD dwDevCaps;
  D3DPRIMCAPS dpcLineCaps;
  D3DPRIMCAPS dpcTriCaps;
  DWORD dwDeviceRenderBitDepth;
  DWORD dwDeviceZBufferBitDepth;
  DWORD dwMinTextureWidth, dwMinTextureHeight;
  DWORD dwMaxTextureWidth, dwMaxTextureHeight;
  DWORD dwMaxTextureRepeat;
  DWORD dwMaxTextureAspectRatio;
  DWORD dwMaxAnisotropy;
  D3DVALUE dvGuardBandLeft;
  D3DVALUE dvGuardBandTop;
  D3DVALUE dvGuardBandRight;
  D3DVALUE dvGuardBandBottom;
  D3DVALUE dvExtentsAdjust;
  DWORD dwStencilCaps;
  DWORD dwFVFCaps;
  DWORD dwTextureOpCaps;
  WORD wMaxTextureBlendStages;
  WORD wMaxSimultaneousTextures;
  DWORD dwMaxActiveLights;
  D3DVALUE dvMaxVertexW;
  GUID deviceGUID;
  WORD wMaxUserClipPlanes;
  WORD wMaxVertexBlendMatrices;
  DWORD dwVertexProcessingCaps;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwReserved4;
} D3DDEVICEDESC7, *LPD3DDEVICEDESC7;
static_assert(sizeof(D3DDEVICEDESC7) == 236, "D3DDEVICEDESC7 is 236 bytes");

typedef struct _D3DVERTEXBUFFERDESC {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwFVF;
  DWORD dwNumVertices;
} D3DVERTEXBUFFERDESC, *LPD3DVERTEXBUFFERDESC;

struct IDirect3D7;
struct IDirect3DDevice7;
struct IDirect3DVertexBuffer7;
typedef IDirect3D7* LPDIRECT3D7;
typedef IDirect3DDevice7* LPDIRECT3DDEVICE7;
typedef IDirect3DVertexBuffer7* LPDIRECT3DVERTEXBUFFER7;

typedef HRESULT (*LPD3DENUMDEVICESCALLBACK7)(LPSTR description, LPSTR name, LPD3DDEVICEDESC7 desc,
                                             LPVOID context);
typedef HRESULT (*LPD3DENUMPIXELFORMATSCALLBACK)(LPDDPIXELFORMAT format, LPVOID context);

struct IDirect3DVertexBuffer7 : IUnknown {
  // DDLOCK_DISCARDCONTENTS gives fresh memory (earlier draws keep what they
  // read); DDLOCK_NOOVERWRITE promises not to touch vertices in use.
  virtual HRESULT Lock(DWORD flags, LPVOID* data, LPDWORD size) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT ProcessVertices(DWORD operations, DWORD destIndex, DWORD count,
                                  LPDIRECT3DVERTEXBUFFER7 source, DWORD sourceIndex,
                                  LPDIRECT3DDEVICE7 device, DWORD flags) = 0;
  virtual HRESULT GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC desc) = 0;
  virtual HRESULT Optimize(LPDIRECT3DDEVICE7 device, DWORD flags) = 0;
  // Clip codes (D3DCLIP_ bits) written by the last ProcessVertices with
  // D3DVOP_CLIP, one per vertex; null before.
  virtual const DWORD* ClipCodes() = 0;
};

struct IDirect3DDevice7 : IUnknown {
  virtual HRESULT GetCaps(LPD3DDEVICEDESC7 desc) = 0;
  virtual HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT GetDirect3D(LPDIRECT3D7* direct3D) = 0;
  virtual HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7 surface, DWORD flags) = 0;
  virtual HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7* surface) = 0;
  virtual HRESULT Clear(DWORD count, LPD3DRECT rects, DWORD flags, D3DCOLOR colour, D3DVALUE z,
                        DWORD stencil) = 0;
  virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) = 0;
  virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) = 0;
  virtual HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE type, LPD3DMATRIX matrix) = 0;
  virtual HRESULT SetViewport(LPD3DVIEWPORT7 viewport) = 0;
  virtual HRESULT GetViewport(LPD3DVIEWPORT7 viewport) = 0;
  virtual HRESULT SetMaterial(LPD3DMATERIAL7 material) = 0;
  virtual HRESULT GetMaterial(LPD3DMATERIAL7 material) = 0;
  virtual HRESULT SetLight(DWORD index, LPD3DLIGHT7 light) = 0;
  virtual HRESULT GetLight(DWORD index, LPD3DLIGHT7 light) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, LPDWORD value) = 0;
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices, DWORD count,
                                DWORD flags) = 0;
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, LPVOID vertices,
                                       DWORD vertexCount, LPWORD indices, DWORD indexCount,
                                       DWORD flags) = 0;
  virtual HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer,
                                  DWORD startVertex, DWORD count, DWORD flags) = 0;
  virtual HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, LPDIRECT3DVERTEXBUFFER7 buffer,
                                         DWORD startVertex, DWORD vertexCount, LPWORD indices,
                                         DWORD indexCount, DWORD flags) = 0;
  virtual HRESULT GetTexture(DWORD stage, LPDIRECTDRAWSURFACE7* texture) = 0;
  virtual HRESULT SetTexture(DWORD stage, LPDIRECTDRAWSURFACE7 texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                       LPDWORD value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state,
                                       DWORD value) = 0;
  virtual HRESULT ValidateDevice(LPDWORD passes) = 0;
  virtual HRESULT Load(LPDIRECTDRAWSURFACE7 dest, LPPOINT destPoint, LPDIRECTDRAWSURFACE7 source,
                       LPRECT sourceRect, DWORD flags) = 0;
  virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
  virtual HRESULT GetLightEnable(DWORD index, BOOL* enable) = 0;
};

struct IDirect3D7 : IUnknown {
  virtual HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK7 callback, LPVOID context) = 0;
  virtual HRESULT CreateDevice(REFCLSID deviceGuid, LPDIRECTDRAWSURFACE7 target,
                               LPDIRECT3DDEVICE7* device) = 0;
  virtual HRESULT CreateVertexBuffer(LPD3DVERTEXBUFFERDESC desc, LPDIRECT3DVERTEXBUFFER7* buffer,
                                     DWORD flags) = 0;
  virtual HRESULT EnumZBufferFormats(REFCLSID deviceGuid, LPD3DENUMPIXELFORMATSCALLBACK callback,
                                     LPVOID context) = 0;
  virtual HRESULT EvictManagedTextures() = 0;
};

// Counters of the GL backend, for tests and benchmarks: GL state-changing
// calls made by draws (blend, depth, stencil, cull, program, texture and
// sampler binds) and programs generated.
struct SvGfxCounters {
  unsigned long long glStateCalls;
  unsigned long long programsBuilt;
  unsigned long long draws;
  unsigned long long bufferWrites;  // vertex and index uploads
  unsigned long long bufferBytes;
  long long liveObjects;  // DirectDraw, surface, palette, clipper, Direct3D, device, vertex buffer objects alive
};
const SvGfxCounters* SvGfxGetCounters();
void SvGfxResetCounters();

// While on, a device's draws build the GL programs (and whatever the driver
// compiles at draw time) their state needs but reach no pixel; turning it
// off gives the device back the state it had when it was turned on. Lets a
// loading screen build ahead what frames will need.
void SvGfxSetProgramWarmUp(IDirect3DDevice7* device, int on);

// Internal to platform/: the classes behind the DirectDraw and Direct3D
// interfaces. They draw through the graphics API's seam (gpu/gpu.h), whose
// device the window side of the layer binds (window_internal.h) and which
// is ready whenever these objects run.
#pragma once

#include <vector>

#include "platform/d3d.h"
#include "platform/gpu/gpu.h"
#include "platform/pixel_format.h"

namespace svgfx {

extern SvGfxCounters g_gfxCounters;
// Grows with every change of any palette's entries.
extern unsigned g_paletteEdits;
inline SvGfxCounters& Counters() { return g_gfxCounters; }  // read on every draw
// Makes sure the shared device exists and is current; 0 on failure.
int EnsureContext();

class DirectDraw;
class Surface;
class Device;
class Palette;
class Clipper;

// ---------------------------------------------------------------- formats

// Bytes per pixel of an uncompressed format (0 for block formats).
int FormatBytesPerPixel(const DDPIXELFORMAT& pf);
bool FormatIsDxt(const DDPIXELFORMAT& pf);
int DxtBlockBytes(const DDPIXELFORMAT& pf);
// Converts one row of pixels to A8R8G8B8 and back (palette for indexed).
void RowToArgb(const DDPIXELFORMAT& pf, const BYTE* src, DWORD* dst, int width,
               const PALETTEENTRY* palette);
void RowFromArgb(const DDPIXELFORMAT& pf, const DWORD* src, BYTE* dst, int width,
                 const PALETTEENTRY* palette);
// Decodes a DXT image (blocks, rows of blocks) into A8R8G8B8 pixels.
void DxtDecode(const DDPIXELFORMAT& pf, const BYTE* blocks, int width, int height, DWORD* argb,
               int argbPitchPixels);
// Encodes A8R8G8B8 pixels into DXT blocks of the format.
void DxtEncode(const DDPIXELFORMAT& pf, const DWORD* argb, int argbPitchPixels, int width,
               int height, BYTE* blocks);
DDPIXELFORMAT DisplayFormat(int bitsPerPixel);

// ---------------------------------------------------------------- objects

class Palette : public IDirectDrawPalette {
 public:
  Palette(DWORD caps, const PALETTEENTRY* entries);
  HRESULT QueryInterface(REFIID riid, LPVOID* object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetCaps(LPDWORD caps) override;
  HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) override;
  HRESULT SetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) override;

  PALETTEENTRY entries[256];
  DWORD caps;
  unsigned version = 1;  // grows with every change, so textures re-upload

 private:
  ULONG refs_ = 1;
};

class Clipper : public IDirectDrawClipper {
 public:
  HRESULT QueryInterface(REFIID riid, LPVOID* object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT SetHWnd(DWORD flags, HWND window) override;
  HRESULT GetHWnd(HWND* window) override;
  HWND window = nullptr;

 private:
  ULONG refs_ = 1;
};

// The first 64 bytes hold what a draw reads of a texture or render target
// (kind, sync flags, GPU handles, references), so that a texture the frame
// has not touched yet costs a miss or two, not one per field. (Aligning the
// class to a cache line made glibc's heap grow with every rebuild.)
class Surface final : public IDirectDrawSurface7 {
 public:
  Surface(DirectDraw* dd, const DDSURFACEDESC2& desc, Surface* root);
  ~Surface() override;

  // IUnknown / IDirectDrawSurface7
  HRESULT QueryInterface(REFIID riid, LPVOID* object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 surface) override;
  HRESULT Blt(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags,
              LPDDBLTFX fx) override;
  HRESULT BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect,
                  DWORD flags) override;
  HRESULT DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE7 surface) override;
  HRESULT Flip(LPDIRECTDRAWSURFACE7 target, DWORD flags) override;
  HRESULT GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) override;
  HRESULT GetBltStatus(DWORD flags) override;
  HRESULT GetCaps(LPDDSCAPS2 caps) override;
  HRESULT GetClipper(LPDIRECTDRAWCLIPPER* clipper) override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT GetFlipStatus(DWORD flags) override;
  HRESULT GetPalette(LPDIRECTDRAWPALETTE* palette) override;
  HRESULT GetPixelFormat(LPDDPIXELFORMAT format) override;
  HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) override;
  HRESULT IsLost() override;
  HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) override;
  HRESULT ReleaseDC(HDC dc) override;
  HRESULT Restore() override;
  HRESULT SetClipper(LPDIRECTDRAWCLIPPER clipper) override;
  HRESULT SetColorKey(DWORD flags, LPDDCOLORKEY key) override;
  HRESULT SetPalette(LPDIRECTDRAWPALETTE palette) override;
  HRESULT Unlock(LPRECT rect) override;
  HRESULT GetDDInterface(LPVOID* directDraw) override;

  // Layer-side helpers
  // From the caps and format, which do not change after creation.
  bool IsRenderTarget() const { return (kind & kKindRenderTarget) != 0; }  // GPU storage is an A8R8G8B8 colour texture
  bool IsTexture() const { return (kind & kKindTexture) != 0; }
  bool IsZBuffer() const { return (kind & kKindZBuffer) != 0; }
  bool IsVideoMemory() const { return (desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY) != 0; }
  bool IsPrimary() const { return (desc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0; }
  bool IsCube() const { return (kind & kKindCube) != 0; }
  Surface* TextureRoot() { return texRoot ? texRoot : this; }
  // Brings the CPU bytes up to date with the GPU (reads back a rendered target).
  void SyncToCpu();
  // Brings the GPU up to date with the CPU bytes (uploads); creates GPU objects.
  void SyncToGpu();
  // The texture to sample (uploading first when needed); 0 for none.
  GpuTexture BindableTexture();
  // The target that renders into this surface, with its Z-buffer.
  GpuTarget RenderTarget();
  Surface* AttachedZ();
  void MarkRendered() { gpuDirty = true; }
  void MarkLost();
  size_t ByteSize() const { return bytes.size(); }
  // Copies this surface's GPU colour (a render target) to the window.
  void PresentTo(HWND window, const RECT* src, const RECT* dst, int vsync);
  DWORD ToArgbPixel(DWORD pixel) const;

  enum { kKindTexture = 1, kKindRenderTarget = 2, kKindZBuffer = 4, kKindCube = 8 };

  // The first 64 bytes: what the draws read.
  Surface* root;        // owner of the implicit chain this surface belongs to; null for a root
  Surface* texRoot;     // top level of the texture (face +X for a cube), shares its texture
  Palette* palette = nullptr;
  GpuTexture tex = 0;          // texture root's or render target's colour, or a Z-buffer's depth
  GpuTarget drawTarget = 0;    // renders into tex
  GpuTexture drawDepth = 0;    // depth attached to drawTarget
  unsigned paletteVersion = 0;  // of the palette the texture went up with
  unsigned paletteEdits = 0;    // g_paletteEdits when paletteVersion was last compared
  uint8_t kind = 0;       // kKind... bits
  bool cpuDirty = true;   // CPU bytes newer than the GPU's
  bool gpuDirty = false;  // GPU pixels newer than CPU bytes
  bool lost = false;
  bool locked = false;
  bool dcOpen = false;

 private:
  ULONG refs_ = 1;

 public:
  DirectDraw* dd;
  std::vector<Surface*> owned;     // implicit chain members (root only)
  std::vector<Surface*> attached;  // surfaces attached with AddAttachedSurface (referenced)
  Surface* nextMip = nullptr;      // next smaller level of the same face
  Surface* nextBack = nullptr;     // next surface of a flip chain
  Surface* faces[6] = {};          // cube faces (on the +X face only)
  DDSURFACEDESC2 desc;
  std::vector<BYTE> bytes;
  LONG pitch = 0;
  int level = 0;
  int face = 0;
  Clipper* clipper = nullptr;
  GpuFormat gpuFormat = kGpuFormatNone;  // the format tex was made in
  int gpuLevels = 0;           // levels sampled
  int loadedLevels = 0;  // levels a Load filled when fewer than the chain has (0: all)
  HDC dcHandle = nullptr;

 private:
  void AllocateBytes();
  void UploadTexture();
  void UploadRenderTarget();
  void ReadBack();
  void DestroyGpu();
};

class DirectDraw : public IDirectDraw7 {
 public:
  DirectDraw();
  ~DirectDraw() override;
  HRESULT QueryInterface(REFIID riid, LPVOID* object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) override;
  HRESULT CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE* palette,
                        IUnknown* outer) override;
  HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface,
                        IUnknown* outer) override;
  HRESULT EnumDisplayModes(DWORD flags, LPDDSURFACEDESC2 templateDesc, LPVOID context,
                           LPDDENUMMODESCALLBACK2 callback) override;
  HRESULT FlipToGDISurface() override;
  HRESULT GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) override;
  HRESULT GetDisplayMode(LPDDSURFACEDESC2 desc) override;
  HRESULT RestoreDisplayMode() override;
  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
  HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                         DWORD flags) override;
  HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) override;
  HRESULT GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override;
  HRESULT RestoreAllSurfaces() override;
  HRESULT TestCooperativeLevel() override;
  HRESULT GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2 identifier, DWORD flags) override;

  void Register(Surface* s);
  void Unregister(Surface* s);
  HWND PresentWindow() const;
  // True while an exclusive full-screen window is minimised (full screen
  // lost to another application); loses the video-memory surfaces then.
  bool FullScreenLost();

  HWND window = nullptr;
  DWORD coopFlags = 0;
  int modeWidth = 0, modeHeight = 0, modeBpp = 0;  // 0: the desktop's
  bool modeSet = false;
  bool vsyncNextPresent = false;  // a vertical-blank wait asks the next windowed present to sync
  Surface* primary = nullptr;
  std::vector<Surface*> surfaces;
  unsigned long long videoBytes = 0;

 private:
  ULONG refs_ = 1;
};

// Creates the Direct3D object of a DirectDraw object.
IDirect3D7* CreateDirect3D(DirectDraw* dd);

// Surface from an interface pointer made by this layer (null stays null).
inline Surface* AsSurface(IDirectDrawSurface7* s) { return static_cast<Surface*>(s); }


}  // namespace svgfx

// Shared set-up of the texture tests: a DirectDraw object and a device on
// a small render target, a scratch folder, ImageMagick runs, and reading
// surfaces back as A8R8G8B8.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d.h"
#include "platform/pixel_format.h"
#include "platform/win32.h"

namespace textest {

// Runs a shell command (ImageMagick); true when it succeeds.
inline bool Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A file that cannot be opened gives an empty vector, the same as an empty file; callers that care
// check the size.
inline std::vector<BYTE> ReadFile(const std::string& path) {
  std::vector<BYTE> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  BYTE chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// Replaces a file that already exists, so a test can reuse one name. ASSERT_NE returns from this
// function only: the calling test goes on after a failure here.
inline void WriteFile(const std::string& path, const std::vector<BYTE>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A fresh scratch folder, made the current directory for the test (the
// loaders look for "dxt/" and "bmp/" there) and removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/sv_textures_XXXXXX";
    path_ = mkdtemp(pattern);
    char old[4096];
    // Must be noted before the chdir below, since the destructor returns there.
    old_ = getcwd(old, sizeof(old)) ? old : "/tmp";
    // An empty path records that the folder was not entered, and the destructor then deletes
    // nothing.
    if (chdir(path_.c_str()) != 0) path_.clear();
  }
  ~ScratchDir() {
    // Leaves the folder before removing it. If the old directory cannot be entered, the scratch
    // folder is left in place.
    if (chdir(old_.c_str()) != 0) return;
    if (!path_.empty()) Shell("rm -rf '" + path_ + "'");
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_, old_;
};

// A surface level read back as A8R8G8B8 rows (any format the layer knows).
inline std::vector<DWORD> ReadArgb(IDirectDrawSurface7* s, int* width = nullptr, int* height = nullptr) {
  // Returns an empty vector when the lock fails, with width and height untouched, and also for an
  // unknown format, when the two sizes are set all the same.
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  std::vector<DWORD> out;
  if (FAILED(s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr))) return out;
  PixelFormat pf;
  int w = (int)d.dwWidth, h = (int)d.dwHeight;
  if (width) *width = w;
  if (height) *height = h;
  if (PixelFormatFromDD(d.ddpfPixelFormat, &pf)) {
    out.resize((size_t)w * h);
    // The description keeps pitch and linear size in the same field. For a 64x64 DXT1 level it
    // would hold 2048, while one row of 16 blocks takes 16*8 = 128 bytes.
    int pitch = PixelIsBlock(pf) ? PixelPitch(pf, w) : (int)d.lPitch;  // block levels give their linear size
    PixelSurface from = {d.lpSurface, pitch, w, h, pf, nullptr};
    // Rows are packed with no padding, so texel (x, y) is at out[y * w + x].
    PixelSurface to = {out.data(), w * 4, w, h, PixelFormatA8R8G8B8(), nullptr};
    RECT all = {0, 0, w, h};
    PixelCopyRect(from, all, to, 0, 0);
  }
  // Reached for unknown formats too, so every successful lock is undone.
  s->Unlock(nullptr);
  return out;
}

// The surfaces of a mip chain, top first (not referenced).
inline std::vector<IDirectDrawSurface7*> Levels(IDirectDrawSurface7* top) {
  // The pointers are borrowed: they hold good only while the caller keeps `top`. A null `top`
  // gives an empty list.
  std::vector<IDirectDrawSurface7*> levels;
  IDirectDrawSurface7* s = top;
  while (s) {
    levels.push_back(s);
    DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface7* next = nullptr;
    // The last level has nothing attached, and that failure is the normal way out of the loop.
    if (FAILED(s->GetAttachedSurface(&caps, &next))) break;
    next->Release();  // the chain keeps it alive
    s = next;
  }
  return levels;
}

// Largest difference of any channel between two images of one size.
inline int MaxChannelError(const std::vector<DWORD>& a, const std::vector<DWORD>& b, bool alpha = true) {
  // A size mismatch returns 1048576, far above the largest possible channel difference of 255, so
  // it fails whatever tolerance the caller allows.
  if (a.size() != b.size()) return 1 << 20;
  int worst = 0;
  for (size_t i = 0; i < a.size(); i++)
    for (int s = 0; s < (alpha ? 32 : 24); s += 8) {
      // Both bytes become int before the subtraction; as unsigned values a negative difference
      // would wrap. For 0xFF00B480 against 0xFF00B284 the differences are 2 in green and 4 in
      // blue, so the result is 4.
      int d = std::abs((int)((a[i] >> s) & 0xFF) - (int)((b[i] >> s) & 0xFF));
      if (d > worst) worst = d;
    }
  return worst;
}

// ImageMagick's own decode of an image file's first picture as A8R8G8B8.
inline std::vector<DWORD> MagickArgb(const std::string& file, int width, int height) {
  // The picture goes through a headerless file with blue, green, red and alpha bytes in turn,
  // which on a little-endian machine are the bytes of an A8R8G8B8 DWORD. They can therefore be
  // copied without conversion.
  std::string raw = file + ".bgra";
  std::vector<DWORD> out;
  if (!Shell("convert '" + file + "[0]' -depth 8 bgra:'" + raw + "'")) return out;
  std::vector<BYTE> bytes = ReadFile(raw);
  // The raw file carries no dimensions, so its length is the only check on them: 64x64 must give
  // 16384 bytes.
  if (bytes.size() != (size_t)width * height * 4) return out;
  out.resize((size_t)width * height);
  memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// A device that reports edited capabilities: GetCaps asks the real device
// and then applies `edit`; texture formats and Load go to the real device;
// everything else is unsupported. Enough for the readers and the upload.
class CapsDevice : public IDirect3DDevice7 {
 public:
  // Keeps the real device without taking a reference, so the wrapper must not outlive it.
  CapsDevice(IDirect3DDevice7* real, void (*edit)(D3DDEVICEDESC7*)) : real_(real), edit_(edit) {}
  HRESULT QueryInterface(REFIID, LPVOID*) override { return E_NOINTERFACE; }
  // The count is a constant and Release deletes nothing; the object can therefore live on the
  // stack, as the tests use it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetCaps(LPD3DDEVICEDESC7 desc) override {
    HRESULT hr = real_->GetCaps(desc);
    // The edit comes after the real call, which would otherwise overwrite it.
    edit_(desc);
    return hr;
  }
  HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, LPVOID context) override {
    return real_->EnumTextureFormats(callback, context);
  }
  // Forwarded so that an upload through the wrapper really copies texels. The surfaces belong to
  // the real device's DirectDraw object, not to the wrapper.
  HRESULT Load(LPDIRECTDRAWSURFACE7 dest, LPPOINT point, LPDIRECTDRAWSURFACE7 source, LPRECT rect, DWORD flags) override {
    return real_->Load(dest, point, source, rect, flags);
  }
  HRESULT BeginScene() override { return DDERR_UNSUPPORTED; }
  HRESULT EndScene() override { return DDERR_UNSUPPORTED; }
  HRESULT GetDirect3D(LPDIRECT3D7*) override { return DDERR_UNSUPPORTED; }
  HRESULT SetRenderTarget(LPDIRECTDRAWSURFACE7, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT GetRenderTarget(LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
  HRESULT Clear(DWORD, LPD3DRECT, DWORD, D3DCOLOR, D3DVALUE, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override { return DDERR_UNSUPPORTED; }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override { return DDERR_UNSUPPORTED; }
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, LPD3DMATRIX) override { return DDERR_UNSUPPORTED; }
  HRESULT SetViewport(LPD3DVIEWPORT7) override { return DDERR_UNSUPPORTED; }
  HRESULT GetViewport(LPD3DVIEWPORT7) override { return DDERR_UNSUPPORTED; }
  HRESULT SetMaterial(LPD3DMATERIAL7) override { return DDERR_UNSUPPORTED; }
  HRESULT GetMaterial(LPD3DMATERIAL7) override { return DDERR_UNSUPPORTED; }
  HRESULT SetLight(DWORD, LPD3DLIGHT7) override { return DDERR_UNSUPPORTED; }
  HRESULT GetLight(DWORD, LPD3DLIGHT7) override { return DDERR_UNSUPPORTED; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE, LPDWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, DWORD, LPVOID, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, DWORD, LPVOID, DWORD, LPWORD, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7, DWORD, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE, LPDIRECT3DVERTEXBUFFER7, DWORD, DWORD, LPWORD, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT GetTexture(DWORD, LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
  HRESULT SetTexture(DWORD, LPDIRECTDRAWSURFACE7) override { return DDERR_UNSUPPORTED; }
  HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, LPDWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT ValidateDevice(LPDWORD) override { return DDERR_UNSUPPORTED; }
  HRESULT LightEnable(DWORD, BOOL) override { return DDERR_UNSUPPORTED; }
  HRESULT GetLightEnable(DWORD, BOOL*) override { return DDERR_UNSUPPORTED; }

 private:
  IDirect3DDevice7* real_;
  void (*edit_)(D3DDEVICEDESC7*);
};

// Builds the DirectDraw object, render target and device afresh for each test and releases them
// afterwards. The pointers start as null so that clean-up works after a set-up that stopped half
// way.
class DeviceTest : public ::testing::Test {
 protected:
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  IDirectDrawSurface7* target = nullptr;
  IDirect3DDevice7* device = nullptr;

  void SetUp() override { Create(IID_IDirect3DHALDevice); }
  void TearDown() override { Destroy(); }

  // Each ASSERT leaves this function at the first failure. When that happens within SetUp, gtest
  // skips the test body but still runs TearDown, which releases whatever had been made.
  void Create(const GUID& guid) {
    ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, (void**)&dd, IID_IDirectDraw7, nullptr));
    ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = 16;
    d.ddpfPixelFormat = MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // The 3DDEVICE flag is what allows the surface to serve as a device's render target.
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY;
    ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &target, nullptr));
    ASSERT_EQ(DD_OK, dd->QueryInterface(IID_IDirect3D7, (void**)&d3d));
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(guid, target, &device));
  }

  // Releases in the reverse order of dependence: the device before the target it draws on, and the
  // DirectDraw object last.
  void Destroy() {
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (target) target->Release();
    if (dd) dd->Release();
    // With the pointers cleared, a second Destroy does nothing and Create can be called again
    // within one test.
    device = nullptr, d3d = nullptr, target = nullptr, dd = nullptr;
  }
};

}  // namespace textest

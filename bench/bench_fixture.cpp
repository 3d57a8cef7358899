// The benchmarks' devices, demo view and silenced streams.
#include "bench/bench_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "demo/misc.h"
#include "demo/timer.h"
#include "shell/corvane.h"

namespace benchfix {

// ---------------------------------------------------------------- helpers

static void ZBufferFormat(ZBuffer z, DDPIXELFORMAT* pf) {
  pf->dwSize = sizeof(DDPIXELFORMAT);
  pf->dwFlags = DDPF_ZBUFFER;
  pf->dwZBufferBitDepth = 24;
  pf->dwZBitMask = 0xFFFFFF;
  // Depth and stencil share one 32-bit value: depth takes the upper 24 bits, stencil the lower 8,
  // so the two masks must not overlap.
  if (z == kZBuffer24Stencil8) {
    pf->dwFlags |= DDPF_STENCILBUFFER;
    pf->dwStencilBitDepth = 8;
    pf->dwZBitMask = 0xFFFFFF00;
    pf->dwStencilBitMask = 0xFF;
  }
}

// ---------------------------------------------------------------- Device

bool Device::Create(int width, int height, DWORD targetCaps, ZBuffer z, const GUID& kind) {
  // A step that fails returns at once and leaves what was made in the members, where Release frees
  // it. Nothing is released first, so an object in use needs Release before another Create.
  if (DirectDrawCreateEx(nullptr, (void**)&dd, IID_IDirectDraw7, nullptr) != DD_OK) return false;
  dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = (DWORD)width, d.dwHeight = (DWORD)height;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | targetCaps;
  if (dd->CreateSurface(&d, &target, nullptr) != DD_OK) return false;
  // The target's descriptor is reused, so the Z-buffer gets the same size; of the extra caps only
  // the video memory bit carries over.
  if (z != kNoZBuffer) {
    d.dwFlags |= DDSD_PIXELFORMAT;
    ZBufferFormat(z, &d.ddpfPixelFormat);
    d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (targetCaps & DDSCAPS_VIDEOMEMORY);
    // The Z-buffer has to hang on the target before CreateDevice, which takes the depth buffer
    // from the target it is given.
    if (dd->CreateSurface(&d, &zbuffer, nullptr) != DD_OK || target->AddAttachedSurface(zbuffer) != DD_OK)
      return false;
  }
  if (dd->QueryInterface(IID_IDirect3D7, (void**)&d3d) != DD_OK) return false;
  if (d3d->CreateDevice(kind, target, &device) != D3D_OK) return false;
  D3DVIEWPORT7 vp = {0, 0, (DWORD)width, (DWORD)height, 0.0f, 1.0f};
  device->SetViewport(&vp);
  return true;
}

void Device::Finish() {
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  RECT one = {0, 0, 1, 1};
  if (target->Lock(&one, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK) target->Unlock(&one);
}

// Goes from user to used: device, Direct3D, surfaces, DirectDraw. The null checks let it clean up
// a half-finished Create, and clearing the pointers makes the destructor's later call harmless.
void Device::Release() {
  if (device) device->Release();
  if (d3d) d3d->Release();
  if (zbuffer) {
    if (target) target->DeleteAttachedSurface(0, zbuffer);
    zbuffer->Release();
  }
  if (target) target->Release();
  if (dd) dd->Release();
  device = nullptr, d3d = nullptr, zbuffer = nullptr, target = nullptr, dd = nullptr;
}

// ---------------------------------------------------------------- DemoView

bool DemoView::Open(ZBuffer z) {
  if (!Create(kWidth, kHeight, DDSCAPS_VIDEOMEMORY, z, IID_IDirect3DTnLHalDevice)) return false;
  Misc_Options()->RequestedTextureSize = 1024;
  Misc_ParseOptions("-SEED 42");
  // Remembers whether InitView succeeded, because the destructor calls DestroyView only then.
  view = InitView(dd, d3d, device, kWidth, kHeight) != 0;
  return view;
}

// Steps before it sets the clock: with first 1300 and last 1399, a new rig plays 1301 first, and
// 1300 comes after 1399.
void DemoView::Next() {
  frame = frame >= last ? first : frame + 1;
  SetFrame(frame);
}

// This body runs before ~Device, so the view is taken down while its device still exists.
DemoView::~DemoView() {
  if (view) DestroyView();
}

void SetFrame(int frame) { FrameTimer_SetElapsed((frame + 0.25) / 30.0); }

// ---------------------------------------------------------------- Quiet

Quiet::Quiet(bool output) {
  int null = open("/dev/null", O_WRONLY);
  if (output) {
    // Text buffered so far must leave before descriptor 1 is redirected, or it would end in
    // /dev/null.
    fflush(stdout);
    savedOut = dup(1);
    dup2(null, 1);
  }
  savedErr = dup(2);
  dup2(null, 2);
  close(null);
}

Quiet::~Quiet() {
  // savedOut is still -1 when only standard error was silenced. The flush comes before the
  // restore, so text buffered meanwhile goes to /dev/null too.
  if (savedOut >= 0) {
    fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
  }
  dup2(savedErr, 2);
  close(savedErr);
}

}  // namespace benchfix

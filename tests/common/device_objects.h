// The DirectDraw and Direct3D objects behind a test's headless device: a
// 3D render target of a given format with a Z-buffer attached, and a device
// of a given kind whose viewport covers the target. Release gives them back
// in the order they hold one another and may run again.
#pragma once

#include <gtest/gtest.h>

#include "platform/d3d.h"

struct DeviceObjects {
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  IDirectDrawSurface7* target = nullptr;
  IDirectDrawSurface7* zbuffer = nullptr;
  IDirect3DDevice7* device = nullptr;

  // Fails the test fatally at the first step that fails.
  void CreateDeviceObjects(int w, int h, const DDPIXELFORMAT& targetFormat, const DDPIXELFORMAT& zFormat,
                           const GUID& kind) {
    ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, (void**)&dd, IID_IDirectDraw7, nullptr));
    ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = (DWORD)w, d.dwHeight = (DWORD)h;
    d.ddpfPixelFormat = targetFormat;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY;
    ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &target, nullptr));
    d.ddpfPixelFormat = zFormat;
    d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY;
    ASSERT_EQ(DD_OK, dd->CreateSurface(&d, &zbuffer, nullptr));
    ASSERT_EQ(DD_OK, target->AddAttachedSurface(zbuffer));
    ASSERT_EQ(DD_OK, dd->QueryInterface(IID_IDirect3D7, (void**)&d3d));
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(kind, target, &device));
    D3DVIEWPORT7 vp = {0, 0, (DWORD)w, (DWORD)h, 0.0f, 1.0f};
    ASSERT_EQ(D3D_OK, device->SetViewport(&vp));
  }

  void ReleaseDeviceObjects() {
    if (device) device->Release();
    if (d3d) d3d->Release();
    if (zbuffer) {
      if (target) target->DeleteAttachedSurface(0, zbuffer);
      zbuffer->Release();
    }
    if (target) target->Release();
    if (dd) dd->Release();
    device = nullptr, d3d = nullptr, zbuffer = target = nullptr, dd = nullptr;
  }
};

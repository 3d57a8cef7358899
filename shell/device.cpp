// Corvane device build and release: DirectDraw, surfaces, Z-buffer, device,
// viewport and InitView; the release in reverse.

#include "shell/shell_internal.h"

#include <cstdio>
#include <cstring>

// ==== Helpers ===============================================================

static int IsOutOfMemory(HRESULT hr) { return hr == DDERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY; }

// Both interfaces go straight into gShell.S. If the second request fails, the DirectDraw object
// stays there for D3DFEReleaseAll to release.
static BOOL CreateDirectDraw(int driver) {
  if (FAILED(DirectDrawCreateEx(gShell.Drivers[driver].GuidPointer, (LPVOID*)&gShell.S.DirectDraw, IID_IDirectDraw7, nullptr)))
    return Fail("Corvane *ERROR* : DirectDrawCreateEx() failed\n", "Failed to create DirectDraw object");
  if (FAILED(gShell.S.DirectDraw->QueryInterface(IID_IDirect3D7, (LPVOID*)&gShell.S.Direct3D)))
    return Fail("Corvane *ERROR* : QueryInterface() for IDirect3D7 failed\n",
                "Unable to get D3D7 interface from DirectDraw7\n");
  return TRUE;
}

static void ReportMemory(int driver) {
  DriverRecord& d = gShell.Drivers[driver];
  MeasureDriverMemory(gShell.S.DirectDraw, d);
  // The reserve is added back for the log, so the printed figures are larger than the record's
  // fields by D3DFE_MEMORY_RESERVE.
  Log("Corvane : Surface memory = %u\nCorvane : Z-Buffer memory = %u\nCorvane : %s",
      d.FreeVideoMemory + D3DFE_MEMORY_RESERVE, d.FreeZBufferMemory + D3DFE_MEMORY_RESERVE,
      d.SharedMemory ? "Shared Video Memory\n" : "Video memory not shared\n");
  Log("Corvane : Texture memory available : %u\n", D3DFEFreeVideoMemoryInfo(gShell.S.DirectDraw, DDSCAPS_TEXTURE));
}

// ==== Build =================================================================

static BOOL BuildFullScreenSurfaces() {
  ShellState& s = gShell.S;
  const DisplayMode* mode = SelectedMode();
  if (!mode) return Fail("Corvane *ERROR* : SetDisplayMode() failed\n", "Unable to set display mode\nExiting program");
  // Exclusive access has to be granted before SetDisplayMode, and the flipping chain below also
  // depends on it.
  if (FAILED(s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)))
    return Fail("Corvane *ERROR* : SetCooperativeLevel() (EXCLUSIVE | FULLSCREEN) failed.\n",
                "Failed to set Cooperative Level to FullScreen\nExiting program");
  Log("Corvane : Switching to %ux%ux%u\n", mode->Width, mode->Height, mode->Bpp);
  if (FAILED(s.DirectDraw->SetDisplayMode(mode->Width, mode->Height, mode->Bpp, 0, 0))) {
    char box[128];
    snprintf(box, sizeof(box), "Unable to set display mode to %ux%ux%u\nExiting program", mode->Width, mode->Height,
             mode->Bpp);
    return Fail("Corvane *ERROR* : SetDisplayMode() failed\n", box);
  }
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE;
  // With single buffering there is no back buffer. BackBuffer stays null, and the Z-buffer and
  // device steps take that as the sign to use the front buffer instead.
  if (s.BufferingMode == 1) {
    HRESULT hr = s.DirectDraw->CreateSurface(&desc, &s.FrontBuffer, nullptr);
    if (FAILED(hr)) {
      // The box text depends on the error code, so it is shown here and Fail gets a null box;
      // otherwise the user would see two messages.
      ErrorBox(IsOutOfMemory(hr) ? "Not enough memory to create front buffer\nPlease restart the program with a lower resolution"
                                 : "Failed to create primary surface");
      return Fail("Corvane *ERROR* : CreateSurface() failed (Primary surface)\n", nullptr);
    }
    if (FAILED(s.FrontBuffer->GetSurfaceDesc(&desc)))
      return Fail("Corvane *ERROR* : GetSurfaceDesc() failed (Primary surface).\n",
                  "Unable to get front buffer surface description\nExiting program");
  } else {
    desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
    // The count leaves out the front buffer: double buffering (2) asks for 1 back buffer, triple
    // (3) for 2.
    desc.dwBackBufferCount = s.BufferingMode - 1;
    desc.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    HRESULT hr = s.DirectDraw->CreateSurface(&desc, &s.FrontBuffer, nullptr);
    if (FAILED(hr)) {
      ErrorBox(IsOutOfMemory(hr) ? "Not enough memory to create surfaces\nPlease restart the program with a lower "
                                   "resolution or with a lower Buffering mode"
                                 : "Failed to create surface");
      return Fail("Corvane *ERROR* : CreateSurface() failed (Primary surface).\n", nullptr);
    }
    DDSCAPS2 caps;
    memset(&caps, 0, sizeof(caps));
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    // GetAttachedSurface adds a reference to the surface it returns, which is why D3DFEReleaseAll
    // releases BackBuffer separately from the chain's front buffer.
    if (FAILED(s.FrontBuffer->GetAttachedSurface(&caps, &s.BackBuffer)))
      return Fail("Corvane *ERROR* : GetAttachedSurface() failed (Primary surface) \n",
                  "Unable to retrieve variable to back buffer");
    ClearDesc(desc);
    if (FAILED(s.BackBuffer->GetSurfaceDesc(&desc)))
      return Fail("Corvane *ERROR* : GetSurfaceDesc() failed (Back buffer).\n",
                  "Unable to get back buffer surface description");
  }
  D3DFEShowCursor(FALSE);
  return TRUE;
}

// In a window the front buffer is the whole desktop's primary surface, so it cannot be flipped.
// The back buffer is a separate off-screen surface of the client size, and the clipper keeps
// copies to the front buffer inside the visible part of the window.
static BOOL BuildWindowSurfaces() {
  ShellState& s = gShell.S;
  if (FAILED(s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_NORMAL)))
    return Fail("Corvane *ERROR* : SetCooperativeLevel() (NORMAL) failed.\n",
                "Unable to set Cooperative Level to Normal for Window mode\nExiting program");
  // The frame rectangle in gShell.S must already be computed, since the window is moved to it and
  // shown here. SWP_NOZORDER makes the null insertAfter irrelevant.
  SetWindowPosQuietly(nullptr, SWP_SHOWWINDOW | SWP_NOZORDER);
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  HRESULT hr = s.DirectDraw->CreateSurface(&desc, &s.FrontBuffer, nullptr);
  if (FAILED(hr)) {
    ErrorBox(IsOutOfMemory(hr) ? "Not enough memory to create primary surface\nPlease restart the program with a lower window size"
                               : "Failed to create primary surface for Window mode\nExiting program");
    return Fail("Corvane *ERROR* : CreateSurface() failed (Primary surface).\n", nullptr);
  }
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  // RenderWidth and RenderHeight return these same fields in window mode, so the Z-buffer and
  // viewport made later match this surface.
  desc.dwWidth = s.WindowWidth;
  desc.dwHeight = s.WindowHeight;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
  hr = s.DirectDraw->CreateSurface(&desc, &s.BackBuffer, nullptr);
  if (FAILED(hr)) {
    ErrorBox(IsOutOfMemory(hr) ? "Not enough memory to create back buffer\nPlease restart the program with a lower window size"
                               : "Failed to create back buffer in Window mode\nExiting program");
    return Fail("Corvane *ERROR* : CreateSurface() failed (Back buffer).\n", nullptr);
  }
  if (FAILED(s.DirectDraw->CreateClipper(0, &s.Clipper, nullptr)))
    return Fail("Corvane *ERROR* : CreateClipper() failed.\n", "Failed to create Clipper\nExiting program");
  if (FAILED(s.Clipper->SetHWnd(0, s.Window)))
    return Fail("Corvane *ERROR* : SetHWnd() failed.\n", "Failed to set window handle for clipping\nExiting program");
  // The front buffer takes its own reference to the clipper, so release has to detach it as well
  // as drop the shell's reference.
  s.FrontBuffer->SetClipper(s.Clipper);
  D3DFEShowCursor(TRUE);
  return TRUE;
}

// Runs after the colour surfaces, because it attaches to one of them, and before BuildDevice,
// because a Direct3D 7 device picks up the depth buffer attached to its target when it is created.
static BOOL BuildZBuffer() {
  ShellState& s = gShell.S;
  const DeviceRecord* device = SelectedDevice();
  // The index is checked against the selected device's own format count before it is used below; a
  // format index from another device may not exist here.
  if (!device || s.ZFormatIndex < 0 || (DWORD)s.ZFormatIndex >= device->ZFormatCount)
    return Fail("Corvane *ERROR* : CreateSurface() failed (Z-Buffer).\n", "Failed to create Z-Buffer\nExiting program");
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = RenderWidth();
  desc.dwHeight = RenderHeight();
  desc.ddpfPixelFormat = device->ZFormats[s.ZFormatIndex];
  // The Z-buffer must sit where the rasteriser works: video memory for a hardware device, system
  // memory for a software one.
  desc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (device->Hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
  HRESULT hr = s.DirectDraw->CreateSurface(&desc, &s.ZBuffer, nullptr);
  if (FAILED(hr)) {
    if (IsOutOfMemory(hr))
      return Fail("Corvane *ERROR* : Not enough memory to create Z-Buffer.\n",
                  "Not enough memory to create Z-Buffer surface\nExiting program");
    return Fail("Corvane *ERROR* : CreateSurface() failed (Z-Buffer).\n", "Failed to create Z-Buffer\nExiting program");
  }
  // The Z-buffer goes on the surface that will be the render target, the same choice BuildDevice
  // makes. D3DFEReleaseAll repeats this test to find the owner, so the three must change together.
  if (s.BackBuffer) {
    if (FAILED(s.BackBuffer->AddAttachedSurface(s.ZBuffer)))
      return Fail("Corvane *ERROR* : AddAttachedSurface() failed (Z-Buffer to Back buffer).\n",
                  "Failed to attach Z-Buffer to back buffer\nExiting program");
  } else if (FAILED(s.FrontBuffer->AddAttachedSurface(s.ZBuffer))) {
    return Fail("Corvane *ERROR* : AddAttachedSurface() failed (Z-Buffer to Primary surface).\n",
                "Failed to attach Z-Buffer to primary buffer\nExiting program");
  }
  return TRUE;
}

static const char* MemoryKind(const DDSURFACEDESC2& desc) {
  // An AGP surface carries both the video-memory and the non-local flag, so the second flag is
  // tested only once the first is known to be set.
  if (!(desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY)) return "SYSTEM";
  return (desc.ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM) ? "AGP" : "VIDEO";
}

// line is used as a format and must hold exactly one %s, for the memory kind; warning is printed
// as plain text. A null surface is skipped, so a build without a back buffer or Z-buffer just logs
// fewer lines.
static void ReportSurface(IDirectDrawSurface7* surface, const char* line, const char* warning) {
  if (!surface) return;
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  if (FAILED(surface->GetSurfaceDesc(&desc)))
    Log("%s", warning);
  else
    Log(line, MemoryKind(desc));
}

static void D3DFEReportSurfaceMemory() {
  ReportSurface(gShell.S.FrontBuffer, "\nCorvane : Primary surface is in %s memory\n",
                "Corvane *WARNING* : GetSurfaceDesc() failed (primary surface)\n");
  ReportSurface(gShell.S.BackBuffer, "Corvane : Back buffer surface is in %s memory\n",
                "Corvane *WARNING* : GetSurfaceDesc() failed (back buffer)\n");
  ReportSurface(gShell.S.ZBuffer, "Corvane : Z-Buffer surface is in %s memory\n",
                "Corvane *WARNING* : GetSurfaceDesc() failed (Z-Buffer)\n");
}

static BOOL BuildDevice() {
  ShellState& s = gShell.S;
  const DeviceRecord* device = SelectedDevice();
  // In single-buffer mode the device draws directly into the visible surface.
  IDirectDrawSurface7* target = s.BackBuffer ? s.BackBuffer : s.FrontBuffer;
  if (!device || FAILED(s.Direct3D->CreateDevice(device->Desc.deviceGUID, target, &s.Device)))
    return Fail(s.BackBuffer ? "Corvane *ERROR* : CreateDevice() failed (D3D Device to Back buffer).\n"
                             : "Corvane *ERROR* : CreateDevice() failed (D3D Device to primary surface) .\n",
                "Unable to create D3D device 3\nExiting program");
  D3DVIEWPORT7 viewport;
  // Clearing also sets the viewport's origin to 0,0, so with the render size it covers the whole
  // target.
  memset(&viewport, 0, sizeof(viewport));
  viewport.dwWidth = RenderWidth();
  viewport.dwHeight = RenderHeight();
  viewport.dvMinZ = 0.0f;
  viewport.dvMaxZ = 1.0f;
  if (FAILED(s.Device->SetViewport(&viewport)))
    return Fail("Corvane *ERROR* : SetViewport() failed.\n", "Failed to set viewport\nExiting program");
  return TRUE;
}

static BOOL CallInitView() {
  ShellState& s = gShell.S;
  if (InitView(s.DirectDraw, s.Direct3D, s.Device, RenderWidth(), RenderHeight())) return TRUE;
  // The flag drops only the log line and the box. The build still fails, so the application is
  // expected to have told the user itself.
  if (s.Flags & D3DFE_SILENT_FAILURES) return FALSE;
  return Fail("Corvane *ERROR* : InitView() failed.\n", "The InitView() function has failed\nExiting program");
}

// Stores the selection first, because the build steps read it from gShell.S rather than from
// parameters, then stops at the first step that fails. Objects already made stay in gShell.S for
// D3DFEReleaseAll. Call that before building again too, since each step overwrites its pointer
// without releasing the old one.
BOOL D3DFEInitialiseDirect3D(int driver, int fullScreen, int mode, int zBuffer, DWORD buffering, int device,
                             int zFormat) {
  ShellState& s = gShell.S;
  Log("*******************************\n** Corvane Initialising D3D **\n*******************************\n");
  s.FullScreen = fullScreen;
  s.ModeIndex = mode;
  s.ZBufferOn = zBuffer;
  s.BufferingMode = buffering;
  s.DeviceIndex = device;
  s.ZFormatIndex = zFormat;
  s.DriverIndex = driver;
  // These two flags mark the shell as not drawable for the whole build. A failure returns with
  // them still in this state; only the end of a complete build reverses them.
  s.NotReady = 1;
  s.RenderingActive = 0;
  // An unknown driver must be stopped here, because CreateDirectDraw indexes gShell.Drivers
  // without a check of its own.
  if (!D3DFEGetDriver(driver))
    return Fail("Corvane *ERROR* : DirectDrawCreateEx() failed\n", "Failed to create DirectDraw object");
  if (!CreateDirectDraw(driver)) return FALSE;
  ReportMemory(driver);
  if (!D3DFEBuildMenus()) {
    // This failure is only logged, so no ErrorBox brings the cursor back; it is done by hand.
    D3DFEShowCursor(TRUE);
    return Fail("Corvane *ERROR* : D3DFEBuildMenus() failed in D3DFEInitialiseDirect3D\n", nullptr);
  }
  if (!(s.FullScreen ? BuildFullScreenSurfaces() : BuildWindowSurfaces())) return FALSE;
  if (s.ZBufferOn && !BuildZBuffer()) return FALSE;
  D3DFEReportSurfaceMemory();
  if (!BuildDevice()) return FALSE;
  if (!CallInitView()) return FALSE;
  if (s.FullScreen) {
    // The clip rectangle is shared by the whole desktop, so full screen sets it to the client area
    // and window mode must lift it explicitly, or a limit from an earlier full-screen build would
    // remain.
    RECT clip = ClientRectOnScreen();
    ClipCursor(&clip);
  } else {
    ClipCursor(nullptr);
  }
  // Set only after InitView has succeeded, so that after a failed InitView the release does not
  // call DestroyView for a view that was never completed.
  s.ViewInitialised = 1;
  D3DFEUpdateMenus();
  s.NotReady = 0;
  s.DisplayChanged = 0;
  // Raised last, when surfaces, device, view and menus are all in place.
  s.RenderingActive = 1;
  return TRUE;
}

// ==== Release ===============================================================

void D3DFEReleaseAll() {
  ShellState& s = gShell.S;
  // Drawing is switched off before anything is released, so no frame is meant to start on a
  // half-released device.
  s.RenderingActive = 0;
  D3DFEReleaseTextures();
  // DestroyView runs while the device and surfaces still exist, so the application can release its
  // own objects. Clearing the flag keeps a second call from running it again.
  if (s.ViewInitialised) {
    DestroyView();
    s.ViewInitialised = 0;
  }
  // The device holds a reference to its render target, so it goes before the surfaces.
  ReleaseField(s.Device);
  if (s.ZBuffer) {
    // The owner is found from BackBuffer, so this has to happen before the back buffer is
    // released. A failed detach is only logged and the release carries on.
    IDirectDrawSurface7* owner = s.BackBuffer ? s.BackBuffer : s.FrontBuffer;
    if (owner && FAILED(owner->DeleteAttachedSurface(0, s.ZBuffer)))
      Log(s.BackBuffer ? "Corvane *WARNING* : Failed to delete Z-Buffer surface from back buffer in D3DFEReleaseAll()\n"
                       : "Corvane *WARNING* : Failed to delete Z-Buffer surface from primary surface in "
                         "D3DFEReleaseAll()\n");
    ReleaseField(s.ZBuffer);
  }
  if (s.Clipper) {
    // Detaching drops the reference the front buffer took in SetClipper; the next line gives up
    // the shell's own.
    if (s.FrontBuffer) s.FrontBuffer->SetClipper(nullptr);
    ReleaseField(s.Clipper);
  }
  ReleaseField(s.BackBuffer);
  ReleaseField(s.FrontBuffer);
  // Leaves exclusive mode while the DirectDraw object still exists, after the surfaces that
  // depended on it are gone. In window mode the level is already normal and this changes nothing.
  if (s.DirectDraw) s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_NORMAL);
  ReleaseField(s.Direct3D);
  ReleaseField(s.DirectDraw);
  // The menus belong to the build as well: D3DFEInitialiseDirect3D makes them again each time.
  DestroyShellMenus();
}

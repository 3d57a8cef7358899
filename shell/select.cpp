// Corvane selection checks and reconfiguration: the memory estimates, the
// questions before a build, rebuilds and CorvaneReinitialise.

#include "shell/shell_internal.h"

#include <cstdio>
#include <cstring>

// ==== Selection check =======================================================

// A repair the user refused: the running configuration goes on.
static BOOL KeepRunningSelection() {
  // Undoes what CheckValues set on entry, so the old device renders on. The FALSE travels up
  // through D3DFECheckRenderingVariables, which then skips writing its copies back.
  gShell.S.NotReady = 0;
  gShell.S.RenderingActive = 1;
  return FALSE;
}

// The size limits come before the D3DFE_NO_MEMORY_CHECK test, so that flag skips the memory
// estimates but not the maximums. Without the flag, a missing driver record fails the check.
BOOL D3DFECheckWindowMemory(int driver, DWORD width, DWORD height, int zBuffer, DWORD zBits) {
  const ShellState& s = gShell.S;
  if (width > s.MaxWindowWidth || height > s.MaxWindowHeight) {
    Log("Corvane *WARNING* : Window dimensions exceeds maximums.\n");
    return FALSE;
  }
  const DriverRecord* d = D3DFEGetDriver(driver);
  if ((s.Flags & D3DFE_NO_MEMORY_CHECK) || !d) return (s.Flags & D3DFE_NO_MEMORY_CHECK) ? TRUE : FALSE;
  // Bytes for one surface at the desktop depth and for the Z-buffer: 800 x 600 with 16 bits each
  // gives 480000 * 16 / 8 = 960000 bytes apiece.
  DWORD surface = width * height * s.ScreenBpp / 8, z = width * height * zBits / 8;
  // With shared memory the Z-buffer and the surface draw on the same pool, so both must fit
  // together: 1920000 bytes in that example. Otherwise the Z-buffer is measured alone against its
  // own pool.
  DWORD zRoom = d->SharedMemory ? d->FreeVideoMemory : d->FreeZBufferMemory;
  DWORD zNeed = d->SharedMemory ? surface + z : z;
  if (zBuffer && zRoom < zNeed) {
    Log("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
    return FALSE;
  }
  if (d->FreeVideoMemory < surface) {
    Log("Corvane *WARNING* : Not enough memory for window surface.\n");
    return FALSE;
  }
  return TRUE;
}

// The caller supplies both memory figures; CheckFullScreenMode passes the driver's total video
// memory and its free Z-buffer memory. Unlike the window check, D3DFE_NO_MEMORY_CHECK passes
// everything here, before the driver is even looked up.
BOOL D3DFECheckFullScreenMemory(int driver, DWORD width, DWORD height, DWORD bpp, int zBuffer, DWORD zBits,
                                DWORD buffering, DWORD memory, DWORD zMemory) {
  if (gShell.S.Flags & D3DFE_NO_MEMORY_CHECK) return TRUE;
  const DriverRecord* d = D3DFEGetDriver(driver);
  if (!d) return FALSE;
  DWORD z = width * height * zBits / 8;
  if (d->SharedMemory) {
    // Buffering multiplies the frame: 640 x 480 x 16 with 2 buffers needs 1228800 bytes, and a
    // 16-bit Z-buffer adds 614400, so 1843200 must fit in the shared pool.
    DWORD frame = width * height * bpp * buffering / 8;
    if (zBuffer && memory < frame + z) {
      Log("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
      return FALSE;
    }
    if (!zBuffer && memory < frame) {
      Log("Corvane *WARNING* : Not enough memory for frame buffer.\n");
      return FALSE;
    }
    return TRUE;
  }
  if (zBuffer && zMemory < z) {
    Log("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
    return FALSE;
  }
  if (memory < width * height * gShell.S.ScreenBpp * buffering / 8) {
    Log("Corvane *WARNING* : Not enough memory for frame buffer.\n");
    return FALSE;
  }
  return TRUE;
}

// A window asked for from the mode menu: that mode's size as the window,
// or full screen when the desktop cannot hold it. 0 when refused.
static int CheckWindowFromMode(int driver, int* fullScreen, int mode, int zBuffer, DWORD zBits) {
  ShellState& s = gShell.S;
  const DisplayMode* m = D3DFEGetMode(driver, mode);
  // An unknown mode counts as accepted and changes nothing; the later checks in CheckValues still
  // run.
  if (!m) return 1;
  // A window is drawn at the desktop depth, so only a mode of that same depth can become a window
  // size. Any other depth goes straight to the full-screen question.
  if (m->Bpp == s.ScreenBpp) {
    if (D3DFECheckWindowMemory(driver, m->Width, m->Height, zBuffer, zBits)) {
      s.WindowWidth = m->Width;
      s.WindowHeight = m->Height;
      D3DFEPlaceWindow();
      return 1;
    }
    if (!Ask("Your current GDI memory is not enough to set this window size.\nSelect OK to enter FullScreen mode.",
             MB_ICONWARNING))
      return 0;
  } else {
    char text[320];
    snprintf(text, sizeof(text),
             "Your current GDI colour depth is %u bpp\nand does not correspond to the selected resolution.\nTherefore "
             "you can not set this resolution in Window Mode.\nSelect OK to set this resolution in FullScreen mode.",
             s.ScreenBpp);
    if (!Ask(text, MB_ICONWARNING)) return 0;
  }
  // Reached only after an OK to one of the two questions. Setting *fullScreen turns the request
  // into a full-screen one, so CheckValues goes on to its full-screen checks with the mode the
  // user picked.
  s.FullScreenForced = 1;
  *fullScreen = 1;
  return 1;
}

// Full screen on a hardware device: a depth it renders to and surfaces
// that fit, else the driver's safe mode. 0 when refused.
static int CheckFullScreenMode(int driver, const DeviceRecord* device, int* mode, int zBuffer, DWORD zBits,
                               DWORD* buffering) {
  const DriverRecord* r = D3DFEGetDriver(driver);
  const DisplayMode* m = D3DFEGetMode(driver, *mode);
  const DisplayMode* safe = D3DFEGetMode(driver, D3DFEGetDefaultMode(driver));
  // With any of the three records missing there is nothing to compare or fall back on, so the
  // selection passes unchanged.
  if (!r || !m || !safe) return 1;
  char text[200];
  // dwDeviceRenderBitDepth is a mask with one bit per supported depth; D3DFEDepthToFlag turns the
  // mode's bits per pixel into the matching bit.
  if (!(device->Desc.dwDeviceRenderBitDepth & D3DFEDepthToFlag(m->Bpp))) {
    snprintf(text, sizeof(text),
             "This 3D device does not support this color depth.\nPress OK to use safe mode (%u*%u*%u)", safe->Width,
             safe->Height, safe->Bpp);
    if (!AskWithCursor(text, MB_ICONWARNING)) return 0;
    *mode = D3DFEGetDefaultMode(driver);
    // Keeps m in step with *mode, so the memory estimate below measures the mode that will really
    // be set.
    m = safe;
  }
  if (!D3DFECheckFullScreenMemory(driver, m->Width, m->Height, m->Bpp, zBuffer, zBits, *buffering,
                                  r->TotalVideoMemory, r->FreeZBufferMemory)) {
    snprintf(text, sizeof(text),
             "Not enough memory to set this display mode with this 3D device.\nPress OK to use safe mode (%u*%u*%u)",
             safe->Width, safe->Height, safe->Bpp);
    // An OK replaces mode and buffering together: a request for 3 buffers drops to 2 along with
    // the move to the safe mode.
    if (!AskWithCursor(text, MB_ICONWARNING)) return 0;
    *mode = D3DFEGetDefaultMode(driver);
    *buffering = 2;
  }
  return 1;
}

// The check on the caller's values, changed in place as it repairs them.
static BOOL CheckValues(int* driver, int* fullScreen, int* mode, int* zBuffer, int* zFormat, DWORD* buffering,
                        int* device, int modeMenu) {
  ShellState& s = gShell.S;
  // Stays raised while the questions are open. Each way out clears it again, through
  // KeepRunningSelection or at the end, and a new return must do the same.
  s.NotReady = 1;
  if (s.FullScreen || s.DisplayChanged) s.RenderingActive = 0;
  // Going from window to full screen without a picked mode looks for one that matches the window:
  // 640 x 480 on a 16-bit desktop searches for 640 x 480 x 16. A negative result means no match
  // and falls back to the default. With modeMenu set, the caller's mode must survive, so this is
  // skipped.
  if (*fullScreen && !s.FullScreen && !modeMenu) {
    *mode = D3DFEFindDisplayMode(*driver, s.WindowWidth, s.WindowHeight, s.ScreenBpp);
    if (*mode < 0) *mode = D3DFEGetDefaultMode(*driver);
  }
  DWORD zBits = ZBits(*driver, *device, *zFormat);
  if (!*fullScreen && modeMenu && !CheckWindowFromMode(*driver, fullScreen, *mode, *zBuffer, zBits))
    return KeepRunningSelection();
  const DriverRecord* current = D3DFEGetDriver(s.DriverIndex);
  // The running driver cannot show a window, so a windowed request moves to driver 0. DirectDraw
  // goes back to the normal cooperative level first, with IgnoreSizeMessages raised around the
  // call for size messages it may cause.
  if (current && !current->WindowedCapable && !*fullScreen) {
    D3DFEShowCursor(TRUE);
    s.IgnoreSizeMessages = 1;
    if (s.DirectDraw) s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_NORMAL);
    s.IgnoreSizeMessages = 0;
    s.RenderingActive = 0;
    *driver = 0;
  }
  // Mode and device indices have meaning only within one driver's tables. Whether the caller
  // changed the driver or the step above did, both are chosen afresh, and zBits is read again
  // because it was computed for the old pair.
  if (*driver != s.DriverIndex) {
    *mode = D3DFEGetDefaultMode(*driver);
    *device = BestDevice(*driver);
    zBits = ZBits(*driver, *device, *zFormat);
  }
  const DriverRecord* requested = D3DFEGetDriver(*driver);
  const DeviceRecord* d = D3DFEGetDevice(*driver, *device);
  // Looks at the driver left after the repairs above, not at the one first passed in.
  if (requested && !requested->WindowedCapable && !s.FullScreen) {
    if (!Ask("This display driver requires a FullScreen mode.\nPress OK to enter FullScreen mode\n",
             MB_ICONINFORMATION))
      return KeepRunningSelection();
    s.FullScreenForced = 1;
    *fullScreen = 1;
  } else if (!*fullScreen) {
    // A window wider or taller than the desktop is cut to it: 1024 wide on an 800-wide desktop
    // becomes 800.
    if (s.WindowWidth > s.ScreenWidth) s.WindowWidth = s.ScreenWidth;
    if (s.WindowHeight > s.ScreenHeight) s.WindowHeight = s.ScreenHeight;
  }
  // *fullScreen is read again here because the questions above may have set it. Software devices
  // skip this check.
  if (*fullScreen && d && d->Hardware && !CheckFullScreenMode(*driver, d, mode, *zBuffer, zBits, buffering))
    return KeepRunningSelection();
  // In a window the device has to render at the desktop depth, which must be at least 16 bits. A
  // missing device record is refused here too, and the || order keeps d from being read when it is
  // null.
  if (!*fullScreen && (!d || !(d->Desc.dwDeviceRenderBitDepth & D3DFEDepthToFlag(s.ScreenBpp)) || s.ScreenBpp < 16)) {
    char line[128];
    snprintf(line, sizeof(line), "GDI color depth (%d bpp) is not supported by this D3D device.\n", (int)s.ScreenBpp);
    Log("%s", line);
    D3DFEPauseDisplay();
    MessageBoxA(s.Window, line, s.Title, MB_OK | MB_ICONWARNING);
    return KeepRunningSelection();
  }
  if (s.FullScreen) s.RenderingActive = 1;
  s.NotReady = 0;
  return TRUE;
}

BOOL D3DFECheckRenderingVariables(int* driver, int* fullScreen, int* mode, int* zBuffer, int* zFormat,
                                  DWORD* buffering, int* device, int modeMenu) {
  // Repairs go to copies: a refused selection leaves the caller's values as
  // they were.
  Selection n = {*driver, *fullScreen, *mode, *zBuffer, *zFormat, *buffering, *device};
  // The copies cover only the seven arguments. CheckValues writes the window size and the state
  // flags directly to gShell.S.
  if (!CheckValues(&n.Driver, &n.FullScreen, &n.Mode, &n.ZBuffer, &n.ZFormat, &n.Buffering, &n.Device, modeMenu))
    return FALSE;
  *driver = n.Driver, *fullScreen = n.FullScreen, *mode = n.Mode, *zBuffer = n.ZBuffer, *zFormat = n.ZFormat;
  *buffering = n.Buffering, *device = n.Device;
  return TRUE;
}

// The initialiser is positional and must follow the field order of Selection, where Buffering
// stands before Device.
Selection CurrentSelection() {
  const ShellState& s = gShell.S;
  return Selection{s.DriverIndex, s.FullScreen, s.ModeIndex, s.ZBufferOn, s.ZFormatIndex, s.BufferingMode,
                   s.DeviceIndex};
}

// On TRUE, n holds the repaired values, so BuildSelection must be given this same n and not the
// selection from before the check.
BOOL CheckSelection(Selection& n, int modeMenu) {
  return D3DFECheckRenderingVariables(&n.Driver, &n.FullScreen, &n.Mode, &n.ZBuffer, &n.ZFormat, &n.Buffering,
                                      &n.Device, modeMenu);
}

// The argument order differs from the field order of Selection: ZFormat goes last, after Buffering
// and Device. The integer types would convert silently if two were swapped.
BOOL BuildSelection(const Selection& n) {
  return D3DFEInitialiseDirect3D(n.Driver, n.FullScreen, n.Mode, n.ZBuffer, n.Buffering, n.Device, n.ZFormat);
}

// Check, release and rebuild with a changed selection; a failed build ends
// the program.
void Rebuild(Selection n, int modeMenu) {
  // The check comes before the release, so a refusal leaves the running device untouched. Once
  // D3DFEReleaseAll has run there is no old device to return to.
  if (!CheckSelection(n, modeMenu)) return;
  D3DFEReleaseAll();
  if (!BuildSelection(n)) {
    gShell.Failed = 1;
    D3DFEQuit();
  }
}

// ==== Reconfiguration by the application ====================================

static int ReinitialiseFail(const char* line) {
  Log("%s", line);
  return 0;
}

// A null GUID means driver 0. Drivers without a GuidPointer are passed over in the search, and -1
// reports an unknown GUID.
static int FindDriverByGuid(const GUID* guid) {
  if (!guid) return 0;
  for (int i = 0; i < gShell.DriverCount; i++)
    if (gShell.Drivers[i].GuidPointer && gShell.Drivers[i].Guid == *guid) return i;
  return -1;
}

static int FindZFormat(int driver, int device, const DDPIXELFORMAT* format) {
  const DeviceRecord* d = D3DFEGetDevice(driver, device);
  if (!d) return -1;
  // Without a requested format the running index is kept, provided the new device has that many
  // formats: index 2 on a device with 2 formats gives -1.
  if (!format) return gShell.S.ZFormatIndex >= 0 && (DWORD)gShell.S.ZFormatIndex < d->ZFormatCount ? gShell.S.ZFormatIndex : -1;
  // The whole structure is compared byte for byte, so the size and flag fields of the caller's
  // format have to match as well.
  for (DWORD f = 0; f < d->ZFormatCount; f++)
    if (memcmp(&d->ZFormats[f], format, sizeof(DDPIXELFORMAT)) == 0) return (int)f;
  return -1;
}

static void LogSelection(const Selection& n) {
  static const char* const kBuffering[] = {"", "SINGLE", "DOUBLE", "TRIPLE"};
  const DisplayMode* m = D3DFEGetMode(n.Driver, n.Mode);
  Log("Current selection is :\n");
  Log("DirectDraw driver : %d\n", n.Driver);
  Log("Direct3D device : %d\n", n.Device);
  Log("FullScreen : %s\n", n.FullScreen ? "YES" : "NO");
  if (n.FullScreen && m)
    Log("Display mode : %d (%dx%dx%d)\n", n.Mode, (int)m->Width, (int)m->Height, (int)m->Bpp);
  else
    Log("Window size : %dx%dx%d\n", (int)gShell.S.WindowWidth, (int)gShell.S.WindowHeight, (int)gShell.S.ScreenBpp);
  // The table is indexed by the buffer count; the bound guards against a count above 3.
  Log("Buffering mode : %s\n", n.Buffering <= 3 ? kBuffering[n.Buffering] : "");
  Log("ZBuffer : %s\n", n.ZBuffer ? "YES" : "NO");
  Log("ZBuffer format : %d\n", n.ZFormat);
}

// The size part of a reconfiguration; 0 when the full-screen mode does
// not exist. *modeMenu is 1 when all three were given.
static int ReinitialiseSize(Selection& n, DWORD width, DWORD height, DWORD bpp, int* modeMenu) {
  ShellState& s = gShell.S;
  // In a window, a zero width or height keeps the present one, and the mode index is left alone.
  if (!n.FullScreen) {
    s.WindowWidth = width ? width : s.WindowWidth;
    s.WindowHeight = height ? height : s.WindowHeight;
    D3DFEPlaceWindow();
    return 1;
  }
  // Zeros are filled in from the current mode: at 640 x 480 x 16, passing only bpp 32 searches for
  // 640 x 480 x 32.
  const DisplayMode* current = D3DFEGetMode(n.Driver, s.ModeIndex);
  *modeMenu = width && height && bpp;
  // Past this line current is null only when all three values were given, and then none of the
  // conditionals below reads it.
  if (!current && !*modeMenu) return 0;
  n.Mode = D3DFEFindDisplayMode(n.Driver, width ? width : current->Width, height ? height : current->Height,
                                bpp ? bpp : current->Bpp);
  return n.Mode >= 0;
}

int CorvaneReinitialise(const GUID* driverGuid, const GUID* deviceGuid, BOOL fullScreen, DWORD buffering, DWORD width,
                        DWORD height, DWORD bpp, BOOL zBuffer, const DDPIXELFORMAT* zFormat) {
  ShellState& s = gShell.S;
  if (!s.DirectDraw) return ReinitialiseFail("Corvane *WARNING* : 3D has not been initialised yet\n");
  if (!s.ViewInitialised)
    return ReinitialiseFail("Corvane *WARNING* : CorvaneReinitialise() cannot be called from InitView()\n");
  // Zero means "keep" for the sizes, bpp and buffering. The minimums hold in both modes; the
  // window maximums and the desktop depth bind only a windowed request.
  if ((width && width < s.MinWindowWidth) || (height && height < s.MinWindowHeight) || buffering > 3 ||
      (!fullScreen && ((bpp && bpp != s.ScreenBpp) || width > s.MaxWindowWidth || height > s.MaxWindowHeight)))
    return ReinitialiseFail("Corvane *WARNING* : Bad parameters in CorvaneReinitialise()\n");
  Selection n = CurrentSelection();
  n.Driver = FindDriverByGuid(driverGuid);
  if (n.Driver < 0) return ReinitialiseFail("Corvane *WARNING* : Unknown DirectDraw driver GUID\n");
  // Without a device GUID, the GUID of the chosen driver's device at the running index is used for
  // the search.
  const DeviceRecord* current = D3DFEGetDevice(n.Driver, s.DeviceIndex);
  const GUID* wanted = deviceGuid ? deviceGuid : current ? &current->Desc.deviceGUID : nullptr;
  n.Device = D3DFEFindDevice(n.Driver, wanted);
  if (n.Device < 0) return ReinitialiseFail("Corvane *WARNING* : Direct3D device GUID unsupported\n");
  n.FullScreen = fullScreen ? 1 : 0;
  int modeMenu = 0;
  if (!ReinitialiseSize(n, width, height, bpp, &modeMenu))
    return ReinitialiseFail("Corvane *WARNING* : Resolution not supported\n");
  if (buffering) n.Buffering = buffering;
  n.ZBuffer = zBuffer ? 1 : 0;
  // Must follow the device choice, because the format index refers to that device's own list.
  n.ZFormat = FindZFormat(n.Driver, n.Device, zFormat);
  if (n.ZFormat < 0) return ReinitialiseFail("Corvane *WARNING* : ZBuffer format not supported\n");
  LogSelection(n);
  // modeMenu is 1 only for a full-screen request with width, height and bpp all given; it stops
  // the check from replacing that mode with one matched to the window.
  if (!CheckSelection(n, modeMenu))
    return ReinitialiseFail("Corvane *WARNING* : D3DFECheckRenderingVariables() failed\n");
  Log("\nCorvane : Reinitialising Direct3D...\n\n\n");
  D3DFEReleaseAll();
  if (BuildSelection(n)) return 1;
  // Nothing is left to render with: like every failed rebuild, the end.
  Log("Corvane *ERROR* : Failed to reinitialise D3D\n");
  gShell.Failed = 1;
  D3DFEQuit();
  return 0;
}

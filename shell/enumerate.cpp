// Corvane enumeration: drivers, display modes, devices and Z formats.

#include "shell/shell_internal.h"

#include <cstdio>
#include <cstring>

// ==== Sorting and defaults ==================================================

DWORD D3DFECountBits(DWORD mask) {
  DWORD count = 0;
  // Each pass clears the lowest set bit, so the loop runs once per set bit: 0xF00 goes to 0xE00,
  // 0xC00, 0x800 and 0, giving 4. A zero mask gives 0.
  for (; mask; mask &= mask - 1) count++;
  return count;
}

// Depth outweighs size: 640x480x16 gives 1120 + 16000 = 17120, 1024x768x16 gives 17792 and
// 640x480x32 gives 33120. The order by depth holds as long as two sums of width and height differ
// by less than 1000 per bit of depth between them.
static DWORD ModeKey(const DisplayMode& m) { return m.Width + m.Height + 1000u * m.Bpp; }
// Depth decides and stencil bits break ties: 16 bits without stencil give 1600, 32 bits with 8 of
// stencil give 3208.
static DWORD ZFormatKey(const DDPIXELFORMAT& f) { return 100u * f.dwZBufferBitDepth + f.dwStencilBitDepth; }

// Passes of adjacent swaps until one pass swaps nothing: stable, and the
// tables are tiny.
template <typename T, typename Before>
static void SortPasses(T* items, int count, Before before) {
  for (int swapped = 1; swapped;) {
    swapped = 0;
    for (int i = 0; i + 1 < count; i++) {
      // The comparison has to be strict. If equal items counted as out of order they would be
      // swapped in every pass and the outer loop would not end.
      if (!before(items[i + 1], items[i])) continue;
      T held = items[i];
      items[i] = items[i + 1];
      items[i + 1] = held;
      swapped = 1;
    }
  }
}

void D3DFESortDisplayModes(DisplayMode* modes, int count) {
  // Largest key first, so the deepest modes lead the table and, within one depth, the largest.
  SortPasses(modes, count, [](const DisplayMode& a, const DisplayMode& b) { return ModeKey(a) > ModeKey(b); });
}

void D3DFESortZBufferFormats(DDPIXELFORMAT* formats, int count) {
  // Smallest key first. D3DFEChooseZBufferFormat takes the first match and so gets the shallowest
  // suitable format.
  SortPasses(formats, count,
             [](const DDPIXELFORMAT& a, const DDPIXELFORMAT& b) { return ZFormatKey(a) < ZFormatKey(b); });
}

int D3DFEFindDefaultMode(const DisplayMode* modes, int count) {
  // Index 0 is also the answer when no 640x480x16 mode exists or the table is empty, so the result
  // does not prove a match. With several matches the last one wins.
  int found = 0;
  for (int m = 0; m < count; m++)
    if (modes[m].Width == 640 && modes[m].Height == 480 && modes[m].Bpp == 16) found = m;
  return found;
}

// Installs a mode table for one driver without asking DirectDraw. The order is kept as given, so
// the default index found in the caller's array is valid for the copy too.
void D3DFESetDisplayModes(int driver, const DisplayMode* modes, int count) {
  if (driver < 0 || driver >= D3DFE_MAX_DRIVERS) return;
  // Clamped before the copy, as Modes[driver] has room for D3DFE_MAX_MODES entries; the excess is
  // dropped from the end.
  if (count > D3DFE_MAX_MODES) count = D3DFE_MAX_MODES;
  memcpy(gShell.Modes[driver], modes, sizeof(DisplayMode) * (size_t)count);
  gShell.ModeCount[driver] = count;
  gShell.DefaultMode[driver] = D3DFEFindDefaultMode(modes, count);
  // The getters reject drivers at or above DriverCount, so it is raised to cover this one. Setting
  // driver 2 on an empty table makes the count 3, which makes slots 0 and 1 visible as well.
  if (gShell.DriverCount <= driver) gShell.DriverCount = driver + 1;
}

// ==== Enumeration ===========================================================

static void CopyText(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

static BOOL DriverCallback(GUID* guid, LPSTR description, LPSTR name, LPVOID, HMONITOR monitor) {
  // The new record goes in slot DriverCount, and the count is raised only at the end. A driver
  // that fails on the way is skipped and its slot is reused by the next one.
  if (gShell.DriverCount >= D3DFE_MAX_DRIVERS) {
    Log("Corvane *WARNING* : Reached maximum number of DirectDraw drivers.\n\n");
    return DDENUMRET_CANCEL;
  }
  IDirectDraw7* dd = nullptr;
  if (FAILED(DirectDrawCreateEx(guid, (LPVOID*)&dd, IID_IDirectDraw7, nullptr))) return DDENUMRET_OK;
  DriverRecord& d = gShell.Drivers[gShell.DriverCount];
  memset(&d, 0, sizeof(d));
  DDCAPS emulation;
  memset(&emulation, 0, sizeof(emulation));
  // DirectDraw reads dwSize to learn which version of the structure it gets, so both must be set
  // before GetCaps.
  d.HalCaps.dwSize = emulation.dwSize = sizeof(DDCAPS);
  if (FAILED(dd->GetCaps(&d.HalCaps, &emulation))) {
    dd->Release();
    return DDENUMRET_OK;
  }
  // The primary driver comes with a null guid, and GuidPointer then stays null from the memset.
  // EnumerateDriver hands the pointer to DirectDrawCreateEx, where null means the active display.
  // Otherwise it points into this same record, so records must not be moved or copied to another
  // slot.
  if (guid) {
    d.Guid = *guid;
    d.GuidPointer = &d.Guid;
  }
  CopyText(d.Name, sizeof(d.Name), name);
  CopyText(d.Description, sizeof(d.Description), description);
  // Needs both the primary driver and the capability bit; a driver with a guid of its own counts
  // as full screen only. D3DFEPauseDisplay reads this to decide whether to paint its own text.
  d.WindowedCapable = (!guid && (d.HalCaps.dwCaps2 & DDCAPS2_CANRENDERWINDOWED)) ? 1 : 0;
  char tail[9];
  memcpy(tail, d.Guid.Data4, 8);  // printed as text: terminate it
  tail[8] = 0;
  Log("DD Driver #%d :\nGuid=%u %u %u %s\nName=%s\nDescription=%s\nMonitor handle=0x%X\n\n", gShell.DriverCount,
      d.Guid.Data1, d.Guid.Data2, d.Guid.Data3, tail, d.Name, d.Description, (unsigned)(uintptr_t)monitor);
  gShell.DriverCount++;
  dd->Release();
  return DDENUMRET_OK;
}

static HRESULT ModeCallback(LPDDSURFACEDESC2 desc, LPVOID) {
  // The callbacks get no context pointer; EnumerateModes and EnumerateDevices leave the driver
  // index in EnumDriver before they start.
  int driver = gShell.EnumDriver;
  if (gShell.ModeCount[driver] >= D3DFE_MAX_MODES) {
    Log("Corvane *WARNING* : Reached maximum number of display modes.\n\n");
    return DDENUMRET_CANCEL;
  }
  // Palette and 15-bit modes are passed over without using a slot; 16 bits is the lowest depth
  // kept.
  if (desc->ddpfPixelFormat.dwRGBBitCount <= 15) return DDENUMRET_OK;
  DisplayMode& m = gShell.Modes[driver][gShell.ModeCount[driver]++];
  m.Width = desc->dwWidth;
  m.Height = desc->dwHeight;
  m.Bpp = desc->ddpfPixelFormat.dwRGBBitCount;
  // Decided later by D3DFEUpdateMenus, once a device is selected.
  m.Usable = 0;
  return DDENUMRET_OK;
}

static HRESULT DeviceCallback(LPSTR description, LPSTR name, LPD3DDEVICEDESC7 desc, LPVOID) {
  int driver = gShell.EnumDriver;
  if (gShell.DeviceCount[driver] >= D3DFE_MAX_DEVICES) {
    Log("Corvane *WARNING* : Reached maximum number of D3D drivers.\n\n");
    return D3DENUMRET_CANCEL;
  }
  // The null device draws nothing, so it is not offered and takes no slot.
  if (desc->deviceGUID == IID_IDirect3DNullDevice) return D3DENUMRET_OK;
  DeviceRecord& d = gShell.Devices[driver][gShell.DeviceCount[driver]++];
  memset(&d, 0, sizeof(d));
  d.Desc = *desc;
  // GrayWhatDoesNotFit checks video memory for hardware devices and leaves the others alone.
  d.Hardware = (desc->deviceGUID == IID_IDirect3DHALDevice || desc->deviceGUID == IID_IDirect3DTnLHalDevice) ? 1 : 0;
  CopyText(d.Name, sizeof(d.Name), name);
  CopyText(d.Description, sizeof(d.Description), description);
  if (desc->deviceGUID == IID_IDirect3DTnLHalDevice) {
    // Device names become menu items, where Windows takes '&' as the mark of an underlined letter.
    // "T&L" becomes "TnL"; the first '&' alone is replaced.
    char* amp = strchr(d.Name, '&');
    if (amp) *amp = 'n';  // no menu mnemonic
  }
  return D3DENUMRET_OK;
}

static HRESULT ZFormatCallback(LPDDPIXELFORMAT format, LPVOID) {
  // EnumerateDevices sets EnumDevice before each enumeration, which tells this callback whose list
  // to extend.
  DeviceRecord& d = gShell.Devices[gShell.EnumDriver][gShell.EnumDevice];
  if (d.ZFormatCount >= D3DFE_MAX_ZFORMATS) {
    Log("Corvane *WARNING* : Reached maximum number of ZBuffer formats.\n\n");
    return D3DENUMRET_CANCEL;
  }
  if (!format) return D3DENUMRET_CANCEL;
  if (format->dwFlags & DDPF_ZBUFFER) d.ZFormats[d.ZFormatCount++] = *format;
  return D3DENUMRET_OK;
}

// Free surface and Z memory with the reserve taken off, and whether the
// two are one pool.
void MeasureDriverMemory(IDirectDraw7* dd, DriverRecord& d) {
  d.FreeVideoMemory = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_PRIMARYSURFACE);
  // Zero stands for a failed query as well as for no memory, so a second kind of surface is tried
  // before the figure is accepted.
  if (d.FreeVideoMemory == 0) d.FreeVideoMemory = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_OFFSCREENPLAIN);
  d.FreeZBufferMemory = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_ZBUFFER);
  // A driver that reports nothing for Z-buffers is taken to place them in surface memory. The two
  // figures are then equal and SharedMemory comes out as 1.
  if (d.FreeZBufferMemory == 0) d.FreeZBufferMemory = d.FreeVideoMemory;
  // The values are unsigned: without the test, an amount below the reserve would wrap to a huge
  // one. Amounts up to the reserve are left whole.
  if (d.FreeVideoMemory > D3DFE_MEMORY_RESERVE) d.FreeVideoMemory -= D3DFE_MEMORY_RESERVE;
  if (d.FreeZBufferMemory > D3DFE_MEMORY_RESERVE) d.FreeZBufferMemory -= D3DFE_MEMORY_RESERVE;
  // One pool is inferred from equal figures. That is why the reserve comes off both in the same
  // way before they are compared.
  d.SharedMemory = d.FreeVideoMemory == d.FreeZBufferMemory ? 1 : 0;
}

static BOOL EnumerateModes(int s, IDirectDraw7* dd) {
  gShell.EnumDriver = s;
  if (FAILED(dd->EnumDisplayModes(0, nullptr, nullptr, ModeCallback))) {
    Log("Corvane *ERROR* : EnumDisplayModes() failed.\n");
    return FALSE;
  }
  // The enumeration can succeed and still leave nothing, for example when each mode was below 16
  // bits. That counts as a failure of the driver.
  if (gShell.ModeCount[s] == 0) {
    Log("Corvane *ERROR* : No display modes were found for that DirectDraw device\n");
    return FALSE;
  }
  // Must come before the default mode is looked up in EnumerateDriver, because the default is
  // stored as an index into the sorted table.
  D3DFESortDisplayModes(gShell.Modes[s], gShell.ModeCount[s]);
  return TRUE;
}

static BOOL EnumerateDevices(int s, IDirect3D7* d3d) {
  gShell.EnumDriver = s;
  if (FAILED(d3d->EnumDevices(DeviceCallback, nullptr))) {
    Log("Corvane *ERROR* : EnumDevices() failed.\n");
    return FALSE;
  }
  if (gShell.DeviceCount[s] == 0) {
    Log("Corvane *ERROR* : No Direct3D driver was found\n");
    return FALSE;
  }
  for (int d = 0; d < gShell.DeviceCount[s]; d++) {
    DeviceRecord& device = gShell.Devices[s][d];
    device.ZFormatCount = 0;
    // ZFormatCallback appends to the device named by EnumDriver and EnumDevice, so this has to be
    // set before the call below.
    gShell.EnumDevice = d;
    if (FAILED(d3d->EnumZBufferFormats(device.Desc.deviceGUID, ZFormatCallback, nullptr))) {
      Log("Corvane *ERROR* : No ZBuffer format was found\n");
      return FALSE;
    }
    // From here on a format is known by its index in the sorted list, which the menu commands also
    // use.
    D3DFESortZBufferFormats(device.ZFormats, (int)device.ZFormatCount);
  }
  return TRUE;
}

// Opens the driver again, since DriverCallback released its own object, and fills in memory,
// modes, devices and Z formats in that order. A failure clears ok, which skips the later steps but
// still reaches the releases at the end.
static BOOL EnumerateDriver(int s) {
  DriverRecord& d = gShell.Drivers[s];
  IDirectDraw7* dd = nullptr;
  if (FAILED(DirectDrawCreateEx(d.GuidPointer, (LPVOID*)&dd, IID_IDirectDraw7, nullptr))) {
    D3DFEShowCursor(TRUE);
    Log("Corvane *ERROR* : DirectDrawCreateEx() failed.\n");
    MessageBoxA(gShell.S.Window, "DirectX 7.0 is not installed\nExiting program", gShell.S.Title, MB_OK | MB_ICONERROR);
    return FALSE;
  }
  MeasureDriverMemory(dd, d);
  BOOL ok = EnumerateModes(s, dd);
  if (ok) {
    d.TotalVideoMemory = D3DFETotalVideoMemoryInfo(dd, DDSCAPS_PRIMARYSURFACE);
    if (d.TotalVideoMemory == 0) d.TotalVideoMemory = D3DFETotalVideoMemoryInfo(dd, DDSCAPS_OFFSCREENPLAIN);
    // Driver 0 has the size of the screen added to its total: 1024x768 at 32 bits adds 3145728
    // bytes. The multiplications come before the division by 8, so no fraction of a byte count is
    // lost early.
    if (s == 0) d.TotalVideoMemory += gShell.S.ScreenBpp * gShell.S.ScreenHeight * gShell.S.ScreenWidth / 8;
    gShell.DefaultMode[s] = D3DFEFindDefaultMode(gShell.Modes[s], gShell.ModeCount[s]);
  }
  IDirect3D7* d3d = nullptr;
  if (ok && FAILED(dd->QueryInterface(IID_IDirect3D7, (LPVOID*)&d3d))) {
    Log("Corvane *ERROR* : QueryInterface() failed (for IDirect3D7).\n");
    ok = FALSE;
  }
  if (ok) ok = EnumerateDevices(s, d3d);
  // Still null when an earlier step failed, hence the test.
  if (d3d) d3d->Release();
  dd->Release();
  return ok;
}

BOOL D3DFEGetDirectDrawConfig() {
  // DriverCallback appends at DriverCount, so records and count must be cleared before the
  // enumeration starts.
  memset(gShell.Drivers, 0, sizeof(gShell.Drivers));
  gShell.DriverCount = 0;
  if (FAILED(DirectDrawEnumerateExA(DriverCallback, nullptr,
                                    DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES))) {
    Log("Corvane *ERROR* : DirectDrawEnumerateEx() failed.\n");
    return FALSE;
  }
  memset(gShell.Modes, 0, sizeof(gShell.Modes));
  memset(gShell.ModeCount, 0, sizeof(gShell.ModeCount));
  memset(gShell.Devices, 0, sizeof(gShell.Devices));
  memset(gShell.DeviceCount, 0, sizeof(gShell.DeviceCount));
  // -1 means no default known; it stays for each driver whose modes have not been enumerated.
  for (int d = 0; d < D3DFE_MAX_DRIVERS; d++) gShell.DefaultMode[d] = -1;
  // The first driver that fails ends the whole configuration. DriverCount is not taken back, so
  // after FALSE the later drivers have records but empty mode and device tables.
  for (int s = 0; s < gShell.DriverCount; s++)
    if (!EnumerateDriver(s)) return FALSE;
  return TRUE;
}

int D3DFEGetDriverCount() { return gShell.DriverCount; }
const DriverRecord* D3DFEGetDriver(int driver) {
  return driver >= 0 && driver < gShell.DriverCount ? &gShell.Drivers[driver] : nullptr;
}
int D3DFEGetModeCount(int driver) { return D3DFEGetDriver(driver) ? gShell.ModeCount[driver] : 0; }
const DisplayMode* D3DFEGetMode(int driver, int mode) {
  // D3DFEGetModeCount returns 0 for a bad driver, so this one comparison guards both indices.
  // D3DFEGetDevice works the same way.
  return mode >= 0 && mode < D3DFEGetModeCount(driver) ? &gShell.Modes[driver][mode] : nullptr;
}
int D3DFEGetDefaultMode(int driver) { return D3DFEGetDriver(driver) ? gShell.DefaultMode[driver] : -1; }
int D3DFEGetDeviceCount(int driver) { return D3DFEGetDriver(driver) ? gShell.DeviceCount[driver] : 0; }
const DeviceRecord* D3DFEGetDevice(int driver, int device) {
  return device >= 0 && device < D3DFEGetDeviceCount(driver) ? &gShell.Devices[driver][device] : nullptr;
}

static DWORD VideoMemory(IDirectDraw7* dd, DWORD caps, int wantTotal) {
  // Comes before dd is looked at. Total and free, for each kind of surface, then give the same
  // constant, so the estimates no longer limit anything by kind.
  if (gShell.S.Flags & D3DFE_NO_MEMORY_CHECK) return D3DFE_NO_MEMORY_CHECK_BYTES;
  DDSCAPS2 query;
  memset(&query, 0, sizeof(query));
  query.dwCaps = caps;
  DWORD total = 0, free = 0;
  if (!dd || FAILED(dd->GetAvailableVidMem(&query, &total, &free))) {
    Log(wantTotal ? "Corvane *WARNING* : GetAvailableVidMem() failed in D3DFETotalVideoMemoryInfo()\n"
                  : "Corvane *WARNING* : GetAvailableVidMem() failed in D3DFEFreeVideoMemoryInfo()\n");
    // Callers read 0 as "no answer" and try another kind of surface.
    return 0;
  }
  return wantTotal ? total : free;
}

DWORD D3DFETotalVideoMemoryInfo(IDirectDraw7* directDraw, DWORD caps) { return VideoMemory(directDraw, caps, 1); }
DWORD D3DFEFreeVideoMemoryInfo(IDirectDraw7* directDraw, DWORD caps) { return VideoMemory(directDraw, caps, 0); }

int D3DFEFindDevice(int driver, const GUID* guid) {
  if (!guid) return -1;
  // With this flag the T&L device is reported as absent although it is in the table, so BestDevice
  // moves on to the plain HAL device.
  if ((gShell.S.Flags & D3DFE_NO_TNL_DEVICE) && *guid == IID_IDirect3DTnLHalDevice) return -1;
  for (int d = 0; d < D3DFEGetDeviceCount(driver); d++) {
    const D3DDEVICEDESC7& desc = gShell.Devices[driver][d].Desc;
    if (desc.deviceGUID != *guid) continue;
    if (desc.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) Log("Corvane : 3D Device has T&L capabilities\n");
    return d;
  }
  return -1;
}

int D3DFEChooseZBufferFormat(int driver, int device, BOOL wantStencil) {
  const DeviceRecord* d = D3DFEGetDevice(driver, device);
  // An unknown device and a list without a match both give 0, the same value as a match at index
  // 0. A caller that needs certainty has to check the format itself.
  if (!d) return 0;
  for (DWORD f = 0; f < d->ZFormatCount; f++) {
    // Both sides are reduced to 0 or 1 before they are compared. With a 16-bit format at 0 and a
    // stencil format at 1, wantStencil gives 1 and its absence gives 0.
    int hasStencil = (d->ZFormats[f].dwFlags & DDPF_STENCILBUFFER) != 0;
    if (hasStencil == (wantStencil ? 1 : 0)) return (int)f;
  }
  return 0;
}

DWORD D3DFEDepthToFlag(DWORD bits) {
  // The result is tested against a device's dwDeviceRenderBitDepth, a set of DDBD bits. An
  // unlisted depth such as 15 gives 0, which matches no device.
  switch (bits) {
    case 1: return DDBD_1;
    case 2: return DDBD_2;
    case 4: return DDBD_4;
    case 8: return DDBD_8;
    case 16: return DDBD_16;
    case 24: return DDBD_24;
    case 32: return DDBD_32;
  }
  return 0;
}

// The T&L HAL device of driver, else its HAL device, else 0.
int BestDevice(int driver) {
  int device = D3DFEFindDevice(driver, &IID_IDirect3DTnLHalDevice);
  if (device < 0) device = D3DFEFindDevice(driver, &IID_IDirect3DHALDevice);
  // 0 is returned even when neither device was found, so it may name a software device or, on a
  // driver without devices, nothing at all.
  return device < 0 ? 0 : device;
}

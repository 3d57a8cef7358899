// Corvane menus and accelerators: the File menu with the application's
// items, the devices, buffering and modes popups, and their check marks.

#include "shell/shell_internal.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// ==== Constants =============================================================

static const char kWindowClass[] = "CorvaneClass";

// The shell's accelerators, appended after the application's.
static const ACCEL kShellAccelerators[] = {
    {FVIRTKEY | FALT, VK_RETURN, D3DFE_CMD_FULLSCREEN}, {FVIRTKEY, VK_ESCAPE, D3DFE_CMD_EXIT},
    {FVIRTKEY, VK_TAB, D3DFE_CMD_STATUS},               {FVIRTKEY, VK_F4, D3DFE_CMD_VSYNC},
    {FVIRTKEY, VK_F5, D3DFE_CMD_ZBUFFER},               {FVIRTKEY, VK_F6, D3DFE_CMD_CLEAR},
    {FVIRTKEY, VK_F12, D3DFE_CMD_CAPTURE},
};
// Written as a constant because D3DFEBuildAccelerators uses it in its size check; the assertion
// below stops the build when a row is added without raising it.
#define D3DFE_SHELL_ACCELERATORS 7
static_assert(sizeof(kShellAccelerators) / sizeof(kShellAccelerators[0]) == D3DFE_SHELL_ACCELERATORS,
              "seven shell accelerators");

// ==== Building and destroying ===============================================

// Detaches the application's popups from the shell menus, so that
// destroying the shell menus leaves them alive.
static void DetachUserMenus() {
  ShellState& s = gShell.S;
  // Without an application menu nothing was borrowed, so there is nothing to detach.
  if (!s.UserMenu || !s.MainMenu) return;
  for (int i = GetMenuItemCount(s.UserMenu) - 1; i >= 0; i--) {
    char text[101] = "";
    GetMenuStringA(s.UserMenu, (UINT)i, text, 100, MF_BYPOSITION);
    HMENU popup = GetSubMenu(s.UserMenu, i);
    if (strcasecmp(text, "File") == 0 || strcasecmp(text, "&File") == 0) {  // as D3DFEBuildMenus reads it
      if (!s.FileMenu) continue;
      // Runs backwards because RemoveMenu moves the later items down by one. RemoveMenu unhooks a
      // popup without destroying it, which DeleteMenu would do.
      for (int j = GetMenuItemCount(s.FileMenu) - 1; j >= 0; j--)
        if (GetSubMenu(s.FileMenu, j)) RemoveMenu(s.FileMenu, (UINT)j, MF_BYPOSITION);
    } else if (popup) {
      // A popup outside the File menu is found by its handle on the main menu, so it is detached
      // wherever it stands there.
      for (int j = GetMenuItemCount(s.MainMenu) - 1; j >= 0; j--)
        if (GetSubMenu(s.MainMenu, j) == popup) RemoveMenu(s.MainMenu, (UINT)j, MF_BYPOSITION);
    }
  }
}

void DestroyShellMenus() {
  ShellState& s = gShell.S;
  // Has to come first: DestroyMenu also destroys attached popups, and those of the application are
  // needed when the menus are built again.
  DetachUserMenus();
  if (s.Window && s.MainMenu) {
    // Removing the menu bar changes the client area and so sends size messages, which must not be
    // taken for a resize by the user.
    s.IgnoreSizeMessages = 1;
    SetMenu(s.Window, nullptr);
    s.IgnoreSizeMessages = 0;
  }
  if (s.MainMenu) DestroyMenu(s.MainMenu);  // destroys the popups still attached
  // These three are not attached to the main menu, so destroying that one does not reach them. The
  // File menu is, and goes with it.
  for (HMENU* menu : {&s.DevicesMenu, &s.BufferingMenu, &s.ModesMenu})
    if (*menu) DestroyMenu(*menu);
  // Cleared so that a second call finds nothing to destroy, and so that Check and Enable skip
  // these menus.
  s.MainMenu = s.FileMenu = s.DevicesMenu = s.BufferingMenu = s.ModesMenu = nullptr;
}

// The application's File items, then capture and exit.
static void FillFileMenu() {
  ShellState& s = gShell.S;
  for (int i = 0; s.UserMenu && i < GetMenuItemCount(s.UserMenu); i++) {
    char text[101] = "";
    GetMenuStringA(s.UserMenu, (UINT)i, text, 100, MF_BYPOSITION);
    if (strcasecmp(text, "File") != 0 && strcasecmp(text, "&File") != 0) continue;
    HMENU file = GetSubMenu(s.UserMenu, i);
    for (int j = 0; file && j < GetMenuItemCount(file); j++) {
      char item[101] = "";
      GetMenuStringA(file, (UINT)j, item, 100, MF_BYPOSITION);
      HMENU popup = GetSubMenu(file, j);
      // The popup itself is shared, not copied: the same handle now hangs in two menus.
      // DetachUserMenus undoes this before the shell's menu is destroyed.
      if (popup)
        AppendMenuA(s.FileMenu, MF_POPUP, (UINT_PTR)popup, item);
      else  // the state's low byte, and the separator flag that lies above it
        AppendMenuA(s.FileMenu, GetMenuState(file, (UINT)j, MF_BYPOSITION) & (0xFF | MF_SEPARATOR),
                    GetMenuItemID(file, j), item);
    }
    AppendMenuA(s.FileMenu, MF_SEPARATOR, 0, nullptr);
    // The first File menu found is the one used. Without any, the shell's menu holds just capture
    // and exit.
    break;
  }
  AppendMenuA(s.FileMenu, MF_STRING, D3DFE_CMD_CAPTURE, "&Screen capture\tF12");
  AppendMenuA(s.FileMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(s.FileMenu, MF_STRING, D3DFE_CMD_EXIT, "&Exit\tAlt+F4");
}

static HMENU CreatePopup(const char* warning) {
  HMENU menu = CreatePopupMenu();
  // The caller gets null and goes on without that menu; a missing menu does not end the program.
  if (!menu) Log("%s", warning);
  return menu;
}

static void BuildDevicesMenu() {
  ShellState& s = gShell.S;
  s.DevicesMenu = CreatePopup("Corvane *WARNING* : Failed to create Devices menu in D3DFEBuildMenus().\n");
  if (!s.DevicesMenu) return;
  int first = 0, last = gShell.DriverCount - 1;
  // The primary flag wins when both are set. The loop is also bounded by DriverCount, so asking
  // for the second driver on a system with one lists none.
  if (s.Flags & D3DFE_PRIMARY_ONLY) first = last = 0;
  else if (s.Flags & D3DFE_SECONDARY_ONLY) first = last = 1;
  for (int i = first; i <= last && i < gShell.DriverCount; i++)
    AppendMenuA(s.DevicesMenu, MF_STRING, D3DFE_CMD_DRIVER + i, gShell.Drivers[i].Description);
  AppendMenuA(s.DevicesMenu, MF_SEPARATOR, 0, nullptr);
  for (int i = 0; i < D3DFEGetDeviceCount(s.DriverIndex); i++) {
    const DeviceRecord& d = gShell.Devices[s.DriverIndex][i];
    // Skipped devices leave a gap in the commands: the id follows the table index, so device 2
    // stays D3DFE_CMD_DEVICE + 2 even when device 1 is hidden.
    if ((s.Flags & D3DFE_NO_TNL_DEVICE) && d.Desc.deviceGUID == IID_IDirect3DTnLHalDevice) continue;
    AppendMenuA(s.DevicesMenu, MF_STRING, D3DFE_CMD_DEVICE + i, d.Name);
  }
}

// "ZBuffer 16 bits", or with a stencil "ZBuffer Z:24 S:8  (SZ)".
static void ZFormatText(const DDPIXELFORMAT& f, char* text, size_t size) {
  if (!(f.dwFlags & DDPF_STENCILBUFFER)) {
    snprintf(text, size, "ZBuffer %d bits", (int)f.dwZBufferBitDepth);
    return;
  }
  // The widths come from the masks, as dwZBufferBitDepth includes the stencil bits. The letters
  // run from high bits to low: a Z mask of 0xFFFFFF00 with a stencil mask of 0xFF gives Z:24 S:8
  // and "ZS".
  snprintf(text, size, "ZBuffer Z:%d S:%d  (%s)", (int)D3DFECountBits(f.dwZBitMask),
           (int)D3DFECountBits(f.dwStencilBitMask), f.dwStencilBitMask < f.dwZBitMask ? "ZS" : "SZ");
}

static void AppendZBufferItems(HMENU menu) {
  const DeviceRecord* d = SelectedDevice();
  AppendMenuA(menu, MF_STRING, D3DFE_CMD_ZBUFFER, "&Z Buffer\tF5");
  // With a single format there is nothing to choose, so the on/off item stands alone.
  if (!d || d->ZFormatCount <= 1) return;
  for (DWORD f = 0; f < d->ZFormatCount; f++) {
    // Stencil formats are listed only if the application asked for a stencil. The others keep
    // their table index as command offset.
    if ((d->ZFormats[f].dwFlags & DDPF_STENCILBUFFER) && !(gShell.S.Flags & D3DFE_STENCIL_BUFFER)) continue;
    char text[64];
    ZFormatText(d->ZFormats[f], text, sizeof(text));
    AppendMenuA(menu, MF_STRING, D3DFE_CMD_ZFORMAT + f, text);
  }
}

static void BuildBufferingMenu() {
  ShellState& s = gShell.S;
  DWORD f = s.Flags;
  int fixedZ = (f & (D3DFE_FIXED_ZBUFFER_ON | D3DFE_FIXED_ZBUFFER_OFF)) != 0;
  int fixedBuffering = (f & (D3DFE_FIXED_SINGLE_BUFFER | D3DFE_FIXED_DOUBLE_BUFFER | D3DFE_FIXED_TRIPLE_BUFFER)) != 0;
  int fixedClear = (f & (D3DFE_FIXED_CLEAR_ON | D3DFE_FIXED_CLEAR_OFF)) != 0;
  // With all three choices fixed by flags the menu is not made at all, not even for VSync, and
  // BufferingMenu stays null.
  if (fixedZ && fixedBuffering && fixedClear) return;
  HMENU menu = s.BufferingMenu = CreatePopup("Corvane *WARNING* : Failed to create Buffering menu in D3DFEBuildMenus().\n");
  if (!menu) return;
  const DriverRecord* driver = D3DFEGetDriver(s.DriverIndex);
  // VSync can be switched off only where the driver can flip without waiting, so the item depends
  // on that capability.
  if (driver && (driver->HalCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC)) {
    AppendMenuA(menu, MF_STRING, D3DFE_CMD_VSYNC, "&VSync\tF4");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  }
  if (!fixedZ) AppendZBufferItems(menu);
  if (!fixedBuffering) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    if (!(f & D3DFE_NO_SINGLE_BUFFER)) AppendMenuA(menu, MF_STRING, D3DFE_CMD_SINGLE_BUFFER, "&Single Buffer");
    AppendMenuA(menu, MF_STRING, D3DFE_CMD_DOUBLE_BUFFER, "&Double Buffer");
    if (!(f & D3DFE_NO_TRIPLE_BUFFER)) AppendMenuA(menu, MF_STRING, D3DFE_CMD_TRIPLE_BUFFER, "&Triple Buffer");
  }
  if (!fixedClear) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, D3DFE_CMD_CLEAR, "&Clear\tF6");
  }
}

static void BuildModesMenu() {
  ShellState& s = gShell.S;
  s.ModesMenu = CreatePopup("Corvane *WARNING* : Failed to create Modes menu in D3DFEBuildMenus().\n");
  if (!s.ModesMenu) return;
  if (!(s.Flags & D3DFE_FULLSCREEN_ONLY)) {
    AppendMenuA(s.ModesMenu, MF_STRING, D3DFE_CMD_FULLSCREEN, "&Full Screen\tAlt+Enter");
    AppendMenuA(s.ModesMenu, MF_SEPARATOR, 0, nullptr);
  }
  for (int i = 0; i < D3DFEGetModeCount(s.DriverIndex); i++) {
    const DisplayMode& m = gShell.Modes[s.DriverIndex][i];
    // Hidden modes still count in i, which keeps D3DFE_CMD_MODE + i equal to the index in the mode
    // table.
    if ((s.Flags & D3DFE_MODES_UP_TO_1024) && m.Width > 1024) continue;
    char text[48];
    // Three 32-bit numbers of at most 10 digits, two separators and the terminator need 33 bytes,
    // so 48 are enough.
    snprintf(text, sizeof(text), "%ux%ux%u", m.Width, m.Height, m.Bpp);
    AppendMenuA(s.ModesMenu, MF_STRING, D3DFE_CMD_MODE + i, text);
  }
}

BOOL D3DFEBuildMenus() {
  ShellState& s = gShell.S;
  // Lets this be called again after a change of driver or device; the old menus go first, with the
  // application's popups detached.
  if (s.MainMenu) DestroyShellMenus();
  s.MainMenu = CreateMenu();
  if (!s.MainMenu) Log("Corvane *WARNING* : Failed to create main menu in BuildMenus().\n");
  s.FileMenu = CreatePopup("Corvane *WARNING* : Failed to create System menu in BuildMenus().\n");
  if (s.MainMenu && s.FileMenu) {
    AppendMenuA(s.MainMenu, MF_POPUP, (UINT_PTR)s.FileMenu, "&File");
    FillFileMenu();
  }
  // Kept up to date but not on the bar: their commands come from keys.
  BuildDevicesMenu();
  BuildBufferingMenu();
  BuildModesMenu();
  s.IgnoreSizeMessages = 1;
  if (s.Window) {
    // A new menu has no check marks or grayed items; D3DFEUpdateMenus sets them.
    SetMenu(s.Window, s.MainMenu);
    DrawMenuBar(s.Window);
  }
  s.IgnoreSizeMessages = 0;
  return TRUE;
}

// ==== Check marks and grayed items ==========================================

static void Check(HMENU menu, UINT id, int on) {
  // Tolerates a menu that was not created. An id that the menu does not hold, such as that of a
  // hidden stencil format, is ignored by Windows.
  if (menu) CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}
static void Enable(HMENU menu, UINT id, int on) {
  if (menu) EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

static void UpdateBufferingMenu() {
  ShellState& s = gShell.S;
  HMENU menu = s.BufferingMenu;
  const DeviceRecord* d = SelectedDevice();
  Check(menu, D3DFE_CMD_VSYNC, s.VSync);
  // Enabled again each time, because GrayWhatDoesNotFit may have grayed it under earlier settings.
  Enable(menu, D3DFE_CMD_ZBUFFER, 1);
  Check(menu, D3DFE_CMD_ZBUFFER, s.ZBufferOn);
  for (DWORD f = 0; d && f < d->ZFormatCount; f++) {
    Enable(menu, D3DFE_CMD_ZFORMAT + f, s.ZBufferOn);
    Check(menu, D3DFE_CMD_ZFORMAT + f, s.ZBufferOn && (int)f == s.ZFormatIndex);
  }
  // Relies on the single, double and triple commands having consecutive ids. The choice applies to
  // full screen alone, so in a window all are unchecked and grayed.
  for (UINT id = D3DFE_CMD_SINGLE_BUFFER; id <= D3DFE_CMD_TRIPLE_BUFFER; id++) {
    Check(menu, id, 0);
    Enable(menu, id, s.FullScreen);
  }
  if (s.FullScreen && s.BufferingMode >= 1 && s.BufferingMode <= 3)
    Check(menu, D3DFE_CMD_SINGLE_BUFFER + s.BufferingMode - 1, 1);
  else if (s.FullScreen)
    Log("Corvane *WARNING* : Incorrect value for Buffering Mode\n");
  Check(menu, D3DFE_CMD_CLEAR, s.ClearOn);
}

// Bytes of a w x h surface at bits per pixel, unsigned 32-bit.
static DWORD SurfaceBytes(DWORD w, DWORD h, DWORD bits) { return w * h * bits / 8; }

// On a hardware device, grays what would not fit in video memory.
static void GrayWhatDoesNotFit() {
  ShellState& s = gShell.S;
  const DeviceRecord* d = SelectedDevice();
  const DriverRecord* r = D3DFEGetDriver(s.DriverIndex);
  const DisplayMode* current = SelectedMode();
  // Nothing is grayed for software devices, or when the memory check is switched off.
  if (!d || !r || !d->Hardware || (s.Flags & D3DFE_NO_MEMORY_CHECK)) return;
  DWORD w = s.WindowWidth, h = s.WindowHeight, depth = s.ScreenBpp, buffers = 1, memory = r->FreeVideoMemory;
  // A window needs one buffer of its own size from what is free now. Full screen needs
  // BufferingMode buffers of the mode's size and is held against the total.
  if (s.FullScreen && current) {
    w = current->Width, h = current->Height, depth = current->Bpp, buffers = s.BufferingMode;
    memory = r->TotalVideoMemory;
  }
  DWORD frame = SurfaceBytes(w, h, depth) * buffers;
  for (DWORD f = 0; f < d->ZFormatCount; f++) {
    if ((d->ZFormats[f].dwFlags & DDPF_STENCILBUFFER) && !(s.Flags & D3DFE_STENCIL_BUFFER)) continue;
    DWORD z = SurfaceBytes(w, h, d->ZFormats[f].dwZBufferBitDepth);
    // In one pool the frame buffers and the Z-buffer must fit together; with separate pools the
    // Z-buffer is measured alone against its own.
    int fits = r->SharedMemory ? z + frame <= memory : z <= r->FreeZBufferMemory;
    if (!fits) Enable(s.BufferingMenu, D3DFE_CMD_ZFORMAT + f, 0);
    // Format 0 has the smallest sort key. If even that does not fit, switching the Z-buffer on is
    // barred, but while it is on the item stays enabled so that it can be switched off.
    if (!fits && f == 0 && !s.ZBufferOn) Enable(s.BufferingMenu, D3DFE_CMD_ZBUFFER, 0);
  }
  DWORD zBits = ZBits(s.DriverIndex, s.DeviceIndex, s.ZFormatIndex);
  DWORD zNow = s.ZBufferOn ? SurfaceBytes(w, h, zBits) : 0;
  // Single buffering is left available. At 1024x768x32 a buffer takes 3145728 bytes and a 16-bit
  // Z-buffer 1572864: with 8388608 in total, double needs 7864320 and fits, triple needs 11010048
  // and is grayed.
  if (s.FullScreen && r->SharedMemory)
    for (DWORD n = 2; n <= 3; n++)
      if (SurfaceBytes(w, h, depth) * n + zNow > r->TotalVideoMemory)
        Enable(s.BufferingMenu, D3DFE_CMD_SINGLE_BUFFER + n - 1, 0);
  for (int i = 0; i < D3DFEGetModeCount(s.DriverIndex); i++) {
    DisplayMode& m = gShell.Modes[s.DriverIndex][i];
    // Each mode is judged with the present buffering and Z settings, so changing either can change
    // which modes are offered.
    DWORD frames = SurfaceBytes(m.Width, m.Height, m.Bpp) * s.BufferingMode;
    DWORD z = s.ZBufferOn ? SurfaceBytes(m.Width, m.Height, zBits) : 0;
    int fits = r->SharedMemory ? frames + z <= r->TotalVideoMemory
                               : frames <= r->TotalVideoMemory && z <= r->FreeZBufferMemory;
    if (fits) continue;
    // The table and the menu item change together, so that Usable agrees with what the menu shows.
    m.Usable = 0;
    Enable(s.ModesMenu, D3DFE_CMD_MODE + i, 0);
  }
}

void D3DFEUpdateMenus() {
  ShellState& s = gShell.S;
  const DeviceRecord* device = SelectedDevice();
  for (int i = 0; i < gShell.DriverCount; i++) Check(s.DevicesMenu, D3DFE_CMD_DRIVER + i, i == s.DriverIndex);
  for (int i = 0; i < D3DFEGetDeviceCount(s.DriverIndex); i++)
    Check(s.DevicesMenu, D3DFE_CMD_DEVICE + i, i == s.DeviceIndex);
  UpdateBufferingMenu();
  Check(s.ModesMenu, D3DFE_CMD_FULLSCREEN, s.FullScreen);
  for (int i = 0; i < D3DFEGetModeCount(s.DriverIndex); i++) {
    DisplayMode& m = gShell.Modes[s.DriverIndex][i];
    Check(s.ModesMenu, D3DFE_CMD_MODE + i, s.FullScreen && i == s.ModeIndex);
    // A mode is usable when the selected device can render at its depth. Without a device, or at a
    // depth that D3DFEDepthToFlag does not know, it is not.
    m.Usable = device && (device->Desc.dwDeviceRenderBitDepth & D3DFEDepthToFlag(m.Bpp)) ? 1 : 0;
    Enable(s.ModesMenu, D3DFE_CMD_MODE + i, m.Usable);
  }
  // Must stay last: it only takes away, and the loops above would enable its grayed items again.
  GrayWhatDoesNotFit();
}

void D3DFEBuildAccelerators() {
  ShellState& s = gShell.S;
  int count = 0;
  if (s.AcceleratorTable) {
    // With a null buffer the call copies nothing and returns the number of entries.
    int n = CopyAcceleratorTableA(s.AcceleratorTable, nullptr, 0);
    // Checked against the fixed array before anything is copied into it. If the sum is too large,
    // count stays 0 and the new table holds just the shell's seven keys.
    if (n + D3DFE_SHELL_ACCELERATORS > D3DFE_MAX_ACCELERATORS)
      Log("Corvane *WARNING* : Number of accelerators is too high : disabling user accelerators\n");
    else
      count = CopyAcceleratorTableA(s.AcceleratorTable, gShell.Accelerators, n);
  }
  memcpy(&gShell.Accelerators[count], kShellAccelerators, sizeof(kShellAccelerators));
  // The new table takes the place of the application's handle, and RunMessageLoop then translates
  // both sets of keys through it.
  s.AcceleratorTable = CreateAcceleratorTableA(gShell.Accelerators, count + D3DFE_SHELL_ACCELERATORS);
}

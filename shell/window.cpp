// Corvane window procedure: commands, resizing, minimising, desktop mode
// changes and menu loops.

#include "shell/shell_internal.h"

#include <cstdio>

// ==== Window procedure ======================================================

static void WriteStatusLine() {
  ShellState& s = gShell.S;
  const DisplayMode* mode = SelectedMode();
  DWORD w = s.WindowWidth, h = s.WindowHeight, bpp = s.ScreenBpp;
  if (s.FullScreen && mode) {
    w = mode->Width;
    h = mode->Height;
    bpp = mode->Bpp;
  }
  static const char* const kBuffering[] = {"", "SB", "DB", "TB"};
  // The mode indexes the table directly, 1 for "SB" to 3 for "TB", so the bound has to match its
  // four entries.
  const char* buffering = s.FullScreen && s.BufferingMode <= 3 ? kBuffering[s.BufferingMode] : "";
  Log("%ux%ux%u  %s  %s   %d fps\n", w, h, bpp, s.ZBufferOn ? "Z" : " ", buffering, (int)s.FramesPerSecond);
}

// The commands that change the selection; 0 for any other id.
static int OnRebuildCommand(int id) {
  ShellState& s = gShell.S;
  // Each branch changes a copy of the current selection, and Rebuild receives it whole. A choice
  // that is already active or not available returns 1 as well, so the command counts as handled
  // and nothing is rebuilt.
  Selection n = CurrentSelection();
  int stencil = (s.Flags & D3DFE_STENCIL_BUFFER) ? 1 : 0, modeMenu = 0;
  if (id >= D3DFE_CMD_DRIVER && id < D3DFE_CMD_DRIVER + D3DFE_MAX_DRIVERS) {
    n.Driver = id - D3DFE_CMD_DRIVER;
    if (n.Driver == s.DriverIndex || !D3DFEGetDriver(n.Driver)) return 1;
    // A Z format is an index into the list of one device, so it has to be chosen anew when the
    // driver or the device changes.
    n.ZFormat = s.ZFormatIndex = D3DFEChooseZBufferFormat(n.Driver, s.DeviceIndex, stencil);
  } else if (id >= D3DFE_CMD_DEVICE && id < D3DFE_CMD_DEVICE + D3DFE_MAX_DEVICES) {
    n.Device = id - D3DFE_CMD_DEVICE;
    if (n.Device == s.DeviceIndex || !D3DFEGetDevice(s.DriverIndex, n.Device)) return 1;
    n.ZFormat = s.ZFormatIndex = D3DFEChooseZBufferFormat(s.DriverIndex, n.Device, stencil);
  } else if (id == D3DFE_CMD_ZBUFFER) {
    if (s.Flags & (D3DFE_FIXED_ZBUFFER_ON | D3DFE_FIXED_ZBUFFER_OFF)) return 1;
    n.ZFormat = s.ZFormatIndex = D3DFEChooseZBufferFormat(s.DriverIndex, s.DeviceIndex, stencil);
    n.ZBuffer = !s.ZBufferOn;
  } else if (id >= D3DFE_CMD_ZFORMAT && id < D3DFE_CMD_ZFORMAT + D3DFE_MAX_ZFORMATS) {
    n.ZFormat = id - D3DFE_CMD_ZFORMAT;
    const DeviceRecord* d = SelectedDevice();
    // The cast makes a single comparison enough to reject an index past the device's own list,
    // which may be shorter than the menu's range of ids.
    if (n.ZFormat == s.ZFormatIndex || !d || (DWORD)n.ZFormat >= d->ZFormatCount) return 1;
  } else if (id >= D3DFE_CMD_SINGLE_BUFFER && id <= D3DFE_CMD_TRIPLE_BUFFER) {
    n.Buffering = (DWORD)(id - D3DFE_CMD_SINGLE_BUFFER + 1);
    if (n.Buffering == s.BufferingMode) return 1;
  } else if (id == D3DFE_CMD_FULLSCREEN) {
    // Toggles between window and full screen, except that FullScreenForced makes the answer full
    // screen every time.
    n.FullScreen = (!s.FullScreen || s.FullScreenForced) ? 1 : 0;
  } else if (id >= D3DFE_CMD_MODE && id < D3DFE_CMD_MODE + D3DFE_MAX_MODES) {
    n.Mode = id - D3DFE_CMD_MODE;
    // Unlike the driver and device branches, picking the mode already in use is not filtered out
    // here and still goes to Rebuild.
    if (!D3DFEGetMode(s.DriverIndex, n.Mode)) return 1;
    modeMenu = 1;
  } else {
    return 0;
  }
  Rebuild(n, modeMenu);
  return 1;
}

// Menu and accelerator commands; 0 for an id that is not the shell's.
static int OnCommand(WPARAM wParam) {
  ShellState& s = gShell.S;
  int id = LOWORD(wParam);
  if (id == D3DFE_CMD_EXIT) {
    s.NotReady = 1;
    D3DFEQuit();
  } else if (id == D3DFE_CMD_CAPTURE) {
    Log("Corvane : Screen capture occuring\n");
    D3DFEScreenCapture(s.CaptureDirectory);
  } else if (id == D3DFE_CMD_STATUS) {
    WriteStatusLine();
  } else if (id == D3DFE_CMD_VSYNC) {
    const DriverRecord* d = D3DFEGetDriver(s.DriverIndex);
    // Waiting for the vertical blank can be switched only on drivers that are able to flip without
    // it.
    if (d && (d->HalCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC)) {
      s.VSync = !s.VSync;
      D3DFEUpdateMenus();
    }
  } else if (id == D3DFE_CMD_CLEAR) {
    if (!(s.Flags & (D3DFE_FIXED_CLEAR_ON | D3DFE_FIXED_CLEAR_OFF))) {
      s.ClearOn = !s.ClearOn;
      D3DFEUpdateMenus();
    }
  } else {
    return OnRebuildCommand(id);
  }
  return 1;
}

// A window resize or a restore from minimised.
static void D3DFEHandleWM_SIZE(HWND window, WPARAM wParam, LPARAM lParam) {
  ShellState& s = gShell.S;
  // Minimising is just recorded and the device stays as it is; the decision to rebuild is made at
  // restore.
  if (wParam == SIZE_MINIMIZED) {
    s.Minimised = 1;
    return;
  }
  if (s.Minimised) {
    s.Minimised = 0;
    // A restored window keeps its device unless the desktop mode changed meanwhile, the shell is
    // full screen or the screen has 8 bits per pixel. The size in lParam is not used on this path.
    if (!(s.DisplayChanged || s.FullScreen || s.ScreenBpp == 8)) return;
  } else {
    if (s.FullScreen) return;
    s.WindowWidth = LOWORD(lParam);
    s.WindowHeight = HIWORD(lParam);
    RECT r;
    GetWindowRect(window, &r);
    // lParam carries the client area, while the frame size includes borders and caption, so that
    // is asked of the window.
    s.FrameWidth = r.right - r.left;
    s.FrameHeight = r.bottom - r.top;
    if (!s.DirectDraw) return;  // no device yet: the first build takes the new size
    s.RenderingActive = 0;
  }
  Selection n = CurrentSelection();
  // Checked before anything is released, so a selection that is refused here leaves the existing
  // device in place.
  if (!CheckSelection(n, 0)) return;
  D3DFEReleaseAll();
  // By now the old device is gone and there is nothing to go back to, so a failed build ends the
  // program.
  if (!BuildSelection(n)) {
    Log("Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in D3DFEHandleWM_SIZE().\n");
    ErrorBox("Failed to recreate Direct3D variables\n");
    gShell.Failed = 1;
    D3DFEQuit();
  }
}

// The desktop changed its mode: follow it, rebuilding in a window.
static void OnDisplayChange(WPARAM wParam, LPARAM lParam) {
  ShellState& s = gShell.S;
  // Mode changes in full screen are ignored unless the shell is minimised, when the desktop is
  // showing.
  if (s.FullScreen && !s.Minimised) return;
  // D3DFEHandleWM_SIZE reads this at restore to learn that a minimised window needs a rebuild.
  s.DisplayChanged = 1;
  s.ScreenWidth = LOWORD(lParam);
  s.ScreenHeight = HIWORD(lParam);
  s.ScreenBpp = (DWORD)wParam;
  Log("Corvane : Width=%u Height=%u BPP=%u\n", s.ScreenWidth, s.ScreenHeight, s.ScreenBpp);
  if (!s.FullScreen && s.ScreenBpp < 16) {
    s.NotReady = 1;
    s.RenderingActive = 0;
    char text[128];
    snprintf(text, sizeof(text), "This color depth (%u bpp) is not supported by any 3D device. Exiting program.\n",
             s.ScreenBpp);
    if (Ask(text, MB_ICONERROR)) D3DFEQuit();
    return;
  }
  if (s.Minimised) return;  // rebuilt at restore
  // Polls every two seconds while DirectDraw cannot be used, for instance while another program
  // holds exclusive mode. DDERR_WRONGMODE ends the wait, since waiting does not cure it: the
  // objects belong to the old mode and have to be rebuilt.
  for (HRESULT hr; s.DirectDraw && FAILED(hr = s.DirectDraw->TestCooperativeLevel()) && hr != DDERR_WRONGMODE;) {
    Log("Corvane : Waiting for cooperative level\n");
    Sleep(2000);
  }
  Log("Corvane : GDI Resolution has changed, recreating D3D\n");
  Rebuild(CurrentSelection(), 0);
}

// A full-screen menu loop on a driver that cannot show GDI over a single
// buffer leaves exclusive mode meanwhile.
static void SetMenuLoopCooperation(DWORD flags) {
  ShellState& s = gShell.S;
  const DriverRecord* d = D3DFEGetDriver(s.DriverIndex);
  if (!d || d->WindowedCapable || s.BufferingMode != 1 || !s.DirectDraw) return;
  // SetCooperativeLevel can send size and move messages to the window before it returns. With this
  // set, the window procedure drops WM_SIZE and WM_MOVE does not record a position.
  s.IgnoreSizeMessages = 1;
  if (FAILED(s.DirectDraw->SetCooperativeLevel(s.Window, flags)))
    Log("Corvane *WARNING* : SetCooperativeLevel() failed in D3DFEWindowProc()\n");
  s.IgnoreSizeMessages = 0;
}

// Cuts the longer side of a width x height window so that its surfaces of
// bits per pixel fit in memory (the height when both are equal).
static void CutToMemory(DWORD* width, DWORD* height, DWORD memory, DWORD bits) {
  // No bits means no such surface, hence no limit, and it also avoids a division by zero.
  // Otherwise 1024 by 768 at 16 bits needs 1572864 bytes; with 1048576 free, the width becomes
  // 1048576 * 8 / (768 * 16) = 682.
  if (!bits || memory >= *width * *height * bits / 8) return;
  if (*width > *height)
    *width = memory * 8 / (*height * bits);
  else
    *height = memory * 8 / (*width * bits);
}

// Rewrites the rectangle being dragged, keeping its top left corner. Sizes are converted with +1
// here and -1 at the end, which must stay paired: left 100, right 747 and 8 extra give a width of
// 640, and 100 + 8 + 640 - 1 is 747 again.
static void D3DFEConstrainSizing(RECT* r) {
  ShellState& s = gShell.S;
  s.WindowX = r->left;
  s.WindowY = r->top;
  DWORD width = ClampDimension((DWORD)(r->right - r->left - s.FrameExtraWidth + 1), s.MinWindowWidth, s.MaxWindowWidth);
  DWORD height =
      ClampDimension((DWORD)(r->bottom - r->top - s.FrameExtraHeight + 1), s.MinWindowHeight, s.MaxWindowHeight);
  const DriverRecord* d = D3DFEGetDriver(s.DriverIndex);
  DWORD zBits = ZBits(s.DriverIndex, s.DeviceIndex, s.ZFormatIndex);
  // With shared memory both surfaces come out of one pool, so their bits are added: 16 for Z and
  // 16 for colour make 32 per pixel. Otherwise each is cut against its own pool in turn, and the
  // result fits both.
  if (d && d->SharedMemory && s.ZBufferOn) {
    CutToMemory(&width, &height, d->FreeVideoMemory, zBits + s.ScreenBpp);
  } else if (d) {
    if (!d->SharedMemory && s.ZBufferOn) CutToMemory(&width, &height, d->FreeZBufferMemory, zBits);
    CutToMemory(&width, &height, d->FreeVideoMemory, s.ScreenBpp);
  }
  // The limits come after the memory cuts, so the minimum size wins over the memory estimate, and
  // the maximum, applied last, wins over the minimum.
  if (width < s.MinWindowWidth) width = s.MinWindowWidth;
  if (height < s.MinWindowHeight) height = s.MinWindowHeight;
  if (width > s.MaxWindowWidth) width = s.MaxWindowWidth;
  if (height > s.MaxWindowHeight) height = s.MaxWindowHeight;
  r->top = s.WindowY;
  r->right = r->left + s.FrameExtraWidth + (LONG)width - 1;
  r->bottom = s.WindowY + s.FrameExtraHeight + (LONG)height - 1;
}

// Messages that only matter while the device runs in a window or in a
// full-screen menu loop; 1 when handled.
static int OnWindowMessage(HWND window, UINT message, LPARAM lParam) {
  ShellState& s = gShell.S;
  switch (message) {
    case WM_MOVE:
      // Positions are kept only for a normal window; a minimised one reports a place that is of no
      // use for restoring it.
      if (!s.FullScreen && !s.Minimised && !s.IgnoreSizeMessages && !s.NotReady) {
        RECT r;
        GetWindowRect(window, &r);
        s.FrameX = r.left;
        s.FrameY = r.top;
      }
      return 0;
    case WM_ENTERMENULOOP:
      if (!s.FullScreen) return 0;
      SetMenuLoopCooperation(DDSCL_NORMAL);
      D3DFEPauseDisplay();
      // Frees the mouse for the menu. The clipping is not put back directly on leaving the loop,
      // but left pending through ClipCursorPending.
      ClipCursor(nullptr);
      D3DFEShowCursor(TRUE);
      return 1;
    case WM_EXITMENULOOP:
      if (!s.FullScreen) return 0;
      SetMenuLoopCooperation(DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
      s.ClipCursorPending = 1;
      D3DFEShowCursor(FALSE);
      return 1;
    case WM_SIZING:
      if (!lParam) return 0;
      if ((s.Flags & D3DFE_FIXED_WINDOW_SIZE) || s.FullScreen)
        GetWindowRect(window, (RECT*)lParam);
      else
        D3DFEConstrainSizing((RECT*)lParam);
      return 1;
    case WM_MOVING:
      // In full screen the move is undone the same way; in a window the rectangle stays untouched
      // and the move goes on.
      if (s.FullScreen && lParam) GetWindowRect(window, (RECT*)lParam);
      return 1;
  }
  return 0;
}

LRESULT D3DFEWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ShellState& s = gShell.S;
  // The application sees each message first, but its result is not used and cannot stop the
  // handling below.
  ApplicationWindowProc(window, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      if (window == s.Window) s.Window = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (s.IgnoreSizeMessages) return 0;
      s.NotReady = 1;
      D3DFEHandleWM_SIZE(window, wParam, lParam);
      // NotReady is held during the rebuild. If the window was destroyed in the meantime,
      // WM_DESTROY has cleared s.Window and the shell stays not ready.
      s.NotReady = s.Window ? 0 : 1;
      return 0;
    case WM_PAINT:
      if (s.NotReady) D3DFEPaintWindow(window);
      break;
    case WM_QUIT:
      Log("Corvane : Exiting...\n");
      break;
    case WM_ACTIVATEAPP:
      // Before rendering has started, activation must not mark the shell as ready.
      if (s.RenderingActive) s.NotReady = wParam ? 0 : 1;
      return 0;
    case WM_DISPLAYCHANGE:
      OnDisplayChange(wParam, lParam);
      break;
    case WM_COMMAND:
      if (OnCommand(wParam)) return 0;
      break;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of wParam internally, so they are masked off before
      // comparing. Minimised is set here already, ahead of the WM_SIZE that follows.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) s.Minimised = 1;
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        s.NotReady = 1;
        D3DFEQuit();
        return 0;
      }
      // Returning without the default handling keeps the screen saver and monitor power-down from
      // starting.
      if ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_MONITORPOWER) return 0;
      break;
    default:
      // Windows expects TRUE for a handled WM_SIZING or WM_MOVING, and 0 for the menu loop
      // messages.
      if (OnWindowMessage(window, message, lParam)) return message == WM_SIZING || message == WM_MOVING;
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

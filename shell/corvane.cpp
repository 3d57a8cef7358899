// Corvane: the shell state, and the helpers its parts share: diagnostics,
// message boxes, the cursor, the selection accessors and the shell values.

#include "shell/shell_internal.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ==== Module state ==========================================================

ShellInternals gShell;

// ==== Helpers ===============================================================

void Log(const char* format, ...) {
  // Text past 1023 characters is dropped: vsnprintf cuts it to fit and still writes the
  // terminator.
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  OutputDebugStringA(line);
}

void UpperCase(char* text) {
  for (; *text; text++) *text = (char)toupper((unsigned char)*text);
}

// Copies src into dst of capacity size; an over-long text is cut at a
// character boundary (never inside a multi-byte UTF-8 sequence).
int CopyLimited(char* dst, const char* src, size_t size) {
  size_t length = strlen(src);
  if (length < size) {
    memcpy(dst, src, length + 1);
    return 1;
  }
  // With size 4 and the bytes 61 62 C3 A9 64, cut starts at 3 on A9, a continuation byte, and
  // steps back to 2, so dst becomes "ab" and the split character is dropped whole. size must be at
  // least 1.
  size_t cut = size - 1;
  while (cut > 0 && ((unsigned char)src[cut] & 0xC0) == 0x80) cut--;
  memcpy(dst, src, cut);
  dst[cut] = 0;
  return 0;
}

// The minimum is applied last, so it wins if the limits cross: value 500 with minimum 400 and
// maximum 300 gives 400.
DWORD ClampDimension(DWORD value, DWORD minimum, DWORD maximum) {
  if (value > maximum) value = maximum;
  if (value < minimum) value = minimum;
  return value;
}

const DisplayMode* SelectedMode() { return D3DFEGetMode(gShell.S.DriverIndex, gShell.S.ModeIndex); }
const DeviceRecord* SelectedDevice() { return D3DFEGetDevice(gShell.S.DriverIndex, gShell.S.DeviceIndex); }

// Falls back to the window size when full screen is set but no mode is selected. The Z-buffer and
// the viewport both take their size from here, so they agree.
DWORD RenderWidth() { return gShell.S.FullScreen && SelectedMode() ? SelectedMode()->Width : gShell.S.WindowWidth; }
DWORD RenderHeight() { return gShell.S.FullScreen && SelectedMode() ? SelectedMode()->Height : gShell.S.WindowHeight; }

// Returns FALSE in every case so that a failing step can end with "return Fail(...)". A null box
// means log only, for callers that have already shown their own message.
BOOL Fail(const char* line, const char* box) {
  Log("%s", line);
  if (box) ErrorBox(box);
  return FALSE;
}

// The client rectangle in screen coordinates.
RECT ClientRectOnScreen() {
  RECT r;
  GetClientRect(gShell.S.Window, &r);
  POINT origin = {0, 0};
  ClientToScreen(gShell.S.Window, &origin);
  r.left += origin.x;
  r.right += origin.x;
  r.top += origin.y;
  r.bottom += origin.y;
  return r;
}

void SetWindowPosQuietly(HWND insertAfter, UINT flags) {
  // SetWindowPos delivers its size messages before it returns, so the flag covers exactly those
  // caused by this call.
  gShell.S.IgnoreSizeMessages = 1;
  SetWindowPos(gShell.S.Window, insertAfter, gShell.S.FrameX, gShell.S.FrameY, gShell.S.FrameWidth, gShell.S.FrameHeight, flags);
  gShell.S.IgnoreSizeMessages = 0;
}

void ClearDesc(DDSURFACEDESC2& desc) {
  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
}

DWORD ZBits(int driver, int device, int zFormat) {
  const DeviceRecord* d = D3DFEGetDevice(driver, device);
  return d && zFormat >= 0 && (DWORD)zFormat < d->ZFormatCount ? d->ZFormats[zFormat].dwZBufferBitDepth : 0;
}

// An OK/Cancel question; 1 for OK.
int Ask(const char* text, UINT icon) {
  return MessageBoxA(gShell.S.Window, text, gShell.S.Title, MB_OKCANCEL | icon) == IDOK;
}

// The cursor ends hidden, even if it was visible before the question.
int AskWithCursor(const char* text, UINT icon) {
  D3DFEShowCursor(TRUE);
  int ok = Ask(text, icon);
  D3DFEShowCursor(FALSE);
  return ok;
}

// ==== Messages and cursor ===================================================

static void ShowCursorForBox() { D3DFEShowCursor(TRUE); }

void ErrorBox(const char* text) {
  ShowCursorForBox();
  MessageBoxA(gShell.S.Window, text, gShell.S.Title, MB_OK | MB_ICONERROR);
}

void D3DFEShowCursor(BOOL show) {
  int wanted = show ? 1 : 0;
  // ShowCursor moves a counter up or down, so a repeated call would need as many opposite calls to
  // undo. CursorShown blocks repeats, which works only while cursor changes go through this
  // function.
  if (wanted == gShell.CursorShown) return;
  ShowCursor(wanted);
  gShell.CursorShown = wanted;
}

BOOL D3DFECheckOSVersion(DWORD major, DWORD minor, DWORD servicePack) {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return FALSE;
  // The first differing number decides: asking for 5.1 on a 6.0 system returns TRUE here, and the
  // service pack is never looked at.
  if (info.dwMajorVersion != major) return info.dwMajorVersion > major;
  if (info.dwMinorVersion != minor) return info.dwMinorVersion > minor;
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT || servicePack == 0) return TRUE;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Windows", 0, KEY_QUERY_VALUE, &key) != 0)
    return FALSE;
  DWORD value = 0, type = 0, size = sizeof(value);
  LONG result = RegQueryValueExA(key, "CSDVersion", nullptr, &type, (LPBYTE)&value, &size);
  RegCloseKey(key);
  // servicePack is compared with the raw low word of CSDVersion, where service pack 3 is stored as
  // 0x300.
  return result == 0 && type == REG_DWORD && (value & 0xFFFF) >= servicePack;
}

// Interface pointers are handed out without AddRef, so they hold only until D3DFEReleaseAll. The
// GUID value is likewise an address inside the device record, not a copy.
void D3DFEGetVariable(int number, UINT_PTR* out) {
  if (number < 1 || !out) return;
  const ShellState& s = gShell.S;
  switch (number) {
    case D3DFE_VAR_INSTANCE: *out = (UINT_PTR)s.Instance; break;
    case D3DFE_VAR_PREV_INSTANCE: *out = (UINT_PTR)s.PrevInstance; break;
    case D3DFE_VAR_WINDOW: *out = (UINT_PTR)s.Window; break;
    case D3DFE_VAR_FULLSCREEN: *out = s.FullScreen ? 1 : 0; break;
    case D3DFE_VAR_FRONT_BUFFER: *out = (UINT_PTR)s.FrontBuffer; break;
    case D3DFE_VAR_BACK_BUFFER: *out = (UINT_PTR)s.BackBuffer; break;
    case D3DFE_VAR_ZBUFFER: *out = (UINT_PTR)s.ZBuffer; break;
    case D3DFE_VAR_DEVICE_GUID: {
      const DeviceRecord* device = D3DFEGetDevice(s.DriverIndex, s.DeviceIndex);
      *out = device ? (UINT_PTR)&device->Desc.deviceGUID : 0;
      break;
    }
    case D3DFE_VAR_SCREEN_BPP: *out = s.ScreenBpp; break;
    case D3DFE_VAR_BUFFERING: *out = s.FullScreen ? s.BufferingMode : 2; break;
    case D3DFE_VAR_FRAMES_PER_SECOND: *out = s.FramesPerSecond; break;
    default: Log("Corvane *WARNING* : Invalid variable name.\n"); break;
  }
}

void D3DFEPlaceWindow() {
  ShellState& s = gShell.S;
  // The casts keep the difference signed: an 800-pixel screen and a 1000-pixel window give -100,
  // where DWORD arithmetic would wrap.
  LONG left = ((LONG)s.ScreenWidth - (LONG)s.WindowWidth) / 2;
  LONG top = ((LONG)s.ScreenHeight - (LONG)s.WindowHeight) / 2;
  if (top < 38) top = 38;
  RECT r = {left, top, left + (LONG)s.WindowWidth - 1, top + (LONG)s.WindowHeight - 1};
  AdjustWindowRect(&r, s.WindowStyle, TRUE);
  s.FrameX = r.left;
  s.FrameY = r.top;
  // The +1 undoes the -1 used when r was built, so a 640-pixel client gives 640 plus the borders,
  // and FrameExtraWidth is the borders alone.
  s.FrameWidth = r.right - r.left + 1;
  s.FrameHeight = r.bottom - r.top + 1;
  s.FrameExtraWidth = s.FrameWidth - (LONG)s.WindowWidth;
  s.FrameExtraHeight = s.FrameHeight - (LONG)s.WindowHeight;
}

const ShellState* D3DFEGetShellState() { return &gShell.S; }
DWORD D3DFEGetFrameCount() { return gShell.FrameCount; }

// SDL video start-up (real display or the headless virtual desktop), the
// SDL windows behind window handles, and which of them the graphics device
// draws for (the device itself is the backend's, platform/gpu).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gpu/gpu.h"
#include "platform/graphics_api.h"
#include "platform/win32_internal.h"
#include "platform/window_internal.h"

using svgfx::Gpu;

// ---------------------------------------------------------------------------
// State

static struct {
  // Set to -1 before any work in Platform_VideoInit and to 1 at its very end, so a failed start is
  // remembered and not tried again.
  int started;     // 0 not tried, 1 running, -1 failed
  int headless;
  int desktopW, desktopH, desktopBpp;
  SDL_Window* hiddenWindow; // layer-owned window for work that presents nothing
} V = {0, 0, 1024, 768, 32, nullptr};

// ---------------------------------------------------------------------------
// Helpers

static bool ValidDesktop(int w, int h, int bpp) {
  bool depth = bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
  return depth && w >= 64 && h >= 64 && w <= 16384 && h <= 16384;
}

// Parses "WxHxBPP"; a malformed value is reported and the default kept.
static void ReadVirtualDesktop() {
  V.desktopW = 1024;
  V.desktopH = 768;
  V.desktopBpp = 32;
  const char* s = getenv("SANDVALE_DESKTOP");
  if (!s || !*s) return;
  int w = 0, h = 0, bpp = 0;
  char extra = 0;
  // The trailing %c catches leftover text: "800x600x16" converts three values and passes, while
  // "800x600x16b" converts four and is refused.
  int n = sscanf(s, "%dx%dx%d%c", &w, &h, &bpp, &extra);
  if (n != 3 || !ValidDesktop(w, h, bpp)) {
    fprintf(stderr, "SANDVALE_DESKTOP=\"%s\" is not WIDTHxHEIGHTxBPP (BPP 8, 15, 16, 24 or 32); using 1024x768x32\n", s);
    return;
  }
  V.desktopW = w;
  V.desktopH = h;
  V.desktopBpp = bpp;
}

static int HeadlessRequest() {  // 1 headless, 0 real display, -1 automatic
  const char* s = getenv("SANDVALE_HEADLESS");
  // An empty variable counts as unset, so the choice stays automatic.
  if (!s || !*s) return -1;
  if (!strcmp(s, "1")) return 1;
  if (!strcmp(s, "0")) return 0;
  fprintf(stderr, "SANDVALE_HEADLESS=\"%s\" is neither 0 nor 1; choosing automatically\n", s);
  return -1;
}

// Tests that a display is named, without connecting to it; whether it can be opened shows in
// StartDriver.
static bool DisplayReachable() {
  const char* x = getenv("DISPLAY");
  const char* w = getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// X11 when only an X display is named (no Wayland probing), else SDL's choice.
static const char* RealDriver() {
  const char* x = getenv("DISPLAY");
  const char* w = getenv("WAYLAND_DISPLAY");
  return (x && *x && !(w && *w)) ? "x11" : nullptr;
}

static bool IsRealDriver() {
  const char* d = SDL_GetCurrentVideoDriver();
  return d && strcmp(d, "offscreen") != 0 && strcmp(d, "dummy") != 0;
}

static bool StartDriver(const char* driver) {
  // Ctrl+C must end the program, not turn into an event nobody asked for.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The hint outlasts a failed attempt, so each attempt writes it again; the offscreen retry must
  // not inherit "x11".
  SDL_SetHint(SDL_HINT_VIDEODRIVER, driver ? driver : "");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
  fprintf(stderr, "SDL video (%s) failed: %s\n", driver ? driver : "default", SDL_GetError());
  return false;
}

static void ReadRealDesktop() {
  SDL_DisplayMode mode;
  // On failure the initial 1024x768x32 stays in place.
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return;
  V.desktopW = mode.w;
  V.desktopH = mode.h;
  int bpp = SDL_BITSPERPIXEL(mode.format);
  // A 24-bit X visual stores its pixels in 32 bits.
  V.desktopBpp = bpp >= 24 ? 32 : bpp;
}

// An SDL window the graphics API can draw into.
static SDL_Window* CreateGpuWindow(const char* title, int x, int y, int w, int h, Uint32 flags) {
  // Both the hidden window and the program's windows are made here, so they get the same backend
  // preparation and flags.
  Gpu().PrepareWindow();
  return SDL_CreateWindow(title, x, y, w, h, Gpu().WindowFlags() | flags);
}

// ---------------------------------------------------------------------------
// Public functions

int Platform_VideoInit() {
  // Callers start video on demand. Later calls, and a nested call during start-up (started is -1
  // then), return without starting anything again.
  if (V.started) return V.started > 0;
  V.started = -1;
  if (!Platform_ChooseGraphicsApi(nullptr)) return 0;
  int request = HeadlessRequest();
  // With SANDVALE_HEADLESS unset and neither display variable named, request is -1 and the start
  // is headless; with "0" it goes for the real display regardless.
  bool headless = request == 1 || (request == -1 && !DisplayReachable());
  bool ok = false;
  if (!headless) {
    ok = StartDriver(RealDriver());
    if (ok && !IsRealDriver()) {  // SDL fell back to a driver without a display
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      fprintf(stderr, "SDL video: no display could be opened\n");
      ok = false;
    }
    // Only the automatic choice falls back to offscreen. An explicit "0" fails here, so the caller
    // learns that the display it asked for is missing.
    if (!ok && request == -1) headless = true;
  }
  if (headless) ok = StartDriver("offscreen");
  if (!ok) return 0;
  V.headless = headless;
  if (headless)
    ReadVirtualDesktop();
  else
    ReadRealDesktop();
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && strcmp(driver, "x11") == 0) Win32_WatchX11();
  V.started = 1;
  return 1;
}

int Platform_ChangeVirtualDesktop(int width, int height, int bitsPerPixel) {
  if (!Platform_IsHeadless() || !ValidDesktop(width, height, bitsPerPixel)) return 0;
  V.desktopW = width;
  V.desktopH = height;
  V.desktopBpp = bitsPerPixel;
  // The new mode is stored first, so a window procedure that asks Platform_DesktopMode on
  // WM_DISPLAYCHANGE gets the same numbers as the message.
  Win32_BroadcastDisplayChange(width, height, bitsPerPixel);
  return 1;
}

// Starts video if needed; a failed start also gives 0, so 0 does not prove that a real display is
// open.
int Platform_IsHeadless() { return Platform_VideoInit() && V.headless; }

void Platform_DesktopMode(int* width, int* height, int* bitsPerPixel) {
  // The result is ignored on purpose of the caller: after a failed start the initial 1024x768x32
  // is reported.
  Platform_VideoInit();
  if (width) *width = V.desktopW;
  if (height) *height = V.desktopH;
  if (bitsPerPixel) *bitsPerPixel = V.desktopBpp;
}

SDL_Window* Platform_SdlWindow(HWND hwnd) {
  Win32Window* w = Win32_Lookup(hwnd);
  return w ? w->sdl : nullptr;
}

int Platform_MakeGLCurrent(HWND hwnd) {
  SDL_Window* win = Platform_SdlWindow(hwnd);
  if (!win) {
    fprintf(stderr, "Platform_MakeGLCurrent: not a window\n");
    return 0;
  }
  return Gpu().BindWindow(win);
}

int Platform_MakeGLCurrentAnywhere() {
  // Binding without a window is tried first; when that fails, a hidden 16x16 window is made once
  // and kept for later calls.
  if (Gpu().BindWindow(nullptr)) return 1;
  if (!Platform_VideoInit()) return 0;
  if (!V.hiddenWindow) {
    V.hiddenWindow = CreateGpuWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
    if (!V.hiddenWindow) {
      fprintf(stderr, "Platform_MakeGLCurrentAnywhere: %s\n", SDL_GetError());
      return 0;
    }
  }
  return Gpu().BindWindow(V.hiddenWindow);
}

void Platform_SwapWindow(HWND hwnd, int vsync) {
  SDL_Window* win = Platform_SdlWindow(hwnd);
  // Presenting needs this window bound, so a failed bind ends the call before the timer is
  // touched.
  if (!win || !Platform_MakeGLCurrent(hwnd)) return;
  Platform_GpuTimerPresent();
  Gpu().Present(win, vsync ? 1 : 0);
}

void Platform_DrawableSize(HWND hwnd, int* width, int* height) {
  // Zeros are the answer unless the backend writes something else.
  int w = 0, h = 0;
  Gpu().DrawableSize(Platform_SdlWindow(hwnd), &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

int Platform_HasGLContext() { return Gpu().HasDevice(); }

// ---------------------------------------------------------------------------
// Window side

bool Win32_CreateSdlWindow(Win32Window* w) {
  if (!Platform_VideoInit()) return false;
  // Created hidden, whatever the style says; ShowWindow decides when it appears.
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (w->style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (!(w->style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
  // A client area may be empty, as when the frame takes up the whole rectangle, but the SDL window
  // is kept at least 1x1.
  int cw = w->clientW > 0 ? w->clientW : 1, ch = w->clientH > 0 ? w->clientH : 1;
  w->sdl = CreateGpuWindow(w->title.c_str(), w->rect.left, w->rect.top, cw, ch, flags);
  if (!w->sdl) {
    fprintf(stderr, "CreateWindow: %s\n", SDL_GetError());
    return false;
  }
  // Cached because SDL events name windows by this id, which Win32_LookupSdl compares.
  w->sdlId = SDL_GetWindowID(w->sdl);
  return true;
}

// DestroyWindow calls this before SDL_DestroyWindow, while the pointer is still valid for the
// backend.
void Win32_VideoForgetWindow(SDL_Window* sdl) {
  // Keep the device drawing on the layer's hidden window.
  if (Gpu().ForgetWindow(sdl) && Gpu().HasDevice()) Platform_MakeGLCurrentAnywhere();
}

void Win32_VideoPresent(HWND hwnd) {
  SDL_Window* win = Platform_SdlWindow(hwnd);
  Win32Window* w = Win32_Lookup(hwnd);
  // A window another program destroyed keeps its record until it closes, but must not be drawn
  // into.
  if (win && !(w && w->lost)) Gpu().Present(win, -1);
}

// SDL video start-up (real display or the headless virtual desktop), the
// SDL windows behind window handles and the one shared OpenGL context.
#include <SDL.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32_internal.h"
#include "platform/window_internal.h"

// ---------------------------------------------------------------------------
// State

static struct {
  int started;     // 0 not tried, 1 running, -1 failed
  int headless;
  int desktopW, desktopH, desktopBpp;
  SDL_GLContext context;
  SDL_Window* current;      // window the context is current on
  SDL_Window* hiddenWindow; // layer-owned window for context-only work
  int swapInterval;         // last interval set, -2 when unknown
} V = {0, 0, 1024, 768, 32, nullptr, nullptr, nullptr, -2};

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
  if (!s || !*s) return -1;
  if (!strcmp(s, "1")) return 1;
  if (!strcmp(s, "0")) return 0;
  fprintf(stderr, "SANDVALE_HEADLESS=\"%s\" is neither 0 nor 1; choosing automatically\n", s);
  return -1;
}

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
  SDL_SetHint(SDL_HINT_VIDEODRIVER, driver ? driver : "");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
  fprintf(stderr, "SDL video (%s) failed: %s\n", driver ? driver : "default", SDL_GetError());
  return false;
}

static void SetGLAttributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

static void ReadRealDesktop() {
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return;
  V.desktopW = mode.w;
  V.desktopH = mode.h;
  int bpp = SDL_BITSPERPIXEL(mode.format);
  // A 24-bit X visual stores its pixels in 32 bits.
  V.desktopBpp = bpp >= 24 ? 32 : bpp;
}

static bool CreateContextOn(SDL_Window* win) {
  V.context = SDL_GL_CreateContext(win);
  if (!V.context) {
    fprintf(stderr, "OpenGL 3.3 core context failed: %s\n", SDL_GetError());
    return false;
  }
  V.current = win;
  return true;
}

// ---------------------------------------------------------------------------
// Public functions

int Platform_VideoInit() {
  if (V.started) return V.started > 0;
  V.started = -1;
  int request = HeadlessRequest();
  bool headless = request == 1 || (request == -1 && !DisplayReachable());
  bool ok = false;
  if (!headless) {
    ok = StartDriver(RealDriver());
    if (ok && !IsRealDriver()) {  // SDL fell back to a driver without a display
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      fprintf(stderr, "SDL video: no display could be opened\n");
      ok = false;
    }
    if (!ok && request == -1) headless = true;
  }
  if (headless) ok = StartDriver("offscreen");
  if (!ok) return 0;
  V.headless = headless;
  SetGLAttributes();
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
  Win32_BroadcastDisplayChange(width, height, bitsPerPixel);
  return 1;
}

int Platform_IsHeadless() { return Platform_VideoInit() && V.headless; }

void Platform_DesktopMode(int* width, int* height, int* bitsPerPixel) {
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
  if (!V.context) return CreateContextOn(win) ? 1 : 0;
  if (V.current == win && SDL_GL_GetCurrentContext() == V.context) return 1;
  if (SDL_GL_MakeCurrent(win, V.context) != 0) {
    fprintf(stderr, "Platform_MakeGLCurrent: %s\n", SDL_GetError());
    return 0;
  }
  V.current = win;
  return 1;
}

int Platform_MakeGLCurrentAnywhere() {
  if (V.context && V.current && SDL_GL_GetCurrentContext() == V.context) return 1;
  if (!Platform_VideoInit()) return 0;
  if (!V.hiddenWindow) {
    V.hiddenWindow = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!V.hiddenWindow) {
      fprintf(stderr, "Platform_MakeGLCurrentAnywhere: %s\n", SDL_GetError());
      return 0;
    }
  }
  if (!V.context) return CreateContextOn(V.hiddenWindow) ? 1 : 0;
  if (SDL_GL_MakeCurrent(V.hiddenWindow, V.context) != 0) {
    fprintf(stderr, "Platform_MakeGLCurrentAnywhere: %s\n", SDL_GetError());
    return 0;
  }
  V.current = V.hiddenWindow;
  return 1;
}

void Platform_SwapWindow(HWND hwnd, int vsync) {
  SDL_Window* win = Platform_SdlWindow(hwnd);
  if (!win || !Platform_MakeGLCurrent(hwnd)) return;
  int interval = vsync ? 1 : 0;
  if (interval != V.swapInterval) {
    SDL_GL_SetSwapInterval(interval);  // may be refused; presenting goes on
    V.swapInterval = interval;
  }
  Platform_GpuTimerPresent();
  SDL_GL_SwapWindow(win);
}

void Platform_DrawableSize(HWND hwnd, int* width, int* height) {
  SDL_Window* win = Platform_SdlWindow(hwnd);
  int w = 0, h = 0;
  if (win) SDL_GL_GetDrawableSize(win, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

int Platform_HasGLContext() { return V.context != nullptr; }

// ---------------------------------------------------------------------------
// Window side

bool Win32_CreateSdlWindow(Win32Window* w) {
  if (!Platform_VideoInit()) return false;
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (w->style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (!(w->style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
  int cw = w->clientW > 0 ? w->clientW : 1, ch = w->clientH > 0 ? w->clientH : 1;
  w->sdl = SDL_CreateWindow(w->title.c_str(), w->rect.left, w->rect.top, cw, ch, flags);
  if (!w->sdl) {
    fprintf(stderr, "CreateWindow: %s\n", SDL_GetError());
    return false;
  }
  w->sdlId = SDL_GetWindowID(w->sdl);
  return true;
}

void Win32_VideoForgetWindow(SDL_Window* sdl) {
  if (!sdl || V.current != sdl) return;
  // Keep the context alive on the layer's hidden window.
  V.current = nullptr;
  if (V.context) Platform_MakeGLCurrentAnywhere();
}

void Win32_VideoPresent(HWND hwnd) {
  SDL_Window* win = Platform_SdlWindow(hwnd);
  Win32Window* w = Win32_Lookup(hwnd);
  if (win && !(w && w->lost)) SDL_GL_SwapWindow(win);
}

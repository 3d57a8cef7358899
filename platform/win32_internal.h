// Internal to platform/: the records behind window handles, shared by the
// window, message, GDI and video parts of the Win32-style layer.
#pragma once

#include <string>

#include "platform/win32.h"

struct SDL_Window;

struct Win32Window {
  unsigned magic;
  SDL_Window* sdl;
  unsigned sdlId;
  std::string className;
  WNDPROC proc;
  DWORD style;
  DWORD exStyle;
  RECT rect;        // window rectangle, screen coordinates
  int clientW;
  int clientH;
  bool visible;
  bool minimized;
  bool hidden;      // the layer's own hidden GL window
  bool destroying;
  bool needsPaint;
  bool unmapped;         // unmapped by another program: shown again, it is active again
  bool iconified;        // minimised as SDL saw it (by the window manager), until it is seen again
  bool lost;             // destroyed by another program: closed, never drawn into again
  bool fullscreen;       // covers the screen at clientW x clientH; no frame
  RECT windowedRect;     // where it goes back to
  uint64_t quietUntil;   // SDL geometry events are ours until then (ms)
  HMENU menu;
  std::string title;
  HICON icon;
  LONG_PTR userData;
  HWND parent;
};

// Window handle <-> record; null for a handle that is not a live window.
Win32Window* Win32_Lookup(HWND hwnd);
Win32Window* Win32_LookupSdl(unsigned sdlWindowId);
HWND Win32_Handle(Win32Window* w);

// On X11: windows destroyed by another program are closed as the user
// would close them, and the X errors their loss brings are not fatal.
void Win32_WatchX11(void);
// Creates the SDL window for a record (OpenGL capable), hidden or shown.
bool Win32_CreateSdlWindow(Win32Window* w);
// Called before an SDL window goes away, so the GL side lets go of it.
void Win32_VideoForgetWindow(SDL_Window* sdl);

// Posts WM_DISPLAYCHANGE (depth, width | height << 16) to every window.
void Win32_BroadcastDisplayChange(int width, int height, int bitsPerPixel);

// Presents the window's framebuffer without touching the swap interval.
void Win32_VideoPresent(HWND hwnd);

// Shows the window's icon on its SDL window.
void Win32_ApplyIcon(Win32Window* w);

// Reads a BMP image (with or without its 14-byte file header) into a DIB
// section; null with a line on standard error naming `what` when malformed.
HBITMAP Win32_LoadBmpFromMemory(const void* data, size_t size, const char* what);

// Empties the queue, the quit flag, the timers and the key state.
void Win32_ResetQueueForTests();

// Internal to platform/: what the graphics objects need from the window
// side of the layer. The window side owns SDL's video subsystem (with the
// headless choice) and every SDL window, and tells the graphics backend
// (platform/gpu) which window it draws for; the one device of the backend
// serves all windows.
#pragma once

#include "platform/types.h"

struct SDL_Window;

// The largest client width or height of a window: its back buffer and its
// GDI canvas are single GL textures. Window creation and resizing refuse more.
constexpr int kMaxClientSide = 16384;

// Starts SDL video once (headless when no display is reachable, or when
// asked for); returns 0 when no video driver at all can be started.
int Platform_VideoInit();
// 1 when running on the headless virtual desktop.
int Platform_IsHeadless();
// The desktop's size and depth (the virtual desktop's when headless).
void Platform_DesktopMode(int* width, int* height, int* bitsPerPixel);

// The SDL window behind a window handle, or null.
SDL_Window* Platform_SdlWindow(HWND hwnd);
// Binds the graphics device to the window's SDL window, creating the
// device on first use. Returns 0 on failure (with a line on standard error).
int Platform_MakeGLCurrent(HWND hwnd);
// Makes the device ready with no particular window (for work that does not
// present, such as uploads and render-to-texture); binds a hidden window
// for it when the API needs one and none is bound.
int Platform_MakeGLCurrentAnywhere();
// Presents the window's back buffer (ending the GPU timer's frame).
void Platform_SwapWindow(HWND hwnd, int vsync);
// Ends the GPU timer's frame and begins the next (gpu_timer.cpp).
void Platform_GpuTimerPresent();

// Size in pixels of the window's back buffer.
void Platform_DrawableSize(HWND hwnd, int* width, int* height);
// 1 once the graphics device exists.
int Platform_HasGLContext();

// A device context over caller-owned pixels (rows top to bottom), for a
// surface's GetDC; BitBlt converts between contexts by their masks.
// Released with DeleteDC.
HDC Platform_CreateSurfaceDC(void* bits, int width, int height, int pitch, int bitCount, DWORD rMask, DWORD gMask,
                             DWORD bMask, DWORD aMask);

// Full screen at width x height (the selected display mode), or back to the
// window's earlier place and size. The window's rectangles follow at once
// and no WM_SIZE / WM_MOVE is sent or posted for the change. On a real
// display the window covers the desktop (no mode switch): the drawable
// (Platform_DrawableSize) may then be larger than width x height, and the
// graphics side scales when it presents. Returns 0 on failure.
int Platform_SetWindowFullscreen(HWND hwnd, int fullscreen, int width, int height);

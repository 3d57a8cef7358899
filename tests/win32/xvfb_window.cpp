// A real window on an X server (run under xvfb-run): SDL input and window
// events arrive as window messages, and the GL context draws into it.
#include <gtest/gtest.h>
// After the test framework, whose names Xlib's macros (None, Bool) would hit.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <epoxy/gl.h>

#include <vector>

#include "platform/win32.h"
#include "platform/win32_internal.h"
#include "platform/window_internal.h"

namespace {

std::vector<MSG> g_seen;

int g_maxClientWidth = 100000;

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  MSG copy = {h, m, w, l, 0, {0, 0}, 0};
  g_seen.push_back(copy);
  if (m == WM_SIZING) {  // keep the client area at most g_maxClientWidth wide
    RECT* r = (RECT*)l;
    RECT frame = {0, 0, 0, 0};
    AdjustWindowRect(&frame, (DWORD)GetWindowLongA(h, GWL_STYLE), FALSE);
    int extra = frame.right - frame.left;
    if (r->right - r->left - extra > g_maxClientWidth) r->right = r->left + extra + g_maxClientWidth;
    return TRUE;
  }
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(h, m, w, l);
}

int Count(UINT message) {
  int n = 0;
  for (const MSG& m : g_seen) n += m.message == message;
  return n;
}

// Runs the shell's loop body for a while; returns 1 when WM_QUIT came.
bool Pump(HACCEL accel, HWND hwnd, int ms) {
  DWORD start = GetTickCount();
  MSG m;
  while (GetTickCount() - start < (DWORD)ms) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return true;
      if (accel && IsWindow(hwnd) && TranslateAcceleratorA(hwnd, accel, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    Sleep(5);
  }
  return false;
}

void PushKey(SDL_Window* win, SDL_Keycode key, Uint16 mod) {
  for (Uint32 type : {(Uint32)SDL_KEYDOWN, (Uint32)SDL_KEYUP}) {
    SDL_Event e = {};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(win);
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  }
}

TEST(XvfbWindow, RealWindowExchangesMessages) {
  ASSERT_TRUE(Platform_VideoInit());
  ASSERT_FALSE(Platform_IsHeadless()) << "expected the X server of xvfb-run";
  int dw, dh, dbpp;
  Platform_DesktopMode(&dw, &dh, &dbpp);
  EXPECT_EQ(dw, 1024);
  EXPECT_EQ(dh, 768);
  EXPECT_EQ(dbpp, 32);

  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "XvfbClass";
  ASSERT_TRUE(RegisterClassA(&wc));
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
  RECT r = {0, 0, 320, 240};
  AdjustWindowRect(&r, style, TRUE);
  HWND hwnd = CreateWindowExA(0, "XvfbClass", "Sandvale", style, 100, 100, r.right - r.left, r.bottom - r.top,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SDL_Window* win = Platform_SdlWindow(hwnd);
  ASSERT_NE(win, nullptr);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  EXPECT_GE(Count(WM_PAINT), 1);
  EXPECT_TRUE(IsWindowVisible(hwnd));

  Pump(nullptr, hwnd, 200);
  int lastActivation = -1;
  for (const MSG& m : g_seen)
    if (m.message == WM_ACTIVATEAPP) lastActivation = (int)m.wParam;
  EXPECT_EQ(lastActivation, TRUE);  // shown windows leave the program active
  EXPECT_EQ(GetActiveWindow(), hwnd);

  ACCEL keys[] = {{FVIRTKEY | FALT, VK_RETURN, 49809}, {FVIRTKEY, VK_ESCAPE, 19802}, {FVIRTKEY, VK_F12, 19803}};
  HACCEL accel = CreateAcceleratorTableA(keys, 3);
  g_seen.clear();
  PushKey(win, SDLK_F12, 0);
  PushKey(win, SDLK_RETURN, KMOD_LALT);
  PushKey(win, SDLK_q, KMOD_LSHIFT);
  EXPECT_FALSE(Pump(accel, hwnd, 200));
  std::vector<WORD> commands;
  for (const MSG& m : g_seen)
    if (m.message == WM_COMMAND) commands.push_back(LOWORD(m.wParam));
  EXPECT_EQ(commands, (std::vector<WORD>{19803, 49809}));
  bool sawQ = false;
  for (const MSG& m : g_seen) sawQ |= m.message == WM_CHAR && m.wParam == 'Q';
  EXPECT_TRUE(sawQ);
  EXPECT_GE(Count(WM_KEYUP), 2);
  EXPECT_GE(Count(WM_SYSKEYUP), 1);

  // Our own resize is reported once, synchronously; the X server's echo of
  // it does not repeat it.
  g_seen.clear();
  RECT outer;
  GetWindowRect(hwnd, &outer);
  SetWindowPos(hwnd, nullptr, outer.left, outer.top, outer.right - outer.left + 80, outer.bottom - outer.top + 40,
               SWP_NOZORDER | SWP_SHOWWINDOW);
  EXPECT_EQ(Count(WM_SIZE), 1);
  Pump(accel, hwnd, 300);
  EXPECT_EQ(Count(WM_SIZE), 1);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 280);

  // A resize from outside (as by the user) arrives as WM_SIZE.
  g_seen.clear();
  SDL_SetWindowSize(win, 360, 200);
  Pump(accel, hwnd, 400);
  ASSERT_GE(Count(WM_SIZE), 1);
  MSG last = {};
  for (const MSG& m : g_seen)
    if (m.message == WM_SIZE) last = m;
  EXPECT_EQ(LOWORD(last.lParam), 360);
  EXPECT_EQ(HIWORD(last.lParam), 200);
  EXPECT_GE(Count(WM_SIZING), 1);

  // WM_SIZING can hold the user back: a wider drag is cut to 380.
  g_seen.clear();
  g_maxClientWidth = 380;
  SDL_SetWindowSize(win, 500, 200);
  Pump(accel, hwnd, 400);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 380);
  int sdlW = 0, sdlH = 0;
  SDL_GetWindowSize(win, &sdlW, &sdlH);
  EXPECT_EQ(sdlW, 380);
  for (const MSG& m : g_seen) {
    if (m.message == WM_SIZE) {
      EXPECT_EQ(LOWORD(m.lParam), 380);
    }
  }
  g_maxClientWidth = 100000;
  SDL_SetWindowSize(win, 360, 200);
  Pump(accel, hwnd, 300);

  // The shared context draws into the window.
  ASSERT_TRUE(Platform_MakeGLCurrent(hwnd));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, 360, 200);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char px[4] = {};
  glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[1], 255);
  Platform_SwapWindow(hwnd, 0);

  // Full screen covers the desktop and back again, with no size messages.
  g_seen.clear();
  ASSERT_TRUE(Platform_SetWindowFullscreen(hwnd, 1, 640, 480));
  Pump(accel, hwnd, 300);
  int fw = 0, fh = 0;
  Platform_DrawableSize(hwnd, &fw, &fh);
  EXPECT_GE(fw, 640);
  EXPECT_GE(fh, 480);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 640);
  ASSERT_TRUE(Platform_SetWindowFullscreen(hwnd, 0, 0, 0));
  Pump(accel, hwnd, 300);
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 360);
  EXPECT_EQ(client.bottom, 200);
  EXPECT_EQ(Count(WM_SIZE), 0);
  Platform_DrawableSize(hwnd, &fw, &fh);
  EXPECT_EQ(fw, 360);

  // GDI text on the window, then closing it with the close button.
  HDC dc = GetDC(hwnd);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  SelectObject(dc, GetStockObject(NULL_PEN));
  Rectangle(dc, 0, 0, 361, 201);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  TextOutA(dc, 10, 10, "Paused", 6);
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);

  g_seen.clear();
  SDL_Event close = {};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(win);
  SDL_PushEvent(&close);
  EXPECT_TRUE(Pump(accel, hwnd, 1000));
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].message, (UINT)WM_SYSCOMMAND);
  EXPECT_EQ(g_seen[0].wParam, (WPARAM)SC_CLOSE);
  EXPECT_EQ(Count(WM_DESTROY), 1);
  EXPECT_FALSE(IsWindow(hwnd));
  DestroyAcceleratorTable(accel);
}

int LastActivation(void) {
  int last = -1;
  for (const MSG& m : g_seen)
    if (m.message == WM_ACTIVATEAPP) last = (int)m.wParam;
  return last;
}

void PushWindowEvent(SDL_Window* win, Uint8 event) {
  SDL_Event e = {};
  e.type = SDL_WINDOWEVENT;
  e.window.event = event;
  e.window.windowID = SDL_GetWindowID(win);
  SDL_PushEvent(&e);
}

// Another program (a window manager, xdotool) acting on the window through
// its own connection to the X server: drawing resumes whenever the window
// can be seen again, and a window destroyed from outside closes.
TEST(XvfbWindow, WindowsChangedByAnotherProgram) {
  ASSERT_TRUE(Platform_VideoInit());
  WNDCLASSA wc = {};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "XvfbOutside";
  ASSERT_TRUE(RegisterClassA(&wc));
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  HWND hwnd = CreateWindowExA(0, "XvfbOutside", "Sandvale", style, 50, 50, 200, 150, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(hwnd, nullptr);
  SDL_Window* win = Platform_SdlWindow(hwnd);
  ASSERT_NE(win, nullptr);
  ShowWindow(hwnd, SW_SHOWNORMAL);
  ASSERT_TRUE(Platform_MakeGLCurrent(hwnd));
  Pump(nullptr, hwnd, 200);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(win, &info));
  const Window xid = info.info.x11.window;
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);

  // Unmapped and mapped again: active again, whoever has the X focus.
  XSetInputFocus(other, xid, RevertToNone, CurrentTime);
  XSync(other, False);
  Pump(nullptr, hwnd, 200);
  g_seen.clear();
  XUnmapWindow(other, xid);
  XSync(other, False);
  Pump(nullptr, hwnd, 300);
  EXPECT_EQ(FALSE, LastActivation()) << "the unmapped window lost the focus";
  XMapWindow(other, xid);
  XSync(other, False);
  Pump(nullptr, hwnd, 300);
  EXPECT_EQ(TRUE, LastActivation());

  // The focus moving to the layer's own hidden window stays with the program.
  SDL_Window* helper = nullptr;
  for (Uint32 id = 1; id < 64 && !helper; id++) {
    SDL_Window* candidate = SDL_GetWindowFromID(id);
    if (candidate && candidate != win && (SDL_GetWindowFlags(candidate) & SDL_WINDOW_HIDDEN)) helper = candidate;
  }
  ASSERT_NE(helper, nullptr);
  g_seen.clear();
  PushWindowEvent(win, SDL_WINDOWEVENT_FOCUS_LOST);
  PushWindowEvent(helper, SDL_WINDOWEVENT_FOCUS_GAINED);
  Pump(nullptr, hwnd, 100);
  EXPECT_EQ(TRUE, LastActivation());

  // Minimised and restored before the minimise was carried out: restored.
  g_seen.clear();
  PushWindowEvent(win, SDL_WINDOWEVENT_MINIMIZED);
  PushWindowEvent(win, SDL_WINDOWEVENT_RESTORED);
  Pump(nullptr, hwnd, 200);
  EXPECT_FALSE(IsIconic(hwnd));

  // Destroyed: a close, and the requests already on their way to the dead
  // window end nothing (Xlib's own handler would end the program).
  g_seen.clear();
  XDestroyWindow(other, xid);
  XSync(other, False);
  SDL_SetWindowTitle(win, "gone");  // a request about the window that no longer exists
  Win32_VideoPresent(hwnd);
  EXPECT_TRUE(Pump(nullptr, hwnd, 1000));
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].message, (UINT)WM_SYSCOMMAND);
  EXPECT_EQ(g_seen[0].wParam, (WPARAM)SC_CLOSE);
  EXPECT_EQ(Count(WM_DESTROY), 1);
  EXPECT_FALSE(IsWindow(hwnd));
  XCloseDisplay(other);
}

}  // namespace

// Window classes, windows and the message queue fed from SDL events, with
// timers, key state and accelerators (key translation: win32_keys.cpp).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/win32_internal.h"
#include "platform/win32_keys.h"
#include "platform/window_internal.h"

// ---------------------------------------------------------------------------
// Constants

static const unsigned kWindowMagic = 0x574e4457u;
// The frame is computed, not asked of the window manager. With a caption and a thick frame the top
// inset is 4 + 19 = 23 and the others are 4, so a 640x480 window has a 632x453 client area.
static const int kCaptionHeight = 19;
static const int kThickFrame = 4;
static const int kDialogFrame = 3;
// Shortest time between two looks at the real desktop's mode in PollDisplayMode.
static const int kDisplayPollMs = 500;

// ---------------------------------------------------------------------------
// Types

struct WindowClass {
  UINT style;
  // Copied into each window at creation, so windows outlive the class and can replace their own
  // procedure without changing it.
  WNDPROC proc;
  HINSTANCE instance;
  HICON icon;
  HCURSOR cursor;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  TIMERPROC proc;
  // On the NowMs clock. A timer is ready once due <= now, and TakeTimer moves it on when the
  // message is removed.
  uint64_t due;
};

struct AccelTable {
  std::vector<ACCEL> entries;
};

// ---------------------------------------------------------------------------
// State

static struct {
  std::map<std::string, WindowClass> classes;  // lower-case class name
  // The handle is the key. Records are held by pointer, so a Win32Window* stays good while other
  // windows come and go, until DestroyWindow erases its own entry.
  std::map<uintptr_t, std::unique_ptr<Win32Window>> windows;
  // Goes up by 4 per window and never back, so a stale handle does not come to mean a newer
  // window.
  uintptr_t nextWindow = 0x10000;
  std::deque<MSG> queue;
  // Kept apart from the queue: quitting is reported after the posted messages that match, and it
  // survives the removal of a window's messages.
  bool quitPending = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 1;
  std::map<uintptr_t, AccelTable> accels;
  uintptr_t nextAccel = 0x20000;
  // State as of the key messages the program has removed, not of the keyboard at this moment; see
  // TrackKeyState.
  BYTE keyDown[256] = {};
  bool appActive = false;
  // Kept when the program loses activation, so GetFocus still names it while GetActiveWindow gives
  // null.
  HWND focus = nullptr;
  uint64_t lastDisplayPoll = 0;
  // A zero width means that no mode has been read yet.
  int displayW = 0, displayH = 0, displayBpp = 0;
} Q;

// ---------------------------------------------------------------------------
// Helpers: time, lookup, frames

static uint64_t NowMs() {
  using namespace std::chrono;
  // Time counts from the first call, so the clock starts near 0 and due times are small numbers.
  static const steady_clock::time_point start = steady_clock::now();
  return (uint64_t)duration_cast<milliseconds>(steady_clock::now() - start).count();
}

static std::string Lower(const char* s) {
  std::string r = s ? s : "";
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 may
  // be.
  for (char& c : r) c = (char)tolower((unsigned char)c);
  return r;
}

// The pointer is good until the window is destroyed. Any SendMessageA may run a procedure that
// destroys it, so code that goes on afterwards looks the handle up again.
Win32Window* Win32_Lookup(HWND hwnd) {
  auto it = Q.windows.find((uintptr_t)hwnd);
  if (it == Q.windows.end() || it->second->magic != kWindowMagic) return nullptr;
  return it->second.get();
}

Win32Window* Win32_LookupSdl(unsigned sdlWindowId) {
  for (auto& kv : Q.windows)
    if (kv.second->sdl && kv.second->sdlId == sdlWindowId) return kv.second.get();
  return nullptr;
}

// Searches by record address; a record that is not in the map, such as one still under
// construction, gives null.
HWND Win32_Handle(Win32Window* w) {
  for (auto& kv : Q.windows)
    if (kv.second.get() == w) return (HWND)kv.first;
  return nullptr;
}

static void FrameInsets(DWORD style, RECT* f) {
  int border = 0;
  if (style & WS_THICKFRAME)
    border = kThickFrame;
  else if (style & WS_DLGFRAME)
    border = kDialogFrame;
  else if (style & WS_BORDER)
    border = 1;
  f->left = f->right = f->bottom = border;
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, and both must be set for a caption.
  // WS_BORDER alone gives insets of 1 on all sides.
  f->top = border + ((style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0);
}

// A full-screen window has no frame.
static void WindowInsets(const Win32Window* w, RECT* f) {
  if (w->fullscreen)
    *f = RECT{0, 0, 0, 0};
  else
    FrameInsets(w->style, f);
}

// Screen position of the client area's corner. SDL places and reports windows by this point, while
// w->rect is the outer rectangle, so conversions between the two go through here.
static POINT ClientOrigin(const Win32Window* w) {
  RECT f;
  WindowInsets(w, &f);
  return POINT{w->rect.left + f.left, w->rect.top + f.top};
}

static void SetClientFromRect(Win32Window* w) {
  RECT f;
  WindowInsets(w, &f);
  // Clamped, since a rectangle smaller than its frame would give a negative size: a width of 5
  // with two borders of 4 becomes 0, not -3.
  w->clientW = std::max<LONG>(0, w->rect.right - w->rect.left - f.left - f.right);
  w->clientH = std::max<LONG>(0, w->rect.bottom - w->rect.top - f.top - f.bottom);
}

// The reverse of SetClientFromRect. A 320x200 client at (100, 100) with a caption and thick frame
// gives the rectangle 96, 77, 424, 304.
static void SetRectFromClient(Win32Window* w, int clientX, int clientY) {
  RECT f;
  WindowInsets(w, &f);
  w->rect.left = clientX - f.left;
  w->rect.top = clientY - f.top;
  w->rect.right = clientX + w->clientW + f.right;
  w->rect.bottom = clientY + w->clientH + f.bottom;
}

// Cut to 32 bits, so message times wrap after about 49.7 days; timers use the full 64-bit clock.
static DWORD MessageTime() { return (DWORD)NowMs(); }

static void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD mods, bool front = false) {
  MSG m = {};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = MessageTime();
  // The modifiers held at the key press travel with the message, where TrackKeyState,
  // TranslateMessage and AccelMatches read them; by the time it is fetched the keyboard may have
  // changed.
  m.lPrivate = mods;
  if (front)
    Q.queue.push_front(m);
  else
    Q.queue.push_back(m);
}

static LPARAM SizeParam(int w, int h) { return MAKELPARAM(w, h); }

// ---------------------------------------------------------------------------
// Helpers: keys

static void TrackKeyState(const MSG& m) {
  // PeekMessageA calls this when it removes a message, so GetKeyState follows the input the
  // program has read and not what is still queued.
  bool isKey = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP ||
               m.message == WM_SYSKEYUP;
  if (!isKey) return;
  bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  Q.keyDown[m.wParam & 0xff] = down ? 1 : 0;
  // The three modifiers are worked out afresh from each key message. If the release of Shift went
  // elsewhere, the next key message without the Shift flag clears it.
  Q.keyDown[VK_SHIFT] = (m.lPrivate & MSGMOD_SHIFT) || (m.wParam == VK_SHIFT && down);
  Q.keyDown[VK_CONTROL] = (m.lPrivate & MSGMOD_CONTROL) || (m.wParam == VK_CONTROL && down);
  Q.keyDown[VK_MENU] = (m.lPrivate & MSGMOD_ALT) || (m.wParam == VK_MENU && down) ||
                       (m.lParam & KF_ALTDOWN_BIT);
}

// ---------------------------------------------------------------------------
// Helpers: SDL events to messages

static void SetAppActive(bool active, HWND hwnd, bool send) {
  // Repeated reports end here: a restored event followed by a focus event gives one pair of
  // messages. If the state is already active, hwnd is ignored and the focus stays put.
  if (Q.appActive == active) return;
  Q.appActive = active;
  // Losing activation leaves the focus alone, so MainWindow can return to the same window later.
  if (active) Q.focus = hwnd;
  // API calls such as ShowWindow send, so the procedure has run before they return; SDL events
  // post, so it runs from the message loop.
  if (send) {
    SendMessageA(hwnd, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
    SendMessageA(hwnd, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
  } else {
    Post(hwnd, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0, 0);
    Post(hwnd, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0, 0);
  }
}

// The user resized the window: the window procedure may change the new
// outer rectangle in WM_SIZING (as when a drag is constrained) before the
// size takes effect and WM_SIZE is posted.
static void OnUserResize(Win32Window* w, HWND h, int clientW, int clientH) {
  // Taken before WM_SIZING and reused below: the client corner stays where it is, whatever the
  // procedure does to the rectangle's left and top.
  POINT o = ClientOrigin(w);
  RECT f;
  WindowInsets(w, &f);
  RECT proposed = {o.x - f.left, o.y - f.top, o.x + clientW + f.right, o.y + clientH + f.bottom};
  // Sent, not posted, because lParam points to a local that must still exist while the procedure
  // edits it.
  SendMessageA(h, WM_SIZING, WMSZ_BOTTOMRIGHT, (LPARAM)&proposed);
  // The procedure may have destroyed the window.
  if (!(w = Win32_Lookup(h))) return;
  // Only the size of the edited rectangle is used, and it is kept at 1 or more.
  int width = std::max<LONG>(1, proposed.right - proposed.left - f.left - f.right);
  int height = std::max<LONG>(1, proposed.bottom - proposed.top - f.top - f.bottom);
  // Stored before SDL is told. If the user drags to 500x400 and the procedure makes it 500x375,
  // the event SDL then reports carries 500x375, matches the stored size and is ignored.
  w->clientW = width;
  w->clientH = height;
  SetRectFromClient(w, o.x, o.y);
  if (width != clientW || height != clientH) SDL_SetWindowSize(w->sdl, width, height);  // its echo is deduplicated
  w->needsPaint = true;
  bool max = (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_MAXIMIZED) != 0;
  Post(h, WM_SIZE, max ? SIZE_MAXIMIZED : SIZE_RESTORED, SizeParam(width, height), 0);
}

// A minimise the loop has not carried out yet.
static bool MinimisePending(HWND h) {
  // The low four bits of a WM_SYSCOMMAND wParam are not part of the command, hence the mask.
  for (const MSG& m : Q.queue)
    if (m.hwnd == h && m.message == WM_SYSCOMMAND && (m.wParam & 0xFFF0) == SC_MINIMIZE) return true;
  return false;
}

// A window the window manager minimised is on the screen again (restored,
// mapped or exposed, whichever of these SDL reports): it is restored, so
// that drawing resumes whenever it can be seen. SDL's events may come
// before the minimise they follow is carried out, so a minimise still in
// the queue counts, and the window's state is read from SDL.
static void OnVisibleAgain(Win32Window* w, HWND h) {
  Uint32 flags = SDL_GetWindowFlags(w->sdl);
  // SDL may still call the window minimised or hidden when an older event is read; iconified then
  // stays set for a later event to settle.
  if (!w->iconified || !(flags & SDL_WINDOW_SHOWN) || (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))) return;
  // Cleared first, so that restored, shown and exposed events for one return to the screen post a
  // single SC_RESTORE.
  w->iconified = false;
  if (w->minimized || MinimisePending(h)) Post(h, WM_SYSCOMMAND, SC_RESTORE, 0, 0);
}

// The first window of the program that is not the layer's hidden one.
static HWND MainWindow(void) {
  // The focused window is preferred; otherwise the map's order picks the visible window with the
  // lowest handle, which is the oldest.
  if (Q.focus && Win32_Lookup(Q.focus)) return Q.focus;
  for (auto& kv : Q.windows)
    if (!kv.second->hidden && kv.second->visible) return (HWND)kv.first;
  return nullptr;
}

static void OnWindowEvent(const SDL_WindowEvent& e) {
  Win32Window* w = Win32_LookupSdl(e.windowID);
  // A lost window has its close queued by LoseWindow already, and later events about it mean
  // nothing.
  if (w && w->lost) return;
  if (!w || w->hidden) {
    // The focus moving to one of the layer's own hidden windows (the GL
    // context's) stays with the program, as it would among its windows.
    HWND main = MainWindow();
    if (e.event == SDL_WINDOWEVENT_FOCUS_GAINED && main) SetAppActive(true, main, false);
    // Other events of unknown or hidden windows are dropped; they are not the program's business.
    return;
  }
  HWND h = Win32_Handle(w);
  bool geometry = e.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.event == SDL_WINDOWEVENT_MOVED;
  // Full-screen changes belong to the graphics side, which knows the mode;
  // their echoes (and those of our own changes) are not user resizes.
  bool sdlFullscreen = (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_FULLSCREEN) != 0;
  // quietUntil is set one second ahead by Platform_SetWindowFullscreen, as the window system may
  // report the resulting moves and sizes late.
  if (geometry && (w->fullscreen || sdlFullscreen || NowMs() < w->quietUntil)) return;
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      // Posted as a command, so the program can refuse. Left to the defaults, it goes through
      // DefSysCommand to WM_CLOSE and then to DestroyWindow.
      Post(h, WM_SYSCOMMAND, SC_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      w->iconified = true;
      // ShowWindow sets minimized before it asks SDL to minimise, so the event caused by the
      // program's own call posts nothing.
      if (!w->minimized) Post(h, WM_SYSCOMMAND, SC_MINIMIZE, 0, 0);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      OnVisibleAgain(w, h);
      SetAppActive(true, h, false);  // as a restored window is activated
      break;
    case SDL_WINDOWEVENT_HIDDEN:
      // SW_HIDE has cleared visible by the time its event is read here, so a window still marked
      // visible was taken off the screen by someone else.
      if (w->visible) w->unmapped = true;  // not our own hiding
      break;
    case SDL_WINDOWEVENT_SHOWN:
      OnVisibleAgain(w, h);
      // Must be tested before the flag is cleared on the next line: only a window that came back
      // after an outside unmapping is activated.
      if (w->unmapped) SetAppActive(true, h, false);
      w->unmapped = false;
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      // A size equal to the stored one is the echo of a change made through this code. While
      // minimised the old client size is kept for the restore.
      if (!w->minimized && (e.data1 != w->clientW || e.data2 != w->clientH)) OnUserResize(w, h, e.data1, e.data2);
      break;
    case SDL_WINDOWEVENT_MOVED: {
      POINT o = ClientOrigin(w);
      // SDL gives the client corner, so it is compared with the client origin and not with
      // w->rect.
      if (!w->minimized && (e.data1 != o.x || e.data2 != o.y)) {
        SetRectFromClient(w, e.data1, e.data2);
        Post(h, WM_MOVE, 0, MAKELPARAM(e.data1, e.data2), 0);
      }
      break;
    }
    case SDL_WINDOWEVENT_EXPOSED:
      w->needsPaint = true;
      OnVisibleAgain(w, h);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      SetAppActive(true, h, false);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      SetAppActive(false, h, false);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Helpers: X11

static XErrorHandler gPreviousXErrorHandler = nullptr;
// X windows of ours that another program destroyed; errors about them may
// come after their records are gone.
static std::vector<unsigned long> gLostXWindows;

static Win32Window* LookupX11(unsigned long xid) {
  for (auto& kv : Q.windows) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo requires the caller's SDL version in the structure and fails without it.
    SDL_VERSION(&info.version);
    if (kv.second->sdl && SDL_GetWindowWMInfo(kv.second->sdl, &info) && info.subsystem == SDL_SYSWM_X11 &&
        info.info.x11.window == xid)
      return kv.second.get();
  }
  return nullptr;
}

// Another program destroyed the window: it closes as if the user had
// closed it, and nothing is drawn into it any more.
static void LoseWindow(Win32Window* w, unsigned long xid) {
  // One loss can be reported both by DestroyNotify and by an X error; the flag lets the first
  // report queue the close and ignores the second.
  if (w->lost) return;
  w->lost = true;
  gLostXWindows.push_back(xid);
  Post(Win32_Handle(w), WM_SYSCOMMAND, SC_CLOSE, 0, 0);
}

// Requests already on their way when a window was destroyed fail with
// BadWindow, BadDrawable or GLX's own error; for our own windows that is
// no reason to end the program as Xlib's default handler would, but a sign
// that the window is gone. Other errors go on to the handler that was
// there before.
static int OnXError(Display* display, XErrorEvent* e) {
  // GLX reports a lost drawable with an error of its own, for a request of
  // the extension (major opcodes from 128 on).
  if (e->error_code == BadWindow || e->error_code == BadDrawable || e->request_code >= 128) {
    // Checked before the live windows, because the record may be erased by now while late errors
    // still name its X window.
    if (std::find(gLostXWindows.begin(), gLostXWindows.end(), e->resourceid) != gLostXWindows.end()) return 0;
    if (Win32Window* w = LookupX11(e->resourceid)) {
      // A window inside DestroyWindow is going by our own hand, so its errors are swallowed
      // without queueing a close.
      if (!w->destroying) LoseWindow(w, e->resourceid);
      return 0;
    }
  }
  return gPreviousXErrorHandler ? gPreviousXErrorHandler(display, e) : 0;
}

static void OnSystemEvent(const SDL_SysWMEvent& e) {
  // The cheap tests come first: SDL_SYSWMEVENT delivers X events of many kinds, and only
  // DestroyNotify matters here.
  if (!e.msg || e.msg->subsystem != SDL_SYSWM_X11 || e.msg->msg.x11.event.type != DestroyNotify) return;
  unsigned long xid = e.msg->msg.x11.event.xdestroywindow.window;
  Win32Window* w = LookupX11(xid);
  if (w && !w->destroying) LoseWindow(w, xid);
}

// Called once the x11 driver runs. It turns on SDL's raw system events for OnSystemEvent, which
// are off by default, and installs OnXError.
void Win32_WatchX11(void) {
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  XErrorHandler previous = XSetErrorHandler(OnXError);
  // If this runs twice, the previous handler is OnXError itself; storing it would make the handler
  // call itself without end.
  if (previous != OnXError) gPreviousXErrorHandler = previous;
}

static void OnKeyEvent(const SDL_KeyboardEvent& e) {
  Win32Window* w = Win32_LookupSdl(e.windowID);
  // Keys for a window that is not known go to the focused one; with no focus either, they are
  // dropped below.
  HWND h = w ? Win32_Handle(w) : Q.focus;
  int vk = Win32_VirtualKey(e.keysym.sym);
  if (!vk || !h) return;
  DWORD mods = Win32_ModsFromSdl(e.keysym.mod);
  bool down = e.type == SDL_KEYDOWN;
  bool alt = (mods & MSGMOD_ALT) != 0;
  // Win32 layout: repeat count 1 in the low word, scan code from bit 16, bit 30 for "was down
  // before", bit 31 for a release. SDL's scan code for A is 4, so a first press gives 0x00040001
  // and its release 0xC0040001.
  LPARAM lp = 1 | ((LPARAM)(e.keysym.scancode & 0xff) << 16);
  if (alt) lp |= KF_ALTDOWN_BIT;
  if (e.repeat || !down) lp |= (LPARAM)1 << 30;
  if (!down) lp |= (LPARAM)1u << 31;
  // F10 counts as a system key even without Alt, as Windows has it.
  bool sys = alt || vk == VK_F10;
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  Post(h, msg, (WPARAM)vk, lp, mods);
}

// Reads the buttons and modifiers SDL holds when the event is translated, in the MK_ form that
// mouse messages carry in wParam.
static WPARAM MouseKeys() {
  Uint32 b = SDL_GetMouseState(nullptr, nullptr);
  SDL_Keymod mod = SDL_GetModState();
  WPARAM k = 0;
  if (b & SDL_BUTTON_LMASK) k |= MK_LBUTTON;
  if (b & SDL_BUTTON_RMASK) k |= MK_RBUTTON;
  if (b & SDL_BUTTON_MMASK) k |= MK_MBUTTON;
  if (mod & KMOD_SHIFT) k |= MK_SHIFT;
  if (mod & KMOD_CTRL) k |= MK_CONTROL;
  return k;
}

static void OnMouseEvent(const SDL_Event& e) {
  Win32Window* w = nullptr;
  if (e.type == SDL_MOUSEMOTION) {
    w = Win32_LookupSdl(e.motion.windowID);
    if (w && !w->hidden) Post(Win32_Handle(w), WM_MOUSEMOVE, MouseKeys(), MAKELPARAM(e.motion.x, e.motion.y), 0);
    return;
  }
  if (e.type == SDL_MOUSEWHEEL) {
    w = Win32_LookupSdl(e.wheel.windowID);
    // Win32 counts 120 per wheel notch in the high word, signed: two notches towards the user give
    // -240.
    if (w && !w->hidden) Post(Win32_Handle(w), WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), e.wheel.y * 120), 0, 0);
    return;
  }
  w = Win32_LookupSdl(e.button.windowID);
  if (!w || w->hidden) return;
  bool down = e.type == SDL_MOUSEBUTTONDOWN;
  // Stays 0 for other buttons, which are then not posted.
  UINT msg = 0;
  if (e.button.button == SDL_BUTTON_LEFT) msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
  if (e.button.button == SDL_BUTTON_RIGHT) msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
  if (e.button.button == SDL_BUTTON_MIDDLE) msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
  if (msg) Post(Win32_Handle(w), msg, MouseKeys(), MAKELPARAM(e.button.x, e.button.y), 0);
}

// Posts, so it can be called from inside an API call without running any window procedure. Windows
// not shown yet are told too, but not the layer's hidden ones.
void Win32_BroadcastDisplayChange(int w, int h, int bpp) {
  for (auto& kv : Q.windows)
    if (!kv.second->hidden) Post((HWND)kv.first, WM_DISPLAYCHANGE, (WPARAM)bpp, MAKELPARAM(w, h), 0);
}

// The real desktop's mode is polled: SDL reports no event for it.
static void PollDisplayMode() {
  // The virtual desktop changes through Platform_ChangeVirtualDesktop, which broadcasts by itself.
  if (Platform_IsHeadless()) return;
  uint64_t now = NowMs();
  if (now - Q.lastDisplayPoll < (uint64_t)kDisplayPollMs) return;
  Q.lastDisplayPoll = now;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return;
  // Must match the rounding in ReadRealDesktop, so that both report 24-bit formats as 32.
  int bpp = SDL_BITSPERPIXEL(mode.format) >= 24 ? 32 : (int)SDL_BITSPERPIXEL(mode.format);
  // The first reading has no earlier mode to compare with, so it is only recorded.
  bool changed = Q.displayW && (mode.w != Q.displayW || mode.h != Q.displayH || bpp != Q.displayBpp);
  Q.displayW = mode.w;
  Q.displayH = mode.h;
  Q.displayBpp = bpp;
  if (changed) Win32_BroadcastDisplayChange(mode.w, mode.h, bpp);
}

static void PumpSdl() {
  // Before video starts there are no SDL events, yet posted messages and timers still work.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_Event e;
  // Drains SDL completely before any message is chosen, so the choice is made with all input known
  // so far in the queue.
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_WINDOWEVENT: OnWindowEvent(e.window); break;
      case SDL_SYSWMEVENT: OnSystemEvent(e.syswm); break;
      case SDL_KEYDOWN: case SDL_KEYUP: OnKeyEvent(e.key); break;
      case SDL_MOUSEMOTION: case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL:
        OnMouseEvent(e);
        break;
      default: break;  // SDL_QUIT follows a window close, already posted
    }
  }
  PollDisplayMode();
}

// ---------------------------------------------------------------------------
// Helpers: queue filtering

static bool HwndMatches(HWND filter, HWND h) {
  if (!filter) return true;
  // The special handle -1 asks for messages posted without a window; a null filter accepts those
  // as well as all others.
  if (filter == (HWND)(intptr_t)-1) return h == nullptr;
  return filter == h;
}

static bool MessageMatches(UINT min, UINT max, UINT message) {
  // Zero for both ends means no range, as in Win32; otherwise both ends are included.
  if (min == 0 && max == 0) return true;
  return message >= min && message <= max;
}

// Takes the oldest message that passes both filters. Those skipped keep their place and order for
// a later call.
static bool TakePosted(LPMSG msg, HWND hwnd, UINT min, UINT max, bool remove) {
  for (auto it = Q.queue.begin(); it != Q.queue.end(); ++it) {
    if (!HwndMatches(hwnd, it->hwnd) || !MessageMatches(min, max, it->message)) continue;
    *msg = *it;
    // Erasing invalidates the iterator, so the function must return without stepping on.
    if (remove) Q.queue.erase(it);
    return true;
  }
  return false;
}

static bool TakeQuit(LPMSG msg, UINT min, UINT max, bool remove) {
  // There is no window filter here: a pending quit is reported even to a caller that asks for one
  // window's messages.
  if (!Q.quitPending || !MessageMatches(min, max, WM_QUIT)) return false;
  *msg = MSG{};
  msg->message = WM_QUIT;
  msg->wParam = (WPARAM)(intptr_t)Q.quitCode;
  msg->time = MessageTime();
  if (remove) Q.quitPending = false;
  return true;
}

// WM_PAINT is made up from needsPaint and not queued, so many invalidations give one message.
// Fetching it does not clear the flag; BeginPaint or ValidateRect does, and until then it is
// offered again.
static bool TakePaint(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!MessageMatches(min, max, WM_PAINT)) return false;
  for (auto& kv : Q.windows) {
    Win32Window* w = kv.second.get();
    if (!w->needsPaint || !w->visible || w->minimized || w->hidden || !HwndMatches(hwnd, (HWND)kv.first)) continue;
    *msg = MSG{};
    msg->hwnd = (HWND)kv.first;
    msg->message = WM_PAINT;
    msg->time = MessageTime();
    return true;
  }
  return false;
}

static bool TakeTimer(LPMSG msg, HWND hwnd, UINT min, UINT max, bool remove) {
  if (!MessageMatches(min, max, WM_TIMER)) return false;
  uint64_t now = NowMs();
  Timer* best = nullptr;
  // Among the timers that are ready the one longest overdue wins, so a fast timer cannot starve a
  // slow one: at time 100, one due at 70 goes before one due at 95.
  for (Timer& t : Q.timers)
    if (t.due <= now && HwndMatches(hwnd, t.hwnd) && (!best || t.due < best->due)) best = &t;
  if (!best) return false;
  *msg = MSG{};
  msg->hwnd = best->hwnd;
  msg->message = WM_TIMER;
  msg->wParam = best->id;
  // The callback's address travels in lParam, where DispatchMessageA finds it; without a callback
  // it is 0 and the window procedure gets the message.
  msg->lParam = (LPARAM)(uintptr_t)best->proc;
  msg->time = (DWORD)now;
  // A late timer fires once, not once per missed period.
  if (remove) best->due = now + best->interval;
  return true;
}

// Gives 0 if a timer is ready and UINT64_MAX if there are none; WaitMessage caps the latter.
static uint64_t NextTimerDelay() {
  uint64_t now = NowMs(), best = UINT64_MAX;
  for (const Timer& t : Q.timers) best = std::min(best, t.due <= now ? 0 : t.due - now);
  return best;
}

// Without this, messages and timers would go on being handed out for a window that is gone.
static void RemoveWindowState(HWND hwnd) {
  Q.queue.erase(std::remove_if(Q.queue.begin(), Q.queue.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                Q.queue.end());
  Q.timers.erase(std::remove_if(Q.timers.begin(), Q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                 Q.timers.end());
  if (Q.focus == hwnd) Q.focus = nullptr;
}

// Pushes the stored geometry to SDL, which wants the client corner and at least 1x1. The stored
// client size itself may be 0.
static void SyncSdlGeometry(Win32Window* w) {
  if (!w->sdl) return;
  POINT o = ClientOrigin(w);
  SDL_SetWindowPosition(w->sdl, o.x, o.y);
  SDL_SetWindowSize(w->sdl, std::max(1, w->clientW), std::max(1, w->clientH));
}

// ---------------------------------------------------------------------------
// Window classes

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = Lower(wc->lpszClassName);
  // A name differing only in case is the same class; the first registration stays as it is.
  if (Q.classes.count(key)) return 0;  // already registered
  Q.classes[key] = WindowClass{wc->style, wc->lpfnWndProc, wc->hInstance, wc->hIcon, wc->hCursor};
  // The first class gives 0xC001. The number tells success from 0; windows find their class by
  // name.
  return (ATOM)(0xC000 + Q.classes.size());
}

// Existing windows go on working, as they hold their own copy of the procedure and icon.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  return Q.classes.erase(Lower(className)) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Windows

// A client area must fit one GL texture (its back buffer and its GDI canvas
// are textures); 16384 is what the drivers we run on offer. Larger sizes
// would ask for gigabytes or stall the window system, so they are refused.
static bool ClientSizeFits(const char* caller, int clientW, int clientH) {
  // Both limits are included, and 0 is allowed: an empty client area is valid here.
  if (clientW >= 0 && clientH >= 0 && clientW <= kMaxClientSide && clientH <= kMaxClientSide) return true;
  fprintf(stderr, "%s: a %dx%d window is larger than the %dx%d a window can be\n", caller, clientW, clientH,
          kMaxClientSide, kMaxClientSide);
  return false;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto cls = Q.classes.find(Lower(className));
  if (cls == Q.classes.end()) {
    fprintf(stderr, "CreateWindowEx: class \"%s\" is not registered\n", className ? className : "");
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The first window starts video; without it no window can be made.
  if (!Platform_VideoInit()) return nullptr;
  auto w = std::make_unique<Win32Window>();
  w->magic = kWindowMagic;
  w->className = className;
  w->proc = cls->second.proc;
  // Visibility lives in w->visible alone; GetWindowLongPtrA adds the style bit back when asked.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  w->title = windowName ? windowName : "";
  w->icon = cls->second.icon;
  w->menu = menu;
  w->parent = parent;
  // The width alone decides for both sizes, and x for both positions, so a height or y passed with
  // a default is ignored.
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  if (x == CW_USEDEFAULT) x = 0, y = 0;
  w->rect = RECT{x, y, x + width, y + height};
  SetClientFromRect(w.get());
  // Checked before the SDL window is made, so a refusal leaves nothing to undo.
  if (!ClientSizeFits("CreateWindowEx", w->clientW, w->clientH)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!Win32_CreateSdlWindow(w.get())) return nullptr;
  HWND h = (HWND)Q.nextWindow;
  Q.nextWindow += 4;
  // The record must be in the map before the first message, because SendMessageA finds the
  // procedure through it. From here on the map owns it and DestroyWindow is the way to remove it.
  Q.windows[(uintptr_t)h] = std::move(w);
  CREATESTRUCTA cs = {param, instance, menu, parent, height, width, y, x, (LONG)style, windowName, className, exStyle};
  // The procedure can veto creation, with 0 from WM_NCCREATE or -1 from WM_CREATE. The window is
  // then destroyed like any other, with WM_DESTROY sent.
  if (!SendMessageA(h, WM_NCCREATE, 0, (LPARAM)&cs) || SendMessageA(h, WM_CREATE, 0, (LPARAM)&cs) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // Looked up again after each message, since a handler may destroy the window while it is being
  // created.
  Win32Window* rec = Win32_Lookup(h);
  if (!rec) return nullptr;
  SendMessageA(h, WM_SIZE, SIZE_RESTORED, SizeParam(rec->clientW, rec->clientH));
  rec = Win32_Lookup(h);
  if (!rec) return nullptr;
  POINT o = ClientOrigin(rec);
  SendMessageA(h, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
  // Shown last, when the program has had its first WM_SIZE and WM_MOVE.
  if ((style & WS_VISIBLE) && Win32_Lookup(h)) ShowWindow(h, SW_SHOW);
  return Win32_Lookup(h) ? h : nullptr;
}

HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                   HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

BOOL DestroyWindow(HWND hwnd) {
  Win32Window* w = Win32_Lookup(hwnd);
  // The flag stops a second entry, as when a WM_DESTROY handler calls DestroyWindow on the same
  // handle, and tells the X11 code that the loss is intended.
  if (!w || w->destroying) return FALSE;
  w->destroying = true;
  // Collected first, because each recursive call erases entries from the map this loop walks.
  std::vector<HWND> children;
  for (auto& kv : Q.windows)
    if (kv.second->parent == hwnd && !kv.second->destroying) children.push_back((HWND)kv.first);
  for (HWND c : children) DestroyWindow(c);
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
  // The two messages ran program code, so the record is fetched afresh before it is used.
  w = Win32_Lookup(hwnd);
  if (!w) return TRUE;
  if (w->sdl) {
    // The graphics device has to let go of the window while it still exists.
    Win32_VideoForgetWindow(w->sdl);
    SDL_DestroyWindow(w->sdl);
  }
  // After the messages, so that anything the handlers posted to this window goes too. A
  // PostQuitMessage from WM_DESTROY survives, as it is a flag and not a queue entry.
  RemoveWindowState(hwnd);
  Q.windows.erase((uintptr_t)hwnd);
  // With no window left the program is inactive, so the next window shown gets its activation
  // messages.
  if (Q.windows.empty()) Q.appActive = false;
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Win32_Lookup(hwnd) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hwnd) {
  Win32Window* w = Win32_Lookup(hwnd);
  return w && w->visible ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  Win32Window* w = Win32_Lookup(hwnd);
  return w && w->minimized ? TRUE : FALSE;
}

// Returns whether the window was visible before the call, not whether the call worked.
BOOL ShowWindow(HWND hwnd, int command) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return FALSE;
  BOOL wasVisible = w->visible ? TRUE : FALSE;
  switch (command) {
    case SW_HIDE:
      if (w->visible) {
        SDL_HideWindow(w->sdl);
        w->visible = false;
        SendMessageA(hwnd, WM_SHOWWINDOW, FALSE, 0);
      }
      return wasVisible;
    case SW_MINIMIZE: case SW_SHOWMINIMIZED: case SW_SHOWMINNOACTIVE:
      // A hidden window is shown first, so that it is minimised and not merely out of sight.
      if (!w->visible) SDL_ShowWindow(w->sdl);
      w->visible = true;
      if (!w->minimized) {
        // Set before SDL is asked, so the event that follows finds the window already minimised
        // and posts no second SC_MINIMIZE.
        w->minimized = true;
        SDL_MinimizeWindow(w->sdl);
        SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
      }
      return wasVisible;
    case SW_MAXIMIZE:
      SDL_ShowWindow(w->sdl);
      w->visible = true;
      // The new size is not known yet; it arrives as an SDL size event, and OnUserResize then
      // posts WM_SIZE.
      SDL_MaximizeWindow(w->sdl);
      break;
    default: {  // show, restore
      if (!w->visible) {
        SDL_ShowWindow(w->sdl);
        w->visible = true;
        SendMessageA(hwnd, WM_SHOWWINDOW, TRUE, 0);
        // The WM_SHOWWINDOW handler may have destroyed the window.
        if (!(w = Win32_Lookup(hwnd))) return wasVisible;
      }
      if (w->minimized) {
        w->minimized = false;
        SDL_RestoreWindow(w->sdl);
        // The client size was kept while minimised, so the program gets back the size it had.
        SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, SizeParam(w->clientW, w->clientH));
        if (!(w = Win32_Lookup(hwnd))) return wasVisible;
      }
      break;
    }
  }
  w->needsPaint = true;
  // Hiding and minimising have returned above; of the rest, these two commands show the window
  // without taking the activation.
  bool activate = command != SW_SHOWNOACTIVATE && command != SW_SHOWNA;
  if (activate) SetAppActive(true, hwnd, true);
  return wasVisible;
}

BOOL UpdateWindow(HWND hwnd) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return FALSE;
  // Calls the procedure directly, ahead of whatever is queued. Nothing happens if no paint is due
  // or the window is not visible.
  if (w->needsPaint && w->visible) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// The rectangle is ignored: needing a paint is one flag for the whole client area. A null handle
// marks all windows.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  if (!hwnd) {
    for (auto& kv : Q.windows) kv.second->needsPaint = true;
    return TRUE;
  }
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return FALSE;
  w->needsPaint = true;
  return TRUE;
}

// Also for the whole window, so validating a part cancels the pending paint altogether.
BOOL ValidateRect(HWND hwnd, const RECT*) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return FALSE;
  w->needsPaint = false;
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HANDLE, UINT flags) {
  if (!Win32_Lookup(hwnd)) return FALSE;
  // The order counts: if both flags are given, validating wins, and the update at the end then has
  // nothing to paint.
  if (flags & RDW_INVALIDATE) InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
  if (flags & RDW_VALIDATE) ValidateRect(hwnd, rect);
  if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (ps) *ps = PAINTSTRUCT{};  // a failed call leaves nothing for EndPaint to release
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || !ps) return nullptr;
  ps->rcPaint = RECT{0, 0, w->clientW, w->clientH};
  // This ends the run of WM_PAINT messages. It is cleared before drawing, so an invalidation made
  // while painting asks for another paint.
  w->needsPaint = false;
  ps->hdc = GetDC(hwnd);
  return ps->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return FALSE;
  w->title = text ? text : "";
  SDL_SetWindowTitle(w->sdl, w->title.c_str());
  return TRUE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int max) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || !buffer || max <= 0) return 0;
  // Leaves room for the terminator: the title "Window" with max 4 gives "Win" and returns 3.
  int n = std::min<int>((int)w->title.size(), max - 1);
  memcpy(buffer, w->title.data(), (size_t)n);
  buffer[n] = 0;
  return n;
}

static void ApplyStyle(Win32Window* w, DWORD style) {
  // Must be read under the old style, whose frame is still part of w->rect. Dropping a caption and
  // thick frame from a client at (100, 100) moves the rectangle's corner from (96, 77) to (100,
  // 100).
  POINT o = ClientOrigin(w);
  // Changing the style does not show or hide the window, so the bit is dropped.
  w->style = style & ~WS_VISIBLE;
  SetRectFromClient(w, o.x, o.y);  // the client area keeps its place and size
  SDL_SetWindowResizable(w->sdl, (style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowBordered(w->sdl, (style & WS_CAPTION) ? SDL_TRUE : SDL_FALSE);
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return 0;
  switch (index) {
    // The visible and minimised bits are kept as separate flags and joined in here, so the answer
    // reflects the present state.
    case GWL_STYLE: return (LONG)(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimized ? WS_MINIMIZE : 0));
    case GWL_EXSTYLE: return (LONG)w->exStyle;
    case GWL_USERDATA: return w->userData;
    case GWL_WNDPROC: return (LONG_PTR)w->proc;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return 0;
  // Read before the change, because the old value is the result; a caller that replaces the
  // procedure passes it to CallWindowProcA.
  LONG_PTR old = GetWindowLongPtrA(hwnd, index);
  switch (index) {
    case GWL_STYLE: ApplyStyle(w, (DWORD)value); break;
    case GWL_EXSTYLE: w->exStyle = (DWORD)value; break;
    case GWL_USERDATA: w->userData = value; break;
    // A null procedure is ignored, as the dispatching code calls w->proc for later messages.
    case GWL_WNDPROC: if (value) w->proc = (WNDPROC)value; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return old;
}

LONG GetWindowLongA(HWND hwnd, int index) { return (LONG)GetWindowLongPtrA(hwnd, index); }
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  // Through DWORD, a style with the top bit set, such as WS_POPUP, stays 0x80000000 and is not
  // sign-extended in a 64-bit value.
  return (LONG)SetWindowLongPtrA(hwnd, index, index == GWL_STYLE ? (LONG_PTR)(DWORD)value : value);
}

UINT_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return 0;
  auto cls = Q.classes.find(Lower(w->className.c_str()));
  if (cls == Q.classes.end()) return 0;
  UINT_PTR old = 0;
  if (index == GCL_HICON) {
    old = (UINT_PTR)cls->second.icon;
    cls->second.icon = (HICON)value;
    // An icon change reaches the windows that exist already, since each has its own copy; a cursor
    // change is stored in the class alone.
    for (auto& kv : Q.windows)
      if (Lower(kv.second->className.c_str()) == cls->first) {
        kv.second->icon = (HICON)value;
        Win32_ApplyIcon(kv.second.get());
      }
  } else if (index == GCL_HCURSOR) {
    old = (UINT_PTR)cls->second.cursor;
    cls->second.cursor = (HCURSOR)value;
  }
  return old;
}

DWORD SetClassLongA(HWND hwnd, int index, LONG value) { return (DWORD)SetClassLongPtrA(hwnd, index, value); }

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->minimized ? RECT{0, 0, 0, 0} : RECT{0, 0, w->clientW, w->clientH};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || !point) return FALSE;
  POINT o = ClientOrigin(w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || !point) return FALSE;
  POINT o = ClientOrigin(w);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

// Menus are not drawn, so they take no room in the frame.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD) {
  if (!rect) return FALSE;
  RECT f;
  FrameInsets(style, &f);
  rect->left -= f.left;
  rect->top -= f.top;
  rect->right += f.right;
  rect->bottom += f.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// The z-order argument is ignored. Position and size are those of the outer rectangle; the client
// size follows from the frame.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return FALSE;
  // Kept for undoing a refused size, and for deciding afterwards which messages are due.
  RECT old = w->rect;
  int oldW = w->clientW, oldH = w->clientH;
  if (!(flags & SWP_NOMOVE)) {
    // The far edges shift by the same distance before the near ones are overwritten, so the size
    // is kept: left 10, right 110 moved to x = 30 gives right 130.
    w->rect.right += x - w->rect.left;
    w->rect.bottom += y - w->rect.top;
    w->rect.left = x;
    w->rect.top = y;
  }
  if (!(flags & SWP_NOSIZE)) {
    w->rect.right = w->rect.left + std::max(0, cx);
    w->rect.bottom = w->rect.top + std::max(0, cy);
  }
  SetClientFromRect(w);
  // Refused before SDL hears of it, so putting the old rectangle back restores everything.
  if (!ClientSizeFits("SetWindowPos", w->clientW, w->clientH)) {
    w->rect = old;
    SetClientFromRect(w);
    return FALSE;
  }
  SyncSdlGeometry(w);
  // A move is judged by the outer corner and a resize by the client size; a call that changes
  // neither sends nothing.
  bool moved = old.left != w->rect.left || old.top != w->rect.top;
  bool sized = oldW != w->clientW || oldH != w->clientH;
  if (sized) w->needsPaint = true;
  if (moved) {
    POINT o = ClientOrigin(w);
    SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
  }
  // The WM_MOVE handler may have destroyed or minimised the window, so it is looked up and tested
  // again.
  if (sized && (w = Win32_Lookup(hwnd)) && !w->minimized)
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, SizeParam(w->clientW, w->clientH));
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER);
}

HWND SetFocus(HWND hwnd) {
  HWND old = Q.focus;
  // An unknown or null handle leaves the focus unchanged. No focus messages are sent.
  if (Win32_Lookup(hwnd)) Q.focus = hwnd;
  return old;
}
HWND GetFocus() { return Q.focus; }
HWND GetActiveWindow() { return Q.appActive ? Q.focus : nullptr; }
HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND hwnd) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w) return FALSE;
  if (w->sdl && w->visible) SDL_RaiseWindow(w->sdl);
  SetAppActive(true, hwnd, true);
  return TRUE;
}

// A fixed value below the first window handle, 0x10000, so Win32_Lookup finds no record for it.
HWND GetDesktopWindow() { return (HWND)(uintptr_t)0x8; }

int Platform_SetWindowFullscreen(HWND hwnd, int fullscreen, int width, int height) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || !w->sdl) return 0;
  // Starts the quiet second in which OnWindowEvent ignores moves and sizes, both on entering and
  // on leaving.
  w->quietUntil = NowMs() + 1000;
  if (fullscreen) {
    if (width <= 0 || height <= 0) return 0;
    // Saved on entry only: changing the resolution while already full screen must not replace the
    // windowed rectangle with a full-screen one.
    if (!w->fullscreen) w->windowedRect = w->rect;
    w->fullscreen = true;
    w->clientW = width;
    w->clientH = height;
    w->rect = RECT{0, 0, width, height};
    // There is no screen to cover on the virtual desktop, so the window just takes the size of the
    // mode.
    if (Platform_IsHeadless()) {
      SyncSdlGeometry(w);
    } else if (SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
      fprintf(stderr, "Full screen failed: %s\n", SDL_GetError());
      return 0;
    }
    w->needsPaint = true;
    return 1;
  }
  if (!w->fullscreen) return 1;
  if (!Platform_IsHeadless()) SDL_SetWindowFullscreen(w->sdl, 0);
  // Cleared before the client size is worked out, because WindowInsets gives no frame to a
  // full-screen window.
  w->fullscreen = false;
  w->rect = w->windowedRect;
  SetClientFromRect(w);
  SyncSdlGeometry(w);
  w->needsPaint = true;
  return 1;
}

// ---------------------------------------------------------------------------
// Message queue

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  PumpSdl();
  bool remove = (removeFlags & PM_REMOVE) != 0;
  // The order is the priority: posted messages, then quit, then paint, then timers. Each step runs
  // only if those before it found nothing, so painting waits until posted input is used up.
  bool got = TakePosted(msg, hwnd, filterMin, filterMax, remove) || TakeQuit(msg, filterMin, filterMax, remove) ||
             TakePaint(msg, hwnd, filterMin, filterMax) || TakeTimer(msg, hwnd, filterMin, filterMax, remove);
  // Merely peeking must not change the key state, or a key would take effect before the program
  // reads it.
  if (got && remove) TrackKeyState(*msg);
  return got ? TRUE : FALSE;
}

BOOL WaitMessage() {
  MSG m;
  while (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
    // Sleeps until the next timer but for 50 ms at most, so the desktop poll still runs: a timer
    // due in 7 ms gives 7, one due in 200 ms gives 50.
    uint64_t delay = std::min<uint64_t>(NextTimerDelay(), 50);
    // With a null event SDL wakes on input but leaves it in its own queue, where PumpSdl picks it
    // up on the next peek.
    if (SDL_WasInit(SDL_INIT_VIDEO))
      SDL_WaitEventTimeout(nullptr, (int)std::max<uint64_t>(delay, 1));
    else
      SDL_Delay((Uint32)std::max<uint64_t>(delay, 1));
  }
  return TRUE;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return -1;
  while (!PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE)) WaitMessage();
  // WM_QUIT gives FALSE, which ends the usual message loop; its wParam holds the exit code.
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  DWORD mods = msg->lPrivate;
  if (msg->message == WM_SYSKEYDOWN) mods &= ~MSGMOD_CONTROL;  // Alt+key gives its plain character
  int c = Win32_KeyCharacter((int)msg->wParam, mods);
  // Keys without a character, such as arrows, post nothing.
  if (!c) return FALSE;
  // The character follows its key at once, ahead of later input.
  Post(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, (WPARAM)c, msg->lParam, msg->lPrivate, true);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a callback does not go to the window procedure. The callback runs only if a timer
  // with the same window, id and address still exists, so a message left over from a killed timer
  // does nothing.
  if (msg->message == WM_TIMER && msg->lParam) {
    for (const Timer& t : Q.timers)
      if (t.hwnd == msg->hwnd && t.id == msg->wParam && (LPARAM)(uintptr_t)t.proc == msg->lParam) {
        // The callback may set or kill timers and so move the vector's elements. Hence the copy,
        // and the return without touching the loop again.
        TIMERPROC proc = t.proc;
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
      }
    return 0;
  }
  Win32Window* w = Win32_Lookup(msg->hwnd);
  if (!w) return 0;
  return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd && !Win32_Lookup(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A quit posted without a window becomes the flag, so that it too waits behind the posted
  // messages.
  if (message == WM_QUIT && !hwnd) {
    PostQuitMessage((int)wParam);
    return TRUE;
  }
  Post(hwnd, message, wParam, lParam, 0);
  return TRUE;
}

// Runs the procedure on the caller's stack before returning, past the queue. It may destroy the
// window or call back into these functions; an unknown handle gives 0.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || !w->proc) return 0;
  return w->proc(hwnd, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  // Nothing is queued, and a second call before the quit is fetched just replaces the exit code.
  Q.quitPending = true;
  Q.quitCode = exitCode;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

static LRESULT DefSysCommand(HWND hwnd, WPARAM wParam) {
  // Carries out the commands that SDL events post, so a program that handles WM_SYSCOMMAND itself
  // can prevent them.
  switch (wParam & 0xFFF0) {
    case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
    case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
    case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
    case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
    default: break;
  }
  return 0;
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // A zero here would make CreateWindowExA give up the window.
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND: return DefSysCommand(hwnd, wParam);
    case WM_PAINT: {
      PAINTSTRUCT ps = {};
      // Painting nothing still clears needsPaint; otherwise WM_PAINT would be offered without end.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SYSKEYDOWN:
      // Alt+F4 takes the same route as the close button, so the program sees one kind of request.
      if (wParam == VK_F4 && (lParam & KF_ALTDOWN_BIT)) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    default: return 0;
  }
}

// The top bit makes the short negative, so both a test for < 0 and one for 0x8000 work.
short GetKeyState(int virtualKey) { return Q.keyDown[virtualKey & 0xff] ? (short)0x8000 : 0; }

short GetAsyncKeyState(int virtualKey) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return GetKeyState(virtualKey);
  // The three modifiers are read live from SDL; other keys fall back to the state tracked from
  // removed messages.
  SDL_Keymod mod = SDL_GetModState();
  if (virtualKey == VK_SHIFT) return (mod & KMOD_SHIFT) ? (short)0x8000 : 0;
  if (virtualKey == VK_CONTROL) return (mod & KMOD_CTRL) ? (short)0x8000 : 0;
  if (virtualKey == VK_MENU) return (mod & KMOD_ALT) ? (short)0x8000 : 0;
  return GetKeyState(virtualKey);
}

// ---------------------------------------------------------------------------
// Timers

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  if (hwnd && !Win32_Lookup(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Never shorter than 10 ms, so a request for 0 cannot keep the message loop busy with timers.
  elapseMs = std::max<UINT>(elapseMs, 10);
  uint64_t due = NowMs() + elapseMs;
  if (hwnd) {
    for (Timer& t : Q.timers)
      if (t.hwnd == hwnd && t.id == id) {
        // Setting a timer that exists replaces its interval and callback and starts the wait anew,
        // without a second entry.
        t = Timer{hwnd, id, elapseMs, proc, due};
        // Id 0 is stored as 0 but reported as 1, since 0 would tell the caller that the call
        // failed.
        return id ? id : 1;
      }
  } else {
    // The caller's id is ignored without a window; the first such timer gets 0x7001, and KillTimer
    // needs that returned number.
    id = 0x7000 + Q.nextTimerId++;  // thread timers get fresh ids
  }
  Q.timers.push_back(Timer{hwnd, id, elapseMs, proc, due});
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  // Window and id must both match, since two windows may use the same id.
  auto it = std::find_if(Q.timers.begin(), Q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == Q.timers.end()) return FALSE;
  Q.timers.erase(it);
  // A WM_TIMER already fetched with PM_NOREMOVE is not queued, so nothing more to drop.
  return TRUE;
}

// ---------------------------------------------------------------------------
// Accelerators

HACCEL CreateAcceleratorTableA(LPACCEL entries, int count) {
  if (!entries || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uintptr_t h = Q.nextAccel;
  Q.nextAccel += 4;
  // The entries are copied, so the caller may free its array.
  Q.accels[h].entries.assign(entries, entries + count);
  return (HACCEL)h;
}

BOOL DestroyAcceleratorTable(HACCEL table) { return Q.accels.erase((uintptr_t)table) ? TRUE : FALSE; }

int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count) {
  auto it = Q.accels.find((uintptr_t)table);
  if (it == Q.accels.end()) return 0;
  int n = (int)it->second.entries.size();
  // A null array asks for the number of entries, so the caller can size its buffer.
  if (!entries) return n;
  // Copies no more than the caller has room for and returns the number copied.
  n = std::min(n, count);
  std::copy(it->second.entries.begin(), it->second.entries.begin() + n, entries);
  return n;
}

static bool AccelMatches(const ACCEL& a, const MSG& m) {
  bool alt = (m.lPrivate & MSGMOD_ALT) || (m.lParam & KF_ALTDOWN_BIT) || m.message == WM_SYSKEYDOWN ||
             m.message == WM_SYSCHAR;
  // An entry names either a virtual key, matched on key-down messages, or a character, matched on
  // the messages that TranslateMessage posts.
  if (a.fVirt & FVIRTKEY) {
    if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) return false;
    if (a.key != (WORD)m.wParam) return false;
    bool shift = (m.lPrivate & MSGMOD_SHIFT) != 0, ctrl = (m.lPrivate & MSGMOD_CONTROL) != 0;
    // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
    return shift == ((a.fVirt & FSHIFT) != 0) && ctrl == ((a.fVirt & FCONTROL) != 0) && alt == ((a.fVirt & FALT) != 0);
  }
  if (m.message != WM_CHAR && m.message != WM_SYSCHAR) return false;
  // Shift and Ctrl are not compared, as they are already part of which character was typed.
  return a.key == (WORD)m.wParam && alt == ((a.fVirt & FALT) != 0);
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg) {
  auto it = Q.accels.find((uintptr_t)table);
  if (it == Q.accels.end() || !msg || !Win32_Lookup(hwnd)) return 0;
  for (const ACCEL& a : it->second.entries) {
    if (!AccelMatches(a, *msg)) continue;
    // The 1 in the high word marks the command as coming from an accelerator; a menu would give 0.
    SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    // The first matching entry wins. A result of 1 tells the message loop that the key is used up
    // and should not be translated or dispatched.
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Test support

void Win32_ResetQueueForTests() {
  // Clears pending input and timers only; windows, classes, focus and activation stay as they are.
  Q.queue.clear();
  Q.quitPending = false;
  Q.timers.clear();
  memset(Q.keyDown, 0, sizeof Q.keyDown);
}

// Message order through the queue, window messages, timers and the
// default window procedure.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32.h"
#include "platform/win32_internal.h"
#include "platform/window_internal.h"

namespace {

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Global because a window procedure gets no pointer to the fixture; SetUp empties it for each
// test.
std::vector<Seen> g_seen;
int g_timerCalls;

// Records a message before handling it, so messages that DefWindowProcA sends while handling it
// land after their cause. WM_DESTROY posts quit code 7, which lets a test tell this quit from one
// it posted itself.
LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_seen.push_back({h, m, w, l});
  if (m == WM_DESTROY) PostQuitMessage(7);
  return DefWindowProcA(h, m, w, l);
}

// Counts only WM_TIMER, so a call with another message would show up as a missing tick.
void CALLBACK CountingTimer(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) g_timerCalls++;
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "QueueTestClass";
    RegisterClassA(&wc);
    Win32_ResetQueueForTests();
    g_seen.clear();
    g_timerCalls = 0;
  }
  // The window goes first: destroying it runs RecordingProc, which posts a quit message. The reset
  // after it keeps that quit from ending the next test's pump.
  void TearDown() override {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    Win32_ResetQueueForTests();
  }
  // Uses the class name in lower case although it was registered in mixed case, so each window
  // made here also relies on lookup ignoring case. The handle is kept in hwnd for TearDown, and a
  // refused creation leaves null there.
  HWND Make(DWORD style = WS_POPUP | WS_CAPTION | WS_THICKFRAME, int w = 200, int h = 100) {
    hwnd = CreateWindowExA(0, "queuetestclass", "q", style, 10, 20, w, h, nullptr, nullptr, nullptr, nullptr);
    return hwnd;
  }
  // Pumps until nothing but paint is left; returns the messages taken.
  std::vector<UINT> Drain() {
    std::vector<UINT> got;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      got.push_back(m.message);
      // Quit is recorded but not dispatched, and whatever ranks below it, such as a pending paint,
      // stays for the caller.
      if (m.message == WM_QUIT) break;
      TranslateMessage(&m);
      DispatchMessageA(&m);
      if (m.message == WM_PAINT) break;
    }
    return got;
  }
  std::vector<UINT> SeenMessages() {
    std::vector<UINT> r;
    for (auto& s : g_seen) r.push_back(s.message);
    return r;
  }
  HWND hwnd = nullptr;
};

// Covers width and height separately at creation, then both on resize. A refused resize must leave
// the old 200 x 100 client area and a usable device context, and a later valid resize must still
// work.
TEST_F(Queue, SizesBeyondWhatAWindowCanHoldAreRefused) {
  EXPECT_EQ(Make(WS_POPUP, 2000000, 100), nullptr);
  EXPECT_EQ(Make(WS_POPUP, 100, 99999), nullptr);
  ASSERT_NE(Make(WS_POPUP, 200, 100), nullptr);
  EXPECT_FALSE(SetWindowPos(hwnd, nullptr, 0, 0, 99999, 99999, SWP_NOZORDER | SWP_NOMOVE));
  RECT r;
  ASSERT_TRUE(GetClientRect(hwnd, &r));
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  HDC dc = GetDC(hwnd);  // the canvas of the size it kept
  EXPECT_NE(dc, nullptr);
  ReleaseDC(hwnd, dc);
  EXPECT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 300, 150, SWP_NOZORDER | SWP_NOMOVE));
}

TEST_F(Queue, CreationSendsCreateSizeMoveWithTheClientArea) {
  RECT r = {0, 0, 320, 240};
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
  ASSERT_EQ(style, 0x80CE0000u);
  // Grows the wanted client area to the outer size, so r.left and r.top become zero or negative.
  // Creating the window with the grown size must give back exactly 320 x 240 inside the frame.
  ASSERT_TRUE(AdjustWindowRect(&r, style, TRUE));
  ASSERT_NE(Make(style, r.right - r.left, r.bottom - r.top), nullptr);
  EXPECT_EQ(SeenMessages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_EQ(g_seen[2].wParam, (WPARAM)SIZE_RESTORED);
  EXPECT_EQ(LOWORD(g_seen[2].lParam), 320);
  EXPECT_EQ(HIWORD(g_seen[2].lParam), 240);
  RECT client, outer;
  GetClientRect(hwnd, &client);
  GetWindowRect(hwnd, &outer);
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 240);
  EXPECT_EQ(outer.left, 10);
  EXPECT_EQ(outer.top, 20);
  POINT p = {0, 0};
  ClientToScreen(hwnd, &p);
  // Subtracting the non-positive r.left adds the frame width. With a frame of 4, for example,
  // r.left would be -4 and the client area would start at x = 14.
  EXPECT_EQ(p.x, 10 - r.left);
  EXPECT_EQ(p.y, 20 - r.top);
}

// Quit is held back until the posted messages are gone, so WM_USER + 3 comes before it although it
// was posted later. Paint ranks last, and Drain stops at quit, which leaves the paint for the peek
// that follows.
TEST_F(Queue, PostedMessagesComeInOrderThenQuitThenPaint) {
  ASSERT_NE(Make(), nullptr);
  ShowWindow(hwnd, SW_SHOW);  // leaves a paint pending
  g_seen.clear();
  PostMessageA(hwnd, WM_USER + 1, 1, 0);
  PostMessageA(hwnd, WM_USER + 2, 2, 0);
  PostQuitMessage(3);
  PostMessageA(hwnd, WM_USER + 3, 3, 0);
  MSG m;
  // PM_NOREMOVE looks without taking.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, (UINT)WM_USER + 1);
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_QUIT}));
  EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_PAINT);
  DispatchMessageA(&m);  // the default procedure validates
  // Without the validation the window would still need painting and the peek would return WM_PAINT
  // again.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Queue, QuitCarriesItsCodeAndFiltersSelectMessages) {
  ASSERT_NE(Make(), nullptr);
  PostMessageA(hwnd, WM_USER, 0, 0);
  PostMessageA(hwnd, WM_KEYDOWN, VK_SPACE, 0);
  PostQuitMessage(42);
  MSG m;
  // The filter passes over WM_USER, which was posted earlier, and must leave it in the queue for
  // the unfiltered peek below.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYUP, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_KEYDOWN);
  // Asking for quit by its number returns it at once, though WM_USER is still waiting.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_QUIT);
  EXPECT_EQ((int)m.wParam, 42);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, (UINT)WM_USER);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_REMOVE));
}

// Only WM_SYSCOMMAND is posted. The default procedure turns it into WM_CLOSE and that into
// destruction, and RecordingProc answers WM_DESTROY with quit code 7, which ends the loop.
TEST_F(Queue, CloseGoesThroughSysCommandToDestroyAndQuit) {
  ASSERT_NE(Make(), nullptr);
  g_seen.clear();
  PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  MSG m;
  int quitCode = -1;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      quitCode = (int)m.wParam;
      break;
    }
    DispatchMessageA(&m);
  }
  EXPECT_EQ(quitCode, 7);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(SeenMessages(), (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  // Messages for a destroyed window are refused.
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 0);
}

// The modifier state travels in the message itself, as its last field, so no real keyboard state
// is needed. Shift and caps lock each turn 'a' into 'A', and a key pressed with Alt yields
// WM_SYSCHAR instead of WM_CHAR.
TEST_F(Queue, KeysAreTranslatedToCharacters) {
  ASSERT_NE(Make(), nullptr);
  struct Case {
    UINT message;
    WPARAM vk;
    DWORD mods;
    UINT charMessage;  // 0: no character
    WPARAM ch;
  };
  const Case cases[] = {
      {WM_KEYDOWN, 'A', 0, WM_CHAR, 'a'},
      {WM_KEYDOWN, 'A', MSGMOD_SHIFT, WM_CHAR, 'A'},
      {WM_KEYDOWN, 'A', MSGMOD_CAPS, WM_CHAR, 'A'},
      {WM_KEYDOWN, '1', MSGMOD_SHIFT, WM_CHAR, '!'},
      {WM_KEYDOWN, VK_TAB, 0, WM_CHAR, '\t'},
      {WM_KEYDOWN, VK_ESCAPE, 0, WM_CHAR, 27},
      {WM_KEYDOWN, VK_F5, 0, 0, 0},
      {WM_KEYUP, 'A', 0, 0, 0},
      {WM_SYSKEYDOWN, 'X', MSGMOD_ALT, WM_SYSCHAR, 'x'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    PostMessageA(hwnd, WM_USER, 0, 0);  // later input must not overtake the character
    MSG key = {hwnd, c.message, c.vk, (c.mods & MSGMOD_ALT) ? (LPARAM)KF_ALTDOWN_BIT : 0, 0, {0, 0}, c.mods};
    EXPECT_EQ(TranslateMessage(&key), c.charMessage ? TRUE : FALSE);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // A translated key must put its character ahead of the waiting WM_USER. Without a character,
    // the message already taken must be WM_USER itself.
    if (c.charMessage) {
      EXPECT_EQ(m.message, c.charMessage);
      EXPECT_EQ(m.wParam, c.ch);
      ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    }
    EXPECT_EQ(m.message, (UINT)WM_USER);
  }
}

// Nothing is pumped here, so whatever g_seen holds was delivered inside the calls themselves.
TEST_F(Queue, SetWindowPosAndMinimiseSendSizeSynchronously) {
  ASSERT_NE(Make(WS_POPUP), nullptr);
  g_seen.clear();
  SetWindowPos(hwnd, nullptr, 30, 40, 300, 200, SWP_NOZORDER | SWP_SHOWWINDOW);
  std::vector<Seen> sizes;
  for (auto& s : g_seen)
    if (s.message == WM_SIZE) sizes.push_back(s);
  // Moving, resizing and showing in one call must still report the size just once.
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(LOWORD(sizes[0].lParam), 300);
  EXPECT_EQ(HIWORD(sizes[0].lParam), 200);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  g_seen.clear();
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().message, (UINT)WM_SIZE);
  EXPECT_EQ(g_seen.back().wParam, (WPARAM)SIZE_MINIMIZED);
  EXPECT_TRUE(IsIconic(hwnd));
  g_seen.clear();
  // Restoring goes through the default procedure and must bring back the 300 wide client area from
  // before minimising.
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().wParam, (WPARAM)SIZE_RESTORED);
  EXPECT_EQ(LOWORD(g_seen.back().lParam), 300);
  EXPECT_FALSE(IsIconic(hwnd));
}

TEST_F(Queue, StyleChangesKeepTheClientArea) {
  DWORD style = WS_POPUP | WS_CAPTION | WS_THICKFRAME;
  ASSERT_NE(Make(style), nullptr);
  RECT before, after;
  GetClientRect(hwnd, &before);
  // Dropping the sizing border may change the frame, but the client width and height must stay as
  // they were.
  SetWindowLongA(hwnd, GWL_STYLE, (LONG)(style & ~WS_THICKFRAME));
  EXPECT_EQ((DWORD)GetWindowLongA(hwnd, GWL_STYLE) & WS_THICKFRAME, 0u);
  GetClientRect(hwnd, &after);
  EXPECT_EQ(before.right, after.right);
  EXPECT_EQ(before.bottom, after.bottom);
}

// Timer 99 has a callback and timer 5 has none, so ticks of 99 must reach CountingTimer alone and
// ticks of 5 the window procedure alone.
TEST_F(Queue, TimerProcRunsFromDispatchAndStopsWhenKilled) {
  ASSERT_NE(Make(), nullptr);
  ASSERT_EQ(SetTimer(hwnd, 99, 20, CountingTimer), (UINT_PTR)99);
  ASSERT_EQ(SetTimer(hwnd, 5, 20, nullptr), (UINT_PTR)5);
  g_seen.clear();
  DWORD start = GetTickCount();
  MSG m;
  // The unsigned difference stays right even if the tick count wraps during the loop.
  while (GetTickCount() - start < 150) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(1);
  }
  int procCalls = g_timerCalls, windowTimers = 0;
  for (auto& s : g_seen)
    if (s.message == WM_TIMER) {
      windowTimers++;
      EXPECT_EQ(s.wParam, (WPARAM)5);  // the one without a TIMERPROC
    }
  // 150 ms holds about seven periods of 20 ms. The lower bound leaves room for a slow machine, and
  // the upper one catches a timer that fires too often.
  EXPECT_GE(procCalls, 3);
  EXPECT_LE(procCalls, 8);
  EXPECT_GE(windowTimers, 3);
  EXPECT_TRUE(KillTimer(hwnd, 99));
  EXPECT_FALSE(KillTimer(hwnd, 99));
  // Waits two full periods, long enough for a timer that was still alive to tick again.
  Sleep(40);
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(g_timerCalls, procCalls);
}

TEST_F(Queue, LateTimerFiresOnceNotOncePerPeriod) {
  ASSERT_NE(Make(), nullptr);
  SetTimer(hwnd, 1, 10, CountingTimer);
  // Eight periods of 10 ms pass without pumping, yet the missed ticks must merge into a single
  // call.
  Sleep(80);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_EQ(g_timerCalls, 1);
}

// The key is posted as a system key with the Alt bit set, and the default procedure closes the
// window. The quit comes from RecordingProc when the window is destroyed.
TEST_F(Queue, AltF4InTheDefaultProcedureCloses) {
  ASSERT_NE(Make(), nullptr);
  g_seen.clear();
  PostMessageA(hwnd, WM_SYSKEYDOWN, VK_F4, (LPARAM)KF_ALTDOWN_BIT);
  MSG m;
  bool quit = false;
  while (!quit && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    quit = m.message == WM_QUIT;
    if (!quit) DispatchMessageA(&m);
  }
  EXPECT_TRUE(quit);
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace

namespace {

// In full screen the client and window rectangles both start at 0, 0 and measure 640 wide, so no
// frame is left. Leaving it, where the size arguments are 0, must restore the rectangle saved in
// before.
TEST_F(Queue, FullScreenAndBackKeepTheRectanglesWithoutSizeMessages) {
  ASSERT_NE(Make(), nullptr);
  ShowWindow(hwnd, SW_SHOW);
  RECT before, r;
  GetWindowRect(hwnd, &before);
  g_seen.clear();
  ASSERT_TRUE(Platform_SetWindowFullscreen(hwnd, 1, 640, 480));
  GetClientRect(hwnd, &r);
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 640);
  POINT p = {0, 0};
  ClientToScreen(hwnd, &p);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  ASSERT_TRUE(Platform_SetWindowFullscreen(hwnd, 0, 0, 0));
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, before.left);
  EXPECT_EQ(r.right, before.right);
  EXPECT_EQ(r.bottom, before.bottom);
  // Pumping first means that a posted WM_SIZE would be caught as well as one sent directly.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  for (auto& s : g_seen) EXPECT_NE(s.message, (UINT)WM_SIZE);
  EXPECT_FALSE(Platform_SetWindowFullscreen(nullptr, 1, 640, 480));
}

}  // namespace

namespace {

TEST_F(Queue, DesktopChangeIsPostedToWindows) {
  ASSERT_NE(Make(), nullptr);
  int w, h, bpp;
  // The desktop mode outlives the window, so it is saved here and put back at the end for the
  // tests that follow.
  Platform_DesktopMode(&w, &h, &bpp);
  g_seen.clear();
  ASSERT_TRUE(Platform_ChangeVirtualDesktop(800, 600, 16));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  // A depth of 13 is refused. Had it still been announced, the check for 16 in the loop below
  // would fail.
  EXPECT_FALSE(Platform_ChangeVirtualDesktop(800, 600, 13));
  // The change is posted, not sent, so g_seen holds it only after the queue has been pumped.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  bool seen = false;
  for (auto& s : g_seen)
    if (s.message == WM_DISPLAYCHANGE) {
      seen = true;
      EXPECT_EQ(s.wParam, (WPARAM)16);
      EXPECT_EQ(LOWORD(s.lParam), 800);
      EXPECT_EQ(HIWORD(s.lParam), 600);
    }
  EXPECT_TRUE(seen);
  Platform_ChangeVirtualDesktop(w, h, bpp);
}

}  // namespace

// Accelerators to commands, and the menu model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32.h"
#include "platform/win32_internal.h"

namespace {

// Feeds key messages to the accelerator functions and builds small menus, checking what comes
// back. A key that matches the table reaches the fixture's window as WM_COMMAND, and the window
// procedure appends its id to this shared list; a key that doesn't match goes on through
// TranslateMessage and DispatchMessageA. The list outlives each test, so it has to be cleared
// before anything is compared with it. The menu tests need no such state: they work on handles and
// check counts, text, flags and which menus outlive others.
std::vector<WORD> g_commands;

// The high word of wParam is 1 for an accelerator and 0 for a menu choice, so a command from any
// other source fails the test, though it is still recorded.
LRESULT CommandProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND) {
    EXPECT_EQ(HIWORD(w), 1);  // from an accelerator
    g_commands.push_back(LOWORD(w));
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

class Accelerators : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CommandProc;
    wc.lpszClassName = "AccelTestClass";
    // The class stays registered between tests, so a later test in the same process registers it
    // again; the result is ignored for that reason.
    RegisterClassA(&wc);
    Win32_ResetQueueForTests();
    hwnd = CreateWindowExA(0, "AccelTestClass", "a", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // Entries with FVIRTKEY match a key press with exactly the modifiers flagged. Tab has no such
    // flag, so it matches the character 9, which arrives as WM_CHAR.
    ACCEL shell[] = {
        {FVIRTKEY | FALT, VK_RETURN, 49809}, {FVIRTKEY, VK_ESCAPE, 19802}, {0, VK_TAB, 19804},
        {FVIRTKEY, VK_F4, 39805},            {FVIRTKEY, VK_F5, 39810},     {FVIRTKEY, VK_F6, 39823},
        {FVIRTKEY, VK_F12, 19803},           {FVIRTKEY | FCONTROL, 'C', 7},
    };
    table = CreateAcceleratorTableA(shell, 8);
    ASSERT_NE(table, nullptr);
    g_commands.clear();
  }
  void TearDown() override {
    DestroyAcceleratorTable(table);
    DestroyWindow(hwnd);
    Win32_ResetQueueForTests();
  }
  // Runs the shell's loop body over the posted key messages.
  std::vector<WORD> Loop() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // A translated message is done with and must not be dispatched too. The Tab key press is not
      // matched here: TranslateMessage turns it into a WM_CHAR, which a later turn of the loop
      // matches.
      if (TranslateAcceleratorA(hwnd, table, &m)) continue;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    return g_commands;
  }
  HWND hwnd = nullptr;
  HACCEL table = nullptr;
};

// One key message and the command it should give. The modifiers travel in the message, so no key
// has to be held down.
struct KeyCase {
  const char* what;
  UINT message;
  WPARAM vk;
  DWORD mods;
  int command;  // -1 for none
};

TEST_F(Accelerators, KeysBecomeCommands) {
  const KeyCase cases[] = {
      {"Alt+Enter", WM_SYSKEYDOWN, VK_RETURN, MSGMOD_ALT, 49809},
      {"Enter alone", WM_KEYDOWN, VK_RETURN, 0, -1},
      {"Esc", WM_KEYDOWN, VK_ESCAPE, 0, 19802},
      {"Shift+Esc", WM_KEYDOWN, VK_ESCAPE, MSGMOD_SHIFT, -1},
      {"Tab (as its character)", WM_KEYDOWN, VK_TAB, 0, 19804},
      {"F4", WM_KEYDOWN, VK_F4, 0, 39805},
      {"Alt+F4 is not F4", WM_SYSKEYDOWN, VK_F4, MSGMOD_ALT, -1},
      {"F5", WM_KEYDOWN, VK_F5, 0, 39810},
      {"F6", WM_KEYDOWN, VK_F6, 0, 39823},
      {"F12", WM_KEYDOWN, VK_F12, 0, 19803},
      {"Ctrl+C", WM_KEYDOWN, 'C', MSGMOD_CONTROL, 7},
      {"C", WM_KEYDOWN, 'C', 0, -1},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Win32_ResetQueueForTests();
    g_commands.clear();
    // Alt+F4 matches no entry and falls through to DefWindowProcA, which can close the window; the
    // cases after it then need a new one.
    if (!IsWindow(hwnd))
      hwnd = CreateWindowExA(0, "AccelTestClass", "a", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    MSG m = {hwnd, c.message, c.vk, (c.mods & MSGMOD_ALT) ? (LPARAM)KF_ALTDOWN_BIT : 0, 0, {0, 0}, c.mods};
    if (TranslateAcceleratorA(hwnd, table, &m) == 0) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    // Picks up what the first pass posted, such as the character made from Tab.
    std::vector<WORD> got = Loop();
    if (c.command < 0)
      EXPECT_TRUE(got.empty());
    else
      EXPECT_EQ(got, std::vector<WORD>{(WORD)c.command});
  }
}

// Alt is given only by the lParam bit here. The expected order also requires the character made
// from Tab to be read before the Alt+Enter already waiting behind it.
TEST_F(Accelerators, PostedKeysThroughTheLoop) {
  PostMessageA(hwnd, WM_KEYDOWN, VK_F12, 0);
  PostMessageA(hwnd, WM_KEYDOWN, VK_TAB, 0);
  PostMessageA(hwnd, WM_SYSKEYDOWN, VK_RETURN, (LPARAM)KF_ALTDOWN_BIT);
  EXPECT_EQ(Loop(), (std::vector<WORD>{19803, 19804, 49809}));
}

TEST_F(Accelerators, TableCopiesAndRejectsBadInput) {
  ACCEL out[10];
  // With no destination the call returns the number of entries; with room for 10 it still copies
  // just 8.
  EXPECT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 8);
  ASSERT_EQ(CopyAcceleratorTableA(table, out, 10), 8);
  EXPECT_EQ(out[0].cmd, 49809);
  EXPECT_EQ(CreateAcceleratorTableA(out, 0), nullptr);
  EXPECT_EQ(CreateAcceleratorTableA(nullptr, 3), nullptr);
  MSG m = {hwnd, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}, 0};
  EXPECT_EQ(TranslateAcceleratorA(hwnd, nullptr, &m), 0);
}

TEST(Menus, BuildCheckGrayReadAndRemove) {
  HMENU bar = CreateMenu(), file = CreatePopupMenu(), modes = CreatePopupMenu();
  ASSERT_TRUE(bar && file && modes);
  EXPECT_TRUE(AppendMenuA(file, MF_STRING, 19803, "&Screen capture\tF12"));
  EXPECT_TRUE(AppendMenuA(file, MF_SEPARATOR, 0, nullptr));
  EXPECT_TRUE(AppendMenuA(file, MF_STRING, 19802, "&Exit\tAlt+F4"));
  EXPECT_TRUE(AppendMenuA(bar, MF_POPUP, (UINT_PTR)file, "&File"));
  EXPECT_TRUE(AppendMenuA(modes, MF_STRING | MF_CHECKED, 49810, "640x480x16"));
  EXPECT_TRUE(AppendMenuA(modes, MF_STRING | MF_GRAYED, 49811, "800x600x16"));
  EXPECT_FALSE(AppendMenuA(bar, MF_POPUP, 12345, "bad popup"));

  EXPECT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetSubMenu(bar, 0), file);
  // An item that opens a popup has no command id, so it reports -1.
  EXPECT_EQ(GetMenuItemID(bar, 0), (UINT)-1);
  EXPECT_EQ(GetMenuItemID(file, 2), 19802u);
  char text[100];
  EXPECT_EQ(GetMenuStringA(bar, 0, text, 100, MF_BYPOSITION), 5);
  EXPECT_STREQ(text, "&File");
  // The limit includes the terminating zero: 4 bytes hold three characters, and 3 is returned.
  EXPECT_EQ(GetMenuStringA(bar, 19802, text, 4, MF_BYCOMMAND), 3);  // searched in popups, cut to the limit
  EXPECT_STREQ(text, "&Ex");
  // For a popup the flags are in the low byte and the number of its items in the next, here 3.
  EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION), (UINT)(MF_POPUP | (3 << 8)));
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR, (UINT)MF_SEPARATOR);

  // CheckMenuItem returns the state before the change, so this call reports checked while it
  // unchecks. The position 1 below is item 49811, which the call before it has just checked.
  EXPECT_EQ(CheckMenuItem(modes, 49810, MF_BYCOMMAND | MF_UNCHECKED), (DWORD)MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(modes, 49811, MF_BYCOMMAND | MF_CHECKED), (DWORD)MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(modes, 1, MF_BYPOSITION | MF_CHECKED), (DWORD)MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(modes, 4242, MF_CHECKED), (DWORD)-1);
  EXPECT_EQ(GetMenuState(modes, 49811, MF_BYCOMMAND), (UINT)(MF_CHECKED | MF_GRAYED));
  // This too returns the former state, and enabling the item leaves its check mark alone.
  EXPECT_EQ(EnableMenuItem(modes, 49811, MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(GetMenuState(modes, 49811, MF_BYCOMMAND), (UINT)MF_CHECKED);
  EXPECT_EQ(EnableMenuItem(modes, 4242, MF_GRAYED), -1);

  // Detaching a popup keeps it; destroying the bar takes attached popups with it.
  EXPECT_TRUE(RemoveMenu(bar, 0, MF_BYPOSITION));
  EXPECT_TRUE(IsMenu(file));
  EXPECT_EQ(GetMenuItemCount(bar), 0);
  // Now modes hangs on the bar and file does not, so destroying the bar must end modes and spare
  // file.
  EXPECT_TRUE(AppendMenuA(bar, MF_POPUP, (UINT_PTR)modes, "Modes"));
  EXPECT_TRUE(DeleteMenu(file, 19803, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(file), 2);
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(bar));
  EXPECT_FALSE(IsMenu(modes));
  EXPECT_TRUE(IsMenu(file));
  EXPECT_TRUE(DestroyMenu(file));
  EXPECT_FALSE(DestroyMenu(file));
  EXPECT_EQ(GetMenuItemCount(file), -1);
}

TEST(Menus, SetOnAWindow) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "MenuTestClass";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "MenuTestClass", "m", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  HMENU bar = CreateMenu();
  EXPECT_TRUE(SetMenu(hwnd, bar));
  EXPECT_EQ(GetMenu(hwnd), bar);
  EXPECT_TRUE(DrawMenuBar(hwnd));
  // The bar is destroyed while still set on the window, which must then report no menu instead of
  // a dead handle.
  DestroyMenu(bar);
  EXPECT_EQ(GetMenu(hwnd), nullptr);
  DestroyWindow(hwnd);
}

}  // namespace

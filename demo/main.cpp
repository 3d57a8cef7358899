// The program's entry: for now a window (or the headless desktop) with a
// message loop and a timer; Esc or closing the window ends it.
// -AUTOKILL_TIME=<n> presses Esc after n timer ticks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"

static const UINT_PTR kTickTimer = 1;
static const UINT kTickMs = 100;

static struct {
  int ticks;
  int autoKillTicks;  // 0: never
} App;

static void CALLBACK OnTick(HWND hwnd, UINT, UINT_PTR, DWORD) {
  App.ticks++;
  if (App.autoKillTicks && App.ticks == App.autoKillTicks) PostMessageA(hwnd, WM_KEYDOWN, VK_ESCAPE, 1);
}

static int AutoKillTicks(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "-AUTOKILL_TIME=", 15)) return atoi(argv[i] + 15);
  return 0;
}

static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      SelectObject(hdc, GetStockObject(BLACK_BRUSH));
      SelectObject(hdc, GetStockObject(NULL_PEN));
      Rectangle(hdc, 0, 0, ps.rcPaint.right + 1, ps.rcPaint.bottom + 1);
      SetBkMode(hdc, TRANSPARENT);
      SetTextColor(hdc, RGB(255, 255, 255));
      DrawTextA(hdc, "Loading", -1, &ps.rcPaint, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

int main(int argc, char** argv) {
  Platform_SetCommandLine(argc, argv);
  App.autoKillTicks = AutoKillTicks(argc, argv);
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = "SandvaleClass";
  if (!RegisterClassA(&wc)) return 1;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
  RECT r = {0, 0, 640, 480};
  AdjustWindowRect(&r, style, FALSE);
  HWND hwnd = CreateWindowExA(0, "SandvaleClass", "Sandvale", style, 100, 100, r.right - r.left, r.bottom - r.top,
                              nullptr, nullptr, instance, nullptr);
  if (!hwnd) {
    MessageBoxA(nullptr, "Unable to create Window", "Sandvale", MB_OK | MB_ICONERROR);
    return 1;
  }
  SetClassLongPtrA(hwnd, GCL_HICON, (LONG_PTR)LoadIconA(instance, MAKEINTRESOURCEA(103)));
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
  SetTimer(hwnd, kTickTimer, kTickMs, OnTick);
  MSG msg = {};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  fprintf(stderr, "sandvale: %d timer ticks\n", App.ticks);
  return (int)msg.wParam;
}

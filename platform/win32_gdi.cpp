// Device contexts (provisional: window contexts only).
#include "platform/win32_internal.h"

HDC GetDC(HWND hwnd) { return (HDC)(uintptr_t)(hwnd ? 0x30000 : 0x30004); }
int ReleaseDC(HWND, HDC) { return 1; }
void Win32_ApplyIcon(Win32Window*) {}

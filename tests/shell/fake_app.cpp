// The application callbacks the shell links against: the unit tests call
// the shell's functions directly and never run its frame loop.
#include "shell/corvane.h"

void SetupApplication(HINSTANCE, HWND, LPSTR) {}
BOOL InitView(IDirectDraw7*, IDirect3D7*, IDirect3DDevice7*, DWORD, DWORD) { return TRUE; }
BOOL RenderScene(IDirect3DDevice7*) { return TRUE; }
void DestroyView() {}
void ApplicationWindowProc(HWND, UINT, WPARAM, LPARAM) {}
void CloseApplication() {}

// The program's entry: the shell with a minimal built-in application that
// only clears the window to a slowly pulsing blue, until the demo's own
// callbacks take its place. Esc, closing the window or -AUTOKILL end it.
#include "shell/corvane.h"

static const char kTitle[] = "Sandvale Demo 1.0.6";
static const int kIconResource = 103;

static struct {
  HINSTANCE Instance;
  DWORD Frame;
} App;

// A blue that brightens and darkens again over about eight seconds.
static DWORD FrameColour(DWORD frame) {
  DWORD level = frame % 512;
  if (level > 255) level = 511 - level;
  return ((level / 2) << 16) | ((level / 2) << 8) | (64 + level * 3 / 4);
}

void SetupApplication(HINSTANCE instance, HWND, LPSTR) {
  App.Instance = instance;
  HICON icon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
  D3DFESetPreferences(kTitle, nullptr, nullptr, icon, D3DFE_START_CLEAR | D3DFE_ZBUFFER);
  D3DFESetPreferences("_DefaultWindowWidth", nullptr, nullptr, nullptr, 800);
  D3DFESetPreferences("_DefaultWindowHeight", nullptr, nullptr, nullptr, 600);
}

BOOL InitView(IDirectDraw7*, IDirect3D7*, IDirect3DDevice7*, DWORD, DWORD) { return TRUE; }

BOOL RenderScene(IDirect3DDevice7*) {
  D3DFESetPreferences("_DefaultClearColor", nullptr, nullptr, nullptr, FrameColour(++App.Frame));
  return TRUE;
}

void DestroyView() {}

void ApplicationWindowProc(HWND, UINT, WPARAM, LPARAM) {}

void CloseApplication() {}

int main(int argc, char** argv) { return CorvaneMain(argc, argv); }

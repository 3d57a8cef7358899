// A recording stand-in for the application: the six callbacks append their
// names to a log that the tests read.
#include "tests/shell/fake_app.h"

#include "shell/corvane.h"

FakeApp g_fakeApp;

void SetupApplication(HINSTANCE, HWND, LPSTR commandLine) {
  g_fakeApp.calls.push_back("SetupApplication");
  g_fakeApp.commandLine = commandLine ? commandLine : "";
  for (const auto& p : g_fakeApp.preferences) D3DFESetPreferences(p.first, 0, 0, 0, p.second);
}

BOOL InitView(IDirectDraw7*, IDirect3D7*, IDirect3DDevice7*, DWORD width, DWORD height) {
  g_fakeApp.calls.push_back("InitView");
  g_fakeApp.width = width;
  g_fakeApp.height = height;
  return g_fakeApp.initViewResult;
}

BOOL RenderScene(IDirect3DDevice7*) {
  g_fakeApp.calls.push_back("RenderScene");
  g_fakeApp.frames++;
  return g_fakeApp.renderResult;
}

void DestroyView() { g_fakeApp.calls.push_back("DestroyView"); }

void ApplicationWindowProc(HWND, UINT, WPARAM, LPARAM) {}

void CloseApplication() { g_fakeApp.calls.push_back("CloseApplication"); }

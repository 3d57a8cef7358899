// A small application on the shell: it clears to a colour that changes
// every frame (through the shell's clear) and draws a yellow triangle.
// Each callback writes one line to standard output so that tests can check
// the order. Its own words (after the shell's are removed):
//   -BIGWINDOW      keep the shell's default window size (1024 x 768)
//   -SINGLE -TRIPLE -ZBUFFER -FRAMETIMED -SILENT   preference flags
//   -REBUILD=n      toggle the Z-buffer (a device rebuild) at frame n
//   -REBUILDS=k     (with -REBUILD=n) k rebuilds, at frames n, 2n, ... kn
//   (every InitView reports on standard error the graphics API, the device
//   objects alive and the process's mapped memory)
//   -TOGGLEFULL=n   the full-screen command at frame n (and at n + 2)
//   -FAILINIT       InitView fails
//   -FAILRENDER=n   RenderScene fails at frame n
//   -ESCAPE=n -F12=n -TAB=n   that key is pressed at frame n
//   -TOMODE16=n -TOMODE32=n   the mode menu's 800x600 at that depth, at frame n
//   -MENUS          print the shell's menus at the first frame
//   -DESKTOP=n -DESKTOP8=n   the virtual desktop becomes 800x600x32
//                   (1024x768x8) at frame n
//   -SIZING=n -SIZING=wxh   at the first frame, a proposed n x n (w x h)
//                   window is constrained
//   -MINIMISE=n     the window is minimised after frame n and restored
//   -REINIT=n       CorvaneReinitialise to full screen, triple buffering,
//                   between frames n and n + 1 (-REINITBAD=n: with a bad
//                   buffering value)
//   -TEXTURES       InitView writes two small bitmaps, loads them through
//                   the shell (opaque and translucent) and prints the texels
//   -USERMENU       gives the shell a menu (File with Open, a separator and a Recent
//                   popup, and Help); CloseApplication reports whether
//                   the application's popups are still alive
//   -ACCELS=n       gives the shell an accelerator table of n entries
//   -STATUSAT=ms    Tab, then Esc, once ms milliseconds have passed and
//                   the frame-rate timer has measured a rate
//   (each key pressed at a frame is reported on standard error with the
//   milliseconds since SetupApplication: "KEY vk at ms ms")
//   -LOSE=n         (full screen) a display-mode change after frame n
//                   loses the surfaces, which the next frame restores
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/d3d.h"
#include "platform/graphics_api.h"
#include "shell/corvane.h"
#include "tests/shellapp/shellapp_colours.h"

// ==== State ==================================================================

static struct {
  HWND Window;
  DWORD Width, Height;
  int Frame;
  int RebuildFrame;
  int ToggleFrame;
  int FailRenderFrame;
  int FailInit;
  int PrintMenus;
  HMENU RecentMenu, HelpMenu;
  int Textures;
  int ReinitFrame, ReinitBadFrame;
  int DesktopFrame, Desktop8Frame;
  int SizingWidth, SizingHeight;
  int MinimiseFrame;
  int LoseFrame;
  int ModeFrame[2];  // frame at which 800x600 at kModeDepths is chosen
  int StatusAt;  // milliseconds after start-up, -1: never
  DWORD StartTime;
  IDirectDraw7* DirectDraw;
  int KeyFrame[3];  // frame at which each of kKeys is pressed, -1: never
  D3DTLVERTEX Triangle[3];
  int Rebuilds;  // at RebuildFrame and its multiples
  int Views;     // InitView calls
} app = {nullptr, 0, 0, 0, -1, -1, -1, 0, 0, nullptr, nullptr, 0, -1, -1, -1, -1, -1, -1, -1, -1, {-1, -1}, -1, 0, nullptr, {-1, -1, -1}, {}, 1, 0};

static const char* const kModeWords[] = {"-TOMODE16=", "-TOMODE32="};
static const DWORD kModeDepths[] = {16, 32};
static_assert(sizeof(kModeWords) / sizeof(kModeWords[0]) == sizeof(kModeDepths) / sizeof(kModeDepths[0]),
              "one depth per word");

// Handled between frames, like a switch to another program.
static const UINT kLoseMessage = WM_USER + 1;
static const UINT kReinitMessage = WM_USER + 2;
static const UINT kMinimiseMessage = WM_USER + 3;
static const UINT kRestoreMessage = WM_USER + 4;

static const char* const kKeyWords[] = {"-ESCAPE=", "-F12=", "-TAB="};
static const WPARAM kKeys[] = {VK_ESCAPE, VK_F12, VK_TAB};
static_assert(sizeof(kKeyWords) / sizeof(kKeyWords[0]) == sizeof(kKeys) / sizeof(kKeys[0]), "one key per word");

// ==== Helpers ================================================================

static int HasWord(const char* line, const char* word) {
  size_t length = strlen(word);
  for (const char* at = strstr(line, word); at; at = strstr(at + 1, word)) {
    char next = at[length];
    if ((at == line || at[-1] == ' ') && (next == 0 || next == ' ' || next == '=')) return 1;
  }
  return 0;
}

static int WordValue(const char* line, const char* key) {
  const char* at = strstr(line, key);
  return at ? atoi(at + strlen(key)) : -1;
}

static int IsRebuildFrame(int frame) {
  int n = app.RebuildFrame;
  if (n <= 0) return frame == n;
  return frame % n == 0 && frame / n >= 1 && frame / n <= app.Rebuilds;
}

static long MappedKb() {
  long pages = 0;
  if (FILE* f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  return pages * 4;
}

// Leaves the display mode and comes back to it: every video-memory surface
// is lost, as when another program takes the screen.
static void LoseSurfaces() {
  DDSURFACEDESC2 mode;
  memset(&mode, 0, sizeof(mode));
  mode.dwSize = sizeof(mode);
  if (!app.DirectDraw || FAILED(app.DirectDraw->GetDisplayMode(&mode))) return;
  DWORD bpp = mode.ddpfPixelFormat.dwRGBBitCount;
  app.DirectDraw->SetDisplayMode(mode.dwWidth, mode.dwHeight, bpp == 16 ? 32 : 16, 0, 0);
  app.DirectDraw->SetDisplayMode(mode.dwWidth, mode.dwHeight, bpp, 0, 0);
}

// One line per item: "MENU label id text [checked] [grayed] [separator]".
static void PrintMenu(const char* label, HMENU menu) {
  for (int i = 0; menu && i < GetMenuItemCount(menu); i++) {
    char text[101] = "";
    GetMenuStringA(menu, (UINT)i, text, 100, MF_BYPOSITION);
    UINT state = GetMenuState(menu, (UINT)i, MF_BYPOSITION);
    printf("MENU %s %d %s%s%s%s\n", label, (int)GetMenuItemID(menu, i), text, (state & MF_CHECKED) ? " [checked]" : "",
           (state & MF_GRAYED) ? " [grayed]" : "", (state & MF_SEPARATOR) ? " [separator]" : "");
  }
}

static void PrintMenus() {
  const ShellState* s = D3DFEGetShellState();
  PrintMenu("bar", GetMenu(app.Window));
  PrintMenu("file", s->FileMenu);
  PrintMenu("devices", s->DevicesMenu);
  PrintMenu("buffering", s->BufferingMenu);
  PrintMenu("modes", s->ModesMenu);
}

// Asks the window procedure to constrain a width x height client area, as
// a drag of the window's corner would, and prints what it allows.
static void TrySizing(int width, int height) {
  const ShellState* s = D3DFEGetShellState();
  RECT r;
  GetWindowRect(app.Window, &r);
  r.right = r.left + s->FrameExtraWidth + width - 1;
  r.bottom = r.top + s->FrameExtraHeight + height - 1;
  SendMessageA(app.Window, WM_SIZING, WMSZ_BOTTOMRIGHT, (LPARAM)&r);
  printf("SIZING %dx%d\n", (int)(r.right - r.left - s->FrameExtraWidth + 1),
         (int)(r.bottom - r.top - s->FrameExtraHeight + 1));
}

// Prints a texture's first row of texels in hex: "TEXELS name bits v v ...".
static void PrintTexels(const char* name, IDirectDrawSurface7* texture) {
  DDSURFACEDESC2 desc;
  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  if (!texture || FAILED(texture->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return;
  DWORD bytes = desc.ddpfPixelFormat.dwRGBBitCount / 8;
  printf("TEXELS %s %u", name, (unsigned)desc.ddpfPixelFormat.dwRGBBitCount);
  for (DWORD x = 0; x < desc.dwWidth; x++) {
    DWORD v = 0;
    memcpy(&v, (const BYTE*)desc.lpSurface + x * bytes, bytes);
    printf(" %0*X", (int)bytes * 2, v);
  }
  printf("\n");
  texture->Unlock(nullptr);
}

// A 4 x 2 bitmap whose top row is white, red, green, blue (its alpha
// companion: red channel 255, 128, 64, 0) and whose bottom row is black.
static void LoadShellTextures() {
  const DWORD top[4] = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};
  const DWORD alphaTop[4] = {0xFF0000, 0x800000, 0x400000, 0x000000};
  DWORD pixels[8] = {0}, alpha[8] = {0};
  memcpy(pixels, top, sizeof(top));
  memcpy(alpha, alphaTop, sizeof(alphaTop));
  DDPIXELFORMAT f;
  memset(&f, 0, sizeof(f));
  f.dwSize = sizeof(f);
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = 32;
  f.dwRBitMask = 0xFF0000, f.dwGBitMask = 0xFF00, f.dwBBitMask = 0xFF;
  D3DFEWriteBitmap("shelltex.bmp", (const BYTE*)pixels, 16, 4, 2, f);
  D3DFEWriteBitmap("tshelltex.bmp", (const BYTE*)alpha, 16, 4, 2, f);
  IDirectDrawSurface7* texture = nullptr;
  printf("Texture opaque %d\n", D3DFELoadTexture("shelltex.bmp", FALSE, &texture));
  PrintTexels("opaque", texture);
  printf("Texture translucent %d\n", D3DFELoadTexture("shelltex.bmp", TRUE, &texture));
  PrintTexels("translucent", texture);
  int missing = D3DFELoadTexture("nothere.bmp", FALSE, &texture);
  printf("Texture missing %d %s\n", missing, texture ? "set" : "null");
}

static HMENU BuildUserMenu() {
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  app.RecentMenu = CreatePopupMenu();
  app.HelpMenu = CreatePopupMenu();
  AppendMenuA(app.RecentMenu, MF_STRING, 101, "First");
  AppendMenuA(file, MF_STRING, 100, "Open");
  AppendMenuA(file, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(file, MF_POPUP, (UINT_PTR)app.RecentMenu, "Recent");
  AppendMenuA(app.HelpMenu, MF_STRING, 102, "About");
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)file, "&File");
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)app.HelpMenu, "&Help");
  return bar;
}

// n accelerators on the keys A, B, ... (commands 600 + i).
static HACCEL BuildAccelerators(int n) {
  ACCEL entries[64];
  if (n < 1 || n > 64) return nullptr;
  for (int i = 0; i < n; i++) entries[i] = ACCEL{FVIRTKEY, (WORD)('A' + i % 26), (WORD)(600 + i)};
  return CreateAcceleratorTableA(entries, n);
}

static void SetClearColourForFrame(int frame) {
  D3DFESetPreferences("_DefaultClearColor", 0, 0, 0, ShellAppClearColour(frame));
}

// ==== Callbacks ==============================================================

void SetupApplication(HINSTANCE, HWND window, LPSTR commandLine) {
  printf("SetupApplication [%s]\n", commandLine);
  app.Window = window;
  DWORD flags = D3DFE_START_CLEAR;
  if (HasWord(commandLine, "-SINGLE")) flags |= D3DFE_START_SINGLE_BUFFER;
  if (HasWord(commandLine, "-TRIPLE")) flags |= D3DFE_START_TRIPLE_BUFFER;
  if (HasWord(commandLine, "-ZBUFFER")) flags |= D3DFE_ZBUFFER;
  if (HasWord(commandLine, "-FRAMETIMED")) flags |= D3DFE_FRAME_TIMED_FPS;
  if (HasWord(commandLine, "-SILENT")) flags |= D3DFE_SILENT_FAILURES;
  app.FailInit = HasWord(commandLine, "-FAILINIT");
  app.RebuildFrame = WordValue(commandLine, "-REBUILD=");
  app.Rebuilds = WordValue(commandLine, "-REBUILDS=");
  if (app.Rebuilds < 1) app.Rebuilds = 1;
  app.ToggleFrame = WordValue(commandLine, "-TOGGLEFULL=");
  app.FailRenderFrame = WordValue(commandLine, "-FAILRENDER=");
  app.LoseFrame = WordValue(commandLine, "-LOSE=");
  app.PrintMenus = HasWord(commandLine, "-MENUS");
  app.Textures = HasWord(commandLine, "-TEXTURES");
  app.ReinitFrame = WordValue(commandLine, "-REINIT=");
  app.ReinitBadFrame = WordValue(commandLine, "-REINITBAD=");
  app.DesktopFrame = WordValue(commandLine, "-DESKTOP=");
  app.Desktop8Frame = WordValue(commandLine, "-DESKTOP8=");
  app.SizingWidth = app.SizingHeight = WordValue(commandLine, "-SIZING=");
  const char* sizing = strstr(commandLine, "-SIZING=");
  if (sizing) sscanf(sizing, "-SIZING=%dX%d", &app.SizingWidth, &app.SizingHeight);
  app.MinimiseFrame = WordValue(commandLine, "-MINIMISE=");
  for (int m = 0; m < 2; m++) app.ModeFrame[m] = WordValue(commandLine, kModeWords[m]);
  app.StatusAt = WordValue(commandLine, "-STATUSAT=");
  app.StartTime = GetTickCount();
  for (int k = 0; k < 3; k++) app.KeyFrame[k] = WordValue(commandLine, kKeyWords[k]);
  HMENU menu = HasWord(commandLine, "-USERMENU") ? BuildUserMenu() : nullptr;
  D3DFESetPreferences("Shell Test", menu, BuildAccelerators(WordValue(commandLine, "-ACCELS=")), 0, flags);
  if (!HasWord(commandLine, "-BIGWINDOW")) {
    D3DFESetPreferences("_DefaultWindowWidth", 0, 0, 0, SHELLAPP_WINDOW_WIDTH);
    D3DFESetPreferences("_DefaultWindowHeight", 0, 0, 0, SHELLAPP_WINDOW_HEIGHT);
  }
  SetClearColourForFrame(0);
  fflush(stdout);
}

BOOL InitView(IDirectDraw7* directDraw, IDirect3D7*, IDirect3DDevice7*, DWORD width, DWORD height) {
  app.DirectDraw = directDraw;
  UINT_PTR buffering = 0, fullScreen = 0;
  D3DFEGetVariable(D3DFE_VAR_BUFFERING, &buffering);
  D3DFEGetVariable(D3DFE_VAR_FULLSCREEN, &fullScreen);
  printf("InitView %ux%u fullscreen=%u buffering=%u\n", width, height, (unsigned)fullScreen, (unsigned)buffering);
  fflush(stdout);
  fprintf(stderr, "ShellApp : view %d drawn with %s, %lld device objects alive, %ld KB mapped\n", ++app.Views,
          Platform_GraphicsApiName(), SvGfxGetCounters()->liveObjects, MappedKb());
  if (app.FailInit) return FALSE;
  if (app.Textures) LoadShellTextures();
  app.Width = width;
  app.Height = height;
  float x[3], y[3];
  ShellAppTriangle(width, height, x, y);
  for (int i = 0; i < 3; i++) {
    D3DTLVERTEX& v = app.Triangle[i];
    v.sx = x[i];
    v.sy = y[i];
    v.sz = 0.5f;
    v.rhw = 1.0f;
    v.color = SHELLAPP_TRIANGLE_COLOUR;
    v.specular = 0;
  }
  return TRUE;
}

BOOL RenderScene(IDirect3DDevice7* device) {
  int frame = app.Frame++;
  printf("RenderScene %d\n", frame);
  if (frame == 0 && app.PrintMenus) PrintMenus();
  if (frame == 0 && app.SizingWidth > 0) TrySizing(app.SizingWidth, app.SizingHeight);
  if (frame == app.DesktopFrame) Platform_ChangeVirtualDesktop(800, 600, 32);
  if (frame == app.Desktop8Frame) Platform_ChangeVirtualDesktop(1024, 768, 8);
  fflush(stdout);
  if (frame == app.FailRenderFrame) return FALSE;
  if (IsRebuildFrame(frame)) PostMessageA(app.Window, WM_COMMAND, D3DFE_CMD_ZBUFFER, 0);
  if (app.ToggleFrame >= 0 && (frame == app.ToggleFrame || frame == app.ToggleFrame + 2))
    PostMessageA(app.Window, WM_COMMAND, D3DFE_CMD_FULLSCREEN, 0);
  DWORD elapsed = GetTickCount() - app.StartTime;
  for (int k = 0; k < 3; k++) {
    if (frame != app.KeyFrame[k]) continue;
    PostMessageA(app.Window, WM_KEYDOWN, kKeys[k], 1);
    fprintf(stderr, "KEY %u at %u ms\n", (unsigned)kKeys[k], (unsigned)elapsed);  // after the start-up
  }
  if (app.StatusAt >= 0 && elapsed >= (DWORD)app.StatusAt) {
    // Once the timer has measured frames (a slow machine may draw fewer
    // than two in its first period), or at the latest after a minute.
    UINT_PTR fps = 0;
    D3DFEGetVariable(D3DFE_VAR_FRAMES_PER_SECOND, &fps);
    if (fps > 0 || elapsed >= 60000) {
      PostMessageA(app.Window, WM_KEYDOWN, VK_TAB, 1);
      PostMessageA(app.Window, WM_KEYDOWN, VK_ESCAPE, 1);
      app.StatusAt = -1;
    }
  }
  for (int m = 0; m < 2; m++) {
    int mode = D3DFEFindDisplayMode(0, 800, 600, kModeDepths[m]);
    if (frame == app.ModeFrame[m] && mode >= 0) PostMessageA(app.Window, WM_COMMAND, D3DFE_CMD_MODE + mode, 0);
  }
  if (frame == app.ReinitFrame) PostMessageA(app.Window, kReinitMessage, 3, 0);
  if (frame == app.ReinitBadFrame) PostMessageA(app.Window, kReinitMessage, 5, 0);
  if (frame == app.LoseFrame) PostMessageA(app.Window, kLoseMessage, 0, 0);
  if (frame == app.MinimiseFrame) PostMessageA(app.Window, kMinimiseMessage, 0, 0);
  if (FAILED(device->BeginScene())) return FALSE;
  device->SetRenderState(D3DRENDERSTATE_LIGHTING, FALSE);
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, app.Triangle, 3, 0);
  device->EndScene();
  SetClearColourForFrame(frame + 1);
  return TRUE;
}

void DestroyView() {
  printf("DestroyView\n");
  fflush(stdout);
}

void ApplicationWindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == kLoseMessage) LoseSurfaces();
  if (message == kMinimiseMessage) {
    ShowWindow(app.Window, SW_MINIMIZE);
    PostMessageA(app.Window, kRestoreMessage, 0, 0);  // no frame is drawn meanwhile
  }
  if (message == kRestoreMessage) ShowWindow(app.Window, SW_RESTORE);
  if (message == kReinitMessage) {
    int result = CorvaneReinitialise(nullptr, nullptr, TRUE, (DWORD)wParam, 0, 0, 0, FALSE, nullptr);
    printf("Reinitialise %d\n", result);
    fflush(stdout);
  }
}

void CloseApplication() {
  printf("CloseApplication frames=%d\n", app.Frame);
  if (app.RecentMenu) printf("USERMENU alive %d %d\n", (int)IsMenu(app.RecentMenu), (int)IsMenu(app.HelpMenu));
  fflush(stdout);
}

// A few of its words, for the help text.
static const D3DFEHelpLine kHelp[] = {
    {"-BIGWINDOW", "keep the shell's default window size"},
    {"-MENUS", "print the shell's menus at the first frame"},
};

int main(int argc, char** argv) {
  D3DFESetApplicationHelp(kHelp, (int)(sizeof(kHelp) / sizeof(kHelp[0])));
  return CorvaneMain(argc, argv);
}

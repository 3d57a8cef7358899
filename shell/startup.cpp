// Corvane start-up and end: the process entry, the desktop checks, the
// window and the first device build.

#include "shell/shell_internal.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "platform/graphics_api.h"

// Used both to register the class and to create the window; the two must name the same class.
static const char kWindowClass[] = "CorvaneClass";

// ==== Start-up and end ======================================================

// Ends the program: the shell's end steps, then the exit code. After a
// failed device build the leftovers are released once the application
// is closed.
static int EndProgram(int code, int releaseAfterClose = 0) {
  Sleep(100);
  ClipCursor(nullptr);
  // The handle is cleared once destroyed, so a later look at AcceleratorTable finds none.
  if (gShell.S.AcceleratorTable) DestroyAcceleratorTable(gShell.S.AcceleratorTable);
  gShell.S.AcceleratorTable = nullptr;
  // CloseApplication is owed only if SetupApplication ran, and clearing SetupDone keeps it from
  // being called twice. It comes before D3DFEReleaseAll, so the application closes while the
  // leftovers of a failed build still exist.
  if (gShell.SetupDone) CloseApplication();
  gShell.SetupDone = 0;
  if (releaseAfterClose) D3DFEReleaseAll();
  D3DFEShowCursor(TRUE);
  Log("Corvane : End of program\n");
  return code;
}

// A start-up failure: its line, its box, the end.
static int StartupFailure(const char* line, const char* box, HWND owner, UINT icon, int releaseAfterClose = 0) {
  // A null line or box is skipped. The cursor is shown before the box so the user can answer it,
  // and the exit code is 1 on this path.
  if (line) Log("%s", line);
  D3DFEShowCursor(TRUE);
  if (box) MessageBoxA(owner, box, gShell.S.Title, MB_OK | icon);
  return EndProgram(1, releaseAfterClose);
}

static BOOL RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSA& wc = gShell.WindowClass;
  // Fields not set below stay null, so the class has no icon, menu or background brush;
  // ShowMainWindow puts the icon on the class later.
  memset(&wc, 0, sizeof(wc));
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = D3DFEWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  return RegisterClassA(&wc) != 0;
}

static void ReadDesktop() {
  ShellState& s = gShell.S;
  s.WindowStyle = D3DFE_WINDOW_STYLE;
  s.ScreenWidth = (DWORD)GetSystemMetrics(SM_CXSCREEN);
  s.ScreenHeight = (DWORD)GetSystemMetrics(SM_CYSCREEN);
  // A null window gives the device context of the whole screen, which has to be handed back with
  // ReleaseDC.
  HDC dc = GetDC(nullptr);
  s.ScreenBpp = (DWORD)GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(nullptr, dc);
}

static void FitWindowToDesktop() {
  ShellState& s = gShell.S;
  // The maximums are the desktop size, capped at 1024 x 768. The defaults then shrink by desktop
  // width: 640 gives a 512 x 384 window, anything narrower gives 320 x 240.
  s.MaxWindowWidth = s.ScreenWidth < 1024 ? s.ScreenWidth : 1024;
  s.MaxWindowHeight = s.ScreenHeight < 768 ? s.ScreenHeight : 768;
  if (s.ScreenWidth < 800) {
    s.WindowWidth = 512;
    s.WindowHeight = 384;
  }
  // Comes after the test for 800, which is also true here, so that the smaller size wins.
  if (s.ScreenWidth < 640) {
    s.WindowWidth = 320;
    s.WindowHeight = 240;
  }
  if (s.WindowWidth > s.MaxWindowWidth) s.WindowWidth = s.MaxWindowWidth;
  if (s.WindowHeight > s.MaxWindowHeight) s.WindowHeight = s.MaxWindowHeight;
}

// The display-size question; 0 when the user declined.
static int AskForFullScreenIfTooSmall() {
  ShellState& s = gShell.S;
  // The start flag is tested here as well because ApplyStartFlags, which turns it into
  // s.FullScreen, runs only later.
  if (s.FullScreen || (s.Flags & D3DFE_START_FULLSCREEN)) return 1;
  // Both sides must be strictly smaller than the desktop: a 1024-wide window on a 1024-wide
  // desktop brings up the question.
  if (s.WindowWidth < s.ScreenWidth && s.WindowHeight < s.ScreenHeight) return 1;
  int answer = MessageBoxA(s.Window,
                           "Display Size is less than or equal to required Window dimensions 1024 x 768.\nPress OK "
                           "to enter FullScreen mode\n",
                           s.Title, MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST | MB_SETFOREGROUND);
  if (answer != IDOK) return 0;
  s.FullScreen = s.FullScreenForced = 1;
  return 1;
}

static void ApplyStartFlags() {
  ShellState& s = gShell.S;
  DWORD f = s.Flags;
  if (f & (D3DFE_START_FULLSCREEN | D3DFE_FULLSCREEN_ONLY)) s.FullScreen = s.FullScreenForced = 1;
  if (f & D3DFE_NO_VSYNC) s.VSync = 0;
  if (f & (D3DFE_ZBUFFER | D3DFE_FIXED_ZBUFFER_ON)) s.ZBufferOn = 1;
  // The tests run from single to triple and later ones overwrite earlier ones, so with several
  // buffering flags set the highest count stays.
  if (f & (D3DFE_START_SINGLE_BUFFER | D3DFE_FIXED_SINGLE_BUFFER)) s.BufferingMode = 1;
  if (f & D3DFE_FIXED_DOUBLE_BUFFER) s.BufferingMode = 2;
  if (f & (D3DFE_START_TRIPLE_BUFFER | D3DFE_FIXED_TRIPLE_BUFFER)) s.BufferingMode = 3;
  if (f & D3DFE_RGB_DEVICE) s.DeviceIndex = 0;
  // Runs after the RGB test, so the reference device wins when both flags are set. A negative
  // index means it was not found and falls back to device 0.
  if (f & D3DFE_REF_DEVICE) {
    s.DeviceIndex = D3DFEFindDevice(s.DriverIndex, &IID_IDirect3DRefDevice);
    if (s.DeviceIndex < 0) {
      Log("Corvane *WARNING* : Reference driver not available.\nUse the registry file enablerefrast.reg in the "
          "DirectX 7 SDK to enable it.\nUsing RGB driver.\n");
      s.DeviceIndex = 0;
    }
  }
  // Has to come last, since the format is chosen for the device index settled above.
  s.ZFormatIndex = D3DFEChooseZBufferFormat(s.DriverIndex, s.DeviceIndex, (f & D3DFE_STENCIL_BUFFER) != 0);
}

static void ShowMainWindow(int showCommand) {
  ShellState& s = gShell.S;
  SetWindowTextA(s.Window, s.Title);
  SetClassLongA(s.Window, GCL_HICON, (LONG)(uintptr_t)s.Icon);
  // The style is changed in s.WindowStyle and on the window together, so the stored value and the
  // real one agree.
  if (s.Flags & D3DFE_FIXED_WINDOW_SIZE) {
    s.WindowStyle &= ~(DWORD)WS_THICKFRAME;
    SetWindowLongA(s.Window, GWL_STYLE, (LONG)s.WindowStyle);
  }
  if (s.WindowSizeSet) {
    D3DFEPlaceWindow();
    SetWindowPosQuietly(nullptr, SWP_SHOWWINDOW | SWP_NOZORDER);
  }
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  D3DFEShowCursor(TRUE);
  D3DFEBuildAccelerators();
  ShowWindow(s.Window, showCommand);
  UpdateWindow(s.Window);
}

// Start-up after the application is set up; 0 when the program must end
// (with *code set).
static int PrepareDevice(int showCommand, int* code) {
  ShellState& s = gShell.S;
  // Declining is the user's choice and not an error, so the exit code is 0 and no failure box
  // appears.
  if (!AskForFullScreenIfTooSmall()) {
    *code = EndProgram(0);
    return 0;
  }
  if (s.Flags & (D3DFE_START_SECONDARY | D3DFE_SECONDARY_ONLY)) {
    // The secondary driver is index 1, so at least two drivers must have been enumerated.
    if (gShell.DriverCount < 2) {
      *code = StartupFailure("Corvane *ERROR* : No secondary device exists so it can't be forced On!\n",
                             "Secondary device has been selected in the User Preferences\nbut no secondary device is "
                             "available. Exiting program",
                             nullptr, MB_ICONWARNING);
      return 0;
    }
    // Comes before ApplyStartFlags, which looks up the reference device and the Z format by driver
    // index.
    D3DFESelectDriver(1);
  }
  ApplyStartFlags();
  ShowMainWindow(showCommand);
  // Taken after the start flags so that it includes them. The check may repair n, and the build
  // below uses the repaired values.
  Selection n = CurrentSelection();
  if (!CheckSelection(n, 0)) {
    *code = StartupFailure("Corvane *ERROR* : D3DFECheckRenderingVariables failed in Winmain().\n",
                           "Default variables are not supported", s.Window, MB_ICONERROR);
    return 0;
  }
  // The last argument of the failure call asks EndProgram to release what a half-finished build
  // left behind, after the application has closed.
  if (!BuildSelection(n)) {
    *code = StartupFailure("Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().\n",
                           "Failed to initialise Direct3D\n", s.Window, MB_ICONERROR, 1);
    return 0;
  }
  return 1;
}

int CorvaneWinMain(HINSTANCE instance, HINSTANCE prevInstance, LPSTR commandLine, int showCommand) {
  ShellState& s = gShell.S;
  // Resets gShell, so it must run before anything is stored there, the instance handle included.
  D3DFESetDefaults();
  s.Instance = instance;
  if (!D3DFECheckOSVersion(4, 0, 0))
    return StartupFailure("Corvane *ERROR* : Windows 98 minimum is required to run Corvane for DirectX 7.\n",
                          "Windows 98 minimum is required to run Corvane for DirectX 7.", nullptr, MB_ICONERROR);
  s.PrevInstance = prevInstance;
  // The class is registered only when there is no previous instance.
  if (!prevInstance) RegisterWindowClass(instance);
  ReadDesktop();
  if (s.ScreenBpp < 16) {
    char box[128];
    snprintf(box, sizeof(box), "Can not run program with a color depth of %u\nColor depth must be at least 16 bpp",
             s.ScreenBpp);
    return StartupFailure("Corvane *ERROR* : Color depth is lower than 16 bpp.\n", box, nullptr, MB_ICONERROR);
  }
  // The order matters: the desktop size read above limits the window size, D3DFEPlaceWindow
  // follows with that size, and CreateWindowExA takes the frame fields.
  FitWindowToDesktop();
  D3DFEPlaceWindow();
  s.Window = CreateWindowExA(0, kWindowClass, s.Title, s.WindowStyle, s.FrameX, s.FrameY, s.FrameWidth, s.FrameHeight,
                             nullptr, nullptr, instance, nullptr);
  if (!s.Window)
    return StartupFailure("Corvane *ERROR* : Window could not be created\n", "Unable to create Window", nullptr,
                          MB_ICONERROR);
  // Failures up to this point leave SetupDone at 0, so EndProgram does not call CloseApplication
  // for an application that was never set up.
  if (!D3DFEGetDirectDrawConfig())
    return StartupFailure("Corvane *ERROR* : D3DFEGetDirectDrawConfig() failed.\n",
                          "DirectDraw configuration does not match minimal requirements", nullptr, MB_ICONERROR);
  D3DFESelectDriver(0);
  char copy[D3DFE_COMMAND_LINE_SIZE];
  // The application is given the separate copy, while D3DFEApplyCommandLine reads the original
  // after setup, so the switches act on top of the settings the application made.
  D3DFEStripCommandLine(commandLine, copy);
  SetupApplication(instance, s.Window, copy);
  gShell.SetupDone = 1;
  D3DFEApplyCommandLine(commandLine);
  int code = 0;
  if (!PrepareDevice(showCommand, &code)) return code;
  // The timer is left out when D3DFE_FRAME_TIMED_FPS is set.
  if (!(s.Flags & D3DFE_FRAME_TIMED_FPS)) SetTimer(s.Window, D3DFE_TIMER_ID, D3DFE_TIMER_PERIOD, D3DFETimerProc);
  RunMessageLoop();
  // A failed rebuild also ends the loop through D3DFEQuit; Failed then makes the exit code 1
  // instead of the value carried by the last message.
  return EndProgram(gShell.Failed ? 1 : (int)gShell.LoopMessage.wParam);
}

// The graphics API comes before the first window: from -API=word (the
// last one given), else the environment.
static int ChooseGraphicsApi(int argc, char** argv) {
  const char* word = nullptr;
  // The search does not stop at a match, which is how the last one wins. The prefix matches in
  // either case, and word stays null when no argument has it.
  for (int i = 1; i < argc; i++)
    if (strncasecmp(argv[i], "-API=", 5) == 0) word = argv[i] + 5;
  return Platform_ChooseGraphicsApi(word);
}

int CorvaneMain(int argc, char** argv) {
  // Help is handled first, so it prints and exits with 0 before a graphics API is chosen or a
  // window exists.
  for (int i = 1; i < argc; i++) {
    if (!D3DFEIsHelpWord(argv[i])) continue;
    D3DFEPrintHelp(stdout);
    return 0;
  }
  if (!ChooseGraphicsApi(argc, argv)) return 1;
  Platform_SetCommandLine(argc, argv);
  std::string line;
  // Rebuilds a Windows-style command line without the program name, joined by single spaces.
  for (int i = 1; i < argc; i++) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  // LPSTR is a pointer to writable text, so the line is copied into a buffer with its own
  // terminating zero. The buffer lives until CorvaneWinMain returns.
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back(0);
  return CorvaneWinMain(GetModuleHandleA(nullptr), nullptr, copy.data(), SW_SHOWNORMAL);
}

// Corvane: the application framework. It owns the process entry, the main
// window, the DirectDraw and Direct3D objects and the frame loop, and calls
// the application through six callbacks.
//
// Lifecycle: CorvaneWinMain sets the defaults, checks the desktop, creates
// the window hidden, enumerates the configuration, calls SetupApplication,
// applies the command line, builds the device (InitView ends the build),
// then runs the frame loop (RenderScene once per frame) until WM_QUIT, and
// ends with CloseApplication. Every device change is DestroyView, release,
// rebuild and InitView.
#pragma once

#include <cstdio>

#include "platform/d3d.h"
#include "platform/ddraw.h"
#include "platform/win32.h"

// ---- Preference flags ------------------------------------------------------

#define D3DFE_START_SECONDARY 0x00000001u
#define D3DFE_RGB_DEVICE 0x00000002u
#define D3DFE_REF_DEVICE 0x00000004u
#define D3DFE_ZBUFFER 0x00000008u
#define D3DFE_START_SINGLE_BUFFER 0x00000010u
#define D3DFE_START_TRIPLE_BUFFER 0x00000020u
#define D3DFE_START_CLEAR 0x00000040u
#define D3DFE_START_FULLSCREEN 0x00000080u
#define D3DFE_PRIMARY_ONLY 0x00000100u
#define D3DFE_SECONDARY_ONLY 0x00000200u
#define D3DFE_FIXED_ZBUFFER_ON 0x00000400u
#define D3DFE_FIXED_ZBUFFER_OFF 0x00000800u
#define D3DFE_FIXED_SINGLE_BUFFER 0x00001000u
#define D3DFE_FIXED_DOUBLE_BUFFER 0x00002000u
#define D3DFE_FIXED_TRIPLE_BUFFER 0x00004000u
#define D3DFE_FIXED_CLEAR_ON 0x00008000u
#define D3DFE_FIXED_CLEAR_OFF 0x00010000u
#define D3DFE_FULLSCREEN_ONLY 0x00020000u
#define D3DFE_NO_SINGLE_BUFFER 0x00040000u
#define D3DFE_NO_TRIPLE_BUFFER 0x00080000u
#define D3DFE_MODES_UP_TO_1024 0x00100000u
#define D3DFE_FIXED_WINDOW_SIZE 0x00200000u
#define D3DFE_NO_ZBUFFER_CLEAR 0x00400000u
#define D3DFE_SMALL_WINDOW 0x00800000u
#define D3DFE_FRAME_TIMED_FPS 0x01000000u
#define D3DFE_STENCIL_BUFFER 0x02000000u
#define D3DFE_NO_VSYNC 0x04000000u
#define D3DFE_NO_TNL_DEVICE 0x08000000u
#define D3DFE_SILENT_FAILURES 0x10000000u
#define D3DFE_NO_MEMORY_CHECK 0x80000000u

// ---- Shell values for D3DFEGetVariable -------------------------------------

enum D3DFEVariable {
  D3DFE_VAR_INSTANCE = 1,
  D3DFE_VAR_PREV_INSTANCE = 2,
  D3DFE_VAR_WINDOW = 3,
  D3DFE_VAR_FULLSCREEN = 4,
  D3DFE_VAR_FRONT_BUFFER = 5,
  D3DFE_VAR_BACK_BUFFER = 6,
  D3DFE_VAR_ZBUFFER = 7,
  D3DFE_VAR_DEVICE_GUID = 8,
  D3DFE_VAR_SCREEN_BPP = 9,
  D3DFE_VAR_BUFFERING = 10,
  D3DFE_VAR_FRAMES_PER_SECOND = 11,
};

// ---- Limits ----------------------------------------------------------------

#define D3DFE_MAX_DRIVERS 5
#define D3DFE_MAX_MODES 52
#define D3DFE_MAX_DEVICES 10
#define D3DFE_MAX_ZFORMATS 8
// Capacity of the working copies of the command line (with the terminator).
#define D3DFE_COMMAND_LINE_SIZE 512

// ---- Records ---------------------------------------------------------------

struct DisplayMode {
  DWORD Width;
  DWORD Height;
  DWORD Bpp;
  DWORD Usable;
};

struct DriverRecord {
  GUID Guid;
  GUID* GuidPointer;  // null for the primary display driver
  char Name[50];
  char Description[258];
  DDCAPS HalCaps;
  DWORD WindowedCapable;
  DWORD SharedMemory;
  DWORD TotalVideoMemory;
  DWORD FreeZBufferMemory;
  DWORD FreeVideoMemory;
};

struct DeviceRecord {
  DWORD Hardware;
  D3DDEVICEDESC7 Desc;
  DWORD ZFormatCount;
  DDPIXELFORMAT ZFormats[8];
  char Name[50];
  char Description[258];
};

// The shell's one global record. Only the shell writes it; the application
// reads values through D3DFEGetVariable (D3DFEGetShellState is for
// diagnostics and tests).
struct ShellState {
  IDirectDraw7* DirectDraw;
  IDirectDrawSurface7* FrontBuffer;
  IDirectDrawSurface7* BackBuffer;
  IDirectDrawSurface7* ZBuffer;
  IDirectDrawClipper* Clipper;
  IDirect3D7* Direct3D;
  IDirect3DDevice7* Device;
  HWND Window;
  HINSTANCE Instance;
  HINSTANCE PrevInstance;
  HICON Icon;
  DWORD ScreenWidth, ScreenHeight, ScreenBpp;
  DWORD WindowStyle;
  LONG WindowX, WindowY;
  DWORD WindowWidth, WindowHeight;
  LONG FrameX, FrameY, FrameWidth, FrameHeight;
  LONG FrameExtraWidth, FrameExtraHeight;
  DWORD MaxWindowWidth, MaxWindowHeight;
  DWORD MinWindowWidth, MinWindowHeight;
  HMENU MainMenu, FileMenu, DevicesMenu, BufferingMenu, ModesMenu;
  HMENU UserMenu;
  HACCEL AcceleratorTable;
  int NotReady, Minimised, RenderingActive, IgnoreSizeMessages, WindowSizeSet;
  int FullScreen, FullScreenForced;
  int ZBufferOn, ClearOn, DisplayChanged, ViewInitialised, AutoKill, NoZClear;
  int VSync, ClipCursorPending;
  DWORD BufferingMode;
  int DriverIndex, ModeIndex, DeviceIndex, ZFormatIndex;
  DWORD FramesPerSecond, FramesThisPeriod;
  int CaptureFrame;
  DWORD AutoKillFrames;
  DWORD ClearColour;
  DWORD TextureCount;
  int TextureFormatCount, OpaqueFormat, TranslucentFormat;
  DWORD Flags;
  // Full-screen size and depth asked for by the application (0: none).
  DWORD RequestedWidth, RequestedHeight, RequestedBpp;
  // Size and depth given on the command line (0: none).
  DWORD CommandWidth, CommandHeight, CommandBpp;
  char Title[128];
  char CaptureDirectory[256];
  char PausedMessage[64];
};

// Command identifiers of the shell's menus and accelerators.
#define D3DFE_CMD_EXIT 19802
#define D3DFE_CMD_CAPTURE 19803
#define D3DFE_CMD_STATUS 19804
#define D3DFE_CMD_DRIVER 29810
#define D3DFE_CMD_DEVICE 29820
#define D3DFE_CMD_VSYNC 39805
#define D3DFE_CMD_ZBUFFER 39810
#define D3DFE_CMD_ZFORMAT 39811
#define D3DFE_CMD_SINGLE_BUFFER 39820
#define D3DFE_CMD_DOUBLE_BUFFER 39821
#define D3DFE_CMD_TRIPLE_BUFFER 39822
#define D3DFE_CMD_CLEAR 39823
#define D3DFE_CMD_FULLSCREEN 49809
#define D3DFE_CMD_MODE 49810

// ---- Application callbacks (supplied by the application) ------------------

void SetupApplication(HINSTANCE instance, HWND window, LPSTR commandLine);
BOOL InitView(IDirectDraw7* directDraw, IDirect3D7* direct3D, IDirect3DDevice7* device,
              DWORD width, DWORD height);
BOOL RenderScene(IDirect3DDevice7* device);
void DestroyView();
void ApplicationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void CloseApplication();

// ---- Start-up, command line, preferences -----------------------------------

// The process entry: runs the program and returns its exit code (the
// WM_QUIT code at a normal end, 1 after a failure, 0 when the user
// declined to start).
int CorvaneWinMain(HINSTANCE instance, HINSTANCE prevInstance, LPSTR commandLine, int showCommand);
// Convenience entry for main(): the command line from argv.
int CorvaneMain(int argc, char** argv);

// Resets every shell field to its default (first start-up step).
void D3DFESetDefaults();
// Sets a named shell variable, or the title, menu, accelerators, icon and
// preference flags. value carries a pointer for _DefaultPausedMessage.
void D3DFESetPreferences(LPCSTR name, HMENU menu, HACCEL accelerators, HICON icon, UINT_PTR value);
// Writes shell value number (1-11) to *out; other numbers write nothing.
void D3DFEGetVariable(int number, UINT_PTR* out);
// Fills copy (D3DFE_COMMAND_LINE_SIZE chars) with the upper-cased command
// line minus the shell's options, and records their values.
void D3DFEStripCommandLine(LPCSTR commandLine, LPSTR copy);
// Applies FULLSCREEN and the requested size to the selection.
void D3DFEApplyCommandLine(LPCSTR commandLine);
// Initial selection on driver: its default mode, VSync on, Z-buffer off,
// Z format 0, double buffering, the T&L HAL device, else HAL, else 0.
void D3DFESelectDriver(int driver);
// Index of the mode of driver with that size and depth, else -1.
int D3DFEFindDisplayMode(int driver, DWORD width, DWORD height, DWORD bpp);
// Centres the window on the desktop and computes the outer rectangle.
void D3DFEPlaceWindow();
// Shows or hides the cursor, one display-counter step at most.
void D3DFEShowCursor(BOOL show);
// True when the system version is at least major.minor (and service pack).
BOOL D3DFECheckOSVersion(DWORD major, DWORD minor, DWORD servicePack);
// The shell state as it stands, frames presented and drivers enumerated.
const ShellState* D3DFEGetShellState();
DWORD D3DFEGetFrameCount();

// ---- Help ------------------------------------------------------------------

// One line of the help text: a word as typed (or a setting) and its effect.
struct D3DFEHelpLine {
  const char* Word;
  const char* Text;
};

// The application's own words, listed after the shell's; the table is kept,
// not copied. CorvaneMain prints the help before it makes any window.
void D3DFESetApplicationHelp(const D3DFEHelpLine* lines, int count);
// 1 when argument asks for the help text: --help, -HELP or -? (any case).
int D3DFEIsHelpWord(const char* argument);
// Writes the help text: the shell's words, the application's, the settings.
void D3DFEPrintHelp(FILE* out);

// ---- Enumeration helpers ---------------------------------------------------

// Number of set bits of mask.
DWORD D3DFECountBits(DWORD mask);
// Deepest modes first, then the largest; equal keys keep their order.
void D3DFESortDisplayModes(DisplayMode* modes, int count);
// Z formats by ascending depth, then stencil bits.
void D3DFESortZBufferFormats(DDPIXELFORMAT* formats, int count);
// Index of the last 640 x 480 x 16 mode, else 0.
int D3DFEFindDefaultMode(const DisplayMode* modes, int count);
// Lets a test stand in for the enumeration of driver's display modes.
void D3DFESetDisplayModes(int driver, const DisplayMode* modes, int count);

// ---- Shell texture loader ---------------------------------------------------

#define D3DFE_MAX_TEXTURE_FORMATS 30
#define D3DFE_MAX_TEXTURES 256

// Loads a 24-bit bitmap (resource, else file; alpha from "t<name>" when
// translucent) into a texture of the device's best plain RGB format.
BOOL D3DFELoadTexture(LPCSTR name, BOOL translucent, IDirectDrawSurface7** out);
// Lists the device's plain RGB texture formats and picks the two choices.
BOOL D3DFEListTextureFormats(IDirect3DDevice7* device);
// Releases every loaded texture and forgets the formats.
void D3DFEReleaseTextures();

// ---- Screen capture ---------------------------------------------------------

// Saves the render target as the first free <prefix>ScreenNNNN.bmp.
BOOL D3DFEScreenCapture(LPCSTR prefix);
// True when name opens for reading.
BOOL D3DFEFileExists(LPCSTR name);
// The first free "<prefix>ScreenNNNN.bmp" (Screen0000.bmp when all exist).
void D3DFECaptureFileName(LPCSTR prefix, LPSTR name, size_t size);
// Writes pixels (16, 24 or 32 bits, rows of pitch bytes, top row first) as
// a 24-bit bottom-up BMP file; a failed write deletes the file.
BOOL D3DFEWriteBitmap(LPCSTR name, const BYTE* pixels, LONG pitch, DWORD width, DWORD height,
                      const DDPIXELFORMAT& format);

// ---- Frame loop -------------------------------------------------------------

// Renders one frame; 0 on a failure that ends the program.
BOOL D3DFERender();
// Restores every lost surface the shell owns; FALSE when a restore failed.
BOOL CheckForLostSurfaces();
// Stops rendering, releases everything and destroys the window.
void D3DFEQuit();
// The 2-second frame-rate timer.
void D3DFETimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
// Frames per second of the last frame, from the performance counter.
DWORD D3DFEMeasureFrameRate();
// Makes the GDI surface and the menu bar visible.
void D3DFEPauseDisplay();
// The shell's window procedure.
LRESULT D3DFEWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Enumeration ------------------------------------------------------------

// Lists drivers, their modes, devices and Z formats; 1 on success.
BOOL D3DFEGetDirectDrawConfig();
int D3DFEGetDriverCount();
const DriverRecord* D3DFEGetDriver(int driver);
int D3DFEGetModeCount(int driver);
const DisplayMode* D3DFEGetMode(int driver, int mode);
int D3DFEGetDefaultMode(int driver);
int D3DFEGetDeviceCount(int driver);
const DeviceRecord* D3DFEGetDevice(int driver, int device);
DWORD D3DFETotalVideoMemoryInfo(IDirectDraw7* directDraw, DWORD caps);
DWORD D3DFEFreeVideoMemoryInfo(IDirectDraw7* directDraw, DWORD caps);
// Index of driver's device with that GUID, else -1.
int D3DFEFindDevice(int driver, const GUID* guid);
// First Z format with (or without) stencil, else 0.
int D3DFEChooseZBufferFormat(int driver, int device, BOOL wantStencil);
// DDBD_ flag of a depth in bits, 0 for other depths.
DWORD D3DFEDepthToFlag(DWORD bits);

// ---- Device build and release -------------------------------------------------

// Builds surfaces, device and viewport for the selection and calls
// InitView; 1 on success.
BOOL D3DFEInitialiseDirect3D(int driver, int fullScreen, int mode, int zBuffer, DWORD buffering, int device,
                             int zFormat);
// Releases everything the build made (DestroyView first); safe in any state.
void D3DFEReleaseAll();
// Checks (and, where needed, repairs) a selection before a build.
BOOL D3DFECheckRenderingVariables(int* driver, int* fullScreen, int* mode, int* zBuffer, int* zFormat,
                                  DWORD* buffering, int* device, int modeMenu);
// True when a window of that size (with a Z-buffer of zBits) fits.
BOOL D3DFECheckWindowMemory(int driver, DWORD width, DWORD height, int zBuffer, DWORD zBits);
// True when a full-screen flip chain (and Z-buffer) fits in memory/zMemory.
BOOL D3DFECheckFullScreenMemory(int driver, DWORD width, DWORD height, DWORD bpp, int zBuffer, DWORD zBits,
                                DWORD buffering, DWORD memory, DWORD zMemory);
// The application's way to change the configuration: null pointers and
// zero numbers keep the current value. 1 after a successful rebuild.
int CorvaneReinitialise(const GUID* driverGuid, const GUID* deviceGuid, BOOL fullScreen, DWORD buffering, DWORD width,
                        DWORD height, DWORD bpp, BOOL zBuffer, const DDPIXELFORMAT* zFormat);
// The menu bar (File, the application's File items first) and the
// devices, buffering and modes popups, built from the configuration.
BOOL D3DFEBuildMenus();
// Check marks and grayed items for the selection; each mode's Usable.
void D3DFEUpdateMenus();
// The application's accelerators followed by the shell's seven.
void D3DFEBuildAccelerators();

// ---- Version ----------------------------------------------------------------

// "Corvane Module Version, <revision>, <date>" for the results file.
const char* D3DFEModuleVersion();

// Corvane's internal face: the state its parts share and the helpers they
// call across files. Only shell/*.cpp include this; everyone else uses
// shell/corvane.h.
//
// Lifecycle: gShell is reset by D3DFESetDefaults at start-up; the parts
// read and write it for the run; nothing in it outlives the process.
#pragma once

#include "shell/corvane.h"

// ---- Constants -------------------------------------------------------------

#define D3DFE_MAX_ACCELERATORS 50
#define D3DFE_TIMER_ID 99
#define D3DFE_TIMER_PERIOD 2000
#define D3DFE_MEMORY_RESERVE 32768u
#define D3DFE_NO_MEMORY_CHECK_BYTES 0x10000000u
#define D3DFE_WINDOW_STYLE 0x80CE0000u

// ---- Types -----------------------------------------------------------------

// A plain RGB texture format of the device with its channel bit counts.
struct TextureFormat {
  DDPIXELFORMAT Format;
  DWORD RedBits, GreenBits, BlueBits, AlphaBits;
};

// A selection: what a device build is made from.
struct Selection {
  int Driver, FullScreen, Mode, ZBuffer, ZFormat;
  DWORD Buffering;
  int Device;
};

// Everything the shell keeps: the public ShellState and the tables and
// counters behind it.
struct ShellInternals {
  ShellState S;
  DWORD FrameCount;
  int DriverCount;
  DriverRecord Drivers[D3DFE_MAX_DRIVERS];
  int ModeCount[D3DFE_MAX_DRIVERS];
  int DefaultMode[D3DFE_MAX_DRIVERS];
  DisplayMode Modes[D3DFE_MAX_DRIVERS][D3DFE_MAX_MODES];
  int DeviceCount[D3DFE_MAX_DRIVERS];
  DeviceRecord Devices[D3DFE_MAX_DRIVERS][D3DFE_MAX_DEVICES];
  int EnumDriver, EnumDevice;  // the driver and device being enumerated
  TextureFormat TextureFormats[D3DFE_MAX_TEXTURE_FORMATS];
  IDirectDrawSurface7* ShellTextures[D3DFE_MAX_TEXTURES];
  MSG LoopMessage;
  WNDCLASSA WindowClass;
  ACCEL Accelerators[D3DFE_MAX_ACCELERATORS];
  int CursorShown;
  int SetupDone;      // SetupApplication has run: CloseApplication is owed
  int Failed;         // a failure ended the program
  LONGLONG CounterFrequency;  // -1: not read yet
  DWORD PreviousCounter;
};

extern ShellInternals gShell;

// ---- Shared helpers (corvane.cpp) --------------------------------------------

// One line of debugger output, printf-style.
void Log(const char* format, ...);
// Upper-cases text in place (ASCII).
void UpperCase(char* text);
// Copies src into dst of capacity size; 0 when it had to be cut.
int CopyLimited(char* dst, const char* src, size_t size);
// value limited to [minimum, maximum].
DWORD ClampDimension(DWORD value, DWORD minimum, DWORD maximum);
// The selected mode and device records, null when there is none.
const DisplayMode* SelectedMode();
const DeviceRecord* SelectedDevice();
// Size of the render target of the selection.
DWORD RenderWidth();
DWORD RenderHeight();
// Logs line, shows box (when given) as an error box, returns FALSE.
BOOL Fail(const char* line, const char* box);
// A failure box: error icon, owned by the main window, the title as caption.
void ErrorBox(const char* text);
// An OK/Cancel question; 1 for OK. The second shows the cursor meanwhile.
int Ask(const char* text, UINT icon);
int AskWithCursor(const char* text, UINT icon);
// The client rectangle in screen coordinates.
RECT ClientRectOnScreen();
// Moves the window to its frame rectangle without a rebuild.
void SetWindowPosQuietly(HWND insertAfter, UINT flags);
// A zeroed surface description with its size set.
void ClearDesc(DDSURFACEDESC2& desc);
// Depth bits of a Z format, 0 when there is none.
DWORD ZBits(int driver, int device, int zFormat);

// Releases a COM-style object and clears the field.
template <typename T>
static inline void ReleaseField(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// ---- Across the parts ----------------------------------------------------------

// enumerate.cpp: free memory with the reserve taken off; the best device.
void MeasureDriverMemory(IDirectDraw7* dd, DriverRecord& d);
int BestDevice(int driver);
// menus.cpp: detaches the application's popups, destroys the shell menus.
void DestroyShellMenus();
// select.cpp: the running selection, its check, its build, and all three
// with a release between (a failed build ends the program).
Selection CurrentSelection();
BOOL CheckSelection(Selection& n, int modeMenu);
BOOL BuildSelection(const Selection& n);
void Rebuild(Selection n, int modeMenu);
// loop.cpp: the paused window's paint; the message loop until WM_QUIT.
void D3DFEPaintWindow(HWND window);
void RunMessageLoop();

// Corvane: start-up, command line, preferences, frame loop, enumeration,
// device build and release, screen capture.

#include "shell/corvane.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// ==== Constants ==============================================================

static const char* const kVariableNames[] = {
    "_DefaultPausedMessage", "_DefaultClearColor",   "_DefaultWindowWidth", "_DefaultWindowHeight",
    "_DefaultScreenWidth",   "_DefaultScreenHeight", "_DefaultScreenBPP",
};
enum ShellVariable {
  VAR_PAUSED_MESSAGE,
  VAR_CLEAR_COLOR,
  VAR_WINDOW_WIDTH,
  VAR_WINDOW_HEIGHT,
  VAR_SCREEN_WIDTH,
  VAR_SCREEN_HEIGHT,
  VAR_SCREEN_BPP,
  VAR_COUNT
};
static_assert(sizeof(kVariableNames) / sizeof(kVariableNames[0]) == VAR_COUNT, "one name per variable");

// Words that the shell recognises alone (without a value).
static const char* const kPlainWords[] = {"AUTOKILL", "FULLSCREEN", "SECONDARY", "NOMEMORYCHECK", "RGBDEVICE", "REFDEVICE"};
enum PlainWord { WORD_AUTOKILL, WORD_FULLSCREEN, WORD_SECONDARY, WORD_NOMEMORYCHECK, WORD_RGBDEVICE, WORD_REFDEVICE, WORD_COUNT };
static_assert(sizeof(kPlainWords) / sizeof(kPlainWords[0]) == WORD_COUNT, "one text per word");
// Preference bit each plain word sets (0: none).
static const DWORD kPlainWordFlags[] = {0, 0, D3DFE_START_SECONDARY, D3DFE_NO_MEMORY_CHECK, D3DFE_RGB_DEVICE, D3DFE_REF_DEVICE};
static_assert(sizeof(kPlainWordFlags) / sizeof(kPlainWordFlags[0]) == WORD_COUNT, "one flag per word");

static const char kDelimiters[] = " -";

#define D3DFE_MAX_ACCELERATORS 50
#define D3DFE_TIMER_ID 99
#define D3DFE_TIMER_PERIOD 2000
#define D3DFE_MEMORY_RESERVE 32768u
#define D3DFE_NO_MEMORY_CHECK_BYTES 0x10000000u
#define D3DFE_WINDOW_STYLE 0x80CE0000u
static const char kWindowClass[] = "CorvaneClass";

// The shell's accelerators, appended after the application's.
static const ACCEL kShellAccelerators[] = {
    {FVIRTKEY | FALT, VK_RETURN, D3DFE_CMD_FULLSCREEN}, {FVIRTKEY, VK_ESCAPE, D3DFE_CMD_EXIT},
    {FVIRTKEY, VK_TAB, D3DFE_CMD_STATUS},               {FVIRTKEY, VK_F4, D3DFE_CMD_VSYNC},
    {FVIRTKEY, VK_F5, D3DFE_CMD_ZBUFFER},               {FVIRTKEY, VK_F6, D3DFE_CMD_CLEAR},
    {FVIRTKEY, VK_F12, D3DFE_CMD_CAPTURE},
};
#define D3DFE_SHELL_ACCELERATORS 7
static_assert(sizeof(kShellAccelerators) / sizeof(kShellAccelerators[0]) == D3DFE_SHELL_ACCELERATORS,
              "seven shell accelerators");

// ==== Types ==================================================================

// A plain RGB texture format of the device with its channel bit counts.
struct TextureFormat {
  DDPIXELFORMAT Format;
  DWORD RedBits, GreenBits, BlueBits, AlphaBits;
};

// ==== Module state ===========================================================

static struct {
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
} g;

// ==== Helpers ================================================================

static void Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  OutputDebugStringA(line);
}

static void UpperCase(char* text) {
  for (; *text; text++) *text = (char)toupper((unsigned char)*text);
}

// Copies src into dst of capacity size; an over-long text is cut at a
// character boundary (never inside a multi-byte UTF-8 sequence).
static int CopyLimited(char* dst, const char* src, size_t size) {
  size_t length = strlen(src);
  if (length < size) {
    memcpy(dst, src, length + 1);
    return 1;
  }
  size_t cut = size - 1;
  while (cut > 0 && ((unsigned char)src[cut] & 0xC0) == 0x80) cut--;
  memcpy(dst, src, cut);
  dst[cut] = 0;
  return 0;
}

// Removes the first whole-word occurrence of option from text, with the
// blank that follows it. A following '-' begins the next option and stays.
static void RemoveOption(char* text, const char* option) {
  size_t length = strlen(option);
  for (char* at = strstr(text, option); at; at = strstr(at + 1, option)) {
    char next = at[length];
    if (next != 0 && next != ' ' && next != '-') continue;
    size_t cut = length + (next == ' ' ? 1 : 0);
    memmove(at, at + cut, strlen(at + cut) + 1);
    return;
  }
}

static void RemoveOptionWithValue(char* text, const char* key, const char* value) {
  char option[D3DFE_COMMAND_LINE_SIZE + 32];
  snprintf(option, sizeof(option), "-%s%s", key, value);
  RemoveOption(text, option);
}

static DWORD ParseNumber(const char* text) { return (DWORD)strtoul(text, nullptr, 10); }

// The directory of a CAPTURE_DIR= token (original case): quoted or bare.
// Returns the text removed from the application's copy in *option.
static void TakeCaptureDirectory(const char* token, char* copy) {
  const char* value = token + 12;
  char directory[256];
  char removed[D3DFE_COMMAND_LINE_SIZE + 32];
  if (*value == '"') {
    const char* end = strchr(value + 1, '"');
    size_t length = end ? (size_t)(end - value - 1) : strlen(value + 1);
    if (length >= sizeof(directory) - 1) length = sizeof(directory) - 2;
    memcpy(directory, value + 1, length);
    directory[length] = 0;
    snprintf(removed, sizeof(removed), "-CAPTURE_DIR=%c%s%c", '"', directory, '"');
  } else {
    CopyLimited(directory, value, sizeof(directory) - 1);
    snprintf(removed, sizeof(removed), "-CAPTURE_DIR=%s", directory);
  }
  UpperCase(removed);
  RemoveOption(copy, removed);
  size_t length = strlen(directory);  // at most 254: room for the backslash
  memcpy(g.S.CaptureDirectory, directory, length);
  g.S.CaptureDirectory[length] = '\\';
  g.S.CaptureDirectory[length + 1] = 0;
}

static void ApplyPlainWord(int word) {
  if (word == WORD_AUTOKILL) g.S.AutoKill = 1;
  g.S.Flags |= kPlainWordFlags[word];
}

static void ApplyDepthWord(const char* value) {
  DWORD bpp = ParseNumber(value);
  if (bpp == 16 || bpp == 24 || bpp == 32)
    g.S.CommandBpp = bpp;
  else
    Log("Corvane *WARNING* : BPP=%s ignored: the depth must be 16, 24 or 32.\n", value);
}

// One token of the command line: original is as typed, upper the same
// upper-cased. Every test is independent of the others.
static void StripToken(const char* original, const char* upper, char* copy) {
  for (int w = 0; w < WORD_COUNT; w++) {
    if (strcmp(upper, kPlainWords[w]) != 0) continue;
    char option[32];
    snprintf(option, sizeof(option), "-%s", kPlainWords[w]);
    RemoveOption(copy, option);
    ApplyPlainWord(w);
  }
  if (strstr(upper, "WIDTH=")) {
    g.S.CommandWidth = ParseNumber(upper + 6);
    RemoveOptionWithValue(copy, "WIDTH=", upper + 6);
  }
  if (strstr(upper, "HEIGHT=")) {
    g.S.CommandHeight = ParseNumber(upper + 7);
    RemoveOptionWithValue(copy, "HEIGHT=", upper + 7);
  }
  if (strstr(upper, "BPP=")) {
    ApplyDepthWord(upper + 4);
    RemoveOptionWithValue(copy, "BPP=", upper + 4);
  }
  if (strstr(upper, "CAPTURE=")) {
    // "-CAPTURE=-1" splits at its '-': an empty value must not mean frame 0.
    if (isdigit((unsigned char)upper[8])) g.S.CaptureFrame = (int)(ParseNumber(upper + 8) & 0x7FFFFFFF);
    RemoveOptionWithValue(copy, "CAPTURE=", upper + 8);
  }
  if (strstr(upper, "CAPTURE_DIR=")) TakeCaptureDirectory(original, copy);
  if (strstr(upper, "AUTOKILL_TIME=")) {
    if (isdigit((unsigned char)upper[14])) g.S.AutoKillFrames = ParseNumber(upper + 14);
    RemoveOptionWithValue(copy, "AUTOKILL_TIME=", upper + 14);
  }
}

static DWORD ClampDimension(DWORD value, DWORD minimum, DWORD maximum) {
  if (value > maximum) value = maximum;
  if (value < minimum) value = minimum;
  return value;
}

// After a requested full-screen size or depth changes: select that mode
// when the current driver lists it.
static void SelectRequestedMode() {
  if (g.S.RequestedWidth == 0 || g.S.RequestedHeight == 0) return;
  DWORD bpp = g.S.RequestedBpp ? g.S.RequestedBpp : g.S.ScreenBpp;
  int mode = D3DFEFindDisplayMode(g.S.DriverIndex, g.S.RequestedWidth, g.S.RequestedHeight, bpp);
  if (mode >= 0) g.S.ModeIndex = mode;
}

static void SetVariable(int variable, UINT_PTR value) {
  switch (variable) {
    case VAR_PAUSED_MESSAGE: {
      const char* text = (const char*)value;
      if (!text) text = "";
      snprintf(g.S.PausedMessage, 63, "%s", text);  // 62 characters at most
      break;
    }
    case VAR_CLEAR_COLOR: g.S.ClearColour = (DWORD)value; break;
    case VAR_WINDOW_WIDTH:
      g.S.WindowWidth = ClampDimension((DWORD)value, g.S.MinWindowWidth, g.S.MaxWindowWidth);
      g.S.WindowSizeSet = 1;
      break;
    case VAR_WINDOW_HEIGHT:
      g.S.WindowHeight = ClampDimension((DWORD)value, g.S.MinWindowHeight, g.S.MaxWindowHeight);
      g.S.WindowSizeSet = 1;
      break;
    case VAR_SCREEN_WIDTH: g.S.RequestedWidth = (DWORD)value; SelectRequestedMode(); break;
    case VAR_SCREEN_HEIGHT: g.S.RequestedHeight = (DWORD)value; SelectRequestedMode(); break;
    case VAR_SCREEN_BPP:
      if (value == 16 || value == 24 || value == 32) g.S.RequestedBpp = (DWORD)value;
      SelectRequestedMode();
      break;
  }
}

// The settings that follow from the preference flags, in their order.
static void ApplyDerivedSettings() {
  DWORD& f = g.S.Flags;
  if (f & D3DFE_START_SECONDARY) f |= D3DFE_START_FULLSCREEN;
  if (f & D3DFE_ZBUFFER) g.S.ZBufferOn = 1;
  if (f & D3DFE_START_CLEAR) g.S.ClearOn = 1;
  if (f & D3DFE_START_FULLSCREEN) g.S.FullScreen = 1;
  if (f & D3DFE_FULLSCREEN_ONLY) g.S.FullScreen = g.S.FullScreenForced = 1;
  if (f & D3DFE_FIXED_CLEAR_ON) g.S.ClearOn = 1;
  if (f & D3DFE_FIXED_CLEAR_OFF) g.S.ClearOn = 0;
  if ((f & D3DFE_PRIMARY_ONLY) && (f & D3DFE_SECONDARY_ONLY)) {
    f &= ~(D3DFE_PRIMARY_ONLY | D3DFE_SECONDARY_ONLY);
  } else if (f & D3DFE_SECONDARY_ONLY) {
    g.S.FullScreen = g.S.FullScreenForced = 1;
    f |= D3DFE_FULLSCREEN_ONLY;
  }
  if (f & D3DFE_SMALL_WINDOW) {
    if (f & (D3DFE_START_FULLSCREEN | D3DFE_FULLSCREEN_ONLY)) {
      f &= ~D3DFE_SMALL_WINDOW;
    } else {
      g.S.WindowWidth = 320;
      g.S.WindowHeight = 240;
      g.S.WindowSizeSet = 1;
    }
  }
  if (f & D3DFE_NO_ZBUFFER_CLEAR) g.S.NoZClear = 1;
  if (f & D3DFE_NO_TNL_DEVICE) {
    int device = D3DFEFindDevice(g.S.DriverIndex, &IID_IDirect3DHALDevice);
    g.S.DeviceIndex = device < 0 ? 0 : device;
  }
}

// ==== Start-up, command line, preferences ====================================

void D3DFESetDefaults() {
  memset(&g, 0, sizeof(g));
  ShellState& s = g.S;
  snprintf(s.Title, sizeof(s.Title), "Corvane");
  snprintf(s.PausedMessage, sizeof(s.PausedMessage), "Loading");
  s.ClearColour = 0x969696;
  s.WindowWidth = s.MaxWindowWidth = 1024;
  s.WindowHeight = s.MaxWindowHeight = 768;
  s.MinWindowWidth = s.MinWindowHeight = 128;
  s.BufferingMode = 2;
  s.VSync = 1;
  s.DriverIndex = s.ModeIndex = s.DeviceIndex = s.ZFormatIndex = -1;
  s.NotReady = 1;
  s.IgnoreSizeMessages = 1;
  s.CaptureFrame = -1;
  s.AutoKillFrames = 20;
  g.CursorShown = 1;
  g.CounterFrequency = -1;
  s.OpaqueFormat = s.TranslucentFormat = -1;
  for (int d = 0; d < D3DFE_MAX_DRIVERS; d++) g.DefaultMode[d] = -1;
}

void D3DFESetPreferences(LPCSTR name, HMENU menu, HACCEL accelerators, HICON icon, UINT_PTR value) {
  if (name) {
    for (int v = 0; v < VAR_COUNT; v++) {
      if (strcmp(name, kVariableNames[v]) == 0) {
        SetVariable(v, value);
        return;
      }
    }
    snprintf(g.S.Title, sizeof(g.S.Title), "%s", name);
  }
  if (menu) g.S.UserMenu = menu;
  if (accelerators) g.S.AcceleratorTable = accelerators;
  if (icon) g.S.Icon = icon;
  g.S.Flags |= (DWORD)value;
  ApplyDerivedSettings();
}

void D3DFEStripCommandLine(LPCSTR commandLine, LPSTR copy) {
  if (!commandLine) commandLine = "";
  if (!CopyLimited(copy, commandLine, D3DFE_COMMAND_LINE_SIZE))
    Log("Corvane *WARNING* : Command line too long, cut to %u characters.\n", (unsigned)strlen(copy));
  UpperCase(copy);
  char work[D3DFE_COMMAND_LINE_SIZE];
  CopyLimited(work, commandLine, sizeof(work));
  char* rest = nullptr;
  for (char* token = strtok_r(work, kDelimiters, &rest); token; token = strtok_r(nullptr, kDelimiters, &rest)) {
    char upper[D3DFE_COMMAND_LINE_SIZE];
    snprintf(upper, sizeof(upper), "%s", token);
    UpperCase(upper);
    StripToken(token, upper, copy);
  }
}

void D3DFEApplyCommandLine(LPCSTR commandLine) {
  char work[D3DFE_COMMAND_LINE_SIZE];
  CopyLimited(work, commandLine ? commandLine : "", sizeof(work));
  UpperCase(work);
  char* rest = nullptr;
  for (char* token = strtok_r(work, kDelimiters, &rest); token; token = strtok_r(nullptr, kDelimiters, &rest))
    if (strcmp(token, "FULLSCREEN") == 0) g.S.Flags |= D3DFE_START_FULLSCREEN;
  if (g.S.Flags & (D3DFE_START_FULLSCREEN | D3DFE_FULLSCREEN_ONLY)) {
    if (g.S.CommandWidth && g.S.CommandHeight) {
      DWORD bpp = g.S.CommandBpp ? g.S.CommandBpp : 16;
      int mode = D3DFEFindDisplayMode(g.S.DriverIndex, g.S.CommandWidth, g.S.CommandHeight, bpp);
      if (mode >= 0) g.S.ModeIndex = mode;
    }
    return;
  }
  if (g.S.CommandWidth) g.S.WindowWidth = g.S.CommandWidth;
  if (g.S.CommandHeight) g.S.WindowHeight = g.S.CommandHeight;
  g.S.WindowSizeSet = 1;
}

void D3DFESelectDriver(int driver) {
  if (driver < 0 || driver >= D3DFE_MAX_DRIVERS) return;
  g.S.DriverIndex = driver;
  g.S.ModeIndex = g.DefaultMode[driver] < 0 ? 0 : g.DefaultMode[driver];
  g.S.VSync = 1;
  g.S.ZBufferOn = 0;
  g.S.ZFormatIndex = 0;
  g.S.BufferingMode = 2;
  int device = D3DFEFindDevice(driver, &IID_IDirect3DTnLHalDevice);
  if (device < 0) device = D3DFEFindDevice(driver, &IID_IDirect3DHALDevice);
  g.S.DeviceIndex = device < 0 ? 0 : device;
}

int D3DFEFindDisplayMode(int driver, DWORD width, DWORD height, DWORD bpp) {
  if (driver < 0 || driver >= D3DFE_MAX_DRIVERS) return -1;
  for (int m = 0; m < g.ModeCount[driver]; m++) {
    const DisplayMode& mode = g.Modes[driver][m];
    if (mode.Width == width && mode.Height == height && mode.Bpp == bpp) return m;
  }
  return -1;
}

const ShellState* D3DFEGetShellState() { return &g.S; }
DWORD D3DFEGetFrameCount() { return g.FrameCount; }

// ==== Enumeration helpers ====================================================

DWORD D3DFECountBits(DWORD mask) {
  DWORD count = 0;
  for (; mask; mask &= mask - 1) count++;
  return count;
}

static DWORD ModeKey(const DisplayMode& m) { return m.Width + m.Height + 1000u * m.Bpp; }
static DWORD ZFormatKey(const DDPIXELFORMAT& f) { return 100u * f.dwZBufferBitDepth + f.dwStencilBitDepth; }

// Passes of adjacent swaps until one pass swaps nothing: stable, and the
// tables are tiny.
template <typename T, typename Before>
static void SortPasses(T* items, int count, Before before) {
  for (int swapped = 1; swapped;) {
    swapped = 0;
    for (int i = 0; i + 1 < count; i++) {
      if (!before(items[i + 1], items[i])) continue;
      T held = items[i];
      items[i] = items[i + 1];
      items[i + 1] = held;
      swapped = 1;
    }
  }
}

void D3DFESortDisplayModes(DisplayMode* modes, int count) {
  SortPasses(modes, count, [](const DisplayMode& a, const DisplayMode& b) { return ModeKey(a) > ModeKey(b); });
}

void D3DFESortZBufferFormats(DDPIXELFORMAT* formats, int count) {
  SortPasses(formats, count,
             [](const DDPIXELFORMAT& a, const DDPIXELFORMAT& b) { return ZFormatKey(a) < ZFormatKey(b); });
}

int D3DFEFindDefaultMode(const DisplayMode* modes, int count) {
  int found = 0;
  for (int m = 0; m < count; m++)
    if (modes[m].Width == 640 && modes[m].Height == 480 && modes[m].Bpp == 16) found = m;
  return found;
}

void D3DFESetDisplayModes(int driver, const DisplayMode* modes, int count) {
  if (driver < 0 || driver >= D3DFE_MAX_DRIVERS) return;
  if (count > D3DFE_MAX_MODES) count = D3DFE_MAX_MODES;
  memcpy(g.Modes[driver], modes, sizeof(DisplayMode) * (size_t)count);
  g.ModeCount[driver] = count;
  g.DefaultMode[driver] = D3DFEFindDefaultMode(modes, count);
  if (g.DriverCount <= driver) g.DriverCount = driver + 1;
}

// ==== Screen capture =========================================================

static FILE* OpenFile(const char* name, const char* mode) { return Platform_fopen(name, mode); }
static void DeleteFile(const char* name) { Platform_remove(name); }

BOOL D3DFEFileExists(LPCSTR name) {
  FILE* file = OpenFile(name, "rb");
  if (!file) return FALSE;
  fclose(file);
  return TRUE;
}

void D3DFECaptureFileName(LPCSTR prefix, LPSTR name, size_t size) {
  for (int i = 0; i < 9999; i++) {
    snprintf(name, size, "%sScreen%04d.bmp", prefix, i);
    if (!D3DFEFileExists(name)) return;
  }
  snprintf(name, size, "%sScreen0000.bmp", prefix);
  Log("Corvane *WARNING* : Overwriting Screen0000.bmp\n");
}

static void Put16(BYTE* at, DWORD v) {
  at[0] = (BYTE)v;
  at[1] = (BYTE)(v >> 8);
}
static void Put32(BYTE* at, DWORD v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}

// The 14-byte file header and 40-byte info header of a 24-bit image.
static void BuildBitmapHeaders(BYTE* fileHeader, BYTE* infoHeader, DWORD width, DWORD height) {
  DWORD imageSize = ((width * 3 + 3) & ~3u) * height;
  memset(fileHeader, 0, 14);
  memset(infoHeader, 0, 40);
  Put16(fileHeader, 19778);
  Put32(fileHeader + 2, 54 + imageSize);
  Put32(fileHeader + 10, 54);
  Put32(infoHeader, 40);
  Put32(infoHeader + 4, width);
  Put32(infoHeader + 8, height);
  Put16(infoHeader + 12, 1);
  Put16(infoHeader + 14, 24);
  Put32(infoHeader + 20, imageSize);
}

// Shift that widens a channel of bits to 8 bits (none for wider masks).
static DWORD Widen(DWORD bits) { return bits < 8 ? 8 - bits : 0; }

// One surface row to blue, green, red bytes.
static void ConvertRow(const BYTE* src, BYTE* dst, DWORD width, const DDPIXELFORMAT& f, const DWORD bits[3]) {
  DWORD bytes = f.dwRGBBitCount / 8;
  for (DWORD x = 0; x < width; x++, src += bytes, dst += 3) {
    if (bytes != 2) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      continue;
    }
    DWORD v = (DWORD)src[0] | ((DWORD)src[1] << 8);
    dst[0] = (BYTE)((v & f.dwBBitMask) << Widen(bits[2]));
    dst[1] = (BYTE)(((v & f.dwGBitMask) >> bits[2]) << Widen(bits[1]));
    dst[2] = (BYTE)(((v & f.dwRBitMask) >> (bits[1] + bits[2])) << Widen(bits[0]));
  }
}

static BOOL FailWrite(FILE* file, const char* name, const char* message) {
  Log(message, name);
  fclose(file);
  DeleteFile(name);
  return FALSE;
}

BOOL D3DFEWriteBitmap(LPCSTR name, const BYTE* pixels, LONG pitch, DWORD width, DWORD height,
                      const DDPIXELFORMAT& format) {
  FILE* file = OpenFile(name, "wb");
  if (!file) {
    Log("Corvane *WARNING* : Unable to write %s.\n", name);
    return FALSE;
  }
  BYTE fileHeader[14], infoHeader[40];
  BuildBitmapHeaders(fileHeader, infoHeader, width, height);
  if (fwrite(fileHeader, 14, 1, file) != 1)
    return FailWrite(file, name, "Corvane *WARNING* : Error in writing BITMAPFILEHEADER in %s.\n");
  if (fwrite(infoHeader, 40, 1, file) != 1)
    return FailWrite(file, name, "Corvane *WARNING* : Error in writing BITMAPINFOHEADER in %s.\n");
  DWORD bits[3] = {D3DFECountBits(format.dwRBitMask), D3DFECountBits(format.dwGBitMask),
                   D3DFECountBits(format.dwBBitMask)};
  Log("Corvane : Surface format : %d %d %d   Bit mask : %02X %02X %02X\n", (int)bits[0], (int)bits[1], (int)bits[2],
      format.dwRBitMask, format.dwGBitMask, format.dwBBitMask);
  size_t rowSize = ((size_t)width * 3 + 3) & ~(size_t)3;
  BYTE* row = (BYTE*)calloc(rowSize ? rowSize : 1, 1);
  if (!row) return FailWrite(file, name, "Corvane *WARNING* : Error in writing %s.\n");
  BOOL written = TRUE;
  for (DWORD y = height; y-- > 0 && written;) {
    ConvertRow(pixels + (ptrdiff_t)y * pitch, row, width, format, bits);
    written = fwrite(row, 1, rowSize, file) == rowSize;
  }
  free(row);
  if (!written) return FailWrite(file, name, "Corvane *WARNING* : Error in writing %s.\n");
  if (fclose(file) != 0) Log("Corvane *WARNING* : Error in closing %s.\n", name);
  return TRUE;
}

// ==== Messages and cursor ====================================================

static void ShowCursorForBox() { D3DFEShowCursor(TRUE); }

// A failure box: error icon, owned by the main window, the title as caption.
static void ErrorBox(const char* text) {
  ShowCursorForBox();
  MessageBoxA(g.S.Window, text, g.S.Title, MB_OK | MB_ICONERROR);
}

void D3DFEShowCursor(BOOL show) {
  int wanted = show ? 1 : 0;
  if (wanted == g.CursorShown) return;
  ShowCursor(wanted);
  g.CursorShown = wanted;
}

BOOL D3DFECheckOSVersion(DWORD major, DWORD minor, DWORD servicePack) {
  OSVERSIONINFOA info;
  memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExA(&info)) return FALSE;
  if (info.dwMajorVersion != major) return info.dwMajorVersion > major;
  if (info.dwMinorVersion != minor) return info.dwMinorVersion > minor;
  if (info.dwPlatformId != VER_PLATFORM_WIN32_NT || servicePack == 0) return TRUE;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Windows", 0, KEY_QUERY_VALUE, &key) != 0)
    return FALSE;
  DWORD value = 0, type = 0, size = sizeof(value);
  LONG result = RegQueryValueExA(key, "CSDVersion", nullptr, &type, (LPBYTE)&value, &size);
  RegCloseKey(key);
  return result == 0 && type == REG_DWORD && (value & 0xFFFF) >= servicePack;
}

void D3DFEGetVariable(int number, UINT_PTR* out) {
  if (number < 1 || !out) return;
  const ShellState& s = g.S;
  switch (number) {
    case D3DFE_VAR_INSTANCE: *out = (UINT_PTR)s.Instance; break;
    case D3DFE_VAR_PREV_INSTANCE: *out = (UINT_PTR)s.PrevInstance; break;
    case D3DFE_VAR_WINDOW: *out = (UINT_PTR)s.Window; break;
    case D3DFE_VAR_FULLSCREEN: *out = s.FullScreen ? 1 : 0; break;
    case D3DFE_VAR_FRONT_BUFFER: *out = (UINT_PTR)s.FrontBuffer; break;
    case D3DFE_VAR_BACK_BUFFER: *out = (UINT_PTR)s.BackBuffer; break;
    case D3DFE_VAR_ZBUFFER: *out = (UINT_PTR)s.ZBuffer; break;
    case D3DFE_VAR_DEVICE_GUID: {
      const DeviceRecord* device = D3DFEGetDevice(s.DriverIndex, s.DeviceIndex);
      *out = device ? (UINT_PTR)&device->Desc.deviceGUID : 0;
      break;
    }
    case D3DFE_VAR_SCREEN_BPP: *out = s.ScreenBpp; break;
    case D3DFE_VAR_BUFFERING: *out = s.FullScreen ? s.BufferingMode : 2; break;
    case D3DFE_VAR_FRAMES_PER_SECOND: *out = s.FramesPerSecond; break;
    default: Log("Corvane *WARNING* : Invalid variable name.\n"); break;
  }
}

void D3DFEPlaceWindow() {
  ShellState& s = g.S;
  LONG left = ((LONG)s.ScreenWidth - (LONG)s.WindowWidth) / 2;
  LONG top = ((LONG)s.ScreenHeight - (LONG)s.WindowHeight) / 2;
  if (top < 38) top = 38;
  RECT r = {left, top, left + (LONG)s.WindowWidth - 1, top + (LONG)s.WindowHeight - 1};
  AdjustWindowRect(&r, s.WindowStyle, TRUE);
  s.FrameX = r.left;
  s.FrameY = r.top;
  s.FrameWidth = r.right - r.left + 1;
  s.FrameHeight = r.bottom - r.top + 1;
  s.FrameExtraWidth = s.FrameWidth - (LONG)s.WindowWidth;
  s.FrameExtraHeight = s.FrameHeight - (LONG)s.WindowHeight;
}

// ==== Enumeration ============================================================

static void CopyText(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

static BOOL DriverCallback(GUID* guid, LPSTR description, LPSTR name, LPVOID, HMONITOR monitor) {
  if (g.DriverCount >= D3DFE_MAX_DRIVERS) {
    Log("Corvane *WARNING* : Reached maximum number of DirectDraw drivers.\n\n");
    return DDENUMRET_CANCEL;
  }
  IDirectDraw7* dd = nullptr;
  if (FAILED(DirectDrawCreateEx(guid, (LPVOID*)&dd, IID_IDirectDraw7, nullptr))) return DDENUMRET_OK;
  DriverRecord& d = g.Drivers[g.DriverCount];
  memset(&d, 0, sizeof(d));
  DDCAPS emulation;
  memset(&emulation, 0, sizeof(emulation));
  d.HalCaps.dwSize = emulation.dwSize = sizeof(DDCAPS);
  if (FAILED(dd->GetCaps(&d.HalCaps, &emulation))) {
    dd->Release();
    return DDENUMRET_OK;
  }
  if (guid) {
    d.Guid = *guid;
    d.GuidPointer = &d.Guid;
  }
  CopyText(d.Name, sizeof(d.Name), name);
  CopyText(d.Description, sizeof(d.Description), description);
  d.WindowedCapable = (!guid && (d.HalCaps.dwCaps2 & DDCAPS2_CANRENDERWINDOWED)) ? 1 : 0;
  char tail[9];
  memcpy(tail, d.Guid.Data4, 8);  // printed as text: terminate it
  tail[8] = 0;
  Log("DD Driver #%d :\nGuid=%u %u %u %s\nName=%s\nDescription=%s\nMonitor handle=0x%X\n\n", g.DriverCount,
      d.Guid.Data1, d.Guid.Data2, d.Guid.Data3, tail, d.Name, d.Description, (unsigned)(uintptr_t)monitor);
  g.DriverCount++;
  dd->Release();
  return DDENUMRET_OK;
}

static HRESULT ModeCallback(LPDDSURFACEDESC2 desc, LPVOID) {
  int driver = g.EnumDriver;
  if (g.ModeCount[driver] >= D3DFE_MAX_MODES) {
    Log("Corvane *WARNING* : Reached maximum number of display modes.\n\n");
    return DDENUMRET_CANCEL;
  }
  if (desc->ddpfPixelFormat.dwRGBBitCount <= 15) return DDENUMRET_OK;
  DisplayMode& m = g.Modes[driver][g.ModeCount[driver]++];
  m.Width = desc->dwWidth;
  m.Height = desc->dwHeight;
  m.Bpp = desc->ddpfPixelFormat.dwRGBBitCount;
  m.Usable = 0;
  return DDENUMRET_OK;
}

static HRESULT DeviceCallback(LPSTR description, LPSTR name, LPD3DDEVICEDESC7 desc, LPVOID) {
  int driver = g.EnumDriver;
  if (g.DeviceCount[driver] >= D3DFE_MAX_DEVICES) {
    Log("Corvane *WARNING* : Reached maximum number of D3D drivers.\n\n");
    return D3DENUMRET_CANCEL;
  }
  if (desc->deviceGUID == IID_IDirect3DNullDevice) return D3DENUMRET_OK;
  DeviceRecord& d = g.Devices[driver][g.DeviceCount[driver]++];
  memset(&d, 0, sizeof(d));
  d.Desc = *desc;
  d.Hardware = (desc->deviceGUID == IID_IDirect3DHALDevice || desc->deviceGUID == IID_IDirect3DTnLHalDevice) ? 1 : 0;
  CopyText(d.Name, sizeof(d.Name), name);
  CopyText(d.Description, sizeof(d.Description), description);
  if (desc->deviceGUID == IID_IDirect3DTnLHalDevice) {
    char* amp = strchr(d.Name, '&');
    if (amp) *amp = 'n';  // no menu mnemonic
  }
  return D3DENUMRET_OK;
}

static HRESULT ZFormatCallback(LPDDPIXELFORMAT format, LPVOID) {
  DeviceRecord& d = g.Devices[g.EnumDriver][g.EnumDevice];
  if (d.ZFormatCount >= D3DFE_MAX_ZFORMATS) {
    Log("Corvane *WARNING* : Reached maximum number of ZBuffer formats.\n\n");
    return D3DENUMRET_CANCEL;
  }
  if (!format) return D3DENUMRET_CANCEL;
  if (format->dwFlags & DDPF_ZBUFFER) d.ZFormats[d.ZFormatCount++] = *format;
  return D3DENUMRET_OK;
}

// Free surface and Z memory with the reserve taken off, and whether the
// two are one pool.
static void MeasureDriverMemory(IDirectDraw7* dd, DriverRecord& d) {
  d.FreeVideoMemory = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_PRIMARYSURFACE);
  if (d.FreeVideoMemory == 0) d.FreeVideoMemory = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_OFFSCREENPLAIN);
  d.FreeZBufferMemory = D3DFEFreeVideoMemoryInfo(dd, DDSCAPS_ZBUFFER);
  if (d.FreeZBufferMemory == 0) d.FreeZBufferMemory = d.FreeVideoMemory;
  if (d.FreeVideoMemory > D3DFE_MEMORY_RESERVE) d.FreeVideoMemory -= D3DFE_MEMORY_RESERVE;
  if (d.FreeZBufferMemory > D3DFE_MEMORY_RESERVE) d.FreeZBufferMemory -= D3DFE_MEMORY_RESERVE;
  d.SharedMemory = d.FreeVideoMemory == d.FreeZBufferMemory ? 1 : 0;
}

static BOOL EnumerateModes(int s, IDirectDraw7* dd) {
  g.EnumDriver = s;
  if (FAILED(dd->EnumDisplayModes(0, nullptr, nullptr, ModeCallback))) {
    Log("Corvane *ERROR* : EnumDisplayModes() failed.\n");
    return FALSE;
  }
  if (g.ModeCount[s] == 0) {
    Log("Corvane *ERROR* : No display modes were found for that DirectDraw device\n");
    return FALSE;
  }
  D3DFESortDisplayModes(g.Modes[s], g.ModeCount[s]);
  return TRUE;
}

static BOOL EnumerateDevices(int s, IDirect3D7* d3d) {
  g.EnumDriver = s;
  if (FAILED(d3d->EnumDevices(DeviceCallback, nullptr))) {
    Log("Corvane *ERROR* : EnumDevices() failed.\n");
    return FALSE;
  }
  if (g.DeviceCount[s] == 0) {
    Log("Corvane *ERROR* : No Direct3D driver was found\n");
    return FALSE;
  }
  for (int d = 0; d < g.DeviceCount[s]; d++) {
    DeviceRecord& device = g.Devices[s][d];
    device.ZFormatCount = 0;
    g.EnumDevice = d;
    if (FAILED(d3d->EnumZBufferFormats(device.Desc.deviceGUID, ZFormatCallback, nullptr))) {
      Log("Corvane *ERROR* : No ZBuffer format was found\n");
      return FALSE;
    }
    D3DFESortZBufferFormats(device.ZFormats, (int)device.ZFormatCount);
  }
  return TRUE;
}

static BOOL EnumerateDriver(int s) {
  DriverRecord& d = g.Drivers[s];
  IDirectDraw7* dd = nullptr;
  if (FAILED(DirectDrawCreateEx(d.GuidPointer, (LPVOID*)&dd, IID_IDirectDraw7, nullptr))) {
    D3DFEShowCursor(TRUE);
    Log("Corvane *ERROR* : DirectDrawCreateEx() failed.\n");
    MessageBoxA(g.S.Window, "DirectX 7.0 is not installed\nExiting program", g.S.Title, MB_OK | MB_ICONERROR);
    return FALSE;
  }
  MeasureDriverMemory(dd, d);
  BOOL ok = EnumerateModes(s, dd);
  if (ok) {
    d.TotalVideoMemory = D3DFETotalVideoMemoryInfo(dd, DDSCAPS_PRIMARYSURFACE);
    if (d.TotalVideoMemory == 0) d.TotalVideoMemory = D3DFETotalVideoMemoryInfo(dd, DDSCAPS_OFFSCREENPLAIN);
    if (s == 0) d.TotalVideoMemory += g.S.ScreenBpp * g.S.ScreenHeight * g.S.ScreenWidth / 8;
    g.DefaultMode[s] = D3DFEFindDefaultMode(g.Modes[s], g.ModeCount[s]);
  }
  IDirect3D7* d3d = nullptr;
  if (ok && FAILED(dd->QueryInterface(IID_IDirect3D7, (LPVOID*)&d3d))) {
    Log("Corvane *ERROR* : QueryInterface() failed (for IDirect3D7).\n");
    ok = FALSE;
  }
  if (ok) ok = EnumerateDevices(s, d3d);
  if (d3d) d3d->Release();
  dd->Release();
  return ok;
}

BOOL D3DFEGetDirectDrawConfig() {
  memset(g.Drivers, 0, sizeof(g.Drivers));
  g.DriverCount = 0;
  if (FAILED(DirectDrawEnumerateExA(DriverCallback, nullptr,
                                    DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES))) {
    Log("Corvane *ERROR* : DirectDrawEnumerateEx() failed.\n");
    return FALSE;
  }
  memset(g.Modes, 0, sizeof(g.Modes));
  memset(g.ModeCount, 0, sizeof(g.ModeCount));
  memset(g.Devices, 0, sizeof(g.Devices));
  memset(g.DeviceCount, 0, sizeof(g.DeviceCount));
  for (int d = 0; d < D3DFE_MAX_DRIVERS; d++) g.DefaultMode[d] = -1;
  for (int s = 0; s < g.DriverCount; s++)
    if (!EnumerateDriver(s)) return FALSE;
  return TRUE;
}

int D3DFEGetDriverCount() { return g.DriverCount; }
const DriverRecord* D3DFEGetDriver(int driver) {
  return driver >= 0 && driver < g.DriverCount ? &g.Drivers[driver] : nullptr;
}
int D3DFEGetModeCount(int driver) { return D3DFEGetDriver(driver) ? g.ModeCount[driver] : 0; }
const DisplayMode* D3DFEGetMode(int driver, int mode) {
  return mode >= 0 && mode < D3DFEGetModeCount(driver) ? &g.Modes[driver][mode] : nullptr;
}
int D3DFEGetDefaultMode(int driver) { return D3DFEGetDriver(driver) ? g.DefaultMode[driver] : -1; }
int D3DFEGetDeviceCount(int driver) { return D3DFEGetDriver(driver) ? g.DeviceCount[driver] : 0; }
const DeviceRecord* D3DFEGetDevice(int driver, int device) {
  return device >= 0 && device < D3DFEGetDeviceCount(driver) ? &g.Devices[driver][device] : nullptr;
}

static DWORD VideoMemory(IDirectDraw7* dd, DWORD caps, int wantTotal) {
  if (g.S.Flags & D3DFE_NO_MEMORY_CHECK) return D3DFE_NO_MEMORY_CHECK_BYTES;
  DDSCAPS2 query;
  memset(&query, 0, sizeof(query));
  query.dwCaps = caps;
  DWORD total = 0, free = 0;
  if (!dd || FAILED(dd->GetAvailableVidMem(&query, &total, &free))) {
    Log(wantTotal ? "Corvane *WARNING* : GetAvailableVidMem() failed in D3DFETotalVideoMemoryInfo()\n"
                  : "Corvane *WARNING* : GetAvailableVidMem() failed in D3DFEFreeVideoMemoryInfo()\n");
    return 0;
  }
  return wantTotal ? total : free;
}

DWORD D3DFETotalVideoMemoryInfo(IDirectDraw7* directDraw, DWORD caps) { return VideoMemory(directDraw, caps, 1); }
DWORD D3DFEFreeVideoMemoryInfo(IDirectDraw7* directDraw, DWORD caps) { return VideoMemory(directDraw, caps, 0); }

int D3DFEFindDevice(int driver, const GUID* guid) {
  if (!guid) return -1;
  if ((g.S.Flags & D3DFE_NO_TNL_DEVICE) && *guid == IID_IDirect3DTnLHalDevice) return -1;
  for (int d = 0; d < D3DFEGetDeviceCount(driver); d++) {
    const D3DDEVICEDESC7& desc = g.Devices[driver][d].Desc;
    if (desc.deviceGUID != *guid) continue;
    if (desc.dwDevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) Log("Corvane : 3D Device has T&L capabilities\n");
    return d;
  }
  return -1;
}

int D3DFEChooseZBufferFormat(int driver, int device, BOOL wantStencil) {
  const DeviceRecord* d = D3DFEGetDevice(driver, device);
  if (!d) return 0;
  for (DWORD f = 0; f < d->ZFormatCount; f++) {
    int hasStencil = (d->ZFormats[f].dwFlags & DDPF_STENCILBUFFER) != 0;
    if (hasStencil == (wantStencil ? 1 : 0)) return (int)f;
  }
  return 0;
}

DWORD D3DFEDepthToFlag(DWORD bits) {
  switch (bits) {
    case 1: return DDBD_1;
    case 2: return DDBD_2;
    case 4: return DDBD_4;
    case 8: return DDBD_8;
    case 16: return DDBD_16;
    case 24: return DDBD_24;
    case 32: return DDBD_32;
  }
  return 0;
}

// The T&L HAL device of driver, else its HAL device, else 0.
static int BestDevice(int driver) {
  int device = D3DFEFindDevice(driver, &IID_IDirect3DTnLHalDevice);
  if (device < 0) device = D3DFEFindDevice(driver, &IID_IDirect3DHALDevice);
  return device < 0 ? 0 : device;
}

// ==== Device build and release ===============================================

static const DisplayMode* SelectedMode() { return D3DFEGetMode(g.S.DriverIndex, g.S.ModeIndex); }
static const DeviceRecord* SelectedDevice() { return D3DFEGetDevice(g.S.DriverIndex, g.S.DeviceIndex); }

static DWORD RenderWidth() { return g.S.FullScreen && SelectedMode() ? SelectedMode()->Width : g.S.WindowWidth; }
static DWORD RenderHeight() { return g.S.FullScreen && SelectedMode() ? SelectedMode()->Height : g.S.WindowHeight; }

static int IsOutOfMemory(HRESULT hr) { return hr == DDERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY; }

static BOOL Fail(const char* line, const char* box) {
  Log("%s", line);
  if (box) ErrorBox(box);
  return FALSE;
}

// The client rectangle in screen coordinates.
static RECT ClientRectOnScreen() {
  RECT r;
  GetClientRect(g.S.Window, &r);
  POINT origin = {0, 0};
  ClientToScreen(g.S.Window, &origin);
  r.left += origin.x;
  r.right += origin.x;
  r.top += origin.y;
  r.bottom += origin.y;
  return r;
}

static void SetWindowPosQuietly(HWND insertAfter, UINT flags) {
  g.S.IgnoreSizeMessages = 1;
  SetWindowPos(g.S.Window, insertAfter, g.S.FrameX, g.S.FrameY, g.S.FrameWidth, g.S.FrameHeight, flags);
  g.S.IgnoreSizeMessages = 0;
}

static BOOL CreateDirectDraw(int driver) {
  if (FAILED(DirectDrawCreateEx(g.Drivers[driver].GuidPointer, (LPVOID*)&g.S.DirectDraw, IID_IDirectDraw7, nullptr)))
    return Fail("Corvane *ERROR* : DirectDrawCreateEx() failed\n", "Failed to create DirectDraw object");
  if (FAILED(g.S.DirectDraw->QueryInterface(IID_IDirect3D7, (LPVOID*)&g.S.Direct3D)))
    return Fail("Corvane *ERROR* : QueryInterface() for IDirect3D7 failed\n",
                "Unable to get D3D7 interface from DirectDraw7\n");
  return TRUE;
}

static void ReportMemory(int driver) {
  DriverRecord& d = g.Drivers[driver];
  MeasureDriverMemory(g.S.DirectDraw, d);
  Log("Corvane : Surface memory = %u\nCorvane : Z-Buffer memory = %u\nCorvane : %s",
      d.FreeVideoMemory + D3DFE_MEMORY_RESERVE, d.FreeZBufferMemory + D3DFE_MEMORY_RESERVE,
      d.SharedMemory ? "Shared Video Memory\n" : "Video memory not shared\n");
  Log("Corvane : Texture memory available : %u\n", D3DFEFreeVideoMemoryInfo(g.S.DirectDraw, DDSCAPS_TEXTURE));
}

static void ClearDesc(DDSURFACEDESC2& desc) {
  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
}

static BOOL BuildFullScreenSurfaces() {
  ShellState& s = g.S;
  const DisplayMode* mode = SelectedMode();
  if (!mode) return Fail("Corvane *ERROR* : SetDisplayMode() failed\n", "Unable to set display mode\nExiting program");
  if (FAILED(s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN)))
    return Fail("Corvane *ERROR* : SetCooperativeLevel() (EXCLUSIVE | FULLSCREEN) failed.\n",
                "Failed to set Cooperative Level to FullScreen\nExiting program");
  Log("Corvane : Switching to %ux%ux%u\n", mode->Width, mode->Height, mode->Bpp);
  if (FAILED(s.DirectDraw->SetDisplayMode(mode->Width, mode->Height, mode->Bpp, 0, 0))) {
    char box[128];
    snprintf(box, sizeof(box), "Unable to set display mode to %ux%ux%u\nExiting program", mode->Width, mode->Height,
             mode->Bpp);
    return Fail("Corvane *ERROR* : SetDisplayMode() failed\n", box);
  }
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE;
  if (s.BufferingMode == 1) {
    HRESULT hr = s.DirectDraw->CreateSurface(&desc, &s.FrontBuffer, nullptr);
    if (FAILED(hr)) {
      ErrorBox(IsOutOfMemory(hr) ? "Not enough memory to create front buffer\nPlease restart the program with a lower resolution"
                                 : "Failed to create primary surface");
      return Fail("Corvane *ERROR* : CreateSurface() failed (Primary surface)\n", nullptr);
    }
    if (FAILED(s.FrontBuffer->GetSurfaceDesc(&desc)))
      return Fail("Corvane *ERROR* : GetSurfaceDesc() failed (Primary surface).\n",
                  "Unable to get front buffer surface description\nExiting program");
  } else {
    desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
    desc.dwBackBufferCount = s.BufferingMode - 1;
    desc.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    HRESULT hr = s.DirectDraw->CreateSurface(&desc, &s.FrontBuffer, nullptr);
    if (FAILED(hr)) {
      ErrorBox(IsOutOfMemory(hr) ? "Not enough memory to create surfaces\nPlease restart the program with a lower "
                                   "resolution or with a lower Buffering mode"
                                 : "Failed to create surface");
      return Fail("Corvane *ERROR* : CreateSurface() failed (Primary surface).\n", nullptr);
    }
    DDSCAPS2 caps;
    memset(&caps, 0, sizeof(caps));
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    if (FAILED(s.FrontBuffer->GetAttachedSurface(&caps, &s.BackBuffer)))
      return Fail("Corvane *ERROR* : GetAttachedSurface() failed (Primary surface) \n",
                  "Unable to retrieve variable to back buffer");
    ClearDesc(desc);
    if (FAILED(s.BackBuffer->GetSurfaceDesc(&desc)))
      return Fail("Corvane *ERROR* : GetSurfaceDesc() failed (Back buffer).\n",
                  "Unable to get back buffer surface description");
  }
  D3DFEShowCursor(FALSE);
  return TRUE;
}

static BOOL BuildWindowSurfaces() {
  ShellState& s = g.S;
  if (FAILED(s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_NORMAL)))
    return Fail("Corvane *ERROR* : SetCooperativeLevel() (NORMAL) failed.\n",
                "Unable to set Cooperative Level to Normal for Window mode\nExiting program");
  SetWindowPosQuietly(nullptr, SWP_SHOWWINDOW | SWP_NOZORDER);
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  HRESULT hr = s.DirectDraw->CreateSurface(&desc, &s.FrontBuffer, nullptr);
  if (FAILED(hr)) {
    ErrorBox(IsOutOfMemory(hr) ? "Not enough memory to create primary surface\nPlease restart the program with a lower window size"
                               : "Failed to create primary surface for Window mode\nExiting program");
    return Fail("Corvane *ERROR* : CreateSurface() failed (Primary surface).\n", nullptr);
  }
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.dwWidth = s.WindowWidth;
  desc.dwHeight = s.WindowHeight;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
  hr = s.DirectDraw->CreateSurface(&desc, &s.BackBuffer, nullptr);
  if (FAILED(hr)) {
    ErrorBox(IsOutOfMemory(hr) ? "Not enough memory to create back buffer\nPlease restart the program with a lower window size"
                               : "Failed to create back buffer in Window mode\nExiting program");
    return Fail("Corvane *ERROR* : CreateSurface() failed (Back buffer).\n", nullptr);
  }
  if (FAILED(s.DirectDraw->CreateClipper(0, &s.Clipper, nullptr)))
    return Fail("Corvane *ERROR* : CreateClipper() failed.\n", "Failed to create Clipper\nExiting program");
  if (FAILED(s.Clipper->SetHWnd(0, s.Window)))
    return Fail("Corvane *ERROR* : SetHWnd() failed.\n", "Failed to set window handle for clipping\nExiting program");
  s.FrontBuffer->SetClipper(s.Clipper);
  D3DFEShowCursor(TRUE);
  return TRUE;
}

static BOOL BuildZBuffer() {
  ShellState& s = g.S;
  const DeviceRecord* device = SelectedDevice();
  if (!device || s.ZFormatIndex < 0 || (DWORD)s.ZFormatIndex >= device->ZFormatCount)
    return Fail("Corvane *ERROR* : CreateSurface() failed (Z-Buffer).\n", "Failed to create Z-Buffer\nExiting program");
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = RenderWidth();
  desc.dwHeight = RenderHeight();
  desc.ddpfPixelFormat = device->ZFormats[s.ZFormatIndex];
  desc.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | (device->Hardware ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
  HRESULT hr = s.DirectDraw->CreateSurface(&desc, &s.ZBuffer, nullptr);
  if (FAILED(hr)) {
    if (IsOutOfMemory(hr))
      return Fail("Corvane *ERROR* : Not enough memory to create Z-Buffer.\n",
                  "Not enough memory to create Z-Buffer surface\nExiting program");
    return Fail("Corvane *ERROR* : CreateSurface() failed (Z-Buffer).\n", "Failed to create Z-Buffer\nExiting program");
  }
  if (s.BackBuffer) {
    if (FAILED(s.BackBuffer->AddAttachedSurface(s.ZBuffer)))
      return Fail("Corvane *ERROR* : AddAttachedSurface() failed (Z-Buffer to Back buffer).\n",
                  "Failed to attach Z-Buffer to back buffer\nExiting program");
  } else if (FAILED(s.FrontBuffer->AddAttachedSurface(s.ZBuffer))) {
    return Fail("Corvane *ERROR* : AddAttachedSurface() failed (Z-Buffer to Primary surface).\n",
                "Failed to attach Z-Buffer to primary buffer\nExiting program");
  }
  return TRUE;
}

static const char* MemoryKind(const DDSURFACEDESC2& desc) {
  if (!(desc.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY)) return "SYSTEM";
  return (desc.ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM) ? "AGP" : "VIDEO";
}

static void ReportSurface(IDirectDrawSurface7* surface, const char* line, const char* warning) {
  if (!surface) return;
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  if (FAILED(surface->GetSurfaceDesc(&desc)))
    Log("%s", warning);
  else
    Log(line, MemoryKind(desc));
}

static void D3DFEReportSurfaceMemory() {
  ReportSurface(g.S.FrontBuffer, "\nCorvane : Primary surface is in %s memory\n",
                "Corvane *WARNING* : GetSurfaceDesc() failed (primary surface)\n");
  ReportSurface(g.S.BackBuffer, "Corvane : Back buffer surface is in %s memory\n",
                "Corvane *WARNING* : GetSurfaceDesc() failed (back buffer)\n");
  ReportSurface(g.S.ZBuffer, "Corvane : Z-Buffer surface is in %s memory\n",
                "Corvane *WARNING* : GetSurfaceDesc() failed (Z-Buffer)\n");
}

static BOOL BuildDevice() {
  ShellState& s = g.S;
  const DeviceRecord* device = SelectedDevice();
  IDirectDrawSurface7* target = s.BackBuffer ? s.BackBuffer : s.FrontBuffer;
  if (!device || FAILED(s.Direct3D->CreateDevice(device->Desc.deviceGUID, target, &s.Device)))
    return Fail(s.BackBuffer ? "Corvane *ERROR* : CreateDevice() failed (D3D Device to Back buffer).\n"
                             : "Corvane *ERROR* : CreateDevice() failed (D3D Device to primary surface) .\n",
                "Unable to create D3D device 3\nExiting program");
  D3DVIEWPORT7 viewport;
  memset(&viewport, 0, sizeof(viewport));
  viewport.dwWidth = RenderWidth();
  viewport.dwHeight = RenderHeight();
  viewport.dvMinZ = 0.0f;
  viewport.dvMaxZ = 1.0f;
  if (FAILED(s.Device->SetViewport(&viewport)))
    return Fail("Corvane *ERROR* : SetViewport() failed.\n", "Failed to set viewport\nExiting program");
  return TRUE;
}

static BOOL CallInitView() {
  ShellState& s = g.S;
  if (InitView(s.DirectDraw, s.Direct3D, s.Device, RenderWidth(), RenderHeight())) return TRUE;
  if (s.Flags & D3DFE_SILENT_FAILURES) return FALSE;
  return Fail("Corvane *ERROR* : InitView() failed.\n", "The InitView() function has failed\nExiting program");
}

BOOL D3DFEInitialiseDirect3D(int driver, int fullScreen, int mode, int zBuffer, DWORD buffering, int device,
                             int zFormat) {
  ShellState& s = g.S;
  Log("*******************************\n** Corvane Initialising D3D **\n*******************************\n");
  s.FullScreen = fullScreen;
  s.ModeIndex = mode;
  s.ZBufferOn = zBuffer;
  s.BufferingMode = buffering;
  s.DeviceIndex = device;
  s.ZFormatIndex = zFormat;
  s.DriverIndex = driver;
  s.NotReady = 1;
  s.RenderingActive = 0;
  if (!D3DFEGetDriver(driver))
    return Fail("Corvane *ERROR* : DirectDrawCreateEx() failed\n", "Failed to create DirectDraw object");
  if (!CreateDirectDraw(driver)) return FALSE;
  ReportMemory(driver);
  if (!D3DFEBuildMenus()) {
    D3DFEShowCursor(TRUE);
    return Fail("Corvane *ERROR* : D3DFEBuildMenus() failed in D3DFEInitialiseDirect3D\n", nullptr);
  }
  if (!(s.FullScreen ? BuildFullScreenSurfaces() : BuildWindowSurfaces())) return FALSE;
  if (s.ZBufferOn && !BuildZBuffer()) return FALSE;
  D3DFEReportSurfaceMemory();
  if (!BuildDevice()) return FALSE;
  if (!CallInitView()) return FALSE;
  if (s.FullScreen) {
    RECT clip = ClientRectOnScreen();
    ClipCursor(&clip);
  } else {
    ClipCursor(nullptr);
  }
  s.ViewInitialised = 1;
  D3DFEUpdateMenus();
  s.NotReady = 0;
  s.DisplayChanged = 0;
  s.RenderingActive = 1;
  return TRUE;
}

template <typename T>
static void ReleaseField(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Detaches the application's popups from the shell menus, so that
// destroying the shell menus leaves them alive.
static void DetachUserMenus() {
  ShellState& s = g.S;
  if (!s.UserMenu || !s.MainMenu) return;
  for (int i = GetMenuItemCount(s.UserMenu) - 1; i >= 0; i--) {
    char text[101] = "";
    GetMenuStringA(s.UserMenu, (UINT)i, text, 100, MF_BYPOSITION);
    HMENU popup = GetSubMenu(s.UserMenu, i);
    if (strcasecmp(text, "File") == 0 || strcasecmp(text, "&File") == 0) {  // as D3DFEBuildMenus reads it
      if (!s.FileMenu) continue;
      for (int j = GetMenuItemCount(s.FileMenu) - 1; j >= 0; j--)
        if (GetSubMenu(s.FileMenu, j)) RemoveMenu(s.FileMenu, (UINT)j, MF_BYPOSITION);
    } else if (popup) {
      for (int j = GetMenuItemCount(s.MainMenu) - 1; j >= 0; j--)
        if (GetSubMenu(s.MainMenu, j) == popup) RemoveMenu(s.MainMenu, (UINT)j, MF_BYPOSITION);
    }
  }
}

static void DestroyShellMenus() {
  ShellState& s = g.S;
  DetachUserMenus();
  if (s.Window && s.MainMenu) {
    s.IgnoreSizeMessages = 1;
    SetMenu(s.Window, nullptr);
    s.IgnoreSizeMessages = 0;
  }
  if (s.MainMenu) DestroyMenu(s.MainMenu);  // destroys the popups still attached
  for (HMENU* menu : {&s.DevicesMenu, &s.BufferingMenu, &s.ModesMenu})
    if (*menu) DestroyMenu(*menu);
  s.MainMenu = s.FileMenu = s.DevicesMenu = s.BufferingMenu = s.ModesMenu = nullptr;
}

void D3DFEReleaseAll() {
  ShellState& s = g.S;
  s.RenderingActive = 0;
  D3DFEReleaseTextures();
  if (s.ViewInitialised) {
    DestroyView();
    s.ViewInitialised = 0;
  }
  ReleaseField(s.Device);
  if (s.ZBuffer) {
    IDirectDrawSurface7* owner = s.BackBuffer ? s.BackBuffer : s.FrontBuffer;
    if (owner && FAILED(owner->DeleteAttachedSurface(0, s.ZBuffer)))
      Log(s.BackBuffer ? "Corvane *WARNING* : Failed to delete Z-Buffer surface from back buffer in D3DFEReleaseAll()\n"
                       : "Corvane *WARNING* : Failed to delete Z-Buffer surface from primary surface in "
                         "D3DFEReleaseAll()\n");
    ReleaseField(s.ZBuffer);
  }
  if (s.Clipper) {
    if (s.FrontBuffer) s.FrontBuffer->SetClipper(nullptr);
    ReleaseField(s.Clipper);
  }
  ReleaseField(s.BackBuffer);
  ReleaseField(s.FrontBuffer);
  if (s.DirectDraw) s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_NORMAL);
  ReleaseField(s.Direct3D);
  ReleaseField(s.DirectDraw);
  DestroyShellMenus();
}

// ==== Selection check ========================================================

static DWORD ZBits(int driver, int device, int zFormat) {
  const DeviceRecord* d = D3DFEGetDevice(driver, device);
  return d && zFormat >= 0 && (DWORD)zFormat < d->ZFormatCount ? d->ZFormats[zFormat].dwZBufferBitDepth : 0;
}

// An OK/Cancel question; 1 for OK.
static int Ask(const char* text, UINT icon) {
  return MessageBoxA(g.S.Window, text, g.S.Title, MB_OKCANCEL | icon) == IDOK;
}

static int AskWithCursor(const char* text, UINT icon) {
  D3DFEShowCursor(TRUE);
  int ok = Ask(text, icon);
  D3DFEShowCursor(FALSE);
  return ok;
}

// A repair the user refused: the running configuration goes on.
static BOOL KeepRunningSelection() {
  g.S.NotReady = 0;
  g.S.RenderingActive = 1;
  return FALSE;
}

BOOL D3DFECheckWindowMemory(int driver, DWORD width, DWORD height, int zBuffer, DWORD zBits) {
  const ShellState& s = g.S;
  if (width > s.MaxWindowWidth || height > s.MaxWindowHeight) {
    Log("Corvane *WARNING* : Window dimensions exceeds maximums.\n");
    return FALSE;
  }
  const DriverRecord* d = D3DFEGetDriver(driver);
  if ((s.Flags & D3DFE_NO_MEMORY_CHECK) || !d) return (s.Flags & D3DFE_NO_MEMORY_CHECK) ? TRUE : FALSE;
  DWORD surface = width * height * s.ScreenBpp / 8, z = width * height * zBits / 8;
  DWORD zRoom = d->SharedMemory ? d->FreeVideoMemory : d->FreeZBufferMemory;
  DWORD zNeed = d->SharedMemory ? surface + z : z;
  if (zBuffer && zRoom < zNeed) {
    Log("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
    return FALSE;
  }
  if (d->FreeVideoMemory < surface) {
    Log("Corvane *WARNING* : Not enough memory for window surface.\n");
    return FALSE;
  }
  return TRUE;
}

BOOL D3DFECheckFullScreenMemory(int driver, DWORD width, DWORD height, DWORD bpp, int zBuffer, DWORD zBits,
                                DWORD buffering, DWORD memory, DWORD zMemory) {
  if (g.S.Flags & D3DFE_NO_MEMORY_CHECK) return TRUE;
  const DriverRecord* d = D3DFEGetDriver(driver);
  if (!d) return FALSE;
  DWORD z = width * height * zBits / 8;
  if (d->SharedMemory) {
    DWORD frame = width * height * bpp * buffering / 8;
    if (zBuffer && memory < frame + z) {
      Log("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
      return FALSE;
    }
    if (!zBuffer && memory < frame) {
      Log("Corvane *WARNING* : Not enough memory for frame buffer.\n");
      return FALSE;
    }
    return TRUE;
  }
  if (zBuffer && zMemory < z) {
    Log("Corvane *WARNING* : Not enough memory for Z-Buffer.\n");
    return FALSE;
  }
  if (memory < width * height * g.S.ScreenBpp * buffering / 8) {
    Log("Corvane *WARNING* : Not enough memory for frame buffer.\n");
    return FALSE;
  }
  return TRUE;
}

// A window asked for from the mode menu: that mode's size as the window,
// or full screen when the desktop cannot hold it. 0 when refused.
static int CheckWindowFromMode(int driver, int* fullScreen, int mode, int zBuffer, DWORD zBits) {
  ShellState& s = g.S;
  const DisplayMode* m = D3DFEGetMode(driver, mode);
  if (!m) return 1;
  if (m->Bpp == s.ScreenBpp) {
    if (D3DFECheckWindowMemory(driver, m->Width, m->Height, zBuffer, zBits)) {
      s.WindowWidth = m->Width;
      s.WindowHeight = m->Height;
      D3DFEPlaceWindow();
      return 1;
    }
    if (!Ask("Your current GDI memory is not enough to set this window size.\nSelect OK to enter FullScreen mode.",
             MB_ICONWARNING))
      return 0;
  } else {
    char text[320];
    snprintf(text, sizeof(text),
             "Your current GDI colour depth is %u bpp\nand does not correspond to the selected resolution.\nTherefore "
             "you can not set this resolution in Window Mode.\nSelect OK to set this resolution in FullScreen mode.",
             s.ScreenBpp);
    if (!Ask(text, MB_ICONWARNING)) return 0;
  }
  s.FullScreenForced = 1;
  *fullScreen = 1;
  return 1;
}

// Full screen on a hardware device: a depth it renders to and surfaces
// that fit, else the driver's safe mode. 0 when refused.
static int CheckFullScreenMode(int driver, const DeviceRecord* device, int* mode, int zBuffer, DWORD zBits,
                               DWORD* buffering) {
  const DriverRecord* r = D3DFEGetDriver(driver);
  const DisplayMode* m = D3DFEGetMode(driver, *mode);
  const DisplayMode* safe = D3DFEGetMode(driver, D3DFEGetDefaultMode(driver));
  if (!r || !m || !safe) return 1;
  char text[200];
  if (!(device->Desc.dwDeviceRenderBitDepth & D3DFEDepthToFlag(m->Bpp))) {
    snprintf(text, sizeof(text),
             "This 3D device does not support this color depth.\nPress OK to use safe mode (%u*%u*%u)", safe->Width,
             safe->Height, safe->Bpp);
    if (!AskWithCursor(text, MB_ICONWARNING)) return 0;
    *mode = D3DFEGetDefaultMode(driver);
    m = safe;
  }
  if (!D3DFECheckFullScreenMemory(driver, m->Width, m->Height, m->Bpp, zBuffer, zBits, *buffering,
                                  r->TotalVideoMemory, r->FreeZBufferMemory)) {
    snprintf(text, sizeof(text),
             "Not enough memory to set this display mode with this 3D device.\nPress OK to use safe mode (%u*%u*%u)",
             safe->Width, safe->Height, safe->Bpp);
    if (!AskWithCursor(text, MB_ICONWARNING)) return 0;
    *mode = D3DFEGetDefaultMode(driver);
    *buffering = 2;
  }
  return 1;
}

BOOL D3DFECheckRenderingVariables(int* driver, int* fullScreen, int* mode, int* zBuffer, int* zFormat,
                                  DWORD* buffering, int* device, int modeMenu) {
  ShellState& s = g.S;
  s.NotReady = 1;
  if (s.FullScreen || s.DisplayChanged) s.RenderingActive = 0;
  if (*fullScreen && !s.FullScreen && !modeMenu) {
    *mode = D3DFEFindDisplayMode(*driver, s.WindowWidth, s.WindowHeight, s.ScreenBpp);
    if (*mode < 0) *mode = D3DFEGetDefaultMode(*driver);
  }
  DWORD zBits = ZBits(*driver, *device, *zFormat);
  if (!*fullScreen && modeMenu && !CheckWindowFromMode(*driver, fullScreen, *mode, *zBuffer, zBits))
    return KeepRunningSelection();
  const DriverRecord* current = D3DFEGetDriver(s.DriverIndex);
  if (current && !current->WindowedCapable && !*fullScreen) {
    D3DFEShowCursor(TRUE);
    s.IgnoreSizeMessages = 1;
    if (s.DirectDraw) s.DirectDraw->SetCooperativeLevel(s.Window, DDSCL_NORMAL);
    s.IgnoreSizeMessages = 0;
    s.RenderingActive = 0;
    *driver = 0;
  }
  if (*driver != s.DriverIndex) {
    *mode = D3DFEGetDefaultMode(*driver);
    *device = BestDevice(*driver);
    zBits = ZBits(*driver, *device, *zFormat);
  }
  const DriverRecord* requested = D3DFEGetDriver(*driver);
  const DeviceRecord* d = D3DFEGetDevice(*driver, *device);
  if (requested && !requested->WindowedCapable && !s.FullScreen) {
    if (!Ask("This display driver requires a FullScreen mode.\nPress OK to enter FullScreen mode\n",
             MB_ICONINFORMATION))
      return KeepRunningSelection();
    s.FullScreenForced = 1;
    *fullScreen = 1;
  } else if (!*fullScreen) {
    if (s.WindowWidth > s.ScreenWidth) s.WindowWidth = s.ScreenWidth;
    if (s.WindowHeight > s.ScreenHeight) s.WindowHeight = s.ScreenHeight;
  }
  if (*fullScreen && d && d->Hardware && !CheckFullScreenMode(*driver, d, mode, *zBuffer, zBits, buffering))
    return KeepRunningSelection();
  if (!*fullScreen && (!d || !(d->Desc.dwDeviceRenderBitDepth & D3DFEDepthToFlag(s.ScreenBpp)) || s.ScreenBpp < 16)) {
    char line[128];
    snprintf(line, sizeof(line), "GDI color depth (%d bpp) is not supported by this D3D device.\n", (int)s.ScreenBpp);
    Log("%s", line);
    D3DFEPauseDisplay();
    MessageBoxA(s.Window, line, s.Title, MB_OK | MB_ICONWARNING);
    return KeepRunningSelection();
  }
  if (s.FullScreen) s.RenderingActive = 1;
  s.NotReady = 0;
  return TRUE;
}

// A selection: what a device build is made from.
struct Selection {
  int Driver, FullScreen, Mode, ZBuffer, ZFormat;
  DWORD Buffering;
  int Device;
};

static Selection CurrentSelection() {
  const ShellState& s = g.S;
  return Selection{s.DriverIndex, s.FullScreen, s.ModeIndex, s.ZBufferOn, s.ZFormatIndex, s.BufferingMode,
                   s.DeviceIndex};
}

static BOOL CheckSelection(Selection& n, int modeMenu) {
  return D3DFECheckRenderingVariables(&n.Driver, &n.FullScreen, &n.Mode, &n.ZBuffer, &n.ZFormat, &n.Buffering,
                                      &n.Device, modeMenu);
}

static BOOL BuildSelection(const Selection& n) {
  return D3DFEInitialiseDirect3D(n.Driver, n.FullScreen, n.Mode, n.ZBuffer, n.Buffering, n.Device, n.ZFormat);
}

// Check, release and rebuild with a changed selection; a failed build ends
// the program.
static void Rebuild(Selection n, int modeMenu) {
  if (!CheckSelection(n, modeMenu)) return;
  D3DFEReleaseAll();
  if (!BuildSelection(n)) {
    g.Failed = 1;
    D3DFEQuit();
  }
}

// ==== Reconfiguration by the application ======================================

static int ReinitialiseFail(const char* line) {
  Log("%s", line);
  return 0;
}

static int FindDriverByGuid(const GUID* guid) {
  if (!guid) return 0;
  for (int i = 0; i < g.DriverCount; i++)
    if (g.Drivers[i].GuidPointer && g.Drivers[i].Guid == *guid) return i;
  return -1;
}

static int FindZFormat(int driver, int device, const DDPIXELFORMAT* format) {
  const DeviceRecord* d = D3DFEGetDevice(driver, device);
  if (!d) return -1;
  if (!format) return g.S.ZFormatIndex >= 0 && (DWORD)g.S.ZFormatIndex < d->ZFormatCount ? g.S.ZFormatIndex : -1;
  for (DWORD f = 0; f < d->ZFormatCount; f++)
    if (memcmp(&d->ZFormats[f], format, sizeof(DDPIXELFORMAT)) == 0) return (int)f;
  return -1;
}

static void LogSelection(const Selection& n) {
  static const char* const kBuffering[] = {"", "SINGLE", "DOUBLE", "TRIPLE"};
  const DisplayMode* m = D3DFEGetMode(n.Driver, n.Mode);
  Log("Current selection is :\n");
  Log("DirectDraw driver : %d\n", n.Driver);
  Log("Direct3D device : %d\n", n.Device);
  Log("FullScreen : %s\n", n.FullScreen ? "YES" : "NO");
  if (n.FullScreen && m)
    Log("Display mode : %d (%dx%dx%d)\n", n.Mode, (int)m->Width, (int)m->Height, (int)m->Bpp);
  else
    Log("Window size : %dx%dx%d\n", (int)g.S.WindowWidth, (int)g.S.WindowHeight, (int)g.S.ScreenBpp);
  Log("Buffering mode : %s\n", n.Buffering <= 3 ? kBuffering[n.Buffering] : "");
  Log("ZBuffer : %s\n", n.ZBuffer ? "YES" : "NO");
  Log("ZBuffer format : %d\n", n.ZFormat);
}

// The size part of a reconfiguration; 0 when the full-screen mode does
// not exist. *modeMenu is 1 when all three were given.
static int ReinitialiseSize(Selection& n, DWORD width, DWORD height, DWORD bpp, int* modeMenu) {
  ShellState& s = g.S;
  if (!n.FullScreen) {
    s.WindowWidth = width ? width : s.WindowWidth;
    s.WindowHeight = height ? height : s.WindowHeight;
    D3DFEPlaceWindow();
    return 1;
  }
  const DisplayMode* current = D3DFEGetMode(n.Driver, s.ModeIndex);
  *modeMenu = width && height && bpp;
  if (!current && !*modeMenu) return 0;
  n.Mode = D3DFEFindDisplayMode(n.Driver, width ? width : current->Width, height ? height : current->Height,
                                bpp ? bpp : current->Bpp);
  return n.Mode >= 0;
}

int CorvaneReinitialise(const GUID* driverGuid, const GUID* deviceGuid, BOOL fullScreen, DWORD buffering, DWORD width,
                        DWORD height, DWORD bpp, BOOL zBuffer, const DDPIXELFORMAT* zFormat) {
  ShellState& s = g.S;
  if (!s.DirectDraw) return ReinitialiseFail("Corvane *WARNING* : 3D has not been initialised yet\n");
  if (!s.ViewInitialised)
    return ReinitialiseFail("Corvane *WARNING* : CorvaneReinitialise() cannot be called from InitView()\n");
  if ((width && width < s.MinWindowWidth) || (height && height < s.MinWindowHeight) || buffering > 3 ||
      (!fullScreen && ((bpp && bpp != s.ScreenBpp) || width > s.MaxWindowWidth || height > s.MaxWindowHeight)))
    return ReinitialiseFail("Corvane *WARNING* : Bad parameters in CorvaneReinitialise()\n");
  Selection n = CurrentSelection();
  n.Driver = FindDriverByGuid(driverGuid);
  if (n.Driver < 0) return ReinitialiseFail("Corvane *WARNING* : Unknown DirectDraw driver GUID\n");
  const DeviceRecord* current = D3DFEGetDevice(n.Driver, s.DeviceIndex);
  const GUID* wanted = deviceGuid ? deviceGuid : current ? &current->Desc.deviceGUID : nullptr;
  n.Device = D3DFEFindDevice(n.Driver, wanted);
  if (n.Device < 0) return ReinitialiseFail("Corvane *WARNING* : Direct3D device GUID unsupported\n");
  n.FullScreen = fullScreen ? 1 : 0;
  int modeMenu = 0;
  if (!ReinitialiseSize(n, width, height, bpp, &modeMenu))
    return ReinitialiseFail("Corvane *WARNING* : Resolution not supported\n");
  if (buffering) n.Buffering = buffering;
  n.ZBuffer = zBuffer ? 1 : 0;
  n.ZFormat = FindZFormat(n.Driver, n.Device, zFormat);
  if (n.ZFormat < 0) return ReinitialiseFail("Corvane *WARNING* : ZBuffer format not supported\n");
  LogSelection(n);
  if (!CheckSelection(n, modeMenu))
    return ReinitialiseFail("Corvane *WARNING* : D3DFECheckRenderingVariables() failed\n");
  Log("\nCorvane : Reinitialising Direct3D...\n\n\n");
  D3DFEReleaseAll();
  if (BuildSelection(n)) return 1;
  // Nothing is left to render with: like every failed rebuild, the end.
  Log("Corvane *ERROR* : Failed to reinitialise D3D\n");
  g.Failed = 1;
  D3DFEQuit();
  return 0;
}

// ==== Frame loop =============================================================

static BOOL RestoreIfLost(IDirectDrawSurface7* surface, int* seen, const char* failure) {
  if (!surface || surface->IsLost() != DDERR_SURFACELOST) return TRUE;
  *seen = 1;
  if (SUCCEEDED(surface->Restore())) return TRUE;
  if (failure) Log("%s", failure);
  return FALSE;
}

BOOL CheckForLostSurfaces() {
  int texturesLost = 0, zLost = 0, frontLost = 0;
  BOOL ok = TRUE;
  for (DWORD t = 0; t < g.S.TextureCount; t++) {
    if (RestoreIfLost(g.ShellTextures[t], &texturesLost, nullptr)) continue;
    Log("Corvane *ERROR* : Failed to restore texture surface %d\n", (int)t);
    ok = FALSE;
  }
  ok = RestoreIfLost(g.S.ZBuffer, &zLost, "Corvane *ERROR* : Failed to restore Z-Buffer surface\n") && ok;
  ok = RestoreIfLost(g.S.FrontBuffer, &frontLost, "Corvane *ERROR* : Failed to restore primary surface\n") && ok;
  if (texturesLost) Log("Corvane : Textures surfaces have been restored.\n");
  if (zLost) Log("Corvane : Z-Buffer surface has been restored.\n");
  if (frontLost) Log("Corvane : Front buffer surface has been restored.\n");
  return ok;
}

static void ClearTarget() {
  ShellState& s = g.S;
  DWORD flags = 0;
  if (s.ClearOn) flags |= D3DCLEAR_TARGET;
  if (s.ZBuffer && !s.NoZClear) flags |= D3DCLEAR_ZBUFFER;
  if (s.ClearOn && !s.FullScreen && s.FrontBuffer)
    while (s.FrontBuffer->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING) {
    }
  if (flags && s.Device && FAILED(s.Device->Clear(0, nullptr, flags, s.ClearColour, 1.0f, 0)))
    Log("Corvane *WARNING* : Viewport clear failed in D3DFERender()\n");
}

static BOOL PresentWindow() {
  ShellState& s = g.S;
  RECT client;
  GetClientRect(s.Window, &client);
  LONG width = client.right - client.left, height = client.bottom - client.top;
  if (width > (LONG)s.WindowWidth) width = (LONG)s.WindowWidth;
  if (height > (LONG)s.WindowHeight) height = (LONG)s.WindowHeight;
  if (width <= 0 || height <= 0) return TRUE;
  RECT source = {client.left, client.top, client.left + width, client.top + height};
  RECT dest = ClientRectOnScreen();
  dest.right = dest.left + width;
  dest.bottom = dest.top + height;
  if (s.VSync && FAILED(s.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr)))
    Log("Corvane *WARNING* : WaitForVerticalBlank() failed in D3DFERender()\n");
  if (FAILED(s.FrontBuffer->Blt(&dest, s.BackBuffer, &source, DDBLT_WAIT, nullptr)))
    return Fail("Corvane *ERROR* : Blt() failed in D3DFERender()\n", nullptr);
  return TRUE;
}

static BOOL Present() {
  ShellState& s = g.S;
  if (!s.FullScreen) return PresentWindow();
  if (s.BufferingMode < 2) return TRUE;  // single buffering drew on the front buffer
  DWORD flags = DDFLIP_WAIT | (s.VSync ? 0 : DDFLIP_NOVSYNC);
  if (FAILED(s.FrontBuffer->Flip(nullptr, flags)))
    return Fail("Corvane *ERROR* : Flip() failed in D3DFERender()\n", nullptr);
  return TRUE;
}

BOOL D3DFERender() {
  ShellState& s = g.S;
  if (s.AutoKill && g.FrameCount > s.AutoKillFrames) {
    Log("Corvane AUTOKILL : %d frames elapsed, quitting application\n", (int)g.FrameCount);
    D3DFEQuit();
    return TRUE;
  }
  if (s.Flags & D3DFE_FRAME_TIMED_FPS) s.FramesPerSecond = D3DFEMeasureFrameRate();
  if (s.ClipCursorPending && s.FullScreen) {
    RECT clip = ClientRectOnScreen();
    ClipCursor(&clip);
    s.ClipCursorPending = 0;
  }
  ClearTarget();
  // A scene that ends itself under silent failures is the application's
  // way to quit; every other failure makes the exit code non-zero.
  g.Failed = 1;
  if (!CheckForLostSurfaces()) return Fail("Corvane *ERROR* : CheckForLostSurfaces() failed in D3DFERender()\n", nullptr);
  if (!RenderScene(s.Device)) {
    if (s.Flags & D3DFE_SILENT_FAILURES) g.Failed = 0;
    else Log("Corvane *ERROR* : RenderScene failed in D3DFERender()\n");
    return FALSE;
  }
  if (!Present()) return FALSE;
  g.Failed = 0;
  if (s.CaptureFrame != -1 && (DWORD)s.CaptureFrame == g.FrameCount) D3DFEScreenCapture(s.CaptureDirectory);
  s.FramesThisPeriod++;
  g.FrameCount++;
  return TRUE;
}

void D3DFEQuit() {
  ShellState& s = g.S;
  s.NotReady = 1;
  s.RenderingActive = 0;
  if (s.Window) KillTimer(s.Window, D3DFE_TIMER_ID);
  D3DFEReleaseAll();
  if (s.Window) {
    HWND window = s.Window;
    DestroyWindow(window);  // its WM_DESTROY posts WM_QUIT
  }
}

void D3DFETimerProc(HWND, UINT, UINT_PTR, DWORD) {
  ShellState& s = g.S;
  if (s.RenderingActive == 1 && !s.NotReady && !s.Minimised) {
    s.FramesPerSecond = s.FramesThisPeriod * 1000u / D3DFE_TIMER_PERIOD;
  } else {
    s.FramesPerSecond = 0;
  }
  s.FramesThisPeriod = 0;
}

DWORD D3DFEMeasureFrameRate() {
  LARGE_INTEGER counter;
  if (g.CounterFrequency < 0) {
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    QueryPerformanceFrequency(&frequency);
    if (frequency.QuadPart == 0) Log("Corvane *WARNING* : High resolution performance counter not supported.\n");
    g.CounterFrequency = frequency.u.LowPart;
    QueryPerformanceCounter(&counter);
    g.PreviousCounter = counter.u.LowPart;
  }
  QueryPerformanceCounter(&counter);
  DWORD elapsed = counter.u.LowPart - g.PreviousCounter;
  if (elapsed == 0) elapsed = 1;
  g.PreviousCounter = counter.u.LowPart;
  return (DWORD)g.CounterFrequency / elapsed;
}

// Black client area with text centred in white.
static void PaintText(HDC dc, RECT r, const char* text) {
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
  int oldMode = SetBkMode(dc, TRANSPARENT);
  COLORREF oldColour = SetTextColor(dc, RGB(255, 255, 255));
  Rectangle(dc, r.left, r.top, r.right + 1, r.bottom + 1);
  SIZE extent = {0, 0};
  GetTextExtentPoint32A(dc, text, (int)strlen(text), &extent);
  TextOutA(dc, (r.right - extent.cx) / 2, (r.bottom - extent.cy) / 2, text, (int)strlen(text));
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

void D3DFEPauseDisplay() {
  ShellState& s = g.S;
  if (s.BackBuffer && s.DirectDraw && FAILED(s.DirectDraw->FlipToGDISurface()))
    Log("Corvane *WARNING* : FlipToGDISurface() failed.\n");
  const DriverRecord* driver = D3DFEGetDriver(s.DriverIndex);
  if (s.Window && driver && !driver->WindowedCapable) {
    RECT r = ClientRectOnScreen();
    const DisplayMode* mode = SelectedMode();
    if (s.FullScreen && s.DriverIndex != 0 && mode) r = RECT{0, 0, (LONG)mode->Width, (LONG)mode->Height};
    HDC dc = GetDC(s.Window);
    if (dc) {
      PaintText(dc, r, "Paused");
      ReleaseDC(s.Window, dc);
    }
  }
  s.IgnoreSizeMessages = 1;
  DrawMenuBar(s.Window);
  RedrawWindow(s.Window, nullptr, nullptr, RDW_FRAME);
  s.IgnoreSizeMessages = 0;
}

static void D3DFEPaintWindow(HWND window) {
  ShellState& s = g.S;
  if (s.RenderingActive && s.BackBuffer && s.FrontBuffer && s.BackBuffer->IsLost() != DDERR_SURFACELOST) {
    RECT client;
    GetClientRect(window, &client);
    RECT dest = ClientRectOnScreen();
    HRESULT hr = s.FrontBuffer->Blt(&dest, s.BackBuffer, &client, DDBLT_WAIT, nullptr);
    if (hr == DDERR_SURFACELOST) {
      if (FAILED(s.FrontBuffer->Restore())) Log("Corvane *WARNING* : Failed to restore primary surface.\n");
    } else if (FAILED(hr)) {
      Log("Corvane *WARNING* : Blt() failed during painting operation.\n");
    }
    return;
  }
  HDC dc = GetDC(window);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  PaintText(dc, client, s.PausedMessage);
  ReleaseDC(window, dc);
}

// ==== Window procedure =======================================================

static void WriteStatusLine() {
  ShellState& s = g.S;
  const DisplayMode* mode = SelectedMode();
  DWORD w = s.WindowWidth, h = s.WindowHeight, bpp = s.ScreenBpp;
  if (s.FullScreen && mode) {
    w = mode->Width;
    h = mode->Height;
    bpp = mode->Bpp;
  }
  static const char* const kBuffering[] = {"", "SB", "DB", "TB"};
  const char* buffering = s.FullScreen && s.BufferingMode <= 3 ? kBuffering[s.BufferingMode] : "";
  Log("%ux%ux%u  %s  %s   %d fps\n", w, h, bpp, s.ZBufferOn ? "Z" : " ", buffering, (int)s.FramesPerSecond);
}

// The commands that change the selection; 0 for any other id.
static int OnRebuildCommand(int id) {
  ShellState& s = g.S;
  Selection n = CurrentSelection();
  int stencil = (s.Flags & D3DFE_STENCIL_BUFFER) ? 1 : 0, modeMenu = 0;
  if (id >= D3DFE_CMD_DRIVER && id < D3DFE_CMD_DRIVER + D3DFE_MAX_DRIVERS) {
    n.Driver = id - D3DFE_CMD_DRIVER;
    if (n.Driver == s.DriverIndex || !D3DFEGetDriver(n.Driver)) return 1;
    n.ZFormat = s.ZFormatIndex = D3DFEChooseZBufferFormat(n.Driver, s.DeviceIndex, stencil);
  } else if (id >= D3DFE_CMD_DEVICE && id < D3DFE_CMD_DEVICE + D3DFE_MAX_DEVICES) {
    n.Device = id - D3DFE_CMD_DEVICE;
    if (n.Device == s.DeviceIndex || !D3DFEGetDevice(s.DriverIndex, n.Device)) return 1;
    n.ZFormat = s.ZFormatIndex = D3DFEChooseZBufferFormat(s.DriverIndex, n.Device, stencil);
  } else if (id == D3DFE_CMD_ZBUFFER) {
    if (s.Flags & (D3DFE_FIXED_ZBUFFER_ON | D3DFE_FIXED_ZBUFFER_OFF)) return 1;
    n.ZFormat = s.ZFormatIndex = D3DFEChooseZBufferFormat(s.DriverIndex, s.DeviceIndex, stencil);
    n.ZBuffer = !s.ZBufferOn;
  } else if (id >= D3DFE_CMD_ZFORMAT && id < D3DFE_CMD_ZFORMAT + D3DFE_MAX_ZFORMATS) {
    n.ZFormat = id - D3DFE_CMD_ZFORMAT;
    const DeviceRecord* d = SelectedDevice();
    if (n.ZFormat == s.ZFormatIndex || !d || (DWORD)n.ZFormat >= d->ZFormatCount) return 1;
  } else if (id >= D3DFE_CMD_SINGLE_BUFFER && id <= D3DFE_CMD_TRIPLE_BUFFER) {
    n.Buffering = (DWORD)(id - D3DFE_CMD_SINGLE_BUFFER + 1);
    if (n.Buffering == s.BufferingMode) return 1;
  } else if (id == D3DFE_CMD_FULLSCREEN) {
    n.FullScreen = (!s.FullScreen || s.FullScreenForced) ? 1 : 0;
  } else if (id >= D3DFE_CMD_MODE && id < D3DFE_CMD_MODE + D3DFE_MAX_MODES) {
    n.Mode = id - D3DFE_CMD_MODE;
    if (!D3DFEGetMode(s.DriverIndex, n.Mode)) return 1;
    modeMenu = 1;
  } else {
    return 0;
  }
  Rebuild(n, modeMenu);
  return 1;
}

// Menu and accelerator commands; 0 for an id that is not the shell's.
static int OnCommand(WPARAM wParam) {
  ShellState& s = g.S;
  int id = LOWORD(wParam);
  if (id == D3DFE_CMD_EXIT) {
    s.NotReady = 1;
    D3DFEQuit();
  } else if (id == D3DFE_CMD_CAPTURE) {
    Log("Corvane : Screen capture occuring\n");
    D3DFEScreenCapture(s.CaptureDirectory);
  } else if (id == D3DFE_CMD_STATUS) {
    WriteStatusLine();
  } else if (id == D3DFE_CMD_VSYNC) {
    const DriverRecord* d = D3DFEGetDriver(s.DriverIndex);
    if (d && (d->HalCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC)) {
      s.VSync = !s.VSync;
      D3DFEUpdateMenus();
    }
  } else if (id == D3DFE_CMD_CLEAR) {
    if (!(s.Flags & (D3DFE_FIXED_CLEAR_ON | D3DFE_FIXED_CLEAR_OFF))) {
      s.ClearOn = !s.ClearOn;
      D3DFEUpdateMenus();
    }
  } else {
    return OnRebuildCommand(id);
  }
  return 1;
}

// A window resize or a restore from minimised.
static void D3DFEHandleWM_SIZE(HWND window, WPARAM wParam, LPARAM lParam) {
  ShellState& s = g.S;
  if (wParam == SIZE_MINIMIZED) {
    s.Minimised = 1;
    return;
  }
  if (s.Minimised) {
    s.Minimised = 0;
    if (!(s.DisplayChanged || s.FullScreen || s.ScreenBpp == 8)) return;
  } else {
    if (s.FullScreen) return;
    s.WindowWidth = LOWORD(lParam);
    s.WindowHeight = HIWORD(lParam);
    RECT r;
    GetWindowRect(window, &r);
    s.FrameWidth = r.right - r.left;
    s.FrameHeight = r.bottom - r.top;
    if (!s.DirectDraw) return;  // no device yet: the first build takes the new size
    s.RenderingActive = 0;
  }
  Selection n = CurrentSelection();
  if (!CheckSelection(n, 0)) return;
  D3DFEReleaseAll();
  if (!BuildSelection(n)) {
    Log("Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in D3DFEHandleWM_SIZE().\n");
    ErrorBox("Failed to recreate Direct3D variables\n");
    g.Failed = 1;
    D3DFEQuit();
  }
}

// The desktop changed its mode: follow it, rebuilding in a window.
static void OnDisplayChange(WPARAM wParam, LPARAM lParam) {
  ShellState& s = g.S;
  if (s.FullScreen && !s.Minimised) return;
  s.DisplayChanged = 1;
  s.ScreenWidth = LOWORD(lParam);
  s.ScreenHeight = HIWORD(lParam);
  s.ScreenBpp = (DWORD)wParam;
  Log("Corvane : Width=%u Height=%u BPP=%u\n", s.ScreenWidth, s.ScreenHeight, s.ScreenBpp);
  if (!s.FullScreen && s.ScreenBpp < 16) {
    s.NotReady = 1;
    s.RenderingActive = 0;
    char text[128];
    snprintf(text, sizeof(text), "This color depth (%u bpp) is not supported by any 3D device. Exiting program.\n",
             s.ScreenBpp);
    if (Ask(text, MB_ICONERROR)) D3DFEQuit();
    return;
  }
  if (s.Minimised) return;  // rebuilt at restore
  for (HRESULT hr; s.DirectDraw && FAILED(hr = s.DirectDraw->TestCooperativeLevel()) && hr != DDERR_WRONGMODE;) {
    Log("Corvane : Waiting for cooperative level\n");
    Sleep(2000);
  }
  Log("Corvane : GDI Resolution has changed, recreating D3D\n");
  Rebuild(CurrentSelection(), 0);
}

// A full-screen menu loop on a driver that cannot show GDI over a single
// buffer leaves exclusive mode meanwhile.
static void SetMenuLoopCooperation(DWORD flags) {
  ShellState& s = g.S;
  const DriverRecord* d = D3DFEGetDriver(s.DriverIndex);
  if (!d || d->WindowedCapable || s.BufferingMode != 1 || !s.DirectDraw) return;
  s.IgnoreSizeMessages = 1;
  if (FAILED(s.DirectDraw->SetCooperativeLevel(s.Window, flags)))
    Log("Corvane *WARNING* : SetCooperativeLevel() failed in D3DFEWindowProc()\n");
  s.IgnoreSizeMessages = 0;
}

// Cuts the longer side of a width x height window so that its surfaces of
// bits per pixel fit in memory (the height when both are equal).
static void CutToMemory(DWORD* width, DWORD* height, DWORD memory, DWORD bits) {
  if (!bits || memory >= *width * *height * bits / 8) return;
  if (*width > *height)
    *width = memory * 8 / (*height * bits);
  else
    *height = memory * 8 / (*width * bits);
}

static void D3DFEConstrainSizing(RECT* r) {
  ShellState& s = g.S;
  s.WindowX = r->left;
  s.WindowY = r->top;
  DWORD width = ClampDimension((DWORD)(r->right - r->left - s.FrameExtraWidth + 1), s.MinWindowWidth, s.MaxWindowWidth);
  DWORD height =
      ClampDimension((DWORD)(r->bottom - r->top - s.FrameExtraHeight + 1), s.MinWindowHeight, s.MaxWindowHeight);
  const DriverRecord* d = D3DFEGetDriver(s.DriverIndex);
  DWORD zBits = ZBits(s.DriverIndex, s.DeviceIndex, s.ZFormatIndex);
  if (d && d->SharedMemory && s.ZBufferOn) {
    CutToMemory(&width, &height, d->FreeVideoMemory, zBits + s.ScreenBpp);
  } else if (d) {
    if (!d->SharedMemory && s.ZBufferOn) CutToMemory(&width, &height, d->FreeZBufferMemory, zBits);
    CutToMemory(&width, &height, d->FreeVideoMemory, s.ScreenBpp);
  }
  if (width < s.MinWindowWidth) width = s.MinWindowWidth;
  if (height < s.MinWindowHeight) height = s.MinWindowHeight;
  if (width > s.MaxWindowWidth) width = s.MaxWindowWidth;
  if (height > s.MaxWindowHeight) height = s.MaxWindowHeight;
  r->top = s.WindowY;
  r->right = r->left + s.FrameExtraWidth + (LONG)width - 1;
  r->bottom = s.WindowY + s.FrameExtraHeight + (LONG)height - 1;
}

// Messages that only matter while the device runs in a window or in a
// full-screen menu loop; 1 when handled.
static int OnWindowMessage(HWND window, UINT message, LPARAM lParam) {
  ShellState& s = g.S;
  switch (message) {
    case WM_MOVE:
      if (!s.FullScreen && !s.Minimised && !s.IgnoreSizeMessages && !s.NotReady) {
        RECT r;
        GetWindowRect(window, &r);
        s.FrameX = r.left;
        s.FrameY = r.top;
      }
      return 0;
    case WM_ENTERMENULOOP:
      if (!s.FullScreen) return 0;
      SetMenuLoopCooperation(DDSCL_NORMAL);
      D3DFEPauseDisplay();
      ClipCursor(nullptr);
      D3DFEShowCursor(TRUE);
      return 1;
    case WM_EXITMENULOOP:
      if (!s.FullScreen) return 0;
      SetMenuLoopCooperation(DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
      s.ClipCursorPending = 1;
      D3DFEShowCursor(FALSE);
      return 1;
    case WM_SIZING:
      if (!lParam) return 0;
      if ((s.Flags & D3DFE_FIXED_WINDOW_SIZE) || s.FullScreen)
        GetWindowRect(window, (RECT*)lParam);
      else
        D3DFEConstrainSizing((RECT*)lParam);
      return 1;
    case WM_MOVING:
      if (s.FullScreen && lParam) GetWindowRect(window, (RECT*)lParam);
      return 1;
  }
  return 0;
}

LRESULT D3DFEWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ShellState& s = g.S;
  ApplicationWindowProc(window, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY:
      if (window == s.Window) s.Window = nullptr;
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      if (s.IgnoreSizeMessages) return 0;
      s.NotReady = 1;
      D3DFEHandleWM_SIZE(window, wParam, lParam);
      s.NotReady = s.Window ? 0 : 1;
      return 0;
    case WM_PAINT:
      if (s.NotReady) D3DFEPaintWindow(window);
      break;
    case WM_QUIT:
      Log("Corvane : Exiting...\n");
      break;
    case WM_ACTIVATEAPP:
      if (s.RenderingActive) s.NotReady = wParam ? 0 : 1;
      return 0;
    case WM_DISPLAYCHANGE:
      OnDisplayChange(wParam, lParam);
      break;
    case WM_COMMAND:
      if (OnCommand(wParam)) return 0;
      break;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE) s.Minimised = 1;
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        s.NotReady = 1;
        D3DFEQuit();
        return 0;
      }
      if ((wParam & 0xFFF0) == SC_SCREENSAVE || (wParam & 0xFFF0) == SC_MONITORPOWER) return 0;
      break;
    default:
      if (OnWindowMessage(window, message, lParam)) return message == WM_SIZING || message == WM_MOVING;
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// ==== Menus and accelerators =================================================

// The application's File items, then capture and exit.
static void FillFileMenu() {
  ShellState& s = g.S;
  for (int i = 0; s.UserMenu && i < GetMenuItemCount(s.UserMenu); i++) {
    char text[101] = "";
    GetMenuStringA(s.UserMenu, (UINT)i, text, 100, MF_BYPOSITION);
    if (strcasecmp(text, "File") != 0 && strcasecmp(text, "&File") != 0) continue;
    HMENU file = GetSubMenu(s.UserMenu, i);
    for (int j = 0; file && j < GetMenuItemCount(file); j++) {
      char item[101] = "";
      GetMenuStringA(file, (UINT)j, item, 100, MF_BYPOSITION);
      HMENU popup = GetSubMenu(file, j);
      if (popup)
        AppendMenuA(s.FileMenu, MF_POPUP, (UINT_PTR)popup, item);
      else
        AppendMenuA(s.FileMenu, GetMenuState(file, (UINT)j, MF_BYPOSITION) & 0xFF, GetMenuItemID(file, j), item);
    }
    AppendMenuA(s.FileMenu, MF_SEPARATOR, 0, nullptr);
    break;
  }
  AppendMenuA(s.FileMenu, MF_STRING, D3DFE_CMD_CAPTURE, "&Screen capture\tF12");
  AppendMenuA(s.FileMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(s.FileMenu, MF_STRING, D3DFE_CMD_EXIT, "&Exit\tAlt+F4");
}

static HMENU CreatePopup(const char* warning) {
  HMENU menu = CreatePopupMenu();
  if (!menu) Log("%s", warning);
  return menu;
}

static void BuildDevicesMenu() {
  ShellState& s = g.S;
  s.DevicesMenu = CreatePopup("Corvane *WARNING* : Failed to create Devices menu in D3DFEBuildMenus().\n");
  if (!s.DevicesMenu) return;
  int first = 0, last = g.DriverCount - 1;
  if (s.Flags & D3DFE_PRIMARY_ONLY) first = last = 0;
  else if (s.Flags & D3DFE_SECONDARY_ONLY) first = last = 1;
  for (int i = first; i <= last && i < g.DriverCount; i++)
    AppendMenuA(s.DevicesMenu, MF_STRING, D3DFE_CMD_DRIVER + i, g.Drivers[i].Description);
  AppendMenuA(s.DevicesMenu, MF_SEPARATOR, 0, nullptr);
  for (int i = 0; i < D3DFEGetDeviceCount(s.DriverIndex); i++) {
    const DeviceRecord& d = g.Devices[s.DriverIndex][i];
    if ((s.Flags & D3DFE_NO_TNL_DEVICE) && d.Desc.deviceGUID == IID_IDirect3DTnLHalDevice) continue;
    AppendMenuA(s.DevicesMenu, MF_STRING, D3DFE_CMD_DEVICE + i, d.Name);
  }
}

// "ZBuffer 16 bits", or with a stencil "ZBuffer Z:24 S:8  (SZ)".
static void ZFormatText(const DDPIXELFORMAT& f, char* text, size_t size) {
  if (!(f.dwFlags & DDPF_STENCILBUFFER)) {
    snprintf(text, size, "ZBuffer %d bits", (int)f.dwZBufferBitDepth);
    return;
  }
  snprintf(text, size, "ZBuffer Z:%d S:%d  (%s)", (int)D3DFECountBits(f.dwZBitMask),
           (int)D3DFECountBits(f.dwStencilBitMask), f.dwStencilBitMask < f.dwZBitMask ? "ZS" : "SZ");
}

static void AppendZBufferItems(HMENU menu) {
  const DeviceRecord* d = SelectedDevice();
  AppendMenuA(menu, MF_STRING, D3DFE_CMD_ZBUFFER, "&Z Buffer\tF5");
  if (!d || d->ZFormatCount <= 1) return;
  for (DWORD f = 0; f < d->ZFormatCount; f++) {
    if ((d->ZFormats[f].dwFlags & DDPF_STENCILBUFFER) && !(g.S.Flags & D3DFE_STENCIL_BUFFER)) continue;
    char text[64];
    ZFormatText(d->ZFormats[f], text, sizeof(text));
    AppendMenuA(menu, MF_STRING, D3DFE_CMD_ZFORMAT + f, text);
  }
}

static void BuildBufferingMenu() {
  ShellState& s = g.S;
  DWORD f = s.Flags;
  int fixedZ = (f & (D3DFE_FIXED_ZBUFFER_ON | D3DFE_FIXED_ZBUFFER_OFF)) != 0;
  int fixedBuffering = (f & (D3DFE_FIXED_SINGLE_BUFFER | D3DFE_FIXED_DOUBLE_BUFFER | D3DFE_FIXED_TRIPLE_BUFFER)) != 0;
  int fixedClear = (f & (D3DFE_FIXED_CLEAR_ON | D3DFE_FIXED_CLEAR_OFF)) != 0;
  if (fixedZ && fixedBuffering && fixedClear) return;
  HMENU menu = s.BufferingMenu = CreatePopup("Corvane *WARNING* : Failed to create Buffering menu in D3DFEBuildMenus().\n");
  if (!menu) return;
  const DriverRecord* driver = D3DFEGetDriver(s.DriverIndex);
  if (driver && (driver->HalCaps.dwCaps2 & DDCAPS2_FLIPNOVSYNC)) {
    AppendMenuA(menu, MF_STRING, D3DFE_CMD_VSYNC, "&VSync\tF4");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  }
  if (!fixedZ) AppendZBufferItems(menu);
  if (!fixedBuffering) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    if (!(f & D3DFE_NO_SINGLE_BUFFER)) AppendMenuA(menu, MF_STRING, D3DFE_CMD_SINGLE_BUFFER, "&Single Buffer");
    AppendMenuA(menu, MF_STRING, D3DFE_CMD_DOUBLE_BUFFER, "&Double Buffer");
    if (!(f & D3DFE_NO_TRIPLE_BUFFER)) AppendMenuA(menu, MF_STRING, D3DFE_CMD_TRIPLE_BUFFER, "&Triple Buffer");
  }
  if (!fixedClear) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, D3DFE_CMD_CLEAR, "&Clear\tF6");
  }
}

static void BuildModesMenu() {
  ShellState& s = g.S;
  s.ModesMenu = CreatePopup("Corvane *WARNING* : Failed to create Modes menu in D3DFEBuildMenus().\n");
  if (!s.ModesMenu) return;
  if (!(s.Flags & D3DFE_FULLSCREEN_ONLY)) {
    AppendMenuA(s.ModesMenu, MF_STRING, D3DFE_CMD_FULLSCREEN, "&Full Screen\tAlt+Enter");
    AppendMenuA(s.ModesMenu, MF_SEPARATOR, 0, nullptr);
  }
  for (int i = 0; i < D3DFEGetModeCount(s.DriverIndex); i++) {
    const DisplayMode& m = g.Modes[s.DriverIndex][i];
    if ((s.Flags & D3DFE_MODES_UP_TO_1024) && m.Width > 1024) continue;
    char text[48];
    snprintf(text, sizeof(text), "%ux%ux%u", m.Width, m.Height, m.Bpp);
    AppendMenuA(s.ModesMenu, MF_STRING, D3DFE_CMD_MODE + i, text);
  }
}

BOOL D3DFEBuildMenus() {
  ShellState& s = g.S;
  if (s.MainMenu) DestroyShellMenus();
  s.MainMenu = CreateMenu();
  if (!s.MainMenu) Log("Corvane *WARNING* : Failed to create main menu in BuildMenus().\n");
  s.FileMenu = CreatePopup("Corvane *WARNING* : Failed to create System menu in BuildMenus().\n");
  if (s.MainMenu && s.FileMenu) {
    AppendMenuA(s.MainMenu, MF_POPUP, (UINT_PTR)s.FileMenu, "&File");
    FillFileMenu();
  }
  // Kept up to date but not on the bar: their commands come from keys.
  BuildDevicesMenu();
  BuildBufferingMenu();
  BuildModesMenu();
  s.IgnoreSizeMessages = 1;
  if (s.Window) {
    SetMenu(s.Window, s.MainMenu);
    DrawMenuBar(s.Window);
  }
  s.IgnoreSizeMessages = 0;
  return TRUE;
}

static void Check(HMENU menu, UINT id, int on) {
  if (menu) CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}
static void Enable(HMENU menu, UINT id, int on) {
  if (menu) EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

static void UpdateBufferingMenu() {
  ShellState& s = g.S;
  HMENU menu = s.BufferingMenu;
  const DeviceRecord* d = SelectedDevice();
  Check(menu, D3DFE_CMD_VSYNC, s.VSync);
  Enable(menu, D3DFE_CMD_ZBUFFER, 1);
  Check(menu, D3DFE_CMD_ZBUFFER, s.ZBufferOn);
  for (DWORD f = 0; d && f < d->ZFormatCount; f++) {
    Enable(menu, D3DFE_CMD_ZFORMAT + f, s.ZBufferOn);
    Check(menu, D3DFE_CMD_ZFORMAT + f, s.ZBufferOn && (int)f == s.ZFormatIndex);
  }
  for (UINT id = D3DFE_CMD_SINGLE_BUFFER; id <= D3DFE_CMD_TRIPLE_BUFFER; id++) {
    Check(menu, id, 0);
    Enable(menu, id, s.FullScreen);
  }
  if (s.FullScreen && s.BufferingMode >= 1 && s.BufferingMode <= 3)
    Check(menu, D3DFE_CMD_SINGLE_BUFFER + s.BufferingMode - 1, 1);
  else if (s.FullScreen)
    Log("Corvane *WARNING* : Incorrect value for Buffering Mode\n");
  Check(menu, D3DFE_CMD_CLEAR, s.ClearOn);
}

// Bytes of a w x h surface at bits per pixel, unsigned 32-bit.
static DWORD SurfaceBytes(DWORD w, DWORD h, DWORD bits) { return w * h * bits / 8; }

// On a hardware device, grays what would not fit in video memory.
static void GrayWhatDoesNotFit() {
  ShellState& s = g.S;
  const DeviceRecord* d = SelectedDevice();
  const DriverRecord* r = D3DFEGetDriver(s.DriverIndex);
  const DisplayMode* current = SelectedMode();
  if (!d || !r || !d->Hardware || (s.Flags & D3DFE_NO_MEMORY_CHECK)) return;
  DWORD w = s.WindowWidth, h = s.WindowHeight, depth = s.ScreenBpp, buffers = 1, memory = r->FreeVideoMemory;
  if (s.FullScreen && current) {
    w = current->Width, h = current->Height, depth = current->Bpp, buffers = s.BufferingMode;
    memory = r->TotalVideoMemory;
  }
  DWORD frame = SurfaceBytes(w, h, depth) * buffers;
  for (DWORD f = 0; f < d->ZFormatCount; f++) {
    if ((d->ZFormats[f].dwFlags & DDPF_STENCILBUFFER) && !(s.Flags & D3DFE_STENCIL_BUFFER)) continue;
    DWORD z = SurfaceBytes(w, h, d->ZFormats[f].dwZBufferBitDepth);
    int fits = r->SharedMemory ? z + frame <= memory : z <= r->FreeZBufferMemory;
    if (!fits) Enable(s.BufferingMenu, D3DFE_CMD_ZFORMAT + f, 0);
    if (!fits && f == 0 && !s.ZBufferOn) Enable(s.BufferingMenu, D3DFE_CMD_ZBUFFER, 0);
  }
  DWORD zBits = ZBits(s.DriverIndex, s.DeviceIndex, s.ZFormatIndex);
  DWORD zNow = s.ZBufferOn ? SurfaceBytes(w, h, zBits) : 0;
  if (s.FullScreen && r->SharedMemory)
    for (DWORD n = 2; n <= 3; n++)
      if (SurfaceBytes(w, h, depth) * n + zNow > r->TotalVideoMemory)
        Enable(s.BufferingMenu, D3DFE_CMD_SINGLE_BUFFER + n - 1, 0);
  for (int i = 0; i < D3DFEGetModeCount(s.DriverIndex); i++) {
    DisplayMode& m = g.Modes[s.DriverIndex][i];
    DWORD frames = SurfaceBytes(m.Width, m.Height, m.Bpp) * s.BufferingMode;
    DWORD z = s.ZBufferOn ? SurfaceBytes(m.Width, m.Height, zBits) : 0;
    int fits = r->SharedMemory ? frames + z <= r->TotalVideoMemory
                               : frames <= r->TotalVideoMemory && z <= r->FreeZBufferMemory;
    if (fits) continue;
    m.Usable = 0;
    Enable(s.ModesMenu, D3DFE_CMD_MODE + i, 0);
  }
}

void D3DFEUpdateMenus() {
  ShellState& s = g.S;
  const DeviceRecord* device = SelectedDevice();
  for (int i = 0; i < g.DriverCount; i++) Check(s.DevicesMenu, D3DFE_CMD_DRIVER + i, i == s.DriverIndex);
  for (int i = 0; i < D3DFEGetDeviceCount(s.DriverIndex); i++)
    Check(s.DevicesMenu, D3DFE_CMD_DEVICE + i, i == s.DeviceIndex);
  UpdateBufferingMenu();
  Check(s.ModesMenu, D3DFE_CMD_FULLSCREEN, s.FullScreen);
  for (int i = 0; i < D3DFEGetModeCount(s.DriverIndex); i++) {
    DisplayMode& m = g.Modes[s.DriverIndex][i];
    Check(s.ModesMenu, D3DFE_CMD_MODE + i, s.FullScreen && i == s.ModeIndex);
    m.Usable = device && (device->Desc.dwDeviceRenderBitDepth & D3DFEDepthToFlag(m.Bpp)) ? 1 : 0;
    Enable(s.ModesMenu, D3DFE_CMD_MODE + i, m.Usable);
  }
  GrayWhatDoesNotFit();
}

void D3DFEBuildAccelerators() {
  ShellState& s = g.S;
  int count = 0;
  if (s.AcceleratorTable) {
    int n = CopyAcceleratorTableA(s.AcceleratorTable, nullptr, 0);
    if (n + D3DFE_SHELL_ACCELERATORS > D3DFE_MAX_ACCELERATORS)
      Log("Corvane *WARNING* : Number of accelerators is too high : disabling user accelerators\n");
    else
      count = CopyAcceleratorTableA(s.AcceleratorTable, g.Accelerators, n);
  }
  memcpy(&g.Accelerators[count], kShellAccelerators, sizeof(kShellAccelerators));
  s.AcceleratorTable = CreateAcceleratorTableA(g.Accelerators, count + D3DFE_SHELL_ACCELERATORS);
}

// ==== Shell texture loader ====================================================

static const DWORD kSkippedTextureFlags = DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXED4 |
                                          DDPF_PALETTEINDEXED8 | DDPF_PALETTEINDEXEDTO8 | DDPF_FOURCC |
                                          DDPF_COMPRESSED | DDPF_RGBTOYUV | DDPF_YUV | DDPF_LUMINANCE |
                                          DDPF_BUMPLUMINANCE | DDPF_BUMPDUDV;

static HRESULT TextureFormatCallback(LPDDPIXELFORMAT f, LPVOID) {
  ShellState& s = g.S;
  if (s.TextureFormatCount >= D3DFE_MAX_TEXTURE_FORMATS) return D3DENUMRET_CANCEL;
  if (!f || (f->dwFlags & kSkippedTextureFlags)) return D3DENUMRET_OK;
  TextureFormat t;
  t.Format = *f;
  t.RedBits = D3DFECountBits(f->dwRBitMask);
  t.GreenBits = D3DFECountBits(f->dwGBitMask);
  t.BlueBits = D3DFECountBits(f->dwBBitMask);
  t.AlphaBits = (f->dwFlags & DDPF_ALPHAPIXELS) ? D3DFECountBits(f->dwRGBAlphaBitMask) : 0;
  if (t.AlphaBits == 8 && t.RedBits == 3 && t.GreenBits == 3 && t.BlueBits == 2) return D3DENUMRET_OK;
  if (s.TextureFormatCount == 0) Log("Corvane : Texture formats : ");
  Log("%d%d%d%d  ", (int)t.RedBits, (int)t.GreenBits, (int)t.BlueBits, (int)t.AlphaBits);
  g.TextureFormats[s.TextureFormatCount++] = t;
  return D3DENUMRET_OK;
}

// The opaque choice: the most colour bits (at most 16) without alpha; the
// translucent one: the most alpha bits with at most 16 bits in all.
static void ChooseTextureFormats() {
  ShellState& s = g.S;
  DWORD bestColour = 0, bestAlpha = 0;
  for (int i = 0; i < s.TextureFormatCount; i++) {
    const TextureFormat& t = g.TextureFormats[i];
    DWORD colour = t.RedBits + t.GreenBits + t.BlueBits;
    if (t.AlphaBits == 0 && colour <= 16 && colour > bestColour) {
      bestColour = colour;
      s.OpaqueFormat = i;
    }
    if (t.AlphaBits > 0 && colour + t.AlphaBits <= 16 && t.AlphaBits > bestAlpha) {
      bestAlpha = t.AlphaBits;
      s.TranslucentFormat = i;
    }
  }
}

BOOL D3DFEListTextureFormats(IDirect3DDevice7* device) {
  ShellState& s = g.S;
  s.TextureFormatCount = 0;
  s.OpaqueFormat = s.TranslucentFormat = -1;
  if (!device || FAILED(device->EnumTextureFormats(TextureFormatCallback, nullptr))) {
    Log("Corvane *ERROR* : Enumeration of texture formats failed.");
    return FALSE;
  }
  Log("\n");
  ChooseTextureFormats();
  if (s.OpaqueFormat < 0) Log("Corvane *WARNING* : No opaque texture format was found.\n");
  if (s.TranslucentFormat < 0) Log("Corvane *WARNING* : No translucent texture format was found.\n");
  return TRUE;
}

void D3DFEReleaseTextures() {
  ShellState& s = g.S;
  if (s.Device) s.Device->SetTexture(0, nullptr);
  for (DWORD t = 0; t < s.TextureCount; t++) ReleaseField(g.ShellTextures[t]);
  s.TextureCount = 0;
  s.TextureFormatCount = 0;
  s.OpaqueFormat = s.TranslucentFormat = -1;
}

// A 24-bit bitmap from the resources, else from the file; its pixels in
// *dib. Null when there is none (or it is not 24 bits per pixel).
static HBITMAP LoadBitmap24(const char* name, DIBSECTION* dib, int* fromFile) {
  HINSTANCE instance = g.S.Instance;
  HBITMAP bitmap = (HBITMAP)LoadImageA(instance, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
  *fromFile = bitmap == nullptr;
  if (!bitmap) bitmap = (HBITMAP)LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
  if (!bitmap) return nullptr;
  memset(dib, 0, sizeof(*dib));
  if (GetObjectA((HGDIOBJ)bitmap, sizeof(*dib), dib) && dib->dsBm.bmBitsPixel == 24 && dib->dsBm.bmBits) return bitmap;
  Log("Corvane *WARNING* : %s is not a 24-bit bitmap.\n", name);  // its rows would be misread
  DeleteObject((HGDIOBJ)bitmap);
  return nullptr;
}

static DWORD LowestBit(DWORD mask) {
  DWORD bit = 0;
  while (mask && !(mask & 1)) mask >>= 1, bit++;
  return bit;
}

static DWORD PackChannel(DWORD byte, DWORD bits, DWORD mask) {
  if (!bits) return 0;
  return ((byte >> (8 - (bits > 8 ? 8 : bits))) << LowestBit(mask)) & mask;
}

// Fills the locked texture from the colour (and alpha) bitmap; 0 for a
// texel size other than 8, 16 or 32 bits.
static int FillTexels(const DDSURFACEDESC2& locked, const TextureFormat& t, const DIBSECTION& colour,
                      const DIBSECTION* alpha) {
  const DDPIXELFORMAT& f = t.Format;
  DWORD bytes = f.dwRGBBitCount / 8;
  if (bytes != 1 && bytes != 2 && bytes != 4) return 0;
  LONG w = colour.dsBm.bmWidth, h = colour.dsBm.bmHeight;
  for (LONG k = 0; k < h; k++) {
    const BYTE* src = (const BYTE*)colour.dsBm.bmBits + (size_t)(h - 1 - k) * colour.dsBm.bmWidthBytes;
    const BYTE* a = alpha ? (const BYTE*)alpha->dsBm.bmBits + (size_t)(h - 1 - k) * alpha->dsBm.bmWidthBytes : nullptr;
    BYTE* dst = (BYTE*)locked.lpSurface + (size_t)k * locked.lPitch;
    for (LONG x = 0; x < w; x++, src += 3, dst += bytes) {
      DWORD v = PackChannel(src[2], t.RedBits, f.dwRBitMask) | PackChannel(src[1], t.GreenBits, f.dwGBitMask) |
                PackChannel(src[0], t.BlueBits, f.dwBBitMask);
      if (a) v |= PackChannel(a[x * 3 + 2], t.AlphaBits, f.dwRGBAlphaBitMask);
      if (bytes == 1) dst[0] = (BYTE)v;
      if (bytes == 2) memcpy(dst, &v, 2);
      if (bytes == 4) memcpy(dst, &v, 4);
    }
  }
  return 1;
}

static IDirectDrawSurface7* CreateTextureSurface(DWORD w, DWORD h, const DDPIXELFORMAT& f, DWORD caps, DWORD caps2) {
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = w;
  desc.dwHeight = h;
  desc.ddpfPixelFormat = f;
  desc.ddsCaps.dwCaps = caps;
  desc.ddsCaps.dwCaps2 = caps2;
  IDirectDrawSurface7* surface = nullptr;
  return SUCCEEDED(g.S.DirectDraw->CreateSurface(&desc, &surface, nullptr)) ? surface : nullptr;
}

// The texture from the bitmaps: a system-memory copy, then the device's
// texture loaded from it. Null on failure (logged).
static IDirectDrawSurface7* MakeTexture(const TextureFormat& t, const DIBSECTION& colour, const DIBSECTION* alpha) {
  ShellState& s = g.S;
  DWORD w = (DWORD)colour.dsBm.bmWidth, h = (DWORD)colour.dsBm.bmHeight;
  IDirectDrawSurface7* staging = CreateTextureSurface(w, h, t.Format, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 0);
  if (!staging) return Log("Corvane *WARNING* : Failed to create texture surface.\n"), nullptr;
  DDSURFACEDESC2 locked;
  ClearDesc(locked);
  if (FAILED(staging->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
    Log("Corvane *WARNING* : Failed to lock texture surface.\n");
    staging->Release();
    return nullptr;
  }
  int filled = FillTexels(locked, t, colour, alpha);
  if (FAILED(staging->Unlock(nullptr))) Log("Corvane *WARNING* : Unlock() failed.\n");
  if (!filled) {
    Log("Corvane : Unknown pixel format\n");
    staging->Release();
    return nullptr;
  }
  const DeviceRecord* device = SelectedDevice();
  int hardware = device && device->Hardware;
  IDirectDrawSurface7* texture =
      CreateTextureSurface(w, h, t.Format, DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD | (hardware ? 0 : DDSCAPS_SYSTEMMEMORY),
                           hardware ? DDSCAPS2_TEXTUREMANAGE : 0);
  if (!texture) Log("Corvane *WARNING* : CreateSurface() (video memory texture surface)failed.\n");
  if (texture && FAILED(s.Device->Load(texture, nullptr, staging, nullptr, 0))) {
    Log("Corvane *WARNING* : Load() failed.\n");
    ReleaseField(texture);
  }
  staging->Release();
  return texture;
}

// Which format a load uses; -1 when there is none.
static int TextureFormatFor(BOOL* translucent) {
  ShellState& s = g.S;
  if (s.OpaqueFormat < 0) {
    if (!D3DFEListTextureFormats(s.Device)) return Log("Corvane *WARNING* : No texture format supported.\n"), -1;
    if (s.OpaqueFormat < 0) return Log("Corvane *WARNING* : No Opaque format supported.\n"), -1;
  }
  if (*translucent && s.TranslucentFormat < 0) {
    Log("Corvane *WARNING* : No Translucent texture format was found\nTexture forced to opaque.\n");
    *translucent = FALSE;
  }
  return *translucent ? s.TranslucentFormat : s.OpaqueFormat;
}

// Checks and loads with both bitmaps in hand; the caller frees them.
static IDirectDrawSurface7* LoadFromBitmaps(const char* name, int fromFile, const TextureFormat& t,
                                            const DIBSECTION& colour, const DIBSECTION* alpha) {
  DWORD w = (DWORD)colour.dsBm.bmWidth, h = (DWORD)colour.dsBm.bmHeight;
  DWORD bytes = w * h * t.Format.dwRGBBitCount / 8;
  if (D3DFEFreeVideoMemoryInfo(g.S.DirectDraw, DDSCAPS_TEXTURE) < bytes)
    return Log("Corvane *WARNING* : Not enough memory to allocate texture.\n"), nullptr;
  if (alpha && (alpha->dsBm.bmWidth != colour.dsBm.bmWidth || alpha->dsBm.bmHeight != colour.dsBm.bmHeight))
    return Log("Corvane *WARNING* : Dimensions of texture and translucent texture do not match.\n"), nullptr;
  Log("Corvane : Loading texture from %s : %s%s (%u*%u) %u%u%u%u  -> %u Bytes\n", fromFile ? "file" : "resource",
      alpha ? "(t)" : "", name, w, h, t.RedBits, t.GreenBits, t.BlueBits, t.AlphaBits, bytes);
  return MakeTexture(t, colour, alpha);
}

BOOL D3DFELoadTexture(LPCSTR name, BOOL translucent, IDirectDrawSurface7** out) {
  ShellState& s = g.S;
  if (!s.DirectDraw || !s.Device)
    return Log("Corvane *ERROR* : DirectDraw/Direct3D are NOT initialised -> Can't load texture.\n"), FALSE;
  if (!out) return Log("Corvane *WARNING* : Invalid texture surface pointer.\n"), FALSE;
  *out = nullptr;
  if (!name) return FALSE;
  int format = TextureFormatFor(&translucent);
  if (format < 0) return FALSE;
  if (s.TextureCount >= D3DFE_MAX_TEXTURES) return Log("Corvane *WARNING* : Reached maximum number of textures.\n"), FALSE;
  DIBSECTION colour, alpha;
  int fromFile = 0, alphaFromFile = 0;
  HBITMAP colourBitmap = LoadBitmap24(name, &colour, &fromFile);
  if (!colourBitmap) return Log("Corvane *WARNING* : File %s not found\n", name), FALSE;
  HBITMAP alphaBitmap = nullptr;
  if (translucent) {
    char alphaName[MAX_PATH + 2];
    snprintf(alphaName, sizeof(alphaName), "t%s", name);
    alphaBitmap = LoadBitmap24(alphaName, &alpha, &alphaFromFile);
    if (!alphaBitmap) Log("Corvane *WARNING* : File %s not found.\n", alphaName);
  }
  IDirectDrawSurface7* texture = nullptr;
  if (!translucent || alphaBitmap)
    texture = LoadFromBitmaps(name, fromFile, g.TextureFormats[format], colour, alphaBitmap ? &alpha : nullptr);
  DeleteObject((HGDIOBJ)colourBitmap);
  if (alphaBitmap) DeleteObject((HGDIOBJ)alphaBitmap);
  if (!texture) return FALSE;
  g.ShellTextures[s.TextureCount++] = texture;
  *out = texture;
  return TRUE;
}

// ==== Screen capture of the render target ====================================

static BOOL CaptureSurface(IDirectDrawSurface7* surface, LPCSTR prefix) {
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  if (!surface || FAILED(surface->GetSurfaceDesc(&desc))) {
    Log("Corvane *WARNING* : GetSurfaceDesc() failed in D3DFEScreenCapture()\n");
    return FALSE;
  }
  DWORD bpp = desc.ddpfPixelFormat.dwRGBBitCount;
  Log("Corvane : Width=%u  Height=%u  bpp=%u\n", desc.dwWidth, desc.dwHeight, bpp);
  if (bpp != 16 && bpp != 24 && bpp != 32) {
    Log("Corvane *WARNING* : Don't support screen capture for 8-bit surfaces.\n");
    return FALSE;
  }
  DDSURFACEDESC2 locked;
  ClearDesc(locked);
  if (FAILED(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
    Log("Corvane *WARNING* : Lock() failed in D3DFEScreenCapture().\n");
    return FALSE;
  }
  Log("Corvane : Surface pointer=%X  Pitch=%u\n", (unsigned)(uintptr_t)locked.lpSurface, (unsigned)locked.lPitch);
  char name[MAX_PATH + 32];
  D3DFECaptureFileName(prefix ? prefix : "", name, sizeof(name));
  Log("Corvane : Saving %s\n", name);
  BOOL ok = D3DFEWriteBitmap(name, (const BYTE*)locked.lpSurface, locked.lPitch, desc.dwWidth, desc.dwHeight,
                             desc.ddpfPixelFormat);
  if (FAILED(surface->Unlock(nullptr))) Log("Corvane *WARNING* : Unlock() failed in D3DFEScreenCapture.\n");
  if (!ok) return FALSE;
  MessageBeep(MB_OK);
  Log("Corvane : Screen capture successful\n");
  return TRUE;
}

BOOL D3DFEScreenCapture(LPCSTR prefix) {
  ShellState& s = g.S;
  IDirectDrawSurface7* source = (s.FullScreen && s.BufferingMode == 1) ? s.FrontBuffer : s.BackBuffer;
  int wasNotReady = s.NotReady;
  s.NotReady = 1;
  BOOL ok = CaptureSurface(source, prefix);
  s.NotReady = wasNotReady;
  return ok;
}

// ==== Start-up and end =======================================================

// Ends the program: the shell's end steps, then the exit code. After a
// failed device build the leftovers are released once the application
// is closed.
static int EndProgram(int code, int releaseAfterClose = 0) {
  Sleep(100);
  ClipCursor(nullptr);
  if (g.S.AcceleratorTable) DestroyAcceleratorTable(g.S.AcceleratorTable);
  g.S.AcceleratorTable = nullptr;
  if (g.SetupDone) CloseApplication();
  g.SetupDone = 0;
  if (releaseAfterClose) D3DFEReleaseAll();
  D3DFEShowCursor(TRUE);
  Log("Corvane : End of program\n");
  return code;
}

// A start-up failure: its line, its box, the end.
static int StartupFailure(const char* line, const char* box, HWND owner, UINT icon, int releaseAfterClose = 0) {
  if (line) Log("%s", line);
  D3DFEShowCursor(TRUE);
  if (box) MessageBoxA(owner, box, g.S.Title, MB_OK | icon);
  return EndProgram(1, releaseAfterClose);
}

static BOOL RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSA& wc = g.WindowClass;
  memset(&wc, 0, sizeof(wc));
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = D3DFEWindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  return RegisterClassA(&wc) != 0;
}

static void ReadDesktop() {
  ShellState& s = g.S;
  s.WindowStyle = D3DFE_WINDOW_STYLE;
  s.ScreenWidth = (DWORD)GetSystemMetrics(SM_CXSCREEN);
  s.ScreenHeight = (DWORD)GetSystemMetrics(SM_CYSCREEN);
  HDC dc = GetDC(nullptr);
  s.ScreenBpp = (DWORD)GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(nullptr, dc);
}

static void FitWindowToDesktop() {
  ShellState& s = g.S;
  s.MaxWindowWidth = s.ScreenWidth < 1024 ? s.ScreenWidth : 1024;
  s.MaxWindowHeight = s.ScreenHeight < 768 ? s.ScreenHeight : 768;
  if (s.ScreenWidth < 800) {
    s.WindowWidth = 512;
    s.WindowHeight = 384;
  }
  if (s.ScreenWidth < 640) {
    s.WindowWidth = 320;
    s.WindowHeight = 240;
  }
  if (s.WindowWidth > s.MaxWindowWidth) s.WindowWidth = s.MaxWindowWidth;
  if (s.WindowHeight > s.MaxWindowHeight) s.WindowHeight = s.MaxWindowHeight;
}

// The display-size question; 0 when the user declined.
static int AskForFullScreenIfTooSmall() {
  ShellState& s = g.S;
  if (s.FullScreen || (s.Flags & D3DFE_START_FULLSCREEN)) return 1;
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
  ShellState& s = g.S;
  DWORD f = s.Flags;
  if (f & (D3DFE_START_FULLSCREEN | D3DFE_FULLSCREEN_ONLY)) s.FullScreen = s.FullScreenForced = 1;
  if (f & D3DFE_NO_VSYNC) s.VSync = 0;
  if (f & (D3DFE_ZBUFFER | D3DFE_FIXED_ZBUFFER_ON)) s.ZBufferOn = 1;
  if (f & (D3DFE_START_SINGLE_BUFFER | D3DFE_FIXED_SINGLE_BUFFER)) s.BufferingMode = 1;
  if (f & D3DFE_FIXED_DOUBLE_BUFFER) s.BufferingMode = 2;
  if (f & (D3DFE_START_TRIPLE_BUFFER | D3DFE_FIXED_TRIPLE_BUFFER)) s.BufferingMode = 3;
  if (f & D3DFE_RGB_DEVICE) s.DeviceIndex = 0;
  if (f & D3DFE_REF_DEVICE) {
    s.DeviceIndex = D3DFEFindDevice(s.DriverIndex, &IID_IDirect3DRefDevice);
    if (s.DeviceIndex < 0) {
      Log("Corvane *WARNING* : Reference driver not available.\nUse the registry file enablerefrast.reg in the "
          "DirectX 7 SDK to enable it.\nUsing RGB driver.\n");
      s.DeviceIndex = 0;
    }
  }
  s.ZFormatIndex = D3DFEChooseZBufferFormat(s.DriverIndex, s.DeviceIndex, (f & D3DFE_STENCIL_BUFFER) != 0);
}

static void ShowMainWindow(int showCommand) {
  ShellState& s = g.S;
  SetWindowTextA(s.Window, s.Title);
  SetClassLongA(s.Window, GCL_HICON, (LONG)(uintptr_t)s.Icon);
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

// Empties the queue and renders while the gates are open, until WM_QUIT.
static void RunMessageLoop() {
  ShellState& s = g.S;
  for (int quit = 0; !quit;) {
    while (PeekMessageA(&g.LoopMessage, nullptr, 0, 0, PM_REMOVE)) {
      if (g.LoopMessage.message == WM_QUIT) {
        quit = 1;
        break;
      }
      if (!s.AcceleratorTable || !TranslateAcceleratorA(s.Window, s.AcceleratorTable, &g.LoopMessage)) {
        TranslateMessage(&g.LoopMessage);
        DispatchMessageA(&g.LoopMessage);
      }
    }
    if (quit || s.Minimised || s.NotReady || s.RenderingActive != 1) continue;
    if (D3DFERender()) continue;
    s.RenderingActive = 0;
    s.NotReady = 1;
    D3DFEShowCursor(TRUE);
    if (!(s.Flags & D3DFE_SILENT_FAILURES)) {
      Log("Corvane : D3DFERender() has failed! Aborting program\n");
      ErrorBox("Rendering has failed\nAborting program");
    }
    D3DFEQuit();
  }
}

// Start-up after the application is set up; 0 when the program must end
// (with *code set).
static int PrepareDevice(int showCommand, int* code) {
  ShellState& s = g.S;
  if (!AskForFullScreenIfTooSmall()) {
    *code = EndProgram(0);
    return 0;
  }
  if (s.Flags & (D3DFE_START_SECONDARY | D3DFE_SECONDARY_ONLY)) {
    if (g.DriverCount < 2) {
      *code = StartupFailure("Corvane *ERROR* : No secondary device exists so it can't be forced On!\n",
                             "Secondary device has been selected in the User Preferences\nbut no secondary device is "
                             "available. Exiting program",
                             nullptr, MB_ICONWARNING);
      return 0;
    }
    D3DFESelectDriver(1);
  }
  ApplyStartFlags();
  ShowMainWindow(showCommand);
  Selection n = CurrentSelection();
  if (!CheckSelection(n, 0)) {
    *code = StartupFailure("Corvane *ERROR* : D3DFECheckRenderingVariables failed in Winmain().\n",
                           "Default variables are not supported", s.Window, MB_ICONERROR);
    return 0;
  }
  if (!BuildSelection(n)) {
    *code = StartupFailure("Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().\n",
                           "Failed to initialise Direct3D\n", s.Window, MB_ICONERROR, 1);
    return 0;
  }
  return 1;
}

int CorvaneWinMain(HINSTANCE instance, HINSTANCE prevInstance, LPSTR commandLine, int showCommand) {
  ShellState& s = g.S;
  D3DFESetDefaults();
  s.Instance = instance;
  if (!D3DFECheckOSVersion(4, 0, 0))
    return StartupFailure("Corvane *ERROR* : Windows 98 minimum is required to run Corvane for DirectX 7.\n",
                          "Windows 98 minimum is required to run Corvane for DirectX 7.", nullptr, MB_ICONERROR);
  s.PrevInstance = prevInstance;
  if (!prevInstance) RegisterWindowClass(instance);
  ReadDesktop();
  if (s.ScreenBpp < 16) {
    char box[128];
    snprintf(box, sizeof(box), "Can not run program with a color depth of %u\nColor depth must be at least 16 bpp",
             s.ScreenBpp);
    return StartupFailure("Corvane *ERROR* : Color depth is lower than 16 bpp.\n", box, nullptr, MB_ICONERROR);
  }
  FitWindowToDesktop();
  D3DFEPlaceWindow();
  s.Window = CreateWindowExA(0, kWindowClass, s.Title, s.WindowStyle, s.FrameX, s.FrameY, s.FrameWidth, s.FrameHeight,
                             nullptr, nullptr, instance, nullptr);
  if (!s.Window)
    return StartupFailure("Corvane *ERROR* : Window could not be created\n", "Unable to create Window", nullptr,
                          MB_ICONERROR);
  if (!D3DFEGetDirectDrawConfig())
    return StartupFailure("Corvane *ERROR* : D3DFEGetDirectDrawConfig() failed.\n",
                          "DirectDraw configuration does not match minimal requirements", nullptr, MB_ICONERROR);
  D3DFESelectDriver(0);
  char copy[D3DFE_COMMAND_LINE_SIZE];
  D3DFEStripCommandLine(commandLine, copy);
  SetupApplication(instance, s.Window, copy);
  g.SetupDone = 1;
  D3DFEApplyCommandLine(commandLine);
  int code = 0;
  if (!PrepareDevice(showCommand, &code)) return code;
  if (!(s.Flags & D3DFE_FRAME_TIMED_FPS)) SetTimer(s.Window, D3DFE_TIMER_ID, D3DFE_TIMER_PERIOD, D3DFETimerProc);
  RunMessageLoop();
  return EndProgram(g.Failed ? 1 : (int)g.LoopMessage.wParam);
}

int CorvaneMain(int argc, char** argv) {
  Platform_SetCommandLine(argc, argv);
  std::string line;
  for (int i = 1; i < argc; i++) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back(0);
  return CorvaneWinMain(GetModuleHandleA(nullptr), nullptr, copy.data(), SW_SHOWNORMAL);
}

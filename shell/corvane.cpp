// Corvane: start-up, command line, preferences, frame loop, enumeration,
// device build and release, screen capture.

#include "shell/corvane.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// ==== Module state ===========================================================

static struct {
  ShellState S;
  DWORD FrameCount;
  int DriverCount;
  int ModeCount[D3DFE_MAX_DRIVERS];
  int DefaultMode[D3DFE_MAX_DRIVERS];
  DisplayMode Modes[D3DFE_MAX_DRIVERS][D3DFE_MAX_MODES];
  int CursorShown;
} g;

// ==== Helpers ================================================================

static void Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  fputs(line, stderr);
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
  snprintf(g.S.CaptureDirectory, sizeof(g.S.CaptureDirectory), "%s\\", directory);
}

static void ApplyPlainWord(int word) {
  if (word == WORD_AUTOKILL) g.S.AutoKill = 1;
  g.S.Flags |= kPlainWordFlags[word];
}

static void ApplyDepthWord(const char* value) {
  DWORD bpp = ParseNumber(value);
  if (bpp == 16 || bpp == 24 || bpp == 32)
    g.S.RequestedBpp = bpp;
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
    g.S.RequestedWidth = ParseNumber(upper + 6);
    RemoveOptionWithValue(copy, "WIDTH=", upper + 6);
  }
  if (strstr(upper, "HEIGHT=")) {
    g.S.RequestedHeight = ParseNumber(upper + 7);
    RemoveOptionWithValue(copy, "HEIGHT=", upper + 7);
  }
  if (strstr(upper, "BPP=")) {
    ApplyDepthWord(upper + 4);
    RemoveOptionWithValue(copy, "BPP=", upper + 4);
  }
  if (strstr(upper, "CAPTURE=")) {
    g.S.CaptureFrame = (int)strtol(upper + 8, nullptr, 10);
    RemoveOptionWithValue(copy, "CAPTURE=", upper + 8);
  }
  if (strstr(upper, "CAPTURE_DIR=")) TakeCaptureDirectory(original, copy);
  if (strstr(upper, "AUTOKILL_TIME=")) {
    g.S.AutoKillFrames = ParseNumber(upper + 14);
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
    if (g.S.RequestedWidth && g.S.RequestedHeight) {
      DWORD bpp = g.S.RequestedBpp ? g.S.RequestedBpp : 16;
      int mode = D3DFEFindDisplayMode(g.S.DriverIndex, g.S.RequestedWidth, g.S.RequestedHeight, bpp);
      if (mode >= 0) g.S.ModeIndex = mode;
    }
    return;
  }
  if (g.S.RequestedWidth) g.S.WindowWidth = g.S.RequestedWidth;
  if (g.S.RequestedHeight) g.S.WindowHeight = g.S.RequestedHeight;
  g.S.WindowSizeSet = 1;
}

void D3DFESelectDriver(int driver) {
  g.S.DriverIndex = driver;
  g.S.ModeIndex = g.DefaultMode[driver] < 0 ? 0 : g.DefaultMode[driver];
  g.S.VSync = 1;
  g.S.ZBufferOn = 0;
  g.S.ZFormatIndex = 0;
  g.S.BufferingMode = 2;
  g.S.DeviceIndex = 0;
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

// Opens a file with the program's backslash paths mapped to '/'.
static FILE* OpenFile(const char* name, const char* mode) {
  char path[MAX_PATH + 64];
  snprintf(path, sizeof(path), "%s", name);
  for (char* c = path; *c; c++)
    if (*c == '\\') *c = '/';
  return fopen(path, mode);
}

static void DeleteFile(const char* name) {
  char path[MAX_PATH + 64];
  snprintf(path, sizeof(path), "%s", name);
  for (char* c = path; *c; c++)
    if (*c == '\\') *c = '/';
  remove(path);
}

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

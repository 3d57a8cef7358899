// Corvane command line, preferences and shell variables.

#include "shell/shell_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ==== Constants =============================================================

static const char* const kVariableNames[] = {
    "_DefaultPausedMessage", "_DefaultClearColor",   "_DefaultWindowWidth", "_DefaultWindowHeight",
    "_DefaultScreenWidth",   "_DefaultScreenHeight", "_DefaultScreenBPP",
};
// The values index kVariableNames, so both must keep the same order. The assertion below compares
// the counts and would not notice two swapped entries.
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
// Indexes both kPlainWords and kPlainWordFlags. AUTOKILL has no flag because ApplyPlainWord sets a
// field for it, and FULLSCREEN has none because D3DFEApplyCommandLine acts on it later.
enum PlainWord { WORD_AUTOKILL, WORD_FULLSCREEN, WORD_SECONDARY, WORD_NOMEMORYCHECK, WORD_RGBDEVICE, WORD_REFDEVICE, WORD_COUNT };
static_assert(sizeof(kPlainWords) / sizeof(kPlainWords[0]) == WORD_COUNT, "one text per word");
// Preference bit each plain word sets (0: none).
static const DWORD kPlainWordFlags[] = {0, 0, D3DFE_START_SECONDARY, D3DFE_NO_MEMORY_CHECK, D3DFE_RGB_DEVICE, D3DFE_REF_DEVICE};
static_assert(sizeof(kPlainWordFlags) / sizeof(kPlainWordFlags[0]) == WORD_COUNT, "one flag per word");

// The dash separates options as well as the blank, so "-WIDTH=800-BPP=16" gives two tokens, and
// the tokens arrive without their dash.
static const char kDelimiters[] = " -";

// ==== Helpers ===============================================================

// Removes the first whole-word occurrence of option from text, with the
// blank that follows it. A following '-' begins the next option and stays.
static void RemoveOption(char* text, const char* option) {
  size_t length = strlen(option);
  for (char* at = strstr(text, option); at; at = strstr(at + 1, option)) {
    char next = at[length];
    // Keeps a short option from cutting into a longer one: "-BPP=1" is found inside "-BPP=16", but
    // the next character is 6, so the search moves on.
    if (next != 0 && next != ' ' && next != '-') continue;
    size_t cut = length + (next == ' ' ? 1 : 0);
    // The ranges overlap, hence memmove; the extra byte carries the terminator along.
    memmove(at, at + cut, strlen(at + cut) + 1);
    return;
  }
}

// Puts back the dash that the tokenizer removed. The value must be upper-cased like the text it is
// searched in, or nothing matches.
static void RemoveOptionWithValue(char* text, const char* key, const char* value) {
  char option[D3DFE_COMMAND_LINE_SIZE + 32];
  snprintf(option, sizeof(option), "-%s%s", key, value);
  RemoveOption(text, option);
}

// The value of word=: 1 to 9 digits and nothing else. Anything else is
// reported (a mistyped value should not pass silently) and gives 0.
static int ReadNumber(const char* word, const char* text, DWORD* out) {
  size_t digits = strspn(text, "0123456789");
  // Nine digits at most keep the value below 1,000,000,000, so it fits 32 bits without an overflow
  // check. On failure *out is left untouched.
  if (digits > 0 && digits <= 9 && text[digits] == 0) {
    *out = (DWORD)strtoul(text, nullptr, 10);
    return 1;
  }
  Log("Corvane *WARNING* : -%s%s ignored: the value must be a whole number.\n", word, text);
  return 0;
}

// The directory of a CAPTURE_DIR= token (original case): quoted or bare.
// Returns the text removed from the application's copy in *option.
static void TakeCaptureDirectory(const char* token, char* copy) {
  // 12 is the length of "CAPTURE_DIR=".
  const char* value = token + 12;
  char directory[256];
  char removed[D3DFE_COMMAND_LINE_SIZE + 32];
  if (*value == '"') {
    const char* end = strchr(value + 1, '"');
    size_t length = end ? (size_t)(end - value - 1) : strlen(value + 1);
    // Leaves room for both the backslash and the terminator: 300 characters are cut to 254.
    if (length >= sizeof(directory) - 1) length = sizeof(directory) - 2;
    memcpy(directory, value + 1, length);
    directory[length] = 0;
    snprintf(removed, sizeof(removed), "-CAPTURE_DIR=%c%s%c", '"', directory, '"');
  } else {
    CopyLimited(directory, value, sizeof(directory) - 1);
    snprintf(removed, sizeof(removed), "-CAPTURE_DIR=%s", directory);
  }
  // The application's copy is already upper-cased, so the text to remove must be too. The
  // directory itself keeps the case that was typed.
  UpperCase(removed);
  RemoveOption(copy, removed);
  size_t length = strlen(directory);  // at most 254: room for the backslash
  memcpy(gShell.S.CaptureDirectory, directory, length);
  gShell.S.CaptureDirectory[length] = '\\';
  gShell.S.CaptureDirectory[length + 1] = 0;
}

static void ApplyPlainWord(int word) {
  // AutoKill is a field of its own, so the flag line below adds 0 for this word.
  if (word == WORD_AUTOKILL) gShell.S.AutoKill = 1;
  gShell.S.Flags |= kPlainWordFlags[word];
}

static void ApplyDepthWord(const char* value) {
  DWORD bpp = 0;
  if (!ReadNumber("BPP=", value, &bpp)) return;
  // A depth outside the three accepted ones leaves CommandBpp as it was, so FullScreenDepth can
  // still fall back to its default.
  if (bpp == 16 || bpp == 24 || bpp == 32)
    gShell.S.CommandBpp = bpp;
  else
    Log("Corvane *WARNING* : BPP=%s ignored: the depth must be 16, 24 or 32.\n", value);
}

// One token of the command line: original is as typed, upper the same
// upper-cased. Every test is independent of the others.
static void StripToken(const char* original, const char* upper, char* copy) {
  for (int w = 0; w < WORD_COUNT; w++) {
    // Plain words must match the whole token, so "AUTOKILL_TIME=50" does not count as AUTOKILL
    // here.
    if (strcmp(upper, kPlainWords[w]) != 0) continue;
    char option[32];
    snprintf(option, sizeof(option), "-%s", kPlainWords[w]);
    RemoveOption(copy, option);
    ApplyPlainWord(w);
  }
  if (strstr(upper, "WIDTH=")) {
    DWORD width = 0;
    // The offset 6 is the length of "WIDTH="; the blocks below use the length of their own key in
    // the same way. Removal does not depend on the number being valid, so a rejected option is
    // still kept from the application.
    if (ReadNumber("WIDTH=", upper + 6, &width)) gShell.S.CommandWidth = width;
    RemoveOptionWithValue(copy, "WIDTH=", upper + 6);
  }
  if (strstr(upper, "HEIGHT=")) {
    DWORD height = 0;
    if (ReadNumber("HEIGHT=", upper + 7, &height)) gShell.S.CommandHeight = height;
    RemoveOptionWithValue(copy, "HEIGHT=", upper + 7);
  }
  if (strstr(upper, "BPP=")) {
    ApplyDepthWord(upper + 4);
    RemoveOptionWithValue(copy, "BPP=", upper + 4);
  }
  // "CAPTURE_DIR=" does not contain this key, because an underscore follows CAPTURE there.
  if (strstr(upper, "CAPTURE=")) {
    // "-CAPTURE=-1" splits at its '-': an empty value must not mean frame 0.
    DWORD frame = 0;
    if (ReadNumber("CAPTURE=", upper + 8, &frame)) gShell.S.CaptureFrame = (int)frame;
    RemoveOptionWithValue(copy, "CAPTURE=", upper + 8);
  }
  if (strstr(upper, "CAPTURE_DIR=")) TakeCaptureDirectory(original, copy);
  // Read before the first window (CorvaneMain); the application need not see it.
  if (strncmp(upper, "API=", 4) == 0) RemoveOptionWithValue(copy, "API=", upper + 4);
  if (strstr(upper, "AUTOKILL_TIME=")) {
    // A frame count alone also asks for the automatic end.
    DWORD frames = 0;
    // The comma joins both assignments under the if, so a rejected count does not switch AutoKill
    // on.
    if (ReadNumber("AUTOKILL_TIME=", upper + 14, &frames)) gShell.S.AutoKillFrames = frames, gShell.S.AutoKill = 1;
    RemoveOptionWithValue(copy, "AUTOKILL_TIME=", upper + 14);
  }
}

// After a requested full-screen size or depth changes: select that mode
// when the current driver lists it.
static void SelectRequestedMode() {
  // Width and height arrive in separate preference calls, so after the first of them the other may
  // still be 0 and the search waits.
  if (gShell.S.RequestedWidth == 0 || gShell.S.RequestedHeight == 0) return;
  // With no requested depth the search uses ScreenBpp. When the driver lists no such mode,
  // ModeIndex keeps its earlier choice.
  DWORD bpp = gShell.S.RequestedBpp ? gShell.S.RequestedBpp : gShell.S.ScreenBpp;
  int mode = D3DFEFindDisplayMode(gShell.S.DriverIndex, gShell.S.RequestedWidth, gShell.S.RequestedHeight, bpp);
  if (mode >= 0) gShell.S.ModeIndex = mode;
}

static void SetVariable(int variable, UINT_PTR value) {
  switch (variable) {
    case VAR_PAUSED_MESSAGE: {
      // For this variable the integer carries a pointer to text. The characters are copied, so the
      // caller's string need not outlive the call.
      const char* text = (const char*)value;
      if (!text) text = "";
      snprintf(gShell.S.PausedMessage, 63, "%s", text);  // 62 characters at most
      break;
    }
    case VAR_CLEAR_COLOR: gShell.S.ClearColour = (DWORD)value; break;
    case VAR_WINDOW_WIDTH:
      // Window sizes are clamped to the limits in the state, while the screen sizes below are
      // stored as given, since they must match a listed mode exactly.
      gShell.S.WindowWidth = ClampDimension((DWORD)value, gShell.S.MinWindowWidth, gShell.S.MaxWindowWidth);
      gShell.S.WindowSizeSet = 1;
      break;
    case VAR_WINDOW_HEIGHT:
      gShell.S.WindowHeight = ClampDimension((DWORD)value, gShell.S.MinWindowHeight, gShell.S.MaxWindowHeight);
      gShell.S.WindowSizeSet = 1;
      break;
    case VAR_SCREEN_WIDTH: gShell.S.RequestedWidth = (DWORD)value; SelectRequestedMode(); break;
    case VAR_SCREEN_HEIGHT: gShell.S.RequestedHeight = (DWORD)value; SelectRequestedMode(); break;
    case VAR_SCREEN_BPP:
      // Another depth leaves RequestedBpp unchanged, though the mode is still looked up again with
      // the values in force.
      if (value == 16 || value == 24 || value == 32) gShell.S.RequestedBpp = (DWORD)value;
      SelectRequestedMode();
      break;
  }
}

// The settings that follow from the preference flags, in their order.
static void ApplyDerivedSettings() {
  // A reference, so the flags added or removed below stay changed for later calls.
  DWORD& f = gShell.S.Flags;
  // Must come before the full-screen test, which then also covers a start on the secondary
  // display.
  if (f & D3DFE_START_SECONDARY) f |= D3DFE_START_FULLSCREEN;
  if (f & D3DFE_ZBUFFER) gShell.S.ZBufferOn = 1;
  if (f & D3DFE_START_CLEAR) gShell.S.ClearOn = 1;
  if (f & D3DFE_START_FULLSCREEN) gShell.S.FullScreen = 1;
  if (f & D3DFE_FULLSCREEN_ONLY) gShell.S.FullScreen = gShell.S.FullScreenForced = 1;
  if (f & D3DFE_FIXED_CLEAR_ON) gShell.S.ClearOn = 1;
  // Comes after the other clear settings, so a fixed "off" wins when several of these flags are
  // set.
  if (f & D3DFE_FIXED_CLEAR_OFF) gShell.S.ClearOn = 0;
  // The two restrictions contradict each other, so both are dropped and neither forces full
  // screen.
  if ((f & D3DFE_PRIMARY_ONLY) && (f & D3DFE_SECONDARY_ONLY)) {
    f &= ~(D3DFE_PRIMARY_ONLY | D3DFE_SECONDARY_ONLY);
  } else if (f & D3DFE_SECONDARY_ONLY) {
    gShell.S.FullScreen = gShell.S.FullScreenForced = 1;
    // Adding this flag also makes the small-window test below see a full-screen run and drop the
    // 320 by 240 size.
    f |= D3DFE_FULLSCREEN_ONLY;
  }
  if (f & D3DFE_SMALL_WINDOW) {
    if (f & (D3DFE_START_FULLSCREEN | D3DFE_FULLSCREEN_ONLY)) {
      f &= ~D3DFE_SMALL_WINDOW;
    } else {
      gShell.S.WindowWidth = 320;
      gShell.S.WindowHeight = 240;
      gShell.S.WindowSizeSet = 1;
    }
  }
  if (f & D3DFE_NO_ZBUFFER_CLEAR) gShell.S.NoZClear = 1;
  if (f & D3DFE_NO_TNL_DEVICE) {
    // Replaces the device chosen by D3DFESelectDriver with the plain HAL one, or with index 0 when
    // the driver lists none.
    int device = D3DFEFindDevice(gShell.S.DriverIndex, &IID_IDirect3DHALDevice);
    gShell.S.DeviceIndex = device < 0 ? 0 : device;
  }
}

// ==== Command line and preferences ==========================================

void D3DFESetDefaults() {
  // Wipes the whole shell state, so it must run before preferences, command line or driver
  // selection store anything there.
  memset(&gShell, 0, sizeof(gShell));
  ShellState& s = gShell.S;
  snprintf(s.Title, sizeof(s.Title), "Corvane");
  snprintf(s.PausedMessage, sizeof(s.PausedMessage), "Loading");
  s.ClearColour = 0x969696;
  s.WindowWidth = s.MaxWindowWidth = 1024;
  // The default size is also the upper limit, so a larger request is held at 1024 by 768 while
  // these limits stand.
  s.WindowHeight = s.MaxWindowHeight = 768;
  s.MinWindowWidth = s.MinWindowHeight = 128;
  s.BufferingMode = 2;
  s.VSync = 1;
  // -1 means nothing chosen yet, as 0 is a valid index. With DriverIndex at -1,
  // D3DFEFindDisplayMode finds nothing and the callers keep their mode.
  s.DriverIndex = s.ModeIndex = s.DeviceIndex = s.ZFormatIndex = -1;
  s.NotReady = 1;
  s.IgnoreSizeMessages = 1;
  // Frame 0 can be requested, so -1 stands for no capture.
  s.CaptureFrame = -1;
  s.AutoKillFrames = 20;
  gShell.CursorShown = 1;
  gShell.CounterFrequency = -1;
  s.OpaqueFormat = s.TranslucentFormat = -1;
  for (int d = 0; d < D3DFE_MAX_DRIVERS; d++) gShell.DefaultMode[d] = -1;
}

// Works in two ways. A name from kVariableNames sets that one variable and returns, ignoring the
// other arguments. Another name becomes the title, and the handles and flags are then applied.
// Null arguments leave their settings alone.
void D3DFESetPreferences(LPCSTR name, HMENU menu, HACCEL accelerators, HICON icon, UINT_PTR value) {
  if (name) {
    for (int v = 0; v < VAR_COUNT; v++) {
      if (strcmp(name, kVariableNames[v]) == 0) {
        SetVariable(v, value);
        return;
      }
    }
    snprintf(gShell.S.Title, sizeof(gShell.S.Title), "%s", name);
  }
  if (menu) gShell.S.UserMenu = menu;
  if (accelerators) gShell.S.AcceleratorTable = accelerators;
  if (icon) gShell.S.Icon = icon;
  // Flags accumulate over calls and a 0 clears none of them, so ApplyDerivedSettings works on the
  // full set each time, including flags from earlier calls.
  gShell.S.Flags |= (DWORD)value;
  ApplyDerivedSettings();
}

// Stores the shell's own options in the state and leaves the rest in copy, upper-cased.
// "-WIDTH=800 -level2" sets CommandWidth to 800 and leaves "-LEVEL2". The copy buffer must hold
// D3DFE_COMMAND_LINE_SIZE bytes.
void D3DFEStripCommandLine(LPCSTR commandLine, LPSTR copy) {
  if (!commandLine) commandLine = "";
  if (!CopyLimited(copy, commandLine, D3DFE_COMMAND_LINE_SIZE))
    Log("Corvane *WARNING* : Command line too long, cut to %u characters.\n", (unsigned)strlen(copy));
  UpperCase(copy);
  // strtok_r writes terminators into its input, so the tokens come from a separate buffer while
  // StripToken shortens copy. This one keeps the typed case, which the capture directory needs.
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

// The depth the application asked for wins over the command line's (a
// benchmark draws at its own depth); 16 when neither gives one.
static DWORD FullScreenDepth() {
  const ShellState& s = gShell.S;
  if (s.RequestedBpp && s.CommandBpp && s.CommandBpp != s.RequestedBpp)
    Log("Corvane *WARNING* : BPP=%u ignored: the application draws at %u bits.\n", s.CommandBpp, s.RequestedBpp);
  if (s.RequestedBpp) return s.RequestedBpp;
  return s.CommandBpp ? s.CommandBpp : 16;
}

// Reads just FULLSCREEN from the text; sizes and depth come from the fields that
// D3DFEStripCommandLine filled, so that must run first. A driver must also be selected before a
// full-screen mode can be found.
void D3DFEApplyCommandLine(LPCSTR commandLine) {
  char work[D3DFE_COMMAND_LINE_SIZE];
  CopyLimited(work, commandLine ? commandLine : "", sizeof(work));
  UpperCase(work);
  char* rest = nullptr;
  for (char* token = strtok_r(work, kDelimiters, &rest); token; token = strtok_r(nullptr, kDelimiters, &rest))
    if (strcmp(token, "FULLSCREEN") == 0) gShell.S.Flags |= D3DFE_START_FULLSCREEN;
  if (gShell.S.Flags & (D3DFE_START_FULLSCREEN | D3DFE_FULLSCREEN_ONLY)) {
    // A mode is searched when both sizes were given; one alone leaves ModeIndex unchanged.
    if (gShell.S.CommandWidth && gShell.S.CommandHeight) {
      DWORD bpp = FullScreenDepth();
      int mode = D3DFEFindDisplayMode(gShell.S.DriverIndex, gShell.S.CommandWidth, gShell.S.CommandHeight, bpp);
      if (mode >= 0) gShell.S.ModeIndex = mode;
    }
    // A full-screen run leaves the window size as it was.
    return;
  }
  // Within the window limits, as the application's sizes are.
  ShellState& s = gShell.S;
  if (s.CommandWidth) s.WindowWidth = ClampDimension(s.CommandWidth, s.MinWindowWidth, s.MaxWindowWidth);
  if (s.CommandHeight) s.WindowHeight = ClampDimension(s.CommandHeight, s.MinWindowHeight, s.MaxWindowHeight);
  gShell.S.WindowSizeSet = 1;
}

// Resets the buffering, depth-buffer and device choices to those of a fresh driver, overwriting
// what ApplyDerivedSettings put in ZBufferOn and DeviceIndex. An index out of range changes
// nothing.
void D3DFESelectDriver(int driver) {
  if (driver < 0 || driver >= D3DFE_MAX_DRIVERS) return;
  gShell.S.DriverIndex = driver;
  // A default of -1 means none was recorded, and the first mode is taken.
  gShell.S.ModeIndex = gShell.DefaultMode[driver] < 0 ? 0 : gShell.DefaultMode[driver];
  gShell.S.VSync = 1;
  gShell.S.ZBufferOn = 0;
  gShell.S.ZFormatIndex = 0;
  gShell.S.BufferingMode = 2;
  // Prefers a device with hardware transform and lighting, then the plain HAL device, then index
  // 0.
  int device = D3DFEFindDevice(driver, &IID_IDirect3DTnLHalDevice);
  if (device < 0) device = D3DFEFindDevice(driver, &IID_IDirect3DHALDevice);
  gShell.S.DeviceIndex = device < 0 ? 0 : device;
}

// Returns the first mode equal in width, height and depth, with no nearest match, or -1. The range
// check lets callers pass an unselected driver of -1.
int D3DFEFindDisplayMode(int driver, DWORD width, DWORD height, DWORD bpp) {
  if (driver < 0 || driver >= D3DFE_MAX_DRIVERS) return -1;
  for (int m = 0; m < gShell.ModeCount[driver]; m++) {
    const DisplayMode& mode = gShell.Modes[driver][m];
    if (mode.Width == width && mode.Height == height && mode.Bpp == bpp) return m;
  }
  return -1;
}

// Command line, preferences and shell variables, mode and Z-format order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/corvane.h"

namespace {

// The shell keeps one state for the whole process, so what a test sets stays for the next. Each
// test that reads it therefore starts from D3DFESetDefaults.
const ShellState& S() { return *D3DFEGetShellState(); }

// A driver 0 listing 1024x768x32, 800x600x32, 640x480x16.
void UseDriverWithoutLowModes() {
  DisplayMode modes[] = {{1024, 768, 32, 0}, {800, 600, 32, 0}, {640, 480, 16, 0}};
  D3DFESetDisplayModes(0, modes, 3);
  D3DFESelectDriver(0);
}

// The same plus 800x600x16 and 1024x768x16.
void UseDriverWithLowModes() {
  // The tests name modes by their place here: 1 is 800x600x32, 2 is 1024x768x16 and 3 is
  // 800x600x16.
  DisplayMode modes[] = {{1024, 768, 32, 0}, {800, 600, 32, 0}, {1024, 768, 16, 0}, {800, 600, 16, 0}, {640, 480, 16, 0}};
  D3DFESetDisplayModes(0, modes, 5);
  D3DFESelectDriver(0);
}

// In the rows, 0 for a size or depth means that none was accepted, and 20 is the frame count when
// no word sets it. CaptureFrame uses -1 for no capture, because 0 is a valid frame.
struct StripCase {
  const char* line;
  const char* copy;  // what the application receives
  DWORD width, height, bpp;
  int captureFrame, autoKill;
  DWORD autoKillFrames;
  const char* captureDirectory;
  DWORD flags;  // bits the words set
};

// Stripping upper-cases the line, takes out the shell's words and leaves the rest. A word goes
// together with the blank after it, not the one before: -fullscreen in front of -benchmark leaves
// no blank, behind it one blank stays. A capture directory keeps its case, loses its quotes and
// gains a closing backslash.
TEST(ShellCommandLine, StripTable) {
  const StripCase cases[] = {
      {"-fullscreen -benchmark", "-BENCHMARK", 0, 0, 0, -1, 0, 20, "", 0},
      {"-benchmark -fullscreen", "-BENCHMARK ", 0, 0, 0, -1, 0, 20, "", 0},
      {"-BENCHMARK -WIDTH=800 -HEIGHT=600", "-BENCHMARK ", 800, 600, 0, -1, 0, 20, "", 0},
      {"-width=640 -height=480 -bpp=32 -passes=2", "-PASSES=2", 640, 480, 32, -1, 0, 20, "", 0},
      {"-BPP=15 -AUTOQUIT", "-AUTOQUIT", 0, 0, 0, -1, 0, 20, "", 0},
      {"-AUTOKILL -AUTOKILL_TIME=30 -CAPTURE=5", "", 0, 0, 0, 5, 1, 30, "", 0},
      {"-AUTOKILL_TIME=3 -AUTOKILL", "", 0, 0, 0, -1, 1, 3, "", 0},
      // A frame count alone ends the run too.
      {"-AUTOKILL_TIME=5", "", 0, 0, 0, -1, 1, 5, "", 0},
      // Bad values are taken out and change nothing.
      {"-WIDTH=abc -HEIGHT=99999999999 -AUTOKILL_TIME=4x -BPP=", "", 0, 0, 0, -1, 0, 20, "", 0},
      {"-CAPTURE=0 -x", "-X", 0, 0, 0, 0, 0, 20, "", 0},
      // A value cut off by its own '-' is no value.
      {"-CAPTURE=-1 -AUTOKILL_TIME=", "-1 ", 0, 0, 0, -1, 0, 20, "", 0},
      {"-CAPTURE_DIR=\"/tmp/Caps\" -AUTOQUIT", "-AUTOQUIT", 0, 0, 0, -1, 0, 20, "/tmp/Caps\\", 0},
      {"-capture_dir=out/Shots", "", 0, 0, 0, -1, 0, 20, "out/Shots\\", 0},
      {"-SECONDARY -nomemorycheck", "", 0, 0, 0, -1, 0, 20, "", D3DFE_START_SECONDARY | D3DFE_NO_MEMORY_CHECK},
      {"-RGBDEVICE -REFDEVICE -FSAA", "-FSAA", 0, 0, 0, -1, 0, 20, "", D3DFE_RGB_DEVICE | D3DFE_REF_DEVICE},
      // A word that only starts like an option is the application's.
      {"-AUTOKILLER -AUTOKILL", "-AUTOKILLER ", 0, 0, 0, -1, 1, 20, "", 0},
      {"", "", 0, 0, 0, -1, 0, 20, "", 0},
  };
  for (const StripCase& c : cases) {
    SCOPED_TRACE(c.line);
    D3DFESetDefaults();
    char copy[D3DFE_COMMAND_LINE_SIZE];
    // copy needs D3DFE_COMMAND_LINE_SIZE bytes, since the call is given no size.
    D3DFEStripCommandLine(c.line, copy);
    EXPECT_STREQ(copy, c.copy);
    EXPECT_EQ(S().CommandWidth, c.width);
    EXPECT_EQ(S().CommandHeight, c.height);
    EXPECT_EQ(S().CommandBpp, c.bpp);
    EXPECT_EQ(S().CaptureFrame, c.captureFrame);
    EXPECT_EQ(S().AutoKill, c.autoKill);
    EXPECT_EQ(S().AutoKillFrames, c.autoKillFrames);
    EXPECT_STREQ(S().CaptureDirectory, c.captureDirectory);
    // -FULLSCREEN is taken out but sets no flag yet; D3DFEApplyCommandLine does that from the
    // original line.
    EXPECT_EQ(S().Flags, c.flags);
  }
}

TEST(ShellCommandLine, OverlongLineIsCutNeverOverrun) {
  D3DFESetDefaults();
  std::string line = "-AUTOKILL " + std::string(2000, 'a');
  char copy[D3DFE_COMMAND_LINE_SIZE + 16];
  memset(copy, 0x5A, sizeof(copy));
  D3DFEStripCommandLine(line.c_str(), copy);
  // The line is cut to D3DFE_COMMAND_LINE_SIZE - 1 characters first and the words come out
  // afterwards, so the 10 characters of "-AUTOKILL " are missing from the result and not refilled
  // from the rest.
  EXPECT_EQ(strlen(copy), (size_t)D3DFE_COMMAND_LINE_SIZE - 1 - strlen("-AUTOKILL "));
  for (size_t i = D3DFE_COMMAND_LINE_SIZE; i < sizeof(copy); i++) EXPECT_EQ(copy[i], 0x5A);
  EXPECT_EQ(S().AutoKill, 1);

  // Two-byte characters: the cut falls between characters, not inside one.
  std::string wide;
  while (wide.size() < 1000) wide += "\xC3\xA9";
  wide = "xy" + wide;
  // There is room for D3DFE_COMMAND_LINE_SIZE - 1 bytes, which would end in the middle of a pair;
  // that pair is dropped whole, so one byte stays unused.
  D3DFEStripCommandLine(wide.c_str(), copy);
  EXPECT_EQ(strlen(copy), (size_t)D3DFE_COMMAND_LINE_SIZE - 2);  // "XY" plus whole characters
}

// A width and height given with -FULLSCREEN choose a display mode; without it they size the
// window. When no depth is given, 16 bits are looked for: 800x600 finds mode 3 in the longer list,
// while the shorter one has it only at 32 bits, so the default mode stays. A full-screen size
// needs both numbers; a window takes the missing one from the default 1024x768.
TEST(ShellCommandLine, ApplySelectsModeOrWindowSize) {
  struct Case {
    bool lowModes;
    DWORD applicationDepth;  // "_DefaultScreenBPP", 0: not set
    const char* line;
    int fullScreenFlag;
    int mode;  // -2: the default mode stays
    DWORD windowWidth, windowHeight;
  } cases[] = {
      {true, 0, "-WIDTH=800 -HEIGHT=600 -FULLSCREEN", 1, 3, 1024, 768},
      {false, 0, "-WIDTH=800 -HEIGHT=600 -FULLSCREEN", 1, -2, 1024, 768},
      {true, 0, "-WIDTH=800 -HEIGHT=600 -BPP=32 -fullscreen", 1, 1, 1024, 768},
      {true, 0, "-WIDTH=800 -FULLSCREEN", 1, -2, 1024, 768},
      // The application's depth stands, the command line's too, and the
      // application's wins over the command line's.
      {true, 32, "-WIDTH=800 -HEIGHT=600 -FULLSCREEN", 1, 1, 1024, 768},
      {true, 32, "-WIDTH=800 -HEIGHT=600 -BPP=16 -FULLSCREEN", 1, 1, 1024, 768},
      {true, 16, "-WIDTH=1024 -HEIGHT=768 -BPP=32 -FULLSCREEN", 1, 2, 1024, 768},
      {true, 0, "-WIDTH=800 -HEIGHT=600", 0, -2, 800, 600},
      {true, 0, "-HEIGHT=500", 0, -2, 1024, 500},
      // A window stays within the window limits.
      {true, 0, "-WIDTH=99999 -HEIGHT=99999", 0, -2, 1024, 768},
      {true, 0, "-WIDTH=2000000 -HEIGHT=5", 0, -2, 1024, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    D3DFESetDefaults();
    c.lowModes ? UseDriverWithLowModes() : UseDriverWithoutLowModes();
    // Read after the driver is chosen, because the default depends on its list.
    int defaultMode = S().ModeIndex;
    char copy[D3DFE_COMMAND_LINE_SIZE];
    D3DFEStripCommandLine(c.line, copy);
    // Set between stripping and applying. Applying must then leave the application's depth alone,
    // as in the row where 16 beats -BPP=32 and gives mode 2.
    if (c.applicationDepth) D3DFESetPreferences("_DefaultScreenBPP", nullptr, nullptr, nullptr, c.applicationDepth);
    // Takes the full line, not copy, from which -FULLSCREEN and the sizes are already gone.
    D3DFEApplyCommandLine(c.line);
    EXPECT_EQ((S().Flags & D3DFE_START_FULLSCREEN) != 0, c.fullScreenFlag != 0);
    EXPECT_EQ(S().ModeIndex, c.mode == -2 ? defaultMode : c.mode);
    EXPECT_EQ(S().WindowWidth, c.windowWidth);
    EXPECT_EQ(S().WindowHeight, c.windowHeight);
    EXPECT_EQ(S().WindowSizeSet, c.fullScreenFlag ? 0 : 1);
  }
}

TEST(ShellCommandLine, BadValuesOfTheShellsWordsAreReported) {
  struct Case {
    const char* line;
    const char* report;  // null: nothing on standard error
  } cases[] = {
      {"-WIDTH=abc", "Corvane *WARNING* : -WIDTH=ABC ignored: the value must be a whole number.\n"},
      {"-HEIGHT=99999999999", "-HEIGHT=99999999999 ignored"},
      {"-CAPTURE=-1", "-CAPTURE= ignored"},
      {"-AUTOKILL_TIME=5s", "-AUTOKILL_TIME=5S ignored"},
      {"-BPP=15", "BPP=15 ignored: the depth must be 16, 24 or 32."},
      {"-WIDTH=800 -FOO=abc -PASSES 2", nullptr},  // good values and other words
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    D3DFESetDefaults();
    char copy[D3DFE_COMMAND_LINE_SIZE];
    testing::internal::CaptureStderr();
    D3DFEStripCommandLine(c.line, copy);
    std::string err = testing::internal::GetCapturedStderr();
    // Reports quote the upper-cased word as it was read: for -CAPTURE=-1 the value ends before its
    // own '-', hence the empty -CAPTURE= in the message.
    if (c.report)
      EXPECT_NE(err.find(c.report), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
  }
}

TEST(ShellSelectionCheck, ARefusedSelectionLeavesTheCallersValues) {
  // A driver that cannot draw in a window asks to go full screen; Cancel
  // refuses, after the check has already picked a mode for full screen.
  D3DFESetDefaults();
  UseDriverWithLowModes();
  // The odd values make a write visible: a mode picked from the list would be between 0 and 4, not
  // 77.
  int driver = 0, fullScreen = 1, mode = 77, zBuffer = 1, zFormat = 5, device = 6;
  DWORD buffering = 3;
  // The box is answered without a user. The answer outlasts the call, so it is put back to 0
  // afterwards and later tests do not inherit Cancel.
  Platform_SetMessageBoxAnswer(IDCANCEL);
  testing::internal::CaptureStderr();
  BOOL ok = D3DFECheckRenderingVariables(&driver, &fullScreen, &mode, &zBuffer, &zFormat, &buffering, &device, 0);
  std::string err = testing::internal::GetCapturedStderr();
  Platform_SetMessageBoxAnswer(0);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("This display driver requires a FullScreen mode."), std::string::npos) << err;
  EXPECT_EQ(mode, 77);
  EXPECT_EQ(std::vector<int>({driver, fullScreen, zBuffer, zFormat, device, (int)buffering}),
            std::vector<int>({0, 1, 1, 5, 6, 3}));
}

// The help text as printed, one entry per line.
std::vector<std::string> HelpLines() {
  FILE* f = tmpfile();
  D3DFEPrintHelp(f);
  rewind(f);
  std::vector<std::string> lines;
  char line[512];
  while (fgets(line, sizeof(line), f)) lines.push_back(line);
  fclose(f);
  return lines;
}

// The check runs both ways: each known word has one help line, and each of the shell's options in
// the help is then fed to the stripper, which must take it out.
TEST(ShellHelp, ListsEveryWordOnceAndTheShellUnderstandsThem) {
  static const D3DFEHelpLine app[] = {{"-PASSES n", "passes of the benchmark"}, {"-BENCHMARK", "timed run"}};
  D3DFESetApplicationHelp(app, 2);
  std::vector<std::string> lines = HelpLines();
  D3DFESetApplicationHelp(nullptr, 0);
  std::string all;
  for (const std::string& l : lines) all += l;
  for (const char* word : {"-FULLSCREEN ", "-WIDTH=n ", "-HEIGHT=n ", "-BPP=n ", "-AUTOKILL ", "-AUTOKILL_TIME=n ",
                           "-CAPTURE=n ", "-CAPTURE_DIR=dir ", "-SECONDARY ", "-NOMEMORYCHECK ", "-RGBDEVICE ",
                           "-REFDEVICE ", "--help, -HELP, -? ", "-PASSES n ", "-BENCHMARK ", "SANDVALE_HEADLESS ",
                           "SANDVALE_DESKTOP ", "SANDVALE_MSGBOX_ANSWER ", "SANDVALE_VIDMEM_MB "}) {
    SCOPED_TRACE(word);
    int count = 0;
    // Matches the start of a line only. The blank that ends each word keeps -AUTOKILL from also
    // counting the line of -AUTOKILL_TIME=n.
    for (const std::string& l : lines) count += l.compare(0, strlen(word) + 2, "  " + std::string(word)) == 0;
    EXPECT_EQ(count, 1) << all;
  }
  // Each of the shell's words, with a value where it takes one, is taken
  // out of the application's copy: the help lists nothing the shell ignores.
  for (const std::string& l : lines) {
    // Passes over the environment variables and the line of help words, which D3DFEIsHelpWord
    // covers below.
    if (l.compare(0, 3, "  -") != 0 || l.compare(0, 4, "  --") == 0) continue;
    std::string word = l.substr(2, l.find(' ', 2) - 2);
    if (word == "-PASSES" || word == "-BENCHMARK") continue;  // the application's
    size_t eq = word.find('=');
    // Puts a value in place of the placeholder: -WIDTH=n becomes -WIDTH=7 and -CAPTURE_DIR=dir
    // becomes -CAPTURE_DIR=out. For -BPP a 7 is refused, but a refused word is taken out as well,
    // which is all that counts here.
    if (eq != std::string::npos) word = word.substr(0, eq + 1) + (word.substr(eq + 1) == "dir" ? "out" : "7");
    SCOPED_TRACE(word);
    D3DFESetDefaults();
    char copy[D3DFE_COMMAND_LINE_SIZE];
    D3DFEStripCommandLine(word.c_str(), copy);
    EXPECT_STREQ(copy, "");
  }
  // Case does not matter, but the whole word must match.
  for (const char* asks : {"--help", "-HELP", "-help", "-?", "--HELP"}) EXPECT_TRUE(D3DFEIsHelpWord(asks)) << asks;
  for (const char* other : {"-HELPER", "?", "-", "help"}) EXPECT_FALSE(D3DFEIsHelpWord(other)) << other;
}

// D3DFE_START_SECONDARY brings in D3DFE_START_FULLSCREEN, and D3DFE_SECONDARY_ONLY brings in
// D3DFE_FULLSCREEN_ONLY. D3DFE_PRIMARY_ONLY and D3DFE_SECONDARY_ONLY cancel each other, and a
// full-screen start removes D3DFE_SMALL_WINDOW, so the width stays 1024. D3DFE_FIXED_CLEAR_OFF
// leaves D3DFE_START_CLEAR in the flags but keeps ClearOn at 0.
TEST(ShellPreferences, FlagDerivations) {
  struct Case {
    DWORD value;
    DWORD flagsAfter;
    int fullScreen, forced, zBuffer, clear, noZClear;
    DWORD windowWidth;
  } cases[] = {
      {D3DFE_START_SECONDARY, D3DFE_START_SECONDARY | D3DFE_START_FULLSCREEN, 1, 0, 0, 0, 0, 1024},
      {D3DFE_ZBUFFER | D3DFE_START_CLEAR, D3DFE_ZBUFFER | D3DFE_START_CLEAR, 0, 0, 1, 1, 0, 1024},
      {D3DFE_FULLSCREEN_ONLY, D3DFE_FULLSCREEN_ONLY, 1, 1, 0, 0, 0, 1024},
      {D3DFE_START_CLEAR | D3DFE_FIXED_CLEAR_OFF, D3DFE_START_CLEAR | D3DFE_FIXED_CLEAR_OFF, 0, 0, 0, 0, 0, 1024},
      {D3DFE_FIXED_CLEAR_ON, D3DFE_FIXED_CLEAR_ON, 0, 0, 0, 1, 0, 1024},
      {D3DFE_PRIMARY_ONLY | D3DFE_SECONDARY_ONLY, 0, 0, 0, 0, 0, 0, 1024},
      {D3DFE_SECONDARY_ONLY, D3DFE_SECONDARY_ONLY | D3DFE_FULLSCREEN_ONLY, 1, 1, 0, 0, 0, 1024},
      {D3DFE_SMALL_WINDOW, D3DFE_SMALL_WINDOW, 0, 0, 0, 0, 0, 320},
      {D3DFE_SMALL_WINDOW | D3DFE_START_FULLSCREEN, D3DFE_START_FULLSCREEN, 1, 0, 0, 0, 0, 1024},
      {D3DFE_NO_ZBUFFER_CLEAR, D3DFE_NO_ZBUFFER_CLEAR, 0, 0, 0, 0, 1, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    D3DFESetDefaults();
    D3DFESetPreferences("Test App", 0, 0, 0, c.value);
    EXPECT_EQ(S().Flags, c.flagsAfter);
    EXPECT_EQ(S().FullScreen, c.fullScreen);
    EXPECT_EQ(S().FullScreenForced, c.forced);
    EXPECT_EQ(S().ZBufferOn, c.zBuffer);
    EXPECT_EQ(S().ClearOn, c.clear);
    EXPECT_EQ(S().NoZClear, c.noZClear);
    EXPECT_EQ(S().WindowWidth, c.windowWidth);
    EXPECT_STREQ(S().Title, "Test App");
  }
}

// A later call adds its flags to those already set, and a null title leaves the old one in place.
// Of 300 title characters 127 are kept.
TEST(ShellPreferences, FlagsOnlyGrowAndTitleIsKeptOrCut) {
  D3DFESetDefaults();
  D3DFESetPreferences("First", 0, 0, 0, D3DFE_ZBUFFER);
  D3DFESetPreferences(nullptr, 0, 0, 0, D3DFE_START_CLEAR);
  EXPECT_EQ(S().Flags, D3DFE_ZBUFFER | D3DFE_START_CLEAR);
  EXPECT_STREQ(S().Title, "First");
  std::string longTitle(300, 't');
  D3DFESetPreferences(longTitle.c_str(), 0, 0, 0, 0);
  EXPECT_EQ(strlen(S().Title), 127u);
}

TEST(ShellPreferences, VariablesAndClamps) {
  D3DFESetDefaults();
  EXPECT_STREQ(S().PausedMessage, "Loading");
  // The name picks a variable and the last argument carries its value; for a text that is a
  // pointer cast to UINT_PTR.
  D3DFESetPreferences("_DefaultPausedMessage", 0, 0, 0, (UINT_PTR) "Wait");
  EXPECT_STREQ(S().PausedMessage, "Wait");
  std::string longMessage(100, 'm');
  D3DFESetPreferences("_DefaultPausedMessage", 0, 0, 0, (UINT_PTR)longMessage.c_str());
  EXPECT_EQ(strlen(S().PausedMessage), 62u);

  D3DFESetPreferences("_DefaultClearColor", 0, 0, 0, 0x123456);
  EXPECT_EQ(S().ClearColour, 0x123456u);

  // Widths are held within 128 to 1024 and heights within 128 to 768. Setting one side leaves the
  // other at its default, and either one sets WindowSizeSet.
  struct {
    const char* name;
    UINT_PTR value;
    DWORD width, height;
  } sizes[] = {
      {"_DefaultWindowWidth", 50, 128, 768},  {"_DefaultWindowWidth", 4000, 1024, 768},
      {"_DefaultWindowWidth", 640, 640, 768}, {"_DefaultWindowHeight", 10, 1024, 128},
      {"_DefaultWindowHeight", 9999, 1024, 768},
  };
  for (const auto& c : sizes) {
    D3DFESetDefaults();
    D3DFESetPreferences(c.name, 0, 0, 0, c.value);
    EXPECT_EQ(S().WindowWidth, c.width) << c.name << " " << c.value;
    EXPECT_EQ(S().WindowHeight, c.height) << c.name << " " << c.value;
    EXPECT_EQ(S().WindowSizeSet, 1);
    EXPECT_STREQ(S().Title, "Corvane");  // a variable is not a title
  }

  // Names are case-sensitive: a near miss is a title.
  D3DFESetDefaults();
  D3DFESetPreferences("_defaultclearcolor", 0, 0, 0, 0);
  EXPECT_STREQ(S().Title, "_defaultclearcolor");
}

TEST(ShellPreferences, ScreenVariablesSelectAMode) {
  D3DFESetDefaults();
  UseDriverWithLowModes();
  int defaultMode = S().ModeIndex;
  D3DFESetPreferences("_DefaultScreenBPP", 0, 0, 0, 15);
  // 15 is refused, so no depth is requested. 24 is taken below although no listed mode has it,
  // because the check is on the value and not on the list.
  EXPECT_EQ(S().RequestedBpp, 0u);
  D3DFESetPreferences("_DefaultScreenBPP", 0, 0, 0, 24);
  EXPECT_EQ(S().RequestedBpp, 24u);
  D3DFESetPreferences("_DefaultScreenBPP", 0, 0, 0, 32);
  D3DFESetPreferences("_DefaultScreenWidth", 0, 0, 0, 800);
  EXPECT_EQ(S().ModeIndex, defaultMode);  // no height yet
  // Now that both sides are known the mode is looked up: 800x600 at 32 bits is entry 1, while the
  // 16-bit one would be 3.
  D3DFESetPreferences("_DefaultScreenHeight", 0, 0, 0, 600);
  EXPECT_EQ(S().ModeIndex, 1);
  // 1600x600 is not in the list, and a failed lookup keeps the mode found before.
  D3DFESetPreferences("_DefaultScreenWidth", 0, 0, 0, 1600);  // not listed
  EXPECT_EQ(S().ModeIndex, 1);
}

TEST(ShellEnumeration, ModeOrderAndDefault) {
  DisplayMode modes[] = {{640, 480, 16, 0}, {1024, 768, 32, 0}, {800, 600, 16, 0}, {640, 480, 32, 0}};
  D3DFESortDisplayModes(modes, 4);
  // Deeper modes come first, and within a depth the larger sum of width and height: at 16 bits 800
  // + 600 = 1400 stands before 640 + 480 = 1120.
  const DWORD expected[][3] = {{1024, 768, 32}, {640, 480, 32}, {800, 600, 16}, {640, 480, 16}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(modes[i].Width, expected[i][0]);
    EXPECT_EQ(modes[i].Height, expected[i][1]);
    EXPECT_EQ(modes[i].Bpp, expected[i][2]);
  }
  // The default is 640x480 at 16 bits. Among the first two entries 640x480 exists only at 32 bits,
  // so the search falls back to entry 0.
  EXPECT_EQ(D3DFEFindDefaultMode(modes, 4), 3);
  EXPECT_EQ(D3DFEFindDefaultMode(modes, 2), 0);

  // Equal keys keep their order (800+600 = 700+700).
  DisplayMode ties[] = {{800, 600, 16, 1}, {700, 700, 16, 2}};
  D3DFESortDisplayModes(ties, 2);
  // Usable serves as a mark here, to tell which entry came first.
  EXPECT_EQ(ties[0].Usable, 1u);
}

TEST(ShellEnumeration, ZFormatOrderAndCountBits) {
  DDPIXELFORMAT formats[3] = {};
  formats[0].dwZBufferBitDepth = 32;
  formats[1].dwZBufferBitDepth = 24;
  formats[1].dwStencilBitDepth = 8;
  formats[2].dwZBufferBitDepth = 16;
  // Formats go from shallow to deep and move as whole entries, so the stencil depth stays with its
  // 24-bit format.
  D3DFESortZBufferFormats(formats, 3);
  EXPECT_EQ(formats[0].dwZBufferBitDepth, 16u);
  EXPECT_EQ(formats[1].dwZBufferBitDepth, 24u);
  EXPECT_EQ(formats[1].dwStencilBitDepth, 8u);
  EXPECT_EQ(formats[2].dwZBufferBitDepth, 32u);

  EXPECT_EQ(D3DFECountBits(0), 0u);
  EXPECT_EQ(D3DFECountBits(0xF800), 5u);
  EXPECT_EQ(D3DFECountBits(0x07E0), 6u);
  EXPECT_EQ(D3DFECountBits(0xFFFFFFFF), 32u);
  EXPECT_EQ(D3DFECountBits(0x00FFFF00), 16u);
}

}  // namespace

namespace {

TEST(ShellVariables, NumbersAndInvalidOnes) {
  D3DFESetDefaults();
  D3DFESetPreferences("T", 0, 0, 0, D3DFE_START_TRIPLE_BUFFER);
  UINT_PTR cell = 12345;
  // A number that names no variable leaves the cell untouched, so a caller has to fill it
  // beforehand to notice.
  D3DFEGetVariable(12, &cell);
  EXPECT_EQ(cell, 12345u);
  D3DFEGetVariable(0, &cell);
  EXPECT_EQ(cell, 12345u);
  D3DFEGetVariable(D3DFE_VAR_BUFFERING, &cell);
  EXPECT_EQ(cell, 2u);  // a window reports double buffering
  D3DFEGetVariable(D3DFE_VAR_FULLSCREEN, &cell);
  EXPECT_EQ(cell, 0u);
  D3DFEGetVariable(D3DFE_VAR_BACK_BUFFER, &cell);
  EXPECT_EQ(cell, 0u);
  D3DFESetPreferences("T", 0, 0, 0, D3DFE_START_FULLSCREEN);
  D3DFEGetVariable(D3DFE_VAR_FULLSCREEN, &cell);
  EXPECT_EQ(cell, 1u);
}

TEST(ShellEnumeration, DepthFlags) {
  const DWORD bits[] = {1, 2, 4, 8, 16, 24, 32, 15, 0, 64};
  // A depth must match exactly: 15 is not rounded to 16, and 0 and 64 have no flag either.
  const DWORD flags[] = {DDBD_1, DDBD_2, DDBD_4, DDBD_8, DDBD_16, DDBD_24, DDBD_32, 0, 0, 0};
  for (int i = 0; i < 10; i++) EXPECT_EQ(D3DFEDepthToFlag(bits[i]), flags[i]) << bits[i];
}

}  // namespace

namespace {

TEST(ShellSystem, OperatingSystemVersion) {
  // The layer reports an NT system 5.1 without a registry.
  EXPECT_TRUE(D3DFECheckOSVersion(4, 0, 0));
  // The service pack matters only when major and minor equal the system's; 5.1 is newer than 5.0,
  // so the 3 is not looked at.
  EXPECT_TRUE(D3DFECheckOSVersion(5, 0, 3));   // above 5.0: no service pack asked
  EXPECT_TRUE(D3DFECheckOSVersion(5, 1, 0));
  EXPECT_FALSE(D3DFECheckOSVersion(5, 1, 2));  // the service pack needs the registry
  EXPECT_FALSE(D3DFECheckOSVersion(5, 2, 0));
  EXPECT_FALSE(D3DFECheckOSVersion(6, 0, 0));
}

}  // namespace

// Corvane help text: every word of the command line (the shell's and the
// application's) and the environment settings, one line each.

#include "shell/corvane.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// ==== Constants =============================================================

static const D3DFEHelpLine kShellWords[] = {
    {"-FULLSCREEN", "start in full screen"},
    {"-WIDTH=n", "window width, or with -FULLSCREEN the mode's width (window: 128 to 1024)"},
    {"-HEIGHT=n", "window height, or with -FULLSCREEN the mode's height (window: 128 to 768)"},
    {"-BPP=n", "full-screen depth: 16, 24 or 32 (default 16; -BENCHMARK always draws at 32)"},
    {"-AUTOKILL", "end the run after 21 frames"},
    {"-AUTOKILL_TIME=n", "end the run after n + 1 frames (alone or with -AUTOKILL)"},
    {"-CAPTURE=n", "save frame n as ScreenNNNN.bmp (the next free number)"},
    {"-CAPTURE_DIR=dir", "folder of the captures (quoted when it has blanks)"},
    {"-SECONDARY", "start on the second display driver, full screen"},
    {"-NOMEMORYCHECK", "skip the video-memory estimates"},
    {"-RGBDEVICE", "use the software (RGB emulation) device"},
    {"-REFDEVICE", "use the reference device when there is one"},
    {"-API=word", "graphics API: gl (OpenGL 3.3 core, the default), gles (OpenGL ES 3.0), vulkan (Vulkan 1.1) or null (draws nothing: the program's own CPU cost); wins over SANDVALE_API"},
    {"--help, -HELP, -?", "print this text and end"},
};

// Printed in this order by D3DFEPrintHelp, which takes the row count from the array's size. A new
// row needs no other change here.
static const D3DFEHelpLine kSettings[] = {
    {"SANDVALE_API", "graphics API: gl (the default), gles, vulkan or null; anything else ends the program with a message"},
    {"SANDVALE_HEADLESS", "1: draw headless (offscreen EGL) even with a display; 0: a real display only"},
    {"SANDVALE_DESKTOP", "the headless desktop, WIDTHxHEIGHTxBPP (default 1024x768x32)"},
    {"SANDVALE_MSGBOX_ANSWER", "answer every message box: OK, CANCEL, YES, NO, first, second, third"},
    {"SANDVALE_VIDMEM_MB", "video memory the display driver offers, in megabytes (1 to 4095, default 256)"},
    {"SANDVALE_MAX_TEXTURES", "1 to 8: textures per pass the 3D devices apply (default 8)"},
    {"SANDVALE_NO_DXT", "1: the 3D devices list no DXT texture formats"},
    {"SANDVALE_EMULATED_SHADOWS", "a non-zero number: shadows blended directly, without the stencil buffer"},
    {"SANDVALE_VALIDATION_OUT", "a folder: -VALIDATE also writes its reduced frames there (frameNNNN.ppm)"},
    {"SANDVALE_BROKEN_PATH", "a render type (number or _MT_ name) drawn wrongly on purpose, for testing -VALIDATE"},
    {"SANDVALE_REPORT_PROGRAMS", "set: name on standard error every frame that builds a GL program after loading"},
};

// ==== Module state ==========================================================

static struct {
  // Borrowed from the application, not copied: the array has to stay alive until the help has been
  // printed.
  const D3DFEHelpLine* Lines;
  // Zero whenever Lines is null, so PrintLines does not touch the pointer in that case.
  int Count;
} gHelp;

// ==== Helpers ===============================================================

static void PrintLines(FILE* out, const D3DFEHelpLine* lines, int count) {
  // The word is padded to 24 columns but not cut. SANDVALE_EMULATED_SHADOWS has 25 characters, so
  // its description starts one column further right.
  for (int i = 0; i < count; i++) fprintf(out, "  %-24s %s\n", lines[i].Word, lines[i].Text);
}

// ==== Public functions ======================================================

void D3DFESetApplicationHelp(const D3DFEHelpLine* lines, int count) {
  // The two lines cross-check each other: a null array or a count of zero or less leaves the pair
  // at null and 0. A second call replaces the first list instead of adding to it.
  gHelp.Lines = count > 0 ? lines : nullptr;
  gHelp.Count = lines && count > 0 ? count : 0;
}

int D3DFEIsHelpWord(const char* argument) {
  if (!argument) return 0;
  // The whole argument must match, so "-helpme" is not a help word. The two spelled-out forms
  // ignore case, which lets "-HELP" through; "-?" has no case to ignore.
  return strcasecmp(argument, "--help") == 0 || strcasecmp(argument, "-help") == 0 || strcmp(argument, "-?") == 0;
}

void D3DFEPrintHelp(FILE* out) {
  fprintf(out, "Words of the command line (a word not listed here is ignored):\n");
  PrintLines(out, kShellWords, (int)(sizeof(kShellWords) / sizeof(kShellWords[0])));
  // The application's words follow the shell's under the same heading. D3DFESetApplicationHelp has
  // to be called before this for them to appear; until then Count is 0 from static initialisation
  // and nothing is printed.
  PrintLines(out, gHelp.Lines, gHelp.Count);
  fprintf(out, "\nSettings of the environment:\n");
  PrintLines(out, kSettings, (int)(sizeof(kSettings) / sizeof(kSettings[0])));
}

// Runs the shell's test application and checks what it does: callback
// order, automatic quit, captures, the window-size question, start-up
// failures and their exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/shellapp/shellapp_colours.h"

namespace {

struct Result {
  int code = -1;
  std::vector<std::string> out;  // standard output, one entry per line
  std::string err;
};

std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TempDir() {
  char pattern[] = "/tmp/sv_shellapp_XXXXXX";
  return mkdtemp(pattern);
}

// Runs the application with args; env holds extra NAME=value words. Message
// boxes take their first button unless env says otherwise (a real window
// would wait for a click), and a run that hangs is stopped.
Result RunApp(const std::string& args, const std::string& env = "") {
  std::string dir = TempDir();
  std::string command = "cd '" + dir + "' && env SANDVALE_MSGBOX_ANSWER=first " + env + " timeout " +
                        std::to_string(60 * SANDVALE_TIME_SCALE) + " '" SHELLAPP_PATH
                        "' " + args + " >out.txt 2>err.txt";
  Result r;
  int status = system(command.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(ReadText(dir + "/out.txt"));
  for (std::string line; std::getline(lines, line);) r.out.push_back(line);
  r.err = ReadText(dir + "/err.txt");
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
  return r;
}

// Callback names in order, runs of RenderScene folded into "RenderScene xN".
std::vector<std::string> Order(const Result& r) {
  std::vector<std::string> order;
  int frames = 0;
  for (const std::string& line : r.out) {
    std::string name = line.substr(0, line.find(' '));
    if (name == "RenderScene") {
      frames++;
      continue;
    }
    if (frames) order.push_back("RenderScene x" + std::to_string(frames));
    frames = 0;
    order.push_back(name);
  }
  if (frames) order.push_back("RenderScene x" + std::to_string(frames));
  return order;
}

int CountLines(const Result& r, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : r.out) n += line.compare(0, prefix.size(), prefix) == 0;
  return n;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Headless() {
  const char* h = getenv("SANDVALE_HEADLESS");
  return !(h && strcmp(h, "0") == 0 && getenv("DISPLAY"));
}

typedef std::vector<std::string> Names;

TEST(ShellAppRun, AutoKillEndsAfterFrame21) {
  Result r = RunApp("-AUTOKILL -benchmark");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.front(), "SetupApplication [-BENCHMARK]");
  EXPECT_EQ(r.out[1], "InitView 640x480 fullscreen=0 buffering=2");
  EXPECT_EQ(Order(r), (Names{"SetupApplication", "InitView", "RenderScene x21", "DestroyView", "CloseApplication"}));
  EXPECT_EQ(r.out.back(), "CloseApplication frames=21");
  EXPECT_TRUE(Has(r.err, "Corvane AUTOKILL : 21 frames elapsed, quitting application\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "Corvane : End of program\n"));

  Result shorter = RunApp("-AUTOKILL -AUTOKILL_TIME=4");
  ASSERT_EQ(shorter.code, 0) << shorter.err;
  EXPECT_EQ(CountLines(shorter, "RenderScene"), 5);
}

TEST(ShellAppRun, FullScreenWithEachBuffering) {
  struct {
    const char* words;
    const char* initView;
  } cases[] = {
      {"-SINGLE", "fullscreen=1 buffering=1"},
      {"", "fullscreen=1 buffering=2"},
      {"-TRIPLE -ZBUFFER", "fullscreen=1 buffering=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    Result r = RunApp(std::string("-FULLSCREEN -AUTOKILL -AUTOKILL_TIME=3 ") + c.words);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_TRUE(Has(r.out[1], c.initView)) << r.out[1];
    EXPECT_EQ(Order(r), (Names{"SetupApplication", "InitView", "RenderScene x4", "DestroyView", "CloseApplication"}));
  }
}

TEST(ShellAppRun, WindowedWithZBufferAndFrameTimedRate) {
  Result r = RunApp("-AUTOKILL -AUTOKILL_TIME=3 -ZBUFFER -FRAMETIMED");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountLines(r, "RenderScene"), 4);
  EXPECT_TRUE(Has(r.err, "Corvane : Z-Buffer surface is in")) << r.err;
}

TEST(ShellAppRun, RebuildCallsDestroyAndInitViewAgain) {
  Result r = RunApp("-AUTOKILL -AUTOKILL_TIME=6 -REBUILD=2");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Order(r), (Names{"SetupApplication", "InitView", "RenderScene x3", "DestroyView", "InitView",
                             "RenderScene x4", "DestroyView", "CloseApplication"}));
}

// The name of the API that SANDVALE_API chooses, as the program gives it.
std::string ChosenApiName() {
  const char* word = getenv("SANDVALE_API");
  std::string w = word ? word : "";
  for (char& c : w) c = (char)tolower((unsigned char)c);
  return w == "vulkan" ? "Vulkan" : w == "gles" ? "OpenGL ES" : "OpenGL";
}

// A hundred device changes through the shell (the Z-buffer command: the
// whole release, rebuild and InitView), in the API the run chose: each view
// starts with the objects the one two before had (the Z-buffer alternates),
// and the process's memory stops growing once the driver has warmed up.
TEST(ShellAppRun, HundredRebuildsGiveBackWhatTheyTook) {
  Result r = RunApp("-AUTOKILL -AUTOKILL_TIME=101 -REBUILD=1 -REBUILDS=100");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountLines(r, "InitView"), 101);
  std::vector<long long> objects, mapped;
  std::istringstream lines(r.err);
  const std::string api = ChosenApiName();
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ShellApp : view ", 0) != 0) continue;
    char name[32] = {};
    long long alive = 0, kb = 0;
    int view = 0;
    ASSERT_EQ(4, sscanf(line.c_str(), "ShellApp : view %d drawn with %31[^,], %lld device objects alive, %lld KB mapped",
                        &view, name, &alive, &kb))
        << line;
    EXPECT_EQ(api, name) << line;
    objects.push_back(alive);
    mapped.push_back(kb);
  }
  ASSERT_EQ(objects.size(), 101u);
  for (size_t v = 2; v < objects.size(); v++) ASSERT_EQ(objects[v - 2], objects[v]) << "view " << v + 1;
  long long grown = mapped[100] - mapped[30];
  printf("%s: mapped memory %+lld KB from the 31st view to the 101st (%+lld KB from the 1st)\n", api.c_str(), grown,
         mapped[100] - mapped[0]);
#if !defined(__SANITIZE_ADDRESS__)  // the application's allocator keeps freed memory in quarantine
  EXPECT_LT(grown, 8192) << "KB";
#endif
}

// Reads a 24-bit BMP: returns false when the layout is wrong.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<unsigned char> bytes;
  // Blue, green, red of pixel (x, y), y from the top.
  const unsigned char* At(int x, int y) const {
    size_t row = ((size_t)width * 3 + 3) & ~(size_t)3;
    return &bytes[54 + (size_t)(height - 1 - y) * row + (size_t)x * 3];
  }
};

bool ReadBitmap(const std::string& name, Bitmap* b) {
  std::string text = ReadText(name);
  b->bytes.assign(text.begin(), text.end());
  if (b->bytes.size() < 54 || b->bytes[0] != 'B' || b->bytes[1] != 'M') return false;
  auto get32 = [&](size_t at) {
    return (int)(b->bytes[at] | (b->bytes[at + 1] << 8) | (b->bytes[at + 2] << 16) | (b->bytes[at + 3] << 24));
  };
  b->width = get32(18);
  b->height = get32(22);
  size_t row = ((size_t)b->width * 3 + 3) & ~(size_t)3;
  return b->bytes[28] == 24 && get32(10) == 54 && b->bytes.size() == 54 + row * b->height &&
         get32(2) == (int)b->bytes.size();
}

void ExpectColour(const Bitmap& b, int x, int y, DWORD rgb, int tolerance) {
  const unsigned char* p = b.At(x, y);
  EXPECT_NEAR(p[2], (int)((rgb >> 16) & 0xFF), tolerance) << "red at " << x << "," << y;
  EXPECT_NEAR(p[1], (int)((rgb >> 8) & 0xFF), tolerance) << "green at " << x << "," << y;
  EXPECT_NEAR(p[0], (int)(rgb & 0xFF), tolerance) << "blue at " << x << "," << y;
}

// What the first frame drew: the clear colour around, the triangle inside.
void ExpectFirstFrame(const Bitmap& b, int tolerance) {
  float x[3], y[3];
  ShellAppTriangle(b.width, b.height, x, y);
  for (int py = 0; py < b.height; py += 7) {
    for (int px = 0; px < b.width; px += 7) {
      // Skip pixels near an edge of the triangle.
      float fx = px + 0.5f, fy = py + 0.5f;
      bool inside = fy > y[1] + 2 && fy < y[0] - 2 && fabsf(fx - x[1]) < (fy - y[1]) * 0.5f * (x[2] - x[0]) / (y[0] - y[1]) - 2;
      bool outside = fy < y[1] - 2 || fy > y[0] + 2 || fabsf(fx - x[1]) > (fy - y[1]) * 0.5f * (x[2] - x[0]) / (y[0] - y[1]) + 2;
      if (inside) ExpectColour(b, px, py, SHELLAPP_TRIANGLE_COLOUR & 0xFFFFFF, tolerance);
      if (outside) ExpectColour(b, px, py, ShellAppClearColour(0), tolerance);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(ShellAppRun, CaptureOfTheFirstFrameInAWindow) {
  std::string dir = TempDir();
  Result r = RunApp("-AUTOKILL -AUTOKILL_TIME=2 -CAPTURE=0 -CAPTURE_DIR=" + dir);
  ASSERT_EQ(r.code, 0) << r.err;
  Bitmap b;
  ASSERT_TRUE(ReadBitmap(dir + "/Screen0000.bmp", &b)) << r.err;
  EXPECT_EQ(b.width, SHELLAPP_WINDOW_WIDTH);
  EXPECT_EQ(b.height, SHELLAPP_WINDOW_HEIGHT);
  ExpectFirstFrame(b, 2);
  EXPECT_FALSE(std::ifstream(dir + "/Screen0001.bmp").good());  // only frame 0
  if (system("command -v identify >/dev/null 2>&1") == 0) {
    FILE* p = popen(("identify -format '%w %h' '" + dir + "/Screen0000.bmp'").c_str(), "r");
    char text[64] = "";
    ASSERT_TRUE(fgets(text, sizeof(text), p));
    pclose(p);
    EXPECT_STREQ(text, "640 480");
  }
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(ShellAppRun, CaptureOfASixteenBitFullScreenFrontBuffer) {
  std::string dir = TempDir();
  // The desktop's size is listed at 16 bits, headless and under Xvfb.
  Result r = RunApp("-FULLSCREEN -SINGLE -WIDTH=1024 -HEIGHT=768 -BPP=16 -AUTOKILL -AUTOKILL_TIME=1 -CAPTURE=0 -CAPTURE_DIR=" +
                    dir);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(Has(r.err, "Corvane : Switching to 1024x768x16\n")) << r.err;
  ASSERT_TRUE(Has(r.err, "bpp=16")) << r.err;
  Bitmap b;
  ASSERT_TRUE(ReadBitmap(dir + "/Screen0000.bmp", &b)) << r.err;
  EXPECT_EQ(b.width, 1024);
  EXPECT_EQ(b.height, 768);
  ExpectFirstFrame(b, 8);  // 5 and 6 bits per channel
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(ShellAppRun, UnwritableCaptureDirectoryFailsTheCaptureOnly) {
  Result r = RunApp("-AUTOKILL -AUTOKILL_TIME=2 -CAPTURE=0 -CAPTURE_DIR=/nonexistent/shots");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountLines(r, "RenderScene"), 3);
  EXPECT_TRUE(Has(r.err, "Corvane *WARNING* : Unable to write /nonexistent/shots\\Screen0000.bmp.\n")) << r.err;
}

TEST(ShellAppRun, WindowSizeQuestion) {
  const char* question = "Display Size is less than or equal to required Window dimensions 1024 x 768.";
  Result ok = RunApp("-BIGWINDOW -AUTOKILL -AUTOKILL_TIME=1", "SANDVALE_MSGBOX_ANSWER=OK");
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_TRUE(Has(ok.err, question)) << ok.err;
  ASSERT_GE(ok.out.size(), 2u);
  EXPECT_TRUE(Has(ok.out[1], "fullscreen=1")) << ok.out[1];

  Result cancel = RunApp("-BIGWINDOW -AUTOKILL", "SANDVALE_MSGBOX_ANSWER=Cancel");
  EXPECT_EQ(cancel.code, 0) << cancel.err;
  EXPECT_TRUE(Has(cancel.err, question)) << cancel.err;
  EXPECT_EQ(Order(cancel), (Names{"SetupApplication", "CloseApplication"}));

  // A window smaller than the desktop asks nothing.
  Result small = RunApp("-AUTOKILL -AUTOKILL_TIME=1", "SANDVALE_MSGBOX_ANSWER=Cancel");
  EXPECT_EQ(small.code, 0);
  EXPECT_FALSE(Has(small.err, question));
}

TEST(ShellAppRun, StartupAndFrameFailures) {
  struct {
    const char* words;
    int code;
    Names order;
    const char* line;  // expected on standard error ("" for none)
    const char* absent;
  } cases[] = {
      {"-FAILINIT", 1, {"SetupApplication", "InitView", "CloseApplication"},
       "Corvane *ERROR* : D3DFEInitialiseDirect3D() failed in Winmain().", "DestroyView"},
      {"-FAILINIT -SILENT", 1, {"SetupApplication", "InitView", "CloseApplication"}, "", "InitView() failed.\n"},
      {"-SECONDARY", 1, {"SetupApplication", "CloseApplication"},
       "Corvane *ERROR* : No secondary device exists so it can't be forced On!", "InitView"},
      {"-FAILRENDER=2", 1, {"SetupApplication", "InitView", "RenderScene x3", "DestroyView", "CloseApplication"},
       "Rendering has failed", "AUTOKILL"},
      {"-FAILRENDER=2 -SILENT", 0, {"SetupApplication", "InitView", "RenderScene x3", "DestroyView", "CloseApplication"},
       "", "Rendering has failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    Result r = RunApp(c.words);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(Order(r), c.order);
    EXPECT_TRUE(Has(r.err, c.line)) << r.err;
    EXPECT_FALSE(Has(r.err, c.absent)) << r.err;
    EXPECT_TRUE(Has(r.err, "Corvane : End of program\n"));
  }
}

TEST(ShellAppRun, LostSurfacesAreRestored) {
  Result r = RunApp("-FULLSCREEN -ZBUFFER -LOSE=3 -AUTOKILL -AUTOKILL_TIME=6");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CountLines(r, "RenderScene"), 7);
  EXPECT_TRUE(Has(r.err, "Corvane : Z-Buffer surface has been restored.\nCorvane : Front buffer surface has been restored.\n"))
      << r.err;
}

// The frame rate in the status line that Tab writes, -1 when absent.
int StatusFramesPerSecond(const std::string& err) {
  size_t at = err.find(" fps\n");
  if (at == std::string::npos) return -1;
  size_t start = err.rfind(' ', at - 1);
  return atoi(err.substr(start + 1, at - start - 1).c_str());
}

TEST(ShellAppRun, FrameRateFromTheTimerOrEveryFrame) {
  // Before the 2-second timer's first tick: 0 fps. (A machine too slow to
  // reach frame 5 within 2 seconds cannot show that.)
  Result timed = RunApp("-TAB=5 -AUTOKILL -AUTOKILL_TIME=6");
  ASSERT_EQ(timed.code, 0) << timed.err;
  EXPECT_TRUE(Has(timed.err, "640x480x")) << timed.err;
  unsigned tabAt = 0;
  size_t key = timed.err.find("KEY 9 at ");
  ASSERT_NE(key, std::string::npos) << timed.err;
  sscanf(timed.err.c_str() + key, "KEY 9 at %u ms", &tabAt);
  if (tabAt < 2000) {
    EXPECT_EQ(StatusFramesPerSecond(timed.err), 0) << timed.err;
  }
  // Measured every frame: known at once.
  Result everyFrame = RunApp("-FRAMETIMED -TAB=5 -AUTOKILL -AUTOKILL_TIME=6");
  ASSERT_EQ(everyFrame.code, 0) << everyFrame.err;
  EXPECT_GT(StatusFramesPerSecond(everyFrame.err), 0) << everyFrame.err;
  // After a tick that measured frames: those of its 2 seconds, halved.
  Result ticked = RunApp("-STATUSAT=2300");
  ASSERT_EQ(ticked.code, 0) << ticked.err;
  int frames = CountLines(ticked, "RenderScene");
  int fps = StatusFramesPerSecond(ticked.err);
  EXPECT_GT(fps, 0) << ticked.err;
  EXPECT_LE(fps, frames / 2 + 1);
}

TEST(ShellAppRun, ShellKeys) {
  // Tab writes the status line and changes nothing; F12 captures; Esc quits.
  std::string dir = TempDir();
  Result r = RunApp("-TAB=1 -F12=2 -ESCAPE=4 -CAPTURE_DIR=" + dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Order(r), (Names{"SetupApplication", "InitView", "RenderScene x5", "DestroyView", "CloseApplication"}));
  EXPECT_TRUE(Has(r.err, "640x480x")) << r.err;
  EXPECT_TRUE(Has(r.err, "Corvane : Screen capture occuring\n")) << r.err;
  Bitmap b;
  EXPECT_TRUE(ReadBitmap(dir + "/Screen0000.bmp", &b));
  EXPECT_EQ(b.width, SHELLAPP_WINDOW_WIDTH);
  EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(ShellAppRun, FullScreenModeThatDoesNotFit) {
  // 4 MB of video memory (plus the desktop's) cannot hold three 1024 x 768
  // x 32 buffers: OK takes the safe mode with double buffering.
  const std::string words = "-FULLSCREEN -TRIPLE -WIDTH=1024 -HEIGHT=768 -BPP=32 -AUTOKILL -AUTOKILL_TIME=2";
  const char* question = "Not enough memory to set this display mode with this 3D device.\nPress OK to use safe mode";
  Result ok = RunApp(words, "SANDVALE_VIDMEM_MB=4 SANDVALE_MSGBOX_ANSWER=OK");
  if (!Has(ok.err, "Corvane : Surface memory = 4194304\n")) GTEST_SKIP() << "the GL driver reports its own memory";
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_TRUE(Has(ok.err, question)) << ok.err;
  // The safe mode is the driver's 640 x 480 x 16 when it lists one, else its first mode.
  size_t at = ok.err.find("use safe mode (");
  ASSERT_NE(at, std::string::npos) << ok.err;
  unsigned w = 0, h = 0, bpp = 0;
  ASSERT_EQ(sscanf(ok.err.c_str() + at, "use safe mode (%u*%u*%u)", &w, &h, &bpp), 3);
  ASSERT_GE(ok.out.size(), 2u);
  EXPECT_EQ(ok.out[1], "InitView " + std::to_string(w) + "x" + std::to_string(h) + " fullscreen=1 buffering=2");
  if (Headless()) {  // the virtual desktop lists 640x480x16
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ(bpp, 16u);
  }

  Result cancel = RunApp(words, "SANDVALE_VIDMEM_MB=4 SANDVALE_MSGBOX_ANSWER=Cancel");
  EXPECT_EQ(cancel.code, 1);
  EXPECT_TRUE(Has(cancel.err, "Corvane *ERROR* : D3DFECheckRenderingVariables failed in Winmain().\n")) << cancel.err;
  EXPECT_EQ(Order(cancel), (Names{"SetupApplication", "CloseApplication"}));

  // Without the memory check the surfaces themselves do not fit.
  Result unchecked = RunApp(words + " -NOMEMORYCHECK", "SANDVALE_VIDMEM_MB=4");
  EXPECT_EQ(unchecked.code, 1);
  EXPECT_FALSE(Has(unchecked.err, question));
  EXPECT_TRUE(Has(unchecked.err, "Not enough memory to create surfaces")) << unchecked.err;
}

TEST(ShellAppRun, ModeMenuFromAWindow) {
  if (!Headless()) GTEST_SKIP() << "needs the virtual desktop's 800 x 600 modes at 32 bits";
  // The desktop's depth: the window takes the mode's size.
  Result same = RunApp("-TOMODE32=2 -AUTOKILL -AUTOKILL_TIME=5");
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(Order(same), (Names{"SetupApplication", "InitView", "RenderScene x3", "DestroyView", "InitView",
                                "RenderScene x3", "DestroyView", "CloseApplication"}));
  EXPECT_TRUE(Has(same.out[6], "InitView 800x600 fullscreen=0")) << same.out[6];

  // Another depth: OK goes full screen in that mode, Cancel keeps the window.
  const char* question = "Your current GDI colour depth is 32 bpp\nand does not correspond to the selected resolution.";
  Result ok = RunApp("-TOMODE16=2 -AUTOKILL -AUTOKILL_TIME=5", "SANDVALE_MSGBOX_ANSWER=OK");
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_TRUE(Has(ok.err, question)) << ok.err;
  EXPECT_TRUE(Has(ok.err, "Corvane : Switching to 800x600x16\n")) << ok.err;
  Result cancel = RunApp("-TOMODE16=2 -AUTOKILL -AUTOKILL_TIME=5", "SANDVALE_MSGBOX_ANSWER=Cancel");
  ASSERT_EQ(cancel.code, 0) << cancel.err;
  EXPECT_TRUE(Has(cancel.err, question)) << cancel.err;
  EXPECT_EQ(Order(cancel), (Names{"SetupApplication", "InitView", "RenderScene x6", "DestroyView", "CloseApplication"}));
}

// The "MENU <menu> ..." lines the application printed for one menu.
std::vector<std::string> MenuLines(const Result& r, const std::string& menu) {
  std::vector<std::string> lines;
  for (const std::string& line : r.out)
    if (line.compare(0, 6 + menu.size(), "MENU " + menu + " ") == 0) lines.push_back(line.substr(6 + menu.size()));
  return lines;
}

int CountWith(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& line : lines) n += Has(line, part);
  return n;
}

TEST(ShellAppRun, MenusFollowTheSelection) {
  Result window = RunApp("-MENUS -ZBUFFER -AUTOKILL -AUTOKILL_TIME=0");
  ASSERT_EQ(window.code, 0) << window.err;
  EXPECT_EQ(MenuLines(window, "bar"), (Names{"-1 &File"}));
  EXPECT_EQ(MenuLines(window, "file"), (Names{"19803 &Screen capture\tF12", "0  [separator]", "19802 &Exit\tAlt+F4"}));
  std::vector<std::string> devices = MenuLines(window, "devices");
  EXPECT_TRUE(Has(devices.at(0), "29810 ")) << devices.at(0);
  EXPECT_EQ(CountWith(devices, "[checked]"), 2);  // the driver and the device
  std::vector<std::string> buffering = MenuLines(window, "buffering");
  EXPECT_EQ(CountWith(buffering, "39810 &Z Buffer\tF5 [checked]"), 1);
  EXPECT_EQ(CountWith(buffering, "39811 ZBuffer 16 bits [checked]"), 1);
  EXPECT_EQ(CountWith(buffering, "Buffer [grayed]"), 3);  // no buffering choice in a window
  EXPECT_EQ(CountWith(buffering, "39823 &Clear\tF6 [checked]"), 1);
  EXPECT_EQ(CountWith(buffering, "Z:"), 0);  // stencil formats only when asked for
  std::vector<std::string> modes = MenuLines(window, "modes");
  EXPECT_EQ(modes.at(0), "49809 &Full Screen\tAlt+Enter");
  EXPECT_EQ(CountWith(modes, "[checked]"), 0);

  Result full = RunApp("-MENUS -FULLSCREEN -TRIPLE -AUTOKILL -AUTOKILL_TIME=0");
  ASSERT_EQ(full.code, 0) << full.err;
  buffering = MenuLines(full, "buffering");
  EXPECT_EQ(CountWith(buffering, "39822 &Triple Buffer [checked]"), 1);
  EXPECT_EQ(CountWith(buffering, "[grayed]"), 2);  // the Z-buffer formats while it is off
  modes = MenuLines(full, "modes");
  EXPECT_EQ(modes.at(0), "49809 &Full Screen\tAlt+Enter [checked]");
  EXPECT_EQ(CountWith(modes, "[checked]"), 2);  // full screen and the current mode
}

TEST(ShellAppRun, WindowSizingIsConstrained) {
  const char* kSmallMemory = "SANDVALE_VIDMEM_MB=2 SANDVALE_DESKTOP=1024x768x16";
  struct {
    const char* words;
    const char* env;
    const char* line;
  } cases[] = {
      {"-SIZING=5000", "", "SIZING 1024x768"},  // the largest window
      {"-SIZING=10", "", "SIZING 128x128"},     // the smallest
      // Past the memory limit (2 MB, less the reserve, for 16-bit surfaces
      // and a 16-bit Z-buffer) the longer side is cut, the height on a tie.
      {"-ZBUFFER -WIDTH=200 -HEIGHT=200 -SIZING=900x700", kSmallMemory, "SIZING 737x700"},
      {"-ZBUFFER -WIDTH=200 -HEIGHT=200 -SIZING=700x1000", kSmallMemory, "SIZING 700x737"},
      {"-ZBUFFER -WIDTH=200 -HEIGHT=200 -SIZING=740x740", kSmallMemory, "SIZING 740x697"},
  };
  for (const auto& c : cases) {
    // The desktop (and so its memory) is chosen only when headless.
    if (*c.env && !Headless()) continue;
    Result r = RunApp(std::string(c.words) + " -AUTOKILL -AUTOKILL_TIME=1", c.env);
    if (*c.env && !Has(r.err, "Corvane : Surface memory = 2097152\n")) GTEST_SKIP() << "the GL driver reports its own memory";
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(CountLines(r, c.line), 1) << c.words;
  }
}

TEST(ShellAppRun, FullScreenRestoredFromMinimisedIsRebuilt) {
  Result r = RunApp("-FULLSCREEN -MINIMISE=2 -AUTOKILL -AUTOKILL_TIME=4");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Order(r), (Names{"SetupApplication", "InitView", "RenderScene x3", "DestroyView", "InitView",
                             "RenderScene x2", "DestroyView", "CloseApplication"}));
  int fullScreenViews = 0;
  for (const std::string& line : r.out) fullScreenViews += Has(line, "InitView") && Has(line, "fullscreen=1");
  EXPECT_EQ(fullScreenViews, 2) << r.err;
}

TEST(ShellAppRun, DesktopModeChanges) {
  if (!Headless()) GTEST_SKIP() << "only the virtual desktop changes its mode on request";
  Result change = RunApp("-DESKTOP=2 -AUTOKILL -AUTOKILL_TIME=4");
  ASSERT_EQ(change.code, 0) << change.err;
  EXPECT_TRUE(Has(change.err, "Corvane : Width=800 Height=600 BPP=32\nCorvane : GDI Resolution has changed, recreating D3D\n"))
      << change.err;
  EXPECT_EQ(Order(change), (Names{"SetupApplication", "InitView", "RenderScene x3", "DestroyView", "InitView",
                                  "RenderScene x2", "DestroyView", "CloseApplication"}));

  Result shallow = RunApp("-DESKTOP8=2 -AUTOKILL");
  EXPECT_EQ(shallow.code, 0) << shallow.err;
  EXPECT_TRUE(Has(shallow.err, "This color depth (8 bpp) is not supported by any 3D device. Exiting program.")) << shallow.err;
  EXPECT_EQ(Order(shallow), (Names{"SetupApplication", "InitView", "RenderScene x3", "DestroyView", "CloseApplication"}));
}

TEST(ShellAppRun, ReinitialiseFromTheApplication) {
  Result r = RunApp("-REINIT=2 -AUTOKILL -AUTOKILL_TIME=4");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Order(r), (Names{"SetupApplication", "InitView", "RenderScene x3", "DestroyView", "InitView", "Reinitialise",
                             "RenderScene x2", "DestroyView", "CloseApplication"}));
  EXPECT_TRUE(Has(r.out.at(6), "fullscreen=1 buffering=3")) << r.out.at(6);
  EXPECT_EQ(r.out.at(7), "Reinitialise 1");
  EXPECT_TRUE(Has(r.err, "Current selection is :\nDirectDraw driver : 0\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "FullScreen : YES\n"));
  EXPECT_TRUE(Has(r.err, "Buffering mode : TRIPLE\n"));

  Result bad = RunApp("-REINITBAD=2 -AUTOKILL -AUTOKILL_TIME=4");
  ASSERT_EQ(bad.code, 0) << bad.err;
  EXPECT_EQ(Order(bad), (Names{"SetupApplication", "InitView", "RenderScene x3", "Reinitialise", "RenderScene x2",
                               "DestroyView", "CloseApplication"}));
  EXPECT_TRUE(Has(bad.err, "Corvane *WARNING* : Bad parameters in CorvaneReinitialise()\n")) << bad.err;
}

TEST(ShellAppRun, ShellTextureLoader) {
  Result r = RunApp("-TEXTURES -AUTOKILL -AUTOKILL_TIME=1");
  ASSERT_EQ(r.code, 0) << r.err;
  // 5-6-5 for opaque textures, 4-4-4-4 (the most alpha in 16 bits) for translucent ones.
  EXPECT_EQ(CountLines(r, "TEXELS opaque 16 FFFF F800 07E0 001F"), 1) << r.err;
  EXPECT_EQ(CountLines(r, "TEXELS translucent 16 FFFF 8F00 40F0 000F"), 1) << r.err;
  EXPECT_EQ(CountLines(r, "Texture missing 0 null"), 1);
  EXPECT_TRUE(Has(r.err, "Corvane : Loading texture from file : (t)shelltex.bmp (4*2) 4444  -> 16 Bytes\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "Corvane *WARNING* : File nothere.bmp not found\n"));
}

TEST(ShellAppRun, ApplicationMenusSurviveRebuilds) {
  Result r = RunApp("-USERMENU -MENUS -REBUILD=1 -AUTOKILL -AUTOKILL_TIME=3");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(MenuLines(r, "bar"), (Names{"-1 &File"}));  // File alone on the bar
  // The application's separator stays a separator.
  EXPECT_EQ(MenuLines(r, "file"), (Names{"100 Open", "0  [separator]", "-1 Recent", "0  [separator]",
                                         "19803 &Screen capture\tF12", "0  [separator]",
                                         "19802 &Exit\tAlt+F4"}));
  EXPECT_EQ(CountLines(r, "InitView"), 2);
  EXPECT_EQ(r.out.back(), "USERMENU alive 1 1");
}

TEST(ShellAppRun, ApplicationAccelerators) {
  // 43 of the application's and the shell's 7 fill the table of 50; Esc still quits.
  const char* warning = "Corvane *WARNING* : Number of accelerators is too high : disabling user accelerators\n";
  Result kept = RunApp("-ACCELS=43 -ESCAPE=1");
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_FALSE(Has(kept.err, warning));
  EXPECT_EQ(CountLines(kept, "RenderScene"), 2);
  Result dropped = RunApp("-ACCELS=44 -ESCAPE=1");
  ASSERT_EQ(dropped.code, 0) << dropped.err;
  EXPECT_TRUE(Has(dropped.err, warning)) << dropped.err;
  EXPECT_EQ(CountLines(dropped, "RenderScene"), 2);
}

TEST(ShellAppRun, FullScreenCommandGoesAndComesBack) {
  Result r = RunApp("-TOGGLEFULL=1 -AUTOKILL -AUTOKILL_TIME=5");
  ASSERT_EQ(r.code, 0) << r.err;
  // The full-screen mode is the window's size when listed, else the safe mode.
  std::vector<std::string> views;
  for (const std::string& line : r.out)
    if (line.compare(0, 8, "InitView") == 0) views.push_back(line.substr(line.find("fullscreen")));
  EXPECT_EQ(views, (Names{"fullscreen=0 buffering=2", "fullscreen=1 buffering=2", "fullscreen=0 buffering=2"}));
  // Started full screen, the command rebuilds full screen again.
  Result forced = RunApp("-FULLSCREEN -TOGGLEFULL=1 -AUTOKILL -AUTOKILL_TIME=5");
  ASSERT_EQ(forced.code, 0) << forced.err;
  int fullScreenViews = 0;
  for (const std::string& line : forced.out) fullScreenViews += Has(line, "InitView") && Has(line, "fullscreen=1");
  EXPECT_EQ(fullScreenViews, 3) << forced.err;
}

TEST(ShellAppRun, HostileWindowSizesEndNormally) {
  // Once an abort, a 40 GB canvas and a hang; now a window within the limits.
  for (const char* words : {"-WIDTH=99999999999", "-WIDTH=99999 -HEIGHT=99999", "-WIDTH=2000000", "-HEIGHT=0 -WIDTH=-5"}) {
    Result r = RunApp(std::string(words) + " -AUTOKILL_TIME=1", "SANDVALE_MSGBOX_ANSWER=Cancel");
    SCOPED_TRACE(words);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const std::string& line : r.out) {
      unsigned w = 0, h = 0;
      if (sscanf(line.c_str(), "InitView %ux%u", &w, &h) != 2) continue;
      EXPECT_LE(w, 1024u);
      EXPECT_LE(h, 768u);
    }
  }
}

TEST(ShellAppRun, HelpBeforeAnyWindow) {
  for (const char* words : {"--help", "-HELP -FULLSCREEN", "-AUTOKILL -?"}) {
    SCOPED_TRACE(words);
    Result r = RunApp(words);
    EXPECT_EQ(r.code, 0) << r.err;
    std::string out;
    for (const std::string& line : r.out) out += line + "\n";
    EXPECT_TRUE(Has(out, "  -WIDTH=n ")) << out;
    EXPECT_TRUE(Has(out, "  -BIGWINDOW ")) << out;  // the application's own
    EXPECT_TRUE(Has(out, "  SANDVALE_HEADLESS ")) << out;
    EXPECT_EQ(CountLines(r, "SetupApplication"), 0);
    EXPECT_FALSE(Has(r.err, "DD Driver")) << r.err;  // nothing enumerated
  }
}

TEST(ShellAppRun, DesktopChecks) {
  if (!Headless()) GTEST_SKIP() << "the virtual desktop's size is set only when headless";
  Result deep = RunApp("-AUTOKILL", "SANDVALE_DESKTOP=1024x768x8");
  EXPECT_EQ(deep.code, 1);
  EXPECT_TRUE(deep.out.empty());
  EXPECT_TRUE(Has(deep.err, "Corvane *ERROR* : Color depth is lower than 16 bpp.\n")) << deep.err;
  EXPECT_TRUE(Has(deep.err, "Can not run program with a color depth of 8\n")) << deep.err;

  // 640 x 480: the window becomes 512 x 384 and nothing is asked.
  Result small = RunApp("-BIGWINDOW -AUTOKILL -AUTOKILL_TIME=1", "SANDVALE_DESKTOP=640x480x32 SANDVALE_MSGBOX_ANSWER=Cancel");
  ASSERT_EQ(small.code, 0) << small.err;
  ASSERT_GE(small.out.size(), 2u);
  EXPECT_EQ(small.out[1], "InitView 512x384 fullscreen=0 buffering=2");

  // 800 x 600: the window is cut to the desktop, which asks the question.
  Result cut = RunApp("-BIGWINDOW -AUTOKILL", "SANDVALE_DESKTOP=800x600x32 SANDVALE_MSGBOX_ANSWER=Cancel");
  EXPECT_EQ(cut.code, 0);
  EXPECT_TRUE(Has(cut.err, "Display Size is less than or equal")) << cut.err;
}

}  // namespace

namespace {

// The graphics API is chosen before any window: a word or setting that
// names no API, or one not built in, ends the program with a message that
// says what is built; the word wins over the setting.
TEST(ShellAppRun, GraphicsApiChoice) {
  const struct {
    const char* args;
    const char* env;
    int code;
    const char* message;
  } cases[] = {
      {"-AUTOKILL", "SANDVALE_API=metal", 1, "SANDVALE_API=\"metal\" names no graphics API"},
#if SHELLAPP_HAS_VULKAN
      {"-AUTOKILL -API=directx", "", 1, "-API=\"directx\" names no graphics API; this program draws with gl (OpenGL), gles (OpenGL ES), vulkan (Vulkan), null (Null device)\n"},
      {"-AUTOKILL -api=Vulkan", "SANDVALE_API=gl", 0, ""},
      {"-AUTOKILL -API=gl", "SANDVALE_API=vulkan", 0, ""},
#else
      {"-AUTOKILL -API=directx", "", 1, "-API=\"directx\" names no graphics API; this program draws with gl (OpenGL), gles (OpenGL ES), null (Null device)\n"},
      {"-AUTOKILL -api=Vulkan", "", 1, "-API=\"Vulkan\": Vulkan is not built into this program; it draws with gl (OpenGL), gles (OpenGL ES), null (Null device)\n"},
      {"-AUTOKILL -API=vulkan", "SANDVALE_API=gl", 1, "Vulkan is not built into this program"},
#endif
      {"-AUTOKILL -API=gl", "SANDVALE_API=metal", 0, ""},
      {"-AUTOKILL", "SANDVALE_API=GL", 0, ""},
      // The whole flight's work with nothing drawn (the program's own cost).
      {"-AUTOKILL -API=null", "SANDVALE_API=gles", 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " " + c.env);
    Result r = RunApp(c.args, c.env);
    EXPECT_EQ(c.code, r.code) << r.err;
    if (*c.message) {
      EXPECT_TRUE(Has(r.err, c.message)) << r.err;
      EXPECT_EQ(CountLines(r, "SetupApplication"), 0);
    } else {
      EXPECT_EQ(CountLines(r, "RenderScene"), 21);
    }
  }
}

}  // namespace

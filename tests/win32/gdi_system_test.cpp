// GDI drawing into memory and surface contexts, window contexts, desktop
// metrics, file version information, path mapping and system services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/win32.h"
#include "platform/window_internal.h"

#include <epoxy/gl.h>

namespace {

// Checks drawing, metrics, paths, version data and system calls through the functions a program
// would use. The drawing tests draw into a bitmap, wrapped pixel memory or a window, then read the
// pixels back. Checks that depend on start-up settings run in child processes, which report
// through their exit status and stderr, so those settings stay out of the parent. This helper
// makes a DIB section and returns its pixel memory through pixels; the zeroed buffer leaves space
// for 256 palette entries after the header.
HBITMAP MakeDib(int w, int h, int bits, void** pixels) {
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * 4, 0);
  BITMAPINFO* bi = (BITMAPINFO*)info.data();
  bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi->bmiHeader.biWidth = w;
  bi->bmiHeader.biHeight = h;
  bi->bmiHeader.biPlanes = 1;
  bi->bmiHeader.biBitCount = (WORD)bits;
  return CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, pixels, nullptr, 0);
}

TEST(Gdi, PausedBoxAndCentredTextInAMemoryContext) {
  void* bits = nullptr;
  HBITMAP bmp = MakeDib(200, 60, 24, &bits);
  ASSERT_NE(bmp, nullptr);
  ASSERT_NE(bits, nullptr);
  // Grey first, so that the black corners below prove the fill. Rows are padded to 4 bytes, but
  // 200 * 3 = 600 needs no padding.
  memset(bits, 0x80, 200 * 3 * 60);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
  // Both setters return the former value, so these lines also check a new context's defaults:
  // opaque background and black text.
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetTextColor(dc, RGB(255, 255, 255)), 0u);
  // With a null pen the filled area ends one pixel short at the right and bottom, so 201 by 61 is
  // what covers all of 200 by 60.
  EXPECT_TRUE(Rectangle(dc, 0, 0, 201, 61));
  EXPECT_EQ(GetPixel(dc, 0, 0), 0u);
  EXPECT_EQ(GetPixel(dc, 199, 59), 0u);
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "Paused", 6, &size));
  EXPECT_GT(size.cx, 6 * 4);
  EXPECT_GT(size.cy, 6);
  int x = (200 - size.cx) / 2, y = (60 - size.cy) / 2;
  EXPECT_TRUE(TextOutA(dc, x, y, "Paused", 6));
  int white = 0, outside = 0;
  for (int py = 0; py < 60; py++)
    for (int px = 0; px < 200; px++) {
      bool on = GetPixel(dc, px, py) == RGB(255, 255, 255);
      bool inside = px >= x && px < x + size.cx && py >= y && py < y + size.cy;
      white += on;
      // Counts white pixels beyond the measured box; none may exist, so the measured size must
      // enclose what TextOutA draws.
      outside += on && !inside;
    }
  EXPECT_GT(white, 50);
  EXPECT_EQ(outside, 0);
  // DrawText centres the same way.
  RECT r = {0, 0, 200, 60};
  RECT calc = r;
  // DT_CALCRECT only measures, changing calc and drawing nothing; -1 says that the string ends at
  // its zero.
  DrawTextA(dc, "Paused", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(calc.right - calc.left, size.cx);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  EXPECT_FALSE(DeleteObject(bmp));  // still selected
  // The old bitmap has to go back into the context before this one can be deleted.
  SelectObject(dc, oldBmp);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(bmp));
}

// Copies one source into two 16-bit formats and compares the stored values. The clipped copy
// further down has no overlap at all: it would put source pixel (0,0) at (5,3), outside the 4 by 2
// target, yet it still has to succeed.
TEST(Gdi, BitBltConvertsBetweenSurfaceFormats) {
  // 32-bit ARGB source to 16-bit 565 and 4444 targets, as surface contexts.
  uint32_t src[4 * 2] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu,
                         0x80000000u, 0xFF808080u, 0x00123456u, 0xFF0F0F0Fu};
  uint16_t rgb565[4 * 2] = {}, argb4444[4 * 2] = {};
  // After the pixels come width, height, pitch in bytes, bits per pixel, then the red, green, blue
  // and alpha masks. Four 32-bit pixels make a pitch of 16, four 16-bit ones a pitch of 8.
  HDC s = Platform_CreateSurfaceDC(src, 4, 2, 16, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
  HDC d1 = Platform_CreateSurfaceDC(rgb565, 4, 2, 8, 16, 0xF800, 0x07E0, 0x001F, 0);
  HDC d2 = Platform_CreateSurfaceDC(argb4444, 4, 2, 8, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
  ASSERT_TRUE(s && d1 && d2);
  EXPECT_TRUE(BitBlt(d1, 0, 0, 4, 2, s, 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(d2, 0, 0, 4, 2, s, 0, 0, SRCCOPY));
  EXPECT_EQ(rgb565[0], 0xF800);
  EXPECT_EQ(rgb565[1], 0x07E0);
  EXPECT_EQ(rgb565[2], 0x001F);
  EXPECT_EQ(rgb565[3], 0xFFFF);
  // The copy converts without blending: black with alpha 0x80 keeps that alpha as 8 in four bits,
  // and opaque 0x808080 becomes F888.
  EXPECT_EQ(argb4444[4], 0x8000);
  EXPECT_EQ(argb4444[5], 0xF888);
  // Clipped copies stay inside both contexts.
  EXPECT_TRUE(BitBlt(d1, 3, 1, 10, 10, s, -2, -2, SRCCOPY));
  EXPECT_FALSE(BitBlt(d1, 0, 0, 4, 2, s, 0, 0, 0x00EE0086u));  // only SRCCOPY
  EXPECT_EQ(Platform_CreateSurfaceDC(nullptr, 4, 2, 16, 32, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(Platform_CreateSurfaceDC(src, 4, 2, 4, 32, 0, 0, 0, 0), nullptr);  // pitch too small
  DeleteDC(s), DeleteDC(d1), DeleteDC(d2);
}

TEST(Gdi, ScreenAndWindowContexts) {
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  int w, h, bpp;
  Platform_DesktopMode(&w, &h, &bpp);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), bpp);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), w);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), w);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), h);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);

  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "GdiTestClass";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "GdiTestClass", "g", WS_POPUP, 0, 0, 96, 32, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  HDC dc = GetDC(hwnd);
  ASSERT_NE(dc, nullptr);
  SelectObject(dc, GetStockObject(NULL_PEN));
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  Rectangle(dc, 0, 0, 97, 33);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  RECT r = {0, 0, 96, 32};
  DrawTextA(dc, "Loading", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EXPECT_EQ(GetPixel(dc, 0, 0), 0u);
  // The rest reads GL state and pixels, so with Vulkan the test ends here, after releasing what it
  // holds.
  if (svgfx::Gpu_Api() == svgfx::kGpuVulkan) {  // its overlay is tested in tests/vulkan
    EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
    DestroyWindow(hwnd);
    return;
  }
  // Whatever GL state the graphics side has set survives the overlay.
  ASSERT_TRUE(Platform_MakeGLCurrent(hwnd));
  // Sets state that drawing the overlay is likely to touch, to be compared after the release. The
  // 3 by 4 viewport also matters for the pixels: an overlay drawn through it would miss most of
  // the 96 by 32 window.
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glEnable(GL_DEPTH_TEST);
  glViewport(1, 2, 3, 4);
  glBlendFunc(GL_ONE, GL_ONE);
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);  // presents through GL
  // The context is already released, so a second release reports 0.
  EXPECT_EQ(ReleaseDC(hwnd, dc), 0);
  GLint bound = 0, viewport[4] = {}, src = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  EXPECT_EQ((GLuint)bound, tex);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(viewport[2], 3);
  EXPECT_EQ(src, GL_ONE);
  // The offscreen surface keeps what was presented: black with white text.
  glDisable(GL_DEPTH_TEST);
  std::vector<unsigned char> px(96 * 32 * 4);
  glReadPixels(0, 0, 96, 32, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  int white = 0, black = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    white += px[i] == 255 && px[i + 1] == 255 && px[i + 2] == 255;
    black += px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0;
  }
  // Loose limits that don't depend on exact glyph shapes: more than 40 white pixels, and more than
  // 1536 of the 3072 black.
  EXPECT_GT(white, 40);
  EXPECT_GT(black, 96 * 32 / 2);
  glDeleteTextures(1, &tex);
  DestroyWindow(hwnd);
}

// ShowCursor returns the new count, so start already includes the first step up. Two steps up and
// two down leave the counter as it was found.
TEST(Metrics, CursorCounterAndClip) {
  int start = ShowCursor(TRUE);
  EXPECT_EQ(ShowCursor(FALSE), start - 1);
  EXPECT_EQ(ShowCursor(FALSE), start - 2);
  ShowCursor(TRUE);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  SetCursor(arrow);
  // SetCursor returns the cursor it replaces, which shows that the arrow was in effect.
  EXPECT_EQ(SetCursor(nullptr), arrow);
  RECT clip = {10, 10, 50, 50}, got;
  EXPECT_TRUE(ClipCursor(&clip));
  EXPECT_TRUE(GetClipCursor(&got));
  EXPECT_EQ(got.right, 50);
  // A null rectangle lifts the clip, after which the reported area reaches the screen's right edge
  // again.
  EXPECT_TRUE(ClipCursor(nullptr));
  GetClipCursor(&got);
  EXPECT_EQ(got.right, GetSystemMetrics(SM_CXSCREEN));
}

// Body of a child process, which never returns. The variable is set before the first desktop
// query, and the exit status is 0 only if the mode, the screen context's depth and the screen
// width metric all agree with the expected values.
void DesktopFrom(const char* setting, int w, int h, int bpp) {
  setenv("SANDVALE_DESKTOP", setting, 1);
  int gw, gh, gbpp;
  Platform_DesktopMode(&gw, &gh, &gbpp);
  HDC screen = GetDC(nullptr);
  bool ok = gw == w && gh == h && gbpp == bpp && GetDeviceCaps(screen, BITSPIXEL) == bpp &&
            GetSystemMetrics(SM_CXSCREEN) == w;
  exit(ok ? 0 : 1);
}

// Body of a child process that starts video under a chosen environment. A null display means none,
// and WAYLAND_DISPLAY is removed so that the session running the tests can't supply one. The
// headless answer is compared only when start-up succeeded, so expectHeadless doesn't matter in a
// case that expects failure.
void StartWith(const char* display, const char* headless, int expectOk, int expectHeadless) {
  if (display)
    setenv("DISPLAY", display, 1);
  else
    unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("SANDVALE_HEADLESS", headless, 1);
  int ok = Platform_VideoInit();
  exit(ok == expectOk && (!ok || Platform_IsHeadless() == expectHeadless) ? 0 : 1);
}

// The last argument of each check is a pattern for the child's stderr, and an empty one accepts
// anything. With no usable setting, start-up falls back to headless when no display can be
// reached; "0" rules that out, so start-up fails; "1" asks for headless outright.
TEST(Desktop, HeadlessChoice) {
  // In this style the child runs the test program afresh instead of going on from a fork, so it
  // inherits nothing that earlier tests initialised.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartWith(nullptr, "", 1, 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(StartWith(":77", "", 1, 1), ::testing::ExitedWithCode(0), "x11");  // unreachable display
  EXPECT_EXIT(StartWith(nullptr, "0", 0, 0), ::testing::ExitedWithCode(0), "no display");
  EXPECT_EXIT(StartWith(":77", "1", 1, 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(StartWith(nullptr, "maybe", 1, 1), ::testing::ExitedWithCode(0), "neither 0 nor 1");
}

// A missing depth, or a depth of 12, brings the default 1024x768x32 and a message on stderr; a
// depth of 15 is accepted.
TEST(Desktop, SettingChangesTheVirtualDesktopAndMalformedOnesAreIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Fresh processes, so that the setting is read at start-up.
  EXPECT_EXIT(DesktopFrom("640x480x16", 640, 480, 16), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(DesktopFrom("800x600", 1024, 768, 32), ::testing::ExitedWithCode(0), "SANDVALE_DESKTOP=\"800x600\"");
  EXPECT_EXIT(DesktopFrom("800x600x12", 1024, 768, 32), ::testing::ExitedWithCode(0), "not WIDTHxHEIGHTxBPP");
  EXPECT_EXIT(DesktopFrom("1024x768x15", 1024, 768, 15), ::testing::ExitedWithCode(0), "");
}

TEST(Version, GraphicsDriverAnswersFromGL) {
  const char* file = "C:\\WINDOWS\\SYSTEM\\" SV_GL_DRIVER_FILE;
  // Starts as 1 so that the check for 0 proves the call wrote it.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeA(file, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(file, handle, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The pointers returned by these queries point into data, which has to stay alive and unchanged
  // while they are used.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", (LPVOID*)&fixed, &len));
  EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  // The high word of dwFileVersionMS is the major version.
  EXPECT_GE(fixed->dwFileVersionMS >> 16, svgfx::Gpu_Api() == svgfx::kGpuVulkan ? 1u : 3u);  // the API's version
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", (LPVOID*)&translation, &len));
  ASSERT_EQ(len, 4u);
  char key[64];
  // Strings are filed under language and code page, written as two four-digit hex numbers: 0x0409
  // and 0x04B0 would give 040904b0. The pair is read from the translation entry, so the test
  // assumes no particular language.
  snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], "ProductVersion");
  char* value = nullptr;
  ASSERT_TRUE(VerQueryValueA(data.data(), key, (LPVOID*)&value, &len));
  EXPECT_GT(strlen(value), 0u);
  snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], "FileDescription");
  ASSERT_TRUE(VerQueryValueA(data.data(), key, (LPVOID*)&value, &len));
  EXPECT_GT(strlen(value), 0u);
  snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], "LegalTrademarks");
  EXPECT_FALSE(VerQueryValueA(data.data(), key, (LPVOID*)&value, &len));
  EXPECT_EQ(GetFileVersionInfoSizeA("ddraw.dll", &handle), 0u);
  EXPECT_FALSE(GetFileVersionInfoA("ddraw.dll", 0, size, data.data()));
}

TEST(Paths, BackslashesMapAndFilesOpenInAnyCase) {
  // In these mappings only the separators change and the case is kept; finding a file under
  // another case is left to the calls that open or remove it.
  EXPECT_EQ(Platform_MapPath("dxt\\Tfloor.dds"), "dxt/Tfloor.dds");
  EXPECT_EQ(Platform_MapPath("..\\captures\\"), "../captures/");
  EXPECT_EQ(Platform_MapPath("plain.ini"), "plain.ini");
  EXPECT_EQ(Platform_MapPath(nullptr), "");
  // The process id keeps test programs running at the same time out of each other's folder.
  std::string root = std::string(::testing::TempDir()) + "/win32_paths_" + std::to_string(getpid());
  ASSERT_TRUE(Platform_mkdir(root.c_str()));
  ASSERT_TRUE(Platform_mkdir((root + "\\dxt\\").c_str()));
  EXPECT_TRUE(Platform_mkdir((root + "/dxt").c_str()));  // already there
  std::string dds = root + "\\dxt\\Tfloor.dds";
  FILE* f = Platform_fopen(dds.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("DDS ", f);
  fclose(f);
  struct stat st;
  // A plain stat with the exact spelling shows the name really on disk, without help from the path
  // mapping.
  EXPECT_EQ(stat((root + "/dxt/Tfloor.dds").c_str(), &st), 0);
  for (const char* name : {"\\dxt\\Tfloor.dds", "\\DXT\\TFLOOR.DDS", "/Dxt/tfloor.dds"}) {
    FILE* r = Platform_fopen((root + name).c_str(), "rb");
    EXPECT_NE(r, nullptr) << name;
    if (r) fclose(r);
  }
  EXPECT_EQ(Platform_fopen((root + "\\dxt\\Missing.dds").c_str(), "rb"), nullptr);
  // A new file lands in the folder as it is spelt on disk.
  FILE* w = Platform_fopen((root + "\\DXT\\Screen0000.bmp").c_str(), "wb");
  ASSERT_NE(w, nullptr);
  fclose(w);
  EXPECT_EQ(stat((root + "/dxt/Screen0000.bmp").c_str(), &st), 0);
  EXPECT_EQ(Platform_remove((root + "\\Dxt\\SCREEN0000.BMP").c_str()), 0);
  EXPECT_NE(stat((root + "/dxt/Screen0000.bmp").c_str(), &st), 0);
  EXPECT_EQ(Platform_remove(dds.c_str()), 0);
  // rmdir removes only empty folders, so both files have to be gone by now, and the inner folder
  // goes before the outer.
  rmdir((root + "/dxt").c_str());
  rmdir(root.c_str());
}

// Reading opens regular files only, and at once: a FIFO without a writer
// would block a plain open for ever. Each open runs in a child that an
// alarm ends, so a blocking open fails the test instead of holding it.
// The children run this body again from the start: they find the folder
// through the environment and neither make nor remove it.
TEST(Paths, OnlyRegularFilesOpenForReadingAndNoneWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set in the children alone, since the parent reads it before setting it. A child has another
  // process id, so the name it would build for itself would not be the parent's folder.
  const char* inherited = getenv("SV_TEST_KINDS_ROOT");
  std::string root = inherited ? inherited
                               : std::string(::testing::TempDir()) + "/win32_kinds_" + std::to_string(getpid());
  if (!inherited) {
    // A folder of an earlier process that had this number goes first.
    ASSERT_EQ(0, system(("rm -rf '" + root + "'").c_str()));
    ASSERT_TRUE(Platform_mkdir(root.c_str()));
    // Nothing ever opens this FIFO for writing, which is what would make a plain open for reading
    // wait.
    ASSERT_EQ(0, mkfifo((root + "/fifo.ini").c_str(), 0644));
    ASSERT_TRUE(Platform_mkdir((root + "/folder.dds").c_str()));
    setenv("SV_TEST_KINDS_ROOT", root.c_str(), 1);
  }
  struct Kind {
    std::string path;
    const char* reason;
  };
  const Kind kKinds[] = {{root + "\\fifo.ini", "not a regular file"},
                         {root + "\\FIFO.INI", "not a regular file"},  // found in another case
                         {root + "/folder.dds", "Is a directory"},
                         {"/dev/null", "not a regular file"},
                         {root + "/missing.bmp", "No such file or directory"}};
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.path);
    // A FIFO, a folder and a device all count as existing, so a positive answer here doesn't mean
    // that the path can be opened for reading.
    EXPECT_EQ(k.path != root + "/missing.bmp", Platform_FileExists(k.path.c_str()) == 1);
    // The child exits with 0 when the open fails, as it should for each path here, and the reason
    // it prints has to match. The alarm kills it by signal, which is not a normal exit and so
    // fails the check. errno is read straight after the failed open, before another call can
    // change it.
    EXPECT_EXIT(
        {
          alarm(2);
          FILE* f = Platform_fopen(k.path.c_str(), "rb");
          fprintf(stderr, "%s\n", f ? "opened" : Platform_OpenFailure(errno));
          _exit(f ? 1 : 0);
        },
        testing::ExitedWithCode(0), k.reason);
  }
  if (inherited) return;
  unsetenv("SV_TEST_KINDS_ROOT");
  EXPECT_EQ(0, system(("rm -rf '" + root + "'").c_str()));
}

TEST(System, CountersVersionAndRegistry) {
  LARGE_INTEGER freq, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  EXPECT_GE(freq.QuadPart, 1000000);
  QueryPerformanceCounter(&a);
  // The lower bound allows a millisecond for rounding, the upper one plenty of delay on a busy
  // machine.
  Sleep(20);
  QueryPerformanceCounter(&b);
  double ms = (double)(b.QuadPart - a.QuadPart) * 1000.0 / (double)freq.QuadPart;
  EXPECT_GE(ms, 19.0);
  EXPECT_LT(ms, 500.0);
  OSVERSIONINFOA v = {};
  EXPECT_FALSE(GetVersionExA(&v));  // size not set
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_GE(v.dwMajorVersion, 4u);
  // Starts as a non-null value so that the null check below proves the failed open cleared it.
  HKEY key = (HKEY)1;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Windows", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // Capture has to begin before the call. The text is compared whole, so a prefix or an extra line
  // end would fail.
  testing::internal::CaptureStderr();
  OutputDebugStringA("Corvane : End of program\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corvane : End of program\n");
  char* argv[] = {(char*)"sandvale", (char*)"-BENCHMARK", (char*)"-WIDTH=640"};
  // The arguments come back joined by single spaces, program name first.
  Platform_SetCommandLine(3, argv);
  EXPECT_STREQ(GetCommandLineA(), "sandvale -BENCHMARK -WIDTH=640");
}

}  // namespace

namespace {

TEST(Version, TheGLVendorNameAlsoNamesTheDriver) {
  ASSERT_TRUE(Platform_VideoInit());
  if (svgfx::Gpu_Api() == svgfx::kGpuVulkan) GTEST_SKIP() << "no GL vendor in Vulkan";
  // glGetString needs a current context, so video start-up and this call have to come before it.
  ASSERT_TRUE(Platform_MakeGLCurrentAnywhere());
  const char* vendor = (const char*)glGetString(GL_VENDOR);
  ASSERT_NE(vendor, nullptr);
  DWORD handle;
  EXPECT_GT(GetFileVersionInfoSizeA(vendor, &handle), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA("", &handle), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, &handle), 0u);
}

}  // namespace

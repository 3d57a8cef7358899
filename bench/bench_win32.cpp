// The Win32-style layer's paths that run per frame (the message pump) or
// per texture (BMP decoding, GDI conversion between surface formats).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/win32.h"
#include "platform/win32_internal.h"
#include "platform/window_internal.h"

namespace {

// Made on the first call and kept for the process, so the class is registered once however often
// the benchmark is entered.
HWND BenchWindow() {
  static HWND hwnd = nullptr;
  if (hwnd) return hwnd;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "BenchWin32Class";
  RegisterClassA(&wc);
  hwnd = CreateWindowExA(0, "BenchWin32Class", "bench", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// One frame's pump with nothing to do but a running 2-second timer.
void BM_PeekMessageEmptyQueue(benchmark::State& state) {
  HWND hwnd = BenchWindow();
  SetTimer(hwnd, 99, 2000, nullptr);
  // Messages left from creating and showing the window are drained first, so that the timed loop
  // starts with an empty queue.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  for (auto _ : state) {
    BOOL got = PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
    // The timer can still fall due during a long run; its message is dispatched as a real pump
    // would.
    if (got) DispatchMessageA(&m);
    benchmark::DoNotOptimize(got);
  }
  KillTimer(hwnd, 99);
}
BENCHMARK(BM_PeekMessageEmptyQueue);

void BM_BitBlt32To565(benchmark::State& state) {
  const int n = (int)state.range(0);
  std::vector<uint32_t> src((size_t)n * n, 0xFF336699u);
  std::vector<uint16_t> dst((size_t)n * n);
  // The DCs get plain pointers into the vectors, which must not be resized while the DCs live. For
  // n = 256 the pitches are 1024 and 512 bytes.
  HDC s = Platform_CreateSurfaceDC(src.data(), n, n, n * 4, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
  HDC d = Platform_CreateSurfaceDC(dst.data(), n, n, n * 2, 16, 0xF800, 0x07E0, 0x001F, 0);
  for (auto _ : state) {
    BitBlt(d, 0, 0, n, n, s, 0, 0, SRCCOPY);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * n * n);
  DeleteDC(s);
  DeleteDC(d);
}
BENCHMARK(BM_BitBlt32To565)->Arg(256);

void BM_LoadBmp24(benchmark::State& state) {
  const int n = (int)state.range(0);
  // Rounds a row up to four bytes: 5 pixels take 15 bytes and get 16, while 256 take 768 and stay
  // so.
  int pitch = ((n * 3 + 3) / 4) * 4;
  // 54 is the 14-byte file header plus the 40-byte info header, which overwrite the filler at the
  // front; the rest stays as pixels.
  std::vector<BYTE> f(54 + (size_t)pitch * n, 0x5A);
  BITMAPFILEHEADER fh = {0x4D42, (DWORD)f.size(), 0, 0, 54};
  BITMAPINFOHEADER ih = {40, n, n, 1, 24, BI_RGB, (DWORD)(pitch * n), 0, 0, 0, 0};
  memcpy(f.data(), &fh, 14);
  memcpy(f.data() + 14, &ih, 40);
  for (auto _ : state) {
    HBITMAP b = Win32_LoadBmpFromMemory(f.data(), f.size(), "bench");
    benchmark::DoNotOptimize(b);
    // Frees each bitmap at once so that they do not pile up; the time includes it.
    DeleteObject(b);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)f.size());
}
BENCHMARK(BM_LoadBmp24)->Arg(256);

void BM_FindResource(benchmark::State& state) {
  // Static, because the entries stay registered after the function returns.
  static const char data[] = "x";
  for (int i = 0; i < 200; i++) Platform_AddResource("DDS", ("Texture" + std::to_string(i) + ".dds").c_str(), data, 1);
  // Name and type differ in case from the registered ones, so a match depends on the lookup
  // ignoring case.
  for (auto _ : state) benchmark::DoNotOptimize(FindResourceA(nullptr, "TEXTURE117.DDS", "dds"));
}
BENCHMARK(BM_FindResource);

}  // namespace

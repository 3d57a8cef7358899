// The null device: every call is accepted and nothing is drawn. The layers
// above it do all their per-frame work as with a real API, so running the
// program on it measures the program's own CPU cost with no driver
// between its frames (`-API=null`); pictures and read-backs are black.
#include <SDL.h>

#include <cstring>

#include "platform/gpu/gpu.h"

namespace svgfx {

// ---------------------------------------------------------------- backend

class NullBackend final : public GpuBackend {
 public:
  unsigned WindowFlags() override { return 0; }
  void PrepareWindow() override {}
  int BindWindow(SDL_Window*) override { return 1; }
  int ForgetWindow(SDL_Window*) override { return 0; }
  int HasDevice() override { return 1; }
  void DrawableSize(SDL_Window* window, int* width, int* height) override {
    *width = *height = 0;
    if (window) SDL_GetWindowSize(window, width, height);
  }
  void Present(SDL_Window*, int) override {}
  void Shutdown() override {}
  const GpuCaps& Caps() override { return caps_; }
  int VideoMemory(uint64_t*, uint64_t*) override { return 0; }
  bool TakesFormat(GpuFormat) override { return true; }
  const char* ShaderPrelude(bool) override { return "#version 330 core\n"; }

  GpuTexture CreateTexture(const GpuTextureDesc&) override { return ++handles_; }
  void WriteTexture(GpuTexture, int, int, int, int, GpuFormat, const void*, size_t, int) override {}
  void SetSampledLevels(GpuTexture, int) override {}
  void DestroyTexture(GpuTexture) override {}

  GpuTarget CreateTarget(GpuTexture) override { return ++handles_; }
  void SetTargetDepth(GpuTarget, GpuTexture) override {}
  void DestroyTarget(GpuTarget) override {}
  void Clear(GpuTarget, const GpuRect&, unsigned, uint32_t, float, uint32_t) override {}
  void Copy(GpuTarget, const GpuRect&, GpuTarget, const GpuRect&) override {}
  void ReadPixels(GpuTarget, const GpuRect& rect, uint32_t* argb) override {
    memset(argb, 0, sizeof(uint32_t) * (size_t)rect.width * (size_t)rect.height);
  }
  void DrawOverlay(const void*, int, int) override {}

  GpuBuffer CreateBuffer(GpuBufferKind, size_t) override { return ++handles_; }
  void OrphanBuffer(GpuBuffer, size_t) override {}
  void WriteBuffer(GpuBuffer, size_t, size_t, const void*, bool) override {}
  void DestroyBuffer(GpuBuffer) override {}
  GpuInput CreateInput(GpuBuffer, DWORD, const FvfLayout&, GpuBuffer) override { return ++handles_; }
  void DestroyInput(GpuInput) override {}

  GpuProgram CreateProgram(const char*, const char*, bool) override { return ++handles_; }
  void DestroyProgram(GpuProgram) override {}
  GpuSampler Sampler(const GpuSamplerState&) override { return 1; }
  void Draw(const GpuDraw&) override {}

  GpuQuery BeginTimer() override { return 0; }
  void EndTimer(GpuQuery) override {}
  int TimerResult(GpuQuery, int, uint64_t*) override { return -1; }
  void DestroyTimer(GpuQuery) override {}

 private:
  // As a software driver answers: compressed blocks taken, large textures.
  GpuCaps caps_ = {"Sandvale", "nothing drawn", "none", true, 16384, false};
  uint32_t handles_ = 0;
};

GpuBackend& NullBackendInstance() {
  static NullBackend backend;
  return backend;
}

}  // namespace svgfx

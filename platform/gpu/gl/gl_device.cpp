// The GL device: context on the window side's SDL windows, driver facts,
// presenting, and the backend instances of both profiles.
#include "platform/gpu/gl/gl_internal.h"

namespace svgfx {

unsigned GlBackend::WindowFlags() { return 0; }
void GlBackend::PrepareWindow() {}
int GlBackend::BindWindow(SDL_Window*) { return 0; }
int GlBackend::HasDevice() { return 0; }
void GlBackend::DrawableSize(SDL_Window*, int* width, int* height) { *width = *height = 0; }
void GlBackend::Present(SDL_Window*, int) {}
void GlBackend::Shutdown() {}
const GpuCaps& GlBackend::Caps() {
  static GpuCaps caps = {};
  return caps;
}
const char* GlBackend::ShaderPrelude(bool) { return "#version 330 core\n"; }

GpuBackend& GlBackendInstance(GpuApi api) {
  static GlBackend gl(false), gles(true);
  return api == kGpuGles ? gles : gl;
}
}  // namespace svgfx

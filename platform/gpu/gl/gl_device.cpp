// The GL device: one context shared by every SDL window of the window side,
// made current on the window being drawn for (or on the window side's hidden
// window for work that presents nothing), the driver facts read when it
// starts, presenting, and the backend instances of both profiles.
#include <SDL.h>

#include <cstdio>
#include <string>

#include "platform/gpu/gl/gl_internal.h"
#include "platform/gpu/gles/gles_formats.h"
#include "platform/gpu/gles/gles_shaders.h"

namespace svgfx {

// ---------------------------------------------------------------- state

static struct {
  SDL_GLContext context = nullptr;
  SDL_Window* current = nullptr;  // window the context is current on
  int swapInterval = -2;          // last interval set, -2 when unknown
  std::string vendor, renderer, version;
  GpuCaps caps = {"", "", "", false, 2048, false};
  GlFeatures features;
} D;

// ---------------------------------------------------------------- helpers

static bool HasExtension(const char* name) { return epoxy_has_gl_extension(name); }

// What ES offers only through extensions, decided by the extension list:
// the entry points of absent extensions may still resolve to stubs.
static void ReadEsFeatures() {
  GlFeatures& f = D.features;
  f.baseVertex = epoxy_gl_version() >= 32 || HasExtension("GL_EXT_draw_elements_base_vertex") ||
                 HasExtension("GL_OES_draw_elements_base_vertex");
  f.borderClamp = epoxy_gl_version() >= 32 || HasExtension("GL_EXT_texture_border_clamp") ||
                  HasExtension("GL_OES_texture_border_clamp");
  f.readBgra = HasExtension("GL_EXT_read_format_bgra");
  f.timer = HasExtension("GL_EXT_disjoint_timer_query");
  D.caps.dxt = GlesCapsFrom(HasExtension).s3tc;
}

// Fallbacks stand in for strings a driver does not give.
static void ReadCaps(bool es) {
  const char* v = (const char*)glGetString(GL_VENDOR);
  const char* r = (const char*)glGetString(GL_RENDERER);
  const char* s = (const char*)glGetString(GL_VERSION);
  D.vendor = v ? v : "Unknown";
  D.renderer = r ? r : (es ? "OpenGL ES" : "OpenGL");
  D.version = s ? s : (es ? "OpenGL ES 3.0" : "3.3");
  D.caps.vendor = D.vendor.c_str();
  D.caps.renderer = D.renderer.c_str();
  D.caps.version = D.version.c_str();
  D.features = GlFeatures();
  if (es)
    ReadEsFeatures();
  else
    D.caps.dxt = HasExtension("GL_EXT_texture_compression_s3tc");
  GLint m = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m);
  if (m > 0) D.caps.maxTextureSize = m;
  GLint bits = 0;
  if (D.features.timer) glGetQueryiv(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS, &bits);
  D.caps.timerQueries = bits > 0;
}

static int CreateContextOn(SDL_Window* window, bool es) {
  D.context = SDL_GL_CreateContext(window);
  if (!D.context) {
    fprintf(stderr, "%s context failed: %s\n", es ? "OpenGL ES 3.0" : "OpenGL 3.3 core", SDL_GetError());
    return 0;
  }
  D.current = window;
  ReadCaps(es);
  return 1;
}

// ---------------------------------------------------------------- window and device

unsigned GlBackend::WindowFlags() { return SDL_WINDOW_OPENGL; }

// The context every window shares: 3.3 core (or ES 3.0), double-buffered
// RGB8 with a 24-bit depth and 8-bit stencil buffer.
void GlBackend::PrepareWindow() {
  if (es) {
    GlesPrepareWindow();
  } else {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

int GlBackend::BindWindow(SDL_Window* window) {
  bool currentHere = D.context && SDL_GL_GetCurrentContext() == D.context;
  // GL draws nowhere without a surface: no particular window means the one it has.
  if (!window) return currentHere && D.current;
  if (!D.context) return CreateContextOn(window, es);
  if (currentHere && D.current == window) return 1;
  if (SDL_GL_MakeCurrent(window, D.context) != 0) {
    fprintf(stderr, "OpenGL: making the context current failed: %s\n", SDL_GetError());
    return 0;
  }
  D.current = window;
  return 1;
}

int GlBackend::ForgetWindow(SDL_Window* window) {
  if (!window || D.current != window) return 0;
  D.current = nullptr;
  return 1;
}

int GlBackend::HasDevice() { return D.context != nullptr; }

void GlBackend::DrawableSize(SDL_Window* window, int* width, int* height) {
  int w = 0, h = 0;
  if (window) SDL_GL_GetDrawableSize(window, &w, &h);
  *width = w;
  *height = h;
}

void GlBackend::Present(SDL_Window* window, int vsync) {
  if (vsync >= 0 && vsync != D.swapInterval) {
    SDL_GL_SetSwapInterval(vsync);  // may be refused; presenting goes on
    D.swapInterval = vsync;
  }
  SDL_GL_SwapWindow(window);
}

void GlBackend::Shutdown() {
  if (D.context) SDL_GL_DeleteContext(D.context);
  D = {};
}

const GpuCaps& GlBackend::Caps() { return D.caps; }

int GlBackend::VideoMemory(uint64_t* totalBytes, uint64_t* freeBytes) {
  if (!D.context || !epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) return 0;
  GLint kbTotal = 0, kbFree = 0;
  glGetIntegerv(0x9048, &kbTotal);  // GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX
  glGetIntegerv(0x9049, &kbFree);   // GPU_MEMORY_INFO_CURRENT_AVAILABLE_MEMORY_NVX
  if (kbTotal <= 0) return 0;
  *totalBytes = (uint64_t)kbTotal * 1024;
  *freeBytes = (uint64_t)kbFree * 1024;
  return 1;
}

const char* GlBackend::ShaderPrelude(bool fragment) {
  return es ? GlesShaderPrelude(fragment) : "#version 330 core\n";
}

const GlFeatures& GlFeature() { return D.features; }

SDL_Window* GlBoundWindow() { return D.current; }

GpuBackend& GlBackendInstance(GpuApi api) {
  static GlBackend gl(false), gles(true);
  return api == kGpuGles ? gles : gl;
}
}  // namespace svgfx

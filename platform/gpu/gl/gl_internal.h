// Internal to the GL backend (desktop OpenGL 3.3 core and OpenGL ES 3.0):
// the shadow of GL state that every state change goes through, so that a
// draw with unchanged state makes no GL call, and the backend class whose
// methods the files of this folder implement (device, textures and
// targets, draws and programs, overlay, timer).
#pragma once

#include <epoxy/gl.h>

#include "platform/d3d.h"
#include "platform/gpu/gpu.h"

namespace svgfx {

// ---------------------------------------------------------------- GL shadow

// Every GL state change of the draw path goes through this shadow, so that
// a draw with unchanged state makes no GL state call; the counters let the
// tests and benchmarks check that.
struct GLShadow {
  bool valid = false;
  GLuint program = 0;
  GLuint vao = 0;
  GLuint drawFbo = 0;
  GLuint readFbo = 0;
  GLint viewport[4] = {0, 0, 0, 0};
  GLint scissor[4] = {0, 0, 0, 0};
  double depthRange[2] = {0, 1};
  bool blend = false;
  GLenum blendSrc = GL_ONE, blendDst = GL_ZERO;
  bool depthTest = false;
  GLboolean depthMask = GL_TRUE;
  GLenum depthFunc = GL_LESS;
  bool stencilTest = false;
  GLenum stencilFunc = GL_ALWAYS;
  GLint stencilRef = 0;
  GLuint stencilMask = ~0u;
  GLuint stencilWriteMask = ~0u;
  GLenum stencilFail = GL_KEEP, stencilZFail = GL_KEEP, stencilPass = GL_KEEP;
  bool cull = false;
  GLenum cullFace = GL_BACK;
  GLenum polygonMode = GL_FILL;
  GLuint activeUnit = 0;
  GLuint tex2D[9] = {};
  GLuint texCube[9] = {};
  GLuint arrayBuffer = 0;
  GLuint copyWriteBuffer = 0;
  GLuint sampler[8] = {};
};

GLShadow& Shadow();

void GlUseProgram(GLuint p);
void GlBindVao(GLuint v);
void GlBindArrayBuffer(GLuint b);
void GlBindDrawFbo(GLuint f);
void GlBindReadFbo(GLuint f);
void GlViewport(GLint x, GLint y, GLint w, GLint h);
void GlScissor(GLint x, GLint y, GLint w, GLint h);
void GlDepthRange(double n, double f);
void GlBlend(bool on, GLenum src, GLenum dst);
void GlDepth(bool test, GLboolean mask, GLenum func);
void GlStencil(bool test, GLenum func, GLint ref, GLuint mask, GLuint writeMask, GLenum fail,
               GLenum zfail, GLenum pass);
void GlCull(bool on, GLenum face);
void GlPolygonMode(GLenum mode);
void GlBindTexture(GLuint unit, GLenum target, GLuint tex);
// Texture unit for uploads, so that they leave the stages' bindings alone.
const GLuint kUploadUnit = 8;
void GlBindSampler(GLuint unit, GLuint sampler);
// Forgets a deleted object so that a new one with the same name is bound.
void GlForgetTexture(GLuint tex);
void GlForgetFbo(GLuint fbo);
void GlDeleteBuffer(GLuint buffer);  // and forgets its bindings
// Gives a buffer new storage of `bytes` (pending draws keep the old one).
void GlOrphanBuffer(GLuint buffer, size_t bytes, GLenum usage);
// Writes bytes at offset of a buffer. `unused` promises that no pending
// draw reads that range, so GL need not wait for the drawing so far.
void GlWriteBuffer(GLuint buffer, size_t offset, size_t bytes, const void* data, bool unused);

// The GL target (GL_TEXTURE_2D or GL_TEXTURE_CUBE_MAP) a texture was made
// for; gl_texture.cpp records it when the texture is made.
void GlNoteTexture(GLuint tex, GLenum target);
GLenum GlTextureKind(GLuint tex);
// Whether the driver takes DXT blocks (read with the driver strings).
bool GlHasS3tc();

// What the context can do beyond ES 3.0 core; desktop GL 3.3 has it all.
// Read when the context is made (gl_device.cpp).
struct GlFeatures {
  bool baseVertex = true;   // glDrawElementsBaseVertex
  bool borderClamp = true;  // GL_CLAMP_TO_BORDER and a border colour
  bool readBgra = true;     // glReadPixels of GL_BGRA (ES: GL_BGRA_EXT, UNSIGNED_BYTE)
  bool timer = true;        // GL_TIME_ELAPSED queries (ES: EXT_disjoint_timer_query)
};
const GlFeatures& GlFeature();
// Whether the selected API is OpenGL ES (for the shadow's free functions).
bool GlIsEs();

// The SDL window the context is current on (gl_device.cpp), or null.
SDL_Window* GlBoundWindow();

// ---------------------------------------------------------------- backend

// In the GL backend every handle is the GL object's own name (a target is a
// framebuffer, the window being framebuffer 0; an input is a vertex array).
// A kGpuDepth24S8 texture is a renderbuffer, its handle the name with the
// top bit set (GL numbers renderbuffers apart from textures).

// One class for both GL profiles; `es` says which one the context is.
class GlBackend final : public GpuBackend {
 public:
  explicit GlBackend(bool es) : es(es) {}
  const bool es;

  // gl_device.cpp
  unsigned WindowFlags() override;
  void PrepareWindow() override;
  int BindWindow(SDL_Window* window) override;
  int ForgetWindow(SDL_Window* window) override;
  int HasDevice() override;
  void DrawableSize(SDL_Window* window, int* width, int* height) override;
  void Present(SDL_Window* window, int vsync) override;
  void Shutdown() override;
  const GpuCaps& Caps() override;
  int VideoMemory(uint64_t* totalBytes, uint64_t* freeBytes) override;
  const char* ShaderPrelude(bool fragment) override;

  // gl_texture.cpp
  bool TakesFormat(GpuFormat format) override;
  GpuTexture CreateTexture(const GpuTextureDesc& desc) override;
  void WriteTexture(GpuTexture t, int face, int level, int width, int height, GpuFormat format, const void* data,
                    size_t bytes, int rowPixels) override;
  void SetSampledLevels(GpuTexture t, int levels) override;
  void DestroyTexture(GpuTexture t) override;
  GpuTarget CreateTarget(GpuTexture colour) override;
  void SetTargetDepth(GpuTarget target, GpuTexture depth) override;
  void DestroyTarget(GpuTarget target) override;
  void Clear(GpuTarget target, const GpuRect& rect, unsigned flags, uint32_t argb, float z,
             uint32_t stencil) override;
  void Copy(GpuTarget dst, const GpuRect& d, GpuTarget src, const GpuRect& s) override;
  void ReadPixels(GpuTarget target, const GpuRect& rect, uint32_t* argb) override;

  // gl_overlay.cpp
  void DrawOverlay(const void* rgbaBytes, int width, int height) override;

  // gl_draw.cpp
  GpuBuffer CreateBuffer(GpuBufferKind kind, size_t bytes) override;
  void OrphanBuffer(GpuBuffer b, size_t bytes) override;
  void WriteBuffer(GpuBuffer b, size_t offset, size_t bytes, const void* data, bool unused) override;
  void DestroyBuffer(GpuBuffer b) override;
  GpuInput CreateInput(GpuBuffer vertices, DWORD fvf, const FvfLayout& layout, GpuBuffer indices) override;
  void DestroyInput(GpuInput input) override;
  GpuProgram CreateProgram(const char* vertex, const char* fragment, bool flatColours) override;
  void DestroyProgram(GpuProgram p) override;
  GpuSampler Sampler(const GpuSamplerState& state) override;
  void Draw(const GpuDraw& draw) override;

  // gl_timer.cpp
  GpuQuery BeginTimer() override;
  void EndTimer(GpuQuery q) override;
  int TimerResult(GpuQuery q, int wait, uint64_t* ns) override;
  void DestroyTimer(GpuQuery q) override;
};

}  // namespace svgfx

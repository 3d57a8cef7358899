// The GDI canvas blended over the window's back buffer: one full-rectangle
// draw with a program, texture and vertex array of its own, leaving every
// piece of GL state it touches as it found it (the shadow stays true).
#include <cstdio>
#include <string>

#include "platform/gpu/gl/gl_internal.h"

namespace svgfx {

// Stretches a CPU-side RGBA canvas over the top-left part of framebuffer 0. DrawOverlay first
// makes sure a window is bound, then lets EnsureOverlayProgram build the three GL objects kept
// here on first use. Save reads the current state from GL itself, the draw changes it with plain
// GL calls, and Restore puts it back. Because none of these calls go through the shadow, an early
// exit between Save and Restore would leave the shadow disagreeing with GL and later draws would
// skip calls they need.
static struct {
  GLuint program, vao, texture;
} O;

// The corners come from the vertex number; canvas rows are top row first.
static const char* kVertexBody =
    "out vec2 uv;\n"
    "void main() {\n"
    "  vec2 p = vec2((gl_VertexID & 1) != 0 ? 1.0 : 0.0, (gl_VertexID & 2) != 0 ? 1.0 : 0.0);\n"
    "  uv = vec2(p.x, 1.0 - p.y);\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";
// Colour leaves here with alpha not multiplied in; the blend function in DrawOverlay does that.
static const char* kFragmentBody =
    "in vec2 uv;\n"
    "uniform sampler2D canvas;\n"
    "out vec4 colour;\n"
    "void main() { colour = texture(canvas, uv); }\n";

// A failed compile is only reported: the shader name is returned regardless, and the failure then
// shows up as a link error, which EnsureOverlayProgram handles.
static GLuint Compile(GLenum type, const std::string& src) {
  GLuint s = glCreateShader(type);
  const char* text = src.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) fprintf(stderr, "GDI overlay shader failed to compile\n");
  return s;
}

// A non-zero O.program means that the vertex array and the texture exist too, as they are made
// only after a successful link.
static bool EnsureOverlayProgram(GpuBackend& gpu) {
  if (O.program) return true;
  GLuint vs = Compile(GL_VERTEX_SHADER, std::string(gpu.ShaderPrelude(false)) + kVertexBody);
  GLuint fs = Compile(GL_FRAGMENT_SHADER, std::string(gpu.ShaderPrelude(true)) + kFragmentBody);
  O.program = glCreateProgram();
  glAttachShader(O.program, vs);
  glAttachShader(O.program, fs);
  glLinkProgram(O.program);
  // Shaders still attached are only marked for deletion; GL frees them together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(O.program, GL_LINK_STATUS, &ok);
  if (!ok) {
    fprintf(stderr, "GDI overlay program failed to link\n");
    glDeleteProgram(O.program);
    // Back to zero, so the next overlay tries the build again instead of drawing with a deleted
    // program.
    O.program = 0;
    return false;
  }
  // This vertex array stays empty, since the corners come from gl_VertexID, but a core profile
  // refuses to draw with none bound.
  glGenVertexArrays(1, &O.vao);
  glGenTextures(1, &O.texture);
  return true;
}

// The GL state the overlay changes, to put back afterwards.
struct SavedState {
  // Names and enums are held as GLint because glGetIntegerv writes that type; Restore casts them
  // back.
  GLint program, vao, active, tex, sampler, drawFb, readFb, viewport[4], unpackBuf, align, rowLen;
  GLint srcRgb, dstRgb, srcA, dstA, eqRgb, eqA;
  GLboolean blend, depth, stencil, cull, scissor, mask[4];
};

// Leaves texture unit 0 active (the binding saved is unit 0's).
static void Save(SavedState* s) {
  glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vao);
  // Must be read before the switch to unit 0, or the caller's active unit would be lost. The
  // texture and sampler queries below answer for the active unit.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->tex);
  glGetIntegerv(GL_SAMPLER_BINDING, &s->sampler);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s->drawFb);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s->readFb);
  glGetIntegerv(GL_VIEWPORT, s->viewport);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s->unpackBuf);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &s->align);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s->rowLen);
  glGetIntegerv(GL_BLEND_SRC_RGB, &s->srcRgb);
  glGetIntegerv(GL_BLEND_DST_RGB, &s->dstRgb);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &s->srcA);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &s->dstA);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &s->eqRgb);
  glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s->eqA);
  glGetBooleanv(GL_COLOR_WRITEMASK, s->mask);
  s->blend = glIsEnabled(GL_BLEND), s->depth = glIsEnabled(GL_DEPTH_TEST);
  s->stencil = glIsEnabled(GL_STENCIL_TEST), s->cull = glIsEnabled(GL_CULL_FACE);
  s->scissor = glIsEnabled(GL_SCISSOR_TEST);
}

static void Restore(const SavedState& s) {
  glUseProgram((GLuint)s.program);
  glBindVertexArray((GLuint)s.vao);
  // Relies on unit 0 still being active from Save, so it has to come before the saved unit is made
  // active again.
  glBindTexture(GL_TEXTURE_2D, (GLuint)s.tex);
  glBindSampler(0, (GLuint)s.sampler);
  glActiveTexture((GLenum)s.active);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)s.drawFb);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)s.readFb);
  glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)s.unpackBuf);
  glPixelStorei(GL_UNPACK_ALIGNMENT, s.align);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, s.rowLen);
  glBlendFuncSeparate((GLenum)s.srcRgb, (GLenum)s.dstRgb, (GLenum)s.srcA, (GLenum)s.dstA);
  glBlendEquationSeparate((GLenum)s.eqRgb, (GLenum)s.eqA);
  glColorMask(s.mask[0], s.mask[1], s.mask[2], s.mask[3]);
  auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
  set(GL_BLEND, s.blend), set(GL_DEPTH_TEST, s.depth), set(GL_STENCIL_TEST, s.stencil), set(GL_CULL_FACE, s.cull);
  set(GL_SCISSOR_TEST, s.scissor);
}

// Expects width * height * 4 bytes, tightly packed.
void GlBackend::DrawOverlay(const void* rgbaBytes, int width, int height) {
  SDL_Window* window = GlBoundWindow();
  if (!window || !EnsureOverlayProgram(*this)) return;
  SavedState saved;
  Save(&saved);
  int fw = 0, fh = 0;
  DrawableSize(window, &fw, &fh);
  // GL's rows go bottom up: the top-left corner starts fh - height rows up.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // With a 600-row window and a 480-row canvas, y is 120, so the canvas covers GL rows 120 to 599,
  // the upper part of the window.
  glViewport(0, fh - height, width, height);
  // With an unpack buffer bound, GL would take rgbaBytes as an offset into that buffer.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, O.texture);
  // A bound sampler object would override the texture's own filters set below.
  glBindSampler(0, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgbaBytes);
  // The scissor test is normally on and would clip the canvas to the last draw's box. With the
  // depth test off GL writes no depth either, so the depth mask needs no saving.
  glDisable(GL_DEPTH_TEST), glDisable(GL_STENCIL_TEST), glDisable(GL_CULL_FACE), glDisable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // Canvas alpha 0 keeps the window's colour, 255 replaces it, and 128 mixes about half of each.
  // The alpha stored is the canvas's own.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(O.program);
  // Sets the currently used program, so it must follow glUseProgram; 0 is the texture unit.
  glUniform1i(glGetUniformLocation(O.program, "canvas"), 0);
  glBindVertexArray(O.vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  Restore(saved);
}
}  // namespace svgfx

// GL state shadow of the graphics objects: every state change goes through
// here and is skipped when GL already has the value, so that unchanged draws
// make no GL state call.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gfx_internal.h"
#include "platform/gpu/gl/gl_internal.h"
#include "platform/window_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- state

static GLShadow g_shadow;
SvGfxCounters g_gfxCounters;
// Set by ResetGlState, so it reads false until a GL context has been set up.
static bool g_es;  // the context is OpenGL ES

GLShadow& Shadow() { return g_shadow; }
bool GlIsEs() { return g_es; }

// Called just before a counted GL call. Changes of the array buffer, copy-write buffer, read
// framebuffer and active unit are made without it.
static void Count() { g_gfxCounters.glStateCalls++; }

// ---------------------------------------------------------------- context

// Puts GL into the state the shadow starts from. ES has no polygon mode
// (always filled) and takes flat colours from the last vertex: the draws
// make up for that (gl_draw.cpp).
static void ResetGlState() {
  // The defaults in GLShadow and the calls below must agree. If a default changes in one place
  // only, the first setter asked for that value skips its call and GL keeps the other one.
  g_shadow = GLShadow();
  g_es = Gpu_Api() == kGpuGles;
  glDisable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glDisable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 0, ~0u);
  glStencilMask(~0u);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glDisable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  if (!g_es) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  // Left on for good and not shadowed: clears and blits are limited through the scissor box alone,
  // so a full-size one needs a full-size box.
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_DITHER);
  if (!g_es) glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Rows are taken as packed. Three 16-bit texels make a 6-byte row, which GL's default alignment
  // of 4 would read as 8 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glUseProgram(0);
  glBindVertexArray(0);
  // GL_FRAMEBUFFER binds both the draw and the read side, matching the two zeros in the shadow.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glViewport(0, 0, 0, 0);
  glScissor(0, 0, 0, 0);
  if (g_es)
    glDepthRangef(0, 1);  // ES has only the float forms
  else
    glDepthRange(0, 1);
  g_shadow.valid = true;
}

// Returns 1 once a context is there. Only success is remembered, so a failed call is tried again
// next time, and the state reset runs once, before any shadowed setter may be relied on.
int EnsureContext() {
  static bool ready = false;
  if (ready) return 1;
  if (!Platform_MakeGLCurrentAnywhere()) {
    fprintf(stderr, "DirectDraw: no %s context\n", Gpu_Api() == kGpuGles ? "OpenGL ES 3.0" : "OpenGL 3.3");
    return 0;
  }
  if (Gpu_Api() == kGpuGl || Gpu_Api() == kGpuGles) ResetGlState();  // the GL shadow; the others keep none
  ready = true;
  return 1;
}

bool GlHasS3tc() { return Gpu().Caps().dxt; }

// ---------------------------------------------------------------- shadowed calls

void GlUseProgram(GLuint p) {
  if (g_shadow.program == p) return;
  g_shadow.program = p;
  Count();
  glUseProgram(p);
}

void GlBindVao(GLuint v) {
  if (g_shadow.vao == v) return;
  g_shadow.vao = v;
  Count();
  glBindVertexArray(v);
}

void GlBindArrayBuffer(GLuint b) {
  if (g_shadow.arrayBuffer == b) return;
  g_shadow.arrayBuffer = b;
  glBindBuffer(GL_ARRAY_BUFFER, b);
}

// Touches the draw side only; the read side has its own slot, so a copy can have two different
// framebuffers bound.
void GlBindDrawFbo(GLuint f) {
  if (g_shadow.drawFbo == f) return;
  g_shadow.drawFbo = f;
  Count();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f);
}

void GlBindReadFbo(GLuint f) {
  if (g_shadow.readFbo == f) return;
  g_shadow.readFbo = f;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, f);
}

void GlViewport(GLint x, GLint y, GLint w, GLint h) {
  GLint* v = g_shadow.viewport;
  if (v[0] == x && v[1] == y && v[2] == w && v[3] == h) return;
  v[0] = x, v[1] = y, v[2] = w, v[3] = h;
  Count();
  glViewport(x, y, w, h);
}

void GlScissor(GLint x, GLint y, GLint w, GLint h) {
  GLint* v = g_shadow.scissor;
  if (v[0] == x && v[1] == y && v[2] == w && v[3] == h) return;
  v[0] = x, v[1] = y, v[2] = w, v[3] = h;
  Count();
  glScissor(x, y, w, h);
}

// The shadow keeps the doubles as passed, even where ES rounds them to float, so repeating the
// same range still compares equal.
void GlDepthRange(double n, double f) {
  if (g_shadow.depthRange[0] == n && g_shadow.depthRange[1] == f) return;
  g_shadow.depthRange[0] = n, g_shadow.depthRange[1] = f;
  Count();
  if (g_es)
    glDepthRangef((GLfloat)n, (GLfloat)f);
  else
    glDepthRange(n, f);
}

void GlBlend(bool on, GLenum src, GLenum dst) {
  if (g_shadow.blend != on) {
    g_shadow.blend = on;
    Count();
    if (on)
      glEnable(GL_BLEND);
    else
      glDisable(GL_BLEND);
  }
  // Factors have no effect while blending is off, so they are neither sent nor recorded then. The
  // shadow keeps what GL really has, and the next enabled call compares against that.
  if (on && (g_shadow.blendSrc != src || g_shadow.blendDst != dst)) {
    g_shadow.blendSrc = src, g_shadow.blendDst = dst;
    Count();
    glBlendFunc(src, dst);
  }
}

void GlDepth(bool test, GLboolean mask, GLenum func) {
  if (g_shadow.depthTest != test) {
    g_shadow.depthTest = test;
    Count();
    if (test)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
  }
  // Applied even with the test off, because glClear obeys the depth mask; Clear relies on this to
  // turn depth writes on.
  if (g_shadow.depthMask != mask) {
    g_shadow.depthMask = mask;
    Count();
    glDepthMask(mask);
  }
  if (test && g_shadow.depthFunc != func) {
    g_shadow.depthFunc = func;
    Count();
    glDepthFunc(func);
  }
}

void GlStencil(bool test, GLenum func, GLint ref, GLuint mask, GLuint writeMask, GLenum fail,
               GLenum zfail, GLenum pass) {
  GLShadow& s = g_shadow;
  if (s.stencilTest != test) {
    s.stencilTest = test;
    Count();
    if (test)
      glEnable(GL_STENCIL_TEST);
    else
      glDisable(GL_STENCIL_TEST);
  }
  // Comes before the early return since glClear obeys the write mask whether or not the test is
  // on. The function and operations matter only to the test and wait until it is enabled.
  if (s.stencilWriteMask != writeMask) {
    s.stencilWriteMask = writeMask;
    Count();
    glStencilMask(writeMask);
  }
  if (!test) return;
  if (s.stencilFunc != func || s.stencilRef != ref || s.stencilMask != mask) {
    s.stencilFunc = func, s.stencilRef = ref, s.stencilMask = mask;
    Count();
    glStencilFunc(func, ref, mask);
  }
  if (s.stencilFail != fail || s.stencilZFail != zfail || s.stencilPass != pass) {
    s.stencilFail = fail, s.stencilZFail = zfail, s.stencilPass = pass;
    Count();
    glStencilOp(fail, zfail, pass);
  }
}

void GlCull(bool on, GLenum face) {
  if (g_shadow.cull != on) {
    g_shadow.cull = on;
    Count();
    if (on)
      glEnable(GL_CULL_FACE);
    else
      glDisable(GL_CULL_FACE);
  }
  // As with blending, the face is left alone while culling is off.
  if (on && g_shadow.cullFace != face) {
    g_shadow.cullFace = face;
    Count();
    glCullFace(face);
  }
}

// ES draws every polygon filled.
void GlPolygonMode(GLenum mode) {
  // ES leaves before the shadow is touched, which therefore stays at GL_FILL.
  if (g_es || g_shadow.polygonMode == mode) return;
  g_shadow.polygonMode = mode;
  Count();
  glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GlBindTexture(GLuint unit, GLenum target, GLuint tex) {
  // GL keeps a separate binding per target on each unit, hence two tables. Valid units are 0 to 8,
  // the last being kUploadUnit.
  GLuint* slot = target == GL_TEXTURE_CUBE_MAP ? &g_shadow.texCube[unit] : &g_shadow.tex2D[unit];
  if (*slot == tex) return;
  *slot = tex;
  if (g_shadow.activeUnit != unit) {
    g_shadow.activeUnit = unit;
    glActiveTexture(GL_TEXTURE0 + unit);
  }
  Count();
  glBindTexture(target, tex);
}

// Units run from 0 to 7 here; the upload unit has no sampler slot.
void GlBindSampler(GLuint unit, GLuint sampler) {
  if (g_shadow.sampler[unit] == sampler) return;
  g_shadow.sampler[unit] = sampler;
  Count();
  glBindSampler(unit, sampler);
}

// GL may hand out a deleted name again: if texture 5 is deleted and a new one is also called 5, a
// slot still holding 5 would make GlBindTexture skip the bind. ~0u stands for an unknown binding,
// so the next bind goes through.
void GlForgetTexture(GLuint tex) {
  for (int i = 0; i < 9; i++) {
    if (g_shadow.tex2D[i] == tex) g_shadow.tex2D[i] = ~0u;
    if (g_shadow.texCube[i] == tex) g_shadow.texCube[i] = ~0u;
  }
}

void GlForgetFbo(GLuint fbo) {
  if (g_shadow.drawFbo == fbo) g_shadow.drawFbo = ~0u;
  if (g_shadow.readFbo == fbo) g_shadow.readFbo = ~0u;
}

// ---------------------------------------------------------------- buffers

static void BindCopyWrite(GLuint b) {
  if (g_shadow.copyWriteBuffer == b) return;
  g_shadow.copyWriteBuffer = b;
  glBindBuffer(GL_COPY_WRITE_BUFFER, b);
}

void GlDeleteBuffer(GLuint buffer) {
  // Zero is no buffer, so there is nothing to delete or forget.
  if (!buffer) return;
  if (g_shadow.arrayBuffer == buffer) g_shadow.arrayBuffer = ~0u;
  if (g_shadow.copyWriteBuffer == buffer) g_shadow.copyWriteBuffer = ~0u;
  glDeleteBuffers(1, &buffer);
}

// The new storage has undefined contents until it is written.
void GlOrphanBuffer(GLuint buffer, size_t bytes, GLenum usage) {
  BindCopyWrite(buffer);
  glBufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)bytes, nullptr, usage);
}

void GlWriteBuffer(GLuint buffer, size_t offset, size_t bytes, const void* data, bool unused) {
  // Mapping a range of zero bytes is a GL error, so empty writes stop here, uncounted.
  if (!bytes) return;
  BindCopyWrite(buffer);
  g_gfxCounters.bufferWrites++;
  g_gfxCounters.bufferBytes += bytes;
  // A plain write makes a software driver finish every queued draw that
  // reads the buffer; an unsynchronised mapping goes straight in.
  if (unused) {
    // Unsynchronised means GL does not wait, so a wrong `unused` lets a queued draw read the new
    // bytes. Invalidating drops the range's old contents, which is fine as all of it is
    // overwritten.
    void* p = glMapBufferRange(GL_COPY_WRITE_BUFFER, (GLintptr)offset, (GLsizeiptr)bytes,
                               GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (p) {
      memcpy(p, data, bytes);
      // A false result means the mapped contents were lost; that case, like a failed mapping,
      // falls through to the plain write below.
      if (glUnmapBuffer(GL_COPY_WRITE_BUFFER)) return;
    }
  }
  glBufferSubData(GL_COPY_WRITE_BUFFER, (GLintptr)offset, (GLsizeiptr)bytes, data);
}

}  // namespace svgfx

// ---------------------------------------------------------------- public counters

const SvGfxCounters* SvGfxGetCounters() { return &svgfx::Counters(); }
// Sets the counters back to their initial values but carries liveObjects over: with 12 live
// objects and 300 state calls, 12 stays and the calls start afresh.
void SvGfxResetCounters() {
  long long live = svgfx::Counters().liveObjects;
  svgfx::Counters() = SvGfxCounters();
  svgfx::Counters().liveObjects = live;
}

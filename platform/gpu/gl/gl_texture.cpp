// GL textures, depth buffers and render targets: creation, uploads,
// clears, copies and read-back.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gpu/gl/gl_internal.h"
#include "platform/gpu/gles/gles_formats.h"

namespace svgfx {

// ---------------------------------------------------------------- formats

// How GL takes texels of a format: internal format, and the format and type
// of the bytes (0 for compressed blocks), with the swizzle that gives the
// sampled channels. Upload formats are chosen here only; ES takes its rows
// from GlesUploadFormat (UploadFormat below).
struct GlFormat {
  GLint internal;
  GLenum format, type;
  GLint swizzle[4];
};

static const GlFormat kGlFormats[kGpuFormatCount] = {
    {0, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},                                                   // none
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},             // bgra8
    {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}},                  // rgb565
    {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},        // bgr5a1
    {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},          // bgra4
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}},                                // l8
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_GREEN}},                              // l8a8
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},                    // dxt1
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},                    // dxt3
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},                    // dxt5
    {GL_DEPTH24_STENCIL8, 0, 0, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}},                                 // depth24s8
};
static_assert(sizeof(kGlFormats) / sizeof(kGlFormats[0]) == kGpuFormatCount, "one entry per format");

static bool IsCompressed(GpuFormat f) { return f == kGpuDxt1 || f == kGpuDxt3 || f == kGpuDxt5; }

// The upload of a format in either profile: desktop rows as they are, ES
// rows from its own table (swizzle and texel conversion included).
static int UploadFormat(bool es, GpuFormat format, bool opaque, GlesUpload* up) {
  if (format == kGpuFormatNone || format >= kGpuFormatCount) return 0;
  if (es) {
    GlesCaps caps;
    caps.s3tc = GlHasS3tc();
    return GlesUploadFormat(format, opaque, caps, up);
  }
  const GlFormat& f = kGlFormats[format];
  *up = {(GLenum)f.internal, f.format, f.type, {f.swizzle[0], f.swizzle[1], f.swizzle[2], opaque ? GL_ONE : f.swizzle[3]},
         kGlesAsIs, IsCompressed(format)};
  if (up->compressed && !GlHasS3tc()) return 0;
  return 1;
}

// ---------------------------------------------------------------- records

// What the backend remembers of a texture, by GL name: its target and
// whether its storage is fixed (a render target's, written with sub-images).
struct GlTextureInfo {
  GLenum kind = GL_TEXTURE_2D;
  bool renderTarget = false;
};

static struct {
  std::vector<GlTextureInfo> textures;  // by texture name
  std::vector<uint8_t> converted;       // texels ES takes only converted (grows, never shrinks)
} T;

// Depth buffers are renderbuffers: their handles carry this bit, as GL
// names renderbuffers apart from textures.
const GpuTexture kRenderbufferBit = 0x80000000u;

void GlNoteTexture(GLuint tex, GLenum target) {
  if (tex >= T.textures.size()) T.textures.resize(tex + 64);
  T.textures[tex].kind = target;
}

GLenum GlTextureKind(GLuint tex) { return tex < T.textures.size() ? T.textures[tex].kind : GL_TEXTURE_2D; }

static GlTextureInfo& Info(GLuint tex) {
  if (tex >= T.textures.size()) T.textures.resize(tex + 64);
  return T.textures[tex];
}

// Size of the window's back buffer (rows of the window count from the bottom).
static void WindowSize(int* w, int* h) {
  *w = *h = 0;
  SDL_Window* win = SDL_GL_GetCurrentWindow();
  if (win) SDL_GL_GetDrawableSize(win, w, h);
}

static int WindowHeight() {
  int w, h;
  WindowSize(&w, &h);
  return h;
}

// ---------------------------------------------------------------- textures

bool GlBackend::TakesFormat(GpuFormat format) {
  GlesUpload up;
  return UploadFormat(es, format, false, &up) != 0;
}

GpuTexture GlBackend::CreateTexture(const GpuTextureDesc& desc) {
  if (desc.format == kGpuDepth24S8) {
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, desc.width, desc.height);
    return rb | kRenderbufferBit;
  }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  GLenum kind = desc.cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  GlTextureInfo& info = Info(tex);
  info.kind = kind;
  info.renderTarget = desc.renderTarget;
  GlBindTexture(kUploadUnit, kind, tex);
  if (desc.renderTarget) {
    glTexParameteri(kind, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(kind, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(kind, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GlesUpload up;
    UploadFormat(es, kGpuBgra8, false, &up);
    glTexImage2D(kind, 0, (GLint)up.internalFormat, desc.width, desc.height, 0, up.format, up.type, nullptr);
    return tex;
  }
  GlesUpload up;
  if (!UploadFormat(es, desc.format, desc.opaque, &up)) return tex;
  if (es) {  // no vector form on ES
    static const GLenum kChannel[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B,
                                       GL_TEXTURE_SWIZZLE_A};
    for (int c = 0; c < 4; c++) glTexParameteri(kind, kChannel[c], up.swizzle[c]);
  } else {
    glTexParameteriv(kind, GL_TEXTURE_SWIZZLE_RGBA, up.swizzle);
  }
  return tex;
}

// Texels ES takes only converted, packed row after row into the backend's
// buffer (rows of `rowPixels` texels in, when non-zero).
static const void* Converted(GlesConversion convert, int width, int height, const void* data, int rowPixels) {
  size_t texel = convert == kGlesArgbToRgba ? 4 : 2;
  size_t row = (size_t)width * texel, stride = (rowPixels ? (size_t)rowPixels : (size_t)width) * texel;
  if (T.converted.size() < row * (size_t)height) T.converted.resize(row * (size_t)height);
  uint8_t* out = T.converted.data();
  for (int y = 0; y < height; y++) memcpy(out + y * row, (const uint8_t*)data + y * stride, row);
  size_t n = (size_t)width * (size_t)height;
  if (convert == kGlesArgbToRgba)
    GlesArgbToRgba((uint32_t*)out, n);
  else
    GlesArgb1555ToRgba5551((uint16_t*)out, n);
  return out;
}

void GlBackend::WriteTexture(GpuTexture t, int face, int level, int width, int height, GpuFormat format,
                             const void* data, size_t bytes, int rowPixels) {
  if (!t || (t & kRenderbufferBit)) return;
  const GlTextureInfo& info = Info(t);
  GlBindTexture(kUploadUnit, info.kind, t);
  GLenum target = info.kind == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + (GLenum)face : info.kind;
  GlesUpload f;
  if (!UploadFormat(es, format, false, &f)) return;
  if (f.compressed) {
    glCompressedTexImage2D(target, level, f.internalFormat, width, height, 0, (GLsizei)bytes, data);
    return;
  }
  if (f.convert != kGlesAsIs && data) {
    data = Converted(f.convert, width, height, data, rowPixels);
    rowPixels = 0;  // the converted rows are packed
  }
  if (rowPixels) glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
  if (info.renderTarget)
    glTexSubImage2D(target, level, 0, 0, width, height, f.format, f.type, data);
  else
    glTexImage2D(target, level, (GLint)f.internalFormat, width, height, 0, f.format, f.type, data);
  if (rowPixels) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void GlBackend::SetSampledLevels(GpuTexture t, int levels) {
  if (!t || (t & kRenderbufferBit)) return;
  GLenum kind = Info(t).kind;
  GlBindTexture(kUploadUnit, kind, t);
  glTexParameteri(kind, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(kind, GL_TEXTURE_MAX_LEVEL, std::max(0, levels - 1));
}

void GlBackend::DestroyTexture(GpuTexture t) {
  if (!t) return;
  if (t & kRenderbufferBit) {
    GLuint rb = t & ~kRenderbufferBit;
    glDeleteRenderbuffers(1, &rb);
    return;
  }
  GLuint tex = t;
  GlForgetTexture(tex);
  glDeleteTextures(1, &tex);
  if (tex < T.textures.size()) T.textures[tex] = GlTextureInfo();
}

// ---------------------------------------------------------------- targets

GpuTarget GlBackend::CreateTarget(GpuTexture colour) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  GlBindDrawFbo(fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
  return fbo;
}

void GlBackend::SetTargetDepth(GpuTarget target, GpuTexture depth) {
  if (target == kGpuWindow) return;
  GlBindDrawFbo(target);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            depth & ~kRenderbufferBit);
}

void GlBackend::DestroyTarget(GpuTarget target) {
  if (target == kGpuWindow) return;
  GLuint fbo = target;
  GlForgetFbo(fbo);
  glDeleteFramebuffers(1, &fbo);
}

// The scissor of a rectangle of a target (the window's rows flipped).
static void ScissorTo(GpuTarget target, const GpuRect& r) {
  int y = target == kGpuWindow ? WindowHeight() - r.y - r.height : r.y;
  GlScissor(r.x, y, r.width, r.height);
}

void GlBackend::Clear(GpuTarget target, const GpuRect& rect, unsigned flags, uint32_t argb, float z,
                      uint32_t stencil) {
  GLbitfield bits = 0;
  if (flags & kGpuClearColour) {
    bits |= GL_COLOR_BUFFER_BIT;
    glClearColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                 (argb >> 24) / 255.0f);
  }
  GLShadow& s = Shadow();
  if (flags & kGpuClearDepth) {
    bits |= GL_DEPTH_BUFFER_BIT;
    if (es)
      glClearDepthf(z);
    else
      glClearDepth(z);
    GlDepth(s.depthTest, GL_TRUE, s.depthFunc);  // depth writes on, or GL clears nothing
  }
  if (flags & kGpuClearStencil) {
    bits |= GL_STENCIL_BUFFER_BIT;
    glClearStencil((GLint)stencil);
    GlStencil(s.stencilTest, s.stencilFunc, s.stencilRef, s.stencilMask, 0xFF, s.stencilFail, s.stencilZFail,
              s.stencilPass);
  }
  if (!bits || rect.width <= 0 || rect.height <= 0) return;
  GlBindDrawFbo(target);
  ScissorTo(target, rect);
  glClear(bits);
}

void GlBackend::Copy(GpuTarget dst, const GpuRect& d, GpuTarget src, const GpuRect& s) {
  GlBindReadFbo(src);
  GlBindDrawFbo(dst);
  int y0 = d.y, y1 = d.y + d.height;
  if (dst == kGpuWindow) {
    // Surfaces keep their top row first; the window's first row is its bottom.
    int ww, wh;
    WindowSize(&ww, &wh);
    y0 = wh - d.y, y1 = wh - d.y - d.height;
    GlScissor(0, 0, ww, wh);
  } else {
    GlScissor(d.x, d.y, d.width, d.height);
  }
  bool same = s.width == d.width && s.height == d.height;
  glBlitFramebuffer(s.x, s.y, s.x + s.width, s.y + s.height, d.x, y0, d.x + d.width, y1, GL_COLOR_BUFFER_BIT,
                    same ? GL_NEAREST : GL_LINEAR);
}

void GlBackend::ReadPixels(GpuTarget target, const GpuRect& rect, uint32_t* argb) {
  GlBindReadFbo(target);
  int y = target == kGpuWindow ? WindowHeight() - rect.y - rect.height : rect.y;
  if (!es) {
    glReadPixels(rect.x, y, rect.width, rect.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb);
  } else if (GlFeature().readBgra) {
    glReadPixels(rect.x, y, rect.width, rect.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, argb);  // A8R8G8B8 bytes
  } else {
    glReadPixels(rect.x, y, rect.width, rect.height, GL_RGBA, GL_UNSIGNED_BYTE, argb);
    GlesRgbaToArgb(argb, (size_t)rect.width * (size_t)rect.height);
  }
  if (target != kGpuWindow) return;
  for (int top = 0, bottom = rect.height - 1; top < bottom; top++, bottom--)
    std::swap_ranges(argb + (size_t)top * rect.width, argb + (size_t)(top + 1) * rect.width,
                     argb + (size_t)bottom * rect.width);
}

}  // namespace svgfx

// OpenGL ES 3.0 upload formats, texel conversions and the context.
#include "platform/gpu/gles/gles_formats.h"

#include <SDL.h>

namespace svgfx {

GlesCaps GlesCapsFrom(bool (*has)(const char* extension)) {
  GlesCaps c;
  // Some drivers list the DXT1 and the DXT3/DXT5 halves separately.
  c.s3tc = has("GL_EXT_texture_compression_s3tc") ||
           (has("GL_EXT_texture_compression_dxt1") && has("GL_ANGLE_texture_compression_dxt3") &&
            has("GL_ANGLE_texture_compression_dxt5"));
  return c;
}

// Stored channels as ES unpacks the bytes, per GpuFormat: the swizzle that
// gives the A8R8G8B8 meaning back (alpha replaced by ONE when opaque).
struct GlesFormatRow {
  GpuFormat format;
  GLenum internalFormat, format_, type;
  GLint r, g, b, a;
  GlesConversion convert;
  bool compressed;
};

// A4R4G4B4 read as RGBA4 puts A in R, R in G, G in B and B in A: a
// swizzle alone gives the channels back. A1R5G5B5 has no such twin.
static const GlesFormatRow kGlesFormats[] = {
    {kGpuFormatNone, 0, 0, 0, 0, 0, 0, 0, kGlesAsIs, false},
    {kGpuBgra8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, kGlesArgbToRgba, false},
    {kGpuRgb565, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RED, GL_GREEN, GL_BLUE, GL_ONE, kGlesAsIs, false},
    {kGpuBgr5a1, GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA,
     kGlesArgb1555ToRgba5551, false},
    {kGpuBgra4, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, GL_GREEN, GL_BLUE, GL_ALPHA, GL_RED, kGlesAsIs, false},
    {kGpuL8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_RED, GL_RED, GL_RED, GL_ONE, kGlesAsIs, false},
    {kGpuL8A8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_RED, GL_RED, GL_RED, GL_GREEN, kGlesAsIs, false},
    {kGpuDxt1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, kGlesAsIs, true},
    {kGpuDxt3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, kGlesAsIs, true},
    {kGpuDxt5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, kGlesAsIs, true},
    {kGpuDepth24S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_RED, GL_GREEN, GL_BLUE,
     GL_ALPHA, kGlesAsIs, false},
};
static_assert(sizeof(kGlesFormats) / sizeof(kGlesFormats[0]) == kGpuFormatCount, "one row per format");

int GlesUploadFormat(GpuFormat format, bool opaque, const GlesCaps& caps, GlesUpload* out) {
  if (format == kGpuFormatNone || format >= kGpuFormatCount) return 0;
  const GlesFormatRow& row = kGlesFormats[format];
  if (row.compressed && !caps.s3tc) return 0;
  *out = {row.internalFormat, row.format_, row.type, {row.r, row.g, row.b, opaque ? GL_ONE : row.a},
          row.convert, row.compressed};
  return 1;
}

void GlesArgb1555ToRgba5551(uint16_t* texels, size_t n) {
  for (size_t i = 0; i < n; i++) texels[i] = (uint16_t)((texels[i] << 1) | (texels[i] >> 15));
}

void GlesArgbToRgba(uint32_t* texels, size_t n) {
  for (size_t i = 0; i < n; i++) {
    uint32_t v = texels[i];
    texels[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
  }
}

// The same byte swap: R, G, B, A bytes are the little-endian word ABGR.
void GlesRgbaToArgb(uint32_t* pixels, size_t n) { GlesArgbToRgba(pixels, n); }

void GlesPrepareWindow() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
}

}  // namespace svgfx

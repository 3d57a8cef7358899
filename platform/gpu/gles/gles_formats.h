// Internal to the GL backend: what OpenGL ES 3.0 needs that desktop GL does
// not, as pure functions the backend calls where ES differs: the upload
// format of each GpuFormat, the texel conversions ES needs, read-back into
// A8R8G8B8, and the context it asks SDL for.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>

#include "platform/gpu/gpu.h"

namespace svgfx {

// Driver facts the ES upload choices depend on.
struct GlesCaps {
  bool s3tc = false;  // DXT1, DXT3 and DXT5 blocks upload as they are
};
// From the context's extension list (one name per call of `has`).
GlesCaps GlesCapsFrom(bool (*has)(const char* extension));

// How a GpuFormat goes up on ES. ES has no BGRA or reversed packed types
// in core, so the texel bytes go up in memory order as RGBA (or the
// nearest packed type) and the swizzle puts the channels right; where no
// swizzle can (A1R5G5B5), `convert` names the conversion done at upload.
enum GlesConversion : uint8_t {
  kGlesAsIs,
  kGlesArgb1555ToRgba5551,  // 16-bit: alpha moves from the top bit to the bottom
  kGlesArgbToRgba,          // 32-bit: B and R bytes swap
};
struct GlesUpload {
  GLenum internalFormat, format, type;
  GLint swizzle[4];        // sampled R, G, B, A from the stored channels (set one by one on ES)
  GlesConversion convert;
  bool compressed;
};
// 0 when ES cannot take the format (the device converts it to kGpuBgra8).
// `opaque` samples alpha as 1. 32-bit texels are stored as true RGBA8 (a
// swap of two bytes at upload), because drawing and copies between targets
// write RGBA: a swizzled texture would take them with red and blue crossed.
int GlesUploadFormat(GpuFormat format, bool opaque, const GlesCaps& caps, GlesUpload* out);

// In-place conversions of texel rows (n texels), into a buffer the backend
// keeps (it grows, so uploads allocate nothing once warm).
void GlesArgb1555ToRgba5551(uint16_t* texels, size_t n);
void GlesArgbToRgba(uint32_t* texels, size_t n);
// R, G, B, A bytes (glReadPixels with GL_RGBA, GL_UNSIGNED_BYTE, which every
// ES colour buffer of 8-bit channels reads) into A8R8G8B8, in place.
void GlesRgbaToArgb(uint32_t* pixels, size_t n);

// The SDL profile and version of an OpenGL ES 3.0 context (before
// SDL_CreateWindow); the buffer sizes are those of desktop GL.
void GlesPrepareWindow();

}  // namespace svgfx

// The OpenGL ES upload table against a model of how ES unpacks texels and
// applies a swizzle: every format that ES takes must sample the same
// channels as its A8R8G8B8 meaning, after the conversion the table names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gpu/gles/gles_formats.h"

using namespace svgfx;

namespace {

// Channels as fractions of their maximum, R, G, B, A.
struct Texel {
  double c[4];
};

// The meaning of one texel of a GpuFormat (little-endian words).
Texel Meaning(GpuFormat f, uint32_t v, bool opaque) {
  auto bits = [&](int shift, int width) { return ((v >> shift) & ((1u << width) - 1)) / double((1u << width) - 1); };
  Texel t{};
  switch (f) {
    case kGpuBgra8: t = {{bits(16, 8), bits(8, 8), bits(0, 8), bits(24, 8)}}; break;
    case kGpuRgb565: t = {{bits(11, 5), bits(5, 6), bits(0, 5), 1}}; break;
    case kGpuBgr5a1: t = {{bits(10, 5), bits(5, 5), bits(0, 5), bits(15, 1)}}; break;
    case kGpuBgra4: t = {{bits(8, 4), bits(4, 4), bits(0, 4), bits(12, 4)}}; break;
    case kGpuL8: t = {{bits(0, 8), bits(0, 8), bits(0, 8), 1}}; break;
    case kGpuL8A8: t = {{bits(0, 8), bits(0, 8), bits(0, 8), bits(8, 8)}}; break;
    default: break;
  }
  if (opaque) t.c[3] = 1;
  return t;
}

// What ES stores for the bytes of one texel given as format and type, as
// R, G, B, A (0 and 1 for channels the format lacks).
Texel Unpack(GLenum format, GLenum type, const uint8_t* bytes) {
  uint16_t w;
  memcpy(&w, bytes, 2);
  auto bits = [&](int shift, int width) { return ((w >> shift) & ((1u << width) - 1)) / double((1u << width) - 1); };
  auto byte = [&](int i) { return bytes[i] / 255.0; };
  if (type == GL_UNSIGNED_BYTE && format == GL_RGBA) return {{byte(0), byte(1), byte(2), byte(3)}};
  if (type == GL_UNSIGNED_BYTE && format == GL_RG) return {{byte(0), byte(1), 0, 1}};
  if (type == GL_UNSIGNED_BYTE && format == GL_RED) return {{byte(0), 0, 0, 1}};
  if (type == GL_UNSIGNED_SHORT_5_6_5) return {{bits(11, 5), bits(5, 6), bits(0, 5), 1}};
  if (type == GL_UNSIGNED_SHORT_5_5_5_1) return {{bits(11, 5), bits(6, 5), bits(1, 5), bits(0, 1)}};
  if (type == GL_UNSIGNED_SHORT_4_4_4_4) return {{bits(12, 4), bits(8, 4), bits(4, 4), bits(0, 4)}};
  ADD_FAILURE() << "no ES unpacking of format 0x" << std::hex << format << " type 0x" << type;
  return {};
}

double Swizzled(const Texel& stored, GLint source) {
  switch (source) {
    case GL_RED: return stored.c[0];
    case GL_GREEN: return stored.c[1];
    case GL_BLUE: return stored.c[2];
    case GL_ALPHA: return stored.c[3];
    case GL_ONE: return 1;
    case GL_ZERO: return 0;
    default: ADD_FAILURE() << "bad swizzle source"; return -1;
  }
}

TEST(GlesFormats, EveryTakenFormatSamplesItsMeaning) {
  const struct {
    GpuFormat format;
    int bytes;
  } formats[] = {{kGpuBgra8, 4}, {kGpuRgb565, 2}, {kGpuBgr5a1, 2}, {kGpuBgra4, 2}, {kGpuL8, 1}, {kGpuL8A8, 2}};
  // Texels with every channel different and both alpha extremes.
  const uint32_t texels[] = {0x80C04020u, 0x7F123456u, 0xFFFFFFFFu, 0x00000000u, 0x0F1E2D3Cu, 0xA5F00F5Au};
  GlesCaps caps;
  for (auto f : formats)
    for (bool opaque : {false, true})
      for (uint32_t v : texels) {
        GlesUpload up;
        ASSERT_EQ(1, GlesUploadFormat(f.format, opaque, caps, &up)) << int(f.format);
        EXPECT_FALSE(up.compressed);
        uint32_t word = f.bytes == 4 ? v : f.bytes == 2 ? (v & 0xFFFFu) : (v & 0xFFu);
        if (up.convert == kGlesArgbToRgba) GlesArgbToRgba(&word, 1);
        if (up.convert == kGlesArgb1555ToRgba5551) {
          uint16_t h = (uint16_t)word;
          GlesArgb1555ToRgba5551(&h, 1);
          word = h;
        }
        uint8_t bytes[4];
        memcpy(bytes, &word, 4);
        Texel stored = Unpack(up.format, up.type, bytes);
        Texel want = Meaning(f.format, f.bytes == 4 ? v : f.bytes == 2 ? (v & 0xFFFFu) : (v & 0xFFu), opaque);
        for (int c = 0; c < 4; c++)
          EXPECT_DOUBLE_EQ(want.c[c], Swizzled(stored, up.swizzle[c]))
              << "format " << int(f.format) << (opaque ? " opaque" : "") << " texel " << std::hex << v << " channel " << c;
      }
}

TEST(GlesFormats, BlocksAndDepthFollowTheDriver) {
  GlesUpload up;
  GlesCaps none, s3tc;
  s3tc.s3tc = true;
  for (GpuFormat f : {kGpuDxt1, kGpuDxt3, kGpuDxt5}) {
    EXPECT_EQ(0, GlesUploadFormat(f, false, none, &up)) << int(f);
    ASSERT_EQ(1, GlesUploadFormat(f, false, s3tc, &up)) << int(f);
    EXPECT_TRUE(up.compressed);
  }
  EXPECT_EQ((GLenum)GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, up.internalFormat);
  ASSERT_EQ(1, GlesUploadFormat(kGpuDepth24S8, false, none, &up));
  EXPECT_EQ((GLenum)GL_DEPTH24_STENCIL8, up.internalFormat);
  EXPECT_EQ(0, GlesUploadFormat(kGpuFormatNone, false, s3tc, &up));

  // DXT as one extension, or as the DXT1 and the DXT3/DXT5 halves together.
  static std::string list;
  auto has = [](const char* e) { return list.find(std::string(" ") + e + " ") != std::string::npos; };
  const struct {
    const char* extensions;
    bool s3tc;
  } lists[] = {{" GL_EXT_texture_compression_s3tc ", true},
               {" GL_EXT_texture_compression_dxt1 GL_ANGLE_texture_compression_dxt3 GL_ANGLE_texture_compression_dxt5 ", true},
               {" GL_EXT_texture_compression_dxt1 ", false},
               {" GL_EXT_texture_format_BGRA8888 ", false}};
  for (auto& l : lists) {
    list = l.extensions;
    EXPECT_EQ(l.s3tc, GlesCapsFrom(has).s3tc) << l.extensions;
  }
}

TEST(GlesFormats, ReadBackGivesArgb) {
  const uint8_t rgba[8] = {0x11, 0x22, 0x33, 0x44, 0xFF, 0x80, 0x00, 0x7F};
  uint32_t px[2];
  memcpy(px, rgba, sizeof px);
  GlesRgbaToArgb(px, 2);
  EXPECT_EQ(0x44112233u, px[0]);
  EXPECT_EQ(0x7FFF8000u, px[1]);
}

}  // namespace

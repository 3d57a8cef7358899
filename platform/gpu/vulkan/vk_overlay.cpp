// The GDI canvas blended over the top-left corner of the window's image:
// one quad drawn with a program, texture and vertices of the overlay's own,
// through the same draw path as everything else.
#include <cstring>

#include "platform/gpu/vulkan/vk_internal.h"

namespace svgfx {

// Copies an RGBA image from memory onto the window's target at one texel per pixel. DrawOverlay
// has Ready make or reuse the GPU objects kept in VkState, then reorders and uploads the texels,
// writes a quad in pixel coordinates and hands a filled GpuDraw to Draw. The program and vertex
// buffer last across calls, while the texture is replaced when the image size changes.
static const char* kVertex =
    "#version 330 core\n"
    "layout(location = 0) in vec4 a_pos;\n"
    "layout(location = 4) in vec4 a_tex0;\n"
    "out vec4 v_tc0;\n"
    "uniform vec4 u_vp;\n"
    "void main() {\n"
    "  v_tc0 = a_tex0;\n"
    "  gl_Position = vec4(a_pos.xy / u_vp.zw * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";
static const char* kFragment =
    "#version 330 core\n"
    "in vec4 v_tc0;\n"
    "uniform sampler2D u_tex0;\n"
    "out vec4 o_color;\n"
    "void main() { o_color = texture(u_tex0, v_tc0.xy); }\n";

// Must match kOverlayFvf field for field: XYZRHW is the first four floats and TEX1 the last two,
// 24 bytes in all.
struct OverlayVertex {
  float x, y, z, rhw, u, v;
};
static const DWORD kOverlayFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

static bool Ready(VkBackend& b, int width, int height) {
  VkState& V = Vk();
  if (!V.overlayProgram) V.overlayProgram = b.CreateProgram(kVertex, kFragment, false);
  if (!V.overlayVertices) {
    V.overlayVertices = b.CreateBuffer(kGpuVertexBuffer, 4 * sizeof(OverlayVertex));
    FvfLayout l;
    FvfDecode(kOverlayFvf, &l);
    V.overlayInput = b.CreateInput(V.overlayVertices, kOverlayFvf, l, 0);
  }
  // The texture has exactly the image's size, so coordinates 0 to 1 cover all of it. A failed
  // creation leaves a zero handle, which makes the next call try again.
  if (!V.overlayTexture || V.overlayWidth != width || V.overlayHeight != height) {
    b.DestroyTexture(V.overlayTexture);
    GpuTextureDesc d;
    d.width = width, d.height = height;
    V.overlayTexture = b.CreateTexture(d);
    V.overlayWidth = width, V.overlayHeight = height;
  }
  return V.overlayProgram && V.overlayInput && V.overlayTexture;
}

void VkBackend::DrawOverlay(const void* rgbaBytes, int width, int height) {
  VkState& V = Vk();
  VkTgt* window = VkWindowTarget();
  // Ready comes last in the test, so a bad size never creates or replaces a texture.
  if (!V.started || !window || !rgbaBytes || width <= 0 || height <= 0 || !Ready(*this, width, height)) return;
  size_t n = (size_t)width * height;
  if (V.overlayTexels.size() < n) V.overlayTexels.resize(n);
  const uint8_t* p = (const uint8_t*)rgbaBytes;
  // Bytes 10 20 30 FF (hex) become the word FF102030, which little-endian memory holds in the B,
  // G, R, A order that kGpuBgra8 names.
  for (size_t i = 0; i < n; i++, p += 4)
    V.overlayTexels[i] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
  WriteTexture(V.overlayTexture, 0, 0, width, height, kGpuBgra8, V.overlayTexels.data(), n * 4, 0);
  float w = (float)width, h = (float)height;
  OverlayVertex quad[4] = {{0, 0, 0, 1, 0, 0}, {w, 0, 0, 1, 1, 0}, {0, h, 0, 1, 0, 1}, {w, h, 0, 1, 1, 1}};
  OrphanBuffer(V.overlayVertices, sizeof quad);
  WriteBuffer(V.overlayVertices, 0, sizeof quad, quad, true);
  // The vertex shader divides by this size: in a window 800 wide, x = 200 gives 200 / 800 * 2 - 1
  // = -0.5.
  float vp[4] = {0, 0, (float)window->width, (float)window->height};
  memcpy(V.overlayUniforms.values + kGpuUniforms[kGpuVp].offset, vp, sizeof vp);
  V.overlayUniforms.gen[kGpuUniViewport]++;
  GpuSamplerState nearest;
  nearest.minFilter = nearest.magFilter = kGpuNearest;
  nearest.wrapU = nearest.wrapV = kGpuClamp;
  GpuDraw d = {};
  d.target = kGpuWindow;
  d.viewport = {0, 0, window->width, window->height};
  d.maxZ = 1;
  d.program = V.overlayProgram;
  d.uniforms = &V.overlayUniforms;
  d.state.blend = 1, d.state.blendSrc = kGpuBlendSrcAlpha, d.state.blendDst = kGpuBlendInvSrcAlpha;
  d.primitive = kGpuTriangleStrip;
  d.textureCount = 1;
  d.textures[0] = V.overlayTexture;
  d.samplers[0] = Sampler(nearest);
  d.input = V.overlayInput;
  d.count = 4;
  Draw(d);
}

}  // namespace svgfx

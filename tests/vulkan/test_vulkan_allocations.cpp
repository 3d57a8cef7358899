// A steady frame through the Vulkan backend allocates nothing: draws with
// changing uniforms and textures, streamed vertices, clears, a copy and the
// overlay reuse their rings, pools, storage and caches once warmed up.
// (Without the validation layer, which allocates for itself on every call.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/d3d_internal.h"
#include "platform/gpu/vulkan/vk_internal.h"
#include "tests/common/alloc_counter.h"

using namespace svgfx;

namespace {

// Warms up the Vulkan backend with four frames of the same shape, then counts the allocations of
// five more and expects none. Setup makes one program, two 1x1 textures, a 32x32 offscreen target
// and one stream buffer; the frame lambda reuses them and changes only their contents and the draw
// state. The counter runs around the measured frames alone, so setup, warm-up and shutdown are
// free to allocate. The vertex follows the field order of kFvf: position with rhw, two colours,
// one texture coordinate pair.
struct Vertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};
const DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

TEST(VulkanAllocations, SteadyFramesAllocateNothing) {
  VkUseValidation(false);
  ASSERT_TRUE(Gpu_SelectApi(kGpuVulkan));
  VkSetHeadlessSize(64, 64);
  GpuBackend& gpu = Gpu();
  ASSERT_EQ(1, gpu.BindWindow(nullptr));
  ProgramKey k = {};
  k.rhw = k.hasDiffuse = k.hasSpecular = 1;
  k.texCount = 1, k.texSize[0] = 2, k.stageCount = 1;
  k.stages[0] = {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
                 kStageTexture | (1 << 4)};
  std::string vs = ProgramSource(k, false), fs = ProgramSource(k, true);
  GpuProgram program = gpu.CreateProgram(vs.c_str(), fs.c_str(), false);
  ASSERT_NE(0u, program);
  GpuTexture textures[2];
  const uint32_t texels[2] = {0xFFFF8040, 0xFF4080FF};
  for (int i = 0; i < 2; i++) {
    GpuTextureDesc d;
    d.width = d.height = 1;
    textures[i] = gpu.CreateTexture(d);
    gpu.WriteTexture(textures[i], 0, 0, 1, 1, kGpuBgra8, &texels[i], 4, 0);
  }
  GpuTextureDesc cd;
  cd.width = cd.height = 32, cd.renderTarget = true;
  GpuTexture colour = gpu.CreateTexture(cd);
  GpuTarget target = gpu.CreateTarget(colour);
  // Room for 64 quads of 4 vertices at 32 bytes each, 8192 bytes, which one frame fills exactly.
  GpuBuffer stream = gpu.CreateBuffer(kGpuVertexBuffer, 64 * 4 * sizeof(Vertex));
  FvfLayout l;
  ASSERT_TRUE(FvfDecode(kFvf, &l));
  GpuInput input = gpu.CreateInput(stream, kFvf, l, 0);
  GpuUniforms uniforms = {};
  float vp[4] = {0, 0, 64, 64};
  memcpy(uniforms.values + kGpuUniforms[kGpuVp].offset, vp, sizeof vp);
  GpuSampler sampler = gpu.Sampler(GpuSamplerState());
  uint8_t overlay[8 * 8 * 4];
  memset(overlay, 0x80, sizeof overlay);
  GpuQuery timer = 0;
  auto frame = [&](int n) {
    // Each frame after the first frees the previous timer before it begins its own, so at most one
    // is alive.
    if (timer) gpu.DestroyTimer(timer);
    timer = gpu.BeginTimer();
    gpu.Clear(kGpuWindow, {0, 0, 64, 64}, kGpuClearColour, 0xFF000000, 1, 0);
    gpu.Clear(target, {0, 0, 32, 32}, kGpuClearColour, 0xFF101010, 1, 0);
    gpu.OrphanBuffer(stream, 64 * 4 * sizeof(Vertex));
    GpuDraw d = {};
    d.viewport = {0, 0, 64, 64}, d.maxZ = 1;
    d.program = program, d.uniforms = &uniforms, d.primitive = kGpuTriangleStrip, d.input = input, d.count = 4;
    d.textureCount = 1, d.samplers[0] = sampler;
    for (int i = 0; i < 64; i++) {
      float x = (float)(i % 8) * 8, y = (float)(i / 8) * 8;
      Vertex q[4];
      for (int c = 0; c < 4; c++)
        q[c] = {x + (float)(c & 1) * 8, y + (float)(c >> 1) * 8, 0.5f, 1, 0xFFFFFFFF, 0, (float)(c & 1), (float)(c >> 1)};
      // Quad i is written at byte i * 128 and drawn from vertex 4 * i: quad 3 takes bytes 384 to
      // 511, vertices 12 to 15.
      gpu.WriteBuffer(stream, (size_t)i * sizeof q, sizeof q, q, true);
      uniforms.values[kGpuUniforms[kGpuTFactor].offset] = (float)((i + n) & 255) / 255.0f;
      // The block is edited in place and passed by pointer, so its generation is raised to mark
      // the colours as changed.
      uniforms.gen[kGpuUniColours]++;
      // Draws 0 to 7 go to the window, 8 to 15 offscreen, and so on; the texture changes every two
      // draws.
      d.target = (i & 8) ? target : kGpuWindow;
      d.textures[0] = textures[(i >> 1) & 1];
      d.baseVertex = 4 * i;
      gpu.Draw(d);
    }
    gpu.Copy(kGpuWindow, {32, 32, 32, 32}, target, {0, 0, 32, 32});
    gpu.DrawOverlay(overlay, 8, 8);
    gpu.EndTimer(timer);
    gpu.Present(nullptr, 0);
    uint64_t ns;
    gpu.TimerResult(timer, 0, &ns);
  };
  for (int i = 0; i < 4; i++) frame(i);  // warmed up: pipelines, pools, spare storage
  AllocCounter_Start();
  for (int i = 0; i < 5; i++) frame(4 + i);
  EXPECT_EQ(0, AllocCounter_Stop());
  gpu.Shutdown();
  Gpu_SelectApi(kGpuGl);
}

}  // namespace

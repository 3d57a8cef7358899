// Benchmarks of the Vulkan backend's draw path on the machine's Vulkan
// device: a frame of small textured draws whose uniforms change every draw
// and whose texture changes every other draw, recorded and presented
// (headless). The time is the CPU's: recording, plus waiting at Present for
// the frame two frames back.
#ifdef SANDVALE_VULKAN
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "platform/d3d_internal.h"
#include "platform/gpu/vulkan/vk_internal.h"

using namespace svgfx;

namespace {

// The members follow the fixed order of kFvf: position with rhw, diffuse, specular, one coordinate
// pair, 32 bytes in all.
struct Vertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};
const DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

struct Rig {
  GpuBackend* gpu = nullptr;
  GpuProgram program = 0;
  GpuTexture textures[2] = {};
  GpuBuffer vertices = 0;
  GpuInput input = 0;
  GpuSampler sampler = 0;
  GpuUniforms uniforms = {};

  bool Create() {
    if (!Gpu_SelectApi(kGpuVulkan)) return false;
    VkSetHeadlessSize(64, 64);
    // Taken after the API is selected, so that it is the Vulkan backend. From here on the
    // destructor shuts it down, even if Create fails later.
    gpu = &Gpu();
    if (!gpu->BindWindow(nullptr)) return false;
    ProgramKey k = {};
    // The key has to describe the same vertex as kFvf: rhw, both colours and one two-component
    // coordinate.
    k.rhw = k.hasDiffuse = k.hasSpecular = 1;
    k.texCount = 1, k.texSize[0] = 2, k.stageCount = 1;
    // The colour is the texture times the texture factor, so each draw's factor affects its
    // result; alpha is the texture's alone.
    k.stages[0] = {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
                   kStageTexture | (1 << 4)};
    std::string vs = ProgramSource(k, false), fs = ProgramSource(k, true);
    program = gpu->CreateProgram(vs.c_str(), fs.c_str(), false);
    // One opaque texel each, orange and blue: as BGRA bytes the first is 40 80 FF FF.
    const uint32_t texels[2] = {0xFFFF8040, 0xFF4080FF};
    for (int i = 0; i < 2; i++) {
      GpuTextureDesc d;
      d.width = d.height = 1;
      textures[i] = gpu->CreateTexture(d);
      gpu->WriteTexture(textures[i], 0, 0, 1, 1, kGpuBgra8, &texels[i], 4, 0);
    }
    // Bit 0 of i picks x and bit 1 picks y, giving (0,0), (4,0), (0,4), (4,4), the order a strip
    // needs for a 4x4 square.
    Vertex quad[4];
    for (int i = 0; i < 4; i++)
      quad[i] = {(float)(i & 1) * 4, (float)(i >> 1) * 4, 0.5f, 1, 0xFFFFFFFF, 0, (float)(i & 1), (float)(i >> 1)};
    vertices = gpu->CreateBuffer(kGpuVertexBuffer, sizeof quad);
    gpu->WriteBuffer(vertices, 0, sizeof quad, quad, true);
    FvfLayout l;
    FvfDecode(kFvf, &l);
    input = gpu->CreateInput(vertices, kFvf, l, 0);
    sampler = gpu->Sampler(GpuSamplerState());
    float vp[4] = {0, 0, 64, 64};
    memcpy(uniforms.values + kGpuUniforms[kGpuVp].offset, vp, sizeof vp);
    return program && input;
  }

  // Shuts the backend down while it is still selected, then goes back to GL for whatever runs
  // next. gpu is null if Vulkan could not be selected.
  ~Rig() {
    if (gpu) gpu->Shutdown();
    Gpu_SelectApi(kGpuGl);
  }
};

void BM_VulkanFrameOfDraws(benchmark::State& state) {
  Rig rig;
  if (!rig.Create()) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  GpuDraw d = {};
  d.target = kGpuWindow, d.viewport = {0, 0, 64, 64}, d.maxZ = 1;
  d.program = rig.program, d.uniforms = &rig.uniforms, d.primitive = kGpuTriangleStrip;
  d.input = rig.input, d.count = 4, d.textureCount = 1, d.samplers[0] = rig.sampler;
  const int draws = (int)state.range(0);
  // Points into the same uniforms as d.uniforms, so a write here reaches the next draw without
  // touching d.
  float* factor = rig.uniforms.values + kGpuUniforms[kGpuTFactor].offset;
  for (auto _ : state) {
    for (int i = 0; i < draws; i++) {
      // Runs from 0 to 1 over 256 draws, then starts again: draw 255 gives 1, draw 256 gives 0.
      factor[0] = (float)(i & 255) / 255.0f;
      // The values change behind an unchanged pointer, so the generation has to go up with each
      // write.
      rig.uniforms.gen[kGpuUniColours]++;
      // Draws 0 and 1 take the first texture, 2 and 3 the second, 4 and 5 the first again.
      d.textures[0] = rig.textures[(i >> 1) & 1];
      rig.gpu->Draw(d);
    }
    rig.gpu->Present(nullptr, 0);
  }
  // Counts draws rather than frames, so the rate is in draws a second.
  state.SetItemsProcessed(state.iterations() * draws);
}
BENCHMARK(BM_VulkanFrameOfDraws)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
#endif

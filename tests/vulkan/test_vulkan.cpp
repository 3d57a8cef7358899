// The Vulkan backend through the seam's interface, headless on the
// machine's Vulkan device: clears and read-back, uploads of every format
// it takes, generated programs against the CPU reference, depth, blending,
// copies, and object cycles without growth. Every test runs under the
// validation layer and fails on any message from it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/d3d_internal.h"
#include "platform/d3d_reference.h"
#include "platform/gpu/vulkan/vk_internal.h"

using namespace svgfx;

namespace {

const int kSize = 64;

// A pre-transformed vertex: position with 1/w, diffuse and specular, one coordinate set.
struct Vertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u, v;
};
const DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

::testing::AssertionResult Near(uint32_t want, uint32_t got, int tol = 2) {
  for (int s = 0; s < 32; s += 8)
    if (std::abs((int)((want >> s) & 255) - (int)((got >> s) & 255)) > tol)
      return ::testing::AssertionFailure() << "want " << Hex(want) << " got " << Hex(got);
  return ::testing::AssertionSuccess();
}

StageKey Stage(BYTE colorOp, BYTE arg1, BYTE arg2, BYTE alphaOp, BYTE alphaArg1, BYTE alphaArg2) {
  StageKey s = {colorOp, arg1, arg2, alphaOp, alphaArg1, alphaArg2, 0, kStageTexture | (1 << 4)};
  return s;
}

class VulkanDevice : public ::testing::Test {
 protected:
  GpuBackend* gpu = nullptr;
  int errorsBefore = 0;
  GpuUniforms uniforms = {};

  void SetUp() override {
    VkUseValidation(true);
    ASSERT_TRUE(Gpu_SelectApi(kGpuVulkan));
    VkSetHeadlessSize(kSize, kSize);
    gpu = &Gpu();
    ASSERT_EQ(1, gpu->BindWindow(nullptr));
    ASSERT_TRUE(Vk().validation) << "the Khronos validation layer is not installed";
    errorsBefore = VkValidationErrors();
    SetViewport(kSize, kSize);
  }

  void TearDown() override {
    if (gpu) gpu->Shutdown();
    EXPECT_EQ(errorsBefore, VkValidationErrors()) << "the validation layer reported errors";
    Gpu_SelectApi(kGpuGl);
  }

  void SetViewport(int w, int h) {
    float* v = uniforms.values;
    float vp[4] = {0, 0, (float)w, (float)h}, half[2] = {1.0f / (float)w, 1.0f / (float)h};
    memcpy(v + kGpuUniforms[kGpuVp].offset, vp, sizeof vp);
    memcpy(v + kGpuUniforms[kGpuHalf].offset, half, sizeof half);
    uniforms.gen[kGpuUniViewport]++;
  }

  void SetFactor(uint32_t argb) {
    RefColor c = RefFromD3DColor(argb);
    float f[4] = {c.r, c.g, c.b, c.a};
    memcpy(uniforms.values + kGpuUniforms[kGpuTFactor].offset, f, sizeof f);
    uniforms.gen[kGpuUniColours]++;
  }

  std::vector<uint32_t> Read(GpuTarget t, GpuRect r) {
    std::vector<uint32_t> p((size_t)r.width * r.height, 0xDEADBEEF);
    gpu->ReadPixels(t, r, p.data());
    return p;
  }
  uint32_t Pixel(GpuTarget t, int x, int y) { return Read(t, {x, y, 1, 1})[0]; }

  GpuProgram Program(const ProgramKey& k) {
    std::string vs = ProgramSource(k, false), fs = ProgramSource(k, true);
    return gpu->CreateProgram(vs.c_str(), fs.c_str(), k.flat);
  }

  // Pre-transformed vertices with both colours, nothing else.
  static ProgramKey PlainKey() {
    ProgramKey k = {};
    k.rhw = k.hasDiffuse = k.hasSpecular = 1;
    return k;
  }

  // Pre-transformed, diffuse, one 2D texture in stage 0 with these ops.
  ProgramKey TexturedKey(const StageKey& stage) {
    ProgramKey k = PlainKey();
    k.texCount = 1;
    k.texSize[0] = 2;
    k.stageCount = 1;
    k.stages[0] = stage;
    return k;
  }

  GpuTexture Texture(int w, int h, const uint32_t* argb) {
    GpuTextureDesc d;
    d.width = w, d.height = h;
    GpuTexture t = gpu->CreateTexture(d);
    gpu->WriteTexture(t, 0, 0, w, h, kGpuBgra8, argb, (size_t)w * h * 4, 0);
    return t;
  }

  // A quad over [x0, x1) x [y0, y1) in the draw's target, texture 0..1 across it.
  struct Quad {
    GpuBuffer buffer = 0;
    GpuInput input = 0;
  };
  Quad MakeQuad(float x0, float y0, float x1, float y1, uint32_t diffuse, float z = 0.5f, float uv = 1) {
    Vertex v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, diffuse, 0, 0, 0}, {x1 - 0.5f, y0 - 0.5f, z, 1, diffuse, 0, uv, 0},
                   {x0 - 0.5f, y1 - 0.5f, z, 1, diffuse, 0, 0, uv}, {x1 - 0.5f, y1 - 0.5f, z, 1, diffuse, 0, uv, uv}};
    Quad q;
    q.buffer = gpu->CreateBuffer(kGpuVertexBuffer, sizeof v);
    gpu->WriteBuffer(q.buffer, 0, sizeof v, v, true);
    FvfLayout l;
    EXPECT_TRUE(FvfDecode(kFvf, &l));
    q.input = gpu->CreateInput(q.buffer, kFvf, l, 0);
    return q;
  }
  void FreeQuad(const Quad& q) {
    gpu->DestroyInput(q.input);
    gpu->DestroyBuffer(q.buffer);
  }

  GpuDraw DrawOf(GpuTarget target, GpuProgram program, const Quad& q, int w = kSize, int h = kSize) {
    GpuDraw d = {};
    d.target = target;
    d.viewport = {0, 0, w, h};
    d.minZ = 0, d.maxZ = 1;
    d.program = program;
    d.uniforms = &uniforms;
    d.primitive = kGpuTriangleStrip;
    d.input = q.input;
    d.count = 4;
    return d;
  }

  // DrawOf, sampling one texture in stage 0 with nearest filtering.
  GpuDraw SampledDrawOf(GpuTarget target, GpuProgram program, const Quad& q, GpuTexture texture, int w = kSize,
                        int h = kSize) {
    GpuDraw d = DrawOf(target, program, q, w, h);
    d.textureCount = 1;
    d.textures[0] = texture;
    d.samplers[0] = Nearest();
    return d;
  }

  // A colour target of size x size with a D24S8 depth buffer as large.
  struct DepthTarget {
    GpuTexture colour = 0, depth = 0;
    GpuTarget target = 0;
  };
  DepthTarget MakeDepthTarget(int size) {
    DepthTarget t;
    GpuTextureDesc cd;
    cd.width = cd.height = size, cd.renderTarget = true;
    t.colour = gpu->CreateTexture(cd);
    GpuTextureDesc zd;
    zd.width = zd.height = size, zd.format = kGpuDepth24S8;
    t.depth = gpu->CreateTexture(zd);
    t.target = gpu->CreateTarget(t.colour);
    gpu->SetTargetDepth(t.target, t.depth);
    return t;
  }
  void FreeDepthTarget(const DepthTarget& t) {
    gpu->DestroyTarget(t.target);
    gpu->DestroyTexture(t.depth);
    gpu->DestroyTexture(t.colour);
  }

  GpuSampler Nearest() {
    GpuSamplerState s;
    s.minFilter = s.magFilter = kGpuNearest;
    s.wrapU = s.wrapV = kGpuClamp;
    return gpu->Sampler(s);
  }
};

TEST_F(VulkanDevice, ClearsRectanglesAndReadsThemBackTopRowFirst) {
  gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0xFF336699, 1, 0);
  gpu->Clear(kGpuWindow, {8, 4, 16, 2}, kGpuClearColour, 0x80FF0000, 1, 0);
  // A rectangle reaching past the edge is clipped to the target.
  gpu->Clear(kGpuWindow, {kSize - 4, kSize - 4, 100, 100}, kGpuClearColour, 0xFF00FF00, 1, 0);
  EXPECT_EQ(0xFF336699u, Pixel(kGpuWindow, 0, 0));
  EXPECT_EQ(0x80FF0000u, Pixel(kGpuWindow, 8, 4));
  EXPECT_EQ(0x80FF0000u, Pixel(kGpuWindow, 23, 5));
  EXPECT_EQ(0xFF336699u, Pixel(kGpuWindow, 24, 5));
  EXPECT_EQ(0xFF336699u, Pixel(kGpuWindow, 8, 6));
  EXPECT_EQ(0xFF00FF00u, Pixel(kGpuWindow, kSize - 1, kSize - 1));
  std::vector<uint32_t> rows = Read(kGpuWindow, {7, 3, 3, 3});
  EXPECT_EQ(0xFF336699u, rows[0]);
  EXPECT_EQ(0x80FF0000u, rows[4]);  // row 1, column 1
  // Frames go on after a present; a render target keeps its own pixels.
  gpu->Present(nullptr, 0);
  GpuTextureDesc d;
  d.width = d.height = 16, d.renderTarget = true;
  GpuTexture colour = gpu->CreateTexture(d);
  GpuTarget target = gpu->CreateTarget(colour);
  ASSERT_NE(0u, target);
  EXPECT_EQ(0u, Pixel(target, 3, 3)) << "a new target reads as zero";
  gpu->Clear(target, {0, 0, 16, 16}, kGpuClearColour, 0xFF0000FF, 1, 0);
  EXPECT_EQ(0xFF0000FFu, Pixel(target, 15, 15));
  EXPECT_EQ(0xFF336699u, Pixel(kGpuWindow, 0, 0));
  gpu->DestroyTarget(target);
  gpu->DestroyTexture(colour);
}

// Each stage operation the generated fragment program computes, against
// the CPU reference, over a 2x2 texture of four different texels.
TEST_F(VulkanDevice, TexturedQuadMatchesTheReferenceCascade) {
  const uint32_t texels[4] = {0xFFFF0000, 0x8000FF00, 0x400000FF, 0xFFFFFFFF};
  const uint32_t diffuse = 0xC0806040, factor = 0x80A0B0C0;
  struct Case {
    const char* name;
    StageKey stage;
  } cases[] = {
      {"modulate", Stage(D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE)},
      {"add", Stage(D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE)},
      {"select", Stage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE)},
      {"blend texture alpha",
       Stage(D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE)},
      {"subtract", Stage(D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE)},
  };
  GpuTexture tex = Texture(2, 2, texels);
  Quad q = MakeQuad(0, 0, kSize, kSize, diffuse);
  SetFactor(factor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuProgram p = Program(TexturedKey(c.stage));
    ASSERT_NE(0u, p);
    GpuDraw d = SampledDrawOf(kGpuWindow, p, q, tex);
    gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0, 1, 0);
    gpu->Draw(d);
    for (int i = 0; i < 4; i++) {
      int x = (i & 1) ? 3 * kSize / 4 : kSize / 4, y = (i & 2) ? 3 * kSize / 4 : kSize / 4;
      RefStage s = RefStageDefaults(0);
      s.colorOp = c.stage.colorOp, s.colorArg1 = c.stage.colorArg1, s.colorArg2 = c.stage.colorArg2;
      s.alphaOp = c.stage.alphaOp, s.alphaArg1 = c.stage.alphaArg1, s.alphaArg2 = c.stage.alphaArg2;
      s.texel = RefFromD3DColor(texels[i]);
      RefCascadeInput in = {&s, 1, RefFromD3DColor(diffuse), RefFromD3DColor(0), RefFromD3DColor(factor), false};
      EXPECT_TRUE(Near(RefToD3DColor(RefCascade(in)), Pixel(kGpuWindow, x, y))) << "texel " << i;
    }
    gpu->DestroyProgram(p);
  }
  // One program, the factor changed between two draws: each draw reads its own.
  GpuProgram p = Program(TexturedKey(
      Stage(D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE)));
  Quad left = MakeQuad(0, 0, kSize / 2, kSize, diffuse), right = MakeQuad(kSize / 2, 0, kSize, kSize, diffuse);
  gpu->Draw(DrawOf(kGpuWindow, p, left));
  SetFactor(0xFF204060);
  gpu->Draw(DrawOf(kGpuWindow, p, right));
  EXPECT_TRUE(Near(factor, Pixel(kGpuWindow, 8, 8)));
  EXPECT_TRUE(Near(0xFF204060, Pixel(kGpuWindow, 56, 8)));
  gpu->DestroyProgram(p);
  // One program, another texture for the second draw: each draw samples its own.
  p = Program(TexturedKey(
      Stage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE)));
  const uint32_t grey = 0xFF808080;
  GpuTexture other = Texture(1, 1, &grey);
  GpuDraw d = SampledDrawOf(kGpuWindow, p, left, tex);
  gpu->Draw(d);
  d.input = right.input, d.textures[0] = other;
  gpu->Draw(d);
  EXPECT_EQ(texels[0], Pixel(kGpuWindow, 8, 8));
  EXPECT_EQ(grey, Pixel(kGpuWindow, 56, 8));
  gpu->DestroyTexture(other);
  FreeQuad(left);
  FreeQuad(right);
  gpu->DestroyProgram(p);
  FreeQuad(q);
  gpu->DestroyTexture(tex);
}

// The transformed and lit path: a translated world-view-projection matrix,
// a normal matrix that is not its own transpose, and one directional light,
// against the reference's lighting of the same vertex.
TEST_F(VulkanDevice, LitQuadMatchesTheReferenceLighting) {
  ProgramKey k = {};
  k.hasNormal = 1, k.lighting = 1, k.lightCount = 1;
  k.diffuseSrc = k.ambientSrc = k.specularSrc = k.emissiveSrc = D3DMCS_MATERIAL;
  GpuProgram p = Program(k);
  ASSERT_NE(0u, p);
  float* v = uniforms.values;
  float wvp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1};  // D3D rows: x moves right by 0.25
  float wv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float nrm[9] = {0, 0, 0, 0, 0, 0, -1, 0, 0};  // row by row: (1, 0, 0) becomes (0, 0, -1)
  memcpy(v + kGpuUniforms[kGpuWvp].offset, wvp, sizeof wvp);
  memcpy(v + kGpuUniforms[kGpuWv].offset, wv, sizeof wv);
  memcpy(v + kGpuUniforms[kGpuNrm].offset, nrm, sizeof nrm);
  D3DLIGHT7 light = {};
  light.dltType = D3DLIGHT_DIRECTIONAL;
  light.dcvDiffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  light.dvDirection = {0, 0, 1};  // away from the eye, onto the quad's front
  float dir[4] = {0, 0, -1, 0}, spot[4] = {0, 0, 0, (float)D3DLIGHT_DIRECTIONAL}, white[4] = {1, 1, 1, 1};
  memcpy(v + kGpuUniforms[kGpuLightDir].offset, dir, sizeof dir);
  memcpy(v + kGpuUniforms[kGpuLightSpot].offset, spot, sizeof spot);
  memcpy(v + kGpuUniforms[kGpuLightDiffuse].offset, &light.dcvDiffuse, 16);
  memcpy(v + kGpuUniforms[kGpuMatDiffuse].offset, white, sizeof white);
  uniforms.lightCount = 1;
  for (unsigned& g : uniforms.gen) g++;
  struct Lit {
    float x, y, z, nx, ny, nz;
  } quad[4] = {{-0.5f, 0.5f, 0.5f, 1, 0, 0}, {0.5f, 0.5f, 0.5f, 1, 0, 0},
               {-0.5f, -0.5f, 0.5f, 1, 0, 0}, {0.5f, -0.5f, 0.5f, 1, 0, 0}};
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL;
  FvfLayout l;
  ASSERT_TRUE(FvfDecode(fvf, &l));
  Quad q;
  q.buffer = gpu->CreateBuffer(kGpuVertexBuffer, sizeof quad);
  gpu->WriteBuffer(q.buffer, 0, sizeof quad, quad, true);
  q.input = gpu->CreateInput(q.buffer, fvf, l, 0);
  gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0xFF000000, 1, 0);
  gpu->Draw(DrawOf(kGpuWindow, p, q));
  RefLightingState ls = RefLightingDefaults();
  ls.material.diffuse = {1, 1, 1, 1};
  ls.colorVertex = false;
  ls.lights = &light;
  ls.lightCount = 1;
  RefVertex rv = {};
  rv.position = {0, 0, 0.5f};
  rv.normal = {0, 0, -1};
  RefColor diffuse, specular;
  RefLightVertex(ls, rv, &diffuse, &specular);
  // Clip x from -0.25 to 0.75: pixels 24 to 56 of 64; y from -0.5 to 0.5.
  EXPECT_TRUE(Near(RefToD3DColor(diffuse), Pixel(kGpuWindow, 50, 20)));
  EXPECT_EQ(0xFF000000u, Pixel(kGpuWindow, 20, 20)) << "left of the translated quad";
  EXPECT_EQ(0xFF000000u, Pixel(kGpuWindow, 50, 8)) << "above it";
  FreeQuad(q);
  gpu->DestroyProgram(p);
}

// Indexed strips with a base vertex, and buffer writes that must not reach
// draws recorded before them (ordered in the stream) or that orphan.
// Draws in one pass record only the bindings that change: each draw must
// still get its own vertex buffer, index range and uniform block.
TEST_F(VulkanDevice, DrawsInOnePassEachGetTheirOwnBuffersIndicesAndUniforms) {
  ProgramKey k = PlainKey();
  k.stageCount = 1;
  k.stages[0] = Stage(D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE);
  GpuProgram p = Program(k);
  ASSERT_NE(0u, p);
  // Both triangles of a quad, then one triangle alone from the 7th index:
  // the bottom-right one in the left quad's indices, the top-left one in the right's.
  const uint16_t indices[2][9] = {{0, 1, 2, 2, 1, 3, 2, 1, 3}, {0, 1, 2, 2, 1, 3, 0, 1, 2}};
  GpuBuffer ib[2];
  for (int i = 0; i < 2; i++) {
    ib[i] = gpu->CreateBuffer(kGpuIndexBuffer, sizeof indices[i]);
    gpu->WriteBuffer(ib[i], 0, sizeof indices[i], indices[i], true);
  }
  Quad left = MakeQuad(0, 0, 32, 64, 0xFFFFFFFF), right = MakeQuad(32, 0, 64, 64, 0xFFFFFFFF);
  FvfLayout l;
  ASSERT_TRUE(FvfDecode(kFvf, &l));
  GpuInput inputs[2] = {gpu->CreateInput(left.buffer, kFvf, l, ib[0]), gpu->CreateInput(right.buffer, kFvf, l, ib[1])};
  gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0xFF000000, 1, 0);
  const struct {
    int quad;
    size_t firstIndex;
    int count;
    uint32_t factor;
  } draws[] = {{0, 0, 6, 0xFFFF0000}, {1, 6, 3, 0xFF0000FF}, {0, 6, 3, 0xFF00FF00}};
  GpuDraw d = DrawOf(kGpuWindow, p, left);
  d.primitive = kGpuTriangles, d.indexed = true;
  for (const auto& c : draws) {
    d.input = inputs[c.quad];
    d.indexOffset = c.firstIndex * sizeof(uint16_t), d.count = c.count;
    SetFactor(c.factor);
    gpu->Draw(d);
  }
  EXPECT_EQ(0xFF00FF00u, Pixel(kGpuWindow, 28, 60));  // left quad, bottom-right triangle: the third draw
  EXPECT_EQ(0xFFFF0000u, Pixel(kGpuWindow, 4, 4));    // its other triangle: the first draw
  EXPECT_EQ(0xFF0000FFu, Pixel(kGpuWindow, 36, 4));   // right quad, top-left triangle: the second draw
  EXPECT_EQ(0xFF000000u, Pixel(kGpuWindow, 60, 60));  // its other triangle: not drawn
  for (GpuInput in : inputs) gpu->DestroyInput(in);
  FreeQuad(left);
  FreeQuad(right);
  for (GpuBuffer b : ib) gpu->DestroyBuffer(b);
  gpu->DestroyProgram(p);
}

TEST_F(VulkanDevice, IndexedDrawsAndBufferWritesKeepTheirOrder) {
  ProgramKey k = PlainKey();
  GpuProgram p = Program(k);
  ASSERT_NE(0u, p);
  Vertex verts[8];
  auto corner = [](float x, float y, uint32_t c) { return Vertex{x - 0.5f, y - 0.5f, 0.5f, 1, c, 0, 0, 0}; };
  // Two quads: the left half red, the right half green.
  verts[0] = corner(0, 0, 0xFFFF0000), verts[1] = corner(32, 0, 0xFFFF0000);
  verts[2] = corner(0, 64, 0xFFFF0000), verts[3] = corner(32, 64, 0xFFFF0000);
  verts[4] = corner(32, 0, 0xFF00FF00), verts[5] = corner(64, 0, 0xFF00FF00);
  verts[6] = corner(32, 64, 0xFF00FF00), verts[7] = corner(64, 64, 0xFF00FF00);
  const uint16_t indices[6] = {0, 1, 2, 3, 0, 0};
  GpuBuffer vb = gpu->CreateBuffer(kGpuVertexBuffer, sizeof verts);
  GpuBuffer ib = gpu->CreateBuffer(kGpuIndexBuffer, sizeof indices);
  gpu->WriteBuffer(vb, 0, sizeof verts, verts, true);
  gpu->WriteBuffer(ib, 0, sizeof indices, indices, true);
  FvfLayout l;
  ASSERT_TRUE(FvfDecode(kFvf, &l));
  GpuInput in = gpu->CreateInput(vb, kFvf, l, ib);
  gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0xFF000000, 1, 0);
  GpuDraw d = {};
  d.target = kGpuWindow, d.viewport = {0, 0, kSize, kSize}, d.maxZ = 1;
  d.program = p, d.uniforms = &uniforms, d.primitive = kGpuTriangleStrip, d.input = in;
  d.indexed = true, d.count = 4;
  gpu->Draw(d);  // the left quad
  d.baseVertex = 4;
  gpu->Draw(d);  // the same indices, the right quad
  // Recolour the left quad blue after its draw: the draw keeps red.
  Vertex blue[4];
  for (int i = 0; i < 4; i++) blue[i] = verts[i], blue[i].diffuse = 0xFF0000FF;
  gpu->WriteBuffer(vb, 0, sizeof blue, blue, false);
  EXPECT_EQ(0xFFFF0000u, Pixel(kGpuWindow, 16, 32));
  EXPECT_EQ(0xFF00FF00u, Pixel(kGpuWindow, 48, 32));
  // Drawn again it is blue; then orphaned and refilled yellow, the earlier draw stays blue.
  d.baseVertex = 0;
  d.viewport = {0, 0, kSize, kSize};
  gpu->Draw(d);
  gpu->OrphanBuffer(vb, sizeof verts);
  for (Vertex& x : verts) x.diffuse = 0xFFFFFF00;
  gpu->WriteBuffer(vb, 0, sizeof verts, verts, true);
  EXPECT_EQ(0xFF0000FFu, Pixel(kGpuWindow, 16, 32));
  d.baseVertex = 4;
  gpu->Draw(d);
  EXPECT_EQ(0xFFFFFF00u, Pixel(kGpuWindow, 48, 32));
  gpu->DestroyInput(in);
  gpu->DestroyBuffer(vb);
  gpu->DestroyBuffer(ib);
  gpu->DestroyProgram(p);
}

// Culling by the winding on screen (rows top first), as the device's
// D3DCULL_CCW (back faces) and D3DCULL_CW (front faces) ask.
TEST_F(VulkanDevice, CullsByTheWindingOnScreen) {
  ProgramKey k = PlainKey();
  GpuProgram p = Program(k);
  ASSERT_NE(0u, p);
  // Top-left, bottom-left, top-right: counter-clockwise on the screen.
  Vertex ccw[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0}, {0, 64, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0},
                   {64, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0, 0}};
  Vertex cw[3] = {ccw[0], ccw[2], ccw[1]};
  struct Case {
    GpuCull cull;
    const Vertex* triangle;
    bool drawn;
  } cases[] = {{kGpuCullBack, ccw, false}, {kGpuCullBack, cw, true}, {kGpuCullFront, ccw, true},
               {kGpuCullFront, cw, false}, {kGpuCullNone, ccw, true}, {kGpuCullNone, cw, true}};
  FvfLayout l;
  ASSERT_TRUE(FvfDecode(kFvf, &l));
  GpuBuffer vb = gpu->CreateBuffer(kGpuVertexBuffer, sizeof ccw);
  GpuInput in = gpu->CreateInput(vb, kFvf, l, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cull " << (int)c.cull << (c.triangle == ccw ? " ccw" : " cw"));
    gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0xFF000000, 1, 0);
    gpu->OrphanBuffer(vb, sizeof ccw);
    gpu->WriteBuffer(vb, 0, sizeof ccw, c.triangle, true);
    GpuDraw d = {};
    d.target = kGpuWindow, d.viewport = {0, 0, kSize, kSize}, d.maxZ = 1;
    d.program = p, d.uniforms = &uniforms, d.primitive = kGpuTriangles, d.input = in, d.count = 3;
    d.state.cull = c.cull;
    gpu->Draw(d);
    EXPECT_EQ(c.drawn ? 0xFFFFFFFFu : 0xFF000000u, Pixel(kGpuWindow, 10, 10));
  }
  gpu->DestroyInput(in);
  gpu->DestroyBuffer(vb);
  gpu->DestroyProgram(p);
}

// A cube map's faces by direction, and mip levels: the sampled range
// follows SetSampledLevels.
TEST_F(VulkanDevice, CubeFacesAndSampledLevels) {
  // Stage 0 samples a cube with the vertices' three coordinates.
  ProgramKey k = PlainKey();
  k.texCount = 1;
  k.texSize[0] = 3;
  k.stageCount = 1;
  k.stages[0] = Stage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  k.stages[0].flags = kStageTexture | kStageCube | (2 << 4);
  GpuProgram p = Program(k);
  ASSERT_NE(0u, p);
  GpuTextureDesc cd;
  cd.width = cd.height = 2, cd.cube = true;
  GpuTexture cube = gpu->CreateTexture(cd);
  const uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (int f = 0; f < 6; f++) {
    uint32_t texels[4] = {faces[f], faces[f], faces[f], faces[f]};
    gpu->WriteTexture(cube, f, 0, 2, 2, kGpuBgra8, texels, sizeof texels, 0);
  }
  const float dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  struct CubeVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float s, t, r;
  };
  const DWORD fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
  FvfLayout l;
  ASSERT_TRUE(FvfDecode(fvf, &l));
  GpuBuffer vb = gpu->CreateBuffer(kGpuVertexBuffer, 4 * sizeof(CubeVertex));
  GpuInput in = gpu->CreateInput(vb, fvf, l, 0);
  for (int f = 0; f < 6; f++) {
    SCOPED_TRACE(f);
    CubeVertex v[4];
    const float corners[4][2] = {{0, 0}, {64, 0}, {0, 64}, {64, 64}};
    for (int i = 0; i < 4; i++)
      v[i] = {corners[i][0] - 0.5f, corners[i][1] - 0.5f, 0.5f, 1, 0, 0, dirs[f][0], dirs[f][1], dirs[f][2]};
    gpu->OrphanBuffer(vb, sizeof v);
    gpu->WriteBuffer(vb, 0, sizeof v, v, true);
    GpuDraw d = {};
    d.target = kGpuWindow, d.viewport = {0, 0, kSize, kSize}, d.maxZ = 1;
    d.program = p, d.uniforms = &uniforms, d.primitive = kGpuTriangleStrip, d.input = in, d.count = 4;
    d.textureCount = 1, d.textures[0] = cube, d.samplers[0] = Nearest();
    gpu->Draw(d);
    EXPECT_EQ(faces[f], Pixel(kGpuWindow, 32, 32));
  }
  gpu->DestroyInput(in);
  gpu->DestroyBuffer(vb);
  gpu->DestroyTexture(cube);
  gpu->DestroyProgram(p);

  // Levels: 8x8 white over a 1x1 level of blue, drawn 1 pixel small.
  GpuProgram flat = Program(TexturedKey(
      Stage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE)));
  GpuTextureDesc md;
  md.width = md.height = 8, md.levels = 4;
  GpuTexture mips = gpu->CreateTexture(md);
  const uint32_t colours[4] = {0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (int level = 0; level < 4; level++) {
    int n = 8 >> level;
    std::vector<uint32_t> texels((size_t)n * n, colours[level]);
    gpu->WriteTexture(mips, 0, level, n, n, kGpuBgra8, texels.data(), texels.size() * 4, 0);
  }
  GpuSamplerState ss;
  ss.minFilter = ss.magFilter = kGpuNearest, ss.mip = kGpuMipNearest;
  Quad q = MakeQuad(0, 0, 1, 1, 0xFFFFFFFF);
  GpuDraw d = DrawOf(kGpuWindow, flat, q);
  d.textureCount = 1, d.textures[0] = mips, d.samplers[0] = gpu->Sampler(ss);
  gpu->Draw(d);
  EXPECT_EQ(0xFF0000FFu, Pixel(kGpuWindow, 0, 0)) << "the smallest level";
  gpu->SetSampledLevels(mips, 2);
  gpu->Draw(d);
  EXPECT_EQ(0xFFFF0000u, Pixel(kGpuWindow, 0, 0)) << "the last sampled level";
  ss.mip = kGpuMipNone;
  d.samplers[0] = gpu->Sampler(ss);
  gpu->Draw(d);
  EXPECT_EQ(0xFFFFFFFFu, Pixel(kGpuWindow, 0, 0)) << "no mipmapping: the first level only";
  FreeQuad(q);
  gpu->DestroyTexture(mips);
  gpu->DestroyProgram(flat);
}

// GPU time of a frame's work: a result, after waiting for it, in a plausible range.
TEST_F(VulkanDevice, TimerQueriesMeasureTheWorkBetweenThem) {
  ASSERT_TRUE(gpu->Caps().timerQueries);
  GpuQuery q = gpu->BeginTimer();
  ASSERT_NE(0u, q);
  for (int i = 0; i < 20; i++) gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0xFF000000u + (uint32_t)i, 1, 0);
  gpu->EndTimer(q);
  uint64_t ns = 0;
  EXPECT_EQ(0, gpu->TimerResult(q, 0, &ns)) << "not submitted yet";
  gpu->Present(nullptr, 0);
  ASSERT_EQ(1, gpu->TimerResult(q, 1, &ns));
  EXPECT_GT(ns, 0u);
  EXPECT_LT(ns, 5000000000ull);
  gpu->DestroyTimer(q);
}

// Addressing outside the texture: wrap, mirror, clamp, and a border of any
// colour (exact where the device takes custom border colours).
TEST_F(VulkanDevice, AddressingModesOutsideTheTexture) {
  GpuProgram p = Program(TexturedKey(
      Stage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE)));
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  GpuTexture tex = Texture(2, 2, texels);
  Quad q = MakeQuad(0, 0, kSize, kSize, 0xFFFFFFFF, 0.5f, 2);  // coordinates 0..2
  struct Case {
    GpuWrap wrap;
    uint32_t border;
    uint32_t want;  // at u = v = 1.25 (texel 0 of the next copy, or past the edge)
  } cases[] = {{kGpuRepeat, 0, texels[0]}, {kGpuMirror, 0, texels[3]}, {kGpuClamp, 0, texels[3]},
               {kGpuBorder, 0xFF336699, 0xFF336699}, {kGpuBorder, 0xFFFFFFFF, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wrap " << (int)c.wrap << " border " << Hex(c.border));
    if (c.wrap == kGpuBorder && c.border == 0xFF336699 && !Vk().customBorder) continue;
    GpuSamplerState ss;
    ss.minFilter = ss.magFilter = kGpuNearest;
    ss.wrapU = ss.wrapV = c.wrap;
    ss.border = c.border;
    GpuDraw d = DrawOf(kGpuWindow, p, q);
    d.textureCount = 1, d.textures[0] = tex, d.samplers[0] = gpu->Sampler(ss);
    gpu->Draw(d);
    EXPECT_EQ(c.want, Pixel(kGpuWindow, 40, 40));
    EXPECT_EQ(texels[0], Pixel(kGpuWindow, 4, 4));
  }
  FreeQuad(q);
  gpu->DestroyTexture(tex);
  gpu->DestroyProgram(p);
}

// Flat colours come from each triangle's first vertex, in lists and strips.
TEST_F(VulkanDevice, FlatColoursComeFromTheFirstVertex) {
  ProgramKey k = PlainKey();
  k.flat = 1;
  GpuProgram p = Program(k);
  ASSERT_NE(0u, p);
  // A strip of two triangles over the whole window: (0, 1, 2) and (1, 2, 3).
  const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  Vertex v[4];
  for (int i = 0; i < 4; i++) v[i] = {(float)(i & 1) * 64 - 0.5f, (float)(i >> 1) * 64 - 0.5f, 0.5f, 1, colours[i], 0, 0, 0};
  FvfLayout l;
  ASSERT_TRUE(FvfDecode(kFvf, &l));
  GpuBuffer vb = gpu->CreateBuffer(kGpuVertexBuffer, sizeof v);
  gpu->WriteBuffer(vb, 0, sizeof v, v, true);
  GpuInput in = gpu->CreateInput(vb, kFvf, l, 0);
  GpuDraw d = {};
  d.target = kGpuWindow, d.viewport = {0, 0, kSize, kSize}, d.maxZ = 1;
  d.program = p, d.uniforms = &uniforms, d.primitive = kGpuTriangleStrip, d.input = in, d.count = 4;
  gpu->Draw(d);
  EXPECT_EQ(colours[0], Pixel(kGpuWindow, 8, 8)) << "first triangle";
  EXPECT_EQ(colours[1], Pixel(kGpuWindow, 56, 56)) << "second triangle";
  gpu->DestroyInput(in);
  gpu->DestroyBuffer(vb);
  gpu->DestroyProgram(p);
}

// Every format the device takes, sampled back as A8R8G8B8.
TEST_F(VulkanDevice, UploadsEachFormatItTakes) {
  const uint8_t dxt1Red[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};  // colour 0 everywhere
  const uint16_t r565 = 0xF800, x1555 = 0x7C1F, a4444 = 0x8F0F;
  const uint8_t l8 = 0x80, l8a8[2] = {0x40, 0x80};
  const uint32_t argb = 0x80112233;
  struct Case {
    GpuFormat format;
    bool opaque;
    const void* texel;
    size_t bytes;
    uint32_t want;
  } cases[] = {
      {kGpuBgra8, false, &argb, 4, 0x80112233},
      {kGpuBgra8, true, &argb, 4, 0xFF112233},
      {kGpuRgb565, false, &r565, 2, 0xFFFF0000},
      {kGpuBgr5a1, false, &x1555, 2, 0x00FF00FF},
      {kGpuBgr5a1, true, &x1555, 2, 0xFFFF00FF},
      {kGpuBgra4, false, &a4444, 2, 0x88FF00FF},
      {kGpuL8, false, &l8, 1, 0xFF808080},
      {kGpuL8A8, false, l8a8, 2, 0x80404040},
      {kGpuDxt1, false, dxt1Red, 8, 0xFFFF0000},
  };
  GpuProgram p = Program(TexturedKey(
      Stage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE)));
  ASSERT_NE(0u, p);
  Quad q = MakeQuad(0, 0, kSize, kSize, 0xFFFFFFFF);
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.want));
    if (!gpu->TakesFormat(c.format)) {
      EXPECT_TRUE(c.format == kGpuBgra4 || c.format == kGpuDxt1) << "format " << (int)c.format << " refused";
      continue;
    }
    GpuTextureDesc desc;
    desc.width = desc.height = 4;
    desc.format = c.format;
    desc.opaque = c.opaque;
    GpuTexture t = gpu->CreateTexture(desc);
    std::vector<uint8_t> level;
    if (c.format == kGpuDxt1) {
      level.assign((const uint8_t*)c.texel, (const uint8_t*)c.texel + 8);
    } else {
      for (int i = 0; i < 16; i++) level.insert(level.end(), (const uint8_t*)c.texel, (const uint8_t*)c.texel + c.bytes);
    }
    gpu->WriteTexture(t, 0, 0, 4, 4, c.format, level.data(), level.size(), 0);
    GpuDraw d = SampledDrawOf(kGpuWindow, p, q, t);
    gpu->Draw(d);
    EXPECT_TRUE(Near(c.want, Pixel(kGpuWindow, 20, 40)));
    gpu->DestroyTexture(t);
  }
  FreeQuad(q);
  gpu->DestroyProgram(p);
}

// Depth from the vertices' z in 0..1 (the whole range reaches the buffer,
// none of it is clipped), the depth test and stencil, and blending.
TEST_F(VulkanDevice, DepthStencilAndBlendAsTheReferenceSays) {
  DepthTarget dt = MakeDepthTarget(32);
  GpuTarget target = dt.target;
  SetViewport(32, 32);
  ProgramKey k = PlainKey();
  GpuProgram p = Program(k);
  ASSERT_NE(0u, p);
  gpu->Clear(target, {0, 0, 32, 32}, kGpuClearColour | kGpuClearDepth | kGpuClearStencil, 0xFF000000, 1, 0);
  GpuPipelineState s = {};
  s.depthTest = 1, s.depthWrite = 1, s.depthFunc = kGpuLess;
  struct Layer {
    float z;
    uint32_t colour;
  } layers[] = {{0.5f, 0xFFFF0000}, {0.7f, 0xFF00FF00}, {0.02f, 0xFF0000FF}, {0.99f, 0xFFFFFF00}};
  std::vector<Quad> quads;
  for (const Layer& l : layers) {
    quads.push_back(MakeQuad(0, 0, 16, 32, l.colour, l.z));
    GpuDraw d = DrawOf(target, p, quads.back(), 32, 32);
    d.state = s;
    gpu->Draw(d);
  }
  EXPECT_EQ(0xFF0000FFu, Pixel(target, 8, 8)) << "the nearest quad wins";
  EXPECT_EQ(0xFF000000u, Pixel(target, 24, 8));
  // Stencil: mark the left half, then draw only where it is marked.
  GpuPipelineState mark = {};
  mark.stencil = 1, mark.stencilFunc = kGpuAlways, mark.stencilPass = kGpuReplace, mark.stencilRef = 1;
  mark.stencilMask = mark.stencilWriteMask = 0xFF;
  GpuDraw d = DrawOf(target, p, quads[0], 32, 32);
  d.state = mark;
  gpu->Draw(d);
  quads.push_back(MakeQuad(0, 0, 32, 16, 0xFFFFFFFF, 0.5f));
  GpuPipelineState only = mark;
  only.stencilFunc = kGpuEqual, only.stencilPass = kGpuKeep;
  d = DrawOf(target, p, quads.back(), 32, 32);
  d.state = only;
  gpu->Draw(d);
  EXPECT_EQ(0xFFFFFFFFu, Pixel(target, 8, 8));
  EXPECT_EQ(0xFF000000u, Pixel(target, 24, 8)) << "no stencil mark there";
  // Blend half-transparent over what is there, as the reference blends.
  quads.push_back(MakeQuad(0, 16, 32, 32, 0x80408020, 0.5f));
  GpuPipelineState b = {};
  b.blend = 1, b.blendSrc = kGpuBlendSrcAlpha, b.blendDst = kGpuBlendInvSrcAlpha;
  d = DrawOf(target, p, quads.back(), 32, 32);
  d.state = b;
  gpu->Draw(d);
  // Over the red of the stencil marks, drawn without the depth test.
  RefColor want = RefBlend(RefFromD3DColor(0x80408020), RefFromD3DColor(0xFFFF0000), D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  EXPECT_TRUE(Near(RefToD3DColor(want), Pixel(target, 8, 24)));
  for (const Quad& q : quads) FreeQuad(q);
  gpu->DestroyProgram(p);
  FreeDepthTarget(dt);
}

// What a switched-off test or blend would use is whatever earlier draws left:
// it must not build another pipeline (the scene's shadows leave stencil
// values behind, and the next pass would build again what its first built).
TEST_F(VulkanDevice, LeftoversOfSwitchedOffStateShareThePipeline) {
  DepthTarget dt = MakeDepthTarget(16);
  GpuTarget withDepth = dt.target;
  GpuTextureDesc cd;
  cd.width = cd.height = 16, cd.renderTarget = true;
  GpuTexture colourOnly = gpu->CreateTexture(cd);
  GpuTarget noDepth = gpu->CreateTarget(colourOnly);
  SetViewport(16, 16);
  ProgramKey k = PlainKey();
  GpuProgram p = Program(k);
  Quad q = MakeQuad(0, 0, 16, 16, 0xFFFFFFFF);
  GpuPipelineState plain = {};
  plain.cull = kGpuCullBack;
  struct Case {
    const char* what;
    GpuTarget target;
    void (*change)(GpuPipelineState*);
    bool newPipeline;
  } cases[] = {
      {"blend factors, blend off", withDepth, [](GpuPipelineState* s) { s->blendSrc = kGpuBlendSrcAlpha, s->blendDst = kGpuBlendInvSrcAlpha; }, false},
      {"depth write and function, test off", withDepth, [](GpuPipelineState* s) { s->depthWrite = 1, s->depthFunc = kGpuLess; }, false},
      {"stencil ops, reference, masks, stencil off", withDepth,
       [](GpuPipelineState* s) {
         s->stencilFunc = kGpuEqual, s->stencilPass = kGpuReplace, s->stencilFail = s->stencilZFail = kGpuReplace;
         s->stencilRef = 7, s->stencilMask = s->stencilWriteMask = 0xFF;
       }, false},
      {"depth test, no depth buffer", noDepth, [](GpuPipelineState* s) { s->depthTest = 1, s->stencil = 1, s->stencilRef = 3; }, false},
      {"blend on", withDepth, [](GpuPipelineState* s) { s->blend = 1, s->blendSrc = kGpuBlendOne, s->blendDst = kGpuBlendOne; }, true},
      {"depth test on", withDepth, [](GpuPipelineState* s) { s->depthTest = 1, s->depthFunc = kGpuLess; }, true},
      {"stencil on", withDepth, [](GpuPipelineState* s) { s->stencil = 1, s->stencilFunc = kGpuAlways, s->stencilRef = 1; }, true},
      {"another cull", withDepth, [](GpuPipelineState* s) { s->cull = kGpuCullNone; }, true},
  };
  for (GpuTarget t : {withDepth, noDepth}) {  // one pipeline for the plain state in each kind of pass
    GpuDraw d = DrawOf(t, p, q, 16, 16);
    d.state = plain;
    gpu->Draw(d);
  }
  for (const Case& c : cases) {
    size_t before = Vk().pipelines.size();
    GpuDraw d = DrawOf(c.target, p, q, 16, 16);
    d.state = plain;
    c.change(&d.state);
    gpu->Draw(d);
    EXPECT_EQ(before + (c.newPipeline ? 1 : 0), Vk().pipelines.size()) << c.what;
  }
  FreeQuad(q);
  gpu->DestroyProgram(p);
  FreeDepthTarget(dt);
  gpu->DestroyTarget(noDepth);
  gpu->DestroyTexture(colourOnly);
}

TEST_F(VulkanDevice, CopiesBetweenTargetsScalingWhenSizesDiffer) {
  GpuTextureDesc d;
  d.width = d.height = 8, d.renderTarget = true;
  GpuTexture colour = gpu->CreateTexture(d);
  GpuTarget small = gpu->CreateTarget(colour);
  gpu->Clear(small, {0, 0, 8, 8}, kGpuClearColour, 0xFF102030, 1, 0);
  gpu->Clear(small, {0, 0, 4, 4}, kGpuClearColour, 0xFFF0E0D0, 1, 0);
  gpu->Copy(kGpuWindow, {0, 0, 8, 8}, small, {0, 0, 8, 8});
  EXPECT_EQ(0xFFF0E0D0u, Pixel(kGpuWindow, 3, 3));
  EXPECT_EQ(0xFF102030u, Pixel(kGpuWindow, 4, 4));
  gpu->Copy(kGpuWindow, {16, 16, 32, 32}, small, {0, 0, 8, 8});
  EXPECT_EQ(0xFFF0E0D0u, Pixel(kGpuWindow, 18, 18));
  EXPECT_EQ(0xFF102030u, Pixel(kGpuWindow, 46, 46));
  gpu->DestroyTarget(small);
  gpu->DestroyTexture(colour);
}

// A texture drawn into, then sampled, then drawn into again, each time in
// the layout of that use; the target's own texture left on a stage the
// program does not sample stays out of the draw (it may not be read while
// it is drawn into), and each copy and read-back moves the images as well.
TEST_F(VulkanDevice, ATargetTextureIsDrawnIntoAndSampledInTurn) {
  GpuTextureDesc d;
  d.width = d.height = 8, d.renderTarget = true;
  GpuTexture colour = gpu->CreateTexture(d);
  GpuTarget target = gpu->CreateTarget(colour);
  const uint32_t white = 0xFFFFFFFF;
  GpuTexture plain = Texture(1, 1, &white);
  GpuProgram program =
      Program(TexturedKey(Stage(D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE)));
  Quad quad = MakeQuad(0, 0, 8, 8, 0xFF20C040), whiteQuad = MakeQuad(0, 0, 8, 8, white);
  GpuSampler sampler = Nearest();
  for (int round = 0; round < 3; round++) {
    SetViewport(8, 8);
    GpuDraw into = DrawOf(target, program, quad, 8, 8);
    into.textureCount = 2;  // the target's own texture left on stage 1
    into.textures[0] = plain, into.textures[1] = colour;
    into.samplers[0] = into.samplers[1] = sampler;
    uint64_t changes = Vk().layoutChanges;
    gpu->Draw(into);
    if (round > 0) {  // the cleared target and the sampled texture stay where they are
      EXPECT_EQ(changes, Vk().layoutChanges) << round;
    }
    SetViewport(kSize, kSize);
    GpuDraw out = DrawOf(kGpuWindow, program, whiteQuad);
    out.textureCount = 1;
    out.textures[0] = colour, out.samplers[0] = sampler;
    gpu->Draw(out);
    EXPECT_EQ(0xFF20C040u, Pixel(kGpuWindow, 4, 4)) << round;
    gpu->Copy(kGpuWindow, {16, 16, 8, 8}, target, {0, 0, 8, 8});
    EXPECT_EQ(0xFF20C040u, Pixel(kGpuWindow, 20, 20)) << round;
    gpu->Clear(target, {0, 0, 8, 8}, kGpuClearColour, 0xFF000000, 1, 0);
  }
  FreeQuad(quad);
  FreeQuad(whiteQuad);
  gpu->DestroyProgram(program);
  gpu->DestroyTexture(plain);
  gpu->DestroyTarget(target);
  gpu->DestroyTexture(colour);
}

// The canvas overlay: R, G, B, A bytes, top row first, blended by their
// alpha over the window's top-left corner only.
TEST_F(VulkanDevice, OverlayBlendsOverTheTopLeftCorner) {
  const uint8_t picture[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 128,  // top row: red, half green
                                      0, 0, 0, 0, 255, 255, 255, 255};  // bottom row: nothing, white
  for (int frame = 0; frame < 3; frame++) {  // the same each frame
    gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0xFF0000FF, 1, 0);
    gpu->DrawOverlay(picture, 2, 2);
    if (frame < 2) gpu->Present(nullptr, 0);
  }
  EXPECT_EQ(0xFFFF0000u, Pixel(kGpuWindow, 0, 0));
  EXPECT_TRUE(Near(0x80008080, Pixel(kGpuWindow, 1, 0), 1));
  EXPECT_EQ(0x000000FFu, Pixel(kGpuWindow, 0, 1)) << "no coverage: the colour stays, the alpha is the canvas's";
  EXPECT_EQ(0xFFFFFFFFu, Pixel(kGpuWindow, 1, 1));
  EXPECT_EQ(0xFF0000FFu, Pixel(kGpuWindow, 2, 0));
  EXPECT_EQ(0xFF0000FFu, Pixel(kGpuWindow, 0, 2));
}

// The layer is really listening: a call against the rules is counted.
TEST_F(VulkanDevice, ValidationLayerCountsAnError) {
  auto bi = VkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  bi.size = 0;  // not allowed
  bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  VkBuffer b = VK_NULL_HANDLE;
  testing::internal::CaptureStderr();
  vkCreateBuffer(Vk().device, &bi, nullptr, &b);
  testing::internal::GetCapturedStderr();
  if (b) vkDestroyBuffer(Vk().device, b, nullptr);
  EXPECT_GT(VkValidationErrors(), errorsBefore);
  errorsBefore = VkValidationErrors();
}

// Everything a view builds, used for a frame and released, a hundred times:
// no table, pool or cache grows after the first round.
TEST_F(VulkanDevice, ObjectCyclesDoNotGrow) {
  ProgramKey k = TexturedKey(
      Stage(D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE));
  std::string vs = ProgramSource(k, false), fs = ProgramSource(k, true);
  const uint32_t texel = 0xFF00FF00;
  size_t sizes[8] = {};
  SetViewport(16, 16);
  for (int round = 0; round < 100; round++) {
    GpuTexture tex = Texture(1, 1, &texel);
    GpuTextureDesc cd;
    cd.width = cd.height = 16, cd.renderTarget = true;
    GpuTexture colour = gpu->CreateTexture(cd);
    GpuTarget target = gpu->CreateTarget(colour);
    GpuProgram p = gpu->CreateProgram(vs.c_str(), fs.c_str(), false);
    Quad q = MakeQuad(0, 0, 16, 16, 0xFFFFFFFF);
    GpuDraw d = SampledDrawOf(target, p, q, tex, 16, 16);
    gpu->Draw(d);
    gpu->Copy(kGpuWindow, {0, 0, 16, 16}, target, {0, 0, 16, 16});
    gpu->Present(nullptr, 0);
    FreeQuad(q);
    gpu->DestroyProgram(p);
    gpu->DestroyTarget(target);
    gpu->DestroyTexture(colour);
    gpu->DestroyTexture(tex);
    VkState& V = Vk();
    size_t now[8] = {V.textures.items.size(), V.targets.items.size(),     V.buffers.items.size(),
                     V.programs.items.size(), V.pipelines.size(),         V.spareStorage.size(),
                     V.vertexFormats.size(),  V.frames[0].pools.size() + V.frames[1].pools.size()};
    // Frames in flight alternate: the first rounds set the most of each.
    for (int i = 0; i < 8; i++) {
      if (round < 4 && now[i] > sizes[i]) sizes[i] = now[i];
      if (round >= 4) {
        ASSERT_LE(now[i], sizes[i]) << "round " << round << ", table " << i;
      }
    }
  }
  EXPECT_EQ(0xFF00FF00u, Pixel(kGpuWindow, 8, 8));
}

// A device change destroys every program and makes them again from the
// same sources: the backend hands back the program it compiled, with its
// pipelines, as long as anyone or no one holds it; only the device's end
// destroys it.
TEST_F(VulkanDevice, ProgramsMadeAgainFromTheSameSourcesAreTheCompiledOnes) {
  const uint32_t texel = 0xFF00FF00;
  GpuTexture tex = Texture(1, 1, &texel);
  ProgramKey k = TexturedKey(
      Stage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE));
  Quad q = MakeQuad(0, 0, 8, 8, 0xFFFFFFFF);
  auto drawWith = [&](GpuProgram p) {
    GpuDraw d = SampledDrawOf(kGpuWindow, p, q, tex);
    gpu->Clear(kGpuWindow, {0, 0, kSize, kSize}, kGpuClearColour, 0xFF000000, 1, 0);
    gpu->Draw(d);
    EXPECT_EQ(texel, Pixel(kGpuWindow, 4, 4));
  };
  GpuProgram first = Program(k);
  drawWith(first);
  const size_t pipelines = Vk().pipelines.size(), programs = (size_t)Vk().programs.Count();
  GpuProgram second = Program(k);
  EXPECT_EQ(first, second) << "a second user of the same sources";
  gpu->DestroyProgram(first);
  drawWith(second);  // still held by its second user
  gpu->DestroyProgram(second);
  gpu->DestroyProgram(second);  // once too often: nothing happens
  gpu->Present(nullptr, 0);
  gpu->Present(nullptr, 0);
  EXPECT_EQ(programs, (size_t)Vk().programs.Count()) << "kept without users";
  EXPECT_EQ(pipelines, Vk().pipelines.size());
  GpuProgram again = Program(k);
  EXPECT_EQ(first, again);
  drawWith(again);
  EXPECT_EQ(pipelines, Vk().pipelines.size()) << "no pipeline built again";
  k.stages[0].colorOp = D3DTOP_MODULATE;
  GpuProgram other = Program(k);
  EXPECT_NE(first, other) << "other sources, another program";
  gpu->DestroyProgram(other);
  gpu->DestroyProgram(again);
  FreeQuad(q);
  gpu->DestroyTexture(tex);
}

// Frame after frame of draws that each need a descriptor set of their own
// (their texture differs from the last): a frame's sets go back to its
// pools once the frame is done, so no pool runs out and the driver's
// memory stays as it was after the first frames.
TEST_F(VulkanDevice, DescriptorSetsOfFinishedFramesAreFreed) {
  const uint32_t texels[2] = {0xFFFF0000, 0xFF0000FF};
  GpuTexture tex[2] = {Texture(1, 1, &texels[0]), Texture(1, 1, &texels[1])};
  GpuProgram p = Program(TexturedKey(
      Stage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE)));
  Quad q = MakeQuad(0, 0, 8, 8, 0xFFFFFFFF);
  GpuDraw d = DrawOf(kGpuWindow, p, q);
  d.textureCount = 1;
  d.samplers[0] = Nearest();
  const int kFrames = 2500;  // past the 1024 sets of a pool, per frame in flight
  size_t settled = 0, slabs = 0;
  for (int frame = 0; frame < kFrames; frame++) {
    d.textures[0] = tex[frame & 1];
    gpu->Draw(d);
    gpu->Present(nullptr, 0);
    if (frame == 100) settled = mallinfo2().uordblks, slabs = VkCommandMemorySlabs();
  }
  long grown = (long)mallinfo2().uordblks - (long)settled;
  printf("heap after %d frames: %+ld KB since the 100th\n", kFrames, grown / 1024);
  EXPECT_LT(grown, 128 * 1024);
  EXPECT_EQ(slabs, VkCommandMemorySlabs());  // the commands' memory is reused
  EXPECT_EQ(0xFF0000FFu, Pixel(kGpuWindow, 4, 4));
  FreeQuad(q);
  gpu->DestroyProgram(p);
  for (GpuTexture t : tex) gpu->DestroyTexture(t);
}

}  // namespace

namespace {

// Video memory is what the device-local heaps hold and have free by their
// budgets; a CPU device, or one without budgets, reports none (the caller
// keeps its own estimate).
TEST(VulkanVideoMemory, DeviceLocalHeapsByTheirBudgets) {
  const uint64_t MB = 1 << 20;
  VkPhysicalDeviceMemoryProperties heaps = {};
  heaps.memoryHeapCount = 3;
  heaps.memoryHeaps[0] = {8192 * MB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  heaps.memoryHeaps[1] = {16384 * MB, 0};  // system memory the GPU reaches
  heaps.memoryHeaps[2] = {256 * MB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
  VkPhysicalDeviceMemoryBudgetPropertiesEXT budget = {};
  budget.heapBudget[0] = 7000 * MB, budget.heapUsage[0] = 1000 * MB;
  budget.heapBudget[1] = 9000 * MB, budget.heapUsage[1] = 10 * MB;
  budget.heapBudget[2] = 200 * MB, budget.heapUsage[2] = 250 * MB;  // over budget: nothing free
  const struct {
    VkPhysicalDeviceType type;
    const VkPhysicalDeviceMemoryBudgetPropertiesEXT* budget;
    int reported;
    uint64_t total, free;
  } cases[] = {
      {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, &budget, 1, 8448 * MB, 6000 * MB},
      {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, &budget, 1, 8448 * MB, 6000 * MB},
      {VK_PHYSICAL_DEVICE_TYPE_CPU, &budget, 0, 0, 0},
      {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, nullptr, 0, 0, 0},
  };
  for (auto& c : cases) {
    uint64_t total = 0, free = 0;
    EXPECT_EQ(c.reported, VkVideoMemoryOf(c.type, heaps, c.budget, &total, &free)) << c.type;
    EXPECT_EQ(c.total, total) << c.type;
    EXPECT_EQ(c.free, free) << c.type;
  }
}

// Selecting an API switches the backend that Gpu() gives.
TEST(VulkanSelection, SelectingSwitchesTheBackend) {
  EXPECT_EQ(1, Gpu_ApiBuilt(kGpuVulkan));
  EXPECT_EQ(1, Gpu_SelectApi(kGpuVulkan));
  EXPECT_EQ(&VkBackendInstance(), &Gpu());
  EXPECT_EQ(1, Gpu_SelectApi(kGpuGl));
  EXPECT_NE(&VkBackendInstance(), &Gpu());
}

}  // namespace

namespace {

// A real window under an X server: a swapchain of its size, presented
// without waiting for vertical blank, remade when the window grows, and
// let go of before the window goes.
TEST(VulkanWindow, PresentsIntoAWindowAndFollowsItsSize) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run)";
  VkUseValidation(true);
  ASSERT_TRUE(Gpu_SelectApi(kGpuVulkan));
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  GpuBackend& gpu = Gpu();
  EXPECT_TRUE(gpu.WindowFlags() & SDL_WINDOW_VULKAN);
  gpu.PrepareWindow();
  SDL_Window* win = SDL_CreateWindow("vulkan", 0, 0, 160, 120, gpu.WindowFlags());
  ASSERT_NE(nullptr, win) << SDL_GetError();
  ASSERT_EQ(1, gpu.BindWindow(win));
  int errors = VkValidationErrors();
  int w = 0, h = 0;
  gpu.DrawableSize(win, &w, &h);
  EXPECT_EQ(160, w);
  EXPECT_EQ(120, h);
  uint64_t start = SDL_GetPerformanceCounter();
  const int kFrames = 60;
  for (int i = 0; i < kFrames; i++) {
    gpu.Clear(kGpuWindow, {0, 0, w, h}, kGpuClearColour, 0xFF000000u | (uint32_t)(i * 4) << 8, 1, 0);
    gpu.Present(win, 0);
  }
  double seconds = (double)(SDL_GetPerformanceCounter() - start) / (double)SDL_GetPerformanceFrequency();
  printf("%d frames of %dx%d presented in %.3f s\n", kFrames, w, h, seconds);
  EXPECT_NE(VK_NULL_HANDLE, Vk().windows[(size_t)Vk().bound].swapchain) << "presented through a swapchain";
  SDL_SetWindowSize(win, 200, 150);
  SDL_PumpEvents();
  ASSERT_EQ(1, gpu.BindWindow(win));
  gpu.DrawableSize(win, &w, &h);
  EXPECT_EQ(200, w);
  gpu.Clear(kGpuWindow, {0, 0, w, h}, kGpuClearColour, 0xFF123456, 1, 0);
  uint32_t px = 0;
  gpu.ReadPixels(kGpuWindow, {w - 1, h - 1, 1, 1}, &px);
  EXPECT_EQ(0xFF123456u, px);
  for (int i = 0; i < 3; i++) gpu.Present(win, 1);
  EXPECT_EQ(200u, Vk().windows[(size_t)Vk().bound].extent.width) << "the swapchain follows the window";
  EXPECT_EQ(1, gpu.ForgetWindow(win));
  SDL_DestroyWindow(win);
  gpu.Shutdown();
  EXPECT_EQ(errors, VkValidationErrors()) << "the validation layer reported errors";
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  Gpu_SelectApi(kGpuGl);
}

}  // namespace

namespace {

// The process's mapped memory: device memory lavapipe maps but has not
// touched yet counts too, unlike resident memory.
long MappedKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0;
  if (f) {
    if (fscanf(f, "%ld", &pages) != 1) pages = 0;
    fclose(f);
  }
  return pages * 4;
}

// The whole device made, used and shut down again a hundred times (what a
// display change or lost device does): memory settles instead of growing.
TEST(VulkanRestart, HundredDeviceCyclesDoNotGrow) {
  VkUseValidation(false);  // the layer keeps state of its own per instance
  ASSERT_TRUE(Gpu_SelectApi(kGpuVulkan));
  VkSetHeadlessSize(32, 32);
  GpuBackend& gpu = Gpu();
  long settled = 0;
  for (int round = 0; round < 100; round++) {
    ASSERT_EQ(1, gpu.BindWindow(nullptr)) << "round " << round;
    GpuTextureDesc d;
    d.width = d.height = 32, d.renderTarget = true;
    GpuTexture colour = gpu.CreateTexture(d);
    GpuTarget target = gpu.CreateTarget(colour);
    gpu.Clear(target, {0, 0, 32, 32}, kGpuClearColour, 0xFF204060, 1, 0);
    gpu.Copy(kGpuWindow, {0, 0, 32, 32}, target, {0, 0, 32, 32});
    uint32_t px = 0;
    gpu.ReadPixels(kGpuWindow, {5, 5, 1, 1}, &px);
    ASSERT_EQ(0xFF204060u, px) << "round " << round;
    gpu.Present(nullptr, 0);
    gpu.Shutdown();
    if (round == 10) settled = MappedKb();
  }
  long grown = MappedKb() - settled;
  printf("mapped memory after 100 device cycles: %+ld KB since the 10th\n", grown);
  EXPECT_LT(grown, 16384) << "KB";
  Gpu_SelectApi(kGpuGl);
}

}  // namespace

// Vulkan buffers, vertex input, samplers and draws: per draw the pipeline
// from its cache, the uniform block and descriptor set from the frame's
// ring and pools, and the draw call.
#include <cstring>

#include "platform/gfx_internal.h"
#include "platform/gpu/vulkan/vk_internal.h"

namespace svgfx {

int VkPassHasDepth();  // vk_texture.cpp

// ---------------------------------------------------------------- buffers

static const VkBufferUsageFlags kBufferUsage =
    VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// Storage of at least `bytes`: a spare one back from a finished frame, or new.
static int TakeStorage(size_t bytes, VkStorage* out) {
  std::vector<VkStorage>& spare = Vk().spareStorage;
  for (size_t i = 0; i < spare.size(); i++)
    if (spare[i].size == bytes) {
      *out = spare[i];
      spare[i] = spare.back();
      spare.pop_back();
      return 1;
    }
  return VkCreateStorage(bytes, kBufferUsage, out);
}

GpuBuffer VkBackend::CreateBuffer(GpuBufferKind kind, size_t bytes) {
  if (!Vk().started) return 0;
  VkBuf b = {};
  b.kind = kind;
  if (!TakeStorage(bytes, &b.storage)) return 0;
  return Vk().buffers.Add(b);
}

void VkBackend::OrphanBuffer(GpuBuffer handle, size_t bytes) {
  VkBuf* b = Vk().buffers.Get(handle);
  VkStorage fresh;
  if (!b || !TakeStorage(bytes, &fresh)) return;
  Vk().frames[Vk().frame].retired.push_back(b->storage);
  b->storage = fresh;
}

void VkBackend::WriteBuffer(GpuBuffer handle, size_t offset, size_t bytes, const void* data, bool unused) {
  VkBuf* b = Vk().buffers.Get(handle);
  if (!b || !data || offset + bytes > b->storage.size || !bytes) return;
  Counters().bufferWrites++;
  Counters().bufferBytes += bytes;
  if (unused) {  // no recorded draw reads the range: straight into the mapping
    memcpy(b->storage.mapped + offset, data, bytes);
    return;
  }
  // In the command stream, after the draws recorded so far. Updates are
  // 4-byte units: the ends of the range travel whole.
  size_t start = offset & ~(size_t)3, end = (offset + bytes + 3) & ~(size_t)3;
  if (end > b->storage.size) end = b->storage.size & ~(size_t)3;
  VkEndPass();
  uint32_t at = 0;
  uint8_t* p = VkRingAlloc(end - start, 16, &at);
  if (!p || end <= start) {  // too large for the ring: wait for the GPU, then write
    VkFlush();
    memcpy(b->storage.mapped + offset, data, bytes);
    return;
  }
  memcpy(p, b->storage.mapped + start, end - start);
  memcpy(p + (offset - start), data, bytes);
  VkBufferCopy c = {at, start, end - start};
  vkCmdCopyBuffer(VkCmd(), Vk().frames[Vk().frame].ring.buffer, b->storage.buffer, 1, &c);
  VkBarrier();
}

void VkBackend::DestroyBuffer(GpuBuffer handle) {
  VkBuf* b = Vk().buffers.Get(handle);
  if (!b) return;
  Vk().frames[Vk().frame].retired.push_back(b->storage);
  Vk().buffers.Remove(handle);
}

// ---------------------------------------------------------------- vertex input

static uint32_t VertexFormat(DWORD fvf, const FvfLayout& l) {
  std::vector<VkVertexFormat>& all = Vk().vertexFormats;
  for (size_t i = 0; i < all.size(); i++)
    if (all[i].fvf == fvf && all[i].stride == (uint32_t)l.stride) return (uint32_t)i;
  VkVertexFormat f = {};
  f.fvf = fvf;
  f.stride = (uint32_t)l.stride;
  auto add = [&](uint32_t location, VkFormat format, int offset) {
    f.attributes[f.attributeCount++] = {location, 0, format, (uint32_t)offset};
  };
  static const VkFormat kFloats[5] = {VK_FORMAT_UNDEFINED, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT,
                                      VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
  bool rhw = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW;
  add(0, kFloats[rhw ? 4 : 3], l.position);
  if (l.normal >= 0) add(1, kFloats[3], l.normal);
  if (l.diffuse >= 0) add(2, VK_FORMAT_B8G8R8A8_UNORM, l.diffuse);
  if (l.specular >= 0) add(3, VK_FORMAT_B8G8R8A8_UNORM, l.specular);
  for (int t = 0; t < l.texCount && t < 8; t++) add((uint32_t)(4 + t), kFloats[l.texSize[t]], l.tex[t]);
  all.push_back(f);
  return (uint32_t)(all.size() - 1);
}

GpuInput VkBackend::CreateInput(GpuBuffer vertices, DWORD fvf, const FvfLayout& layout, GpuBuffer indices) {
  if (!Vk().started) return 0;
  VkInputObj in = {vertices, indices, VertexFormat(fvf, layout)};
  return Vk().inputs.Add(in);
}

void VkBackend::DestroyInput(GpuInput input) { Vk().inputs.Remove(input); }

// ---------------------------------------------------------------- samplers

static VkSamplerAddressMode Address(GpuWrap w) {
  static const VkSamplerAddressMode kModes[] = {VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
                                                VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                                VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER};
  return kModes[w & 3];
}

// Whether a border colour is one of core Vulkan's three.
static bool ExactBorder(uint32_t argb) { return argb == 0 || argb == 0xFF000000 || argb == 0xFFFFFFFF; }

// The fixed border colour nearest to an A8R8G8B8 one (for devices without
// VK_EXT_custom_border_color).
static VkBorderColor Border(uint32_t argb) {
  if ((argb >> 24) < 128) return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  int sum = (int)((argb >> 16) & 255) + (int)((argb >> 8) & 255) + (int)(argb & 255);
  return sum >= 384 ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
}

GpuSampler VkBackend::Sampler(const GpuSamplerState& s) {
  VkState& V = Vk();
  for (size_t i = 0; i < V.samplers.size(); i++)
    if (V.samplers[i].state == s) return (GpuSampler)(i + 1);
  if (!V.started) return 0;
  auto ci = VkInfo<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  ci.magFilter = s.magFilter == kGpuLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.minFilter = s.minFilter == kGpuLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode = s.mip == kGpuMipLinear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = Address(s.wrapU);
  ci.addressModeV = Address(s.wrapV);
  ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  ci.mipLodBias = s.lodBias;
  ci.minLod = s.mip == kGpuMipNone ? 0 : s.minLod;
  // Without mipmaps only the first level is read, as GL's non-mipmap filters do.
  ci.maxLod = s.mip == kGpuMipNone ? 0.25f : VK_LOD_CLAMP_NONE;
  ci.borderColor = Border(s.border);
  VkSamplerCustomBorderColorCreateInfoEXT custom = {};
  if (V.customBorder && !ExactBorder(s.border)) {
    custom.sType = VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT;
    float* c = custom.customBorderColor.float32;
    c[0] = (float)((s.border >> 16) & 255) / 255.0f, c[1] = (float)((s.border >> 8) & 255) / 255.0f;
    c[2] = (float)(s.border & 255) / 255.0f, c[3] = (float)(s.border >> 24) / 255.0f;
    custom.format = VK_FORMAT_UNDEFINED;
    ci.pNext = &custom;
    ci.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
  }
  VkSampler sampler;
  if (vkCreateSampler(V.device, &ci, nullptr, &sampler) != VK_SUCCESS) return 0;
  V.samplers.push_back({s, sampler});
  return (GpuSampler)V.samplers.size();
}

// ---------------------------------------------------------------- draws

static VkDescriptorSet AllocateSet() {
  VkState& V = Vk();
  VkFrame& f = V.frames[V.frame];
  for (;;) {
    if (f.poolInUse == f.pools.size()) {
      const uint32_t kSets = 1024;
      VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, kSets},
                                       {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kSets * kGpuMaxTextures}};
      auto pi = VkInfo<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
      pi.maxSets = kSets;
      pi.poolSizeCount = 2;
      pi.pPoolSizes = sizes;
      VkDescriptorPool pool;
      if (vkCreateDescriptorPool(V.device, &pi, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
      f.pools.push_back(pool);
    }
    auto ai = VkInfo<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    ai.descriptorPool = f.pools[f.poolInUse];
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &V.setLayout;
    VkDescriptorSet set;
    if (vkAllocateDescriptorSets(V.device, &ai, &set) == VK_SUCCESS) return set;
    f.poolInUse++;  // full: the next pool
  }
}

// Placeholder textures for stages a program samples but the draw leaves empty.
static GpuTexture Blank(bool cube) {
  VkState& V = Vk();
  GpuTexture& t = cube ? V.blankCube : V.blank2D;
  if (!t) {
    GpuTextureDesc d;
    d.width = d.height = 1, d.cube = cube;
    t = VkBackendInstance().CreateTexture(d);
    // Opaque black, what GL samples from no texture (a lost surface's stage).
    const uint32_t black = 0xFF000000;
    for (int face = 0; face < (cube ? 6 : 1); face++)
      VkBackendInstance().WriteTexture(t, face, 0, 1, 1, kGpuBgra8, &black, 4, 0);
  }
  return t;
}

// The program's uniform block for this draw: written again only when the
// program or a group of values changed since the last one.
static int Uniforms(const GpuDraw& d, const VkProg& p, uint32_t* offset) {
  VkState& V = Vk();
  bool same = V.uniformProgram == d.program && V.uniformSource == d.uniforms && V.uniformSerial == V.serial &&
              V.uniformFrame == V.frame && memcmp(V.uniformGen, d.uniforms->gen, sizeof V.uniformGen) == 0;
  if (same) {
    *offset = V.uniformOffset;
    return 1;
  }
  size_t align = (size_t)V.properties.limits.minUniformBufferOffsetAlignment;
  // The whole range the descriptor covers, so that it stays inside the ring.
  uint8_t* block = VkRingAlloc(kVkUniformRange, align < 16 ? 16 : align, offset);
  if (!block) return 0;
  const float* values = d.uniforms->values;
  for (int s = 0; s < kGpuUniformCount; s++) {
    if (p.offsets[s] < 0) continue;
    const GpuUniformInfo& u = kGpuUniforms[s];
    uint8_t* at = block + p.offsets[s];
    if (u.floats == 9) {  // mat3 given row by row: std140 columns of vec4
      for (int c = 0; c < 3; c++) {
        float col[4] = {values[u.offset + c], values[u.offset + 3 + c], values[u.offset + 6 + c], 0};
        memcpy(at + 16 * c, col, sizeof col);
      }
    } else {
      memcpy(at, values + u.offset, sizeof(float) * u.floats * u.elements);
    }
  }
  V.uniformProgram = d.program;
  V.uniformSource = d.uniforms;
  memcpy(V.uniformGen, d.uniforms->gen, sizeof V.uniformGen);
  V.uniformOffset = *offset;
  V.uniformSerial = V.serial;
  V.uniformFrame = V.frame;
  return 1;
}

// The images and samplers of the draw's stages, each image put into the
// sampled layout: every binding gets one (lavapipe reads them all when the
// set is bound); a stage left empty, of the other kind, or not sampled by
// the program reads a placeholder (a texture left on an unused stage may
// be the target being drawn into).
static void StageImages(const GpuDraw& d, const VkProg& p, VkImageView* views, VkSampler* samplers) {
  VkState& V = Vk();
  for (int i = 0; i < kGpuMaxTextures; i++) {
    bool cube = (p.cubeMask >> i) & 1, sampled = (p.samplerMask >> i) & 1;
    VkTex* t = i < d.textureCount && sampled ? V.textures.Get(d.textures[i]) : nullptr;
    if (!t || !t->view || t->desc.cube != cube) t = V.textures.Get(cube ? V.blankCube : V.blank2D);
    GpuSampler s = i < d.textureCount ? d.samplers[i] : 0;
    if (!s || s > V.samplers.size()) s = V.plainSampler ? V.plainSampler : (V.plainSampler = VkBackendInstance().Sampler(GpuSamplerState()));
    VkUseImage(t, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    views[i] = t->view;
    samplers[i] = V.samplers[s - 1].sampler;
  }
}

static VkDescriptorSet Descriptors(const GpuDraw& d, const VkProg& p) {
  VkState& V = Vk();
  VkImageView views[kGpuMaxTextures];
  VkSampler samplers[kGpuMaxTextures];
  StageImages(d, p, views, samplers);
  if (V.lastSet && V.lastSetSerial == V.serial && V.lastSetFrame == V.frame &&
      memcmp(views, V.lastViews, sizeof views) == 0 && memcmp(samplers, V.lastSamplers, sizeof samplers) == 0)
    return V.lastSet;
  VkDescriptorSet set = AllocateSet();
  if (!set) return set;
  VkDescriptorBufferInfo ub = {V.frames[V.frame].ring.buffer, 0, kVkUniformRange};
  VkDescriptorImageInfo images[kGpuMaxTextures];
  VkWriteDescriptorSet w[1 + kGpuMaxTextures] = {};
  for (uint32_t i = 0; i <= kGpuMaxTextures; i++) {
    w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w[i].dstSet = set;
    w[i].dstBinding = i;
    w[i].descriptorCount = 1;
    if (i == 0) {
      w[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
      w[i].pBufferInfo = &ub;
    } else {
      images[i - 1] = {samplers[i - 1], views[i - 1], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      w[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      w[i].pImageInfo = &images[i - 1];
    }
  }
  vkUpdateDescriptorSets(V.device, 1 + kGpuMaxTextures, w, 0, nullptr);
  V.lastSet = set;
  memcpy(V.lastViews, views, sizeof views);
  memcpy(V.lastSamplers, samplers, sizeof samplers);
  V.lastSetSerial = V.serial;
  V.lastSetFrame = V.frame;
  return set;
}

static const VkPrimitiveTopology kTopologies[] = {
    VK_PRIMITIVE_TOPOLOGY_POINT_LIST,     VK_PRIMITIVE_TOPOLOGY_LINE_LIST,      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
    VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,  VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
};

void VkBackend::Draw(const GpuDraw& d) {
  VkState& V = Vk();
  VkProg* p = V.programs.Get(d.program);
  VkInputObj* in = V.inputs.Get(d.input);
  VkTgt* t = VkTarget(d.target);
  if (!V.started || !p || !in || !t || !d.uniforms || d.primitive > kGpuTriangleFan) return;
  if (d.viewport.width <= 0 || d.viewport.height <= 0) return;  // reaches no pixel
  VkBuf* vb = V.buffers.Get(in->vertices);
  VkBuf* ib = d.indexed ? V.buffers.Get(in->indices) : nullptr;
  if (!vb || (d.indexed && !ib)) return;
  // Before the pass: blanks, the uniform block and a flush of a full ring
  // all record outside it.
  Blank(false);
  if (p->cubeMask) Blank(true);
  uint32_t uniformOffset = 0;
  if (!Uniforms(d, *p, &uniformOffset)) return;
  VkDescriptorSet set = Descriptors(d, *p);
  if (!set || !VkBeginPass(d.target)) return;
  bool withDepth = VkPassHasDepth();
  VkPipelineKey key = {d.program, in->format, VkPipelineStateBits(d.state, withDepth), (uint8_t)kTopologies[d.primitive],
                       (uint8_t)withDepth};
  VkPipeline pipeline = VkPipelineFor(key);
  if (!pipeline || d.noPixels || d.count <= 0) return;
  VkCommandBuffer cmd = VkCmd();
  if (pipeline != V.boundPipeline) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    V.boundPipeline = pipeline;
  }
  auto unit = [](float z) { return z < 0 ? 0.0f : z > 1 ? 1.0f : z; };  // Vulkan's depth range
  VkViewport vp = {(float)d.viewport.x, (float)d.viewport.y, (float)d.viewport.width, (float)d.viewport.height,
                   unit(d.minZ), unit(d.maxZ)};
  if (memcmp(&vp, &V.boundViewport, sizeof vp) != 0) {
    vkCmdSetViewport(cmd, 0, 1, &vp);
    V.boundViewport = vp;
    VkRect2D sc = {{d.viewport.x < 0 ? 0 : d.viewport.x, d.viewport.y < 0 ? 0 : d.viewport.y},
                   {(uint32_t)(d.viewport.width > 0 ? d.viewport.width : 0), (uint32_t)(d.viewport.height > 0 ? d.viewport.height : 0)}};
    vkCmdSetScissor(cmd, 0, 1, &sc);
    V.boundScissor = sc;
  }
  if (set != V.boundSet || uniformOffset != V.boundUniformOffset) {
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, V.pipelineLayout, 0, 1, &set, 1, &uniformOffset);
    V.boundSet = set, V.boundUniformOffset = uniformOffset;
  }
  if (vb->storage.buffer != V.boundVertices) {
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, &vb->storage.buffer, &zero);
    V.boundVertices = vb->storage.buffer;
  }
  if (d.indexed) {
    // The index buffer is bound from its start; a draw's indices are found by their first index.
    if (ib->storage.buffer != V.boundIndices) {
      vkCmdBindIndexBuffer(cmd, ib->storage.buffer, 0, VK_INDEX_TYPE_UINT16);
      V.boundIndices = ib->storage.buffer;
    }
    vkCmdDrawIndexed(cmd, (uint32_t)d.count, 1, (uint32_t)(d.indexOffset / sizeof(uint16_t)), d.baseVertex, 0);
  } else {
    vkCmdDraw(cmd, (uint32_t)d.count, 1, (uint32_t)d.baseVertex, 0);
  }
}

}  // namespace svgfx

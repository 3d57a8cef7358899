// Vulkan textures, depth buffers and render targets: images with their
// views, uploads through the frame's ring, render passes, clears, copies
// and read-back.
#include <cstdio>
#include <cstring>

#include "platform/gpu/vulkan/vk_internal.h"

namespace svgfx {

// The image format of each surface format (channel orders match the
// little-endian pixels); UNDEFINED for the ones converted to kGpuBgra8.
static const VkFormat kVkFormats[kGpuFormatCount] = {
    VK_FORMAT_UNDEFINED,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R5G6B5_UNORM_PACK16,
    VK_FORMAT_A1R5G5B5_UNORM_PACK16,
    VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT,  // with VK_EXT_4444_formats, else converted
    VK_FORMAT_R8_UNORM,
    VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK,
    VK_FORMAT_UNDEFINED,  // the depth format is the device's choice
};
static_assert(sizeof(kVkFormats) / sizeof(kVkFormats[0]) == kGpuFormatCount, "one format per surface format");

// Callers see UNDEFINED for a format without an image format of its own. The 4444 format needs its
// extension, so the table entry counts only when the device has it.
VkFormat VkFormatOf(GpuFormat f) {
  if (f == kGpuBgra4 && !Vk().a4r4g4b4) return VK_FORMAT_UNDEFINED;
  return f < kGpuFormatCount ? kVkFormats[f] : VK_FORMAT_UNDEFINED;
}

// These formats are stored in blocks of 4 by 4 texels, which changes the size sum in LevelBytes
// and rules out the clear in CreateTexture.
static bool Compressed(GpuFormat f) { return f == kGpuDxt1 || f == kGpuDxt3 || f == kGpuDxt5; }

// Makes one- and two-channel images read as luminance. An L8 texel of 255 reads as (1, 1, 1, 1),
// and L8A8 takes its alpha from the second byte, which the image holds as green. The opaque flag
// comes last so that it overrides the alpha of either.
static VkComponentMapping Swizzle(const GpuTextureDesc& d) {
  const VkComponentSwizzle r = VK_COMPONENT_SWIZZLE_R, g = VK_COMPONENT_SWIZZLE_G, one = VK_COMPONENT_SWIZZLE_ONE;
  VkComponentMapping m = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                          VK_COMPONENT_SWIZZLE_IDENTITY};
  if (Vk().formatOk[d.format] && d.format == kGpuL8) m = {r, r, r, one};
  if (Vk().formatOk[d.format] && d.format == kGpuL8A8) m = {r, r, r, g};
  if (d.opaque) m.a = one;
  return m;
}

// Barriers and clears of a depth image name both aspects, as the format holds depth and stencil
// together.
static VkImageAspectFlags Aspect(const VkTex& t) {
  return t.desc.format == kGpuDepth24S8 ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                        : VK_IMAGE_ASPECT_COLOR_BIT;
}

// Makes one of two kinds of view. A sampled view has the swizzle, the wanted levels and all six
// faces of a cube. An attachment view is a plain 2D view of the first layer, without a swizzle
// because Vulkan allows none on a framebuffer attachment.
static VkImageView MakeView(const VkTex& t, int levels, bool sampled) {
  auto vi = VkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  vi.image = t.image;
  vi.viewType = t.desc.cube && sampled ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D;
  vi.format = t.format;
  if (sampled) vi.components = Swizzle(t.desc);
  vi.subresourceRange = {Aspect(t), 0, (uint32_t)levels, 0, t.desc.cube && sampled ? 6u : 1u};
  VkImageView v = VK_NULL_HANDLE;
  vkCreateImageView(Vk().device, &vi, nullptr, &v);
  return v;
}

bool VkBackend::TakesFormat(GpuFormat format) {
  return format < kGpuFormatCount && Vk().formatOk[format];
}

// Creates the image, its memory and its views, then records a clear so that it has defined
// contents. Returns 0 on a bad size or when the image or its memory cannot be made, and frees the
// image in the second case.
GpuTexture VkBackend::CreateTexture(const GpuTextureDesc& desc) {
  VkState& V = Vk();
  if (!V.started || desc.width <= 0 || desc.height <= 0) return 0;
  VkTex t = {};
  t.desc = desc;
  // The texture then really is kGpuBgra8, and WriteTexture refuses anything else, so the caller
  // has to convert its pixels first. TakesFormat tells it when.
  if (!TakesFormat(desc.format)) t.desc.format = kGpuBgra8;
  bool depth = t.desc.format == kGpuDepth24S8;
  t.format = depth ? V.depthFormat : VkFormatOf(t.desc.format);
  // A level count of 0 means one level.
  t.desc.levels = desc.levels ? desc.levels : 1;
  auto ii = VkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  ii.flags = desc.cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = t.format;
  ii.extent = {(uint32_t)desc.width, (uint32_t)desc.height, 1};
  ii.mipLevels = t.desc.levels;
  ii.arrayLayers = desc.cube ? 6 : 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT
                   : VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (desc.renderTarget) ii.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(V.device, &ii, nullptr, &t.image) != VK_SUCCESS) return 0;
  VkMemoryRequirements r;
  vkGetImageMemoryRequirements(V.device, t.image, &r);
  auto ai = VkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  ai.allocationSize = r.size;
  ai.memoryTypeIndex = VkMemoryType(r.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Memory local to the device is preferred, but any type the image accepts will do.
  if (ai.memoryTypeIndex == UINT32_MAX) ai.memoryTypeIndex = VkMemoryType(r.memoryTypeBits, 0);
  if (vkAllocateMemory(V.device, &ai, nullptr, &t.memory) != VK_SUCCESS) {
    vkDestroyImage(V.device, t.image, nullptr);
    return 0;
  }
  // The memory has to be bound before the views below are made.
  vkBindImageMemory(V.device, t.image, t.memory, 0);
  t.sampledLevels = t.desc.levels;
  // A depth texture gets no sampled view, which makes SetSampledLevels ignore it. A colour texture
  // gets an attachment view only when made as a render target, and CreateTarget insists on one.
  if (!depth) t.view = MakeView(t, t.sampledLevels, true);
  if (depth || desc.renderTarget) t.attach = MakeView(t, 1, false);
  // A new image reads as zero, as GL's do.
  t.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  // Clears are not allowed inside a render pass. The layout always changes here, so VkUseImage
  // also ends a pass that is open.
  VkUseImage(&t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  if (depth) {
    // Depth starts at 1, the far end, and stencil at 0.
    VkClearDepthStencilValue z = {1.0f, 0};
    VkImageSubresourceRange all = {Aspect(t), 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(VkCmd(), t.image, t.layout, &z, 1, &all);
  } else if (!Compressed(t.desc.format)) {  // blocks cannot be cleared; they arrive with the upload
    VkClearColorValue c = {};
    VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    vkCmdClearColorImage(VkCmd(), t.image, t.layout, &c, 1, &all);
  }
  VkBarrier();
  return V.textures.Add(t);
}

// Bytes of a tightly packed level of the texture's format.
static size_t LevelBytes(GpuFormat f, int w, int h, int rowPixels) {
  // Sizes round up to whole blocks: a 6 by 6 level is 2 by 2 blocks, which is 32 bytes in DXT1 and
  // 64 in the other two.
  if (Compressed(f)) return (size_t)((rowPixels + 3) / 4) * ((h + 3) / 4) * (f == kGpuDxt1 ? 8 : 16);
  static const uint8_t kTexel[kGpuFormatCount] = {0, 4, 2, 2, 2, 1, 2, 0, 0, 0, 4};
  (void)w;
  return (size_t)rowPixels * h * kTexel[f];
}

// Copies the caller's bytes into mapped memory at once and records a copy from there to the image,
// so the data may be freed on return. The region starts at the level's corner. A rowPixels of 0
// means that the rows are packed without gaps.
void VkBackend::WriteTexture(GpuTexture handle, int face, int level, int width, int height, GpuFormat format,
                             const void* data, size_t bytes, int rowPixels) {
  VkTex* t = Vk().textures.Get(handle);
  if (!t || !data || level >= t->desc.levels || width <= 0 || height <= 0) return;
  if (format != t->desc.format) {
    fprintf(stderr, "Vulkan: upload of format %d into a texture of format %d\n", format, t->desc.format);
    return;
  }
  int row = rowPixels ? rowPixels : width;
  size_t need = LevelBytes(format, width, height, row);
  // Never reads past the caller's data. LevelBytes counts padding after the last row too: rows of
  // 8 pixels holding 4, two high at 4 bytes each, come to 64 bytes, though the texels end at 48.
  if (need > bytes) need = bytes;
  // A buffer copy is not allowed inside a render pass, and VkUseImage ends the pass only when the
  // layout changes.
  VkEndPass();
  uint32_t offset = 0;
  VkStorage once = {};
  VkBuffer src = Vk().frames[Vk().frame].ring.buffer;
  // An offset into the buffer must be a multiple of the block size, and 16 bytes is the largest
  // block among these formats.
  uint8_t* p = VkRingAlloc(need, 16, &offset);
  if (!p) {  // larger than the ring: a buffer of its own for this one upload
    if (!VkCreateStorage(need, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &once)) return;
    p = once.mapped, offset = 0, src = once.buffer;
    // Retired before the copy that uses it is recorded. This relies on VkRetire keeping objects
    // alive until the current frame is done with them.
    VkRetire(VK_OBJECT_TYPE_BUFFER, (uint64_t)once.buffer);
    VkRetire(VK_OBJECT_TYPE_DEVICE_MEMORY, (uint64_t)once.memory);
  } else {
    src = Vk().frames[Vk().frame].ring.buffer;  // the ring may have moved on a flush
  }
  memcpy(p, data, need);
  VkUseImage(t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy c = {};
  c.bufferOffset = offset;
  c.bufferRowLength = (uint32_t)(rowPixels ? rowPixels : 0);
  // The face counts only for cubes. Other textures have a single layer, so they write to layer 0.
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, (uint32_t)level, (uint32_t)(t->desc.cube ? face : 0), 1};
  c.imageExtent = {(uint32_t)width, (uint32_t)height, 1};
  vkCmdCopyBufferToImage(VkCmd(), src, t->image, t->layout, 1, &c);
  VkBarrier();
}

// Limits sampling to the first levels by replacing the view, and the image itself stays as it is.
// The count is held between 1 and the texture's own: asking for 9 of 5 gives 5. The old view is
// retired because draws already recorded may still read through it.
void VkBackend::SetSampledLevels(GpuTexture handle, int levels) {
  VkTex* t = Vk().textures.Get(handle);
  if (!t || !t->view) return;
  if (levels < 1) levels = 1;
  if (levels > t->desc.levels) levels = t->desc.levels;
  if (levels == t->sampledLevels) return;
  VkRetire(VK_OBJECT_TYPE_IMAGE_VIEW, (uint64_t)t->view);
  t->sampledLevels = levels;
  t->view = MakeView(*t, levels, true);
}

static void ReleaseTexture(VkTex* t) {
  VkRetire(VK_OBJECT_TYPE_IMAGE_VIEW, (uint64_t)t->view);
  VkRetire(VK_OBJECT_TYPE_IMAGE_VIEW, (uint64_t)t->attach);
  VkRetire(VK_OBJECT_TYPE_IMAGE, (uint64_t)t->image);
  VkRetire(VK_OBJECT_TYPE_DEVICE_MEMORY, (uint64_t)t->memory);
}

// Detaches the texture from the targets that use it before retiring it, so that no framebuffer
// keeps a view of it. An unknown handle is ignored.
void VkBackend::DestroyTexture(GpuTexture handle) {
  VkState& V = Vk();
  VkTex* t = V.textures.Get(handle);
  if (!t) return;
  // A target drawing into it loses its framebuffer.
  for (size_t i = 0; i < V.targets.items.size(); i++) {
    VkTgt& g = V.targets.items[i];
    if (!V.targets.live[i] || (g.colour != handle && g.depth != handle)) continue;
    // A target's handle is its slot number plus one. The pass has to end before its framebuffer is
    // given up.
    if (V.inPass && V.passTarget == (GpuTarget)(i + 1)) VkEndPass();
    VkRetire(VK_OBJECT_TYPE_FRAMEBUFFER, (uint64_t)g.framebuffer);
    g.framebuffer = VK_NULL_HANDLE;
    // Without a colour, VkBeginPass refuses the target. Without a depth, it builds a new
    // framebuffer from the colour alone.
    if (g.colour == handle) g.colour = 0;
    if (g.depth == handle) g.depth = 0;
  }
  ReleaseTexture(t);
  V.textures.Remove(handle);
}

// ---------------------------------------------------------------- layouts

struct VkImageUse {
  // The pipeline stages and kinds of access that touch an image in a given layout. VkUseImage
  // takes one of these for each side of its barrier.
  VkPipelineStageFlags stages;
  VkAccessFlags access;
};

static VkImageUse UseOf(VkImageLayout layout) {
  switch (layout) {
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    // Copy uses this layout when source and destination are the same image, so it stands for both
    // reading and writing.
    case VK_IMAGE_LAYOUT_GENERAL:
      return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return {VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      return {VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
              VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
    default: return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};  // nothing to keep
  }
}

// Moves an image to a layout and makes the new use wait for the old one. For a texture that was
// sampled and is now written, the transfer waits for the shader stages that read it.
void VkUseImage(VkTex* t, VkImageLayout layout) {
  if (t->layout == layout) return;  // writes within a layout are ordered by the barriers after them
  // Barriers of this kind have to be recorded outside a render pass.
  VkEndPass();
  VkImageUse from = UseOf(t->layout), to = UseOf(layout);
  auto b = VkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  b.srcAccessMask = from.access;
  b.dstAccessMask = to.access;
  b.oldLayout = t->layout;
  b.newLayout = layout;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = t->image;
  // All levels and layers move together, which is why a single layout field can describe the whole
  // image.
  b.subresourceRange = {Aspect(*t), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  vkCmdPipelineBarrier(VkCmd(), from.stages, to.stages, 0, 0, nullptr, 0, nullptr, 1, &b);
  t->layout = layout;
  Vk().layoutChanges++;
}

// ---------------------------------------------------------------- targets

void VkMakeWindowImage(VkWindowObj* w, int width, int height) {
  VkState& V = Vk();
  if (V.inPass && V.passTarget == kGpuWindow) VkEndPass();
  // The framebuffer goes before its image. Window targets are not in V.targets, so DestroyTexture
  // would not find this one.
  VkReleaseTarget(&w->target);
  if (w->colour) VkBackendInstance().DestroyTexture(w->colour);
  GpuTextureDesc d;
  // A window with no area still gets an image of 1 by 1, as CreateTexture refuses a size of zero.
  d.width = width > 0 ? width : 1, d.height = height > 0 ? height : 1, d.renderTarget = true;
  w->colour = VkBackendInstance().CreateTexture(d);
  // Starts from a fresh target, so a depth buffer attached to the old one has to be set again.
  w->target = VkTgt();
  w->target.colour = w->colour;
  w->target.width = d.width, w->target.height = d.height;
}

// Null when no window is bound. The pointer goes into the windows vector, so it must not be held
// while windows are added or removed.
VkTgt* VkWindowTarget() {
  VkState& V = Vk();
  return V.bound >= 0 && V.bound < (int)V.windows.size() ? &V.windows[(size_t)V.bound].target : nullptr;
}

VkTgt* VkTarget(GpuTarget t) { return t == kGpuWindow ? VkWindowTarget() : Vk().targets.Get(t); }

// Accepts null, so that it can wrap VkTarget directly, as Copy does.
VkTex* VkTargetColour(VkTgt* t) { return t ? Vk().textures.Get(t->colour) : nullptr; }

// The target itself stays usable: a null framebuffer makes the next VkBeginPass build a new one
// from the current attachments.
void VkReleaseTarget(VkTgt* t) {
  VkRetire(VK_OBJECT_TYPE_FRAMEBUFFER, (uint64_t)t->framebuffer);
  t->framebuffer = VK_NULL_HANDLE;
}

GpuTarget VkBackend::CreateTarget(GpuTexture colour) {
  VkTex* c = Vk().textures.Get(colour);
  if (!c || !c->attach) return 0;
  VkTgt t = {};
  t.colour = colour;
  t.width = c->desc.width, t.height = c->desc.height;
  return Vk().targets.Add(t);
}

void VkBackend::SetTargetDepth(GpuTarget target, GpuTexture depth) {
  VkTgt* t = VkTarget(target);
  if (!t || t->depth == depth) return;
  if (Vk().inPass && Vk().passTarget == target) VkEndPass();
  // A framebuffer fixes its views when it is made, so a change of depth buffer needs a new one.
  VkReleaseTarget(t);
  t->depth = depth;
}

// Gives up the framebuffer and the slot only. The colour and depth textures are left for their
// owner to destroy.
void VkBackend::DestroyTarget(GpuTarget target) {
  VkTgt* t = Vk().targets.Get(target);
  if (!t) return;
  if (Vk().inPass && Vk().passTarget == target) VkEndPass();
  VkReleaseTarget(t);
  Vk().targets.Remove(target);
}

// The one test for whether a target really has depth. VkBeginPass, VkPassHasDepth and Clear all
// ask it, so they agree on which of the two render passes is in use.
static VkTex* TargetDepth(VkTgt* t) {
  VkTex* d = Vk().textures.Get(t->depth);
  // A depth buffer smaller than the colour cannot back it.
  return d && d->attach && d->desc.width >= t->width && d->desc.height >= t->height ? d : nullptr;
}

// Makes the target's pass the open one. Returns 1 when drawing can go on and 0 when there is no
// colour image or the framebuffer fails. A pass already open on the same target simply continues.
int VkBeginPass(GpuTarget target) {
  VkState& V = Vk();
  if (V.inPass && V.passTarget == target) return 1;
  VkTgt* t = VkTarget(target);
  VkTex* c = VkTargetColour(t);
  if (!c) return 0;
  VkEndPass();
  VkTex* d = TargetDepth(t);
  // Both layout changes must be recorded before the pass begins.
  VkUseImage(c, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (d) VkUseImage(d, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  if (!t->framebuffer) {
    // Colour comes first and depth second, and the count below leaves the second out when there is
    // no depth.
    VkImageView views[2] = {c->attach, d ? d->attach : VK_NULL_HANDLE};
    auto fi = VkInfo<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fi.renderPass = V.passes[d ? 1 : 0];
    fi.attachmentCount = d ? 2 : 1;
    fi.pAttachments = views;
    fi.width = (uint32_t)t->width, fi.height = (uint32_t)t->height, fi.layers = 1;
    if (vkCreateFramebuffer(V.device, &fi, nullptr, &t->framebuffer) != VK_SUCCESS) return 0;
  }
  auto bi = VkInfo<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  bi.renderPass = V.passes[d ? 1 : 0];
  bi.framebuffer = t->framebuffer;
  // Covers the whole target, so draws and clears that join the pass later can touch any part of
  // it.
  bi.renderArea = {{0, 0}, {(uint32_t)t->width, (uint32_t)t->height}};
  vkCmdBeginRenderPass(VkCmd(), &bi, VK_SUBPASS_CONTENTS_INLINE);
  V.inPass = true;
  V.passTarget = target;
  VkForgetBindings();
  return 1;
}

int VkPassHasDepth() {
  VkTgt* t = VkTarget(Vk().passTarget);
  return t && TargetDepth(t) != nullptr;
}

// The part of a rectangle inside a target; false when nothing is left.
static bool Inside(const VkTgt& t, const GpuRect& r, VkRect2D* out) {
  // On a target 100 wide, x = -10 with width 50 gives x0 = 0 and x1 = 40, so 40 columns remain.
  int x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
  int x1 = r.x + r.width > t.width ? t.width : r.x + r.width;
  int y1 = r.y + r.height > t.height ? t.height : r.y + r.height;
  if (x1 <= x0 || y1 <= y0) return false;
  *out = {{x0, y0}, {(uint32_t)(x1 - x0), (uint32_t)(y1 - y0)}};
  return true;
}

// Clears inside the pass, as only that form takes a rectangle and can clear depth and stencil
// alongside the colour.
void VkBackend::Clear(GpuTarget target, const GpuRect& rect, unsigned flags, uint32_t argb, float z,
                      uint32_t stencil) {
  VkTgt* t = VkTarget(target);
  VkRect2D area;
  // The rectangle is clipped first, so an empty one returns without disturbing the open pass.
  if (!t || !Inside(*t, rect, &area) || !VkBeginPass(target)) return;
  VkClearAttachment a[2] = {};
  uint32_t n = 0;
  if (flags & kGpuClearColour) {
    a[n].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    a[n].colorAttachment = 0;
    float* f = a[n].clearValue.color.float32;
    // The colour 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128 / 255, about 0.5.
    f[0] = (float)((argb >> 16) & 255) / 255.0f, f[1] = (float)((argb >> 8) & 255) / 255.0f;
    f[2] = (float)(argb & 255) / 255.0f, f[3] = (float)(argb >> 24) / 255.0f;
    n++;
  }
  unsigned ds = flags & (kGpuClearDepth | kGpuClearStencil);
  // Without a usable depth buffer these flags are dropped. If colour was not asked for either,
  // nothing is recorded.
  if (ds && TargetDepth(t)) {
    a[n].aspectMask = ((flags & kGpuClearDepth) ? VK_IMAGE_ASPECT_DEPTH_BIT : 0) |
                      ((flags & kGpuClearStencil) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    // Depth is held within 0 to 1, and stencil keeps its low eight bits.
    a[n].clearValue.depthStencil = {z < 0 ? 0 : z > 1 ? 1 : z, stencil & 0xFF};
    n++;
  }
  if (!n) return;
  VkClearRect r = {area, 0, 1};
  vkCmdClearAttachments(VkCmd(), n, a, 1, &r);
}

void VkBackend::Copy(GpuTarget dst, const GpuRect& d, GpuTarget src, const GpuRect& s) {
  VkTex* dc = VkTargetColour(VkTarget(dst));
  VkTex* sc = VkTargetColour(VkTarget(src));
  if (!dc || !sc || d.width <= 0 || d.height <= 0 || s.width <= 0 || s.height <= 0) return;
  // Within one image both ends share the one layout that allows both.
  VkUseImage(sc, sc == dc ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // When both are the same image it already has the right layout, so this call does nothing.
  VkUseImage(dc, sc == dc ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageSubresourceLayers layer = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  // Equal sizes copy texels exactly. Any other pair is scaled by a blit with linear filtering.
  if (d.width == s.width && d.height == s.height) {
    VkImageCopy c = {layer, {s.x, s.y, 0}, layer, {d.x, d.y, 0}, {(uint32_t)s.width, (uint32_t)s.height, 1}};
    vkCmdCopyImage(VkCmd(), sc->image, sc->layout, dc->image, dc->layout, 1, &c);
  } else {
    VkImageBlit b = {};
    b.srcSubresource = b.dstSubresource = layer;
    b.srcOffsets[0] = {s.x, s.y, 0}, b.srcOffsets[1] = {s.x + s.width, s.y + s.height, 1};
    b.dstOffsets[0] = {d.x, d.y, 0}, b.dstOffsets[1] = {d.x + d.width, d.y + d.height, 1};
    vkCmdBlitImage(VkCmd(), sc->image, sc->layout, dc->image, dc->layout, 1, &b, VK_FILTER_LINEAR);
  }
  VkBarrier();
}

// Reads a rectangle back and waits for it. The output is laid out in rows of the full rect.width,
// even where the rectangle reaches outside the target.
void VkBackend::ReadPixels(GpuTarget target, const GpuRect& rect, uint32_t* argb) {
  VkState& V = Vk();
  VkTgt* t = VkTarget(target);
  VkTex* c = VkTargetColour(t);
  VkRect2D area;
  if (!c || !Inside(*t, rect, &area)) return;
  size_t bytes = (size_t)area.extent.width * area.extent.height * 4;
  // The buffer is kept between calls and only replaced by a larger one.
  if (V.readback.size < bytes) {
    VkFlush();  // the old buffer may still be in use
    VkDestroyStorage(&V.readback);
    if (!VkCreateStorage(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &V.readback)) return;
  }
  VkUseImage(c, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // The row length stays 0, so the rows are packed at the clipped width, which is the step used
  // when reading them below.
  VkBufferImageCopy r = {};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageOffset = {area.offset.x, area.offset.y, 0};
  r.imageExtent = {area.extent.width, area.extent.height, 1};
  vkCmdCopyImageToBuffer(VkCmd(), c->image, c->layout, V.readback.buffer, 1, &r);
  // Makes the copied bytes visible to the processor, which waiting for the commands does not do by
  // itself.
  auto host = VkInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(VkCmd(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0, nullptr,
                       0, nullptr);
  // The mapped memory is read right after this, so the copy has to be finished by the time the
  // flush returns.
  VkFlush();
  // B, G, R, A bytes are A8R8G8B8 words; rows outside the target stay as they were.
  int ox = area.offset.x - rect.x, oy = area.offset.y - rect.y;
  // With x = -10 and width 50, clipping leaves 40 columns and ox is 10, so each row fills columns
  // 10 to 49 of its 50.
  for (uint32_t y = 0; y < area.extent.height; y++)
    memcpy(argb + (size_t)(oy + (int)y) * rect.width + ox, V.readback.mapped + (size_t)y * area.extent.width * 4,
           (size_t)area.extent.width * 4);
}

}  // namespace svgfx

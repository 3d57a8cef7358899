// The seam's shared parts: API names and choice, the uniform table, and the
// packed pipeline key.
#include "platform/gpu/gpu.h"

#include <cstring>
#include <strings.h>

namespace svgfx {

GpuBackend& GlBackendInstance(GpuApi api);  // gl/gl_device.cpp
GpuBackend& NullBackendInstance();          // null/null_device.cpp
#ifdef SANDVALE_VULKAN
GpuBackend& VkBackendInstance();  // vulkan/vk_device.cpp
#endif

// ---------------------------------------------------------------- tables

const char* const kGpuApiNames[kGpuApiCount] = {"OpenGL", "OpenGL ES", "Vulkan", "Null device"};
// Rows follow the order of GpuApi, because Gpu_ApiFromWord casts the matching index straight to
// the enum.
const char* const kGpuApiWords[kGpuApiCount] = {"gl", "gles", "vulkan", "null"};

#define SV_UNI(name, group, floats, elements, offset) {name, group, floats, elements, offset}
// Rows stand in GpuUniformSlot order, and each offset is the previous one plus floats times
// elements: u_lPos starts at 68 and takes 4 * 8 = 32 floats, so u_lDir starts at 100. A group need
// not be one run: u_ambient at 47 belongs to the lights, whose arrays start at 68.
const GpuUniformInfo kGpuUniforms[kGpuUniformCount] = {
    SV_UNI("u_wvp", kGpuUniTransform, 16, 1, 0),
    SV_UNI("u_wv", kGpuUniTransform, 16, 1, 16),
    SV_UNI("u_nrm", kGpuUniTransform, 9, 1, 32),
    SV_UNI("u_vp", kGpuUniViewport, 4, 1, 41),
    SV_UNI("u_half", kGpuUniViewport, 2, 1, 45),
    SV_UNI("u_ambient", kGpuUniLights, 4, 1, 47),
    SV_UNI("u_matDiffuse", kGpuUniMaterial, 4, 1, 51),
    SV_UNI("u_matAmbient", kGpuUniMaterial, 4, 1, 55),
    SV_UNI("u_matSpecular", kGpuUniMaterial, 4, 1, 59),
    SV_UNI("u_matEmissive", kGpuUniMaterial, 4, 1, 63),
    SV_UNI("u_matPower", kGpuUniMaterial, 1, 1, 67),
    SV_UNI("u_lPos", kGpuUniLights, 4, 8, 68),
    SV_UNI("u_lDir", kGpuUniLights, 4, 8, 100),
    SV_UNI("u_lDiffuse", kGpuUniLights, 4, 8, 132),
    SV_UNI("u_lSpecular", kGpuUniLights, 4, 8, 164),
    SV_UNI("u_lAmbient", kGpuUniLights, 4, 8, 196),
    SV_UNI("u_lAtten", kGpuUniLights, 4, 8, 228),
    SV_UNI("u_lSpot", kGpuUniLights, 4, 8, 260),
    SV_UNI("u_tfactor", kGpuUniColours, 4, 1, 292),
    SV_UNI("u_alphaRef", kGpuUniColours, 1, 1, 296),
};
#undef SV_UNI
static_assert(sizeof(kGpuUniforms) / sizeof(kGpuUniforms[0]) == kGpuUniformCount, "one row per slot");
// 296 repeats the offset of u_alphaRef by hand, so a slot added at the end must change it here
// too.
static_assert(296 + 1 == kGpuUniformFloats, "the last slot ends the block");

// ---------------------------------------------------------------- state

static struct {
  GpuApi api = kGpuGl;
  bool chosen = false;
} S;

// Whether the API can be chosen: built into this program.
static bool Available(GpuApi api) {
  if (api == kGpuGl || api == kGpuGles || api == kGpuNull) return true;
#ifdef SANDVALE_VULKAN
  if (api == kGpuVulkan) return true;
#endif
  return false;
}

// ---------------------------------------------------------------- public

bool GpuSamplerState::operator==(const GpuSamplerState& o) const {
  // Compared field by field, since the padding between the byte-sized enums and the floats may
  // differ in equal states.
  return minFilter == o.minFilter && magFilter == o.magFilter && mip == o.mip && wrapU == o.wrapU &&
         wrapV == o.wrapV && lodBias == o.lodBias && minLod == o.minLod && border == o.border;
}

int Gpu_ApiBuilt(GpuApi api) { return api < kGpuApiCount && Available(api); }

int Gpu_SelectApi(GpuApi api) {
  // A refused API leaves the earlier choice in force.
  if (!Gpu_ApiBuilt(api)) return 0;
  S.api = api;
  S.chosen = true;
  return 1;
}

GpuApi Gpu_Api() { return S.api; }

int Gpu_ApiFromWord(const char* word, GpuApi* api) {
  // A null word skips the loop and gives 0. Case is ignored but the whole word must match, so
  // "GLES" gives kGpuGles, not kGpuGl. "vulkan" is recognised even in a build without it;
  // Gpu_SelectApi is what refuses it.
  for (int i = 0; word && i < kGpuApiCount; i++)
    if (strcasecmp(word, kGpuApiWords[i]) == 0) {
      *api = (GpuApi)i;
      return 1;
    }
  return 0;
}

// Looked up afresh on each call, so a later Gpu_SelectApi redirects the next call, while handles
// made before belong to the earlier backend.
GpuBackend& Gpu() {
  if (S.api == kGpuNull) return NullBackendInstance();
#ifdef SANDVALE_VULKAN
  if (S.api == kGpuVulkan) return VkBackendInstance();
#endif
  // Desktop GL and ES share this path, told apart by the argument; with nothing selected it is
  // kGpuGl.
  return GlBackendInstance(S.api);
}

}  // namespace svgfx

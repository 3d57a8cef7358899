// The Vulkan device: instance (with the validation layer when asked),
// physical device, queue, the frames in flight with their command buffers,
// rings and pools, submission and deferred destruction.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gpu/vulkan/vk_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

namespace svgfx {

// Brings Vulkan up, keeps a ring of frames going and tears it down again, with the state held in
// one static VkState that Vk() hands to the rest of the backend. VkStart runs its creation steps
// in a fixed order, since later ones read what earlier ones stored. Commands go through VkCmd,
// which opens the current frame's buffer on demand; VkSubmit closes and queues it, and Recycle
// waits on the fence before that frame's ring, descriptor pools and retired objects are used
// again. VkStop undoes a complete or a half-finished start and leaves the state blank, so VkStart
// can run once more.
static VkState S;
// Kept outside S because VkStop replaces the whole of S; the wish for validation thus holds across
// a stop and a new start.
static bool gWantValidation = false;

VkState& Vk() { return S; }

// Takes effect at the next CreateInstance, so call it before VkStart; an instance that already
// exists does not change.
void VkUseValidation(bool on) { gWantValidation = on; }
// Counts warnings as well as errors, because OnMessage adds one for either severity. VkStop
// carries the number over, so it can still be read after shutdown.
int VkValidationErrors() { return S.validationErrors; }

void VkSetHeadlessSize(int width, int height) {
  // Zero and negative sizes become 1, so a request for 0 by -5 is stored as 1 by 1 and no empty
  // image size gets into the state.
  S.headlessWidth = width > 0 ? width : 1;
  S.headlessHeight = height > 0 ? height : 1;
}

// ---------------------------------------------------------------- instance

static VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)) {
    S.validationErrors++;
    fprintf(stderr, "Vulkan validation: %s\n", data->pMessage);
  }
  // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would make it fail.
  return VK_FALSE;
}

static bool HasLayer(const char* name) {
  uint32_t n = 0;
  // The first call fetches the count alone and the second fills the array sized from it. The same
  // two-step pattern is used for extensions, physical devices and queue families below.
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  for (const VkLayerProperties& l : layers)
    if (strcmp(l.layerName, name) == 0) return true;
  return false;
}

// The surface extensions of every window system the loader knows, so that
// any window SDL makes later can show Vulkan images.
static void SurfaceExtensions(std::vector<const char*>* out) {
  static const char* const kWanted[] = {VK_KHR_SURFACE_EXTENSION_NAME, "VK_KHR_xlib_surface", "VK_KHR_xcb_surface",
                                        "VK_KHR_wayland_surface"};
  uint32_t n = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> have(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, have.data());
  for (const char* want : kWanted)
    for (const VkExtensionProperties& e : have)
      if (strcmp(e.extensionName, want) == 0) out->push_back(want);
  // The base surface extension is first in kWanted, so when the loader has it, it is also first in
  // the output. Presenting needs it plus at least one window system: base and xlib gives size 2
  // and passes, the base alone gives size 1 and fails.
  S.surfaces = !out->empty() && strcmp((*out)[0], VK_KHR_SURFACE_EXTENSION_NAME) == 0 && out->size() > 1;
  // A partial list is of no use, so without surfaces the instance asks for none of them and the
  // backend can still run headless. CreateDevice then leaves the swapchain extension out too.
  if (!S.surfaces) out->clear();
}

static int CreateInstance() {
  const char* layer = "VK_LAYER_KHRONOS_validation";
  // Validation is turned on by the flag or by the mere presence of the environment variable,
  // whatever its value. A missing layer is reported but does not stop the start, since naming it
  // to vkCreateInstance would make that call fail.
  S.validation = (gWantValidation || getenv("SANDVALE_VULKAN_VALIDATE")) && HasLayer(layer);
  if ((gWantValidation || getenv("SANDVALE_VULKAN_VALIDATE")) && !S.validation)
    fprintf(stderr, "Vulkan: the validation layer is not installed\n");
  auto app = VkInfo<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "Sandvale";
  app.apiVersion = VK_API_VERSION_1_1;
  std::vector<const char*> extensions;
  SurfaceExtensions(&extensions);
  // Added after SurfaceExtensions has run, because that function may clear the list and judges
  // surfaces by its size.
  if (S.validation) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  auto ci = VkInfo<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  ci.pApplicationInfo = &app;
  if (S.validation) {
    ci.enabledLayerCount = 1;
    ci.ppEnabledLayerNames = &layer;
  }
  ci.enabledExtensionCount = (uint32_t)extensions.size();
  ci.ppEnabledExtensionNames = extensions.data();
  if (vkCreateInstance(&ci, nullptr, &S.instance) != VK_SUCCESS) {
    fprintf(stderr, "Vulkan: no instance\n");
    return 0;
  }
  if (S.validation) {
    // The messenger functions belong to an extension, so they are looked up through the instance.
    // If the lookup or the creation fails, the messenger stays null, the program runs on without
    // messages, and VkStop skips its destruction.
    auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(S.instance, "vkCreateDebugUtilsMessengerEXT");
    auto mi = VkInfo<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    // Not the performance advice: it asks for per-use layouts, where every
    // image here stays GENERAL on purpose.
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    mi.pfnUserCallback = OnMessage;
    if (!create || create(S.instance, &mi, nullptr, &S.messenger) != VK_SUCCESS) S.messenger = VK_NULL_HANDLE;
  }
  return 1;
}

// A GPU of its own beats an integrated one, which beats a CPU renderer.
static int Rank(const VkPhysicalDeviceProperties& p) {
  switch (p.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    default: return 1;
  }
}

static int PickPhysical() {
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(S.instance, &n, nullptr);
  std::vector<VkPhysicalDevice> all(n);
  vkEnumeratePhysicalDevices(S.instance, &n, all.data());
  int best = 0;
  for (VkPhysicalDevice d : all) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(d, &p);
    // Version 1.1 is the floor because CreateDevice calls vkGetPhysicalDeviceFeatures2, which is
    // core from that version.
    if (p.apiVersion < VK_API_VERSION_1_1) continue;
    uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, nullptr);
    std::vector<VkQueueFamilyProperties> qs(qn);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, qs.data());
    for (uint32_t q = 0; q < qn; q++) {
      // The comparison is strict, so among equals the first device wins, and within one device the
      // first graphics family wins. With an integrated GPU (3) listed before two discrete ones (4
      // and 4), best goes 3, then 4, and the second discrete GPU is passed over.
      if (!(qs[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) || Rank(p) <= best) continue;
      best = Rank(p);
      S.physical = d;
      S.properties = p;
      S.queueFamily = q;
    }
  }
  if (!S.physical) fprintf(stderr, "Vulkan: no device with graphics and version 1.1\n");
  return S.physical != VK_NULL_HANDLE;
}

// ---------------------------------------------------------------- formats

static bool Supports(VkFormat f, VkFormatFeatureFlags need) {
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(S.physical, f, &p);
  // All the needed bits must be present: comparing with need, not with zero, rejects a format that
  // can be sampled but not filtered linearly.
  return (p.optimalTilingFeatures & need) == need;
}


// Fills formatOk from what the chosen device reports for optimally tiled images. Formats that
// VkFormatOf maps to nothing count as not supported. It must run after CreateDevice has settled
// the optional features and before ReadCaps, which reads S.bc.
static void ReadFormats() {
  const VkFormatFeatureFlags sampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
                                       VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  for (int f = kGpuBgra8; f < kGpuDepth24S8; f++)
    S.formatOk[f] = VkFormatOf((GpuFormat)f) != VK_FORMAT_UNDEFINED && Supports(VkFormatOf((GpuFormat)f), sampled);
  S.bc = S.formatOk[kGpuDxt1] && S.formatOk[kGpuDxt3] && S.formatOk[kGpuDxt5];
  // In order of preference: the packed 24-bit format is taken where the device has it, otherwise
  // the 32-bit float one with stencil. CreatePasses later builds its depth attachment from the
  // choice.
  const VkFormat depths[] = {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT};
  for (VkFormat d : depths)
    if (Supports(d, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
      S.depthFormat = d;
      break;
    }
  S.formatOk[kGpuDepth24S8] = S.depthFormat != VK_FORMAT_UNDEFINED;
}

// Copies the device's description into text buffers inside S and points the caps at them. The caps
// strings therefore last as long as S keeps its contents, and VkStop clears them.
static void ReadCaps() {
  snprintf(S.renderer, sizeof S.renderer, "%s", S.properties.deviceName);
  uint32_t v = S.properties.apiVersion;
  snprintf(S.version, sizeof S.version, "Vulkan %u.%u.%u", VK_VERSION_MAJOR(v), VK_VERSION_MINOR(v), VK_VERSION_PATCH(v));
  snprintf(S.vendor, sizeof S.vendor, "vendor 0x%04X", S.properties.vendorID);
  if (S.properties.apiVersion >= VK_API_VERSION_1_2) {
    auto driver = VkInfo<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
    auto p2 = VkInfo<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    p2.pNext = &driver;
    vkGetPhysicalDeviceProperties2(S.physical, &p2);
    // Replaces the numeric vendor text written above with the driver's own name.
    snprintf(S.vendor, sizeof S.vendor, "%s", driver.driverName);
    size_t n = strlen(S.version);
    // Appends behind the version text, with the space left as the limit, so a long driver
    // description is cut short and does not run past the buffer.
    snprintf(S.version + n, sizeof S.version - n, " (%s)", driver.driverInfo);
  }
  S.caps.vendor = S.vendor;
  S.caps.renderer = S.renderer;
  S.caps.version = S.version;
  S.caps.dxt = S.bc;
  S.caps.maxTextureSize = (int)S.properties.limits.maxImageDimension2D;
  // Timer queries need timestamps on the graphics queue and a tick length above zero, as ticks are
  // turned into time by multiplying with that period. CreateQueries makes no pool when this is
  // false.
  S.caps.timerQueries = S.properties.limits.timestampComputeAndGraphics && S.properties.limits.timestampPeriod > 0;
}

// ---------------------------------------------------------------- device

static bool HasExtension(const std::vector<VkExtensionProperties>& all, const char* name) {
  for (const VkExtensionProperties& e : all)
    if (strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// The device with what the backend uses where it is there: line and point
// fill, BC textures, the swapchain, any border colour, A4R4G4B4 textures.
static int CreateDevice() {
  VkPhysicalDeviceCustomBorderColorFeaturesEXT border = {};
  border.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT;
  VkPhysicalDevice4444FormatsFeaturesEXT f4444 = {};
  f4444.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_4444_FORMATS_FEATURES_EXT;
  uint32_t n = 0;
  vkEnumerateDeviceExtensionProperties(S.physical, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> extensions(n);
  vkEnumerateDeviceExtensionProperties(S.physical, nullptr, &n, extensions.data());
  bool hasBorder = HasExtension(extensions, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
  bool has4444 = HasExtension(extensions, VK_EXT_4444_FORMATS_EXTENSION_NAME);
  auto have = VkInfo<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  // chain points at the pNext field to be filled next. Each structure is linked in only if its
  // extension exists, so with the 4444 extension alone the features structure points straight at
  // f4444.
  void** chain = &have.pNext;
  if (hasBorder) *chain = &border, chain = &border.pNext;
  if (has4444) *chain = &f4444, chain = &f4444.pNext;
  vkGetPhysicalDeviceFeatures2(S.physical, &have);

  // A second structure holds what is asked for, because passing back the queried one would enable
  // every feature the device has.
  auto want = VkInfo<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
  want.features.fillModeNonSolid = have.features.fillModeNonSolid;
  want.features.textureCompressionBC = have.features.textureCompressionBC;
  S.nonSolidFill = have.features.fillModeNonSolid;
  std::vector<const char*> names;
  chain = &want.pNext;
  S.customBorder = hasBorder && border.customBorderColors && border.customBorderColorWithoutFormat;
  if (S.customBorder) {
    // The query above may have left this pointing at f4444. It is cleared so that the 4444
    // structure enters the creation chain only if its own test below passes.
    border.pNext = nullptr;
    border.customBorderColors = border.customBorderColorWithoutFormat = VK_TRUE;
    *chain = &border, chain = &border.pNext;
    names.push_back(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
  }
  S.a4r4g4b4 = has4444 && f4444.formatA4R4G4B4;
  if (S.a4r4g4b4) {
    f4444.pNext = nullptr;
    f4444.formatA4B4G4R4 = VK_FALSE;
    *chain = &f4444, chain = &f4444.pNext;
    names.push_back(VK_EXT_4444_FORMATS_EXTENSION_NAME);
  }
  S.memoryBudget = HasExtension(extensions, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
  if (S.memoryBudget) names.push_back(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
  // Needs surfaces from the instance as well as the device extension; the swapchain extension may
  // not be enabled without the surface extension beneath it.
  S.swapchains = S.surfaces && HasExtension(extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (S.swapchains) names.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);

  float priority = 1;
  auto qi = VkInfo<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  qi.queueFamilyIndex = S.queueFamily;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  auto ci = VkInfo<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  ci.pNext = &want;
  ci.queueCreateInfoCount = 1;
  ci.pQueueCreateInfos = &qi;
  ci.enabledExtensionCount = (uint32_t)names.size();
  ci.ppEnabledExtensionNames = names.data();
  if (vkCreateDevice(S.physical, &ci, nullptr, &S.device) != VK_SUCCESS) {
    fprintf(stderr, "Vulkan: no device\n");
    return 0;
  }
  vkGetDeviceQueue(S.device, S.queueFamily, 0, &S.queue);
  vkGetPhysicalDeviceMemoryProperties(S.physical, &S.memory);
  ReadFormats();
  // A device may list BC formats as usable while lacking the feature that was requested above, and
  // then textures may not use them. This runs after ReadFormats, which would overwrite it, and
  // before ReadCaps, which copies S.bc to the caps.
  if (!have.features.textureCompressionBC) S.bc = S.formatOk[kGpuDxt1] = S.formatOk[kGpuDxt3] = S.formatOk[kGpuDxt5] = false;
  ReadCaps();
  return 1;
}

static int CreateFrames() {
  auto pi = VkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Lets a single command buffer be reset by itself. VkCmd relies on this: beginning a buffer that
  // was recorded before resets it, and the frames share this one pool.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = S.queueFamily;
  // The pool is made with the callbacks of VkCommandMemory, so VkStop has to destroy it with the
  // same ones; Vulkan requires the allocators to match.
  if (vkCreateCommandPool(S.device, &pi, VkCommandMemory(), &S.commandPool) != VK_SUCCESS) return 0;
  for (VkFrame& f : S.frames) {
    auto ai = VkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = S.commandPool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    auto fi = VkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    // Two semaphores per frame, kept apart from the fence: semaphores order work on the queue,
    // while the fence is what Recycle waits for on the CPU.
    auto si = VkInfo<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    if (vkAllocateCommandBuffers(S.device, &ai, &f.cmd) != VK_SUCCESS ||
        vkCreateFence(S.device, &fi, nullptr, &f.fence) != VK_SUCCESS ||
        vkCreateSemaphore(S.device, &si, nullptr, &f.acquired) != VK_SUCCESS ||
        vkCreateSemaphore(S.device, &si, nullptr, &f.rendered) != VK_SUCCESS ||
        !VkCreateStorage(kVkRingBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                           VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                         &f.ring))
      return 0;
    // The fence is created unsignalled, so a wait on it before the first submission would never
    // end. This flag is what makes Recycle skip that wait.
    f.submitted = false;
    f.ringHead = 0;
    f.poolInUse = 0;
  }
  auto ci = VkInfo<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
  return vkCreatePipelineCache(S.device, &ci, nullptr, &S.pipelineCache) == VK_SUCCESS;
}

static int CreateLayouts() {
  // Binding 0 is the uniform block and textures follow from 1, so texture stage i, counted from 0,
  // is at binding i + 1.
  VkDescriptorSetLayoutBinding b[1 + kGpuMaxTextures] = {};
  b[0].binding = 0;
  // Dynamic, so the offset is given when the set is bound: draws whose uniforms lie at different
  // places in the ring can share one descriptor set.
  b[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  b[0].descriptorCount = 1;
  b[0].stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  for (int i = 1; i <= kGpuMaxTextures; i++) {
    b[i].binding = (uint32_t)i;
    b[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    b[i].descriptorCount = 1;
    b[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  auto li = VkInfo<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  li.bindingCount = 1 + kGpuMaxTextures;
  li.pBindings = b;
  if (vkCreateDescriptorSetLayout(S.device, &li, nullptr, &S.setLayout) != VK_SUCCESS) return 0;
  auto pi = VkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  pi.setLayoutCount = 1;
  pi.pSetLayouts = &S.setLayout;
  return vkCreatePipelineLayout(S.device, &pi, nullptr, &S.pipelineLayout) == VK_SUCCESS;
}

// Render passes that keep what the target holds; VkBeginPass puts the
// images into the attachment layouts, and they stay there after the pass.
static int CreatePasses() {
  // passes[0] has colour alone and passes[1] adds depth and stencil. Both fill two descriptions,
  // but attachmentCount is 1 + depth, so the second one is ignored in the first pass.
  for (int depth = 0; depth < 2; depth++) {
    VkAttachmentDescription a[2] = {};
    a[0].format = VK_FORMAT_B8G8R8A8_UNORM;
    a[1].format = S.depthFormat;
    for (VkAttachmentDescription& d : a) {
      d.samples = VK_SAMPLE_COUNT_1_BIT;
      // Loading and storing both matter here: VkFlush may end a pass in the middle of a frame, and
      // the drawing that follows must find colour, depth and stencil as they were left.
      d.loadOp = d.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      d.storeOp = d.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    }
    a[0].initialLayout = a[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    a[1].initialLayout = a[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference colour = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
                          ds = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &colour;
    sub.pDepthStencilAttachment = depth ? &ds : nullptr;
    auto ci = VkInfo<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    ci.attachmentCount = (uint32_t)(1 + depth);
    ci.pAttachments = a;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    if (vkCreateRenderPass(S.device, &ci, nullptr, &S.passes[depth]) != VK_SUCCESS) return 0;
  }
  return 1;
}

static int CreateQueries() {
  if (!S.caps.timerQueries) return 1;
  auto qi = VkInfo<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
  qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
  qi.queryCount = 64;
  if (vkCreateQueryPool(S.device, &qi, nullptr, &S.queries) != VK_SUCCESS) return 0;
  // Timestamps are handed out in pairs, so the free list holds the even numbers 0 to 62: 32
  // timers, each owning its entry and the one after it.
  for (uint32_t i = 0; i < qi.queryCount; i += 2) S.freeQueries.push_back(i);
  return 1;
}

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer scans a library's globals only while it is mapped: when the
// loader unloads the driver and the layers at the last vkDestroyInstance,
// what their caches hold would be reported as leaks. Under the sanitizer
// they stay loaded.
static int PinModule(struct dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  // RTLD_NOLOAD opens only what is already mapped, which adds a reference to it. The handle is
  // deliberately not closed, so the later unload leaves the library in place.
  if (name && (strstr(name, "libvulkan_") || strstr(name, "VkLayer_"))) dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  return 0;
}
static void PinDrivers() { dl_iterate_phdr(PinModule, nullptr); }
#else
static void PinDrivers() {}
#endif

int VkStart() {
  if (S.started) return 1;
  // The order is needed: the device comes from the physical device, the frames from the device's
  // memory types, the passes from the depth format and the queries from the caps. The chain stops
  // at the first failure, and VkStop then frees what was made.
  if (!CreateInstance() || !PickPhysical() || !CreateDevice() || !CreateFrames() || !CreateLayouts() ||
      !CreatePasses() || !CreateQueries()) {
    VkStop();
    return 0;
  }
  // Comes after the instance and device exist, since the libraries must be mapped by then to be
  // found.
  PinDrivers();
  S.started = true;
  // The driver's threads may still be compiling or drawing when the program
  // returns from main: the device is shut down before the libraries' own
  // destructors run (those registered before this run after it).
  static bool atExit = false;
  // Registered once per process, even if the device is stopped and started again. If the program
  // has already called VkStop, the call at exit finds a blank state and has nothing to destroy.
  if (!atExit) atExit = atexit(VkStop) == 0;
  return 1;
}

// ---------------------------------------------------------------- recording

VkCommandBuffer VkCmd() {
  // Opens the current frame's buffer at the first command and returns the same one until VkSubmit.
  // Do not keep the result across a call that may flush, such as VkRingAlloc: the buffer has then
  // been submitted and must be begun anew through here.
  VkFrame& f = S.frames[S.frame];
  if (!S.recording) {
    auto bi = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(f.cmd, &bi);
    S.recording = true;
  }
  return f.cmd;
}

void VkEndPass() {
  if (!S.inPass) return;
  vkCmdEndRenderPass(VkCmd());
  // Cleared before the barrier is recorded, so that the state already says no pass is open. The
  // barrier makes what the pass wrote visible to later draws, copies and reads.
  S.inPass = false;
  S.passTarget = 0;
  VkBarrier();
}

// Makes earlier writes visible to all later work on the queue, whatever the stage. It is broad, so
// callers need not track single images. Record it outside a render pass: these passes declare no
// self-dependency, which a barrier inside one would require.
void VkBarrier() {
  auto b = VkInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(VkCmd(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &b, 0,
                       nullptr, 0, nullptr);
}

void VkRetire(VkObjectType type, uint64_t handle) {
  // The object is filed under the frame being recorded, whose commands may still use it, and is
  // destroyed once that frame's fence has been waited for. Null handles are dropped here, so
  // callers need not test for them.
  if (handle) S.frames[S.frame].garbage.push_back({type, handle});
}

// Call this only when the GPU has finished with the frame: Recycle waits on the fence first and
// VkStop waits for the whole device.
static void DestroyGarbage(VkFrame& f) {
  for (const VkGarbage& g : f.garbage) {
    switch (g.type) {
      case VK_OBJECT_TYPE_IMAGE: vkDestroyImage(S.device, (VkImage)g.handle, nullptr); break;
      case VK_OBJECT_TYPE_IMAGE_VIEW: vkDestroyImageView(S.device, (VkImageView)g.handle, nullptr); break;
      case VK_OBJECT_TYPE_DEVICE_MEMORY: vkFreeMemory(S.device, (VkDeviceMemory)g.handle, nullptr); break;
      case VK_OBJECT_TYPE_BUFFER: vkDestroyBuffer(S.device, (VkBuffer)g.handle, nullptr); break;
      case VK_OBJECT_TYPE_FRAMEBUFFER: vkDestroyFramebuffer(S.device, (VkFramebuffer)g.handle, nullptr); break;
      case VK_OBJECT_TYPE_PIPELINE: vkDestroyPipeline(S.device, (VkPipeline)g.handle, nullptr); break;
      case VK_OBJECT_TYPE_SHADER_MODULE: vkDestroyShaderModule(S.device, (VkShaderModule)g.handle, nullptr); break;
      default: break;
    }
  }
  f.garbage.clear();
  // Buffers with their memory are not destroyed but moved to the spare list, which saves a new
  // allocation and mapping. VkStop frees the spares.
  for (VkStorage& s : f.retired) S.spareStorage.push_back(s);
  f.retired.clear();
}

// Waits for the frame's last submission and makes its resources reusable.
static void Recycle(VkFrame& f) {
  // Skipped for a frame that has not been submitted since its last recycling, whose fence nothing
  // would signal. The fence is reset here so that the next submission can use it.
  if (f.submitted) {
    vkWaitForFences(S.device, 1, &f.fence, VK_TRUE, UINT64_MAX);
    vkResetFences(S.device, 1, &f.fence);
    f.submitted = false;
  }
  DestroyGarbage(f);
  f.ringHead = 0;
  // The pool in use too: a driver that never runs out of sets (lavapipe)
  // would otherwise keep every set the frame ever had.
  for (size_t i = 0; i <= f.poolInUse && i < f.pools.size(); i++) vkResetDescriptorPool(S.device, f.pools[i], 0);
  f.poolInUse = 0;
}

void VkSubmit(VkSemaphore wait, VkSemaphore signal) {
  VkFrame& f = S.frames[S.frame];
  VkCmd();  // an empty frame still signals its fence
  // A command buffer may not be ended inside a render pass. This also records the closing barrier,
  // so it has to come before vkEndCommandBuffer.
  VkEndPass();
  vkEndCommandBuffer(f.cmd);
  S.recording = false;
  auto si = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  si.commandBufferCount = 1;
  si.pCommandBuffers = &f.cmd;
  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;  // where the copy to the acquired image waits
  if (wait) {
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &wait;
    si.pWaitDstStageMask = &stage;
  }
  if (signal) {
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &signal;
  }
  vkQueueSubmit(S.queue, 1, &si, f.fence);
  f.submitted = true;
  f.serial = ++S.serial;
  // The next command buffer starts with nothing bound. If the remembered bindings were kept, a
  // draw could skip binding a pipeline or set that the new buffer does not have.
  VkForgetBindings();
}

void VkForgetBindings() {
  S.boundPipeline = VK_NULL_HANDLE;
  S.boundViewport = VkViewport();
  S.boundScissor = VkRect2D();
  S.boundSet = VK_NULL_HANDLE;
  S.boundUniformOffset = 0;
  S.boundVertices = S.boundIndices = VK_NULL_HANDLE;
}

void VkFlush() {
  if (!S.started) return;
  // Submits and then waits in Recycle for the same frame, so on return the GPU has finished and
  // the frame is empty again. S.frame does not move. This stalls the CPU, and ring offsets
  // obtained earlier are no longer valid.
  VkSubmit(VK_NULL_HANDLE, VK_NULL_HANDLE);
  Recycle(S.frames[S.frame]);
}

// The next frame in flight: its previous submission must have finished.
void VkNextFrame() {
  // Nothing is submitted if the frame was already handed over and no command has been recorded
  // since.
  if (S.recording) VkSubmit(VK_NULL_HANDLE, VK_NULL_HANDLE);
  S.frame = (S.frame + 1) % kVkFrames;
  // Waits only if the GPU is still busy with that frame's last submission, which keeps the CPU at
  // most kVkFrames frames ahead.
  Recycle(S.frames[S.frame]);
}

uint8_t* VkRingAlloc(size_t bytes, size_t align, uint32_t* offset) {
  // A request larger than the whole ring could not fit even after a flush, so it fails with null
  // and the caller must test for it.
  if (bytes > kVkRingBytes) return nullptr;
  VkFrame* f = &S.frames[S.frame];
  // Rounds up to a multiple of align, which must not be 0: with the head at 100 and align 256, 355
  // / 256 is 1, so the block starts at 256.
  size_t at = (f->ringHead + align - 1) / align * align;
  if (at + bytes > kVkRingBytes) {
    // A full ring is emptied by waiting for the GPU, not by wrapping over data still in use. The
    // flush also ends an open pass and forgets the bindings, so allocate before beginning the pass
    // and binding for a draw.
    VkFlush();
    f = &S.frames[S.frame];
    at = 0;
  }
  f->ringHead = at + bytes;
  *offset = (uint32_t)at;
  return f->ring.mapped + at;
}

// ---------------------------------------------------------------- memory

uint32_t VkMemoryType(uint32_t bits, VkMemoryPropertyFlags flags) {
  for (uint32_t i = 0; i < S.memory.memoryTypeCount; i++)
    if ((bits & (1u << i)) && (S.memory.memoryTypes[i].propertyFlags & flags) == flags) return i;
  return UINT32_MAX;
}

int VkCreateStorage(size_t bytes, VkBufferUsageFlags usage, VkStorage* out) {
  *out = VkStorage();
  auto bi = VkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  // Vulkan does not allow a buffer of size 0, so an empty request gets 4 bytes, while out->size
  // still records 0.
  bi.size = bytes ? bytes : 4;
  bi.usage = usage;
  if (vkCreateBuffer(S.device, &bi, nullptr, &out->buffer) != VK_SUCCESS) return 0;
  VkMemoryRequirements r;
  vkGetBufferMemoryRequirements(S.device, out->buffer, &r);
  auto ai = VkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  ai.allocationSize = r.size;
  // Coherent memory is required because the buffer stays mapped for its whole life and the code
  // writes through the pointer without flushing ranges.
  ai.memoryTypeIndex = VkMemoryType(r.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  void* p = nullptr;
  if (ai.memoryTypeIndex == UINT32_MAX || vkAllocateMemory(S.device, &ai, nullptr, &out->memory) != VK_SUCCESS ||
      vkBindBufferMemory(S.device, out->buffer, out->memory, 0) != VK_SUCCESS ||
      vkMapMemory(S.device, out->memory, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS) {
    // Handles not yet created are still null from the reset at the top, so the cleanup frees just
    // what exists and leaves out blank.
    VkDestroyStorage(out);
    return 0;
  }
  out->mapped = (uint8_t*)p;
  out->size = bytes;
  return 1;
}

void VkDestroyStorage(VkStorage* s) {
  // The caller must know that the GPU no longer uses the buffer, as nothing is deferred here.
  // Freeing the memory also ends its mapping, and the blank value makes a second call harmless.
  if (s->buffer) vkDestroyBuffer(S.device, s->buffer, nullptr);
  if (s->memory) vkFreeMemory(S.device, s->memory, nullptr);
  *s = VkStorage();
}

// ---------------------------------------------------------------- teardown

void VkStop() {
  if (S.device) {
    // Commands still being recorded are submitted first, so the idle wait that follows covers them
    // too and what they refer to can then be destroyed.
    if (S.recording) VkSubmit(VK_NULL_HANDLE, VK_NULL_HANDLE);
    vkDeviceWaitIdle(S.device);
    VkReleaseWindows();
    VkBackend& b = (VkBackend&)VkBackendInstance();
    // Handles are the index plus one, which keeps 0 free to mean none. Live objects go before the
    // frames, so that whatever their destruction retires is still collected by the loop below.
    for (size_t i = 0; i < S.textures.items.size(); i++)
      if (S.textures.live[i]) b.DestroyTexture((GpuTexture)(i + 1));
    for (size_t i = 0; i < S.targets.items.size(); i++)
      if (S.targets.live[i]) b.DestroyTarget((GpuTarget)(i + 1));
    for (size_t i = 0; i < S.buffers.items.size(); i++)
      if (S.buffers.live[i]) b.DestroyBuffer((GpuBuffer)(i + 1));
    for (VkFrame& f : S.frames) {
      // Moves the frame's retired storage to the spare list, which is why the spares are destroyed
      // after this loop and not before it.
      DestroyGarbage(f);
      for (VkDescriptorPool p : f.pools) vkDestroyDescriptorPool(S.device, p, nullptr);
      f.pools.clear();
      VkDestroyStorage(&f.ring);
      if (f.fence) vkDestroyFence(S.device, f.fence, nullptr);
      if (f.acquired) vkDestroySemaphore(S.device, f.acquired, nullptr);
      if (f.rendered) vkDestroySemaphore(S.device, f.rendered, nullptr);
      f = VkFrame();
    }
    for (VkStorage& s : S.spareStorage) VkDestroyStorage(&s);
    VkDestroyStorage(&S.readback);
    VkReleasePrograms();
    for (VkSamplerObj& s : S.samplers) vkDestroySampler(S.device, s.sampler, nullptr);
    for (VkRenderPass p : S.passes)
      if (p) vkDestroyRenderPass(S.device, p, nullptr);
    if (S.queries) vkDestroyQueryPool(S.device, S.queries, nullptr);
    if (S.pipelineCache) vkDestroyPipelineCache(S.device, S.pipelineCache, nullptr);
    if (S.pipelineLayout) vkDestroyPipelineLayout(S.device, S.pipelineLayout, nullptr);
    if (S.setLayout) vkDestroyDescriptorSetLayout(S.device, S.setLayout, nullptr);
    if (S.commandPool) vkDestroyCommandPool(S.device, S.commandPool, VkCommandMemory());
    vkDestroyDevice(S.device, nullptr);
  }
  // The messenger is destroyed after the device, so messages about the device's teardown are still
  // counted, and before the instance it belongs to.
  if (S.messenger) {
    auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(S.instance, "vkDestroyDebugUtilsMessengerEXT");
    if (destroy) destroy(S.instance, S.messenger, nullptr);
  }
  if (S.instance) vkDestroyInstance(S.instance, nullptr);
  int errors = S.validationErrors, w = S.headlessWidth, h = S.headlessHeight;
  // Clears every handle, list and flag, including started, so stale handles are not destroyed
  // twice and the next VkStart builds everything afresh.
  S = VkState();
  S.validationErrors = errors;  // the count survives, for the tests that shut down
  S.headlessWidth = w, S.headlessHeight = h;
}

// ---------------------------------------------------------------- backend: device

int VkBackend::HasDevice() { return S.started; }

void VkBackend::Shutdown() { VkStop(); }

const GpuCaps& VkBackend::Caps() { return S.caps; }

int VkVideoMemoryOf(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties& memory,
                    const VkPhysicalDeviceMemoryBudgetPropertiesEXT* budget, uint64_t* totalBytes, uint64_t* freeBytes) {
  // A CPU renderer has no video memory of its own, and without a budget the free amount is
  // unknown. On a return of 0 the outputs are left untouched.
  if (type == VK_PHYSICAL_DEVICE_TYPE_CPU || !budget) return 0;
  uint64_t total = 0, free = 0;
  for (uint32_t h = 0; h < memory.memoryHeapCount && h < VK_MAX_MEMORY_HEAPS; h++) {
    if (!(memory.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)) continue;
    total += memory.memoryHeaps[h].size;
    // The comparison guards the unsigned subtraction: a heap with a budget of 6 GB and 2 GB used
    // adds 4 GB, while one used beyond its budget adds nothing where it would otherwise wrap to a
    // huge number.
    if (budget->heapBudget[h] > budget->heapUsage[h]) free += budget->heapBudget[h] - budget->heapUsage[h];
  }
  if (!total) return 0;
  *totalBytes = total;
  *freeBytes = free < total ? free : total;
  return 1;
}

int VkBackend::VideoMemory(uint64_t* totalBytes, uint64_t* freeBytes) {
  // The budget structure may be chained only if its extension was found, which CreateDevice
  // recorded in memoryBudget; otherwise its contents would mean nothing.
  if (!S.started || !S.memoryBudget) return 0;
  auto budget = VkInfo<VkPhysicalDeviceMemoryBudgetPropertiesEXT>(
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT);
  auto memory = VkInfo<VkPhysicalDeviceMemoryProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
  memory.pNext = &budget;
  vkGetPhysicalDeviceMemoryProperties2(S.physical, &memory);
  return VkVideoMemoryOf(S.properties.deviceType, memory.memoryProperties, &budget, totalBytes, freeBytes);
}

const char* VkBackend::ShaderPrelude(bool) { return "#version 330 core\n"; }

GpuBackend& VkBackendInstance() {
  static VkBackend backend;
  return backend;
}

}  // namespace svgfx

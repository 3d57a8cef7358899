// Internal to the Vulkan backend: its objects, the per-frame recording
// state shared by the files of this folder, and the backend class.
//
// How it works: one primary command buffer per frame in flight records
// every call (uploads, clears, copies, draws); Present submits it and moves
// to the next frame, waiting for that frame's fence from two frames ago.
// Every image stays in the GENERAL layout, and a full memory barrier
// separates transfers from render passes, which keeps the ordering rules
// those of a GL stream. The window is an offscreen image of the window's
// size (headless there is nothing else); a swapchain, when there is one,
// receives a copy of it at Present.
//
// Per-draw data (uniform blocks, staged uploads, descriptor sets) comes
// from per-frame rings and pools that are reset when the frame's fence has
// passed: a steady frame allocates nothing.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gpu/gpu.h"

namespace svgfx {

// A create-info or other Vulkan structure, zeroed, with its type.
template <typename T>
T VkInfo(VkStructureType type) {
  T v = {};
  v.sType = type;
  return v;
}

// ---------------------------------------------------------------- tables

// Objects addressed by handle: index + 1, 0 being none; freed slots are reused.
template <typename T>
struct VkTable {
  std::vector<T> items;
  std::vector<uint8_t> live;
  std::vector<uint32_t> freed;

  uint32_t Add(const T& t) {
    if (!freed.empty()) {
      uint32_t i = freed.back();
      freed.pop_back();
      items[i] = t;
      live[i] = 1;
      return i + 1;
    }
    items.push_back(t);
    live.push_back(1);
    return (uint32_t)items.size();
  }
  T* Get(uint32_t h) { return h && h <= items.size() && live[h - 1] ? &items[h - 1] : nullptr; }
  void Remove(uint32_t h) {
    if (!Get(h)) return;
    live[h - 1] = 0;
    freed.push_back(h - 1);
  }
  int Count() const {
    int n = 0;
    for (uint8_t l : live) n += l;
    return n;
  }
  void Clear() {
    items.clear();
    live.clear();
    freed.clear();
  }
};

// ---------------------------------------------------------------- objects

struct VkTex {
  GpuTextureDesc desc;
  VkFormat format;
  VkImage image;
  VkDeviceMemory memory;
  VkImageView view;    // sampled: levels [0, sampledLevels), the format's swizzle
  VkImageView attach;  // a render target's colour or a depth buffer (identity swizzle)
  int sampledLevels;
  VkImageLayout layout;  // of every level and face, set by its last use
};

struct VkTgt {
  GpuTexture colour;
  GpuTexture depth;
  VkFramebuffer framebuffer;  // made when first drawn into, remade when the depth changes
  int width, height;
};

// Buffer storage: host-visible and coherent, mapped for its lifetime.
struct VkStorage {
  VkBuffer buffer;
  VkDeviceMemory memory;
  uint8_t* mapped;
  size_t size;
};

struct VkBuf {
  GpuBufferKind kind;
  VkStorage storage;
};

struct VkInputObj {
  GpuBuffer vertices, indices;
  uint32_t format;  // index into VkState::vertexFormats
};

// A vertex layout as a pipeline needs it.
struct VkVertexFormat {
  DWORD fvf;
  uint32_t stride;
  uint32_t attributeCount;
  VkVertexInputAttributeDescription attributes[12];
};

struct VkProg {
  VkShaderModule vertex, fragment;
  int16_t offsets[kGpuUniformCount];  // bytes into the program's uniform block, -1 when unused
  uint32_t blockBytes;
  uint8_t samplerMask;  // stages whose u_texN the program samples
  uint8_t cubeMask;     // those that are cube maps
  int users;            // CreateProgram calls not yet matched by DestroyProgram
};

struct VkSamplerObj {
  GpuSamplerState state;
  VkSampler sampler;
};

struct VkTimerObj {
  uint32_t first;   // two timestamps in the query pool
  bool begun, ended;
  int frame;        // frame whose command buffer holds the queries
  uint64_t serial;  // submission that carries them (0 while still recording)
};

// Everything that shapes a pipeline.
struct VkPipelineKey {
  GpuProgram program;
  uint32_t vertexFormat;
  uint64_t state;
  uint8_t topology;
  uint8_t withDepth;
  bool operator==(const VkPipelineKey& o) const {
    return program == o.program && vertexFormat == o.vertexFormat && state == o.state &&
           topology == o.topology && withDepth == o.withDepth;
  }
};
struct VkPipelineKeyHash {
  size_t operator()(const VkPipelineKey& k) const {
    uint64_t h = k.state * 0x9E3779B97F4A7C15ull;
    h ^= ((uint64_t)k.program << 32 | (uint64_t)k.vertexFormat << 8 | k.topology << 1 | k.withDepth) +
         0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return (size_t)h;
  }
};

// A window the backend draws for: its image (the back buffer all drawing
// goes to), and, when the window can show Vulkan images, its surface and a
// swapchain that receives a copy of the image at Present.
struct VkWindowObj {
  SDL_Window* sdl;  // null for the windowless one (headless, tests)
  GpuTexture colour;
  VkTgt target;
  VkSurfaceKHR surface;
  VkSwapchainKHR swapchain;
  std::vector<VkImage> images;
  VkExtent2D extent;
  int vsync;        // what the swapchain's present mode was chosen for
  int wantVsync;
  bool stale;       // remake the swapchain before the next present
  bool noSurface;   // the window cannot show Vulkan images: draw offscreen only
};

// An object to destroy once the frame that may use it has finished.
struct VkGarbage {
  VkObjectType type;
  uint64_t handle;
};

const int kVkFrames = 2;
// Bytes a uniform block may take (all of kGpuUniforms in std140 take about
// 1.2 KB): the range of the one uniform descriptor every program shares.
const uint32_t kVkUniformRange = 1536;
const size_t kVkRingBytes = 8u << 20;
// Programs no one uses any more that are kept, with their pipelines, for
// the next view that asks for the same sources (a device change builds
// every program again; lavapipe keeps part of every pipeline it compiles).
const int kVkKeptPrograms = 1024;

struct VkFrame {
  VkCommandBuffer cmd;
  VkFence fence;
  bool submitted;  // the fence will signal
  uint64_t serial;  // of the last submission of this frame
  VkStorage ring;   // uniform blocks and staged uploads
  size_t ringHead;
  std::vector<VkDescriptorPool> pools;
  size_t poolInUse;
  std::vector<VkGarbage> garbage;
  std::vector<VkStorage> retired;  // orphaned buffer storage, reusable once the frame is done
  VkSemaphore acquired, rendered;  // for presenting: image acquired, copy to it done
};

struct VkState {
  bool started = false;   // instance and device made
  bool validation = false;
  int validationErrors = 0;
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties = {};
  VkPhysicalDeviceMemoryProperties memory = {};
  VkDevice device = VK_NULL_HANDLE;
  uint32_t queueFamily = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool commandPool = VK_NULL_HANDLE;
  VkFormat depthFormat = VK_FORMAT_UNDEFINED;
  bool bc = false;             // BC1..3 textures
  bool surfaces = false;       // instance made with the window-system surface extensions
  bool swapchains = false;     // device made with VK_KHR_swapchain
  bool nonSolidFill = false;   // line and point fill
  bool customBorder = false;   // any border colour (VK_EXT_custom_border_color)
  bool a4r4g4b4 = false;       // A4R4G4B4 textures (VK_EXT_4444_formats)
  bool memoryBudget = false;   // what the heaps have free (VK_EXT_memory_budget)
  bool formatOk[kGpuFormatCount] = {};
  GpuCaps caps = {};
  char renderer[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = {}, version[64 + VK_MAX_DRIVER_INFO_SIZE] = {};
  char vendor[VK_MAX_DRIVER_NAME_SIZE] = {};

  VkFrame frames[kVkFrames];
  int frame = 0;
  uint64_t serial = 0;  // submissions so far
  bool recording = false;

  // The pass being recorded, if any.
  GpuTarget passTarget = 0;
  bool inPass = false;
  uint64_t layoutChanges = 0;  // image barriers made by VkUseImage
  // What the command buffer has bound, forgotten at each pass and submit:
  // a draw records only the bindings that change.
  VkPipeline boundPipeline = VK_NULL_HANDLE;
  VkViewport boundViewport = {};
  VkRect2D boundScissor = {};
  VkDescriptorSet boundSet = VK_NULL_HANDLE;
  uint32_t boundUniformOffset = 0;
  VkBuffer boundVertices = VK_NULL_HANDLE, boundIndices = VK_NULL_HANDLE;
  // The last uniform block written, reused while nothing in it changes.
  GpuProgram uniformProgram = 0;
  const GpuUniforms* uniformSource = nullptr;
  unsigned uniformGen[kGpuUniGroups] = {};
  uint32_t uniformOffset = 0;
  uint64_t uniformSerial = ~0ull;
  int uniformFrame = -1;

  // The last descriptor set, reused while the draw's images and samplers
  // stay the same (the uniform block moves by its dynamic offset).
  VkDescriptorSet lastSet = VK_NULL_HANDLE;
  VkImageView lastViews[kGpuMaxTextures] = {};
  VkSampler lastSamplers[kGpuMaxTextures] = {};
  uint64_t lastSetSerial = ~0ull;
  int lastSetFrame = -1;

  VkRenderPass passes[2] = {};  // colour only, colour and depth-stencil
  VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkPipelineCache pipelineCache = VK_NULL_HANDLE;
  std::unordered_map<VkPipelineKey, VkPipeline, VkPipelineKeyHash> pipelines;
  // The last pipeline looked up: runs of draws share one. Forgotten when
  // pipelines go (a program's handle may come back for another program).
  VkPipelineKey lastPipelineKey = {};
  VkPipeline lastPipeline = VK_NULL_HANDLE;
  std::unordered_map<std::string, GpuProgram> programsBySource;  // vertex, '\0', fragment
  int keptPrograms = 0;  // live programs without users
  VkQueryPool queries = VK_NULL_HANDLE;
  std::vector<uint32_t> freeQueries;  // pairs, by first index

  VkTable<VkTex> textures;
  VkTable<VkTgt> targets;
  VkTable<VkBuf> buffers;
  VkTable<VkInputObj> inputs;
  VkTable<VkProg> programs;
  VkTable<VkTimerObj> timers;
  std::vector<VkSamplerObj> samplers;
  std::vector<VkVertexFormat> vertexFormats;
  std::vector<VkStorage> spareStorage;  // orphaned storage back from finished frames
  VkStorage readback = {};

  // The windows drawn for, and the one bound (-1: none); the windowless
  // one has the headless size.
  std::vector<VkWindowObj> windows;
  int bound = -1;
  int headlessWidth = 640, headlessHeight = 480;
  // The overlay's own program, texture (remade when its size changes),
  // quad and the texels turned into B, G, R, A order.
  GpuProgram overlayProgram = 0;
  GpuTexture overlayTexture = 0;
  int overlayWidth = 0, overlayHeight = 0;
  GpuBuffer overlayVertices = 0;
  GpuInput overlayInput = 0;
  std::vector<uint32_t> overlayTexels;
  GpuUniforms overlayUniforms = {};
  // Placeholders for stages the draw leaves empty, and their sampler.
  GpuTexture blank2D = 0, blankCube = 0;
  GpuSampler plainSampler = 0;
};

VkState& Vk();

// ---------------------------------------------------------------- command memory (vk_alloc.cpp)

// Host memory callbacks for the command pool: freed blocks are reused by
// size class instead of going back to malloc.
const VkAllocationCallbacks* VkCommandMemory();
size_t VkCommandMemorySlabs();  // slabs made so far (kept for reuse until the program ends)

// ---------------------------------------------------------------- helpers (vk_device.cpp)

int VkStart();               // instance, device, queue, frame objects; 1 when ready
void VkStop();               // everything, back to the state before VkStart
VkCommandBuffer VkCmd();     // the frame's command buffer, recording
void VkEndPass();            // ends the render pass, if one is open
void VkBarrier();            // every earlier write visible to every later access
void VkFlush();              // submits what was recorded and waits for it
// Ends the frame: submits it (waiting for and signalling the semaphores,
// when given) and moves to the next frame in flight.
void VkSubmit(VkSemaphore wait, VkSemaphore signal);
void VkForgetBindings();  // the command buffer's bindings, as a new pass or buffer has them
void VkNextFrame();
void VkRetire(VkObjectType type, uint64_t handle);  // destroys after the frame is done
uint32_t VkMemoryType(uint32_t bits, VkMemoryPropertyFlags flags);
int VkCreateStorage(size_t bytes, VkBufferUsageFlags usage, VkStorage* out);
void VkDestroyStorage(VkStorage* s);
// Room in the frame's ring (flushing when it is full); 0 when bytes exceed the ring.
uint8_t* VkRingAlloc(size_t bytes, size_t align, uint32_t* offset);

// vk_texture.cpp
VkFormat VkFormatOf(GpuFormat f);  // the image format of a surface format; UNDEFINED when converted
VkTgt* VkTarget(GpuTarget t);  // the window for kGpuWindow
VkTex* VkTargetColour(VkTgt* t);
int VkBeginPass(GpuTarget t);  // opens a pass on the target unless it is open; 0 for a bad target
// Puts the image into the layout of its next use (sampled, attachment,
// copy source or destination), outside any pass; nothing when it is there.
void VkUseImage(VkTex* t, VkImageLayout layout);
void VkReleaseTarget(VkTgt* t);
// (Re)makes a window's image at a size; its content is lost.
void VkMakeWindowImage(VkWindowObj* w, int width, int height);
VkTgt* VkWindowTarget();  // the bound window's, or null

// vk_window.cpp
void VkReleaseWindows();  // at the end: swapchains, surfaces, images

// vk_program.cpp
// The state of a draw as its pipeline's key: what a switched-off test or
// blend would use is left over from earlier draws and changes no pixel, so it
// is cleared, lest a leftover build the same pipeline again mid-run.
uint64_t VkPipelineStateBits(GpuPipelineState s, bool withDepth);
VkPipeline VkPipelineFor(const VkPipelineKey& key);
void VkReleasePrograms();  // at the end: every program and pipeline, kept ones too

// Tests: the validation layer with a messenger that counts its errors,
// taken at the next VkStart; the count so far.
void VkUseValidation(bool on);
int VkValidationErrors();
// The backend itself, whichever API is selected (tests).
GpuBackend& VkBackendInstance();
// Video memory from the heaps: the device-local heaps' sizes, and their
// budgets less their use. 0 for a CPU device (its heaps are the system's
// memory, which is no video memory) or without budgets.
int VkVideoMemoryOf(VkPhysicalDeviceType type, const VkPhysicalDeviceMemoryProperties& memory,
                    const VkPhysicalDeviceMemoryBudgetPropertiesEXT* budget, uint64_t* totalBytes, uint64_t* freeBytes);
// The window image's size when there is no window (headless, tests).
void VkSetHeadlessSize(int width, int height);

// ---------------------------------------------------------------- backend

class VkBackend final : public GpuBackend {
 public:
  // vk_device.cpp
  unsigned WindowFlags() override;
  void PrepareWindow() override;
  int BindWindow(SDL_Window* window) override;
  int ForgetWindow(SDL_Window* window) override;
  int HasDevice() override;
  void DrawableSize(SDL_Window* window, int* width, int* height) override;
  void Present(SDL_Window* window, int vsync) override;
  void Shutdown() override;
  const GpuCaps& Caps() override;
  int VideoMemory(uint64_t* totalBytes, uint64_t* freeBytes) override;
  const char* ShaderPrelude(bool fragment) override;

  // vk_texture.cpp
  bool TakesFormat(GpuFormat format) override;
  GpuTexture CreateTexture(const GpuTextureDesc& desc) override;
  void WriteTexture(GpuTexture t, int face, int level, int width, int height, GpuFormat format, const void* data,
                    size_t bytes, int rowPixels) override;
  void SetSampledLevels(GpuTexture t, int levels) override;
  void DestroyTexture(GpuTexture t) override;
  GpuTarget CreateTarget(GpuTexture colour) override;
  void SetTargetDepth(GpuTarget target, GpuTexture depth) override;
  void DestroyTarget(GpuTarget target) override;
  void Clear(GpuTarget target, const GpuRect& rect, unsigned flags, uint32_t argb, float z,
             uint32_t stencil) override;
  void Copy(GpuTarget dst, const GpuRect& d, GpuTarget src, const GpuRect& s) override;
  void ReadPixels(GpuTarget target, const GpuRect& rect, uint32_t* argb) override;

  // vk_overlay.cpp
  void DrawOverlay(const void* rgbaBytes, int width, int height) override;

  // vk_draw.cpp
  GpuBuffer CreateBuffer(GpuBufferKind kind, size_t bytes) override;
  void OrphanBuffer(GpuBuffer b, size_t bytes) override;
  void WriteBuffer(GpuBuffer b, size_t offset, size_t bytes, const void* data, bool unused) override;
  void DestroyBuffer(GpuBuffer b) override;
  GpuInput CreateInput(GpuBuffer vertices, DWORD fvf, const FvfLayout& layout, GpuBuffer indices) override;
  void DestroyInput(GpuInput input) override;
  GpuSampler Sampler(const GpuSamplerState& state) override;
  void Draw(const GpuDraw& draw) override;

  // vk_program.cpp
  GpuProgram CreateProgram(const char* vertex, const char* fragment, bool flatColours) override;
  void DestroyProgram(GpuProgram p) override;

  // vk_timer.cpp
  GpuQuery BeginTimer() override;
  void EndTimer(GpuQuery q) override;
  int TimerResult(GpuQuery q, int wait, uint64_t* ns) override;
  void DestroyTimer(GpuQuery q) override;
};

}  // namespace svgfx

// Internal to platform/: the one seam between the DirectDraw / Direct3D
// objects and a graphics API. Surfaces, the device, the GDI canvas and the
// frame timer speak only these terms; each API implements them in its own
// folder (gl/ for desktop OpenGL and OpenGL ES, which share most of their
// calls, with gles/ holding what only ES needs; vulkan/ for Vulkan; null/
// for the device that draws nothing).
//
// The interface is shaped for an explicit API as much as for GL: objects
// are small handles (0 is none); everything a draw depends on travels whole
// in its GpuDraw (target, viewport, program, one packed pipeline state,
// textures with sampler handles, vertex input, uniforms), so a Vulkan
// backend can bake pipelines from the program and the state key and fill
// descriptor sets per draw, while the GL backend compares the same values
// with its shadow and makes only the calls that change something.
//
// Rows are top row first everywhere (surfaces, rectangles, read-back); only
// the window's back buffer may store them otherwise, and the backend hides that.
//
// Lifecycle: Gpu_SelectApi before the first window; the window side calls
// Gpu().WindowFlags/PrepareWindow when it makes an SDL window, and
// Gpu().BindWindow before any other call (that creates the device on first
// use); objects come and go; Present ends each frame; Shutdown with the video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/d3dstate.h"

struct SDL_Window;

namespace svgfx {

// ---------------------------------------------------------------- APIs

// kGpuNull draws nothing: it measures the program's own CPU cost.
enum GpuApi : uint8_t { kGpuGl, kGpuGles, kGpuVulkan, kGpuNull, kGpuApiCount };
// The name the results give an API ("OpenGL", "OpenGL ES", "Vulkan", "Null
// device") and the word that selects it ("gl", "gles", "vulkan", "null").
extern const char* const kGpuApiNames[kGpuApiCount];
extern const char* const kGpuApiWords[kGpuApiCount];

// ---------------------------------------------------------------- handles

typedef uint32_t GpuTexture;  // a 2D or cube texture, a render target's colour, or a depth buffer
typedef uint32_t GpuTarget;   // something to draw into: colour texture plus depth; 0 is the window
typedef uint32_t GpuBuffer;   // vertices or indices
typedef uint32_t GpuInput;    // a vertex buffer read in one vertex format, with an index buffer
typedef uint32_t GpuProgram;  // a linked vertex and fragment program
typedef uint32_t GpuSampler;  // filtering and addressing, cached by state
typedef uint32_t GpuQuery;    // a GPU time query
const GpuTarget kGpuWindow = 0;

// ---------------------------------------------------------------- formats

// How texel bytes are laid out when they reach the API. The B..A names give
// the channel order of a little-endian pixel (kGpuBgra8 is A8R8G8B8).
enum GpuFormat : uint8_t {
  kGpuFormatNone,
  kGpuBgra8,     // 32-bit A8R8G8B8 (X8R8G8B8 with GpuTextureDesc::opaque)
  kGpuRgb565,    // 16-bit R5G6B5
  kGpuBgr5a1,    // 16-bit A1R5G5B5 (X1R5G5B5 opaque)
  kGpuBgra4,     // 16-bit A4R4G4B4
  kGpuL8,        // 8-bit luminance
  kGpuL8A8,      // 16-bit luminance and alpha
  kGpuDxt1,      // compressed blocks
  kGpuDxt3,
  kGpuDxt5,
  kGpuDepth24S8, // depth and stencil of a Z-buffer
  kGpuFormatCount
};

// ---------------------------------------------------------------- textures

struct GpuTextureDesc {
  int width = 0, height = 0;
  GpuFormat format = kGpuBgra8;
  uint8_t levels = 1;        // mip levels of storage
  bool cube = false;         // six faces (+X, -X, +Y, -Y, +Z, -Z)
  bool opaque = false;       // alpha samples as 1
  bool renderTarget = false; // also drawn into (single level, kGpuBgra8)
};

// ---------------------------------------------------------------- pipeline state

enum GpuBlend : uint8_t {
  kGpuBlendZero, kGpuBlendOne, kGpuBlendSrcColour, kGpuBlendInvSrcColour, kGpuBlendSrcAlpha,
  kGpuBlendInvSrcAlpha, kGpuBlendDstAlpha, kGpuBlendInvDstAlpha, kGpuBlendDstColour,
  kGpuBlendInvDstColour, kGpuBlendSrcAlphaSat, kGpuBlendCount
};
enum GpuCompare : uint8_t {
  kGpuNever, kGpuLess, kGpuEqual, kGpuLessEqual, kGpuGreater, kGpuNotEqual, kGpuGreaterEqual,
  kGpuAlways, kGpuCompareCount
};
enum GpuStencilOp : uint8_t {
  kGpuKeep, kGpuZero, kGpuReplace, kGpuIncrSat, kGpuDecrSat, kGpuInvert, kGpuIncrWrap, kGpuDecrWrap,
  kGpuStencilOpCount
};
enum GpuCull : uint8_t { kGpuCullNone, kGpuCullFront, kGpuCullBack };
enum GpuFill : uint8_t { kGpuFillSolid, kGpuFillLine, kGpuFillPoint };
enum GpuPrimitive : uint8_t {
  kGpuPoints, kGpuLines, kGpuLineStrip, kGpuTriangles, kGpuTriangleStrip, kGpuTriangleFan
};

// Everything fixed-function about a draw, in one 64-bit key: what an
// explicit API bakes into a pipeline (with the program, the vertex format
// and the primitive) and what the GL backend diffs with its shadow.
struct GpuPipelineState {
  uint64_t blend : 1, blendSrc : 4, blendDst : 4;
  uint64_t depthTest : 1, depthWrite : 1, depthFunc : 3;
  uint64_t stencil : 1, stencilFunc : 3, stencilFail : 3, stencilZFail : 3, stencilPass : 3;
  uint64_t stencilRef : 8, stencilMask : 8, stencilWriteMask : 8;
  uint64_t cull : 2, fill : 2;
  // The packed key; inline, as every draw takes it.
  uint64_t bits() const {
    uint64_t k;
    memcpy(&k, this, sizeof k);
    return k;
  }
};
static_assert(sizeof(GpuPipelineState) == 8, "one 64-bit key");

enum GpuFilter : uint8_t { kGpuNearest, kGpuLinear };
enum GpuMip : uint8_t { kGpuMipNone, kGpuMipNearest, kGpuMipLinear };
enum GpuWrap : uint8_t { kGpuRepeat, kGpuMirror, kGpuClamp, kGpuBorder };

struct GpuSamplerState {
  GpuFilter minFilter = kGpuLinear, magFilter = kGpuLinear;
  GpuMip mip = kGpuMipNone;
  GpuWrap wrapU = kGpuRepeat, wrapV = kGpuRepeat;
  float lodBias = 0, minLod = 0;
  uint32_t border = 0;  // A8R8G8B8
  bool operator==(const GpuSamplerState& o) const;
};

// ---------------------------------------------------------------- uniforms

// The values a generated program reads, by slot. Names and sizes are in
// kGpuUniforms; the device fills GpuUniforms and bumps a group's generation
// when one of its values changes, so a backend sends only changed groups.
enum GpuUniformGroup : uint8_t {
  kGpuUniTransform, kGpuUniViewport, kGpuUniLights, kGpuUniMaterial, kGpuUniColours, kGpuUniGroups
};
enum GpuUniformSlot : uint8_t {
  kGpuWvp, kGpuWv, kGpuNrm, kGpuVp, kGpuHalf, kGpuAmbient, kGpuMatDiffuse, kGpuMatAmbient,
  kGpuMatSpecular, kGpuMatEmissive, kGpuMatPower, kGpuLightPos, kGpuLightDir, kGpuLightDiffuse,
  kGpuLightSpecular, kGpuLightAmbient, kGpuLightAtten, kGpuLightSpot, kGpuTFactor, kGpuAlphaRef,
  kGpuUniformCount
};
struct GpuUniformInfo {
  const char* name;       // as the generated GLSL declares it
  GpuUniformGroup group;
  uint8_t floats;         // per element (16 for mat4, 9 for mat3 given row by row)
  uint8_t elements;       // 8 for the light arrays, else 1
  uint16_t offset;        // into GpuUniforms::values, in floats
};
extern const GpuUniformInfo kGpuUniforms[kGpuUniformCount];

const int kGpuUniformFloats = 16 + 16 + 9 + 4 + 2 + 4 * 5 + 1 + 7 * 4 * 8 + 4 + 1;
struct GpuUniforms {
  float values[kGpuUniformFloats];
  unsigned gen[kGpuUniGroups];  // grows when the group's values change
  int lightCount;               // elements of the light arrays in use
};

// ---------------------------------------------------------------- draws

const int kGpuMaxTextures = 8;

struct GpuRect {
  int x, y, width, height;  // top row first
};

struct GpuDraw {
  GpuTarget target;
  GpuRect viewport;
  float minZ, maxZ;
  bool noPixels;            // reaches no pixel (builds what the state needs)
  GpuProgram program;
  const GpuUniforms* uniforms;
  GpuPipelineState state;
  GpuPrimitive primitive;
  int textureCount;         // stages bound, 0..kGpuMaxTextures
  // Texture and sampler both 0 for a stage that samples nothing (its unit
  // is left as it is); a texture 0 with a sampler (a lost surface) binds none.
  GpuTexture textures[kGpuMaxTextures];
  GpuSampler samplers[kGpuMaxTextures];
  GpuInput input;
  int baseVertex;
  int count;                // vertices, or indices when indexed
  bool indexed;
  size_t indexOffset;       // bytes into the input's index buffer
};

enum GpuClearFlags : uint8_t { kGpuClearColour = 1, kGpuClearDepth = 2, kGpuClearStencil = 4 };
// The stream kinds are written front to back and given new storage when
// full, frame after frame; the others change now and then.
enum GpuBufferKind : uint8_t { kGpuVertexBuffer, kGpuIndexBuffer, kGpuStreamVertices, kGpuStreamIndices };

// Driver facts, read once when the device starts (empty strings before).
struct GpuCaps {
  const char* vendor;
  const char* renderer;
  const char* version;  // as the driver gives it ("4.5 (Core Profile) Mesa 22.3.6")
  bool dxt;            // compressed blocks upload as they are
  int maxTextureSize;
  bool timerQueries;
};

// ---------------------------------------------------------------- the backend

class GpuBackend {
 public:
  virtual ~GpuBackend() = default;

  // Window and device
  virtual unsigned WindowFlags() = 0;          // SDL window flags the API needs
  virtual void PrepareWindow() = 0;            // before SDL_CreateWindow (GL attributes)
  // Draws for and into the window from now, making the device on first use
  // (0 on failure, with a line on standard error). A null window asks for
  // no particular one: the window bound so far, or none when the API can
  // work without; 0 (quietly) when the API needs a window and has none.
  virtual int BindWindow(SDL_Window* window) = 0;
  // Before the SDL window is destroyed: lets go of it; 1 when it was the
  // bound window (another must be bound before further work).
  virtual int ForgetWindow(SDL_Window* window) = 0;
  virtual int HasDevice() = 0;
  virtual void DrawableSize(SDL_Window* window, int* width, int* height) = 0;
  // Shows the window's back buffer; vsync 1 waits for vertical blank, 0
  // does not, -1 keeps the last choice. The caller has bound the window.
  virtual void Present(SDL_Window* window, int vsync) = 0;
  virtual void Shutdown() = 0;
  virtual const GpuCaps& Caps() = 0;
  // Video memory in bytes as the driver reports it now; 0 when it does not.
  virtual int VideoMemory(uint64_t* totalBytes, uint64_t* freeBytes) = 0;
  // Which formats go up as they are; the rest are converted to kGpuBgra8.
  virtual bool TakesFormat(GpuFormat format) = 0;
  // First lines of every generated shader (version, precision).
  virtual const char* ShaderPrelude(bool fragment) = 0;

  // Textures
  virtual GpuTexture CreateTexture(const GpuTextureDesc& desc) = 0;
  // One level of one face, in the texture's format (or kGpuBgra8 when it
  // was converted); rowPixels 0 for tightly packed rows.
  virtual void WriteTexture(GpuTexture t, int face, int level, int width, int height, GpuFormat format,
                            const void* data, size_t bytes, int rowPixels) = 0;
  // Levels [0, levels) are sampled.
  virtual void SetSampledLevels(GpuTexture t, int levels) = 0;
  virtual void DestroyTexture(GpuTexture t) = 0;

  // Render targets
  virtual GpuTarget CreateTarget(GpuTexture colour) = 0;
  virtual void SetTargetDepth(GpuTarget target, GpuTexture depth) = 0;  // 0 for none
  virtual void DestroyTarget(GpuTarget target) = 0;
  virtual void Clear(GpuTarget target, const GpuRect& rect, unsigned flags, uint32_t argb, float z,
                     uint32_t stencil) = 0;
  // Copies (scaling with linear filtering when the sizes differ).
  virtual void Copy(GpuTarget dst, const GpuRect& d, GpuTarget src, const GpuRect& s) = 0;
  // A8R8G8B8 pixels of a rectangle, top row first.
  virtual void ReadPixels(GpuTarget target, const GpuRect& rect, uint32_t* argb) = 0;
  // Blends a picture of R, G, B, A bytes (alpha as coverage, top row first)
  // over the top-left corner of the window's back buffer.
  virtual void DrawOverlay(const void* rgbaBytes, int width, int height) = 0;

  // Buffers and vertex input
  virtual GpuBuffer CreateBuffer(GpuBufferKind kind, size_t bytes) = 0;
  virtual void OrphanBuffer(GpuBuffer b, size_t bytes) = 0;  // new storage; pending draws keep the old
  // `unused` promises that no pending draw reads the range.
  virtual void WriteBuffer(GpuBuffer b, size_t offset, size_t bytes, const void* data, bool unused) = 0;
  virtual void DestroyBuffer(GpuBuffer b) = 0;
  virtual GpuInput CreateInput(GpuBuffer vertices, DWORD fvf, const FvfLayout& layout, GpuBuffer indices) = 0;
  virtual void DestroyInput(GpuInput input) = 0;

  // Programs, samplers and draws
  // 0 on failure (logged). `flatColours`: the program passes its colours
  // without interpolation, and each primitive takes them from its first vertex.
  virtual GpuProgram CreateProgram(const char* vertex, const char* fragment, bool flatColours) = 0;
  virtual void DestroyProgram(GpuProgram p) = 0;
  virtual GpuSampler Sampler(const GpuSamplerState& state) = 0;  // cached; lives with the device
  virtual void Draw(const GpuDraw& draw) = 0;

  // Frame timing
  virtual GpuQuery BeginTimer() = 0;  // 0 when the device has no timer queries
  virtual void EndTimer(GpuQuery q) = 0;
  // 1 with the nanoseconds once the result is in (waiting for it if asked); 0 while busy;
  // -1 when the result came but the GPU could not time the frame.
  virtual int TimerResult(GpuQuery q, int wait, uint64_t* ns) = 0;
  virtual void DestroyTimer(GpuQuery q) = 0;
};

// Chooses the API (before the first window); 0 when it is not built in.
int Gpu_SelectApi(GpuApi api);
int Gpu_ApiBuilt(GpuApi api);
GpuApi Gpu_Api();
// The API a word names ("gl", "gles", "vulkan", "null"); 0 for an unknown word.
int Gpu_ApiFromWord(const char* word, GpuApi* api);
// The backend of the selected API.
GpuBackend& Gpu();

}  // namespace svgfx

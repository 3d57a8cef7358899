// Misc: run options, capability checks, driver identification and small
// helpers for the other modules.
#include "demo/misc.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "demo/benchmark.h"
#include "demo/sandvale.h"
#include "demo/timer.h"
#include "demo/validate.h"
#include "platform/win32.h"
#include "scene/anim.h"
#include "shell/corvane.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 42 $";
static const char kDate[] = "$Date: 16/10/01 17:47 $";
static const char kErrorCaption[] = "Sandvale: Error";
// Side in pixels of both probe surfaces; the target and the Z-buffer must match in size for the
// attachment to succeed.
static const int kStencilProbeSize = 128;
// Largest texture the demo asks for; below it compression is switched off.
static const int kRequestedTextureSize = 1024;
// The seed of a validation run: the one the reference images were made with.
static const int kValidationSeed = 42;

// One blend capability the demo cannot run without.
struct BlendRequirement {
  int destination;  // 0: source blend caps, 1: destination blend caps
  // A single D3DPBLENDCAPS bit, so CheckBlending can test it with a plain AND.
  DWORD cap;
  const char* text;
};

// The entries are source and destination pairs for three blends: DESTCOLOR with SRCCOLOR, ONE with
// ONE, SRCALPHA with INVSRCALPHA. The check stops at the first missing one, so the order decides
// which message appears.
static const BlendRequirement kBlendRequirements[] = {
    {0, D3DPBLENDCAPS_DESTCOLOR, "D3DPBLENDCAPS_DESTCOLOR not supported in source.\nUnable to run Sandvale."},
    {1, D3DPBLENDCAPS_SRCCOLOR, "D3DPBLENDCAPS_SRCCOLOR not supported in destination.\nUnable to run Sandvale."},
    {0, D3DPBLENDCAPS_ONE, "D3DPBLENDCAPS_ONE not supported in source.\nUnable to run Sandvale."},
    {1, D3DPBLENDCAPS_ONE, "D3DPBLENDCAPS_ONE not supported in destination.\nUnable to run Sandvale."},
    {0, D3DPBLENDCAPS_SRCALPHA, "D3DPBLENDCAPS_SRCALPHA not supported in source.\nUnable to run Sandvale."},
    {1, D3DPBLENDCAPS_INVSRCALPHA,
     "D3DPBLENDCAPS_INVSRCALPHA not supported in destination.\nUnable to run Sandvale."},
};
static_assert(sizeof(kBlendRequirements) / sizeof(kBlendRequirements[0]) == 6, "six blend requirements");

// ================================================================ state

static struct {
  RunOptions Options;
  // 1 only when BENCHMARK was given without VALIDATE.
  int Benchmark;
  int Seed;              // -1: seed from the time
  unsigned RandomState;  // the 15-bit generator's state
  char version[96];
} Misc = {{}, 0, -1, 1u, ""};

// ================================================================ helpers

static HWND MainWindow(void) {
  UINT_PTR window = 0;
  D3DFEGetVariable(D3DFE_VAR_WINDOW, &window);
  return (HWND)window;
}

// Fatal capability errors: box without owner, then the process ends.
static void FailAndExit(const char* text) {
  // A null owner means the box needs no main window. Because exit never returns, callers put no
  // error path after this function.
  MessageBoxA(nullptr, text, kErrorCaption, MB_OK | MB_TOPMOST | MB_SETFOREGROUND);
  exit(1);
}

// Unlike FailAndExit this returns, so the caller decides how to go on. An icon of 0 shows the box
// without a symbol.
static void ShowOwnedBox(const char* text, UINT icon) {
  MessageBoxA(MainWindow(), text, Sandvale_GetTitle(), MB_OK | icon | MB_TOPMOST | MB_SETFOREGROUND);
}

// Does nothing unless anti-aliasing was requested. Either obstacle ends the program, and missing
// hardware support is reported ahead of the clash with benchmark mode.
static void CheckAntiAliasing(const D3DDEVICEDESC7& desc) {
  if (!Misc.Options.FsaaRequested) return;
  if (!(desc.dpcTriCaps.dwRasterCaps & D3DPRASTERCAPS_ANTIALIASSORTINDEPENDENT))
    FailAndExit(
        "ERROR: Full-screen anti-alias requested, but D3DPRASTERCAPS_ANTIALIASSORTINDEPENDENT not supported by "
        "hardware.");
  if (Misc.Benchmark) FailAndExit("ERROR: Full-screen anti-alias not permitted during benchmark mode");
}

static int CheckBlending(const D3DDEVICEDESC7& desc) {
  for (const BlendRequirement& need : kBlendRequirements) {
    DWORD caps = need.destination ? desc.dpcTriCaps.dwDestBlendCaps : desc.dpcTriCaps.dwSrcBlendCaps;
    if (caps & need.cap) continue;
    ShowOwnedBox(need.text, 0);
    return 0;
  }
  return 1;
}

// Settles StencilShadows in two steps: is there a stencil format at all, then can a device be
// built on it. When the second step fails, the screen depth decides: at 16 bits the flag stays 0
// and a box announces emulated shadows, at another depth the flag is set back to 1.
static void CheckStencil(void) {
  RunOptions& o = Misc.Options;
  o.StencilShadows = Misc_HasStencilFormat();
  if (!o.StencilShadows) {
    ShowOwnedBox("Stencil buffer not supported\n\nEmulating shadows - This WILL affect the benchmark results.",
                 MB_ICONERROR);
    return;
  }
  o.StencilShadows = Misc_StencilDeviceWorks();
  if (o.StencilShadows) return;
  UINT_PTR depth = 0;
  D3DFEGetVariable(D3DFE_VAR_SCREEN_BPP, &depth);
  if (depth == 16)
    ShowOwnedBox("Stencil buffer not supported in 16-bit mode\n\nEmulating shadows.", MB_ICONERROR);
  else
    o.StencilShadows = 1;
}

// Called once per depth format. Returning D3DENUMRET_OK asks for the next format;
// D3DENUMRET_CANCEL ends the enumeration, so the first format with both flags is the one kept. The
// format is copied because the pointer is only good during the call.
static HRESULT StencilFormatCallback(LPDDPIXELFORMAT format, LPVOID context) {
  const DWORD both = DDPF_ZBUFFER | DDPF_STENCILBUFFER;
  if ((format->dwFlags & both) != both) return D3DENUMRET_OK;
  DDPIXELFORMAT* kept = (DDPIXELFORMAT*)context;
  *kept = *format;
  return D3DENUMRET_CANCEL;
}

// DirectDraw of the primary driver, its Direct3D and the first stencil
// format of the HAL device; 1 when a format was found.
static int OpenStencilProbe(IDirectDraw7** directDraw, IDirect3D7** direct3D, DDPIXELFORMAT* format) {
  *directDraw = nullptr;
  *direct3D = nullptr;
  // A zeroed format marks "nothing found": the enumeration can succeed without the callback ever
  // storing one, and the last line of the function tells the two cases apart.
  memset(format, 0, sizeof(*format));
  if (FAILED(DirectDrawCreateEx(nullptr, (LPVOID*)directDraw, IID_IDirectDraw7, nullptr))) return 0;
  if (FAILED((*directDraw)->QueryInterface(IID_IDirect3D7, (LPVOID*)direct3D))) return 0;
  if (FAILED((*direct3D)->EnumZBufferFormats(IID_IDirect3DHALDevice, StencilFormatCallback, format))) return 0;
  return format->dwSize != 0 || format->dwFlags != 0;
}

// Accepts whatever OpenStencilProbe left behind, null pointers included, so callers need not know
// how far the opening got. Releases in the reverse order of creation.
static void CloseStencilProbe(IDirectDraw7* directDraw, IDirect3D7* direct3D) {
  if (direct3D) direct3D->Release();
  if (directDraw) directDraw->Release();
}

// Without a format DDSD_PIXELFORMAT stays out of the flags and DirectDraw uses the display's own
// format. The caller owns the returned reference; null means the creation failed.
static IDirectDrawSurface7* CreateProbeSurface(IDirectDraw7* directDraw, DWORD caps, const DDPIXELFORMAT* format) {
  DDSURFACEDESC2 desc;
  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (format ? DDSD_PIXELFORMAT : 0);
  desc.dwWidth = kStencilProbeSize;
  desc.dwHeight = kStencilProbeSize;
  desc.ddsCaps.dwCaps = caps;
  if (format) desc.ddpfPixelFormat = *format;
  IDirectDrawSurface7* surface = nullptr;
  if (FAILED(directDraw->CreateSurface(&desc, &surface, nullptr))) return nullptr;
  return surface;
}

// Builds the 128 x 128 target, its stencil Z-buffer and a HAL device on it.
static int ProbeStencilDevice(IDirectDraw7* directDraw, IDirect3D7* direct3D, const DDPIXELFORMAT* format) {
  // DirectDraw refuses to create surfaces until a cooperative level is set; DDSCL_NORMAL works
  // without a window.
  if (FAILED(directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) return 0;
  IDirectDrawSurface7* target = CreateProbeSurface(directDraw, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE, nullptr);
  if (!target) return 0;
  IDirectDrawSurface7* depth = CreateProbeSurface(directDraw, DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, format);
  // The Z-buffer has to be attached before CreateDevice, which takes the depth buffer it finds on
  // the target.
  int attached = depth && SUCCEEDED(target->AddAttachedSurface(depth));
  IDirect3DDevice7* device = nullptr;
  int works = attached && SUCCEEDED(direct3D->CreateDevice(IID_IDirect3DHALDevice, target, &device));
  // Creating the device is the whole test, nothing is drawn. It goes first, then the attachment,
  // then the surfaces, so nothing is released while still in use.
  if (device) device->Release();
  if (attached) target->DeleteAttachedSurface(0, depth);
  if (depth) depth->Release();
  target->Release();
  return works;
}

// Position of the highest set bit, the logarithm rounded down: 100 gives 6, while 0 and 1 both
// give 0.
static int IntegerLog2(unsigned x) {
  int n = 0;
  while (x >>= 1) n++;
  return n;
}

// ================================================================ options

RunOptions* Misc_Options(void) { return &Misc.Options; }

// Looks for the first occurrence of the word in any letter case, also inside a longer word, so a
// new option's name must not contain another's. The value is what follows one space, up to the
// next: for PASSES in "passes 12 seed 7" number is 12 and text "12". Returns 1 if the word is
// there, with or without a value. Text values come back in capitals.
int Misc_FindOption(const char* commandLine, const char* word, int* number, char* text, size_t textSize) {
  char line[D3DFE_COMMAND_LINE_SIZE];
  char key[64];
  snprintf(line, sizeof(line), "%s", commandLine ? commandLine : "");
  snprintf(key, sizeof(key), "%s", word ? word : "");
  // The cast keeps characters above 127 from reaching toupper as negative numbers, which is
  // undefined.
  for (char* c = line; *c; c++) *c = (char)toupper((unsigned char)*c);
  for (char* c = key; *c; c++) *c = (char)toupper((unsigned char)*c);
  // Set before the search, so a missing word or value leaves -1 and an empty text.
  if (number) *number = -1;
  if (text && textSize) text[0] = '\0';
  // strstr finds an empty key at the start of every line; the test makes an empty word count as
  // absent.
  const char* found = key[0] ? strstr(line, key) : nullptr;
  if (!found) return 0;
  const char* value = found + strlen(key);
  if (*value != ' ') return 1;
  value++;
  size_t length = strcspn(value, " ");
  if (number) *number = atoi(value);
  if (text && textSize) snprintf(text, textSize, "%.*s", (int)length, value);
  return 1;
}

// Resolves conflicts before passing anything on: validation switches the benchmark off and
// overrides SEED, and only then do the modules and the fixed-step choice see the result.
void Misc_ParseOptions(const char* commandLine) {
  int number = -1;
  if (Misc_FindOption(commandLine, "AUTOQUIT", nullptr, nullptr, 0)) Anim_SetStopAtEnd(1);
  // -1 means PASSES came without a value; the pass count is then left alone.
  if (Misc_FindOption(commandLine, "PASSES", &number, nullptr, 0) && number != -1) Anim_SetPassCount(number);
  Misc.Benchmark = Misc_FindOption(commandLine, "BENCHMARK", nullptr, nullptr, 0);
  const int validate = Misc_FindOption(commandLine, "VALIDATE", nullptr, nullptr, 0);
  // A validation run ends before a benchmark could have results.
  if (validate && Misc.Benchmark) fputs("Validation : BENCHMARK is ignored in a validation run\n", stderr);
  if (validate) Misc.Benchmark = 0;
  Benchmark_SetMode(Misc.Benchmark);
  Validate_SetMode(validate);
  if (Misc_FindOption(commandLine, "FSAA", nullptr, nullptr, 0)) Misc.Options.FsaaRequested = 1;
  Misc.Seed = -1;
  if (Misc_FindOption(commandLine, "SEED", &number, nullptr, 0) && number >= 0) Misc.Seed = number;
  if (validate) Misc.Seed = kValidationSeed;
  // Repeatable runs need the same frames as well as the same random numbers.
  FrameTimer_SetFixedStep(Misc.Benchmark || Misc.Seed >= 0);
}

int Misc_BenchmarkRequested(void) { return Misc.Benchmark; }

int Misc_SeedOption(void) { return Misc.Seed; }

// ================================================================ capabilities

int Misc_CheckCapabilities(IDirect3DDevice7* device) {
  RunOptions& o = Misc.Options;
  D3DDEVICEDESC7 desc;
  memset(&desc, 0, sizeof(desc));
  if (FAILED(device->GetCaps(&desc))) return 0;
  o.HalDevice = desc.deviceGUID == IID_IDirect3DHALDevice;
  o.TnlDevice = desc.deviceGUID == IID_IDirect3DTnLHalDevice;
  // The T&L device has its own GUID, so the HAL comparison above fails for it although it is
  // hardware too.
  if (o.TnlDevice) o.HalDevice = 1;
  o.TrilinearSupported = (desc.dpcTriCaps.dwTextureFilterCaps & D3DPTFILTERCAPS_LINEARMIPLINEAR) ? 1 : 0;
  CheckAntiAliasing(desc);
  o.MaxSimultaneousTextures = desc.wMaxSimultaneousTextures;
  // The smaller of the two limits, so that a square texture of this size fits both ways.
  o.MaxTextureSize = (int)(desc.dwMaxTextureWidth < desc.dwMaxTextureHeight ? desc.dwMaxTextureWidth
                                                                             : desc.dwMaxTextureHeight);
  // A smaller request takes the place of the device's limit: asking for 512 where the device
  // allows 2048 gives 512 and turns compression off.
  if (o.RequestedTextureSize < kRequestedTextureSize) {
    o.MaxTextureSize = o.RequestedTextureSize;
    o.CompressionDisabled = 1;
  }
  // A missing blend ends the check here, before the stencil and bump mapping options are filled
  // in.
  if (!CheckBlending(desc)) return 0;
  CheckStencil();
  o.BumpMapping = Misc_HasBumpMapping(device);
  if (!o.BumpMapping) FailAndExit("ERROR: Can't proceed as hardware bump mapping is not supported by this card.");
  return 1;
}

// Needs the DOT3 texture operation and at least two blend stages. A failed GetCaps counts as no
// support.
int Misc_HasBumpMapping(IDirect3DDevice7* device) {
  D3DDEVICEDESC7 desc;
  memset(&desc, 0, sizeof(desc));
  if (FAILED(device->GetCaps(&desc))) return 0;
  return (desc.dwTextureOpCaps & D3DTEXOPCAPS_DOTPRODUCT3) && desc.wMaxTextureBlendStages >= 2;
}

int Misc_HasStencilFormat(void) {
  IDirectDraw7* directDraw;
  IDirect3D7* direct3D;
  DDPIXELFORMAT format;
  int found = OpenStencilProbe(&directDraw, &direct3D, &format);
  CloseStencilProbe(directDraw, direct3D);
  return found;
}

int Misc_StencilDeviceWorks(void) {
  IDirectDraw7* directDraw;
  IDirect3D7* direct3D;
  DDPIXELFORMAT format;
  // The device probe runs only after the opening succeeded, since it uses both interfaces and the
  // format unchecked.
  int works = OpenStencilProbe(&directDraw, &direct3D, &format) && ProbeStencilDevice(directDraw, direct3D, &format);
  CloseStencilProbe(directDraw, direct3D);
  return works;
}

// The front surface has the depth of the mode in full screen and of the
// desktop in a window.
static int DrawnDepth(void) {
  UINT_PTR depth = 0, front = 0;
  D3DFEGetVariable(D3DFE_VAR_SCREEN_BPP, &depth);
  D3DFEGetVariable(D3DFE_VAR_FRONT_BUFFER, &front);
  DDSURFACEDESC2 desc;
  memset(&desc, 0, sizeof(desc));
  desc.dwSize = sizeof(desc);
  // The front surface wins when it reports a bit count: with a 16-bit mode setting in a window on
  // a 32-bit desktop the answer is 32. Otherwise the screen depth variable is used.
  if (front && SUCCEEDED(((IDirectDrawSurface7*)front)->GetSurfaceDesc(&desc)) && desc.ddpfPixelFormat.dwRGBBitCount)
    return (int)desc.ddpfPixelFormat.dwRGBBitCount;
  return (int)depth;
}

// Fills in the render depth and driver texts first and notes the configuration line last, because
// that line is built from the options as they stand. If the identifier can't be read, the driver
// texts keep their earlier contents.
void Misc_ReadDriverInfo(IDirect3DDevice7*, IDirectDraw7* directDraw) {
  RunOptions& o = Misc.Options;
  o.RenderDepth = DrawnDepth();
  DDDEVICEIDENTIFIER2 id;
  memset(&id, 0, sizeof(id));
  if (directDraw && SUCCEEDED(directDraw->GetDeviceIdentifier(&id, 0))) {
    // A driver file without version data leaves the version empty.
    o.DriverVersion[0] = '\0';
    Benchmark_ReadFileVersion(id.szDriver, 7, o.DriverVersion, sizeof(o.DriverVersion));
    // The precision caps the copy at the field size less one, leaving room for the terminator.
    snprintf(o.DriverName, sizeof(o.DriverName), "%.*s", (int)sizeof(o.DriverName) - 1, id.szDriver);
    snprintf(o.DriverDescription, sizeof(o.DriverDescription), "%.*s", (int)sizeof(o.DriverDescription) - 1, id.szDescription);
  }
  Benchmark_NoteConfiguration();
}

// ================================================================ helpers

void Misc_SeedRandom(void) { Misc_SetRandomSeed(Misc.Seed >= 0 ? (unsigned)Misc.Seed : (unsigned)time(nullptr)); }

// The same seed gives the same sequence; 0 works too, as the generator adds a constant at each
// step.
void Misc_SetRandomSeed(unsigned seed) { Misc.RandomState = seed; }

// A 15-bit linear congruential generator of its own: the platform's rand()
// spans more than 15 bits, and the scale below needs 0 to 32767.
float Misc_Random(void) {
  // Unsigned arithmetic wraps at 32 bits, which the generator relies on. From state 1 the next
  // state is 2745024, and its bits 16 to 30 give 41.
  Misc.RandomState = Misc.RandomState * 214013u + 2531011u;
  int value = (int)((Misc.RandomState >> 16) & 0x7FFFu);
  // Maps 0 to 32767 onto 0 to 1 with both ends included, so an index scaled from this can reach
  // the upper bound.
  return (float)value * (float)(1.0 / 32767.0);
}

// x & (x - 1) clears the lowest set bit: 64 leaves 0, 96 leaves 64. Zero and negative numbers are
// ruled out first.
int Misc_IsPowerOfTwo(int x) { return x > 0 && (x & (x - 1)) == 0; }

// The result is strictly greater than x, even for a power of two: 100 and 64 both give 128. Values
// below 1 give 1.
int Misc_NextPowerOfTwo(int x) {
  if (x < 1) return 1;
  int exponent = IntegerLog2((unsigned)x) + 1;
  // Shifting by 31 would overflow an int, so inputs from 0x40000000 up stop at that value.
  return exponent >= 31 ? 0x40000000 : 1 << exponent;
}

// Rewrites the same static buffer at each call, so the returned text stays valid and must not be
// freed.
const char* Misc_ModuleVersion(void) {
  D3DTModuleVersion(Misc.version, sizeof(Misc.version), "Misc Module Version, %s, %s", kRevision, kDate);
  return Misc.version;
}

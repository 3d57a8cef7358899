// Sandvale: the application callbacks and the per-frame driver.
#include "demo/sandvale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "demo/benchmark.h"
#include "demo/misc.h"
#include "demo/timer.h"
#include "demo/validate.h"
#include "effects/droplets.h"
#include "effects/lightning.h"
#include "effects/particle_params.h"
#include "effects/particles.h"
#include "effects/pool.h"
#include "effects/proctext.h"
#include "effects/screenfade.h"
#include "effects/shadow.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "scene/render.h"
#include "scene/setup.h"
#include "scene/textures.h"
#include "scene/vertexbuffer.h"
#include "shell/corvane.h"
#include "tools/build_info.h"
#include "tools/dedav3u.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 119 $";
static const char kDate[] = "$Date: 23/10/01 15:43 $";
static const char kTitle[] = "Sandvale Demo 1.0.6";
static const char kBenchmarkSuffix[] = " -Benchmark-";
static const int kIconResource = 103;
static const int kRequestedTextureSize = 1024;
static const int kFramesPerSecond = 30;
static const int kTextureStages = 6;
static const DWORD kFlagsWithStencil = 0x13604400u;
static const DWORD kFlagsWithoutStencil = 0x11604400u;
static const DWORD kBenchmarkFlags = D3DFE_FULLSCREEN_ONLY | D3DFE_NO_VSYNC;
static_assert(kBenchmarkFlags == 0x4020000u, "benchmark preference flags");
static const int kCreditsKey = 'C';
static const int kCreditsFadeFrames = 90;
static const char kCreditsImage[] = "credits.bmp";
static const char kBrokenPathSetting[] = "SANDVALE_BROKEN_PATH";
static const char kReportProgramsSetting[] = "SANDVALE_REPORT_PROGRAMS";

// The text windows: colours, text sizes and where they sit (percent).
static const D3DCOLOR kWindowBackground = 0x902020B0;
static const D3DCOLOR kWindowText = 0xFFFFFFFF;
static const D3DCOLOR kTitleText = 0xFFFFFF30;
// The title window keeps its body, the line that shows the frame rate.
static const unsigned kTitleWindowFlags = WINREQ_AUTO_SIZE;
static const unsigned kStatusWindowFlags = WINREQ_HIDE_TITLE;
static const unsigned kResultsWindowFlags = WINREQ_AUTO_SIZE;

// Texture budget: free texture memory in units of 100,000 bytes below a
// bound caps the texture size; later rows win.
struct TextureBudget {
  DWORD belowUnits;
  int maxSize;
};
static const TextureBudget kTextureBudgets[] = {{52, 128}, {13, 64}, {3, 32}};
static_assert(sizeof(kTextureBudgets) / sizeof(kTextureBudgets[0]) == 3, "three texture budgets");

// ================================================================ state

static struct {
  int FirstFrame;
  HWND Window;
  HICON Icon;
  int CreditsTexture;
  int RenderWidth;
  int RenderHeight;
  DWORD ShellFrameRate;
  char Title[64];
  char version[96];
  unsigned TitleWindow;
  unsigned StatusWindow;
  unsigned ResultsWindow;
  int ReportPrograms;  // SANDVALE_REPORT_PROGRAMS set: programs built after loading go to standard error
  unsigned long long ProgramsSeen;
} Demo = {0, nullptr, nullptr, -1, 0, 0, 0, "", "", 0, 0, 0, 0, 0};

// ================================================================ helpers

static void EndForColourDepth(void) {
  fputs("Corvane *ERROR* : Color depth is lower than 32 bpp.\n", stderr);
  MessageBoxA(nullptr,
              "Can only run program in 32 bit color mode. Please change your Display Properties Settings to 32 bit "
              "color",
              Sandvale_GetTitle(), MB_OK | MB_ICONERROR);
  fputs("Corvane : End of program\n", stderr);
  exit(1);
}

static void SetShellPreferences(void) {
  int stencil = Misc_HasStencilFormat() && Misc_StencilDeviceWorks();
  DWORD flags = stencil ? kFlagsWithStencil : kFlagsWithoutStencil;
  if (Misc_BenchmarkRequested()) flags |= kBenchmarkFlags;
  D3DFESetPreferences(Sandvale_GetTitle(), nullptr, nullptr, Demo.Icon, flags);
  D3DFESetPreferences("_DefaultScreenWidth", nullptr, nullptr, nullptr, 1024);
  D3DFESetPreferences("_DefaultScreenHeight", nullptr, nullptr, nullptr, 768);
  if (Misc_BenchmarkRequested()) D3DFESetPreferences("_DefaultScreenBPP", nullptr, nullptr, nullptr, 32);
}

static void ApplyTextureBudget(IDirectDraw7* directDraw) {
  DDSCAPS2 caps;
  memset(&caps, 0, sizeof(caps));
  caps.dwCaps = DDSCAPS_TEXTURE;
  DWORD total = 0, free = 0;
  if (!directDraw || FAILED(directDraw->GetAvailableVidMem(&caps, &total, &free))) return;
  Misc_Options()->MaxTextureSize = Sandvale_TextureBudget(free, Misc_Options()->MaxTextureSize);
}

static void SetDeviceStates(IDirect3DDevice7* device) {
  const RunOptions* o = Misc_Options();
  device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
  device->SetRenderState(D3DRENDERSTATE_CLIPPING, TRUE);
  device->SetRenderState(D3DRENDERSTATE_EXTENTS, FALSE);
  device->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  // As every frame's effects leave it: the meshes take their material's
  // colours, with or without a logo frame before the first frame.
  device->SetRenderState(D3DRENDERSTATE_COLORVERTEX, FALSE);
  device->SetRenderState(D3DRENDERSTATE_ANTIALIAS, o->FsaaRequested ? D3DANTIALIAS_SORTINDEPENDENT : D3DANTIALIAS_NONE);
  if (o->TnlDevice) device->SetRenderState(D3DRENDERSTATE_LOCALVIEWER, FALSE);
}

static void SetTextureFilters(IDirect3DDevice7* device) {
  DWORD mip = Misc_Options()->TrilinearSupported ? D3DTFP_LINEAR : D3DTFP_POINT;
  for (int stage = 0; stage < kTextureStages; stage++) device->SetTextureStageState(stage, D3DTSS_MIPFILTER, mip);
  for (int stage = 0; stage < kTextureStages; stage++) {
    device->SetTextureStageState(stage, D3DTSS_MINFILTER, D3DTFN_LINEAR);
    device->SetTextureStageState(stage, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  }
}

static void CreateTextWindows(void) {
  Demo.TitleWindow = D3DTDedav3UCreateWindow(50, 1);
  D3DTDedav3USetWindow(Demo.TitleWindow, kWindowBackground, kWindowText, 0.5f, 1.0f, 1.0f, 24.0f, 5.5f);
  D3DTDedav3USetTitle(Demo.TitleWindow, kWindowBackground, 0.6f, kTitleText, Sandvale_GetTitle(), kTitleText, nullptr);
  D3DTDedav3USetWindowFlags(Demo.TitleWindow, kTitleWindowFlags);
  Demo.StatusWindow = D3DTDedav3UCreateWindow(150, 1);
  D3DTDedav3USetWindow(Demo.StatusWindow, kWindowBackground, kWindowText, 0.45f, 2.0f, 93.0f, 96.0f, 5.5f);
  D3DTDedav3USetWindowFlags(Demo.StatusWindow, kStatusWindowFlags);
  Demo.ResultsWindow = D3DTDedav3UCreateWindow(50, 20);
  D3DTDedav3USetWindow(Demo.ResultsWindow, kWindowBackground, kWindowText, 0.5f, 10.0f, 15.0f, 24.0f, 5.5f);
  D3DTDedav3USetTitle(Demo.ResultsWindow, kWindowBackground, 0.8f, kTitleText, Sandvale_GetTitle(), kTitleText,
                      nullptr);
  D3DTDedav3USetWindowFlags(Demo.ResultsWindow, kResultsWindowFlags);
  Benchmark_SetWindows(Demo.StatusWindow, Demo.ResultsWindow);
}

// The test setting that breaks one render path (a type's number or name),
// to show that validation catches it.
static void SetBrokenPath(void) {
  const char* value = getenv(kBrokenPathSetting);
  if (!value || !*value) return;
  int type = -1;
  for (int t = 0; t < _MT_COUNT && type < 0; t++)
    if (Materials_RenderTypeName(t) && strcasecmp(Materials_RenderTypeName(t), value) == 0) type = t;
  char* end = nullptr;
  long number = strtol(value, &end, 10);
  if (type < 0 && end && *end == '\0') type = (int)number;
  if (Render_SetBrokenPath(type))
    fprintf(stderr, "Sandvale : render path %s is broken on purpose (%s)\n", Materials_RenderTypeName(type),
            kBrokenPathSetting);
  else
    fprintf(stderr, "Sandvale : %s=%s names no render path; ignored\n", kBrokenPathSetting, value);
}

// The results window is shown once the results exist; a stop-at-end run
// shows it in its last frame.
static int ResultsShown(void) {
  return Anim_HasEnded() && Benchmark_GetMode() && !Anim_GetStopAtEnd() && Benchmark_ResultsReady();
}

// Once the clock has ended: the results, once, when two passes have begun.
static void MakeResults(void) {
  if (!Benchmark_GetMode() || Benchmark_ResultsReady() || Anim_GetPassCounter() <= 1) return;
  Benchmark_ComputeResults();
  Benchmark_WriteResultsFile();
  Benchmark_ShowResults();
}

// The scene meshes by render type and material, then the effects drawn in
// their placeholders' places, the fade last.
static void DrawScene(IDirect3DDevice7* device) {
  Materials_DrawAll(device);
  Pool_Render(device);
  Droplets_Render(device);
  Shadows_Render();
  Lightning_Render(device);
  Particles_Render(device);
  ScreenFade_Render();
}

// Scene modules and their device resources, in the order the scene set-up
// and the effects depend on.
static int BuildScene(IDirectDraw7* directDraw, IDirect3D7* direct3D, IDirect3DDevice7* device) {
  if (!Materials_Init(device, directDraw, Misc_Options())) return 0;
  ScreenFade_Init(device, directDraw);  // presents the logo frame
  Camera_Init();
  Particles_SetDefaults();  // before the event script may change them
  Anim_SetFramesPerSecond(kFramesPerSecond);
  if (!SetupScene(direct3D, device, 0.0f, nullptr)) return 0;
  Geometry_PrepareBuffers();
  if (!Shadows_Init(device, direct3D, directDraw)) return 0;
  Lightning_Init(device, directDraw);
  Droplets_Init(device, directDraw);
  Particles_Init(device, directDraw);  // without impostor textures the braziers only lack fire
  ProcText_Init(device, directDraw);
  Pool_Init(device, direct3D);
  return 1;
}

// The effects' states in the order a frame draws them, each with stand-in
// geometry, so that their own state (particles, drops, bolts, random
// numbers, the impostor textures) is left alone.
static void DrawEveryEffect(IDirect3DDevice7* device) {
  Droplets_WarmUp(device);
  Shadows_WarmUp();
  Lightning_WarmUp(device);
  Particles_WarmUp(device);
  ScreenFade_WarmUp();
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  D3DTDedav3UWarmUp();
}

// Every program the flight needs, built behind the logo so that no frame
// waits for one: the draw lists with every mesh, every pool and every
// effect, once for each number of lights the flight has on together. The
// device draws nothing meanwhile and gets its state back at the end.
static void BuildFlightPrograms(IDirect3DDevice7* device) {
  unsigned counts = Lights_EnabledCountMask();
  SvGfxSetProgramWarmUp(device, 1);
  device->BeginScene();
  SetTextureFilters(device);
  for (int c = 0; c < 32; c++) {
    if (!(counts & (1u << c))) continue;
    for (int i = 0; i < Lights_Count(); i++) device->LightEnable((DWORD)i, i < c);
    Materials_DrawEveryMesh(device);
    Pool_RenderEvery(device);
    DrawEveryEffect(device);
  }
  device->EndScene();
  SvGfxSetProgramWarmUp(device, 0);
}

// A frame that had to build a GL program waited for the driver's compiler.
static void ReportProgramsBuilt(void) {
  unsigned long long built = SvGfxGetCounters()->programsBuilt;
  if (!Demo.ReportPrograms || built == Demo.ProgramsSeen) return;
  fprintf(stderr, "Sandvale : %llu GL program(s) built after loading, at animation frame %d\n", built - Demo.ProgramsSeen,
          (int)(FrameTimer_Elapsed() * kFramesPerSecond));
  Demo.ProgramsSeen = built;
}

// ================================================================ public functions

// The demo's words, for the shell's help text.
static const D3DFEHelpLine kHelp[] = {
    {"-AUTOQUIT", "end the program when the flight reaches its end (otherwise it loops)"},
    {"-PASSES n", "play n passes of the flight before its end"},
    {"-BENCHMARK", "benchmark mode: full screen at 32 bits per pixel, fixed time step"},
    {"-FSAA", "ask for full-screen anti-aliasing"},
    {"-SEED n", "seed the random numbers with n and play with the fixed time step: repeatable frames"},
    {"-VALIDATE", "compare frames of the flight with the reference images; exit code 1 when one differs"},
    {"--version, -VERSION", "print the program's version and the commit it was built from, and end"},
};

int Sandvale_Main(int argc, char** argv) {
  Benchmark_StartCPUSpeed();  // counts while the shell starts and the view loads
  D3DFESetApplicationHelp(kHelp, (int)(sizeof(kHelp) / sizeof(kHelp[0])));
  // As --help: answered before anything is opened, so it works anywhere.
  for (int i = 1; i < argc; i++) {
    if (!D3DTIsVersionWord(argv[i])) continue;
    D3DTPrintVersion(stdout, "sandvale");
    return 0;
  }
  int code = CorvaneMain(argc, argv);
  if (code == 0 && Validate_ExitCode()) {
    if (!Validate_Finished()) fputs("Validation : the run ended before the last validation frame\n", stderr);
    code = 1;
  }
  if (code == 0 && Benchmark_ResultsLost()) code = 1;  // the reason is on standard error already
  return code;
}

const char* Sandvale_GetTitle(void) {
  snprintf(Demo.Title, sizeof(Demo.Title), "%s%s", kTitle, Misc_BenchmarkRequested() ? kBenchmarkSuffix : "");
  return Demo.Title;
}

void Sandvale_RenderSize(int* width, int* height) {
  if (width) *width = Demo.RenderWidth;
  if (height) *height = Demo.RenderHeight;
}

// The budget only lowers the size: a device or a run option that allows
// less keeps its own limit.
int Sandvale_TextureBudget(DWORD freeBytes, int maxSize) {
  DWORD units = freeBytes / 100000;
  for (const TextureBudget& budget : kTextureBudgets)
    if (units < budget.belowUnits && budget.maxSize < maxSize) maxSize = budget.maxSize;
  return maxSize;
}

void SetupApplication(HINSTANCE instance, HWND window, LPSTR commandLine) {
  RunOptions* o = Misc_Options();
  o->RequestedTextureSize = kRequestedTextureSize;
  Misc_ParseOptions(commandLine);
  Benchmark_StartCPUSpeed();  // unless Sandvale_Main started it
  UINT_PTR depth = 0;
  D3DFEGetVariable(D3DFE_VAR_SCREEN_BPP, &depth);
  o->RenderDepth = (int)depth;  // until a device is built
  if (Misc_BenchmarkRequested() && depth != 32) EndForColourDepth();
  Benchmark_IdentifyCPU(o->CpuDescription, o->CpuShortName);
  SetBrokenPath();
  Demo.Window = window;
  Demo.Icon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
  SetShellPreferences();
  CreateTextWindows();
}

BOOL InitView(IDirectDraw7* directDraw, IDirect3D7* direct3D, IDirect3DDevice7* device, DWORD width, DWORD height) {
  Demo.FirstFrame = 1;
  Misc_SeedRandom();
  Lights_Init(device);
  if (!VertexBuffer_Init(device, direct3D, Misc_Options())) return FALSE;
  D3DTDedav3USetTextures(device, directDraw, width, height);
  Demo.RenderWidth = (int)width;
  Demo.RenderHeight = (int)height;
  RunOptions* o = Misc_Options();
  o->RenderWidth = (int)width;
  o->RenderHeight = (int)height;
  if (!Misc_CheckCapabilities(device)) return FALSE;
  ApplyTextureBudget(directDraw);
  Misc_ReadDriverInfo(device, directDraw);
  SetDeviceStates(device);
  if (!BuildScene(directDraw, direct3D, device)) return FALSE;
  BuildFlightPrograms(device);
  Demo.ReportPrograms = getenv(kReportProgramsSetting) != nullptr;
  Demo.ProgramsSeen = SvGfxGetCounters()->programsBuilt;
  o->CpuSpeed = Benchmark_RoundCPUSpeed(Benchmark_MeasureCPUSpeed());
  Benchmark_ShowConfiguration();
  if (Benchmark_GetMode()) Benchmark_Reserve(Anim_GetPassCount(), Anim_GetTotalFrames());
  // The scene's ambient colour is known once the lights are built.
  device->SetRenderState(D3DRENDERSTATE_AMBIENT, Lights_GetAmbient());
  FrameTimer_Init();
  Validate_Start();
  Demo.CreditsTexture = Textures_Load(device, directDraw, kCreditsImage, TEXTURE_COLOUR);
  return TRUE;
}

BOOL RenderScene(IDirect3DDevice7* device) {
  if (Demo.FirstFrame) {
    device->BeginScene();
    ScreenFade_Render();
    device->EndScene();
    Demo.FirstFrame = 0;
    ReportProgramsBuilt();
    return TRUE;
  }
  Particles_RenderImpostors(device);
  if (!Sandvale_UpdateScene(device)) return FALSE;
  DWORD clear = D3DCLEAR_ZBUFFER | (Misc_Options()->StencilShadows ? D3DCLEAR_STENCIL : 0);
  device->Clear(0, nullptr, clear, 0, 1.0f, 0);
  device->BeginScene();
  SetTextureFilters(device);
  DrawScene(device);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  // Their text (frame rate, machine) differs from run to run and machine
  // to machine; validation compares the scene alone.
  if (!Validate_GetMode()) {
    D3DTDedav3UDisplayWindow(Demo.TitleWindow);
    D3DTDedav3UDisplayWindow(Demo.StatusWindow);
  }
  if (ResultsShown()) D3DTDedav3UDisplayWindow(Demo.ResultsWindow);
  device->EndScene();
  ReportProgramsBuilt();
  Validate_AfterFrame(device);
  Particles_Step((float)FrameTimer_FrameTime());
  D3DTDedav3UWindowOutput(Demo.TitleWindow, "FPS = %d \n", (int)Demo.ShellFrameRate);
  FrameTimer_Update();
  if (Benchmark_GetMode()) {
    if (Anim_GetPassCounter() > 0) Benchmark_AddSample(FrameTimer_LastFrameDuration());
    Benchmark_ReportProgress();
  }
  return TRUE;
}

int Sandvale_UpdateScene(IDirect3DDevice7* device) {
  if (Validate_Finished()) return 0;
  ScreenFade_Update();
  Anim_Update();
  // A stop-at-end run ends in the frame the clock ends, once the results
  // are written.
  if (Anim_HasEnded()) {
    MakeResults();
    if (Anim_GetStopAtEnd()) return 0;
  }
  Camera_Update(device);
  Geometry_Update();
  Lights_Update();
  Pool_Update();
  Shadows_Update();
  Lightning_Update();
  Droplets_Update(FrameTimer_FrameTime());
  UINT_PTR rate = 0;
  D3DFEGetVariable(D3DFE_VAR_FRAMES_PER_SECOND, &rate);
  Demo.ShellFrameRate = (DWORD)rate;
  return 1;
}

void ApplicationWindowProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message != WM_KEYDOWN || wParam != (WPARAM)kCreditsKey || Misc_BenchmarkRequested() || Validate_GetMode())
    return;
  ScreenFade_Start(kCreditsFadeFrames, 0.8f, 0.0f, 0, Demo.CreditsTexture);
}

void DestroyView(void) {
  Demo.FirstFrame = 0;
  ScreenFade_Stop();
  D3DTDedav3UReleaseTextures();
  Geometry_ReleaseMeshData();
  Particles_Release();
  Render_Release();
  Materials_Release();
  Camera_Release();
  Shadows_Release();
  Lights_Release();
  Pool_Release();
  Lightning_Release();
  Geometry_Release();
  ProcText_ReleaseAll();
  Anim_Release();
  Benchmark_Release();
  FrameTimer_Release();
  VertexBuffer_Release();
}

void CloseApplication(void) {
  D3DTDedav3UDeleteAllWindows();
  SetupScene_ReleaseData();
}

const char* Sandvale_ModuleVersion(void) {
  D3DTModuleVersion(Demo.version, sizeof(Demo.version), "Sandvale Module Version, %s, %s", kRevision, kDate);
  return Demo.version;
}

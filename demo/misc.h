// Misc: the demo's run options, the device capabilities it depends on, and
// small helpers (random numbers, powers of two).
//
// RunOptions is one record: the options are read once from the command line
// in SetupApplication, the capability values are recomputed at every
// InitView. The materials and texture modules keep a pointer to it.
//
// Run options (words of the upper-cased command line, found as substrings):
// AUTOQUIT, PASSES n, BENCHMARK, FSAA, and SEED n, which seeds the random
// generator with n instead of the time and selects the fixed time step, so
// that two runs draw identical frames. VALIDATE (a validation run) turns
// BENCHMARK off and fixes the seed at the references' own.
//
// Lifecycle: Misc_ParseOptions once from SetupApplication; Misc_SeedRandom,
// Misc_CheckCapabilities and Misc_ReadDriverInfo at every InitView.
//
//   Misc_Options               the one RunOptions record
//   Misc_ParseOptions          reads AUTOQUIT, PASSES, BENCHMARK, FSAA, SEED, VALIDATE
//   Misc_FindOption            1 when a word occurs; its number and text value
//   Misc_BenchmarkRequested    1 when BENCHMARK was on the command line
//   Misc_SeedOption            the SEED number, or -1 when none was given
//   Misc_CheckCapabilities     1 when the device can run the demo
//   Misc_HasStencilFormat      1 when the HAL device offers a stencil Z format
//   Misc_StencilDeviceWorks    1 when a stencil-backed HAL device can be built
//   Misc_HasBumpMapping        1 with DOTPRODUCT3 and two blend stages
//   Misc_ReadDriverInfo        desktop depth, driver name, description and version; notes the status line
//   Misc_SeedRandom            seeds the generator (SEED, else the time)
//   Misc_SetRandomSeed         seeds the generator with a given value
//   Misc_Random                a float in 0 to 1 from the 15-bit generator
//   Misc_IsPowerOfTwo          1 for 1, 2, 4, ...
//   Misc_NextPowerOfTwo        the next power of two above x
//   Misc_ModuleVersion         version line of the module
#pragma once

#include <cstddef>

#include "platform/d3d.h"

#define RUNOPTIONS_TEXT 500

struct RunOptions {
  int TnlDevice;                // the transform-and-lighting hardware device
  int HalDevice;                // a hardware device (either kind)
  int MaxSimultaneousTextures;  // the device's wMaxSimultaneousTextures
  char DriverName[RUNOPTIONS_TEXT];
  char DriverDescription[RUNOPTIONS_TEXT];
  char DriverVersion[RUNOPTIONS_TEXT];
  short TrilinearSupported;  // LINEARMIPLINEAR in the triangle filter caps
  short CompressionInUse;    // DXT1 textures are used (set by the texture loader)
  int CpuSpeed;              // MHz, a multiple of 50
  char CpuDescription[RUNOPTIONS_TEXT];
  char CpuShortName[RUNOPTIONS_TEXT];
  int MaxTextureSize;  // device limit, lowered by the texture-memory budget
  int RenderWidth;
  int RenderHeight;
  int RenderDepth;  // bits per pixel drawn: the full-screen mode's, else the desktop's
  int CompressionDisabled;  // texture compression forbidden
  int RequestedTextureSize;  // largest texture asked for (1024)
  int BumpMapping;           // dot-product bump mapping available
  int StencilShadows;        // shadows may use the stencil buffer
  int FsaaRequested;         // full-screen anti-aliasing wanted
};

// ---------------------------------------------------------------- options

RunOptions* Misc_Options(void);
void Misc_ParseOptions(const char* commandLine);
// number: -1 when the word is absent or has no value; text: the value text,
// empty when there is none (textSize 0 or null text: not written).
int Misc_FindOption(const char* commandLine, const char* word, int* number, char* text, size_t textSize);
int Misc_BenchmarkRequested(void);
int Misc_SeedOption(void);

// ---------------------------------------------------------------- capabilities

int Misc_CheckCapabilities(IDirect3DDevice7* device);
int Misc_HasStencilFormat(void);
int Misc_StencilDeviceWorks(void);
int Misc_HasBumpMapping(IDirect3DDevice7* device);
void Misc_ReadDriverInfo(IDirect3DDevice7* device, IDirectDraw7* directDraw);

// ---------------------------------------------------------------- helpers

void Misc_SeedRandom(void);
void Misc_SetRandomSeed(unsigned seed);
float Misc_Random(void);
int Misc_IsPowerOfTwo(int x);
int Misc_NextPowerOfTwo(int x);
const char* Misc_ModuleVersion(void);

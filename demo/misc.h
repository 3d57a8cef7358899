// Misc: the demo's run options, the device capabilities it depends on, and
// small helpers (random numbers, powers of two).
//
// RunOptions is one record: the options are read once from the command line
// in SetupApplication, the capability values are recomputed at every
// InitView. The materials and texture modules keep a pointer to it.
#pragma once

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
  int DesktopDepth;
  int CompressionDisabled;  // texture compression forbidden
  int RequestedTextureSize;  // largest texture asked for (1024)
  int BumpMapping;           // dot-product bump mapping available
  int StencilShadows;        // shadows may use the stencil buffer
  int FsaaRequested;         // full-screen anti-aliasing wanted
};

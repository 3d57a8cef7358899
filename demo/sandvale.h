// Sandvale: the demo's side of the shell. The six application callbacks
// (declared in shell/corvane.h) set the shell's preferences, build every
// scene subsystem whenever the shell has built a device, render one frame
// of the flight per shell frame and release everything again.
//
// Lifecycle: SetupApplication once; for every device build InitView, frames
// of RenderScene, DestroyView; CloseApplication at the end.
//
//   Sandvale_Main            the program: runs the shell with these callbacks; 1 when validation fails
//   Sandvale_GetTitle        "Sandvale Demo 1.0.6", " -Benchmark-" added in benchmark mode
//   Sandvale_UpdateScene     one frame's updates; 0 when a stop-at-end run is over
//   Sandvale_RenderSize      width and height given to the last InitView
//   Sandvale_TextureBudget   largest texture size for so many free bytes of texture memory
//   Sandvale_ModuleVersion   version line of the module
#pragma once

#include "platform/d3d.h"

int Sandvale_Main(int argc, char** argv);
const char* Sandvale_GetTitle(void);
int Sandvale_UpdateScene(IDirect3DDevice7* device);
void Sandvale_RenderSize(int* width, int* height);
int Sandvale_TextureBudget(DWORD freeBytes, int maxSize);
const char* Sandvale_ModuleVersion(void);

// DDS reader of the tools library: single images, mipmap chains and cube
// maps from a "DDS" resource of the program or from a file, kept as their
// stored DXT1-DXT5 blocks or converted to an uncompressed RGB format.
//
// Each call reads, creates and returns one surface owned by the
// caller. Needs the format table (texture_formats.h) only for the caller's
// choice of the target format. Diagnostics go to the debugger output.
//
//   D3DTTextureReadDDS   surface in system memory (managed on a hardware
//                        device with a management flag); 1/0
//   D3DTTextureLoadDDS   the read plus the upload to a device texture when
//                        the surface read is not already one; 1/0
//   D3DTTextureDDSFailure  why the last read failed, in a few words
#pragma once

#include "platform/d3d.h"

#define DDS_MAGIC 0x20534444u  // "DDS "

int D3DTTextureReadDDS(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, DWORD flags,
                       const DDPIXELFORMAT* format, IDirectDrawSurface7** surface);
const char* D3DTTextureDDSFailure(void);
int D3DTTextureLoadDDS(IDirectDraw7* dd, IDirect3DDevice7* device, const char* name, DWORD flags,
                       const DDPIXELFORMAT* format, IDirectDrawSurface7** texture);

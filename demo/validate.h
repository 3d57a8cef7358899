// Validate: proof that the frames are drawn right. With the word VALIDATE
// the flight plays with the fixed time step and a fixed seed; at a few
// animation frames spread over the five sections the frame drawn is read
// back, reduced by an area-weighted box filter to the references' size
// (the whole frame, whatever its aspect: the projection stretches the same
// view over any screen) and compared with the reference image shipped with
// the program. Each frame's PSNR goes to standard error and, with the
// verdict, to a JSON file beside the benchmark's results; the run ends
// after the last validation frame, and the program's exit code is 1 unless
// every frame was above the threshold.
//
// References: resources of type "VALIDATE" named "FRAMEnnnn.PPM" (binary
// PPM, 8 bits per channel), or files of the same names in the folder
// "validate\\" of the current directory, which are used in their place.
// With SANDVALE_VALIDATION_OUT set to a folder, the reduced frames are also
// written there under those names (how the references are made).
//
// Lifecycle: Validate_SetMode once from the run options; Validate_Start at
// every InitView (the flight restarts with the view); Validate_AfterFrame
// once per frame after EndScene; Validate_Finished tells the frame loop to
// end; Validate_ExitCode once the shell has ended.
//
//   Validate_SetMode / Validate_GetMode   0 off, 1 a validation run
//   Validate_Start                        loads the references, restarts the run; 0 when one is missing
//   Validate_AfterFrame                   checks the frame just drawn when it is a validation frame
//   Validate_Finished                     1 once every validation frame has been checked
//   Validate_ExitCode                     0 when all frames passed, 1 otherwise (also when the run stopped early)
//   Validate_FrameCount / Validate_Frame  the validation frames, in order
//   Validate_Threshold                    the PSNR a frame must exceed, in dB
//   Validate_ResultPsnr                   a checked frame's PSNR (-1 before it is checked)
//   Validate_Reduce                       box filter of a frame to a reference-sized image
//   Validate_Psnr                         PSNR of two reference-sized images (capped)
//   Validate_ReadPpm / Validate_WritePpm  reference images in memory and on disk
//   Validate_ModuleVersion                version line of the module
#pragma once

#include <cstddef>

#include "platform/d3d.h"

#define VALIDATE_WIDTH 160
#define VALIDATE_HEIGHT 120
#define VALIDATE_IMAGE_BYTES (VALIDATE_WIDTH * VALIDATE_HEIGHT * 3)
// PSNR reported for identical images (and the cap of every PSNR).
#define VALIDATE_PSNR_CAP 99.0

// One source pixel layout for Validate_Reduce: bytes per pixel (2, 3 or 4)
// and the channel masks of a little-endian pixel.
typedef struct ValidatePixelLayout {
  int bytesPerPixel;
  unsigned redMask, greenMask, blueMask;
} ValidatePixelLayout;

void Validate_SetMode(int on);
int Validate_GetMode(void);
int Validate_Start(void);
void Validate_AfterFrame(IDirect3DDevice7* device);
int Validate_Finished(void);
int Validate_ExitCode(void);

int Validate_FrameCount(void);
int Validate_Frame(int index);
double Validate_Threshold(void);
double Validate_ResultPsnr(int index);

// rows: top row first, pitch bytes apart. out: VALIDATE_IMAGE_BYTES of
// red, green, blue. 0 for an empty source or an unknown layout.
int Validate_Reduce(const void* rows, long pitch, int width, int height, const ValidatePixelLayout* layout,
                    unsigned char* out);
double Validate_Psnr(const unsigned char* a, const unsigned char* b);
// A binary PPM ("P6", maxval 255) of exactly VALIDATE_WIDTH x VALIDATE_HEIGHT; 0 otherwise.
int Validate_ReadPpm(const void* data, size_t size, unsigned char* out);
int Validate_WritePpm(const char* path, const unsigned char* image);

const char* Validate_ModuleVersion(void);

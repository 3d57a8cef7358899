// What the shell test application draws, shared with the tests that check
// its captures: window size, per-frame clear colour, triangle.
#pragma once

#include "platform/types.h"

#define SHELLAPP_WINDOW_WIDTH 640
#define SHELLAPP_WINDOW_HEIGHT 480
#define SHELLAPP_TRIANGLE_COLOUR 0xFFFFFF00u

// 0x00RRGGBB clear colour of a frame.
inline DWORD ShellAppClearColour(int frame) {
  DWORD red = (DWORD)(frame * 37 + 20) & 0xFF;
  return (red << 16) | (0x50u << 8) | (0xFFu - red);
}

// Screen corners of the triangle: a wide triangle in the middle.
inline void ShellAppTriangle(DWORD width, DWORD height, float* x, float* y) {
  x[0] = width * 0.25f;
  y[0] = height * 0.75f;
  x[1] = width * 0.5f;
  y[1] = height * 0.25f;
  x[2] = width * 0.75f;
  y[2] = height * 0.75f;
}

// ScreenFade: the full-screen fade and logo/credits overlay.
//
// For now only the entry point that starts a fade exists: the clock's fade
// events and the credits key call it, and it records each call so that
// callers can be checked. The overlay itself (quad, update, drawing, the
// logo at view creation) is added with the rest of the effect.
//
//   ScreenFade_Start           starts a fade: frames, start and end opacity, colour, texture (-1: none)
//   ScreenFade_StartCount      calls of ScreenFade_Start since the last reset
//   ScreenFade_LastStart       arguments of the most recent call
//   ScreenFade_ResetRecord     forgets the recorded calls
#pragma once

#include "platform/d3dtypes.h"

typedef struct ScreenFadeStartCall {
  int frames;
  float from;
  float to;
  D3DCOLOR colour;
  int texture;
} ScreenFadeStartCall;

void ScreenFade_Start(int frames, float from, float to, D3DCOLOR colour, int texture);
int ScreenFade_StartCount(void);
const ScreenFadeStartCall* ScreenFade_LastStart(void);
void ScreenFade_ResetRecord(void);

// ScreenFade: one full-screen quad drawn last in the frame, for the
// scripted fades to and from black, the logo shown while the view is
// built ("vexa2.bmp") and the credits picture. The quad has a plain colour
// or a texture and an opacity that moves linearly from a start value to an
// end value over a number of clock frames.
//
// Lifecycle: ScreenFade_Init at view creation, after the materials (it
// presents the logo frame through the shell when the shell has a view);
// ScreenFade_Start from the clock's fade events and the credits key;
// ScreenFade_Update first in the frame's update step; ScreenFade_Render
// last in the scene; ScreenFade_Stop at view destruction.
//
//   ScreenFade_Init           keeps the device, builds the quad, presents the logo frame; 1/0
//   ScreenFade_Start          starts a fade: frames, start and end opacity, colour, texture (-1: none)
//   ScreenFade_Update         moves the opacity by the frame time; ends a finished fade to 0
//   ScreenFade_Render         draws the quad while active; leaves the frame states as found
//   ScreenFade_WarmUp         draws the quad's states, plain and textured, with a stand-in quad
//   ScreenFade_Stop           switches the overlay off and forgets the device
//   ScreenFade_IsActive       1 while the overlay is drawn and updated
//   ScreenFade_GetOpacity     the current opacity
//   ScreenFade_GetTexture     the texture of the quad (-1: plain colour)
//   ScreenFade_StartCount     calls of ScreenFade_Start since the last ScreenFade_ResetRecord
//   ScreenFade_LastStart      arguments of the most recent call, as given
//   ScreenFade_ResetRecord    forgets the recorded calls
//   ScreenFade_ModuleVersion  version line of the module
#pragma once

#include "platform/d3d.h"

typedef struct ScreenFadeStartCall {
  int frames;
  float from;
  float to;
  D3DCOLOR colour;
  int texture;
} ScreenFadeStartCall;

int ScreenFade_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw);
void ScreenFade_Start(int frames, float from, float to, D3DCOLOR colour, int texture);
void ScreenFade_Update(void);
void ScreenFade_Render(void);
// Draws the fade's states, plain and textured, with a stand-in quad (for
// the device's warm-up); the fade itself is left as it is.
void ScreenFade_WarmUp(void);
void ScreenFade_Stop(void);
int ScreenFade_IsActive(void);
float ScreenFade_GetOpacity(void);
int ScreenFade_GetTexture(void);
int ScreenFade_StartCount(void);
const ScreenFadeStartCall* ScreenFade_LastStart(void);
void ScreenFade_ResetRecord(void);
const char* ScreenFade_ModuleVersion(void);

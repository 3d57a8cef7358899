// Lights: the scene's lights as device lights. Every scene light is one
// D3DLIGHT7 set under its own index and switched with LightEnable. Tracks
// of the animation clock move lights, change their colour and switch them;
// lights named "AA_..." flicker from a precomputed table. A light is sent
// to the device again only when a track changed it or when it flickers.
//
// Lifecycle: Lights_Init first of the scene modules at every view build;
// Lights_Setup inside the scene set-up; Lights_Update once per frame after
// Geometry_Update; Lights_Release at view destruction.
//
//   Lights_Init                  device material and flicker table
//   Lights_Setup                 builds the lights and registers their tracks; 1/0
//   Lights_Update                flicker and changed lights to the device; no allocation
//   Lights_Release               switches the lights off and frees them
//   Lights_Count .. Lights_ForEachWithPrefix   queries used by the meshes and effects
//   Lights_EnabledCountMask      bit n set when n lights are on together at some point of the flight
//   Lights_ModuleVersion         version line of the module
#pragma once

#include "platform/d3d.h"

struct SceneData;
struct LightDesc;
struct LightTrackDesc;

// ---------------------------------------------------------------- constants

#define LIGHTS_FLICKER_TABLE 1000
#define LIGHTS_NO_FLICKER -1.0f

// ---------------------------------------------------------------- types

typedef struct SceneLight {
  D3DLIGHT7 light;     // as set on the device
  int shadow;          // copied from the description
  float enabled;       // exactly 1.0: on
  const char* name;    // the scene data's text, not copied
  float flickerPhase;  // LIGHTS_NO_FLICKER, else 0 to 1000
  const float* positionTrack;
  const float* directionTrack;
  const float* colourTrack;
  const float* enableTrack;
} SceneLight;

typedef void (*LightFunction)(int light);

// ---------------------------------------------------------------- functions

void Lights_Init(LPDIRECT3DDEVICE7 device);
// tracks may be null (no animated lights). Track arrays stay owned by scene.
int Lights_Setup(const SceneData* scene, D3DCOLOR ambient, int count,
                 const LightDesc* descriptions, const LightTrackDesc* tracks, int frames);
void Lights_Update(void);
void Lights_Release(void);

int Lights_Count(void);
// From the enable tracks: on at a key, or on from a key to the next (the
// frames between). Counts of 31 and more share bit 31.
unsigned Lights_EnabledCountMask(void);
int Lights_IsOn(int light);
int Lights_IsPoint(int light);
int Lights_IsDirectional(int light);
// Both return 0 and write nothing when out is null.
int Lights_GetPosition(int light, D3DVECTOR* out);
int Lights_GetDirection(int light, D3DVECTOR* out);
void Lights_GetColour(D3DCOLORVALUE* out, int light);  // alpha 0
const char* Lights_GetName(int light);
int Lights_GetShadowFlag(int light);
int Lights_IsAnimated(int light);
D3DCOLOR Lights_GetAmbient(void);
void Lights_ForEachWithPrefix(const char* prefix, LightFunction function);
const SceneLight* Lights_GetRecord(int light);

const char* Lights_ModuleVersion(void);

// Lights: scene lights on the device, their tracks and the fire flicker.
#include "scene/lights.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "demo/misc.h"
#include "demo/timer.h"
#include "scene/anim.h"
#include "scene/scene_data.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 29 $";
static const char kDate[] = "$Date: 16/03/01 18:44 $";
static const char kFlickerPrefix[] = "AA_";
// The flicker phase runs through the table at this many entries per second.
static const float kFlickerRate = 120.0f;
// Red, green and blue of a flickering light are amplitude times f plus base, with f taken from the
// flicker table. At f = 1 that gives about 1.0, 0.97, 0.78; at the lowest possible f of -0.8 it
// gives about 0.44, 0.36, 0.15.
static const float kFlickerBase[3] = {0.686275f, 0.633333f, 0.429412f};
static const float kFlickerAmplitude[3] = {0.313726f, 0.339216f, 0.350980f};
static const float kFlickerFactors[6] = {0.1302f, 0.19179998f, 0.27299997f,
                                         0.1484f, 0.238f, 0.4018f};

// The values index kLightTypes and are compared with the kind stored in a light description, so
// their order is part of the data format.
enum LightKind { _LK_POINT = 0, _LK_SPOT = 1, _LK_DIRECTIONAL = 2, _LK_COUNT = 3 };
static const D3DLIGHTTYPE kLightTypes[_LK_COUNT] = {D3DLIGHT_POINT, D3DLIGHT_SPOT,
                                                    D3DLIGHT_DIRECTIONAL};
static_assert(sizeof(kLightTypes) / sizeof(kLightTypes[0]) == _LK_COUNT, "one type per kind");

// ================================================================ state

static struct {
  LPDIRECT3DDEVICE7 device = nullptr;
  // -1 while no lights are set up: IsLight then refuses every index and the loops over the lights
  // run zero times.
  int count = -1;
  int frames = 0;  // keys of every track
  SceneLight* lights = nullptr;
  LightDesc* descriptions = nullptr;  // copy of the scene's table
  const LightTrackDesc* tracks = nullptr;
  // One flag per light, set when a track changes a vector and cleared once Lights_Update has
  // handled the light while it is on.
  unsigned char* dirty = nullptr;
  D3DCOLOR ambient = 0;
  int anyFlicker = 0;
  float FlickerTable[LIGHTS_FLICKER_TABLE] = {};
  D3DMATERIAL7 material = {};
  char version[96] = "";
} Lights;

// ================================================================ helpers

static int IsLight(int i) { return i >= 0 && i < Lights.count; }

static int StartsWith(const char* text, const char* prefix) {
  return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

// Each entry is 0.7 plus a tenth of six summed sines, so it lies between 0.1 and 1.3 before the
// cut at 1.0. Entry 0 is 0.7, since all the sines are 0 there.
static void BuildFlickerTable(void) {
  for (int i = 0; i < LIGHTS_FLICKER_TABLE; i++) {
    float sum = 0.0f;
    for (float factor : kFlickerFactors) sum += sinf(factor * float(i));
    float v = 0.7f + 0.1f * sum;
    Lights.FlickerTable[i] = v < 1.0f ? v : 1.0f;
  }
}

static void BuildLight(D3DLIGHT7* l, const LightDesc* d) {
  // The device's largest range: the square root of the largest float.
  static const float kRangeMax = sqrtf(FLT_MAX);
  // A kind outside the table becomes a point light, which keeps the index into kLightTypes in
  // range.
  int kind = d->kind >= 0 && d->kind < _LK_COUNT ? d->kind : _LK_POINT;
  memset(l, 0, sizeof(*l));
  l->dltType = kLightTypes[kind];
  l->dcvDiffuse.r = d->colour[0], l->dcvDiffuse.g = d->colour[1], l->dcvDiffuse.b = d->colour[2];
  // A directional light keeps the zero position from the memset, and a point light the zero
  // direction below.
  if (kind != _LK_DIRECTIONAL)
    l->dvPosition = {d->position[0], d->position[1], d->position[2]};
  if (kind != _LK_POINT)
    l->dvDirection = {d->direction[0], d->direction[1], d->direction[2]};
  // Only a point light uses the range of its description; a negative one, like every other kind of
  // light, gets the largest range.
  l->dvRange = kind == _LK_POINT && d->range >= 0.0f ? d->range : kRangeMax;
  if (kind == _LK_SPOT) {
    l->dvFalloff = 1.0f;
    l->dvTheta = d->spotInner;
    l->dvPhi = d->spotOuter;
  }
  l->dvAttenuation0 = d->attenuation[0];
  l->dvAttenuation1 = d->attenuation[1];
  l->dvAttenuation2 = d->attenuation[2];
}

// Stores a vector value; marks the light dirty when it changed.
static void StoreVector(int i, float* r, float* g, float* b, float x, float y, float z) {
  if (*r != x || *g != y || *b != z) Lights.dirty[i] = 1;
  *r = x, *g = y, *b = z;
}

// The track handlers change only the record. The device gets the new values at the next
// Lights_Update, so the tracks must run before it to show in the same frame. A call made after
// Lights_Release is dropped by the index check.
static void SetPositionHandler(int i, float x, float y, float z) {
  if (!IsLight(i)) return;
  D3DVECTOR& p = Lights.lights[i].light.dvPosition;
  StoreVector(i, &p.x, &p.y, &p.z, x, y, z);
}

static void SetDirectionHandler(int i, float x, float y, float z) {
  if (!IsLight(i)) return;
  D3DVECTOR& d = Lights.lights[i].light.dvDirection;
  StoreVector(i, &d.x, &d.y, &d.z, x, y, z);
}

static void SetColourHandler(int i, float r, float g, float b) {
  if (!IsLight(i)) return;
  D3DCOLORVALUE& c = Lights.lights[i].light.dcvDiffuse;
  StoreVector(i, &c.r, &c.g, &c.b, r, g, b);
}

// Values between keys change every frame; the device hears only a switch.
static void SetEnableHandler(int i, float value) {
  if (!IsLight(i) || Lights.lights[i].enabled == value) return;
  // Only exactly 1.0 counts as on. Going from 1.0 to 0.5 switches the light off on the device;
  // going on from 0.5 to 0.25 makes no device call.
  int wasOn = Lights.lights[i].enabled == 1.0f, on = value == 1.0f;
  Lights.lights[i].enabled = value;
  if (Lights.device && on != wasOn) Lights.device->LightEnable(DWORD(i), on);
}

static void RegisterTracks(const SceneData* scene, int i, int frames) {
  SceneLight* l = &Lights.lights[i];
  const LightTrackDesc* t = &Lights.tracks[i];
  // The track pointers stay in the record because Lights_EnabledCountMask reads the enable keys
  // and Lights_IsAnimated tests the others. A null one means that the value has no track.
  l->positionTrack = SceneData_Floats(scene, t->position);
  l->directionTrack = SceneData_Floats(scene, t->direction);
  l->colourTrack = SceneData_Floats(scene, t->colour);
  l->enableTrack = SceneData_Floats(scene, t->enable);
  if (l->positionTrack) Anim_AddVectorTrack(l->positionTrack, frames, SetPositionHandler, i);
  if (l->directionTrack) Anim_AddVectorTrack(l->directionTrack, frames, SetDirectionHandler, i);
  if (l->enableTrack) Anim_AddScalarTrack(l->enableTrack, frames, SetEnableHandler, i);
  if (l->colourTrack) Anim_AddVectorTrack(l->colourTrack, frames, SetColourHandler, i);
}

static void Flicker(SceneLight* l) {
  l->flickerPhase += float(FrameTimer_FrameTime()) * kFlickerRate;
  // Past the end the phase restarts at entry 0 and drops the remainder. The negated comparison
  // also catches a NaN, so the index below always lies inside the table.
  if (!(l->flickerPhase < LIGHTS_FLICKER_TABLE) || l->flickerPhase < 0.0f) l->flickerPhase = 0.0f;
  // Maps a table value v to 2v - 1: 1.0 gives 1, 0.7 gives 0.4 and 0.1 gives -0.8. The result
  // replaces the diffuse colour, including one just written by a colour track.
  float f = 2.0f * Lights.FlickerTable[int(l->flickerPhase)] - 1.0f;
  l->light.dcvDiffuse.r = kFlickerAmplitude[0] * f + kFlickerBase[0];
  l->light.dcvDiffuse.g = kFlickerAmplitude[1] * f + kFlickerBase[1];
  l->light.dcvDiffuse.b = kFlickerAmplitude[2] * f + kFlickerBase[2];
}

// ================================================================ public functions

void Lights_Init(LPDIRECT3DDEVICE7 device) {
  // Must run before Lights_Setup, which sends each light to this device and raises the anyFlicker
  // flag that is cleared here.
  Lights.device = device;
  memset(&Lights.material, 0, sizeof(Lights.material));
  Lights.material.diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  Lights.material.ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  Lights.material.specular = {1.0f, 1.0f, 1.0f, 1.0f};
  if (device) device->SetMaterial(&Lights.material);
  Lights.anyFlicker = 0;
  BuildFlickerTable();
}

int Lights_Setup(const SceneData* scene, D3DCOLOR ambient, int count,
                 const LightDesc* descriptions, const LightTrackDesc* tracks, int frames) {
  // The old lights go first, so a call that returns 0 leaves no lights at all rather than the
  // previous set.
  Lights_Release();
  if (count < 0 || (count > 0 && !descriptions)) return 0;
  Lights.ambient = ambient;
  // One element more than needed, so that a count of 0 still yields a real block and a null
  // pointer can only mean failure.
  Lights.lights = static_cast<SceneLight*>(calloc(size_t(count) + 1, sizeof(SceneLight)));
  Lights.descriptions = static_cast<LightDesc*>(calloc(size_t(count) + 1, sizeof(LightDesc)));
  Lights.dirty = static_cast<unsigned char*>(calloc(size_t(count) + 1, 1));
  if (!Lights.lights || !Lights.descriptions || !Lights.dirty) {
    // The count is still -1 here, so this frees whatever was allocated without touching the
    // device.
    Lights_Release();
    return 0;
  }
  if (count) memcpy(Lights.descriptions, descriptions, size_t(count) * sizeof(LightDesc));
  // The track table is not copied and must outlive the lights. Without a scene there is nothing to
  // resolve its entries against, so it is ignored.
  Lights.tracks = scene ? tracks : nullptr;
  Lights.count = count;
  // Never more keys than the scene data checked.
  if (scene && scene->header && frames > scene->header->frameCount)
    frames = scene->header->frameCount;
  Lights.frames = frames;
  for (int i = 0; i < count; i++) {
    SceneLight* l = &Lights.lights[i];
    const LightDesc* d = &descriptions[i];
    BuildLight(&l->light, d);
    if (Lights.device) Lights.device->SetLight(DWORD(i), &l->light);
    l->name = scene ? SceneData_String(scene, d->name) : nullptr;
    l->shadow = d->shadow;
    l->enabled = d->enabled;
    if (Lights.device) Lights.device->LightEnable(DWORD(i), l->enabled == 1.0f);
    l->flickerPhase = LIGHTS_NO_FLICKER;
    if (StartsWith(l->name, kFlickerPrefix)) {
      Lights.anyFlicker = 1;
      // A random start keeps lights that share the table from flickering in step.
      l->flickerPhase = float(LIGHTS_FLICKER_TABLE) * Misc_Random();
    }
    if (Lights.tracks) RegisterTracks(scene, i, frames);
  }
  return 1;
}

void Lights_Update(void) {
  // With neither tracks nor flicker, the values sent by Lights_Setup still hold.
  if (!Lights.tracks && !Lights.anyFlicker) return;
  for (int i = 0; i < Lights.count; i++) {
    SceneLight* l = &Lights.lights[i];
    // A light that is off is skipped with its dirty flag kept, so changes made meanwhile reach the
    // device in the first update after it comes on.
    if (l->enabled != 1.0f) continue;
    if (l->flickerPhase != LIGHTS_NO_FLICKER) {
      // A flickering light changes colour every frame and is sent regardless of its dirty flag,
      // which carries any track changes along.
      Flicker(l);
      if (Lights.device) Lights.device->SetLight(DWORD(i), &l->light);
    } else if (Lights.dirty[i] && Lights.device) {
      Lights.device->SetLight(DWORD(i), &l->light);
    }
    Lights.dirty[i] = 0;
  }
}

static int OnAt(const SceneLight* l, int frame, int frames) {
  if (!l->enableTrack) return l->enabled == 1.0f;
  // The remainder wraps the key after the last one to key 0, as the mask below asks for k + 1.
  return l->enableTrack[frame % frames] == 1.0f;
}

// Bit n of the result is set when n lights are on together at some key or between two keys. With
// three keys, light A on at 0 and 1 and light B on at 1 and 2, the counts are 1, 2, 1 at the keys
// and 1, 1, 0 between them, so the mask is 7.
unsigned Lights_EnabledCountMask(void) {
  unsigned mask = 0;
  // At least one key is examined, which avoids a remainder by zero and lets lights without tracks
  // be counted.
  int frames = Lights.frames > 0 ? Lights.frames : 1;
  for (int k = 0; k < frames; k++) {
    int atKey = 0, between = 0;  // on at the key; on all the way to the next
    for (int i = 0; i < Lights.count; i++) {
      const SceneLight* l = &Lights.lights[i];
      int on = OnAt(l, k, frames);
      atKey += on;
      // A light counts between keys only when it is on at both ends, because an in-between value
      // other than 1.0 means off.
      between += on && OnAt(l, k + 1, frames);
    }
    // Bit 31 stands for 31 or more lights, which keeps the shift within the word.
    mask |= (1u << (atKey < 31 ? atKey : 31)) | (1u << (between < 31 ? between : 31));
  }
  return mask;
}

// Switches the lights off on the device, which must therefore still exist, and needs the old count
// to do so. A second call does nothing, as the pointers are null and the count is -1.
void Lights_Release(void) {
  if (Lights.device)
    for (int i = 0; i < Lights.count; i++) Lights.device->LightEnable(DWORD(i), FALSE);
  free(Lights.lights);
  free(Lights.descriptions);
  free(Lights.dirty);
  Lights.lights = nullptr;
  Lights.descriptions = nullptr;
  Lights.dirty = nullptr;
  Lights.tracks = nullptr;
  Lights.count = -1;
}

// ---------------------------------------------------------------- queries

int Lights_Count(void) { return Lights.count; }
int Lights_IsOn(int i) { return IsLight(i) && Lights.lights[i].enabled == 1.0f; }
int Lights_IsPoint(int i) { return IsLight(i) && Lights.lights[i].light.dltType == D3DLIGHT_POINT; }
int Lights_IsDirectional(int i) {
  return IsLight(i) && Lights.lights[i].light.dltType == D3DLIGHT_DIRECTIONAL;
}

// Reads the record, which can be ahead of the device until the next Lights_Update. On 0 the output
// is left untouched.
int Lights_GetPosition(int i, D3DVECTOR* out) {
  if (!out || !IsLight(i)) return 0;
  *out = Lights.lights[i].light.dvPosition;
  return 1;
}

int Lights_GetDirection(int i, D3DVECTOR* out) {
  if (!out || !IsLight(i)) return 0;
  *out = Lights.lights[i].light.dvDirection;
  return 1;
}

// An unknown index gives black, and alpha is 0 in every case.
void Lights_GetColour(D3DCOLORVALUE* out, int i) {
  if (!out) return;
  *out = IsLight(i) ? Lights.lights[i].light.dcvDiffuse : D3DCOLORVALUE{0, 0, 0, 0};
  out->a = 0.0f;
}

const char* Lights_GetName(int i) { return IsLight(i) ? Lights.lights[i].name : nullptr; }
int Lights_GetShadowFlag(int i) { return IsLight(i) ? Lights.lights[i].shadow : 0; }

// Tells whether position, direction or colour has a track. A light that only flickers or only has
// an enable track answers 0.
int Lights_IsAnimated(int i) {
  if (!Lights.tracks || !IsLight(i)) return 0;
  const SceneLight* l = &Lights.lights[i];
  return l->positionTrack || l->directionTrack || l->colourTrack;
}

D3DCOLOR Lights_GetAmbient(void) { return Lights.ambient; }

void Lights_ForEachWithPrefix(const char* prefix, LightFunction function) {
  if (!prefix || !function) return;
  for (int i = 0; i < Lights.count; i++)
    if (StartsWith(Lights.lights[i].name, prefix)) function(i);
}

// The pointer is good until the next Lights_Setup or Lights_Release, which free the records.
const SceneLight* Lights_GetRecord(int i) { return IsLight(i) ? &Lights.lights[i] : nullptr; }

const char* Lights_ModuleVersion(void) {
  D3DTModuleVersion(Lights.version, sizeof(Lights.version), "Lights Module Version, %s, %s",
                    kRevision, kDate);
  return Lights.version;
}

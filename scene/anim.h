// Anim: the animation clock (FrameClock). Turns the frame timer's elapsed
// time into an animation frame and fraction and, once per rendered frame,
// walks one ordered list of keyframe tracks (sampled and handed to their
// handlers) and timed events (fired once per pass): named events that
// other modules bind handlers to, fade events and a loop event that jumps
// playback back to an earlier frame. A section table tells which camera
// is in force after such a jump.
//
// Lifecycle: the rates, the pass count and stop-at-end are set first; the
// scene set-up registers tracks and the event script registers events at
// every view build; Anim_Update runs once per frame; Anim_Release at view
// destruction frees the list and the sections and restarts the run state
// (the rates, the pass count and stop-at-end are kept).
//
//   Anim_SetFramesPerSecond / Anim_GetFramesPerSecond   animation rate (>= 1)
//   Anim_SetTotalFrames / Anim_GetTotalFrames           pass length given to events
//   Anim_HasEnded                                       the last pass has been reached
//   Anim_SetStopAtEnd / Anim_GetStopAtEnd               updates stop once ended
//   Anim_SetPassCount / Anim_GetPassCount               passes before the end
//   Anim_GetPassCounter                                 passes started, from -1
//   Anim_AddVectorTrack / Anim_AddScalarTrack           appends a track (keys not owned)
//   Anim_RemoveTrack                                    removes the track of a key array
//   Anim_AddNamedEvent / Anim_AddCameraEvent            inserts a named event at the head
//   Anim_AddLoopEvent                                   appends a jump back to a target frame
//   Anim_AddFadeEvent                                   appends a screen fade start
//   Anim_BindNamedEvent                                 binds events whose name prefixes text
//   Anim_GetEventParameters                             f1, f2 and i2 of a named event
//   Anim_ResetEvents                                    re-arms events from a frame on
//   Anim_CreateSections / Anim_SetSection               the section table
//   Anim_SetSectionHandler / Anim_SelectSection         picks the section in force at a frame
//   Anim_Update                                         one clock step; no allocation
//   Anim_Release                                        frees everything
//   Anim_ModuleVersion                                  version line of the module
#pragma once

#include "platform/d3dtypes.h"

// ---------------------------------------------------------------- types

typedef void (*AnimVectorHandler)(int context, float x, float y, float z);
typedef void (*AnimScalarHandler)(int context, float value);
typedef void (*AnimNamedHandler)(const char* name, int i1);
typedef void (*AnimFadeHandler)(int frames, float from, float to, D3DCOLOR colour, int texture);
typedef void (*AnimSectionHandler)(int section, int totalFrames);

enum AnimEventKind {
  _AE_VECTOR_TRACK = 0,
  _AE_SCALAR_TRACK = 1,
  _AE_NAMED_EVENT = 2,
  _AE_LOOP_EVENT = 3,
  _AE_FADE_EVENT = 4,
};

// One entry of the clock's list is an AnimStep and an AnimEvent at the
// same index of two arrays in list order. The step holds what the walk of
// every frame reads of a track, 32 bytes, two to a cache line: the walk
// streams through them and reads the rest of an entry only for events and
// for the frames where a track's keys change.
typedef struct AnimStep {
  union {
    AnimVectorHandler vector;
    AnimScalarHandler scalar;
    AnimNamedHandler named;
    AnimFadeHandler fade;
  } handler;
  int kind;     // AnimEventKind
  int length;   // tracks: key count; events: total frames at registration
  int context;  // tracks: first argument of the handler
  // Scalar tracks: frames steadyFirst .. steadyFirst + steadyCount - 1 all
  // give steadyValue (their keys and the keys after them are equal), found
  // without reading the keys again.
  int steadyFirst;
  int steadyCount;
  float steadyValue;
} AnimStep;

typedef struct AnimEvent {
  int triggerFrame;  // events: frame within the pass
  int paramA;        // loop: target frame; fade: length in frames
  int i1;            // named: passed to the handler (-1 for cameras)
  int i2;            // named: for Anim_GetEventParameters
  float fadeFrom;
  float fadeTo;
  float f2;
  float f1;
  const float* keys;  // tracks: length x 3 or length floats, not owned
  int fadeColour;
  int fadeTexture;
  int fired;
  int bound;
  char* name;  // named events: owned copy
} AnimEvent;

// ---------------------------------------------------------------- rates and flags

void Anim_SetFramesPerSecond(int n);
int Anim_GetFramesPerSecond(void);
void Anim_SetTotalFrames(int n);
int Anim_GetTotalFrames(void);
int Anim_HasEnded(void);
void Anim_SetStopAtEnd(int flag);
int Anim_GetStopAtEnd(void);
void Anim_SetPassCount(int n);
int Anim_GetPassCount(void);
int Anim_GetPassCounter(void);

// ---------------------------------------------------------------- tracks and events
// The Add functions return 1, or 0 when the entry cannot be made.

int Anim_AddVectorTrack(const float* keys, int length, AnimVectorHandler handler, int context);
int Anim_AddScalarTrack(const float* keys, int length, AnimScalarHandler handler, int context);
void Anim_RemoveTrack(const float* keys);
int Anim_AddNamedEvent(int frame, const char* name, int i1, float f1, float f2, int i2);
int Anim_AddCameraEvent(int frame, const char* name);
int Anim_AddLoopEvent(int frame, int target);
int Anim_AddFadeEvent(int frame, int frames, float from, float to, int colour, int texture);
// Returns the number of events bound.
int Anim_BindNamedEvent(const char* text, AnimNamedHandler handler);
// 1 when an event of that exact name exists; outputs untouched otherwise.
int Anim_GetEventParameters(const char* name, float* f1, float* f2, int* i2);
void Anim_ResetEvents(int frame);

// ---------------------------------------------------------------- sections

int Anim_CreateSections(int count);
int Anim_SetSection(int index, const char* name);
void Anim_SetSectionHandler(int defaultIndex, AnimSectionHandler handler);
void Anim_SelectSection(int target);

// ---------------------------------------------------------------- per frame and teardown

void Anim_Update(void);
void Anim_Release(void);
const char* Anim_ModuleVersion(void);

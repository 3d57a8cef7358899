// Animation clock: keyframe tracks and timed events on one ordered list.
#include "scene/anim.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/timer.h"
#include "effects/screenfade.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 26 $";
static const char kDate[] = "$Date: 16/10/01 17:42 $";
// Start frame of a section whose camera event is missing: never selected.
static const int kNoSectionStart = -10;
// Sections starting before this frame are not candidates for a jump.
static const int kLowestSectionStart = -1;
// Keys compared at most when a track looks for its next steady frames.
static const int kSteadyScan = 128;

// ================================================================ types

struct AnimSection {
  int startFrame;
  char* name;
};

// ================================================================ state

static struct {
  int framesPerSecond = 30;
  int totalFrames = 0;
  // The list in order, contiguous so that the walk of every frame streams
  // through memory.
  AnimEvent* entries = nullptr;
  int count = 0;
  int capacity = 0;
  int walkIndex = -1;  // the entry being evaluated; -1 outside the walk
  int endReached = 0;
  int stopAtEnd = 0;
  int wrapped = 0;
  float jumpTime = 0.0f;
  int jumpTimeSaved = 0;
  int jumpTargetFrame = 0;
  int passCount = 1;
  int passCounter = -1;
  AnimSection* sections = nullptr;
  int sectionCount = 0;
  int defaultSection = 0;
  AnimSectionHandler sectionHandler = nullptr;
  char version[96] = "";
} Clock;

// ================================================================ helpers

static char* CopyName(const char* name) {
  size_t n = strlen(name) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, name, n);
  return copy;
}

static int SameName(const char* a, const char* b) {
  return a && b && strcmp(a, b) == 0;
}

// Room for one more entry at index `at` (moving the rest up); null when
// the array cannot grow. Registration grows it, a frame never does.
static AnimEvent* InsertEntry(int at, int kind) {
  if (Clock.count == Clock.capacity) {
    int grown = Clock.capacity ? 2 * Clock.capacity : 64;
    void* more = realloc(Clock.entries, sizeof(AnimEvent) * (size_t)grown);
    if (!more) return nullptr;
    Clock.entries = static_cast<AnimEvent*>(more);
    Clock.capacity = grown;
  }
  AnimEvent* e = &Clock.entries[at];
  memmove(e + 1, e, sizeof(AnimEvent) * (size_t)(Clock.count - at));
  Clock.count++;
  // An entry put before the one being evaluated leaves the walk where it is.
  if (Clock.walkIndex >= at) Clock.walkIndex++;
  memset(e, 0, sizeof(*e));
  e->kind = kind;
  return e;
}

static AnimEvent* Append(int kind) { return InsertEntry(Clock.count, kind); }
static AnimEvent* Prepend(int kind) { return InsertEntry(0, kind); }

static void RemoveEntry(int at) {
  free(Clock.entries[at].name);
  memmove(&Clock.entries[at], &Clock.entries[at + 1], sizeof(AnimEvent) * (size_t)(Clock.count - at - 1));
  Clock.count--;
  // The walk goes on with the entry that followed the one it is at.
  if (Clock.walkIndex >= at) Clock.walkIndex--;
}

static int IsTrack(const AnimEvent* e) {
  return e->kind == _AE_VECTOR_TRACK || e->kind == _AE_SCALAR_TRACK;
}

static const AnimEvent* FindNamed(const char* name) {
  for (int i = 0; i < Clock.count; i++)
    if (SameName(Clock.entries[i].name, name)) return &Clock.entries[i];
  return nullptr;
}

static void FreeSections(void) {
  for (int i = 0; i < Clock.sectionCount; i++) free(Clock.sections[i].name);
  free(Clock.sections);
  Clock.sections = nullptr;
  Clock.sectionCount = 0;
}

static float Lerp(float a, float b, float f) { return a + f * (b - a); }

// The steady frames of e from frame k on: while the key after a frame
// equals key k, the frame's value is key k + (f x 0), that is key k + 0.
static void FindSteadyFrames(AnimEvent* e, int k, int width) {
  const float* a = e->keys + width * k;
  e->steadyFirst = k, e->steadyCount = 0;
  for (int c = 0; c < width; c++)
    if (!std::isfinite(a[c])) return;  // infinite keys give NaN between them
  int j = k;
  for (; j < e->length && j - k < kSteadyScan; j++) {
    const float* b = e->keys + width * ((j + 1) % e->length);
    int same = 1;
    for (int c = 0; c < width; c++) same &= b[c] == a[c];
    if (!same) break;
  }
  e->steadyCount = j - k;
  for (int c = 0; c < width; c++) e->steadyValue[c] = a[c] + 0.0f;
}

// The value of a track at frame k when it is steady there, else null. The
// keys of every track are read only where they change: they are scattered
// through the scene data and mostly out of the cache by the next frame.
static const float* SteadyValue(AnimEvent* e, int k, int width) {
  if (unsigned(k - e->steadyFirst) >= unsigned(e->steadyCount)) FindSteadyFrames(e, k, width);
  return e->steadyCount > 0 ? e->steadyValue : nullptr;
}

// Evaluates one entry at frame h; returns the frame the rest of the walk uses.
static int EvaluateEntry(AnimEvent* e, int h, float f) {
  int n = e->length;
  if (n < 1) return h;
  // The next key from k, not from h: h may be as large as any loop target.
  int k = h % n, k1 = (k + 1) % n;
  switch (e->kind) {
    case _AE_VECTOR_TRACK: {
      if (const float* s = SteadyValue(e, k, 3)) {
        e->handler.vector(e->context, s[0], s[1], s[2]);
        return h;
      }
      const float* a = e->keys + 3 * k;
      const float* b = e->keys + 3 * k1;
      e->handler.vector(e->context, Lerp(a[0], b[0], f), Lerp(a[1], b[1], f),
                        Lerp(a[2], b[2], f));
      return h;
    }
    case _AE_SCALAR_TRACK:
      if (const float* s = SteadyValue(e, k, 1))
        e->handler.scalar(e->context, s[0]);
      else
        e->handler.scalar(e->context, Lerp(e->keys[k], e->keys[k1], f));
      return h;
    case _AE_NAMED_EVENT:
    case _AE_FADE_EVENT:
      if (k < e->triggerFrame || e->fired) return h;
      e->fired = 1;
      if (e->kind == _AE_FADE_EVENT)
        e->handler.fade(e->paramA, e->fadeFrom, e->fadeTo, e->fadeColour, e->fadeTexture);
      else if (e->bound && e->handler.named)
        e->handler.named(e->name, e->i1);
      return h;
    case _AE_LOOP_EVENT: {
      if (k < e->triggerFrame) return h;
      int target = e->paramA;  // the section's cameras may move the entries
      FrameTimer_SetElapsed(Clock.jumpTime);
      Anim_ResetEvents(target);
      Anim_SelectSection(target);
      return target;
    }
    default:
      return h;
  }
}

// ================================================================ rates and flags

void Anim_SetFramesPerSecond(int n) {
  // Every time conversion divides by the rate. The frame timer steps by
  // the same rate; it is told here so that it need not ask the clock.
  if (n < 1) return;
  Clock.framesPerSecond = n;
  FrameTimer_SetFramesPerSecond(n);
}

int Anim_GetFramesPerSecond(void) { return Clock.framesPerSecond; }
void Anim_SetTotalFrames(int n) { Clock.totalFrames = n; }
int Anim_GetTotalFrames(void) { return Clock.totalFrames; }
int Anim_HasEnded(void) { return Clock.endReached; }
void Anim_SetStopAtEnd(int flag) { Clock.stopAtEnd = flag; }
int Anim_GetStopAtEnd(void) { return Clock.stopAtEnd; }
void Anim_SetPassCount(int n) { Clock.passCount = n; }
int Anim_GetPassCount(void) { return Clock.passCount; }
int Anim_GetPassCounter(void) { return Clock.passCounter; }

// ================================================================ tracks

int Anim_AddVectorTrack(const float* keys, int length, AnimVectorHandler handler, int context) {
  if (!keys || length < 1 || !handler) return 0;
  AnimEvent* e = Append(_AE_VECTOR_TRACK);
  if (!e) return 0;
  e->keys = keys, e->length = length, e->handler.vector = handler, e->context = context;
  return 1;
}

int Anim_AddScalarTrack(const float* keys, int length, AnimScalarHandler handler, int context) {
  if (!keys || length < 1 || !handler) return 0;
  AnimEvent* e = Append(_AE_SCALAR_TRACK);
  if (!e) return 0;
  e->keys = keys, e->length = length, e->handler.scalar = handler, e->context = context;
  return 1;
}

void Anim_RemoveTrack(const float* keys) {
  if (!keys) return;
  for (int i = 0; i < Clock.count; i++) {
    if (!IsTrack(&Clock.entries[i]) || Clock.entries[i].keys != keys) continue;
    RemoveEntry(i);
    return;
  }
}

// ================================================================ events

int Anim_AddNamedEvent(int frame, const char* name, int i1, float f1, float f2, int i2) {
  if (!name) return 0;
  char* copy = CopyName(name);
  AnimEvent* e = copy ? Prepend(_AE_NAMED_EVENT) : nullptr;
  if (!e) {
    free(copy);
    return 0;
  }
  e->name = copy;
  e->length = Clock.totalFrames, e->triggerFrame = frame;
  e->i1 = i1, e->f1 = f1, e->f2 = f2, e->i2 = i2;
  return 1;
}

int Anim_AddCameraEvent(int frame, const char* name) {
  return Anim_AddNamedEvent(frame, name, -1, 0.0f, 0.0f, 0);
}

int Anim_AddLoopEvent(int frame, int target) {
  if (target < 0) return 0;  // the walk would index before the keys
  AnimEvent* e = Append(_AE_LOOP_EVENT);
  if (!e) return 0;
  e->length = Clock.totalFrames, e->triggerFrame = frame, e->paramA = target, e->bound = 1;
  Clock.jumpTargetFrame = target;
  return 1;
}

int Anim_AddFadeEvent(int frame, int frames, float from, float to, int colour, int texture) {
  AnimEvent* e = Append(_AE_FADE_EVENT);
  if (!e) return 0;
  e->length = Clock.totalFrames, e->triggerFrame = frame, e->paramA = frames;
  e->fadeFrom = from, e->fadeTo = to, e->fadeColour = colour, e->fadeTexture = texture;
  e->handler.fade = ScreenFade_Start, e->bound = 1;
  return 1;
}

int Anim_BindNamedEvent(const char* text, AnimNamedHandler handler) {
  if (!text) return 0;
  int count = 0;
  for (int i = 0; i < Clock.count; i++) {
    AnimEvent* e = &Clock.entries[i];
    if (e->kind != _AE_NAMED_EVENT || strncmp(text, e->name, strlen(e->name)) != 0) continue;
    e->handler.named = handler;
    e->bound = 1;
    count++;
  }
  return count;
}

int Anim_GetEventParameters(const char* name, float* f1, float* f2, int* i2) {
  const AnimEvent* e = FindNamed(name);
  if (!e) return 0;
  *f1 = e->f1, *f2 = e->f2, *i2 = e->i2;
  return 1;
}

void Anim_ResetEvents(int frame) {
  for (int i = 0; i < Clock.count; i++) {
    AnimEvent* e = &Clock.entries[i];
    if ((e->kind == _AE_NAMED_EVENT || e->kind == _AE_FADE_EVENT) && e->triggerFrame >= frame)
      e->fired = 0;
  }
}

// ================================================================ sections

int Anim_CreateSections(int count) {
  FreeSections();
  if (count < 1) return 0;
  Clock.sections = static_cast<AnimSection*>(calloc((size_t)count, sizeof(AnimSection)));
  if (!Clock.sections) return 0;
  Clock.sectionCount = count;
  for (int i = 0; i < count; i++) Clock.sections[i].startFrame = kNoSectionStart;
  if (Clock.defaultSection < count) Clock.sections[Clock.defaultSection].startFrame = 0;
  return 1;
}

int Anim_SetSection(int index, const char* name) {
  if (index < 0 || index >= Clock.sectionCount || !name) return 0;
  AnimSection* s = &Clock.sections[index];
  free(s->name);
  s->name = CopyName(name);
  const AnimEvent* e = FindNamed(name);
  if (e)
    s->startFrame = e->triggerFrame;
  else
    s->startFrame = index == Clock.defaultSection ? 0 : kNoSectionStart;
  return s->name != nullptr;
}

void Anim_SetSectionHandler(int defaultIndex, AnimSectionHandler handler) {
  Clock.defaultSection = defaultIndex;
  Clock.sectionHandler = handler;
}

void Anim_SelectSection(int target) {
  int chosen = -1;
  for (int i = 0; i < Clock.sectionCount; i++) {
    int start = Clock.sections[i].startFrame;
    if (start > target || start < kLowestSectionStart) continue;
    if (chosen < 0 || start >= Clock.sections[chosen].startFrame) chosen = i;
  }
  int index = 0;
  if (chosen >= 0) {
    // The first section of that name: several cameras may share one event.
    index = chosen;
    for (int i = 0; i < chosen; i++)
      if (SameName(Clock.sections[i].name, Clock.sections[chosen].name)) {
        index = i;
        break;
      }
  }
  if (Clock.sectionHandler) Clock.sectionHandler(index, Clock.totalFrames);
}

// ================================================================ per frame and teardown

void Anim_Update(void) {
  if (!Clock.count || Clock.entries[0].length < 1) return;
  double t = FrameTimer_Elapsed();
  if (t < 0.0) t = 0.0;  // a negative frame would index before the keys
  double scaled = t * Clock.framesPerSecond;
  int frame = (int)scaled;
  float f = (float)(scaled - frame);
  int passLength = Clock.entries[0].length;
  if (frame >= (long long)passLength * Clock.passCount) {
    Clock.endReached = 1;
    if (Clock.stopAtEnd == 1) return;
  }
  if (frame % passLength == 0) {
    Clock.wrapped = 1;
    Anim_ResetEvents(0);
    Clock.passCounter++;
  }
  if (frame >= Clock.jumpTargetFrame && !Clock.jumpTimeSaved) {
    Clock.jumpTime = (float)t;
    Clock.jumpTimeSaved = 1;
  }
  // By index: handlers (a camera change) may add and remove entries, and
  // the array may move.
  int h = frame;
  for (Clock.walkIndex = 0; Clock.walkIndex < Clock.count; Clock.walkIndex++)
    h = EvaluateEntry(&Clock.entries[Clock.walkIndex], h, f);
  Clock.walkIndex = -1;
}

void Anim_Release(void) {
  for (int i = 0; i < Clock.count; i++) free(Clock.entries[i].name);
  free(Clock.entries);
  Clock.entries = nullptr;
  Clock.count = Clock.capacity = 0;
  FreeSections();
  Clock.sectionHandler = nullptr;
  Clock.defaultSection = 0;
  Clock.endReached = Clock.wrapped = 0;
  Clock.jumpTime = 0.0f;
  Clock.jumpTimeSaved = 0;
  Clock.jumpTargetFrame = 0;
  Clock.passCounter = -1;
}

const char* Anim_ModuleVersion(void) {
  D3DTModuleVersion(Clock.version, sizeof(Clock.version), "Anim Module Version, %s, %s",
                    kRevision, kDate);
  return Clock.version;
}

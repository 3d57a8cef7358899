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
static_assert(sizeof(AnimStep) == 32, "two steps to a cache line");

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
  // through memory: steps[i] and entries[i] are entry i.
  AnimStep* steps = nullptr;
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

template <typename T>
static int Grow(T** array, int capacity) {
  void* more = realloc(*array, sizeof(T) * (size_t)capacity);
  if (more) *array = static_cast<T*>(more);
  return more != nullptr;
}

// Room for one more entry at index `at` (moving the rest up); -1 when the
// arrays cannot grow. Registration grows them, a frame never does.
static int InsertEntry(int at, int kind) {
  if (Clock.count == Clock.capacity) {
    int grown = Clock.capacity ? 2 * Clock.capacity : 64;
    // The arrays keep their contents when the other one cannot grow.
    if (!Grow(&Clock.steps, grown) || !Grow(&Clock.entries, grown)) return -1;
    Clock.capacity = grown;
  }
  const size_t after = (size_t)(Clock.count - at);
  memmove(&Clock.steps[at + 1], &Clock.steps[at], sizeof(AnimStep) * after);
  memmove(&Clock.entries[at + 1], &Clock.entries[at], sizeof(AnimEvent) * after);
  Clock.count++;
  // An entry put before the one being evaluated leaves the walk where it is.
  if (Clock.walkIndex >= at) Clock.walkIndex++;
  memset(&Clock.steps[at], 0, sizeof(AnimStep));
  memset(&Clock.entries[at], 0, sizeof(AnimEvent));
  Clock.steps[at].kind = kind;
  return at;
}

static int Append(int kind) { return InsertEntry(Clock.count, kind); }
static int Prepend(int kind) { return InsertEntry(0, kind); }

static void RemoveEntry(int at) {
  free(Clock.entries[at].name);
  const size_t after = (size_t)(Clock.count - at - 1);
  memmove(&Clock.steps[at], &Clock.steps[at + 1], sizeof(AnimStep) * after);
  memmove(&Clock.entries[at], &Clock.entries[at + 1], sizeof(AnimEvent) * after);
  Clock.count--;
  // The walk goes on with the entry that followed the one it is at.
  if (Clock.walkIndex >= at) Clock.walkIndex--;
}

static int IsTrack(int i) {
  return Clock.steps[i].kind == _AE_VECTOR_TRACK || Clock.steps[i].kind == _AE_SCALAR_TRACK;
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

// The steady frames of a scalar track from frame k on: while the key after
// a frame equals key k, the frame's value is key k + (f x 0), that is key
// k + 0.
static void FindSteadyFrames(AnimStep* s, const float* keys, int k) {
  const float a = keys[k];
  s->steadyFirst = k, s->steadyCount = 0;
  if (!std::isfinite(a)) return;  // infinite keys give NaN between them
  int j = k;
  while (j < s->length && j - k < kSteadyScan && keys[(j + 1) % s->length] == a) j++;
  s->steadyCount = j - k;
  s->steadyValue = a + 0.0f;
}

// 1 when a scalar track is steady at frame k (its value in s->steadyValue).
// The keys of every track are read only where they change: they are
// scattered through the scene data and mostly out of the cache by the next
// frame. (Vector tracks, the camera's few, always read their keys.)
static int IsSteady(AnimStep* s, int k) {
  if (unsigned(k - s->steadyFirst) >= unsigned(s->steadyCount))
    FindSteadyFrames(s, Clock.entries[Clock.walkIndex].keys, k);
  return s->steadyCount > 0;
}

// Evaluates entry walkIndex at frame h; returns the frame the rest of the
// walk uses.
static int EvaluateEntry(int h, float f) {
  AnimStep* s = &Clock.steps[Clock.walkIndex];
  int n = s->length;
  if (n < 1) return h;
  // The next key from k, not from h: h may be as large as any loop target.
  int k = h % n, k1 = (k + 1) % n;
  if (s->kind == _AE_SCALAR_TRACK) {
    if (IsSteady(s, k)) {
      s->handler.scalar(s->context, s->steadyValue);
    } else {
      const float* keys = Clock.entries[Clock.walkIndex].keys;
      s->handler.scalar(s->context, Lerp(keys[k], keys[k1], f));
    }
    return h;
  }
  AnimEvent* e = &Clock.entries[Clock.walkIndex];
  switch (s->kind) {
    case _AE_VECTOR_TRACK: {
      const float* a = e->keys + 3 * k;
      const float* b = e->keys + 3 * k1;
      s->handler.vector(s->context, Lerp(a[0], b[0], f), Lerp(a[1], b[1], f),
                        Lerp(a[2], b[2], f));
      return h;
    }
    case _AE_NAMED_EVENT:
    case _AE_FADE_EVENT:
      if (k < e->triggerFrame || e->fired) return h;
      e->fired = 1;
      if (s->kind == _AE_FADE_EVENT)
        s->handler.fade(e->paramA, e->fadeFrom, e->fadeTo, e->fadeColour, e->fadeTexture);
      else if (e->bound && s->handler.named)
        s->handler.named(e->name, e->i1);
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
  int i = Append(_AE_VECTOR_TRACK);
  if (i < 0) return 0;
  Clock.entries[i].keys = keys;
  AnimStep* s = &Clock.steps[i];
  s->length = length, s->handler.vector = handler, s->context = context;
  return 1;
}

int Anim_AddScalarTrack(const float* keys, int length, AnimScalarHandler handler, int context) {
  if (!keys || length < 1 || !handler) return 0;
  int i = Append(_AE_SCALAR_TRACK);
  if (i < 0) return 0;
  Clock.entries[i].keys = keys;
  AnimStep* s = &Clock.steps[i];
  s->length = length, s->handler.scalar = handler, s->context = context;
  return 1;
}

void Anim_RemoveTrack(const float* keys) {
  if (!keys) return;
  for (int i = 0; i < Clock.count; i++) {
    if (!IsTrack(i) || Clock.entries[i].keys != keys) continue;
    RemoveEntry(i);
    return;
  }
}

// ================================================================ events

int Anim_AddNamedEvent(int frame, const char* name, int i1, float f1, float f2, int i2) {
  if (!name) return 0;
  char* copy = CopyName(name);
  int at = copy ? Prepend(_AE_NAMED_EVENT) : -1;
  if (at < 0) {
    free(copy);
    return 0;
  }
  AnimEvent* e = &Clock.entries[at];
  e->name = copy;
  Clock.steps[at].length = Clock.totalFrames, e->triggerFrame = frame;
  e->i1 = i1, e->f1 = f1, e->f2 = f2, e->i2 = i2;
  return 1;
}

int Anim_AddCameraEvent(int frame, const char* name) {
  return Anim_AddNamedEvent(frame, name, -1, 0.0f, 0.0f, 0);
}

int Anim_AddLoopEvent(int frame, int target) {
  if (target < 0) return 0;  // the walk would index before the keys
  int at = Append(_AE_LOOP_EVENT);
  if (at < 0) return 0;
  AnimEvent* e = &Clock.entries[at];
  Clock.steps[at].length = Clock.totalFrames, e->triggerFrame = frame, e->paramA = target, e->bound = 1;
  Clock.jumpTargetFrame = target;
  return 1;
}

int Anim_AddFadeEvent(int frame, int frames, float from, float to, int colour, int texture) {
  int at = Append(_AE_FADE_EVENT);
  if (at < 0) return 0;
  AnimEvent* e = &Clock.entries[at];
  Clock.steps[at].length = Clock.totalFrames, e->triggerFrame = frame, e->paramA = frames;
  e->fadeFrom = from, e->fadeTo = to, e->fadeColour = colour, e->fadeTexture = texture;
  Clock.steps[at].handler.fade = ScreenFade_Start, e->bound = 1;
  return 1;
}

int Anim_BindNamedEvent(const char* text, AnimNamedHandler handler) {
  if (!text) return 0;
  int count = 0;
  for (int i = 0; i < Clock.count; i++) {
    AnimEvent* e = &Clock.entries[i];
    if (Clock.steps[i].kind != _AE_NAMED_EVENT || strncmp(text, e->name, strlen(e->name)) != 0) continue;
    Clock.steps[i].handler.named = handler;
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
    const int kind = Clock.steps[i].kind;
    if ((kind == _AE_NAMED_EVENT || kind == _AE_FADE_EVENT) && e->triggerFrame >= frame)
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
  if (!Clock.count || Clock.steps[0].length < 1) return;
  double t = FrameTimer_Elapsed();
  if (t < 0.0) t = 0.0;  // a negative frame would index before the keys
  double scaled = t * Clock.framesPerSecond;
  int frame = (int)scaled;
  float f = (float)(scaled - frame);
  int passLength = Clock.steps[0].length;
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
    h = EvaluateEntry(h, f);
  Clock.walkIndex = -1;
}

void Anim_Release(void) {
  for (int i = 0; i < Clock.count; i++) free(Clock.entries[i].name);
  free(Clock.steps);
  free(Clock.entries);
  Clock.steps = nullptr;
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

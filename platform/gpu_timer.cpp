// GPU time of each presented frame through GL timer queries. One
// GL_TIME_ELAPSED query spans a frame, from the present before it to its
// own present. Finished queries are read only when the driver says their
// result is there, so the pipeline never waits; a frame whose query is still
// busy when its slot is needed again, or that began while every slot was
// busy, is reported as not timed.
#include <epoxy/gl.h>

#include "platform/win32.h"
#include "platform/window_internal.h"

// ---------------------------------------------------------------------------
// Constants

// Frames in flight at most; a result is normally there two or three frames
// after its present.
static const int kQuerySlots = 8;
// Results kept for the reader; older ones are dropped when nobody reads.
static const int kResultSlots = 64;
// Frames presented and not yet known: one beyond the queries, for a frame
// that had none.
static const int kPendingSlots = kQuerySlots + 1;

// ---------------------------------------------------------------------------
// State

struct PendingFrame {
  DWORD frame;
  GLuint query;  // 0: the frame could not be timed
};

static struct {
  int enabled;
  int supported;  // -1 unknown, 0 no timer queries, 1 yes
  GLuint queries[kQuerySlots];
  int freeCount;  // queries[0 .. freeCount) are idle
  PendingFrame pending[kPendingSlots];
  int pendingFirst, pendingCount;
  GpuFrameTime results[kResultSlots];
  int resultFirst, resultCount;
  DWORD frame;    // the frame being drawn
  GLuint open;    // its query, 0 when none runs
  int frameOpen;  // 1 when the frame being drawn began after a present with the timer on
} T = {0, -1, {}, 0, {}, 0, 0, {}, 0, 0, 0, 0, 0};

// ---------------------------------------------------------------------------
// Helpers

static int Supported() {
  if (T.supported >= 0) return T.supported;
  if (!Platform_HasGLContext()) return 0;
  GLint bits = 0;
  glGetQueryiv(GL_TIME_ELAPSED, GL_QUERY_COUNTER_BITS, &bits);
  T.supported = bits > 0;
  if (T.supported) {
    glGenQueries(kQuerySlots, T.queries);
    T.freeCount = kQuerySlots;
  }
  return T.supported;
}

static void PushResult(DWORD frame, int timed, double ms) {
  if (T.resultCount == kResultSlots) {  // nobody reads: the oldest goes
    T.resultFirst = (T.resultFirst + 1) % kResultSlots;
    T.resultCount--;
  }
  GpuFrameTime& r = T.results[(T.resultFirst + T.resultCount) % kResultSlots];
  r.frame = frame;
  r.timed = timed;
  r.milliseconds = ms;
  T.resultCount++;
}

// The oldest frame in flight, to the results once known (or at once with
// wait); 0 when it is still busy.
static int RetireOldest(int wait) {
  if (T.pendingCount == 0) return 0;
  PendingFrame& p = T.pending[T.pendingFirst];
  if (p.query) {
    GLint ready = 0;
    if (!wait) glGetQueryObjectiv(p.query, GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!wait && !ready) return 0;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(p.query, GL_QUERY_RESULT, &ns);
    PushResult(p.frame, 1, (double)ns / 1e6);
    T.queries[T.freeCount++] = p.query;
  } else {
    PushResult(p.frame, 0, 0.0);
  }
  T.pendingFirst = (T.pendingFirst + 1) % kPendingSlots;
  T.pendingCount--;
  return 1;
}

// The oldest frame in flight gives up its query without a time: beginning
// a query again discards the result it had not delivered.
static void DropOldest() {
  PendingFrame& p = T.pending[T.pendingFirst];
  PushResult(p.frame, 0, 0.0);
  if (p.query) T.queries[T.freeCount++] = p.query;
  T.pendingFirst = (T.pendingFirst + 1) % kPendingSlots;
  T.pendingCount--;
}

static void BeginFrame() {
  T.open = 0;
  T.frameOpen = 1;
  if (!T.enabled || !Supported()) return;
  // Every query busy: the oldest frame's is taken over.
  if (T.freeCount == 0 && T.pendingCount > 0 && !RetireOldest(0)) DropOldest();
  if (T.freeCount == 0) return;
  T.open = T.queries[--T.freeCount];
  glBeginQuery(GL_TIME_ELAPSED, T.open);
}

// ---------------------------------------------------------------------------
// Internal: the present of a frame

void Platform_GpuTimerPresent() {
  if (!T.enabled) return;
  if (T.frameOpen) {
    if (T.open) glEndQuery(GL_TIME_ELAPSED);
    if (T.pendingCount == kPendingSlots && !RetireOldest(0)) DropOldest();
    T.pending[(T.pendingFirst + T.pendingCount) % kPendingSlots] = {T.frame, T.open};
    T.pendingCount++;
  }
  // A frame drawn before the timer was on keeps its number and no result.
  T.frame++;
  while (RetireOldest(0)) {
  }
  BeginFrame();
}

// ---------------------------------------------------------------------------
// Public functions

void Platform_GpuTimerEnable(int enable) {
  if (enable && !T.enabled) {
    T.enabled = 1;
    T.frameOpen = 0;  // the first frame begins at the next present
  } else if (!enable && T.enabled) {
    // The frame being drawn is cut short: it has no time of its own.
    if (T.open) {
      glEndQuery(GL_TIME_ELAPSED);
      T.queries[T.freeCount++] = T.open;
    }
    T.open = 0;
    T.frameOpen = 0;
    while (RetireOldest(1)) {
    }
    T.enabled = 0;
  }
}

int Platform_GpuTimerSupported() { return T.enabled && Supported(); }

DWORD Platform_GpuFrameNumber() { return T.frame; }

int Platform_GpuTimerRead(GpuFrameTime* out) {
  if (T.resultCount == 0) return 0;
  *out = T.results[T.resultFirst];
  T.resultFirst = (T.resultFirst + 1) % kResultSlots;
  T.resultCount--;
  return 1;
}

// GPU time of each presented frame through the backend's time queries. One
// query spans a frame, from the present before it to its own present.
// Finished queries are read only when the driver says their result is
// there, so the pipeline never waits; a frame whose query is still busy when
// its slot is needed again, or that began while every slot was busy, is
// reported as not timed.
#include "platform/gpu/gpu.h"
#include "platform/win32.h"
#include "platform/window_internal.h"

using svgfx::Gpu;
using svgfx::GpuQuery;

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
  GpuQuery query;  // 0: the frame could not be timed
};

static struct {
  int enabled;
  int supported;  // -1 unknown, 0 no timer queries, 1 yes
  int freeCount;  // queries that may still begin (of kQuerySlots)
  PendingFrame pending[kPendingSlots];
  int pendingFirst, pendingCount;
  GpuFrameTime results[kResultSlots];
  int resultFirst, resultCount;
  DWORD frame;    // the frame being drawn
  GpuQuery open;  // its query, 0 when none runs
  int frameOpen;  // 1 when the frame being drawn began after a present with the timer on
} T = {0, -1, 0, {}, 0, 0, {}, 0, 0, 0, 0, 0};

// ---------------------------------------------------------------------------
// Helpers

static int Supported() {
  if (T.supported >= 0) return T.supported;
  if (!Gpu().HasDevice()) return 0;
  T.supported = Gpu().Caps().timerQueries;
  if (T.supported) T.freeCount = kQuerySlots;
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
    uint64_t ns = 0;
    int got = Gpu().TimerResult(p.query, wait, &ns);
    if (!got) return 0;
    PushResult(p.frame, got > 0, got > 0 ? (double)ns / 1e6 : 0.0);
    Gpu().DestroyTimer(p.query);
    T.freeCount++;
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
  if (p.query) {
    Gpu().DestroyTimer(p.query);
    T.freeCount++;
  }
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
  T.open = Gpu().BeginTimer();
  if (T.open) T.freeCount--;
}

// ---------------------------------------------------------------------------
// Internal: the present of a frame

void Platform_GpuTimerPresent() {
  if (!T.enabled) return;
  if (T.frameOpen) {
    if (T.open) Gpu().EndTimer(T.open);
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
      Gpu().EndTimer(T.open);
      Gpu().DestroyTimer(T.open);
      T.freeCount++;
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

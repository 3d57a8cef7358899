// Animation clock driven through the fixed-step frame timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "demo/timer.h"
#include "effects/screenfade.h"
#include "scene/anim.h"

// Counts heap allocations while armed: the clock's update must make none.
// Under AddressSanitizer the allocator's own hook counts (malloc cannot be
// replaced there); elsewhere malloc, calloc and realloc are replaced.
static int gAllocCounting = 0;
static int gAllocations = 0;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
static void CountAllocation(const volatile void*, size_t) { gAllocations += gAllocCounting; }
static void IgnoreFree(const volatile void*) {}
static const int gHooked = __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void* malloc(size_t size) {
  gAllocations += gAllocCounting;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  gAllocations += gAllocCounting;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  gAllocations += gAllocCounting;
  return __libc_realloc(p, size);
}
#endif

namespace {

const int kFps = 30;
const int kPass = 1750;

BOOL FakeFrequency(LARGE_INTEGER* value) {
  value->QuadPart = 1000;
  return TRUE;
}

BOOL FakeCounter(LARGE_INTEGER* value) {
  value->QuadPart = 0;
  return TRUE;
}

// Everything the handlers saw, in call order.
std::vector<std::string> gLog;
std::vector<float> gScalars;
std::vector<int> gSections;

void LogScalar(int context, float value) {
  gScalars.push_back(value);
  gLog.push_back("track " + std::to_string(context));
}

float gVector[3];
void LogVector(int context, float x, float y, float z) {
  gVector[0] = x, gVector[1] = y, gVector[2] = z;
  gLog.push_back("vector " + std::to_string(context));
}

void LogNamed(const char* name, int i1) {
  gLog.push_back(std::string(name) + " " + std::to_string(i1));
}

void OtherNamed(const char* name, int) { gLog.push_back(std::string("other ") + name); }

void LogSection(int section, int totalFrames) {
  gSections.push_back(section);
  EXPECT_EQ(kPass, totalFrames);
}

// Frames 0..1749: key k holds k, so a sampled value tells the frame used.
std::vector<float> FrameKeys() {
  std::vector<float> keys(kPass);
  for (int i = 0; i < kPass; i++) keys[i] = (float)i;
  return keys;
}

class AnimTest : public testing::Test {
 protected:
  void SetUp() override {
    Anim_Release();
    Anim_SetFramesPerSecond(kFps);
    Anim_SetTotalFrames(kPass);
    Anim_SetPassCount(1);
    Anim_SetStopAtEnd(0);
    FrameTimer_SetCounter(FakeFrequency, FakeCounter);
    FrameTimer_SetFixedStep(1);
    FrameTimer_Init();
    ScreenFade_ResetRecord();
    gLog.clear();
    gScalars.clear();
    gSections.clear();
  }
  void TearDown() override {
    Anim_Release();
    FrameTimer_SetFixedStep(0);
    FrameTimer_SetCounter(nullptr, nullptr);
  }
  // One clock update at a given animation frame (plus a fraction).
  static void UpdateAt(double frame) {
    FrameTimer_SetElapsed(frame / kFps);
    Anim_Update();
  }
  // One update per frame from first to last, as a steady run would do.
  static void Play(int first, int last) {
    for (int f = first; f <= last; f++) UpdateAt(f + 0.25);
  }
  static float LastScalar() { return gScalars.empty() ? -1.0f : gScalars.back(); }
};

// ---------------------------------------------------------------- tracks

TEST_F(AnimTest, TracksInterpolateBetweenThisKeyAndTheNext) {
  const float scalar[] = {0, 10, 20};
  const float vector[] = {0, 0, 0, 2, 4, 6, 10, 10, 10};
  Anim_AddScalarTrack(scalar, 3, LogScalar, 7);
  Anim_AddVectorTrack(vector, 3, LogVector, 8);
  UpdateAt(1.5);
  EXPECT_FLOAT_EQ(15.0f, LastScalar());
  EXPECT_FLOAT_EQ(6.0f, gVector[0]);
  EXPECT_FLOAT_EQ(7.0f, gVector[1]);
  EXPECT_FLOAT_EQ(8.0f, gVector[2]);
  EXPECT_EQ((std::vector<std::string>{"track 7", "vector 8"}), gLog);
}

TEST_F(AnimTest, LastKeyInterpolatesTowardsKeyZero) {
  std::vector<float> keys = FrameKeys();
  keys[0] = 100;
  Anim_AddScalarTrack(keys.data(), kPass, LogScalar, 0);
  UpdateAt(1749.5);
  EXPECT_FLOAT_EQ(1749 + 0.5f * (100 - 1749), LastScalar());
  // A shorter track wraps at its own length.
  const float shortKeys[] = {1, 2, 3, 4};
  Anim_AddScalarTrack(shortKeys, 4, LogScalar, 1);
  UpdateAt(7.25);  // key 3, next key 0
  EXPECT_FLOAT_EQ(4 + 0.25f * (1 - 4), LastScalar());
}

// Long runs of equal keys (longer than one look ahead, across the wrap to
// key 0), signed zeros, infinities and a jump back: every value is the
// interpolation of its two keys, to the bit.
TEST_F(AnimTest, TracksGiveTheInterpolatedValueToTheBitThroughRunsOfEqualKeys) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> keys(kPass, 3.0f), vectors;
  std::fill(keys.begin(), keys.begin() + 300, 2.5f);
  keys[300] = keys[301] = 7.0f, keys[302] = -0.0f, keys[303] = keys[304] = 0.0f;
  keys[306] = keys[307] = inf, keys[kPass - 1] = 2.5f;
  for (int k = 0; k < kPass; k++) vectors.insert(vectors.end(), {keys[k], 1.0f, k < 900 ? 4.0f : float(k)});
  Anim_AddScalarTrack(keys.data(), kPass, LogScalar, 0);
  Anim_AddVectorTrack(vectors.data(), kPass, LogVector, 1);
  auto bits = [](float x) {
    unsigned u;
    memcpy(&u, &x, sizeof(u));
    return u;
  };
  std::vector<double> frames;
  for (int f = 0; f < kPass; f++) frames.push_back(f + 0.37);
  frames.insert(frames.end(), {100.0, 1749.99, 301.5, 5.0});
  for (double frame : frames) {
    UpdateAt(frame);
    const double scaled = frame / kFps * kFps;
    const int k = int(scaled), k1 = (k + 1) % kPass;
    const float f = float(scaled - k);
    auto lerp = [&](const float* keyArray, int width, int c) {
      float a = keyArray[width * k + c], b = keyArray[width * k1 + c];
      return a + f * (b - a);
    };
    ASSERT_EQ(bits(lerp(keys.data(), 1, 0)), bits(LastScalar())) << frame;
    for (int c = 0; c < 3; c++) ASSERT_EQ(bits(lerp(vectors.data(), 3, c)), bits(gVector[c])) << frame << " " << c;
  }
  // A track added where a removed one was starts without its steady run.
  Anim_RemoveTrack(vectors.data());
  Anim_RemoveTrack(keys.data());
  const std::vector<float> other(kPass, 9.0f);
  Anim_AddScalarTrack(other.data(), kPass, LogScalar, 0);
  UpdateAt(5.0);
  EXPECT_EQ(9.0f, LastScalar());
}

TEST_F(AnimTest, RemoveTrackKeepsTheRestOfTheListAndItsTail) {
  const float a[] = {1}, b[] = {2}, c[] = {3}, d[] = {4}, notAdded[] = {9};
  Anim_AddScalarTrack(a, 1, LogScalar, 1);
  Anim_AddScalarTrack(b, 1, LogScalar, 2);
  Anim_AddScalarTrack(c, 1, LogScalar, 3);
  Anim_RemoveTrack(notAdded);
  Anim_RemoveTrack(a);  // the head
  Anim_RemoveTrack(c);  // the tail
  Anim_AddScalarTrack(d, 1, LogScalar, 4);
  UpdateAt(0);
  EXPECT_EQ((std::vector<std::string>{"track 2", "track 4"}), gLog);
  Anim_RemoveTrack(b);
  Anim_RemoveTrack(d);
  gLog.clear();
  UpdateAt(1);  // empty list: nothing happens
  EXPECT_TRUE(gLog.empty());
  Anim_AddScalarTrack(a, 1, LogScalar, 1);  // the emptied list takes new entries
  UpdateAt(2);
  EXPECT_EQ((std::vector<std::string>{"track 1"}), gLog);
}

// ---------------------------------------------------------------- events

TEST_F(AnimTest, EventsFireOncePerPassAheadOfTracks) {
  std::vector<float> keys = FrameKeys();
  Anim_AddScalarTrack(keys.data(), kPass, LogScalar, 0);
  Anim_AddNamedEvent(500, "BOLT", 3, 1.5f, 2.5f, 4);
  Anim_BindNamedEvent("BOLT", LogNamed);
  Anim_AddFadeEvent(20, 40, 1.0f, 0.0f, 0, -1);

  Play(0, 498);
  EXPECT_EQ(1, ScreenFade_StartCount());
  gLog.clear();
  UpdateAt(510.5);  // frame 500 itself was skipped
  EXPECT_EQ((std::vector<std::string>{"BOLT 3", "track 0"}), gLog);
  Play(511, 1749);
  EXPECT_EQ(1, std::count(gLog.begin(), gLog.end(), "BOLT 3"));

  const ScreenFadeStartCall* fade = ScreenFade_LastStart();
  EXPECT_EQ(40, fade->frames);
  EXPECT_EQ(1.0f, fade->from);
  EXPECT_EQ(0.0f, fade->to);
  EXPECT_EQ(0u, fade->colour);
  EXPECT_EQ(-1, fade->texture);

  Play(kPass, kPass + 600);  // second pass: both again
  EXPECT_EQ(2, std::count(gLog.begin(), gLog.end(), "BOLT 3"));
  EXPECT_EQ(2, ScreenFade_StartCount());
}

TEST_F(AnimTest, UnboundEventsFireSilently) {
  const float keys[kPass] = {};
  Anim_AddScalarTrack(keys, kPass, LogScalar, 0);
  Anim_AddNamedEvent(10, "LATE", 1, 0, 0, 0);
  Play(0, 20);
  Anim_BindNamedEvent("LATE", LogNamed);
  Play(21, 40);  // already fired in this pass
  EXPECT_EQ(0, std::count(gLog.begin(), gLog.end(), "LATE 1"));
  Play(kPass, kPass + 20);
  EXPECT_EQ(1, std::count(gLog.begin(), gLog.end(), "LATE 1"));
}

TEST_F(AnimTest, BindingMatchesEventNamesThatPrefixTheText) {
  Anim_AddNamedEvent(0, "LIGHTNING_START", 1, 0, 0, 0);
  Anim_AddNamedEvent(0, "LIGHTNING_START1", 2, 0, 0, 0);
  Anim_AddNamedEvent(0, "LIGHTNING_STARTX", 3, 0, 0, 0);
  EXPECT_EQ(1, Anim_BindNamedEvent("LIGHTNING_START", OtherNamed));
  EXPECT_EQ(2, Anim_BindNamedEvent("LIGHTNING_START1", LogNamed));
  UpdateAt(0);
  std::sort(gLog.begin(), gLog.end());
  EXPECT_EQ((std::vector<std::string>{"LIGHTNING_START 1", "LIGHTNING_START1 2"}), gLog);
}

TEST_F(AnimTest, EventParametersComeFromTheExactNameInListOrder) {
  Anim_AddNamedEvent(100, "BOLT", 1, 1.0f, 2.0f, 3);
  Anim_AddNamedEvent(200, "BOLT", 1, 4.0f, 5.0f, 6);  // now first in the list
  Anim_AddNamedEvent(300, "BOLT2", 1, 7.0f, 8.0f, 9);
  float f1 = 0, f2 = 0;
  int i2 = 0;
  ASSERT_EQ(1, Anim_GetEventParameters("BOLT", &f1, &f2, &i2));
  EXPECT_EQ(4.0f, f1);
  EXPECT_EQ(5.0f, f2);
  EXPECT_EQ(6, i2);
  EXPECT_EQ(0, Anim_GetEventParameters("BOL", &f1, &f2, &i2));
  EXPECT_EQ(4.0f, f1);  // untouched
}

// ---------------------------------------------------------------- passes and the end

TEST_F(AnimTest, PassesCountAtEveryUpdateOnAPassStart) {
  const float keys[kPass] = {};
  Anim_AddScalarTrack(keys, kPass, LogScalar, 0);
  Anim_SetPassCount(2);
  EXPECT_EQ(-1, Anim_GetPassCounter());
  UpdateAt(0);
  UpdateAt(0.5);  // same frame number: counts again
  EXPECT_EQ(1, Anim_GetPassCounter());
  Play(1, kPass);
  EXPECT_EQ(2, Anim_GetPassCounter());
  Play(kPass + 1, 2 * kPass - 1);
  EXPECT_EQ(0, Anim_HasEnded());
  UpdateAt(2 * kPass);
  EXPECT_EQ(1, Anim_HasEnded());
  EXPECT_EQ(3, Anim_GetPassCounter());  // the end does not stop the clock
}

TEST_F(AnimTest, StopAtEndFreezesTheClock) {
  std::vector<float> keys = FrameKeys();
  Anim_AddScalarTrack(keys.data(), kPass, LogScalar, 0);
  Anim_SetPassCount(2);
  Anim_SetStopAtEnd(1);
  EXPECT_EQ(1, Anim_GetStopAtEnd());
  UpdateAt(2 * kPass - 1);
  size_t calls = gScalars.size();
  UpdateAt(2 * kPass);
  UpdateAt(2 * kPass + 40);
  EXPECT_EQ(1, Anim_HasEnded());
  EXPECT_EQ(calls, gScalars.size());
}

// ---------------------------------------------------------------- the loop jump

TEST_F(AnimTest, LoopJumpsBackRearmsAndSelectsTheSection) {
  std::vector<float> keys = FrameKeys();
  Anim_AddScalarTrack(keys.data(), kPass, LogScalar, 1);  // before the loop
  Anim_AddCameraEvent(0, "CAM_A");
  Anim_AddCameraEvent(250, "CAM_B");
  Anim_AddCameraEvent(900, "CAM_C");
  Anim_AddNamedEvent(100, "EARLY", 0, 0, 0, 0);
  Anim_AddNamedEvent(400, "LATER", 0, 0, 0, 0);
  Anim_BindNamedEvent("EARLY", LogNamed);
  Anim_BindNamedEvent("LATER", LogNamed);
  Anim_AddLoopEvent(1600, 300);
  Anim_AddScalarTrack(keys.data() + 0, kPass, LogScalar, 2);  // after the loop
  Anim_CreateSections(3);
  Anim_SetSection(0, "CAM_A");
  Anim_SetSection(1, "CAM_B");
  Anim_SetSection(2, "CAM_C");
  Anim_SetSectionHandler(0, LogSection);

  Play(0, 299);
  UpdateAt(301.5);  // first reached frame 300 here
  Play(302, 1599);
  gLog.clear();
  gScalars.clear();
  UpdateAt(1600.5);
  // The track before the loop saw frame 1600, the one after it frame 300.
  ASSERT_EQ(2u, gScalars.size());
  EXPECT_FLOAT_EQ(1600.5f, gScalars[0]);
  EXPECT_FLOAT_EQ(300.5f, gScalars[1]);
  EXPECT_EQ(std::vector<int>{1}, gSections);  // CAM_B is in force at 300
  EXPECT_NEAR(301.5 / kFps, FrameTimer_Elapsed(), 1e-6);

  gLog.clear();
  Play(302, 450);  // only the events at or after 300 fire again
  EXPECT_EQ(1, std::count(gLog.begin(), gLog.end(), "LATER 0"));
  EXPECT_EQ(0, std::count(gLog.begin(), gLog.end(), "EARLY 0"));
}

// A camera change in the middle of the walk removes tracks before the
// entry being evaluated and appends more than the list has room for: the
// rest of the list is still walked once, the new tracks in the same frame.
const float kChangedKeys[] = {5};
float gFirstTrack[1] = {1};
void ChangeTracks(int, int) {
  Anim_RemoveTrack(gFirstTrack);
  for (int i = 0; i < 100; i++) Anim_AddScalarTrack(kChangedKeys, 1, LogScalar, 100 + i);
}

TEST_F(AnimTest, HandlersMayChangeTheListDuringTheWalk) {
  const float second[] = {2}, third[] = {3};
  Anim_AddScalarTrack(gFirstTrack, 1, LogScalar, 1);
  Anim_AddScalarTrack(second, 1, LogScalar, 2);
  Anim_AddLoopEvent(10, 5);
  Anim_AddScalarTrack(third, 1, LogScalar, 3);
  Anim_SetSectionHandler(0, ChangeTracks);
  UpdateAt(10);
  std::vector<std::string> expected = {"track 1", "track 2", "track 3"};
  for (int i = 0; i < 100; i++) expected.push_back("track " + std::to_string(100 + i));
  EXPECT_EQ(expected, gLog);
  gLog.clear();
  UpdateAt(6);
  expected.erase(expected.begin());
  EXPECT_EQ(expected, gLog);
}

TEST_F(AnimTest, LoopToANegativeFrameIsRefused) {
  std::vector<float> keys = FrameKeys();
  EXPECT_EQ(0, Anim_AddLoopEvent(10, -5));
  Anim_AddScalarTrack(keys.data(), kPass, LogScalar, 0);
  UpdateAt(20.5);
  EXPECT_FLOAT_EQ(20.5f, LastScalar());
}

TEST_F(AnimTest, LoopTargetsUpToTheLargestIntegerIndexTheKeysInRange) {
  std::vector<float> keys = FrameKeys();
  for (int target : {INT_MAX, INT_MAX - 1, kPass - 1, kPass * 1000}) {
    SCOPED_TRACE(target);
    Anim_Release();
    Anim_AddLoopEvent(5, target);
    Anim_AddScalarTrack(keys.data(), kPass, LogScalar, 0);  // evaluated at the target
    gScalars.clear();
    UpdateAt(5.5);
    const int k = target % kPass;
    const float expected = k == kPass - 1 ? (float)k - 0.5f * (float)k : (float)k + 0.5f;
    EXPECT_FLOAT_EQ(expected, LastScalar());
    UpdateAt(6.5);  // and again, at the target, on the next frame
    EXPECT_FLOAT_EQ(expected, LastScalar());
  }
}

TEST_F(AnimTest, SectionsPickTheLatestStartAtOrBeforeTheTarget) {
  Anim_AddCameraEvent(100, "A");
  Anim_AddCameraEvent(100, "B");
  Anim_AddCameraEvent(500, "C");
  Anim_CreateSections(5);
  Anim_SetSection(0, "MISSING");  // the default section keeps frame 0
  Anim_SetSection(1, "A");
  Anim_SetSection(2, "B");        // same start as A: the later one wins
  Anim_SetSection(3, "C");
  Anim_SetSection(4, "NOWHERE");  // -10: never chosen
  Anim_SetSectionHandler(0, LogSection);
  for (int target : {0, 99, 100, 499, 500, 1700}) Anim_SelectSection(target);
  EXPECT_EQ((std::vector<int>{0, 0, 2, 2, 3, 3}), gSections);
}

TEST_F(AnimTest, SectionsOfTheSameNameResolveToTheFirst) {
  Anim_AddCameraEvent(200, "SHARED");
  Anim_CreateSections(3);
  Anim_SetSection(0, "START");
  Anim_SetSection(1, "SHARED");
  Anim_SetSection(2, "SHARED");
  Anim_SetSectionHandler(0, LogSection);
  Anim_SelectSection(300);
  Anim_SelectSection(-5);  // nothing qualifies: section 0
  EXPECT_EQ((std::vector<int>{1, 0}), gSections);
}

// ---------------------------------------------------------------- teardown

TEST_F(AnimTest, ReleaseEmptiesTheListAndRestartsTheRun) {
  const float keys[kPass] = {};
  Anim_AddScalarTrack(keys, kPass, LogScalar, 0);
  Anim_AddNamedEvent(10, "X", 0, 0, 0, 0);
  Anim_AddLoopEvent(1000, 10);
  Anim_CreateSections(2);
  Anim_SetSection(1, "X");
  UpdateAt(0);
  EXPECT_EQ(0, Anim_GetPassCounter());
  Anim_Release();
  EXPECT_EQ(-1, Anim_GetPassCounter());
  EXPECT_EQ(kFps, Anim_GetFramesPerSecond());
  EXPECT_EQ(kPass, Anim_GetTotalFrames());
  float f1, f2;
  int i2;
  EXPECT_EQ(0, Anim_GetEventParameters("X", &f1, &f2, &i2));
  gScalars.clear();
  UpdateAt(5);
  EXPECT_TRUE(gScalars.empty());
}

float gSink[64];
void SinkScalar(int context, float value) { gSink[context % 64] = value; }
void SinkVector(int context, float x, float, float) { gSink[context % 64] = x; }
void SinkNamed(const char*, int i1) { gSink[i1 % 64] = 1; }

TEST_F(AnimTest, UpdateDoesNotAllocate) {
  std::vector<float> keys = FrameKeys();
  std::vector<float> vectorKeys(3 * kPass, 1.0f);
  for (int i = 0; i < 50; i++) Anim_AddScalarTrack(keys.data(), kPass, SinkScalar, i);
  for (int i = 0; i < 5; i++) Anim_AddVectorTrack(vectorKeys.data(), kPass, SinkVector, i);
  Anim_AddNamedEvent(100, "CAM_A", 1, 0, 0, 0);
  Anim_AddNamedEvent(900, "CAM_B", 2, 0, 0, 0);
  Anim_BindNamedEvent("CAM_A", SinkNamed);
  Anim_BindNamedEvent("CAM_B", SinkNamed);
  Anim_AddFadeEvent(20, 30, 0, 1, 0, -1);
  Anim_AddLoopEvent(1700, 500);
  Anim_CreateSections(2);
  Anim_SetSection(0, "CAM_A");
  Anim_SetSection(1, "CAM_B");
  Anim_SetSectionHandler(0, [](int, int) {});
  gAllocations = 0;
  gAllocCounting = 1;
  for (int f = 0; f < 2 * kPass; f++) {
    FrameTimer_Update();
    Anim_Update();
  }
  gAllocCounting = 0;
  EXPECT_EQ(0, gAllocations);
  EXPECT_GE(ScreenFade_StartCount(), 1);  // the walk did reach the events
  // The counter itself works.
  gAllocCounting = 1;
  std::vector<int> probe(3);
  gAllocCounting = 0;
  EXPECT_EQ(1, gAllocations);
}

TEST_F(AnimTest, VersionLine) {
  EXPECT_STREQ("Anim Module Version, 26, 16/10/01 17:42", Anim_ModuleVersion());
  EXPECT_STREQ("Timer Module Version, 21, 3/08/01 15:19", FrameTimer_ModuleVersion());
}

}  // namespace

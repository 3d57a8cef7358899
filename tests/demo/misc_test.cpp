// Run options, capability checks and the small helpers of the demo.
#include <gtest/gtest.h>

#include <string>

#include "demo/misc.h"
#include "demo/sandvale.h"
#include "demo/timer.h"
#include "scene/anim.h"
#include "tests/gfx/gfx_fixture.h"

namespace {

struct OptionCase {
  const char* line;
  const char* word;
  int found;
  int number;
  const char* text;
};

TEST(MiscOptions, FindOptionReadsWordsAndValues) {
  const OptionCase cases[] = {
      {"-PASSES 3", "PASSES", 1, 3, "3"},
      {"-AUTOQUIT -PASSES 12 -FSAA", "PASSES", 1, 12, "12"},
      {"-passes 7", "PASSES", 1, 7, "7"},        // the line is upper-cased
      {"-AUTOQUIT -PASSES", "PASSES", 1, -1, ""},  // at the end: no value
      {"-PASSES=3", "PASSES", 1, -1, ""},         // not followed by a blank
      {"-PASSES  3", "PASSES", 1, 3, ""},         // the number is atoi of what follows one blank
      {"-AUTOQUIT", "PASSES", 0, -1, ""},
      {"-BENCHMARKING", "BENCHMARK", 1, -1, ""},  // substring match
      {"-SEED 42 -AUTOQUIT", "SEED", 1, 42, "42"},
      {"-SEED ABC", "SEED", 1, 0, "ABC"},
      {"", "FSAA", 0, -1, ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " / " + c.word);
    int number = 99;
    char text[16] = "x";
    EXPECT_EQ(c.found, Misc_FindOption(c.line, c.word, &number, text, sizeof(text)));
    EXPECT_EQ(c.number, number);
    EXPECT_STREQ(c.text, text);
  }
}

TEST(MiscOptions, LongValuesAndLinesStayInTheirBuffers) {
  std::string line = "-SEED " + std::string(2000, '7');
  char text[8];
  int number = 0;
  EXPECT_EQ(1, Misc_FindOption(line.c_str(), "SEED", &number, text, sizeof(text)));
  EXPECT_STREQ("7777777", text);
  EXPECT_EQ(1, Misc_FindOption(line.c_str(), "SEED", nullptr, nullptr, 0));
}

TEST(MiscOptions, ParseSetsModesFlagsAndTheSeed) {
  Misc_ParseOptions("-BENCHMARK -FSAA -AUTOQUIT");
  EXPECT_EQ(1, Misc_BenchmarkRequested());
  EXPECT_EQ(1, Misc_Options()->FsaaRequested);
  EXPECT_EQ(1, Anim_GetStopAtEnd());
  EXPECT_EQ(-1, Misc_SeedOption());
  EXPECT_EQ(1, FrameTimer_IsFixedStep());

  Misc_Options()->FsaaRequested = 0;
  Anim_SetStopAtEnd(0);
  Misc_ParseOptions("-SEED 42");
  EXPECT_EQ(0, Misc_BenchmarkRequested());
  EXPECT_EQ(42, Misc_SeedOption());
  EXPECT_EQ(1, FrameTimer_IsFixedStep());  // a seeded run is repeatable frame by frame

  Misc_ParseOptions("-SEED");
  EXPECT_EQ(-1, Misc_SeedOption());
  EXPECT_EQ(0, FrameTimer_IsFixedStep());
  EXPECT_EQ(0, Anim_GetStopAtEnd());
}

TEST(MiscRandom, SeededSequencesRepeatAndStayInRange) {
  Misc_ParseOptions("-SEED 7");
  Misc_SeedRandom();
  float first[64];
  for (float& f : first) f = Misc_Random();
  Misc_SeedRandom();
  float low = 1.0f, high = 0.0f;
  for (float f : first) {
    EXPECT_EQ(f, Misc_Random());
    low = f < low ? f : low;
    high = f > high ? f : high;
  }
  EXPECT_GE(low, 0.0f);
  EXPECT_LE(high, 1.0f);
  EXPECT_LT(low, 0.2f);  // spread over the range
  EXPECT_GT(high, 0.8f);
  Misc_SetRandomSeed(8);
  EXPECT_NE(first[0], Misc_Random());
  Misc_ParseOptions("");
}

TEST(MiscPowers, PowersOfTwo) {
  struct {
    int x, isPower, next;
  } cases[] = {{1, 1, 2},     {2, 1, 4},       {3, 0, 4},          {96, 0, 128},
               {100, 0, 128}, {128, 1, 256},   {1023, 0, 1024},    {1 << 29, 1, 1 << 30},
               {0, 0, 1},     {-8, 0, 1},      {0x7FFFFFFF, 0, 0x40000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(c.isPower, Misc_IsPowerOfTwo(c.x));
    EXPECT_EQ(c.next, Misc_NextPowerOfTwo(c.x));
  }
}

// Free texture memory in units of 100,000 bytes: below 52 units textures
// stay within 128, below 13 within 64, below 3 within 32; at a bound the
// larger size still holds, and the device's own limit is never raised.
TEST(TextureBudget, EachBoundCapsTheSizeBelowItOnly) {
  const struct {
    DWORD freeBytes;
    int maxSize, capped;
  } cases[] = {{100000000, 2048, 2048}, {5200000, 2048, 2048}, {5199999, 2048, 128}, {1300000, 2048, 128},
               {1299999, 2048, 64},     {300000, 2048, 64},    {299999, 2048, 32},    {0, 2048, 32},
               {5200000, 16, 16}};
  for (const auto& c : cases) EXPECT_EQ(c.capped, Sandvale_TextureBudget(c.freeBytes, c.maxSize)) << c.freeBytes;
}

// A device (or a run option) limited to 64 kept its limit only while
// memory was plentiful: 4 MB free raised it to 128.
TEST(TextureBudget, NeverRaisesASmallerLimit) {
  EXPECT_EQ(64, Sandvale_TextureBudget(4000000, 64));
  EXPECT_EQ(32, Sandvale_TextureBudget(1000000, 32));
  EXPECT_EQ(32, Sandvale_TextureBudget(100000, 64));
}

// The capability check against the devices of the graphics layer.
// Death tests re-run the test in a fresh process: the GL driver has threads.
class MiscCaps : public gfxtest::GfxTest {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    Destroy();
    Misc_ParseOptions("");
    Misc_Options()->FsaaRequested = 0;
  }
};

TEST_F(MiscCaps, HardwareDevicesPassAndReportTheirCapabilities) {
  const GUID* devices[] = {&IID_IDirect3DHALDevice, &IID_IDirect3DTnLHalDevice};
  for (const GUID* guid : devices) {
    Create(true, *guid);
    RunOptions* o = Misc_Options();
    o->RequestedTextureSize = 1024;
    ASSERT_EQ(1, Misc_CheckCapabilities(device));
    EXPECT_EQ(1, o->HalDevice);
    EXPECT_EQ(*guid == IID_IDirect3DTnLHalDevice ? 1 : 0, o->TnlDevice);
    EXPECT_EQ(1, o->BumpMapping);
    EXPECT_EQ(1, o->StencilShadows);
    EXPECT_GE(o->MaxSimultaneousTextures, 1);
    EXPECT_GE(o->MaxTextureSize, 1024);
    EXPECT_EQ(0, o->CompressionDisabled);
    Destroy();
  }
}

TEST_F(MiscCaps, SmallerRequestedTexturesSwitchCompressionOff) {
  Create(true, IID_IDirect3DHALDevice);
  RunOptions* o = Misc_Options();
  o->RequestedTextureSize = 256;
  ASSERT_EQ(1, Misc_CheckCapabilities(device));
  EXPECT_EQ(256, o->MaxTextureSize);
  EXPECT_EQ(1, o->CompressionDisabled);
  o->RequestedTextureSize = 1024;
  o->CompressionDisabled = 0;
}

// The probes answer what the layer offers (a depth format with stencil
// bits, and a device on it), and give back every object they made.
TEST_F(MiscCaps, StencilProbesFindTheLayersStencilFormat) {
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  ASSERT_TRUE(SUCCEEDED(DirectDrawCreateEx(nullptr, (LPVOID*)&dd, IID_IDirectDraw7, nullptr)));
  ASSERT_TRUE(SUCCEEDED(dd->QueryInterface(IID_IDirect3D7, (LPVOID*)&d3d)));
  int stencilFormats = 0;
  d3d->EnumZBufferFormats(
      IID_IDirect3DHALDevice,
      [](DDPIXELFORMAT* f, void* count) -> HRESULT {
        *(int*)count += (f->dwFlags & DDPF_STENCILBUFFER) && f->dwStencilBitDepth > 0;
        return D3DENUMRET_OK;
      },
      &stencilFormats);
  d3d->Release();
  dd->Release();
  const long long live = SvGfxGetCounters()->liveObjects;
  EXPECT_EQ(stencilFormats > 0, Misc_HasStencilFormat() == 1);
  EXPECT_EQ(stencilFormats > 0, Misc_StencilDeviceWorks() == 1);
  EXPECT_EQ(live, SvGfxGetCounters()->liveObjects) << "the probes leave nothing behind";
}

TEST_F(MiscCaps, SoftwareDeviceEndsTheProgramForMissingBumpMapping) {
  Create(true, IID_IDirect3DRGBDevice);
  EXPECT_EQ(0, Misc_HasBumpMapping(device));
  EXPECT_EXIT(Misc_CheckCapabilities(device), ::testing::ExitedWithCode(1),
              "hardware bump mapping is not supported by this card");
}

TEST_F(MiscCaps, AntiAliasingRequestsEndTheProgram) {
  // The layer has no order-independent anti-aliasing, so a request always
  // ends the run; the benchmark text needs the capability first.
  Create(true, IID_IDirect3DHALDevice);
  Misc_ParseOptions("-FSAA");
  EXPECT_EXIT(Misc_CheckCapabilities(device), ::testing::ExitedWithCode(1),
              "D3DPRASTERCAPS_ANTIALIASSORTINDEPENDENT not supported by hardware");
}

}  // namespace

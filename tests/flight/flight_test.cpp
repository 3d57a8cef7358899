// The flight through the scene, rendered by the demo's callbacks on a
// headless device: frames of each of the five sections show the scene lit
// and textured, the multi-pass forms look like the single-pass ones, and a
// seeded run repeats byte for byte. The frames are kept in the build
// folder (flight/flight_NNNN.bmp, flight/flight_NNNN_2tex.bmp).
#include <cstdio>
#include <set>

#include "scene/anim.h"
#include "scene/geometry.h"
#include "scene/vertexbuffer.h"

#include "tests/flight/flight_fixture.h"

namespace {

using flight::Frame;

const int kWidth = 320, kHeight = 240;
// The avenue, the hall, the terrace, the pyramids and the roof. The pool
// (frames 762 to 1063) waits for its effect, which draws the water over
// the pool's marker mesh.
const int kSectionFrames[] = {200, 700, 1100, 1300, 1600};

std::string OutPath(int frame, const char* suffix) {
  char name[64];
  snprintf(name, sizeof(name), "/flight_%04d%s.bmp", frame, suffix);
  return std::string(FLIGHT_OUT_DIR) + name;
}

struct Look {
  double dark;     // share of black pixels (nothing drawn, or drawn black)
  double white;    // share of saturated white pixels
  double mean;     // mean of all channels
  size_t colours;  // distinct colours
};

Look Measure(const Frame& f) {
  Look l = {0, 0, 0, 0};
  std::set<DWORD> colours;
  for (DWORD p : f.pixels) {
    int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    l.dark += r + g + b < 6;
    l.white += r > 250 && g > 250 && b > 250;
    l.mean += (r + g + b) / 3.0;
    colours.insert(p);
  }
  l.dark /= (double)f.pixels.size();
  l.white /= (double)f.pixels.size();
  l.mean /= (double)f.pixels.size();
  l.colours = colours.size();
  return l;
}

class Flight : public flight::FlightView {
 protected:
  void TearDown() override {
    FlightView::TearDown();
    unsetenv("SANDVALE_MAX_TEXTURES");
  }

  std::vector<Frame> RenderSections(const char* suffix) {
    std::vector<Frame> frames;
    for (int f : kSectionFrames) {
      RenderFrame(f);
      frames.push_back(ReadBack());
      Save(frames.back(), OutPath(f, suffix));
    }
    return frames;
  }
};

TEST_F(Flight, EverySectionShowsTheLitTexturedScene) {
  Open(kWidth, kHeight);
  std::vector<Frame> frames = RenderSections("");
  for (size_t i = 0; i < frames.size(); i++) {
    SCOPED_TRACE(OutPath(kSectionFrames[i], ""));
    Look l = Measure(frames[i]);
    printf("frame %d: black %.4f white %.4f mean %.1f colours %zu\n", kSectionFrames[i], l.dark, l.white, l.mean, l.colours);
    // The dot-product bump paths draw the sides turned from the light black
    // (a column's shadow side); a missing mesh or a hole shows far more.
    EXPECT_LT(l.dark, 0.08) << "black areas: a missing mesh or the undrawn background";
    EXPECT_LT(l.white, 0.03) << "white areas: a mesh without its textures";
    EXPECT_GT(l.mean, 40.0);
    EXPECT_LT(l.mean, 220.0);
    EXPECT_GT(l.colours, 2000u) << "too few colours for a textured scene";
  }
}

TEST_F(Flight, TwoTexturesPerPassLookLikeEight) {
  Open(kWidth, kHeight);
  std::vector<Frame> eight = RenderSections("");
  Close();
  setenv("SANDVALE_MAX_TEXTURES", "2", 1);
  Open(kWidth, kHeight);
  ASSERT_EQ(2, Misc_Options()->MaxSimultaneousTextures);
  std::vector<Frame> two = RenderSections("_2tex");
  for (size_t i = 0; i < eight.size(); i++) {
    double diff[3];
    flight::MeanDifference(eight[i], two[i], diff);
    printf("frame %d: mean difference R %.2f G %.2f B %.2f\n", kSectionFrames[i], diff[0], diff[1], diff[2]);
    for (double d : diff) EXPECT_LT(d, 6.0) << "frame " << kSectionFrames[i];
  }
}

TEST_F(Flight, ASeededFlightRepeatsByteForByte) {
  Open(kWidth, kHeight, "-SEED 7");
  RenderFrame(450);
  RenderFrame(451);
  Frame first = ReadBack();
  Close();
  Open(kWidth, kHeight, "-SEED 7");
  RenderFrame(450);
  RenderFrame(451);
  EXPECT_TRUE(first.pixels == ReadBack().pixels);
}

TEST_F(Flight, WithoutAutoquitTheFlightLoopsAndWithItTheLastFrameEndsTheRun) {
  Open(64, 48, "-SEED 1");
  int passes = Anim_GetPassCounter();
  for (int frame = 1745; frame < 1760; frame++) RenderFrame(frame);
  EXPECT_EQ(passes + 1, Anim_GetPassCounter());  // into the next pass
  Close();
  Open(64, 48, "-SEED 1 -AUTOQUIT");
  for (int frame = 1745; frame < 1750; frame++) RenderFrame(frame);
  FrameTimer_SetElapsed((1750 + 0.25) / 30.0);
  EXPECT_FALSE(RenderScene(device));
  Anim_SetStopAtEnd(0);
}

// The budget follows the capability check, which sets the device's own
// limit: with 4 MB of texture memory the textures stay within 128.
TEST_F(Flight, LittleTextureMemoryKeepsTheTexturesSmall) {
  setenv("SANDVALE_VIDMEM_MB", "4", 1);
  Open(64, 48, "-SEED 3");
  unsetenv("SANDVALE_VIDMEM_MB");
  EXPECT_LE(Misc_Options()->MaxTextureSize, 128);
  EXPECT_GE(Misc_Options()->MaxTextureSize, 32);
}

}  // namespace

// The scene's largest mesh nearly fills a vertex ring, so the pass's draws
// of it restart the ring of its vertex format and copy it from vertex 0.
TEST_F(Flight, APassDrawsAMeshThatRestartsItsVertexRing) {
  Open(160, 120);
  int largest = 0;
  for (int i = 1; i < Mesh_Count(); i++)
    if (Mesh_GetRecord(i)->vertexCount > Mesh_GetRecord(largest)->vertexCount) largest = i;
  const Mesh* m = Mesh_GetRecord(largest);
  ASSERT_GT(m->vertexCount, VERTEXBUFFER_CAPACITY / 2) << Mesh_GetName(largest);
  ASSERT_LE(m->vertexCount, VERTEXBUFFER_CAPACITY);
  int drawn = 0, restarted = 0;
  for (int f = 0; f < 1750; f++) {
    const int before = VertexBuffer_Restarts(m->setCount);
    RenderFrame(f);
    if (!Mesh_IsEnabled(largest) || Mesh_IsSkipped(largest)) continue;
    drawn++;
    restarted += VertexBuffer_Restarts(m->setCount) > before && m->startVertex == 0;
  }
  printf("%s (%d vertices) drawn in %d frames, restarting its ring in %d\n", Mesh_GetName(largest),
         m->vertexCount, drawn, restarted);
  EXPECT_GT(drawn, 0);
  EXPECT_GT(restarted, drawn / 2);
}

// Loading builds the programs of every mesh, pool and effect behind the
// logo: the set-up frame and a whole pass, opening fade included, build
// none (a frame that did would wait for the shader compiler).
TEST_F(Flight, APassBuildsNoProgramAfterLoading) {
  keepOpeningFade = true;
  Open(160, 120);
  ASSERT_GT(programsAfterLoading, 0u);
  std::string building;
  for (int f = 0; f < Anim_GetTotalFrames(); f++) {
    const unsigned long long before = SvGfxGetCounters()->programsBuilt;
    RenderFrame(f);
    if (SvGfxGetCounters()->programsBuilt != before) building += " " + std::to_string(f);
  }
  EXPECT_EQ(programsAfterLoading, SvGfxGetCounters()->programsBuilt) << "frames that built programs:" << building;
}

// Render-type choice: the rules in order, the last that holds wins, and
// each writes its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/materials.h"

namespace {

// The selector takes a plain function pointer, so its lines gather in a global. It has to be
// cleared before each case, or lines of the previous one would be compared too.
std::string g_log;
void Collect(const char* line) { g_log += line; }

struct SelectCase {
  const char* name;
  std::vector<int> slots;
  int stages;
  int type;
  // Null means the lines are not compared; an empty string means that no line may be written.
  const char* log;  // every line written, in order
};

// Here the letters are texture slots, unlike the stage arguments of the same names in the render
// path tests.
const int D = _TT_DIFFUSE, L = _TT_LIGHTMAP, T = _TT_DETAIL, B = _TT_BUMP, E = _TT_ENVIRONMENT,
          P = _TT_SPECULAR, R = _TT_REFRACTION, A = _TT_AMBIENT, N = _TT_SHININESS, O = _TT_OPACITY;

// The same slots appear with several stage counts to pin where a type gives way to its multi-pass
// forms: "water" moves from _MT_POOL_MT1 at 1 to the 2LAYER form at 2, the 3LAYER form at 3 and 4,
// and _MT_POOL_MT5 at 8. In "lightbump1" the lightmap rule picks _MT_DIFFLIGHT_MT2, but a later
// rule writes _MT_DEFAULT again and wins.
const SelectCase kCases[] = {
    {"Material #423", {D, L, T}, 2, _MT_DIFFLIGHT_MT2, "Using _MT_DEFAULT\nUsing _MT_DIFFLIGHT_MT2\n"},
    {"Floor01", {D, P, L, T, B, E}, 8, _MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6, nullptr},
    {"Floor01", {D, P, L, T, B, E}, 2, _MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_2LAYER, nullptr},
    {"Floor01", {D, P, L, T, B, E}, 3, _MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_3LAYER, nullptr},
    {"Floor01", {D, P, L, T, B, E}, 1, _MT_DEFAULT, nullptr},
    {"water", {D, E, R}, 1, _MT_POOL_MT1, nullptr},
    {"water", {D, E, R}, 2, _MT_POOL_MT5_2LAYER, nullptr},
    {"water", {D, E, R}, 3, _MT_POOL_MT5_3LAYER, nullptr},
    {"water", {D, E, R}, 4, _MT_POOL_MT5_3LAYER, nullptr},
    {"water", {D, E, R}, 8, _MT_POOL_MT5, nullptr},
    {"Cloudmap", {A, D, P, N, L}, 3, _MT_CLOUDMAP_MT5_3LAYER, nullptr},
    {"Cloudmap", {A, D, P, N, L}, 4, _MT_CLOUDMAP_MT5, nullptr},
    {"Cloudmap", {A, D, P, N, L}, 2, _MT_CLOUDMAP_MT5_2LAYER, nullptr},
    {"Reflection_Chromic", {E}, 8, _MT_ENV_MT1, "Using _MT_ENV_MT1\n"},
    {"nothing", {}, 8, _MT_DEFAULT, ""},
    {"opacity only", {O}, 8, _MT_DEFAULT, ""},
    {"diffuse and opacity", {D, O}, 8, _MT_DEFAULT, "Using _MT_DEFAULT\n"},
    // At S = 1 the later rules fall back to the default type.
    {"lightbump1", {D, L, B}, 1, _MT_DEFAULT,
     "Using _MT_DEFAULT\nUsing _MT_DEFAULT\nUsing _MT_DIFFLIGHT_MT2\n\nUsing _MT_DEFAULT\n"},
    {"lightbump", {D, L, B}, 8, _MT_DIFFLIGHTBUMP_MT3,
     "Using _MT_DEFAULT\nUsing _MT_DIFFBUMP_MT2\nUsing _MT_DIFFLIGHT_MT2\n\nUsing _MT_DIFFLIGHTBUMP_MT3\n"},
    {"diffenv", {D, E}, 2, _MT_DIFFENV_MT2, "Using _MT_DEFAULT\nUsing _MT_ENV_MT1\n\nUsing _MT_DIFFENV_MT2\n"},
    {"diffenvspec", {D, P, E}, 2, _MT_DIFFENVSPEC_MT3_2LAYER, nullptr},
    {"diffenvspec", {D, P, E}, 0, _MT_DIFFENVSPEC_MT3, nullptr},
    {"detailbumplight", {D, T, B, L}, 4, _MT_DIFFLIGHTDETAILBUMP_MT4_2LAYER, nullptr},
    {"detailbumplight", {D, T, B, L}, 5, _MT_DIFFLIGHTDETAILBUMP_MT4, nullptr},
    {"lightdetailbumpenv", {D, L, B, E, T}, 4, _MT_DIFFLIGHTDETAILBUMPENV_MT5_3LAYER, nullptr},
    {"detailbumpenvspec", {D, P, B, E, T}, 6, _MT_DIFFDETAILBUMPENVSPEC_MT5, nullptr},
    {"rainfall", {D, L, A}, 2, _MT_RAINCYLINDER_MT3_2LAYER, nullptr},
    {"rainfall", {D, L, A}, 8, _MT_RAINCYLINDER_MT3, nullptr},
    {"Rainfall", {D, L, A}, 8, _MT_DIFFLIGHT_MT2, nullptr},  // the prefix is case-sensitive
    // Without a diffuse texture nothing after the environment rule applies.
    {"no diffuse", {L, B, E, T, P, A, N}, 8, _MT_ENV_MT1, "Using _MT_ENV_MT1\n"},
};

TEST(MaterialsSelect, RulesInOrderLastWinsWithTheirLines) {
  for (const SelectCase& c : kCases) {
    // One flag per slot, so the order in which a case lists its slots has no effect.
    int present[_TT_COUNT] = {};
    for (int s : c.slots) present[s] = 1;
    g_log.clear();
    EXPECT_EQ(c.type, Materials_SelectRenderType(present, c.name, c.stages, Collect))
        << c.name << " S=" << c.stages;
    if (c.log) {
      // One side is a std::string, so this compares text and not pointers.
      EXPECT_EQ(c.log, g_log) << c.name << " S=" << c.stages;
    }
    // The last line always names the chosen type.
    if (!g_log.empty()) {
      // Checked even for cases without a listed log. An empty log is left out, since the default
      // type can be returned with no rule having written a line, as in "nothing".
      std::string last = std::string("Using ") + Materials_RenderTypeName(c.type) + "\n";
      EXPECT_EQ(last, g_log.substr(g_log.size() - last.size())) << c.name;
    }
  }
}

TEST(MaterialsSelect, NamesOfTypesAndSlots) {
  EXPECT_STREQ("_MT_DIFFBUMP_MT2", Materials_RenderTypeName(_MT_DIFFBUMP_MT2));
  // The literal 47 is the highest type number and 48 the first without a name, so adding or
  // reordering types means changing these lines.
  EXPECT_STREQ("_MT_RAINCYLINDER_MT3_2LAYER", Materials_RenderTypeName(47));
  EXPECT_EQ(nullptr, Materials_RenderTypeName(48));
  EXPECT_EQ(nullptr, Materials_RenderTypeName(-1));
  EXPECT_STREQ("_TT_AMBIENT", Materials_SlotName(0));
  EXPECT_STREQ("_TT_REFRACTION", Materials_SlotName(_TT_REFRACTION));
  // Slot numbers run from 0 to 10; 11 is the first past the end and must give null rather than a
  // name.
  EXPECT_EQ(nullptr, Materials_SlotName(11));
}

}  // namespace

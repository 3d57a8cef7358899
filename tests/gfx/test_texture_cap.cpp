// SANDVALE_MAX_TEXTURES caps the textures per pass the devices report, so
// that the materials' multi-pass fallbacks can be run on this machine.
#include <cstdlib>

#include "tests/gfx/gfx_fixture.h"

using namespace gfxtest;

class TextureCap : public GfxTest {
 protected:
  void TearDown() override {
    unsetenv("SANDVALE_MAX_TEXTURES");
    GfxTest::TearDown();
  }
};

TEST_F(TextureCap, ReportedTexturesFollowTheSettingWithinOneToEight) {
  struct Case {
    const char* value;  // null: unset
    int stages;
  } cases[] = {{nullptr, 8}, {"1", 1}, {"2", 2}, {"3", 3}, {"8", 8}, {"0", 8}, {"9", 8}, {"2x", 8}, {"", 8}};
  for (const Case& c : cases) {
    if (c.value)
      setenv("SANDVALE_MAX_TEXTURES", c.value, 1);
    else
      unsetenv("SANDVALE_MAX_TEXTURES");
    D3DDEVICEDESC7 d = {};
    ASSERT_EQ(D3D_OK, device->GetCaps(&d));
    EXPECT_EQ(c.stages, d.wMaxSimultaneousTextures) << (c.value ? c.value : "unset");
    EXPECT_EQ(8, d.wMaxTextureBlendStages) << (c.value ? c.value : "unset");
  }
}

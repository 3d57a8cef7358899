// The generated programs in both dialects (GLSL 3.30 core for desktop GL,
// GLSL ES 3.00 for OpenGL ES), compiled and linked by the reference
// compiler, so an ES-invalid construct fails here on a machine that only
// runs desktop GL (and the other way round).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d_internal.h"
#include "platform/gpu/gles/gles_shaders.h"
#include "tests/common/scratch_dir.h"

using namespace svgfx;

namespace {

const BYTE T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR, S = D3DTA_SPECULAR;

StageKey Stage(BYTE cop, BYTE c1, BYTE c2, BYTE aop, BYTE a1, BYTE a2, BYTE set, bool cube = false) {
  StageKey s{cop, c1, c2, aop, a1, a2, set, (BYTE)(kStageTexture | (cube ? kStageCube : 0))};
  return s;
}

ProgramKey Unlit(int texCount) {
  ProgramKey k;
  memset(&k, 0, sizeof k);
  k.hasDiffuse = 1;
  k.texCount = (BYTE)texCount;
  for (int t = 0; t < 8; t++) k.texSize[t] = 2;
  return k;
}

ProgramKey Lit(int lights) {
  ProgramKey k = Unlit(1);
  k.hasNormal = 1, k.lighting = 1, k.lightCount = (BYTE)lights, k.specular = 1, k.localViewer = 1, k.normalize = 1;
  k.diffuseSrc = D3DMCS_COLOR1, k.ambientSrc = D3DMCS_MATERIAL, k.specularSrc = D3DMCS_COLOR2,
  k.emissiveSrc = D3DMCS_MATERIAL;
  k.hasSpecular = 1;
  k.stageCount = 1;
  k.stages[0] = Stage(D3DTOP_MODULATE, T, D, D3DTOP_MODULATE, T, D, 0);
  return k;
}

struct DialectCase {
  std::string name;
  ProgramKey key;
};

// Keys the render paths build: pre-transformed and lit vertices, every
// colour and alpha operation, cube maps, texture coordinate sizes and sets,
// flat shading, alpha tests and the specular sum.
std::vector<DialectCase> Cases() {
  std::vector<DialectCase> v;
  ProgramKey k = Unlit(0);
  k.rhw = 1;
  v.push_back({"rhw_untextured", k});
  k.hasDiffuse = 0, k.hasSpecular = 1, k.specularAdd = 1;
  v.push_back({"rhw_specular_only", k});
  v.push_back({"lit_one_light", Lit(1)});
  k = Lit(8);
  k.hasSpecular = 0, k.specularSrc = D3DMCS_MATERIAL, k.specularAdd = 1, k.flat = 1;
  v.push_back({"lit_eight_lights_flat", k});
  k = Lit(0);
  k.specular = 0, k.localViewer = 0, k.hasNormal = 0;
  v.push_back({"lit_no_normal", k});
  for (BYTE op = D3DTOP_DISABLE + 1; op <= D3DTOP_DOTPRODUCT3; op++) {
    k = Unlit(2);
    k.hasSpecular = 1;
    k.stageCount = 2;
    k.stages[0] = Stage(op, T | D3DTA_COMPLEMENT, D, op, T, F | D3DTA_ALPHAREPLICATE, 1);
    k.stages[1] = Stage(D3DTOP_MODULATE, T, C, op, C, S, 0);
    v.push_back({"op_" + std::to_string(op), k});
  }
  for (BYTE f = D3DCMP_NEVER; f <= D3DCMP_ALWAYS; f++) {
    k = Unlit(1);
    k.alphaTest = 1, k.alphaFunc = f, k.stageCount = 1;
    k.stages[0] = Stage(D3DTOP_SELECTARG1, T, D, D3DTOP_DISABLE, T, D, 0);
    v.push_back({"alpha_test_" + std::to_string(f), k});
  }
  k = Unlit(8);
  k.stageCount = 8;
  for (int i = 0; i < 8; i++) {
    k.texSize[i] = (BYTE)(1 + i % 4);
    k.stages[i] = Stage(D3DTOP_ADD, T, C, D3DTOP_SELECTARG2, T, C, (BYTE)(7 - i), i == 3);
  }
  v.push_back({"eight_stages_cube", k});
  k = Unlit(1);
  k.stageCount = 2;  // a stage whose set the vertices lack reads (0, 0, 0, 1)
  k.stages[0] = Stage(D3DTOP_SELECTARG1, T, D, D3DTOP_SELECTARG1, T, D, 0);
  k.stages[1] = Stage(D3DTOP_MODULATE, T, C, D3DTOP_MODULATE, T, C, 5);
  v.push_back({"missing_coordinates", k});
  return v;
}

class Dialects : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v " SANDVALE_GLSLANG " >/dev/null 2>&1") != 0)
      GTEST_SKIP() << SANDVALE_GLSLANG " is not installed (Debian: glslang-tools)";
    scratch.Enter("/tmp/sv_dialects_");
  }
  void TearDown() override { scratch.Leave(); }

  // Compiles and links a vertex and a fragment shader; the compiler's
  // messages when it refuses them, else "".
  static std::string Refusal(const std::string& vertex, const std::string& fragment) {
    if (!Write("p.vert", vertex) || !Write("p.frag", fragment)) return "cannot write the shaders";
    FILE* p = popen(SANDVALE_GLSLANG " -l p.vert p.frag 2>&1", "r");
    if (!p) return "cannot start " SANDVALE_GLSLANG;
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    return pclose(p) == 0 ? "" : out.empty() ? "refused" : out;
  }

  static bool Write(const char* path, const std::string& text) {
    FILE* f = fopen(path, "w");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
  }

  ScratchDir scratch;
};

TEST_F(Dialects, EveryKeyCompilesAndLinksInBothDialects) {
  for (const DialectCase& c : Cases())
    for (bool es : {false, true}) {
      std::string vs = ProgramSourceIn(c.key, false, es), fs = ProgramSourceIn(c.key, true, es);
      EXPECT_EQ(es ? "#version 300 es" : "#version 330 core", vs.substr(0, vs.find('\n'))) << c.name;
      std::string why = Refusal(vs, fs);
      EXPECT_EQ("", why) << c.name << (es ? " (ES)" : " (GL)") << "\n" << vs << fs;
    }
}

// The checker itself: what desktop GLSL allows and ES does not is refused
// (a fragment shader with no float precision, an integer where a float
// goes), and the ES colour inputs are swizzled from the bytes in memory.
TEST_F(Dialects, EsConstructsAreChecked) {
  ProgramKey k = Lit(2);
  std::string vs = ProgramSourceIn(k, false, true), fs = ProgramSourceIn(k, true, true);
  ASSERT_EQ("", Refusal(vs, fs));
  std::string noPrecision = fs;
  noPrecision.replace(noPrecision.find("precision highp float;\n"), 23, "");
  EXPECT_NE("", Refusal(vs, noPrecision));
  auto intToFloat = [](std::string s) { return s.replace(s.find("o_color = cur;"), 14, "o_color = cur * 1;"); };
  EXPECT_NE("", Refusal(vs, intToFloat(fs)));
  EXPECT_EQ("", Refusal(ProgramSourceIn(k, false, false), intToFloat(ProgramSourceIn(k, true, false))));
  EXPECT_NE(std::string::npos, vs.find("vec4 a_diffuse = a_diffuseBytes.bgra;"));
  EXPECT_NE(std::string::npos, vs.find("vec4 a_specular = a_specularBytes.bgra;"));
  EXPECT_NE(std::string::npos, vs.find("gl_PointSize = 1.0;"));  // points have no size of their own in ES
  EXPECT_EQ(std::string::npos, ProgramSourceIn(k, false, false).find("Bytes"));
}

}  // namespace

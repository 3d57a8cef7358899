// The generated programs in both dialects (GLSL 3.30 core for desktop GL,
// GLSL ES 3.00 for OpenGL ES), compiled and linked by the reference
// compiler, so an ES-invalid construct fails here on a machine that only
// runs desktop GL (and the other way round).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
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

  // The vertex stage as Vulkan SPIR-V words (relaxed rules, as the Vulkan
  // backend compiles it); empty when the compiler refuses it.
  static std::vector<uint32_t> VertexSpirv(const std::string& vertex) {
    std::vector<uint32_t> words;
    if (!Write("p.vert", vertex)) return words;
    if (system(SANDVALE_GLSLANG " -V -R --amb --aml -o p.spv p.vert >/dev/null 2>&1") != 0) return words;
    FILE* f = fopen("p.spv", "rb");
    if (!f) return words;
    uint32_t w;
    while (fread(&w, 4, 1, f) == 1) words.push_back(w);
    fclose(f);
    return words;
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

// Conditional branches whose condition reads a uniform and nothing varying.
// Drivers that fold uniform values into such a condition rebuild the shader
// whenever the values change, which in the flight is at every draw. A value
// is varying when it comes from a vertex input, a call, or a local variable
// that some varying value is stored into.
int UniformBranches(const std::vector<uint32_t>& spv) {
  enum { kOpExtInst = 12, kOpFunction = 54, kOpFunctionParameter = 55, kOpFunctionEnd = 56, kOpFunctionCall = 57,
         kOpVariable = 59, kOpLoad = 61, kOpStore = 62, kOpAccessChain = 65, kOpVectorShuffle = 79,
         kOpCompositeExtract = 81, kOpCompositeInsert = 82, kOpBranchConditional = 250,
         kStorageUniformConstant = 0, kStorageInput = 1, kStorageUniform = 2, kStorageFunction = 7,
         kStoragePushConstant = 9 };
  struct Instr {
    uint32_t op;
    std::vector<uint32_t> words;
    size_t firstId, lastId;  // the operands that are ids, not literals
  };
  std::vector<Instr> code;  // the function bodies
  std::map<uint32_t, uint32_t> storage;  // variable -> storage class
  bool inFunction = false;
  for (size_t i = 5; i < spv.size() && (spv[i] >> 16) > 0; i += spv[i] >> 16) {
    Instr in = {spv[i] & 0xFFFF, std::vector<uint32_t>(spv.begin() + i + 1, spv.begin() + std::min(spv.size(), i + (spv[i] >> 16))), 2, 0};
    in.lastId = in.words.size();
    if (in.op == kOpVariable && in.words.size() > 2) storage[in.words[1]] = in.words[2];
    if (in.op == kOpFunction) inFunction = true;
    if (in.op == kOpFunctionEnd) inFunction = false;
    if (in.op == kOpCompositeExtract) in.lastId = 3;
    if (in.op == kOpVectorShuffle || in.op == kOpCompositeInsert) in.lastId = 4;
    if (in.op == kOpExtInst) in.firstId = 4;
    if (inFunction) code.push_back(in);
  }
  std::map<uint32_t, uint32_t> root;  // pointer -> the variable it points into
  std::set<uint32_t> varying, fromUniforms;
  for (const Instr& in : code) {
    if (in.op == kOpVariable) root[in.words[1]] = in.words[1];
    if (in.op == kOpAccessChain) root[in.words[1]] = root.count(in.words[2]) ? root[in.words[2]] : in.words[2];
    if (in.op == kOpFunctionParameter || in.op == kOpFunctionCall) varying.insert(in.words[1]);
  }
  auto rootOf = [&](uint32_t p) { return root.count(p) ? root[p] : p; };
  // Marks what follows from the variables of the given storage classes,
  // through values and through the local variables they are stored into.
  auto spread = [&](std::set<uint32_t>& marked, std::set<uint32_t> classes) {
    for (bool grew = true; grew;) {
      grew = false;
      for (const Instr& in : code) {
        if (in.op == kOpStore && marked.count(in.words[1]) && storage[rootOf(in.words[0])] == kStorageFunction)
          grew |= marked.insert(rootOf(in.words[0])).second;
        if (in.words.size() < 3 || in.op == kOpStore || in.op == kOpVariable || in.op == kOpBranchConditional ||
            marked.count(in.words[1]))
          continue;
        uint32_t from = in.op == kOpLoad ? rootOf(in.words[2]) : 0;
        bool reached = from && (classes.count(storage[from]) || marked.count(from));
        for (size_t w = in.firstId; w < in.lastId && !reached; w++) reached = marked.count(in.words[w]) > 0;
        if (reached) grew |= marked.insert(in.words[1]).second;
      }
    }
  };
  spread(varying, {kStorageInput});
  spread(fromUniforms, {kStorageUniformConstant, kStorageUniform, kStoragePushConstant});
  int branches = 0;
  for (const Instr& in : code)
    branches += in.op == kOpBranchConditional && !varying.count(in.words[0]) && fromUniforms.count(in.words[0]);
  return branches;
}

// Every light kind in one program: directional, point and spot lights take
// their terms without branching on the kind, and the scan does see a branch
// on a uniform when there is one.
TEST_F(Dialects, NoBranchFollowsFromUniformsAlone) {
  for (const DialectCase& c : Cases()) {
    std::vector<uint32_t> spv = VertexSpirv(ProgramSourceIn(c.key, false, false));
    ASSERT_FALSE(spv.empty()) << c.name;
    EXPECT_EQ(0, UniformBranches(spv)) << c.name << "\n" << ProgramSourceIn(c.key, false, false);
  }
  std::string vs = ProgramSourceIn(Lit(2), false, false);
  vs.replace(vs.find("    if (f > 0.0) {"), 18, "    if (sp.w > 2.5) {");  // light 0's kind
  EXPECT_EQ(1, UniformBranches(VertexSpirv(vs)));
}

}  // namespace

// Vulkan programs and pipelines. The generated GLSL (loose uniforms, the
// desktop-GL clip range) compiles with glslang's relaxed Vulkan rules: the
// loose uniforms of both stages become one uniform block (set 0, binding 0)
// whose layout the linked program's reflection gives; samplers and varyings
// get fixed bindings and locations in the SPIR-V. A wrapper around main()
// maps the clip-space depth from GL's -w..w to Vulkan's 0..w.
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gpu/vulkan/vk_internal.h"

namespace svgfx {

// Turns pairs of GLSL sources into shader modules, and draw states into Vulkan pipelines.
// CreateProgram looks the source text up first and otherwise runs Compile, which wraps, parses and
// links both stages, reads back the uniform offsets and patches the SPIR-V so that the stages
// agree on their places. VkPipelineFor then finds a pipeline by its key or has Build make one.
// Both caches live in VkState, and a pipeline goes away with its program. VkReleasePrograms
// empties everything and needs an idle device.
static struct {
  bool glslang = false;  // the compiler's process state is up
} P;

// ---------------------------------------------------------------- compiling

// The generated main() runs inside one that finishes what Vulkan needs.
static std::string Wrap(const char* source, bool fragment) {
  std::string s = source;
  if (fragment) return s;
  // The match is on this exact spelling. A vertex source without it passes through unchanged and
  // gets no depth mapping.
  size_t at = s.find("void main()");
  if (at == std::string::npos) return s;
  // 11 is the length of "void main()", so the body and its braces stay as they are.
  s.replace(at, 11, "void sv_main()");
  // With w = 2, a z of -2 becomes 0, 0 becomes 1 and 2 stays 2, which is the range Vulkan clips
  // to. The point size is written because Vulkan needs a value when the topology is points.
  s += "void main() {\n  sv_main();\n  gl_Position.z = (gl_Position.z + gl_Position.w) * 0.5;\n  gl_PointSize = 1.0;\n}\n";
  return s;
}

// Fixed places for what the generated text leaves to the linker, the same
// in both stages: sampler u_texN at binding 1 + N of set 0, and the varyings
// v_diffuse, v_specular and v_tcN at locations 0, 1 and 2 + N. (glslang's
// automatic locations need not agree between the two stages.)
static int FixedPlace(const char* name, unsigned* decoration) {
  // These are SPIR-V's own decoration numbers, compared with the words of the module in FixPlaces.
  const unsigned kBinding = 33, kLocation = 30;
  // Takes exactly one digit from 0 to 7: "u_tex3" gives binding 4, while "u_tex12" falls through
  // to -1. Binding 0 belongs to the uniform block. The comma sets the decoration first and returns
  // the value after it.
  if (strncmp(name, "u_tex", 5) == 0 && name[5] >= '0' && name[5] <= '7' && !name[6])
    return *decoration = kBinding, 1 + (name[5] - '0');
  if (strcmp(name, "v_diffuse") == 0) return *decoration = kLocation, 0;
  if (strcmp(name, "v_specular") == 0) return *decoration = kLocation, 1;
  if (strncmp(name, "v_tc", 4) == 0 && name[4] >= '0' && name[4] <= '7' && !name[5])
    return *decoration = kLocation, 2 + (name[4] - '0');
  // Tells FixPlaces to leave this id's decorations alone.
  return -1;
}

// Rewrites binding, location and set numbers in place, so no instruction changes length. One pass
// is enough because SPIR-V puts the names before the decorations. It changes only decorations that
// are already present, which is why Compile turns on automatic bindings and locations.
static void FixPlaces(std::vector<unsigned>& spv) {
  const unsigned kOpName = 5, kOpDecorate = 71, kDecorationSet = 34;
  struct Place {
    unsigned decoration;
    int value;  // -1: none
  };
  std::vector<Place> places(spv.size() > 3 ? spv[3] : 0, Place{0, -1});  // by result id (word 3 is the bound)
  // The first five words are the module header. Each instruction then starts with its length in
  // words in the high half and its opcode in the low half: 0x00040047 is four words of opcode 71,
  // OpDecorate.
  for (size_t i = 5; i < spv.size();) {
    unsigned words = spv[i] >> 16, op = spv[i] & 0xFFFF;
    // A length of zero would loop forever, and one past the end would read outside the vector.
    if (!words || i + words > spv.size()) break;
    unsigned id = words >= 2 ? spv[i + 1] : 0;
    if (op == kOpName && words >= 3 && id < places.size()) {
      unsigned decoration = 0;
      // The name starts at the third word of OpName as a zero-terminated string packed into words.
      int value = FixedPlace((const char*)&spv[i + 2], &decoration);
      places[id] = {decoration, value};
    }
    // Four words are the opcode, the target id, the decoration and a single operand, which is the
    // form that binding, location and set all take.
    if (op == kOpDecorate && words == 4 && id < places.size() && places[id].value >= 0) {
      if (spv[i + 2] == places[id].decoration) spv[i + 3] = (unsigned)places[id].value;
      if (spv[i + 2] == kDecorationSet) spv[i + 3] = 0;
    }
    i += words;
  }
}

static VkShaderModule Module(const std::vector<unsigned>& spv) {
  auto ci = VkInfo<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants the size in bytes, though the code is given as 32-bit words.
  ci.codeSize = spv.size() * sizeof(unsigned);
  ci.pCode = spv.data();
  VkShaderModule m = VK_NULL_HANDLE;
  vkCreateShaderModule(Vk().device, &ci, nullptr, &m);
  return m;
}

// Where each slot of kGpuUniforms sits in the block, and which stages sample.
static void Reflect(glslang::TProgram& program, VkProg* out) {
  // -1 marks a uniform that the linked program does not have, so it cannot be mistaken for one at
  // offset 0.
  for (int16_t& o : out->offsets) o = -1;
  program.buildReflection(EShReflectionDefault);
  for (int i = 0; i < program.getNumUniformVariables(); i++) {
    const glslang::TObjectReflection& u = program.getUniform(i);
    const char* name = u.name.c_str();
    if (strncmp(name, "u_tex", 5) == 0 && name[5] >= '0' && name[5] <= '7') {
      int stage = name[5] - '0';
      // One bit for each texture stage: u_tex2 sets 0x04. Samplers skip the offset search below
      // because they are not part of the block.
      out->samplerMask |= (uint8_t)(1u << stage);
      const glslang::TType* type = u.getType();
      if (type && type->getSampler().dim == glslang::EsdCube) out->cubeMask |= (uint8_t)(1u << stage);
      continue;
    }
    for (int s = 0; s < kGpuUniformCount; s++)
      if (strcmp(name, kGpuUniforms[s].name) == 0) out->offsets[s] = (int16_t)u.offset;
  }
  // The loose uniforms were gathered at binding 0 by the settings in Compile. A program without
  // any keeps blockBytes at 0.
  for (int b = 0; b < program.getNumUniformBlocks(); b++)
    if (program.getUniformBlock(b).getBinding() == 0) out->blockBytes = (uint32_t)program.getUniformBlock(b).size;
}

// Flat colours need nothing more: Vulkan takes them from each primitive's
// first vertex, as the device wants.
static GpuProgram Compile(const char* vertex, const char* fragment) {
  // Started on the first compile and tried again on the next one if it failed. VkReleasePrograms
  // undoes it.
  if (!P.glslang) P.glslang = glslang::InitializeProcess();
  std::string sources[2] = {Wrap(vertex, false), Wrap(fragment, true)};
  const EShLanguage kStages[2] = {EShLangVertex, EShLangFragment};
  const EShMessages messages = (EShMessages)(EShMsgSpvRules | EShMsgVulkanRules);
  // The shaders are declared before the program so that they are destroyed after it, since the
  // linked program still refers to them.
  glslang::TShader vs(EShLangVertex), fs(EShLangFragment);
  glslang::TShader* shaders[2] = {&vs, &fs};
  glslang::TProgram program;
  for (int i = 0; i < 2; i++) {
    const char* text = sources[i].c_str();
    glslang::TShader& s = *shaders[i];
    // glslang keeps the pointer and not a copy, so the text has to live until parse returns. The
    // strings in sources outlast the loop.
    s.setStrings(&text, 1);
    s.setEnvInput(glslang::EShSourceGlsl, kStages[i], glslang::EShClientVulkan, 100);
    s.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
    s.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
    // Lets GLSL with uniforms outside any block pass the Vulkan rules, by moving them into one
    // block. The next two calls place that block where Reflect looks for it.
    s.setEnvInputVulkanRulesRelaxed();
    s.setGlobalUniformSet(0);
    s.setGlobalUniformBinding(0);
    s.setAutoMapBindings(true);
    s.setAutoMapLocations(true);
    if (!s.parse(GetDefaultResources(), 100, false, messages)) {
      fprintf(stderr, "Vulkan: shader compile failed:\n%s\n%s\n", s.getInfoLog(), text);
      return 0;
    }
    program.addShader(&s);
  }
  // mapIO hands out the automatic bindings and locations. It has to run before the SPIR-V is
  // generated, as FixPlaces only overwrites the numbers it leaves.
  if (!program.link(messages) || !program.mapIO()) {
    fprintf(stderr, "Vulkan: program link failed: %s\n", program.getInfoLog());
    return 0;
  }
  VkProg p = {};
  Reflect(program, &p);
  // Checked before any module exists, so there is nothing to free on this way out.
  if (p.blockBytes > kVkUniformRange) {
    fprintf(stderr, "Vulkan: a uniform block of %u bytes is larger than %u\n", p.blockBytes, kVkUniformRange);
    return 0;
  }
  VkShaderModule modules[2] = {};
  for (int i = 0; i < 2; i++) {
    std::vector<unsigned> spv;
    glslang::SpvOptions options;
    options.disableOptimizer = true;  // lavapipe and drivers optimise themselves
    glslang::GlslangToSpv(*program.getIntermediate(kStages[i]), spv, &options);
    FixPlaces(spv);
    modules[i] = Module(spv);
  }
  p.vertex = modules[0], p.fragment = modules[1];
  // One stage may have succeeded without the other. No command has used the module yet, so it can
  // be destroyed directly instead of going through VkRetire.
  if (!p.vertex || !p.fragment) {
    if (p.vertex) vkDestroyShaderModule(Vk().device, p.vertex, nullptr);
    if (p.fragment) vkDestroyShaderModule(Vk().device, p.fragment, nullptr);
    return 0;
  }
  return Vk().programs.Add(p);
}

// The same sources give the same program, compiled once: a view built
// again after a device change finds its programs and pipelines ready.
GpuProgram VkBackend::CreateProgram(const char* vertex, const char* fragment, bool) {
  VkState& V = Vk();
  if (!V.started || !vertex || !fragment) return 0;
  // The zero byte keeps the two sources apart: without it "ab" with "c" and "a" with "bc" would
  // make the same key.
  std::string source = std::string(vertex) + '\0' + fragment;
  auto known = V.programsBySource.find(source);
  if (known != V.programsBySource.end()) {
    VkProg* p = V.programs.Get(known->second);
    // A count of zero means the program was only being kept, so taking it up again also takes it
    // off the kept count.
    if (p->users++ == 0) V.keptPrograms--;
    return known->second;
  }
  GpuProgram made = Compile(vertex, fragment);
  // Failures are not remembered, so the same sources are compiled again on the next call.
  if (!made) return 0;
  V.programs.Get(made)->users = 1;
  V.programsBySource.emplace(std::move(source), made);
  return made;
}

// Removes a program together with all that was made from it: its source entry, its pipelines and
// its two modules. They go through VkRetire because frames still under way may use them.
// DestroyProgram calls it once no user is left and the kept programs are at their limit.
static void DestroyNow(GpuProgram handle) {
  VkState& V = Vk();
  VkProg* p = V.programs.Get(handle);
  if (!p) return;
  // The map is keyed by source, so the handle has to be searched for. Each program has one entry
  // at most.
  for (auto it = V.programsBySource.begin(); it != V.programsBySource.end(); ++it)
    if (it->second == handle) {
      V.programsBySource.erase(it);
      break;
    }
  // VkPipelineFor returns this one without looking in the map, so it must not outlive the
  // pipelines retired below.
  V.lastPipeline = VK_NULL_HANDLE;
  for (auto it = V.pipelines.begin(); it != V.pipelines.end();) {
    if (it->first.program != handle) {
      ++it;
      continue;
    }
    if (V.boundPipeline == it->second) V.boundPipeline = VK_NULL_HANDLE;
    VkRetire(VK_OBJECT_TYPE_PIPELINE, (uint64_t)it->second);
    it = V.pipelines.erase(it);
  }
  VkRetire(VK_OBJECT_TYPE_SHADER_MODULE, (uint64_t)p->vertex);
  VkRetire(VK_OBJECT_TYPE_SHADER_MODULE, (uint64_t)p->fragment);
  V.programs.Remove(handle);
}

// The last user's call keeps the program for the next view (past
// kVkKeptPrograms kept ones it goes at once).
void VkBackend::DestroyProgram(GpuProgram handle) {
  VkState& V = Vk();
  VkProg* p = V.programs.Get(handle);
  // A call too many finds zero users and does nothing, so the count cannot wrap and the program is
  // not counted as kept twice.
  if (!p || !p->users) return;
  if (--p->users) return;
  if (V.uniformProgram == handle) V.uniformProgram = 0;
  // A kept program stays in programsBySource with zero users, where CreateProgram finds it. With
  // two users, the first call only lowers the count to 1 and the second reaches this point.
  if (V.keptPrograms < kVkKeptPrograms) {
    V.keptPrograms++;
    return;
  }
  DestroyNow(handle);
}

// The device is idle: nothing needs to wait for a frame.
void VkReleasePrograms() {
  VkState& V = Vk();
  for (size_t i = 0; i < V.programs.items.size(); i++) {
    // Removed slots stay in the array with stale contents, and their modules have already been
    // retired.
    if (!V.programs.live[i]) continue;
    vkDestroyShaderModule(V.device, V.programs.items[i].vertex, nullptr);
    vkDestroyShaderModule(V.device, V.programs.items[i].fragment, nullptr);
  }
  V.programs.Clear();
  V.programsBySource.clear();
  V.keptPrograms = 0;
  for (auto& kv : V.pipelines) vkDestroyPipeline(V.device, kv.second, nullptr);
  V.pipelines.clear();
  V.lastPipeline = VK_NULL_HANDLE;
  // Clearing the flag as well lets the next Compile start glslang again, for instance on a new
  // device.
  if (P.glslang) glslang::FinalizeProcess();
  P.glslang = false;
}

// ---------------------------------------------------------------- pipelines

static const VkBlendFactor kBlends[kGpuBlendCount] = {
    VK_BLEND_FACTOR_ZERO,           VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,      VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,      VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,      VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
};
static_assert(sizeof(kBlends) / sizeof(kBlends[0]) == kGpuBlendCount, "one factor per blend");

// Build indexes this by both depthFunc and stencilFunc, so the rows must stay in the order of the
// surface compare values.
static const VkCompareOp kCompares[kGpuCompareCount] = {
    VK_COMPARE_OP_NEVER,     VK_COMPARE_OP_LESS,      VK_COMPARE_OP_EQUAL,         VK_COMPARE_OP_LESS_OR_EQUAL,
    VK_COMPARE_OP_GREATER,   VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS,
};
static_assert(sizeof(kCompares) / sizeof(kCompares[0]) == kGpuCompareCount, "one op per compare");

// Indexed by the fail, depth-fail and pass operations of the state, and bound to the order of
// their values in the same way.
static const VkStencilOp kStencilOps[kGpuStencilOpCount] = {
    VK_STENCIL_OP_KEEP,   VK_STENCIL_OP_ZERO,   VK_STENCIL_OP_REPLACE,             VK_STENCIL_OP_INCREMENT_AND_CLAMP,
    VK_STENCIL_OP_DECREMENT_AND_CLAMP, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INCREMENT_AND_WRAP,
    VK_STENCIL_OP_DECREMENT_AND_WRAP,
};
static_assert(sizeof(kStencilOps) / sizeof(kStencilOps[0]) == kGpuStencilOpCount, "one op per stencil op");

// Makes the pipeline that a key describes, or returns null for a program that is gone, an unknown
// vertex format or a driver failure. It stores nothing itself: VkPipelineFor puts the result in
// the cache.
static VkPipeline Build(const VkPipelineKey& key) {
  VkState& V = Vk();
  VkProg* p = V.programs.Get(key.program);
  if (!p || key.vertexFormat >= V.vertexFormats.size()) return VK_NULL_HANDLE;
  GpuPipelineState s;
  // Unpacks the state bits that the key carries back into named fields.
  memcpy(&s, &key.state, sizeof s);
  const VkVertexFormat& vf = V.vertexFormats[key.vertexFormat];

  VkPipelineShaderStageCreateInfo stages[2] = {};
  for (int i = 0; i < 2; i++) {
    stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
    stages[i].module = i ? p->fragment : p->vertex;
    // In the vertex stage this is the main() that Wrap added, which calls the generated one.
    stages[i].pName = "main";
  }
  VkVertexInputBindingDescription binding = {0, vf.stride, VK_VERTEX_INPUT_RATE_VERTEX};
  auto vi = VkInfo<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vi.vertexBindingDescriptionCount = 1;
  vi.pVertexBindingDescriptions = &binding;
  vi.vertexAttributeDescriptionCount = vf.attributeCount;
  vi.pVertexAttributeDescriptions = vf.attributes;
  auto ia = VkInfo<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = (VkPrimitiveTopology)key.topology;
  auto vp = VkInfo<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  vp.viewportCount = vp.scissorCount = 1;
  auto rs = VkInfo<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  // Line and point fill are an optional device feature. Without it everything is drawn solid.
  rs.polygonMode = !V.nonSolidFill || s.fill == kGpuFillSolid ? VK_POLYGON_MODE_FILL
                   : s.fill == kGpuFillLine                  ? VK_POLYGON_MODE_LINE
                                                             : VK_POLYGON_MODE_POINT;
  rs.cullMode = s.cull == kGpuCullFront ? VK_CULL_MODE_FRONT_BIT : s.cull == kGpuCullBack ? VK_CULL_MODE_BACK_BIT : 0;
  // The same rows as GL's counter-clockwise front face: Vulkan's y runs down.
  rs.frontFace = VK_FRONT_FACE_CLOCKWISE;
  rs.lineWidth = 1;
  auto ms = VkInfo<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto ds = VkInfo<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  // Tests need a depth attachment, and a pass begun without one has none, so withDepth switches
  // them all off.
  ds.depthTestEnable = key.withDepth && s.depthTest;
  ds.depthWriteEnable = key.withDepth && s.depthTest && s.depthWrite;
  ds.depthCompareOp = kCompares[s.depthFunc];
  ds.stencilTestEnable = key.withDepth && s.stencil;
  // The order here is fail, pass, depth fail, as VkStencilOpState declares it, with the depth-fail
  // operation after the pass one.
  VkStencilOpState st = {kStencilOps[s.stencilFail], kStencilOps[s.stencilPass], kStencilOps[s.stencilZFail],
                         kCompares[s.stencilFunc], (uint32_t)s.stencilMask, (uint32_t)s.stencilWriteMask,
                         (uint32_t)s.stencilRef};
  ds.front = ds.back = st;
  VkPipelineColorBlendAttachmentState blend = {};
  blend.blendEnable = s.blend;
  blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = kBlends[s.blendSrc];
  blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = kBlends[s.blendDst];
  blend.colorBlendOp = blend.alphaBlendOp = VK_BLEND_OP_ADD;
  if (key.program == V.overlayProgram) {  // the overlay's alpha replaces the window's
    // The colour still blends by source alpha. Only the alpha channel takes ONE and ZERO, so a
    // texel of alpha 0 leaves the colour but writes 0 to alpha.
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  }
  blend.colorWriteMask = 0xF;
  auto cb = VkInfo<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = 1;
  cb.pAttachments = &blend;
  // Viewport and scissor are set while recording, so one pipeline serves targets of every size and
  // the key needs no dimensions.
  VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dy = VkInfo<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dy.dynamicStateCount = 2;
  dy.pDynamicStates = dyn;

  auto ci = VkInfo<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  ci.stageCount = 2;
  ci.pStages = stages;
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pDepthStencilState = &ds;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = V.pipelineLayout;
  // The same index that VkBeginPass uses. A pipeline can only draw in a render pass compatible
  // with the one it was built for.
  ci.renderPass = V.passes[key.withDepth ? 1 : 0];
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(V.device, V.pipelineCache, 1, &ci, nullptr, &pipeline) != VK_SUCCESS) {
    fprintf(stderr, "Vulkan: pipeline build failed\n");
    return VK_NULL_HANDLE;
  }
  return pipeline;
}

// Clears the fields that have no effect, so that states which draw alike share one pipeline. The
// order matters: a missing depth buffer first turns the tests off, and the tests being off then
// clears their details. With withDepth false, depthTest = 1 and depthFunc = 3 both end as 0, the
// same bits as a state with no depth test. The state is taken by value, so the caller's copy is
// unchanged.
uint64_t VkPipelineStateBits(GpuPipelineState s, bool withDepth) {
  if (!s.blend) s.blendSrc = s.blendDst = 0;
  if (!withDepth) s.depthTest = s.stencil = 0;
  if (!s.depthTest) s.depthWrite = s.depthFunc = 0;
  if (!s.stencil) {
    s.stencilFunc = s.stencilFail = s.stencilZFail = s.stencilPass = 0;
    s.stencilRef = s.stencilMask = s.stencilWriteMask = 0;
  }
  return s.bits();
}

VkPipeline VkPipelineFor(const VkPipelineKey& key) {
  VkState& V = Vk();
  // Saves the map lookup when draws in a row use the same key. The handle is tested first because
  // DestroyNow clears it but leaves the old key behind.
  if (V.lastPipeline && key == V.lastPipelineKey) return V.lastPipeline;
  auto it = V.pipelines.find(key);
  VkPipeline p = it != V.pipelines.end() ? it->second : Build(key);
  // Only pipelines that were built are stored, so a failed key is built again on its next use.
  if (p && it == V.pipelines.end()) V.pipelines.emplace(key, p);
  if (p) V.lastPipelineKey = key, V.lastPipeline = p;
  return p;
}

}  // namespace svgfx

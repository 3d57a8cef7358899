// Benchmarks of the demo's texture loading: every texture the scene and
// the effects name, read, converted and uploaded (drawn once so that the
// GL upload counts), in total and by kind of texture.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_fixture.h"
#include "platform/win32.h"
#include "scene/scene_data.h"
#include "scene/textures.h"

namespace {

typedef std::pair<std::string, int> NameKind;

enum Kind { KIND_DDS, KIND_BMP, KIND_BMP_ALPHA, KIND_NORMALMAP, KIND_ALL, KIND_COUNT };
const char* const kKindNames[] = {"dds", "bmp", "bmp_alpha", "normal_map", "all"};
static_assert(sizeof(kKindNames) / sizeof(kKindNames[0]) == KIND_COUNT, "one name per kind");

bool HasResource(const std::string& name, const char* ext, const char* type) {
  std::string other = name.substr(0, name.size() - 3) + ext;
  return FindResourceA(nullptr, other.c_str(), type) != nullptr;
}

Kind KindOf(const NameKind& nk) {
  if (nk.second == TEXTURE_NORMALMAP) return KIND_NORMALMAP;
  if (HasResource(nk.first, "dds", "DDS")) return KIND_DDS;
  std::string alpha = nk.first.substr(0, nk.first.size() - 4) + "_A.bmp";
  return FindResourceA(nullptr, alpha.c_str(), RT_BITMAP) ? KIND_BMP_ALPHA : KIND_BMP;
}

// Every (name, kind) the materials' loaded slots and the effects ask for.
std::vector<NameKind> SceneTextures() {
  static const int slots[] = {0, 1, 2, 3, 5, 7, 8, 9, 10};
  static const char* const effects[] = {"rain_envmap.bmp", "bolt1.bmp", "flash1.bmp", "vexa2.bmp", "credits.bmp"};
  std::set<NameKind> seen;
  std::vector<NameKind> all;
  HRSRC r = FindResourceA(nullptr, SCENE_RESOURCE_NAME, SCENE_RESOURCE_TYPE);
  SceneData data;
  char error[200];
  if (!r || !SceneData_Load(LockResource(LoadResource(nullptr, r)), SizeofResource(nullptr, r), &data, error,
                            sizeof(error)))
    return all;
  const MaterialDesc* m = SceneData_Materials(&data);
  for (int i = 0; i < data.header->materialCount; i++)
    for (int slot : slots) {
      const char* name = SceneData_String(&data, m[i].textures[slot]);
      NameKind nk(name ? name : "", slot == 8 ? TEXTURE_NORMALMAP : 0);
      if (name && *name && seen.insert(nk).second) all.push_back(nk);
    }
  for (const char* name : effects)
    if (seen.insert(NameKind(name, 0)).second) all.push_back(NameKind(name, 0));
  SceneData_Release(&data);
  return all;
}

// A device on a small target with the run options of a HAL card.
struct Rig : benchfix::Device {
  RunOptions options = {};

  bool Create() {
    if (!Device::Create(16, 16, 0, benchfix::kNoZBuffer, IID_IDirect3DTnLHalDevice)) return false;
    options.HalDevice = 1;
    options.MaxTextureSize = 1024;
    options.BumpMapping = 1;
    return true;
  }
  // One small triangle with the texture, so that it reaches GL.
  void Draw(IDirectDrawSurface7* texture) {
    struct V {
      float x, y, z, rhw;
      float u, v;
    } tri[3] = {{0, 0, 0.5f, 1, 0, 0}, {4, 0, 0.5f, 1, 1, 0}, {0, 4, 0.5f, 1, 0, 1}};
    device->SetTexture(0, texture);
    device->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_XYZRHW | D3DFVF_TEX1, tri, 3, 0);
  }
};

// Loads the textures of one kind (or all), as the view set-up does, and
// releases them; arg 1 plays a device without DXT1.
void BM_LoadSceneTextures(benchmark::State& state) {
  Kind kind = (Kind)state.range(0);
  if (state.range(1)) setenv("SANDVALE_NO_DXT", "1", 1);
  std::vector<NameKind> list;
  Rig rig;
  bool ready = false;
  int missing = 0;
  {
    benchfix::Quiet quiet;
    for (const NameKind& nk : SceneTextures())
      if (kind == KIND_ALL || KindOf(nk) == kind) list.push_back(nk);
    ready = !list.empty() && rig.Create();
    for (auto _ : state) {
      if (!ready) break;
      Textures_Init(rig.device, &rig.options);
      rig.device->BeginScene();
      for (const NameKind& nk : list) {
        IDirectDrawSurface7* s = Textures_GetSurface(Textures_Load(rig.device, rig.dd, nk.first.c_str(), nk.second));
        if (s)
          rig.Draw(s);
        else
          missing++;
      }
      rig.device->SetTexture(0, nullptr);
      rig.device->EndScene();
      Textures_ReleaseAll();
    }
  }
  unsetenv("SANDVALE_NO_DXT");
  rig.Release();
  if (!ready) state.SkipWithError("no textures or no device");
  state.SetLabel(std::string(kKindNames[kind]) + (state.range(1) ? " indirect" : ""));
  state.counters["textures"] = (double)list.size();
  state.counters["missing"] = benchmark::Counter((double)missing, benchmark::Counter::kAvgIterations);
  state.counters["per_texture"] = benchmark::Counter((double)list.size(),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadSceneTextures)
    ->Args({KIND_ALL, 0})
    ->Args({KIND_DDS, 0})
    ->Args({KIND_DDS, 1})
    ->Args({KIND_BMP, 0})
    ->Args({KIND_BMP_ALPHA, 0})
    ->Args({KIND_NORMALMAP, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

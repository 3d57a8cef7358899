// The choice of the graphics API, from the command line or the environment.
#include "platform/graphics_api.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gpu/gpu.h"

using namespace svgfx;

static const char kApiSetting[] = "SANDVALE_API";

static struct {
  bool chosen;  // by a word; the setting no longer counts
} A;

// "gl (OpenGL), gles (OpenGL ES)": the APIs this program can draw with.
static std::string BuiltApis() {
  std::string s;
  for (int i = 0; i < kGpuApiCount; i++) {
    if (!Gpu_ApiBuilt((GpuApi)i)) continue;
    if (!s.empty()) s += ", ";
    s += std::string(kGpuApiWords[i]) + " (" + kGpuApiNames[i] + ")";
  }
  return s;
}

static int Choose(const char* word, const char* from) {
  GpuApi api;
  if (!Gpu_ApiFromWord(word, &api)) {
    fprintf(stderr, "%s\"%s\" names no graphics API; this program draws with %s\n", from, word,
            BuiltApis().c_str());
    return 0;
  }
  if (!Gpu_SelectApi(api)) {
    fprintf(stderr, "%s\"%s\": %s is not built into this program; it draws with %s\n", from, word,
            kGpuApiNames[api], BuiltApis().c_str());
    return 0;
  }
  return 1;
}

int Platform_ChooseGraphicsApi(const char* word) {
  if (word) {
    A.chosen = true;
    return Choose(word, "-API=");
  }
  if (A.chosen) return 1;
  const char* setting = getenv(kApiSetting);
  if (!setting || !*setting) return 1;
  return Choose(setting, "SANDVALE_API=");
}

const char* Platform_GraphicsApiName() { return kGpuApiNames[Gpu_Api()]; }

// Scene set-up: the scene data and the order in which the modules build it.
#include "scene/setup.h"

#include <cstdio>

#include "demo/parseinifile.h"
#include "platform/win32.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/geometry.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "scene/scene_data.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 9 $";
static const char kDate[] = "$Date: 3/08/01 15:19 $";

// ================================================================ state

static struct {
  SceneData Data;
  int Loaded;
  const char* FileName;  // null: SCENE_RESOURCE_NAME in the current folder
  char version[96];
} Setup = {SceneData(), 0, nullptr, ""};

// ================================================================ helpers

// The clock and every track run for the scene's fixed frame count: data
// with fewer checked keys would be read past its end.
static int CheckFrameCount(const char* what, const char* name) {
  if (Setup.Data.header->frameCount >= SCENE_FRAME_COUNT) return 1;
  printf("ERROR: scene %s %s holds %d frames, fewer than %d\n", what, name, Setup.Data.header->frameCount,
         SCENE_FRAME_COUNT);
  SceneData_Release(&Setup.Data);
  return 0;
}

static int LoadFromResource(void) {
  char error[256];
  HRSRC resource = FindResourceA(nullptr, SCENE_RESOURCE_NAME, SCENE_RESOURCE_TYPE);
  HGLOBAL handle = resource ? LoadResource(nullptr, resource) : nullptr;
  const void* bytes = handle ? LockResource(handle) : nullptr;
  if (!bytes) {
    printf("ERROR: scene resource %s not found\n", SCENE_RESOURCE_NAME);
    return 0;
  }
  if (SceneData_Load(bytes, SizeofResource(nullptr, resource), &Setup.Data, error, sizeof(error)))
    return CheckFrameCount("resource", SCENE_RESOURCE_NAME);
  printf("ERROR: scene resource %s: %s\n", SCENE_RESOURCE_NAME, error);
  return 0;
}

// A file beside the program replaces the resource; a file that fails the
// loader's checks is reported and the resource is used instead.
static int LoadSceneData(void) {
  if (Setup.Loaded) return 1;
  const char* name = Setup.FileName ? Setup.FileName : SCENE_RESOURCE_NAME;
  FILE* probe = Platform_fopen(name, "rb");
  if (probe) {
    fclose(probe);
    char error[256];
    if (!SceneData_LoadFile(name, &Setup.Data, error, sizeof(error)))
      printf("ERROR: scene file %s not used: %s\n", name, error);
    else if (CheckFrameCount("file", name))
      return Setup.Loaded = 1;
  }
  return Setup.Loaded = LoadFromResource();
}

// ================================================================ public functions

int SetupScene(IDirect3D7* d3d, IDirect3DDevice7*, float, const char* scriptName) {
  if (!LoadSceneData()) return 0;
  const SceneData* s = &Setup.Data;
  const SceneFileHeader* h = s->header;
  Anim_SetFramesPerSecond(SCENE_FRAMES_PER_SECOND);
  Anim_SetTotalFrames(SCENE_FRAME_COUNT);
  if (!Lights_Setup(s, h->ambient, h->lightCount, SceneData_Lights(s), SceneData_LightTracks(s), SCENE_FRAME_COUNT))
    return 0;
  if (!Geometry_Create(h->meshCount)) return 0;
  if (!Materials_Setup(s)) return 0;
  if (!Geometry_Setup(d3d, s, SceneData_Meshes(s), SceneData_MeshTracks(s))) return 0;
  // The script finds the materials; the cameras then bind to its events.
  LoadIniFile(scriptName);
  return Camera_Setup(s, h->cameraCount, SceneData_Cameras(s), SceneData_CameraTracks(s), SCENE_FRAME_COUNT);
}

const SceneData* SetupScene_Data(void) { return Setup.Loaded ? &Setup.Data : nullptr; }

void SetupScene_SetFileName(const char* path) {
  SetupScene_ReleaseData();
  Setup.FileName = path;
}

void SetupScene_ReleaseData(void) {
  if (Setup.Loaded) SceneData_Release(&Setup.Data);
  Setup.Loaded = 0;
}

const char* SetupScene_ModuleVersion(void) {
  D3DTModuleVersion(Setup.version, sizeof(Setup.version), "SetupScene Module Version, %s, %s", kRevision, kDate);
  return Setup.version;
}

// Scene set-up: turns the authored scene (the "SANDVALE.SCN" data file
// beside the program, else the embedded resource of the same name) into
// the running scene objects: clock rates, lights, meshes, materials and
// cameras, in the order the clock and the draw lists depend on.
//
// Lifecycle: SetupScene at every view build, after the lights, vertex
// buffers, materials and camera modules are initialised; the modules'
// own release functions tear the objects down; the scene data itself is
// read once and kept until SetupScene_ReleaseData at the program's end.
//
//   SetupScene               builds the scene; 1/0
//   SetupScene_Data          the loaded scene data (null before the first load)
//   SetupScene_SetFileName   reads another data file instead (tests; null: the default)
//   SetupScene_ReleaseData   frees the scene data
//   SetupScene_ModuleVersion version line of the module
#pragma once

#include "platform/d3d.h"

struct SceneData;

// d3d and device as built by the shell; the third argument is not used; the
// event-script name (null: the default script) is for the script loader.
int SetupScene(IDirect3D7* d3d, IDirect3DDevice7* device, float unused, const char* scriptName);
const SceneData* SetupScene_Data(void);
void SetupScene_SetFileName(const char* path);
void SetupScene_ReleaseData(void);
const char* SetupScene_ModuleVersion(void);

// Internals shared by the scene author's files: the layout of the place,
// object bookkeeping, and the flight and visibility passes.
#pragma once

#include <string>

#include "content/scene_geometry.h"
#include "content/scene_model.h"

namespace content {

// Where a mesh stands; decides what the hall's shell hides.
enum SceneZone { kZoneOutside = 0, kZoneHall = 1, kZoneSky = 2, kZoneMarker = 3 };

// Lengths here are in the author's tenths of a metre.
// The hall's shell: walls at x = +-kHallHalfWidth, z = 0 and z = kHallLength,
// roof at y = kHallHeight.
const float kHallHalfWidth = 120.0f;
const float kHallLength = 400.0f;
const float kHallHeight = 100.0f;
const float kPoolX = 45.0f, kPoolZ0 = 140.0f, kPoolZ1 = 260.0f, kPoolDepth = 12.0f;
const float kWaterLevel = -3.0f;

// Starts an object; sub-meshes added with Author_Sub share its name and
// visibility track.
int Author_Object(SceneModel& s, const std::string& name, int zone, float viewRange = 1e9f);
MeshData& Author_Sub(SceneModel& s, int object, int material);
MeshData& Author_Marker(SceneModel& s, const std::string& name, int zone);
int Author_Material(const SceneModel& s, const std::string& name);  // last of that name

// True when the straight line from a to b passes through the hall's shell
// anywhere but its openings.
bool Author_ShellBlocks(const Vec3& a, const Vec3& b);

void Author_Materials(SceneModel& s);
void Author_Camera(SceneModel& s);
void Author_Lights(SceneModel& s);
void Author_Visibility(SceneModel& s);

}  // namespace content

// Camera: plays the recorded camera path. One of the scene's cameras is
// current; its position, direction and up (and, when recorded, field of
// view and far plane) are keyframe tracks of the animation clock. Once per
// frame Camera_Update builds the world, view and projection matrices, sets
// them on the device and keeps their product for the box test and the
// effects. Camera cuts are named events of the clock; the clock's sections
// select the camera in force after a loop jump.
//
// Lifecycle: Camera_Init at every view build, before the scene set-up;
// Camera_Setup as the set-up's last step (after the event script);
// Camera_Select on cuts and jumps; Camera_Update once per frame after
// Anim_Update; Camera_Release at view destruction.
//
//   Camera_Init                no camera current
//   Camera_Setup               names, event bindings, sections, camera 0
//   Camera_Select              makes a camera current (also the section handler)
//   Camera_SelectByName        the handler of the cameras' named events
//   Camera_Update              matrices to the device; no allocation
//   Camera_SetPosition .. Camera_SetFarPlane   setters, also the track handlers
//   Camera_GetPosition         the eye position
//   Camera_GetCurrent          index of the current camera, -1 for none
//   Camera_GetFieldOfView      horizontal field of view, radians
//   Camera_GetView/Projection/CombinedMatrix   matrices of the last update
//   Camera_Release             frees the names
//   Camera_ModuleVersion       version line of the module
#pragma once

#include "platform/d3d.h"

struct SceneData;
struct CameraDesc;
struct CameraTrackDesc;

void Camera_Init(void);
// The tables and their arrays stay owned by scene until Camera_Release.
int Camera_Setup(const SceneData* scene, int count, const CameraDesc* descriptions,
                 const CameraTrackDesc* tracks, int frames);
// An index that is not a camera of the table is ignored.
void Camera_Select(int index, int frames);
void Camera_SelectByName(const char* name, int parameter);
void Camera_Update(LPDIRECT3DDEVICE7 device);

void Camera_SetPosition(int context, float x, float y, float z);
void Camera_SetDirection(int context, float x, float y, float z);
void Camera_SetUp(int context, float x, float y, float z);
void Camera_SetFieldOfView(int context, float radians);
void Camera_SetFarPlane(int context, float distance);

void Camera_GetPosition(float* x, float* y, float* z);
int Camera_GetCurrent(void);
float Camera_GetFieldOfView(void);
const D3DMATRIX* Camera_GetViewMatrix(void);
const D3DMATRIX* Camera_GetProjectionMatrix(void);
// world x view x projection of the last Camera_Update.
const D3DMATRIX* Camera_GetCombinedMatrix(void);

void Camera_Release(void);
const char* Camera_ModuleVersion(void);

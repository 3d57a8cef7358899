// Camera: the recorded camera path, its cuts and its matrices.
#include "scene/camera.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scene/anim.h"
#include "scene/scene_data.h"
#include "tools/maths.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 34 $";
static const char kDate[] = "$Date: 16/03/01 18:03 $";
// The vertical field of view is this share of the horizontal one,
// whatever the screen's aspect ratio.
static const float kVerticalShare = 0.8f;

// ================================================================ state

static struct {
  int count = 0;
  // The scene and its two tables are borrowed: Camera_Release only clears these pointers, whereas
  // it frees the names.
  const SceneData* scene = nullptr;
  const CameraDesc* descriptions = nullptr;
  const CameraTrackDesc* tracks = nullptr;
  char** names = nullptr;
  // Index into descriptions, tracks and names, or -1 for none, in which case Camera_Select has no
  // old tracks to remove.
  int current = -1;
  int first = 0;
  D3DVECTOR position = {0.0f, 100.0f, -100.0f};
  D3DVECTOR direction = {0.0f, 0.0f, 1.0f};
  D3DVECTOR up = {0.0f, 1.0f, 0.0f};
  // Usable before any camera is selected.
  float fieldOfView = 0.785398f;
  float nearPlane = 0.5f;
  float farPlane = 10000.0f;
  D3DMATRIX world = {};
  D3DMATRIX view = {};
  D3DMATRIX projection = {};
  D3DMATRIX combined = {};
  char version[96] = "";
} Cam;

// ================================================================ helpers

static char* CopyName(const char* name) {
  size_t n = strlen(name) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, name, n);
  return copy;
}

// The clock identifies a track by its key array, so adding and removing both resolve their
// references here to name the same array.
static const float* Track(SceneRef reference) {
  return Cam.scene ? SceneData_Floats(Cam.scene, reference) : nullptr;
}

// Keys to register: never more than the track record holds.
static int TrackLength(const CameraTrackDesc* t, int frames) {
  // With 300 keys, a pass of 500 frames registers 300 and a pass of 200 registers 200.
  return t->keyCount < frames ? t->keyCount : frames;
}

// Mirrors AddTracks and must keep the same conditions, or a track would outlive its camera. The
// position reference alone decides for direction and up as well.
static void RemoveTracks(int index) {
  const CameraTrackDesc* t = &Cam.tracks[index];
  if (t->position) {
    Anim_RemoveTrack(Track(t->position));
    Anim_RemoveTrack(Track(t->direction));
    Anim_RemoveTrack(Track(t->up));
  }
  if (t->fieldOfView) Anim_RemoveTrack(Track(t->fieldOfView));
  if (t->farPlane) Anim_RemoveTrack(Track(t->farPlane));
}

// The clock calls the public setters directly as track handlers; they ignore the context, hence
// the 0.
static void AddTracks(int index, int frames) {
  const CameraTrackDesc* t = &Cam.tracks[index];
  int n = TrackLength(t, frames);
  if (t->position) {
    Anim_AddVectorTrack(Track(t->position), n, Camera_SetPosition, 0);
    Anim_AddVectorTrack(Track(t->direction), n, Camera_SetDirection, 0);
    Anim_AddVectorTrack(Track(t->up), n, Camera_SetUp, 0);
  }
  if (t->fieldOfView) Anim_AddScalarTrack(Track(t->fieldOfView), n, Camera_SetFieldOfView, 0);
  if (t->farPlane) Anim_AddScalarTrack(Track(t->farPlane), n, Camera_SetFarPlane, 0);
}

// A zero key keeps the previous vector rather than poisoning the view.
static void StoreUnit(D3DVECTOR* v, float x, float y, float z) {
  float length = sqrtf(x * x + y * y + z * z);
  // The negated test also catches a NaN length, which a plain comparison with zero would let
  // through. A key of (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8).
  if (!(length > 0.0f)) return;
  float s = 1.0f / length;
  v->x = x * s, v->y = y * s, v->z = z * s;
}

// The camera's axes fill the first three columns and the last row moves the eye to the origin.
// With the initial position (0, 100, -100), up (0, 1, 0) and direction (0, 0, 1), _42 is -100 and
// _43 is 100: the world's origin lies 100 below the eye and 100 ahead.
static void BuildView(void) {
  const D3DVECTOR& p = Cam.position;
  const D3DVECTOR& d = Cam.direction;
  const D3DVECTOR& u = Cam.up;
  D3DVECTOR r;
  D3DTVectorCross(&r, &u, &d);
  D3DMATRIX& m = Cam.view;
  D3DTMatrixIdentity(&m);
  m._11 = r.x, m._21 = r.y, m._31 = r.z;
  m._12 = u.x, m._22 = u.y, m._32 = u.z;
  m._13 = d.x, m._23 = d.y, m._33 = d.z;
  m._41 = -D3DTVectorDot(&r, &p);
  m._42 = -D3DTVectorDot(&u, &p);
  m._43 = -D3DTVectorDot(&d, &p);
  m._44 = 1.0f;
}

// ================================================================ public functions

void Camera_Init(void) { Cam.current = -1; }

int Camera_Setup(const SceneData* scene, int count, const CameraDesc* descriptions,
                 const CameraTrackDesc* tracks, int frames) {
  // This also resets current to -1, so the first Camera_Select below adds tracks without looking
  // for old ones in the new tables.
  Camera_Release();
  if (!scene || count < 1 || !descriptions || !tracks) return 0;
  // Zeroed entries let Camera_Release free a table that was only partly filled, since free accepts
  // null.
  Cam.names = static_cast<char**>(calloc(size_t(count), sizeof(char*)));
  if (!Cam.names) return 0;
  Cam.first = 0;
  Cam.count = count;
  Cam.scene = scene;
  Cam.descriptions = descriptions;
  Cam.tracks = tracks;
  for (int i = 0; i < count; i++) {
    const char* name = SceneData_String(scene, descriptions[i].name);
    Cam.names[i] = CopyName(name ? name : "");
    if (!Cam.names[i]) return 0;
    Anim_BindNamedEvent(Cam.names[i], Camera_SelectByName);
  }
  // Section i carries the name of camera i, so a section index is a camera index and Camera_Select
  // can serve as the section handler unchanged.
  Anim_CreateSections(count);
  for (int i = 0; i < count; i++) Anim_SetSection(i, Cam.names[i]);
  Camera_Select(Cam.first, frames);
  Anim_SetSectionHandler(Cam.first, Camera_Select);
  return 1;
}

void Camera_Select(int index, int frames) {
  if (index < 0 || index >= Cam.count) return;
  // The outgoing tracks must go before current changes; left in the list, they would keep calling
  // the same setters as the new camera's tracks.
  if (Cam.current >= 0 && Cam.current < Cam.count) RemoveTracks(Cam.current);
  Cam.current = index;
  const CameraDesc* d = &Cam.descriptions[index];
  // These fixed values hold for whatever the camera has no track for; the near plane never has
  // one.
  Cam.fieldOfView = d->fieldOfView;
  Cam.nearPlane = d->nearPlane;
  Cam.farPlane = d->farPlane;
  AddTracks(index, frames);
}

void Camera_SelectByName(const char* name, int parameter) {
  (void)parameter;
  if (!name) return;
  // The whole name must match here, and the search runs on after a match, so of several cameras
  // with one name the last stays current.
  for (int i = 0; i < Cam.count; i++)
    if (strcmp(Cam.names[i], name) == 0) Camera_Select(i, Anim_GetTotalFrames());
}

void Camera_Update(LPDIRECT3DDEVICE7 device) {
  D3DTMatrixIdentity(&Cam.world);
  BuildView();
  // The vertical angle follows the horizontal one: 0.785398 radians across gives about 0.628318
  // down.
  D3DTMatrixPerspective(&Cam.projection, Cam.nearPlane, Cam.farPlane, Cam.fieldOfView,
                        kVerticalShare * Cam.fieldOfView);
  // Without a device the matrices are still built, so the box test can read the combined one.
  if (device) {
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &Cam.world);
    device->SetTransform(D3DTRANSFORMSTATE_VIEW, &Cam.view);
    device->SetTransform(D3DTRANSFORMSTATE_PROJECTION, &Cam.projection);
  }
  D3DTMatrixMultiply(&Cam.combined, &Cam.world, &Cam.view);
  // The output is also the first input here, so the multiply has to allow that overlap.
  D3DTMatrixMultiply(&Cam.combined, &Cam.combined, &Cam.projection);
}

// ---------------------------------------------------------------- setters

void Camera_SetPosition(int context, float x, float y, float z) {
  (void)context;
  Cam.position.x = x, Cam.position.y = y, Cam.position.z = z;
}

void Camera_SetDirection(int context, float x, float y, float z) {
  (void)context;
  // Recorded directions may have any length; BuildView relies on the unit vector stored here.
  StoreUnit(&Cam.direction, x, y, z);
}

void Camera_SetUp(int context, float x, float y, float z) {
  (void)context;
  StoreUnit(&Cam.up, x, y, z);
}

void Camera_SetFieldOfView(int context, float radians) {
  (void)context;
  Cam.fieldOfView = radians;
}

void Camera_SetFarPlane(int context, float distance) {
  (void)context;
  Cam.farPlane = distance;
}

// ---------------------------------------------------------------- queries

void Camera_GetPosition(float* x, float* y, float* z) {
  if (x) *x = Cam.position.x;
  if (y) *y = Cam.position.y;
  if (z) *z = Cam.position.z;
}

int Camera_GetCurrent(void) { return Cam.current; }
float Camera_GetFieldOfView(void) { return Cam.fieldOfView; }
// The matrix getters return pointers into the module's state: the contents are zero before the
// first Camera_Update and change with each later one.
const D3DMATRIX* Camera_GetViewMatrix(void) { return &Cam.view; }
const D3DMATRIX* Camera_GetProjectionMatrix(void) { return &Cam.projection; }
const D3DMATRIX* Camera_GetCombinedMatrix(void) { return &Cam.combined; }

// ---------------------------------------------------------------- teardown

void Camera_Release(void) {
  // The names are freed while count still tells how many there are; a repeated call finds null and
  // frees nothing.
  if (Cam.names)
    for (int i = 0; i < Cam.count; i++) free(Cam.names[i]);
  free(Cam.names);
  Cam.names = nullptr;
  Cam.count = 0;
  Cam.current = -1;
  Cam.scene = nullptr;
  Cam.descriptions = nullptr;
  Cam.tracks = nullptr;
}

const char* Camera_ModuleVersion(void) {
  // The text is formatted anew into the same static buffer on every call, so callers must not free
  // it.
  D3DTModuleVersion(Cam.version, sizeof(Cam.version), "Camera Module Version, %s, %s", kRevision,
                    kDate);
  return Cam.version;
}

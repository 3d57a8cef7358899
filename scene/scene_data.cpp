// Scene data loader: checks the data file and resolves its references.
#include "scene/scene_data.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32.h"

// ----------------------------------------------------------------------------
// Constants

static const int kMaxLights = 256;
static const int kMaxMaterials = 4096;
static const int kMaxMeshes = 65536;
static const int kMaxCameras = 64;
// Also keeps the index arithmetic within int: 65536 triangles make 196608 indices.
static const int kMaxTriangles = 65536;

// ----------------------------------------------------------------------------
// Types

// What the checks need while they walk the file.
struct Checker {
  // SceneData_Load first sets this to the caller's buffer and then to its aligned copy, before any
  // check reads through it.
  const uint8_t* bytes;
  uint32_t size;
  char* error;
  size_t errorSize;
};

// ----------------------------------------------------------------------------
// Static state: none; every loaded file lives in its SceneData.

// ----------------------------------------------------------------------------
// Helpers

static int Fail(Checker* c, const char* format, ...) {
  // Returns 0 in every case, so a check can report and refuse in one statement. The text is
  // optional, and a long message is cut to the buffer with its terminator kept.
  if (c->error && c->errorSize > 0) {
    va_list args;
    va_start(args, format);
    vsnprintf(c->error, c->errorSize, format, args);
    va_end(args);
  }
  return 0;
}

// An array of count elements of elementSize bytes at reference, 4-aligned.
static int CheckArray(Checker* c, SceneRef reference, uint64_t count, uint32_t elementSize,
                      const char* what, int index) {
  if (reference == 0) return Fail(c, "scene data: %s of record %d is missing", what, index);
  // Offsets count from the start of the file, so one below the header size would overlap the
  // header. The multiple of 4 lets floats and integers be read in place from the aligned copy.
  if (reference % 4 != 0 || reference < sizeof(SceneFileHeader))
    return Fail(c, "scene data: %s of record %d has a bad offset %u", what, index, reference);
  // Computed in 64 bits because the count can come straight from the file. A track of 400,000,000
  // keys with three floats each needs 4,800,000,000 bytes, which would wrap in 32 bits and could
  // seem to fit. An array that ends exactly at the end of the file is accepted.
  uint64_t end = uint64_t(reference) + count * elementSize;
  if (end > c->size)
    return Fail(c, "scene data: %s of record %d (offset %u, %llu bytes) runs past the end of the "
                   "file (%u bytes)", what, index, reference,
                (unsigned long long)(count * elementSize), c->size);
  return 1;
}

static int CheckOptionalArray(Checker* c, SceneRef reference, uint64_t count, uint32_t elementSize,
                              const char* what, int index) {
  // Reference 0 means the array is absent; any other value must pass the full check.
  return reference == 0 ? 1 : CheckArray(c, reference, count, elementSize, what, index);
}

static int CheckString(Checker* c, SceneRef reference, const char* what, int index, int optional) {
  if (reference == 0) {
    if (optional) return 1;
    return Fail(c, "scene data: %s of record %d is missing", what, index);
  }
  // Strings need no alignment, but they need at least one byte for the terminator, so an offset
  // equal to the size is refused.
  if (reference < sizeof(SceneFileHeader) || reference >= c->size)
    return Fail(c, "scene data: %s of record %d has a bad offset %u", what, index, reference);
  // The search stops at the true file size. The zero bytes that pad the aligned copy therefore do
  // not count as a terminator.
  if (!memchr(c->bytes + reference, 0, c->size - reference))
    return Fail(c, "scene data: %s of record %d is not terminated", what, index);
  return 1;
}

static int CheckTable(Checker* c, SceneRef reference, int count, int limit, uint32_t recordSize,
                      const char* what) {
  if (count < 0 || count > limit)
    return Fail(c, "scene data: %s count %d is out of range", what, count);
  // An empty table passes whatever its offset holds, so code must not read through that table's
  // pointer without looking at the count.
  if (count == 0) return 1;
  return CheckArray(c, reference, uint64_t(count), recordSize, what, 0);
}

static int CheckHeader(Checker* c, const SceneFileHeader* h) {
  if (h->magic != SCENE_FILE_MAGIC) return Fail(c, "scene data: not a scene file");
  if (h->version != SCENE_FILE_VERSION)
    return Fail(c, "scene data: version %u is not supported", h->version);
  // Sizes must match exactly, so a file with extra bytes at the end is refused as well as a
  // shortened one.
  if (h->fileSize != c->size)
    return Fail(c, "scene data: file is %u bytes but its header says %u (truncated?)", c->size,
                h->fileSize);
  if (h->frameCount < 1 || h->frameCount > 1000000)
    return Fail(c, "scene data: frame count %d is out of range", h->frameCount);
  // Each track table is checked with the count of the table it belongs to, which lets the later
  // checks use one index for a record and its track. It also proves the tables lie inside the file
  // before anything reads a record.
  return CheckTable(c, h->lights, h->lightCount, kMaxLights, sizeof(LightDesc), "light table") &&
         CheckTable(c, h->lightTracks, h->lightCount, kMaxLights, sizeof(LightTrackDesc),
                    "light track table") &&
         CheckTable(c, h->materials, h->materialCount, kMaxMaterials, sizeof(MaterialDesc),
                    "material table") &&
         CheckTable(c, h->meshes, h->meshCount, kMaxMeshes, sizeof(MeshDesc), "mesh table") &&
         CheckTable(c, h->meshTracks, h->meshCount, kMaxMeshes, sizeof(MeshTrackDesc),
                    "mesh track table") &&
         CheckTable(c, h->cameras, h->cameraCount, kMaxCameras, sizeof(CameraDesc),
                    "camera table") &&
         CheckTable(c, h->cameraTracks, h->cameraCount, kMaxCameras, sizeof(CameraTrackDesc),
                    "camera track table");
}

static int CheckLights(Checker* c, const SceneFileHeader* h) {
  const LightDesc* lights = (const LightDesc*)(c->bytes + h->lights);
  const LightTrackDesc* tracks = (const LightTrackDesc*)(c->bytes + h->lightTracks);
  // Light tracks carry no key count of their own, so each must hold one key per frame. At 100
  // frames a position track is 300 floats, or 1200 bytes, and an enable track is 400 bytes.
  uint64_t keys = uint64_t(h->frameCount);
  for (int i = 0; i < h->lightCount; ++i) {
    if (!CheckString(c, lights[i].name, "light name", i, 0)) return 0;
    if (lights[i].kind < 0 || lights[i].kind > 2)
      return Fail(c, "scene data: light %d has unknown kind %d", i, lights[i].kind);
    if (!CheckOptionalArray(c, tracks[i].position, keys * 3, 4, "light position track", i) ||
        !CheckOptionalArray(c, tracks[i].direction, keys * 3, 4, "light direction track", i) ||
        !CheckOptionalArray(c, tracks[i].colour, keys * 3, 4, "light colour track", i) ||
        !CheckOptionalArray(c, tracks[i].enable, keys, 4, "light enable track", i))
      return 0;
  }
  return 1;
}

static int CheckMaterials(Checker* c, const SceneFileHeader* h) {
  const MaterialDesc* materials = (const MaterialDesc*)(c->bytes + h->materials);
  for (int i = 0; i < h->materialCount; ++i) {
    if (!CheckString(c, materials[i].name, "material name", i, 0)) return 0;
    // An empty slot is a zero reference and passes; the material's own name is required.
    for (int s = 0; s < SCENE_TEXTURE_SLOTS; ++s)
      if (!CheckString(c, materials[i].textures[s], "material texture name", i, 1)) return 0;
  }
  return 1;
}

// Reads the indices themselves, so it may run only after CheckMesh has bounded the triangle count
// and the array. A mesh of 4 vertices allows indices 0 to 3.
static int CheckMeshIndices(Checker* c, const MeshDesc* m, int i) {
  const uint16_t* indices = (const uint16_t*)(c->bytes + m->indices);
  for (int k = 0; k < m->triangleCount * 3; ++k)
    if (indices[k] >= m->vertexCount)
      return Fail(c, "scene data: mesh %d index %d refers to vertex %u of %d", i, k, indices[k],
                  m->vertexCount);
  return 1;
}

static int CheckMesh(Checker* c, const SceneFileHeader* h, const MeshDesc* m,
                     const MeshTrackDesc* t, int i) {
  if (!CheckString(c, m->name, "mesh name", i, 0)) return 0;
  // The counts are bounded first because the array sizes below are calculated from them.
  if (m->vertexCount < 1 || m->vertexCount > SCENE_MAX_MESH_VERTICES)
    return Fail(c, "scene data: mesh %d has %d vertices", i, m->vertexCount);
  if (m->triangleCount < 1 || m->triangleCount > kMaxTriangles)
    return Fail(c, "scene data: mesh %d has %d triangles", i, m->triangleCount);
  // A material index out of range is not refused: it indexes no array of
  // the file, and the set-up files such a mesh under material 0.
  uint64_t n = uint64_t(m->vertexCount);
  if (!CheckArray(c, m->positions, n * 3, 4, "mesh positions", i) ||
      !CheckArray(c, m->normals, n * 3, 4, "mesh normals", i) ||
      !CheckArray(c, m->indices, uint64_t(m->triangleCount) * 3, 2, "mesh indices", i))
    return 0;
  for (int s = 0; s < SCENE_MESH_SETS; ++s)
    if (!CheckOptionalArray(c, m->texCoords[s], n * 2, 4, "mesh texture coordinates", i)) return 0;
  // Visibility needs a key for every frame. Without that track the key count may be smaller than
  // the frame count.
  if (t->keyCount < h->frameCount && t->visibility != 0)
    return Fail(c, "scene data: mesh %d has a track of %d keys, fewer than %d frames", i,
                t->keyCount, h->frameCount);
  // Tested before the conversion to unsigned below, where -1 would turn into an enormous count.
  if (t->keyCount < 0) return Fail(c, "scene data: mesh %d has %d track keys", i, t->keyCount);
  if (!CheckOptionalArray(c, t->visibility, uint64_t(t->keyCount), 4, "mesh visibility track", i))
    return 0;
  return CheckMeshIndices(c, m, i);
}

static int CheckMeshes(Checker* c, const SceneFileHeader* h) {
  const MeshDesc* meshes = (const MeshDesc*)(c->bytes + h->meshes);
  const MeshTrackDesc* tracks = (const MeshTrackDesc*)(c->bytes + h->meshTracks);
  for (int i = 0; i < h->meshCount; ++i)
    if (!CheckMesh(c, h, &meshes[i], &tracks[i], i)) return 0;
  return 1;
}

static int CheckCameras(Checker* c, const SceneFileHeader* h) {
  const CameraDesc* cameras = (const CameraDesc*)(c->bytes + h->cameras);
  const CameraTrackDesc* tracks = (const CameraTrackDesc*)(c->bytes + h->cameraTracks);
  for (int i = 0; i < h->cameraCount; ++i) {
    const CameraTrackDesc* t = &tracks[i];
    if (!CheckString(c, cameras[i].name, "camera name", i, 0)) return 0;
    // The record's own key count sizes its arrays, and the set-up plays
    // frame-count keys, so it must cover them.
    int tracked = t->position || t->direction || t->up || t->fieldOfView || t->farPlane;
    // Once this has passed, a tracked camera has at least one key, since the header check demands
    // at least one frame. The conversion to unsigned below therefore cannot meet a negative count.
    if (tracked && t->keyCount < h->frameCount)
      return Fail(c, "scene data: camera %d has a track of %d keys, fewer than %d frames", i,
                  t->keyCount, h->frameCount);
    uint64_t keys = tracked ? uint64_t(t->keyCount) : 0;
    // A position needs both vectors to orient the camera. The reverse is allowed: direction or up
    // may be present without a position.
    if (t->position != 0 && (t->direction == 0 || t->up == 0))
      return Fail(c, "scene data: camera %d has a position track without direction and up", i);
    if (!CheckOptionalArray(c, t->position, keys * 3, 4, "camera position track", i) ||
        !CheckOptionalArray(c, t->direction, keys * 3, 4, "camera direction track", i) ||
        !CheckOptionalArray(c, t->up, keys * 3, 4, "camera up track", i) ||
        !CheckOptionalArray(c, t->fieldOfView, keys, 4, "camera field-of-view track", i) ||
        !CheckOptionalArray(c, t->farPlane, keys, 4, "camera far-plane track", i))
      return 0;
  }
  return 1;
}

// ----------------------------------------------------------------------------
// Public functions

int SceneData_Load(const void* bytes, size_t size, SceneData* data, char* error,
                   size_t errorSize) {
  if (error && errorSize > 0) error[0] = 0;
  if (!data) return 0;
  // Empties the target before anything is checked, so a failed load leaves no old scene behind.
  // For the same reason the input bytes must not be the target's own buffer.
  SceneData_Release(data);
  Checker check = {(const uint8_t*)bytes, uint32_t(size), error, errorSize};
  if (!bytes || size < sizeof(SceneFileHeader))
    return Fail(&check, "scene data: file of %zu bytes is too short for a header", size);
  // The size was already narrowed to 32 bits for the checker, so this must refuse large files
  // before a check uses that value.
  if (size > 0x7FFFFFFFu) return Fail(&check, "scene data: file of %zu bytes is too large", size);
  // Work on an aligned copy so every check and every later read is aligned.
  std::vector<uint32_t> words((size + 3) / 4, 0u);
  memcpy(words.data(), bytes, size);
  // From here on the checks read the copy that will be kept, not the caller's buffer.
  check.bytes = (const uint8_t*)words.data();
  const SceneFileHeader* h = (const SceneFileHeader*)words.data();
  // The header has to come first, since the other checks follow its offsets and counts. Evaluation
  // stops at the first failure, so the message describes that one.
  if (!CheckHeader(&check, h) || !CheckLights(&check, h) || !CheckMaterials(&check, h) ||
      !CheckMeshes(&check, h) || !CheckCameras(&check, h))
    return 0;
  // Takes over the checked buffer without another copy. The target is filled only now, after every
  // check has passed.
  data->words.swap(words);
  data->size = uint32_t(size);
  // Points into the words buffer, so it is valid only as long as that buffer is neither released
  // nor replaced.
  data->header = (const SceneFileHeader*)data->words.data();
  return 1;
}

int SceneData_LoadFile(const char* path, SceneData* data, char* error, size_t errorSize) {
  if (error && errorSize > 0) error[0] = 0;
  if (!data) return 0;
  SceneData_Release(data);
  FILE* f = path ? Platform_fopen(path, "rb") : nullptr;
  if (!f) {
    if (error && errorSize > 0) snprintf(error, errorSize, "scene data: cannot open \"%s\"", path ? path : "");
    return 0;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Stops reading once the limit is passed; SceneData_Load then refuses the oversized buffer
    // with its own message.
    if (bytes.size() > 0x7FFFFFFFu) break;
  }
  // A read error and the end of the file both end the loop with a count of 0. The stream's error
  // flag tells them apart and has to be read before the file is closed.
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    if (error && errorSize > 0) snprintf(error, errorSize, "scene data: cannot read \"%s\"", path);
    return 0;
  }
  // An empty file arrives here with size 0 and is refused as too short for a header.
  return SceneData_Load(bytes.data(), bytes.size(), data, error, errorSize);
}

void SceneData_Release(SceneData* data) {
  if (!data) return;
  data->words.clear();
  // clear alone keeps the capacity, so this asks for the memory to be given back. Releasing twice
  // is harmless.
  data->words.shrink_to_fit();
  data->size = 0;
  data->header = nullptr;
}

static const uint8_t* Base(const SceneData* data) { return (const uint8_t*)data->words.data(); }

// This and the table accessors below go through the header pointer, which is null until a load
// succeeds and again after a release. They must not be called then, and the result may be read
// only up to the header's count for that table.
const LightDesc* SceneData_Lights(const SceneData* data) {
  return (const LightDesc*)(Base(data) + data->header->lights);
}
const LightTrackDesc* SceneData_LightTracks(const SceneData* data) {
  return (const LightTrackDesc*)(Base(data) + data->header->lightTracks);
}
const MaterialDesc* SceneData_Materials(const SceneData* data) {
  return (const MaterialDesc*)(Base(data) + data->header->materials);
}
const MeshDesc* SceneData_Meshes(const SceneData* data) {
  return (const MeshDesc*)(Base(data) + data->header->meshes);
}
const MeshTrackDesc* SceneData_MeshTracks(const SceneData* data) {
  return (const MeshTrackDesc*)(Base(data) + data->header->meshTracks);
}
const CameraDesc* SceneData_Cameras(const SceneData* data) {
  return (const CameraDesc*)(Base(data) + data->header->cameras);
}
const CameraTrackDesc* SceneData_CameraTracks(const SceneData* data) {
  return (const CameraTrackDesc*)(Base(data) + data->header->cameraTracks);
}

// Turns the file's 0 for an absent item into a null pointer. There is no bounds test here, so the
// reference must come from a record that the loader has checked.
const char* SceneData_String(const SceneData* data, SceneRef reference) {
  return reference ? (const char*)(Base(data) + reference) : nullptr;
}
const float* SceneData_Floats(const SceneData* data, SceneRef reference) {
  return reference ? (const float*)(Base(data) + reference) : nullptr;
}
// Index arrays start on a multiple of 4 like the others, which is more than 16-bit reads need.
// Their length is not returned; it is three times the mesh's triangle count.
const uint16_t* SceneData_Indices(const SceneData* data, SceneRef reference) {
  return reference ? (const uint16_t*)(Base(data) + reference) : nullptr;
}

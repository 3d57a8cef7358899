// Geometry: scene meshes, their vertex layout and their per-frame work.
#include "scene/geometry.h"

#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "demo/timer.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/cull.h"
#include "scene/lights.h"
#include "scene/materials.h"
#include "scene/scene_data.h"
#include "scene/vertexbuffer.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 73 $";
static const char kDate[] = "$Date: 25/10/01 11:48 $";
static const char kSpinPrefix[] = "ROT";
static const int kSpinAxisChar = 3;   // "ROTY_1.5_..." : axis letter
static const int kSpinSpeedChar = 5;  // and the speed's first character
static const float kDegreesToRadians = 0.01745328f;
static const int kScrollSlots = 11;   // slots that a material can scroll
static const DWORD kWhite = 0xFFFFFFFFu;
// Frame times kept for the scroll steps of meshes out of view; a mesh
// catches up at the latest when it has this many less one.
static const int kScrollLog = 256;
static_assert((kScrollLog & (kScrollLog - 1)) == 0, "the log is indexed by a mask");
static const int kScrollBlock = 8;  // vertices caught up side by side

static_assert(offsetof(Mesh, MeshSlotMap) == 64, "the per-frame fields fill a record's first line");
static_assert(offsetof(Mesh, box) + sizeof(BOUNDINGBOX) <= 256, "the cull test reads four lines");
static const int kRecordLines = 4;  // of a shown mesh's record, fetched ahead of its update
static const int kShownAhead = 8;   // meshes ahead of the update's
// The flags of a mesh in Geo.flags.
static const unsigned char kEnabled = 1;
static const unsigned char kCulled = 2;

// ================================================================ state

static struct {
  Mesh* meshes = nullptr;
  int count = 0;
  // The scroll steps of a mesh out of view wait until it is uploaded (or
  // looked at):
  // pendingScrolls[i] = how many of the last updates' steps mesh i still
  // owes; scrollLog = the frame time of each update, by update count.
  int* pendingScrolls = nullptr;
  // Per mesh, what the walks of every frame read of all meshes, packed so
  // that they touch a few hundred cache lines rather than every record:
  // visibility (also the track handler's target) and kEnabled | kCulled.
  float* visibility = nullptr;
  unsigned char* flags = nullptr;
  float scrollLog[kScrollLog] = {};
  unsigned updates = 0;
  char version[96] = "";
} Geo;

// ================================================================ helpers

static int IsMesh(int i) { return i >= 0 && i < Geo.count; }

static D3DVECTOR Vec(const float* p) { return D3DVECTOR{p[0], p[1], p[2]}; }

static D3DVECTOR Sub(const D3DVECTOR& a, const D3DVECTOR& b) {
  return D3DVECTOR{a.x - b.x, a.y - b.y, a.z - b.z};
}

static int StartsWith(const char* text, const char* prefix) {
  return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

// "ROT" + axis letter + "_" + speed in degrees per animation frame.
static void ParseSpin(Mesh* m) {
  D3DTMatrixIdentity(&m->spinMatrix);
  m->spinAxis = MESH_SPIN_NONE;
  if (!StartsWith(m->name, kSpinPrefix)) return;
  switch (m->name[kSpinAxisChar]) {
    case 'X': m->spinAxis = 0; break;
    case 'Y': m->spinAxis = 1; break;
    case 'Z': m->spinAxis = 2; break;
    default: m->spinAxis = MESH_SPIN_NONE; break;
  }
  if (strlen(m->name) > size_t(kSpinSpeedChar))
    m->spinSpeed = float(strtod(m->name + kSpinSpeedChar, nullptr));
  m->spinAngle = m->spinSpeed;
}

// Sets are numbered in slot order; at most MESH_MAX_SETS get a set.
static void BuildSlotMap(Mesh* m, const MeshDesc* d) {
  int sets = 0;
  for (int s = 0; s < MESH_SLOTS; s++) {
    m->MeshSlotMap[s] = -1;
    if (d->texCoords[s] && sets < MESH_MAX_SETS) m->MeshSlotMap[s] = sets++;
  }
  m->setCount = sets < MESH_MIN_SETS ? MESH_MIN_SETS : sets;
}

static int FillVertices(Mesh* m, const SceneData* scene, const MeshDesc* d) {
  int stride = Geometry_VertexStride(m->setCount);
  m->vertexData = static_cast<DWORD*>(calloc(size_t(m->vertexCount) * stride, sizeof(DWORD)));
  if (!m->vertexData) return 0;
  const float* sets[MESH_SLOTS];
  for (int s = 0; s < MESH_SLOTS; s++) sets[s] = SceneData_Floats(scene, d->texCoords[s]);
  for (int v = 0; v < m->vertexCount; v++) {
    DWORD* out = m->vertexData + size_t(v) * stride;
    memcpy(out, m->positions + 3 * v, 3 * sizeof(float));
    memcpy(out + 3, m->normals + 3 * v, 3 * sizeof(float));
    out[MESH_VERTEX_COLOUR] = kWhite;
    // Unused pairs stay (0, 0) from the zeroed allocation.
    for (int s = 0; s < MESH_SLOTS; s++)
      if (m->MeshSlotMap[s] >= 0)
        memcpy(out + MESH_VERTEX_SETS + 2 * m->MeshSlotMap[s], sets[s] + 2 * v, 2 * sizeof(float));
  }
  return 1;
}

// Part of v at right angles to the unit normal N, as a unit vector.
static D3DVECTOR AcrossNormal(D3DVECTOR v, const D3DVECTOR& N) {
  float d = D3DTVectorDot(&v, &N);
  v = {v.x - d * N.x, v.y - d * N.y, v.z - d * N.z};
  D3DTVectorNormalise(&v);
  return v;
}

// The bump map's axes on the triangle's surface: B where s grows (the
// map's right, the normal map's red), A where t falls (the map's top, its
// blue), so that every vertex lights the map from the same side whichever
// way its triangle runs. Bump coordinates without area give no frame.
static void TangentFrame(Mesh* m, const float* bump, int v, int triangle) {
  const WORD* tri = m->indices + 3 * triangle;
  float s[3], t[3];
  D3DVECTOR P[3];
  for (int c = 0; c < 3; c++) {
    s[c] = bump[2 * tri[c]], t[c] = bump[2 * tri[c] + 1];
    P[c] = Vec(m->positions + 3 * tri[c]);
  }
  D3DVECTOR e1 = Sub(P[1], P[0]), e2 = Sub(P[2], P[0]);
  float s1 = s[1] - s[0], t1 = t[1] - t[0], s2 = s[2] - s[0], t2 = t[2] - t[0];
  float area = s1 * t2 - s2 * t1;
  D3DVECTOR B = {0.0f, 0.0f, 0.0f}, A = B;
  if (area != 0.0f) {
    // e1 = s1 dP/ds + t1 dP/dt and e2 likewise, solved for both.
    B = {(e1.x * t2 - e2.x * t1) / area, (e1.y * t2 - e2.y * t1) / area, (e1.z * t2 - e2.z * t1) / area};
    A = {(e1.x * s2 - e2.x * s1) / area, (e1.y * s2 - e2.y * s1) / area, (e1.z * s2 - e2.z * s1) / area};
    D3DVECTOR N = Vec(m->normals + 3 * v);
    B = AcrossNormal(B, N);
    A = AcrossNormal(A, N);
  }
  m->binormals[v] = B;
  m->tangents[v] = A;
}

// Tangent frames from each vertex's first triangle (the last when unused).
static int BuildTangents(Mesh* m, const float* bump) {
  size_t n = size_t(m->vertexCount);
  m->tangents = static_cast<D3DVECTOR*>(calloc(n, sizeof(D3DVECTOR)));
  m->binormals = static_cast<D3DVECTOR*>(calloc(n, sizeof(D3DVECTOR)));
  int* first = static_cast<int*>(malloc(n * sizeof(int)));
  int ok = m->tangents && m->binormals && first && m->triangleCount > 0;
  if (ok) {
    for (size_t v = 0; v < n; v++) first[v] = -1;
    for (int k = 3 * m->triangleCount - 1; k >= 0; k--) first[m->indices[k]] = k / 3;
    for (int v = 0; v < m->vertexCount; v++)
      TangentFrame(m, bump, v, first[v] >= 0 ? first[v] : m->triangleCount - 1);
  }
  free(first);
  return ok;
}

static int BuildMesh(int i, const SceneData* scene, const MeshDesc* d, const MeshTrackDesc* t) {
  Mesh* m = &Geo.meshes[i];
  m->name = SceneData_String(scene, d->name);
  if (!m->name) m->name = "";
  m->vertexCount = d->vertexCount;
  m->triangleCount = d->triangleCount;
  m->material = d->material;
  m->pivot = Vec(d->pivot);
  m->shadow = d->shadow;
  Geo.visibility[i] = d->visibility;
  Geo.flags[i] = d->enabled == 1 ? kEnabled : 0;
  ParseSpin(m);
  BuildSlotMap(m, d);
  m->positions = SceneData_Floats(scene, d->positions);
  m->normals = SceneData_Floats(scene, d->normals);
  m->indices = SceneData_Indices(scene, d->indices);
  if (!Materials_IsValid(m->material)) m->material = 0;
  m->drawMaterial = m->material;
  Materials_AddToDrawList(i);
  D3DTBoundingBoxFromPoints(m->vertexCount, reinterpret_cast<const D3DVECTOR*>(m->positions),
                            &m->box);
  if (!FillVertices(m, scene, d)) return 0;
  if (t->visibility)
    Anim_AddScalarTrack(SceneData_Floats(scene, t->visibility), t->keyCount, Mesh_SetVisibility, i);
  if (m->MeshSlotMap[MESH_SLOT_BUMP] >= 0 && Materials_BumpEnabled())
    return BuildTangents(m, SceneData_Floats(scene, d->texCoords[MESH_SLOT_BUMP]));
  return 1;
}

// ---------------------------------------------------------------- per-frame steps

// Adds the steps to every vertex's pair, step by step in order: the sum
// rounds exactly as one addition per frame would. Blocks of vertices are
// caught up side by side so the additions do not wait on each other.
static void AddSteps(float* uv, int stride, int vertices, const float* du, const float* dv, int steps) {
  int n = 0;
  for (; n + kScrollBlock <= vertices; n += kScrollBlock) {
    if (n + 2 * kScrollBlock <= vertices)
      for (int b = kScrollBlock; b < 2 * kScrollBlock; b++) __builtin_prefetch(uv + b * stride, 1);
    float u[kScrollBlock], v[kScrollBlock];
    for (int b = 0; b < kScrollBlock; b++) u[b] = uv[b * stride], v[b] = uv[b * stride + 1];
    for (int j = 0; j < steps; j++)
      for (int b = 0; b < kScrollBlock; b++) u[b] += du[j], v[b] += dv[j];
    for (int b = 0; b < kScrollBlock; b++) uv[b * stride] = u[b], uv[b * stride + 1] = v[b];
    uv += kScrollBlock * stride;
  }
  for (; n < vertices; n++, uv += stride)
    for (int j = 0; j < steps; j++) uv[0] += du[j], uv[1] += dv[j];
}

// Applies mesh i's owed scroll steps, the last of them from the update
// numbered end - 1.
static void CatchUpScroll(int i, unsigned end) {
  int steps = Geo.pendingScrolls[i];
  if (steps == 0) return;
  Geo.pendingScrolls[i] = 0;
  Mesh* m = &Geo.meshes[i];
  int material = m->drawMaterial;
  int stride = Geometry_VertexStride(m->setCount);
  float du[kScrollLog], dv[kScrollLog];
  for (int k = 0; k < kScrollSlots; k++) {
    int set = m->MeshSlotMap[k];
    if (set < 0 || !Materials_IsLayerScrolling(material, k)) continue;
    float u = 0.0f, v = 0.0f;
    Materials_GetLayerScroll(material, k, &u, &v);
    for (int j = 0; j < steps; j++) {
      float dt = Geo.scrollLog[(end - unsigned(steps - j)) & (kScrollLog - 1)];
      du[j] = u * dt, dv[j] = v * dt;
    }
    float* uv = reinterpret_cast<float*>(m->vertexData + MESH_VERTEX_SETS + 2 * set);
    AddSteps(uv, stride, m->vertexCount, du, dv, steps);
  }
}



static void BuildSpinMatrix(Mesh* m) {
  float r = m->spinAngle * kDegreesToRadians;
  D3DTMatrixIdentity(&m->spinMatrix);
  D3DTMatrixTranslate(&m->spinMatrix, -m->pivot.x, -m->pivot.y, -m->pivot.z);
  D3DTMatrixRotate(&m->spinMatrix, m->spinAxis == 0 ? r : 0.0f, m->spinAxis == 1 ? r : 0.0f,
                   m->spinAxis == 2 ? r : 0.0f);
  D3DTMatrixTranslate(&m->spinMatrix, m->pivot.x, m->pivot.y, m->pivot.z);
}

static DWORD ColourByte(float x) { return DWORD(int((x + 1.0f) * 127.5f)) & 0xFFu; }

// The maths helpers' arithmetic, step for step, inline: the loops below run
// for every vertex of the meshes in view, and a call per vector costs more
// than the arithmetic.
static inline float Dot(float ax, float ay, float az, float bx, float by, float bz) {
  return ax * bx + ay * by + az * bz;
}

static inline void Normalise(float* x, float* y, float* z) {
  float l2 = *x * *x + *y * *y + *z * *z;
  if (l2 == 0.0f) return;
  float k = 1.0f / sqrtf(l2);
  *x *= k, *y *= k, *z *= k;
}

static void UpdateBumpColours(Mesh* m, const D3DVECTOR& S) {
  if (S.x == m->bumpLight.x && S.y == m->bumpLight.y && S.z == m->bumpLight.z) return;
  m->bumpLight = S;
  D3DVECTOR L = {-S.x, -S.y, -S.z};
  D3DTVectorNormalise(&L);
  int stride = Geometry_VertexStride(m->setCount);
  DWORD* colour = m->vertexData + MESH_VERTEX_COLOUR;
  const float* n = m->normals;
  const D3DVECTOR* b = m->binormals;
  const D3DVECTOR* t = m->tangents;
  for (int v = 0; v < m->vertexCount; v++, colour += stride, n += 3, b++, t++) {
    float x = Dot(L.x, L.y, L.z, b->x, b->y, b->z);
    float y = Dot(L.x, L.y, L.z, n[0], n[1], n[2]);
    float z = Dot(L.x, L.y, L.z, t->x, t->y, t->z);
    *colour = (ColourByte(x) << 16) | (ColourByte(y) << 8) | ColourByte(z);
  }
}

// Sphere-map coordinates of the eye's reflection about one normal.
static inline void SphereCoordinates(float nx, float ny, float nz, const float* p, const D3DVECTOR& eye, float* uv) {
  float ex = eye.x - p[0], ey = eye.y - p[1], ez = eye.z - p[2];
  Normalise(&ex, &ey, &ez);
  float k = 2.0f * Dot(ex, ey, ez, nx, ny, nz);
  float rx = ex - k * nx, ry = ey - k * ny, rz = ez - k * nz;
  Normalise(&rx, &ry, &rz);
  uv[0] = (rx + 1.0f) * 0.5f;
  uv[1] = (1.0f - ry) * 0.5f;
}

#if defined(__SSE2__)
// Four vertices side by side, each lane the same operations in the same
// order as SphereCoordinates (square roots and quotients round exactly as
// one at a time), so the coordinates are the same to the bit.
struct Lanes {
  __m128 x, y, z;
};

static inline __m128 Dot4(const Lanes& a, const Lanes& b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}

static inline void Normalise4(Lanes* v) {
  __m128 l2 = Dot4(*v, *v);
  __m128 k = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l2));
  __m128 keep = _mm_cmpeq_ps(l2, _mm_setzero_ps());  // a zero vector stays as it is
  v->x = _mm_or_ps(_mm_and_ps(keep, v->x), _mm_andnot_ps(keep, _mm_mul_ps(v->x, k)));
  v->y = _mm_or_ps(_mm_and_ps(keep, v->y), _mm_andnot_ps(keep, _mm_mul_ps(v->y, k)));
  v->z = _mm_or_ps(_mm_and_ps(keep, v->z), _mm_andnot_ps(keep, _mm_mul_ps(v->z, k)));
}

static inline Lanes Load4(const float* a) {  // four xyz triples
  return {_mm_setr_ps(a[0], a[3], a[6], a[9]), _mm_setr_ps(a[1], a[4], a[7], a[10]),
          _mm_setr_ps(a[2], a[5], a[8], a[11])};
}

static void SphereCoordinates4(const Lanes& n, const float* p, const D3DVECTOR& eye, float* uv, int stride) {
  Lanes pos = Load4(p);
  Lanes e = {_mm_sub_ps(_mm_set1_ps(eye.x), pos.x), _mm_sub_ps(_mm_set1_ps(eye.y), pos.y),
             _mm_sub_ps(_mm_set1_ps(eye.z), pos.z)};
  Normalise4(&e);
  __m128 k = _mm_mul_ps(_mm_set1_ps(2.0f), Dot4(e, n));
  Lanes r = {_mm_sub_ps(e.x, _mm_mul_ps(k, n.x)), _mm_sub_ps(e.y, _mm_mul_ps(k, n.y)),
             _mm_sub_ps(e.z, _mm_mul_ps(k, n.z))};
  Normalise4(&r);
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
  alignas(16) float u[4], v[4];
  _mm_store_ps(u, _mm_mul_ps(_mm_add_ps(r.x, one), half));
  _mm_store_ps(v, _mm_mul_ps(_mm_sub_ps(one, r.y), half));
  for (int i = 0; i < 4; i++, uv += stride) uv[0] = u[i], uv[1] = v[i];
}

// The normals turned with the mesh, as TurnNormal does one at a time.
static inline Lanes Turn4(const Lanes& n, const D3DMATRIX& r) {
  auto row = [&](float a, float b, float c) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(n.x, _mm_set1_ps(a)), _mm_mul_ps(n.y, _mm_set1_ps(b))),
                      _mm_mul_ps(n.z, _mm_set1_ps(c)));
  };
  return {row(r._11, r._21, r._31), row(r._12, r._22, r._32), row(r._13, r._23, r._33)};
}
#endif

static inline void TurnNormal(const D3DMATRIX& r, float* nx, float* ny, float* nz) {
  float tx = *nx * r._11 + *ny * r._21 + *nz * r._31;
  float ty = *nx * r._12 + *ny * r._22 + *nz * r._32;
  float tz = *nx * r._13 + *ny * r._23 + *nz * r._33;
  *nx = tx, *ny = ty, *nz = tz;
}

// Sphere-map coordinates of the eye's reflection about each normal (turned
// with the mesh when it spins), four vertices at a time where it can.
static void UpdateEnvironment(Mesh* m, const D3DVECTOR& eye) {
  int stride = Geometry_VertexStride(m->setCount);
  const D3DMATRIX& r = m->spinMatrix;
  const int turn = m->spinAngle != 0.0f;
  float* uv = reinterpret_cast<float*>(m->vertexData + MESH_VERTEX_SETS +
                                       2 * m->MeshSlotMap[MESH_SLOT_ENVIRONMENT]);
  const float* p = m->positions;
  const float* n = m->normals;
  int v = 0;
#if defined(__SSE2__)
  for (; v + 4 <= m->vertexCount; v += 4, uv += 4 * stride, p += 12, n += 12) {
    Lanes normals = Load4(n);
    SphereCoordinates4(turn ? Turn4(normals, r) : normals, p, eye, uv, stride);
  }
#endif
  for (; v < m->vertexCount; v++, uv += stride, p += 3, n += 3) {
    float nx = n[0], ny = n[1], nz = n[2];
    if (turn) TurnNormal(r, &nx, &ny, &nz);
    SphereCoordinates(nx, ny, nz, p, eye, uv);
  }
}

static D3DVECTOR DirectionalLightSum(void) {
  D3DVECTOR S = {0.0f, 0.0f, 0.0f}, d;
  for (int i = 0; i < Lights_Count(); i++)
    if (Lights_IsDirectional(i) && Lights_GetDirection(i, &d)) S.x += d.x, S.y += d.y, S.z += d.z;
  return S;
}

// This update's scroll step is owed: a mesh in view pays at once, one out
// of view when it is uploaded or its record is asked for, or when its owed
// steps fill the log.
static void UpdateMesh(int i, float dt, float framesPerSecond, const D3DVECTOR& S,
                       const D3DVECTOR& eye) {
  Mesh* m = &Geo.meshes[i];
  const int culled = !Camera_IsBoxVisible(nullptr, nullptr, &m->box, 0, 0);
  Mesh_SetCulled(i, culled);
  if (Materials_HasScrolling(m->drawMaterial) && (++Geo.pendingScrolls[i] == kScrollLog - 1 || !culled))
    CatchUpScroll(i, Geo.updates);
  if (m->spinAxis != MESH_SPIN_NONE) {
    m->spinAngle += framesPerSecond * dt * m->spinSpeed;
    if (!culled) BuildSpinMatrix(m);
  }
  if (culled) return;
  if (m->MeshSlotMap[MESH_SLOT_BUMP] >= 0 && m->tangents) UpdateBumpColours(m, S);
  if (m->MeshSlotMap[MESH_SLOT_ENVIRONMENT] >= 0) UpdateEnvironment(m, eye);
}

// ================================================================ public functions

int Geometry_Create(int count) {
  Geometry_ReleaseMeshData();
  Geometry_Release();
  if (count < 0) return 0;
  // Records start on a cache line (see the field order).
  const size_t bytes = (size_t(count) + 1) * sizeof(Mesh);
  Geo.meshes = static_cast<Mesh*>(aligned_alloc(alignof(Mesh), bytes));
  if (Geo.meshes) memset(static_cast<void*>(Geo.meshes), 0, bytes);
  Geo.pendingScrolls = static_cast<int*>(calloc(size_t(count) + 1, sizeof(int)));
  Geo.visibility = static_cast<float*>(calloc(size_t(count) + 1, sizeof(float)));
  Geo.flags = static_cast<unsigned char*>(calloc(size_t(count) + 1, 1));
  if (!Geo.meshes || !Geo.pendingScrolls || !Geo.visibility || !Geo.flags) {
    Geometry_Release();
    return 0;
  }
  Geo.count = count;
  return 1;
}

int Geometry_Setup(LPDIRECT3D7 d3d, const SceneData* scene, const MeshDesc* descriptions,
                   const MeshTrackDesc* tracks) {
  (void)d3d;
  if (!scene || (Geo.count > 0 && (!descriptions || !tracks))) return 0;
  for (int i = 0; i < Geo.count; i++)
    if (!BuildMesh(i, scene, &descriptions[i], &tracks[i])) return 0;
  return 1;
}

void Geometry_PrepareBuffers(void) {
  for (int i = 0; i < Geo.count; i++)
    if (Mesh_IsEnabled(i)) Geo.meshes[i].isStatic = 0;
}

void Geometry_Update(void) {
  float dt = float(FrameTimer_FrameTime());
  float framesPerSecond = float(Anim_GetFramesPerSecond());
  D3DVECTOR S = DirectionalLightSum(), eye;
  Camera_GetPosition(&eye.x, &eye.y, &eye.z);
  const unsigned update = Geo.updates++;
  Geo.scrollLog[update & (kScrollLog - 1)] = dt;
  for (int i = 0; i < Geo.count; i++) {
    // The record is read only for the meshes shown, and fetched ahead: its
    // first line and the box.
    const int ahead = i + kShownAhead;
    if (ahead < Geo.count && (Geo.flags[ahead] & kEnabled) && Geo.visibility[ahead] == 1.0f) {
      const char* record = reinterpret_cast<const char*>(&Geo.meshes[ahead]);
      for (int line = 0; line < kRecordLines; line++) __builtin_prefetch(record + 64 * line);
    }
    if ((Geo.flags[i] & kEnabled) && Geo.visibility[i] == 1.0f && Geo.meshes[i].vertexData)
      UpdateMesh(i, dt, framesPerSecond, S, eye);
    else
      CatchUpScroll(i, update);  // this update owes it nothing
  }
}

int Geometry_UploadVertices(int mesh) {
  if (!IsMesh(mesh)) return 0;
  CatchUpScroll(mesh, Geo.updates);
  Mesh* m = &Geo.meshes[mesh];
  if (m->isStatic) return m->vertexBuffer != nullptr;
  return VertexBuffer_Append(m->vertexData, m->vertexCount, m->setCount, &m->vertexBuffer,
                             &m->startVertex) > 0;
}

void Geometry_DrawMesh(LPDIRECT3DDEVICE7 device, int mesh) {
  if (!device || !IsMesh(mesh) || !Geo.meshes[mesh].vertexBuffer) return;
  Mesh* m = &Geo.meshes[mesh];
  int spins = m->spinAngle != 0.0f;
  if (spins) device->SetTransform(D3DTRANSFORMSTATE_WORLD, &m->spinMatrix);
  device->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, m->vertexBuffer, DWORD(m->startVertex),
                                 DWORD(m->vertexCount), const_cast<WORD*>(m->indices),
                                 DWORD(m->triangleCount) * 3, 0);
  if (spins) {
    D3DMATRIX identity;
    D3DTMatrixIdentity(&identity);
    device->SetTransform(D3DTRANSFORMSTATE_WORLD, &identity);
  }
}

int Geometry_VertexStride(int setCount) {
  if (setCount < MESH_MIN_SETS) setCount = MESH_MIN_SETS;
  if (setCount > MESH_MAX_SETS) setCount = MESH_MAX_SETS;
  return MESH_VERTEX_SETS + 2 * setCount;
}

void Geometry_ReleaseMeshData(void) {
  for (int i = 0; i < Geo.count; i++) {
    Mesh* m = &Geo.meshes[i];
    free(m->vertexData);
    free(m->tangents);
    free(m->binormals);
    m->vertexData = nullptr;
    m->tangents = nullptr;
    m->binormals = nullptr;
    Geo.pendingScrolls[i] = 0;
  }
}

void Geometry_Release(void) {
  free(Geo.meshes);
  free(Geo.pendingScrolls);
  free(Geo.visibility);
  free(Geo.flags);
  Geo.meshes = nullptr;
  Geo.pendingScrolls = nullptr;
  Geo.visibility = nullptr;
  Geo.flags = nullptr;
  Geo.count = 0;
}

// ---------------------------------------------------------------- queries and changes

Mesh* Mesh_GetRecord(int mesh) {
  if (!IsMesh(mesh)) return nullptr;
  CatchUpScroll(mesh, Geo.updates);
  return &Geo.meshes[mesh];
}
int Mesh_Count(void) { return Geo.count; }
int Mesh_GetMaterial(int mesh) { return IsMesh(mesh) ? Geo.meshes[mesh].drawMaterial : 0; }
const char* Mesh_GetName(int mesh) { return IsMesh(mesh) ? Geo.meshes[mesh].name : nullptr; }
const D3DVECTOR* Mesh_GetPosition(int mesh) {
  return IsMesh(mesh) ? &Geo.meshes[mesh].pivot : nullptr;
}
const BOUNDINGBOX* Mesh_GetBox(int mesh) { return IsMesh(mesh) ? &Geo.meshes[mesh].box : nullptr; }

float Mesh_GetTop(const Mesh* mesh) {
  if (!mesh) return 0.0f;
  float top = mesh->box.corner[0].y;
  for (const D3DVECTOR& c : mesh->box.corner) top = c.y > top ? c.y : top;
  return top;
}

int Mesh_GetMaxShadowVertexCount(void) {
  int most = 0;
  for (int i = 0; i < Geo.count; i++)
    if (Geo.meshes[i].shadow == 1 && Geo.meshes[i].vertexCount > most)
      most = Geo.meshes[i].vertexCount;
  return most;
}

void Mesh_Prefetch(int mesh) {
  if (Mesh_IsEnabled(mesh) && !Mesh_IsSkipped(mesh)) __builtin_prefetch(&Geo.meshes[mesh]);
}

int Mesh_IsEnabled(int mesh) { return IsMesh(mesh) && (Geo.flags[mesh] & kEnabled); }

int Mesh_IsSkipped(int mesh) {
  return !IsMesh(mesh) || Geo.visibility[mesh] != 1.0f || (Geo.flags[mesh] & kCulled);
}

int Mesh_IsCulled(int mesh) { return IsMesh(mesh) && (Geo.flags[mesh] & kCulled); }

static void SetFlag(int mesh, unsigned char flag, int on) {
  if (!IsMesh(mesh)) return;
  Geo.flags[mesh] = (unsigned char)(on ? Geo.flags[mesh] | flag : Geo.flags[mesh] & ~flag);
}

void Mesh_SetCulled(int mesh, int flag) { SetFlag(mesh, kCulled, flag); }

float Mesh_GetVisibility(int mesh) { return IsMesh(mesh) ? Geo.visibility[mesh] : 0.0f; }

void Mesh_SetVisibility(int mesh, float value) {
  if (IsMesh(mesh)) Geo.visibility[mesh] = value;
}

void Mesh_SetDrawnByScene(int mesh, int flag) { SetFlag(mesh, kEnabled, flag); }

void Mesh_ForEachWithPrefix(const char* prefix, MeshFunction function) {
  if (!prefix || !function) return;
  for (int i = 0; i < Geo.count; i++)
    if (StartsWith(Geo.meshes[i].name, prefix)) function(i);
}

int Mesh_GetSlotSet(int mesh, int slot) {
  if (!IsMesh(mesh) || slot < 0 || slot >= MESH_SLOTS) return -1;
  return Geo.meshes[mesh].MeshSlotMap[slot];
}

// ---------------------------------------------------------------- vector helpers

float Geometry_YawAngle(float x1, float y1, float z1, float x2, float y2, float z2) {
  (void)y1, (void)y2;
  D3DVECTOR d = {x1 - x2, 0.0f, z1 - z2};
  D3DTVectorNormalise(&d);
  float z = d.z < -1.0f ? -1.0f : (d.z > 1.0f ? 1.0f : d.z);
  float a = acosf(z);
  return d.x < 0.0f ? -a : a;
}

void Geometry_RotateY(D3DVECTOR* out, float x, float y, float z, float angle) {
  if (!out) return;
  float c = cosf(angle), s = sinf(angle);
  *out = {x * c + z * s, y, -x * s + z * c};
}

void Geometry_AddVectors(D3DVECTOR* out, const D3DVECTOR* a, const D3DVECTOR* b) {
  if (out && a && b) *out = {a->x + b->x, a->y + b->y, a->z + b->z};
}

const char* Geometry_ModuleVersion(void) {
  D3DTModuleVersion(Geo.version, sizeof(Geo.version), "Geometry Module Version, %s, %s", kRevision,
                    kDate);
  return Geo.version;
}

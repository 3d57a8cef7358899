// Texture coordinates of every mesh, and the light maps baked from the
// scene's static lights with shadows cast by a coarse set of boxes.
#include <algorithm>
#include <cmath>

#include "content/scene_author.h"

namespace content {

namespace {

// Gives the meshes a consistent winding and a set of texture coordinates per texture slot, then
// computes light maps texel by texel and converts the finished scene to its final unit. The light
// map functions and TexelSurface are inverses: the former send a surface point into the map, the
// latter finds the point that a texel stands for, so their constants must change together.
// Scene_Build fixes the order of author, finish, bake, scale. Baking works in the author's
// lengths, so scaling comes last.
const float kPi = 3.14159265f;

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// --------------------------------------------------------------------------
// Texture coordinates

void PlanarLightMap(const BakeGroup& g, const Vec3& p, float& s, float& t) {
  // Coordinates stay half a texel inside the border: at size 128 they run from 0.0039 to 0.9961.
  // Dividing by the squared axis length makes the far end of an axis come out as 1.
  float half = 0.5f / g.size;
  s = std::min(1 - half, std::max(half, Dot(p - g.origin, g.axisU) / Dot(g.axisU, g.axisU)));
  t = std::min(1 - half, std::max(half, Dot(p - g.origin, g.axisV) / Dot(g.axisV, g.axisV)));
}

void CylinderLightMap(const SceneModel& sc, const BakeGroup& g, const MeshData& m, int v,
                      float& s, float& t) {
  const CylinderCell& c = sc.cells[std::max(0, m.cell)];
  // The map is a square grid of cells, one cylinder to a cell, filled row by row. With g.cells at
  // 4, cell 6 lands in column 2, row 1; a negative cell falls back to cell 0.
  int cx = std::max(0, m.cell) % g.cells, cy = std::max(0, m.cell) / g.cells;
  float around = m.around[v] >= 0 ? m.around[v] : 0.5f;
  float up = Clamp01((m.positions[v].y - c.centre.y) / c.height);
  // The 4% margin keeps neighbouring cells from bleeding into each other. Column 2 of 4 with
  // around 0.5 gives (2 + 0.04 + 0.46) / 4 = 0.625.
  s = (cx + 0.04f + 0.92f * around) / g.cells;
  t = (cy + 0.04f + 0.92f * up) / g.cells;
}

// World-space tiling for the moving layers, picked by the surface's facing.
void TiledLayer(const Vec3& p, const Vec3& n, float tile, float& s, float& t) {
  if (std::fabs(n.y) > 0.7f) {
    s = p.x / tile;
    t = p.z / tile;
  } else {
    s = (p.x + p.z) * 0.7071f / tile;
    t = -p.y / tile;
  }
}

// The geometry builders store lengths in baseUv, so a scale of 1 / tile turns 120 units at tile 40
// into 3 repeats.
std::vector<float> Scaled(const MeshData& m, float scale) {
  std::vector<float> out(m.baseUv.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = m.baseUv[i] * scale;
  return out;
}

void SkySets(MeshData& m) {
  size_t n = m.positions.size();
  std::vector<float> band(n * 2), cloud(n * 2), high(n * 2);
  for (size_t v = 0; v < n; ++v) {
    Vec3 d = Normalize(m.positions[v] - Vec3(0, -150, 600));
    float a = std::atan2(d.z, d.x) / (2 * kPi);
    // atan2 jumps by a whole turn behind the centre, while the lathe's own fraction runs on
    // steadily. floor(a) is -1 or 0 and picks the matching turn.
    if (m.around[v] >= 0) a = m.around[v] + std::floor(a);  // no wrap inside a quarter
    band[v * 2] = a * 4;
    // The inner clamp keeps rounding from pushing asin out of its domain. At the horizon the
    // result is 0.92; it reaches 0 at about 0.42 radians of elevation and stays there up to the
    // zenith.
    band[v * 2 + 1] = 1 - Clamp01(std::asin(std::max(-1.0f, std::min(1.0f, d.y))) * 2.2f + 0.08f);
    // Layer scales chosen so that the scripted scroll rates move the clouds
    // at a few degrees a second across the dome.
    cloud[v * 2] = m.positions[v].x / 1300;
    cloud[v * 2 + 1] = m.positions[v].z / 1300;
    high[v * 2] = m.positions[v].x / 1800 + 0.3f;
    high[v * 2 + 1] = m.positions[v].z / 1800;
  }
  m.sets[kDiffuse] = band;
  m.sets[kSpecular] = band;
  m.sets[kAmbient] = cloud;
  m.sets[kShininess] = high;
  m.sets[kLightMap] = high;
  for (float& f : m.sets[kLightMap]) f *= 1.3f;
}

void MeshSets(const SceneModel& sc, MeshData& m) {
  if (m.material < 0) return;
  const MaterialData& mat = sc.materials[m.material];
  if (mat.name == "Cloudmap") return SkySets(m);
  std::vector<float> diffuse = Scaled(m, 1.0f / mat.tile);
  for (int slot : {kDiffuse, kSpecular, kShininess, kBump, kEnvironment, kRefraction})
    if (!mat.textures[slot].empty()) m.sets[slot] = diffuse;
  // Half the rate of the diffuse set, so one repeat covers twice the length.
  if (!mat.textures[kAmbient].empty()) m.sets[kAmbient] = Scaled(m, 0.5f / mat.tile);
  if (!mat.textures[kDetail].empty()) m.sets[kDetail] = Scaled(m, 1.0f / mat.detailTile);
  if (mat.textures[kLightMap].empty()) return;
  std::vector<float> lm(m.positions.size() * 2);
  for (size_t v = 0; v < m.positions.size(); ++v) {
    float s = 0, t = 0;
    // A material with a bake group gets coordinates into its baked map; otherwise the light map
    // slot carries a tiled layer.
    if (mat.bake >= 0) {
      const BakeGroup& g = sc.bakeGroups[mat.bake];
      if (g.kind == BakeKind::Cylinder)
        CylinderLightMap(sc, g, m, int(v), s, t);
      else
        PlanarLightMap(g, m.positions[v], s, t);
    } else {
      TiledLayer(m.positions[v], m.normals[v], mat.layerTile, s, t);
    }
    lm[v * 2] = s;
    lm[v * 2 + 1] = t;
  }
  m.sets[kLightMap] = lm;
}

// Front faces wind one way with respect to their normals; drop slivers.
void FixWinding(MeshData& m) {
  std::vector<uint16_t> out;
  for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
    uint16_t a = m.indices[k], b = m.indices[k + 1], c = m.indices[k + 2];
    Vec3 face = Cross(m.positions[b] - m.positions[a], m.positions[c] - m.positions[a]);
    if (Length(face) < 1e-6f) continue;
    Vec3 n = m.normals[a] + m.normals[b] + m.normals[c];
    if (Dot(face, n) < 0) std::swap(b, c);
    out.push_back(a);
    out.push_back(b);
    out.push_back(c);
  }
  m.indices.swap(out);
}

// --------------------------------------------------------------------------
// Baking

bool RayHitsBox(const Vec3& o, const Vec3& d, float maxT, const Box3& b) {
  // Slab test: the ray's interval [t0, t1] is cut down axis by axis, and an empty interval is a
  // miss. An origin inside the box counts as a hit, because t0 starts at 0.
  float t0 = 0, t1 = maxT;
  const float* po = &o.x;
  const float* pd = &d.x;
  const float* lo = &b.lo.x;
  const float* hi = &b.hi.x;
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to this pair of planes would divide by zero; it can hit only if it already
    // starts between them.
    if (std::fabs(pd[a]) < 1e-9f) {
      if (po[a] < lo[a] || po[a] > hi[a]) return false;
      continue;
    }
    float inv = 1.0f / pd[a];
    float ta = (lo[a] - po[a]) * inv, tb = (hi[a] - po[a]) * inv;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

bool Shadowed(const SceneModel& sc, const Vec3& p, const Vec3& dir, float dist) {
  for (const Box3& b : sc.occluders)
    if (RayHitsBox(p, dir, dist, b)) return true;
  return false;
}

Vec3 LightAt(const SceneModel& sc, const BakeGroup& g, const Vec3& p0, const Vec3& n) {
  // Starting a little off the surface keeps a wall from being shadowed by its own box.
  Vec3 p = p0 + n * 0.6f;
  Vec3 sum = g.outdoor ? Vec3(0.30f, 0.30f, 0.34f) : Vec3(0.12f, 0.11f, 0.11f);
  for (const LightData& l : sc.lights) {
    if (!l.baked) continue;
    Vec3 d = l.position - p;
    float dist = Length(d);
    if (l.range > 0 && dist > l.range) continue;
    d = d * (1.0f / std::max(dist, 1e-3f));
    float lambert = Dot(n, d);
    if (lambert <= 0) continue;
    float att = 1.0f / (l.attenuation[0] + l.attenuation[1] * dist + l.attenuation[2] * dist * dist);
    // Close to a fire the formula exceeds 1: with 0.5, 0.008 and 0.00012 at 20 units it gives
    // 1.41, held to 1 here.
    att = std::min(1.0f, att);
    // Tested last because it may walk the whole occluder list.
    if (Shadowed(sc, p, d, dist)) continue;
    // Fires dominate; the fills only lift the dark corners.
    float weight = l.name.compare(0, 3, "AA_") == 0 ? 0.6f : 0.22f;
    sum = sum + l.colour * (weight * lambert * att);
  }
  if (g.outdoor) {
    // Points towards the position of Omni01, which is not marked as baked, so the sun is not added
    // twice.
    Vec3 sunDir = Normalize(Vec3(-800, 900, -1500));
    float lambert = Dot(n, sunDir);
    if (lambert > 0 && !Shadowed(sc, p, sunDir, 4000.0f))
      sum = sum + Vec3(0.75f, 0.68f, 0.55f) * lambert;
  }
  // Exposure: bright where several lights meet, never clipped flat.
  return Vec3(1 - std::exp(-1.5f * sum.x), 1 - std::exp(-1.5f * sum.y), 1 - std::exp(-1.5f * sum.z));
}

void TexelSurface(const SceneModel& sc, const BakeGroup& g, int x, int y, Vec3& p, Vec3& n,
                  bool& used) {
  float s = (x + 0.5f) / g.size, t = (y + 0.5f) / g.size;
  used = true;
  if (g.kind == BakeKind::Planar) {
    p = g.origin + g.axisU * s + g.axisV * t;
    n = g.normal;
    return;
  }
  int cx = int(s * g.cells), cy = int(t * g.cells);
  int cell = cy * g.cells + cx;
  // The grid may have more cells than there are cylinders; Bake fills the spare ones with grey.
  if (cell >= int(sc.cells.size())) {
    used = false;
    return;
  }
  const CylinderCell& c = sc.cells[cell];
  // Texels in the margin clamp to 0 or 1 and so repeat the edge of the surface. At size 256 with 4
  // cells, x = 100 gives s * 4 = 1.570, column 1 and fs = 0.576.
  float fs = Clamp01((s * g.cells - cx - 0.04f) / 0.92f), ft = Clamp01((t * g.cells - cy - 0.04f) / 0.92f);
  float a = fs * 2 * kPi;
  n = Vec3(std::cos(a), 0, std::sin(a));
  p = c.centre + n * c.radius + Vec3(0, ft * c.height, 0);
}

Image Bake(const SceneModel& sc, const BakeGroup& g) {
  // Light is gathered in floats first, so that the blur reads unblurred neighbours rather than
  // pixels already written.
  std::vector<Vec3> light(size_t(g.size) * g.size);
  for (int y = 0; y < g.size; ++y)
    for (int x = 0; x < g.size; ++x) {
      Vec3 p, n;
      bool used;
      TexelSurface(sc, g, x, y, p, n, used);
      light[size_t(y) * g.size + x] = used ? LightAt(sc, g, p, n) : Vec3(0.5f, 0.5f, 0.5f);
    }
  // A light 3x3 blur softens the hard shadow edges of the coarse boxes.
  Image img(g.size, g.size);
  for (int y = 0; y < g.size; ++y)
    for (int x = 0; x < g.size; ++x) {
      Vec3 acc;
      float w = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          int xx = std::min(g.size - 1, std::max(0, x + dx)), yy = std::min(g.size - 1, std::max(0, y + dy));
          // Weights 4, 2 and 1 sum to 16, also at the borders, where clamped indices repeat the
          // edge texel.
          float k = (dx == 0 && dy == 0) ? 4.0f : (dx == 0 || dy == 0) ? 2.0f : 1.0f;
          acc = acc + light[size_t(yy) * g.size + xx] * k;
          w += k;
        }
      acc = acc * (1.0f / w);
      uint8_t* px = img.at(x, y);
      px[0] = uint8_t(Clamp01(acc.x) * 255 + 0.5f);
      px[1] = uint8_t(Clamp01(acc.y) * 255 + 0.5f);
      px[2] = uint8_t(Clamp01(acc.z) * 255 + 0.5f);
      px[3] = 255;
    }
  return img;
}

}  // namespace

// Materials, bake groups and cells must be in place, since MeshSets looks them up by index.
void Scene_FinishMeshes(SceneModel& scene) {
  for (MeshData& m : scene.meshes) {
    FixWinding(m);
    MeshSets(scene, m);
  }
}

void Scene_BakeLightMaps(SceneModel& scene) {
  scene.lightMaps.clear();
  for (const BakeGroup& g : scene.bakeGroups) scene.lightMaps.push_back({g.texture, Bake(scene, g)});
}

// Multiplies lengths by k, which must not be zero, and leaves directions, normals and texture
// coordinates alone. A second call would scale again.
void Scene_ScaleLengths(SceneModel& s, float k) {
  for (MeshData& m : s.meshes) {
    for (Vec3& p : m.positions) p = p * k;
    m.pivot = m.pivot * k;
  }
  // Attenuation 1 / (a0 + a1 d + a2 d^2) keeps its value at the scaled distance.
  for (LightData& l : s.lights) {
    l.position = l.position * k;
    for (float& v : l.positionTrack) v *= k;
    // A range of zero or less means no limit and has to keep its sign and meaning.
    if (l.range > 0) l.range *= k;
    // With k = 0.1, a1 goes from 0.008 to 0.08 while 50 units become 5, so the term stays 0.4.
    l.attenuation[1] /= k;
    l.attenuation[2] /= k * k;
  }
  for (float& v : s.camera.position) v *= k;
  for (ObjectInfo& o : s.objects) o.viewRange *= k;
  for (Box3& b : s.occluders) b = Box3{b.lo * k, b.hi * k};
  for (CylinderCell& c : s.cells) {
    c.centre = c.centre * k;
    c.radius *= k;
    c.height *= k;
  }
  for (BakeGroup& g : s.bakeGroups) {
    g.origin = g.origin * k;
    g.axisU = g.axisU * k;
    g.axisV = g.axisV * k;
  }
}

void Scene_Build(SceneModel& scene) {
  Scene_Author(scene);
  Scene_FinishMeshes(scene);
  Scene_BakeLightMaps(scene);
  Scene_ScaleLengths(scene, kMetresPerAuthorUnit);
}

}  // namespace content

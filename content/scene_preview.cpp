// A software preview of the flight: a few frames rasterised on the CPU from
// the written textures (diffuse times light map), as a review aid. It draws
// what the visibility tracks leave shown, so hidden-but-needed objects
// show up as holes.
#include <algorithm>
#include <cmath>
#include <map>

#include "content/scene_author.h"

namespace content {

namespace {

struct Texture {
  Image img;
  bool ok = false;
};

// Every texture is read from disk at most once per preview. A failed read is cached too, with ok
// left false, so a missing file is not tried again for the next mesh.
class Textures {
 public:
  explicit Textures(const std::string& dir) : dir_(dir) {}
  const Texture& Get(const std::string& name) {
    auto it = cache_.find(name);
    if (it != cache_.end()) return it->second;
    // DrawMesh holds one returned reference while it asks for a second texture. That works because
    // std::map keeps references to its entries valid when others are inserted.
    Texture& t = cache_[name];
    // The extension in the material is dropped and the compressed file is tried first:
    // "pool512.bmp" becomes dxt/pool512.dds, then bmp/pool512.bmp.
    std::string stem = name.substr(0, name.rfind('.'));
    t.ok = ReadDdsDxt1(dir_ + "/dxt/" + stem + ".dds", t.img) ||
           ReadBmp24(dir_ + "/bmp/" + stem + ".bmp", t.img);
    return t;
  }

 private:
  std::string dir_;
  std::map<std::string, Texture> cache_;
};

// Nearest-texel lookup that repeats the picture in both directions. A texture that could not be
// read gives flat light grey, so its mesh still shows up.
Vec3 Sample(const Texture& t, float u, float v) {
  if (!t.ok) return Vec3(0.7f, 0.7f, 0.7f);
  int w = t.img.width, h = t.img.height;
  int x = int(std::floor(u * w)) % w, y = int(std::floor(v * h)) % h;
  // The remainder of a negative number is negative in C++. With a width of 256, u = -0.25 gives
  // -64, which becomes column 192.
  if (x < 0) x += w;
  if (y < 0) y += h;
  const uint8_t* p = t.img.at(x, y);
  return Vec3(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
}

struct ClipVertex {
  Vec3 view;                 // view space
  float u0, v0, u1, v1;      // diffuse and light-map coordinates
  Vec3 shade;
};

struct Target {
  Image img;
  // Holds 1/z rather than z, so larger is nearer and the starting value 0 means infinitely far.
  std::vector<float> depth;
  float focal;
  float nearZ;
};

// Projects and fills one triangle. Every z must be positive, which Triangle ensures by clipping
// first, provided the near distance is above zero.
void Raster(Target& t, const ClipVertex* v, const Texture& diffuse, const Texture* light) {
  int W = t.img.width, H = t.img.height;
  float sx[3], sy[3], iz[3];
  for (int k = 0; k < 3; ++k) {
    iz[k] = 1.0f / v[k].view.z;
    sx[k] = W * 0.5f + v[k].view.x * t.focal * iz[k];
    sy[k] = H * 0.5f - v[k].view.y * t.focal * iz[k];
  }
  float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
  // Edge-on or collapsed triangles are dropped here, because the weights below divide by this
  // area.
  if (std::fabs(area) < 1e-6f) return;
  int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
  int x1 = std::min(W - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
  int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
  int y1 = std::min(H - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      float px = x + 0.5f, py = y + 0.5f;
      // Dividing by the signed area makes the weights positive inside the triangle for either
      // winding, so both sides of a surface are drawn.
      float w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
      float w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
      float w2 = 1 - w0 - w1;
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      float z = w0 * iz[0] + w1 * iz[1] + w2 * iz[2];
      float& d = t.depth[size_t(y) * W + x];
      // On equal depth the triangle drawn first keeps the pixel.
      if (z <= d) continue;
      d = z;
      // Turns screen weights into perspective-correct ones, since only values divided by z vary
      // linearly on screen. Halfway between corners at z = 1 and z = 3, 1/z is 0.667 and the
      // weights become 0.75 and 0.25, favouring the nearer corner.
      float a = w0 * iz[0] / z, b = w1 * iz[1] / z, c = w2 * iz[2] / z;
      Vec3 col = Sample(diffuse, a * v[0].u0 + b * v[1].u0 + c * v[2].u0,
                        a * v[0].v0 + b * v[1].v0 + c * v[2].v0);
      Vec3 lit = light ? Sample(*light, a * v[0].u1 + b * v[1].u1 + c * v[2].u1,
                                a * v[0].v1 + b * v[1].v1 + c * v[2].v1) * 1.3f
                       : v[0].shade * a + v[1].shade * b + v[2].shade * c;
      uint8_t* p = t.img.at(x, y);
      // The light-map gain of 1.3 can push the product past 1, so it is capped before the cast to
      // a byte.
      p[0] = uint8_t(std::min(255.0f, col.x * lit.x * 255));
      p[1] = uint8_t(std::min(255.0f, col.y * lit.y * 255));
      p[2] = uint8_t(std::min(255.0f, col.z * lit.z * 255));
    }
}

// Clips against the near plane and draws.
void Triangle(Target& t, ClipVertex v[3], const Texture& diffuse, const Texture* light) {
  const float nearZ = t.nearZ;
  // Cutting a triangle with one plane leaves at most four corners.
  ClipVertex out[4];
  int n = 0;
  for (int k = 0; k < 3; ++k) {
    const ClipVertex& a = v[k];
    const ClipVertex& b = v[(k + 1) % 3];
    if (a.view.z >= nearZ) out[n++] = a;
    if ((a.view.z >= nearZ) != (b.view.z >= nearZ)) {
      // The ends lie on different sides of the plane, so the divisor cannot be zero. With the
      // plane at 1 and ends at 0.5 and 2.5, s is 0.25.
      float s = (nearZ - a.view.z) / (b.view.z - a.view.z);
      ClipVertex c;
      c.view = a.view + (b.view - a.view) * s;
      c.u0 = a.u0 + (b.u0 - a.u0) * s;
      c.v0 = a.v0 + (b.v0 - a.v0) * s;
      c.u1 = a.u1 + (b.u1 - a.u1) * s;
      c.v1 = a.v1 + (b.v1 - a.v1) * s;
      c.shade = a.shade + (b.shade - a.shade) * s;
      out[n++] = c;
    }
  }
  if (n >= 3) Raster(t, out, diffuse, light);
  // Four corners form a convex quad in order, drawn as 0-1-2 above and 0-2-3 here.
  if (n == 4) {
    ClipVertex second[3] = {out[0], out[2], out[3]};
    Raster(t, second, diffuse, light);
  }
}

void DrawMesh(Target& t, const SceneModel& s, const MeshData& m, Textures& tex, const Vec3& eye,
              const Vec3& right, const Vec3& up, const Vec3& dir) {
  const MaterialData& mat = s.materials[m.material];
  int slot = !mat.textures[kDiffuse].empty() ? kDiffuse : kEnvironment;
  const Texture& diffuse = tex.Get(mat.textures[slot]);
  const Texture* light = nullptr;
  // compare returns nonzero when the name does not begin with "rain", so rain materials and the
  // cloud map go without a light map.
  if (!mat.textures[kLightMap].empty() && mat.name != "Cloudmap" && mat.name.compare(0, 4, "rain"))
    light = &tex.Get(mat.textures[kLightMap]);
  bool sky = mat.name == "Cloudmap" || mat.name == "Hills";
  const std::vector<float>& uv0 = m.sets[slot];
  // Without a light map these coordinates are never sampled, but the loop still reads them, so
  // they must point at a filled array.
  const std::vector<float>& uv1 = light ? m.sets[kLightMap] : m.sets[slot];
  if (uv0.empty()) return;
  Vec3 sun = Normalize(Vec3(0.5f, 0.8f, -0.3f));
  for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
    ClipVertex v[3];
    for (int c = 0; c < 3; ++c) {
      int i = m.indices[k + c];
      Vec3 p = m.positions[i] - eye;
      v[c].view = Vec3(Dot(p, right), Dot(p, up), Dot(p, dir));
      v[c].u0 = uv0[i * 2];
      v[c].v0 = uv0[i * 2 + 1];
      v[c].u1 = uv1[i * 2];
      v[c].v1 = uv1[i * 2 + 1];
      // Used only when there is no light map: the sky stays at full level, other surfaces range
      // from 0.45 facing away from the sun to 1.05 facing it.
      float l = sky ? 1.0f : 0.45f + 0.6f * std::max(0.0f, Dot(m.normals[i], sun));
      v[c].shade = Vec3(l, l, l * 0.95f);
    }
    Triangle(t, v, diffuse, light);
  }
}

}  // namespace

Image Scene_Preview(const SceneModel& s, const std::string& outDir, int frame, int width,
                    int height) {
  Textures tex(outDir);
  Target t;
  t.img = Image(width, height);
  t.depth.assign(size_t(width) * height, 0.0f);
  // The field of view spans the image width: 90 degrees at 640 pixels gives a focal length of 320.
  t.focal = width * 0.5f / std::tan(s.camera.fieldOfView * 0.5f);
  t.nearZ = s.camera.nearPlane;
  const std::vector<float>& P = s.camera.position;
  const std::vector<float>& D = s.camera.direction;
  // The camera lists are indexed by frame without a clamp, so the caller must pass a frame that
  // has a camera key. Only the visibility lookup below clamps it.
  Vec3 eye(P[frame * 3], P[frame * 3 + 1], P[frame * 3 + 2]);
  Vec3 dir = Normalize(Vec3(D[frame * 3], D[frame * 3 + 1], D[frame * 3 + 2]));
  const std::vector<float>& U = s.camera.up;
  Vec3 up = Normalize(Vec3(U[frame * 3], U[frame * 3 + 1], U[frame * 3 + 2]));
  Vec3 right = Normalize(Cross(up, dir));  // as the program builds its view
  for (size_t i = 0; i < s.meshes.size(); ++i) {
    const MeshData& m = s.meshes[i];
    // Must come before DrawMesh, which uses the material number as an index.
    if (m.material < 0 || !m.enabled) continue;
    if (m.name.compare(0, 5, "DUMMY") == 0 || m.name.compare(0, 5, "Dummy") == 0) continue;
    if (s.meshTrack[i] >= 0 && s.visibilityTracks[s.meshTrack[i]][std::min(frame, kSceneFrames - 1)] != 1.0f)
      continue;
    DrawMesh(t, s, m, tex, eye, right, up, dir);
  }
  // The pool's surface, which the pool effect draws in the program.
  for (const MeshData& m : s.meshes)
    if (m.name == "DUMMY_POOL1" && frame >= 762 && frame <= 1063) DrawMesh(t, s, m, tex, eye, right, up, dir);
  // Raster writes colour only, so opacity is set for the whole picture at the end.
  for (size_t k = 3; k < t.img.rgba.size(); k += 4) t.img.rgba[k] = 255;
  return t.img;
}

}  // namespace content

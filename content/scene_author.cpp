// The scene author: the hall, the pool, the outside, the markers.
//
// Authored in tenths of a metre, y up (Scene_Build turns the finished
// scene into metres). The hall stands on the origin
// and opens to the front (towards -z) onto a plaza and an avenue of
// statues, and at the back onto a terrace that overlooks the pyramids.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "content/scene_author.h"

namespace content {

namespace {

// Fills one SceneModel with the objects, meshes, occluders and markers of the scene. Scene_Author
// sets the order: materials first, since the parts look them up by name, then each part function,
// then pivots, lights and the passes that need finished geometry. A part registers an object with
// Author_Object, gets a mesh from Author_Sub or Author_Marker and fills it through the Geo_
// functions or vertex by vertex. Meshes refer to objects and materials by index, while the
// returned mesh references point into s.meshes, which must not be reallocated while one is in use.
// Variation comes from Hash, so repeated runs give the same scene.
const float kPi = 3.14159265f;
// Least cosine between a bumped surface and the directional light.
const float kBumpMinFacing = 0.2f;

// A small deterministic value noise for dunes and jitter.
float Hash(int x, int z) {
  // Unsigned arithmetic wraps by definition, so negative cells are fine and the result is the same
  // on each run.
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(z) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  // The result includes both 0 and 1, so a caller that turns it into an index must scale by less
  // than the count.
  return float((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

float Noise(float x, float z) {
  // floor, not a plain cast, so that -0.5 falls into cell -1 and the cells on both sides of zero
  // stay equally wide.
  int ix = int(std::floor(x)), iz = int(std::floor(z));
  float fx = x - ix, fz = z - iz;
  // Eases the fraction so that the slope is zero at the lattice points and cells join without
  // creases: 0.25 becomes about 0.156.
  fx = fx * fx * (3 - 2 * fx);
  fz = fz * fz * (3 - 2 * fz);
  float a = Hash(ix, iz), b = Hash(ix + 1, iz), c = Hash(ix, iz + 1), d = Hash(ix + 1, iz + 1);
  // Bilinear blend of the four corners; with both fractions at 1 the terms cancel down to d.
  return a + (b - a) * fx + (c - a) * fz + (a - b - c + d) * fx * fz;
}

float Smooth(float e0, float e1, float x) {
  // Clamped, so the result is 0 before e0 and 1 after e1. The two edges must differ.
  float t = std::min(1.0f, std::max(0.0f, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

struct PyramidSite {
  float x, z, half, height;
};
// Read both by Pyramids and by GroundHeight, so a moved pyramid takes its flat ground with it.
const PyramidSite kPyramids[] = {{-900, 2200, 350, 450}, {700, 2900, 450, 560},
                                 {-150, 3500, 250, 320}, {1500, 1600, 150, 190},
                                 {-1700, 1300, 120, 150}};

// Ground height outside: flat around the buildings and the pyramids,
// rolling dunes further out.
float GroundHeight(float x, float z) {
  // Distance outside the flat rectangle, which reaches 250 to either side and from -800 to 700 in
  // z; inside it both distances are 0.
  float dx = std::max(0.0f, std::fabs(x) - 250.0f);
  float dz = std::max(0.0f, std::max(-800.0f - z, z - 700.0f));
  // Nothing rises within 100 of the rectangle, and the dunes are full from 600 on. At x = 600, z =
  // 0 the distance is 350, which gives one half.
  float away = Smooth(100.0f, 600.0f, std::sqrt(dx * dx + dz * dz));
  for (const PyramidSite& p : kPyramids) {
    // The larger of the two axis distances follows the square base; the value is negative inside
    // it.
    float d = std::max(std::fabs(x - p.x), std::fabs(z - p.z)) - p.half;
    // The minimum lets the nearest flat place win, so one site is enough to hold the dunes down.
    away = std::min(away, Smooth(20.0f, 250.0f, d));
  }
  float dunes = 60.0f * Noise(x / 600.0f, z / 600.0f) + 25.0f * Noise(x / 230.0f + 7, z / 230.0f);
  // The noise sum runs from 0 to 85, so full dunes reach from 20.5 below zero to 64.5 above it.
  // Flat ground lies at -0.5, just under the paving at 0.3.
  return -0.5f + away * (dunes - 20.0f);
}

Vec3 GroundNormal(float x, float z) {
  float e = 4.0f;
  // Central differences over 8 units; with 2 * e as the upward part, level ground gives a normal
  // straight up.
  float hx = GroundHeight(x + e, z) - GroundHeight(x - e, z);
  float hz = GroundHeight(x, z + e) - GroundHeight(x, z - e);
  return Normalize(Vec3(-hx, 2 * e, -hz));
}

// The format must take exactly one int. Text beyond 95 characters is cut off.
std::string Name(const char* format, int a) {
  char text[96];
  snprintf(text, sizeof text, format, a);
  return text;
}

int M(const SceneModel& s, const char* name) { return Author_Material(s, name); }

// --------------------------------------------------------------------------
// Columns

struct ColumnStyle {
  // The three names are looked up as materials when a column is built. Height runs from the floor
  // to the top of the capital's slab.
  const char* base;
  const char* shaft;
  const char* capital;
  float radius, height;
  bool fluted;
  bool atlas;  // light map from the column atlas
};

// Stacks base, shaft and capital as three meshes of one object, with heights counted from the foot
// at the given point.
void Column(SceneModel& s, const std::string& name, const Vec3& at, const ColumnStyle& c,
            int zone) {
  int o = Author_Object(s, name, zone, 1800.0f);
  int cell = -1;
  if (c.atlas) {
    // All three meshes share one light map cell, a fifth wider than the shaft's radius. Columns
    // without the atlas keep -1 and add no cell.
    s.cells.push_back(CylinderCell{at, c.radius * 1.2f, c.height});
    cell = int(s.cells.size()) - 1;
  }
  float r = c.radius, h = c.height;
  MeshData& base = Author_Sub(s, o, M(s, c.base));
  Geo_Box(base, at + Vec3(-r * 1.5f, 0, -r * 1.5f), at + Vec3(r * 1.5f, 2.5f, r * 1.5f), 63 - 4);
  Geo_Lathe(base, at, {{r * 1.4f, 2.5f}, {r * 1.4f, 4}, {r * 1.2f, 5}, {r * 1.25f, 6}, {r, 7.5f}},
            16);
  base.cell = cell;
  MeshData& shaft = Author_Sub(s, o, M(s, c.shaft));
  std::vector<ProfilePoint> p;
  for (int k = 0; k <= 6; ++k) {
    float t = k / 6.0f;
    // The shaft narrows with the square of the height, down to 0.88 of the radius at the top,
    // which is the rt where the capital begins. It spans 7.5 to h - 7.5, so a column of 75 has its
    // shaft from 7.5 to 67.5.
    p.push_back({r * (1.0f - 0.12f * t * t), 7.5f + (h - 15.0f) * t});
  }
  // Fluted shafts get 24 segments instead of 16, to give the grooves more vertices.
  Geo_Lathe(shaft, at, p, c.fluted ? 24 : 16, 0, 2 * kPi, c.fluted ? 0.06f : 0.0f);
  shaft.cell = cell;
  MeshData& cap = Author_Sub(s, o, M(s, c.capital));
  float top = h - 7.5f, rt = r * 0.88f;
  Geo_Lathe(cap, at, {{rt, top}, {rt * 1.1f, top + 1.5f}, {rt * 1.5f, top + 4.0f},
                      {r * 1.55f, top + 5.5f}}, 16);
  Geo_Box(cap, at + Vec3(-r * 1.6f, top + 5.5f, -r * 1.6f), at + Vec3(r * 1.6f, h, r * 1.6f),
          63 - 4);
  cap.cell = cell;
  // The occluder is as wide as the shaft and leaves out the wider base and capital.
  s.occluders.push_back(Box3{at + Vec3(-r, 0, -r), at + Vec3(r, h, r)});
}

// --------------------------------------------------------------------------
// The hall

void HallFloor(SceneModel& s) {
  const char* variants[] = {"New-floor", "Floor-tile01", "Floor-tile02", "Floor-tile03",
                            "Floor-tile04", "Floor-tile05", "Floor-tile06", "Floor-tile07",
                            "Floor-tile08", "Floor-inlay"};
  int n = 0;
  // Each tile is an object of its own, with its material chosen by its place in the hall.
  for (float z = 0; z < kHallLength; z += 20)
    for (float x = -kHallHalfWidth; x < kHallHalfWidth; x += 20) {
      // An overlap test: a tile is left out as soon as part of it reaches into the pool area. The
      // strips at the end of this function close the gap between the tiles and the pool.
      bool pool = x + 20 > -53 && x < 53 && z + 20 > 132 && z < 268;
      if (pool) continue;
      bool surround = x + 20 > -66 && x < 66 && z + 20 > 120 && z < 280;
      bool aisle = std::fabs(x + 10) > 76;
      // Measured from the tile's centre, a band between 59 and 81 on both sides. It overlaps the
      // aisles, which begin at 76, and wins because it is tested first.
      bool border = std::fabs(std::fabs(x + 10) - 70) < 11;
      int ix = int((x + kHallHalfWidth) / 20), iz = int(z / 20);
      // Surround, border and aisle are tested in that order. For the rest, Hash times 9.99 stays
      // below 10, so the index reaches the last of the ten names and never passes it.
      const char* material = surround ? "Floor01"
                             : border ? "Floor-border"
                             : aisle  ? ((ix + iz) % 2 ? "New-floor" : "Floor-mosaic")
                                      : variants[int(Hash(ix, iz) * 9.99f)];
      int o = Author_Object(s, Name("Floor-tile%03d", n++), kZoneHall, 900.0f);
      // Both "New-floor" materials pave the aisles, alternating.
      int mi = std::string(material) == "New-floor" && iz % 2 ? 1 : M(s, material);
      MeshData& m = Author_Sub(s, o, mi);
      // Running U along z and V along x makes the grid's normal point up. The ceiling swaps the
      // two axes to face down.
      Geo_Grid(m, Vec3(x, 0, z), Vec3(0, 0, 20), Vec3(20, 0, 0), 2, 2);
    }
  // The pool surround where the grid cell overlaps the pool's coping band.
  int o = Author_Object(s, "Pool-surround", kZoneHall, 900.0f);
  // Four strips frame the hole from -53 to 53 in x and 132 to 268 in z. The side strips are 7
  // wide, from -60 to -53, and fit between the two end strips.
  MeshData& m = Author_Sub(s, o, M(s, "Floor01"));
  Geo_Grid(m, Vec3(-60, 0, 120), Vec3(0, 0, 12), Vec3(120, 0, 0), 1, 6);
  Geo_Grid(m, Vec3(-60, 0, 268), Vec3(0, 0, 12), Vec3(120, 0, 0), 1, 6);
  Geo_Grid(m, Vec3(-60, 0, 132), Vec3(0, 0, 136), Vec3(7, 0, 0), 6, 1);
  Geo_Grid(m, Vec3(53, 0, 132), Vec3(0, 0, 136), Vec3(7, 0, 0), 6, 1);
}

void HallCeiling(SceneModel& s) {
  int n = 0;
  for (float z = 0; z < kHallLength; z += 20)
    for (float x = -kHallHalfWidth; x < kHallHalfWidth; x += 20) {
      // Panels that reach into the roof opening are left out, as the roof in HallWalls has its
      // hole over the same area.
      bool opening = x + 20 > -50 && x < 50 && z + 20 > 150 && z < 250;
      if (opening) continue;
      int o = Author_Object(s, Name("Coffer%03d", n++), kZoneHall, 900.0f);
      MeshData& c = Author_Sub(s, o, M(s, "Ceiling-coffer"));
      float H = kHallHeight;
      // A recessed panel with four sloped sides.
      Geo_Grid(c, Vec3(x + 4, H + 4, z + 4), Vec3(12, 0, 0), Vec3(0, 0, 12), 1, 1);
      Geo_Grid(c, Vec3(x, H, z), Vec3(20, 0, 0), Vec3(0, 0, 0.01f), 1, 1);
      Vec3 a(x, H, z), b(x + 20, H, z), cc(x + 20, H, z + 20), d(x, H, z + 20);
      Vec3 ia(x + 4, H + 4, z + 4), ib(x + 16, H + 4, z + 4), ic(x + 16, H + 4, z + 16),
          id(x + 4, H + 4, z + 16);
      // Each side is listed with its lower edge first and its recessed upper edge last; the
      // texture coordinates below count on that order.
      Vec3 quads[4][4] = {{a, b, ib, ia}, {b, cc, ic, ib}, {cc, d, id, ic}, {d, a, ia, id}};
      for (auto& q : quads) {
        Vec3 n1 = Normalize(Cross(q[1] - q[0], q[3] - q[0]));
        // The normal is turned downwards where needed, so that the slopes are lit from the hall
        // whatever the corner order gives.
        if (n1.y > 0) n1 = -n1;
        int v0 = Geo_Vertex(c, q[0], n1, 0, 0), v1 = Geo_Vertex(c, q[1], n1, 20, 0);
        int v2 = Geo_Vertex(c, q[2], n1, 16, 5), v3 = Geo_Vertex(c, q[3], n1, 4, 5);
        Geo_Triangle(c, v0, v1, v2);
        Geo_Triangle(c, v0, v2, v3);
      }
      // Every second panel in a checkerboard gets a rosette. The test against 0 also works for
      // negative x, where an odd sum leaves -1.
      if ((int(x) / 20 + int(z) / 20) % 2 == 0) {
        MeshData& r = Author_Sub(s, o, M(s, "Ceiling-rosette"));
        // 0.1 below the panel, so that the two surfaces do not share a plane and flicker.
        Geo_Ring(r, Vec3(x + 10, H + 3.9f, z + 10), 0, 3.5f, 8, false);
      }
    }
  // Beams over the colonnades and across the opening.
  for (int side = -1; side <= 1; side += 2) {
    int o = Author_Object(s, Name("Beam%02d", side + 1), kZoneHall, 1200.0f);
    MeshData& b = Author_Sub(s, o, M(s, "2Xbeam05"));
    // The underside at 95 meets the top of the spandrels that Colonnade puts between 89 and 95.
    Geo_Box(b, Vec3(side * 70 - 5, 95, 40), Vec3(side * 70 + 5, 100, 360), 63 - 8);
  }
  for (int k = 0; k < 2; ++k) {
    int o = Author_Object(s, Name("Beam-cross%02d", k), kZoneHall, 1200.0f);
    MeshData& b = Author_Sub(s, o, M(s, "2Xbeam05"));
    // The beams lie just outside the opening, from 145 to 150 and from 250 to 255. Their
    // undersides are one unit lower than those of the long beams they cross.
    float z = k ? 250 : 145;
    Geo_Box(b, Vec3(-75, 94, z), Vec3(75, 100, z + 5), 63 - 8);
  }
}

// A flat wall piece facing n.
void WallStrip(MeshData& m, const Vec3& origin, const Vec3& along, float length,
               float height, const Vec3& n, int nu, int nv) {
  // The direction n only decides which way the grid faces. The vector along must have unit length,
  // as it is scaled by length here; nu counts cells along the wall and nv up it, and both swap
  // together with the axes.
  Vec3 up(0, height, 0);
  Vec3 u = along * length;
  // Grid normal comes from Cross(U, V); pick the order that faces n.
  if (Dot(Cross(u, up), n) > 0)
    Geo_Grid(m, origin, u, up, nu, nv);
  else
    Geo_Grid(m, origin, up, u, nv, nu);
}

void HallWalls(SceneModel& s) {
  float W = kHallHalfWidth, L = kHallLength, H = kHallHeight;
  int panel = 0;
  // Side walls: inner panels between pilasters, outer faces, pilasters.
  for (int side = -1; side <= 1; side += 2) {
    for (int k = 0; k < 10; ++k) {
      float z = k * 40.0f;
      // The counter is raised here, so the other objects of the same bay carry the next number:
      // Wall-panel000 stands beside Pilaster001.
      int o = Author_Object(s, Name("Wall-panel%03d", panel++), kZoneHall, 1200.0f);
      const char* mat = side < 0 ? (k % 3 == 0 ? "Wall-panel01" : k % 3 == 1 ? "Wall-hall"
                                                                              : "Wall-panel03")
                                 : (k % 3 == 0 ? "Wall-panel05" : k % 3 == 1 ? "Wall-hall-right"
                                                                              : "Wall-panel07");
      // Overrides the cycle of three for the middle bays and the last one: bays 4 and 5 would
      // otherwise get the second and third material of the cycle, and bay 9 the first.
      if (k == 4 || k == 5) mat = side < 0 ? "Wall-panel02" : "Wall-panel06";
      if (k == 9) mat = side < 0 ? "Wall-panel04" : "Wall-panel08";
      MeshData& m = Author_Sub(s, o, M(s, mat));
      WallStrip(m, Vec3(side * W, 0, z), Vec3(0, 0, 1), 40, H, Vec3(-side, 0, 0), 4, 4);
      int p = Author_Object(s, Name("Pilaster%03d", panel), kZoneHall, 1000.0f);
      MeshData& pm = Author_Sub(s, p, M(s, side < 0 ? "Pilaster" : "Pilaster-right"));
      // The lower x corner, chosen so that the pilaster stands inside the hall on both sides: -W
      // to -W + 4, or W - 4 to W.
      float x0 = side < 0 ? -W : W - 4;
      Geo_Box(pm, Vec3(x0, 0, z - 3), Vec3(x0 + 4, H, z + 3), 63 - 4 - 8 - (side < 0 ? 1 : 2));
      if (k % 2 == 1) {
        int b = Author_Object(s, Name("Banner%03d", panel), kZoneHall, 900.0f);
        // Odd bays give k / 2 from 0 to 4. The left wall gets banners 1 to 5; the right one starts
        // three further on and wraps round: 4, 5, 6, 1, 2.
        MeshData& bm = Author_Sub(s, b, M(s, Name("Banner%02d", 1 + (k / 2 + (side > 0) * 3) % 6).c_str()));
        // Hung 0.6 in front of the wall, so that cloth and wall do not share a plane.
        float xb = side * (W - 0.6f);
        WallStrip(bm, Vec3(xb, 35, z + 10), Vec3(0, 0, 1), 20, 50, Vec3(-side, 0, 0), 1, 3);
      }
      int d = Author_Object(s, Name("Dado%03d", panel), kZoneHall, 800.0f);
      MeshData& dm = Author_Sub(s, d, M(s, "Marble-polished"));
      float xi = side < 0 ? -W : W - 1.5f;
      // Runs from z + 3 to z + 37, between this pilaster and the next, each of which takes 3 on
      // either side of its bay line.
      Geo_Box(dm, Vec3(xi, 0, z + 3), Vec3(xi + 1.5f, 12, z + 37), side < 0 ? 2 + 8 : 1 + 8);
      int cn = Author_Object(s, Name("Cornice%03d", panel), kZoneHall, 900.0f);
      MeshData& cm = Author_Sub(s, cn, M(s, "Frieze"));
      float xc = side < 0 ? -W : W - 3.0f;
      Geo_Box(cm, Vec3(xc, 92, z), Vec3(xc + 3.0f, 96, z + 40), side < 0 ? 2 + 4 : 1 + 4);
      int g = Author_Object(s, Name("Grille%03d", panel), kZoneHall, 700.0f);
      MeshData& gm = Author_Sub(s, g, M(s, "Grille"));
      // At 0.4 from the wall the grille lies behind the banner at 0.6, which covers its part
      // between 78 and 85 in the bays that have one.
      WallStrip(gm, Vec3(side * (W - 0.4f), 78, z + 12), Vec3(0, 0, 1), 16, 14,
                Vec3(-side, 0, 0), 1, 1);
    }
    int o = Author_Object(s, Name("Wall-outer-side%02d", side + 1), kZoneOutside);
    for (int k = 0; k < 4; ++k) {
      MeshData& m = Author_Sub(s, o, M(s, "Wall-outer"));
      WallStrip(m, Vec3(side * (W + 4), 0, k * 101.0f - 4), Vec3(0, 0, 1), 101, H + 4,
                Vec3(side, 0, 0), 4, 4);
    }
    s.occluders.push_back(Box3{Vec3(side < 0 ? -W - 4 : W, 0, -4), Vec3(side < 0 ? -W : W + 4, H, L + 4)});
    // Ivy climbing the outer wall near the terrace.
    for (int k = 0; k < 3; ++k) {
      // Numbers 0 to 2 go to one side and 6 to 8 to the other, so the names do not collide.
      int iv = Author_Object(s, Name("Ivy%03d", (side + 1) * 3 + k), kZoneOutside, 1500.0f);
      MeshData& m = Author_Sub(s, iv, M(s, "Ivy"));
      // The strips rise towards the terrace, 30, 45 and 60 high, and stand 0.4 outside the outer
      // face.
      WallStrip(m, Vec3(side * (W + 4.4f), 0, 300 + k * 30.0f), Vec3(0, 0, 1), 24, 30 + 15 * k,
                Vec3(side, 0, 0), 2, 2);
    }
  }
  // End walls with their openings: a door at the front, three arches at the back.
  for (int end = 0; end < 2; ++end) {
    float z = end ? L : 0;
    Vec3 n(0, 0, end ? -1.0f : 1.0f);
    const char* inner = end ? "Wall-back" : "Material #423";
    int o = Author_Object(s, end ? "Wall-back" : "Wall-front", kZoneHall, 1500.0f);
    // The pieces between the cuts alternate between wall and opening and must start and end with
    // wall, so the number of cuts has to be even. The back wall opens at -90 to -50, -30 to 30 and
    // 50 to 90.
    std::vector<float> cuts = end ? std::vector<float>{-W, -90, -50, -30, 30, 50, 90, W}
                                  : std::vector<float>{-W, -30, 30, W};
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      bool open = k % 2 == 1;
      float x0 = cuts[k], x1 = cuts[k + 1];
      // Over an opening the wall starts at 75; the frame piece below fills 73 to 75 underneath it.
      float y0 = open ? 75.0f : 0.0f;
      MeshData& m = Author_Sub(s, o, M(s, inner));
      WallStrip(m, Vec3(x0, y0, z), Vec3(1, 0, 0), x1 - x0, kHallHeight - y0, n, 3, 3);
      MeshData& out = Author_Sub(s, o, M(s, "Wall-outer"));
      float zo = end ? L + 4 : -4;
      WallStrip(out, Vec3(x0, y0, zo), Vec3(1, 0, 0), x1 - x0, kHallHeight + 4 - y0, -n, 3, 3);
      // Only closed pieces occlude. A box across an opening would hide what is seen through it.
      if (!open) s.occluders.push_back(Box3{Vec3(x0, 0, std::min(z, zo)), Vec3(x1, H, std::max(z, zo))});
      else {
        MeshData& f = Author_Sub(s, o, M(s, "Hall-door-frame"));
        Geo_Box(f, Vec3(x0, 73, std::min(z, zo)), Vec3(x1, 75, std::max(z, zo)), 4 + 16 + 32);
      }
    }
  }
  // Roof: slabs around the opening, a low parapet round the opening.
  int o = Author_Object(s, "Roof", kZoneOutside);
  // Borders of three bands of roof. The middle band, 150 to 250, is built in two parts that leave
  // -50 to 50 open.
  float zs[] = {-4, 150, 250, L + 4};
  for (int k = 0; k < 3; ++k)
    for (int part = 0; part < (k == 1 ? 2 : 1); ++part) {
      MeshData& m = Author_Sub(s, o, M(s, "Roof-tiles"));
      float x0 = k == 1 ? (part ? 50.0f : -W - 4) : -W - 4, x1 = k == 1 ? (part ? W + 4 : -50.0f) : W + 4;
      Geo_Grid(m, Vec3(x0, H + 4, zs[k]), Vec3(0, 0, zs[k + 1] - zs[k]), Vec3(x1 - x0, 0, 0), 4, 4);
    }
  MeshData& rim = Author_Sub(s, o, M(s, "Frieze"));
  // The rim starts at ceiling height and passes the roof slabs at H + 4, so it stands 4 above
  // them.
  Geo_Box(rim, Vec3(-52, H, 148), Vec3(52, H + 8, 150), 63);
  Geo_Box(rim, Vec3(-52, H, 250), Vec3(52, H + 8, 252), 63);
  Geo_Box(rim, Vec3(-52, H, 150), Vec3(-50, H + 8, 250), 63);
  Geo_Box(rim, Vec3(50, H, 150), Vec3(52, H + 8, 250), 63);
}

void Colonnade(SceneModel& s) {
  ColumnStyle hall{"Column-base", "Column-hall", "Gold-capital", 6, 75, false, true};
  ColumnStyle fluted{"Column-base", "Column-fluted", "Gold-capital", 6, 75, true, true};
  ColumnStyle plain{"Column-base", "Column-shaft", "Gold-capital", 6, 75, false, true};
  int n = 0;
  for (int side = -1; side <= 1; side += 2)
    for (int k = 0; k < 8; ++k) {
      // Eight columns a side, from 60 to 340. Numbers 3 and 7 are plain, the other odd ones fluted
      // and the even ones hall columns.
      float z = 60 + 40.0f * k;
      Column(s, Name("Column%02d", ++n), Vec3(side * 70.0f, 0, z),
             k % 4 == 3 ? plain : k % 2 ? fluted : hall, kZoneHall);
      // An arch needs a column at both ends, so the last column starts none.
      if (k < 7) {
        int o = Author_Object(s, Name("Arch%02d", n), kZoneHall, 1500.0f);
        MeshData& a = Author_Sub(s, o, M(s, side < 0 ? "Arch-left" : "Arch-right"));
        // The arch spans from 6 behind this column's centre to 6 before the next, which is where
        // shafts of radius 6 end.
        Geo_Arch(a, Vec3(side * 70.0f, 75, z + 6), Vec3(side * 70.0f, 75, z + 34), 4, 4, 12);
        MeshData& sp = Author_Sub(s, o, M(s, "Frieze"));
        // Spandrel above the arch up to the beam.
        WallStrip(sp, Vec3(side * 70.0f - 4, 89, z), Vec3(0, 0, 1), 40, 6, Vec3(-1, 0, 0), 2, 1);
        WallStrip(sp, Vec3(side * 70.0f + 4, 89, z), Vec3(0, 0, 1), 40, 6, Vec3(1, 0, 0), 2, 1);
        MeshData& key = Author_Sub(s, o, M(s, "Marble-detail"));
        Geo_Box(key, Vec3(side * 70.0f - 4.5f, 87, z + 18), Vec3(side * 70.0f + 4.5f, 94, z + 22));
      }
    }
  // These columns reach the ceiling, carry no arches and use no light map cell. Their numbers go
  // on from the colonnade's sixteen, so they start at 17.
  ColumnStyle pool{"Marble-polished", "Column-pool", "Gold-capital", 5, kHallHeight, false, false};
  float px[] = {-58, 58}, pz[] = {145, 255};
  for (float x : px)
    for (float z : pz) Column(s, Name("Column-pool%02d", ++n), Vec3(x, 0, z), pool, kZoneHall);
}

// The statue at the pool's entrance end, finely carved: a robed figure with
// its folds, belt and hair, 80 rows of 73 vertices (5,840), the scene's
// largest mesh, nearly as large as a vertex buffer's ring.
void DetailedFigure(MeshData& m, const Vec3& at) {
  const std::vector<ProfilePoint> outline = {{4, 0}, {3.8f, 3}, {3.6f, 6}, {3.0f, 10}, {2.6f, 14},
                                             {2.9f, 17}, {3.2f, 19}, {2.6f, 21}, {2.0f, 22},
                                             {1.1f, 23}, {1.5f, 24}, {1.8f, 25.2f}, {1.7f, 26.6f},
                                             {1.2f, 27.8f}, {0, 28.5f}};
  const int rows = 80;
  std::vector<ProfilePoint> profile;
  for (int j = 0; j < rows; ++j) {
    // The same number of rows between each pair of the outline's points.
    float t = float(j) / (rows - 1) * (outline.size() - 1);
    // The last row has t = 14, the outline's final point. The limit makes it use the last pair
    // with a fraction of 1 instead of reading one point past the end.
    int i = std::min(int(t), int(outline.size()) - 2);
    float f = t - i;
    float r = outline[i].r + (outline[i + 1].r - outline[i].r) * f;
    float y = outline[i].y + (outline[i + 1].y - outline[i].y) * f;
    // Hems and the belt stand out a little from the robe.
    if (std::fabs(y - 1.5f) < 0.5f || std::fabs(y - 14.5f) < 0.4f) r *= 1.06f;
    // The last radius is set to exactly 0, so that the figure closes at the top whatever rounding
    // leaves.
    profile.push_back({j + 1 < rows ? r : 0.0f, y});
  }
  Geo_Lathe(m, at, profile, 72, 0, 2 * kPi, 0.05f);
}

void Pool(SceneModel& s) {
  float X = kPoolX, z0 = kPoolZ0, z1 = kPoolZ1, D = kPoolDepth;
  int o = Author_Object(s, "Pool-wall", kZoneHall, 900.0f);
  MeshData& w0 = Author_Sub(s, o, M(s, "Pool-wall"));
  // The walls hang from floor level down to the pool's depth and face inwards, each given the
  // normal that points to the pool's middle.
  WallStrip(w0, Vec3(-X, -D, z0), Vec3(1, 0, 0), 2 * X, D, Vec3(0, 0, 1), 6, 2);
  WallStrip(w0, Vec3(-X, -D, z1), Vec3(1, 0, 0), 2 * X, D, Vec3(0, 0, -1), 6, 2);
  MeshData& w1 = Author_Sub(s, o, M(s, "Pool-wall"));
  WallStrip(w1, Vec3(-X, -D, z0), Vec3(0, 0, 1), z1 - z0, D, Vec3(1, 0, 0), 8, 2);
  WallStrip(w1, Vec3(X, -D, z0), Vec3(0, 0, 1), z1 - z0, D, Vec3(-1, 0, 0), 8, 2);
  MeshData& bottom = Author_Sub(s, o, M(s, "Floor-mosaic"));
  Geo_Grid(bottom, Vec3(-X, -D, z0), Vec3(0, 0, z1 - z0), Vec3(2 * X, 0, 0), 6, 4);
  // Coping stones around the rim.
  int n = 0;
  for (float x = -X - 8; x < X + 8; x += 11.5f)
    for (int end = 0; end < 2; ++end) {
      int c = Author_Object(s, Name("Pool-coping%03d", n++), kZoneHall, 700.0f);
      MeshData& m = Author_Sub(s, c, M(s, "Pool-coping"));
      float z = end ? z1 : z0 - 8;
      // The minimum cuts the last stone at the corner when the length is no multiple of 11.5.
      Geo_Box(m, Vec3(x, 0, z), Vec3(std::min(x + 11.5f, X + 8), 1.5f, z + 8), 63 - 4);
    }
  // The side rows run only from z0 to z1, because the end rows already cover the corners.
  for (float z = z0; z < z1; z += 12)
    for (int side = -1; side <= 1; side += 2) {
      int c = Author_Object(s, Name("Pool-coping%03d", n++), kZoneHall, 700.0f);
      MeshData& m = Author_Sub(s, c, M(s, "Pool-coping"));
      float x = side < 0 ? -X - 8 : X;
      Geo_Box(m, Vec3(x, 0, z), Vec3(x + 8, 1.5f, std::min(z + 12, z1)), 63 - 4);
    }
  // Statues at the ends of the pool.
  float sx[] = {-30, 30}, sz[] = {126, 274};
  int k = 0;
  for (float x : sx)
    for (float z : sz) {
      int st = Author_Object(s, Name("Pool-statue%02d", ++k), kZoneHall, 1200.0f);
      MeshData& ped = Author_Sub(s, st, M(s, "Marble-detail"));
      Geo_Box(ped, Vec3(x - 5, 0, z - 5), Vec3(x + 5, 10, z + 5), 63 - 4);
      // The count follows the loops, so odd numbers are the statues at z = 126 and even ones those
      // at 274. Number 1, the detailed one, stands at x = -30.
      MeshData& fig = Author_Sub(s, st, M(s, k % 2 ? "Pool-statue" : "Statue-polished"));
      if (k == 1)
        DetailedFigure(fig, Vec3(x, 10, z));
      else
        Geo_Lathe(fig, Vec3(x, 10, z), {{4, 0}, {3.6f, 6}, {2.6f, 14}, {3.2f, 19}, {2.0f, 22},
                                         {1.1f, 23}, {1.8f, 25}, {1.6f, 27.5f}, {0, 28.5f}}, 14);
      // As wide as the figure's foot and just below its top at 38.5; the pedestal is slightly
      // wider than the box.
      s.occluders.push_back(Box3{Vec3(x - 4, 0, z - 4), Vec3(x + 4, 38, z + 4)});
    }
}

// The index goes into the names of both the stand and its fire marker, so callers must keep it
// unique: the hall uses 1 to 8, the portico 9 and 10, the terrace 11 and 12.
void Brazier(SceneModel& s, int index, const Vec3& at, int zone) {
  int o = Author_Object(s, Name("Brazier%02d", index), zone, 1200.0f);
  MeshData& stand = Author_Sub(s, o, M(s, "Brazier-stand"));
  Geo_Lathe(stand, at, {{6, 0}, {6, 2}, {3, 4}, {1.5f, 8}, {1.2f, 24}, {2.5f, 27}, {1.5f, 30}}, 12);
  MeshData& bowl = Author_Sub(s, o, M(s, "Bronze-brazier"));
  // The profile turns inwards at the rim and comes back down to 35, giving the bowl an inner lip.
  // The coals lie at 36, just above its end.
  Geo_Lathe(bowl, at, {{1.5f, 30}, {4, 31}, {6, 34}, {7, 38}, {6.4f, 38.2f}, {5, 35}}, 16);
  MeshData& coals = Author_Sub(s, o, M(s, "Coals"));
  Geo_Ring(coals, at + Vec3(0, 36, 0), 0, 5.2f, 10, true);
  // The flames are drawn at the marker: its width and height set the size
  // of the flame's picture, centred low in the bowl so that the flame
  // stands above the middle of the box. Its depth sets how far away the
  // picture is taken from, 2.5 half depths: the particles' own sizes and
  // speeds fill it from 10 m.
  MeshData& fire = Author_Marker(s, Name("DUMMY_FIRE1_%02d", index), kZoneMarker);
  Geo_Box(fire, at + Vec3(-4, 29, -40), at + Vec3(4, 39, 40));
  fire.shadow = 0;
  // The marker starts out in the marker zone. Moving it to the brazier's zone, with the same view
  // range, makes the fire go with its stand.
  s.objects[fire.object].zone = zone;
  s.objects[fire.object].viewRange = 1200.0f;
  s.objects[fire.object].tracked = true;
  // Covers the stem up to the bowl and leaves out the wide foot, the bowl and the fire.
  s.occluders.push_back(Box3{at + Vec3(-2, 0, -2), at + Vec3(2, 30, 2)});
}

void HallFurnishings(SceneModel& s) {
  int b = 0;
  float zs[] = {80, 160, 240, 320};
  for (float z : zs)
    for (int side = -1; side <= 1; side += 2) Brazier(s, ++b, Vec3(side * 108.0f, 0, z), kZoneHall);
  // Benches along the aisles.
  int n = 0;
  for (float z : {40.0f, 120.0f, 200.0f, 280.0f, 360.0f})
    for (int side = -1; side <= 1; side += 2) {
      int o = Author_Object(s, Name("Bench%02d", ++n), kZoneHall, 700.0f);
      MeshData& m = Author_Sub(s, o, M(s, "Bench-marble"));
      float x = side * 113.0f;
      // The seat lies from 5 to 7, and the two legs below end exactly at its underside.
      Geo_Box(m, Vec3(x - 4, 5, z - 12), Vec3(x + 4, 7, z + 12), 63 - 4);
      Geo_Box(m, Vec3(x - 3, 0, z - 11), Vec3(x + 3, 5, z - 8), 63 - 4 - 8);
      Geo_Box(m, Vec3(x - 3, 0, z + 8), Vec3(x + 3, 5, z + 11), 63 - 4 - 8);
    }
  // Spinning armillary spheres in the hall's corners.
  float ax[] = {-100, 100}, az[] = {22, 378};
  int k = 0;
  for (float x : ax)
    for (float z : az) {
      ++k;
      int o = Author_Object(s, Name("Armillary-stand%02d", k), kZoneHall, 900.0f);
      MeshData& ped = Author_Sub(s, o, M(s, k % 2 ? "Marble-polished" : "Urn-bronze"));
      Geo_Lathe(ped, Vec3(x, 0, z), {{5, 0}, {5, 2}, {3, 4}, {2.5f, 18}, {4, 20}, {4, 21}}, 12);
      int r = Author_Object(s, Name("ROTY_1.5_Armillary%02d", k), kZoneHall, 900.0f);
      Vec3 pivot(x, 29, z);
      MeshData& ring = Author_Sub(s, r, M(s, "Gold-ornament"));
      // Set by hand so that Scene_Author does not replace it. Ring and orb share this point, the
      // middle of the ring's span from 21 to 37, and so have one common centre.
      ring.pivot = pivot;
      Geo_Lathe(ring, Vec3(x, 21, z), {{0.1f, 0}, {6, 8}, {0.1f, 16}}, 12, 0, 2 * kPi);
      MeshData& orb = Author_Sub(s, r, M(s, "Reflection_Chromic"));
      orb.pivot = pivot;
      Geo_Sphere(orb, Vec3(x, 29, z), 3, 12, 8);
    }
  // Doors folded back against the front wall.
  for (int side = -1; side <= 1; side += 2) {
    int o = Author_Object(s, Name("Door%02d", side + 1), kZoneHall, 900.0f);
    MeshData& d = Author_Sub(s, o, M(s, "Door-wood"));
    // The doors stand just outside the opening of 30 to either side and reach into the hall.
    float x = side * 31.0f;
    Geo_Box(d, Vec3(x - 1.5f, 0, 1), Vec3(x + 1.5f, 72, 30), 63 - 4);
  }
}

// --------------------------------------------------------------------------
// The outside

void Portico(SceneModel& s) {
  ColumnStyle c{"Statue-stone", "Column-portico", "Gold-capital", 6, 90, true, false};
  int n = 0;
  for (float x : {-105.0f, -65.0f, -25.0f, 25.0f, 65.0f, 105.0f})
    Column(s, Name("Column-portico%02d", ++n), Vec3(x, 0, -40), c, kZoneOutside);
  int o = Author_Object(s, "Portico-roof", kZoneOutside);
  MeshData& roof = Author_Sub(s, o, M(s, "Wall-outer"));
  // The underside at 90 rests on the portico columns, which are 90 high.
  Geo_Box(roof, Vec3(-124, 90, -52), Vec3(124, 100, -4), 63);
  MeshData& ped = Author_Sub(s, o, M(s, "Frieze"));
  // Pediment: a low triangle over the portico front.
  int a = Geo_Vertex(ped, Vec3(-124, 100, -52), Vec3(0, 0, -1), 0, 0);
  int b = Geo_Vertex(ped, Vec3(124, 100, -52), Vec3(0, 0, -1), 248, 0);
  int t = Geo_Vertex(ped, Vec3(0, 130, -52), Vec3(0, 0, -1), 124, 30);
  Geo_Triangle(ped, a, b, t);
  MeshData& slope = Author_Sub(s, o, M(s, "Roof-tiles"));
  // The two slopes meet at the ridge, x = 0 and 130 high, which is also the tip of the pediment's
  // triangle.
  Geo_Grid(slope, Vec3(-124, 100, -52), Vec3(0, 0, 48), Vec3(124, 30, 0), 1, 4);
  Geo_Grid(slope, Vec3(0, 130, -52), Vec3(0, 0, 48), Vec3(124, -30, 0), 1, 4);
  s.occluders.push_back(Box3{Vec3(-124, 90, -52), Vec3(124, 100, -4)});
  // Three broad steps in front of the portico.
  int st = Author_Object(s, "Portico-steps", kZoneOutside, 2500.0f);
  for (int k = 0; k < 3; ++k) {
    MeshData& m = Author_Sub(s, st, M(s, "Portico-steps"));
    // Each step is narrower by 4 on each side, starts 8 further back and rises by 1.3. The third
    // one ends at 3.9, level with the portico floor laid in Paving.
    Geo_Box(m, Vec3(-130 + k * 4.0f, 0, -80 + k * 8.0f), Vec3(130 - k * 4.0f, 1.3f * (k + 1), -52),
            63 - 4);
  }
  Brazier(s, 9, Vec3(-45, 0, -70), kZoneOutside);
  Brazier(s, 10, Vec3(45, 0, -70), kZoneOutside);
}

void Paving(SceneModel& s) {
  int n = 0;
  for (float z = -170; z < -80; z += 30)
    for (float x = -160; x < 160; x += 32) {
      int o = Author_Object(s, Name("Plaza%03d", n++), kZoneOutside, 2500.0f);
      MeshData& m = Author_Sub(s, o, M(s, "Plaza-stone"));
      Geo_Grid(m, Vec3(x, 0.3f, z), Vec3(0, 0, 30), Vec3(32, 0, 0), 2, 2);
    }
  // The rows near the hall are 20 deep instead of 30, so that the strip of 80 up to the front wall
  // divides evenly.
  for (float z = -80; z < 0; z += 20)
    for (float x = -160; x < 160; x += 32) {
      // Judged by the tile's centre; of the four rows, those starting at -40 and -20 are
      // concerned.
      if (z >= -52 && std::fabs(x + 16) < 130) continue;  // under the portico floor
      int o = Author_Object(s, Name("Plaza%03d", n++), kZoneOutside, 2500.0f);
      MeshData& m = Author_Sub(s, o, M(s, "Plaza-stone"));
      Geo_Grid(m, Vec3(x, 0.3f, z), Vec3(0, 0, 20), Vec3(32, 0, 0), 1, 1);
    }
  int pf = Author_Object(s, "Portico-floor", kZoneOutside, 2500.0f);
  MeshData& pm = Author_Sub(s, pf, M(s, "Portico-steps"));
  Geo_Grid(pm, Vec3(-124, 3.9f, -52), Vec3(0, 0, 48), Vec3(248, 0, 0), 4, 2);
  for (float z = -700; z < -170; z += 20)
    for (int side = -1; side <= 1; side += 2) {
      int o = Author_Object(s, Name("Kerb%03d", n++), kZoneOutside, 2000.0f);
      MeshData& m = Author_Sub(s, o, M(s, "Statue-stone"));
      float x = side * 41.5f;
      // The stones are 0.3 short at each end, which leaves a visible joint between neighbours.
      Geo_Box(m, Vec3(x - 1.5f, -1, z + 0.3f), Vec3(x + 1.5f, 2.0f, z + 19.7f), 63 - 4);
    }
  n = 0;
  for (float z = -700; z < -170; z += 20)
    for (int side = -1; side <= 0; ++side) {
      int o = Author_Object(s, Name("Avenue%03d", n++), kZoneOutside, 2500.0f);
      MeshData& m = Author_Sub(s, o, M(s, "Avenue-paving"));
      // Two slabs per row, -39.5 to -0.5 and 0.5 to 39.5, with joints of 1 between them; the kerbs
      // begin at 40.
      Geo_Box(m, Vec3(side * 40.0f + 0.5f, -1, z + 0.5f), Vec3(side * 40.0f + 39.5f, 0.6f, z + 19.5f),
              63 - 4);
    }
}

void Statues(SceneModel& s) {
  for (int k = 0; k < 6; ++k)
    for (int side = -1; side <= 1; side += 2) {
      // Left statues get even numbers and right ones odd, so the names run from Statue01 to
      // Statue12. The same name selects the statue's own material, which must therefore exist for
      // all twelve.
      int i = k * 2 + (side > 0);
      float x = side * 62.0f, z = -230.0f - 80.0f * k;
      int o = Author_Object(s, Name("Statue%02d", i + 1), kZoneOutside, 3000.0f);
      MeshData& ped = Author_Sub(s, o, M(s, "Statue-stone"));
      Geo_Box(ped, Vec3(x - 9, 0, z - 9), Vec3(x + 9, 4, z + 9), 63 - 4);
      // Plinth, block and slab end at 4, 22 and 25, and the figure stands on the last.
      Geo_Box(ped, Vec3(x - 7, 4, z - 7), Vec3(x + 7, 22, z + 7), 63 - 4);
      Geo_Box(ped, Vec3(x - 8, 22, z - 8), Vec3(x + 8, 25, z + 8), 63 - 4);
      MeshData& body = Author_Sub(s, o, M(s, Name("Statue%02d", i + 1).c_str()));
      // A standing robed figure.
      Geo_Lathe(body, Vec3(x, 25, z), {{6, 0}, {5.5f, 3}, {4.4f, 14}, {3.6f, 24}, {4.6f, 30},
                                        {4.2f, 34}, {1.6f, 36}, {1.4f, 37.5f}}, 16);
      // The head reaches from 61.8 to 68.2 and so overlaps the neck, which ends at 62.5.
      Geo_Sphere(body, Vec3(x, 65, z), 3.2f, 12, 8);
      MeshData& arms = Author_Sub(s, o, M(s, Name("Statue%02d", i + 1).c_str()));
      // Points from the statue towards the middle of the avenue, so the two rows mirror each
      // other.
      float dir = -side;
      Geo_Lathe(arms, Vec3(x + dir * 1.5f, 45, z - 5), {{1.2f, 0}, {1.3f, 8}, {1.0f, 14}, {0, 15}},
                8);
      Geo_Lathe(arms, Vec3(x - dir * 4.5f, 40, z), {{1.2f, 0}, {1.3f, 14}, {0.9f, 19}, {0, 20}}, 8);
      s.occluders.push_back(Box3{Vec3(x - 8, 0, z - 8), Vec3(x + 8, 68, z + 8)});
    }
  for (float x : {-95.0f, 95.0f})
    for (float z : {-185.0f, -690.0f}) {
      // The counter outlives the call; the remainder brings it back to 1 to 4, so another call in
      // the same run would give the same names.
      static int n = 0;
      int o = Author_Object(s, Name("Obelisk%02d", (n++ % 4) + 1), kZoneOutside, 4000.0f);
      MeshData& m = Author_Sub(s, o, M(s, "Obelisk"));
      // Four segments turned by an eighth of a circle give a square shaft with sides along the
      // axes. The radii reach to the corners, so 12 means a half side of about 8.5. The two points
      // at height 8 form the ledge.
      Geo_Lathe(m, Vec3(x, 0, z), {{12, 0}, {12, 8}, {7, 8}, {5, 110}}, 4, kPi / 4, kPi / 4 + 2 * kPi);
      MeshData& tip = Author_Sub(s, o, M(s, "Obelisk-tip"));
      Geo_Lathe(tip, Vec3(x, 110, z), {{5, 0}, {0, 9}}, 4, kPi / 4, kPi / 4 + 2 * kPi);
      s.occluders.push_back(Box3{Vec3(x - 6, 0, z - 6), Vec3(x + 6, 118, z + 6)});
    }
}

void Palms(SceneModel& s) {
  for (int k = 0; k < 12; ++k) {
    float side = k % 2 ? 1.0f : -1.0f;
    // Palms stand in pairs, one on each side and 90 apart along the avenue, with a random shift of
    // up to 20 outwards and 30 along it.
    float x = side * (150.0f + 20 * Hash(k, 3)), z = -200.0f - 90.0f * (k / 2) + 30 * Hash(k, 5);
    int o = Author_Object(s, Name("Palm%02d", k + 1), kZoneOutside, 3000.0f);
    MeshData& trunk = Author_Sub(s, o, M(s, "Palm-trunk"));
    float lean = 6 + 6 * Hash(k, 7);
    std::vector<ProfilePoint> p;
    for (int j = 0; j <= 8; ++j) p.push_back({2.2f - 0.1f * j, 12.0f * j});
    Geo_Lathe(trunk, Vec3(x, 0, z), p, 8);
    for (size_t v = 0; v < trunk.positions.size(); ++v)
      trunk.positions[v].x += side * lean * (trunk.positions[v].y / 96.0f) * (trunk.positions[v].y / 96.0f);
    MeshData& bed = Author_Sub(s, o, M(s, "Grass-verge"));
    Geo_Ring(bed, Vec3(x, 0.4f, z), 0, 13, 12, true);
    MeshData& leaves = Author_Sub(s, o, M(s, "Palm-leaf"));
    Vec3 top(x + side * lean, 96, z);
    for (int f = 0; f < 8; ++f) {
      // Eight leaves 45 degrees apart, each turned by up to 0.4 radians more.
      float a = f * kPi / 4 + Hash(k, f) * 0.4f;
      Vec3 d(std::cos(a), 0, std::sin(a)), side2 = Cross(d, Vec3(0, 1, 0));
      int first = int(leaves.positions.size());
      for (int j = 0; j <= 4; ++j) {
        // The leaf rises slightly at first and then falls: 2.5 below the crown at the middle and
        // 14 below at the tip.
        float t = j / 4.0f, droop = -18 * t * t + 4 * t;
        Vec3 c = top + d * (40 * t) + Vec3(0, droop, 0);
        // Half the leaf's width: 0.3 at both ends and 6.3 in the middle, so the leaf tapers
        // without collapsing to a line.
        float w = 6 * std::sin(t * kPi) + 0.3f;
        // The factor -36 * t + 4 is the derivative of droop, and 0.025 divides it by the leaf's
        // length of 40. Subtracting that slope along d leaves the normal of the curve.
        Vec3 n = Normalize(Vec3(0, 1, 0) - d * (-36 * t + 4) * 0.025f);
        Geo_Vertex(leaves, c - side2 * w, n, 0, 40 * t);
        Geo_Vertex(leaves, c + side2 * w, n, 12, 40 * t);
      }
      for (int j = 0; j < 4; ++j) {
        // Each row has a left and a right vertex, so a row starts two after the one before.
        int q = first + 2 * j;
        Geo_Triangle(leaves, q, q + 1, q + 3);
        Geo_Triangle(leaves, q, q + 3, q + 2);
      }
    }
  }
}

void Ground(SceneModel& s) {
  int n = 0;
  for (int iz = -6; iz < 10; ++iz)
    for (int ix = -10; ix < 10; ++ix) {
      // Tile (0, 0) covers -125 to 125 and -4 to 404, the hall's own ground; the rest of the grid
      // is placed around it.
      float x0 = -125.0f + 250.0f * ix, z0 = -4.0f + 408.0f * iz;
      if (ix == 0 && iz == 0) continue;  // the hall stands here
      int o = Author_Object(s, Name("Sand%03d", n++), kZoneOutside, 5000.0f);
      MeshData& m = Author_Sub(s, o, M(s, "Sand-floor"));
      int first = int(m.positions.size());
      const int N = 3;
      for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
          float x = x0 + 250.0f * i / N, z = z0 + 408.0f * j / N;
          // Height and normal depend on the world position alone, so neighbouring tiles agree
          // along their common edge and show neither cracks nor shading seams.
          Geo_Vertex(m, Vec3(x, GroundHeight(x, z), z), GroundNormal(x, z), x, z);
        }
      for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
          // Rows hold N + 1 vertices, so the one diagonally across is a + N + 2; the first cell
          // uses 0, 5, 1 and 0, 4, 5.
          int a = first + j * (N + 1) + i;
          Geo_Triangle(m, a, a + N + 2, a + 1);
          Geo_Triangle(m, a, a + N + 1, a + N + 2);
        }
    }
}

void Pyramids(SceneModel& s) {
  int k = 0;
  for (const PyramidSite& p : kPyramids) {
    int o = Author_Object(s, Name("Pyramid%02d", ++k), kZoneOutside);
    MeshData& body = Author_Sub(s, o, M(s, "Pyramid"));
    float capH = p.height * 0.08f, capHalf = p.half * 0.08f;
    // The base is set at -1, below the flat ground at -0.5, so that no gap shows under it.
    Geo_Pyramid(body, Vec3(p.x, -1, p.z), p.half, p.height, 8);
    MeshData& cap = Author_Sub(s, o, M(s, "Pyramid-cap"));
    // The cap is 6 percent wider than the tip it covers and ends half a unit above it. For the
    // first pyramid it runs from 412.5 to 449.5, over a body ending at 449.
    Geo_Pyramid(cap, Vec3(p.x, p.height - capH - 1.5f, p.z), capHalf * 1.06f, capH + 1.0f, 1);
    s.occluders.push_back(Box3{Vec3(p.x - p.half * 0.8f, 0, p.z - p.half * 0.8f),
                               Vec3(p.x + p.half * 0.8f, p.height * 0.4f, p.z + p.half * 0.8f)});
    s.occluders.push_back(Box3{Vec3(p.x - p.half * 0.4f, 0, p.z - p.half * 0.4f),
                               Vec3(p.x + p.half * 0.4f, p.height * 0.7f, p.z + p.half * 0.4f)});
  }
}

void Terrace(SceneModel& s) {
  float L = kHallLength;
  int n = 0;
  // Four rows of 34 fill the depth of 136 exactly.
  for (float z = L + 4; z < L + 140; z += 34)
    for (float x = -200; x < 200; x += 40) {
      int o = Author_Object(s, Name("Terrace%03d", n++), kZoneOutside, 2500.0f);
      MeshData& m = Author_Sub(s, o, M(s, "Terrace-floor"));
      Geo_Grid(m, Vec3(x, 0.3f, z), Vec3(0, 0, 34), Vec3(40, 0, 0), 2, 2);
    }
  // Balustrade: posts and a rail along the three open edges.
  n = 0;
  // Captures the counter by reference, so the numbering runs on over all three edges.
  auto post = [&](float x, float z) {
    int o = Author_Object(s, Name("Baluster%03d", n++), kZoneOutside, 1500.0f);
    MeshData& m = Author_Sub(s, o, M(s, "Balustrade"));
    Geo_Lathe(m, Vec3(x, 0, z), {{2, 0}, {2, 1.5f}, {1, 3}, {2.2f, 7}, {1.1f, 11}, {1.8f, 12}}, 6);
  };
  for (float x = -196; x <= 196; x += 8) post(x, L + 140);
  // Starts 8 behind the hall's end and stops before the back edge, whose row of posts already
  // covers the corners.
  for (float z = L + 12; z < L + 140; z += 8) {
    post(-198, z);
    post(198, z);
  }
  int rail = Author_Object(s, "Rail", kZoneOutside, 2500.0f);
  MeshData& r = Author_Sub(s, rail, M(s, "Balustrade"));
  // The rails lie from 12 to 14, directly on the posts, which are 12 high.
  Geo_Box(r, Vec3(-200, 12, L + 138), Vec3(200, 14, L + 142), 63 - 4);
  Geo_Box(r, Vec3(-200, 12, L + 4), Vec3(-196, 14, L + 138), 63 - 4);
  Geo_Box(r, Vec3(196, 12, L + 4), Vec3(200, 14, L + 138), 63 - 4);
  // Urns whose shadows the moving lights throw on the terrace.
  float ux[] = {-60, 60, -140, 140}, uz[] = {L + 60, L + 60, L + 100, L + 100};
  for (int k = 0; k < 4; ++k) {
    Vec3 at(ux[k], 0, uz[k]);
    std::vector<ProfilePoint> urn = {{5, 0}, {5, 1}, {3, 3}, {4, 6}, {7, 12}, {7.5f, 16},
                                     {5, 22}, {3.5f, 24}, {4.5f, 26}, {4.5f, 27}};
    int o = Author_Object(s, Name("Urn%02d", k + 1), kZoneOutside, 1500.0f);
    MeshData& m = Author_Sub(s, o, M(s, Name("2XUrn%02d", k + 1).c_str()));
    Geo_Lathe(m, at, urn, 16);
    // The marker repeats the urn's profile in the same place with 8 segments instead of 16. It has
    // no material and is disabled, but is flagged for shadows, so a change to the profile must
    // serve both meshes.
    MeshData& shadow = Author_Marker(s, Name("DUMMY_SHADOW_FLAT%02d", k + 1), kZoneMarker);
    Geo_Lathe(shadow, at, urn, 8);
    shadow.enabled = 0;
    shadow.shadow = 1;
    s.objects[shadow.object].forcedFirst = 1040;
    s.objects[shadow.object].forcedLast = kSceneFrames;
    s.occluders.push_back(Box3{at + Vec3(-5, 0, -5), at + Vec3(5, 27, 5)});
  }
  // Chrome orbs spinning on the terrace corners.
  float cx[] = {-196, 196, -196, 196}, cz[] = {L + 8, L + 8, L + 136, L + 136};
  for (int k = 0; k < 4; ++k) {
    int p = Author_Object(s, Name("Orb-pillar%02d", k + 1), kZoneOutside, 2000.0f);
    MeshData& pm = Author_Sub(s, p, M(s, "Default-stone"));
    Geo_Box(pm, Vec3(cx[k] - 5, 0, cz[k] - 5), Vec3(cx[k] + 5, 20, cz[k] + 5), 63 - 4);
    int o = Author_Object(s, Name("ROTY_2.5_Orb%02d", k + 1), kZoneOutside, 2000.0f);
    Vec3 pivot(cx[k], 26, cz[k]);
    MeshData& m = Author_Sub(s, o, M(s, "Reflection_Chromic"));
    // Orb and band get the same explicit pivot. Left unset, it would come from the bounds of the
    // whole object.
    m.pivot = pivot;
    Geo_Sphere(m, pivot, 5, 16, 10);
    MeshData& band = Author_Sub(s, o, M(s, "Gold-ornament"));
    band.pivot = pivot;
    Geo_Lathe(band, pivot + Vec3(0, -1, 0), {{5.4f, 0}, {5.6f, 1}, {5.4f, 2}}, 16);
    // The four-sided band spans 20 to 32 and so touches the pillar's top at 20, while the orb
    // itself begins at 21.
    Geo_Lathe(band, pivot + Vec3(0, -6, 0), {{0.1f, 0}, {5.5f, 6}, {0.1f, 12}}, 4);
  }
  Brazier(s, 11, Vec3(-170, 0, L + 30), kZoneOutside);
  Brazier(s, 12, Vec3(170, 0, L + 30), kZoneOutside);
}

void SkyAndHorizon(SceneModel& s) {
  int o = Author_Object(s, "Sky-dome", kZoneSky);
  s.objects[o].tracked = false;
  for (int q = 0; q < 4; ++q) {
    MeshData& m = Author_Sub(s, o, M(s, "Cloudmap"));
    m.shadow = 0;
    std::vector<ProfilePoint> p;
    for (int j = 0; j <= 10; ++j) {
      // Starts a little below the horizontal, so that the rim of the dome lies under the horizon,
      // and ends straight overhead, where the radius closes to nothing.
      float a = -0.12f + (kPi / 2 + 0.12f) * j / 10.0f;
      // The height is flattened to 0.45 of a half sphere, which puts the top at about 2190 after
      // the shift down by 150.
      p.push_back({5200 * std::cos(a), 5200 * std::sin(a) * 0.45f});
    }
    Geo_Lathe(m, Vec3(0, -150, 600), p, 12, q * kPi / 2, (q + 1) * kPi / 2);
    for (Vec3& n : m.normals) n = -n;  // seen from inside
  }
  int h = Author_Object(s, "Hills", kZoneSky);
  s.objects[h].tracked = false;
  for (int q = 0; q < 12; ++q) {
    MeshData& m = Author_Sub(s, h, M(s, "Hills"));
    m.shadow = 0;
    int first = int(m.positions.size());
    const int N = 8;
    for (int i = 0; i <= N; ++i) {
      // The angle counts steps across all sectors, so each sector starts where the one before it
      // ends.
      float a = (q * N + i) * 2 * kPi / (12 * N);
      // Two noise waves over a base height, giving ridges between 120 and 520.
      float hgt = 120 + 260 * Noise(a * 6, 1.5f) + 140 * Noise(a * 17, 4.5f);
      Vec3 d(std::cos(a), 0, std::sin(a));
      // The same centre as the sky dome, with a radius of 4300 that keeps the hills inside its
      // 5200.
      Vec3 c = Vec3(0, 0, 600) + d * 4300.0f;
      Vec3 n = Normalize(-d + Vec3(0, 0.4f, 0));
      Geo_Vertex(m, c + Vec3(0, -60, 0), n, a * 4300, 0);
      // The ridge lies 200 further out than the foot, so the slope leans away from the viewer and
      // matches a normal tilted upwards.
      Geo_Vertex(m, c + Vec3(0, hgt, 0) + d * 200.0f, n, a * 4300, hgt);
    }
    for (int i = 0; i < N; ++i) {
      int qd = first + 2 * i;
      Geo_Triangle(m, qd, qd + 2, qd + 3);
      Geo_Triangle(m, qd, qd + 3, qd + 1);
    }
  }
}

// Markers read by the effects: pool, rain, floor, lightning.
void Markers(SceneModel& s) {
  MeshData& pool = Author_Marker(s, "DUMMY_POOL1", kZoneMarker);
  // Markers come without a material; the pool is the one here that gets one.
  pool.material = M(s, "water");
  Geo_Grid(pool, Vec3(-kPoolX, kWaterLevel, kPoolZ0), Vec3(0, 0, kPoolZ1 - kPoolZ0),
           Vec3(2 * kPoolX, 0, 0), 1, 1);
  pool.shadow = 0;
  // Pool, drops and rain curtain share the frames 762 to 1063, so the three ranges have to be
  // changed together.
  s.objects[pool.object].forcedFirst = 762;
  s.objects[pool.object].forcedLast = 1063;
  MeshData& drops = Author_Marker(s, "Dummy-drops", kZoneMarker);
  // Reaches from the water up to 96 and stays 10 inside the roof opening on each side.
  Geo_Box(drops, Vec3(-40, kWaterLevel, 160), Vec3(40, 96, 240));
  drops.shadow = 0;
  s.objects[drops.object].forcedFirst = 762;
  s.objects[drops.object].forcedLast = 1063;
  // A faint curtain of rain falling through the roof opening.
  int rain = Author_Object(s, "Rain-curtain", kZoneHall, 900.0f);
  s.objects[rain].forcedFirst = 762;
  s.objects[rain].forcedLast = 1063;
  MeshData& rc = Author_Sub(s, rain, M(s, "rain_curtain"));
  rc.shadow = 0;
  // Only under the roof opening, where the rain comes in.
  Geo_Lathe(rc, Vec3(0, 70, 200), {{30, 0}, {32, 15}, {34, 30}}, 16);
  MeshData& floor = Author_Marker(s, "DUMMY_FLOOR01", kZoneMarker);
  Geo_Grid(floor, Vec3(-200, 0.3f, kHallLength + 4), Vec3(0, 0, 136), Vec3(400, 0, 0), 1, 1);
  floor.enabled = 0;
  floor.shadow = 0;
  s.objects[floor.object].tracked = false;
  // Bolts onto the sand 60 to 100 m beyond the terrace, where the camera
  // stands during the storm, their tops above the picture, and one onto
  // the apex of a pyramid; all in sight at both strikes. Near, the
  // wander of a few metres reads as the jagged line of a bolt.
  const Vec3 starts[4] = {Vec3(-300, 700, 1300), Vec3(750, 1100, 3000), Vec3(100, 750, 1600),
                          Vec3(300, 650, 1200)};
  // Three bolts end at the ground height of their own spot, so they meet the sand even if the
  // dunes change. The second uses the position and height of the second pyramid.
  const Vec3 ends[4] = {Vec3(-220, GroundHeight(-220, 1150), 1150), Vec3(700, 560, 2900),
                        Vec3(40, GroundHeight(40, 1400), 1400), Vec3(220, GroundHeight(220, 1050), 1050)};
  for (int k = 0; k < 4; ++k) {
    for (int e = 0; e < 2; ++e) {
      // The start and end of one bolt carry the same number, 1 to 4.
      MeshData& m = Author_Marker(s, Name(e ? "LIGHTNING_END%d" : "LIGHTNING_START%d", k + 1),
                                  kZoneMarker);
      Vec3 c = e ? ends[k] : starts[k];
      Geo_Box(m, c - Vec3(2, 2, 2), c + Vec3(2, 2, 2));
      // Holds the bolt's exact point; the box around it is only 4 wide.
      m.pivot = c;
      m.enabled = 0;
      m.shadow = 0;
      s.objects[m.object].tracked = false;
    }
  }
}

// The bump path lights a surface with the sum of the directional lights
// alone, so a bump map on a surface that faces away from them renders it
// black whatever its light map says; only specular with environment adds
// light on top of it. Other such materials lose the bump map.
void DropBumpsFacingAway(SceneModel& s) {
  Vec3 sum;
  for (const LightData& l : s.lights)
    if (l.kind == 2) sum = sum + l.direction;
  // Without directional lights, or when they cancel out, there is no direction to test and all
  // bump maps stay.
  if (Length(sum) < 1e-6f) return;
  Vec3 toLight = -Normalize(sum);
  std::vector<bool> away(s.materials.size(), false);
  for (const MeshData& m : s.meshes) {
    // Markers have -1 and failed lookups -2; neither may be used as an index.
    if (m.material < 0) continue;
    const MaterialData& mat = s.materials[m.material];
    bool adds = !mat.textures[kSpecular].empty() && !mat.textures[kEnvironment].empty();
    if (mat.textures[kBump].empty() || adds) continue;
    // A bump map belongs to the material, so one normal more than about 78 degrees from the light
    // takes it away from all meshes that share the material.
    for (const Vec3& n : m.normals)
      if (Dot(n, toLight) < kBumpMinFacing) away[m.material] = true;
  }
  for (size_t i = 0; i < away.size(); ++i)
    if (away[i]) s.materials[i].textures[kBump].clear();
}

}  // namespace

// --------------------------------------------------------------------------
// Bookkeeping

int Author_Object(SceneModel& s, const std::string& name, int zone, float viewRange) {
  // The returned index stays valid as more objects are added, whereas a reference to the object
  // may not.
  ObjectInfo o;
  o.name = name;
  o.zone = zone;
  o.viewRange = viewRange;
  s.objects.push_back(o);
  return int(s.objects.size()) - 1;
}

// Adds an empty mesh to an existing object. The reference holds only until s.meshes is
// reallocated, which the reservation in Scene_Author prevents.
MeshData& Author_Sub(SceneModel& s, int object, int material) {
  ObjectInfo& o = s.objects[object];
  s.meshes.push_back(MeshData());
  MeshData& m = s.meshes.back();
  // The number is the object's running count, so names stay unique within the object.
  m.name = o.name + Name("__%03d", o.subCount++);
  m.material = material;
  m.object = object;
  // The count has already been raised by the name above, so the third, sixth and later third
  // meshes of an object get the other value.
  m.exporterFlags = (o.subCount % 3) ? 0x107 : 0x207;
  return m;
}

// Creates an object and its single mesh in one step. The mesh takes the plain name without a
// number and has no material unless the caller sets one.
MeshData& Author_Marker(SceneModel& s, const std::string& name, int zone) {
  int o = Author_Object(s, name, zone);
  s.meshes.push_back(MeshData());
  MeshData& m = s.meshes.back();
  m.name = name;
  m.material = -1;
  m.object = o;
  m.exporterFlags = 0x204;
  s.objects[o].subCount = 1;
  return m;
}

int Author_Material(const SceneModel& s, const std::string& name) {
  // Searches from the end, so of two materials with one name the later is found; HallFloor reaches
  // the earlier "New-floor" by its index.
  for (int i = int(s.materials.size()) - 1; i >= 0; --i)
    if (s.materials[i].name == name) return i;
  // A misspelt name yields an index the loader refuses, so it cannot pass.
  fprintf(stderr, "scene: no material \"%s\"\n", name.c_str());
  return -2;
}

void Scene_Author(SceneModel& s) {
  // More than 6000 meshes would move the storage and leave any reference still held pointing at
  // freed memory.
  s.meshes.reserve(6000);  // sub-mesh references stay valid while authoring
  // Must come before all parts: a name looked up too early gives -2 and a message.
  Author_Materials(s);
  HallFloor(s);
  HallCeiling(s);
  HallWalls(s);
  Colonnade(s);
  Pool(s);
  HallFurnishings(s);
  Portico(s);
  Paving(s);
  Statues(s);
  Palms(s);
  Ground(s);
  Pyramids(s);
  Terrace(s);
  SkyAndHorizon(s);
  Markers(s);
  // Pivots: the centre of each object's bounds unless set (spinning parts).
  std::vector<Box3> bounds(s.objects.size(), Box3{Vec3(1e30f, 1e30f, 1e30f), Vec3(-1e30f, -1e30f, -1e30f)});
  // The bounds start inside out, so the first mesh of an object sets them and later ones widen
  // them.
  for (const MeshData& m : s.meshes) {
    Box3 b = Geo_Bounds(m);
    Box3& o = bounds[m.object];
    o.lo = Vec3(std::min(o.lo.x, b.lo.x), std::min(o.lo.y, b.lo.y), std::min(o.lo.z, b.lo.z));
    o.hi = Vec3(std::max(o.hi.x, b.hi.x), std::max(o.hi.y, b.hi.y), std::max(o.hi.z, b.hi.z));
  }
  // A second pass, because an object's bounds are complete only when all its meshes have been
  // seen. Its meshes then share one centre.
  for (MeshData& m : s.meshes) {
    // The origin stands for "not set", so a pivot placed exactly there is replaced by the centre.
    bool set = m.pivot.x != 0 || m.pivot.y != 0 || m.pivot.z != 0;
    if (!set) m.pivot = (bounds[m.object].lo + bounds[m.object].hi) * 0.5f;
  }
  // Lights have to exist before the next call, which reads their directions along with the normals
  // of the finished meshes.
  Author_Lights(s);
  DropBumpsFacingAway(s);
  Author_Camera(s);
  Author_Visibility(s);
}

}  // namespace content

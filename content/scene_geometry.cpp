// Geometry primitives of the scene author.
#include "content/scene_geometry.h"

#include <algorithm>
#include <cmath>

namespace content {

namespace {
// Builds shapes by appending vertices and triangles to a mesh, so several calls can fill the same
// one. Each builder notes the vertex count at its start and offsets its indices by it. Normals are
// set per vertex and faces do not share vertices across hard edges; texture coordinates are
// lengths that later code divides by a tile size. The order of corners is not matched to the
// normals in every shape, so the winding pass must run afterwards.
const float kPi = 3.14159265f;
}

// Keeps the arrays in step: one position, one normal, two coordinates and one around value per
// vertex. An around of -1 marks a vertex without an angle; Geo_Lathe overwrites it.
int Geo_Vertex(MeshData& m, const Vec3& p, const Vec3& n, float u, float v) {
  m.positions.push_back(p);
  m.normals.push_back(Normalize(n));
  m.baseUv.push_back(u);
  m.baseUv.push_back(v);
  m.around.push_back(-1.0f);
  return int(m.positions.size()) - 1;
}

// Indices are cut to 16 bits, so a mesh may hold at most 65536 vertices.
void Geo_Triangle(MeshData& m, int a, int b, int c) {
  m.indices.push_back(uint16_t(a));
  m.indices.push_back(uint16_t(b));
  m.indices.push_back(uint16_t(c));
}

// U and V are full edge vectors and must not be parallel; nu and nv must be at least 1, as they
// are divisors.
void Geo_Grid(MeshData& m, const Vec3& corner, const Vec3& U, const Vec3& V, int nu, int nv) {
  Vec3 n = Normalize(Cross(U, V));
  float lu = Length(U), lv = Length(V);
  int first = int(m.positions.size());
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i) {
      float s = float(i) / nu, t = float(j) / nv;
      Geo_Vertex(m, corner + U * s + V * t, n, s * lu, t * lv);
    }
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      // A row has nu + 1 vertices. With nu = 2, first = 0, j = 1 and i = 0, a is 3 and the
      // triangles are 3, 4, 7 and 3, 7, 6.
      int a = first + j * (nu + 1) + i;
      Geo_Triangle(m, a, a + 1, a + nu + 2);
      Geo_Triangle(m, a, a + nu + 2, a + nu + 1);
    }
}

// The mask bits 1, 2, 4, 8, 16 and 32 stand for -x, +x, -y, +y, -z and +z, so 63 makes a closed
// box. Swapping U and V between opposite faces is what turns their normals round.
void Geo_Box(MeshData& m, const Vec3& lo, const Vec3& hi, int faceMask) {
  Vec3 d = hi - lo;
  if (faceMask & 1) Geo_Grid(m, lo, Vec3(0, 0, d.z), Vec3(0, d.y, 0), 1, 1);
  if (faceMask & 2) Geo_Grid(m, Vec3(hi.x, lo.y, lo.z), Vec3(0, d.y, 0), Vec3(0, 0, d.z), 1, 1);
  if (faceMask & 4) Geo_Grid(m, lo, Vec3(d.x, 0, 0), Vec3(0, 0, d.z), 1, 1);
  if (faceMask & 8) Geo_Grid(m, Vec3(lo.x, hi.y, lo.z), Vec3(0, 0, d.z), Vec3(d.x, 0, 0), 1, 1);
  if (faceMask & 16) Geo_Grid(m, lo, Vec3(0, d.y, 0), Vec3(d.x, 0, 0), 1, 1);
  if (faceMask & 32) Geo_Grid(m, Vec3(lo.x, lo.y, hi.z), Vec3(d.x, 0, 0), Vec3(0, d.y, 0), 1, 1);
}

// Grids get their normal from Cross(U, V); the box faces above are built so
// that it points outwards (checked by the winding pass as well).

void Geo_Lathe(MeshData& m, const Vec3& base, const std::vector<ProfilePoint>& profile,
               int segments, float a0, float a1, float fluting) {
  // Sweeps the profile from angle a0 to a1 round the vertical axis. The profile should rise for
  // the normals to point outwards, and segments must be at least 1.
  int first = int(m.positions.size());
  int rows = int(profile.size());
  float length = 0;
  for (int j = 0; j < rows; ++j) {
    if (j > 0) {
      float dr = profile[j].r - profile[j - 1].r, dy = profile[j].y - profile[j - 1].y;
      length += std::sqrt(dr * dr + dy * dy);
    }
    // The slope at a row is taken between its neighbours, or one-sided at the ends, which smooths
    // shading along the profile.
    int jp = std::max(0, j - 1), jn = std::min(rows - 1, j + 1);
    float tr = profile[jn].r - profile[jp].r, ty = profile[jn].y - profile[jp].y;
    for (int i = 0; i <= segments; ++i) {
      float a = a0 + (a1 - a0) * i / segments;
      float c = std::cos(a), s = std::sin(a);
      float r = profile[j].r;
      // Cuts 20 grooves per full turn. With r = 10 and fluting 0.1 the radius moves between 9 and
      // 10; the normal ignores the grooves.
      if (fluting > 0) r *= 1.0f - fluting * (0.5f + 0.5f * std::cos(a * 20.0f));
      // The profile's slope turned by 90 degrees: a cone going from r = 10 to 0 over a height of
      // 10 gets normals that lean equally out and up.
      Vec3 n(c * ty, -tr, s * ty);
      if (Length(n) < 1e-6f) n = Vec3(0, profile[j].y > profile[0].y ? 1.0f : -1.0f, 0);
      // The lower bound of 1 keeps the texture from collapsing to a single column where the radius
      // reaches zero.
      float circumference = std::max(profile[j].r, 1.0f) * (a1 - a0);
      Geo_Vertex(m, base + Vec3(c * r, profile[j].y, s * r), n,
                 circumference * i / segments, length);
      // Fraction of a full turn, counted from a0. The last column has its own vertices, so a
      // closed lathe runs up to 1 there instead of wrapping to 0.
      m.around.back() = (a - a0) / 6.2831853f;
    }
  }
  for (int j = 0; j + 1 < rows; ++j)
    for (int i = 0; i < segments; ++i) {
      int a = first + j * (segments + 1) + i, b = a + segments + 1;
      // Where a row shrinks to a point, one of the two triangles has no area and is left out.
      if (profile[j].r > 1e-4f) Geo_Triangle(m, a, a + 1, b + 1);
      if (profile[j + 1].r > 1e-4f || profile[j].r <= 1e-4f) Geo_Triangle(m, a, b + 1, b);
    }
}

void Geo_Pyramid(MeshData& m, const Vec3& base, float half, float height, int steps) {
  Vec3 apex = base + Vec3(0, height, 0);
  Vec3 c[4] = {base + Vec3(-half, 0, -half), base + Vec3(half, 0, -half),
               base + Vec3(half, 0, half), base + Vec3(-half, 0, half)};
  for (int f = 0; f < 4; ++f) {
    Vec3 a = c[f], b = c[(f + 1) % 4];
    Vec3 n = Normalize(Cross(b - a, apex - a));
    // Rows of the face, so light maps and visibility have something to hold.
    int first = int(m.positions.size());
    for (int j = 0; j <= steps; ++j) {
      float t = float(j) / steps;
      // Both ends of the row move towards the apex, so the top row collapses into one point.
      Vec3 l = a + (apex - a) * t, r = b + (apex - b) * t;
      for (int i = 0; i <= steps; ++i) {
        float s = float(i) / steps;
        Vec3 p = l + (r - l) * s;
        // u spans the full base width on every row, so the texture narrows with the face; v is
        // measured along the sloping edge.
        Geo_Vertex(m, p, n, s * half * 2, t * Length(apex - a));
      }
    }
    for (int j = 0; j < steps; ++j)
      for (int i = 0; i < steps; ++i) {
        int q = first + j * (steps + 1) + i;
        Geo_Triangle(m, q, q + 1, q + steps + 2);
        Geo_Triangle(m, q, q + steps + 2, q + steps + 1);
      }
  }
}

// Builds a half circle standing on the line from a to b, which must differ and should be level.
// depth is half the width: the arch reaches that far to either side of the line.
void Geo_Arch(MeshData& m, const Vec3& a, const Vec3& b, float thickness, float depth,
              int segments) {
  Vec3 span = b - a;
  float radius = Length(span) * 0.5f;
  Vec3 along = Normalize(span), up(0, 1, 0), across = Normalize(Cross(along, up));
  Vec3 centre = a + span * 0.5f;
  float r0 = radius, r1 = radius + thickness;
  // Intrados (underside), extrados (top) and the two faces.
  for (int side = 0; side < 4; ++side) {
    int first = int(m.positions.size());
    for (int i = 0; i <= segments; ++i) {
      float ang = kPi * i / segments;
      // Angle 0 points to a, a quarter turn straight up and a half turn to b.
      Vec3 radial = along * -std::cos(ang) + up * std::sin(ang);
      for (int k = 0; k < 2; ++k) {
        Vec3 p, n;
        // u uses the inner radius on all four sides, so the texture lines up across their edges.
        float u = ang * radius, v = 0;
        if (side == 0) { p = centre + radial * r0 + across * (k ? depth : -depth); n = -radial; v = k * depth * 2; }
        if (side == 1) { p = centre + radial * r1 + across * (k ? -depth : depth); n = radial; v = k * depth * 2; }
        if (side == 2) { p = centre + radial * (k ? r1 : r0) + across * depth; n = across; v = k * thickness; }
        if (side == 3) { p = centre + radial * (k ? r0 : r1) - across * depth; n = -across; v = k * thickness; }
        Geo_Vertex(m, p, n, u, v);
      }
    }
    for (int i = 0; i < segments; ++i) {
      int q = first + i * 2;
      Geo_Triangle(m, q, q + 2, q + 3);
      Geo_Triangle(m, q, q + 3, q + 1);
    }
  }
}

// A half circle from the lower to the upper pole, turned by Geo_Lathe. The pole radii are zero
// within rounding, so the empty triangles there are skipped.
void Geo_Sphere(MeshData& m, const Vec3& centre, float r, int segments, int rings) {
  std::vector<ProfilePoint> profile;
  for (int j = 0; j <= rings; ++j) {
    float a = -kPi / 2 + kPi * j / rings;
    profile.push_back({r * std::cos(a), r * std::sin(a)});
  }
  Geo_Lathe(m, centre, profile, segments);
}

// r0 = 0 gives a full disc. up sets just the normal; the triangles come in the same order either
// way and rely on FixWinding.
void Geo_Ring(MeshData& m, const Vec3& centre, float r0, float r1, int segments, bool up) {
  int first = int(m.positions.size());
  Vec3 n(0, up ? 1.0f : -1.0f, 0);
  for (int i = 0; i <= segments; ++i) {
    float a = 2 * kPi * i / segments, c = std::cos(a), s = std::sin(a);
    // Coordinates are the flat offsets from the centre, so the texture runs straight across the
    // ring.
    Geo_Vertex(m, centre + Vec3(c * r0, 0, s * r0), n, c * r0, s * r0);
    Geo_Vertex(m, centre + Vec3(c * r1, 0, s * r1), n, c * r1, s * r1);
  }
  for (int i = 0; i < segments; ++i) {
    int q = first + i * 2;
    if (r0 > 1e-4f) Geo_Triangle(m, q, q + 2, q + 3);
    Geo_Triangle(m, q, q + 3, q + 1);
  }
}

Box3 Geo_Bounds(const MeshData& m) {
  // Starts inside out; a mesh without vertices returns this inverted box unchanged.
  Box3 b{Vec3(1e30f, 1e30f, 1e30f), Vec3(-1e30f, -1e30f, -1e30f)};
  for (const Vec3& p : m.positions) {
    b.lo = Vec3(std::min(b.lo.x, p.x), std::min(b.lo.y, p.y), std::min(b.lo.z, p.z));
    b.hi = Vec3(std::max(b.hi.x, p.x), std::max(b.hi.y, p.y), std::max(b.hi.z, p.z));
  }
  return b;
}

// Joins the boxes of meshes first to last - 1; an empty range also returns the inverted box.
Box3 Geo_Bounds(const std::vector<MeshData>& meshes, int first, int last) {
  Box3 b{Vec3(1e30f, 1e30f, 1e30f), Vec3(-1e30f, -1e30f, -1e30f)};
  for (int i = first; i < last; ++i) {
    Box3 m = Geo_Bounds(meshes[i]);
    b.lo = Vec3(std::min(b.lo.x, m.lo.x), std::min(b.lo.y, m.lo.y), std::min(b.lo.z, m.lo.z));
    b.hi = Vec3(std::max(b.hi.x, m.hi.x), std::max(b.hi.y, m.hi.y), std::max(b.hi.z, m.hi.z));
  }
  return b;
}

}  // namespace content

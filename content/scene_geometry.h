// Geometry primitives of the scene author. Each appends to a mesh:
// positions, unit normals, surface coordinates in world units and
// triangles. Winding is fixed later from the normals (Scene_FinishMeshes).
#pragma once

#include <vector>

#include "content/scene_model.h"

namespace content {

struct ProfilePoint {
  float r, y;
};

// One vertex; returns its index.
int Geo_Vertex(MeshData& m, const Vec3& p, const Vec3& n, float u, float v);
void Geo_Triangle(MeshData& m, int a, int b, int c);
// A flat grid: corner + s*U + t*V, nu x nv cells, normal n.
void Geo_Grid(MeshData& m, const Vec3& corner, const Vec3& U, const Vec3& V, int nu, int nv);
// An axis-aligned box; faceMask bits: 1 -x, 2 +x, 4 -y, 8 +y, 16 -z, 32 +z.
void Geo_Box(MeshData& m, const Vec3& lo, const Vec3& hi, int faceMask = 63);
// A surface of revolution about the vertical axis through base.
void Geo_Lathe(MeshData& m, const Vec3& base, const std::vector<ProfilePoint>& profile,
               int segments, float a0 = 0.0f, float a1 = 6.2831853f, float fluting = 0.0f);
// A square pyramid standing on y = base.y.
void Geo_Pyramid(MeshData& m, const Vec3& base, float half, float height, int steps);
// A semicircular arch band spanning from a to b (horizontal), springing at a.y.
void Geo_Arch(MeshData& m, const Vec3& a, const Vec3& b, float thickness, float depth,
              int segments);
// Sphere of radius r.
void Geo_Sphere(MeshData& m, const Vec3& centre, float r, int segments, int rings);
// A disc or ring in the horizontal plane.
void Geo_Ring(MeshData& m, const Vec3& centre, float r0, float r1, int segments, bool up);
// Axis-aligned bounds of a mesh.
Box3 Geo_Bounds(const MeshData& m);
Box3 Geo_Bounds(const std::vector<MeshData>& meshes, int first, int last);

}  // namespace content

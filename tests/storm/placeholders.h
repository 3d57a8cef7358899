// Placeholder meshes for the effect tests: named meshes with a pivot and a
// box, made straight in the mesh table (no scene file, no vertices).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/geometry.h"

namespace stormtest {

struct Placeholder {
  std::string name;
  D3DVECTOR lo, hi;  // box; the pivot is its centre
};

class PlaceholderMeshes {
 public:
  ~PlaceholderMeshes() { Geometry_Release(); }

  void Make(const std::vector<Placeholder>& list) {
    names = list;
    ASSERT_EQ(1, Geometry_Create((int)list.size()));
    for (size_t i = 0; i < list.size(); i++) {
      Mesh* m = Mesh_GetRecord((int)i);
      const D3DVECTOR& a = list[i].lo;
      const D3DVECTOR& b = list[i].hi;
      m->name = names[i].name.c_str();
      m->pivot = D3DVECTOR{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
      for (int c = 0; c < 8; c++)
        m->box.corner[c] = D3DVECTOR{c & 1 ? b.x : a.x, c & 2 ? b.y : a.y, c & 4 ? b.z : a.z};
      Mesh_SetVisibility((int)i, 1.0f);
      Mesh_SetDrawnByScene((int)i, 1);
    }
  }

 private:
  std::vector<Placeholder> names;
};

}  // namespace stormtest

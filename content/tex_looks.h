// The painters of the texture looks: each one samples a tileable pattern at
// texture coordinates (u, v) in [0, 1) and gives a colour and a relief, so
// that a "_B" height map follows the same shapes as its colour texture.
#pragma once

#include <cstdint>

#include "content/texgen.h"

namespace content {

struct LookSample {
  float r, g, b;  // colour, 0..1 (before the request's tint)
  float height;   // relief, 0..1
  float alpha;    // coverage for alpha masks, 0..1
};

// Samples one look. Sky and Reflection wrap only across u (their v runs
// from the top of the picture to its bottom); every other look wraps both
// ways. HeightMap and AlphaMask sample `shape` instead of a look of their own.
LookSample SampleLook(Look look, Look shape, float u, float v, uint32_t seed);

// True for the looks whose picture wraps in v as well as in u.
bool LookTilesVertically(Look look);

}  // namespace content

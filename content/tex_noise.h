// Tileable noise for the texture painters: every function takes texture
// coordinates u, v in [0, 1) and a whole number of lattice cells (the
// period) per texture, so that what it returns wraps at the edges.
#pragma once

#include <cstdint>

namespace content {

// Integer hash of a lattice point and a seed, and its value in [0, 1).
uint32_t Hash3(int32_t x, int32_t y, uint32_t seed);
float Hash01(int32_t x, int32_t y, uint32_t seed);

// Smooth value noise in [0, 1] on a period x period lattice, or on a
// px x py lattice (stretched: brushed metal, wood grain, grass blades).
float ValueNoise(float u, float v, int period, uint32_t seed);
float ValueNoise2(float u, float v, int px, int py, uint32_t seed);
// Gradient noise, roughly in [-1, 1].
float GradientNoise(float u, float v, int period, uint32_t seed);
// Fractal sums (each octave doubles the period); result in about [0, 1].
float Fbm(float u, float v, int period, int octaves, uint32_t seed, float gain = 0.5f);
// Ridged fractal sum in [0, 1]: sharp crests where the gradient noise is 0.
float Ridged(float u, float v, int period, int octaves, uint32_t seed);

// Cellular noise on a period x period grid of jittered points: distances
// to the nearest and second nearest point (in cell units) and the id and
// position (u, v) of the nearest point's cell.
struct Cell {
  float f1, f2;
  uint32_t id;
  float cu, cv;
};
Cell Voronoi(float u, float v, int period, uint32_t seed, float jitter = 0.8f);

// Small helpers shared by the painters.
inline float Clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
inline float Mix(float a, float b, float t) { return a + (b - a) * t; }
inline float SmoothStep(float e0, float e1, float x) {
  float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

}  // namespace content

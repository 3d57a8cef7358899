// Texture looks: sandstone blocks, marble, plaster, metals, tiles, water,
// mosaic, sky and cloud, ground, wood and the grey and light-map layers.
// Every pattern is built from the tileable noise of tex_noise, with whole
// numbers of blocks, tiles and waves per texture, so that it wraps.

#include "content/tex_looks.h"

#include <algorithm>
#include <cmath>

#include "content/tex_noise.h"

namespace content {

// ---------------------------------------------------------------- constants

namespace {

// Multiplied by a whole number of waves it gives a phase that repeats exactly from u = 0 to u = 1,
// which the looks below rely on to wrap.
const float kTwoPi = 6.28318531f;

// Components may leave 0..1 while a look is being mixed; Out brings them back at the end.
struct Rgb {
  float r, g, b;
};

// ---------------------------------------------------------------- helpers

Rgb Lerp(Rgb a, Rgb b, float t) { return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)}; }
Rgb Scale(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }

// Every look returns through here, so formulas may overshoot freely and the sample still lies in
// 0..1. Without an alpha the sample is opaque.
LookSample Out(Rgb c, float height, float alpha = 1.0f) {
  return {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b), Clamp01(height), Clamp01(alpha)};
}

// Using floor keeps the result in 0..1 for negative input as well: -0.25 gives 0.75. Warped
// coordinates depend on that.
float Fract(float x) { return x - std::floor(x); }

// The remainder of a negative number is negative or zero in C++, so -1 in a row of 4 would stay
// -1; the correction makes it 3. n must be positive.
int WrapInt(int i, int n) {
  int r = i % n;
  return r < 0 ? r + n : r;
}

// Distance (in texture units) from (u, v) to the edges of its cell in a
// grid of nx by ny cells; also the cell's index.
struct GridCell {
  // Wrapped into the grid, so that cells cut by the texture's border hash alike on both sides.
  int cx, cy;
  float fu, fv;  // position inside the cell, 0..1
  float edge;    // distance to the nearest cell edge, texture units
};

// Odd rows are moved by rowShift cells. With a shift, ny has to be even, or two unshifted rows
// would meet at the vertical seam.
GridCell Grid(float u, float v, int nx, int ny, float rowShift) {
  float y = v * ny;
  int cy = int(std::floor(y));
  float x = u * nx + rowShift * float(cy & 1);
  int cx = int(std::floor(x));
  GridCell g;
  g.cx = WrapInt(cx, nx);
  g.cy = WrapInt(cy, ny);
  g.fu = x - cx;
  g.fv = y - cy;
  // Dividing by the cell counts turns cell fractions into texture units, so a joint has the same
  // width along both axes even when nx and ny differ.
  g.edge = std::min(std::min(g.fu, 1.0f - g.fu) / nx, std::min(g.fv, 1.0f - g.fv) / ny);
  return g;
}

// ---------------------------------------------------------------- stone

LookSample Stone(float u, float v, uint32_t seed) {
  // Four courses of two or three blocks; odd seeds get three.
  int rows = 4, cols = 2 + int(seed % 2);
  // Rows shift by a per-row amount so that the bond is not too regular.
  int row = WrapInt(int(std::floor(v * rows)), rows);
  float shift = 0.5f * float(row & 1) + 0.18f * (Hash01(row, 0, seed + 3) - 0.5f);
  float x = u * cols + shift;
  int cx = int(std::floor(x));
  float fu = x - cx, fv = v * rows - std::floor(v * rows);
  // The column is wrapped before hashing, so a block that crosses the left and right border keeps
  // one tone and hue.
  uint32_t id = Hash3(WrapInt(cx, cols), row, seed);
  // The low byte of the hash sets the brightness, from 0.84 to 1.10, and the next byte the hue, so
  // the two vary independently.
  float tone = 0.84f + 0.26f * float(id & 255) / 255.0f;
  float hue = float((id >> 8) & 255) / 255.0f;
  float du0 = fu / cols, du1 = (1.0f - fu) / cols, dv0 = fv / rows, dv1 = (1.0f - fv) / rows;
  float edge = std::min(std::min(du0, du1), std::min(dv0, dv1));
  float chip = Fbm(u, v, 32, 3, seed + 11);
  // 0 in the mortar and 1 on the block. The noise moves the threshold a little back and forth,
  // which makes the edges look chipped instead of ruled.
  float body = SmoothStep(0.005f, 0.014f, edge + (chip - 0.5f) * 0.012f);
  float grain = Fbm(u, v, 64, 3, seed + 17);
  float strata = ValueNoise2(u, v, 4, 96, seed + 23);
  float blotch = Fbm(u, v, 8, 4, seed + 29);
  Cell pit = Voronoi(u, v, 48, seed + 31);
  // Three of four cells get 0.1 added and so stay shallow, about 0.8 at their centre; only the
  // cells whose id ends in two zero bits sink to 0.
  float pits = SmoothStep(0.0f, 0.14f, pit.f1 + 0.1f * float((pit.id & 3) != 0));
  Rgb sand = Lerp(Rgb{0.78f, 0.62f, 0.42f}, Rgb{0.82f, 0.68f, 0.50f}, hue);
  Rgb light = {0.92f, 0.82f, 0.62f};
  Rgb c = Lerp(sand, light, strata * 0.55f + blotch * 0.35f);
  c = Scale(c, tone * (0.86f + 0.26f * grain) * (0.78f + 0.22f * pits));
  // Rounded block edges lit from the upper left.
  float bevel = 0.022f;
  // v grows downwards, so du0 and dv0 belong to the left and upper sides. They brighten up to
  // 1.18, while the right and lower sides darken to 0.74.
  float lit = 1.0f + 0.18f * (1.0f - SmoothStep(0.0f, bevel, std::min(du0, dv0))) -
              0.26f * (1.0f - SmoothStep(0.0f, bevel, std::min(du1, dv1)));
  c = Scale(c, lit);
  Rgb mortar = Scale(Rgb{0.56f, 0.49f, 0.40f}, 0.75f + 0.35f * grain);
  // The factor body brings the height to 0 in the joints, so the mortar lies lowest whatever the
  // noise does.
  float height = body * (0.6f + 0.25f * blotch + 0.15f * grain) * (0.85f + 0.15f * pits) *
                 (0.85f + 0.15f * SmoothStep(0.0f, bevel, edge));
  return Out(Lerp(mortar, c, body), height);
}

// ---------------------------------------------------------------- marble

LookSample Marble(float u, float v, uint32_t seed) {
  float w1 = Fbm(u, v, 3, 6, seed + 1);
  float w2 = Fbm(u, v, 5, 5, seed + 2);
  // Whole wave numbers keep the veins periodic; the seed picks their run.
  static const int kRuns[6][2] = {{1, 2}, {2, 1}, {1, -2}, {2, 3}, {3, -1}, {-1, 1}};
  int a = kRuns[seed % 6][0], b = kRuns[seed % 6][1];
  float warp = 5.5f + 3.0f * Hash01(int(seed), 1, 97);
  // The plain wave would give straight parallel stripes; the two noise terms bend them into veins
  // without disturbing the wrap, as they are periodic themselves.
  float phase = kTwoPi * (a * u + b * v) + warp * w1 + 3.0f * w2;
  // Peaks where the sine crosses zero, twice per wave. The high power keeps the line thin: at
  // |sin| = 0.1 about 0.35 is left, at 0.5 only 0.001.
  float vein = std::pow(1.0f - std::fabs(std::sin(phase)), 10.0f);
  float fine = Ridged(u, v, 6, 4, seed + 5);
  float fineVein = SmoothStep(0.9f, 0.98f, fine) * 0.35f;
  float cloud = Fbm(u, v, 4, 5, seed + 7);
  Rgb base = Lerp(Rgb{0.86f, 0.84f, 0.80f}, Rgb{0.97f, 0.96f, 0.93f}, cloud);
  Rgb veinCol = {0.42f, 0.43f, 0.47f};
  // The two kinds of vein can add up to 1.2, hence the clamp before mixing.
  Rgb c = Lerp(base, veinCol, Clamp01(vein * 0.85f + fineVein));
  float h = 0.5f + 0.1f * cloud - 0.15f * vein;
  return Out(c, h);
}

// ---------------------------------------------------------------- plaster

LookSample Plaster(float u, float v, uint32_t seed) {
  float mottle = Fbm(u, v, 4, 6, seed + 1);
  float fine = ValueNoise(u, v, 128, seed + 2);
  float stain = SmoothStep(0.55f, 0.8f, Fbm(u, v, 3, 5, seed + 3));
  // The second noise switches the cracks off over large areas, so they appear in patches instead
  // of covering the wall in a net.
  float crack = SmoothStep(0.965f, 0.995f, Ridged(u, v, 3, 3, seed + 4)) * SmoothStep(0.55f, 0.7f, Fbm(u, v, 2, 3, seed + 6));
  float trowel = Fbm(u, v, 12, 3, seed + 5);
  Rgb base = {0.88f, 0.81f, 0.68f};
  float sweep = ValueNoise2(u, v, 24, 6, seed + 7);  // trowel sweeps
  Rgb c = Scale(base, 0.84f + 0.2f * mottle + 0.08f * fine + 0.08f * trowel + 0.06f * sweep);
  // Stains go on before the cracks, so that a crack stays dark where it runs through a stain.
  // Stains change the colour only; the height below ignores them.
  c = Lerp(c, Scale(base, 0.62f), stain * 0.45f);
  c = Lerp(c, Scale(base, 0.45f), crack * 0.8f);
  float h = 0.5f + 0.25f * trowel + 0.12f * fine - 0.35f * crack;
  return Out(c, h);
}

// ---------------------------------------------------------------- metals

LookSample Metal(float u, float v, uint32_t seed) {
  // Hammered sheet: facets of slightly different tone with darker seams,
  // a faint brushing, a soft sheen and verdigris in a few patches.
  float warp = Fbm(u, v, 2, 4, seed + 5);
  // One wave across and two down, both whole numbers, so the sheen wraps.
  float sheen = 0.5f + 0.5f * std::sin(kTwoPi * (u + 2.0f * v) + 5.0f * warp);
  // Many more cells along v than along u stretch the noise into fine streaks that run along u.
  float brush = ValueNoise2(u, v, 4, 192, seed + 1) * 0.5f + ValueNoise2(u, v, 8, 96, seed + 2) * 0.5f;
  Cell facet = Voronoi(u, v, 14, seed + 4);
  float facetTone = 0.94f + 0.12f * float(facet.id & 255) / 255.0f;
  // f2 - f1 shrinks to 0 where two cells are equally near, so this is 1 on the border between
  // facets.
  float seam = 1.0f - SmoothStep(0.0f, 0.08f, facet.f2 - facet.f1);
  float patina = SmoothStep(0.66f, 0.8f, Fbm(u, v, 6, 5, seed + 3));
  // Odd seeds give a yellower metal, even seeds a redder one.
  Rgb bronze = (seed & 1) ? Rgb{0.82f, 0.66f, 0.34f} : Rgb{0.72f, 0.49f, 0.26f};
  Rgb c = Scale(bronze, (0.82f + 0.24f * sheen) * (0.94f + 0.1f * brush) * facetTone * (1.0f - 0.1f * seam));
  Rgb verdigris = {0.30f, 0.56f, 0.47f};
  c = Lerp(c, Scale(verdigris, 0.8f + 0.3f * brush), patina * 0.7f);
  // The height rises with the distance from a facet's point, so each facet is dished like a hammer
  // mark, and the seams are then cut into it.
  float h = 0.55f + 0.2f * SmoothStep(0.0f, 0.5f, facet.f1) - 0.25f * seam + 0.05f * brush - 0.1f * patina;
  return Out(c, h);
}

// Raised rosettes in engraved rings on a 4 x 4 cell lattice, with
// diagonal strapwork between them.
LookSample Gold(float u, float v, uint32_t seed) {
  int n = 4;
  GridCell g = Grid(u, v, n, n, 0.0f);
  float dx = g.fu - 0.5f, dy = g.fv - 0.5f;
  float r = std::sqrt(dx * dx + dy * dy);
  float ang = std::atan2(dy, dx);
  // The count must be whole, or the petals would not meet where atan2 jumps from pi to -pi.
  int petals = 6 + 2 * int(seed % 2);
  // The outline's radius in cell units swings between about 0.06 in the notches and 0.26 at the
  // petal tips.
  float petal = 0.26f * (0.62f + 0.38f * std::cos(petals * ang));
  float raised = 1.0f - SmoothStep(petal - 0.03f, petal + 0.01f, r);
  float ring = 1.0f - SmoothStep(0.015f, 0.035f, std::fabs(r - 0.38f));
  // Zero on the lines where fu + fv or fu - fv is half-way between whole numbers. Together they
  // form a diamond through the middles of the cell's sides.
  float d1 = std::fabs(Fract(g.fu + g.fv) - 0.5f), d2 = std::fabs(Fract(g.fu - g.fv) - 0.5f);
  // The last factor lets the straps begin only beyond the ring at 0.38, so they do not run across
  // the rosette.
  float strap = (1.0f - SmoothStep(0.03f, 0.06f, std::min(d1, d2))) * SmoothStep(0.40f, 0.46f, r);
  float wear = Fbm(u, v, 16, 4, seed + 1);
  float brush = ValueNoise2(u, v, 8, 128, seed + 2);
  Rgb gold = {0.93f, 0.72f, 0.30f}, deep = {0.42f, 0.28f, 0.08f}, shine = {1.0f, 0.9f, 0.55f};
  Rgb c = Scale(gold, 0.85f + 0.2f * brush + 0.1f * wear);
  // dy is negative in the upper half, so the highlight is stronger there: 0.65 at dy = -0.25
  // against 0.45 at 0.25.
  c = Lerp(c, shine, raised * (0.35f + 0.4f * (0.5f - dy)));
  c = Lerp(c, deep, std::max(ring, strap * 0.8f));
  float h = 0.45f + 0.45f * raised - 0.35f * ring - 0.25f * strap + 0.05f * wear;
  return Out(c, h);
}

// ---------------------------------------------------------------- floors

// Three floor patterns by seed: a checker of cream and terracotta with
// green corner insets, large veined marble slabs with a dark border, and
// small terracotta quarry tiles.
LookSample Tiles(float u, float v, uint32_t seed) {
  int kind = int(seed % 3);
  // Both counts are even, which the checker needs to alternate across the texture's border.
  int n = kind == 2 ? 8 : 4;
  GridCell g = Grid(u, v, n, n, 0.0f);
  bool dark = ((g.cx + g.cy) & 1) != 0;
  uint32_t id = Hash3(g.cx, g.cy, seed);
  float tone = 0.9f + 0.2f * float(id & 255) / 255.0f;
  float w = Fbm(u, v, 4, 5, seed + 1);
  // The offset id % 7 restarts the veins in every tile, so they break at the joints as on
  // separately cut stones.
  float vein = std::pow(1.0f - std::fabs(std::sin(kTwoPi * (u + 2 * v) + 6.0f * w + float(id % 7))), 8.0f);
  float grain = ValueNoise(u, v, 96, seed + 2);
  Rgb c;
  float inset = 0.0f;
  if (kind == 0) {
    Rgb lightTile = {0.90f, 0.86f, 0.78f}, darkTile = {0.56f, 0.30f, 0.20f};
    c = Scale(dark ? darkTile : lightTile, tone * (0.92f + 0.12f * w));
    c = Lerp(c, Scale(c, 0.6f), vein * 0.6f);
    // Distances to the nearest grid line, so their sum is 0 at tile corners. Limiting the sum
    // makes the inset a diamond shared by the four tiles that meet there.
    float cu = std::fabs(Fract(u * n + 0.5f) - 0.5f), cv = std::fabs(Fract(v * n + 0.5f) - 0.5f);
    inset = 1.0f - SmoothStep(0.13f, 0.15f, cu + cv);
    c = Lerp(c, Rgb{0.16f, 0.30f, 0.22f}, inset);
  } else if (kind == 1) {
    c = Scale(Rgb{0.88f, 0.85f, 0.80f}, tone * (0.9f + 0.14f * w));
    c = Lerp(c, Rgb{0.45f, 0.44f, 0.46f}, vein * 0.7f);
    // edge is in texture units, so the border ends about 0.02 from the side of a tile that is 0.25
    // wide.
    float border = 1.0f - SmoothStep(0.018f, 0.022f, g.edge);
    c = Lerp(c, Rgb{0.30f, 0.22f, 0.18f}, border * 0.85f);
  } else {
    c = Scale(Lerp(Rgb{0.62f, 0.32f, 0.20f}, Rgb{0.74f, 0.44f, 0.28f}, w), tone * (0.9f + 0.15f * grain));
  }
  float bevel = SmoothStep(0.002f, 0.012f, g.edge);
  Rgb grout = Scale(Rgb{0.45f, 0.42f, 0.38f}, 0.9f + 0.2f * w);
  float body = SmoothStep(0.0015f, 0.004f, g.edge);
  c = Scale(c, 0.8f + 0.2f * bevel);
  // inset is 0 for the other two patterns. Where an inset crosses a joint the value falls to -0.1,
  // which Out lifts to 0.
  float h = body * (0.75f + 0.2f * bevel) - 0.1f * inset;
  return Out(Lerp(grout, c, body), h);
}

// Depth-shaded water with soft swell and glints along a warped network of
// ripple crests.
LookSample Water(float u, float v, uint32_t seed) {
  float warp = Fbm(u, v, 4, 4, seed + 1);
  // Whole waves along u and v, so their sum repeats at the borders. The unlike directions hide the
  // repetition.
  static const int kWaves[4][2] = {{3, 1}, {-2, 3}, {5, -2}, {1, 6}};
  float s = 0.0f;
  for (int i = 0; i < 4; ++i)
    s += std::sin(kTwoPi * (kWaves[i][0] * u + kWaves[i][1] * v) + 4.0f * warp + float(i) * 1.7f) / (1.0f + i * 0.5f);
  // The four amplitudes add up to 2.57, so after this s stays between about 0.09 and 0.91.
  s = s / 3.1f * 0.5f + 0.5f;
  float wu = Fbm(u, v, 4, 3, seed + 3) - 0.5f, wv = Fbm(u, v, 4, 3, seed + 4) - 0.5f;
  // The warp can push the point past the border; Fract brings it back to the matching place on the
  // other side.
  Cell c = Voronoi(Fract(u + 0.12f * wu), Fract(v + 0.12f * wv), 9, seed + 5);
  float crest = 1.0f - SmoothStep(0.0f, 0.22f, c.f2 - c.f1);
  float depth = Fbm(u, v, 3, 4, seed + 2);
  Rgb deep = {0.04f, 0.22f, 0.32f}, shallow = {0.14f, 0.48f, 0.54f}, glint = {0.75f, 0.92f, 0.94f};
  Rgb col = Lerp(deep, shallow, Clamp01(depth * 0.7f + s * 0.4f));
  col = Lerp(col, glint, crest * crest * 0.55f);
  // Squaring crest confines the opacity to the ripple lines: alpha runs from 0.2 in open water to
  // 0.8 on a crest.
  return Out(col, 0.6f * s + 0.4f * crest, 0.2f + 0.6f * crest * crest);
}

// Square tesserae whose colour is taken at the tessera's centre from wave
// bands, so each stone is one colour with a small jitter.
LookSample PoolFloor(float u, float v, uint32_t seed) {
  int n = 32;
  float x = u * n, y = v * n;
  int cx = WrapInt(int(std::floor(x)), n), cy = WrapInt(int(std::floor(y)), n);
  float fu = x - std::floor(x), fv = y - std::floor(y);
  // Moves each tessera by at most 0.03 of its size, hashed from the wrapped cell so that the
  // border cells agree.
  float jx = 0.06f * (Hash01(cx, cy, seed + 1) - 0.5f), jy = 0.06f * (Hash01(cx, cy, seed + 2) - 0.5f);
  float edge = std::min(std::min(fu - jx, 1.0f - fu + jx), std::min(fv - jy, 1.0f - fv + jy));
  float body = SmoothStep(0.06f, 0.14f, edge);
  // The colour is looked up at the centre, not at (u, v), so it cannot change within a stone.
  float cu = (cx + 0.5f) / n, cv = (cy + 0.5f) / n;
  float band = std::sin(kTwoPi * (cu + 2.0f * cv) + 5.0f * Fbm(cu, cv, 3, 4, seed + 3));
  static const Rgb kPalette[4] = {
      {0.10f, 0.30f, 0.58f}, {0.16f, 0.52f, 0.66f}, {0.58f, 0.80f, 0.82f}, {0.93f, 0.93f, 0.88f}};
  // Cuts the smooth wave into four flat colours. The palest needs 0.8 or more and so is left as
  // narrow crests.
  int idx = band < -0.35f ? 0 : band < 0.35f ? 1 : band < 0.8f ? 2 : 3;
  float jitter = 0.85f + 0.3f * Hash01(cx, cy, seed + 4);
  Rgb c = Scale(kPalette[idx], jitter);
  // 1 in the middle, 0.75 at the middle of a side and 0.5 in a corner, which rounds the stone in
  // both colour and height.
  float dome = 1.0f - 0.25f * ((fu - 0.5f) * (fu - 0.5f) + (fv - 0.5f) * (fv - 0.5f)) * 4.0f;
  Rgb grout = {0.55f, 0.57f, 0.55f};
  return Out(Lerp(grout, Scale(c, 0.85f + 0.15f * dome), body), body * dome);
}

// A band of columns and bright openings between a dark ceiling and floor,
// as the pool sees the hall around it.
LookSample Reflection(float u, float v, uint32_t seed) {
  int columns = 8;
  float cu = Fract(u * columns);
  // One column stands in the middle of each of the eight bays, with soft sides between 0.16 and
  // 0.2 of a bay from its axis.
  float col = 1.0f - SmoothStep(0.16f, 0.2f, std::fabs(cu - 0.5f));
  // Imitates a round shaft: 1 on the axis, down to about 0.68 at 0.16 from it.
  float shade = 0.55f + 0.45f * std::cos((cu - 0.5f) * 8.0f);
  float blur = Fbm(u, v, 8, 4, seed + 1);
  float openingTop = 0.32f + 0.05f * std::cos(kTwoPi * cu) , openingBottom = 0.72f;
  float open = SmoothStep(openingTop - 0.02f, openingTop + 0.04f, v) * (1.0f - SmoothStep(openingBottom - 0.03f, openingBottom + 0.03f, v));
  // Blue down to v = 0.2, then fading to a warm tone at v = 0.7.
  Rgb sky = Lerp(Rgb{0.95f, 0.86f, 0.66f}, Rgb{0.55f, 0.70f, 0.90f}, Clamp01((0.7f - v) * 2.0f));
  Rgb wall = Scale(Rgb{0.42f, 0.32f, 0.22f}, 0.7f + 0.4f * blur);
  Rgb ceiling = Scale(Rgb{0.22f, 0.16f, 0.12f}, 0.8f + 0.4f * blur);
  Rgb c = Lerp(wall, sky, open);
  // The order gives the depth: the openings cover the wall, the columns cover the openings, and
  // the dark ends cover them all.
  c = Lerp(c, Scale(Rgb{0.78f, 0.64f, 0.46f}, shade), col);
  float edgeDark = SmoothStep(0.0f, 0.25f, v) * SmoothStep(0.0f, 0.25f, 1.0f - v);
  c = Lerp(ceiling, c, edgeDark);
  // Warm lamps high between the columns.
  float lx = Fract(u * columns + 0.5f) - 0.5f, ly = v - 0.2f;
  float lamp = std::exp(-(lx * lx * 60.0f + ly * ly * 900.0f));
  c = Lerp(c, Rgb{1.0f, 0.75f, 0.4f}, lamp);
  return Out(c, 0.5f);
}

// ---------------------------------------------------------------- sky

LookSample Sky(float u, float v, uint32_t seed) {
  // The power holds the blue longer: half-way down t is only 0.33, and the middle colour is
  // reached at v of about 0.73.
  float t = std::pow(Clamp01(v), 1.6f);
  Rgb zenith = {0.16f, 0.32f, 0.64f}, mid = {0.42f, 0.62f, 0.86f}, horizon = {0.92f, 0.84f, 0.70f};
  Rgb c = t < 0.6f ? Lerp(zenith, mid, t / 0.6f) : Lerp(mid, horizon, (t - 0.6f) / 0.4f);
  float cirrus = SmoothStep(0.55f, 0.85f, Fbm(u, v, 4, 5, seed + 1) * 0.6f + ValueNoise2(u, v, 3, 24, seed + 2) * 0.4f);
  c = Lerp(c, Rgb{0.96f, 0.95f, 0.93f}, cirrus * 0.45f * (1.0f - t));
  // Alpha is 1 at the top and falls to 0 at the horizon; alpha masks made from this look use it
  // directly.
  return Out(c, 0.5f, 1.0f - t);
}

// One cover value drives the colour, the height and the alpha, so the cloud's outline agrees in
// all three.
LookSample CloudLayer(float u, float v, uint32_t seed) {
  float base = Fbm(u, v, 4, 6, seed + 1);
  float cover = SmoothStep(0.42f, 0.72f, base);
  float light = Fbm(u, v, 8, 4, seed + 2);
  Rgb sky = {0.36f, 0.56f, 0.86f};
  Rgb cloud = Scale(Rgb{0.97f, 0.96f, 0.95f}, 0.78f + 0.25f * light);
  return Out(Lerp(sky, cloud, cover), cover, cover);
}

// ---------------------------------------------------------------- ground

LookSample Sand(float u, float v, uint32_t seed) {
  float warp = Fbm(u, v, 3, 4, seed + 1);
  float phase = kTwoPi * (9.0f * v + 2.0f * u) + 6.0f * warp;
  // The sine is the height of the ripple and the cosine its slope. Shading by the slope lights one
  // flank of each ripple instead of its crest.
  float ripple = std::sin(phase), slope = std::cos(phase);
  float grain = ValueNoise(u, v, 128, seed + 2) * 0.5f + ValueNoise(u, v, 64, seed + 3) * 0.5f;
  float drift = Fbm(u, v, 4, 4, seed + 4);
  Cell pebble = Voronoi(u, v, 24, seed + 5);
  // Only ids whose low four bits are 0 become pebbles, one in sixteen, so the cells do not show as
  // a regular scatter.
  float stone = (1.0f - SmoothStep(0.1f, 0.2f, pebble.f1)) * float((pebble.id & 15) == 0) * 0.7f;
  Rgb sand = Lerp(Rgb{0.80f, 0.64f, 0.42f}, Rgb{0.92f, 0.80f, 0.58f}, drift);
  Rgb c = Scale(sand, 0.9f + 0.08f * slope + 0.1f * grain);
  c = Lerp(c, Scale(Rgb{0.66f, 0.58f, 0.48f}, 0.8f + 0.4f * grain), stone);
  return Out(c, 0.5f + 0.25f * ripple + 0.15f * grain + 0.3f * stone);
}

// Declared early because Grass needs it; the definition stands with the cut-out shapes.
float Leaves(float u, float v, uint32_t seed);

LookSample Grass(float u, float v, uint32_t seed) {
  float blades = ValueNoise2(u, v, 128, 24, seed + 1) * 0.6f + ValueNoise2(u, v, 256, 48, seed + 2) * 0.4f;
  float patch = Fbm(u, v, 4, 5, seed + 3);
  float dry = SmoothStep(0.6f, 0.8f, Fbm(u, v, 3, 4, seed + 4));
  Rgb lush = Lerp(Rgb{0.16f, 0.32f, 0.09f}, Rgb{0.36f, 0.52f, 0.17f}, blades);
  Cell clump = Voronoi(u, v, 20, seed + 5);
  // The plain seed is passed on, so these leaves fall where the alpha mask of the same seed cuts
  // them.
  float leaf = Leaves(u, v, seed);
  lush = Lerp(lush, Scale(lush, 1.25f), leaf * 0.5f);
  Rgb c = Scale(lush, (0.8f + 0.35f * patch) * (0.85f + 0.2f * SmoothStep(0.0f, 0.6f, clump.f1)));
  c = Lerp(c, Scale(Rgb{0.62f, 0.56f, 0.30f}, 0.8f + 0.3f * blades), dry * 0.7f);
  return Out(c, blades * 0.7f + patch * 0.3f, SmoothStep(0.35f, 0.6f, blades + 0.25f * patch - 0.1f));
}

LookSample Wood(float u, float v, uint32_t seed) {
  int planks = 4;
  float x = u * planks;
  int px = WrapInt(int(std::floor(x)), planks);
  float fu = x - std::floor(x);
  float offset = Hash01(px, 0, seed + 1);
  float joint = Fract(v + offset);
  // The joint across a plank counts at half its distance, which makes its gap twice as wide as the
  // one between planks.
  float gap = std::min(std::min(fu, 1.0f - fu) / planks, std::min(joint, 1.0f - joint) * 0.5f);
  float body = SmoothStep(0.001f, 0.003f, gap);
  float warp = Fbm(u, v, 4, 4, seed + 2);
  // offset gives every plank a different run of grain. The inner sine makes two whole waves along
  // v, so the grain still wraps.
  float rings = 0.5f + 0.5f * std::sin(kTwoPi * (fu * 3.0f + offset * 5.0f) + 9.0f * warp + 2.0f * std::sin(kTwoPi * v * 2.0f));
  float fibre = ValueNoise2(u, v, 64, 8, seed + 3);
  Cell knot = Voronoi(u, v, 6, seed + 4);
  float knots = (1.0f - SmoothStep(0.05f, 0.2f, knot.f1)) * float((knot.id & 3) == 0);
  float tone = 0.85f + 0.3f * Hash01(px, 1, seed + 5);
  Rgb light = {0.56f, 0.36f, 0.19f}, dark = {0.34f, 0.20f, 0.10f};
  Rgb c = Scale(Lerp(light, dark, rings * 0.6f + fibre * 0.25f + knots * 0.6f), tone);
  c = Scale(c, 0.8f + 0.2f * SmoothStep(0.0f, 0.02f, gap));
  return Out(Lerp(Rgb{0.16f, 0.10f, 0.05f}, c, body), body * (0.6f + 0.2f * rings + 0.2f * fibre));
}

// ---------------------------------------------------------------- grey maps

LookSample Detail(float u, float v, uint32_t seed) {
  float n = Fbm(u, v, 16, 4, seed + 1) * 0.6f + ValueNoise(u, v, 128, seed + 2) * 0.4f;
  // Pulls the noise towards the middle grey, so 0..1 becomes 0.2..0.8; the height keeps the full
  // range.
  float g = 0.5f + 0.6f * (n - 0.5f);
  return Out(Rgb{g, g, g}, n);
}

LookSample Specular(float u, float v, uint32_t seed) {
  float n = Fbm(u, v, 8, 5, seed + 1);
  Cell pit = Voronoi(u, v, 32, seed + 2);
  // Lies between 0.15 and 0.70, so the surface is neither fully dull nor a mirror. The same value
  // goes to alpha.
  float g = Clamp01(0.25f + 0.45f * SmoothStep(0.3f, 0.7f, n)) * (0.6f + 0.4f * SmoothStep(0.05f, 0.25f, pit.f1));
  return Out(Rgb{g, g, g}, n, g);
}

// Bright filaments where two warped cell patterns meet: the light a rippling
// water surface throws on the floor. Light-map values: 1 is full light.
LookSample Caustics(float u, float v, uint32_t seed) {
  float wu = Fbm(u, v, 3, 3, seed + 1) - 0.5f, wv = Fbm(u, v, 3, 3, seed + 2) - 0.5f;
  Cell a = Voronoi(Fract(u + 0.08f * wu), Fract(v + 0.08f * wv), 5, seed + 3);
  // The warp is swapped and its sign mixed, and the cell count differs from the first pattern, so
  // the two nets do not run in step.
  Cell b = Voronoi(Fract(u - 0.06f * wv + 0.31f), Fract(v + 0.06f * wu + 0.17f), 7, seed + 4);
  float la = 1.0f - SmoothStep(0.0f, 0.16f, a.f2 - a.f1);
  float lb = 1.0f - SmoothStep(0.0f, 0.2f, b.f2 - b.f1);
  float light = Clamp01(std::pow(la, 1.5f) * 0.8f + std::pow(lb, 2.0f) * 0.6f);
  // Even without a filament the level stays at 0.62, so the layer dims a surface without blacking
  // it out.
  float level = 0.62f + 0.38f * light;
  Rgb c = {level * 0.94f, level * 0.98f, level};
  return Out(c, light, light);
}

LookSample CloudShadow(float u, float v, uint32_t seed) {
  float n = Fbm(u, v, 4, 5, seed + 1);
  float shadow = SmoothStep(0.42f, 0.7f, n);
  // The deepest shadow keeps 0.58 of the light. The height is the inverse of the shadow, alpha the
  // shadow itself.
  float level = 1.0f - 0.42f * shadow;
  Rgb c = {level, level * 0.98f, level * 0.95f};
  return Out(c, 1.0f - shadow, shadow);
}

// Leaves: two layers of jittered cells, each holding one pointed leaf with a
// seed-chosen tilt; used as coverage for foliage cut-outs, and as a
// leafy shading for the grass look of the same seed.
float Leaves(float u, float v, uint32_t seed) {
  float cover = 0.0f;
  for (int layer = 0; layer < 2; ++layer) {
    // 7 and 11 share no factor, so the two layers do not line up within a texture.
    int period = layer ? 11 : 7;
    float x = u * period, y = v * period;
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    // A leaf can reach 0.3 + 0.75 = 1.05 cells from its cell's centre, so it may spill into a
    // neighbouring cell but no further; looking one cell around is enough.
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) {
        // The wrapped index feeds the hash while the position below uses the unwrapped one, so a
        // leaf across the border has the same shape on both sides and lies in the right place.
        int cx = WrapInt(ix + i, period), cy = WrapInt(iy + j, period);
        uint32_t h = Hash3(cx, cy, seed + 40u + uint32_t(layer));
        float px = ix + i + 0.5f + 0.6f * (float(h & 255) / 255.0f - 0.5f);
        float py = iy + j + 0.5f + 0.6f * (float((h >> 8) & 255) / 255.0f - 0.5f);
        float ang = float((h >> 16) & 255) / 255.0f * kTwoPi;
        float dx = x - px, dy = y - py;
        float along = dx * std::cos(ang) + dy * std::sin(ang), across = -dx * std::sin(ang) + dy * std::cos(ang);
        float t = along / 0.75f;  // leaf length 1.5 cells
        // Points beyond either tip are outside; past it the width formula would no longer describe
        // a leaf.
        if (std::fabs(t) >= 1.0f) continue;
        // Zero at both tips and fuller on the side of negative t: about 0.22 at t = -0.5 against
        // 0.17 at 0.5.
        float halfWidth = 0.26f * (1.0f - t * t) * (1.0f - 0.3f * t);
        cover = std::max(cover, 1.0f - SmoothStep(halfWidth - 0.05f, halfWidth + 0.02f, std::fabs(across)));
      }
  }
  return cover;
}

// An ornamental grille of round openings: coverage for cut-out masks.
LookSample Grille(float u, float v, uint32_t seed) {
  int n = 4 + 2 * int(seed % 2);
  GridCell g = Grid(u, v, n, n, 0.0f);
  float dx = g.fu - 0.5f, dy = g.fv - 0.5f;
  float r = std::sqrt(dx * dx + dy * dy);
  // This is the solid part, despite the name: 1 beyond 0.33 and within 0.12 of the cell's centre.
  // The opening is the ring between, where it is 0.
  float hole = SmoothStep(0.3f, 0.33f, r) + (1.0f - SmoothStep(0.12f, 0.15f, r));
  float a = Clamp01(hole);
  return Out(Rgb{a, a, a}, a, a);
}

LookSample Sample(Look look, float u, float v, uint32_t seed) {
  switch (look) {
    case Look::Stone: return Stone(u, v, seed);
    case Look::Marble: return Marble(u, v, seed);
    case Look::Plaster: return Plaster(u, v, seed);
    case Look::Metal: return Metal(u, v, seed);
    case Look::Gold: return Gold(u, v, seed);
    case Look::Tiles: return Tiles(u, v, seed);
    case Look::Water: return Water(u, v, seed);
    case Look::PoolFloor: return PoolFloor(u, v, seed);
    case Look::Reflection: return Reflection(u, v, seed);
    case Look::Sky: return Sky(u, v, seed);
    case Look::Cloud: return CloudLayer(u, v, seed);
    case Look::Sand: return Sand(u, v, seed);
    case Look::Grass: return Grass(u, v, seed);
    case Look::Wood: return Wood(u, v, seed);
    case Look::Detail: return Detail(u, v, seed);
    case Look::Specular: return Specular(u, v, seed);
    case Look::Caustics: return Caustics(u, v, seed);
    case Look::CloudShadow: return CloudShadow(u, v, seed);
    // SampleLook resolves these two before it calls here, since they describe a use of another
    // look and have no surface of their own.
    case Look::HeightMap:
    case Look::AlphaMask: break;
  }
  return Grille(u, v, seed);
}

}  // namespace

// ---------------------------------------------------------------- public

LookSample SampleLook(Look look, Look shape, float u, float v, uint32_t seed) {
  if (look == Look::HeightMap) {
    // A height map of a height map or of a mask has no surface to take its height from, so stone
    // stands in.
    LookSample s = Sample(shape == Look::HeightMap || shape == Look::AlphaMask ? Look::Stone : shape, u, v, seed);
    return Out(Rgb{s.height, s.height, s.height}, s.height, 1.0f);
  }
  if (look == Look::AlphaMask) {
    // Masks cut shapes out of a surface: foliage, clouds and water follow
    // their own coverage, anything else becomes an ornamental grille.
    if (shape == Look::Grass) {
      float a = Leaves(u, v, seed);
      return Out(Rgb{a, a, a}, a, a);
    }
    // Only these looks return an alpha meant as a shape; the default alpha of 1 would give a mask
    // that cuts nothing.
    bool own = shape == Look::Cloud || shape == Look::Water || shape == Look::Sky ||
               shape == Look::Caustics || shape == Look::CloudShadow;
    LookSample s = own ? Sample(shape, u, v, seed) : Grille(u, v, seed);
    return Out(Rgb{s.alpha, s.alpha, s.alpha}, s.height, s.alpha);
  }
  // shape matters only for the two derived looks above and is ignored here.
  return Sample(look, u, v, seed);
}

// Those two are built as scenes from top to bottom, with v as the height in the picture, so their
// upper and lower borders are not meant to join.
bool LookTilesVertically(Look look) { return look != Look::Sky && look != Look::Reflection; }

}  // namespace content

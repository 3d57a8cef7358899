// The generator's own stroke font: glyphs given as strokes (lines and
// elliptic arcs) and filled triangles on a small unit grid, rasterised with
// anti-aliased round-capped pens. It builds the text overlay's 256x256
// coverage image and glyph tables, and writes titles into pictures (logo,
// credits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace content {

// A coverage canvas, 0..1 per texel, row 0 first.
struct Coverage {
  int width = 0;
  int height = 0;
  std::vector<float> value;
  Coverage(int w, int h) : width(w), height(h), value(size_t(w) * h, 0.0f) {}
  float& at(int x, int y) { return value[size_t(y) * width + x]; }
};

// How a text is laid on a canvas: pen position of the baseline's left end
// (texels), texels per font unit (capitals are 10 units high), pen half
// width (texels), horizontal squeeze, slant (x shift per unit of height),
// and whether font y grows with the row index (the overlay stores its
// glyphs upside down) or against it (pictures).
struct TextStyle {
  float x = 0, y = 0;
  float scale = 1.0f;
  float halfWidth = 1.0f;
  float squeeze = 1.0f;
  float slant = 0.0f;
  float spacing = 1.8f;  // font units between glyphs
  bool yUp = false;
};

// True when the font has a glyph for the character code.
bool FontHasGlyph(unsigned char c);
// Advance of a glyph in font units, without spacing; a space is 4 units.
float FontAdvance(unsigned char c);
// Width of a text in texels for a style.
float TextWidth(const char* text, const TextStyle& style);
// Draws a text; coverage is the maximum of what is there and the pen's.
void DrawText(Coverage& canvas, const char* text, const TextStyle& style);

// The overlay's font: 256x256 coverage bytes (row 0 first, glyphs upside
// down) and six tables of 256 floats: large U, V, W, small U, V, W.
struct OverlayFont {
  std::vector<uint8_t> image;   // 65536 bytes
  std::vector<float> tables;    // 6 * 256
  int rowsUsed = 0;             // rows of the image that hold glyphs
};
OverlayFont BuildOverlayFont();

// Geometry of the overlay's quads, which the atlas is laid out for.
const float kLargeGlyphDelta = 0.004347826f, kLargeGlyphRows = 29.0f;
const float kSmallGlyphDelta = 0.0001f, kSmallGlyphRows = 12.0f;

// The four 16x16 frame blobs of the overlay ("TXHD", byte count 520,
// format word, width, height, 256 16-bit texels), index 1 to 4.
std::vector<uint8_t> BuildFrameBlob(int index);

}  // namespace content

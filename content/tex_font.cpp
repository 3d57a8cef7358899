// Stroke font, its rasteriser, the overlay's font atlas and frame blobs.

#include "content/tex_font.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace content {

// ---------------------------------------------------------------- constants

namespace {

// Glyphs on a unit grid: capitals 10 high, x-height 7, descenders to -3.
// A description is paths separated by ';'. A path is a pen stroke through
// points "x,y" and elliptic arcs "(cx,cy,rx,ry,from,to)" (degrees,
// counter-clockwise when to > from); a path starting with '#' is a filled
// polygon. The overlay needs no "#<>[]^`" and nothing above 'z'.
struct GlyphDef {
  // Codes 1 to 4 hold filled arrowheads (right, left, up, down); the rest are ASCII characters.
  unsigned char code;
  // Font units, without spacing. It is 0 for glyphs made of one upright stroke, such as 'I' or
  // '.', whose visible width comes from the pen alone.
  float advance;
  // Read by ParseGlyph, which skips characters it has no meaning for, so spaces merely separate
  // items.
  const char* strokes;
};

// The table order is also the packing order in the atlas, so moving an entry moves cells there.
// Dots are written as very short strokes (0,0.2 to 0,0.3), which the round pen turns into discs.
const GlyphDef kGlyphs[] = {
    {1, 7, "#0,0 7,5 0,10"},
    {2, 7, "#7,0 0,5 7,10"},
    {3, 8, "#0,1 8,1 4,9"},
    {4, 8, "#0,9 8,9 4,1"},
    {'!', 0, "0,10 0,3; 0,0.2 0,0.3"},
    {'"', 2.5f, "0,10 0,7; 2.5,10 2.5,7"},
    {'$', 6.5f, "(3.25,7,3,2,20,270) (3.25,3,3.25,2,90,-160); 3.25,10.5 3.25,-0.5"},
    {'%', 8, "0,0 8,10; (1.6,8.2,1.6,1.8,0,360); (6.4,1.8,1.6,1.8,0,360)"},
    {'&', 8, "8,0 2,6.5 (3.2,8.4,1.6,1.6,220,-40) 0.3,2.5 (2.8,2.5,2.5,2.5,180,300) 7,4.5"},
    {'\'', 0, "0,10 0,7"},
    {'(', 3, "(4,5,4,6.5,130,230)"},
    {')', 3, "(-1,5,4,6.5,50,-50)"},
    {'*', 6, "3,10 3,4; 0.4,8.5 5.6,5.5; 0.4,5.5 5.6,8.5"},
    {'+', 7, "3.5,1.5 3.5,8.5; 0,5 7,5"},
    {',', 1, "0.8,0.5 0.8,0 -0.3,-2"},
    {'-', 5, "0,4 5,4"},
    {'.', 0, "0,0.2 0,0.3"},
    {'/', 5, "0,-1 5,11"},
    {'0', 6.5f, "(3.25,5,3.25,5,0,360)"},
    {'1', 6.5f, "1,8 3.5,10 3.5,0; 1,0 6,0"},
    {'2', 6.5f, "(3.25,7,3,3,160,-30) 0,0 6.5,0"},
    {'3', 6.5f, "(3.25,7.5,2.9,2.5,150,-90) (3.25,2.5,3.25,2.5,90,-150)"},
    {'4', 6.5f, "5,0 5,10 0,3 6.5,3"},
    {'5', 6.5f, "6,10 1,10 0.5,5.8 (3.25,3.2,3.25,3.2,130,-150)"},
    {'6', 6.5f, "(3.25,3.25,3.25,3.25,0,360); (5.5,3.25,5.5,6.75,180,100)"},
    {'7', 6.5f, "0,10 6.5,10 2.5,0"},
    {'8', 6.5f, "(3.25,7.6,2.8,2.4,0,360); (3.25,2.6,3.25,2.6,0,360)"},
    {'9', 6.5f, "(3.25,6.75,3.25,3.25,0,360); (1,6.75,5.5,6.75,0,-80)"},
    {':', 0, "0,0.2 0,0.3; 0,6 0,6.1"},
    {';', 1, "0.8,6 0.8,6.1; 0.8,0.5 0.8,0 -0.3,-2"},
    {'=', 7, "0,3 7,3; 0,7 7,7"},
    {'?', 6, "(3,7.5,3,2.5,160,-50) 3,3.5 3,3; 3,0.2 3,0.3"},
    {'@', 10, "(5,4.8,2,2.2,0,360); 7,7 7,3.2 (8.3,3.2,1.3,1.3,180,360) (5,5,4.8,5,5,320)"},
    {'A', 8, "0,0 4,10 8,0; 1.5,3.5 6.5,3.5"},
    {'B', 7, "0,0 0,10 4.5,10 (4.5,7.5,2.5,2.5,90,-90) 0,5; 0,5 4.75,5 (4.75,2.5,2.5,2.5,90,-90) 0,0"},
    {'C', 8, "(4.8,5,4.5,5,40,320)"},
    {'D', 8, "0,0 0,10 3.5,10 (3.5,5,4.5,5,90,-90) 0,0"},
    {'E', 6.5f, "6.5,10 0,10 0,0 6.5,0; 0,5 5,5"},
    {'F', 6.5f, "6.5,10 0,10 0,0; 0,5 5,5"},
    {'G', 8.5f, "(4.5,5,4.5,5,45,360) 5,5"},
    {'H', 7.5f, "0,0 0,10; 7.5,0 7.5,10; 0,5 7.5,5"},
    {'I', 0, "0,0 0,10"},
    {'J', 5.5f, "5.5,10 5.5,3 (2.75,3,2.75,3,0,-180)"},
    {'K', 7, "0,0 0,10; 7,10 0,3.5; 2.2,5.5 7,0"},
    {'L', 6, "0,10 0,0 6,0"},
    {'M', 9, "0,0 0,10 4.5,2 9,10 9,0"},
    {'N', 7.5f, "0,0 0,10 7.5,0 7.5,10"},
    {'O', 9, "(4.5,5,4.5,5,0,360)"},
    {'P', 7, "0,0 0,10 4.5,10 (4.5,7.25,2.75,2.75,90,-90) 0,4.5"},
    {'Q', 9, "(4.5,5,4.5,5,0,360); 5.5,2.5 9,-0.5"},
    {'R', 7, "0,0 0,10 4.5,10 (4.5,7.25,2.75,2.75,90,-90) 0,4.5; 3.5,4.5 7,0"},
    {'S', 7, "(3.5,7.5,3.3,2.5,20,270) (3.5,2.5,3.5,2.5,90,-160)"},
    {'T', 8, "0,10 8,10; 4,10 4,0"},
    {'U', 7.5f, "0,10 0,3.5 (3.75,3.5,3.75,3.5,180,360) 7.5,10"},
    {'V', 8, "0,10 4,0 8,10"},
    {'W', 11, "0,10 2.75,0 5.5,8 8.25,0 11,10"},
    {'X', 7.5f, "0,10 7.5,0; 0,0 7.5,10"},
    {'Y', 8, "0,10 4,5 8,10; 4,5 4,0"},
    {'Z', 7, "0,10 7,10 0,0 7,0"},
    {'\\', 5, "0,11 5,-1"},
    {'_', 7, "0,-2 7,-2"},
    {'a', 6, "(3,3.5,3,3.5,0,360); 6,7 6,0"},
    {'b', 6.5f, "0,10 0,0; (3.25,3.5,3.25,3.5,0,360)"},
    {'c', 6, "(3.3,3.5,3.3,3.5,40,320)"},
    {'d', 6.5f, "6.5,10 6.5,0; (3.25,3.5,3.25,3.5,0,360)"},
    {'e', 6.5f, "0.1,3.5 6.5,3.5 (3.25,3.5,3.25,3.5,0,320)"},
    {'f', 4.5f, "1.5,0 1.5,8 (3.5,8,2,2,180,60); 0,7 4.5,7"},
    {'g', 6.5f, "(3.25,3.5,3.25,3.5,0,360); 6.5,7 6.5,-0.5 (3.25,-0.5,3.25,2.3,0,-160)"},
    {'h', 6, "0,10 0,0; 0,4 (3,4,3,3,180,0) 6,0"},
    {'i', 0, "0,0 0,7; 0,9.2 0,9.6"},
    {'j', 2.5f, "2.5,7 2.5,-0.5 (0.4,-0.5,2.1,2.3,0,-150); 2.5,9.2 2.5,9.6"},
    {'k', 6, "0,10 0,0; 6,7 0,2.5; 2,4 6,0"},
    {'l', 0, "0,10 0,0"},
    {'m', 10, "0,7 0,0; 0,4.5 (2.5,4.5,2.5,2.5,180,0) 5,0; 5,4.5 (7.5,4.5,2.5,2.5,180,0) 10,0"},
    {'n', 6, "0,7 0,0; 0,4 (3,4,3,3,180,0) 6,0"},
    {'o', 7, "(3.5,3.5,3.5,3.5,0,360)"},
    {'p', 6.5f, "0,7 0,-3; (3.25,3.5,3.25,3.5,0,360)"},
    {'q', 6.5f, "6.5,7 6.5,-3; (3.25,3.5,3.25,3.5,0,360)"},
    {'r', 5, "0,7 0,0; 0,4 (3.5,4,3.5,3,180,60)"},
    {'s', 5.5f, "(2.75,5.25,2.6,1.75,15,270) (2.75,1.75,2.75,1.75,90,-165)"},
    {'t', 4.5f, "1.5,9.5 1.5,1.5 (3.5,1.5,2,1.5,180,300); 0,7 4.5,7"},
    {'u', 6, "0,7 0,3 (3,3,3,3,180,360); 6,7 6,0"},
    {'v', 6.5f, "0,7 3.25,0 6.5,7"},
    {'w', 9.5f, "0,7 2.4,0 4.75,5.5 7.1,0 9.5,7"},
    {'x', 6, "0,7 6,0; 0,0 6,7"},
    {'y', 6.5f, "0,7 3.25,0; 6.5,7 1.5,-3 0,-3"},
    {'z', 6, "0,7 6,7 0,0 6,0"},
};

// Also the advance of every code that has no glyph, not just of the space.
const float kSpaceAdvance = 4.0f;

// Atlas layout: small glyphs in 12-row bands from row 0, large glyphs in
// 29-row bands above them; one empty row or column between neighbours.
// Side bearing in font units, on both sides of a glyph.
struct AtlasFont {
  // scale is texels per font unit, halfWidth the pen's in texels, and baseline the rows from a
  // band's first row up to font y = 0. rows and delta describe the quad that shows a glyph.
  float scale, halfWidth, baseline, rows, delta, bearing;
};
// The baseline leaves just enough room for descenders: the lowest point, -3, lands at 6.9 - 3 *
// 1.7 = 1.8, and the pen's reach of 1.3 + 0.5 brings the ink down to row 0. At the top, '/'
// reaches 11 * 1.7 + 6.9 + 1.8 = 27.4, inside the 29 rows.
const AtlasFont kLarge = {1.7f, 1.3f, 6.9f, kLargeGlyphRows, kLargeGlyphDelta, 0.8f};
const AtlasFont kSmall = {0.64f, 0.58f, 2.7f, kSmallGlyphRows, kSmallGlyphDelta, 0.6f};

// ---------------------------------------------------------------- types

struct Pt {
  float x, y;
};

// One path of a glyph in font units; DrawGlyph maps the points to texels in a list of its own.
struct Shape {
  bool filled;
  std::vector<Pt> points;
};

// ---------------------------------------------------------------- parsing

const GlyphDef* FindGlyph(unsigned char c) {
  // The first match wins, so codes must be unique in the table. Null is the normal answer for a
  // space, and callers handle it.
  for (const GlyphDef& g : kGlyphs)
    if (g.code == c) return &g;
  return nullptr;
}

// Takes the six numbers of an arc in the order of the description. The points join the current
// path, so a straight segment links the path's last point to the start of the arc.
void AppendArc(std::vector<Pt>& pts, const float* a) {
  float from = a[4] * 0.017453293f, to = a[5] * 0.017453293f;
  // One step per 8 degrees, but at least 6: a full circle gets 45 segments, a 40 degree arc gets 6
  // instead of 5.
  int steps = std::max(6, int(std::fabs(a[5] - a[4]) / 8.0f));
  // Both ends are included, giving steps + 1 points, so full circles close and the next point
  // connects exactly at the arc's end. When to < from, t falls and the arc runs clockwise.
  for (int i = 0; i <= steps; ++i) {
    float t = from + (to - from) * float(i) / float(steps);
    pts.push_back({a[0] + a[2] * std::cos(t), a[1] + a[3] * std::sin(t)});
  }
}

// Walks the description once, always adding to the last shape. The first shape exists from the
// start because the text has no leading ';'. The numbers must be well formed, since nothing here
// checks them.
std::vector<Shape> ParseGlyph(const char* s) {
  std::vector<Shape> shapes(1);
  shapes.back().filled = false;
  while (*s) {
    if (*s == ';') {
      shapes.push_back(Shape{false, {}});
      ++s;
    } else if (*s == '#') {
      // Marks the whole current path, so the '#' can stand before its points.
      shapes.back().filled = true;
      ++s;
    } else if (*s == '(') {
      float a[6];
      char* end = const_cast<char*>(s + 1);
      // strtof leaves end on the comma after each number, so every read but the first starts one
      // character further on.
      for (int i = 0; i < 6; ++i) a[i] = std::strtof(end + (i ? 1 : 0), &end);
      AppendArc(shapes.back().points, a);
      // After the sixth number end is on the closing parenthesis, which is skipped here.
      s = end + 1;
    } else if (*s == '-' || *s == '.' || (*s >= '0' && *s <= '9')) {
      char* end;
      float x = std::strtof(s, &end);
      // The + 1 steps over the comma between x and y.
      float y = std::strtof(end + 1, &end);
      shapes.back().points.push_back({x, y});
      s = end;
    } else {
      ++s;
    }
  }
  return shapes;
}

// ---------------------------------------------------------------- rasteriser

float SegmentDistance(float px, float py, Pt a, Pt b) {
  // Projects the point on the line through a and b, then measures to the nearest spot on the
  // segment.
  float dx = b.x - a.x, dy = b.y - a.y;
  float len2 = dx * dx + dy * dy;
  // Clamping t to the ends is what gives strokes their round caps and joints. A segment of zero
  // length, as where an arc starts on the previous point, takes t = 0 and so avoids a division by
  // zero.
  float t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
  float ex = a.x + t * dx - px, ey = a.y + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

// Keeps the larger coverage instead of adding, so the overlapping ends of neighbouring segments do
// not show as brighter or thicker spots.
void Plot(Coverage& c, int x, int y, float v) {
  // Texels off the canvas are dropped, so a glyph may hang over an edge.
  if (x < 0 || y < 0 || x >= c.width || y >= c.height || v <= 0) return;
  float& d = c.at(x, y);
  d = std::max(d, std::min(v, 1.0f));
}

// Visits the segment's bounding box grown by the pen and one texel. Coverage falls linearly over
// one texel around the pen's rim: with hw = 1.3, a texel centre 0.8 away is full, 1.3 away is half
// and 1.8 away is empty.
void StrokeSegment(Coverage& c, Pt a, Pt b, float hw) {
  int x0 = int(std::floor(std::min(a.x, b.x) - hw - 1)), x1 = int(std::ceil(std::max(a.x, b.x) + hw + 1));
  int y0 = int(std::floor(std::min(a.y, b.y) - hw - 1)), y1 = int(std::ceil(std::max(a.y, b.y) + hw + 1));
  for (int y = std::max(y0, 0); y <= std::min(y1, c.height - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, c.width - 1); ++x)
      Plot(c, x, y, hw + 0.5f - SegmentDistance(x + 0.5f, y + 0.5f, a, b));
}

// Coverage comes from the signed distance to the outline, so a filled shape has the same one-texel
// soft edge as a stroke, but no pen width is added.
void FillPolygon(Coverage& c, const std::vector<Pt>& p) {
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (Pt q : p) minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  for (int y = std::max(int(minY) - 1, 0); y <= std::min(int(maxY) + 1, c.height - 1); ++y)
    for (int x = std::max(int(minX) - 1, 0); x <= std::min(int(maxX) + 1, c.width - 1); ++x) {
      float px = x + 0.5f, py = y + 0.5f, d = 1e9f;
      bool inside = false;
      // j trails i by one and starts at the last point, so the closing edge is included without
      // repeating the first point in the description.
      for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        // Even-odd test. Comparing both ends with the same '>' counts a shared vertex once and
        // skips level edges, so the division below never has a zero divisor.
        if ((p[i].y > py) != (p[j].y > py) &&
            px < (p[j].x - p[i].x) * (py - p[i].y) / (p[j].y - p[i].y) + p[i].x)
          inside = !inside;
        d = std::min(d, SegmentDistance(px, py, p[i], p[j]));
      }
      // Exactly on the outline this gives 0.5; half a texel inside gives 1 and half a texel
      // outside gives 0.
      Plot(c, x, y, inside ? 0.5f + d : 0.5f - d);
    }
}

// Draws one glyph with its pen origin (font unit 0, 0) at texel (x, y).
void DrawGlyph(Coverage& c, unsigned char code, float x, float y, const TextStyle& s) {
  const GlyphDef* g = FindGlyph(code);
  // A code without a glyph leaves no ink; the caller still moves the pen by its advance.
  if (!g) return;
  for (const Shape& shape : ParseGlyph(g->strokes)) {
    // Slant shifts x by the height in font units before scaling, so the baseline stays in place
    // and the pen keeps its round shape under squeeze and slant.
    std::vector<Pt> t;
    for (Pt p : shape.points)
      t.push_back({x + (p.x * s.squeeze + p.y * s.slant) * s.scale, s.yUp ? y + p.y * s.scale : y - p.y * s.scale});
    if (shape.filled) {
      FillPolygon(c, t);
    } else if (t.size() == 1) {
      // A path of a single point has no segment to stroke and becomes a round dot.
      StrokeSegment(c, t[0], t[0], s.halfWidth);
    } else {
      for (size_t i = 1; i < t.size(); ++i) StrokeSegment(c, t[i - 1], t[i], s.halfWidth);
    }
  }
}

// Places the glyphs of one size in bands from row r0; returns the first
// free row after them.
int PackAtlasFont(OverlayFont& font, Coverage& canvas, const AtlasFont& f, int tableBase, int r0) {
  int x = 0, bandRow = r0;
  for (const GlyphDef& g : kGlyphs) {
    // The cell spans the advance and any stroke reaching beyond it, plus
    // the pen's reach (half width and the anti-aliased half texel).
    float left = 0, right = g.advance;
    for (const Shape& shape : ParseGlyph(g.strokes))
      for (Pt p : shape.points) left = std::min(left, p.x), right = std::max(right, p.x);
    float pen = f.halfWidth + 0.5f;
    // For the large 'I', with advance 0, this is 1.6 * 1.7 + 2 * 1.8 = 6.32, rounded up to 7
    // texels.
    int width = int(std::ceil((right - left + 2 * f.bearing) * f.scale + 2 * pen));
    // A cell that would pass column 256 starts a new band, one empty row after the current one.
    if (x + width > 256) x = 0, bandRow += int(f.rows) + 1;
    TextStyle s;
    // Squeeze and slant keep their neutral defaults; the cell width above is only right without
    // them.
    s.scale = f.scale, s.halfWidth = f.halfWidth, s.yUp = true;
    // Subtracting left moves the leftmost point of the glyph to the bearing, so ink left of the
    // origin stays inside its own cell.
    DrawGlyph(canvas, g.code, x + pen + (f.bearing - left) * f.scale, bandRow + f.baseline, s);
    // The quad's top edge, v0 = V - delta, lies on the band's top.
    float top = (bandRow + f.rows * 256.0f / 255.0f) / 256.0f;
    // Three consecutive tables from tableBase hold the left edge, the V value and the cell width
    // as fractions of 256. Entries of codes without a glyph stay 0.
    font.tables[size_t(tableBase + 0) * 256 + g.code] = x / 256.0f;
    font.tables[size_t(tableBase + 1) * 256 + g.code] = top + f.delta;
    font.tables[size_t(tableBase + 2) * 256 + g.code] = width / 256.0f;
    x += width + 1;
  }
  return bandRow + int(f.rows) + 1;
}

// Frame texels in the overlay's 4444 notation, alpha first; the blob
// stores transparency (15 - alpha) in the top nibble.
const uint16_t kBevelRows[16][16] = {
    {0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111, 0xF111},
    {0xF222, 0xF333, 0xF333, 0xF333, 0xF333, 0xF333, 0xF333, 0xF333, 0xF333, 0xF333, 0xF333, 0xF333, 0xF333, 0xF222, 0xF111, 0xF111},
    {0xF666, 0xF888, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF888, 0xF555, 0xF222, 0xF111},
    {0xF999, 0xFDDD, 0xFEEE, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFEEE, 0xFDDD, 0xF888, 0xF333, 0xF111},
    {0xFAAA, 0xFEEE, 0xFCCC, 0xFAAA, 0xF999, 0xFBBB, 0xFBBB, 0xFBBB, 0xFBBB, 0xFBBB, 0xFCCC, 0xFDDD, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xF999, 0xF888, 0xF888, 0xECCC, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xFEEE, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xF999, 0xF666, 0xF666, 0xECCC, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xFEEE, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xF999, 0xF555, 0xF666, 0xECCC, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xFEEE, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xF999, 0xF555, 0xF666, 0xECCC, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xFEEE, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xF999, 0xF555, 0xF666, 0xECCC, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xDFFF, 0xFEEE, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xF999, 0xF555, 0xF555, 0xE999, 0xECCC, 0xECCC, 0xECCC, 0xECCC, 0xECCC, 0xFEEE, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xF999, 0xF555, 0xF333, 0xF555, 0xF666, 0xF666, 0xF666, 0xF666, 0xF888, 0xFEEE, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xF999, 0xF777, 0xF555, 0xF555, 0xF555, 0xF555, 0xF555, 0xF666, 0xF888, 0xFEEE, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFEEE, 0xFCCC, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xF999, 0xFCCC, 0xFEEE, 0xF999, 0xF333, 0xF111},
    {0xFAAA, 0xFDDD, 0xFEEE, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFDDD, 0xFEEE, 0xFDDD, 0xF888, 0xF333, 0xF111},
    {0xF888, 0xFAAA, 0xFAAA, 0xFAAA, 0xFAAA, 0xFAAA, 0xFAAA, 0xFAAA, 0xFAAA, 0xFAAA, 0xFAAA, 0xFAAA, 0xF999, 0xF666, 0xF222, 0xF111},
};

// 1 is the bevelled frame, 2 a flat, slightly transparent white, 3 the same bevel made opaque, and
// any other index opaque white.
uint16_t FrameTexel(int index, int row, int col) {
  switch (index) {
    case 1: return kBevelRows[row][col];
    case 2: return 0xDFFF;
    case 3: return uint16_t(kBevelRows[row][col] | 0xF000);
    default: return 0xFFFF;
  }
}

// Writes the low byte first whatever the byte order of the machine.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// ---------------------------------------------------------------- text

bool FontHasGlyph(unsigned char c) { return FindGlyph(c) != nullptr; }

float FontAdvance(unsigned char c) {
  const GlyphDef* g = FindGlyph(c);
  return g ? g->advance : kSpaceAdvance;
}

// Must add up the same steps as DrawText, or centred and right-aligned titles would drift.
float TextWidth(const char* text, const TextStyle& s) {
  float w = 0;
  for (const char* p = text; *p; ++p) w += (FontAdvance((unsigned char)*p) * s.squeeze + s.spacing) * s.scale;
  // The loop adds spacing after the last glyph too, so it is taken off again, and the pen's half
  // width is added at both ends. "II" in the default style gives 3.6 - 1.8 + 2 = 3.8 texels; an
  // empty text gives 0.
  return w > 0 ? w - s.spacing * s.scale + 2 * s.halfWidth : 0;
}

void DrawText(Coverage& canvas, const char* text, const TextStyle& s) {
  // Starts half a pen further right, so the ink of an upright first stroke begins at s.x, in line
  // with TextWidth.
  float x = s.x + s.halfWidth;
  for (const char* p = text; *p; ++p) {
    // char may be signed, and a negative value would not match the table's codes.
    unsigned char c = (unsigned char)*p;
    DrawGlyph(canvas, c, x, s.y, s);
    x += (FontAdvance(c) * s.squeeze + s.spacing) * s.scale;
  }
}

// ---------------------------------------------------------------- overlay

OverlayFont BuildOverlayFont() {
  OverlayFont font;
  font.tables.assign(6 * 256, 0.0f);
  Coverage canvas(256, 256);
  // The small glyphs fill tables 3 to 5 from row 0, and the row returned is where the large ones
  // start, so this call has to come first.
  int next = PackAtlasFont(font, canvas, kSmall, 3, 0);
  // The returned row lies after the empty separator row, which is not counted as used.
  font.rowsUsed = PackAtlasFont(font, canvas, kLarge, 0, next) - 1;
  font.image.resize(65536);
  for (size_t i = 0; i < font.image.size(); ++i)
    font.image[i] = uint8_t(std::lround(std::clamp(canvas.value[i], 0.0f, 1.0f) * 255.0f));
  return font;
}

// The byte count covers what follows it: 4 for the format word, 4 for the two sizes and 16 * 16 *
// 2 = 512 for the texels, 520 in all.
std::vector<uint8_t> BuildFrameBlob(int index) {
  std::vector<uint8_t> out = {'T', 'X', 'H', 'D'};
  Put32(out, 520);
  Put32(out, 0x00000902);
  out.push_back(16), out.push_back(0), out.push_back(16), out.push_back(0);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      // The XOR turns alpha into 15 - alpha and leaves the colour alone: 0xDFFF, alpha 13, is
      // stored as 0x2FFF. The low byte goes out first.
      uint16_t stored = uint16_t(FrameTexel(index, r, c) ^ 0xF000);
      out.push_back(uint8_t(stored)), out.push_back(uint8_t(stored >> 8));
    }
  return out;
}

}  // namespace content

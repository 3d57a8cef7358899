// Fixed pictures: fire flash, lightning, rain environment, logo, credits,
// sky layers, pool images and icon.
//
// Sky layers follow the sky material's stage cascade: the ambient layer
// ("orangecloud") is the base sky, the light-map layer ("whitecloud") adds
// cloud colour where the shininess layer's alpha ("whitecloudAlpha_A")
// says, and the horizon ("horizon") is blended over by the specular
// layer's alpha ("horizonAlpha_A"); the colour of both alpha layers is
// black because some cascades add it. The horizon pictures wrap across u;
// v runs from high in the sky (0) to the ground line (1), and the sky
// material clamps v. The pool's surface ("pool512") is mostly transparent:
// its alpha companion keeps most of the refraction and reflection beneath.

#include "content/tex_fixed.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

#include "content/tex_font.h"
#include "content/tex_looks.h"
#include "content/tex_noise.h"

namespace content {

// ---------------------------------------------------------------- helpers

namespace {

const float kTwoPi = 6.28318531f;

struct Rgb {
  float r, g, b;
};

Rgb Lerp(Rgb a, Rgb b, float t) { return {Mix(a.r, b.r, t), Mix(a.g, b.g, t), Mix(a.b, b.b, t)}; }

void Set(Image& img, int x, int y, Rgb c, float a = 1.0f) {
  uint8_t* p = img.at(x, y);
  p[0] = uint8_t(std::lround(Clamp01(c.r) * 255));
  p[1] = uint8_t(std::lround(Clamp01(c.g) * 255));
  p[2] = uint8_t(std::lround(Clamp01(c.b) * 255));
  p[3] = uint8_t(std::lround(Clamp01(a) * 255));
}

Rgb Get(const Image& img, int x, int y) {
  const uint8_t* p = img.at(x, y);
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
}

void SetGrey(Image& img, int x, int y, float g) { Set(img, x, y, Rgb{g, g, g}); }

Image FromLook(Look look, int size, uint32_t seed, Rgb tint) {
  Image img(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      LookSample s = SampleLook(look, look, (x + 0.5f) / size, (y + 0.5f) / size, seed);
      Set(img, x, y, Rgb{s.r * tint.r, s.g * tint.g, s.b * tint.b});
    }
  return img;
}

// ---------------------------------------------------------------- effects

// Soft radial glow, white in the middle (the particles' colours tint it),
// with a faint ragged rim; black outside (drawn additively).
float FlashLevel(float u, float v) {
  float dx = u - 0.5f, dy = v - 0.5f;
  float r = std::sqrt(dx * dx + dy * dy) * 2.0f;
  float ang = std::atan2(dy, dx) / kTwoPi + 0.5f;
  float rag = 0.9f + 0.2f * ValueNoise(ang, 0.5f, 9, 61);
  float glow = std::exp(-r * r * 4.0f / (rag * rag));
  float core = std::exp(-r * r * 30.0f);
  return Clamp01((0.75f * glow + 0.35f * core) * (1.0f - SmoothStep(0.75f, 1.0f, r)));
}

Image PaintFlash() {
  Image img(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      float g = FlashLevel((x + 0.5f) / 64, (y + 0.5f) / 64);
      Rgb c = Lerp(Rgb{1.0f, 0.62f, 0.25f}, Rgb{1.0f, 0.98f, 0.9f}, SmoothStep(0.3f, 0.9f, g));
      Set(img, x, y, Rgb{c.r * g, c.g * g, c.b * g});
    }
  return img;
}

Image PaintFlashAlpha() {
  Image img(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) SetGrey(img, x, y, std::min(1.0f, FlashLevel((x + 0.5f) / 64, (y + 0.5f) / 64) * 1.3f));
  return img;
}

// Across u the ribbon's axis lies at 0.4 (it spans -2w .. +3w); v runs along
// the bolt, one repetition per segment, so it wraps in v.
float BoltLevel(float u, float v, float* core) {
  float wobble = 0.04f * (Fbm(0.0f, v, 4, 3, 71) - 0.5f);
  float d = std::fabs(u - 0.4f - wobble);
  float flicker = 0.8f + 0.2f * ValueNoise(0.5f, v, 8, 73);
  *core = (1.0f - SmoothStep(0.02f, 0.06f, d)) * flicker;
  float glow = std::exp(-d * d * 90.0f) * flicker;
  return Clamp01(std::max(*core, glow * 0.8f));
}

Image PaintBolt() {
  Image img(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      float core;
      float g = BoltLevel((x + 0.5f) / 64, (y + 0.5f) / 64, &core);
      Rgb c = Lerp(Rgb{0.45f * g, 0.45f * g, 1.0f * g}, Rgb{1.0f, 1.0f, 1.0f}, core);
      Set(img, x, y, c);
    }
  return img;
}

Image PaintBoltAlpha() {
  Image img(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      float core;
      SetGrey(img, x, y, BoltLevel((x + 0.5f) / 64, (y + 0.5f) / 64, &core));
    }
  return img;
}

// Seen in a drop: sky above, the hall's warm band at eye level, the dark
// pool below, and a window highlight.
Image PaintRainEnvmap() {
  Image img(128, 128);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      float u = (x + 0.5f) / 128, v = (y + 0.5f) / 128;
      Rgb sky = Lerp(Rgb{0.75f, 0.85f, 1.0f}, Rgb{0.45f, 0.6f, 0.85f}, v * 2.0f);
      float cols = std::fabs(std::sin(u * kTwoPi * 4.0f));
      Rgb hall = Lerp(Rgb{0.55f, 0.42f, 0.28f}, Rgb{0.85f, 0.7f, 0.5f}, cols);
      Rgb water = Lerp(Rgb{0.15f, 0.3f, 0.4f}, Rgb{0.03f, 0.08f, 0.15f}, (v - 0.6f) * 2.5f);
      Rgb c = v < 0.42f ? sky : (v < 0.6f ? Lerp(hall, sky, SmoothStep(0.46f, 0.42f, v)) : water);
      float hx = u - 0.32f, hy = v - 0.22f;
      float spot = std::exp(-(hx * hx + hy * hy) * 180.0f);
      Set(img, x, y, Lerp(c, Rgb{1, 1, 1}, spot));
    }
  return img;
}

// ---------------------------------------------------------------- sky

Image PaintOrangeCloud() {
  Image img(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      float u = (x + 0.5f) / 256, v = (y + 0.5f) / 256;
      float n = Fbm(u, v, 3, 6, 401);
      float streak = ValueNoise2(u, v, 2, 6, 402);
      float cover = SmoothStep(0.42f, 0.72f, n * 0.8f + streak * 0.2f);
      Rgb sky = Lerp(Rgb{0.22f, 0.38f, 0.68f}, Rgb{0.36f, 0.52f, 0.80f}, Fbm(u, v, 2, 3, 403));
      Rgb cloud = Lerp(Rgb{1.0f, 0.72f, 0.55f}, Rgb{1.0f, 0.86f, 0.72f}, Fbm(u, v, 4, 4, 404));
      Set(img, x, y, Lerp(sky, cloud, cover * 0.55f));
    }
  return img;
}

float CloudCover(float u, float v) {
  float n = Fbm(u, v, 3, 6, 501);
  return SmoothStep(0.5f, 0.74f, n);
}

Image PaintWhiteCloud() {
  Image img(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      float u = (x + 0.5f) / 256, v = (y + 0.5f) / 256;
      // Added to the sky where the cloud alpha says: bright enough to read
      // as cloud over blue without burning out.
      float shade = Fbm(u, v, 8, 4, 502);
      float g = 0.42f + 0.3f * shade;
      Set(img, x, y, Rgb{g, g, g * 1.03f});
    }
  return img;
}

Image PaintWhiteCloudAlpha() {
  Image img(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) SetGrey(img, x, y, CloudCover((x + 0.5f) / 256, (y + 0.5f) / 256));
  return img;
}

// Height of the far hills (v of their tops) along the horizon.
float HillTop(float u) {
  float far = Fbm(u, 0.5f, 3, 5, 601);
  return 0.72f - 0.28f * far * far;
}

// Distant pyramids standing on the plain in front of the hills: centre u,
// half width, height (in v). Returns the v of the nearest pyramid's
// outline above u (1 when there is none) and which face is seen.
struct Pyramid {
  float u, halfWidth, height;
};
const Pyramid kPyramids[] = {{0.18f, 0.07f, 0.1f}, {0.265f, 0.045f, 0.065f}, {0.63f, 0.06f, 0.085f}};
const float kPlain = 0.86f;  // v of the pyramids' bases

float PyramidTop(float u, bool* litFace) {
  float top = 1.0f;
  for (const Pyramid& p : kPyramids) {
    float d = std::fabs(u - p.u);
    if (d >= p.halfWidth) continue;
    float t = kPlain - p.height * (1.0f - d / p.halfWidth);
    if (t < top) top = t, *litFace = u < p.u;
  }
  return top;
}

float SilhouetteTop(float u) {
  bool lit;
  return std::min(HillTop(u), PyramidTop(u, &lit));
}

float HorizonAlpha(float u, float v) {
  float top = SilhouetteTop(u);
  float haze = SmoothStep(HillTop(u) - 0.35f, HillTop(u), v) * 0.55f;
  return std::max(haze, SmoothStep(top - 0.004f, top + 0.004f, v));
}

Image PaintHorizon() {
  Image img(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      float u = (x + 0.5f) / 256, v = (y + 0.5f) / 256;
      float top = HillTop(u);
      Rgb haze = {0.92f, 0.82f, 0.68f};
      Rgb hills = Lerp(Rgb{0.52f, 0.48f, 0.60f}, Rgb{0.66f, 0.54f, 0.44f}, SmoothStep(top, 1.0f, v));
      float ridges = Fbm(u, v, 16, 3, 602);
      hills = Lerp(hills, Rgb{hills.r * 0.8f, hills.g * 0.8f, hills.b * 0.85f}, ridges * 0.6f);
      Rgb c = v < top ? haze : hills;
      c = Lerp(c, Rgb{0.80f, 0.66f, 0.48f}, SmoothStep(kPlain - 0.04f, kPlain + 0.06f, v) * 0.8f);  // sand plain
      bool lit = false;
      float pyramid = PyramidTop(u, &lit);
      if (v >= pyramid && v < kPlain) {
        Rgb face = lit ? Rgb{0.86f, 0.70f, 0.48f} : Rgb{0.58f, 0.47f, 0.42f};
        c = Lerp(face, haze, 0.25f);  // distance haze
      }
      Set(img, x, y, c);
    }
  return img;
}

Image PaintHorizonAlphaMask() {
  Image img(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) SetGrey(img, x, y, HorizonAlpha((x + 0.5f) / 256, (y + 0.5f) / 256));
  return img;
}

Image PaintBlack() { return Image(256, 256); }

// ---------------------------------------------------------------- pool

// Glints along a fine network of ripple crests over a faint teal film.
float PoolSurfaceAlpha(float u, float v) {
  float wu = Fbm(u, v, 4, 3, 702) - 0.5f, wv = Fbm(u, v, 4, 3, 703) - 0.5f;
  Cell c = Voronoi(u + 0.14f * wu + 1.0f, v + 0.14f * wv + 1.0f, 8, 701);
  float crest = 1.0f - SmoothStep(0.0f, 0.3f, c.f2 - c.f1);
  return 0.1f + 0.3f * crest * crest;
}

Image PaintPoolSurface() {
  Image img(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      float u = (x + 0.5f) / 512, v = (y + 0.5f) / 512;
      float a = PoolSurfaceAlpha(u, v);
      Rgb c = Lerp(Rgb{0.10f, 0.45f, 0.50f}, Rgb{0.85f, 0.95f, 0.95f}, SmoothStep(0.15f, 0.4f, a));
      Set(img, x, y, Rgb{c.r * a, c.g * a, c.b * a});  // added over what lies beneath
    }
  return img;
}

Image PaintPoolSurfaceAlpha() {
  Image img(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) SetGrey(img, x, y, PoolSurfaceAlpha((x + 0.5f) / 512, (y + 0.5f) / 512));
  return img;
}

// The pool adds its reflection over the refracted floor: a darker hall
// keeps the water from washing out while lamps and openings still show.
Image PaintReflection() { return FromLook(Look::Reflection, 256, 711, Rgb{0.7f, 0.7f, 0.72f}); }
Image PaintPoolBottom() { return FromLook(Look::PoolFloor, 256, 721, Rgb{0.85f, 0.95f, 1.0f}); }

// ---------------------------------------------------------------- titles

// Shades a title: a drop shadow, a dark outline and a gold fill lit from
// above, over whatever the image holds.
void GoldTitle(Image& img, const char* text, float centreY, float width, float squeeze) {
  TextStyle s;
  s.squeeze = squeeze;
  s.spacing = 2.6f;
  s.scale = 1.0f;
  s.halfWidth = 0.0f;
  float unit = TextWidth(text, s);
  s.scale = width / unit;
  s.halfWidth = s.scale * 0.95f;
  s.x = (img.width - TextWidth(text, s)) * 0.5f;
  s.y = centreY + 5.0f * s.scale;
  Coverage fill(img.width, img.height), outline(img.width, img.height), shadow(img.width, img.height);
  DrawText(fill, text, s);
  TextStyle o = s;
  o.halfWidth += s.scale * 0.55f;
  DrawText(outline, text, o);
  TextStyle d = o;
  d.x += s.scale * 0.9f, d.y += s.scale * 1.1f, d.halfWidth += s.scale * 0.4f;
  DrawText(shadow, text, d);
  float top = s.y - 10.0f * s.scale, bottom = s.y;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      Rgb c = Get(img, x, y);
      c = Lerp(c, Rgb{0, 0, 0}, shadow.at(x, y) * 0.55f);
      c = Lerp(c, Rgb{0.22f, 0.12f, 0.04f}, outline.at(x, y));
      float t = Clamp01((y - top) / (bottom - top));
      Rgb gold = t < 0.45f ? Lerp(Rgb{1.0f, 0.95f, 0.70f}, Rgb{0.98f, 0.76f, 0.30f}, t / 0.45f)
                           : Lerp(Rgb{0.80f, 0.52f, 0.14f}, Rgb{0.98f, 0.78f, 0.36f}, (t - 0.45f) / 0.55f);
      c = Lerp(c, gold, fill.at(x, y));
      Set(img, x, y, c);
    }
}

void PlainText(Image& img, const char* text, float centreY, float capHeight, float squeeze, Rgb colour) {
  TextStyle s;
  s.scale = capHeight / 10.0f;
  s.squeeze = squeeze;
  s.halfWidth = std::max(0.7f, s.scale * 0.75f);
  s.x = (img.width - TextWidth(text, s)) * 0.5f;
  s.y = centreY + capHeight * 0.5f;
  Coverage cov(img.width, img.height);
  DrawText(cov, text, s);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (cov.at(x, y) > 0) Set(img, x, y, Lerp(Get(img, x, y), colour, cov.at(x, y)));
}

// Dusk over dunes: the backdrop of the logo.
void DuskBackdrop(Image& img) {
  int n = img.width;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      float u = (x + 0.5f) / n, v = (y + 0.5f) / n;
      Rgb c = v < 0.55f ? Lerp(Rgb{0.06f, 0.07f, 0.22f}, Rgb{0.55f, 0.28f, 0.30f}, std::pow(v / 0.55f, 1.5f))
                        : Lerp(Rgb{0.55f, 0.28f, 0.30f}, Rgb{0.98f, 0.62f, 0.28f}, (v - 0.55f) / 0.2f);
      float sx = (u - 0.5f) * 1.33f, sy = v - 0.74f;
      float sun = std::sqrt(sx * sx + sy * sy);
      c = Lerp(c, Rgb{1.0f, 0.88f, 0.55f}, 1.0f - SmoothStep(0.085f, 0.09f, sun));
      c = Lerp(c, Rgb{1.0f, 0.7f, 0.35f}, std::exp(-sun * sun * 40.0f) * 0.5f);
      float dune1 = 0.78f + 0.05f * std::sin(u * kTwoPi * 1.3f + 0.5f) + 0.02f * Fbm(u, 0.3f, 4, 3, 801);
      float dune2 = 0.86f + 0.04f * std::sin(u * kTwoPi * 2.1f + 2.0f);
      if (v > dune1) c = Lerp(Rgb{0.32f, 0.16f, 0.12f}, Rgb{0.18f, 0.08f, 0.07f}, (v - dune1) * 4.0f);
      if (v > dune2) c = Lerp(Rgb{0.14f, 0.06f, 0.05f}, Rgb{0.06f, 0.03f, 0.03f}, (v - dune2) * 5.0f);
      float star = Hash01(x, y, 802);
      if (v < 0.35f && star > 0.9985f) c = Lerp(c, Rgb{1, 1, 1}, 0.8f * (1.0f - v / 0.35f));
      Set(img, x, y, c);
    }
}

// The pictures are shown stretched to a 4:3 screen; squeeze text to match.
const float kScreenSqueeze = 0.75f;

Image PaintLogo() {
  Image img(512, 512);
  DuskBackdrop(img);
  GoldTitle(img, "SANDVALE", 200.0f, 420.0f, kScreenSqueeze);
  PlainText(img, "real-time 3D benchmark", 272.0f, 14.0f, kScreenSqueeze, Rgb{0.95f, 0.88f, 0.75f});
  return img;
}

Image PaintCredits() {
  Image img(512, 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      float u = (x + 0.5f) / 512, v = (y + 0.5f) / 512;
      float n = Fbm(u, v, 6, 4, 901);
      Rgb c = Lerp(Rgb{0.05f, 0.06f, 0.16f}, Rgb{0.12f, 0.10f, 0.22f}, v);
      c = Lerp(c, Rgb{0.16f, 0.14f, 0.28f}, n * 0.5f);
      float fx = std::fabs(u - 0.5f) * 2.0f, fy = std::fabs(v - 0.5f) * 2.0f;
      float frame = SmoothStep(0.90f, 0.905f, std::max(fx, fy)) * (1.0f - SmoothStep(0.92f, 0.925f, std::max(fx, fy)));
      Set(img, x, y, Lerp(c, Rgb{0.85f, 0.66f, 0.30f}, frame));
    }
  GoldTitle(img, "Sandvale", 120.0f, 300.0f, kScreenSqueeze);
  static const char* const kLines[][2] = {{"Engine", "The Sandvale developers"},
                                          {"Scene", "The Sandvale developers"},
                                          {"Textures", "The Sandvale developers"}};
  float y = 230.0f;
  for (const auto& line : kLines) {
    PlainText(img, line[0], y, 16.0f, kScreenSqueeze, Rgb{0.96f, 0.78f, 0.38f});
    PlainText(img, line[1], y + 30.0f, 18.0f, kScreenSqueeze, Rgb{0.95f, 0.95f, 0.95f});
    y += 80.0f;
  }
  return img;
}

// ---------------------------------------------------------------- table

const FixedPicture kFixed[] = {
    {"flash1.bmp", TextureFile::Bmp, PaintFlash},
    {"flash1_A.bmp", TextureFile::Bmp, PaintFlashAlpha},
    {"bolt1.bmp", TextureFile::Bmp, PaintBolt},
    {"bolt1_A.bmp", TextureFile::Bmp, PaintBoltAlpha},
    {"rain_envmap.bmp", TextureFile::Bmp, PaintRainEnvmap},
    {"vexa2.bmp", TextureFile::Bmp, PaintLogo},
    {"credits.bmp", TextureFile::Bmp, PaintCredits},
    {"orangecloud.bmp", TextureFile::Dds, PaintOrangeCloud},
    {"horizon.bmp", TextureFile::Dds, PaintHorizon},
    {"horizonAlpha.bmp", TextureFile::Bmp, PaintBlack},
    {"horizonAlpha_A.bmp", TextureFile::Bmp, PaintHorizonAlphaMask},
    {"whitecloud.bmp", TextureFile::Dds, PaintWhiteCloud},
    {"whitecloudAlpha.bmp", TextureFile::Bmp, PaintBlack},
    {"whitecloudAlpha_A.bmp", TextureFile::Bmp, PaintWhiteCloudAlpha},
    {"pool512.bmp", TextureFile::Bmp, PaintPoolSurface},
    {"pool512_A.bmp", TextureFile::Bmp, PaintPoolSurfaceAlpha},
    {"ref256.bmp", TextureFile::Dds, PaintReflection},
    {"new-pool-bottom.bmp", TextureFile::Dds, PaintPoolBottom},
};

}  // namespace

// ---------------------------------------------------------------- public

const FixedPicture* FixedPictures(int* count) {
  *count = int(sizeof kFixed / sizeof kFixed[0]);
  return kFixed;
}

const FixedPicture* FindFixedPicture(const std::string& name) {
  for (const FixedPicture& f : kFixed)
    if (strcasecmp(f.name, name.c_str()) == 0) return &f;
  return nullptr;
}

Image PaintIcon() {
  Image img(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      float u = (x + 0.5f) / 32, v = (y + 0.5f) / 32;
      Rgb c = Lerp(Rgb{0.10f, 0.14f, 0.40f}, Rgb{0.95f, 0.55f, 0.25f}, v * 1.3f);
      float sx = u - 0.5f, sy = v - 0.55f;
      if (sx * sx + sy * sy < 0.045f) c = Rgb{1.0f, 0.85f, 0.45f};
      float dune = 0.68f + 0.08f * std::sin(u * kTwoPi * 0.9f + 0.6f);
      if (v > dune) c = Lerp(Rgb{0.80f, 0.56f, 0.28f}, Rgb{0.45f, 0.26f, 0.12f}, (v - dune) * 3.0f);
      Set(img, x, y, c);
    }
  return img;
}

}  // namespace content

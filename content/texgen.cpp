// The texture generator: paints requested looks, writes them and the fixed
// pictures and resources once each, and lays out the contact sheet.

#include "content/texgen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include "content/tex_fixed.h"
#include "content/tex_font.h"
#include "content/tex_looks.h"

namespace content {

// ---------------------------------------------------------------- helpers

namespace {

// The name without its three-letter extension, dot kept ("a.bmp" -> "a."),
// as the texture loader forms file and resource names.
std::string Ext3(const std::string& name) {
  // The last three characters are cut without checking that a dot precedes them. A name of three
  // characters or fewer gets a dot added instead, so "sky" becomes "sky.".
  return name.size() > 3 ? name.substr(0, name.size() - 3) : name + ".";
}

std::string ResourceName(const std::string& name, TextureFile file) {
  return Ext3(name) + (file == TextureFile::Dds ? "dds" : "bmp");
}

std::string RelativePath(const std::string& name, TextureFile file) {
  // The path is relative to the output folder: "wall.bmp" requested as Dds becomes "dxt/wall.dds".
  return (file == TextureFile::Dds ? "dxt/" : "bmp/") + ResourceName(name, file);
}

// A texture counts as written when either of its forms is in the manifest:
// the loader would find that one first.
bool AlreadyWritten(const Manifest& manifest, const std::string& name) {
  // Both forms are built from the same stem and compared without regard to case, so a "Wall.dds"
  // entry also blocks a later "wall.bmp".
  std::string dds = ResourceName(name, TextureFile::Dds), bmp = ResourceName(name, TextureFile::Bmp);
  for (const ManifestEntry& e : manifest)
    if ((e.type == "DDS" && strcasecmp(e.name.c_str(), dds.c_str()) == 0) ||
        (e.type == "BITMAP" && strcasecmp(e.name.c_str(), bmp.c_str()) == 0))
      return true;
  return false;
}

bool MakeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The error code is tested rather than the return value, because create_directories returns
  // false for a folder that already exists.
  return !ec;
}

bool WriteBytes(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // The file is closed even after a short write, and the close result counts because buffered
  // bytes may only reach the disk then.
  return std::fclose(f) == 0 && ok;
}

bool AddResource(const std::string& outDir, const char* type, const std::string& name,
                 const std::string& rel, const void* data, size_t size, Manifest& manifest) {
  for (const ManifestEntry& e : manifest)
    if (e.type == type && e.name == name) return true;
  // Only the part before the first slash is created, so rel has to be one folder and a file name.
  std::string folder = rel.substr(0, rel.find('/'));
  if (!MakeFolder(outDir + "/" + folder) || !WriteBytes(outDir + "/" + rel, data, size)) return false;
  // The entry is added only after the bytes are written, so a failed write isn't taken as done on
  // the next call.
  manifest.push_back({type, name, rel});
  return true;
}

int PowerOfTwo(int size) {
  // Sizes round up to a power of two from 4 to 2048: 100 gives 128, and 5000 gives 2048.
  int p = 4;
  while (p < size && p < 2048) p *= 2;
  return p;
}

// ---------------------------------------------------------------- contact sheet

const int kThumb = 96, kLabel = 14, kGap = 6, kColumns = 12;

Image LoadManifestImage(const ManifestEntry& e, const std::string& outDir) {
  Image img;
  std::string path = outDir + "/" + e.path;
  if (e.type == "DDS") {
    ReadDdsDxt1(path, img);
  } else if (e.type == "BITMAP" || e.type == "ICON") {
    ReadBmp24(path, img);
  } else if (e.type == "FONT" && e.name == kFontImageName) {
    OverlayFont font = BuildOverlayFont();
    img = Image(256, 256);
    for (int y = 0; y < 256; ++y)  // shown upright: the atlas stores glyphs upside down
      for (int x = 0; x < 256; ++x) {
        uint8_t c = font.image[size_t(255 - y) * 256 + x];
        uint8_t* p = img.at(x, y);
        p[0] = p[1] = p[2] = c, p[3] = 255;
      }
  }
  return img;
}

void Blit(Image& sheet, const Image& img, int ox, int oy) {
  for (int y = 0; y < kThumb; ++y)
    for (int x = 0; x < kThumb; ++x) {
      // Box filter over the source texels that fall in this thumbnail texel.
      int x0 = x * img.width / kThumb, x1 = std::max(x0 + 1, (x + 1) * img.width / kThumb);
      // The max keeps at least one source texel in each box, so n is never 0 when a small image is
      // enlarged. For a height of 256, thumbnail row 1 averages source rows 2 to 4.
      int y0 = y * img.height / kThumb, y1 = std::max(y0 + 1, (y + 1) * img.height / kThumb);
      int sum[3] = {0, 0, 0}, n = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx, ++n)
          for (int k = 0; k < 3; ++k) sum[k] += img.at(sx, sy)[k];
      uint8_t* d = sheet.at(ox + x, oy + y);
      for (int k = 0; k < 3; ++k) d[k] = uint8_t(sum[k] / n);
    }
}

void Label(Image& sheet, const std::string& text, int ox, int oy) {
  TextStyle s;
  s.scale = 0.75f, s.halfWidth = 0.55f, s.spacing = 1.4f;
  // Characters are dropped from the end until the text fits the thumbnail width or only three are
  // left.
  std::string t = text;
  while (t.size() > 3 && TextWidth(t.c_str(), s) > kThumb) t.pop_back();
  Coverage cov(kThumb + kGap, kLabel);
  s.y = 10.0f;
  DrawText(cov, t.c_str(), s);
  for (int y = 0; y < kLabel; ++y)
    for (int x = 0; x < kThumb + kGap && ox + x < sheet.width; ++x) {
      uint8_t* d = sheet.at(ox + x, oy + y);
      // Zero coverage gives 40, the same grey the sheet is filled with, so the label has no
      // visible box; full coverage gives 255.
      uint8_t g = uint8_t(40 + 215 * cov.at(x, y));
      d[0] = d[1] = d[2] = g;
    }
}

}  // namespace

// ---------------------------------------------------------------- painting

Image TexGen_Paint(const TextureRequest& request) {
  // A fixed picture wins over the request: its size, look, tint and seed are ignored.
  if (const FixedPicture* f = FindFixedPicture(request.name)) return f->paint();
  int n = PowerOfTwo(request.size);
  // The tint is packed as 0xRRGGBB, and any bits above the low 24 are ignored.
  float tr = ((request.tint >> 16) & 255) / 255.0f, tg = ((request.tint >> 8) & 255) / 255.0f,
        tb = (request.tint & 255) / 255.0f;
  Image img(n, n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Adding 0.5 samples texel centres: for n = 4, u takes 0.125, 0.375, 0.625 and 0.875. It
      // never reaches 0 or 1, and the spacing stays even across the seam.
      LookSample s = SampleLook(request.look, request.shape, (x + 0.5f) / n, (y + 0.5f) / n, request.seed);
      uint8_t* p = img.at(x, y);
      p[0] = uint8_t(std::lround(s.r * tr * 255.0f));
      p[1] = uint8_t(std::lround(s.g * tg * 255.0f));
      p[2] = uint8_t(std::lround(s.b * tb * 255.0f));
      p[3] = 255;
    }
  return img;
}

// ---------------------------------------------------------------- writing

bool TexGen_WriteImage(const std::string& name, const Image& image, TextureFile file,
                       const std::string& outDir, Manifest& manifest) {
  // A name present in either form counts as success, and the image passed in is then dropped.
  if (AlreadyWritten(manifest, name)) return true;
  std::string rel = RelativePath(name, file);
  if (!MakeFolder(outDir + (file == TextureFile::Dds ? "/dxt" : "/bmp"))) return false;
  bool ok = file == TextureFile::Dds ? WriteDdsDxt1(outDir + "/" + rel, image) : WriteBmp24(outDir + "/" + rel, image);
  if (!ok) return false;
  manifest.push_back({file == TextureFile::Dds ? "DDS" : "BITMAP", ResourceName(name, file), rel});
  return true;
}

// The specular layer adds its colour and hands its alpha to the next stage
// as the weight of the environment map, so a specular map is a BMP pair:
// a faint glint colour and the shininess as its "_A" companion (a DDS would
// have no alpha, and its colour would replace the surface).
static bool WriteSpecularPair(const TextureRequest& request, const std::string& outDir, Manifest& manifest) {
  Image shine = TexGen_Paint(request);
  Image glint(shine.width, shine.height);
  for (size_t i = 0; i < shine.rgba.size(); i += 4) {
    // Shininess is read from the red channel, after the tint has been applied.
    float a = shine.rgba[i] / 255.0f;
    // Squaring darkens the middle tones and 0.15 caps the glint: shininess 255 gives 38, and 128
    // gives 10.
    uint8_t g = uint8_t(std::lround(a * a * 0.15f * 255.0f));
    glint.rgba[i] = glint.rgba[i + 1] = glint.rgba[i + 2] = g;
    glint.rgba[i + 3] = 255;
  }
  std::string stem = Ext3(request.name);
  stem.pop_back();  // the dot
  // The companion goes first, so the requested name enters the manifest only when both files
  // exist. If either write fails, TexGen_Write doesn't stop at its early test next time and the
  // pair is tried again.
  return TexGen_WriteImage(stem + "_A.bmp", shine, TextureFile::Bmp, outDir, manifest) &&
         TexGen_WriteImage(request.name, glint, TextureFile::Bmp, outDir, manifest);
}

bool TexGen_Write(const TextureRequest& request, const std::string& outDir, Manifest& manifest) {
  // Testing here, before TexGen_WriteImage repeats the test, saves painting a texture that is
  // already written.
  if (AlreadyWritten(manifest, request.name)) return true;
  if (request.look == Look::Specular && !FindFixedPicture(request.name))
    return WriteSpecularPair(request, outDir, manifest);
  const FixedPicture* f = FindFixedPicture(request.name);
  TextureFile file = f ? f->file : request.file;
  // For a fixed picture the table's own name and file kind are used, not those of the request.
  return TexGen_WriteImage(f ? std::string(f->name) : request.name, TexGen_Paint(request), file, outDir, manifest);
}

bool TexGen_WriteFixedResources(const std::string& outDir, Manifest& manifest) {
  int count = 0;
  const FixedPicture* fixed = FixedPictures(&count);
  // The manifest is tested first because paint() runs as an argument, before TexGen_WriteImage
  // could return early.
  for (int i = 0; i < count; ++i)
    if (!AlreadyWritten(manifest, fixed[i].name) &&
        !TexGen_WriteImage(fixed[i].name, fixed[i].paint(), fixed[i].file, outDir, manifest))
      return false;

  OverlayFont font = BuildOverlayFont();
  std::vector<uint8_t> tables;
  for (float v : font.tables) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    // Bytes go out lowest first whatever the host's byte order: 1.0f, with bits 0x3F800000, is
    // stored as 00 00 80 3F.
    for (int k = 0; k < 4; ++k) tables.push_back(uint8_t(bits >> (8 * k)));
  }
  if (!AddResource(outDir, kFontResourceType, kFontImageName, "font/dedav3u_font.raw", font.image.data(),
                   font.image.size(), manifest) ||
      !AddResource(outDir, kFontResourceType, kFontTablesName, "font/dedav3u_glyphs.raw", tables.data(),
                   tables.size(), manifest))
    return false;
  // Frames are numbered from 1, and the same number goes to the blob, the resource name and the
  // file name.
  for (int i = 1; i <= 4; ++i) {
    std::vector<uint8_t> blob = BuildFrameBlob(i);
    std::string name = kFontFrameName + std::to_string(i);
    std::string rel = "font/dedav3u_frame" + std::to_string(i) + ".txhd";
    if (!AddResource(outDir, kFontResourceType, name, rel, blob.data(), blob.size(), manifest)) return false;
  }

  // The icon needs its own test, since AlreadyWritten matches only DDS and BITMAP entries.
  for (const ManifestEntry& e : manifest)
    if (e.type == "ICON" && e.name == "#103") return true;
  if (!MakeFolder(outDir + "/icon") || !WriteBmp24(outDir + "/icon/icon103.bmp", PaintIcon())) return false;
  manifest.push_back({"ICON", "#103", "icon/icon103.bmp"});
  return true;
}

// ---------------------------------------------------------------- review

bool TexGen_WriteContactSheet(const Manifest& manifest, const std::string& outDir, const std::string& path) {
  // The pointers refer into the manifest, which must not grow while they are in use.
  std::vector<const ManifestEntry*> shown;
  for (const ManifestEntry& e : manifest)
    if (e.type == "DDS" || e.type == "BITMAP" || e.type == "ICON" || (e.type == "FONT" && e.name == kFontImageName))
      shown.push_back(&e);
  // The division rounds up, so 13 pictures take 2 rows, and an empty manifest still gives a sheet
  // of one row.
  int cell = kThumb + kGap, rows = std::max(1, int(shown.size() + kColumns - 1) / kColumns);
  Image sheet(kColumns * cell + kGap, rows * (kThumb + kLabel + kGap) + kGap);
  for (uint8_t& b : sheet.rgba) b = 40;
  for (size_t i = 0; i < shown.size(); ++i) {
    // Each row is 96 + 14 + 6 = 116 pixels high, so picture 13 lands in column 1 of row 1, at
    // (108, 122).
    int ox = kGap + int(i % kColumns) * cell, oy = kGap + int(i / kColumns) * (kThumb + kLabel + kGap);
    Image img = LoadManifestImage(*shown[i], outDir);
    // A picture that yields no pixels keeps its place and its label, so the gap shows which entry
    // failed to load.
    if (img.width > 0) Blit(sheet, img, ox, oy);
    Label(sheet, shown[i]->name, ox, oy + kThumb);
  }
  return WriteBmp24(path, sheet);
}

}  // namespace content

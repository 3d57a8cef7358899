// The texture generator: paints every texture the scene and the effects
// name, from a small vocabulary of looks, deterministically.
//
// The scene generator describes what it needs as TextureRequests; the
// texture generator writes each one (and the effect, logo, credits, font
// and icon images it owns) into the output folder and lists every file it
// wrote in the resource manifest.
#pragma once

#include <string>
#include <vector>

#include "content/image.h"

namespace content {

// What a texture should look like. Colour textures are written as DDS
// ("name.dds"); alpha companions, height maps and the effect images as
// 24-bit BMP.
enum class Look {
  Stone,        // sandstone blocks
  Marble,       // veined marble
  Plaster,      // painted plaster
  Metal,        // bronze / brass
  Gold,         // gilded ornament
  Tiles,        // floor tiles
  Water,        // pool surface
  PoolFloor,    // pool bottom mosaic
  Reflection,   // reflection map of the hall
  Sky,          // sky gradient / horizon
  Cloud,        // cloud layer
  Sand,         // outside ground
  Grass,        // outside ground
  Wood,         // doors, beams
  Detail,       // grey detail map around 128
  Specular,     // grey shininess map
  Caustics,     // moving light-map layer: pool caustics
  CloudShadow,  // moving light-map layer: cloud shadows
  HeightMap,    // "_B" bump height map (grey)
  AlphaMask,    // "_A" alpha companion (grey = alpha)
};

// How the looks are laid out: every look wraps in u and v (whole numbers
// of blocks, tiles and waves per texture) except Sky and Reflection, which
// wrap in u only: their v runs from the top of the picture (v = 0: zenith,
// ceiling) to the bottom (v = 1: horizon, floor). Caustics and CloudShadow
// are light-map levels (about 0.62 to 1.0 and 0.58 to 1.0 of full light).
// Grey maps: Detail averages 128 (for MODULATE2X); Specular is written as
// a BMP pair whatever the request's file: "<stem>.bmp", a faint glint
// colour, and "<stem>_A.bmp", the shininess (the weight of the environment
// map), because the specular stage reads the layer's alpha and adds its
// colour; HeightMap is the relief of `shape`;
// AlphaMask is leaves for Grass (foliage cut-outs), the coverage of `shape`
// for Cloud, Water, Sky, Caustics and CloudShadow, and an ornamental grille
// for any other shape.

enum class TextureFile { Dds, Bmp };

struct TextureRequest {
  std::string name;  // file name as materials name it, e.g. "Tfloor.bmp"
  Look look = Look::Stone;
  int size = 256;    // square, power of two
  TextureFile file = TextureFile::Dds;
  uint32_t tint = 0xFFFFFF;  // 0xRRGGBB multiplied into the look
  uint32_t seed = 0;         // variation within the look
  // HeightMap and AlphaMask: the look whose relief or coverage they
  // follow (a "_B" map with the seed of its colour texture matches it).
  Look shape = Look::Stone;
};

// One line per written file: resource type ("DDS", "BITMAP", "INIFILE",
// "ICON", "FONT", "SCENE" ...), resource name, path relative to the
// output folder.
struct ManifestEntry {
  std::string type;
  std::string name;
  std::string path;
};
typedef std::vector<ManifestEntry> Manifest;

// The text overlay's resources, all of type "FONT":
// - "DEDAV3U_FONT": 65536 bytes, the 256x256 coverage image, row 0 first,
//   glyphs stored upside down (a glyph's top row has the larger row index);
// - "DEDAV3U_GLYPHS": 6144 bytes, six tables of 256 little-endian 32-bit
//   floats indexed by character code: large U, V, W, then small U, V, W;
// - "DEDAV3U_FRAME1" .. "DEDAV3U_FRAME4": the 528-byte frame blobs ("TXHD",
//   520, format word, 16, 16, then 256 16-bit texels).
// The icon is type "ICON", name "#103": a 32x32 24-bit BMP file.
const char* const kFontResourceType = "FONT";
const char* const kFontImageName = "DEDAV3U_FONT";
const char* const kFontTablesName = "DEDAV3U_GLYPHS";
const char* const kFontFrameName = "DEDAV3U_FRAME";  // + "1" .. "4"

// Paints a texture as an image (no file written).
Image TexGen_Paint(const TextureRequest& request);
// Paints and writes one texture; "dxt/<stem>.dds" for Dds, "bmp/<name>" for
// Bmp. Returns false on failure.
bool TexGen_Write(const TextureRequest& request, const std::string& outDir, Manifest& manifest);
// Writes an image the caller made (baked light maps) under the same rules.
bool TexGen_WriteImage(const std::string& name, const Image& image, TextureFile file,
                       const std::string& outDir, Manifest& manifest);
// Writes the textures, images and resources the generator owns regardless
// of the scene: effect textures, logo, credits, sky layers, font image and
// glyph tables, frame blobs, icon 103. A name written once (by either
// function, as DDS or BMP) is not written again; a request that names one of
// the fixed pictures ("horizon.bmp", "pool512.bmp" ...) gets the fixed one.
bool TexGen_WriteFixedResources(const std::string& outDir, Manifest& manifest);
// Writes a contact sheet of every image in the manifest as one BMP.
bool TexGen_WriteContactSheet(const Manifest& manifest, const std::string& outDir,
                              const std::string& path);

}  // namespace content

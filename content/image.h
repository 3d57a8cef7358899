// Images of the content generator and the files it writes them to.
//
// The scene generator bakes light maps and asks for textures by name; the
// texture generator paints them and writes DDS (DXT1, full mip chain) and
// 24-bit BMP files. All writers are deterministic: the same image gives
// the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace content {

// 8-bit RGBA, top row first, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {}
  uint8_t* at(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Writes a DDS file of DXT1 blocks with a full mip chain down to 1x1.
bool WriteDdsDxt1(const std::string& path, const Image& image);
// Writes a 24-bit bottom-up BMP (rows padded to 4 bytes); alpha is dropped.
bool WriteBmp24(const std::string& path, const Image& image);

// The pieces of the writers, for the contact sheet and the tests.
// DXT1 block codec: 16 RGBA texels, row by row, to 8 bytes and back. The
// encoder always uses the four-colour mode (colour0 > colour1) except for
// blocks of one 565 colour, written as colour0 = colour1 with indices 0.
void EncodeDxt1Block(const uint8_t* texels, uint8_t* block);
void DecodeDxt1Block(const uint8_t* block, uint8_t* texels);
// All blocks of one level, rows of blocks from the top; edge texels repeat
// to fill partial blocks.
std::vector<uint8_t> EncodeDxt1(const Image& image);
// Next mip level: 2x2 box filter, sizes halved down to 1.
Image HalfSize(const Image& image);
// Levels of a full chain down to 1x1.
int MipLevelCount(int width, int height);
// Readers of what the writers write: 24-bit BMP, and the top level of a
// DXT1 DDS. False when the file is missing or not in that form.
bool ReadBmp24(const std::string& path, Image& image);
bool ReadDdsDxt1(const std::string& path, Image& image);

}  // namespace content

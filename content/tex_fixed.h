// The pictures the generator owns whatever the scene: effect textures,
// logo, credits, the sky's layers, the pool's images and the icon.
#pragma once

#include "content/image.h"
#include "content/texgen.h"

namespace content {

// One fixed picture: the name materials and effects ask for, how it is
// stored, and its painter.
struct FixedPicture {
  const char* name;
  TextureFile file;
  Image (*paint)();
};

// The fixed pictures, in the order they are written; null when the name
// is not one of them (names compare without regard to case).
const FixedPicture* FixedPictures(int* count);
const FixedPicture* FindFixedPicture(const std::string& name);

// The program's icon (resource 103): 32x32.
Image PaintIcon();

}  // namespace content

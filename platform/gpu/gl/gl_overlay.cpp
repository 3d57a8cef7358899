// The GDI canvas blended over the window's back buffer.
#include "platform/gpu/gl/gl_internal.h"

namespace svgfx {

void GlBackend::DrawOverlay(const void*, int, int) {}
}  // namespace svgfx

// GL textures, depth buffers and render targets: creation, uploads,
// clears, copies and read-back.
#include <vector>
#include "platform/gpu/gl/gl_internal.h"

namespace svgfx {

static struct {
  std::vector<GLenum> kinds;  // by texture name
} T;

void GlNoteTexture(GLuint tex, GLenum target) {
  if (tex >= T.kinds.size()) T.kinds.resize(tex + 64, GL_TEXTURE_2D);
  T.kinds[tex] = target;
}

GLenum GlTextureKind(GLuint tex) { return tex < T.kinds.size() ? T.kinds[tex] : GL_TEXTURE_2D; }

bool GlBackend::TakesFormat(GpuFormat) { return false; }
GpuTexture GlBackend::CreateTexture(const GpuTextureDesc&) { return 0; }
void GlBackend::WriteTexture(GpuTexture, int, int, int, int, GpuFormat, const void*, size_t, int) {}
void GlBackend::SetSampledLevels(GpuTexture, int) {}
void GlBackend::DestroyTexture(GpuTexture) {}
GpuTarget GlBackend::CreateTarget(GpuTexture) { return 0; }
void GlBackend::SetTargetDepth(GpuTarget, GpuTexture) {}
void GlBackend::DestroyTarget(GpuTarget) {}
void GlBackend::Clear(GpuTarget, const GpuRect&, unsigned, uint32_t, float, uint32_t) {}
void GlBackend::Copy(GpuTarget, const GpuRect&, GpuTarget, const GpuRect&) {}
void GlBackend::ReadPixels(GpuTarget, const GpuRect&, uint32_t*) {}
}  // namespace svgfx

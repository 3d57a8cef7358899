// GL buffers, vertex arrays, programs, samplers and draws.
#include "platform/gpu/gl/gl_internal.h"

namespace svgfx {

GpuBuffer GlBackend::CreateBuffer(GpuBufferKind, size_t) { return 0; }
void GlBackend::OrphanBuffer(GpuBuffer, size_t) {}
void GlBackend::WriteBuffer(GpuBuffer, size_t, size_t, const void*, bool) {}
void GlBackend::DestroyBuffer(GpuBuffer) {}
GpuInput GlBackend::CreateInput(GpuBuffer, DWORD, const FvfLayout&, GpuBuffer) { return 0; }
void GlBackend::DestroyInput(GpuInput) {}
GpuProgram GlBackend::CreateProgram(const char*, const char*) { return 0; }
void GlBackend::DestroyProgram(GpuProgram) {}
GpuSampler GlBackend::Sampler(const GpuSamplerState&) { return 0; }
void GlBackend::Draw(const GpuDraw&) {}
}  // namespace svgfx

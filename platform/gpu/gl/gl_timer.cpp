// GPU time queries of the frame timer.
#include "platform/gpu/gl/gl_internal.h"

namespace svgfx {

GpuQuery GlBackend::BeginTimer() { return 0; }
void GlBackend::EndTimer(GpuQuery) {}
int GlBackend::TimerResult(GpuQuery, int, uint64_t*) { return 0; }
void GlBackend::DestroyTimer(GpuQuery) {}
}  // namespace svgfx

// GPU time queries of the frame timer: GL_TIME_ELAPSED queries, one running
// at a time (on ES those of EXT_disjoint_timer_query). Query names are kept
// for reuse, so a steady frame rate makes no new GL object (beginning a
// query again drops a result never read).
#include <vector>

#include "platform/gpu/gl/gl_internal.h"

namespace svgfx {

static std::vector<GLuint> g_idleQueries;

GpuQuery GlBackend::BeginTimer() {
  if (!HasDevice() || !Caps().timerQueries) return 0;
  GLuint q = 0;
  if (!g_idleQueries.empty()) {
    q = g_idleQueries.back();
    g_idleQueries.pop_back();
  } else {
    glGenQueries(1, &q);
  }
  glBeginQuery(GL_TIME_ELAPSED, q);
  return q;
}

void GlBackend::EndTimer(GpuQuery) { glEndQuery(GL_TIME_ELAPSED); }

int GlBackend::TimerResult(GpuQuery q, int wait, uint64_t* ns) {
  if (!wait) {
    GLuint ready = 0;
    glGetQueryObjectuiv(q, GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready) return 0;
  }
  GLuint64 v = 0;
  glGetQueryObjectui64v(q, GL_QUERY_RESULT, &v);  // on ES the EXT entry point (epoxy resolves it)
  *ns = v;
  if (es) {
    // Something (a clock change, a reset) made the GPU's times meaningless
    // since the flag was last read: the frame goes untimed.
    GLint disjoint = 0;
    glGetIntegerv(GL_GPU_DISJOINT_EXT, &disjoint);
    if (disjoint) return -1;
  }
  return 1;
}

void GlBackend::DestroyTimer(GpuQuery q) {
  if (q) g_idleQueries.push_back(q);
}
}  // namespace svgfx

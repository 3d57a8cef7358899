// GPU time queries of the frame timer: GL_TIME_ELAPSED queries, one running
// at a time. Query names are kept for reuse, so a steady frame rate makes
// no new GL object (beginning a query again drops a result never read).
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
    GLint ready = 0;
    glGetQueryObjectiv(q, GL_QUERY_RESULT_AVAILABLE, &ready);
    if (!ready) return 0;
  }
  GLuint64 v = 0;
  glGetQueryObjectui64v(q, GL_QUERY_RESULT, &v);
  *ns = v;
  return 1;
}

void GlBackend::DestroyTimer(GpuQuery q) {
  if (q) g_idleQueries.push_back(q);
}
}  // namespace svgfx

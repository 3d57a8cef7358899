// Vulkan GPU time: a pair of timestamps per query, written into the
// frame's command buffer; the result is there once that buffer has run.
#include "platform/gpu/vulkan/vk_internal.h"

namespace svgfx {

GpuQuery VkBackend::BeginTimer() {
  VkState& V = Vk();
  if (!V.started || !V.queries || V.freeQueries.empty()) return 0;
  VkTimerObj t = {};
  t.first = V.freeQueries.back();
  V.freeQueries.pop_back();
  VkEndPass();  // resets record outside a render pass
  vkCmdResetQueryPool(VkCmd(), V.queries, t.first, 2);
  vkCmdWriteTimestamp(VkCmd(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, V.queries, t.first);
  t.begun = true;
  t.frame = V.frame;
  return V.timers.Add(t);
}

void VkBackend::EndTimer(GpuQuery q) {
  VkState& V = Vk();
  VkTimerObj* t = V.timers.Get(q);
  if (!t || t->ended) return;
  vkCmdWriteTimestamp(VkCmd(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, V.queries, t->first + 1);
  t->ended = true;
  t->serial = V.serial + 1;  // the submission that will carry it
}

int VkBackend::TimerResult(GpuQuery q, int wait, uint64_t* ns) {
  VkState& V = Vk();
  VkTimerObj* t = V.timers.Get(q);
  if (!t || !t->ended) return 0;
  if (t->serial > V.serial) {  // still being recorded
    if (!wait) return 0;
    VkFlush();
  }
  uint64_t stamps[2];
  VkQueryResultFlags flags = VK_QUERY_RESULT_64_BIT | (wait ? VK_QUERY_RESULT_WAIT_BIT : 0);
  if (vkGetQueryPoolResults(V.device, V.queries, t->first, 2, sizeof stamps, stamps, sizeof stamps[0], flags) != VK_SUCCESS)
    return 0;
  *ns = (uint64_t)((double)(stamps[1] - stamps[0]) * V.properties.limits.timestampPeriod);
  return 1;
}

void VkBackend::DestroyTimer(GpuQuery q) {
  VkState& V = Vk();
  VkTimerObj* t = V.timers.Get(q);
  if (!t) return;
  V.freeQueries.push_back(t->first);
  V.timers.Remove(q);
}

}  // namespace svgfx

// Preloaded into the program: at every present it notes the wall time since
// the library was loaded and the calling (main) thread's CPU time, and
// writes them to $SWAP_LOG when the process ends, one line a present:
// index, wall ms, main-thread CPU ms, then the pipelines, shader modules
// and LLVM modules (the JIT builds of llvmpipe and lavapipe) made so far.
// A first line "# start MS" gives the load time on CLOCK_MONOTONIC, to
// line the presents up with perf samples taken with -k CLOCK_MONOTONIC.
//
// A present is SDL_GL_SwapWindow for GL and GLES. Vulkan drawn offscreen
// has no swap: a frame ends with a vkQueueSubmit, after which the program
// waits for the fence of the frame before (two frames in flight). A submit
// that only empties the command stream (a flush, for a read-back or a full
// ring) is followed by a wait on its own fence instead, and is no present.
//
// With $SWAP_LOG_MAIN_CPU (a core) and $SWAP_LOG_THREAD_CPUS (a list such as
// "4,5"), the main thread runs on the one and every thread it starts (the
// drivers' rasterizer and queue threads) on the others: the main thread
// then keeps its core's caches to itself, unlike under one taskset mask.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kMaxSwaps = 1 << 16 };
static double g_wall[kMaxSwaps], g_cpu[kMaxSwaps];
static long g_made[kMaxSwaps][3];
static int g_count;
static struct timespec g_start;
static long g_pipelines, g_shaders, g_llvmModules;  // atomics: lavapipe's queue thread JITs too

// Vulkan: the last submit, not yet known to be a frame's or a flush's.
static int g_pending;
static uint64_t g_pendingFence;
static double g_pendingWall, g_pendingCpu;

static double Ms(clockid_t clock, const struct timespec* since) {
  struct timespec t;
  clock_gettime(clock, &t);
  double ms = (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
  if (since) ms -= (double)since->tv_sec * 1e3 + (double)since->tv_nsec / 1e6;
  return ms;
}

// Parses "a,b,c" (cores) into set; 0 when there is none.
static int CpuList(const char* text, cpu_set_t* set) {
  CPU_ZERO(set);
  int any = 0;
  for (const char* p = text; p && *p;) {
    char* end;
    long cpu = strtol(p, &end, 10);
    if (end == p) break;
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET((int)cpu, set), any = 1;
    p = *end == ',' ? end + 1 : end;
  }
  return any;
}

static cpu_set_t g_threadCpus;
static int g_pinThreads;

__attribute__((constructor)) static void Start(void) {
  clock_gettime(CLOCK_MONOTONIC, &g_start);
  cpu_set_t main;
  if (CpuList(getenv("SWAP_LOG_MAIN_CPU"), &main)) sched_setaffinity(0, sizeof(main), &main);
  g_pinThreads = CpuList(getenv("SWAP_LOG_THREAD_CPUS"), &g_threadCpus);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pthread_create");
  int r = real(thread, attr, start, arg);
  if (r == 0 && g_pinThreads) pthread_setaffinity_np(*thread, sizeof(g_threadCpus), &g_threadCpus);
  return r;
}

static void Note(double wall, double cpu) {
  if (g_count >= kMaxSwaps) return;
  g_wall[g_count] = wall;
  g_cpu[g_count] = cpu;
  g_made[g_count][0] = __atomic_load_n(&g_pipelines, __ATOMIC_RELAXED);
  g_made[g_count][1] = __atomic_load_n(&g_shaders, __ATOMIC_RELAXED);
  g_made[g_count][2] = __atomic_load_n(&g_llvmModules, __ATOMIC_RELAXED);
  g_count++;
}

#define REAL(name, type) \
  static __typeof__(type) real; \
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, name)

void SDL_GL_SwapWindow(void* window) {
  REAL("SDL_GL_SwapWindow", void (*)(void*));
  real(window);
  Note(Ms(CLOCK_MONOTONIC, &g_start), Ms(CLOCK_THREAD_CPUTIME_ID, NULL));
}

// Vulkan handles and structures are passed through untouched: only the
// fence (a 64-bit handle) is looked at.
int vkQueueSubmit(void* queue, uint32_t count, const void* submits, uint64_t fence) {
  REAL("vkQueueSubmit", int (*)(void*, uint32_t, const void*, uint64_t));
  int r = real(queue, count, submits, fence);
  if (g_pending) Note(g_pendingWall, g_pendingCpu);
  g_pending = 1;
  g_pendingFence = fence;
  g_pendingWall = Ms(CLOCK_MONOTONIC, &g_start);
  g_pendingCpu = Ms(CLOCK_THREAD_CPUTIME_ID, NULL);
  return r;
}

int vkWaitForFences(void* device, uint32_t count, const uint64_t* fences, uint32_t all, uint64_t timeout) {
  REAL("vkWaitForFences", int (*)(void*, uint32_t, const uint64_t*, uint32_t, uint64_t));
  if (g_pending) {
    int flush = 0;
    for (uint32_t i = 0; i < count; i++) flush |= fences[i] == g_pendingFence;
    if (!flush) Note(g_pendingWall, g_pendingCpu);
    g_pending = 0;
  }
  return real(device, count, fences, all, timeout);
}

int vkCreateGraphicsPipelines(void* device, uint64_t cache, uint32_t count, const void* infos, const void* alloc,
                              uint64_t* pipelines) {
  REAL("vkCreateGraphicsPipelines", int (*)(void*, uint64_t, uint32_t, const void*, const void*, uint64_t*));
  __atomic_add_fetch(&g_pipelines, count, __ATOMIC_RELAXED);
  return real(device, cache, count, infos, alloc, pipelines);
}

int vkCreateShaderModule(void* device, const void* info, const void* alloc, uint64_t* module) {
  REAL("vkCreateShaderModule", int (*)(void*, const void*, const void*, uint64_t*));
  __atomic_add_fetch(&g_shaders, 1, __ATOMIC_RELAXED);
  return real(device, info, alloc, module);
}

// The drivers load LLVM privately (RTLD_LOCAL), out of RTLD_NEXT's reach,
// but their calls into it come here first: the real function is taken from
// the library already loaded ($SWAP_LOG_LLVM, default libLLVM-15.so.1).
void* LLVMModuleCreateWithNameInContext(const char* name, void* context) {
  static void* (*real)(const char*, void*);
  if (!real) {
    const char* lib = getenv("SWAP_LOG_LLVM");
    void* llvm = dlopen(lib ? lib : "libLLVM-15.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (llvm) *(void**)&real = dlsym(llvm, "LLVMModuleCreateWithNameInContext");
  }
  __atomic_add_fetch(&g_llvmModules, 1, __ATOMIC_RELAXED);
  return real(name, context);
}

__attribute__((destructor)) static void Write(void) {
  const char* path = getenv("SWAP_LOG");
  FILE* f = path ? fopen(path, "w") : NULL;
  if (!f) return;
  fprintf(f, "# start %.3f\n", (double)g_start.tv_sec * 1e3 + (double)g_start.tv_nsec / 1e6);
  for (int i = 0; i < g_count; i++)
    fprintf(f, "%d %.3f %.3f %ld %ld %ld\n", i, g_wall[i], g_cpu[i], g_made[i][0], g_made[i][1], g_made[i][2]);
  fclose(f);
}

// Preloaded into the program: at every SDL_GL_SwapWindow it notes the wall
// time since the library was loaded and the calling (main) thread's CPU
// time, and writes them to $SWAP_LOG when the process ends, one line a
// present: index, wall ms, main-thread CPU ms.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kMaxSwaps = 1 << 16 };
static double g_wall[kMaxSwaps], g_cpu[kMaxSwaps];
static int g_count;
static struct timespec g_start;

static double Ms(clockid_t clock, const struct timespec* since) {
  struct timespec t;
  clock_gettime(clock, &t);
  double ms = (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
  if (since) ms -= (double)since->tv_sec * 1e3 + (double)since->tv_nsec / 1e6;
  return ms;
}

__attribute__((constructor)) static void Start(void) { clock_gettime(CLOCK_MONOTONIC, &g_start); }

void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  real(window);
  if (g_count < kMaxSwaps) {
    g_wall[g_count] = Ms(CLOCK_MONOTONIC, &g_start);
    g_cpu[g_count] = Ms(CLOCK_THREAD_CPUTIME_ID, NULL);
    g_count++;
  }
}

__attribute__((destructor)) static void Write(void) {
  const char* path = getenv("SWAP_LOG");
  FILE* f = path ? fopen(path, "w") : NULL;
  if (!f) return;
  for (int i = 0; i < g_count; i++) fprintf(f, "%d %.3f %.3f\n", i, g_wall[i], g_cpu[i]);
  fclose(f);
}

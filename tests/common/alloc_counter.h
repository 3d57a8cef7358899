// Counts heap allocations between AllocCounter_Start and AllocCounter_Stop
// by replacing the global allocation functions. Include it in exactly one
// source file of a test binary of its own: the replacements are definitions.
//
// Two ways of counting, chosen before the include:
//  - by default, every global operator new of any thread. Every form of new
//    and delete that pairs with the plain ones is replaced, so that code
//    built elsewhere (LLVM inside Mesa uses the nothrow form) allocates and
//    frees through the same pair, with or without a sanitizer's allocator
//    underneath. The aligned forms pair among themselves and stay the
//    library's.
//  - with ALLOC_COUNTER_PROGRAM_ONLY defined, malloc, calloc, realloc and the
//    plain operator new of the thread that started the count, except those
//    the GL driver makes for itself (its libraries keep their own pools; the
//    program's calls into them are counted by what they ask of the layer).
//    AddressSanitizer owns malloc there, so under it nothing is replaced and
//    AllocCounter_Unavailable gives the reason to skip.
//
//   AllocCounter_Start        zero the count and start counting
//   AllocCounter_Stop         stop counting; the allocations counted since the start
//   AllocCounter_Unavailable  why counting cannot work in this build, or null
#pragma once

#include <cstdlib>
#include <new>

// The replacement pairs below match; GCC cannot see that across inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#if defined(ALLOC_COUNTER_PROGRAM_ONLY)
#include <dlfcn.h>

#include <cstring>

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

static thread_local int tAllocCounting = 0;
static long gAllocations = 0;

static bool AllocCounter_DriverCode(void* caller) {
  Dl_info info;
  if (!dladdr(caller, &info) || !info.dli_fname) return false;
  const char* name = info.dli_fname;
  return strstr(name, "_dri.so") || strstr(name, "libgallium") || strstr(name, "libLLVM") ||
         strstr(name, "libGL") || strstr(name, "libEGL") || strstr(name, "libglapi") || strstr(name, "libepoxy");
}

static void AllocCounter_Count(void* caller) {
  if (!tAllocCounting) return;
  tAllocCounting = 0;  // dladdr may allocate itself
  if (!AllocCounter_DriverCode(caller)) gAllocations++;
  tAllocCounting = 1;
}

extern "C" void* malloc(size_t size) {
  AllocCounter_Count(__builtin_return_address(0));
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  AllocCounter_Count(__builtin_return_address(0));
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  AllocCounter_Count(__builtin_return_address(0));
  return __libc_realloc(p, size);
}

void* operator new(size_t size) {
  AllocCounter_Count(__builtin_return_address(0));
  void* p = __libc_malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

inline void AllocCounter_Start() {
  gAllocations = 0;
  tAllocCounting = 1;
}
inline long AllocCounter_Stop() {
  tAllocCounting = 0;
  return gAllocations;
}
inline const char* AllocCounter_Unavailable() { return nullptr; }
#else
inline void AllocCounter_Start() {}
inline long AllocCounter_Stop() { return 0; }
inline const char* AllocCounter_Unavailable() {
  return "the sanitizer's allocator cannot tell the program's allocations from the driver's";
}
#endif  // __SANITIZE_ADDRESS__

#else  // every operator new
#include <atomic>

static std::atomic<bool> gAllocCounting{false};
static std::atomic<long> gAllocations{0};

static void* AllocCounter_Allocate(size_t n) {
  if (gAllocCounting) gAllocations++;
  return std::malloc(n ? n : 1);
}

void* operator new(size_t n) {
  void* p = AllocCounter_Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return AllocCounter_Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return AllocCounter_Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

inline void AllocCounter_Start() {
  gAllocations = 0;
  gAllocCounting = true;
}
inline long AllocCounter_Stop() {
  gAllocCounting = false;
  return gAllocations.load();
}
inline const char* AllocCounter_Unavailable() { return nullptr; }
#endif  // ALLOC_COUNTER_PROGRAM_ONLY

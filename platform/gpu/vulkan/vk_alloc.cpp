// The command pool's host memory. A driver that records commands in host
// memory (lavapipe) allocates every command of every draw through the
// pool's allocator and frees them all when the buffer is begun again: a
// malloc and a free per command, thousands a frame. Here blocks of a size
// class are cut from slabs and kept on a stack of free blocks when freed,
// so both are a few instructions; neither touches the block itself (the
// queue thread read it last), only the slab's first line and the stack.
// The driver calls these only inside the API calls on the pool and its
// buffers, on the calling thread, and those calls come from one thread at
// a time: nothing here locks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gpu/vulkan/vk_internal.h"

namespace svgfx {

// ---------------------------------------------------------------- constants

// Every block lies in a slab-aligned region whose first line says what it
// holds, so a block's class is found from its address alone.
static const size_t kVkSlab = 64 * 1024;
static const size_t kVkSlabHead = 64;
static const size_t kVkClassBytes = 16;  // size classes step by this
static const size_t kVkClasses = 64;     // up to 1 KB; larger blocks get a region each
static const uint32_t kVkLarge = ~0u;

// ---------------------------------------------------------------- types

struct VkSlabHead {
  uint32_t sizeClass;  // kVkLarge: one large block
  uint32_t unused;
  size_t largeBytes;   // a large block's size
};
static_assert(sizeof(VkSlabHead) <= kVkSlabHead, "the head fits before the first block");

struct VkSizeClass {
  std::vector<void*> free;  // freed blocks, handed out again first
  char* cut = nullptr;      // next block to cut from the newest slab
  char* end = nullptr;
};

// ---------------------------------------------------------------- state

struct VkCommandMemoryState {
  VkSizeClass classes[kVkClasses];
  size_t slabs = 0;  // kept for reuse until the program ends
};

// Never destroyed: a block may be freed by a device ended from another
// static destructor, and the slabs stay reachable to the end.
static VkCommandMemoryState& A() {
  static VkCommandMemoryState* state = new VkCommandMemoryState();
  return *state;
}

// ---------------------------------------------------------------- helpers

static VkSlabHead* SlabOf(void* p) { return (VkSlabHead*)((uintptr_t)p & ~(uintptr_t)(kVkSlab - 1)); }
static size_t BlockBytes(size_t c) { return (c + 1) * kVkClassBytes; }

static void* Large(size_t bytes, size_t alignment) {
  size_t offset = alignment > kVkSlabHead ? alignment : kVkSlabHead;
  if (offset >= kVkSlab || bytes > SIZE_MAX - offset - kVkSlab) return nullptr;
  size_t total = (offset + bytes + kVkSlab - 1) & ~(kVkSlab - 1);
  VkSlabHead* head = (VkSlabHead*)aligned_alloc(kVkSlab, total);
  if (!head) return nullptr;
  *head = {kVkLarge, 0, bytes};
  return (char*)head + offset;
}

static void* Cut(VkSizeClass& k, size_t c) {
  size_t block = BlockBytes(c);
  if (!k.cut || k.cut + block > k.end) {
    VkSlabHead* head = (VkSlabHead*)aligned_alloc(kVkSlab, kVkSlab);
    if (!head) return nullptr;
    *head = {(uint32_t)c, 0, 0};
    k.cut = (char*)head + kVkSlabHead;
    k.end = (char*)head + kVkSlab;
    A().slabs++;
  }
  void* p = k.cut;
  k.cut += block;
  return p;
}

static void* VKAPI_CALL Allocate(void*, size_t bytes, size_t alignment, VkSystemAllocationScope) {
  size_t c = bytes ? (bytes - 1) / kVkClassBytes : 0;
  if (c >= kVkClasses || alignment > kVkClassBytes) return Large(bytes, alignment);
  VkSizeClass& k = A().classes[c];
  if (k.free.empty()) return Cut(k, c);
  void* p = k.free.back();
  k.free.pop_back();
  return p;
}

static void VKAPI_CALL Free(void*, void* p) {
  if (!p) return;
  VkSlabHead* head = SlabOf(p);
  if (head->sizeClass == kVkLarge) {
    free(head);
    return;
  }
  A().classes[head->sizeClass].free.push_back(p);
}

static void* VKAPI_CALL Reallocate(void* user, void* old, size_t bytes, size_t alignment,
                                   VkSystemAllocationScope scope) {
  if (!old) return Allocate(user, bytes, alignment, scope);
  if (!bytes) {
    Free(user, old);
    return nullptr;
  }
  void* p = Allocate(user, bytes, alignment, scope);
  if (!p) return nullptr;  // the old block stays, as the caller expects
  VkSlabHead* head = SlabOf(old);
  size_t kept = head->sizeClass == kVkLarge ? head->largeBytes : BlockBytes(head->sizeClass);
  memcpy(p, old, kept < bytes ? kept : bytes);
  Free(user, old);
  return p;
}

// ---------------------------------------------------------------- public

const VkAllocationCallbacks* VkCommandMemory() {
  static const VkAllocationCallbacks callbacks = {nullptr, Allocate, Reallocate, Free, nullptr, nullptr};
  return &callbacks;
}

size_t VkCommandMemorySlabs() { return A().slabs; }

}  // namespace svgfx

// The command pool's host memory: blocks keep what was written into them,
// meet the alignment asked, survive reallocation, and freed blocks of a
// size class are handed out again instead of new memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gpu/vulkan/vk_internal.h"

using namespace svgfx;

namespace {

// Calls the allocation callbacks directly, with the user data they come with, as a Vulkan driver
// would. Blocks are filled with a seeded byte pattern and checked later, which shows both lost
// contents and blocks that overlap. Reuse is judged by comparing addresses and by reading the slab
// count before and after, not by a fixed number of slabs.
const VkSystemAllocationScope kScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;

void* Allocate(size_t bytes, size_t alignment) {
  const VkAllocationCallbacks* m = VkCommandMemory();
  return m->pfnAllocation(m->pUserData, bytes, alignment, kScope);
}
void Free(void* p) { VkCommandMemory()->pfnFree(VkCommandMemory()->pUserData, p); }
void* Reallocate(void* p, size_t bytes, size_t alignment) {
  const VkAllocationCallbacks* m = VkCommandMemory();
  return m->pfnReallocation(m->pUserData, p, bytes, alignment, kScope);
}

// The step of 7 is odd, so 256 bytes in a row all differ before the pattern repeats; seed 3 gives
// 3, 10, 17. Holds needs the same seed.
void Fill(void* p, size_t bytes, uint8_t seed) {
  for (size_t i = 0; i < bytes; i++) ((uint8_t*)p)[i] = (uint8_t)(seed + i * 7);
}
bool Holds(const void* p, size_t bytes, uint8_t seed) {
  for (size_t i = 0; i < bytes; i++)
    if (((const uint8_t*)p)[i] != (uint8_t)(seed + i * 7)) return false;
  return true;
}

TEST(VulkanCommandMemory, BlocksOfEverySizeKeepTheirBytesAndAlignment) {
  // Even 0 bytes must give a block. The sizes fall on both sides of 16 and 1024, and some
  // alignments exceed the size, such as 40 bytes aligned to 256.
  const struct {
    size_t bytes, alignment;
  } cases[] = {{0, 1}, {1, 1}, {16, 8}, {17, 16}, {200, 8}, {1024, 16}, {1025, 8},
               {100, 64}, {40, 256}, {300000, 16}, {70000, 4096}};
  std::vector<void*> blocks;
  for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); n++) {
    const auto& c = cases[n];
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes aligned to " << c.alignment);
    void* p = Allocate(c.bytes, c.alignment);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, (uintptr_t)p % c.alignment);
    // The case's index is the seed, so neighbouring blocks hold different patterns.
    Fill(p, c.bytes, (uint8_t)n);
    blocks.push_back(p);
  }
  // Written side by side, none overlaps another.
  for (size_t n = 0; n < blocks.size(); n++) EXPECT_TRUE(Holds(blocks[n], cases[n].bytes, (uint8_t)n)) << n;
  for (void* p : blocks) Free(p);
  // Vulkan allows a null pointer to be freed, so the callback must accept one.
  Free(nullptr);
}

TEST(VulkanCommandMemory, FreedBlocksAreHandedOutAgain) {
  std::vector<void*> first;
  for (int i = 0; i < 5000; i++) first.push_back(Allocate(48, 8));  // past one slab
  size_t slabs = VkCommandMemorySlabs();
  for (void* p : first) Free(p);
  std::vector<void*> again;
  for (int i = 0; i < 5000; i++) again.push_back(Allocate(40, 8));  // the same class
  EXPECT_EQ(slabs, VkCommandMemorySlabs());
  // Blocks may come back in any order, so both lists are sorted before they are compared.
  std::sort(first.begin(), first.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(first, again);
  // Another class does not take them.
  void* other = Allocate(64 + 1, 8);
  EXPECT_FALSE(std::binary_search(first.begin(), first.end(), other));
  Free(other);
  for (void* p : again) Free(p);
}

TEST(VulkanCommandMemory, ReallocationKeepsTheBytesAcrossClassesAndLargeBlocks) {
  void* p = Reallocate(nullptr, 24, 8);
  Fill(p, 24, 3);
  const size_t sizes[] = {24, 900, 5000, 200000, 100, 10};
  size_t kept = 24;
  for (size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    // The old pointer is replaced at once, as its block may have moved.
    p = Reallocate(p, bytes, 8);
    ASSERT_NE(nullptr, p);
    // Only the smaller of the two sizes survives: going from 900 to 5000 checks 900 bytes, from
    // 200000 to 100 checks 100.
    size_t same = kept < bytes ? kept : bytes;
    EXPECT_TRUE(Holds(p, same, 3));
    // Filling the whole new size gives the next step known bytes up to its end.
    Fill(p, bytes, 3);
    kept = bytes;
  }
  EXPECT_EQ(nullptr, Reallocate(p, 0, 8));  // a size of 0 frees
}

}  // namespace

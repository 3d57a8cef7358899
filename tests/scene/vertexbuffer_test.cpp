// The five ring buffers: formats, ring restarts, lock flags and copies.
#include <gtest/gtest.h>

#include <vector>

#include "demo/misc.h"
#include "scene/geometry.h"
#include "scene/vertexbuffer.h"
#include "tests/scene/fake_device.h"

using namespace scenetest;

namespace {

// Runs the vertex buffer module against a fake Direct3D that records each buffer's description,
// lock flags and written words. The module keeps its buffers in state of its own, so each test
// begins with VertexBuffer_Init, appends vertices and then reads the fake's records through
// Buffer(). The flag sets below tell the two lock modes apart: a discarding lock starts a ring at
// vertex 0, a no-overwrite lock adds behind the vertices already there.
const DWORD kBase = DDLOCK_WAIT | DDLOCK_WRITEONLY;
const DWORD kDiscard = kBase | DDLOCK_DISCARDCONTENTS;
const DWORD kKeep = kBase | DDLOCK_NOOVERWRITE;

class VertexBufferTest : public testing::Test {
 protected:
  FakeD3D d3d;
  FakeDevice device;
  RunOptions options = {};
  // Also runs after a failed ASSERT, so the module keeps no buffers of a fake that dies with the
  // fixture.
  void TearDown() override { VertexBuffer_Release(); }
  // Relies on Init creating the buffers in order of their set count: 3 sets is index 0, 7 sets
  // index 4. The list must be cleared before a second Init.
  FakeVertexBuffer* Buffer(int sets) { return d3d.buffers[size_t(sets - 3)]; }
};

TEST_F(VertexBufferTest, OneWriteOnlyBufferPerSetCountInTheMeshLayout) {
  for (int tnl : {0, 1}) {
    options.TnlDevice = tnl;
    d3d.buffers.clear();
    ASSERT_EQ(1, VertexBuffer_Init(&device, &d3d, &options));
    ASSERT_EQ(5u, d3d.buffers.size());
    for (int sets = 3; sets <= 7; sets++) {
      const D3DVERTEXBUFFERDESC& d = Buffer(sets)->desc;
      EXPECT_EQ(sizeof(D3DVERTEXBUFFERDESC), d.dwSize);
      EXPECT_EQ(D3DVBCAPS_WRITEONLY | (tnl ? 0u : D3DVBCAPS_SYSTEMMEMORY), d.dwCaps);
      EXPECT_EQ(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | (DWORD(sets) << 8), d.dwFVF);
      EXPECT_EQ(DWORD(VERTEXBUFFER_CAPACITY), d.dwNumVertices);
      // In DWORDs: 3 for position, 3 for normal, 1 for colour, then 2 per texture set, so 13 for 3
      // sets and 21 for 7.
      EXPECT_EQ(7 + 2 * sets, VertexBuffer_Get(sets)->stride);
    }
    std::vector<DWORD> v(13 * 10, 1);
    LPDIRECT3DVERTEXBUFFER7 b;
    int start;
    VertexBuffer_Append(v.data(), 10, 3, &b, &start);
    VertexBuffer_Append(v.data(), 10, 3, &b, &start);
    DWORD syslock = tnl ? DWORD(DDLOCK_NOSYSLOCK) : 0u;
    EXPECT_EQ((std::vector<DWORD>{kDiscard | syslock, kKeep | syslock}), Buffer(3)->lockFlags);
  }
}

TEST_F(VertexBufferTest, CopiesFollowEachOtherAndRestartTheRingWhenTheyWouldNotFit) {
  struct Case {
    const char* what;
    std::vector<int> counts, starts, fills;
    std::vector<DWORD> locks;
    int restarts;  // copies that did not fit after the first
  };
  // With room for 6,000 vertices, 2000 + 4000 fills the ring exactly without a restart, and the
  // one vertex after it goes back to 0. The first discard does not count as a restart.
  const Case cases[] = {
      {"small copies", {100, 200, 300}, {0, 100, 300}, {100, 300, 600}, {kDiscard, kKeep, kKeep}, 0},
      {"two of 4,000", {4000, 4000}, {0, 0}, {4000, 4000}, {kDiscard, kDiscard}, 1},
      {"exactly full, then one more", {2000, 4000, 1}, {0, 2000, 0}, {2000, 6000, 1},
       {kDiscard, kKeep, kDiscard}, 1},
      {"the largest mesh", {1, 6000, 6000}, {0, 0, 0}, {1, 6000, 6000},
       {kDiscard, kDiscard, kDiscard}, 2},
  };
  std::vector<DWORD> v(size_t(VERTEXBUFFER_CAPACITY) * 17, 7);
  for (const Case& c : cases) {
    d3d.buffers.clear();
    ASSERT_EQ(1, VertexBuffer_Init(&device, &d3d, nullptr));
    for (size_t i = 0; i < c.counts.size(); i++) {
      LPDIRECT3DVERTEXBUFFER7 b = nullptr;
      int start = -1;
      EXPECT_EQ(c.fills[i], VertexBuffer_Append(v.data(), c.counts[i], 5, &b, &start)) << c.what;
      EXPECT_EQ(c.starts[i], start) << c.what << " copy " << i;
      EXPECT_EQ(Buffer(5), b) << c.what;
    }
    EXPECT_EQ(c.locks, Buffer(5)->lockFlags) << c.what;
    EXPECT_EQ(c.restarts, VertexBuffer_Restarts(5)) << c.what;
    EXPECT_EQ(0, VertexBuffer_Restarts(4)) << c.what << ": the other rings are untouched";
  }
}

TEST_F(VertexBufferTest, VerticesLandAtTheirStartInTheBufferOfTheirSetCount) {
  ASSERT_EQ(1, VertexBuffer_Init(&device, &d3d, nullptr));
  const int stride = Geometry_VertexStride(4);
  std::vector<DWORD> a(size_t(3) * stride), b(size_t(2) * stride);
  for (size_t i = 0; i < a.size(); i++) a[i] = DWORD(i);
  for (size_t i = 0; i < b.size(); i++) b[i] = DWORD(1000 + i);
  LPDIRECT3DVERTEXBUFFER7 buffer;
  int start;
  VertexBuffer_Append(a.data(), 3, 4, &buffer, &start);
  VertexBuffer_Append(b.data(), 2, 4, &buffer, &start);
  const std::vector<DWORD>& words = Buffer(4)->words;
  // A vertex with 4 sets takes 15 words: a fills words 0 to 44, b words 45 to 74, and word 75 must
  // stay as it was.
  EXPECT_EQ(a, std::vector<DWORD>(words.begin(), words.begin() + 3 * stride));
  EXPECT_EQ(b, std::vector<DWORD>(words.begin() + 3 * stride, words.begin() + 5 * stride));
  EXPECT_EQ(0xDEADBEEFu, words[size_t(5) * stride]);
  EXPECT_TRUE(Buffer(3)->lockFlags.empty());
}

TEST_F(VertexBufferTest, RefusesCopiesItCannotHold) {
  ASSERT_EQ(1, VertexBuffer_Init(&device, &d3d, nullptr));
  // Holds one vertex more than the capacity, so even a wrongly accepted copy would read inside the
  // array.
  std::vector<DWORD> v(size_t(VERTEXBUFFER_CAPACITY + 1) * 21, 0);
  // Starts out non-null, so the check in the loop shows that a refused append clears it.
  LPDIRECT3DVERTEXBUFFER7 b = Buffer(3);
  int start = 5;
  for (int count : {0, -1, VERTEXBUFFER_CAPACITY + 1}) {
    EXPECT_EQ(0, VertexBuffer_Append(v.data(), count, 7, &b, &start)) << count;
    EXPECT_EQ(nullptr, b);
  }
  EXPECT_EQ(0, VertexBuffer_Append(nullptr, 3, 7, &b, &start));
  EXPECT_TRUE(Buffer(7)->lockFlags.empty());
  // Set counts outside 3..7 use the nearest buffer.
  VertexBuffer_Append(v.data(), 1, 1, &b, &start);
  EXPECT_EQ(Buffer(3), b);
  VertexBuffer_Append(v.data(), 1, 9, &b, &start);
  EXPECT_EQ(Buffer(7), b);
  VertexBuffer_Release();
  EXPECT_EQ(0, VertexBuffer_Append(v.data(), 1, 3, &b, &start));
}

}  // namespace

// Flexible vertex formats decode to the layouts the vertex records use.
#include <gtest/gtest.h>

#include "platform/d3dstate.h"

namespace {

TEST(VertexFormat, LayoutsOfTheFormatsInUse) {
  struct Case {
    DWORD fvf;
    int stride, normal, diffuse, specular, texCount, tex0, lastTex;
  } cases[] = {
      {0x1C4, 32, -1, 16, 20, 1, 24, 24},   // XYZRHW | DIFFUSE | SPECULAR | TEX1
      {0x142, 24, -1, 12, -1, 1, 16, 16},   // XYZ | DIFFUSE | TEX1
      {0x112, 32, 12, -1, -1, 1, 24, 24},   // XYZ | NORMAL | TEX1
      {0x1E2, 32, -1, 16, 20, 1, 24, 24},   // XYZ | reserved | DIFFUSE | SPECULAR | TEX1
      {0x512, 64, 12, -1, -1, 5, 24, 56},   // XYZ | NORMAL | TEX5
      {0x352, 52, 12, 24, -1, 3, 28, 44},   // XYZ | NORMAL | DIFFUSE | TEX3
      {0x752, 84, 12, 24, -1, 7, 28, 76},   // XYZ | NORMAL | DIFFUSE | TEX7
      {0x042, 16, -1, 12, -1, 0, -1, -1},   // XYZ | DIFFUSE
      {0x044, 20, -1, 16, -1, 0, -1, -1},   // XYZRHW | DIFFUSE
  };
  for (const Case& c : cases) {
    FvfLayout l;
    ASSERT_TRUE(FvfDecode(c.fvf, &l)) << std::hex << c.fvf;
    EXPECT_EQ(l.stride, c.stride) << std::hex << c.fvf;
    EXPECT_EQ(l.position, 0);
    EXPECT_EQ(l.normal, c.normal) << std::hex << c.fvf;
    EXPECT_EQ(l.diffuse, c.diffuse) << std::hex << c.fvf;
    EXPECT_EQ(l.specular, c.specular) << std::hex << c.fvf;
    EXPECT_EQ(l.texCount, c.texCount) << std::hex << c.fvf;
    EXPECT_EQ(l.tex[0], c.tex0) << std::hex << c.fvf;
    if (c.texCount) {
      EXPECT_EQ(l.tex[c.texCount - 1], c.lastTex) << std::hex << c.fvf;
    }
  }
  EXPECT_EQ(FvfVertexSize(D3DFVF_TLVERTEX), (int)sizeof(D3DTLVERTEX));
  EXPECT_EQ(FvfVertexSize(D3DFVF_LVERTEX), (int)sizeof(D3DLVERTEX));
  EXPECT_EQ(FvfVertexSize(D3DFVF_VERTEX), (int)sizeof(D3DVERTEX));
  // Coordinate-set sizes and blend weights.
  FvfLayout l;
  ASSERT_TRUE(FvfDecode(D3DFVF_XYZB2 | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE1(1), &l));
  EXPECT_EQ(l.weightCount, 2);
  EXPECT_EQ(l.texSize[0], 3);
  EXPECT_EQ(l.texSize[1], 1);
  EXPECT_EQ(l.stride, 20 + 12 + 4);
  EXPECT_FALSE(FvfDecode(D3DFVF_XYZ | 0x900, &l));  // nine coordinate sets
}

}  // namespace

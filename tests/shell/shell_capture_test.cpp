// The capture file: BMP layout, pixel conversion, names, failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/pixel_format.h"
#include "shell/corvane.h"

namespace {

std::vector<unsigned char> ReadFile(const std::string& name) {
  // A file that cannot be opened gives an empty vector, so check the size before indexing.
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// BMP fields are little-endian. The cast keeps the top byte from being shifted into the sign bit
// of an int.
DWORD Get32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((DWORD)b[at + 3] << 24);
}
DWORD Get16(const std::vector<unsigned char>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

class ShellCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sv_capture_XXXXXX";
    // mkdtemp writes the unique name into pattern, which therefore has to be a writable array.
    dir_ = mkdtemp(pattern);
    // The shell's capture names use a backslash, while the tests open files with a slash; both
    // lead to the same directory.
    prefix_ = dir_ + "\\";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string dir_, prefix_;
};

TEST_F(ShellCaptureTest, LayoutOfAnOddWidth32BitImage) {
  // 641 x 2, X8R8G8B8, pitch longer than a row; top row red, bottom green.
  const DWORD width = 641, height = 2;
  // A row has 2564 bytes of pixels and 12 spare ones; a writer that stepped by width * 4 would
  // read the second row from the wrong place.
  const LONG pitch = width * 4 + 12;
  std::vector<BYTE> pixels(pitch * height, 0);
  for (DWORD x = 0; x < width; x++) {
    pixels[x * 4 + 2] = 200;                 // top: red
    pixels[pitch + x * 4 + 1] = 100;         // bottom: green
    pixels[pitch + x * 4 + 3] = 0xFF;        // alpha is dropped
  }
  std::string name = dir_ + "/image.bmp";
  ASSERT_TRUE(D3DFEWriteBitmap(name.c_str(), pixels.data(), pitch, width, height, MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF)));
  std::vector<unsigned char> b = ReadFile(name);
  // 641 pixels of 3 bytes are 1923, padded to the next multiple of 4, so the file has 54 + 2 *
  // 1924 = 3902 bytes.
  const size_t row = 1923 + 1;
  ASSERT_EQ(b.size(), 54 + row * height);
  // The bytes 'B' and 'M' read as a little-endian number, 0x4D42.
  EXPECT_EQ(Get16(b, 0), 19778u);
  EXPECT_EQ(Get32(b, 2), 54 + row * height);
  EXPECT_EQ(Get32(b, 6), 0u);
  EXPECT_EQ(Get32(b, 10), 54u);
  EXPECT_EQ(Get32(b, 14), 40u);
  EXPECT_EQ(Get32(b, 18), width);
  EXPECT_EQ(Get32(b, 22), height);
  EXPECT_EQ(Get16(b, 26), 1u);
  EXPECT_EQ(Get16(b, 28), 24u);
  EXPECT_EQ(Get32(b, 30), 0u);
  EXPECT_EQ(Get32(b, 34), row * height);
  for (size_t at = 38; at < 54; at++) EXPECT_EQ(b[at], 0) << at;
  // First stored row is the bottom (green), then the top (red); padding 0.
  EXPECT_EQ(b[54 + 0], 0);
  // Stored pixels are in blue, green, red order, so offset 1 is green and offset 2 red.
  EXPECT_EQ(b[54 + 1], 100);
  EXPECT_EQ(b[54 + 2], 0);
  EXPECT_EQ(b[54 + 1923], 0);
  // Last pixel of the top row: 640 * 3 + 2 = 1922 is its red byte, and 1923 is padding.
  EXPECT_EQ(b[54 + row + 640 * 3 + 2], 200);
  EXPECT_EQ(b[54 + row + 640 * 3 + 1], 0);
  EXPECT_EQ(b[54 + row + 1923], 0);
}

TEST_F(ShellCaptureTest, SixteenAndTwentyFourBitPixels) {
  // 565: white, pure red, pure green, pure blue.
  const WORD texels[4] = {0xFFFF, 0xF800, 0x07E0, 0x001F};
  std::string name = dir_ + "/565.bmp";
  ASSERT_TRUE(D3DFEWriteBitmap(name.c_str(), (const BYTE*)texels, 8, 4, 1, MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F)));
  std::vector<unsigned char> b = ReadFile(name);
  ASSERT_EQ(b.size(), 54u + 12u);
  // Channels are shifted up with the low bits left at zero: five bits reach 31 * 8 = 248 and six
  // bits 63 * 4 = 252, not 255.
  const unsigned char expected[12] = {248, 252, 248, 0, 0, 248, 0, 252, 0, 248, 0, 0};
  EXPECT_EQ(0, memcmp(&b[54], expected, 12));

  // 555: white is 248 in every channel.
  const WORD white555 = 0x7FFF;
  name = dir_ + "/555.bmp";
  ASSERT_TRUE(D3DFEWriteBitmap(name.c_str(), (const BYTE*)&white555, 2, 1, 1, MakeRgbFormat(16, 0x7C00, 0x03E0, 0x001F)));
  b = ReadFile(name);
  EXPECT_EQ(b[54], 248);
  EXPECT_EQ(b[55], 248);
  EXPECT_EQ(b[56], 248);
  EXPECT_EQ(b[57], 0);  // padding

  // 24 bits: the bytes as they are.
  const BYTE rgb[6] = {1, 2, 3, 4, 5, 6};
  name = dir_ + "/24.bmp";
  ASSERT_TRUE(D3DFEWriteBitmap(name.c_str(), rgb, 6, 2, 1, MakeRgbFormat(24, 0xFF0000, 0xFF00, 0xFF)));
  b = ReadFile(name);
  ASSERT_EQ(b.size(), 54u + 8u);
  EXPECT_EQ(0, memcmp(&b[54], rgb, 6));
  EXPECT_EQ(b[60], 0);
  EXPECT_EQ(b[61], 0);
}

TEST_F(ShellCaptureTest, FirstFreeName) {
  char name[MAX_PATH];
  D3DFECaptureFileName(prefix_.c_str(), name, sizeof(name));
  EXPECT_EQ(std::string(name), prefix_ + "Screen0000.bmp");
  for (const char* existing : {"/Screen0000.bmp", "/Screen0001.bmp", "/Screen0003.bmp"})
    fclose(fopen((dir_ + existing).c_str(), "wb"));
  // The search takes the lowest free number, so it fills the gap at 2 rather than going on after
  // 3.
  D3DFECaptureFileName(prefix_.c_str(), name, sizeof(name));
  EXPECT_EQ(std::string(name), prefix_ + "Screen0002.bmp");
  EXPECT_TRUE(D3DFEFileExists((prefix_ + "Screen0001.bmp").c_str()));
  EXPECT_FALSE(D3DFEFileExists((prefix_ + "Screen0002.bmp").c_str()));
}

// The directory is not created on the way; the call fails and leaves no file.
TEST_F(ShellCaptureTest, UnwritableDirectoryFails) {
  const BYTE pixel[4] = {1, 2, 3, 0};
  std::string name = dir_ + "/missing/Screen0000.bmp";
  EXPECT_FALSE(D3DFEWriteBitmap(name.c_str(), pixel, 4, 1, 1, MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF)));
  EXPECT_FALSE(D3DFEFileExists(name.c_str()));
}

}  // namespace

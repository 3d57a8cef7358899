// The parts of a validation run that decide its verdict: the box filter
// down to the references' size, the PSNR, the reference reader, and the
// test hook that breaks one render path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "demo/validate.h"
#include "scene/materials.h"
#include "scene/render.h"

namespace {

// Feeds synthetic frames, byte buffers and files made in memory to the validation functions and
// compares the results with values that can be worked out by hand. The small helpers build a frame
// from a formula, reduce it and pick out one channel, so that the reduction tests state only their
// pattern and what must come back. The PSNR and PPM tests work on plain buffers of the reference
// size, three bytes a pixel. The last test changes the renderer's table of path functions, which
// outlives the test, and ends with that table back to normal.
const int kW = VALIDATE_WIDTH, kH = VALIDATE_HEIGHT;
// Bytes per pixel, then the red, green and blue masks. The top byte of a 4-byte pixel belongs to
// no mask.
const ValidatePixelLayout kXrgb = {4, 0xFF0000u, 0xFF00u, 0xFFu};
const ValidatePixelLayout kRgb565 = {2, 0xF800u, 0x07E0u, 0x001Fu};

// Rows lie one after another without padding, so a row's pitch is 4 * w bytes. The pattern is a
// plain function pointer, which a lambda with captures cannot become.
std::vector<uint32_t> Image(int w, int h, uint32_t (*pixel)(int x, int y)) {
  std::vector<uint32_t> p((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p[(size_t)y * w + x] = pixel(x, y);
  return p;
}

// The pitch is passed in bytes, not pixels. A refused reduction marks the test as failed but still
// returns the buffer, so the caller's own comparisons run too.
std::vector<unsigned char> Reduce(const std::vector<uint32_t>& p, int w, int h) {
  std::vector<unsigned char> out(VALIDATE_IMAGE_BYTES);
  EXPECT_TRUE(Validate_Reduce(p.data(), 4L * w, w, h, &kXrgb, out.data()));
  return out;
}

// Channel 0 is red, 1 green and 2 blue, the order of the reduced bytes: 0x102030 gives 16, 32 and
// 48.
double Channel(uint32_t p, int c) { return (double)((p >> (16 - 8 * c)) & 0xFF); }

TEST(ValidateReduce, TheReferenceSizeComesBackUnchanged) {
  // The unsigned product wraps and scatters the values, so a pixel taken from a neighbouring place
  // would not match.
  auto p = Image(kW, kH, [](int x, int y) { return (uint32_t)(x * 7919 + y * 104729) * 2654435761u & 0xFFFFFFu; });
  auto out = Reduce(p, kW, kH);
  for (size_t i = 0; i < p.size(); i++)
    for (int c = 0; c < 3; c++) ASSERT_EQ(Channel(p[i], c), out[i * 3 + c]) << "pixel " << i;
}

TEST(ValidateReduce, TwoByTwoBlocksBecomeTheirMean) {
  // Each 2x2 block holds 0, 10, 20 and 30 in red: its mean is 15.
  auto p = Image(2 * kW, 2 * kH, [](int x, int y) { return (uint32_t)((x % 2 + 2 * (y % 2)) * 10) << 16; });
  auto out = Reduce(p, 2 * kW, 2 * kH);
  for (int i = 0; i < kW * kH; i++) ASSERT_EQ(15, out[i * 3]) << "pixel " << i;
}

TEST(ValidateReduce, AnySizeKeepsTheMeanAndTheLayout) {
  // Sizes that do not divide evenly, smaller than the reference and of
  // another aspect: the whole frame is stretched over the reference.
  const int sizes[][2] = {{333, 217}, {1024, 576}, {128, 96}, {641, 480}};
  for (auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
    auto p = Image(s[0], s[1], [](int x, int y) { return (uint32_t)(x * 31 + y * 17) * 2246822519u & 0xFFFFFFu; });
    auto out = Reduce(p, s[0], s[1]);
    for (int c = 0; c < 3; c++) {
      double in = 0, reduced = 0;
      for (uint32_t v : p) in += Channel(v, c);
      for (int i = 0; i < kW * kH; i++) reduced += out[i * 3 + c];
      // Each output value is a whole byte, so the two means may differ slightly; half a level
      // leaves room for that rounding.
      EXPECT_NEAR(in / p.size(), reduced / (kW * kH), 0.5) << "channel " << c;
    }
    // Left half red, right half blue stays so, apart from the middle column.
    int w = s[0];
    // The pattern depends on w, which a captureless lambda cannot see, so the image starts black
    // and is filled in the loop below.
    auto split = Image(w, s[1], [](int, int) { return 0u; });
    // At width 333 the last red column is 166, and the edge at 167 falls at 167 * 160 / 333 = 80.2
    // in the output. Column 80 mixes both colours, so the checks look at columns 78 and 81.
    for (int y = 0; y < s[1]; y++)
      for (int x = 0; x < w; x++) split[(size_t)y * w + x] = 2 * x < w ? 0xFF0000u : 0x0000FFu;
    out = Reduce(split, w, s[1]);
    for (int y = 0; y < kH; y += 17) {
      EXPECT_EQ(255, out[(y * kW + kW / 2 - 2) * 3]);
      EXPECT_EQ(255, out[(y * kW + kW / 2 + 1) * 3 + 2]);
      EXPECT_EQ(0, out[(y * kW + kW / 2 + 1) * 3]);
    }
  }
}

TEST(ValidateReduce, SixteenBitPixelsAreWidenedAndBadInputRefused) {
  std::vector<uint16_t> p((size_t)kW * kH, 0xFFFF);
  for (int x = 0; x < kW; x++) p[x] = 0xF800;  // the top row pure red
  std::vector<unsigned char> out(VALIDATE_IMAGE_BYTES);
  ASSERT_TRUE(Validate_Reduce(p.data(), 2L * kW, kW, kH, &kRgb565, out.data()));
  // Full 5-bit red must widen to 255; a plain shift of 31 by three bits would stop at 248.
  EXPECT_EQ(255, out[0]);
  EXPECT_EQ(0, out[1]);
  EXPECT_EQ(0, out[2]);
  // The first pixel of the second row is still white, so the red row has not spread downwards.
  for (int c = 0; c < 3; c++) EXPECT_EQ(255, out[kW * 3 + c]);
  // Each refused call differs from the accepted one in a single argument: the layout, the width,
  // then the pixel pointer.
  const ValidatePixelLayout oneByte = {1, 0xE0u, 0x1Cu, 0x03u};
  EXPECT_FALSE(Validate_Reduce(p.data(), 2L * kW, kW, kH, &oneByte, out.data()));
  EXPECT_FALSE(Validate_Reduce(p.data(), 2L * kW, 0, kH, &kRgb565, out.data()));
  EXPECT_FALSE(Validate_Reduce(nullptr, 2L * kW, kW, kH, &kRgb565, out.data()));
}

TEST(ValidatePsnr, MeasuresTheMeanSquaredDifference) {
  std::vector<unsigned char> a(VALIDATE_IMAGE_BYTES, 100), b = a;
  // Equal images have a mean squared difference of 0, which has no finite PSNR, so the cap is
  // returned exactly.
  EXPECT_EQ(VALIDATE_PSNR_CAP, Validate_Psnr(a.data(), b.data()));
  b.assign(VALIDATE_IMAGE_BYTES, 110);  // every byte 10 off
  // The mean squared difference is 100, which gives about 28.13 dB.
  EXPECT_NEAR(20.0 * std::log10(255.0 / 10.0), Validate_Psnr(a.data(), b.data()), 1e-9);
  EXPECT_NEAR(Validate_Psnr(a.data(), b.data()), Validate_Psnr(b.data(), a.data()), 1e-12);
  b = a;
  // The difference of 100 is spread over all 57600 bytes: 10000 / 57600 is about 0.17, or 55.7 dB.
  b[VALIDATE_IMAGE_BYTES - 1] = 0;  // one byte far off: a local fault still lowers it
  EXPECT_NEAR(10.0 * std::log10(255.0 * 255.0 * VALIDATE_IMAGE_BYTES / (100.0 * 100.0)),
              Validate_Psnr(a.data(), b.data()), 1e-9);
}

// The filler byte is neither a digit nor a blank, so it cannot pass for a part of the header.
std::string Ppm(const std::string& header, size_t pixelBytes) { return header + std::string(pixelBytes, '\x7f'); }

TEST(ValidatePpm, ReadsTheReferenceFormatOnly) {
  std::vector<unsigned char> out(VALIDATE_IMAGE_BYTES, 0);
  std::string good = Ppm("P6\n# made on llvmpipe\n160 120\n255\n", VALIDATE_IMAGE_BYTES);
  ASSERT_TRUE(Validate_ReadPpm(good.data(), good.size(), out.data()));
  EXPECT_EQ(0x7f, out[0]);
  EXPECT_EQ(0x7f, out[VALIDATE_IMAGE_BYTES - 1]);
  // Each file breaks one rule and otherwise fits its own header: the 161 x 120 one carries all its
  // pixels, so only its size can be the reason for refusing it.
  const struct {
    const char* why;
    std::string file;
  } bad[] = {
      {"text PPM", Ppm("P3\n160 120\n255\n", VALIDATE_IMAGE_BYTES)},
      {"another size", Ppm("P6\n161 120\n255\n", 161 * 120 * 3)},
      {"16-bit samples", Ppm("P6\n160 120\n65535\n", 2 * VALIDATE_IMAGE_BYTES)},
      {"pixels cut short", Ppm("P6\n160 120\n255\n", VALIDATE_IMAGE_BYTES - 1)},
      {"no blank after the header", Ppm("P6\n160 120\n255", VALIDATE_IMAGE_BYTES)},
      {"header only", "P6\n160 120\n"},
      {"empty", ""},
  };
  for (const auto& c : bad) EXPECT_FALSE(Validate_ReadPpm(c.file.data(), c.file.size(), out.data())) << c.why;
}

TEST(ValidatePpm, WrittenImagesReadBack) {
  std::vector<unsigned char> image(VALIDATE_IMAGE_BYTES), back(VALIDATE_IMAGE_BYTES);
  // The pattern repeats every 251 bytes, which divides neither a pixel nor a row evenly, so
  // shifted or swapped bytes show.
  for (size_t i = 0; i < image.size(); i++) image[i] = (unsigned char)(i * 37 % 251);
  char path[] = "/tmp/sv_validate_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(Validate_WritePpm(path, image.data()));
  FILE* f = fopen(path, "rb");
  ASSERT_NE(nullptr, f);
  // The 64 extra bytes make room for the header in front of the pixels.
  std::vector<unsigned char> file(VALIDATE_IMAGE_BYTES + 64);
  size_t n = fread(file.data(), 1, file.size(), f);
  fclose(f);
  remove(path);
  ASSERT_TRUE(Validate_ReadPpm(file.data(), n, back.data()));
  EXPECT_EQ(image, back);
  EXPECT_FALSE(Validate_WritePpm("/nonexistent-folder/frame.ppm", image.data()));
}

// Reference files beside the program are outside input: mutated ones are
// refused or read whole, never read past their end (the sanitizer build
// watches). The run lasts SANDVALE_FUZZ_SECONDS (default 1).
TEST(ValidatePpm, MutatedFilesAreReadSafely) {
  const char* setting = getenv("SANDVALE_FUZZ_SECONDS");
  // Text that is not a number reads as 0 and falls back to one second.
  const double seconds = setting && atof(setting) > 0.0 ? atof(setting) : 1.0;
  const std::string good = Ppm("P6\n# reference\n160 120\n255\n", VALIDATE_IMAGE_BYTES);
  // The fixed seed gives the same sequence of edits in each run; only how far it gets depends on
  // the time.
  std::mt19937 random(1234);
  std::vector<unsigned char> out(VALIDATE_IMAGE_BYTES);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int tried = 0, read = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string file = good;
    for (int edits = 1 + (int)(random() % 4); edits > 0; edits--) {
      // The position may be the very end, where inserting is allowed but overwriting and erasing
      // are skipped. The added 1 also keeps the divisor above 0 once a file has been cut to
      // nothing.
      size_t at = random() % (file.size() + 1);
      switch (random() % 4) {
        case 0: if (at < file.size()) file[at] = (char)random(); break;
        case 1: file.resize(at); break;
        // These 15 characters are what headers are made of, so an insertion can change a size or
        // start a comment.
        case 2: file.insert(at, 1, "0123456789 #\nP6"[random() % 15]); break;
        default: if (at < file.size()) file.erase(at, 1 + random() % 8); break;
      }
    }
    // An exact-size copy, so that a read past the end is a read outside it.
    std::vector<char> exact(file.begin(), file.end());
    read += Validate_ReadPpm(exact.data(), exact.size(), out.data());
    tried++;
  }
  EXPECT_GT(tried, 100);
  // Overwriting a pixel byte leaves a file that still reads, so some successes are expected.
  EXPECT_GT(read, 0) << "no mutation kept a readable file: the mutations are too coarse";
}

TEST(ValidateBrokenPath, OnlyTheChosenTypeChangesAndPathlessTypesAreRefused) {
  // Both entries are copied before the break, as later lookups are compared with them.
  const RenderPathFunctions normal = Render_GetPathFunctions(_MT_DIFFBUMP_MT2);
  const RenderPathFunctions other = Render_GetPathFunctions(_MT_DIFFLIGHT_MT2);
  ASSERT_TRUE(Render_SetBrokenPath(_MT_DIFFBUMP_MT2));
  EXPECT_NE(normal.beginGroup, Render_GetPathFunctions(_MT_DIFFBUMP_MT2).beginGroup);
  EXPECT_EQ(other.beginGroup, Render_GetPathFunctions(_MT_DIFFLIGHT_MT2).beginGroup);
  // The values -1 and _MT_COUNT lie just outside the range of types. The first refusal already
  // undoes the break set above, and the later ones must leave the table normal.
  for (int type : {-1, (int)_MT_POOL_MT5, (int)_MT_UNUSED_3, (int)_MT_COUNT}) {
    EXPECT_FALSE(Render_SetBrokenPath(type)) << type;
    EXPECT_EQ(normal.beginGroup, Render_GetPathFunctions(_MT_DIFFBUMP_MT2).beginGroup) << "a refused type clears it";
  }
}

}  // namespace

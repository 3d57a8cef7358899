// The DDS reader on files ImageMagick writes (DXT1, DXT3, DXT5 and 32-bit,
// with and without mipmaps, at sizes that are and are not powers of two),
// on hand-made cube maps, and on malformed and mutated files.
#include "tools/dds.h"

#include <cstring>
#include <random>
#include <string>

#include "tex_fixture.h"
#include "tools/texture_formats.h"

using namespace textest;

namespace {

// Fills in only the size, the flag and the code, so the bit masks stay zero. Tests below rely on
// that: a zero alpha mask and a zero red mask mark a block format, and FourCC(0) serves as a blank
// format to edit.
DDPIXELFORMAT FourCC(DWORD code) {
  DDPIXELFORMAT pf = {};
  pf.dwSize = sizeof(pf);
  pf.dwFlags = DDPF_FOURCC;
  pf.dwFourCC = code;
  return pf;
}
const DDPIXELFORMAT kDxt1 = FourCC(FOURCC_DXT1);
const DDPIXELFORMAT k8888 = MakeRgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
// No alpha mask is given, so comparisons against this target leave the alpha channel out.
const DDPIXELFORMAT k565 = MakeRgbFormat(16, 0xF800, 0x07E0, 0x001F);

// Ends the capture that testing::internal::CaptureStderr() began and returns its text. The two
// must be paired: gtest allows one stderr capture at a time.
std::string Said() { return testing::internal::GetCapturedStderr(); }

// A hand-made DDS: DXT1 to DXT5 blocks (a FourCC) or 32-bit ARGB (0),
// `levels` levels, the cube faces given (0: a plain image); texel colour
// Colour(face, level).
DWORD Colour(int face, int level) { return 0xFF000000u | (DWORD)(face * 48) << 16 | (DWORD)(level * 60) << 8 | 0x80; }

// Builds the 128-byte head (4 bytes of magic, 124 of header) and then appends the pixels face by
// face, each face with all its levels before the next face starts. For 8x8 DXT1 with 4 levels a
// face takes 32+8+8+8 = 56 bytes, since even a 1x1 level fills a whole 4x4 block; five faces make
// a file of 128+280 = 408 bytes.
std::vector<BYTE> MakeDds(int w, int h, DWORD fourCC, int levels, DWORD faces) {
  std::vector<BYTE> f(128, 0);
  // Offsets count from the start of the file, so they are 4 more than those within the header
  // structure. The value is stored in host byte order, which matches the format on a little-endian
  // machine.
  auto put = [&](size_t at, DWORD v) { memcpy(&f[at], &v, 4); };
  memcpy(f.data(), "DDS ", 4);
  put(4, 124);
  put(8, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | (levels > 1 ? DDSD_MIPMAPCOUNT : 0));
  // Height comes before width in the header; the tests that edit offset 12 change the height and
  // those that edit 16 the width.
  put(12, (DWORD)h);
  put(16, (DWORD)w);
  // The count is written even when it is 1, while the flag that declares it is set only for more
  // than one level.
  put(28, (DWORD)levels);
  put(76, 32);
  if (fourCC) {
    put(80, DDPF_FOURCC);
    put(84, fourCC);
  } else {
    put(80, DDPF_RGB | DDPF_ALPHAPIXELS);
    put(88, 32);
    put(92, 0xFF0000), put(96, 0xFF00), put(100, 0xFF), put(104, 0xFF000000);
  }
  // A surface with attached surfaces, either lower levels or other faces, has to be marked complex
  // as well.
  put(108, DDSCAPS_TEXTURE | (levels > 1 ? DDSCAPS_MIPMAP : 0) | (levels > 1 || faces ? DDSCAPS_COMPLEX : 0));
  put(112, faces ? DDSCAPS2_CUBEMAP | faces : 0);
  PixelFormat dxt = {};
  if (fourCC) PixelFormatFromDD(FourCC(fourCC), &dxt);
  for (int face = 0; face < 6; face++) {
    // The six face flags are consecutive bits in the order +X, -X, +Y, -Y, +Z, -Z, so shifting the
    // first one by the face index tests each in turn. An absent face adds no bytes at all.
    if (faces && !(faces & (DDSCAPS2_CUBEMAP_POSITIVEX << face))) continue;
    if (!faces && face) break;
    for (int l = 0; l < levels; l++) {
      // Sides halve separately and stop at 1: 16x8 goes 16x8, 8x4, 4x2, 2x1, 1x1.
      int lw = std::max(1, w >> l), lh = std::max(1, h >> l);
      // One solid colour for each face and level lets a test tell from any texel which part of the
      // file was read. Face 0, level 3 gives 0xFF00B480, as 3*60 = 180 = 0xB4 in green.
      std::vector<DWORD> texels((size_t)lw * lh, Colour(face, l));
      if (fourCC) {
        int pitch = PixelPitch(dxt, lw);
        std::vector<BYTE> blocks(PixelImageSize(dxt, lw, lh));
        // The source pitch is in bytes, four for each texel, while `pitch` is that of the encoded
        // block rows.
        DxtEncodeImage(dxt.kind, texels.data(), lw * 4, lw, lh, blocks.data(), pitch);
        f.insert(f.end(), blocks.begin(), blocks.end());
      } else {
        const BYTE* b = (const BYTE*)texels.data();
        f.insert(f.end(), b, b + texels.size() * 4);
      }
    }
  }
  return f;
}

// Joins the device from DeviceTest with a scratch folder. As a member, the folder exists before
// SetUp runs and is removed after TearDown, so tests can use bare file names throughout.
class Dds : public DeviceTest {
 protected:
  ScratchDir scratch;

  // Reads `name` into a surface with the target format; the output lines
  // go to *said.
  IDirectDrawSurface7* Read(const std::string& name, const DDPIXELFORMAT& target, std::string* said = nullptr,
                            DWORD flags = 0) {
    // Starts from a non-null dummy so that the check below proves the reader itself stores null
    // when it fails.
    IDirectDrawSurface7* s = (IDirectDrawSurface7*)1;
    testing::internal::CaptureStderr();
    // `target` is the parameter here; it hides the fixture's render target of the same name.
    int ok = D3DTTextureReadDDS(dd, device, name.c_str(), flags, &target, &s);
    std::string out = Said();
    if (said) *said = out;
    // The result and the pointer must agree: 1 with a surface, anything else with null. The caller
    // releases the surface it gets.
    EXPECT_EQ(ok == 1, s != nullptr) << out;
    return s;
  }
};

// Every kind ImageMagick writes, against ImageMagick's own decode.
TEST_F(Dds, ImageMagickFilesMatchItsDecode) {
  struct Case {
    const char* file;
    int w, h;
    const char* compression;
    bool alpha, mipmaps;
    DDPIXELFORMAT target;
    DWORD storedFourCC;  // 0: uncompressed surface
    int tolerance;
  } cases[] = {
      {"dxt1_mip.dds", 64, 64, "dxt1", false, true, kDxt1, FOURCC_DXT1, 0},
      {"dxt1_npot.dds", 60, 36, "dxt1", false, false, kDxt1, FOURCC_DXT1, 0},
      {"dxt1_flat.dds", 32, 32, "dxt1", false, false, kDxt1, FOURCC_DXT1, 0},
      {"dxt5_mip.dds", 64, 32, "dxt5", true, true, FourCC(FOURCC_DXT5), FOURCC_DXT5, 0},
      {"dxt5_npot.dds", 20, 12, "dxt5", true, false, kDxt1, FOURCC_DXT5, 0},
      {"argb_mip.dds", 32, 32, "none", true, true, k8888, 0, 0},
      {"argb_npot.dds", 24, 40, "none", true, false, k8888, 0, 0},
      {"argb_565.dds", 16, 16, "none", true, true, k565, 0, 8},  // GDI narrows by truncation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Alpha rises along the diagonal from 0 at the top left, so swapped rows, columns or alpha
    // blocks would show up in the comparison. At 64x32 the last texel has (63+31)/96, about 0.98.
    std::string alpha = c.alpha ? "-alpha set -channel A -fx '(i+j)/(w+h)' +channel " : "";
    ASSERT_TRUE(Shell("convert -size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                    " radial-gradient:yellow-navy -swirl 120 " + alpha + "-define dds:compression=" + c.compression +
                    " -define dds:mipmaps=" + (c.mipmaps ? "8" : "0") + " " + c.file));
    std::string said;
    IDirectDrawSurface7* s = Read(c.file, c.target, &said);
    ASSERT_NE(nullptr, s) << said;
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    s->GetSurfaceDesc(&d);
    EXPECT_EQ((DWORD)c.w, d.dwWidth);
    EXPECT_EQ((DWORD)c.h, d.dwHeight);
    // A compressed file keeps its own block format whatever DXT format was asked for:
    // dxt5_npot.dds is requested as DXT1 and must come back as DXT5. An uncompressed one is
    // converted to the target.
    if (c.storedFourCC) {
      EXPECT_EQ(c.storedFourCC, d.ddpfPixelFormat.dwFourCC);
      char name[5] = {};
      // The code's bytes in memory are its four letters in order; the fifth byte of `name` stays
      // zero and ends the string.
      memcpy(name, &c.storedFourCC, 4);
      EXPECT_NE(std::string::npos, said.find(std::string(") ") + name + " ")) << said;
    } else {
      EXPECT_EQ(c.target.dwRBitMask, d.ddpfPixelFormat.dwRBitMask);
    }
    EXPECT_NE(std::string::npos, said.find("\nD3DTTextureReadDDS : Loading " + std::string(c.file) + " (" +
                                           std::to_string(c.w) + "*" + std::to_string(c.h) + (c.mipmaps ? " M)" : ")")))
        << said;
    // Top level texel for texel; DXT blocks decode alike to the rounding
    // of the interpolated colours.
    std::vector<DWORD> want = MagickArgb(c.file, c.w, c.h);
    // The vector is empty when the convert run fails or its output has the wrong size, so stop
    // before comparing with nothing.
    ASSERT_FALSE(want.empty());
    int tol = c.tolerance + (c.storedFourCC ? 3 : 0);
    if (c.target.dwRGBAlphaBitMask == 0 && !c.storedFourCC) tol = c.tolerance;
    // Alpha counts when the target can hold it or the surface is compressed; 5-6-5 has none, so
    // only its colours are compared.
    EXPECT_LE(MaxChannelError(want, ReadArgb(s), c.target.dwRGBAlphaBitMask || c.storedFourCC), tol);
    // Every level is there and holds the picture, not its neighbour's bytes.
    std::vector<IDirectDrawSurface7*> levels = Levels(s);
    // The larger side decides the length of a full chain: for 64x32 the loop counts 64, 32, 16, 8,
    // 4 and 2, which gives 1+6 = 7 levels, the last one 64>>6 = 1 wide. Without mipmaps the answer
    // stays 1 and the last level is the top one.
    int expected = 1;
    if (c.mipmaps)
      for (int m = std::max(c.w, c.h); m > 1; m >>= 1) expected++;
    ASSERT_EQ((size_t)expected, levels.size());
    int w = 0, h = 0;
    std::vector<DWORD> last = ReadArgb(levels.back(), &w, &h);
    EXPECT_EQ(std::max(1, c.w >> (expected - 1)), w);
    if (c.mipmaps) {
      // The 1x1 level is the picture's average colour.
      long sum[3] = {};
      // Sums blue, green and red, in that order from the low byte; alpha is left out of the
      // average.
      for (DWORD t : want)
        for (int k = 0; k < 3; k++) sum[k] += (t >> (8 * k)) & 0xFF;
      for (int k = 0; k < 3; k++)
        EXPECT_NEAR(sum[k] / (long)want.size(), (long)((last[0] >> (8 * k)) & 0xFF), 24) << "channel " << k;
    }
    s->Release();
  }
}

// Cube maps with a face missing, in block and 32-bit form; asking for
// DXT1 keeps a DXT3 file's own format.
TEST_F(Dds, CubeMapsKeepTheirFacesAndStepOverLevels) {
  // Leaving out -Y, face index 3, puts a gap in the middle of the file. A reader that assumed six
  // faces would take +Z's data for -Y.
  DWORD five = DDSCAPS2_CUBEMAP_ALLFACES & ~DDSCAPS2_CUBEMAP_NEGATIVEY;
  struct Case {
    DWORD fourCC;
    DDPIXELFORMAT target;
    const char* text;  // format in the loading line
    double bitsPerTexel;
    int tolerance;  // solid colours through 5-6-5 block end points
  } cases[] = {
      {FOURCC_DXT1, kDxt1, "DXT1", 4, 4},
      {FOURCC_DXT3, kDxt1, "DXT3", 4, 4},
      {0, k8888, "8888", 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile("cube.dds", MakeDds(8, 8, c.fourCC, 4, five));
    std::string said;
    IDirectDrawSurface7* s = Read("cube.dds", c.target, &said);
    ASSERT_NE(nullptr, s);
    DDSURFACEDESC2 d = {};
    d.dwSize = sizeof(d);
    s->GetSurfaceDesc(&d);
    EXPECT_EQ(c.fourCC, d.ddpfPixelFormat.dwFourCC);
    // 8x8 with 4 levels: 85 texels a face.
    char line[128];
    // The size in the message is reckoned from texels, not from padded blocks: DXT1 gives 85*4/8*5
    // = 212.5 bytes, printed as 0.2K, and the 32-bit file 1700 bytes, printed as 1.7K. The M
    // stands only when mipmaps were kept.
    snprintf(line, sizeof(line), "Loading cube.dds (5 faces Cube Map 8*8 M) %s %.1fK\n", c.text,
             85 * c.bitsPerTexel / 8 * 5 / 1024);
    EXPECT_NE(std::string::npos, said.find(line)) << said;
    for (int f = 0; f < 6; f++) {
      DDSCAPS2 caps = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | (DDSCAPS2_CUBEMAP_POSITIVEX << f), 0, 0};
      IDirectDrawSurface7* face = s;
      // The returned surface is itself the +X face; the others hang off it and are fetched by
      // their face flag. GetAttachedSurface adds a reference, hence the Release at the end of the
      // loop for every face but 0.
      if (f) {
        face = nullptr;
        s->GetAttachedSurface(&caps, &face);
      }
      // The pointer was cleared just before the lookup, so null here means that no -Y face is
      // attached.
      if (f == 3) {
        EXPECT_EQ(nullptr, face);
        continue;
      }
      ASSERT_NE(nullptr, face) << "face " << f;
      std::vector<IDirectDrawSurface7*> levels = Levels(face);
      ASSERT_EQ(4u, levels.size());
      for (int l = 0; l < 4; l++) {
        std::vector<DWORD> got = ReadArgb(levels[l]);
        // Neighbouring faces differ by 48 in red and neighbouring levels by 60 in green, far
        // beyond the tolerance, so data taken from the wrong offset cannot pass.
        EXPECT_LE(MaxChannelError(std::vector<DWORD>(got.size(), Colour(f, l)), got), c.tolerance)
            << "face " << f << " level " << l;
      }
      if (f) face->Release();
    }
    s->Release();
  }
}

// What the device cannot do: rectangles on a square-only device are
// refused before anything is made; without mipmap filtering only the top
// levels are read, stepping over each cube face's lower levels.
TEST_F(Dds, DeviceLimitsShapeTheSurface) {
  // The wrapper changes only what GetCaps reports. The lambda captures nothing, which lets it
  // convert to the plain function pointer CapsDevice takes.
  CapsDevice square(device, [](D3DDEVICEDESC7* d) { d->dpcTriCaps.dwTextureCaps |= D3DPTEXTURECAPS_SQUAREONLY; });
  WriteFile("rect.dds", MakeDds(16, 8, FOURCC_DXT1, 1, 0));
  // The count of live objects is compared after the refusal, to catch a surface made and then
  // forgotten.
  long before = SvGfxGetCounters()->liveObjects;
  IDirectDrawSurface7* s = (IDirectDrawSurface7*)1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, D3DTTextureReadDDS(dd, &square, "rect.dds", 0, &kDxt1, &s));
  std::string said = Said();
  EXPECT_EQ(nullptr, s);
  EXPECT_NE(std::string::npos, said.find("D3DTTextureReadDDS : 3D device does not support rectangular textures\n"));
  EXPECT_EQ(before, SvGfxGetCounters()->liveObjects);

  // The file still holds four levels, but the device now reports no mipmap filtering, so one level
  // a face is expected and no M in the message.
  CapsDevice noMips(device, [](D3DDEVICEDESC7* d) { d->dpcTriCaps.dwTextureFilterCaps &= ~D3DPTFILTERCAPS_MIPNEAREST; });
  DWORD faces = DDSCAPS2_CUBEMAP_POSITIVEX | DDSCAPS2_CUBEMAP_POSITIVEY | DDSCAPS2_CUBEMAP_NEGATIVEZ;
  for (DWORD fourCC : {(DWORD)FOURCC_DXT1, 0u}) {
    WriteFile("cubemips.dds", MakeDds(8, 8, fourCC, 4, faces));
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, D3DTTextureReadDDS(dd, &noMips, "cubemips.dds", 0, fourCC ? &kDxt1 : &k8888, &s));
    said = Said();
    EXPECT_NE(std::string::npos, said.find("(3 faces Cube Map 8*8)")) << said;
    // The indices of the three faces chosen above: +X is 0, +Y is 2 and -Z is 5.
    for (int f : {0, 2, 5}) {
      IDirectDrawSurface7* face = s;
      DDSCAPS2 caps = {DDSCAPS_TEXTURE, DDSCAPS2_CUBEMAP | (DDSCAPS2_CUBEMAP_POSITIVEX << f), 0, 0};
      if (f) {
        ASSERT_EQ(DD_OK, s->GetAttachedSurface(&caps, &face));
      }
      std::vector<IDirectDrawSurface7*> levels = Levels(face);
      EXPECT_EQ(1u, levels.size());
      std::vector<DWORD> got = ReadArgb(levels[0]);
      // Proves that the lower levels were stepped over. In the DXT1 file each face takes 56 bytes,
      // of which the top level is 32; reading straight on would give +Y the smaller levels of +X.
      EXPECT_LE(MaxChannelError(std::vector<DWORD>(got.size(), Colour(f, 0)), got), 4) << "face " << f;
      if (f) face->Release();
    }
    s->Release();
  }
}

TEST_F(Dds, ResourceWinsOverFileOfTheSameName) {
  // Static, because the registration gets a bare pointer and the test never withdraws it; the
  // bytes must outlive this function. The resource is 4x4 and the file 8x8, so the width tells
  // which one was read. The names differ in case, which the lookup must ignore.
  static std::vector<BYTE> resource = MakeDds(4, 4, FOURCC_DXT1, 1, 0);
  std::vector<BYTE> file = MakeDds(8, 8, FOURCC_DXT1, 1, 0);
  WriteFile("Both.dds", file);
  Platform_AddResource("DDS", "BOTH.DDS", resource.data(), (DWORD)resource.size());
  IDirectDrawSurface7* s = Read("Both.dds", kDxt1);
  ASSERT_NE(nullptr, s);
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  s->GetSurfaceDesc(&d);
  EXPECT_EQ(4u, d.dwWidth);
  s->Release();
}

TEST_F(Dds, LoadKeepsManagedReadsAndUploadsTheRest) {
  WriteFile("load.dds", MakeDds(16, 16, FOURCC_DXT1, 5, 0));
  IDirectDrawSurface7* tex = nullptr;
  // One capture spans all three loads; Said() collects it at the end.
  testing::internal::CaptureStderr();
  // With the managed flag the texture that comes back must itself be managed; the second load,
  // with flags 0, must end up in video memory.
  ASSERT_EQ(1, D3DTTextureLoadDDS(dd, device, "load.dds", D3DTTF_D3DMANAGED, &kDxt1, &tex));
  DDSCAPS2 caps = {};
  tex->GetCaps(&caps);
  EXPECT_TRUE(caps.dwCaps2 & DDSCAPS2_D3DTEXTUREMANAGE);
  EXPECT_EQ(5u, Levels(tex).size());
  tex->Release();
  ASSERT_EQ(1, D3DTTextureLoadDDS(dd, device, "load.dds", 0, &kDxt1, &tex));
  tex->GetCaps(&caps);
  EXPECT_TRUE(caps.dwCaps & DDSCAPS_VIDEOMEMORY);
  // Checks a lower level, 2x2 here, to show that the upload carried the whole chain and not just
  // the top.
  std::vector<DWORD> level3 = ReadArgb(Levels(tex)[3]);
  EXPECT_LE(MaxChannelError(std::vector<DWORD>(level3.size(), Colour(0, 3)), level3), 4);
  tex->Release();
  // `tex` still holds the released pointer at this point, so the null check after it shows that a
  // failed load clears the output.
  EXPECT_EQ(0, D3DTTextureLoadDDS(dd, device, "absent.dds", 0, &kDxt1, &tex));
  EXPECT_EQ(nullptr, tex);
  std::string said = Said();
  EXPECT_NE(std::string::npos, said.find("D3DTTextureLoadDDS : Failed in D3DTTextureReadDDS()\n"));
}

TEST_F(Dds, RefusalsNameTheFileAndCreateNothing) {
  // 128 bytes of head and 128+32+8+8+8 = 184 of blocks, 312 in all. The cases below each spoil one
  // thing in it.
  std::vector<BYTE> good = MakeDds(16, 16, FOURCC_DXT1, 5, 0);
  // Works on a copy, so no edit carries over into another case.
  auto edit = [&](size_t at, DWORD v) {
    std::vector<BYTE> f = good;
    memcpy(&f[at], &v, 4);
    return f;
  };
  std::vector<BYTE> shortData(good.begin(), good.end() - 1);
  // Ends inside the header, so the header read itself must fail; `shortData` lacks only the last
  // byte of the last level.
  std::vector<BYTE> shortHeader(good.begin(), good.begin() + 60);
  std::vector<BYTE> rgb24 = MakeDds(4, 4, 0, 1, 0);
  memcpy(&rgb24[88], "\x18\0\0\0", 4);  // says 24 bits
  // Replaces the low byte of the flags, which drops the alpha flag and leaves a plain 24-bit RGB
  // format.
  rgb24[80] = DDPF_RGB;
  // Each case expects its own message. A width of 16384 passes the header check and fails for want
  // of data, while 0x7FFFFFFF is turned down as a bad header.
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    DDPIXELFORMAT target;
    const char* said;
  } cases[] = {
      {"magic.dds", edit(0, 0x20534443), kDxt1, "D3DTTextureReadDDS : File magic.dds is not a valid DDS file\n"},
      {"header.dds", shortHeader, kDxt1, "D3DTTextureReadDDS : Error in reading file header.dds\n"},
      {"data.dds", shortData, kDxt1, "D3DTTextureReadDDS : Error while reading file data.dds\n"},
      {"huge.dds", edit(16, 16384), kDxt1, "D3DTTextureReadDDS : Error while reading file huge.dds\n"},
      {"wide.dds", edit(16, 0x7FFFFFFF), kDxt1, "D3DTTextureReadDDS : File wide.dds is not a valid DDS file\n"},
      {"zero.dds", edit(12, 0), kDxt1, "D3DTTextureReadDDS : File zero.dds is not a valid DDS file\n"},
      {"rgb24.dds", rgb24, k8888, "D3DTTextureReadDDS : File rgb24.dds is neither DXT compressed nor 32-bit RGB\n"},
      {"dxt_as_rgb.dds", good, k8888, "D3DTTextureReadDDS : File dxt_as_rgb.dds is neither DXT compressed nor 32-bit RGB\n"},
      {"plain.dds", MakeDds(4, 4, 0, 1, 0), kDxt1, "D3DTTextureReadDDS : Source texture is not compressed\n"},
      {"absent.dds", {}, kDxt1, "D3DTTextureReadDDS : File absent.dds not found\n"},
  };
  for (const Case& c : cases) {
    // The case with no bytes writes no file, which is how absent.dds stays absent.
    if (!c.bytes.empty()) WriteFile(c.name, c.bytes);
    long before = SvGfxGetCounters()->liveObjects;
    std::string said;
    IDirectDrawSurface7* s = Read(c.name, c.target, &said);
    EXPECT_EQ(nullptr, s) << c.name;
    EXPECT_NE(std::string::npos, said.find(c.said)) << said;
    // First and last match coincide only if the prefix appears once, so a refusal may not print a
    // second message further up.
    EXPECT_EQ(said.find("D3DTTextureReadDDS"), said.rfind("D3DTTextureReadDDS")) << "one line: " << said;
    EXPECT_EQ(before, SvGfxGetCounters()->liveObjects) << c.name;
  }
  // The same checks hold for resources.
  static std::vector<BYTE> bad = edit(0, 0);
  Platform_AddResource("DDS", "BADRES.DDS", bad.data(), (DWORD)bad.size());
  std::string said;
  EXPECT_EQ(nullptr, Read("badres.dds", kDxt1, &said));
  EXPECT_NE(std::string::npos, said.find("D3DTTextureReadDDS : File badres.dds is not a valid DDS file\n")) << said;
}

TEST_F(Dds, TargetsItCannotMakeAreRefusedBeforeOpening) {
  // Starts from a format with a zero code and no masks and then overwrites the flags, so that the
  // flags, and the code where given, are all the reader has to judge by.
  auto flagged = [](DWORD flags, DWORD fourCC = 0) {
    DDPIXELFORMAT pf = FourCC(fourCC);
    pf.dwFlags = flags;
    return pf;
  };
  DDPIXELFORMAT targets[] = {flagged(DDPF_RGB | DDPF_PALETTEINDEXED8), flagged(DDPF_RGB | DDPF_PALETTEINDEXED4),
                             flagged(DDPF_LUMINANCE), flagged(DDPF_BUMPDUDV), flagged(DDPF_YUV),
                             flagged(DDPF_FOURCC, MAKEFOURCC('Y', 'U', 'Y', '2')),
                             flagged(DDPF_FOURCC, MAKEFOURCC('A', 'T', 'I', '1'))};
  for (const DDPIXELFORMAT& t : targets) {
    std::string said;
    // The file does not exist. Had the reader looked for it first, the message would have been the
    // "not found" one.
    EXPECT_EQ(nullptr, Read("never_opened.dds", t, &said));
    EXPECT_EQ("D3DTTextureReadDDS : Pixel format not supported by this function.\n", said) << std::hex << t.dwFlags;
  }
  IDirectDrawSurface7* s = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, D3DTTextureReadDDS(dd, device, nullptr, 0, &kDxt1, &s));
  EXPECT_EQ("D3DTTextureReadDDS : Bad parameters\n", Said());
}

// Mutated files, through the resource path: whatever they say, the reader
// refuses them or returns a whole surface, and never reads or writes out
// of bounds (the sanitizer build checks that).
TEST_F(Dds, FuzzedFilesNeverCrash) {
  ASSERT_TRUE(Shell("convert -size 16x8 radial-gradient:red-blue -define dds:compression=dxt1 seed1.dds"));
  ASSERT_TRUE(Shell("convert -size 8x8 radial-gradient:red-blue -alpha set -define dds:compression=dxt5 seed2.dds"));
  const std::vector<BYTE> seeds[] = {ReadFile("seed1.dds"), ReadFile("seed2.dds"), MakeDds(8, 8, FOURCC_DXT1, 4, DDSCAPS2_CUBEMAP_ALLFACES),
                                     MakeDds(4, 8, 0, 3, 0)};
  // A fixed seed gives the same mutations on every run, so a failure can be repeated.
  std::mt19937 rng(20011016u);
  int read = 0;
  static std::vector<BYTE> f;
  long before = SvGfxGetCounters()->liveObjects;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1500; i++) {
    f = seeds[i % 4];
    // One to four edits are piled on one another; a cut may come first, so each edit checks the
    // size that is left.
    int edits = 1 + (int)(rng() % 4);
    for (int e = 0; e < edits; e++) {
      switch (rng() % 4) {
        case 0: if (!f.empty()) f[rng() % f.size()] = (BYTE)rng(); break;
        // Flips a single bit in bytes 4 to 127, past the magic, so that many files get as far as
        // the header checks.
        case 1: if (f.size() >= 128) f[4 + rng() % 124] ^= (BYTE)(1u << (rng() % 8)); break;
        // The +1 allows the full length to stay and keeps the divisor above zero when the file is
        // already empty.
        case 2: f.resize(rng() % (f.size() + 1)); break;
        default: {
          static const DWORD words[] = {0, 1, 3, 0x7fffffff, 0x80000000u, 0xffffffffu, 4096, 16384, 16385,
                                        DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_NEGATIVEZ, DDSCAPS_MIPMAP | DDSCAPS_COMPLEX};
          // Picks one of the 31 header words after the magic, at offsets 4 to 124, and sets it to
          // a boundary value or a flag combination.
          size_t at = 4 + 4 * (rng() % 31);
          if (at + 4 <= f.size()) memcpy(&f[at], &words[rng() % 11], 4);
        }
      }
    }
    // Registered anew each round, since the buffer may have moved and its size changed.
    Platform_AddResource("DDS", "FUZZ.DDS", f.empty() ? nullptr : f.data(), (DWORD)f.size());
    IDirectDrawSurface7* s = nullptr;
    // The parity of `i` ties targets to seeds: the two DXT1 seeds are asked for as DXT1, the DXT5
    // and 32-bit ones as 8888.
    if (D3DTTextureReadDDS(dd, device, "fuzz.dds", 0, (i & 1) ? &k8888 : &kDxt1, &s)) {
      read++;
      // Reading every level touches the memory the surface claims to have, so a level smaller than
      // its description would show in a sanitizer run.
      for (IDirectDrawSurface7* level : Levels(s)) ReadArgb(level);
      s->Release();
    } else {
      ASSERT_EQ(nullptr, s);
    }
  }
  // Ends the capture and drops the text of all the rounds.
  Said();
  EXPECT_EQ(before, SvGfxGetCounters()->liveObjects);
  EXPECT_GT(read, 50);  // mutations that keep the file sound still read
}

}  // namespace

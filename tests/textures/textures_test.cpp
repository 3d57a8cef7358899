// The demo's texture loader: size fitting, the format choice, sharing by
// name and kind, the search order with "dxt/" overrides, the indirect path
// of a device without DXT1, every texture the scene and the effects name,
// and textures that survive a lost surface.
#include "scene/textures.h"

#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "scene/scene_data.h"
#include "tex_fixture.h"
#include "tools/texture_formats.h"

using namespace textest;

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

typedef std::pair<std::string, int> NameKind;

// Slots the materials load, and the kind each is asked for in.
const int kLoadedSlots[] = {0, 1, 2, 3, 5, 7, 8, 9, 10};
const int kBumpSlot = 8;
const char* const kEffectTextures[] = {"rain_envmap.bmp", "bolt1.bmp", "flash1.bmp", "vexa2.bmp", "credits.bmp"};

// Every (name, kind) the scene's materials and the effects ask for.
std::vector<NameKind> SceneTextures() {
  std::set<NameKind> seen;
  std::vector<NameKind> all;
  HRSRC r = FindResourceA(nullptr, SCENE_RESOURCE_NAME, SCENE_RESOURCE_TYPE);
  EXPECT_NE(nullptr, r);
  if (!r) return all;
  SceneData data;
  char error[200];
  EXPECT_EQ(1, SceneData_Load(LockResource(LoadResource(nullptr, r)), SizeofResource(nullptr, r), &data, error,
                              sizeof(error)))
      << error;
  const MaterialDesc* m = SceneData_Materials(&data);
  for (int i = 0; i < data.header->materialCount; i++)
    for (int slot : kLoadedSlots) {
      const char* name = SceneData_String(&data, m[i].textures[slot]);
      NameKind nk(name ? name : "", slot == kBumpSlot ? TEXTURE_NORMALMAP : TEXTURE_COLOUR);
      if (name && *name && seen.insert(nk).second) all.push_back(nk);
    }
  for (const char* name : kEffectTextures)
    if (seen.insert(NameKind(name, 0)).second) all.push_back(NameKind(name, 0));
  SceneData_Release(&data);
  return all;
}

bool HasDdsResource(const std::string& name) {
  std::string dds = name.substr(0, name.size() - 3) + "dds";
  return FindResourceA(nullptr, dds.c_str(), "DDS") != nullptr;
}

DDSURFACEDESC2 Desc(IDirectDrawSurface7* s) {
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  s->GetSurfaceDesc(&d);
  return d;
}

int FullChain(int w, int h) {
  int n = 1;
  for (int m = std::max(w, h); m > 1; m >>= 1) n++;
  return n;
}

class TexturesTest : public DeviceTest {
 protected:
  RunOptions options = {};
  ScratchDir scratch;

  void SetUp() override {
    DeviceTest::SetUp();
    options.HalDevice = 1;
    options.MaxTextureSize = 1024;
    options.BumpMapping = 1;
  }
  void TearDown() override {
    Textures_ReleaseAll();
    unsetenv("SANDVALE_NO_DXT");
    DeviceTest::TearDown();
  }
  void Init() {
    testing::internal::CaptureStderr();
    ASSERT_EQ(1, Textures_Init(device, &options));
    testing::internal::GetCapturedStderr();
  }
  int Load(const std::string& name, int kind = TEXTURE_COLOUR, std::string* said = nullptr) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int index = Textures_Load(device, dd, name.c_str(), kind);
    std::string out = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    if (said) *said = out;
    return index;
  }
};

TEST(TexturesFit, SquareOnlyAndPowerOfTwoRules) {
  struct Case {
    DWORD caps;
    int w, h, wantW, wantH;
  } cases[] = {
      {D3DPTEXTURECAPS_POW2, 200, 100, 256, 128},
      {D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY, 200, 100, 256, 256},
      {D3DPTEXTURECAPS_SQUAREONLY, 200, 100, 200, 200},
      {D3DPTEXTURECAPS_POW2, 256, 64, 256, 64},
      {D3DPTEXTURECAPS_POW2, 257, 1, 512, 1},
      {0, 200, 100, 200, 100},
  };
  for (const Case& c : cases) {
    int w = c.w, h = c.h;
    Textures_FitSize(c.caps, &w, &h);
    EXPECT_EQ(c.wantW, w) << c.caps << " " << c.w << "x" << c.h;
    EXPECT_EQ(c.wantH, h) << c.caps << " " << c.w << "x" << c.h;
  }
}

TEST_F(TexturesTest, CompressionFollowsTheDeviceAndTheOption) {
  Init();
  EXPECT_EQ(1, options.CompressionInUse);
  Textures_ReleaseAll();
  setenv("SANDVALE_NO_DXT", "1", 1);
  Init();
  EXPECT_EQ(0, options.CompressionInUse);
  Textures_ReleaseAll();
  unsetenv("SANDVALE_NO_DXT");
  options.CompressionDisabled = 1;
  Init();
  EXPECT_EQ(0, options.CompressionInUse);
  // The table itself is not marked: the best 16-bit format stays plain RGB.
  DDPIXELFORMAT* opaque = D3DTTextureBestOpaqueFormat(1);
  ASSERT_NE(nullptr, opaque);
  EXPECT_EQ(0u, opaque->dwFourCC);
}

TEST_F(TexturesTest, SharingByNameAndKindWithReferences) {
  Init();
  int a = Load("Tfloor.bmp");
  int b = Load("Tfloor.bmp");
  ASSERT_GE(a, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(2, Textures_Entry(a)->references);
  ASSERT_NE(nullptr, Textures_GetSurface(a));
  EXPECT_NE(a, Load("tfloor.bmp"));  // names compare with their case
  int missing = Load("NoSuchTexture.bmp");
  EXPECT_GE(missing, 0);
  EXPECT_EQ(nullptr, Textures_GetSurface(missing));
  EXPECT_EQ(missing + 1, Load("x"));  // too short to have an extension: an entry without surface
  options.BumpMapping = 0;
  EXPECT_EQ(-1, Load("stone_B.bmp", TEXTURE_NORMALMAP));
  int count = Textures_Count();
  Textures_Free(a);
  EXPECT_EQ(1, Textures_Entry(a)->references);
  EXPECT_NE(nullptr, Textures_GetSurface(a));
  Textures_Free(a);
  EXPECT_EQ(nullptr, Textures_GetSurface(a));
  EXPECT_EQ(nullptr, Textures_Entry(a)->name);
  Textures_Free(a);  // already free: nothing happens
  Textures_Free(-1);
  Textures_Free(TEXTURES_MAX + 5);
  EXPECT_EQ(count, Textures_Count());  // entries are not reused
  EXPECT_NE(a, Load("Tfloor.bmp"));
  Textures_ReleaseAll();
  EXPECT_EQ(-1, Textures_Count());
  EXPECT_EQ(nullptr, Textures_GetSurface(0));
}

// A DDS written by ImageMagick in "dxt/" wins over the resource.
TEST_F(TexturesTest, DxtFolderOverridesTheResource) {
  ASSERT_TRUE(Shell("mkdir dxt && convert -size 32x32 radial-gradient:white-darkgreen -swirl 90 "
                    "-define dds:compression=dxt1 dxt/Tfloor.dds"));
  Init();
  IDirectDrawSurface7* s = Textures_GetSurface(Load("Tfloor.bmp"));
  ASSERT_NE(nullptr, s);
  DDSURFACEDESC2 d = Desc(s);
  EXPECT_EQ(32u, d.dwWidth);
  EXPECT_EQ(FOURCC_DXT1, d.ddpfPixelFormat.dwFourCC);
  EXPECT_EQ((size_t)FullChain(32, 32), Levels(s).size());
  std::vector<DWORD> want = MagickArgb("dxt/Tfloor.dds", 32, 32);
  EXPECT_LE(MaxChannelError(want, ReadArgb(s)), 3);
}

// Override files that cannot be used, each made by a shell command: each
// is reported once a run on standard error, with its name and the reason,
// and the built-in image is loaded in its place. A FIFO is not waited on
// (an alarm ends the test if one is).
TEST_F(TexturesTest, UnusableOverridesAreReportedOnceAndTheBuiltInImageIsUsed) {
  struct Case {
    const char* name;
    const char* make;
    const char* file;
    const char* reason;
  };
  const Case kCases[] = {
      {"Tfloor.bmp", "mkdir dxt && : > dxt/Tfloor.dds", "dxt\\Tfloor.dds", "empty"},
      {"Tfloor.bmp", "mkdir dxt && printf 'P6 4 4 255' > dxt/Tfloor.dds", "dxt\\Tfloor.dds", "not a DDS image"},
      {"Tfloor.bmp", "mkdir dxt && convert -size 64x64 xc:red -define dds:compression=dxt1 dxt/Tfloor.dds && "
                     "truncate -s 100 dxt/Tfloor.dds", "dxt\\Tfloor.dds", "its header is cut short"},
      {"Tfloor.bmp", "mkdir dxt && convert -size 64x64 xc:red -define dds:compression=dxt1 dxt/Tfloor.dds && "
                     "truncate -s 1000 dxt/Tfloor.dds", "dxt\\Tfloor.dds", "its image data is cut short"},
      {"Tfloor.bmp", "mkdir dxt && mkfifo dxt/Tfloor.dds", "dxt\\Tfloor.dds", "not a regular file"},
      {"bolt1.bmp", "mkdir bmp && : > bmp/bolt1.bmp", "bmp\\bolt1.bmp", "too short for a bitmap"},
      {"bolt1.bmp", "mkdir bmp && convert -size 64x64 xc:red -type TrueColor bmp/bolt1.bmp && "
                    "truncate -s 2000 bmp/bolt1.bmp", "bmp\\bolt1.bmp", "truncated pixel data"},
      {"bolt1.bmp", "mkdir bmp && mkfifo bmp/bolt1.bmp", "bmp\\bolt1.bmp", "not a regular file"},
      {"grille.bmp", "mkdir bmp && convert -size 64x64 xc:red -type TrueColor bmp/grille.bmp && "
                     ": > bmp/grille_A.bmp", "bmp\\grille_A.bmp", "too short for a bitmap"},
  };
  alarm(120 * SANDVALE_TIME_SCALE);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.make);
    ASSERT_TRUE(Shell("rm -rf dxt bmp"));
    Init();
    std::vector<DWORD> builtIn = ReadArgb(Textures_GetSurface(Load(c.name)));
    ASSERT_FALSE(builtIn.empty());
    Textures_ReleaseAll();
    ASSERT_TRUE(Shell(std::string("(") + c.make + ")"));  // its own redirections stand
    for (int view = 0; view < 2; view++) {  // a second view says nothing more
      Init();
      std::string said;
      IDirectDrawSurface7* s = Textures_GetSurface(Load(c.name, TEXTURE_COLOUR, &said));
      ASSERT_NE(nullptr, s) << said;
      EXPECT_EQ(builtIn, ReadArgb(s));
      const std::string line = std::string("Textures : ") + c.file + " not used (" + c.reason + ")";
      EXPECT_EQ(view == 0 ? 1u : 0u, Count(said, "Textures : ")) << said;
      EXPECT_EQ(view == 0 ? 1u : 0u, Count(said, line)) << said;
      Textures_ReleaseAll();
    }
  }
  alarm(0);
}

bool HasAlphaResource(const std::string& name) {
  std::string alpha = name.substr(0, name.size() - 4) + "_A.bmp";
  return FindResourceA(nullptr, alpha.c_str(), RT_BITMAP) != nullptr;
}

bool SameFormat(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b) {
  if ((a.dwFlags & DDPF_FOURCC) || (b.dwFlags & DDPF_FOURCC))
    return (a.dwFlags & DDPF_FOURCC) && (b.dwFlags & DDPF_FOURCC) && a.dwFourCC == b.dwFourCC;
  return a.dwRGBBitCount == b.dwRGBBitCount && a.dwRBitMask == b.dwRBitMask && a.dwGBitMask == b.dwGBitMask &&
         a.dwBBitMask == b.dwBBitMask && (a.dwFlags & DDPF_ALPHAPIXELS) == (b.dwFlags & DDPF_ALPHAPIXELS) &&
         (!(a.dwFlags & DDPF_ALPHAPIXELS) || a.dwRGBAlphaBitMask == b.dwRGBAlphaBitMask);
}

// Every texture the scene and the effects name reaches the device with
// its whole chain (a normal map with its one level), managed, in the
// format its kind gets: DDS images and opaque
// bitmaps as DXT1 (or, on a device without DXT1, the best 16-bit opaque
// format), bitmaps with an alpha image in the best 16-bit translucent
// format, height maps as normal maps in the best opaque format. Both
// paths give the DDS images the same pictures.
TEST_F(TexturesTest, EveryTextureOfTheSceneAndEffectsDirectAndIndirect) {
  std::vector<NameKind> all = SceneTextures();
  ASSERT_GT(all.size(), 60u);
  std::vector<std::vector<DWORD>> direct(all.size());
  for (int noDxt : {0, 1}) {
    SCOPED_TRACE(noDxt ? "indirect" : "direct");
    if (noDxt) setenv("SANDVALE_NO_DXT", "1", 1);
    Init();
    ASSERT_EQ(!noDxt, options.CompressionInUse);
    const DDPIXELFORMAT opaque16 = *D3DTTextureBestOpaqueFormat(1);
    const DDPIXELFORMAT alpha16 = *D3DTTextureBestTranslucentFormat(1);
    const DDPIXELFORMAT opaque = *D3DTTextureBestOpaqueFormat(0);
    DDPIXELFORMAT dxt1 = {};
    dxt1.dwSize = sizeof(dxt1);
    dxt1.dwFlags = DDPF_FOURCC;
    dxt1.dwFourCC = FOURCC_DXT1;
    for (size_t i = 0; i < all.size(); i++) {
      const NameKind& nk = all[i];
      SCOPED_TRACE(nk.first + (nk.second ? " as normal map" : ""));
      std::string said;
      int index = Load(nk.first, nk.second, &said);
      IDirectDrawSurface7* s = Textures_GetSurface(index);
      ASSERT_NE(nullptr, s) << said;
      bool dds = nk.second == TEXTURE_COLOUR && HasDdsResource(nk.first);
      EXPECT_EQ(dds ? 1 : 0, Textures_Entry(index)->fromDDS);
      DDSURFACEDESC2 d = Desc(s);
      const DDPIXELFORMAT* want = &opaque;
      if (nk.second == TEXTURE_COLOUR) want = HasAlphaResource(nk.first) && !dds ? &alpha16 : noDxt ? &opaque16 : &dxt1;
      EXPECT_TRUE(SameFormat(*want, d.ddpfPixelFormat)) << std::hex << d.ddpfPixelFormat.dwFlags << " "
                                                        << d.ddpfPixelFormat.dwRBitMask;
      EXPECT_TRUE(d.ddsCaps.dwCaps2 & DDSCAPS2_D3DTEXTUREMANAGE);
      std::vector<IDirectDrawSurface7*> levels = Levels(s);
      const size_t chain = nk.second == TEXTURE_NORMALMAP ? 1 : (size_t)FullChain((int)d.dwWidth, (int)d.dwHeight);
      EXPECT_EQ(chain, levels.size()) << "normal maps have one level, the others their whole chain";
      if (!dds) continue;
      // The same picture, narrowed to 5-6-5.
      std::vector<DWORD> picture = ReadArgb(levels[levels.size() > 2 ? 2 : 0]);
      if (!noDxt)
        direct[i] = picture;
      else
        EXPECT_LE(MaxChannelError(direct[i], picture, false), 8);
      if (noDxt) {
        EXPECT_NE(std::string::npos, said.find("Textures_IndirectlyLoadDDS: Converting texture to 256x256 RGB format...\n"));
      }
    }
    Textures_ReleaseAll();
  }
}

// ImageMagick's files in "bmp/" win over the resources: a 24-bit image
// with its alpha image, an 8-bit palette image (run-length encoded, as
// ImageMagick writes them), a width that is not a power of two without
// its alpha image (loaded at the next power of two), and a height map.
TEST_F(TexturesTest, BmpFolderOverridesTheResources) {
  ASSERT_TRUE(Shell("mkdir bmp && "
                    "convert -size 64x64 gradient:red-blue -rotate 90 -type TrueColor bmp/grille.bmp && "
                    "convert -size 64x64 gradient:white-black -type TrueColor bmp/grille_A.bmp && "
                    "convert -size 32x32 xc:'#204080' -size 32x32 xc:'#e0c020' +append \\( -size 64x32 xc:'#40a040' \\) "
                    "-append -type Palette -compress RLE BMP3:bmp/credits.bmp && "
                    "convert -size 48x40 gradient:yellow-navy -type TrueColor bmp/bolt1.bmp && "
                    "convert -size 32x32 radial-gradient:white-black -type TrueColor bmp/stone_B.bmp"));
  std::vector<BYTE> credits = ReadFile("bmp/credits.bmp");
  ASSERT_GT(credits.size(), 34u);
  EXPECT_EQ(1, credits[30]);  // BI_RLE8
  Init();
  struct Case {
    const char* name;
    int kind;
    DWORD size;
    DWORD alphaMask;  // of the expected format; 0: opaque
    bool fourCC;
    int tolerance;  // against ImageMagick's decode
  } cases[] = {
      {"grille.bmp", TEXTURE_COLOUR, 64, 0xF000, false, 17},
      {"credits.bmp", TEXTURE_COLOUR, 64, 0, true, 8},
      {"bolt1.bmp", TEXTURE_COLOUR, 64, 0, true, -1},  // the reader makes powers of two
      {"stone_B.bmp", TEXTURE_NORMALMAP, 32, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string said;
    IDirectDrawSurface7* s = Textures_GetSurface(Load(c.name, c.kind, &said));
    ASSERT_NE(nullptr, s) << said;
    DDSURFACEDESC2 d = Desc(s);
    EXPECT_EQ(c.size, d.dwWidth);
    EXPECT_EQ(c.size, d.dwHeight);
    EXPECT_EQ(c.alphaMask, d.ddpfPixelFormat.dwRGBAlphaBitMask);
    EXPECT_EQ(c.fourCC, (d.ddpfPixelFormat.dwFlags & DDPF_FOURCC) != 0);
    EXPECT_EQ(c.kind == TEXTURE_NORMALMAP ? 1u : (size_t)FullChain((int)c.size, (int)c.size), Levels(s).size());
    if (c.tolerance < 0) continue;
    std::vector<DWORD> want = MagickArgb(std::string("bmp/") + c.name, (int)c.size, (int)c.size);
    ASSERT_FALSE(want.empty());
    if (c.alphaMask) {
      std::vector<DWORD> alpha = MagickArgb("bmp/grille_A.bmp", 64, 64);
      for (size_t i = 0; i < want.size(); i++) want[i] = (want[i] & 0xFFFFFF) | (alpha[i] << 8 & 0xFF000000u);
    }
    EXPECT_LE(MaxChannelError(want, ReadArgb(s), c.alphaMask != 0), c.tolerance);
  }
}

// The indirect path converts at the device's size limit, and fills the
// whole chain even from a file without mipmaps.
TEST_F(TexturesTest, IndirectPathHonoursTheSizeLimitAndFillsTheChain) {
  setenv("SANDVALE_NO_DXT", "1", 1);
  options.MaxTextureSize = 64;
  ASSERT_TRUE(Shell("mkdir dxt && convert -size 128x128 xc:orange -define dds:compression=dxt1 dxt/big.dds && "
                    "convert -size 32x32 xc:orange -define dds:compression=dxt1 -define dds:mipmaps=0 dxt/flat.dds"));
  Init();
  struct Case {
    const char* name;
    DWORD width;
    size_t levels;
  } cases[] = {{"big.bmp", 64, 7}, {"flat.bmp", 32, 6}};
  for (const Case& c : cases) {
    IDirectDrawSurface7* s = Textures_GetSurface(Load(c.name));
    ASSERT_NE(nullptr, s) << c.name;
    EXPECT_EQ(c.width, Desc(s).dwWidth) << c.name;
    std::vector<IDirectDrawSurface7*> levels = Levels(s);
    ASSERT_EQ(c.levels, levels.size()) << c.name;
    for (IDirectDrawSurface7* level : levels) {
      std::vector<DWORD> got = ReadArgb(level);
      EXPECT_LE(MaxChannelError(std::vector<DWORD>(got.size(), 0xFFFFA500u), got, false), 8) << c.name;
    }
  }
}

// A mode change loses video memory; the textures are managed and read
// back the same afterwards.
TEST_F(TexturesTest, TexturesReadBackTheSameAfterALostSurface) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "SvTexturesLost";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "SvTexturesLost", "tex", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN));
  ASSERT_EQ(DD_OK, dd->SetDisplayMode(640, 480, 16, 0, 0));
  for (int noDxt : {0, 1}) {
    SCOPED_TRACE(noDxt ? "indirect" : "direct");
    if (noDxt) setenv("SANDVALE_NO_DXT", "1", 1);
    Init();
    std::vector<std::pair<IDirectDrawSurface7*, std::vector<DWORD>>> before;
    for (const NameKind& nk : SceneTextures()) {
      IDirectDrawSurface7* s = Textures_GetSurface(Load(nk.first, nk.second));
      if (s) before.push_back({s, ReadArgb(Levels(s).back())});
    }
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(DD_OK, dd->SetDisplayMode(800, 600, 32, 0, 0));
    EXPECT_EQ(DDERR_SURFACELOST, target->IsLost());
    for (auto& b : before) {
      EXPECT_EQ(DD_OK, b.first->IsLost());
      EXPECT_EQ(b.second, ReadArgb(Levels(b.first).back()));
    }
    target->Restore();
    Textures_ReleaseAll();
    dd->SetDisplayMode(640, 480, 16, 0, 0);
  }
  dd->SetCooperativeLevel(w, DDSCL_NORMAL);
  DestroyWindow(w);
}

}  // namespace

// Dedav3U text overlay: windows of wrapped, scrolling text, drawn with the
// device as pre-transformed quads cut from the embedded font texture.
#include "tools/dedav3u.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32.h"

// ================================================================ constants

static const float kRefWidth = 640.0f, kRefHeight = 480.0f;
static const unsigned kNoActiveWindow = 255;  // activeWindow after initialisation
static const int kMaxQuads = 5000;            // one text run: 20000 vertices, 30000 indices
static const int kMaxRunChars = 5000;         // characters walked per text run
static const int kPrintBytes = 5000;
// A window whose text buffer would be larger than this is refused like a
// failed allocation; it also keeps every cursor value far from overflow.
static const size_t kMaxTextBytes = size_t(1) << 24;

// Where a quad's texture rectangle starts below the glyph table's V, and
// how many texture rows a glyph spans, for the large and the small font; a
// large glyph cut by the bottom clip shows its share of 28 rows.
static const float kLargeDelta = 0.004347826f, kLargeRows = 29.0f / 255.0f, kLargeCutRows = 28.0f / 255.0f;
static const float kSmallDelta = 0.0001f, kSmallRows = 12.0f / 255.0f;

static const DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;  // 0x1C4
static const float kZ = 0.0f;  // the overlay lies on the near plane

static const char* const kResourceType = "FONT";
static const char* const kGlyphTablesName = "DEDAV3U_GLYPHS";

// The device textures: the font and the four frames.
enum TextureSlot { TEX_FONT, TEX_BEVEL, TEX_PLAIN, TEX_BEVEL_OPAQUE, TEX_PLAIN_OPAQUE, TEX_COUNT };
struct TextureSource {
  const char* name;
  DWORD size;
  int coverage;  // 1: 8-bit coverage image, 0: 16x16 frame blob
};
static const TextureSource kTextureSources[] = {
    {"DEDAV3U_FONT", 256, 1},   {"DEDAV3U_FRAME1", 16, 0}, {"DEDAV3U_FRAME2", 16, 0},
    {"DEDAV3U_FRAME3", 16, 0}, {"DEDAV3U_FRAME4", 16, 0},
};
static_assert(sizeof(kTextureSources) / sizeof(kTextureSources[0]) == TEX_COUNT, "one source per texture");
static const size_t kBlobHeader = 16;

// The six glyph tables, 256 floats each, indexed by character code.
enum GlyphTable { GT_LARGE_U, GT_LARGE_V, GT_LARGE_W, GT_SMALL_U, GT_SMALL_V, GT_SMALL_W, GT_COUNT };

// Render states the overlay sets for its draws and gives back afterwards.
// The first eight are the classic set; the rest keep the scene's culling,
// stencil, alpha test and depth writes from hiding or marking the text.
struct RenderStateValue {
  D3DRENDERSTATETYPE state;
  DWORD value;
};
static const RenderStateValue kRenderStates[] = {
    {D3DRENDERSTATE_FOGENABLE, FALSE},
    {D3DRENDERSTATE_ZENABLE, TRUE},
    {D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS},
    {D3DRENDERSTATE_SPECULARENABLE, FALSE},
    {D3DRENDERSTATE_ALPHABLENDENABLE, TRUE},
    {D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA},
    {D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRENDERSTATE_CULLMODE, D3DCULL_NONE},
    {D3DRENDERSTATE_STENCILENABLE, FALSE},
    {D3DRENDERSTATE_ALPHATESTENABLE, FALSE},
    {D3DRENDERSTATE_ZWRITEENABLE, FALSE},
};
static const int kRenderStateCount = sizeof(kRenderStates) / sizeof(kRenderStates[0]);

// Texture-stage states likewise; clamped addressing keeps the frames'
// edge texels from bleeding into each other.
struct StageStateValue {
  DWORD stage;
  D3DTEXTURESTAGESTATETYPE state;
  DWORD value;
};
static const StageStateValue kStageStates[] = {
    {0, D3DTSS_TEXCOORDINDEX, 0},
    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
    {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    {0, D3DTSS_COLOROP, D3DTOP_MODULATE},
    {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE},
    {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
    {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
    {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
    {0, D3DTSS_MINFILTER, D3DTFN_LINEAR},
    {0, D3DTSS_MAGFILTER, D3DTFG_LINEAR},
    {0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP},
    {0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP},
};
static const int kStageStateCount = sizeof(kStageStates) / sizeof(kStageStates[0]);

// Frame rectangle: a 9-patch of 16 vertices given by their texel (tx, ty)
// in the 16x16 frame texture; the position is the same offset, moved by
// the stretch (w - 16, h - 16) for the far column and row (texel >= 10).
static const BYTE kFrameTexels[16][2] = {
    {0, 0},   {0, 6},   {6, 0},    {6, 6},    {10, 0},  {10, 6}, {16, 0},  {16, 6},
    {10, 10}, {16, 10}, {10, 16},  {16, 16},  {6, 16},  {6, 10}, {0, 16},  {0, 10},
};
static const WORD kFrameIndices[54] = {0,  2,  1,  2,  3,  1,  2,  4,  3,  4,  5,  3,  4,  6,  5,  6,  7,  5,
                                 5,  7,  8,  7,  9,  8,  8,  9,  10, 9,  11, 10, 8,  10, 12, 8,  12, 13,
                                 13, 12, 14, 13, 14, 15, 13, 15, 3,  1,  3,  15, 3,  5,  13, 5,  8,  13};

// ================================================================ state

// Zero is the state at start: no device, textures not held, no window.
static struct {
  IDirect3DDevice7* device;
  IDirectDraw7* dd;
  float scaleX, scaleY;
  int initialised;
  int texturesHeld;  // the textures exist (the opposite of "released")
  int isHardware;
  int zAlways;
  unsigned activeWindow;
  unsigned lastWindow;  // id given by the last creation; the next is one more
  int glyphsLoaded;
  float glyphs[GT_COUNT][256];
  IDirectDrawSurface7* textures[TEX_COUNT];
  IDirectDrawSurface7* sysCopies[TEX_COUNT];
  D3DTLVERTEX vertices[4 * kMaxQuads];
  WORD indices[6 * kMaxQuads];
  int quadCount;  // quads gathered for the next text draw
  D3DTLVERTEX frame[16];
  Dedav3UWindow windows[DEDAV3U_MAX_WINDOWS];
  char* scratch;  // formatted output of D3DTDedav3UWindowOutput, sized for the largest window
  size_t scratchSize;
  char printText[kPrintBytes];
  IDirectDrawSurface7* savedTexture;
  DWORD savedRender[kRenderStateCount];
  DWORD savedStage[kStageStateCount];
} Dedav3U;

// ================================================================ helpers: windows

static Dedav3UWindow* UsedWindow(unsigned id) {
  if (id == 0 || id >= DEDAV3U_MAX_WINDOWS) return nullptr;
  Dedav3UWindow* w = &Dedav3U.windows[id];
  return (w->flags & WIN_IN_USE) ? w : nullptr;
}

static void FreeWindow(Dedav3UWindow* w) {
  free(w->text);
  free(w->titleText1);
  free(w->titleText2);
  memset(w, 0, sizeof(*w));
}

static int GrowScratch(size_t bytes) {
  if (bytes <= Dedav3U.scratchSize) return 1;
  char* p = (char*)realloc(Dedav3U.scratch, bytes);
  if (!p) return 0;
  Dedav3U.scratch = p;
  Dedav3U.scratchSize = bytes;
  return 1;
}

// Length of the word that starts at text: up to a space, newline or end.
static unsigned WordLength(const char* text, unsigned n) {
  unsigned k = 0;
  while (k < n && text[k] != ' ' && text[k] != '\n') k++;
  return k;
}

// Discards the first line; the last line becomes empty.
static void ScrollUp(Dedav3UWindow* w) {
  size_t r = w->rowLength, l = w->lineCount;
  memmove(w->text, w->text + r, (l - 1) * r);
  memset(w->text + (l - 1) * r, 0, r);
}

// ================================================================ helpers: font

static const BYTE* FontResource(const char* name, DWORD* size) {
  HRSRC r = FindResourceA(nullptr, name, kResourceType);
  HGLOBAL g = r ? LoadResource(nullptr, r) : nullptr;
  *size = r ? SizeofResource(nullptr, r) : 0;
  return g ? (const BYTE*)LockResource(g) : nullptr;
}

static int LoadGlyphTables() {
  if (Dedav3U.glyphsLoaded) return 1;
  DWORD size = 0;
  const BYTE* data = FontResource(kGlyphTablesName, &size);
  if (!data || size != sizeof(Dedav3U.glyphs)) {
    OutputDebugStringA("D3DTDedav3U : Glyph tables missing\n");
    return 0;
  }
  memcpy(Dedav3U.glyphs, data, size);  // little-endian floats, as on every target
  Dedav3U.glyphsLoaded = 1;
  return 1;
}

// Sizes <= 0 select the small font; the large one is scaled by the size.
static bool LargeFont(float size) { return size > 0.0f; }

static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Width of at most maxLen characters of text, in reference units.
static float TextWidth(float size, const char* text, unsigned maxLen) {
  bool large = LargeFont(size);
  const float* W = Dedav3U.glyphs[large ? GT_LARGE_W : GT_SMALL_W];
  float scale = large ? size * 255.0f : 255.0f, space = large ? size * 10.0f : 5.0f, width = 0.0f;
  for (unsigned i = 0; i < maxLen && text[i]; i++) {
    unsigned char c = (unsigned char)text[i];
    width += c == ' ' ? space : scale * W[IsDigit(c) ? '0' : c];
  }
  return width;
}

// ================================================================ helpers: textures

// Creates the system-memory copy and the device texture of one slot and
// loads the texels: a frame blob's stored texels with the transparency
// nibble turned into alpha, or the coverage image as white with alpha.
static IDirectDrawSurface7* CreateSurface4444(DWORD size, DWORD caps, DWORD caps2) {
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = d.dwHeight = size;
  d.ddsCaps.dwCaps = caps;
  d.ddsCaps.dwCaps2 = caps2;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
  d.ddpfPixelFormat.dwRGBBitCount = 16;
  d.ddpfPixelFormat.dwRGBAlphaBitMask = 0xF000;
  d.ddpfPixelFormat.dwRBitMask = 0x0F00;
  d.ddpfPixelFormat.dwGBitMask = 0x00F0;
  d.ddpfPixelFormat.dwBBitMask = 0x000F;
  IDirectDrawSurface7* s = nullptr;
  if (FAILED(Dedav3U.dd->CreateSurface(&d, &s, nullptr))) return nullptr;
  return s;
}

static int FillSysCopy(IDirectDrawSurface7* s, const BYTE* data, DWORD size, int coverage) {
  DDSURFACEDESC2 d = {};
  d.dwSize = sizeof(d);
  if (FAILED(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) return 0;
  for (DWORD r = 0; r < size; r++) {
    WORD* row = (WORD*)((BYTE*)d.lpSurface + r * d.lPitch);
    for (DWORD c = 0; c < size; c++) {
      if (coverage) {
        row[c] = (WORD)(((data[r * size + c] >> 4) << 12) | 0x0FFF);
      } else {
        const BYTE* t = data + kBlobHeader + 2 * (r * size + c);
        row[c] = (WORD)((t[0] | (t[1] << 8)) ^ 0xF000);
      }
    }
  }
  s->Unlock(nullptr);
  return 1;
}

static int UpLoad4444(int index, const BYTE* data, DWORD size, int coverage) {
  IDirectDrawSurface7*& copy = Dedav3U.sysCopies[index];
  if (!copy) {
    copy = CreateSurface4444(size, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 0);
    if (!copy) {
      OutputDebugStringA("UpLoad4444 : Unable to create surface\n");
      return 0;
    }
    if (!FillSysCopy(copy, data, size, coverage)) {
      OutputDebugStringA("UpLoad4444 : Lock failed\n");
      copy->Release(), copy = nullptr;
      return 0;
    }
  }
  DWORD caps = DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD | (Dedav3U.isHardware ? 0 : DDSCAPS_SYSTEMMEMORY);
  IDirectDrawSurface7*& texture = Dedav3U.textures[index];
  texture = CreateSurface4444(size, caps, Dedav3U.isHardware ? DDSCAPS2_TEXTUREMANAGE : 0);
  if (!texture) {
    OutputDebugStringA("UpLoad4444 : CreateSurface failed\n");
    copy->Release(), copy = nullptr;
    return 0;
  }
  if (FAILED(Dedav3U.device->Load(texture, nullptr, copy, nullptr, 0))) {
    OutputDebugStringA("UpLoad4444 : Load failed\n");
    texture->Release(), texture = nullptr;
    copy->Release(), copy = nullptr;
    return 0;
  }
  OutputDebugStringA("D3DDedav3u texture loaded.  \n");
  return 1;
}

static int UploadAll() {
  for (int i = 0; i < TEX_COUNT; i++) {
    const TextureSource& src = kTextureSources[i];
    DWORD bytes = 0, need = src.coverage ? src.size * src.size : DWORD(kBlobHeader + 2 * src.size * src.size);
    const BYTE* data = FontResource(src.name, &bytes);
    if (!data || bytes < need) {
      OutputDebugStringA("D3DTDedav3USetTextures : Font resource missing\n");
      return 0;
    }
    if (!UpLoad4444(i, data, src.size, src.coverage)) return 0;
  }
  return 1;
}

// ================================================================ helpers: drawing

// Save-and-set (save = 1) or restore (save = 0) of the overlay's states.
// The saved texture keeps a reference until it is bound again, so that it
// cannot vanish while the overlay has replaced it.
static void SetDedav3URenderStates(int save) {
  IDirect3DDevice7* dev = Dedav3U.device;
  if (save) {
    dev->GetTexture(0, &Dedav3U.savedTexture);
    for (int i = 0; i < kRenderStateCount; i++) dev->GetRenderState(kRenderStates[i].state, &Dedav3U.savedRender[i]);
    for (int i = 0; i < kStageStateCount; i++)
      dev->GetTextureStageState(kStageStates[i].stage, kStageStates[i].state, &Dedav3U.savedStage[i]);
    for (int i = 0; i < kRenderStateCount; i++) dev->SetRenderState(kRenderStates[i].state, kRenderStates[i].value);
    for (int i = 0; i < kStageStateCount; i++)
      dev->SetTextureStageState(kStageStates[i].stage, kStageStates[i].state, kStageStates[i].value);
    return;
  }
  for (int i = 0; i < kRenderStateCount; i++) dev->SetRenderState(kRenderStates[i].state, Dedav3U.savedRender[i]);
  dev->SetTexture(0, Dedav3U.savedTexture);
  if (Dedav3U.savedTexture) Dedav3U.savedTexture->Release();
  Dedav3U.savedTexture = nullptr;
  for (int i = 0; i < kStageStateCount; i++)
    dev->SetTextureStageState(kStageStates[i].stage, kStageStates[i].state, Dedav3U.savedStage[i]);
}

// Draws the gathered glyph quads with one call.
static void FlushText() {
  if (!Dedav3U.quadCount) return;
  Dedav3U.device->SetTexture(0, Dedav3U.textures[TEX_FONT]);
  Dedav3U.device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kFvf, Dedav3U.vertices, DWORD(4 * Dedav3U.quadCount),
                                       Dedav3U.indices, DWORD(6 * Dedav3U.quadCount), 0);
  Dedav3U.quadCount = 0;
}

static void SetVertex(D3DTLVERTEX* v, float x, float y, float u, float tv, D3DCOLOR colour) {
  v->sx = x, v->sy = y, v->sz = kZ, v->rhw = 1.0f - kZ;
  v->color = colour, v->specular = 0;
  v->tu = u, v->tv = tv;
}

static void EmitQuad(float x, float y, float w, float h, float u0, float u1, float v0, float v1, D3DCOLOR colour) {
  if (Dedav3U.quadCount == kMaxQuads) FlushText();
  D3DTLVERTEX* v = Dedav3U.vertices + 4 * Dedav3U.quadCount++;
  SetVertex(v + 0, x, y, u0, v0, colour);
  SetVertex(v + 1, x + w, y, u1, v0, colour);
  SetVertex(v + 2, x, y + h, u0, v1, colour);
  SetVertex(v + 3, x + w, y + h, u1, v1, colour);
}

// Window clip edges in pixels: glyphs are cut at the right edge (less a
// margin) and at the bottom of the body and title.
static void ClipEdges(const Dedav3UWindow* w, float* right, float* bottom) {
  *right = (w->posX + w->width - 6.0f) * Dedav3U.scaleX;
  *bottom = (w->posY + w->height + 9.0f) * Dedav3U.scaleY;
  if (w->flags & WIN_TITLE) *bottom += (LargeFont(w->titleFontSize) ? w->titleFontSize * 25.0f : 8.0f) * Dedav3U.scaleY;
}

// One text run at (x, y) reference units, at most maxLen characters; its
// quads join the pending draw. A window (or null for screen text) clips.
static void DrawTextQuads(const Dedav3UWindow* w, float x, float y, float size, D3DCOLOR colour, const char* text,
                          unsigned maxLen) {
  bool large = LargeFont(size);
  float lh = Dedav3U.scaleY * (large ? size * 27.0f : 12.0f);
  float cs = Dedav3U.scaleX * (large ? size * 255.0f : 255.0f);
  float space = Dedav3U.scaleX * (large ? size * 10.0f : 5.0f);
  const float* U = Dedav3U.glyphs[large ? GT_LARGE_U : GT_SMALL_U];
  const float* V = Dedav3U.glyphs[large ? GT_LARGE_V : GT_SMALL_V];
  const float* W = Dedav3U.glyphs[large ? GT_LARGE_W : GT_SMALL_W];
  float delta = large ? kLargeDelta : kSmallDelta, rows = large ? kLargeRows : kSmallRows;
  float cutRows = large ? kLargeCutRows : kSmallRows;
  float right = 3.0e38f, bottom = 3.0e38f;
  if (w) ClipEdges(w, &right, &bottom);
  float px = x * Dedav3U.scaleX, py = y * Dedav3U.scaleY, startX = px, advance = 0.0f;
  if (maxLen > (unsigned)kMaxRunChars) maxLen = kMaxRunChars;
  for (unsigned i = 0; i < maxLen && text[i]; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c == ' ') {
      px += space;
      continue;
    }
    if (c == '\n') {
      py += lh;
      px = startX - advance;
      continue;
    }
    float gw = cs * W[c];
    px += advance;
    advance = IsDigit(c) ? cs * W['0'] : gw;
    if (gw <= 0.0f || px >= right || py >= bottom) continue;  // no glyph, or wholly clipped
    float u0 = U[c], u1 = U[c] + W[c], v0 = V[c] - delta, gh = lh, th = rows, drawW = gw;
    if (px + gw > right) drawW = right - px, u1 = u0 + W[c] * drawW / gw;
    if (py + lh > bottom) gh = bottom - py, th = cutRows * gh / lh;
    EmitQuad(px, py, drawW, gh, u0, u1, v0, v0 - th, colour);
  }
}

// A frame rectangle (reference units) in the window's frame texture;
// nothing for a colour with alpha 0. Sizes below the two borders keep the
// borders and lose the stretch.
static void DrawWindowFrame(const Dedav3UWindow* w, D3DCOLOR colour, float x, float y, float width, float height) {
  if (!(colour >> 24)) return;
  float sw = width > 16.0f ? width - 16.0f : 0.0f, sh = height > 16.0f ? height - 16.0f : 0.0f;
  for (int i = 0; i < 16; i++) {
    float tx = kFrameTexels[i][0], ty = kFrameTexels[i][1];
    float fx = x + tx + (tx >= 10.0f ? sw : 0.0f), fy = y + ty + (ty >= 10.0f ? sh : 0.0f);
    SetVertex(&Dedav3U.frame[i], fx * Dedav3U.scaleX, fy * Dedav3U.scaleY, tx / 16.0f, 1.0f - ty / 16.0f, colour);
  }
  bool opaque = (w->flags & WIN_OPAQUE) || !Dedav3U.zAlways;
  bool flat = (w->flags & WIN_FLAT) != 0;
  TextureSlot slot = opaque ? (flat ? TEX_PLAIN_OPAQUE : TEX_BEVEL_OPAQUE) : (flat ? TEX_PLAIN : TEX_BEVEL);
  IDirect3DDevice7* dev = Dedav3U.device;
  dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, opaque ? FALSE : TRUE);
  dev->SetTexture(0, Dedav3U.textures[slot]);
  dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kFvf, Dedav3U.frame, 16, const_cast<WORD*>(kFrameIndices), 54, 0);
  dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
}

static float TitleBarHeight(const Dedav3UWindow* w) {
  return LargeFont(w->titleFontSize) ? w->titleFontSize * 23.5f + 16.0f : 24.0f;
}

static float LineSpacing(float fontSize) { return LargeFont(fontSize) ? 29.0f * fontSize : 12.0f; }

// Title bar and body of one window; the render states are already set.
static void DrawWindow(const Dedav3UWindow* w) {
  float d = 0.0f;
  if (w->flags & WIN_TITLE) {
    d = TitleBarHeight(w);
    if (!(w->flags & WIN_NO_FRAME)) DrawWindowFrame(w, w->titleBackground, w->posX, w->posY, w->width, d);
    float offset = w->width - TextWidth(w->titleFontSize, w->titleText2, DEDAV3U_TITLE_BYTES) - 6.0f;
    if (offset < w->titleTextWidth) offset = w->titleTextWidth;
    DrawTextQuads(w, w->posX + 6.0f, w->posY + 7.0f, w->titleFontSize, w->titleColour1, w->titleText1,
                  DEDAV3U_TITLE_BYTES);
    DrawTextQuads(w, w->posX + offset, w->posY + 7.0f, w->titleFontSize, w->titleColour2, w->titleText2,
                  DEDAV3U_TITLE_BYTES);
    FlushText();
  }
  if (w->flags & WIN_BODY) {
    if (!(w->flags & WIN_NO_FRAME)) DrawWindowFrame(w, w->background, w->posX, w->posY + d, w->width, w->height);
    float step = LineSpacing(w->fontSize);
    for (unsigned i = 0; i < w->lineCount; i++)
      DrawTextQuads(w, w->posX + 6.0f, w->posY + 6.0f + d + step * float(i), w->fontSize, w->fontColour,
                    w->text + size_t(i) * w->rowLength, w->rowLength - 1);
    FlushText();
  }
}

static int ReadyToDraw() {
  if (Dedav3U.initialised) return 1;
  OutputDebugStringA(
      "D3DTDedav3UDisplayWindow : You must call D3DTDedav3USetTextures() at least ONCE\n"
      "before using this function!!!\n");
  return 0;
}

// ================================================================ public: device

void D3DTDedav3UWarmUp(void) {
  if (!Dedav3U.initialised) return;
  static const WORD kTriangle[3] = {0, 1, 2};
  D3DTLVERTEX triangle[3] = {};
  IDirect3DDevice7* dev = Dedav3U.device;
  SetDedav3URenderStates(1);
  dev->SetTexture(0, Dedav3U.textures[TEX_FONT]);
  for (DWORD blend = 0; blend < 2; blend++) {  // opaque frames draw unblended
    dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, blend);
    dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, kFvf, triangle, 3, const_cast<WORD*>(kTriangle), 3, 0);
  }
  SetDedav3URenderStates(0);
}

int D3DTDedav3USetTextures(IDirect3DDevice7* device, IDirectDraw7* dd, unsigned screenWidth, unsigned screenHeight) {
  Dedav3U.initialised = 0;
  if (Dedav3U.texturesHeld) D3DTDedav3UReleaseTextures();
  if (!device || !dd) return 0;
  Dedav3U.device = device;
  Dedav3U.dd = dd;
  Dedav3U.scaleX = float(screenWidth) / kRefWidth;
  Dedav3U.scaleY = float(screenHeight) / kRefHeight;
  Dedav3U.activeWindow = kNoActiveWindow;
  D3DDEVICEDESC7 caps = {};
  device->GetCaps(&caps);
  Dedav3U.isHardware = caps.deviceGUID == IID_IDirect3DTnLHalDevice || caps.deviceGUID == IID_IDirect3DHALDevice;
  Dedav3U.texturesHeld = 1;
  if (!LoadGlyphTables() || !UploadAll()) return 0;
  for (int q = 0; q < kMaxQuads; q++) {
    WORD b = WORD(4 * q), *i = Dedav3U.indices + 6 * q;
    i[0] = b, i[1] = WORD(b + 1), i[2] = WORD(b + 3), i[3] = WORD(b + 3), i[4] = WORD(b + 2), i[5] = b;
  }
  Dedav3U.zAlways = (caps.dpcTriCaps.dwZCmpCaps & D3DPCMPCAPS_ALWAYS) != 0;
  Dedav3U.quadCount = 0;
  Dedav3U.initialised = 1;
  return 1;
}

void D3DTDedav3UReleaseTextures(void) {
  for (int i = 0; i < TEX_COUNT; i++) {
    if (Dedav3U.textures[i]) Dedav3U.textures[i]->Release();
    if (Dedav3U.sysCopies[i]) Dedav3U.sysCopies[i]->Release();
    Dedav3U.textures[i] = Dedav3U.sysCopies[i] = nullptr;
  }
  Dedav3U.texturesHeld = 0;
  Dedav3U.initialised = 0;  // nothing draws until the next D3DTDedav3USetTextures
  Dedav3U.device = nullptr;
  Dedav3U.dd = nullptr;
}

// ================================================================ public: windows

unsigned D3DTDedav3UCreateWindow(unsigned columns, unsigned lines) {
  LoadGlyphTables();
  if (columns < 1) columns = 1;
  if (lines < 1) lines = 1;
  unsigned id = Dedav3U.lastWindow + 1;
  if (id >= DEDAV3U_MAX_WINDOWS) {
    id = 1;
    OutputDebugStringA("\nD3DTDedav3UCreateWindow WARNING: MAX_WINDOWS overflow.\n");
  }
  Dedav3UWindow* w = &Dedav3U.windows[id];
  if (w->flags & WIN_IN_USE) FreeWindow(w);
  size_t bytes = (size_t(columns) + 2) * (size_t(lines) + 2);
  if (bytes <= kMaxTextBytes) {
    w->text = (char*)calloc(bytes, 1);
    w->titleText1 = (char*)calloc(DEDAV3U_TITLE_BYTES, 1);
    w->titleText2 = (char*)calloc(DEDAV3U_TITLE_BYTES, 1);
  }
  if (!w->text || !w->titleText1 || !w->titleText2 || !GrowScratch(bytes)) {
    FreeWindow(w);
    OutputDebugStringA("\nD3DTDedav3UCreateWindow : No memory enough for Text Buffer.\n");
    return 0;
  }
  Dedav3U.lastWindow = id;
  w->flags = WIN_IN_USE | WIN_BODY | WIN_TITLE;
  w->rowLength = columns + 1;
  w->lineCount = lines;
  w->titleFontSize = 1.0f;
  w->titleColour1 = w->titleColour2 = 0xFFFFFF00;
  w->titleBackground = 0xFF3030FF;
  w->fontSize = 0.5f;
  w->fontColour = 0xFFFFFFFF;
  w->background = 0xFF8080FF;
  w->width = w->height = 20.0f;
  return id;
}

void D3DTDedav3UDeleteWindow(unsigned id) {
  Dedav3UWindow* w = UsedWindow(id);
  if (w) FreeWindow(w);
}

void D3DTDedav3UDeleteAllWindows(void) {
  for (unsigned id = 1; id < DEDAV3U_MAX_WINDOWS; id++) D3DTDedav3UDeleteWindow(id);
  free(Dedav3U.scratch);
  Dedav3U.scratch = nullptr;
  Dedav3U.scratchSize = 0;
}

void D3DTDedav3UClearWindow(unsigned id) {
  if (id >= DEDAV3U_MAX_WINDOWS) return;
  Dedav3UWindow* w = &Dedav3U.windows[id];
  if (w->text) memset(w->text, 0, size_t(w->rowLength) * w->lineCount);
  w->cursor = 0;
}

void D3DTDedav3USetWindowCursor(unsigned id, unsigned column, unsigned line) {
  Dedav3UWindow* w = UsedWindow(id);
  if (w && column <= w->rowLength && line <= w->lineCount) w->cursor = column + line * w->rowLength;
}

void D3DTDedav3USetActiveWindow(unsigned id) { Dedav3U.activeWindow = id; }

void D3DTDedav3USetWindowPos(unsigned id, float xPercent, float yPercent) {
  Dedav3UWindow* w = UsedWindow(id);
  if (!w) return;
  w->posX = xPercent * kRefWidth / 100.0f;
  w->posY = yPercent * kRefHeight / 100.0f;
}

void D3DTDedav3USetWindowSize(unsigned id, float wPercent, float hPercent) {
  Dedav3UWindow* w = UsedWindow(id);
  if (!w) return;
  w->width = wPercent * kRefWidth / 100.0f;
  w->height = hPercent * kRefHeight / 100.0f;
}

void D3DTDedav3USetWindow(unsigned id, D3DCOLOR background, D3DCOLOR fontColour, float fontSize, float xPercent,
                          float yPercent, float wPercent, float hPercent) {
  Dedav3UWindow* w = UsedWindow(id);
  if (!w) return;
  w->background = background;
  w->fontColour = fontColour;
  w->fontSize = fontSize;
  D3DTDedav3USetWindowPos(id, xPercent, yPercent);
  D3DTDedav3USetWindowSize(id, wPercent, hPercent);
}

void D3DTDedav3USetTitle(unsigned id, D3DCOLOR titleBackground, float titleFontSize, D3DCOLOR colour1,
                         const char* text1, D3DCOLOR colour2, const char* text2) {
  Dedav3UWindow* w = UsedWindow(id);
  if (!w) return;
  if (text1) snprintf(w->titleText1, DEDAV3U_TITLE_BYTES, "%s", text1);
  if (text2) snprintf(w->titleText2, DEDAV3U_TITLE_BYTES, "%s", text2);
  w->titleBackground = titleBackground;
  w->titleColour1 = colour1;
  w->titleColour2 = colour2;
  w->titleFontSize = titleFontSize;
  w->titleTextWidth = TextWidth(titleFontSize, w->titleText1, DEDAV3U_TITLE_BYTES) + 10.0f;
}

void D3DTDedav3USetWindowFlags(unsigned id, unsigned request) {
  Dedav3UWindow* w = UsedWindow(id);
  if (!w) return;
  if (request & WINREQ_SHOW_BODY) w->flags |= WIN_BODY;
  if (request & WINREQ_HIDE_BODY) w->flags &= ~WIN_BODY;
  if (request & WINREQ_SHOW_TITLE) w->flags |= WIN_TITLE;
  if (request & WINREQ_HIDE_TITLE) w->flags &= ~WIN_TITLE;
  if (request & WINREQ_OPAQUE) w->flags |= WIN_OPAQUE;
  if (request & WINREQ_NO_FRAME) w->flags |= WIN_NO_FRAME;
  if (request & WINREQ_AUTO_SIZE) {
    w->flags |= WIN_AUTO_SIZE;
    D3DTDedav3UAdjustWindowSize(id, 0);
  }
  if (request & WINREQ_FLAT) w->flags |= WIN_FLAT;
}

// Appends formatted text at the cursor. A word that does not fit in the
// rest of the line moves to the next one without its leading space (unless
// it is longer than a line); a full line continues on the next; writing
// below the last line scrolls the window up.
void D3DTDedav3UWindowOutput(unsigned id, const char* format, ...) {
  Dedav3UWindow* w = UsedWindow(id);
  if (!w || !format) return;
  const unsigned R = w->rowLength, L = w->lineCount;
  size_t room = (size_t(R) + 1) * (size_t(L) + 1);
  va_list args;
  va_start(args, format);
  int written = vsnprintf(Dedav3U.scratch, room, format, args);
  va_end(args);
  if (written <= 0) return;
  unsigned n = (size_t)written < room ? unsigned(written) : unsigned(room - 1);
  const size_t end = size_t(R) * L;  // bytes of the visible lines
  unsigned col = w->cursor % R, line = w->cursor / R;
  for (unsigned i = 0; i < n; i++) {
    char ch = Dedav3U.scratch[i];
    if (ch == ' ') {
      unsigned k = 2 + WordLength(Dedav3U.scratch + i + 1, n - i - 1);
      if (k <= R && col + k > R) {
        if (w->cursor < end) w->text[w->cursor] = 0;
        line++, col = 0, w->cursor = line * R;
        continue;
      }
    }
    if (col >= R - 1) {
      if (w->cursor < end) w->text[w->cursor] = 0;
      w->cursor++, col = 0, line++;
    }
    while (line >= L) {
      ScrollUp(w);
      w->cursor -= R, line--, col = 0;
    }
    if (ch == '\n') {
      if (w->cursor < end) w->text[w->cursor] = 0;
      line++, col = 0, w->cursor = line * R;
    } else {
      if (w->cursor < end) w->text[w->cursor] = ch;
      w->cursor++, col++;
    }
  }
  if (w->flags & WIN_AUTO_SIZE) D3DTDedav3UAdjustWindowSize(id, 0);
}

void D3DTDedav3UAdjustWindowSize(unsigned id, int which) {
  Dedav3UWindow* w = UsedWindow(id);
  if (!w) return;
  if (which == 0 || which == 1) {
    float m = 0.0f;
    if (w->flags & WIN_TITLE)
      m = TextWidth(w->titleFontSize, w->titleText1, DEDAV3U_TITLE_BYTES) +
          TextWidth(w->titleFontSize, w->titleText2, DEDAV3U_TITLE_BYTES) + 12.0f;
    for (unsigned i = 0; i < w->lineCount; i++) {
      float lw = TextWidth(w->fontSize, w->text + size_t(i) * w->rowLength, w->rowLength - 1);
      if (lw > m) m = lw;
    }
    w->width = m - 2.0f + 16.0f;
  }
  if (which == 0 || which == 2) {
    unsigned n = 1;
    if (w->cursor != 0 && w->lineCount >= 2)
      for (unsigned i = w->lineCount; i > 0; i--)
        if (w->text[size_t(i - 1) * w->rowLength]) {
          n = i;
          break;
        }
    w->height = float(n) * LineSpacing(w->fontSize) + 16.0f;
  }
}

const Dedav3UWindow* D3DTDedav3UGetWindow(unsigned id) { return UsedWindow(id); }

// ================================================================ public: drawing

void D3DTDedav3UDisplayWindow(unsigned id) {
  if (!ReadyToDraw()) return;
  const Dedav3UWindow* w = UsedWindow(id);
  if (!w) return;
  SetDedav3URenderStates(1);
  DrawWindow(w);
  SetDedav3URenderStates(0);
}

void D3DTDedav3UDisplayAllWindows(void) {
  if (!ReadyToDraw()) return;
  SetDedav3URenderStates(1);
  for (unsigned id = 1; id < DEDAV3U_MAX_WINDOWS; id++) {
    const Dedav3UWindow* w = UsedWindow(id);
    if (w && id != Dedav3U.activeWindow) DrawWindow(w);
  }
  if (const Dedav3UWindow* top = UsedWindow(Dedav3U.activeWindow)) DrawWindow(top);
  SetDedav3URenderStates(0);
}

void D3DTDedav3UPrint(float xPercent, float yPercent, float size, D3DCOLOR colour, const char* format, ...) {
  if (!Dedav3U.initialised || !format) return;
  va_list args;
  va_start(args, format);
  vsnprintf(Dedav3U.printText, sizeof(Dedav3U.printText), format, args);
  va_end(args);
  SetDedav3URenderStates(1);
  DrawTextQuads(nullptr, xPercent * 6.4f, yPercent * 4.8f, size, colour, Dedav3U.printText, kPrintBytes);
  FlushText();
  SetDedav3URenderStates(0);
}

int D3DTDedav3UCreateMessageWindow(float xPercent, float yPercent, unsigned columns, const char* title,
                                   const char* text) {
  if (!title && !text) return -1;
  unsigned id = D3DTDedav3UCreateWindow(columns, title ? 50 : 1);
  if (!id) return 0;
  D3DTDedav3USetWindow(id, title ? 0xE02030FF : 0xE02020B0, title ? 0xFFFFFFFF : 0xFFFFFF30, 0.5f, xPercent,
                       yPercent, 20.0f, 20.0f);
  if (title) D3DTDedav3USetTitle(id, 0xE02020B0, 0.6f, 0xFFFFFF30, title, 0xFFFFFF30, "");
  if (text) D3DTDedav3UWindowOutput(id, "%s", text);
  D3DTDedav3USetWindowFlags(id, (text ? 0x40u : 0x42u) | (title ? 0u : 0x08u));
  return int(id);
}

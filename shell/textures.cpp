// Corvane texture loader: 24-bit bitmaps into the device's plain RGB
// texture formats, released with the device.

#include "shell/shell_internal.h"

#include <cstdio>
#include <cstring>

// ==== Texture loader ========================================================

static const DWORD kSkippedTextureFlags = DDPF_PALETTEINDEXED1 | DDPF_PALETTEINDEXED2 | DDPF_PALETTEINDEXED4 |
                                          DDPF_PALETTEINDEXED8 | DDPF_PALETTEINDEXEDTO8 | DDPF_FOURCC |
                                          DDPF_COMPRESSED | DDPF_RGBTOYUV | DDPF_YUV | DDPF_LUMINANCE |
                                          DDPF_BUMPLUMINANCE | DDPF_BUMPDUDV;

// EnumTextureFormats calls this once per device format. Kept formats are appended at
// TextureFormatCount, so their order is the driver's, and the chosen format indices point into
// that array.
static HRESULT TextureFormatCallback(LPDDPIXELFORMAT f, LPVOID) {
  ShellState& s = gShell.S;
  // The bound is tested before anything is written. Cancelling ends the enumeration, and the
  // formats already stored stay usable.
  if (s.TextureFormatCount >= D3DFE_MAX_TEXTURE_FORMATS) return D3DENUMRET_CANCEL;
  if (!f || (f->dwFlags & kSkippedTextureFlags)) return D3DENUMRET_OK;
  TextureFormat t;
  t.Format = *f;
  t.RedBits = D3DFECountBits(f->dwRBitMask);
  t.GreenBits = D3DFECountBits(f->dwGBitMask);
  t.BlueBits = D3DFECountBits(f->dwBBitMask);
  // The alpha mask has a meaning only when DDPF_ALPHAPIXELS is set; without that flag the format
  // counts as opaque.
  t.AlphaBits = (f->dwFlags & DDPF_ALPHAPIXELS) ? D3DFECountBits(f->dwRGBAlphaBitMask) : 0;
  // An 8-bit alpha over 3-3-2 colour takes exactly 16 bits, so it would pass the size limit in
  // ChooseTextureFormats and beat 4-4-4-4 on alpha bits, at the price of very coarse colour.
  if (t.AlphaBits == 8 && t.RedBits == 3 && t.GreenBits == 3 && t.BlueBits == 2) return D3DENUMRET_OK;
  if (s.TextureFormatCount == 0) Log("Corvane : Texture formats : ");
  Log("%d%d%d%d  ", (int)t.RedBits, (int)t.GreenBits, (int)t.BlueBits, (int)t.AlphaBits);
  gShell.TextureFormats[s.TextureFormatCount++] = t;
  return D3DENUMRET_OK;
}

// The opaque choice: the most colour bits (at most 16) without alpha; the
// translucent one: the most alpha bits with at most 16 bits in all.
static void ChooseTextureFormats() {
  ShellState& s = gShell.S;
  DWORD bestColour = 0, bestAlpha = 0;
  for (int i = 0; i < s.TextureFormatCount; i++) {
    const TextureFormat& t = gShell.TextureFormats[i];
    DWORD colour = t.RedBits + t.GreenBits + t.BlueBits;
    // The strict comparison keeps the first of equal formats. For example 5-5-5 (15 bits) gives
    // way to 5-6-5 (16 bits), while 8-8-8 (24 bits) is over the limit.
    if (t.AlphaBits == 0 && colour <= 16 && colour > bestColour) {
      bestColour = colour;
      s.OpaqueFormat = i;
    }
    // With 1-5-5-5 and 4-4-4-4 on offer, both 16 bits in all, the second wins with 4 alpha bits
    // against 1. An 8-8-8-8 format is left out at 32 bits.
    if (t.AlphaBits > 0 && colour + t.AlphaBits <= 16 && t.AlphaBits > bestAlpha) {
      bestAlpha = t.AlphaBits;
      s.TranslucentFormat = i;
    }
  }
}

// The count goes back to zero first because the callback appends to it. TRUE means that the
// enumeration ran, not that a usable format exists: an index left at -1 says there is none, and
// callers must test for it.
BOOL D3DFEListTextureFormats(IDirect3DDevice7* device) {
  ShellState& s = gShell.S;
  s.TextureFormatCount = 0;
  s.OpaqueFormat = s.TranslucentFormat = -1;
  if (!device || FAILED(device->EnumTextureFormats(TextureFormatCallback, nullptr))) {
    Log("Corvane *ERROR* : Enumeration of texture formats failed.");
    return FALSE;
  }
  Log("\n");
  ChooseTextureFormats();
  if (s.OpaqueFormat < 0) Log("Corvane *WARNING* : No opaque texture format was found.\n");
  if (s.TranslucentFormat < 0) Log("Corvane *WARNING* : No translucent texture format was found.\n");
  return TRUE;
}

// ShellTextures holds the reference to each loaded texture, and D3DFELoadTexture hands out the
// same pointer without adding one, so pointers given to callers are dead after this. Stage 0 is
// unbound first because the device keeps its own reference to a bound texture. Clearing the format
// choice makes the next load enumerate again, perhaps on another device.
void D3DFEReleaseTextures() {
  ShellState& s = gShell.S;
  if (s.Device) s.Device->SetTexture(0, nullptr);
  for (DWORD t = 0; t < s.TextureCount; t++) ReleaseField(gShell.ShellTextures[t]);
  s.TextureCount = 0;
  s.TextureFormatCount = 0;
  s.OpaqueFormat = s.TranslucentFormat = -1;
}

// A 24-bit bitmap from the resources, else from the file; its pixels in
// *dib. Null when there is none (or it is not 24 bits per pixel).
static HBITMAP LoadBitmap24(const char* name, DIBSECTION* dib, int* fromFile) {
  HINSTANCE instance = gShell.S.Instance;
  // LR_CREATEDIBSECTION keeps the bitmap's own pixel layout and gives direct access to its bits;
  // otherwise it would be converted to suit the display.
  HBITMAP bitmap = (HBITMAP)LoadImageA(instance, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
  *fromFile = bitmap == nullptr;
  if (!bitmap) bitmap = (HBITMAP)LoadImageA(nullptr, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION | LR_LOADFROMFILE);
  if (!bitmap) return nullptr;
  memset(dib, 0, sizeof(*dib));
  // On success the caller owns the bitmap. The bits that dib points to belong to it, so it must
  // not be deleted while dib is still being read.
  if (GetObjectA((HGDIOBJ)bitmap, sizeof(*dib), dib) && dib->dsBm.bmBitsPixel == 24 && dib->dsBm.bmBits) return bitmap;
  Log("Corvane *WARNING* : %s is not a 24-bit bitmap.\n", name);  // its rows would be misread
  DeleteObject((HGDIOBJ)bitmap);
  return nullptr;
}

// The shift that brings a channel to its place: 0xF800 gives 11. The test for a zero mask keeps
// the loop from running forever and gives 0.
static DWORD LowestBit(DWORD mask) {
  DWORD bit = 0;
  while (mask && !(mask & 1)) mask >>= 1, bit++;
  return bit;
}

// Keeps the top bits of an 8-bit value and moves them under the mask. With 5 bits and mask 0xF800,
// byte 200 becomes 200 >> 3 = 25, then 25 << 11 = 0xC800. Counting at most 8 bits keeps the
// unsigned subtraction from wrapping.
static DWORD PackChannel(DWORD byte, DWORD bits, DWORD mask) {
  if (!bits) return 0;
  return ((byte >> (8 - (bits > 8 ? 8 : bits))) << LowestBit(mask)) & mask;
}

// Fills the locked texture from the colour (and alpha) bitmap; 0 for a
// texel size other than 8, 16 or 32 bits.
static int FillTexels(const DDSURFACEDESC2& locked, const TextureFormat& t, const DIBSECTION& colour,
                      const DIBSECTION* alpha) {
  const DDPIXELFORMAT& f = t.Format;
  DWORD bytes = f.dwRGBBitCount / 8;
  if (bytes != 1 && bytes != 2 && bytes != 4) return 0;
  LONG w = colour.dsBm.bmWidth, h = colour.dsBm.bmHeight;
  for (LONG k = 0; k < h; k++) {
    // The bitmap's rows are read from the bottom up while the surface is filled from the top: with
    // 4 rows, surface row 0 comes from bitmap row 3. Rows are stepped by bmWidthBytes, since they
    // can be padded.
    const BYTE* src = (const BYTE*)colour.dsBm.bmBits + (size_t)(h - 1 - k) * colour.dsBm.bmWidthBytes;
    const BYTE* a = alpha ? (const BYTE*)alpha->dsBm.bmBits + (size_t)(h - 1 - k) * alpha->dsBm.bmWidthBytes : nullptr;
    // The surface's pitch can be larger than width times texel size, so each row starts from
    // lPitch and not from where the last one ended.
    BYTE* dst = (BYTE*)locked.lpSurface + (size_t)k * locked.lPitch;
    for (LONG x = 0; x < w; x++, src += 3, dst += bytes) {
      // A 24-bit bitmap stores each pixel as blue, green, red, hence red at index 2.
      DWORD v = PackChannel(src[2], t.RedBits, f.dwRBitMask) | PackChannel(src[1], t.GreenBits, f.dwGBitMask) |
                PackChannel(src[0], t.BlueBits, f.dwBBitMask);
      // Alpha is the red byte of the second bitmap, so a grey picture serves as the mask. This
      // reads the same x and row as the colour, which is why LoadFromBitmaps insists on equal
      // dimensions.
      if (a) v |= PackChannel(a[x * 3 + 2], t.AlphaBits, f.dwRGBAlphaBitMask);
      if (bytes == 1) dst[0] = (BYTE)v;
      // Copies the low bytes of v, which relies on the little-endian order of the platform.
      if (bytes == 2) memcpy(dst, &v, 2);
      if (bytes == 4) memcpy(dst, &v, 4);
    }
  }
  return 1;
}

static IDirectDrawSurface7* CreateTextureSurface(DWORD w, DWORD h, const DDPIXELFORMAT& f, DWORD caps, DWORD caps2) {
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = w;
  desc.dwHeight = h;
  desc.ddpfPixelFormat = f;
  desc.ddsCaps.dwCaps = caps;
  desc.ddsCaps.dwCaps2 = caps2;
  IDirectDrawSurface7* surface = nullptr;
  return SUCCEEDED(gShell.S.DirectDraw->CreateSurface(&desc, &surface, nullptr)) ? surface : nullptr;
}

// The texture from the bitmaps: a system-memory copy, then the device's
// texture loaded from it. Null on failure (logged).
static IDirectDrawSurface7* MakeTexture(const TextureFormat& t, const DIBSECTION& colour, const DIBSECTION* alpha) {
  ShellState& s = gShell.S;
  DWORD w = (DWORD)colour.dsBm.bmWidth, h = (DWORD)colour.dsBm.bmHeight;
  // The pixels are written into system memory, which can be locked whatever kind of device is in
  // use; Load() then carries them to the final texture.
  IDirectDrawSurface7* staging = CreateTextureSurface(w, h, t.Format, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY, 0);
  if (!staging) return Log("Corvane *WARNING* : Failed to create texture surface.\n"), nullptr;
  DDSURFACEDESC2 locked;
  ClearDesc(locked);
  if (FAILED(staging->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
    Log("Corvane *WARNING* : Failed to lock texture surface.\n");
    staging->Release();
    return nullptr;
  }
  // The result is only looked at after Unlock(), so the surface is unlocked on both paths before
  // it is released.
  int filled = FillTexels(locked, t, colour, alpha);
  if (FAILED(staging->Unlock(nullptr))) Log("Corvane *WARNING* : Unlock() failed.\n");
  if (!filled) {
    Log("Corvane : Unknown pixel format\n");
    staging->Release();
    return nullptr;
  }
  const DeviceRecord* device = SelectedDevice();
  int hardware = device && device->Hardware;
  // A hardware device gets a managed texture, which Direct3D moves in and out of video memory
  // itself; that flag may not be combined with an explicit memory type. Other devices get system
  // memory. ALLOCONLOAD puts off the allocation until Load().
  IDirectDrawSurface7* texture =
      CreateTextureSurface(w, h, t.Format, DDSCAPS_TEXTURE | DDSCAPS_ALLOCONLOAD | (hardware ? 0 : DDSCAPS_SYSTEMMEMORY),
                           hardware ? DDSCAPS2_TEXTUREMANAGE : 0);
  if (!texture) Log("Corvane *WARNING* : CreateSurface() (video memory texture surface)failed.\n");
  if (texture && FAILED(s.Device->Load(texture, nullptr, staging, nullptr, 0))) {
    Log("Corvane *WARNING* : Load() failed.\n");
    ReleaseField(texture);
  }
  staging->Release();
  return texture;
}

// Which format a load uses; -1 when there is none.
static int TextureFormatFor(BOOL* translucent) {
  ShellState& s = gShell.S;
  // Formats are listed on the first load, and again after D3DFEReleaseTextures has reset the
  // index. An opaque format is required even for a translucent load, as the fallback below depends
  // on it.
  if (s.OpaqueFormat < 0) {
    if (!D3DFEListTextureFormats(s.Device)) return Log("Corvane *WARNING* : No texture format supported.\n"), -1;
    if (s.OpaqueFormat < 0) return Log("Corvane *WARNING* : No Opaque format supported.\n"), -1;
  }
  // The flag is cleared in the caller's variable too, so D3DFELoadTexture then skips the alpha
  // bitmap altogether.
  if (*translucent && s.TranslucentFormat < 0) {
    Log("Corvane *WARNING* : No Translucent texture format was found\nTexture forced to opaque.\n");
    *translucent = FALSE;
  }
  return *translucent ? s.TranslucentFormat : s.OpaqueFormat;
}

// Checks and loads with both bitmaps in hand; the caller frees them.
static IDirectDrawSurface7* LoadFromBitmaps(const char* name, int fromFile, const TextureFormat& t,
                                            const DIBSECTION& colour, const DIBSECTION* alpha) {
  DWORD w = (DWORD)colour.dsBm.bmWidth, h = (DWORD)colour.dsBm.bmHeight;
  // A 256 by 256 texture at 16 bits needs 256 * 256 * 16 / 8 = 131072 bytes.
  DWORD bytes = w * h * t.Format.dwRGBBitCount / 8;
  if (D3DFEFreeVideoMemoryInfo(gShell.S.DirectDraw, DDSCAPS_TEXTURE) < bytes)
    return Log("Corvane *WARNING* : Not enough memory to allocate texture.\n"), nullptr;
  if (alpha && (alpha->dsBm.bmWidth != colour.dsBm.bmWidth || alpha->dsBm.bmHeight != colour.dsBm.bmHeight))
    return Log("Corvane *WARNING* : Dimensions of texture and translucent texture do not match.\n"), nullptr;
  Log("Corvane : Loading texture from %s : %s%s (%u*%u) %u%u%u%u  -> %u Bytes\n", fromFile ? "file" : "resource",
      alpha ? "(t)" : "", name, w, h, t.RedBits, t.GreenBits, t.BlueBits, t.AlphaBits, bytes);
  return MakeTexture(t, colour, alpha);
}

BOOL D3DFELoadTexture(LPCSTR name, BOOL translucent, IDirectDrawSurface7** out) {
  ShellState& s = gShell.S;
  if (!s.DirectDraw || !s.Device)
    return Log("Corvane *ERROR* : DirectDraw/Direct3D are NOT initialised -> Can't load texture.\n"), FALSE;
  if (!out) return Log("Corvane *WARNING* : Invalid texture surface pointer.\n"), FALSE;
  *out = nullptr;
  if (!name) return FALSE;
  // This must come before the bitmaps are loaded, because it may turn translucent off.
  int format = TextureFormatFor(&translucent);
  if (format < 0) return FALSE;
  // Tested while there is still nothing to free, and it guards the write to ShellTextures further
  // down.
  if (s.TextureCount >= D3DFE_MAX_TEXTURES) return Log("Corvane *WARNING* : Reached maximum number of textures.\n"), FALSE;
  DIBSECTION colour, alpha;
  int fromFile = 0, alphaFromFile = 0;
  HBITMAP colourBitmap = LoadBitmap24(name, &colour, &fromFile);
  if (!colourBitmap) return Log("Corvane *WARNING* : File %s not found\n", name), FALSE;
  HBITMAP alphaBitmap = nullptr;
  if (translucent) {
    char alphaName[MAX_PATH + 2];
    // The alpha bitmap's name is the colour's with a "t" in front: "sky.bmp" goes with "tsky.bmp".
    // A longer name is cut to the buffer.
    snprintf(alphaName, sizeof(alphaName), "t%s", name);
    alphaBitmap = LoadBitmap24(alphaName, &alpha, &alphaFromFile);
    if (!alphaBitmap) Log("Corvane *WARNING* : File %s not found.\n", alphaName);
  }
  IDirectDrawSurface7* texture = nullptr;
  // A translucent load without its alpha bitmap fails instead of turning opaque. It still runs on
  // to the clean-up below, so the colour bitmap is freed.
  if (!translucent || alphaBitmap)
    texture = LoadFromBitmaps(name, fromFile, gShell.TextureFormats[format], colour, alphaBitmap ? &alpha : nullptr);
  DeleteObject((HGDIOBJ)colourBitmap);
  if (alphaBitmap) DeleteObject((HGDIOBJ)alphaBitmap);
  if (!texture) return FALSE;
  // The array takes over the reference from MakeTexture; *out is a borrowed pointer, valid until
  // D3DFEReleaseTextures.
  gShell.ShellTextures[s.TextureCount++] = texture;
  *out = texture;
  return TRUE;
}

// DirectDraw-7-style objects of the platform layer: the display driver,
// surfaces (primary, flip chains, off-screen, Z-buffers, textures with mip
// chains and cube faces, in system or video memory), clippers and palettes.
//
// Lifecycle: DirectDrawEnumerateExA lists the drivers; DirectDrawCreateEx
// gives an IDirectDraw7; everything it creates is reference counted
// (AddRef/Release) and freed when its count reaches zero. All objects draw
// through the one OpenGL context of the layer.
#pragma once

#include "platform/ddpixelformat.h"
#include "platform/types.h"
#include "platform/win32.h"  // PALETTEENTRY, HDC and BitBlt for surface contexts

// ---------------------------------------------------------------- results

#define DD_OK S_OK
#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

// The set top bit makes the result negative as an HRESULT, which marks a failure. The code fills
// the low half, so it must stay below 0x10000: 450 is 0x1C2 and gives 0x887601C2.
#define SV_MAKE_DDHRESULT(code) ((HRESULT)(0x88760000u | (DWORD)(code)))
// This name and the two after it are aliases of the general COM codes, so a caller cannot tell
// them from the same failure raised elsewhere.
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
// Has the same value as COM's E_NOTIMPL.
#define DDERR_UNSUPPORTED ((HRESULT)0x80004001)
#define DDERR_ALREADYINITIALIZED SV_MAKE_DDHRESULT(5)
#define DDERR_CANNOTATTACHSURFACE SV_MAKE_DDHRESULT(10)
#define DDERR_CANNOTDETACHSURFACE SV_MAKE_DDHRESULT(20)
#define DDERR_EXCEPTION SV_MAKE_DDHRESULT(55)
#define DDERR_INCOMPATIBLEPRIMARY SV_MAKE_DDHRESULT(95)
#define DDERR_INVALIDCAPS SV_MAKE_DDHRESULT(100)
#define DDERR_INVALIDCLIPLIST SV_MAKE_DDHRESULT(110)
#define DDERR_INVALIDMODE SV_MAKE_DDHRESULT(120)
#define DDERR_INVALIDOBJECT SV_MAKE_DDHRESULT(130)
#define DDERR_INVALIDPIXELFORMAT SV_MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT SV_MAKE_DDHRESULT(150)
#define DDERR_LOCKEDSURFACES SV_MAKE_DDHRESULT(160)
#define DDERR_NOALPHAHW SV_MAKE_DDHRESULT(180)
#define DDERR_NOCLIPLIST SV_MAKE_DDHRESULT(205)
#define DDERR_NOCOLORCONVHW SV_MAKE_DDHRESULT(210)
#define DDERR_NOCOOPERATIVELEVELSET SV_MAKE_DDHRESULT(212)
#define DDERR_NODIRECTDRAWHW SV_MAKE_DDHRESULT(222)
#define DDERR_NOEMULATION SV_MAKE_DDHRESULT(223)
#define DDERR_NOEXCLUSIVEMODE SV_MAKE_DDHRESULT(225)
#define DDERR_NOFLIPHW SV_MAKE_DDHRESULT(230)
#define DDERR_NOMIPMAPHW SV_MAKE_DDHRESULT(243)
#define DDERR_NOOVERLAYHW SV_MAKE_DDHRESULT(250)
#define DDERR_NOTFOUND SV_MAKE_DDHRESULT(255)
#define DDERR_NOZBUFFERHW SV_MAKE_DDHRESULT(280)
#define DDERR_OUTOFVIDEOMEMORY SV_MAKE_DDHRESULT(380)
#define DDERR_PALETTEBUSY SV_MAKE_DDHRESULT(400)
#define DDERR_SURFACEALREADYATTACHED SV_MAKE_DDHRESULT(410)
#define DDERR_SURFACEBUSY SV_MAKE_DDHRESULT(430)
#define DDERR_SURFACELOST SV_MAKE_DDHRESULT(450)
#define DDERR_SURFACENOTATTACHED SV_MAKE_DDHRESULT(460)
#define DDERR_UNSUPPORTEDFORMAT SV_MAKE_DDHRESULT(536)
#define DDERR_WASSTILLDRAWING SV_MAKE_DDHRESULT(540)
#define DDERR_DIRECTDRAWALREADYCREATED SV_MAKE_DDHRESULT(562)
#define DDERR_PRIMARYSURFACEALREADYEXISTS SV_MAKE_DDHRESULT(564)
#define DDERR_NOPALETTEATTACHED SV_MAKE_DDHRESULT(572)
// The numbers are not in order from here on (592 comes before 582, and 581 is last), so search the
// whole list before adding a code.
#define DDERR_INVALIDSURFACETYPE SV_MAKE_DDHRESULT(592)
#define DDERR_NOTFLIPPABLE SV_MAKE_DDHRESULT(582)
#define DDERR_NOTLOCKED SV_MAKE_DDHRESULT(584)
#define DDERR_WRONGMODE SV_MAKE_DDHRESULT(587)
#define DDERR_UNSUPPORTEDMODE SV_MAKE_DDHRESULT(590)
#define DDERR_NODC SV_MAKE_DDHRESULT(602)
#define DDERR_DCALREADYCREATED SV_MAKE_DDHRESULT(620)
#define DDERR_NOTPALETTIZED SV_MAKE_DDHRESULT(589)
#define DDERR_EXCLUSIVEMODEALREADYSET SV_MAKE_DDHRESULT(581)

// ---------------------------------------------------------------- flags

// DDSURFACEDESC2::dwFlags
#define DDSD_CAPS 0x00000001u
// In a description these bits say which fields hold a value. They also settle the unions:
// DDSD_PITCH or DDSD_LINEARSIZE, DDSD_BACKBUFFERCOUNT or DDSD_DEPTH, and DDSD_MIPMAPCOUNT or
// DDSD_REFRESHRATE name the same storage.
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_ZBUFFERBITDEPTH 0x00000040u
#define DDSD_ALPHABITDEPTH 0x00000080u
#define DDSD_LPSURFACE 0x00000800u
#define DDSD_PIXELFORMAT 0x00001000u
#define DDSD_CKDESTOVERLAY 0x00002000u
#define DDSD_CKDESTBLT 0x00004000u
#define DDSD_CKSRCOVERLAY 0x00008000u
#define DDSD_CKSRCBLT 0x00010000u
#define DDSD_MIPMAPCOUNT 0x00020000u
#define DDSD_REFRESHRATE 0x00040000u
#define DDSD_LINEARSIZE 0x00080000u
#define DDSD_TEXTURESTAGE 0x00100000u
#define DDSD_FVF 0x00200000u
#define DDSD_SRCVBHANDLE 0x00400000u
#define DDSD_DEPTH 0x00800000u
#define DDSD_ALL 0x00fff9eeu

// DDSCAPS2::dwCaps
#define DDSCAPS_ALPHA 0x00000002u
#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_OVERLAY 0x00000080u
#define DDSCAPS_PALETTE 0x00000100u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_TEXTURE 0x00001000u
#define DDSCAPS_3DDEVICE 0x00002000u
// Surface::IsVideoMemory tests this bit alone, so DDSCAPS_LOCALVIDMEM or DDSCAPS_NONLOCALVIDMEM
// without it does not count as video memory.
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_VISIBLE 0x00008000u
#define DDSCAPS_WRITEONLY 0x00010000u
#define DDSCAPS_ZBUFFER 0x00020000u
#define DDSCAPS_OWNDC 0x00040000u
#define DDSCAPS_MIPMAP 0x00400000u
#define DDSCAPS_ALLOCONLOAD 0x04000000u
#define DDSCAPS_NONLOCALVIDMEM 0x08000000u
#define DDSCAPS_LOCALVIDMEM 0x10000000u

// DDSCAPS2::dwCaps2
#define DDSCAPS2_TEXTUREMANAGE 0x00000010u
#define DDSCAPS2_CUBEMAP 0x00000200u
// The six face bits are consecutive, in the order +X, -X, +Y, -Y, +Z, -Z, so face i has the bit
// 0x400 << i: face 2 gives 0x1000, which is +Y.
#define DDSCAPS2_CUBEMAP_POSITIVEX 0x00000400u
#define DDSCAPS2_CUBEMAP_NEGATIVEX 0x00000800u
#define DDSCAPS2_CUBEMAP_POSITIVEY 0x00001000u
#define DDSCAPS2_CUBEMAP_NEGATIVEY 0x00002000u
#define DDSCAPS2_CUBEMAP_POSITIVEZ 0x00004000u
#define DDSCAPS2_CUBEMAP_NEGATIVEZ 0x00008000u
// The OR of the six face bits. DDSCAPS2_CUBEMAP itself (0x200) is not in it, so a full cube
// carries both, 0xFE00 together.
#define DDSCAPS2_CUBEMAP_ALLFACES 0x0000FC00u
#define DDSCAPS2_MIPMAPSUBLEVEL 0x00010000u
#define DDSCAPS2_D3DTEXTUREMANAGE 0x00020000u
#define DDSCAPS2_DONOTPERSIST 0x00040000u

// SetCooperativeLevel
#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_ALLOWREBOOT 0x00000002u
#define DDSCL_NOWINDOWCHANGES 0x00000004u
#define DDSCL_NORMAL 0x00000008u
// DirectDraw's contract pairs this with DDSCL_FULLSCREEN; DDSCL_NORMAL is the windowed
// alternative.
#define DDSCL_EXCLUSIVE 0x00000010u
#define DDSCL_ALLOWMODEX 0x00000040u
#define DDSCL_MULTITHREADED 0x00000400u
#define DDSCL_FPUSETUP 0x00000800u
#define DDSCL_FPUPRESERVE 0x00001000u

// Blt
#define DDBLT_ASYNC 0x00000200u
// The fill value comes from dwFillColor of the DDBLTFX, while DDBLT_DEPTHFILL reads dwFillDepth
// from the same union.
#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_DDFX 0x00000800u
// Uses the key stored on the source surface by SetColorKey with DDCKEY_SRCBLT.
#define DDBLT_KEYSRC 0x00008000u
#define DDBLT_ROP 0x00020000u
#define DDBLT_WAIT 0x01000000u
#define DDBLT_DEPTHFILL 0x02000000u
#define DDBLT_DONOTWAIT 0x08000000u

// BltFast
#define DDBLTFAST_NOCOLORKEY 0x00000000u
// Zero, so it cannot be tested with &; it stands for the absence of DDBLTFAST_SRCCOLORKEY.
#define DDBLTFAST_SRCCOLORKEY 0x00000001u
// BltFast has its own numbering: waiting is 0x10 here but 0x01000000 for Blt, so the two flag sets
// must not be mixed.
#define DDBLTFAST_WAIT 0x00000010u

// SetColorKey
#define DDCKEY_COLORSPACE 0x00000001u
#define DDCKEY_DESTBLT 0x00000002u
#define DDCKEY_DESTOVERLAY 0x00000004u
#define DDCKEY_SRCBLT 0x00000008u
#define DDCKEY_SRCOVERLAY 0x00000010u

// Flip
#define DDFLIP_WAIT 0x00000001u
#define DDFLIP_EVEN 0x00000002u
#define DDFLIP_ODD 0x00000004u
#define DDFLIP_NOVSYNC 0x00000008u
#define DDFLIP_DONOTWAIT 0x00000020u

// Lock (also used by vertex buffers)
#define DDLOCK_SURFACEMEMORYPTR 0x00000000u
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_EVENT 0x00000002u
#define DDLOCK_READONLY 0x00000010u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDLOCK_NOSYSLOCK 0x00000800u
// A promise by the caller not to touch vertices that earlier draws may still read, so the lock
// need not wait for them. DDLOCK_DISCARDCONTENTS instead gives up the old contents altogether.
#define DDLOCK_NOOVERWRITE 0x00001000u
#define DDLOCK_DISCARDCONTENTS 0x00002000u
#define DDLOCK_DONOTWAIT 0x00004000u

// DirectDrawEnumerateEx
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001u
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002u
#define DDENUM_NONDISPLAYDEVICES 0x00000004u

// EnumDisplayModes
#define DDEDM_REFRESHRATES 0x00000001u
#define DDEDM_STANDARDVGAMODES 0x00000002u

// GetBltStatus / GetFlipStatus
#define DDGBS_CANBLT 0x00000001u
#define DDGBS_ISBLTDONE 0x00000002u

// WaitForVerticalBlank
#define DDWAITVB_BLOCKBEGIN 0x00000001u
#define DDWAITVB_BLOCKBEGINEVENT 0x00000002u
#define DDWAITVB_BLOCKEND 0x00000004u

// Palette capabilities
#define DDPCAPS_4BIT 0x00000001u
#define DDPCAPS_8BITENTRIES 0x00000002u
#define DDPCAPS_8BIT 0x00000004u
// Zero, so it adds nothing to a flag word and cannot be tested for.
#define DDPCAPS_INITIALIZE 0x00000000u
#define DDPCAPS_PRIMARYSURFACE 0x00000010u
#define DDPCAPS_ALLOW256 0x00000040u
#define DDPCAPS_1BIT 0x00000100u
#define DDPCAPS_2BIT 0x00000200u
#define DDPCAPS_ALPHA 0x00000400u

// Bit depths (DDCAPS, D3DDEVICEDESC7 render and Z depths)
#define DDBD_1 0x00004000u
// Deeper formats have lower bits. Shifting 0x4000 right by log2 of the depth works up to 16
// (0x4000 >> 4 = 0x400) but not for 32: 24 takes the next bit, 0x200, and 32 is 0x100.
#define DDBD_2 0x00002000u
#define DDBD_4 0x00001000u
#define DDBD_8 0x00000800u
#define DDBD_16 0x00000400u
#define DDBD_24 0x00000200u
#define DDBD_32 0x00000100u

// DDCAPS::dwCaps
#define DDCAPS_3D 0x00000001u
#define DDCAPS_BLT 0x00000040u
#define DDCAPS_BLTQUEUE 0x00000080u
#define DDCAPS_BLTFOURCC 0x00000100u
#define DDCAPS_BLTSTRETCH 0x00000200u
#define DDCAPS_PALETTE 0x00008000u
#define DDCAPS_ZBLTS 0x00100000u
#define DDCAPS_COLORKEY 0x00400000u
#define DDCAPS_BLTCOLORFILL 0x04000000u
#define DDCAPS_BLTDEPTHFILL 0x10000000u
#define DDCAPS_CANCLIP 0x20000000u
#define DDCAPS_CANCLIPSTRETCHED 0x40000000u
#define DDCAPS_CANBLTSYSMEM 0x80000000u

// DDCAPS::dwCaps2
#define DDCAPS2_NO2DDURING3DSCENE 0x00000002u
// Tells the application that 2D blits may not be mixed in between BeginScene and EndScene.
#define DDCAPS2_NONLOCALVIDMEM 0x00004000u
#define DDCAPS2_WIDESURFACES 0x00001000u
#define DDCAPS2_CANRENDERWINDOWED 0x00080000u
#define DDCAPS2_FLIPINTERVAL 0x00200000u
// Announces that Flip honours DDFLIP_NOVSYNC.
#define DDCAPS2_FLIPNOVSYNC 0x08000000u

// ---------------------------------------------------------------- records

typedef struct _DDCOLORKEY {
  // Both ends belong to the range, and the values are raw pixels in the surface's own format. A
  // single colour has equal ends: magenta in R5G6B5 is 0xF81F in both.
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

typedef struct _DDSCAPS {
  DWORD dwCaps;
} DDSCAPS, *LPDDSCAPS;

typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
} DDSCAPS2, *LPDDSCAPS2;

// Surface description. lpSurface is a real pointer, so the record is
// larger than the 124 bytes of the on-disk image header; read a stored
// header with DDSurfaceDescFromBytes.
typedef struct _DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // Uncompressed surfaces give the bytes from one row to the next; block-compressed ones give the
  // size of the whole image. A 256 x 256 DXT1 level has 64 x 64 blocks of 8 bytes, so dwLinearSize
  // is 32768.
  union {
    LONG lPitch;
    DWORD dwLinearSize;
  };
  union {
    DWORD dwBackBufferCount;
    DWORD dwDepth;
  };
  union {
    DWORD dwMipMapCount;
    DWORD dwRefreshRate;
    DWORD dwSrcVBHandle;
  };
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  // In the stored form this is 4 bytes at offset 36. With 64-bit pointers it is 8 bytes aligned to
  // offset 40, which moves ddpfPixelFormat from 72 to 80 and makes the record 136 bytes, so a
  // stored header cannot be copied over it with memcpy.
  LPVOID lpSurface;
  union {
    DDCOLORKEY ddckCKDestOverlay;
    DWORD dwEmptyFaceColor;
  };
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  // dwFVF overlays the first DWORD of the pixel format, its dwSize, so writing one destroys the
  // other.
  union {
    DDPIXELFORMAT ddpfPixelFormat;
    DWORD dwFVF;
  };
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;

// Size of the stored (file) form of a surface description.
#define DDSURFACEDESC2_FILE_SIZE 124u

// Fills a surface description from its 124-byte little-endian stored form
// (the layout above with a 32-bit lpSurface, which is ignored).
void DDSurfaceDescFromBytes(const BYTE* bytes124, DDSURFACEDESC2* out);

typedef struct _DDCAPS_DX7 {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  // Video memory is counted in bytes in a DWORD, so the largest value is just under 4 GB; 4096 MB
  // would wrap to 0.
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  // A bitmap of 256 raster operations, indexed by the third byte of the ROP code. SRCCOPY
  // (0x00CC0020) has index 0xCC = 204, which is bit 12 of dwRops[6].
  DWORD dwRops[8];
  // Holds the first caps word alone; the full four-word set is ddsCaps at the end of the record.
  DDSCAPS ddsOldCaps;
  DWORD dwMinOverlayStretch;
  DWORD dwMaxOverlayStretch;
  DWORD dwMinLiveVideoStretch;
  DWORD dwMaxLiveVideoStretch;
  DWORD dwMinHwCodecStretch;
  DWORD dwMaxHwCodecStretch;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  // Three groups of the same shape follow: caps, colour-key caps, effect caps and eight ROP words,
  // 11 DWORDs or 44 bytes apiece. The dwNLVB group further down has a second caps word inside it,
  // while the second word of this group stands apart as dwSVBCaps2.
  DWORD dwSVBCaps;
  DWORD dwSVBCKeyCaps;
  DWORD dwSVBFXCaps;
  DWORD dwSVBRops[8];
  DWORD dwVSBCaps;
  DWORD dwVSBCKeyCaps;
  DWORD dwVSBFXCaps;
  DWORD dwVSBRops[8];
  DWORD dwSSBCaps;
  DWORD dwSSBCKeyCaps;
  DWORD dwSSBFXCaps;
  DWORD dwSSBRops[8];
  DWORD dwMaxVideoPorts;
  DWORD dwCurrVideoPorts;
  DWORD dwSVBCaps2;
  DWORD dwNLVBCaps;
  DWORD dwNLVBCaps2;
  DWORD dwNLVBCKeyCaps;
  DWORD dwNLVBFXCaps;
  DWORD dwNLVBRops[8];
  DDSCAPS2 ddsCaps;
} DDCAPS, *LPDDCAPS;
// That is 95 DWORDs. The record holds no pointers, so its size is the same in 32-bit and 64-bit
// builds.
static_assert(sizeof(DDCAPS) == 380, "DDCAPS is 380 bytes");

// Counts the terminating zero, so a name can have at most 511 characters.
#define MAX_DDDEVICEID_STRING 512
typedef struct tagDDDEVICEIDENTIFIER2 {
  char szDriver[MAX_DDDEVICEID_STRING];
  char szDescription[MAX_DDDEVICEID_STRING];
  LARGE_INTEGER liDriverVersion;
  DWORD dwVendorId;
  DWORD dwDeviceId;
  DWORD dwSubSysId;
  DWORD dwRevision;
  GUID guidDeviceIdentifier;
  DWORD dwWHQLLevel;
} DDDEVICEIDENTIFIER2, *LPDDDEVICEIDENTIFIER2;

typedef struct _DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  // Read for a blit with DDBLT_ROP, as dwDDFX is for one with DDBLT_DDFX.
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  DWORD dwZDestConst;
  DWORD dwReserved;
  DWORD dwZSrcConstBitDepth;
  DWORD dwZSrcConst;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved2;
  DWORD dwAlphaDestConstBitDepth;
  DWORD dwAlphaDestConst;
  DWORD dwAlphaSrcConstBitDepth;
  DWORD dwAlphaSrcConst;
  // The fill value is a raw pixel of the destination's format, not a general colour: pure red is
  // 0xF800 for R5G6B5 but 0x00FF0000 for X8R8G8B8.
  union {
    DWORD dwFillColor;
    DWORD dwFillDepth;
    DWORD dwFillPixel;
  };
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

// ---------------------------------------------------------------- GUIDs

inline const GUID IID_IDirectDraw7 = {0x5a1e0001, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x53, 0x56, 0x44, 0x44, 0x37, 0x00}};
// inline gives the constant one definition for the whole program; a plain const would leave a
// private copy in each source file that includes the header.
inline const GUID IID_IDirectDrawSurface7 = {0x5a1e0002, 0x5d0c, 0x4e71, {0x9a, 0x10, 0x53, 0x56, 0x44, 0x53, 0x37, 0x00}};
inline const GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---------------------------------------------------------------- interfaces

struct IDirectDraw7;
struct IDirectDrawSurface7;
struct IDirectDrawClipper;
struct IDirectDrawPalette;
typedef IDirectDraw7* LPDIRECTDRAW7;
typedef IDirectDrawSurface7* LPDIRECTDRAWSURFACE7;
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;
typedef IDirectDrawPalette* LPDIRECTDRAWPALETTE;

// The layer's objects start with a count of 1, so whoever creates one owns a reference and must
// Release it once. Under COM rules a successful QueryInterface adds a reference that the caller
// must release too.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, LPVOID* object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected, so code holding an interface pointer cannot delete the object and has to go through
  // Release.
  virtual ~IUnknown() {}
};
typedef IUnknown* LPUNKNOWN;

// The guid is null for the primary display, so a callback must not read it unchecked. Return
// DDENUMRET_OK to go on.
typedef BOOL (*LPDDENUMCALLBACKEXA)(GUID* guid, LPSTR description, LPSTR name, LPVOID context,
                                    HMONITOR monitor);
// Although the type is HRESULT, the answer must be a DDENUMRET value: DD_OK is 0, the same as
// DDENUMRET_CANCEL, and would end the listing at the first mode.
typedef HRESULT (*LPDDENUMMODESCALLBACK2)(LPDDSURFACEDESC2 mode, LPVOID context);

struct IDirectDrawClipper : IUnknown {
  virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;
  virtual HRESULT GetHWnd(HWND* window) = 0;
};

struct IDirectDrawPalette : IUnknown {
  virtual HRESULT GetCaps(LPDWORD caps) = 0;
  // base and count select a run of entries that has to fit the palette: with 256 entries, base 250
  // leaves room for 6.
  virtual HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) = 0;
  // A change of entries raises the palette's version and g_paletteEdits, by which textures that
  // went up with the old colours are known to need another upload.
  virtual HRESULT SetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) = 0;
};

// Implemented by svgfx::Surface. AsSurface casts to that class without a check, so surfaces passed
// to these methods must come from this layer.
struct IDirectDrawSurface7 : IUnknown {
  // The attached surface is kept with a reference, so it outlives the caller's own Release until
  // it is detached.
  virtual HRESULT AddAttachedSurface(LPDIRECTDRAWSURFACE7 surface) = 0;
  // A null rectangle means the whole surface, and rectangles of different sizes stretch the image.
  // Fills need no source and take their value from fx.
  virtual HRESULT Blt(LPRECT destRect, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect, DWORD flags,
                      LPDDBLTFX fx) = 0;
  // Takes a position instead of a destination rectangle, so it cannot stretch; the size is that of
  // sourceRect.
  virtual HRESULT BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE7 source, LPRECT sourceRect,
                          DWORD flags) = 0;
  virtual HRESULT DeleteAttachedSurface(DWORD flags, LPDIRECTDRAWSURFACE7 surface) = 0;
  // A null target selects the next surface of the chain. The interface pointers keep their roles
  // and the pixels change places, so the caller goes on drawing to the same back-buffer pointer.
  virtual HRESULT Flip(LPDIRECTDRAWSURFACE7 target, DWORD flags) = 0;
  // The surface returned carries a new reference that the caller must release. To walk a mip
  // chain, ask each level for the next one, not the top level repeatedly.
  virtual HRESULT GetAttachedSurface(LPDDSCAPS2 caps, LPDIRECTDRAWSURFACE7* surface) = 0;
  virtual HRESULT GetBltStatus(DWORD flags) = 0;
  virtual HRESULT GetCaps(LPDDSCAPS2 caps) = 0;
  virtual HRESULT GetClipper(LPDIRECTDRAWCLIPPER* clipper) = 0;
  // Pair with ReleaseDC before using the surface in other ways.
  virtual HRESULT GetDC(HDC* dc) = 0;
  virtual HRESULT GetFlipStatus(DWORD flags) = 0;
  virtual HRESULT GetPalette(LPDIRECTDRAWPALETTE* palette) = 0;
  virtual HRESULT GetPixelFormat(LPDDPIXELFORMAT format) = 0;
  virtual HRESULT GetSurfaceDesc(LPDDSURFACEDESC2 desc) = 0;
  virtual HRESULT IsLost() = 0;
  // Fills desc with the address and pitch of the pixels. Step between rows by lPitch: a row of 100
  // two-byte pixels needs 200 bytes, but the pitch may be larger. The address holds until Unlock.
  virtual HRESULT Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) = 0;
  virtual HRESULT ReleaseDC(HDC dc) = 0;
  // Gives a lost surface its memory back but not its pixels, which the application has to load or
  // draw again.
  virtual HRESULT Restore() = 0;
  virtual HRESULT SetClipper(LPDIRECTDRAWCLIPPER clipper) = 0;
  // flags choose which of the keys is set; a null key removes it.
  virtual HRESULT SetColorKey(DWORD flags, LPDDCOLORKEY key) = 0;
  virtual HRESULT SetPalette(LPDIRECTDRAWPALETTE palette) = 0;
  virtual HRESULT Unlock(LPRECT rect) = 0;
  virtual HRESULT GetDDInterface(LPVOID* directDraw) = 0;
};

struct IDirectDraw7 : IUnknown {
  // outer is for COM aggregation, which DirectDraw does not offer; pass null here and in the other
  // create calls.
  virtual HRESULT CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* clipper, IUnknown* outer) = 0;
  virtual HRESULT CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE* palette,
                                IUnknown* outer) = 0;
  // One call can create a whole chain: dwBackBufferCount 2 on a flippable primary makes three
  // surfaces. The implicit ones are listed in the owned vector of the root surface.
  virtual HRESULT CreateSurface(LPDDSURFACEDESC2 desc, LPDIRECTDRAWSURFACE7* surface,
                                IUnknown* outer) = 0;
  virtual HRESULT EnumDisplayModes(DWORD flags, LPDDSURFACEDESC2 templateDesc, LPVOID context,
                                   LPDDENUMMODESCALLBACK2 callback) = 0;
  virtual HRESULT FlipToGDISurface() = 0;
  virtual HRESULT GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulationCaps) = 0;
  virtual HRESULT GetDisplayMode(LPDDSURFACEDESC2 desc) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  // Comes before CreateSurface and SetDisplayMode in DirectDraw's order of calls;
  // DDERR_NOCOOPERATIVELEVELSET reports that it was left out.
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                                 DWORD flags) = 0;
  // In a window the wait also carries over to presentation: vsyncNextPresent asks the next present
  // to sync.
  virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
  virtual HRESULT GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) = 0;
  // Needed after full screen was lost: while an exclusive window is minimised,
  // DirectDraw::FullScreenLost marks the video-memory surfaces as lost.
  virtual HRESULT RestoreAllSurfaces() = 0;
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2 identifier, DWORD flags) = 0;
};

// ---------------------------------------------------------------- entry points

// Lists one driver per display: the primary display with a null GUID.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
#define DirectDrawEnumerateEx DirectDrawEnumerateExA
// Creates the DirectDraw object of a driver (null GUID: primary display).
HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* directDraw, REFIID iid, IUnknown* outer);

// ---------------------------------------------------------------- settings

// Video memory reported when the GL driver does not tell: the environment
// variable SANDVALE_VIDMEM_MB (megabytes) overrides the 256 MB default.
DWORD DDVideoMemoryBudget();

// Corvane screen capture: the file name, the BMP writer and the capture of
// the render target.

#include "shell/shell_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ==== Bitmap files ==========================================================

static FILE* OpenFile(const char* name, const char* mode) { return Platform_fopen(name, mode); }
static void DeleteFile(const char* name) { Platform_remove(name); }

BOOL D3DFEFileExists(LPCSTR name) {
  FILE* file = OpenFile(name, "rb");
  if (!file) return FALSE;
  fclose(file);
  return TRUE;
}

// Takes the first free number from 0 to 9998, so a gap is filled before the sequence grows: with
// 0000 and 0002 present the result is Screen0001.bmp. When all are taken, number 0000 is reused.
void D3DFECaptureFileName(LPCSTR prefix, LPSTR name, size_t size) {
  for (int i = 0; i < 9999; i++) {
    snprintf(name, size, "%sScreen%04d.bmp", prefix, i);
    if (!D3DFEFileExists(name)) return;
  }
  snprintf(name, size, "%sScreen0000.bmp", prefix);
  Log("Corvane *WARNING* : Overwriting Screen0000.bmp\n");
}

// Writes the low byte first, as BMP files require, whatever the byte order of the processor.
static void Put16(BYTE* at, DWORD v) {
  at[0] = (BYTE)v;
  at[1] = (BYTE)(v >> 8);
}
static void Put32(BYTE* at, DWORD v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}

// The 14-byte file header and 40-byte info header of a 24-bit image.
static void BuildBitmapHeaders(BYTE* fileHeader, BYTE* infoHeader, DWORD width, DWORD height) {
  // BMP rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes and takes 16, so 4
  // rows make 64 bytes and the whole file 118.
  DWORD imageSize = ((width * 3 + 3) & ~3u) * height;
  memset(fileHeader, 0, 14);
  memset(infoHeader, 0, 40);
  Put16(fileHeader, 19778);
  Put32(fileHeader + 2, 54 + imageSize);
  Put32(fileHeader + 10, 54);
  Put32(infoHeader, 40);
  Put32(infoHeader + 4, width);
  // A positive height declares the rows stored bottom-up, which is why D3DFEWriteBitmap starts
  // with the last row. The two must change together.
  Put32(infoHeader + 8, height);
  Put16(infoHeader + 12, 1);
  Put16(infoHeader + 14, 24);
  Put32(infoHeader + 20, imageSize);
}

// Shift that widens a channel of bits to 8 bits (none for wider masks).
static DWORD Widen(DWORD bits) { return bits < 8 ? 8 - bits : 0; }

// One surface row to blue, green, red bytes.
static void ConvertRow(const BYTE* src, BYTE* dst, DWORD width, const DDPIXELFORMAT& f, const DWORD bits[3]) {
  DWORD bytes = f.dwRGBBitCount / 8;
  for (DWORD x = 0; x < width; x++, src += bytes, dst += 3) {
    // Pixels of 3 or 4 bytes are copied as they lie, which relies on blue being the lowest byte; a
    // fourth byte is skipped by the step of src.
    if (bytes != 2) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      continue;
    }
    DWORD v = (DWORD)src[0] | ((DWORD)src[1] << 8);
    // The shifts rely on blue starting at bit 0, with green directly above it and red above green.
    // In a 5-6-5 format pure red 0xF800 is shifted down by 11 to 31, then up by 3 to 248. The low
    // bits stay zero, so full intensity does not reach 255.
    dst[0] = (BYTE)((v & f.dwBBitMask) << Widen(bits[2]));
    dst[1] = (BYTE)(((v & f.dwGBitMask) >> bits[2]) << Widen(bits[1]));
    dst[2] = (BYTE)(((v & f.dwRBitMask) >> (bits[1] + bits[2])) << Widen(bits[0]));
  }
}

// Closes the file before deleting it, since Windows does not normally remove an open file, so no
// partial bitmap is left under the name. The message must hold one %s for that name.
static BOOL FailWrite(FILE* file, const char* name, const char* message) {
  Log(message, name);
  fclose(file);
  DeleteFile(name);
  return FALSE;
}

BOOL D3DFEWriteBitmap(LPCSTR name, const BYTE* pixels, LONG pitch, DWORD width, DWORD height,
                      const DDPIXELFORMAT& format) {
  FILE* file = OpenFile(name, "wb");
  if (!file) {
    Log("Corvane *WARNING* : Unable to write %s.\n", name);
    return FALSE;
  }
  BYTE fileHeader[14], infoHeader[40];
  BuildBitmapHeaders(fileHeader, infoHeader, width, height);
  if (fwrite(fileHeader, 14, 1, file) != 1)
    return FailWrite(file, name, "Corvane *WARNING* : Error in writing BITMAPFILEHEADER in %s.\n");
  if (fwrite(infoHeader, 40, 1, file) != 1)
    return FailWrite(file, name, "Corvane *WARNING* : Error in writing BITMAPINFOHEADER in %s.\n");
  // The order red, green, blue is what ConvertRow expects when it indexes the counts.
  DWORD bits[3] = {D3DFECountBits(format.dwRBitMask), D3DFECountBits(format.dwGBitMask),
                   D3DFECountBits(format.dwBBitMask)};
  Log("Corvane : Surface format : %d %d %d   Bit mask : %02X %02X %02X\n", (int)bits[0], (int)bits[1], (int)bits[2],
      format.dwRBitMask, format.dwGBitMask, format.dwBBitMask);
  size_t rowSize = ((size_t)width * 3 + 3) & ~(size_t)3;
  // Zeroed memory gives the padding bytes a fixed value, as ConvertRow writes just the pixels. The
  // minimum of one byte keeps a zero width from looking like a failed allocation.
  BYTE* row = (BYTE*)calloc(rowSize ? rowSize : 1, 1);
  if (!row) return FailWrite(file, name, "Corvane *WARNING* : Error in writing %s.\n");
  BOOL written = TRUE;
  // The test decrements y, so the body sees height - 1 down to 0 and the unsigned counter is not
  // used after wrapping. A failed write ends the loop.
  for (DWORD y = height; y-- > 0 && written;) {
    // The pitch, not the packed row width, separates surface rows, since the driver may pad them.
    ConvertRow(pixels + (ptrdiff_t)y * pitch, row, width, format, bits);
    written = fwrite(row, 1, rowSize, file) == rowSize;
  }
  free(row);
  if (!written) return FailWrite(file, name, "Corvane *WARNING* : Error in writing %s.\n");
  if (fclose(file) != 0) Log("Corvane *WARNING* : Error in closing %s.\n", name);
  return TRUE;
}

// ==== Capture of the render target ==========================================

static BOOL CaptureSurface(IDirectDrawSurface7* surface, LPCSTR prefix) {
  DDSURFACEDESC2 desc;
  ClearDesc(desc);
  if (!surface || FAILED(surface->GetSurfaceDesc(&desc))) {
    Log("Corvane *WARNING* : GetSurfaceDesc() failed in D3DFEScreenCapture()\n");
    return FALSE;
  }
  DWORD bpp = desc.ddpfPixelFormat.dwRGBBitCount;
  Log("Corvane : Width=%u  Height=%u  bpp=%u\n", desc.dwWidth, desc.dwHeight, bpp);
  // Checked before the lock, so this return has nothing to undo.
  if (bpp != 16 && bpp != 24 && bpp != 32) {
    Log("Corvane *WARNING* : Don't support screen capture for 8-bit surfaces.\n");
    return FALSE;
  }
  DDSURFACEDESC2 locked;
  ClearDesc(locked);
  if (FAILED(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
    Log("Corvane *WARNING* : Lock() failed in D3DFEScreenCapture().\n");
    return FALSE;
  }
  Log("Corvane : Surface pointer=%X  Pitch=%u\n", (unsigned)(uintptr_t)locked.lpSurface, (unsigned)locked.lPitch);
  char name[MAX_PATH + 32];
  D3DFECaptureFileName(prefix ? prefix : "", name, sizeof(name));
  Log("Corvane : Saving %s\n", name);
  BOOL ok = D3DFEWriteBitmap(name, (const BYTE*)locked.lpSurface, locked.lPitch, desc.dwWidth, desc.dwHeight,
                             desc.ddpfPixelFormat);
  // Unlocks before the result is tested, so a failed write does not leave the surface locked.
  if (FAILED(surface->Unlock(nullptr))) Log("Corvane *WARNING* : Unlock() failed in D3DFEScreenCapture.\n");
  if (!ok) return FALSE;
  MessageBeep(MB_OK);
  Log("Corvane : Screen capture successful\n");
  return TRUE;
}

BOOL D3DFEScreenCapture(LPCSTR prefix) {
  ShellState& s = gShell.S;
  // Full screen with BufferingMode 1 reads the front buffer; other combinations read the back
  // buffer.
  IDirectDrawSurface7* source = (s.FullScreen && s.BufferingMode == 1) ? s.FrontBuffer : s.BackBuffer;
  int wasNotReady = s.NotReady;
  s.NotReady = 1;
  BOOL ok = CaptureSurface(source, prefix);
  // Restores the earlier value instead of writing 0, so a caller that had already raised NotReady
  // keeps it raised.
  s.NotReady = wasNotReady;
  return ok;
}

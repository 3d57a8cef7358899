// Validate: the validation frames, their reduction and comparison with the
// references, and the report.
#include "demo/validate.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo/benchmark.h"
#include "demo/misc.h"
#include "demo/timer.h"
#include "platform/win32.h"
#include "scene/anim.h"
#include "tools/build_info.h"
#include "tools/json_write.h"
#include "tools/version.h"
#include "platform/graphics_api.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 1 $";
static const char kDate[] = "$Date: 15/12/26 14:00 $";

// The avenue, the hall with its fire, the pool, the terrace with a
// lightning bolt and shadows, the roof.
static const int kFrames[] = {200, 600, 900, 1140, 1600};
// Sizes the arrays in Val. kFrames must stay in ascending order, since Val.Next walks through it
// once while the clock moves forward.
enum { kFrameCount = 5 };
static_assert(sizeof(kFrames) / sizeof(kFrames[0]) == kFrameCount, "five validation frames");

// Chosen from the PSNRs of the same frames on llvmpipe against the
// 640x480 references: 34 dB and more at 320x240, 40 dB and more at
// 1024x768, the same with emulated shadows; 30 dB leaves a margin for
// other rasterisers. A swapped stage operation in a widely used path falls
// far below it (10 to 17 dB).
static const double kThreshold = 30.0;

static const char kResourceType[] = "VALIDATE";
static const char kResourceName[] = "FRAME%04d.PPM";
static const char kFileName[] = "validate\\frame%04d.ppm";
static const char kOutSetting[] = "SANDVALE_VALIDATION_OUT";
// Room for a reference file: the pixels and a header with comments.
static const size_t kFileRoom = VALIDATE_IMAGE_BYTES + 4096;

// ================================================================ state

static struct {
  int Mode;
  int Next;  // the validation frame waited for
  // 1 when the reference was read whole and in the right format; CheckFrame fails a frame without
  // it.
  int Loaded[kFrameCount];
  double Psnr[kFrameCount];  // -1 until checked
  unsigned char References[kFrameCount][VALIDATE_IMAGE_BYTES];
  unsigned char Reduced[VALIDATE_IMAGE_BYTES];
  // Kept in floats so that rounding happens once, after all source rows are added.
  float Sum[VALIDATE_IMAGE_BYTES];
  // One source row already reduced in width, waiting to be added to the output rows it covers.
  float Row[VALIDATE_WIDTH * 3];
  unsigned char File[kFileRoom];
  char version[96];
} Val;

// ================================================================ helpers

// One channel of a pixel widened to 0..255.
struct ChannelMask {
  unsigned mask;
  int shift;
  // The channel's largest value after the shift, which Widen maps to 255.
  unsigned top;
};

static ChannelMask MakeMask(unsigned mask) {
  ChannelMask m = {mask, 0, 0};
  // An empty mask has no set bit, so the loop below would never find one. With top left at 0,
  // Widen returns 0 for the channel.
  if (!mask) return m;
  while (!((mask >> m.shift) & 1u)) m.shift++;
  // For a mask of 0xF800 the shift is 11 and top is 31, so a stored 31 widens to 255 and a stored
  // 15 to about 123.4. This assumes the mask's bits are contiguous.
  m.top = mask >> m.shift;
  return m;
}

static float Widen(unsigned pixel, const ChannelMask& m) {
  return m.top ? (float)((pixel & m.mask) >> m.shift) * 255.0f / (float)m.top : 0.0f;
}

// Adds `weight` of each source pixel to the output columns it covers:
// source pixel i spans [i, i + 1) x scale in output columns.
static void ReduceRow(const unsigned char* src, int width, int bytes, const ChannelMask masks[3]) {
  memset(Val.Row, 0, sizeof(Val.Row));
  const double scale = (double)VALIDATE_WIDTH / width;
  for (int i = 0; i < width; i++, src += bytes) {
    unsigned pixel = 0;
    // Puts the pixel together with the lowest byte first, as the masks expect, for 2, 3 or 4 bytes
    // and without needing aligned rows.
    for (int b = 0; b < bytes; b++) pixel |= (unsigned)src[b] << (8 * b);
    float rgb[3] = {Widen(pixel, masks[0]), Widen(pixel, masks[1]), Widen(pixel, masks[2])};
    double a = i * scale, end = (i + 1) * scale;
    // At a scale of 0.4, source pixel 2 spans 0.8 to 1.2 and gives 0.2 to column 0 and 0.2 to
    // column 1. The weights reaching a column add up to 1, so it holds an average. The bound on o
    // stops a rounded end from writing past the row.
    for (int o = (int)a; a < end && o < VALIDATE_WIDTH; o++) {
      double next = end < o + 1 ? end : o + 1;
      float w = (float)(next - a);
      for (int c = 0; c < 3; c++) Val.Row[o * 3 + c] += w * rgb[c];
      a = next;
    }
  }
}

static void AddRow(int row, float weight) {
  float* out = Val.Sum + (size_t)row * VALIDATE_WIDTH * 3;
  for (int k = 0; k < VALIDATE_WIDTH * 3; k++) out[k] += weight * Val.Row[k];
}

// "P6", width, height and maxval separated by blanks or comments.
static const unsigned char* SkipBlank(const unsigned char* p, const unsigned char* end) {
  // A comment is skipped up to its newline, which the next turn takes as a blank, so blanks and
  // comments may alternate freely.
  while (p < end) {
    if (*p == '#') {
      while (p < end && *p != '\n') p++;
    } else if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      p++;
    } else {
      break;
    }
  }
  return p;
}

// Leaves -1 in value when there are no digits or more than five. The digit limit also keeps v far
// from overflow on a damaged file.
static const unsigned char* ReadNumber(const unsigned char* p, const unsigned char* end, int* value) {
  p = SkipBlank(p, end);
  *value = -1;
  int v = 0, digits = 0;
  for (; p < end && *p >= '0' && *p <= '9' && digits < 6; p++, digits++) v = v * 10 + (*p - '0');
  if (digits > 0 && digits < 6) *value = v;
  return p;
}

// The reference of frame index i: the file in "validate\\", else the resource.
static int LoadReference(int i) {
  char name[64];
  snprintf(name, sizeof(name), kFileName, kFrames[i]);
  FILE* f = Platform_fopen(name, "rb");
  if (f) {
    // A header longer than the spare room leaves too few pixel bytes in the buffer, and
    // Validate_ReadPpm then rejects the file.
    size_t n = fread(Val.File, 1, sizeof(Val.File), f);
    fclose(f);
    // A file that opens decides the result alone: if it is malformed, the resource is not tried.
    return Validate_ReadPpm(Val.File, n, Val.References[i]);
  }
  snprintf(name, sizeof(name), kResourceName, kFrames[i]);
  HRSRC resource = FindResource(nullptr, name, kResourceType);
  HGLOBAL data = resource ? LoadResource(nullptr, resource) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  return bytes && Validate_ReadPpm(bytes, SizeofResource(nullptr, resource), Val.References[i]);
}

// Reads back and reduces the render target; 0 when it cannot be read.
static int ReduceTarget(IDirect3DDevice7* device) {
  // GetRenderTarget adds a reference to the surface, which the Release at the end gives back
  // whether or not the lock worked.
  IDirectDrawSurface7* target = nullptr;
  if (FAILED(device->GetRenderTarget(&target)) || !target) return 0;
  DDSURFACEDESC2 d;
  memset(&d, 0, sizeof(d));
  // DirectDraw requires the structure's size to be set before Lock fills in the rest.
  d.dwSize = sizeof(d);
  int ok = 0;
  if (SUCCEEDED(target->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr))) {
    const DDPIXELFORMAT& f = d.ddpfPixelFormat;
    ValidatePixelLayout layout = {(int)(f.dwRGBBitCount / 8), f.dwRBitMask, f.dwGBitMask, f.dwBBitMask};
    // The pitch is passed on because a surface row may be longer than its pixels. The reduction
    // has to run before Unlock, after which lpSurface is no longer valid.
    ok = Validate_Reduce(d.lpSurface, d.lPitch, (int)d.dwWidth, (int)d.dwHeight, &layout, Val.Reduced);
    target->Unlock(nullptr);
  }
  target->Release();
  return ok;
}

static void WriteOut(int frame) {
  const char* folder = getenv(kOutSetting);
  // Without the setting, or with an empty one, no image is written.
  if (!folder || !*folder) return;
  char path[1024];
  snprintf(path, sizeof(path), "%s/frame%04d.ppm", folder, frame);
  if (!Validate_WritePpm(path, Val.Reduced)) fprintf(stderr, "Validation : cannot write \"%s\"\n", path);
}

static void CheckFrame(IDirect3DDevice7* device, int i) {
  if (!ReduceTarget(device)) {
    // 0 lies below the threshold, so the frame counts as failed, yet it differs from the -1 of a
    // frame not checked.
    Val.Psnr[i] = 0.0;
    fprintf(stderr, "Validation : frame %d could not be read back\n", kFrames[i]);
    return;
  }
  // Comes before the reference check, so a frame without a reference still yields its image.
  WriteOut(kFrames[i]);
  if (!Val.Loaded[i]) {
    Val.Psnr[i] = 0.0;
    fprintf(stderr, "Validation : frame %d FAILED: no reference image\n", kFrames[i]);
    return;
  }
  Val.Psnr[i] = Validate_Psnr(Val.Reduced, Val.References[i]);
  fprintf(stderr, "Validation : frame %d PSNR %.2f dB %s\n", kFrames[i], Val.Psnr[i],
          Val.Psnr[i] > kThreshold ? "passed" : "FAILED");
}

// A score equal to the threshold fails, and so does the -1 of an unchecked frame.
static int Passed(int i) { return Val.Psnr[i] > kThreshold; }

static void WriteJsonFrames(FILE* f) {
  fputs("  \"frames\": [\n", f);
  for (int i = 0; i < kFrameCount; i++)
    fprintf(f, "    {\"frame\": %d, \"psnr_db\": %.4f, \"passed\": %s}%s\n", kFrames[i], Val.Psnr[i],
            Passed(i) ? "true" : "false", i + 1 < kFrameCount ? "," : "");
  fputs("  ],\n  \"failed_frames\": [", f);
  // Empty before the first failed frame and a comma after it, so frames 600 and 1140 give "600,
  // 1140" and no failures give an empty list.
  const char* separator = "";
  for (int i = 0; i < kFrameCount; i++) {
    if (Passed(i)) continue;
    fprintf(f, "%s%d", separator, kFrames[i]);
    separator = ", ";
  }
  fputs("],\n", f);
}

// 1 when the whole file was written; else 0, with the reason.
static int WriteJson(const char* name) {
  FILE* f = fopen(name, "w");
  if (!f) {
    fprintf(stderr, "Validation : cannot write \"%s\": %s\n", name, strerror(errno));
    return 0;
  }
  const RunOptions* o = Misc_Options();
  fputs("{\n  \"validation\": ", f);
  JsonWrite_String(f, Validate_ModuleVersion());
  fputs(",\n  \"program_version\": ", f);
  JsonWrite_String(f, D3DTBuildVersion());
  fputs(",\n  \"commit\": ", f);
  JsonWrite_String(f, D3DTBuildCommit());
  fputs(",\n  \"renderer\": ", f);
  JsonWrite_String(f, o->DriverDescription);
  fputs(",\n  \"api\": ", f);
  JsonWrite_String(f, Platform_GraphicsApiName());
  fprintf(f, ",\n  \"resolution\": {\"width\": %d, \"height\": %d, \"depth\": %d},\n", o->RenderWidth,
          o->RenderHeight, o->RenderDepth);
  fprintf(f,
          "  \"settings\": {\"seed\": %d, \"fixed_step\": %s, \"max_simultaneous_textures\": %d, "
          "\"stencil_shadows\": %s},\n",
          Misc_SeedOption(), FrameTimer_IsFixedStep() ? "true" : "false", o->MaxSimultaneousTextures,
          o->StencilShadows ? "true" : "false");
  fprintf(f, "  \"reference_size\": {\"width\": %d, \"height\": %d},\n", VALIDATE_WIDTH, VALIDATE_HEIGHT);
  fprintf(f, "  \"threshold_db\": %.1f,\n", kThreshold);
  WriteJsonFrames(f);
  fprintf(f, "  \"passed\": %s\n}\n", Validate_ExitCode() ? "false" : "true");
  // The stream's error flag stays set once a write fails, so one test covers all the writes above.
  // errno is saved before fclose can change it.
  int failed = ferror(f);
  int error = errno;
  // Buffered text may reach the disk only here, so a full disk can show up first at the close. An
  // earlier failure keeps its own reason.
  if (fclose(f) != 0 && !failed) failed = 1, error = errno;
  if (failed) fprintf(stderr, "Validation : cannot write \"%s\": %s\n", name, strerror(error ? error : EIO));
  return !failed;
}

// The results file's name with " validation.json" for ".csv".
static void Report(void) {
  char name[1200];
  // The 20 bytes held back take the 16 characters appended below and the terminator.
  Benchmark_ResultsFileName(name, sizeof(name) - 20);
  size_t length = strlen(name);
  // Cuts the last four characters whatever they are: "run.csv" becomes "run validation.json".
  if (length >= 4) name[length - 4] = '\0';
  strcat(name, " validation.json");
  std::string where = WriteJson(name) ? std::string("results in \"") + name + "\"" : "results not written";
  if (!Validate_ExitCode()) {
    fprintf(stderr, "Validation : passed, %d frames above %.1f dB; %s\n", kFrameCount, kThreshold, where.c_str());
    return;
  }
  fputs("Validation : FAILED frames", stderr);
  for (int i = 0; i < kFrameCount; i++)
    if (!Passed(i)) fprintf(stderr, " %d", kFrames[i]);
  fprintf(stderr, " (threshold %.1f dB); %s\n", kThreshold, where.c_str());
}

// ================================================================ public functions

void Validate_SetMode(int on) { Val.Mode = on ? 1 : 0; }

int Validate_GetMode(void) { return Val.Mode; }

int Validate_Start(void) {
  // InitView calls this for every device build, so a rebuilt view starts again at the first
  // validation frame and drops earlier scores.
  Val.Next = 0;
  int all = 1;
  for (int i = 0; i < kFrameCount; i++) {
    Val.Psnr[i] = -1.0;
    // Outside validation mode no reference is read, and the function still returns 1.
    Val.Loaded[i] = Val.Mode && LoadReference(i);
    if (Val.Mode && !Val.Loaded[i]) {
      fprintf(stderr, "Validation : no valid reference for frame %d\n", kFrames[i]);
      all = 0;
    }
  }
  return all;
}

void Validate_AfterFrame(IDirect3DDevice7* device) {
  if (!Val.Mode || Val.Next >= kFrameCount) return;
  // The frame the clock drew; the first one at or past the frame waited for.
  int frame = (int)(FrameTimer_Elapsed() * Anim_GetFramesPerSecond());
  // When frame 600 is due and the clock goes from 599 to 601, frame 601 is compared with the
  // reference for 600. One call checks at most one frame.
  if (frame < kFrames[Val.Next]) return;
  CheckFrame(device, Val.Next);
  // Next must be advanced before the report, because Validate_ExitCode calls a run failed while
  // frames are still due.
  if (++Val.Next == kFrameCount) Report();
}

// Sandvale_UpdateScene ends the flight on this, so no further scene is drawn after the last check.
int Validate_Finished(void) { return Val.Mode && Val.Next >= kFrameCount; }

int Validate_ExitCode(void) {
  if (!Val.Mode) return 0;
  // A run that stops early fails even when the frames checked so far passed.
  if (Val.Next < kFrameCount) return 1;
  for (int i = 0; i < kFrameCount; i++)
    if (!Passed(i)) return 1;
  return 0;
}

int Validate_FrameCount(void) { return kFrameCount; }

int Validate_Frame(int index) { return index >= 0 && index < kFrameCount ? kFrames[index] : -1; }

double Validate_Threshold(void) { return kThreshold; }

// -1 stands both for an index out of range and for a frame not checked yet.
double Validate_ResultPsnr(int index) { return index >= 0 && index < kFrameCount ? Val.Psnr[index] : -1.0; }

int Validate_Reduce(const void* rows, long pitch, int width, int height, const ValidatePixelLayout* layout,
                    unsigned char* out) {
  if (!rows || !layout || !out || width <= 0 || height <= 0) return 0;
  const int bytes = layout->bytesPerPixel;
  // ReduceRow gathers a pixel in one unsigned value, which has room for four bytes.
  if (bytes < 2 || bytes > 4) return 0;
  const ChannelMask masks[3] = {MakeMask(layout->redMask), MakeMask(layout->greenMask), MakeMask(layout->blueMask)};
  // Sum is shared by all calls and only ever added to, so leftovers from the previous frame would
  // brighten this one.
  memset(Val.Sum, 0, sizeof(Val.Sum));
  const double scale = (double)VALIDATE_HEIGHT / height;
  for (int y = 0; y < height; y++) {
    // The row number is widened to a signed type before the multiplication, so large images and
    // negative pitches give the right offset.
    ReduceRow((const unsigned char*)rows + (ptrdiff_t)y * pitch, width, bytes, masks);
    double a = y * scale, end = (y + 1) * scale;
    for (int o = (int)a; a < end && o < VALIDATE_HEIGHT; o++) {
      double next = end < o + 1 ? end : o + 1;
      // Same area weighting as in ReduceRow, now vertical: the reduced row is computed once and
      // added to each output row it touches.
      AddRow(o, (float)(next - a));
      a = next;
    }
  }
  for (int k = 0; k < VALIDATE_IMAGE_BYTES; k++) {
    // Adding 0.5 makes the cast round to nearest, so 127.6 gives 128. A full 255 becomes 255.5 and
    // is clamped back to 255.
    float v = Val.Sum[k] + 0.5f;
    out[k] = (unsigned char)(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
  }
  return 1;
}

double Validate_Psnr(const unsigned char* a, const unsigned char* b) {
  double sum = 0.0;
  for (int k = 0; k < VALIDATE_IMAGE_BYTES; k++) {
    double d = (double)a[k] - (double)b[k];
    sum += d * d;
  }
  // Identical images have no error and would divide by zero below, so they get the cap.
  if (sum <= 0.0) return VALIDATE_PSNR_CAP;
  // If every byte differs by 1, the mean square error is 1 and the result is about 48.1 dB. The 30
  // dB threshold matches a mean square error of about 65, or roughly 8 levels per byte.
  double psnr = 10.0 * std::log10(255.0 * 255.0 * VALIDATE_IMAGE_BYTES / sum);
  return psnr < VALIDATE_PSNR_CAP ? psnr : VALIDATE_PSNR_CAP;
}

int Validate_ReadPpm(const void* data, size_t size, unsigned char* out) {
  if (!data || !out || size < 2) return 0;
  const unsigned char* p = (const unsigned char*)data;
  const unsigned char* end = p + size;
  if (p[0] != 'P' || p[1] != '6') return 0;
  int width, height, maxval;
  p = ReadNumber(p + 2, end, &width);
  p = ReadNumber(p, end, &height);
  p = ReadNumber(p, end, &maxval);
  // A number that ReadNumber could not read is -1 and is refused here as well, so the three calls
  // need no checks of their own.
  if (width != VALIDATE_WIDTH || height != VALIDATE_HEIGHT || maxval != 255) return 0;
  // One blank ends the header; the pixels follow.
  if (p >= end || !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) return 0;
  // Skips exactly one byte. SkipBlank would be wrong here, since the first pixel bytes may
  // themselves have the value of a blank or '#'.
  p++;
  // Too few pixel bytes are refused before out is touched; extra bytes after the image are
  // ignored.
  if ((size_t)(end - p) < (size_t)VALIDATE_IMAGE_BYTES) return 0;
  memcpy(out, p, VALIDATE_IMAGE_BYTES);
  return 1;
}

int Validate_WritePpm(const char* path, const unsigned char* image) {
  FILE* f = path && image ? Platform_fopen(path, "wb") : nullptr;
  if (!f) return 0;
  int ok = fprintf(f, "P6\n%d %d\n255\n", VALIDATE_WIDTH, VALIDATE_HEIGHT) > 0 &&
           fwrite(image, 1, VALIDATE_IMAGE_BYTES, f) == (size_t)VALIDATE_IMAGE_BYTES;
  // fclose stands first so that the file is closed even after a failed write, and a failure while
  // flushing also returns 0.
  return fclose(f) == 0 && ok;
}

const char* Validate_ModuleVersion(void) {
  D3DTModuleVersion(Val.version, sizeof(Val.version), "Validate Module Version, %s, %s", kRevision, kDate);
  return Val.version;
}

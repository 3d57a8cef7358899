// File version information. The only file that has any is the graphics
// driver, and its answers come from what the graphics driver reports.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "platform/gpu/gpu.h"
#include "platform/win32.h"
#include "platform/window_internal.h"

using svgfx::Gpu;

// ---------------------------------------------------------------------------
// Constants

static const DWORD kBlockMagic = 0x56455253u;
static const WORD kLanguage = 0x0409, kCodePage = 0x04b0;  // US English, Unicode
static const int kStringSize = 256;

// The order ties three things together: the index into strings, the name in kKeyNames and the
// calls in Fill. The assert below checks the number of names, not their order.
enum VersionKey { VI_COMPANY, VI_DESCRIPTION, VI_FILEVERSION, VI_INTERNAL, VI_ORIGINAL, VI_PRODUCT, VI_PRODUCTVERSION,
                  VI_KEYCOUNT };
static const char* const kKeyNames[] = {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                                        "OriginalFilename", "ProductName", "ProductVersion"};
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == VI_KEYCOUNT, "one name per key");

// ---------------------------------------------------------------------------
// Types

struct VersionBlock {
  // Lets VerQueryValueA tell a block filled here from other data.
  DWORD magic;
  VS_FIXEDFILEINFO fixed;
  WORD translation[2];
  // Fixed-size slots inside the block, so it can be copied as plain bytes and queries can return
  // pointers into it.
  char strings[VI_KEYCOUNT][kStringSize];
};

// ---------------------------------------------------------------------------
// Helpers

// The fixed driver file name in any folder, or the driver's own vendor or
// renderer text, which a device identification may give as its driver name.
static bool IsDriverFile(const char* file) {
  if (!file || !*file) return false;
  std::string p = Platform_MapPath(file);
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  // Tried first because it needs no graphics context.
  if (strcasecmp(base.c_str(), SV_GL_DRIVER_FILE) == 0) return true;
  if (!Platform_HasGLContext() || !Platform_MakeGLCurrentAnywhere()) return false;
  // Compares the text as given and not the part after the last slash, since a vendor or renderer
  // text may contain a slash of its own.
  return strcasecmp(file, Gpu().Caps().vendor) == 0 || strcasecmp(file, Gpu().Caps().renderer) == 0;
}

// "4.5 (Core Profile) Mesa 22.3.6" -> "Mesa 22.3.6": the driver's own part.
// ES gives "OpenGL ES 3.2 Mesa 22.3.6": its prefix goes first.
static std::string DriverVersion(const std::string& gl) {
  const std::string es = "OpenGL ES ";
  std::string v = gl.rfind(es, 0) == 0 ? gl.substr(es.size()) : gl;
  size_t at = v.find(' ');
  // With no space there is no separate driver part, so the whole text stands in for it.
  if (at == std::string::npos) return gl;
  std::string rest = v.substr(at + 1);
  // 14 is the length of "(Core Profile)". The space left behind it is removed by the next loop.
  if (rest.rfind("(Core Profile)", 0) == 0) rest = rest.substr(14);
  while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return rest.empty() ? gl : rest;
}

// Packs the first dotted number in the text, four parts of 16 bits each. "Mesa 22.3.6" gives ms
// 0x00160003 and ls 0x00060000; missing parts are 0, and so is everything when there is no digit.
static void Numbers(const std::string& s, DWORD* ms, DWORD* ls) {
  unsigned v[4] = {0, 0, 0, 0};
  size_t i = 0;
  while (i < s.size() && !isdigit((unsigned char)s[i])) i++;
  for (int n = 0; n < 4 && i < s.size() && isdigit((unsigned char)s[i]); n++) {
    // Keeps the low 16 bits, so that a large part cannot spill into its neighbour.
    v[n] = (unsigned)strtoul(s.c_str() + i, nullptr, 10) & 0xFFFF;
    while (i < s.size() && isdigit((unsigned char)s[i])) i++;
    // Anything but a dot ends the number, so in "4.5 (Core Profile) Mesa 22.3.6" it stops after
    // 4.5.
    if (i < s.size() && s[i] == '.') i++; else break;
  }
  *ms = (v[0] << 16) | v[1];
  *ls = (v[2] << 16) | v[3];
}

static void Copy(char* out, const std::string& s) {
  strncpy(out, s.c_str(), kStringSize - 1);
  // strncpy leaves out the terminator when the text fills the space, so longer texts are cut to
  // 255 characters and closed here.
  out[kStringSize - 1] = 0;
}

static bool Fill(VersionBlock* b) {
  // The context is made current before the driver's texts are read, and without one there is
  // nothing to report.
  if (!Platform_MakeGLCurrentAnywhere()) return false;
  std::string version = Gpu().Caps().version;
  if (version.empty()) return false;
  memset(b, 0, sizeof *b);
  b->magic = kBlockMagic;
  VS_FIXEDFILEINFO& f = b->fixed;
  f.dwSignature = VS_FFI_SIGNATURE;
  f.dwStrucVersion = VS_FFI_STRUCVERSION;
  std::string driver = DriverVersion(version);
  // The file version is the GL version and the product version the driver's own: "4.5 (Core
  // Profile) Mesa 22.3.6" gives 4.5 and 22.3.6.
  Numbers(version, &f.dwFileVersionMS, &f.dwFileVersionLS);
  Numbers(driver, &f.dwProductVersionMS, &f.dwProductVersionLS);
  f.dwFileFlagsMask = 0x3F;
  f.dwFileOS = 0x00040004;  // 32-bit Windows NT, the family the callers know
  f.dwFileType = VFT_DRV;
  f.dwFileSubtype = VFT2_DRV_DISPLAY;
  b->translation[0] = kLanguage;
  b->translation[1] = kCodePage;
  Copy(b->strings[VI_COMPANY], Gpu().Caps().vendor);
  Copy(b->strings[VI_DESCRIPTION], Gpu().Caps().renderer);
  Copy(b->strings[VI_FILEVERSION], version);
  Copy(b->strings[VI_INTERNAL], "sandvale_gl");
  Copy(b->strings[VI_ORIGINAL], SV_GL_DRIVER_FILE);
  Copy(b->strings[VI_PRODUCT], svgfx::kGpuApiNames[svgfx::Gpu_Api()]);
  Copy(b->strings[VI_PRODUCTVERSION], driver);
  return true;
}

// ---------------------------------------------------------------------------
// Public functions

DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
  if (handle) *handle = 0;
  if (!IsDriverFile(file)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  // The same for each driver name, and the least GetFileVersionInfoA accepts as a buffer size.
  return sizeof(VersionBlock);
}

BOOL GetFileVersionInfoA(LPCSTR file, DWORD, DWORD size, LPVOID data) {
  if (!IsDriverFile(file) || !data || size < sizeof(VersionBlock)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Filled on the side first, so the caller's buffer is left untouched when Fill fails.
  VersionBlock b;
  if (!Fill(&b)) return FALSE;
  memcpy(data, &b, sizeof b);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID data, LPCSTR subBlock, LPVOID* value, UINT* length) {
  if (!data || !subBlock || !value) return FALSE;
  // The values returned are pointers into the caller's block, not copies, so they last as long as
  // that buffer.
  VersionBlock* b = (VersionBlock*)data;
  if (b->magic != kBlockMagic) return FALSE;
  // Turns backslashes into slashes, so the paths below are written with slashes while callers may
  // use either.
  std::string path = Platform_MapPath(subBlock);
  if (path == "/" || path.empty()) {
    *value = &b->fixed;
    if (length) *length = sizeof b->fixed;
    return TRUE;
  }
  if (strcasecmp(path.c_str(), "/VarFileInfo/Translation") == 0) {
    *value = b->translation;
    if (length) *length = sizeof b->translation;
    return TRUE;
  }
  char prefix[64];
  // Gives "/StringFileInfo/040904b0/", the path a caller builds from the translation pair above.
  // Another language or code page finds nothing.
  snprintf(prefix, sizeof prefix, "/StringFileInfo/%04x%04x/", kLanguage, kCodePage);
  if (strncasecmp(path.c_str(), prefix, strlen(prefix)) != 0) return FALSE;
  const char* key = path.c_str() + strlen(prefix);
  for (int i = 0; i < VI_KEYCOUNT; i++)
    if (strcasecmp(key, kKeyNames[i]) == 0) {
      *value = b->strings[i];
      // The length counts the terminator: "sandvale_gl" has 11 characters and reports 12.
      if (length) *length = (UINT)strlen(b->strings[i]) + 1;
      return TRUE;
    }
  return FALSE;
}

// Kernel-style services: version, registry (absent), counters, sleep,
// debugger output, last error, command line, and the path helpers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"

// ---------------------------------------------------------------------------
// State

static struct {
  DWORD lastError;
  std::string commandLine;
} S = {0, ""};

// ---------------------------------------------------------------------------
// Helpers

static uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds, the unit QueryPerformanceFrequency reports; the two must change together.
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Finds an entry of a folder whose name matches regardless of case.
static bool FindFolded(const std::string& folder, const std::string& name, std::string* found) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return false;
  bool ok = false;
  while (dirent* e = readdir(d)) {
    // The first match in directory order wins when several names differ only in case.
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      *found = e->d_name;
      ok = true;
      break;
    }
  }
  closedir(d);
  return ok;
}

// The existing path that matches every component regardless of case, or "".
static std::string FoldPath(const std::string& path) {
  // Grows one component at a time. With "data/maps" on disk, "Data/MAPS" goes "data", "data/",
  // "data/maps". While it is empty, FindFolded searches the current folder.
  std::string done;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    done = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty() && part != "." && part != "..") {
      std::string candidate = done + part, found;
      // An exact spelling is preferred, and the folder is scanned only when there is none.
      if (!Exists(candidate)) {
        if (!FindFolded(done, part, &found)) return "";
        candidate = done + found;
      }
      done = candidate;
    } else if (!part.empty()) {
      // "." and ".." are taken as written, since there is no spelling to match.
      done += part;
    }
    if (slash == std::string::npos) break;
    done += "/";
    pos = slash + 1;
  }
  return done;
}

// ---------------------------------------------------------------------------
// System services

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // The caller must set the size field before the call. A larger structure is accepted too, but
  // just the base fields are filled.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    S.lastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 2600;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

LONG RegOpenKeyExA(HKEY, LPCSTR, DWORD, DWORD, HKEY* result) {
  // Cleared so that a caller who ignores the error holds a null key, which RegCloseKey then
  // refuses.
  if (result) *result = nullptr;
  return ERROR_FILE_NOT_FOUND;
}

LONG RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) { return ERROR_FILE_NOT_FOUND; }

LONG RegCloseKey(HKEY key) { return key ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = (LONGLONG)MonotonicNs();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  // Counts per second for the nanosecond counter: a difference of 20,000,000 counts is 0.02 s.
  frequency->QuadPart = 1000000000ll;
  return TRUE;
}

// The cast keeps the low 32 bits, so the value wraps after about 49.7 days. Compare times by
// unsigned subtraction, not by order.
DWORD GetTickCount() { return (DWORD)(MonotonicNs() / 1000000ull); }
DWORD timeGetTime() { return GetTickCount(); }

void Sleep(DWORD milliseconds) {
  // 1500 ms becomes 1 s and 500,000,000 ns; the nanosecond part has to stay below one second.
  timespec ts = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  // When a signal interrupts the sleep, nanosleep writes the time left into ts, so the next round
  // waits just for the rest.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  fputs(text, stderr);
  fflush(stderr);
}

DWORD GetLastError() { return S.lastError; }
void SetLastError(DWORD error) { S.lastError = error; }

// Points into the stored string, so a later Platform_SetCommandLine can make the pointer stale.
LPSTR GetCommandLineA() { return &S.commandLine[0]; }

void Platform_SetCommandLine(int argc, char** argv) {
  S.commandLine.clear();
  for (int i = 0; i < argc; i++) {
    if (i) S.commandLine += ' ';
    // Arguments are joined by single spaces with no quotes added: "game", "-w", "a b" becomes
    // "game -w a b".
    S.commandLine += argv[i] ? argv[i] : "";
  }
}

HMODULE GetModuleHandleA(LPCSTR) { return (HMODULE)(uintptr_t)0x400000; }

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  if (!buffer || !size) return 0;
  // readlink writes no terminator, hence size - 1 and the explicit 0 below. A failure gives an
  // empty string and 0, and a long path is cut to fit.
  ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
  if (n < 0) n = 0;
  buffer[n] = 0;
  return (DWORD)n;
}

// ---------------------------------------------------------------------------
// Paths and files

std::string Platform_MapPath(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// Opens only a regular file for reading, and never waits: a FIFO would
// block the open until a writer came, and a device or a folder is no file
// to read. The kind is checked on the opened descriptor, so that it cannot
// change between the check and the reading.
static FILE* OpenForReading(const std::string& path, const char* mode) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st = {};
  // O_NONBLOCK was needed just for the open. It is cleared again below, before the stream is made.
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // st starts zeroed, so a failed fstat counts as no folder and gives EINVAL. errno is set after
    // close, which may change it.
    int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = error;
    return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  // The stream owns the descriptor once fdopen succeeds; on failure it must be closed here.
  if (!f) close(fd);
  return f;
}

FILE* Platform_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  std::string p = Platform_MapPath(path);
  // "r" and "rb" take the guarded open, while "r+" and the writing modes go straight to fopen.
  const bool reading = mode[0] == 'r' && !strchr(mode, '+');
  FILE* f = reading ? OpenForReading(p, mode) : fopen(p.c_str(), mode);
  if (f || p.empty()) return f;
  if (mode[0] == 'r') {
    // If the path exists as spelt, folding returns it unchanged and the second open fails for the
    // same reason, so errno still tells the caller why.
    std::string folded = FoldPath(p);
    if (folded.empty()) return nullptr;
    return reading ? OpenForReading(folded, mode) : fopen(folded.c_str(), mode);
  }
  // A new file goes into its folder as that folder is spelt on disk.
  size_t slash = p.rfind('/');
  // With no slash the file belongs in the current folder, and with the slash at 0 in the root, so
  // there is no folder name to fold.
  if (slash == std::string::npos || slash == 0) return nullptr;
  std::string folder = FoldPath(p.substr(0, slash));
  // With "saves" on disk, "Saves/New.dat" opens as "saves/New.dat": the file's own name keeps the
  // caller's spelling.
  return folder.empty() ? nullptr : fopen((folder + p.substr(slash)).c_str(), mode);
}

int Platform_FileExists(const char* path) {
  if (!path) return 0;
  std::string p = Platform_MapPath(path);
  if (p.empty()) return 0;
  struct stat st;
  if (stat(p.c_str(), &st) == 0) return 1;
  // True for folders as well as files, in either test.
  return !FoldPath(p).empty();
}

const char* Platform_OpenFailure(int error) {
  // EINVAL is what OpenForReading sets for devices, FIFOs and the like, and strerror's text for it
  // would tell a user little.
  return error == EINVAL ? "not a regular file" : strerror(error);
}

int Platform_remove(const char* path) {
  if (!path) return -1;
  std::string p = Platform_MapPath(path);
  if (remove(p.c_str()) == 0) return 0;
  // The exact name is tried first, so a file that differs in case is removed just when that
  // attempt fails.
  std::string folded = FoldPath(p);
  return folded.empty() ? -1 : remove(folded.c_str());
}

int Platform_mkdir(const char* path) {
  if (!path) return 0;
  std::string p = Platform_MapPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return 0;
  // Makes the last component only, so its parent must exist as spelt. A folder that is already
  // there counts as success below.
  if (mkdir(p.c_str(), 0755) == 0) return 1;
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

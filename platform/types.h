// Scalar and handle types of the Win32-style platform layer.
//
// Every platform header includes this one. Sizes are fixed so that the
// scene records and file layouts built on them stay the same on 64-bit
// Linux (a LONG and a DWORD are 32 bits, as the described layouts expect).
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef int32_t HRESULT;
typedef int64_t LONGLONG;
typedef char CHAR;
typedef float FLOAT;
typedef void VOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Opaque handles: distinct pointer types so that they cannot be mixed up.
#define SV_DECLARE_HANDLE(name) \
  struct name##__ {             \
    int unused;                 \
  };                            \
  typedef struct name##__* name
SV_DECLARE_HANDLE(HWND);
SV_DECLARE_HANDLE(HINSTANCE);
SV_DECLARE_HANDLE(HMENU);
SV_DECLARE_HANDLE(HACCEL);
SV_DECLARE_HANDLE(HDC);
SV_DECLARE_HANDLE(HBITMAP);
SV_DECLARE_HANDLE(HICON);
SV_DECLARE_HANDLE(HCURSOR);
SV_DECLARE_HANDLE(HRSRC);
SV_DECLARE_HANDLE(HGLOBAL);
SV_DECLARE_HANDLE(HKEY);
SV_DECLARE_HANDLE(HFONT);
SV_DECLARE_HANDLE(HBRUSH);
typedef void* HGDIOBJ;  // any GDI object handle converts to it
SV_DECLARE_HANDLE(HMONITOR);
typedef HINSTANCE HMODULE;
typedef void* HANDLE;

typedef struct tagRECT {
  LONG left, top, right, bottom;
} RECT, *LPRECT;

typedef struct tagPOINT {
  LONG x, y;
} POINT, *LPPOINT;

typedef struct tagSIZE {
  LONG cx, cy;
} SIZE, *LPSIZE;

typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID, *LPGUID;
typedef GUID IID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;

inline bool operator==(const GUID& a, const GUID& b) {
  for (int i = 0; i < 8; i++)
    if (a.Data4[i] != b.Data4[i]) return false;
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define MAX_PATH 260
#define LOWORD(l) ((WORD)((DWORD_PTR_CAST(l)) & 0xffff))
#define HIWORD(l) ((WORD)((DWORD_PTR_CAST(l) >> 16) & 0xffff))
#define DWORD_PTR_CAST(l) ((uintptr_t)(l))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKELPARAM(lo, hi) ((LPARAM)MAKELONG(lo, hi))
#define RGB(r, g, b) ((DWORD)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))

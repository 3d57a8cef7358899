// Basic Direct3D-style value types shared by the maths, the scene and the
// device: vectors, matrices (row vectors, translation in the fourth row)
// and screen-space vertices.
#pragma once

#include "platform/types.h"

typedef float D3DVALUE;
typedef DWORD D3DCOLOR;

typedef struct _D3DVECTOR {
  D3DVALUE x, y, z;
} D3DVECTOR, *LPD3DVECTOR;

typedef struct _D3DMATRIX {
  D3DVALUE _11, _12, _13, _14;
  D3DVALUE _21, _22, _23, _24;
  D3DVALUE _31, _32, _33, _34;
  D3DVALUE _41, _42, _43, _44;
} D3DMATRIX, *LPD3DMATRIX;

// Pre-transformed, lit vertex: screen position, reciprocal w, colours and
// one texture coordinate pair (vertex format XYZRHW | DIFFUSE | SPECULAR | TEX1).
typedef struct _D3DTLVERTEX {
  D3DVALUE sx, sy, sz, rhw;
  D3DCOLOR color, specular;
  D3DVALUE tu, tv;
} D3DTLVERTEX, *LPD3DTLVERTEX;

typedef struct _D3DCOLORVALUE {
  float r, g, b, a;
} D3DCOLORVALUE;

typedef struct _D3DRECT {
  LONG x1, y1, x2, y2;
} D3DRECT, *LPD3DRECT;

#define RGBA_MAKE(r, g, b, a) \
  ((D3DCOLOR)(((DWORD)(a) << 24) | ((DWORD)(r) << 16) | ((DWORD)(g) << 8) | (DWORD)(b)))
#define RGB_MAKE(r, g, b) RGBA_MAKE(r, g, b, 0xff)
#define RGBA_GETALPHA(c) ((DWORD)(c) >> 24)
#define RGBA_GETRED(c) (((DWORD)(c) >> 16) & 0xff)
#define RGBA_GETGREEN(c) (((DWORD)(c) >> 8) & 0xff)
#define RGBA_GETBLUE(c) ((DWORD)(c) & 0xff)

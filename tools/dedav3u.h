// Dedav3U: text drawn over the rendered frame with the 3D device itself.
// Each character is one pre-transformed, textured quad cut from the
// embedded font texture; text lives in windows (a framed, optionally
// titled block of fixed-width lines with word wrapping and scrolling).
// Coordinates are in a 640x480 reference space scaled to the screen;
// window positions and sizes are given in percent of the screen.
//
// Lifecycle: windows may be created at any time (they do not depend on
// the device). D3DTDedav3USetTextures after every device creation, the
// display calls between BeginScene and EndScene, D3DTDedav3UReleaseTextures
// before the device goes away, D3DTDedav3UDeleteAllWindows at the end.
// Ids run 1..499; slot 0 stands for "no window" (unclipped screen text).
//
//   D3DTDedav3USetTextures         binds a device; builds the font and frame textures
//   D3DTDedav3UReleaseTextures     gives the textures back (windows survive)
//   D3DTDedav3UCreateWindow        new window of columns x lines; its id, 0 on failure
//   D3DTDedav3UDeleteWindow        frees one window
//   D3DTDedav3UDeleteAllWindows    frees every window
//   D3DTDedav3UClearWindow         empties the text and puts the cursor home
//   D3DTDedav3USetWindowCursor     moves the cursor to a column and line
//   D3DTDedav3USetActiveWindow     the window D3DTDedav3UDisplayAllWindows draws last
//   D3DTDedav3USetWindowPos        top-left corner in percent
//   D3DTDedav3USetWindowSize       size in percent
//   D3DTDedav3USetWindow           colours, text size, position and size
//   D3DTDedav3USetTitle            title bar colour, size and its two texts
//   D3DTDedav3USetWindowFlags      applies WINREQ_ request bits
//   D3DTDedav3UWindowOutput        printf-style text at the cursor, wrapped and scrolled
//   D3DTDedav3UAdjustWindowSize    fits width and/or height to the contents
//   D3DTDedav3UDisplayWindow       draws one window
//   D3DTDedav3UWarmUp              draws the overlay's states once with a stand-in triangle
//   D3DTDedav3UDisplayAllWindows   draws every window, the active one on top
//   D3DTDedav3UPrint               printf-style text anywhere on the screen
//   D3DTDedav3UCreateMessageWindow a self-sizing window holding a message
//   D3DTDedav3UGetWindow           read access to a window in use (null otherwise)
#pragma once

#include "platform/d3d.h"

// ---------------------------------------------------------------- constants

#define DEDAV3U_MAX_WINDOWS 500
#define DEDAV3U_TITLE_BYTES 1000

// Window state bits (Dedav3UWindow::flags).
#define WIN_IN_USE 0x01u
#define WIN_BODY 0x02u
#define WIN_TITLE 0x04u
#define WIN_OPAQUE 0x10u
#define WIN_NO_FRAME 0x20u
#define WIN_AUTO_SIZE 0x40u
#define WIN_FLAT 0x80u

// Request bits of D3DTDedav3USetWindowFlags, applied in this order.
#define WINREQ_SHOW_BODY 0x01u
#define WINREQ_HIDE_BODY 0x02u
#define WINREQ_SHOW_TITLE 0x04u
#define WINREQ_HIDE_TITLE 0x08u
#define WINREQ_OPAQUE 0x10u
#define WINREQ_NO_FRAME 0x20u
#define WINREQ_AUTO_SIZE 0x40u
#define WINREQ_FLAT 0x80u

// ---------------------------------------------------------------- types

// One window slot. `text` holds lineCount lines of rowLength bytes, each a
// 0-terminated string of at most rowLength - 1 visible characters.
// Positions and sizes are reference units; `height` excludes the title bar.
// Text sizes > 0 pick the large font scaled by the size (1.0: glyphs 27
// units high, lines 29 apart); sizes <= 0 the small font (12 units).
typedef struct Dedav3UWindow {
  unsigned flags;
  char* text;
  unsigned rowLength;
  unsigned lineCount;
  unsigned cursor;
  float titleFontSize;
  float titleTextWidth;
  D3DCOLOR titleColour1;
  D3DCOLOR titleColour2;
  D3DCOLOR titleBackground;
  char* titleText1;
  char* titleText2;
  float fontSize;
  D3DCOLOR fontColour;
  D3DCOLOR background;
  float posX, posY;
  float width, height;
  unsigned reserved[2];
} Dedav3UWindow;

// ---------------------------------------------------------------- functions

int D3DTDedav3USetTextures(IDirect3DDevice7* device, IDirectDraw7* dd, unsigned screenWidth,
                           unsigned screenHeight);
void D3DTDedav3UReleaseTextures(void);

unsigned D3DTDedav3UCreateWindow(unsigned columns, unsigned lines);
void D3DTDedav3UDeleteWindow(unsigned id);
void D3DTDedav3UDeleteAllWindows(void);
void D3DTDedav3UClearWindow(unsigned id);
void D3DTDedav3USetWindowCursor(unsigned id, unsigned column, unsigned line);
void D3DTDedav3USetActiveWindow(unsigned id);
void D3DTDedav3USetWindowPos(unsigned id, float xPercent, float yPercent);
void D3DTDedav3USetWindowSize(unsigned id, float wPercent, float hPercent);
void D3DTDedav3USetWindow(unsigned id, D3DCOLOR background, D3DCOLOR fontColour, float fontSize,
                          float xPercent, float yPercent, float wPercent, float hPercent);
void D3DTDedav3USetTitle(unsigned id, D3DCOLOR titleBackground, float titleFontSize, D3DCOLOR colour1,
                         const char* text1, D3DCOLOR colour2, const char* text2);
void D3DTDedav3USetWindowFlags(unsigned id, unsigned request);
void D3DTDedav3UWindowOutput(unsigned id, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// which: 0 = width and height, 1 = width only, 2 = height only.
void D3DTDedav3UAdjustWindowSize(unsigned id, int which);

void D3DTDedav3UDisplayWindow(unsigned id);
// Draws the overlay's states once with a stand-in triangle (for the
// device's warm-up); no window is touched.
void D3DTDedav3UWarmUp(void);
void D3DTDedav3UDisplayAllWindows(void);
void D3DTDedav3UPrint(float xPercent, float yPercent, float size, D3DCOLOR colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// -1 when both texts are null, 0 when the window cannot be created.
int D3DTDedav3UCreateMessageWindow(float xPercent, float yPercent, unsigned columns, const char* title,
                                   const char* text);

const Dedav3UWindow* D3DTDedav3UGetWindow(unsigned id);

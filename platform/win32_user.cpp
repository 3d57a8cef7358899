// Message boxes, the cursor, icons and system metrics.
#include <SDL.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32_internal.h"
#include "platform/window_internal.h"

// ---------------------------------------------------------------------------
// Constants

struct AnswerName {
  int id;
  const char* name;
};
static const AnswerName kButtonNames[] = {
    {IDOK, "OK"}, {IDCANCEL, "CANCEL"}, {IDABORT, "ABORT"}, {IDRETRY, "RETRY"},
    {IDIGNORE, "IGNORE"}, {IDYES, "YES"}, {IDNO, "NO"},
};
// Checks the number of entries; that each name stands beside its own id is not checked.
static_assert(sizeof(kButtonNames) / sizeof(kButtonNames[0]) == 7, "one name per answer");

// Buttons of each MB_ type, left to right.
static const int kTypeButtons[6][3] = {
    {IDOK, 0, 0},       {IDOK, IDCANCEL, 0},  {IDABORT, IDRETRY, IDIGNORE},
    {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0}, {IDRETRY, IDCANCEL, 0},
};

// Cursor and icon handles are plain numbers from separate ranges, not pointers, and must not be
// dereferenced.
static const uintptr_t kArrowCursor = 0x40000;
// This value itself is the stock icon, which has no surface. Loaded icons start 4 above it.
static const uintptr_t kFirstIcon = 0x41000;

// ---------------------------------------------------------------------------
// State

// Loaded icons are shared, as the system's are: one surface per resource,
// kept for the program's life and freed at its end.
struct IconSurfaces {
  std::vector<SDL_Surface*> list;
  // Runs parallel to list: entry i names the resource of surface i, so the two must be extended
  // together.
  std::vector<std::pair<HINSTANCE, std::string>> names;  // the resource of each
  ~IconSurfaces() {
    for (SDL_Surface* s : list) SDL_FreeSurface(s);
  }
};

static struct {
  // A nonzero value takes precedence over the environment variable.
  int answer;  // set by a test; 0 = environment / first button
  int count;
  std::string caption, text;
  UINT type;
  // Starts at 0, which counts as visible.
  int cursorCounter;
  HCURSOR cursor = (HCURSOR)kArrowCursor;
  bool clipped;
  RECT clip;
  IconSurfaces icons;  // HICON = kFirstIcon + (index + 1) * 4
} U;

// ---------------------------------------------------------------------------
// Helpers

static int ButtonCount(const int* buttons) { return buttons[2] ? 3 : buttons[1] ? 2 : 1; }

static const char* ButtonName(int id) {
  for (const AnswerName& b : kButtonNames)
    if (b.id == id) return b.name;
  return "?";
}

// Parses "OK", "IDOK", "cancel", "first", "second", "third" or a number.
static int ParseAnswer(const char* s, const int* buttons) {
  std::string v = s;
  // The length test leaves a bare "ID" alone. "IDOK" becomes "OK" and "idcancel" becomes "cancel".
  if (v.size() > 2 && strncasecmp(v.c_str(), "ID", 2) == 0) v = v.substr(2);
  static const char* ordinals[] = {"first", "second", "third"};
  // An ordinal depends on the box: "second" is IDNO for a Yes/No box. One the box does not have
  // gives -1, which AnswerFor turns into the first button without a message.
  for (int i = 0; i < 3; i++)
    if (strcasecmp(v.c_str(), ordinals[i]) == 0) return i < ButtonCount(buttons) ? buttons[i] : -1;
  for (const AnswerName& b : kButtonNames)
    if (strcasecmp(v.c_str(), b.name) == 0) return b.id;
  char* end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  // The whole text must be a number from IDOK (1) to IDNO (7), so "6" is IDYES, while "6x" and "9"
  // end as 0, not recognised.
  if (end && *end == 0 && n >= IDOK && n <= IDNO) return (int)n;
  return 0;
}

static int AnswerFor(const int* buttons) {
  // The answer set by Platform_SetMessageBoxAnswer comes first, then the environment, then the
  // first button.
  int answer = U.answer;
  const char* env = getenv("SANDVALE_MSGBOX_ANSWER");
  if (!answer && env && *env) {
    answer = ParseAnswer(env, buttons);
    if (answer == 0) fprintf(stderr, "SANDVALE_MSGBOX_ANSWER=\"%s\" is not a button name; ignored\n", env);
  }
  // An answer counts only if this box has that button. IDYES for an OK/Cancel box is reported on
  // stderr and becomes IDOK.
  for (int i = 0; i < ButtonCount(buttons); i++)
    if (buttons[i] == answer) return answer;
  if (answer > 0) fprintf(stderr, "MessageBox: no %s button; answering %s\n", ButtonName(answer), ButtonName(buttons[0]));
  return buttons[0];
}

static bool AnswerConfigured() {
  const char* env = getenv("SANDVALE_MSGBOX_ANSWER");
  // A nonempty variable counts even when its text is no button name, so a mistyped value still
  // keeps a real box from opening.
  return U.answer != 0 || (env && *env);
}

static int ShowSdlBox(HWND hwnd, const char* text, const char* caption, UINT type, const int* buttons) {
  SDL_MessageBoxButtonData data[3];
  int n = ButtonCount(buttons);
  // Bits 8 and 9 hold the MB_DEFBUTTON number: MB_DEFBUTTON2 (0x100) gives index 1. An index
  // beyond the buttons leaves the box without a Return default.
  int def = (int)((type >> 8) & 3);
  for (int i = 0; i < n; i++) {
    data[i].flags = 0;
    if (i == def) data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (buttons[i] == IDCANCEL || buttons[i] == IDNO) data[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    data[i].buttonid = buttons[i];
    data[i].text = buttons[i] == IDOK ? "OK" : buttons[i] == IDCANCEL ? "Cancel" : buttons[i] == IDABORT ? "Abort"
                 : buttons[i] == IDRETRY ? "Retry" : buttons[i] == IDIGNORE ? "Ignore" : buttons[i] == IDYES ? "Yes" : "No";
  }
  UINT icon = type & MB_ICONMASK;
  SDL_MessageBoxData box = {};
  box.flags = icon == MB_ICONHAND ? SDL_MESSAGEBOX_ERROR
            : icon == MB_ICONEXCLAMATION ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
  box.window = Platform_SdlWindow(hwnd);
  box.title = caption;
  box.message = text;
  box.numbuttons = n;
  box.buttons = data;
  int pressed = 0;
  // The button ids start at 1, so a result of 0 or less means that no button was chosen, as when
  // the box is closed. That is answered like a failure, with the first button.
  if (SDL_ShowMessageBox(&box, &pressed) != 0 || pressed <= 0) {
    fprintf(stderr, "MessageBox: %s; answering %s\n", SDL_GetError(), ButtonName(buttons[0]));
    return buttons[0];
  }
  return pressed;
}

// ---------------------------------------------------------------------------
// Message boxes

int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type) {
  const char* t = text ? text : "";
  // A null caption reads "Error", as in the Windows call.
  const char* c = caption ? caption : "Error";
  UINT kind = type & MB_TYPEMASK;
  // The table has six rows, MB_OK to MB_RETRYCANCEL; a higher type would index past its end.
  if (kind > MB_RETRYCANCEL) kind = MB_OK;
  const int* buttons = kTypeButtons[kind];
  // Recorded before the box is answered, so the count and the last texts cover real boxes and
  // automatic answers alike.
  U.count++;
  U.caption = c;
  U.text = t;
  U.type = type;
  // The order matters: Platform_VideoInit is reached only when no answer is configured and the
  // program is not headless. If it fails, the box is answered on stderr.
  if (!AnswerConfigured() && !Platform_IsHeadless() && Platform_VideoInit())
    return ShowSdlBox(hwnd, t, c, type, buttons);
  int answer = AnswerFor(buttons);
  fprintf(stderr, "[MessageBox] %s: %s\n[MessageBox] answer: %s\n", c, t, ButtonName(answer));
  return answer;
}

BOOL MessageBeep(UINT) { return TRUE; }

void Platform_SetMessageBoxAnswer(int id) { U.answer = id; }
int Platform_MessageBoxCount() { return U.count; }
const char* Platform_LastMessageBoxCaption() { return U.caption.c_str(); }
const char* Platform_LastMessageBoxText() { return U.text.c_str(); }
UINT Platform_LastMessageBoxType() { return U.type; }

// ---------------------------------------------------------------------------
// Cursor

int ShowCursor(BOOL show) {
  // Calls nest as on Windows: after two hides the counter is -2 and it takes two shows to bring
  // the cursor back. It is kept even before video starts, when SDL is left alone.
  U.cursorCounter += show ? 1 : -1;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(U.cursorCounter >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return U.cursorCounter;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = U.cursor;
  // Only the handle is remembered for the next call to return; the picture on screen does not
  // change.
  U.cursor = cursor;
  return old;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR) { return (HCURSOR)kArrowCursor; }

BOOL ClipCursor(const RECT* rect) {
  // Stored before SDL is asked for anything, so GetClipCursor answers the same with or without
  // video or a focused window.
  U.clipped = rect != nullptr;
  if (rect) U.clip = *rect;
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return TRUE;
  SDL_Window* focus = SDL_GetMouseFocus();
  if (!focus) focus = SDL_GetKeyboardFocus();
  if (!focus) return TRUE;
  if (!rect) {
    SDL_SetWindowMouseRect(focus, nullptr);
    return TRUE;
  }
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(focus, &wx, &wy);
  // The caller's rectangle is in screen coordinates and SDL wants them relative to the window:
  // left 300 with the window at x 100 becomes 200. Width and height are right - left and bottom -
  // top.
  SDL_Rect r = {rect->left - wx, rect->top - wy, rect->right - rect->left, rect->bottom - rect->top};
  SDL_SetWindowMouseRect(focus, &r);
  return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
  if (!rect) return FALSE;
  if (U.clipped) {
    *rect = U.clip;
  } else {
    int w, h, bpp;
    // With no clip set, the cursor's range is the whole desktop.
    Platform_DesktopMode(&w, &h, &bpp);
    *rect = RECT{0, 0, w, h};
  }
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  // Stays at 0, 0 and still succeeds when video has not been started.
  int x = 0, y = 0;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_GetGlobalMouseState(&x, &y);
  *point = POINT{x, y};
  return TRUE;
}

// ---------------------------------------------------------------------------
// Icons

static HICON IconHandle(size_t index) { return (HICON)(kFirstIcon + 4 * (index + 1)); }

// The resource's name as text: a string, or "#n" for MAKEINTRESOURCE(n).
static std::string ResourceKey(LPCSTR name) {
  if (IS_INTRESOURCE(name)) return "#" + std::to_string((uintptr_t)name);
  return name;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (!instance) return (HICON)kFirstIcon;  // the system's application icon
  std::pair<HINSTANCE, std::string> key(instance, ResourceKey(name));
  // A resource loaded before returns its old handle, so repeated loads add no surfaces. Failed
  // loads are not remembered and are tried again.
  for (size_t i = 0; i < U.icons.names.size(); i++)
    if (U.icons.names[i] == key) return IconHandle(i);
  HRSRC res = FindResourceA(instance, name, RT_GROUP_ICON);
  if (!res) return nullptr;
  HBITMAP bmp = (HBITMAP)Win32_LoadBmpFromMemory(LockResource(LoadResource(instance, res)),
                                                  SizeofResource(instance, res), "icon");
  if (!bmp) return nullptr;
  DIBSECTION ds;
  SDL_Surface* s = nullptr;
  // GetObjectA fills a whole DIBSECTION just for a bitmap that has its pixels in memory, and the
  // copy below reads three bytes a pixel, hence the 24-bit test.
  if (GetObjectA(bmp, sizeof ds, &ds) == sizeof ds && ds.dsBm.bmBitsPixel == 24) {
    int w = ds.dsBm.bmWidth, h = ds.dsBm.bmHeight;
    s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; s && y < h; y++) {
      // Rows are read from the last to the first, because the bitmap is stored bottom up.
      // bmWidthBytes includes the row padding: 33 pixels take 99 bytes but 100 in memory.
      const BYTE* src = (const BYTE*)ds.dsBm.bmBits + (size_t)(h - 1 - y) * ds.dsBm.bmWidthBytes;
      Uint32* dst = (Uint32*)((BYTE*)s->pixels + (size_t)y * s->pitch);
      for (int x = 0; x < w; x++)
        dst[x] = 0xff000000u | ((Uint32)src[3 * x + 2] << 16) | ((Uint32)src[3 * x + 1] << 8) | src[3 * x];
    }
  }
  // The pixels have been copied by now, so the bitmap goes whether or not a surface was made.
  DeleteObject(bmp);
  if (!s) return nullptr;
  U.icons.list.push_back(s);
  U.icons.names.push_back(key);
  return IconHandle(U.icons.list.size() - 1);
}

BOOL DestroyIcon(HICON) { return TRUE; }  // shared icons live as long as the program

void Win32_ApplyIcon(Win32Window* w) {
  uintptr_t h = (uintptr_t)w->icon;
  // Does nothing until the SDL window exists, so it has to be called after that. The lower bound
  // rules out null and the stock icon, for which the index below would wrap around.
  if (!w->sdl || h <= kFirstIcon) return;
  // 0x41008 gives 8 / 4 - 1 = 1, the second surface.
  size_t index = (h - kFirstIcon) / 4 - 1;
  if (index < U.icons.list.size()) SDL_SetWindowIcon(w->sdl, U.icons.list[index]);
}

// ---------------------------------------------------------------------------
// Metrics

int GetSystemMetrics(int index) {
  int w, h, bpp;
  Platform_DesktopMode(&w, &h, &bpp);
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return w;
    case SM_CYSCREEN: return h;
    // The screen height less one caption of 19: 1080 gives 1061.
    case SM_CYFULLSCREEN: return h - 19;
    case SM_CYCAPTION: case SM_CYMENU: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 16;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_MOUSEPRESENT: case SM_CMONITORS: return 1;
    // Metrics not listed read as 0, the value Windows gives for an unknown index.
    default: return 0;
  }
}

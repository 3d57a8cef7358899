// SDL keys to virtual keys, modifier bits and the characters they make.
#include <SDL.h>

#include "platform/win32_keys.h"

int Win32_VirtualKey(SDL_Keycode k) {
  // SDL names letters by their lower-case character, virtual keys by the capital: SDLK_c is 2 past
  // SDLK_a and gives 'C'.
  if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + (k - SDLK_F1);
  // Only 1 to 9 can be mapped by offset. SDL puts keypad 0 after 9, while VK_NUMPAD0 comes before
  // 1, so zero has its own case below.
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return VK_NUMPAD1 + (k - SDLK_KP_1);
  switch (k) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_TAB: return VK_TAB;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    // The left and right keys of a pair are merged, here and for Control and Alt, so the result
    // does not tell the side.
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_PRINTSCREEN: return VK_SNAPSHOT;
    case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return VK_SCROLL;
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_SEMICOLON: return VK_OEM_1;
    case SDLK_EQUALS: return VK_OEM_PLUS;
    case SDLK_COMMA: return VK_OEM_COMMA;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    case SDLK_SLASH: return VK_OEM_2;
    case SDLK_BACKQUOTE: return VK_OEM_3;
    case SDLK_LEFTBRACKET: return VK_OEM_4;
    case SDLK_BACKSLASH: return VK_OEM_5;
    case SDLK_RIGHTBRACKET: return VK_OEM_6;
    case SDLK_QUOTE: return VK_OEM_7;
    // 0 means the key has no virtual key here.
    default: return 0;
  }
}

DWORD Win32_ModsFromSdl(Uint16 mod) {
  DWORD m = 0;
  // Each KMOD mask used for Shift, Ctrl and Alt covers both the left and the right key, so either
  // one sets the bit.
  if (mod & KMOD_SHIFT) m |= MSGMOD_SHIFT;
  if (mod & KMOD_CTRL) m |= MSGMOD_CONTROL;
  if (mod & KMOD_ALT) m |= MSGMOD_ALT;
  if (mod & KMOD_CAPS) m |= MSGMOD_CAPS;
  return m;
}

// The character a key makes on a US layout, or 0.
int Win32_KeyCharacter(int vk, DWORD mods) {
  bool shift = (mods & MSGMOD_SHIFT) != 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Control turns letters into the control codes 1 to 26, whatever Shift and Caps Lock say:
    // Ctrl+C gives 3.
    if (mods & MSGMOD_CONTROL) return vk - 'A' + 1;
    // Shift and Caps Lock cancel each other, so with both on a letter comes out in lower case.
    bool upper = shift != ((mods & MSGMOD_CAPS) != 0);
    return upper ? vk : vk - 'A' + 'a';
  }
  // Must come after the letters, which do have control codes. Any other key held with Control
  // makes no character, not even Enter or Tab.
  if (mods & MSGMOD_CONTROL) return 0;
  // The string is indexed by the digit, so it starts with the sign above 0: Shift+2 picks index 2,
  // '@'. Caps Lock has no effect outside the letters.
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + vk - VK_NUMPAD0;
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_TAB: return '\t';
    // Enter makes a carriage return, not a line feed.
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 27;
    case VK_BACK: return 8;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case VK_OEM_1: return shift ? ':' : ';';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    case VK_OEM_2: return shift ? '?' : '/';
    case VK_OEM_3: return shift ? '~' : '`';
    case VK_OEM_4: return shift ? '{' : '[';
    case VK_OEM_5: return shift ? '|' : '\\';
    case VK_OEM_6: return shift ? '}' : ']';
    case VK_OEM_7: return shift ? '"' : '\'';
    default: return 0;
  }
}

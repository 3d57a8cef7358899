// Key translation for the message queue: an SDL key to its virtual key
// (0 for keys the program has no name for), SDL's modifiers to the queue's
// MSGMOD_ bits, and the character a key makes on a US layout (0 for none).
#pragma once
#include <SDL_keycode.h>

#include "platform/win32.h"

int Win32_VirtualKey(SDL_Keycode k);
DWORD Win32_ModsFromSdl(Uint16 mod);
int Win32_KeyCharacter(int vk, DWORD mods);

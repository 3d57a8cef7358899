// Menus as a model: bars and popups of items with text, command ids and
// check / enable state. Nothing is drawn.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win32_internal.h"

// ---------------------------------------------------------------------------
// Types

struct MenuItem {
  UINT flags;  // MF_ state and kind bits
  // Stays 0 for separators and popups, which the search by command id passes over.
  UINT id;
  // The submenu when MF_POPUP is set, null otherwise. The link is a handle and not a pointer, so
  // it must go through Find again at each use: the submenu may have been destroyed since.
  HMENU popup;
  std::string text;
};

struct Menu {
  bool popup;
  std::vector<MenuItem> items;
};

static const UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_MENUBARBREAK | MF_MENUBREAK;

// ---------------------------------------------------------------------------
// State

static struct {
  std::map<uintptr_t, Menu> menus;
  // The next handle to give out. It only grows, so the handle of a destroyed menu does not come to
  // mean a newer one.
  uintptr_t next = 0x50000;
} M;

// ---------------------------------------------------------------------------
// Helpers

static Menu* Find(HMENU h) {
  // The pointer returned stays good while other menus are added or erased, because std::map does
  // not move its nodes.
  auto it = M.menus.find((uintptr_t)h);
  return it == M.menus.end() ? nullptr : &it->second;
}

static HMENU NewMenu(bool popup) {
  uintptr_t h = M.next;
  M.next += 4;
  M.menus[h] = Menu{popup, {}};
  return (HMENU)h;
}

// The item by position, or by command id searching popups depth first.
static MenuItem* Item(HMENU h, UINT item, UINT flags, HMENU* owner = nullptr, size_t* index = nullptr) {
  // Owner and index are written on a match and left alone otherwise, which InsertMenuA relies on.
  // The pointer returned goes into the owner's item vector, so adding or erasing items there makes
  // it stale.
  Menu* m = Find(h);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = h;
    if (index) *index = item;
    return &m->items[item];
  }
  for (size_t i = 0; i < m->items.size(); i++) {
    MenuItem& it = m->items[i];
    // Separators and popups carry id 0, so without these two tests they would answer a search for
    // command 0.
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == item) {
      if (owner) *owner = h;
      if (index) *index = i;
      return &it;
    }
    // A popup is searched when it is reached, so an id inside the popup at position 0 wins over
    // the same id at position 1 of this menu.
    if (it.flags & MF_POPUP) {
      MenuItem* found = Item(it.popup, item, flags, owner, index);
      if (found) return found;
    }
  }
  return nullptr;
}

static bool MakeItem(UINT flags, UINT_PTR item, LPCSTR text, MenuItem* out) {
  // MF_BYPOSITION is masked out here: it says how an item is looked up and is no property of the
  // item.
  out->flags = flags & (kStateBits | MF_POPUP | MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW);
  out->id = 0;
  out->popup = nullptr;
  out->text.clear();
  if (flags & MF_SEPARATOR) return true;
  if (flags & MF_POPUP) {
    // For MF_POPUP the item argument is a menu handle, and the submenu must exist before it can be
    // linked.
    if (!Find((HMENU)item)) return false;
    out->popup = (HMENU)item;
  } else {
    out->id = (UINT)item;
  }
  // For bitmap and owner-drawn items the text argument need not point to a string, so it is not
  // read.
  if (text && !(flags & (MF_BITMAP | MF_OWNERDRAW))) out->text = text;
  return true;
}

static void DestroyTree(HMENU h) {
  Menu* m = Find(h);
  if (!m) return;
  std::vector<HMENU> popups;
  for (const MenuItem& it : m->items)
    if (it.flags & MF_POPUP) popups.push_back(it.popup);
  // Erasing frees the items, which is why the popup handles were copied out first. Erasing before
  // the recursion also means that a popup linked twice is simply not found the second time.
  M.menus.erase((uintptr_t)h);
  for (HMENU p : popups) DestroyTree(p);
}

// ---------------------------------------------------------------------------
// Public functions

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  if (!Find(menu)) return FALSE;
  DestroyTree(menu);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return Find(menu) ? TRUE : FALSE; }

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, LPCSTR text) {
  Menu* m = Find(menu);
  MenuItem it;
  if (!m || !MakeItem(flags, item, text, &it)) return FALSE;
  m->items.push_back(it);
  return TRUE;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
  Menu* m = Find(menu);
  MenuItem it;
  if (!m || !MakeItem(flags, item, text, &it)) return FALSE;
  HMENU owner = menu;
  // These defaults mean "append". With MF_BYPOSITION a position past the end leaves them as they
  // are: position 9 in a menu of 3 items gives index 3. By command id a miss is a failure instead.
  size_t index = m->items.size();
  if (!Item(menu, position, flags, &owner, &index) && !(flags & MF_BYPOSITION)) return FALSE;
  // By command id the match may lie in a nested popup, and the new item goes in front of it there,
  // not in the menu passed in.
  Menu* target = Find(owner);
  index = std::min(index, target->items.size());
  target->items.insert(target->items.begin() + (long)index, it);
  return TRUE;
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCSTR text) {
  // The item is replaced whole, so check and enable bits that are not in the new flags are lost.
  MenuItem* old = Item(menu, position, flags);
  MenuItem it;
  if (!old || !MakeItem(flags, item, text, &it)) return FALSE;
  *old = it;
  return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
  HMENU owner = nullptr;
  size_t index = 0;
  if (!Item(menu, position, flags, &owner, &index)) return FALSE;
  // A popup taken out here keeps its own menu, so its handle can be linked again. DeleteMenu
  // destroys it as well.
  Menu* m = Find(owner);
  m->items.erase(m->items.begin() + (long)index);
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  HMENU owner = nullptr;
  size_t index = 0;
  MenuItem* it = Item(menu, position, flags, &owner, &index);
  if (!it) return FALSE;
  // Read before the erase, which leaves the item pointer stale.
  HMENU popup = (it->flags & MF_POPUP) ? it->popup : nullptr;
  Menu* m = Find(owner);
  m->items.erase(m->items.begin() + (long)index);
  if (popup) DestroyTree(popup);
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  // The one argument carries both the lookup mode (MF_BYPOSITION) and the new state (MF_CHECKED).
  MenuItem* it = Item(menu, item, check);
  if (!it) return (DWORD)-1;
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  MenuItem* it = Item(menu, item, enable);
  if (!it) return -1;
  BOOL old = (BOOL)(it->flags & (MF_GRAYED | MF_DISABLED));
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = Find(menu);
  return m ? (int)m->items.size() : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Menu* m = Find(menu);
  if (!m || position < 0 || position >= (int)m->items.size()) return (UINT)-1;
  const MenuItem& it = m->items[(size_t)position];
  return (it.flags & MF_POPUP) ? (UINT)-1 : it.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Menu* m = Find(menu);
  if (!m || position < 0 || position >= (int)m->items.size()) return nullptr;
  const MenuItem& it = m->items[(size_t)position];
  return (it.flags & MF_POPUP) ? it.popup : nullptr;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int max, UINT flags) {
  MenuItem* it = Item(menu, item, flags);
  if (!it) return 0;
  if (!buffer || max <= 0) return (int)it->text.size();
  // One byte is kept for the terminator: a text of 12 characters with max 8 gives 7 characters and
  // returns 7.
  int n = std::min<int>((int)it->text.size(), max - 1);
  memcpy(buffer, it->text.data(), (size_t)n);
  buffer[n] = 0;
  return n;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuItem* it = Item(menu, item, flags);
  if (!it) return (UINT)-1;
  UINT state = it->flags & (kStateBits | MF_SEPARATOR | MF_POPUP | MF_BITMAP | MF_OWNERDRAW);
  if (it->flags & MF_POPUP) {
    Menu* sub = Find(it->popup);
    // For a popup the second byte holds its item count, capped at 255 to fit, so flag bits above
    // the low byte are dropped first. A plain popup (0x10) with 3 items gives 0x310.
    state = (state & 0xff) | ((UINT)(sub ? std::min<size_t>(sub->items.size(), 255) : 0) << 8);
  }
  return state;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  Win32Window* w = Win32_Lookup(hwnd);
  if (!w || (menu && !Find(menu))) return FALSE;
  w->menu = menu;
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  Win32Window* w = Win32_Lookup(hwnd);
  // Destroying a menu does not touch the windows that hold it, so the handle is looked up again
  // and a dead one reads as no menu.
  return w && Find(w->menu) ? w->menu : nullptr;
}

BOOL DrawMenuBar(HWND hwnd) { return Win32_Lookup(hwnd) ? TRUE : FALSE; }

// Resources embedded in the program (the table the resource build writes)
// and resources added at run time, found by type and name regardless of
// letter case.
#include <strings.h>

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/win32.h"

// ---------------------------------------------------------------------------
// Types

struct EmbeddedResource {  // layout written by resources/embed.cmake
  const char* type;
  const char* name;
  // Kept as a pointer into the table and not copied.
  const BYTE* data;
  uint64_t size;
};

extern "C" const EmbeddedResource sv_resource_table[];
extern "C" const uint64_t sv_resource_count;

struct Resource {
  const BYTE* data;
  DWORD size;
};

// ---------------------------------------------------------------------------
// State

static struct {
  bool loaded;
  std::map<std::string, std::unique_ptr<Resource>> byKey;  // "TYPE\nNAME", upper case
  // The Resource addresses given out as handles, so that Valid can test a handle without reading
  // through it.
  std::set<const void*> handles;
} R;

// ---------------------------------------------------------------------------
// Helpers

static std::string Upper(const char* s) {
  std::string r = s;
  for (char& c : r) c = (char)toupper((unsigned char)c);
  return r;
}

static std::string TypeKey(const char* type) {
  if (IS_INTRESOURCE(type)) {
    switch ((uintptr_t)type) {
      // Numeric types and their RT_ names come to the same word, so a table entry written
      // "RT_BITMAP" is found by MAKEINTRESOURCE(2). Icons and icon groups (3 and 14) share one
      // key.
      case 2: return "BITMAP";
      case 3: case 14: return "ICON";
      case 10: return "RCDATA";
      default: return "#" + std::to_string((uintptr_t)type);
    }
  }
  std::string t = Upper(type);
  if (t == "RT_BITMAP") return "BITMAP";
  if (t == "RT_ICON" || t == "RT_GROUP_ICON") return "ICON";
  if (t == "RT_RCDATA") return "RCDATA";
  return t;
}

static std::string NameKey(const char* name) {
  // Number 101 becomes "#101", the same key as the string "#101".
  if (IS_INTRESOURCE(name)) return "#" + std::to_string((uintptr_t)name);
  return Upper(name);
}

static std::string Describe(const char* s) {
  return IS_INTRESOURCE(s) ? "#" + std::to_string((uintptr_t)s) : std::string(s);
}

static void Add(const std::string& key, const void* data, DWORD size) {
  auto r = std::make_unique<Resource>(Resource{(const BYTE*)data, size});
  // The handle is the address of the heap object, which stays put when the map grows or the
  // unique_ptr is moved into it.
  R.handles.insert(r.get());
  R.byKey[key] = std::move(r);
}

static void LoadEmbedded() {
  if (R.loaded) return;
  // Set before the loop, so the table is read once however many lookups follow.
  R.loaded = true;
  for (uint64_t i = 0; i < sv_resource_count; i++) {
    const EmbeddedResource& e = sv_resource_table[i];
    // The newline keeps type and name apart: without it "AB" with "C" and "A" with "BC" would
    // share a key.
    Add(TypeKey(e.type) + "\n" + NameKey(e.name), e.data, (DWORD)e.size);
  }
}

static const Resource* Valid(const void* h) { return R.handles.count(h) ? (const Resource*)h : nullptr; }

// ---------------------------------------------------------------------------
// Public functions

HRSRC FindResourceA(HMODULE, LPCSTR name, LPCSTR type) {
  // Checked before the keys are made, because a null pointer would pass as the integer name 0.
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LoadEmbedded();
  auto it = R.byKey.find(TypeKey(type) + "\n" + NameKey(name));
  if (it == R.byKey.end()) {
    fprintf(stderr, "FindResource: no resource of type %s named \"%s\"\n", TypeKey(type).c_str(), Describe(name).c_str());
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return (HRSRC)it->second.get();
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!Valid(resource)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // Find and load give the same pointer, so LockResource and SizeofResource can check either
  // against one set.
  return (HGLOBAL)resource;
}

LPVOID LockResource(HGLOBAL data) {
  const Resource* r = Valid(data);
  return r ? (LPVOID)r->data : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  const Resource* r = Valid(resource);
  return r ? r->size : 0;
}

// There is nothing to release, and FALSE is how this call reports success.
BOOL FreeResource(HGLOBAL) { return FALSE; }

void Platform_AddResource(const char* type, const char* name, const void* data, DWORD size) {
  if (!type || !name) return;
  // The table goes in first. Loaded later, it would overwrite an entry added here under the same
  // key.
  LoadEmbedded();
  std::string key = TypeKey(type) + "\n" + NameKey(name);
  auto it = R.byKey.find(key);
  if (it != R.byKey.end()) {  // replace in place: handles already given out stay valid
    // The bytes are not copied, so the caller must keep them alive as long as the resource may be
    // read. A pointer already taken from LockResource still points to the old bytes.
    it->second->data = (const BYTE*)data;
    it->second->size = size;
    return;
  }
  Add(key, data, size);
}

// Materials: texture layers per slot, the render-type choice and the draw
// lists that group the scene's meshes by render type and material.
#include "scene/materials.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scene/geometry.h"
#include "scene/render.h"
#include "scene/scene_data.h"
#include "scene/textures.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 65 $";
static const char kDate[] = "$Date: 25/10/01 11:48 $";
static const int kDrawBlockEntries = 100;
// Stored keys keep only the flag bits 0xF000 in their low half, so their low 12 bits are zero and
// this value cannot equal one of them.
static const unsigned kNoKey = 0xFFFFFFFFu;  // no material is that high

static const char* const kSlotNames[] = {
    "_TT_AMBIENT", "_TT_DIFFUSE", "_TT_SPECULAR", "_TT_SHININESS", "_TT_BUMPENV", "_TT_LIGHTMAP",
    "_TT_OPACITY", "_TT_DETAIL",  "_TT_BUMP",     "_TT_ENVIRONMENT", "_TT_REFRACTION",
};
// The names are indexed directly by slot number, so a slot added to the enum without a name here
// must stop the build.
static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) == _TT_COUNT, "one name per texture slot");

// Unassigned values carry a name of their own so that a log never prints null.
static const char* const kRenderTypeNames[] = {
    "_MT_DEFAULT",
    "_MT_ENV_MT1",
    "_MT_POOL_MT1",
    "_MT_UNUSED_3",
    "_MT_UNUSED_4",
    "_MT_UNUSED_5",
    "_MT_POOL_MT5",
    "_MT_POOL_MT5_2LAYER",
    "_MT_POOL_MT5_3LAYER",
    "_MT_UNUSED_9",
    "_MT_UNUSED_10",
    "_MT_UNUSED_11",
    "_MT_UNUSED_12",
    "_MT_UNUSED_13",
    "_MT_UNUSED_14",
    "_MT_DIFFLIGHT_MT2",
    "_MT_DIFFBUMP_MT2",
    "_MT_DIFFLIGHTDETAILBUMP_MT4",
    "_MT_DIFFLIGHTDETAILBUMP_MT4_2LAYER",
    "_MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6",
    "_MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_2LAYER",
    "_MT_DIFFLIGHTDETAILBUMPENVSPEC_MT6_3LAYER",
    "_MT_DIFFLIGHTDETAILBUMPENV_MT5",
    "_MT_DIFFLIGHTDETAILBUMPENV_MT5_2LAYER",
    "_MT_DIFFLIGHTDETAILBUMPENV_MT5_3LAYER",
    "_MT_UNUSED_25",
    "_MT_UNUSED_26",
    "_MT_DIFFBUMPENVSPEC_MT4",
    "_MT_DIFFBUMPENVSPEC_MT4_2LAYER",
    "_MT_DIFFDETAILBUMPENVSPEC_MT5",
    "_MT_DIFFDETAILBUMPENVSPEC_MT5_2LAYER",
    "_MT_DIFFDETAILBUMPENVSPEC_MT5_3LAYER",
    "_MT_DIFFDETAILBUMPENV_MT4",
    "_MT_DIFFDETAILBUMPENV_MT4_2LAYER",
    "_MT_DIFFBUMPENV_MT3",
    "_MT_DIFFBUMPENV_MT3_2LAYER",
    "_MT_DIFFENVSPEC_MT3",
    "_MT_DIFFENVSPEC_MT3_2LAYER",
    "_MT_DIFFENV_MT2",
    "_MT_DIFFLIGHTBUMP_MT3",
    "_MT_DIFFLIGHTBUMP_MT3_2LAYER",
    "_MT_UNUSED_41",
    "_MT_UNUSED_42",
    "_MT_CLOUDMAP_MT5",
    "_MT_CLOUDMAP_MT5_2LAYER",
    "_MT_CLOUDMAP_MT5_3LAYER",
    "_MT_RAINCYLINDER_MT3",
    "_MT_RAINCYLINDER_MT3_2LAYER",
};
static_assert(sizeof(kRenderTypeNames) / sizeof(kRenderTypeNames[0]) == _MT_COUNT, "one name per render type");

// Selection rules, applied in order; the last rule that holds wins. Each
// gives the type for S = 1, S = 2, S = 3, S = 4 and any other S.
enum { kNeedD = 1 << 0, kNeedE = 1 << 1, kNeedB = 1 << 2, kNeedL = 1 << 3, kNeedP = 1 << 4, kNeedR = 1 << 5,
       kNeedT = 1 << 6, kNeedA = 1 << 7, kNeedN = 1 << 8, kNeedRainName = 1 << 9 };

// One row of the selection table: a set of filled slots (and perhaps a name test) and the render
// type it gives for each stage count.
struct SelectionRule {
  // kNeed bits that must all hold. Slots filled beyond these do not prevent a match.
  int needs;
  // Indexed by the result of StageColumn, not by the stage count itself.
  int types[5];         // S = 1, 2, 3, 4, other
  int defaultNewline;  // type 0 is written with a leading newline
};

// General rules stand before the specific ones that override them, so reordering rows changes
// results. With diffuse, bump and environment filled and S = 2, the matching rows give 0, 1, 16,
// 38 and 35 in turn, and 35 stays. With S = 1 the same rows give 0, 1, 0, 0 and 0, so the type
// ends as 0.
static const SelectionRule kRules[] = {
    {kNeedD, {0, 0, 0, 0, 0}, 0},
    {kNeedE, {1, 1, 1, 1, 1}, 0},
    {kNeedD | kNeedB, {0, 16, 16, 16, 16}, 0},
    {kNeedD | kNeedE, {0, 38, 38, 38, 38}, 1},
    {kNeedD | kNeedL, {15, 15, 15, 15, 15}, 0},
    {kNeedD | kNeedP | kNeedE, {0, 37, 36, 36, 36}, 1},
    {kNeedD | kNeedB | kNeedE, {0, 35, 34, 34, 34}, 1},
    {kNeedD | kNeedL | kNeedB, {0, 40, 39, 39, 39}, 1},
    {kNeedD | kNeedR | kNeedE, {2, 7, 8, 8, 6}, 1},
    {kNeedD | kNeedT | kNeedB | kNeedL, {0, 18, 18, 18, 17}, 0},
    {kNeedD | kNeedB | kNeedE | kNeedP, {0, 28, 28, 28, 27}, 1},
    {kNeedD | kNeedB | kNeedE | kNeedT, {0, 33, 33, 33, 32}, 1},
    {kNeedD | kNeedL | kNeedB | kNeedE | kNeedT, {0, 23, 24, 24, 22}, 1},
    {kNeedD | kNeedP | kNeedB | kNeedE | kNeedT, {0, 30, 31, 31, 29}, 1},
    {kNeedD | kNeedL | kNeedP | kNeedB | kNeedE | kNeedT, {0, 20, 21, 21, 19}, 0},
    {kNeedA | kNeedD | kNeedL | kNeedN | kNeedP, {0, 44, 45, 43, 43}, 1},
    {kNeedRainName | kNeedD | kNeedL | kNeedA, {0, 47, 46, 46, 46}, 1},
};

// Types whose message starts with a newline (besides type 0, per rule).
static const unsigned long long kNewlineTypes =
    (1ull << 22) | (1ull << 23) | (1ull << 24) | (1ull << 27) | (1ull << 28) | (1ull << 29) | (1ull << 30) |
    (1ull << 31) | (1ull << 32) | (1ull << 33) | (1ull << 34) | (1ull << 35) | (1ull << 36) | (1ull << 37) |
    (1ull << 38) | (1ull << 39) | (1ull << 40) | (1ull << 43) | (1ull << 44) | (1ull << 45) | (1ull << 46) |
    (1ull << 47);

// Texture load order of a new material, with the kind of each load.
struct SlotLoad {
  int slot;
  int kind;
};
// _TT_BUMPENV has no row, so a file named for that slot is not loaded.
static const SlotLoad kLoadOrder[] = {
    {_TT_DIFFUSE, TEXTURE_COLOUR},     {_TT_LIGHTMAP, TEXTURE_COLOUR},   {_TT_DETAIL, TEXTURE_COLOUR},
    {_TT_BUMP, TEXTURE_NORMALMAP},     {_TT_ENVIRONMENT, TEXTURE_COLOUR}, {_TT_SPECULAR, TEXTURE_COLOUR},
    {_TT_REFRACTION, TEXTURE_COLOUR}, {_TT_OPACITY, TEXTURE_COLOUR},    {_TT_AMBIENT, TEXTURE_COLOUR},
    {_TT_SHININESS, TEXTURE_COLOUR},
};

// ================================================================ types

struct DrawEntry {
  int mesh;
  // Material index in the upper 16 bits, MATERIAL_KEY_FLAGS bits below. Sorting by it puts meshes
  // of one material next to each other.
  unsigned key;
};


// Node of a linked list of small arrays. Keys ascend within a block and from each block to the
// next, which both the insertion and the drawing rely on.
struct DrawBlock {
  DrawEntry entries[kDrawBlockEntries];
  // Entries in use, packed from the front.
  int used;
  DrawBlock* next;
};

// ================================================================ state

static struct {
  // Indexed by material number. A freed material leaves a null here and its index is not given out
  // again, so the other indices stay valid.
  Material** materials = nullptr;
  int capacity = 0;
  // Next index to hand out, counting freed materials too. It is -1 outside the span from
  // Materials_Init to Materials_Release, which makes Record, Materials_Create and Materials_Setup
  // refuse to work.
  int count = -1;
  IDirect3DDevice7* device = nullptr;
  IDirectDraw7* directDraw = nullptr;
  RunOptions* options = nullptr;
  int bumpMapping = 1;
  // First block of each render type's list; null while no mesh has that type.
  DrawBlock* lists[_MT_COUNT] = {};
  char version[96] = "";
} Mats;

// ================================================================ helpers

static Material* Record(int index) {
  // A count of -1 fails this test for every index, so lookups before Materials_Init return null
  // without touching the array. A freed material also comes back as null.
  if (index < 0 || index >= Mats.count) return nullptr;
  return Mats.materials[index];
}

static int ValidSlot(int slot) { return slot >= 0 && slot < _TT_COUNT; }

// A null name becomes an empty string, so a null result means only that the allocation failed. The
// caller owns the copy.
static char* CopyName(const char* name) {
  const char* text = name ? name : "";
  size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// Maps 1 to 4 stages to columns 0 to 3. Everything else shares column 4, both 0 and, say, 6.
static int StageColumn(int stages) {
  if (stages >= 1 && stages <= 4) return stages - 1;
  return 4;
}

static int HasPrefix(const char* name, const char* prefix) {
  return name && strncmp(name, prefix, strlen(prefix)) == 0;
}

// Every needed slot must be present, and the rain rule also asks for a name starting with "rain"
// in lower case.
static int RuleHolds(int needs, const int present[_TT_COUNT], const char* name) {
  static const int kSlotOfNeed[][2] = {
      {kNeedD, _TT_DIFFUSE},  {kNeedE, _TT_ENVIRONMENT}, {kNeedB, _TT_BUMP},    {kNeedL, _TT_LIGHTMAP},
      {kNeedP, _TT_SPECULAR}, {kNeedR, _TT_REFRACTION},  {kNeedT, _TT_DETAIL}, {kNeedA, _TT_AMBIENT},
      {kNeedN, _TT_SHININESS},
  };
  for (const auto& n : kSlotOfNeed)
    if ((needs & n[0]) && !present[n[1]]) return 0;
  if ((needs & kNeedRainName) && !HasPrefix(name, "rain")) return 0;
  return 1;
}

static void LogType(int type, int defaultNewline, void (*log)(const char*)) {
  if (!log) return;
  char line[80];
  // Type 0 has no bit in kNewlineTypes because several rules can yield it and they differ, so its
  // newline comes from the rule.
  int newline = type == _MT_DEFAULT ? defaultNewline : (int)((kNewlineTypes >> type) & 1);
  snprintf(line, sizeof(line), "%sUsing %s\n", newline ? "\n" : "", kRenderTypeNames[type]);
  log(line);
}

static void LogToStdout(const char* line) { fputs(line, stdout); }

// Makes room for at least the needed number of pointers by doubling from 16. With capacity 16 and
// 40 needed, it goes to 32 and then 64.
static int GrowArray(int needed) {
  if (needed <= Mats.capacity) return 1;
  int capacity = Mats.capacity ? Mats.capacity * 2 : 16;
  while (capacity < needed) capacity *= 2;
  // The result goes to a temporary first: when realloc fails, the old array is still valid and
  // Mats.materials must keep pointing to it.
  void* grown = realloc(Mats.materials, sizeof(Material*) * (size_t)capacity);
  if (!grown) return 0;
  Mats.materials = static_cast<Material**>(grown);
  // realloc leaves the added part undefined, while the rest of the module takes null to mean no
  // material.
  memset(Mats.materials + Mats.capacity, 0, sizeof(Material*) * (size_t)(capacity - Mats.capacity));
  Mats.capacity = capacity;
  return 1;
}

static void LoadSlots(Material* m, const MaterialSource* source) {
  // The record comes zeroed from calloc, and 0 is a usable texture index, so every slot has to be
  // marked empty explicitly.
  for (int s = 0; s < _TT_COUNT; s++) m->slots[s].texture = MATERIAL_NO_TEXTURE;
  for (const SlotLoad& load : kLoadOrder) {
    const char* file = source->textures[load.slot];
    if (!file) continue;
    // The opacity slot gets -2 in place of a texture: different from -1, so it counts as filled,
    // yet negative, so surface lookup and freeing pass over it.
    int texture = MATERIAL_OPACITY_MARK;
    if (load.slot != _TT_OPACITY) texture = Textures_Load(Mats.device, Mats.directDraw, file, load.kind);
    m->slots[load.slot].texture = texture;
    if (texture != MATERIAL_NO_TEXTURE) m->textureCount++;
  }
}

static const int kMeshesAhead = 8;  // draw-list entries whose mesh is fetched ahead

static void FreeDrawLists() {
  // Iterates by reference so that each list head ends up null. The lists can then be filled again
  // or freed a second time.
  for (DrawBlock*& head : Mats.lists) {
    while (head) {
      DrawBlock* next = head->next;
      free(head);
      head = next;
    }
  }
}

static DrawBlock* NewBlock() {
  DrawBlock* b = static_cast<DrawBlock*>(calloc(1, sizeof(DrawBlock)));
  return b;
}

// Inserts at position `at` of block b; a full block hands its last entry
// on to the start of the next block, which is appended when missing.
static int InsertAt(DrawBlock* b, int at, DrawEntry e) {
  while (b) {
    DrawEntry carry = {};
    // A full block is handled by pushing one entry out into carry, which the next turn of the loop
    // inserts at the front of the following block.
    int full = b->used == kDrawBlockEntries;
    if (full) {
      if (at == kDrawBlockEntries) {  // goes straight into the next block
        carry = e;
      } else {
        carry = b->entries[kDrawBlockEntries - 1];
        // Dropping the last entry first leaves a free place for the shift below; used returns to
        // 100 after the insertion.
        b->used--;
      }
    }
    if (!full || at < kDrawBlockEntries) {
      // The regions overlap, hence memmove. With 5 entries and at = 2, three entries move up by
      // one.
      memmove(&b->entries[at + 1], &b->entries[at], sizeof(DrawEntry) * (size_t)(b->used - at));
      b->entries[at] = e;
      b->used++;
    }
    if (!full) return 1;
    if (!b->next && !(b->next = NewBlock())) return 0;
    b = b->next;
    e = carry;
    // The carried entry's key is not above any key in the next block, so the front is its sorted
    // place and equal keys keep their order.
    at = 0;
  }
  return 0;
}

// Files a mesh in key order, after those with the same key, so meshes of one key are drawn in the
// order they were added. Inserting key 20 among 10, 20, 20, 30 gives position 3.
static int InsertSorted(DrawBlock** head, int mesh, unsigned key) {
  if (!*head && !(*head = NewBlock())) return 0;
  DrawBlock* b = *head;
  // The entry goes after every entry whose key is equal or smaller.
  while (b->next && b->next->used > 0 && b->next->entries[0].key <= key) b = b->next;
  int at = 0;
  while (at < b->used && b->entries[at].key <= key) at++;
  return InsertAt(b, at, DrawEntry{mesh, key});
}

// A render path may leave entries of its function table null, so each is tested before the call.
static void CallEnd(const RenderPathFunctions& f, IDirect3DDevice7* device, int group) {
  if (f.endGroup) f.endGroup(device, group);
}

// everyMesh: the culled and the hidden too (building programs ahead).
static void DrawList(IDirect3DDevice7* device, int type, int everyMesh) {
  const RenderPathFunctions f = Render_GetPathFunctions(type);
  // Group flags lie between 0 and 0xF000, so -1 matches none and the first drawn mesh opens a
  // group.
  int group = -1;
  unsigned previousKey = kNoKey;
  for (const DrawBlock* b = Mats.lists[type]; b; b = b->next) {
    // The prefetch inside looks ahead only within the current block; the first entries of the next
    // block are not fetched early.
    for (int i = 0; i < b->used; i++) {
      const DrawEntry& e = b->entries[i];
      // The records of the meshes drawn, which are a few, are fetched ahead.
      if (i + kMeshesAhead < b->used) Mesh_Prefetch(b->entries[i + kMeshesAhead].mesh);
      // This test comes before any group or material call, so a run of meshes that are all skipped
      // causes no state changes on the device.
      if (!Mesh_IsEnabled(e.mesh) || (!everyMesh && Mesh_IsSkipped(e.mesh))) continue;
      const int flags = (int)(e.key & MATERIAL_KEY_FLAGS);
      // Keys sort by material before flags, so the same group can open more than once. Materials
      // 1, 2 and 3 with flags 0x8000, 0 and 0x8000 open three groups.
      if (group != flags) {
        if (group >= 0) CallEnd(f, device, group);
        group = flags;
        if (f.beginGroup) f.beginGroup(device, group);
      }
      // A change of flags is also a change of key, so setMaterial runs after every beginGroup and
      // the path can rely on that order.
      if (e.key != previousKey) {
        // The upper half of the key is the material index that Materials_AddToDrawList packed in.
        device->SetRenderState(D3DRENDERSTATE_AMBIENT, Materials_GetAmbient((int)(e.key >> 16)));
        if (f.setMaterial) f.setMaterial(device, e.mesh, group);
      }
      Geometry_UploadVertices(e.mesh);
      if (f.drawMesh) f.drawMesh(device, e.mesh, group);
      previousKey = e.key;
    }
  }
  // Closes the last group. If no mesh was drawn, group is still -1 and no end call is made.
  if (group >= 0) CallEnd(f, device, group);
}

// ================================================================ public functions

int Materials_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw, RunOptions* options) {
  Mats.device = device;
  Mats.directDraw = directDraw;
  Mats.options = options;
  Mats.bumpMapping = 1;
  // The entries refer to materials by index, and numbering restarts at 0 below, so old lists
  // cannot be kept.
  FreeDrawLists();
  Mats.count = 0;
  return Textures_Init(device, options);
}

int Materials_Setup(const SceneData* scene) {
  if (!scene || !scene->header || Mats.count < 0) return 0;
  const int count = scene->header->materialCount;
  // Reserves the whole batch at once, so the array does not have to grow again inside the loop.
  if (!GrowArray(Mats.count + count)) return 0;
  const MaterialDesc* d = SceneData_Materials(scene);
  for (int i = 0; i < count; i++) {
    MaterialSource source = {};
    source.name = SceneData_String(scene, d[i].name);
    for (int s = 0; s < _TT_COUNT; s++) source.textures[s] = SceneData_String(scene, d[i].textures[s]);
    source.ambient = d[i].ambient;
    source.diffuse = d[i].diffuse;
    source.specular = d[i].specular;
    // Stops at the first failure. Materials already built stay in the array until
    // Materials_Release.
    if (Materials_Create(&source) < 0) return 0;
  }
  return 1;
}

// Indices are handed out in call order. Textures must be loaded before the render type is chosen,
// because the choice depends on which slots ended up filled.
int Materials_Create(const MaterialSource* source) {
  if (!source || Mats.count < 0 || !GrowArray(Mats.count + 1)) return -1;
  Material* m = static_cast<Material*>(calloc(1, sizeof(Material)));
  if (!m) return -1;
  m->name = CopyName(source->name);
  m->references = 1;
  const int index = Mats.count++;
  Mats.materials[index] = m;
  printf("\n\nLoading material [%s]\n", m->name ? m->name : "");
  LoadSlots(m, source);
  // The bump-environment slot is never loaded.
  m->slots[_TT_BUMPENV].texture = MATERIAL_NO_TEXTURE;
  int present[_TT_COUNT];
  // The opacity mark counts as present here, though no selection rule asks for that slot.
  for (int s = 0; s < _TT_COUNT; s++) present[s] = m->slots[s].texture != MATERIAL_NO_TEXTURE;
  // Without options the stage count is 0, which StageColumn puts in the same column as five or
  // more stages.
  const int stages = Mats.options ? Mats.options->MaxSimultaneousTextures : 0;
  m->renderType = Materials_SelectRenderType(present, m->name, stages, LogToStdout);
  m->ambient = source->ambient;
  m->diffuse = source->diffuse;
  m->specular = source->specular;
  // This sets the flags outright; the scroll bit is added afterwards by Materials_SetLayerScroll.
  m->flags = HasPrefix(m->name, "2X") ? MATERIAL_DOUBLE : 0;
  return index;
}

int Materials_SelectRenderType(const int present[_TT_COUNT], const char* name, int stages,
                               void (*log)(const char* line)) {
  const int column = StageColumn(stages);
  int type = _MT_DEFAULT;
  for (const SelectionRule& rule : kRules) {
    if (!RuleHolds(rule.needs, present, name)) continue;
    type = rule.types[column];
    // Each matching rule logs its type, so one material can print several lines; the last one
    // names the type returned.
    LogType(type, rule.defaultNewline, log);
  }
  return type;
}

int Materials_FindByName(const char* name) {
  if (!name) return -1;
  // Searching from the end makes the newest of several equal names win. Each hit adds a reference
  // that a Materials_Free call has to give back.
  for (int i = Mats.count - 1; i >= 0; i--) {
    Material* m = Mats.materials[i];
    if (m && m->name && strcmp(m->name, name) == 0) {
      m->references++;
      return i;
    }
  }
  return -1;
}

void Materials_SetLayerScroll(int material, int slot, const float rates[2]) {
  Material* m = Record(material);
  if (!m || !ValidSlot(slot) || !rates) return;
  // The flag is set on the material as well as the slot, so Materials_HasScrolling need not search
  // the slots. The bit lies outside MATERIAL_KEY_FLAGS, so draw-list keys do not depend on it.
  // Rates of zero still mark the layer as scrolling.
  m->flags |= MATERIAL_SCROLLS;
  m->slots[slot].flags |= MATERIAL_SCROLLS;
  m->slots[slot].uRate = rates[0];
  m->slots[slot].vRate = rates[1];
}

int Materials_HasScrolling(int material) {
  const Material* m = Record(material);
  return m && (m->flags & MATERIAL_SCROLLS) ? 1 : 0;
}

int Materials_IsLayerScrolling(int material, int slot) {
  const Material* m = Record(material);
  return m && ValidSlot(slot) && (m->slots[slot].flags & MATERIAL_SCROLLS) ? 1 : 0;
}

void Materials_GetLayerScroll(int material, int slot, float* u, float* v) {
  const Material* m = Record(material);
  const int ok = m && ValidSlot(slot);
  // Either pointer may be null. A bad material or slot writes 0, so the caller does not read an
  // unset value.
  if (u) *u = ok ? m->slots[slot].uRate : 0.0f;
  if (v) *v = ok ? m->slots[slot].vRate : 0.0f;
}

int Materials_IsValid(int index) { return index >= 0 && index < Mats.count ? 1 : 0; }

int Materials_Count(void) { return Mats.count; }

const Material* Materials_Get(int index) { return Record(index); }

IDirectDrawSurface7* Materials_GetSlotSurface(int material, int slot) {
  const Material* m = Record(material);
  // Negative covers both an empty slot and the opacity mark, neither of which is a texture index.
  if (!m || !ValidSlot(slot) || m->slots[slot].texture < 0) return nullptr;
  return Textures_GetSurface(m->slots[slot].texture);
}

D3DCOLOR Materials_GetAmbient(int material) {
  const Material* m = Record(material);
  return m ? m->ambient : 0;
}

int Materials_GetFlags(int material) {
  const Material* m = Record(material);
  return m ? m->flags : 0;
}

int Materials_GetRenderType(int material) {
  const Material* m = Record(material);
  return m ? m->renderType : _MT_DEFAULT;
}

int Materials_BumpEnabled(void) { return Mats.bumpMapping; }

void Materials_Free(int index) {
  Material* m = Record(index);
  // Only the call that brings the count to zero goes on to free anything.
  if (!m || --m->references > 0) return;
  free(m->name);
  for (int s = _TT_COUNT - 1; s >= 0; s--)
    if (m->slots[s].texture >= 0) Textures_Free(m->slots[s].texture);
  free(m);
  // The null makes later lookups of this index fail cleanly. The count stays as it is, so other
  // materials keep their numbers.
  Mats.materials[index] = nullptr;
}

void Materials_Release(void) {
  for (int i = 0; i < Mats.count; i++) {
    if (!Mats.materials[i]) continue;
    // Forces the next Materials_Free to be the last one, whatever references Materials_FindByName
    // added.
    Mats.materials[i]->references = 1;
    Materials_Free(i);
  }
  // Comes after the loop because Materials_Free still hands its texture indices back to the
  // texture module.
  Textures_ReleaseAll();
  FreeDrawLists();
  free(Mats.materials);
  Mats.materials = nullptr;
  Mats.capacity = 0;
  Mats.count = -1;
  Mats.options = nullptr;
}

void Materials_AddToDrawList(int mesh) {
  const int material = Mesh_GetMaterial(mesh);
  const Material* m = Record(material);
  if (!m) return;
  // Material 5 with flags 0x8001 gives 0x00058000: the double flag takes part, the scroll bit is
  // masked off. The flags are read at this moment, so later changes do not move the mesh.
  const unsigned key = ((unsigned)material << 16) | ((unsigned)m->flags & MATERIAL_KEY_FLAGS);
  InsertSorted(&Mats.lists[m->renderType], mesh, key);
}

static void DrawLists(IDirect3DDevice7* device, int everyMesh) {
  if (!device) return;
  device->SetRenderState(D3DRENDERSTATE_LIGHTING, TRUE);
  // Lists are walked in ascending type number, so the numbering of the render types also fixes
  // their drawing order.
  for (int type = 0; type < _MT_COUNT; type++)
    if (Mats.lists[type]) DrawList(device, type, everyMesh);
}

void Materials_DrawAll(IDirect3DDevice7* device) { DrawLists(device, 0); }
void Materials_DrawEveryMesh(IDirect3DDevice7* device) { DrawLists(device, 1); }

RenderPathFunctions Materials_GetPathFunctions(int material) {
  // An invalid material has type _MT_DEFAULT, so the caller then gets that type's functions.
  return Render_GetPathFunctions(Materials_GetRenderType(material));
}

const char* Materials_RenderTypeName(int type) {
  return type >= 0 && type < _MT_COUNT ? kRenderTypeNames[type] : nullptr;
}

const char* Materials_SlotName(int slot) { return ValidSlot(slot) ? kSlotNames[slot] : nullptr; }

const char* Materials_ModuleVersion(void) {
  // The text is written again into the same static buffer on each call, so the returned pointer
  // must not be freed.
  D3DTModuleVersion(Mats.version, sizeof(Mats.version), "Materials Module Version, %s, %s", kRevision, kDate);
  return Mats.version;
}

// Vertex buffers: five dynamic rings, one per mesh vertex format.
#include "scene/vertexbuffer.h"

#include <cstring>

#include "demo/misc.h"
#include "scene/geometry.h"
#include "tools/version.h"

// ================================================================ constants

static const char kRevision[] = "$Revision: 6 $";
static const char kDate[] = "$Date: 3/08/01 15:18 $";
// Works out to 7 - 3 + 1 = 5. Widening the set range also needs a new entry in kFormats, or the
// assertion below stops the build.
static const int kBufferCount = VERTEXBUFFER_MAX_SETS - VERTEXBUFFER_MIN_SETS + 1;
// XYZ | NORMAL | DIFFUSE plus TEXn, by set count 3 to 7.
static const DWORD kFormats[kBufferCount] = {0x352, 0x452, 0x552, 0x652, 0x752};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == kBufferCount, "one format per buffer");

// ================================================================ state

static struct {
  LPDIRECT3DDEVICE7 device = nullptr;
  LPDIRECT3D7 d3d = nullptr;
  int tnlDevice = 0;
  DynamicVertexBuffer records[kBufferCount] = {};
  int restarts[kBufferCount] = {};  // copies that began the ring again, since Init
  char version[96] = "";
} Buffers;

// ================================================================ helpers

static int RecordIndex(int setCount) {
  // Clamping comes before the subtraction, so the result is a valid index for records, restarts
  // and kFormats: 9 sets becomes 7 and gives 4, while 0 sets becomes 3 and gives 0.
  if (setCount < VERTEXBUFFER_MIN_SETS) setCount = VERTEXBUFFER_MIN_SETS;
  if (setCount > VERTEXBUFFER_MAX_SETS) setCount = VERTEXBUFFER_MAX_SETS;
  return setCount - VERTEXBUFFER_MIN_SETS;
}

static DWORD LockFlags(int fill) {
  DWORD flags = DDLOCK_WAIT | DDLOCK_WRITEONLY;
  if (Buffers.tnlDevice) flags |= DDLOCK_NOSYSLOCK;
  // A restart hands the driver the whole buffer; later copies promise not
  // to touch vertices that earlier draws of the frame may still read.
  flags |= fill == 0 ? DDLOCK_DISCARDCONTENTS : DDLOCK_NOOVERWRITE;
  return flags;
}

// ================================================================ public functions

int VertexBuffer_Init(LPDIRECT3DDEVICE7 device, LPDIRECT3D7 d3d, const RunOptions* options) {
  // Releasing first keeps a repeated Init from leaking the old buffers, because
  // VertexBuffer_Create clears a record without releasing it. It must also precede the assignments
  // below, which it would wipe.
  VertexBuffer_Release();
  Buffers.device = device;
  Buffers.d3d = d3d;
  // Must be set before the buffers are created, since it decides where their memory lies.
  Buffers.tnlDevice = options && options->TnlDevice == 1;
  for (int& n : Buffers.restarts) n = 0;
  int ok = 1;
  // Creation goes on after a failure, so the other formats stay usable; the result is 1 when all
  // of them succeeded.
  for (int i = 0; i < kBufferCount; i++)
    ok &= VertexBuffer_Create(&Buffers.records[i], VERTEXBUFFER_CAPACITY,
                              i + VERTEXBUFFER_MIN_SETS);
  return ok;
}

int VertexBuffer_Create(DynamicVertexBuffer* record, int capacity, int setCount) {
  if (!record) return 0;
  memset(record, 0, sizeof(*record));
  record->stride = Geometry_VertexStride(setCount);
  if (!Buffers.d3d || capacity < 1) return 0;
  D3DVERTEXBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwCaps = D3DVBCAPS_WRITEONLY;
  // Without hardware transform the processor reads the vertices back, which is slow from video
  // memory, so the buffer is kept in system memory.
  if (!Buffers.tnlDevice) desc.dwCaps |= D3DVBCAPS_SYSTEMMEMORY;
  desc.dwFVF = kFormats[RecordIndex(setCount)];
  desc.dwNumVertices = DWORD(capacity);
  if (Buffers.d3d->CreateVertexBuffer(&desc, &record->buffer, 0) != D3D_OK) {
    record->buffer = nullptr;
    return 0;
  }
  return 1;
}

int VertexBuffer_Append(const DWORD* vertices, int count, int setCount,
                        LPDIRECT3DVERTEXBUFFER7* buffer, int* startVertex) {
  const int index = RecordIndex(setCount);
  DynamicVertexBuffer* r = &Buffers.records[index];
  if (buffer) *buffer = nullptr;
  if (startVertex) *startVertex = 0;
  if (!r->buffer || !vertices || count < 1 || count > VERTEXBUFFER_CAPACITY) return 0;
  // A mesh is never split across the end. With fill 5900 and count 200 the sum 6100 exceeds 6000,
  // so the copy goes to vertex 0; with fill 5800 it ends exactly at 6000 and stays in place.
  if (r->fill + count > VERTEXBUFFER_CAPACITY) {
    r->fill = 0;
    Buffers.restarts[index]++;
  }
  void* memory = nullptr;
  if (r->buffer->Lock(LockFlags(r->fill), &memory, nullptr) != D3D_OK || !memory) return 0;
  // The lock returns the start of the buffer, so the offset is added here, in 32-bit words: fill
  // 100 with a stride of 13 begins at word 1300.
  memcpy(static_cast<DWORD*>(memory) + size_t(r->fill) * r->stride, vertices,
         size_t(count) * r->stride * sizeof(DWORD));
  r->buffer->Unlock();
  if (buffer) *buffer = r->buffer;
  // The start is the fill before this copy is added. The buffer handed out remains owned by the
  // record, so the caller must not release it.
  if (startVertex) *startVertex = r->fill;
  r->fill += count;
  return r->fill;
}

const DynamicVertexBuffer* VertexBuffer_Get(int setCount) {
  return &Buffers.records[RecordIndex(setCount)];
}

int VertexBuffer_Restarts(int setCount) { return Buffers.restarts[RecordIndex(setCount)]; }

// Can be called repeatedly, as cleared records hold no buffer. The restart counts survive until
// the next Init.
void VertexBuffer_Release(void) {
  for (DynamicVertexBuffer& r : Buffers.records) {
    if (r.buffer) r.buffer->Release();
    memset(&r, 0, sizeof(r));
  }
  Buffers.device = nullptr;
  Buffers.d3d = nullptr;
  Buffers.tnlDevice = 0;
}

const char* VertexBuffer_ModuleVersion(void) {
  D3DTModuleVersion(Buffers.version, sizeof(Buffers.version), "VertexBuffer Module Version, %s, %s",
                    kRevision, kDate);
  return Buffers.version;
}

// Vertex buffers: CPU memory that callers lock and fill, mirrored into a GPU
// buffer range by range as draws need it (each range once per lock), and
// ProcessVertices on the CPU.
#include <algorithm>
#include <cstring>

#include "platform/d3d_internal.h"

namespace svgfx {

VertexBuffer::VertexBuffer(const D3DVERTEXBUFFERDESC& d) : desc(d) {
  desc.dwSize = sizeof(desc);
  FvfDecode(desc.dwFVF, &layout);
  data.assign((size_t)layout.stride * desc.dwNumVertices, 0);
  Counters().liveObjects++;
}

VertexBuffer::~VertexBuffer() {
  Counters().liveObjects--;
  if (input_) Gpu().DestroyInput(input_);
  if (buffer_) Gpu().DestroyBuffer(buffer_);
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, LPVOID* object) {
  if (!object) return DDERR_INVALIDPARAMS;
  if (riid == IID_IDirect3DVertexBuffer7 || riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IDirect3DVertexBuffer7*>(this);
    return D3D_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG VertexBuffer::AddRef() { return ++refs_; }
ULONG VertexBuffer::Release() {
  ULONG n = --refs_;
  if (!n) delete this;
  return n;
}

HRESULT VertexBuffer::Lock(DWORD flags, LPVOID* out, LPDWORD size) {
  if (!out) return DDERR_INVALIDPARAMS;
  if (locked) return D3DERR_VERTEXBUFFERLOCKED;
  locked = true;
  // Without the no-overwrite promise anything may change, so every range
  // is uploaded again when drawn, and pending draws may still read the old
  // vertices there; a discard gives fresh storage that no draw reads.
  if (!(flags & DDLOCK_NOOVERWRITE)) clean_.clear();
  if (flags & DDLOCK_DISCARDCONTENTS) {
    if (buffer_) Gpu().OrphanBuffer(buffer_, data.size());
    pendingReads_ = false;
  } else if (!(flags & DDLOCK_NOOVERWRITE)) {
    pendingReads_ = true;
  }
  *out = data.data();
  if (size) *size = (DWORD)data.size();
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  if (!locked) return DDERR_NOTLOCKED;
  locked = false;
  return D3D_OK;
}

HRESULT VertexBuffer::GetVertexBufferDesc(LPD3DVERTEXBUFFERDESC d) {
  if (!d) return DDERR_INVALIDPARAMS;
  *d = desc;
  return D3D_OK;
}

HRESULT VertexBuffer::Optimize(LPDIRECT3DDEVICE7, DWORD) { return D3D_OK; }

const DWORD* VertexBuffer::ClipCodes() { return clipCodes.empty() ? nullptr : clipCodes.data(); }

void VertexBuffer::EnsureUploaded(DWORD start, DWORD count) {
  DWORD end = start + count;
  for (auto& r : clean_)
    if (r.first <= start && end <= r.second) return;
  if (!buffer_) {
    buffer_ = Gpu().CreateBuffer(kGpuVertexBuffer, data.size());
    pendingReads_ = false;
  }
  size_t stride = (size_t)layout.stride;
  Gpu().WriteBuffer(buffer_, start * stride, count * stride, &data[start * stride], !pendingReads_);
  // A ring appends behind the last range: it grows in place. Otherwise the
  // range is merged into the sorted list, in place (draws must not allocate).
  if (!clean_.empty() && clean_.back().first <= start && start <= clean_.back().second) {
    clean_.back().second = std::max(clean_.back().second, end);
    return;
  }
  clean_.push_back({start, end});
  std::sort(clean_.begin(), clean_.end());
  size_t out = 0;
  for (size_t i = 0; i < clean_.size(); i++) {
    if (out > 0 && clean_[i].first <= clean_[out - 1].second)
      clean_[out - 1].second = std::max(clean_[out - 1].second, clean_[i].second);
    else
      clean_[out++] = clean_[i];
  }
  clean_.resize(out);
}

GpuInput VertexBuffer::Input(GpuBuffer indexBuffer) {
  if (input_ && inputIndex_ == indexBuffer) return input_;
  if (!buffer_) EnsureUploaded(0, 0);
  if (input_) Gpu().DestroyInput(input_);
  input_ = Gpu().CreateInput(buffer_, desc.dwFVF, layout, indexBuffer);
  inputIndex_ = indexBuffer;
  return input_;
}

// Transforms positions to the screen with the device's matrices and
// viewport, copying the other elements both formats share.
HRESULT VertexBuffer::ProcessVertices(DWORD ops, DWORD destIndex, DWORD count, LPDIRECT3DVERTEXBUFFER7 source,
                                      DWORD sourceIndex, LPDIRECT3DDEVICE7 device, DWORD) {
  VertexBuffer* src = static_cast<VertexBuffer*>(source);
  Device* dev = static_cast<Device*>(device);
  if (!src || !dev || !(ops & D3DVOP_TRANSFORM)) return DDERR_INVALIDPARAMS;
  if (locked || src->locked) return D3DERR_VERTEXBUFFERLOCKED;
  if (destIndex + count > desc.dwNumVertices || sourceIndex + count > src->desc.dwNumVertices)
    return DDERR_INVALIDPARAMS;
  if ((desc.dwFVF & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW || src->layout.position < 0) return D3DERR_INVALIDVERTEXFORMAT;
  if ((ops & D3DVOP_CLIP) && clipCodes.size() < desc.dwNumVertices) clipCodes.assign(desc.dwNumVertices, 0);
  const FvfLayout& sl = src->layout;
  const FvfLayout& dl = layout;
  for (DWORD i = 0; i < count; i++) {
    const BYTE* in = &src->data[(size_t)(sourceIndex + i) * sl.stride];
    BYTE* out = &data[(size_t)(destIndex + i) * dl.stride];
    float pos[3], scr[4];
    memcpy(pos, in, sizeof(pos));
    DWORD clip = 0;
    dev->TransformToScreen(pos, scr, &clip);
    memcpy(out, scr, sizeof(scr));
    if (ops & D3DVOP_CLIP) clipCodes[destIndex + i] = clip;
    if (dl.diffuse >= 0) {
      DWORD c = sl.diffuse >= 0 ? *(const DWORD*)(in + sl.diffuse) : 0xFFFFFFFFu;
      memcpy(out + dl.diffuse, &c, 4);
    }
    if (dl.specular >= 0) {
      DWORD c = sl.specular >= 0 ? *(const DWORD*)(in + sl.specular) : 0;
      memcpy(out + dl.specular, &c, 4);
    }
    for (int t = 0; t < dl.texCount; t++) {
      if (t < sl.texCount)
        memcpy(out + dl.tex[t], in + sl.tex[t], 4 * (size_t)std::min(dl.texSize[t], sl.texSize[t]));
      else
        memset(out + dl.tex[t], 0, 4 * (size_t)dl.texSize[t]);
    }
  }
  clean_.clear();
  pendingReads_ = true;
  return D3D_OK;
}

}  // namespace svgfx

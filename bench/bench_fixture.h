// What the benchmarks set up before they measure: a device of the graphics
// layer on an off-screen target, the demo's view on such a device playing a
// range of animation frames, rigs made once and kept for the program's
// life, and the standard streams silenced while loaders report progress.
//
// Devices and views release everything they made when they go; a kept rig
// stays until the program ends.
//
//   benchfix::Device          target, optional Z-buffer, Direct3D and a device; Finish waits for drawing
//   benchfix::DemoView        the demo's view at 640x480 with the run options "-SEED 42"; Next plays on
//   benchfix::KeptRig<R>      the rig of type R made on first use, or null while it cannot be made
//   benchfix::Quiet           standard error (and output) sent to /dev/null for its life
//   BENCH_KEPT_RIG            declares `rig`, the kept rig, or skips the benchmark with a reason
#pragma once

#include "platform/d3d.h"

namespace benchfix {

// ---------------------------------------------------------------- types

enum ZBuffer { kNoZBuffer, kZBuffer24, kZBuffer24Stencil8 };

struct Device {
  IDirectDraw7* dd = nullptr;
  IDirect3D7* d3d = nullptr;
  IDirectDrawSurface7* target = nullptr;
  IDirectDrawSurface7* zbuffer = nullptr;
  IDirect3DDevice7* device = nullptr;

  // An off-screen 3D target of width x height with the extra caps
  // targetCaps, the Z-buffer asked for, and a device of the kind `kind`
  // whose viewport covers the target. false when any step fails.
  bool Create(int width, int height, DWORD targetCaps, ZBuffer z, const GUID& kind);
  // Waits for the drawing so far by reading one pixel of the target back.
  void Finish();
  // Releases all of it; the object can be created again.
  void Release();
  ~Device() { Release(); }
};

// The demo's view (InitView) on a 640x480 T&L HAL device with a Z-buffer,
// textures up to 1024 texels, a fixed seed. Nothing is rendered yet.
struct DemoView : Device {
  static const int kWidth = 640, kHeight = 480;
  bool view = false;
  int frame = 0, first = 0, last = 1749;

  bool Open(ZBuffer z = kZBuffer24Stencil8);
  // Frames first..last over and over: the clock moves to the next one.
  void Next();
  ~DemoView();
};

// Sets the animation clock into the given frame of the flight.
void SetFrame(int frame);

// Standard error, and with `output` standard output too, go to /dev/null
// until the object goes: the loaders' progress lines would swamp the report.
struct Quiet {
  explicit Quiet(bool output = false);
  ~Quiet();
  int savedErr = -1, savedOut = -1;
};

// ---------------------------------------------------------------- kept rigs

// R has bool Create(). A rig that fails is deleted and tried again on the
// next call.
template <class R>
R* KeptRig() {
  static R* rig = nullptr;
  if (!rig) {
    rig = new R;
    if (!rig->Create()) {
      delete rig;
      rig = nullptr;
    }
  }
  return rig;
}

}  // namespace benchfix

#define BENCH_KEPT_RIG(R, state, why)    \
  R* rig = benchfix::KeptRig<R>();      \
  if (!rig) {                           \
    state.SkipWithError(why);           \
    return;                             \
  }

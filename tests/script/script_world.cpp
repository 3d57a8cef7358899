// The event script's test world: clock, particle defaults, materials, and a
// readable account of what a script registered.
#include "script_world.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "demo/parseinifile.h"
#include "demo/parser.h"
#include "demo/timer.h"
#include "effects/particle_params.h"
#include "effects/screenfade.h"
#include "scene/anim.h"
#include "scene/materials.h"
#include "scene/scene_data.h"
#include "platform/win32.h"

namespace {

// World_Reset gives both figures to the animation clock, so that the loops below and Anim_Update
// agree on where a pass ends: 1750 frames at 30 per second are about 58.3 seconds.
const int kPass = 1750;
const int kFps = 30;
// ClockTrace binds just these names to OnNamed; a script event under another name leaves no line
// in the trace.
const char* const kBoundNames[] = {"L1", "L2", "Cam", "LIGHTNING_START1", "LIGHTNING_START2",
                                   "LIGHTNING_START3", "LIGHTNING_START4"};

// Snapshot taken in World_ResetEvents before a script runs. ParticleChanges compares against it,
// so taking it later would hide the script's changes.
ParticleTypeParams g_defaults[PARTICLE_TYPE_COUNT];
std::string g_fired;  // lines written by the named-event handler
// Lets OnNamed write the frame, which its arguments do not carry.
int g_frame;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The call brings only i1; the other three parameters are fetched by name.
void OnNamed(const char* name, int i1) {
  float f1 = 0, f2 = 0;
  int i2 = 0;
  Anim_GetEventParameters(name, &f1, &f2, &i2);
  g_fired += Format("%d named %s %d %g %g %d\n", g_frame, name, i1, f1, f2, i2);
}

// A field set to its default value leaves no line, since only differences are written. Forces is
// compared byte by byte and reported as a whole when one component differs.
std::string ParticleChanges(void) {
  std::string s;
  for (int t = 0; t < PARTICLE_TYPE_COUNT; ++t) {
    const ParticleTypeParams& d = g_defaults[t];
    const ParticleTypeParams& n = *ParticleTypeParameters(t);
    if (memcmp(n.Forces, d.Forces, sizeof d.Forces))
      s += Format("particle %d Forces %g %g %g\n", t, n.Forces[0], n.Forces[1], n.Forces[2]);
    if (n.LocalMaxParticles != d.LocalMaxParticles)
      s += Format("particle %d LocalMaxParticles %d\n", t, n.LocalMaxParticles);
    if (n.uParticlesCreated != d.uParticlesCreated)
      s += Format("particle %d uParticlesCreated %d\n", t, n.uParticlesCreated);
    if (n.MinSpeed != d.MinSpeed) s += Format("particle %d MinSpeed %g\n", t, n.MinSpeed);
    if (n.MaxSpeed != d.MaxSpeed) s += Format("particle %d MaxSpeed %g\n", t, n.MaxSpeed);
    if (n.MinLifeTime != d.MinLifeTime) s += Format("particle %d MinLifeTime %g\n", t, n.MinLifeTime);
    if (n.MaxLifeTime != d.MaxLifeTime) s += Format("particle %d MaxLifeTime %g\n", t, n.MaxLifeTime);
  }
  return s;
}

// Plays one pass in fixed steps, half a frame into each frame, and notes
// every fade and named event as it fires; a loop jump ends the pass.
std::string ClockTrace(void) {
  for (const char* name : kBoundNames) Anim_BindNamedEvent(name, OnNamed);
  FrameTimer_SetFixedStep(1);
  ScreenFade_ResetRecord();
  g_fired.clear();
  std::string s;
  for (g_frame = 0; g_frame < kPass; ++g_frame) {
    // The half keeps rounding away from frame borders: frame 10 becomes 0.35 s, and 0.35 * 30 =
    // 10.5 lies well inside frame 10.
    double t = (g_frame + 0.5) / kFps;
    FrameTimer_SetElapsed(t);
    // Read before Anim_Update, so that a change in the count reveals a fade started in this frame.
    // Several starts in one frame yield one line, for the last of them.
    int fades = ScreenFade_StartCount();
    Anim_Update();
    s += g_fired;
    g_fired.clear();
    if (ScreenFade_StartCount() != fades) {
      const ScreenFadeStartCall* f = ScreenFade_LastStart();
      s += Format("%d fade %d %g %g %d %d\n", g_frame, f->frames, f->from, f->to, (int)f->colour, f->texture);
    }
    // Exact comparison works because t was stored just above: another value means that Anim_Update
    // moved the clock.
    if (FrameTimer_Elapsed() != t) {
      s += Format("%d loop %d\n", g_frame, (int)(FrameTimer_Elapsed() * kFps));
      break;
    }
  }
  return s;
}

// Materials without textures need neither a device nor options.
void WorldMaterials_Create(const std::vector<std::string>& names) {
  Materials_Init(nullptr, nullptr, nullptr);
  testing::internal::CaptureStdout();  // each creation logs its render type
  for (const std::string& name : names) {
    MaterialSource source = {};
    source.name = name.c_str();
    Materials_Create(&source);
  }
  testing::internal::GetCapturedStdout();
}

void WorldMaterials_Release(void) {
  if (Materials_Count() >= 0) Materials_Release();
}

std::string WorldMaterials_Scrolls(void) {
  std::string s;
  for (int m = 0; m < Materials_Count(); ++m)
    for (int slot = 0; slot < _TT_COUNT; ++slot) {
      if (!Materials_IsLayerScrolling(m, slot)) continue;
      float u, v;
      Materials_GetLayerScroll(m, slot, &u, &v);
      s += Format("scroll %d:%s %d %g %g\n", m, Materials_Get(m)->name, slot, u, v);
    }
  return s;
}

}  // namespace

// The snapshot must follow Particles_SetDefaults, or the last script's values would become the new
// baseline.
void World_ResetEvents(void) {
  Anim_Release();
  Particles_SetDefaults();
  for (int t = 0; t < PARTICLE_TYPE_COUNT; ++t) g_defaults[t] = *ParticleTypeParameters(t);
}

void World_Release(void) {
  World_ResetEvents();
  WorldMaterials_Release();
}

void World_Reset(const std::vector<std::string>& materials) {
  // The release comes first, so that the rates are set after Anim_Release and the old materials
  // are gone before new ones are created.
  World_Release();
  Anim_SetFramesPerSecond(kFps);
  Anim_SetTotalFrames(kPass);
  WorldMaterials_Create(materials);
}

ScriptRun World_Interpret(const std::string& text) {
  Parser_Reset();
  Parser_SetText(text.data(), static_cast<int>(text.size()));
  // Google Test allows one capture of standard output at a time, so a caller must not hold its own
  // around this call.
  testing::internal::CaptureStdout();
  ScriptRun run;
  run.result = ParseIniFile_Interpret();
  run.out = testing::internal::GetCapturedStdout();
  Parser_Release();
  return run;
}

std::string World_Registrations(void) {
  return WorldMaterials_Scrolls() + ParticleChanges() + ClockTrace();
}

void World_PlayPass(void) {
  FrameTimer_SetFixedStep(1);
  // A loop jump does not end this pass as it does in ClockTrace: the next frame sets the clock
  // anew.
  for (int frame = 0; frame < kPass; ++frame) {
    FrameTimer_SetElapsed((frame + 0.5) / kFps);
    Anim_Update();
  }
}

std::string World_BuiltInScript(void) {
  HRSRC r = FindResource(nullptr, "SANDVALE.INI", "INIFILE");
  HGLOBAL h = r ? LoadResource(nullptr, r) : nullptr;
  const char* bytes = h ? static_cast<const char*>(LockResource(h)) : nullptr;
  // The resource's size sets the length, so no terminator is needed; a missing resource gives an
  // empty string.
  return bytes ? std::string(bytes, SizeofResource(nullptr, r)) : std::string();
}

std::vector<std::string> World_SceneMaterialNames(void) {
  std::vector<std::string> names;
  HRSRC r = FindResource(nullptr, SCENE_RESOURCE_NAME, SCENE_RESOURCE_TYPE);
  HGLOBAL h = r ? LoadResource(nullptr, r) : nullptr;
  const void* bytes = h ? LockResource(h) : nullptr;
  SceneData data;
  char error[200];
  if (!bytes || !SceneData_Load(bytes, SizeofResource(nullptr, r), &data, error, sizeof error)) return names;
  const MaterialDesc* m = SceneData_Materials(&data);
  // The names are copied into strings before SceneData_Release, in index order, as World_Reset
  // expects them.
  for (int i = 0; i < data.header->materialCount; ++i) names.push_back(SceneData_String(&data, m[i].name));
  SceneData_Release(&data);
  return names;
}

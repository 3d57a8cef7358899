// Particle type parameters: built-in values and the event script's setters.
#include "effects/particle_params.h"

// ================================================================ constants

// Types 4 and 5 have no script name; the scene uses PS_FIRE only.
static const ParticleTypeParams kDefaults[PARTICLE_TYPE_COUNT] = {
    {{0.0f, 98.0f, 0.0f}, 228, 2, 100.0f, 250.0f, 3.0f, 30.0f},     // PS_SMOKE
    {{0.0f, -200.0f, 0.0f}, 20, 1, 500.0f, 500.0f, 0.3f, 30.0f},    // PS_MIST
    {{0.0f, -12.25f, 0.0f}, 200, 200, 1.0f, 10.0f, 3.0f, 30.0f},    // PS_EXPLOSION
    {{0.0f, 3.075f, 0.0f}, 150, 3, 0.01f, 0.3f, 1.0f, 2.5f},        // PS_FIRE
    {{0.0f, 4.75f, 0.0f}, 150, 5, 1.0f, 10.0f, 1.01f, 3.0f},
    {{0.0f, 0.0f, 0.0f}, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
};
static_assert(sizeof(kDefaults) / sizeof(kDefaults[0]) == PARTICLE_TYPE_COUNT, "one row per particle type");

// ================================================================ state

static struct {
  // The working copy the setters change. It starts out equal to kDefaults, so a lookup made before
  // Particles_SetDefaults still finds the built-in values.
  ParticleTypeParams rows[PARTICLE_TYPE_COUNT];
} Params = {{kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3], kDefaults[4], kDefaults[5]}};

// ================================================================ helpers

static ParticleTypeParams* Row(int type) {
  // The one range check of this module: types 0 to 5 give a row, -1 or 6 gives null. Each setter
  // turns that null into its 0 result.
  return type >= 0 && type < PARTICLE_TYPE_COUNT ? &Params.rows[type] : nullptr;
}

// Counts index the emitter's fixed particle array.
static int ClampCount(int n) {
  // With the limit of 250, a script value of 300 becomes 250 and -5 becomes 0.
  return n < 0 ? 0 : n > PARTICLE_MAX_PER_EMITTER ? PARTICLE_MAX_PER_EMITTER : n;
}

// ================================================================ public functions

void Particles_SetDefaults(void) {
  // Undoes whatever an earlier script set, so one view's values do not carry over into the next.
  for (int i = 0; i < PARTICLE_TYPE_COUNT; ++i) Params.rows[i] = kDefaults[i];
}

// Hands out the live row, not a copy: a caller that keeps the pointer sees later setter calls.
const ParticleTypeParams* ParticleTypeParameters(int type) { return Row(type); }

int Particles_SetForces(int type, float x, float y, float z) {
  ParticleTypeParams* r = Row(type);
  if (!r) return 0;
  r->Forces[0] = x, r->Forces[1] = y, r->Forces[2] = z;
  return 1;
}

int Particles_SetLocalMaxParticles(int type, int n) {
  ParticleTypeParams* r = Row(type);
  if (!r) return 0;
  // Takes effect when an emitter is created; one that exists already keeps the count it copied.
  r->LocalMaxParticles = ClampCount(n);
  return 1;
}

int Particles_SetParticlesCreated(int type, int n) {
  ParticleTypeParams* r = Row(type);
  if (!r) return 0;
  // Read again at every step, so a change acts on emitters that already exist.
  r->uParticlesCreated = ClampCount(n);
  return 1;
}

int Particles_SetMinSpeed(int type, float s) {
  ParticleTypeParams* r = Row(type);
  if (!r) return 0;
  // Speeds and lifetimes are stored as given, without a check that the minimum lies below the
  // maximum.
  r->MinSpeed = s;
  return 1;
}

int Particles_SetMaxSpeed(int type, float s) {
  ParticleTypeParams* r = Row(type);
  if (!r) return 0;
  r->MaxSpeed = s;
  return 1;
}

int Particles_SetMinLifeTime(int type, float t) {
  ParticleTypeParams* r = Row(type);
  if (!r) return 0;
  r->MinLifeTime = t;
  return 1;
}

int Particles_SetMaxLifeTime(int type, float t) {
  ParticleTypeParams* r = Row(type);
  if (!r) return 0;
  r->MaxLifeTime = t;
  return 1;
}

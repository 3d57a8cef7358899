// ParticleTypeParameters: the per-type limits of the particle systems
// (constant acceleration, particles per emitter, particles started per
// step, speed and lifetime ranges). Part of the particle effect, kept in
// a file of its own: the event script writes the table, the emitters read
// it when they are created and at every step.
//
// Lifecycle: Particles_SetDefaults at every view build, before the event
// script runs; the setters while the script runs; read afterwards.
//
//   Particles_SetDefaults              fills every row with its built-in values
//   ParticleTypeParameters             the row of a type, null outside 0..5
//   Particles_SetForces                constant acceleration (units per second squared)
//   Particles_SetLocalMaxParticles     most live particles per emitter, kept within 0..250
//   Particles_SetParticlesCreated      particles started per step, kept within 0..250
//   Particles_SetMinSpeed / MaxSpeed   range of the initial speed
//   Particles_SetMinLifeTime / MaxLifeTime   range of the lifetime (seconds)
// The setters return 1, or 0 (nothing changed) for a type outside 0..5.
#pragma once

// ---------------------------------------------------------------- constants

#define PARTICLE_TYPE_COUNT 6
#define PARTICLE_MAX_PER_EMITTER 250

enum ParticleType {
  PS_SMOKE = 0,
  PS_MIST = 1,
  PS_EXPLOSION = 2,
  PS_FIRE = 3,
};

// ---------------------------------------------------------------- types

struct ParticleTypeParams {
  float Forces[3];
  int LocalMaxParticles;
  int uParticlesCreated;
  float MinSpeed;
  float MaxSpeed;
  float MinLifeTime;
  float MaxLifeTime;
};

// ---------------------------------------------------------------- functions

void Particles_SetDefaults(void);
const ParticleTypeParams* ParticleTypeParameters(int type);
int Particles_SetForces(int type, float x, float y, float z);
int Particles_SetLocalMaxParticles(int type, int n);
int Particles_SetParticlesCreated(int type, int n);
int Particles_SetMinSpeed(int type, float s);
int Particles_SetMaxSpeed(int type, float s);
int Particles_SetMinLifeTime(int type, float t);
int Particles_SetMaxLifeTime(int type, float t);

// Particles: the fire. Six emitter slots of additively blended, textured
// particles. One plain emitter (slot 0) is drawn every frame into a 64x64
// impostor texture, which every "DUMMY_FIRE" placeholder shows on a quad
// turned to the eye; each "WILLOW_Omni" light carries an attached emitter
// (a wisp) that follows the light in its colour and is drawn in the scene.
// Particles live in fixed arrays inside the slots: nothing is allocated
// per frame. Per-type limits come from ParticleTypeParameters.
//
// Lifecycle: Particles_SetDefaults before the event script; Particles_Init
// at view creation after the scene exists; every frame
// Particles_RenderImpostors before the update, Particles_Render inside the
// scene, Particles_Step after EndScene; Particles_Release at view
// destruction.
//
//   Particles_Init             placeholders, wisp lights, six emitters, impostor textures; 1/0
//   Particles_CreateEmitter    takes the highest free slot; its index or -1
//   Particles_Step             moves, ages and starts particles of every slot in use
//   Particles_RenderImpostors  slot 0 into the impostor texture, then the target comes back
//   Particles_Render           impostor quads of the visible placeholders, then the wisps
//   Particles_WarmUp           draws the particles' states with a stand-in quad
//   Particles_Release          frees every slot and the impostor textures
//   Particles_GetEmitter       read access to a slot (null outside 0..5)
//   Particles_GetImpostor      the impostor texture of a group (null when none)
//   Particles_FireCount        registered fire placeholders
//   Particles_ModuleVersion    version line of the module
#pragma once

#include "effects/particle_params.h"
#include "platform/d3d.h"
#include "platform/ddraw.h"

// ---------------------------------------------------------------- constants

#define PARTICLE_EMITTERS 6
#define PARTICLE_MAX_FIRES 30
#define PARTICLE_MAX_WISPS 3
#define PARTICLE_IMPOSTOR_SIZE 64

// ---------------------------------------------------------------- types

struct Particle {
  float prev[3];
  float pos[3];
  float vel[3];
  float colour[3];
  float colourRate[3];
  float age;  // negative: free
  float lifetime;
  float size;
  float sizeRate;
  float alpha;
  float alphaRate;
};

struct ParticleEmitter {
  int texture;
  int count;  // particles of this emitter, at most PARTICLE_MAX_PER_EMITTER
  float origin[3];
  float previous[3];
  float current[3];
  float finalSize;
  float startAlpha, finalAlpha;
  float startColour[3], finalColour[3];
  float speed;
  float lifeBase, lifeSpread;
  float cone;  // half-angle in degrees around +y
  float bounce;
  int attached;
  int floorCollision;
  int inUse;
  int type;
  float timeStep;
  Particle particles[PARTICLE_MAX_PER_EMITTER];
  D3DLVERTEX quad[4];
};

// ---------------------------------------------------------------- functions

int Particles_Init(IDirect3DDevice7* device, IDirectDraw7* directDraw);
// light: index into the wisp entries whose colour an attached emitter takes.
int Particles_CreateEmitter(int type, float x, float y, float z, IDirect3DDevice7* device,
                            IDirectDraw7* directDraw, int light, int attached);
void Particles_Step(float dt);
void Particles_RenderImpostors(IDirect3DDevice7* device);
void Particles_Render(IDirect3DDevice7* device);
// Draws the particles' states with a stand-in quad (for the device's
// warm-up); no emitter, impostor or random number is touched.
void Particles_WarmUp(IDirect3DDevice7* device);
void Particles_Release(void);

const ParticleEmitter* Particles_GetEmitter(int slot);
IDirectDrawSurface7* Particles_GetImpostor(int group);
int Particles_FireCount(void);
const char* Particles_ModuleVersion(void);

// Particles: emission and ageing with a fixed seed against the type
// limits (including limits a script may set), floor collision, the emitters
// Particles_Init makes, and a read-back of the impostor texture.
#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/particles.h"
#include "tests/fire/fire_fixture.h"

namespace {

using namespace firetest;

const float kStep = 1.0f / 30.0f;

class ParticlesTest : public FireScene {
 protected:
  void SetUp() override {
    FireScene::SetUp();
    Particles_SetDefaults();
  }
  void TearDown() override {
    Particles_Release();
    Particles_SetDefaults();
    FireScene::TearDown();
  }

  // One emitter alone in the top slot.
  const ParticleEmitter* Alone(int type, int attached = 0) {
    Particles_Release();
    int slot = Particles_CreateEmitter(type, 0.0f, 0.0f, 0.0f, device, dd, -1, attached);
    EXPECT_EQ(PARTICLE_EMITTERS - 1, slot);
    return Particles_GetEmitter(slot);
  }
};

int Live(const ParticleEmitter* e) {
  int n = 0;
  for (const Particle& p : e->particles) n += p.age >= 0.0f;
  return n;
}

struct EmissionCase {
  const char* name;
  int type;
  int attached;
  void (*script)(void);  // the event script's changes, or null
  int steps;
  int count;             // particles of the emitter
  int live;              // alive after the steps
  float lifeLo, lifeHi;  // every lifetime lies in this range
};

const EmissionCase kEmission[] = {
    {"fire starts three a step", PS_FIRE, 0, nullptr, 10, 150, 30, 1.0f, 1.5f},
    {"fire recycles after a lifetime", PS_FIRE, 0, nullptr, 90, 150, 0, 1.0f, 1.5f},  // live checked as a range
    {"wisp has fifty", PS_FIRE, 1, nullptr, 30, 50, 50, 1.0f, 1.5f},
    {"smoke range above base and spread gives the minimum", PS_SMOKE, 0, nullptr, 5, 228, 10, 3.0f, 3.0f},
    {"type 5 lives zero seconds", 5, 0, [] { Particles_SetLocalMaxParticles(5, 10), Particles_SetParticlesCreated(5, 2); },
     3, 10, 2, 0.0f, 0.0f},
    {"start allowance capped by the emitter", PS_FIRE, 0, [] { Particles_SetParticlesCreated(PS_FIRE, 100000); }, 1,
     150, 150, 1.0f, 1.5f},
    {"fire ignores LocalMaxParticles", PS_FIRE, 0, [] { Particles_SetLocalMaxParticles(PS_FIRE, 10); }, 1, 150, 3,
     1.0f, 1.5f},
    {"huge LocalMaxParticles held at the array", PS_SMOKE, 0, [] { Particles_SetLocalMaxParticles(PS_SMOKE, 1 << 30); },
     1, PARTICLE_MAX_PER_EMITTER, 2, 3.0f, 3.0f},
    {"negative limits start nothing", PS_MIST, 0,
     [] { Particles_SetLocalMaxParticles(PS_MIST, -7), Particles_SetParticlesCreated(PS_MIST, -3); }, 5, 0, 0, 0.0f,
     0.0f},
    {"negative lifetimes end at once", PS_FIRE, 0, [] { Particles_SetMinLifeTime(PS_FIRE, -5), Particles_SetMaxLifeTime(PS_FIRE, -2); },
     4, 150, 3, -5.0f, -2.0f},
};

}  // namespace

TEST_F(ParticlesTest, EmissionAndAgeingFollowTheTypeLimits) {
  for (const EmissionCase& c : kEmission) {
    SCOPED_TRACE(c.name);
    Particles_SetDefaults();
    if (c.script) c.script();
    Misc_SetRandomSeed(11);
    const ParticleEmitter* e = Alone(c.type, c.attached);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.count, e->count);
    for (int s = 0; s < c.steps; s++) Particles_Step(kStep);
    if (c.steps >= 90)  // past the longest lifetime: starts balance ends
      EXPECT_TRUE(Live(e) >= 90 && Live(e) <= 135) << Live(e);
    else
      EXPECT_EQ(c.live, Live(e));
    for (int i = 0; i < PARTICLE_MAX_PER_EMITTER; i++) {
      const Particle& p = e->particles[i];
      if (p.age < 0.0f) continue;
      EXPECT_LT(i, e->count);
      EXPECT_GE(p.lifetime, c.lifeLo);
      EXPECT_LE(p.lifetime, c.lifeHi);
      EXPECT_TRUE(std::isfinite(p.alphaRate) && std::isfinite(p.sizeRate) && std::isfinite(p.colourRate[0]));
    }
  }
}

// The same seed gives the same particles and another seed other ones, so
// the particles come from the seeded generator and nothing else.
TEST_F(ParticlesTest, ASeedRepeatsTheParticles) {
  auto positionAfter = [&](unsigned seed) {
    Misc_SetRandomSeed(seed);
    const ParticleEmitter* e = Alone(PS_FIRE);
    for (int s = 0; s < 20; s++) Particles_Step(kStep);
    return std::vector<float>(e->particles[7].pos, e->particles[7].pos + 3);
  };
  const std::vector<float> first = positionAfter(99);
  EXPECT_EQ(first, positionAfter(99));
  EXPECT_NE(first, positionAfter(100));
}

// A particle starts 0.05 to 0.35 beyond a resting emitter on every axis
// (after the first step, which starts from the creation's placeholder),
// and heads up within the emitter's cone, given in degrees: across many
// starts the widest lean comes near the cone and never past it.
TEST_F(ParticlesTest, ParticlesStartBesideTheEmitterAndLeanWithinTheCone) {
  Misc_SetRandomSeed(5);
  Particles_Release();
  int slot = Particles_CreateEmitter(PS_FIRE, 3.0f, -2.0f, 7.0f, device, dd, -1, 0);
  const ParticleEmitter* e = Particles_GetEmitter(slot);
  ASSERT_NE(nullptr, e);
  ASSERT_GT(e->cone, 1.0f);
  ASSERT_LE(e->cone, 90.0f);
  const float origin[3] = {3.0f, -2.0f, 7.0f};
  float widest = 0.0f;
  int started = 0;
  for (int s = 0; s < 60; s++) {
    Particles_Step(kStep);
    for (int i = 0; i < e->count; i++) {
      const Particle& p = e->particles[i];
      if (p.age != 0.0f || s == 0) continue;
      started++;
      for (int a = 0; a < 3; a++) {
        ASSERT_GE(p.pos[a] - origin[a], 0.05f - 1e-4f) << a;
        ASSERT_LE(p.pos[a] - origin[a], 0.35f + 1e-4f) << a;
      }
      const float speed = sqrtf(p.vel[0] * p.vel[0] + p.vel[1] * p.vel[1] + p.vel[2] * p.vel[2]);
      if (speed <= 0.0f) continue;
      const float lean = acosf(std::min(1.0f, p.vel[1] / speed)) * 57.29578f;
      ASSERT_LE(lean, e->cone + 0.01f);
      widest = std::max(widest, lean);
    }
  }
  EXPECT_GT(started, 20);
  EXPECT_GT(widest, 0.8f * e->cone);
}

TEST_F(ParticlesTest, NothingFallsThroughTheFloorAndHugeSpeedsStayFinite) {
  // Explosions fall onto the floor at the origin's height: fast ones
  // bounce (with factor 0), those slower than 5 units a second come to rest.
  Particles_SetForces(PS_EXPLOSION, 0.0f, -100.0f, 0.0f);
  const ParticleEmitter* e = Alone(PS_EXPLOSION);
  int rested = 0;
  for (int s = 0; s < 60; s++) {
    Particles_Step(kStep);
    for (int i = 0; i < e->count; i++) {
      const Particle& p = e->particles[i];
      if (p.age < 0.0f) continue;
      ASSERT_GE(p.pos[1], e->origin[1]) << "step " << s;
      rested += p.pos[1] == e->origin[1] && p.vel[1] == kStep * -100.0f;
    }
  }
  EXPECT_GT(rested, 0);
  Particles_SetMaxSpeed(PS_FIRE, 1e30f);
  Particles_SetMinSpeed(PS_FIRE, 1e30f);
  e = Alone(PS_FIRE);
  for (int s = 0; s < 40; s++) Particles_Step(kStep);
  for (int i = 0; i < e->count; i++) {
    if (e->particles[i].age < 0.0f) continue;
    EXPECT_TRUE(std::isfinite(e->particles[i].pos[1]));
  }
}

// Slots in use are stepped, and so is an explosion's slot once freed.
TEST_F(ParticlesTest, FreedSlotsStepOnlyForExplosions) {
  for (int type : {PS_EXPLOSION, PS_FIRE, PS_SMOKE}) {
    SCOPED_TRACE(type);
    const ParticleEmitter* e = Alone(type);
    ASSERT_NE(nullptr, e);
    Particles_Step(kStep);
    ASSERT_GT(Live(e), 0);
    Particles_Release();
    const float before = e->particles[0].age;
    Particles_Step(kStep * 2);
    EXPECT_EQ(type == PS_EXPLOSION, e->timeStep == kStep * 2);
    EXPECT_EQ(type == PS_EXPLOSION, e->particles[0].age > before);
  }
}

TEST_F(ParticlesTest, InitMakesWispsInTheTopSlotsInTheirLightsColours) {
  LightData blue = Light("WILLOW_Omni01", 0, Vec3(-5, 3, 0)), pink = Light("WILLOW_Omni02", 0, Vec3(5, 3, 0));
  blue.colour = Vec3(0.25f, 0.5f, 1.0f);
  pink.colour = Vec3(1.0f, 0.5f, 0.75f);
  Build({BoxMesh("DUMMY_FIRE1_01", Vec3(-4, 37, -4), Vec3(4, 47, 4))}, {blue, pink});
  ASSERT_EQ(1, Particles_Init(device, dd));
  EXPECT_EQ(1, Particles_FireCount());
  EXPECT_EQ(0, Mesh_IsEnabled(0));
  for (int s = 0; s < PARTICLE_EMITTERS; s++) {
    const ParticleEmitter* e = Particles_GetEmitter(s);
    EXPECT_EQ(1, e->inUse);
    EXPECT_EQ(s >= 4, e->attached) << s;
    EXPECT_EQ(s >= 4 ? 50 : 150, e->count) << s;
  }
  // In slot order the wisps follow the lights in theirs, and take their colour.
  EXPECT_FLOAT_EQ(0.25f, Particles_GetEmitter(4)->startColour[0]);
  EXPECT_FLOAT_EQ(1.0f, Particles_GetEmitter(5)->startColour[0]);
  Particles_Step(kStep);
  EXPECT_FLOAT_EQ(-5.0f, Particles_GetEmitter(4)->current[0]);
  EXPECT_FLOAT_EQ(5.0f, Particles_GetEmitter(5)->current[0]);
  // Without wisp lights all six are plain fires.
  Particles_Release();
  Build({}, {Light("Omni01", 0, Vec3())});
  ASSERT_EQ(1, Particles_Init(device, dd));
  for (int s = 0; s < PARTICLE_EMITTERS; s++) EXPECT_EQ(0, Particles_GetEmitter(s)->attached);
}

TEST_F(ParticlesTest, ImpostorHoldsAdditiveFireAndTheTargetComesBack) {
  Build({BoxMesh("DUMMY_FIRE1_01", Vec3(-4, 37, -4), Vec3(4, 47, 4))}, {});
  ASSERT_EQ(1, Particles_Init(device, dd));
  for (int s = 0; s < 45; s++) Particles_Step(kStep);
  Particles_RenderImpostors(device);
  IDirectDrawSurface7* current = nullptr;
  ASSERT_EQ(D3D_OK, device->GetRenderTarget(&current));
  EXPECT_EQ(target, current);
  current->Release();
  DDSCAPS2 caps = {};
  caps.dwCaps = DDSCAPS_ZBUFFER;
  IDirectDrawSurface7* depth = nullptr;
  ASSERT_EQ(DD_OK, target->GetAttachedSurface(&caps, &depth));
  EXPECT_EQ(zbuffer, depth);
  depth->Release();
  IDirectDrawSurface7* impostor = Particles_GetImpostor(0);
  ASSERT_NE(nullptr, impostor);
  int lit = 0, brightest = 0;
  for (int y = 0; y < PARTICLE_IMPOSTOR_SIZE; y++)
    for (int x = 0; x < PARTICLE_IMPOSTOR_SIZE; x++) {
      const int red = (Pixel(x, y, impostor) >> 16) & 0xFF;
      lit += red > 0;
      brightest = std::max(brightest, red);
    }
  EXPECT_GT(lit, 20);
  // One particle gives at most its start red, 0.3; only sums reach beyond.
  EXPECT_GT(brightest, int(0.3f * 255) + 10);
  EXPECT_LT(lit, PARTICLE_IMPOSTOR_SIZE * PARTICLE_IMPOSTOR_SIZE / 2);
}

// The authored scene against what the engine and the effects expect of
// it: counts, names, tracks, render types, the event script, the flight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "content/scene_author.h"
#include "scene/scene_data.h"
#include "tests/scene_data/scene_fixture.h"

using namespace content;

namespace {

// Checks the authored scene model in memory, without going through the data file. Helpers find
// meshes by name or name prefix and their visibility tracks by position, and RenderType works out
// the renderer's choice so that the tests can tell which types the materials lead to. Later tests
// compare the event script with the model's names and measure the camera's keys against walls,
// occluders and triangles. All of them read the one shared FullScene and leave it unchanged, so
// their order does not matter. Frames run from 0 to 1749, and the camera has one key more.
bool Prefix(const std::string& name, const char* prefix) { return name.compare(0, strlen(prefix), prefix) == 0; }

// Adds one for each name that begins with the prefix, so a count for a numbered name such as
// LIGHTNING_START1 would also take in LIGHTNING_START10.
int CountMeshes(const SceneModel& s, const char* prefix) {
  int n = 0;
  for (const MeshData& m : s.meshes) n += Prefix(m.name, prefix);
  return n;
}

// Returns the first exact match, or null. The pointer leads into s.meshes, which is what Track
// needs.
const MeshData* FindMesh(const SceneModel& s, const std::string& name) {
  for (const MeshData& m : s.meshes)
    if (m.name == name) return &m;
  return nullptr;
}

const std::vector<float>* Track(const SceneModel& s, const MeshData& m) {
  // The mesh's place in s.meshes is found by pointer difference and is also its place in
  // meshTrack. The mesh must therefore be an element of that vector; a copy would give a
  // meaningless index.
  int k = s.meshTrack[&m - s.meshes.data()];
  return k < 0 ? nullptr : &s.visibilityTracks[k];
}

// The renderer's choice of render type from the filled slots and the
// number S of textures per pass; the last rule that holds wins.
int RenderType(const MaterialData& m, int S) {
  auto has = [&](int slot) { return !m.textures[slot].empty(); };
  bool D = has(kDiffuse), L = has(kLightMap), T = has(kDetail), B = has(kBump), E = has(kEnvironment),
       P = has(kSpecular), R = has(kRefraction), A = has(kAmbient), N = has(kShininess);
  // Picks a type by S: s1 for one texture, s2 for two, s34 for three or four, other for the rest,
  // such as 8. A non-negative s3 takes over for three alone: pick(0, 44, 43, 43, 45) gives 45 at S
  // = 3 and 43 at S = 4.
  auto pick = [&](int s1, int s2, int s34, int other, int s3 = -1) {
    if (S == 1) return s1;
    if (S == 2) return s2;
    if (S == 3 && s3 >= 0) return s3;
    if (S == 3 || S == 4) return s34;
    return other;
  };
  int type = 0;
  if (E) type = 1;
  // Later rules overwrite earlier ones, so the order is part of the result. Diffuse, environment
  // and refraction at S = 2 first give 38 and then 7. Moving a rule up or down changes the type of
  // materials that match several.
  if (D) {
    if (B) type = pick(0, 16, 16, 16);
    if (E) type = pick(0, 38, 38, 38);
    // The same type for any S, unlike the rules around it, which change with the texture count.
    if (L) type = 15;
    if (P && E) type = pick(0, 37, 36, 36);
    if (B && E) type = pick(0, 35, 34, 34);
    if (L && B) type = pick(0, 40, 39, 39);
    // The one rule in this block that picks a type other than 0 when S is 1; the water test relies
    // on it.
    if (R && E) type = pick(2, 7, 8, 6);
    if (T && B && L) type = pick(0, 18, 18, 17);
    if (B && E && P) type = pick(0, 28, 28, 27);
    if (B && E && T) type = pick(0, 33, 33, 32);
    if (L && B && E && T) type = pick(0, 23, 24, 22);
    if (P && B && E && T) type = pick(0, 30, 31, 29);
    if (L && P && B && E && T) type = pick(0, 20, 21, 19);
  }
  if (A && D && L && N && P) type = pick(0, 44, 43, 43, 45);
  // The last rule also depends on the material's name, in lower case, and overrides whatever the
  // slots alone gave.
  if (Prefix(m.name, "rain") && D && L && A) type = pick(0, 47, 46, 46);
  return type;
}

// ---------------------------------------------------------------- counts

TEST(SceneContent, SizeIsThatOfABenchmarkScene) {
  const SceneModel& s = FullScene();
  // Totals over all meshes, held to ranges rather than exact numbers so that the scene can be
  // edited a little without failing here.
  size_t vertices = 0, triangles = 0, largest = 0;
  for (const MeshData& m : s.meshes) {
    vertices += m.positions.size();
    triangles += m.indices.size() / 3;
    largest = std::max(largest, m.positions.size());
    ASSERT_GE(m.indices.size(), 3u) << m.name;
  }
  EXPECT_GE(s.meshes.size(), 1500u);
  EXPECT_LE(s.meshes.size(), 2000u);
  EXPECT_GE(vertices, 45000u);
  EXPECT_LE(vertices, 65000u);
  EXPECT_GE(triangles, 40000u);
  EXPECT_LE(triangles, 70000u);
  // One mesh nearly as large as a vertex buffer's ring, as in the scenes
  // the engine is made for.
  EXPECT_GE(largest, 5000u);
  EXPECT_LE(largest, 6000u);
  EXPECT_GE(s.materials.size(), 90u);
  EXPECT_LE(s.materials.size(), 110u);
  EXPECT_EQ(s.lights.size(), 34u);
  EXPECT_EQ(s.camera.position.size(), 1751u * 3);
}

TEST(SceneContent, EveryMaterialIsUsedAndEveryTextureIsPainted) {
  const SceneModel& s = FullScene();
  std::vector<int> uses(s.materials.size(), 0);
  for (const MeshData& m : s.meshes) {
    // Both bounds are asserted before the index is used for counting. -1 is allowed and means no
    // material.
    ASSERT_LT(m.material, int(s.materials.size())) << m.name;
    ASSERT_GE(m.material, -1) << m.name;
    if (m.material >= 0) ++uses[m.material];
  }
  // An image can come from two places: painted textures, or the light maps that the bake groups
  // will produce. A name found in neither would have no picture.
  std::set<std::string> images;
  for (const auto& t : s.textures) images.insert(t.first);
  for (const BakeGroup& g : s.bakeGroups) images.insert(g.texture);
  for (size_t i = 0; i < s.materials.size(); ++i) {
    EXPECT_GT(uses[i], 0) << s.materials[i].name;
    for (int k = 0; k < kSlots; ++k) {
      const std::string& name = s.materials[i].textures[k];
      if (name.empty()) continue;
      EXPECT_TRUE(images.count(name)) << s.materials[i].name << " names " << name;
      if (k == kBump) {
        // Bump maps are known by the last six characters of their name. The lookup after it throws
        // if the map is not among the painted textures, so a baked image cannot serve as a bump
        // map.
        EXPECT_EQ(name.substr(name.size() - 6), "_B.bmp");
        EXPECT_EQ(int(s.textures.at(name).file), int(TextureFile::Bmp));
      }
    }
  }
  int alpha = 0, height = 0;
  for (const auto& t : s.textures) {
    alpha += t.first.find("_A.bmp") != std::string::npos;
    height += t.first.find("_B.bmp") != std::string::npos;
  }
  EXPECT_EQ(height, 8);
  EXPECT_GE(alpha, 4);
}

// ---------------------------------------------------------------- names

TEST(SceneContent, EveryMarkerAnEffectLooksForExists) {
  const SceneModel& s = FullScene();
  // A prefix count of one together with the exact name found next means that DUMMY_POOL1 is the
  // sole pool marker.
  EXPECT_EQ(CountMeshes(s, "DUMMY_POOL"), 1);
  ASSERT_NE(FindMesh(s, "DUMMY_POOL1"), nullptr);
  EXPECT_EQ(s.materials[FindMesh(s, "DUMMY_POOL1")->material].name, "water");
  int fires = CountMeshes(s, "DUMMY_FIRE");
  EXPECT_GE(fires, 1);
  EXPECT_LE(fires, 30);
  EXPECT_GE(CountMeshes(s, "DUMMY_FLOOR"), 1);
  EXPECT_EQ(CountMeshes(s, "DUMMY_SHADOW_FLAT"), 4);
  EXPECT_EQ(CountMeshes(s, "Dummy-drops"), 1);
  EXPECT_EQ(CountMeshes(s, "LIGHTNING_START"), 4);
  EXPECT_EQ(CountMeshes(s, "LIGHTNING_END"), 4);
  // Start and end markers belong together by number, so a missing partner fails here even if the
  // totals above are right.
  for (int k = 1; k <= 4; ++k) {
    const MeshData* a = FindMesh(s, "LIGHTNING_START" + std::to_string(k));
    const MeshData* b = FindMesh(s, "LIGHTNING_END" + std::to_string(k));
    ASSERT_TRUE(a && b) << k;
    EXPECT_EQ(a->enabled, 0);
    EXPECT_EQ(a->shadow, 0);
    EXPECT_GT(a->pivot.y, b->pivot.y);  // bolts come down from the sky
  }
  for (const MeshData& m : s.meshes)
    if (Prefix(m.name, "DUMMY_SHADOW_FLAT")) {
      EXPECT_EQ(m.enabled, 0);
      EXPECT_EQ(m.shadow, 1);
      const std::vector<float>* t = Track(s, m);
      ASSERT_NE(t, nullptr);
      // Frames 1039 and 1040 are the two sides of the step at which the track switches on; 1749 is
      // the last frame.
      EXPECT_EQ((*t)[1039], 0.0f);
      EXPECT_EQ((*t)[1040], 1.0f);
      EXPECT_EQ((*t)[1749], 1.0f);
    }
  for (const char* name : {"Dummy-drops", "DUMMY_POOL1"}) {
    const std::vector<float>* t = Track(s, *FindMesh(s, name));
    ASSERT_NE(t, nullptr);
    // On for the 302 frames from 762 to 1063, both ends included, the same range the flight test
    // uses for the pool section.
    for (int f = 0; f < 1750; ++f) ASSERT_EQ((*t)[f], (f >= 762 && f <= 1063) ? 1.0f : 0.0f) << name << f;
  }
}

TEST(SceneContent, SpinningNamesParse) {
  int spinning = 0;
  for (const MeshData& m : FullScene().meshes) {
    if (!Prefix(m.name, "ROT")) continue;
    ++spinning;
    // ROT, an axis letter, an underscore and at least two characters of number: ROTY_0.5 has its
    // axis at index 3 and its number from index 5. The length is asserted first because the lines
    // below index into the name.
    ASSERT_GE(m.name.size(), 7u);
    EXPECT_NE(std::string("XYZ").find(m.name[3]), std::string::npos) << m.name;
    EXPECT_EQ(m.name[4], '_') << m.name;
    // strtod returns 0 when it finds no number, so this refuses unreadable values as well as zero
    // and negative ones.
    EXPECT_GT(strtod(m.name.c_str() + 5, nullptr), 0.0) << m.name;
  }
  EXPECT_GE(spinning, 4);
}

TEST(SceneContent, LightsAndTheirTracks) {
  const SceneModel& s = FullScene();
  EXPECT_EQ(s.lights[0].name, "FDirect02");
  EXPECT_EQ(s.lights[0].kind, 2);
  EXPECT_EQ(s.lights[0].directionTrack.size(), 1750u * 3);
  // The directional light has no enable track, so code that reads a light's enableTrack by frame
  // has to leave out light 0.
  EXPECT_TRUE(s.lights[0].enableTrack.empty());
  EXPECT_EQ(s.lights[23].name, "Omni01");
  EXPECT_EQ(s.lights[24].name, "Omni02");
  EXPECT_EQ(s.lights[25].name, "Spot03");
  int willows = 0, flickering = 0;
  for (size_t i = 0; i < s.lights.size(); ++i) {
    const LightData& l = s.lights[i];
    // Lights 23 to 25 start switched on, the others off. Their places in the list matter here, so
    // inserting a light before them breaks this test.
    EXPECT_EQ(l.enabled, (i >= 23 && i <= 25) ? 1.0f : 0.0f) << l.name;
    if (i > 0) {
      EXPECT_EQ(l.enableTrack.size(), 1750u) << l.name;
      // Light 0 is the one directional light, as kind 2 is ruled out for the rest.
      EXPECT_NE(l.kind, 2) << l.name;
    }
    if (Prefix(l.name, "WILLOW_Omni")) {
      ++willows;
      EXPECT_EQ(l.positionTrack.size(), 1750u * 3);
    } else {
      EXPECT_TRUE(l.positionTrack.empty()) << l.name;
    }
    flickering += Prefix(l.name, "AA_");
  }
  EXPECT_EQ(willows, 2);
  EXPECT_GE(flickering, 1);
  // No more lights on at once than a fixed-function device offers.
  for (int f = 0; f < 1750; ++f) {
    int on = 0;
    // Starts at 1 because the enable track of light 0 is empty. Values are exactly 0 or 1, so a
    // partly faded light would not be counted.
    for (size_t i = 1; i < s.lights.size(); ++i) on += s.lights[i].enableTrack[f] == 1.0f;
    ASSERT_LE(on, 8) << f;
  }
  // The storm lights flash with the bolts.
  for (const LightData& l : s.lights)
    if (l.name == "Omni11") {  // braces keep the macros unambiguous
      // One frame inside a flash and one between flashes.
      EXPECT_EQ(l.enableTrack[1136], 1.0f);
      EXPECT_EQ(l.enableTrack[1200], 0.0f);
    }
}

// ---------------------------------------------------------------- materials

TEST(SceneContent, NamedMaterials) {
  const SceneModel& s = FullScene();
  // Two materials carry the same name, and the lookup must return the later one, 41. Code that
  // finds New-floor by name therefore never gets material 1.
  EXPECT_EQ(s.materials[1].name, "New-floor");
  EXPECT_EQ(s.materials[41].name, "New-floor");
  EXPECT_EQ(Author_Material(s, "New-floor"), 41);
  const MaterialData& m423 = s.materials[Author_Material(s, "Material #423")];
  EXPECT_EQ(m423.textures[kDiffuse], "Finalwall02.bmp");
  EXPECT_EQ(m423.textures[kLightMap], "a0084.bmp");
  EXPECT_EQ(m423.textures[kDetail], "Poolfloor_DETAIL2.bmp");
  const MaterialData& water = s.materials[Author_Material(s, "water")];
  EXPECT_EQ(water.textures[kDiffuse], "pool512.bmp");
  EXPECT_EQ(water.textures[kEnvironment], "ref256.bmp");
  EXPECT_EQ(water.textures[kRefraction], "new-pool-bottom.bmp");
  // These five slots together are what the rule for types 43 to 45 asks for, so emptying one of
  // them would change how the sky is drawn.
  const MaterialData& sky = s.materials[Author_Material(s, "Cloudmap")];
  EXPECT_EQ(sky.textures[kAmbient], "orangecloud.bmp");
  EXPECT_EQ(sky.textures[kDiffuse], "horizon.bmp");
  EXPECT_EQ(sky.textures[kSpecular], "horizonAlpha.bmp");
  EXPECT_EQ(sky.textures[kShininess], "whitecloudAlpha.bmp");
  EXPECT_EQ(sky.textures[kLightMap], "whitecloud.bmp");
  int doubled = 0;
  for (const MaterialData& m : s.materials) doubled += Prefix(m.name, "2X");
  EXPECT_GE(doubled, 2);
}

TEST(SceneContent, RenderTypesOfTheNamedExamples) {
  const SceneModel& s = FullScene();
  auto type = [&](const char* name, int S) { return RenderType(s.materials[Author_Material(s, name)], S); };
  // Has diffuse, light map and detail. Detail counts only in combination with bump, so the light
  // map rule's 15 remains.
  EXPECT_EQ(type("Material #423", 2), 15);
  // All of diffuse, light map, specular, bump, environment and detail are needed to reach 19, 20
  // or 21, the last rule of the diffuse block.
  EXPECT_EQ(type("Floor01", 8), 19);
  EXPECT_EQ(type("Floor01", 2), 20);
  EXPECT_EQ(type("Floor01", 3), 21);
  EXPECT_EQ(type("water", 1), 2);
  EXPECT_EQ(type("water", 2), 7);
  EXPECT_EQ(type("water", 3), 8);
  EXPECT_EQ(type("water", 4), 8);
  EXPECT_EQ(type("water", 8), 6);
  EXPECT_EQ(type("Cloudmap", 3), 45);
  EXPECT_EQ(type("Cloudmap", 4), 43);
  // Environment without diffuse skips the whole diffuse block and keeps type 1.
  EXPECT_EQ(type("Reflection_Chromic", 4), 1);
}

TEST(SceneContent, EveryRenderTypeOccurs) {
  // For each S, the types the materials must produce between them. The lists for 3 and 4 differ in
  // one entry, 45 against 43, because of the separate choice for three textures.
  const std::map<int, std::set<int>> expected = {
      {2, {0, 1, 7, 15, 16, 18, 20, 23, 28, 30, 37, 38, 40, 44, 47}},
      {3, {0, 1, 8, 15, 16, 18, 21, 24, 28, 31, 36, 38, 39, 45, 46}},
      {4, {0, 1, 8, 15, 16, 18, 21, 24, 28, 31, 36, 38, 39, 43, 46}},
      {8, {0, 1, 6, 15, 16, 17, 19, 22, 27, 29, 36, 38, 39, 43, 46}},
  };
  const SceneModel& s = FullScene();
  for (const auto& e : expected) {
    std::set<int> used;
    for (const MaterialData& m : s.materials) used.insert(RenderType(m, e.first));
    // The sets must be equal, so a new type fails as surely as a lost one. After a change to a
    // material, check all four lists.
    EXPECT_EQ(used, e.second) << "S = " << e.first;
  }
}

// ---------------------------------------------------------------- mesh data

TEST(SceneContent, MeshesAreWellFormed) {
  const SceneModel& s = FullScene();
  for (const MeshData& m : s.meshes) {
    int sets = 0;
    for (int k = 0; k < kMeshSets; ++k) {
      if (m.sets[k].empty()) continue;
      ++sets;
      // Two floats, u and v, for each vertex.
      ASSERT_EQ(m.sets[k].size(), m.positions.size() * 2) << m.name;
    }
    // Seven is the largest set count for which there is a vertex buffer.
    ASSERT_LE(sets, 7) << m.name;
    ASSERT_EQ(m.normals.size(), m.positions.size());
    bool marker = Prefix(m.name, "DUMMY_") || Prefix(m.name, "Dummy-") || Prefix(m.name, "LIGHTNING_");
    // Compares two conditions: a mesh lacks a material exactly when it is a marker, except
    // DUMMY_POOL1, which carries the water material.
    ASSERT_EQ(m.material < 0, marker && m.name != "DUMMY_POOL1") << m.name;
    for (const Vec3& n : m.normals) ASSERT_NEAR(Length(n), 1.0f, 1e-3f) << m.name;
    for (uint16_t i : m.indices) ASSERT_LT(i, m.positions.size()) << m.name;
    if (m.material >= 0) {
      const MaterialData& mat = s.materials[m.material];
      // A texture needs coordinates in the set with its own slot number. The opacity and bump
      // environment slots are exempt.
      for (int k = 0; k < kSlots; ++k)
        if (!mat.textures[k].empty() && k != kOpacity && k != kBumpEnv) {
          ASSERT_FALSE(m.sets[k].empty()) << m.name << " lacks coordinates for slot " << k;
        }
    }
  }
}

// ---------------------------------------------------------------- script

// The bump path takes its light from the directional lights only: a
// bumped surface facing away from them is black unless specular and
// environment are added on top.
TEST(SceneContent, BumpedSurfacesFaceTheDirectionalLight) {
  const SceneModel& s = FullScene();
  Vec3 sum;
  for (const LightData& l : s.lights)
    if (l.kind == 2) sum = sum + l.direction;
  // A zero sum, from no directional light or from lights that cancel out, could not be normalised.
  ASSERT_GT(Length(sum), 0.0f);
  Vec3 toLight = -Normalize(sum);
  int bumped = 0;
  for (const MeshData& m : s.meshes) {
    if (m.material < 0) continue;
    const MaterialData& mat = s.materials[m.material];
    if (mat.textures[kBump].empty()) continue;
    ++bumped;
    // Specular and environment together add light that does not depend on the facing, so such
    // surfaces may point anywhere.
    if (!mat.textures[kSpecular].empty() && !mat.textures[kEnvironment].empty()) continue;
    // Checked for each vertex normal; one at exactly a right angle to the light fails too.
    for (const Vec3& n : m.normals) ASSERT_GT(Dot(n, toLight), 0.0f) << m.name << " " << mat.name;
  }
  EXPECT_GT(bumped, 0);
}

TEST(SceneContent, TheEventScriptNamesWhatExists) {
  const SceneModel& s = FullScene();
  std::string script = Scene_Script(s);
  // The opening text is 23 characters long, quotes included. The sky comes first, which also fixes
  // the words at 3 and 4 below.
  ASSERT_EQ(script.compare(0, 23, "Set Material \"Cloudmap\""), 0);
  std::istringstream in(script);
  std::vector<std::string> words;
  // Splits at white space, so a quoted name has to be a single word. A name like Material #423
  // would fall into two and fail the lookup.
  for (std::string w; in >> w;) words.push_back(w);
  EXPECT_EQ(words[3], "Animate");
  EXPECT_EQ(words[4], "_TT_AMBIENT");
  int sets = 0, lightmaps = 0, frames = 0, lightning = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "Set") {
      ++sets;
      ASSERT_EQ(words[i + 1], "Material");
      // Takes off the quotation mark at either end.
      std::string name = words[i + 2].substr(1, words[i + 2].size() - 2);
      ASSERT_GE(Author_Material(s, name), 0) << name;
      // A material the script animates needs a light map, because that layer is what gets
      // scrolled.
      EXPECT_NE(s.materials[Author_Material(s, name)].textures[kLightMap], "") << name;
    }
    if (words[i] == "_TT_LIGHTMAP") {
      ++lightmaps;
      EXPECT_EQ(words[i + 1], "0.0");
      EXPECT_EQ(words[i + 2], "0.2");
    }
    if (words[i] == "Frame") ++frames;
    if (words[i] == "Lightning") {
      ++lightning;
      // The name follows the keyword directly and the four numbers come after it, so these are
      // words 2 to 5 from Lightning.
      EXPECT_EQ(words[i + 2] + " " + words[i + 3] + " " + words[i + 4] + " " + words[i + 5], "10 0.02 2.0 10");
      EXPECT_EQ(CountMeshes(s, words[i + 1].substr(1, words[i + 1].size() - 2).c_str()), 1);
    }
  }
  // As many scrolled light maps as Set commands. Adding a scrolling material to the scene means
  // raising both numbers.
  EXPECT_EQ(sets, 12);
  EXPECT_EQ(lightmaps, 12);
  EXPECT_EQ(frames, 10);
  EXPECT_EQ(lightning, 8);
  EXPECT_NE(script.find("Frame 0 Trigger Fade 20 1.0 0.0"), std::string::npos);
  EXPECT_NE(script.find("Frame 1720 Trigger Fade 20 0.0 1.0"), std::string::npos);
  // The scrolled light maps are the moving layers, not baked ones.
  for (const std::string& name : s.scrollingMaterials) {
    // The sky is left out of this check; for the others -1 means that no light map is baked for
    // the material.
    if (name != "Cloudmap") {
      EXPECT_EQ(s.materials[Author_Material(s, name)].bake, -1) << name;
    }
  }
}

// ---------------------------------------------------------------- flight

Vec3 Key(const std::vector<float>& t, int f) { return Vec3(t[f * 3], t[f * 3 + 1], t[f * 3 + 2]); }

TEST(SceneContent, TheFlightIsSmoothAndGoesThroughNoWall) {
  const SceneModel& s = FullScene();
  const CameraData& c = s.camera;
  // The scene is in metres; the hall's shell is known in the author's units.
  const float k = kMetresPerAuthorUnit;
  // Each step looks at key f and the one after it, so the 1751 keys give 1750 pairs.
  for (int f = 0; f + 1 < 1751; ++f) {
    Vec3 a = Key(c.position, f), b = Key(c.position, f + 1);
    // The shell is in author units, so the keys are divided by the scale first. Testing the whole
    // segment catches a wall that lies between two keys.
    ASSERT_FALSE(Author_ShellBlocks(a * (1 / k), b * (1 / k))) << "frame " << f;
    for (const Box3& o : s.occluders) {
      // Each occluder is grown by one author unit on all sides, so the camera has to keep that
      // distance and not just stay outside.
      bool inside = b.x > o.lo.x - k && b.x < o.hi.x + k && b.y > o.lo.y - k && b.y < o.hi.y + k &&
                    b.z > o.lo.z - k && b.z < o.hi.z + k;
      ASSERT_FALSE(inside) << "frame " << f + 1;
    }
    ASSERT_GT(b.y, 3 * k) << "frame " << f + 1;
    // The view is built from the up vector as stored: it must be a unit
    // vector perpendicular to the direction, and the roll stays gentle.
    Vec3 up = Key(c.up, f), dir = Normalize(Key(c.direction, f));
    ASSERT_NEAR(Length(up), 1.0f, 1e-4f) << "frame " << f;
    ASSERT_NEAR(Dot(up, dir), 0.0f, 1e-4f) << "frame " << f;
    // The double cross product is the world's up with its part along dir removed, which is the up
    // vector of a level camera. An angle of less than 0.1 radians to it, about 5.7 degrees, is the
    // allowed roll.
    ASSERT_GT(Dot(up, Normalize(Cross(dir, Cross(Vec3(0, 1, 0), dir)))), std::cos(0.1f)) << "frame " << f;
    // Direction turns by less than three degrees a frame.
    ASSERT_GT(Dot(Normalize(Key(c.direction, f)), Normalize(Key(c.direction, f + 1))), std::cos(0.052f))
        << "frame " << f;
    if (f > 0) {
      // The change of step between two neighbouring frames: steps of 0.10 and then 0.15 along one
      // line give 0.05, which passes. It needs a key on either side, so frame 0 is skipped.
      Vec3 accel = Key(c.position, f + 1) - Key(c.position, f) * 2 + Key(c.position, f - 1);
      ASSERT_LT(Length(accel), 0.06f) << "frame " << f;
    }
  }
  // The pool section stays in the hall, above the water.
  for (int f = 762; f <= 1063; ++f) {
    Vec3 p = Key(c.position, f);
    // The hall is centred on x = 0 and runs from z = 0 to its length, all scaled to metres here.
    ASSERT_LT(std::fabs(p.x), kHallHalfWidth * k);
    ASSERT_GT(p.z, 0.0f);
    ASSERT_LT(p.z, kHallLength * k);
  }
  EXPECT_EQ(s.sections.front().first, 0);
  EXPECT_EQ(s.sections.back().last, 1750);
}

// Closest point of triangle abc to p (by the triangle's regions).
Vec3 ClosestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  // The dot products with the two edges at a, taken from each corner in turn, decide which region
  // p lies in. Corners and edges return early; what is left projects into the face.
  Vec3 ab = b - a, ac = c - a, ap = p - a;
  float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  Vec3 bp = p - b;
  float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  // vc is zero or negative when p lies beyond edge ab. With a at the origin, b = (4, 0, 0), c =
  // (0, 4, 0) and p = (1, -2, 0), d1 is 4 and d3 is -12, so the fraction is 4 / 16 and the result
  // (1, 0, 0).
  float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  Vec3 cp = p - c;
  float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  float va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  // p projects inside the triangle, and the three values are the weights of the corners once
  // divided by their sum. In the same triangle, p = (1, 1, 5) gives va = 128 and vb = vc = 64,
  // hence (1, 1, 0).
  float den = 1.0f / (va + vb + vc);
  return a + ab * (vb * den) + ac * (vc * den);
}

// Distance from a point to a box, 0 inside it. Each axis adds just the part by which p lies
// outside: for a box from 0 to 1 and p = (4, 0.5, 5) that is (3, 0, 4), so 5.
float BoxGap(const Vec3& p, const Box3& b) {
  Vec3 d(std::max(0.0f, std::max(b.lo.x - p.x, p.x - b.hi.x)), std::max(0.0f, std::max(b.lo.y - p.y, p.y - b.hi.y)),
         std::max(0.0f, std::max(b.lo.z - p.z, p.z - b.hi.z)));
  return Length(d);
}

// Nothing drawn comes nearer the eye than the near plane with room for the
// corners of the view, and no mesh lies wholly within the 1 unit in front
// of the eye that the culling test throws away.
TEST(SceneContent, TheFlightKeepsClearOfTheNearPlane) {
  const SceneModel& s = FullScene();
  const float clearance = std::max(1.0f, s.camera.nearPlane * 1.5f);
  std::vector<Box3> boxes;
  // Kept in the order of s.meshes, so one index serves both.
  for (const MeshData& m : s.meshes) boxes.push_back(Geo_Bounds(m));
  float nearest = 1e9f;
  int nearestFrame = -1;
  std::string nearestMesh;
  for (int f = 0; f < 1750; ++f) {
    Vec3 eye = Key(s.camera.position, f);
    for (size_t i = 0; i < s.meshes.size(); ++i) {
      const MeshData& m = s.meshes[i];
      // Leaves out what is not drawn. The name test is needed as well, because DUMMY_POOL1 has a
      // material.
      if (m.material < 0 || !m.enabled || Prefix(m.name, "DUMMY") || Prefix(m.name, "Dummy")) continue;
      if (s.meshTrack[i] >= 0 && s.visibilityTracks[s.meshTrack[i]][f] != 1.0f) continue;
      // No triangle can be nearer than the box around its mesh, so skipping here cannot change the
      // result. As nearest shrinks, more meshes drop out, which keeps the search over all frames
      // and triangles affordable.
      if (BoxGap(eye, boxes[i]) >= nearest) continue;
      for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const Vec3 &a = m.positions[m.indices[t]], &b = m.positions[m.indices[t + 1]], &c = m.positions[m.indices[t + 2]];
        float d = Length(ClosestOnTriangle(eye, a, b, c) - eye);
        if (d < nearest) nearest = d, nearestFrame = f, nearestMesh = m.name;
      }
    }
  }
  // Printed on success too, so the remaining room can be seen before the flight or a mesh is
  // moved.
  printf("nearest surface %.3f at frame %d (%s)\n", nearest, nearestFrame, nearestMesh.c_str());
  EXPECT_GT(nearest, clearance) << "frame " << nearestFrame << ", " << nearestMesh;
}

TEST(SceneContent, VisibilityTracksHideWhatTheCameraCannotSee) {
  const SceneModel& s = FullScene();
  // Deep in the hall at the pool, the avenue's statues are hidden; on the
  // approach the pool's coping is hidden, and every stone of it shows
  // while the camera circles the pool.
  const MeshData* statue = FindMesh(s, "Statue01__000");
  ASSERT_TRUE(statue);
  EXPECT_EQ((*Track(s, *statue))[900], 0.0f);
  EXPECT_EQ((*Track(s, *statue))[300], 1.0f);
  int coping = 0;
  for (const MeshData& m : s.meshes) {
    if (!Prefix(m.name, "Pool-coping")) continue;
    ++coping;
    // Each coping mesh must have a track, since the result is dereferenced without a check.
    const std::vector<float>& t = *Track(s, m);
    EXPECT_EQ(t[50], 0.0f) << m.name;
    // Looks for a visible frame from 762 to 1063; the end of the range, 1064, is exclusive and
    // also means not found. One such frame is enough for a stone to pass.
    EXPECT_NE(std::find(t.begin() + 762, t.begin() + 1064, 1.0f), t.begin() + 1064) << m.name;
  }
  EXPECT_GT(coping, 10);
  int tracked = 0;
  for (size_t i = 0; i < s.meshes.size(); ++i) tracked += s.meshTrack[i] >= 0;
  // At least a few meshes may go without a track, but more than nine tenths must have one.
  EXPECT_GT(tracked, int(s.meshes.size()) * 9 / 10);
}

}  // namespace

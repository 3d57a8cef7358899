// The data file and its loader: round trip, determinism, refusal of
// truncated and corrupted files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "content/scene_geometry.h"
#include "scene/scene_data.h"
#include "tests/scene_data/scene_fixture.h"

using namespace content;

// Authored, finished and in metres, not baked: the light maps only change
// pixels, and every test process builds this once.
const SceneModel& FullScene() {
  // Built on the first call and kept until the process ends, so references to it and into its
  // vectors stay good across tests. The three steps have to give the same serialised bytes as
  // Scene_Build, which the determinism test compares.
  static SceneModel* scene = [] {
    SceneModel* s = new SceneModel;
    Scene_Author(*s);
    Scene_FinishMeshes(*s);
    Scene_ScaleLengths(*s, kMetresPerAuthorUnit);
    return s;
  }();
  return *scene;
}

const std::vector<uint8_t>& FullSceneBytes() {
  // Serialised once and shared; tests that damage bytes work on their own copies of the tiny scene
  // instead.
  static std::vector<uint8_t> bytes = Scene_Serialize(FullScene());
  return bytes;
}

SceneModel TinyScene() {
  // Fills each table with at least one record, because the corruption cases patch record 0 of the
  // mesh, light, material and track tables. The directional light comes first for that reason: the
  // light track case needs a direction array in track 0.
  SceneModel s;
  MaterialData m;
  m.name = "Stone";
  m.textures[kDiffuse] = "stone.bmp";
  m.textures[kLightMap] = "a0001.bmp";
  s.materials.push_back(m);
  LightData sun;
  sun.name = "FDirect02";
  sun.kind = 2;
  for (int f = 0; f < kSceneFrames; ++f) {
    // One x, y, z triple per frame, 1750 * 3 floats in all; a track shorter than the scene's frame
    // count is refused by the loader.
    sun.directionTrack.insert(sun.directionTrack.end(), {0.0f, -1.0f, float(f) / kSceneFrames});
  }
  s.lights.push_back(sun);
  LightData omni;
  omni.name = "Omni01";
  omni.enabled = 1.0f;
  omni.enableTrack.assign(kSceneFrames, 1.0f);
  s.lights.push_back(omni);
  ObjectInfo o;
  o.name = "Box";
  s.objects.push_back(o);
  MeshData mesh;
  mesh.name = "Box__000";
  mesh.material = 0;
  mesh.object = 0;
  // Gives 24 vertices, four for each of the six sides, so the valid vertex indices are 0 to 23.
  // Two tests below depend on that number.
  Geo_Box(mesh, Vec3(-1, 0, -1), Vec3(1, 2, 1));
  mesh.sets[kDiffuse] = mesh.baseUv;
  mesh.sets[kLightMap] = mesh.baseUv;
  s.meshes.push_back(mesh);
  s.visibilityTracks.push_back(std::vector<float>(kSceneFrames, 1.0f));
  // An index into visibilityTracks, not a frame; -1 would mean that the mesh has no track.
  s.meshTrack.push_back(0);
  s.camera.name = "Camera01_outside";
  // There is one camera key more than there are frames, 1751 against 1750, so the last frame still
  // has a following key.
  for (int f = 0; f < kCameraKeys; ++f) {
    s.camera.position.insert(s.camera.position.end(), {0.0f, 10.0f, float(-f)});
    s.camera.direction.insert(s.camera.direction.end(), {0.0f, 0.0f, 1.0f});
    s.camera.up.insert(s.camera.up.end(), {0.0f, 1.0f, 0.0f});
  }
  return s;
}

namespace {

// Turns the loader's result into a bool and hands on its message when the caller asks for it. The
// caller owns the loaded data.
bool Load(const std::vector<uint8_t>& bytes, SceneData& data, std::string* error = nullptr) {
  char text[256];
  int ok = SceneData_Load(bytes.data(), bytes.size(), &data, text, sizeof text);
  if (error) *error = text;
  return ok == 1;
}

// ---------------------------------------------------------------- round trip

TEST(SceneData, FullSceneRoundTripsThroughTheLoader) {
  const SceneModel& s = FullScene();
  SceneData d;
  std::string error;
  ASSERT_TRUE(Load(FullSceneBytes(), d, &error)) << error;
  const SceneFileHeader* h = d.header;
  // Written as a number rather than kSceneFrames, so a change of the scene's length has to be made
  // here knowingly.
  EXPECT_EQ(h->frameCount, 1750);
  EXPECT_EQ(h->ambient, 0x000B0B0Bu);
  // The counts are asserted, not just expected, because the loops below index the file's tables by
  // the model's sizes.
  ASSERT_EQ(size_t(h->meshCount), s.meshes.size());
  ASSERT_EQ(size_t(h->materialCount), s.materials.size());
  ASSERT_EQ(size_t(h->lightCount), s.lights.size());
  ASSERT_EQ(h->cameraCount, 1);
  for (size_t i = 0; i < s.meshes.size(); ++i) {
    const MeshData& m = s.meshes[i];
    const MeshDesc& r = SceneData_Meshes(&d)[i];
    ASSERT_STREQ(SceneData_String(&d, r.name), m.name.c_str());
    ASSERT_EQ(size_t(r.vertexCount), m.positions.size());
    ASSERT_EQ(size_t(r.triangleCount) * 3, m.indices.size());
    ASSERT_EQ(r.material, m.material);
    // 12 bytes is three floats per vertex. Comparing memory needs Vec3 to be exactly x, y, z
    // without padding, and checks the values bit for bit.
    ASSERT_EQ(0, memcmp(SceneData_Floats(&d, r.positions), m.positions.data(), m.positions.size() * 12));
    ASSERT_EQ(0, memcmp(SceneData_Floats(&d, r.normals), m.normals.data(), m.normals.size() * 12));
    ASSERT_EQ(0, memcmp(SceneData_Indices(&d, r.indices), m.indices.data(), m.indices.size() * 2));
    for (int k = 0; k < kMeshSets; ++k) {
      // Reference 0 stands for an absent array, so a set must have a reference exactly when the
      // model filled it.
      ASSERT_EQ(r.texCoords[k] != 0, !m.sets[k].empty()) << m.name << " set " << k;
      if (r.texCoords[k]) {
        ASSERT_EQ(0, memcmp(SceneData_Floats(&d, r.texCoords[k]), m.sets[k].data(), m.sets[k].size() * 4));
      }
    }
    const MeshTrackDesc& t = SceneData_MeshTracks(&d)[i];
    ASSERT_EQ(t.keyCount, 1750);
    // A mesh without a track (-1 in the model) still gets a track record with the full key count,
    // but its visibility reference is 0.
    if (s.meshTrack[i] >= 0) {
      ASSERT_EQ(0, memcmp(SceneData_Floats(&d, t.visibility), s.visibilityTracks[s.meshTrack[i]].data(),
                          1750 * 4));
    } else {
      ASSERT_EQ(t.visibility, 0u);
    }
  }
  for (size_t i = 0; i < s.materials.size(); ++i) {
    const MaterialDesc& r = SceneData_Materials(&d)[i];
    ASSERT_STREQ(SceneData_String(&d, r.name), s.materials[i].name.c_str());
    for (int k = 0; k < kSlots; ++k) {
      const char* name = SceneData_String(&d, r.textures[k]);
      // An unused slot may come back as a null pointer, which std::string must not be built from,
      // so null counts as the empty name.
      ASSERT_EQ(std::string(name ? name : ""), s.materials[i].textures[k]);
    }
  }
  for (size_t i = 0; i < s.lights.size(); ++i) {
    const LightDesc& r = SceneData_Lights(&d)[i];
    ASSERT_STREQ(SceneData_String(&d, r.name), s.lights[i].name.c_str());
    ASSERT_EQ(r.enabled, s.lights[i].enabled);
    const LightTrackDesc& t = SceneData_LightTracks(&d)[i];
    ASSERT_EQ(t.enable != 0, !s.lights[i].enableTrack.empty());
  }
  const CameraTrackDesc& ct = SceneData_CameraTracks(&d)[0];
  EXPECT_EQ(ct.keyCount, 1751);
  EXPECT_EQ(0, memcmp(SceneData_Floats(&d, ct.position), s.camera.position.data(), 1751 * 12));
  SceneData_Release(&d);
}

TEST(SceneData, SubMeshesShareTheirVisibilityArrays) {
  // Counts the meshes that have a visibility reference and the different references among them.
  // Equal references mean one array in the file.
  SceneData d;
  ASSERT_TRUE(Load(FullSceneBytes(), d));
  std::set<SceneRef> distinct;
  int tracked = 0;
  for (int i = 0; i < d.header->meshCount; ++i) {
    SceneRef v = SceneData_MeshTracks(&d)[i].visibility;
    if (v) {
      ++tracked;
      distinct.insert(v);
    }
  }
  EXPECT_GT(tracked, d.header->meshCount * 9 / 10);
  // Fewer arrays than tracked meshes proves that at least two meshes share one; it does not say
  // which.
  EXPECT_LT(distinct.size(), size_t(tracked));
}

// ---------------------------------------------------------------- determinism

TEST(SceneData, TheSceneIsAuthoredAndBakedTheSameEveryTime) {
  // Builds the scene twice in full, light maps included. Both must also match the unbaked
  // FullScene, so baking may not alter anything that is serialised.
  SceneModel one, two;
  Scene_Build(one);
  Scene_Build(two);
  // Compared inside EXPECT_TRUE, so a failure does not print the whole byte vector.
  EXPECT_TRUE(Scene_Serialize(one) == FullSceneBytes());
  EXPECT_TRUE(Scene_Serialize(two) == FullSceneBytes());
  EXPECT_EQ(Scene_Script(two), Scene_Script(FullScene()));
  // Sizes are asserted first because the loop uses one index for both scenes' light maps and the
  // bake groups.
  ASSERT_EQ(one.lightMaps.size(), one.bakeGroups.size());
  ASSERT_EQ(two.lightMaps.size(), one.lightMaps.size());
  for (size_t i = 0; i < one.lightMaps.size(); ++i) {
    // Light maps have to come out in the order of their bake groups.
    EXPECT_EQ(one.lightMaps[i].first, one.bakeGroups[i].texture);
    EXPECT_TRUE(one.lightMaps[i].second.rgba == two.lightMaps[i].second.rgba) << one.lightMaps[i].first;
  }
}

// ---------------------------------------------------------------- refusal

struct Corruption {
  // One way to damage a good file: apply changes the bytes in place, and what names the case in
  // failure messages.
  const char* what;
  std::function<void(std::vector<uint8_t>&)> apply;
};

SceneFileHeader* Header(std::vector<uint8_t>& b) { return reinterpret_cast<SceneFileHeader*>(b.data()); }
// References are byte offsets from the start of the file, so a record is found by adding the
// header's offset. The pointer is good until the vector is resized.
MeshDesc* Mesh0(std::vector<uint8_t>& b) { return reinterpret_cast<MeshDesc*>(b.data() + Header(b)->meshes); }

TEST(SceneData, TinySceneLoads) {
  // The corruption cases start from these same bytes. If this load failed, their refusals would
  // prove nothing about the damage.
  std::vector<uint8_t> bytes = Scene_Serialize(TinyScene());
  SceneData d;
  std::string error;
  ASSERT_TRUE(Load(bytes, d, &error)) << error;
  EXPECT_EQ(d.header->meshCount, 1);
  EXPECT_STREQ(SceneData_String(&d, SceneData_Cameras(&d)[0].name), "Camera01_outside");
  // The loader keeps its own copy: the caller's buffer may go.
  bytes.assign(bytes.size(), 0xCD);
  EXPECT_EQ(SceneData_Meshes(&d)[0].vertexCount, 24);
}

TEST(SceneData, LoadsFromAFileAndRefusesAMissingOne) {
  std::vector<uint8_t> bytes = Scene_Serialize(TinyScene());
  std::string path = testing::TempDir() + "tiny_scene.scn";
  // Binary mode keeps the C library from turning newline bytes into two, which would change size
  // and offsets.
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  SceneData d;
  char error[256];
  EXPECT_EQ(SceneData_LoadFile(path.c_str(), &d, error, sizeof error), 1) << error;
  EXPECT_EQ(d.size, bytes.size());
  remove(path.c_str());
  // The same SceneData is used again, so the null header checked below shows that a failed load
  // resets what an earlier one had set.
  EXPECT_EQ(SceneData_LoadFile(path.c_str(), &d, error, sizeof error), 0);
  EXPECT_NE(std::string(error).find("cannot open"), std::string::npos);
  EXPECT_EQ(d.header, nullptr);
}

TEST(SceneData, EveryTruncationIsRefused) {
  std::vector<uint8_t> bytes = Scene_Serialize(TinyScene());
  // The sizes cover an empty file, one too short for the first field, both sides of the header's
  // end, and cuts through the data down to a single missing byte.
  for (size_t size : {size_t(0), size_t(3), sizeof(SceneFileHeader) - 1, sizeof(SceneFileHeader),
                      bytes.size() / 3, bytes.size() / 2, bytes.size() - 4, bytes.size() - 1}) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + size);
    SceneData d;
    std::string error;
    EXPECT_FALSE(Load(cut, d, &error)) << size;
    EXPECT_FALSE(error.empty()) << size;
    EXPECT_EQ(d.header, nullptr);
  }
  SceneData d;
  // A null source is refused whatever size is claimed, and the loader must cope without an error
  // buffer.
  EXPECT_EQ(SceneData_Load(nullptr, 100, &d, nullptr, 0), 0);
}

TEST(SceneData, OutOfRangeMaterialIndexIsKeptForTheSetUp) {
  // The set-up replaces such an index with material 0; the loader passes it on.
  for (int material : {1, -2, 1000}) {
    std::vector<uint8_t> bytes = Scene_Serialize(TinyScene());
    Mesh0(bytes)->material = material;
    SceneData d;
    std::string error;
    ASSERT_TRUE(Load(bytes, d, &error)) << material << ": " << error;
    EXPECT_EQ(SceneData_Meshes(&d)[0].material, material);
  }
}

TEST(SceneData, CorruptFilesAreRefusedWithAReason) {
  // Each case breaks a single rule where it can, so one check cannot hide another. For example,
  // 6001 vertices exceeds the limit, while 5900 is under it and has to be refused for what the
  // arrays really hold.
  const Corruption cases[] = {
      {"magic", [](std::vector<uint8_t>& b) { Header(b)->magic ^= 1; }},
      {"version", [](std::vector<uint8_t>& b) { Header(b)->version = 7; }},
      {"file size", [](std::vector<uint8_t>& b) { Header(b)->fileSize += 4; }},
      {"negative mesh count", [](std::vector<uint8_t>& b) { Header(b)->meshCount = -1; }},
      {"mesh count past the end", [](std::vector<uint8_t>& b) { Header(b)->meshCount = 5000; }},
      {"mesh table offset", [](std::vector<uint8_t>& b) { Header(b)->meshes = uint32_t(b.size()) - 8; }},
      {"unaligned table", [](std::vector<uint8_t>& b) { Header(b)->lights += 2; }},
      {"array two bytes off its alignment", [](std::vector<uint8_t>& b) { Mesh0(b)->positions += 2; }},
      {"frame count", [](std::vector<uint8_t>& b) { Header(b)->frameCount = 0; }},
      {"vertex index", [](std::vector<uint8_t>& b) {
         // With 24 vertices, 24 is the first index out of range.
         reinterpret_cast<uint16_t*>(b.data() + Mesh0(b)->indices)[5] = 24;
       }},
      {"vertex count above the limit", [](std::vector<uint8_t>& b) { Mesh0(b)->vertexCount = 6001; }},
      {"vertex count past the arrays", [](std::vector<uint8_t>& b) { Mesh0(b)->vertexCount = 5900; }},
      {"triangle count", [](std::vector<uint8_t>& b) { Mesh0(b)->triangleCount = 30000; }},
      {"positions past the end", [](std::vector<uint8_t>& b) { Mesh0(b)->positions = uint32_t(b.size()) - 12; }},
      {"missing normals", [](std::vector<uint8_t>& b) { Mesh0(b)->normals = 0; }},
      {"texture set past the end", [](std::vector<uint8_t>& b) { Mesh0(b)->texCoords[3] = uint32_t(b.size()) - 8; }},
      {"name past the end", [](std::vector<uint8_t>& b) { Mesh0(b)->name = uint32_t(b.size()) + 16; }},
      {"name inside the header", [](std::vector<uint8_t>& b) { Mesh0(b)->name = 4; }},
      {"unterminated name", [](std::vector<uint8_t>& b) {
         // The name starts at the file's last byte, and that byte is no longer zero, so a search
         // for the terminator would run past the end.
         b.back() = 'x';
         Mesh0(b)->name = uint32_t(b.size()) - 1;
       }},
      {"short visibility track", [](std::vector<uint8_t>& b) {
         reinterpret_cast<MeshTrackDesc*>(b.data() + Header(b)->meshTracks)->keyCount = 100;
       }},
      {"light kind", [](std::vector<uint8_t>& b) {
         reinterpret_cast<LightDesc*>(b.data() + Header(b)->lights)->kind = 3;
       }},
      {"light track past the end", [](std::vector<uint8_t>& b) {
         // A direction track needs 1750 * 12 = 21,000 bytes, but only 400 are left from here to
         // the end.
         reinterpret_cast<LightTrackDesc*>(b.data() + Header(b)->lightTracks)->direction =
             uint32_t(b.size()) - 400;
       }},
      {"camera position without direction", [](std::vector<uint8_t>& b) {
         reinterpret_cast<CameraTrackDesc*>(b.data() + Header(b)->cameraTracks)->direction = 0;
       }},
      {"camera track shorter than the frames", [](std::vector<uint8_t>& b) {
         // One key fewer than the 1750 frames.
         reinterpret_cast<CameraTrackDesc*>(b.data() + Header(b)->cameraTracks)->keyCount = 1749;
       }},
      {"camera key count past its arrays", [](std::vector<uint8_t>& b) {
         reinterpret_cast<CameraTrackDesc*>(b.data() + Header(b)->cameraTracks)->keyCount = 1000000;
       }},
      {"texture name past the end", [](std::vector<uint8_t>& b) {
         reinterpret_cast<MaterialDesc*>(b.data() + Header(b)->materials)->textures[4] = uint32_t(b.size());
       }},
  };
  const std::vector<uint8_t> good = Scene_Serialize(TinyScene());
  for (const Corruption& c : cases) {
    // A fresh copy for each case, so damage does not add up.
    std::vector<uint8_t> bytes = good;
    c.apply(bytes);
    SceneData d;
    std::string error;
    EXPECT_FALSE(Load(bytes, d, &error)) << c.what;
    // The prefix shows that the loader gave a reason of its own instead of leaving the text unset.
    EXPECT_NE(error.find("scene data:"), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace

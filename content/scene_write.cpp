// The scene's outputs: the data file, the event script and the plan view.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "content/scene_author.h"
#include "scene/scene_data.h"

namespace content {

namespace {

// --------------------------------------------------------------------------
// Data file

// Appends arrays and strings; identical contents are stored once, which is
// how sub-meshes come to share their visibility arrays and texture sets.
class Writer {
 public:
  // The file image under construction. Everything refers to it by offset, because growth can move
  // the storage.
  std::vector<uint8_t> bytes;

  // Sets aside a zeroed, four-byte aligned block whose records are filled in later through At.
  uint32_t Reserve(size_t size) {
    Align();
    uint32_t at = uint32_t(bytes.size());
    bytes.resize(bytes.size() + size, 0);
    return at;
  }
  // Stores the bytes once and returns their offset, or 0 for no data. Zero cannot be mistaken for
  // real data because Scene_Serialize reserves the header first, at offset 0.
  uint32_t Blob(const void* data, size_t size, char tag) {
    if (size == 0) return 0;
    // The tag is part of the key because strings are stored unaligned. Without it, a float array
    // with the same bytes as an earlier string could be given a misaligned offset.
    std::string key(1, tag);
    key.append((const char*)data, size);
    auto it = seen_.find(key);
    if (it != seen_.end()) return it->second;
    if (tag != 's') Align();
    uint32_t at = uint32_t(bytes.size());
    bytes.insert(bytes.end(), (const uint8_t*)data, (const uint8_t*)data + size);
    seen_[key] = at;
    return at;
  }
  uint32_t String(const std::string& s) {
    if (s.empty()) return 0;
    // The length includes the terminating zero, so a reader can use the text in place.
    return Blob(s.c_str(), s.size() + 1, 's');
  }
  uint32_t Floats(const std::vector<float>& v) { return Blob(v.data(), v.size() * 4, 'f'); }
  // Relies on Vec3 being exactly three packed floats. It shares the tag of Floats, so equal
  // contents are shared between the two.
  uint32_t Vectors(const std::vector<Vec3>& v) { return Blob(v.data(), v.size() * 12, 'f'); }
  // The pointer is good only until the next append, which may reallocate bytes. Callers therefore
  // fetch it after all strings and arrays of a record are stored.
  template <typename T>
  T* At(uint32_t offset) {
    return reinterpret_cast<T*>(bytes.data() + offset);
  }

 private:
  void Align() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  std::unordered_map<std::string, uint32_t> seen_;
};

void Copy3(float* out, const Vec3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

void WriteMaterials(Writer& w, const SceneModel& s, uint32_t table) {
  for (size_t i = 0; i < s.materials.size(); ++i) {
    const MaterialData& m = s.materials[i];
    MaterialDesc d;
    // Clearing the record also zeroes any padding, so the same scene gives the same bytes.
    memset(&d, 0, sizeof d);
    d.name = w.String(m.name);
    for (int k = 0; k < kSlots; ++k) d.textures[k] = w.String(m.textures[k]);
    d.ambient = m.ambient;
    d.diffuse = m.diffuse;
    d.specular = m.specular;
    d.exporter0 = 0.25f;
    d.exporter1 = 0.05f;
    d.exporter2 = 1.0f;
    d.exporter3 = (m.name == "water" || m.name == "Cloudmap") ? 1 : 3;
    // The record is built in a local and copied last, since each String call above may have moved
    // the table.
    memcpy(w.At<MaterialDesc>(table) + i, &d, sizeof d);
  }
}

void WriteLights(Writer& w, const SceneModel& s, uint32_t table, uint32_t tracks) {
  for (size_t i = 0; i < s.lights.size(); ++i) {
    const LightData& l = s.lights[i];
    LightDesc d;
    memset(&d, 0, sizeof d);
    d.name = w.String(l.name);
    d.kind = l.kind;
    Copy3(d.position, l.position);
    Copy3(d.direction, l.direction);
    Copy3(d.colour, l.colour);
    d.exporter = 1.0f;
    d.spotInner = l.spotInner;
    d.spotOuter = l.spotOuter;
    d.range = l.range;
    for (int k = 0; k < 3; ++k) d.attenuation[k] = l.attenuation[k];
    d.shadow = 0;
    d.enabled = l.enabled;
    memcpy(w.At<LightDesc>(table) + i, &d, sizeof d);
    LightTrackDesc t;
    t.position = w.Floats(l.positionTrack);
    t.direction = w.Floats(l.directionTrack);
    t.colour = w.Floats(l.colourTrack);
    t.enable = w.Floats(l.enableTrack);
    memcpy(w.At<LightTrackDesc>(tracks) + i, &t, sizeof t);
  }
}

void WriteMeshes(Writer& w, const SceneModel& s, uint32_t table, uint32_t tracks) {
  // Tracks are stored once up front and meshes pick up their offsets by index. Tracks with equal
  // values end up at the same offset.
  std::vector<uint32_t> trackRefs(s.visibilityTracks.size());
  for (size_t k = 0; k < s.visibilityTracks.size(); ++k) trackRefs[k] = w.Floats(s.visibilityTracks[k]);
  for (size_t i = 0; i < s.meshes.size(); ++i) {
    const MeshData& m = s.meshes[i];
    MeshDesc d;
    memset(&d, 0, sizeof d);
    d.name = w.String(m.name);
    d.vertexCount = int32_t(m.positions.size());
    d.triangleCount = int32_t(m.indices.size() / 3);
    d.exporterFlags = m.exporterFlags;
    d.material = m.material;
    Copy3(d.pivot, m.pivot);
    d.shadow = m.shadow;
    d.visibility = m.visibility;
    d.enabled = m.enabled;
    d.positions = w.Vectors(m.positions);
    for (int k = 0; k < kMeshSets; ++k) d.texCoords[k] = w.Floats(m.sets[k]);
    d.normals = w.Vectors(m.normals);
    // Counts two bytes per index, so the elements must be 16-bit and a mesh cannot address
    // vertices beyond 65535.
    d.indices = w.Blob(m.indices.data(), m.indices.size() * 2, 'i');
    memcpy(w.At<MeshDesc>(table) + i, &d, sizeof d);
    MeshTrackDesc t;
    memset(&t, 0, sizeof t);
    t.keyCount = kSceneFrames;
    Copy3(t.pivot, m.pivot);
    // A negative track number means the mesh has no visibility track and is written as offset 0.
    t.visibility = s.meshTrack[i] >= 0 ? trackRefs[s.meshTrack[i]] : 0;
    memcpy(w.At<MeshTrackDesc>(tracks) + i, &t, sizeof t);
  }
}

void WriteCamera(Writer& w, const SceneModel& s, uint32_t table, uint32_t tracks) {
  const CameraData& c = s.camera;
  CameraDesc d;
  memset(&d, 0, sizeof d);
  d.name = w.String(c.name);
  // The static camera record takes the first key of each track, so the tracks must hold at least
  // one.
  for (int k = 0; k < 3; ++k) {
    d.position[k] = c.position[k];
    d.direction[k] = c.direction[k];
    d.up[k] = c.up[k];
  }
  d.fieldOfView = c.fieldOfView;
  d.nearPlane = c.nearPlane;
  d.farPlane = c.farPlane;
  memcpy(w.At<CameraDesc>(table), &d, sizeof d);
  CameraTrackDesc t;
  memset(&t, 0, sizeof t);
  // The count is a constant, not taken from the arrays, so all three camera tracks must hold
  // kCameraKeys vectors.
  t.keyCount = kCameraKeys;
  t.position = w.Floats(c.position);
  t.direction = w.Floats(c.direction);
  t.up = w.Floats(c.up);
  memcpy(w.At<CameraTrackDesc>(tracks), &t, sizeof t);
}

// --------------------------------------------------------------------------
// Plan view

struct Canvas {
  Image img;
  float x0, z0, scale;  // world to pixel
  int left, right;      // panel columns [left, right)

  // Clips to the current panel, not just to the image, so shapes running off one view do not spill
  // into the other.
  void Plot(int x, int y, uint32_t rgb) {
    if (x < left || x >= right || y < 0 || y >= img.height) return;
    uint8_t* p = img.at(x, y);
    p[0] = uint8_t(rgb >> 16);
    p[1] = uint8_t(rgb >> 8);
    p[2] = uint8_t(rgb);
    p[3] = 255;
  }
  void Pixel(float wx, float wz, int& x, int& y) const {
    x = left + int((wx - x0) * scale);
    // Image rows run downwards, so z is flipped to put larger z at the top.
    y = img.height - 1 - int((wz - z0) * scale);
  }
  void Line(float ax, float az, float bx, float bz, uint32_t rgb) {
    int x1, y1, x2, y2;
    Pixel(ax, az, x1, y1);
    Pixel(bx, bz, x2, y2);
    // One step per pixel along the longer axis leaves no gaps. From (0,0) to (4,2), n is 4 and the
    // rows are 0, 0, 1, 1, 2.
    int n = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    // Bounds the work for boxes far larger than the panel; such an edge is skipped whole. It also
    // keeps the products in the loop small.
    if (n > 4000) return;
    for (int k = 0; k <= n; ++k)
      Plot(x1 + (n ? (x2 - x1) * k / n : 0), y1 + (n ? (y2 - y1) * k / n : 0), rgb);
  }
  void Rect(const Box3& b, uint32_t rgb) {
    Line(b.lo.x, b.lo.z, b.hi.x, b.lo.z, rgb);
    Line(b.hi.x, b.lo.z, b.hi.x, b.hi.z, rgb);
    Line(b.hi.x, b.hi.z, b.lo.x, b.hi.z, rgb);
    Line(b.lo.x, b.hi.z, b.lo.x, b.lo.z, rgb);
  }
  // Fills a disc of radius r in pixels, whatever the map scale. A radius of 0 plots a single
  // pixel.
  void Dot(float wx, float wz, int r, uint32_t rgb) {
    int x, y;
    Pixel(wx, wz, x, y);
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if (dx * dx + dy * dy <= r * r) Plot(x + dx, y + dy, rgb);
  }
};

uint32_t MeshColour(const SceneModel& s, const MeshData& m) {
  if (m.name.compare(0, 10, "DUMMY_FIRE") == 0) return 0xFF8020;
  if (m.name.compare(0, 10, "DUMMY_POOL") == 0) return 0x40A0FF;
  if (m.name.compare(0, 11, "Dummy-drops") == 0) return 0x80FFFF;
  if (m.name.compare(0, 17, "DUMMY_SHADOW_FLAT") == 0) return 0xFF40FF;
  if (m.name.compare(0, 11, "DUMMY_FLOOR") == 0) return 0xC0C0C0;
  if (m.name.compare(0, 9, "LIGHTNING") == 0) return 0xFFFF40;
  if (m.name.compare(0, 3, "ROT") == 0) return 0xFFD700;
  // Reached only by names that match no prefix above; those meshes need a valid object number.
  int zone = s.objects[m.object].zone;
  return zone == kZoneHall ? 0x9090A0 : zone == kZoneSky ? 0x305070 : 0x807050;
}

// Paints in order, later over earlier: all boxes, then marker and ROT boxes again so scenery does
// not bury them, then lights, then the camera path. The caller sets the panel bounds and scale
// first.
void DrawPanel(Canvas& c, const SceneModel& s) {
  for (const MeshData& m : s.meshes) {
    if (m.name.compare(0, 3, "Sky") == 0 || m.name.compare(0, 5, "Hills") == 0) continue;
    c.Rect(Geo_Bounds(m), MeshColour(s, m));
  }
  for (const MeshData& m : s.meshes)
    if (m.material < 0 || m.name.compare(0, 3, "ROT") == 0) c.Rect(Geo_Bounds(m), MeshColour(s, m));
  for (const LightData& l : s.lights) {
    if (l.kind == 2) continue;
    // Each channel is capped at 1 so that a bright light cannot overflow into the neighbouring
    // channel's bits.
    uint32_t rgb = (uint32_t(std::min(1.0f, l.colour.x) * 255) << 16) |
                   (uint32_t(std::min(1.0f, l.colour.y) * 255) << 8) |
                   uint32_t(std::min(1.0f, l.colour.z) * 255);
    // Raising each channel to at least 0x40 keeps dim lights visible against the dark background.
    c.Dot(l.position.x, l.position.z, 3, rgb | 0x404040);
    // Three floats make a key, so the step of 15 plots every fifth position of a moving light. A
    // track with a single key draws nothing here.
    for (size_t f = 0; f + 3 < l.positionTrack.size(); f += 3 * 5)
      c.Dot(l.positionTrack[f], l.positionTrack[f + 2], 0, rgb);
  }
  const std::vector<float>& p = s.camera.position;
  // Stops one key early because each segment also reads the following key.
  for (int f = 0; f + 1 < kCameraKeys; ++f)
    c.Line(p[f * 3], p[f * 3 + 2], p[f * 3 + 3], p[f * 3 + 5], 0xFFFFFF);
  // Marks every hundredth key: green and larger at the start, red at each multiple of 500, blue at
  // the rest.
  for (int f = 0; f < kCameraKeys; f += 100)
    c.Dot(p[f * 3], p[f * 3 + 2], f == 0 ? 5 : 3, f == 0 ? 0x00FF00 : (f / 100) % 5 == 0 ? 0xFF4040 : 0x00C0FF);
  c.Dot(p[(kCameraKeys - 1) * 3], p[(kCameraKeys - 1) * 3 + 2], 5, 0xFF0000);
}

}  // namespace

// Reserves the header and all tables first, so their offsets are fixed before any strings or
// arrays are appended behind them. The writers then fill the tables, and the header goes in last.
std::vector<uint8_t> Scene_Serialize(const SceneModel& s) {
  Writer w;
  uint32_t header = w.Reserve(sizeof(SceneFileHeader));
  uint32_t lights = w.Reserve(s.lights.size() * sizeof(LightDesc));
  uint32_t lightTracks = w.Reserve(s.lights.size() * sizeof(LightTrackDesc));
  uint32_t materials = w.Reserve(s.materials.size() * sizeof(MaterialDesc));
  uint32_t meshes = w.Reserve(s.meshes.size() * sizeof(MeshDesc));
  uint32_t meshTracks = w.Reserve(s.meshes.size() * sizeof(MeshTrackDesc));
  uint32_t cameras = w.Reserve(sizeof(CameraDesc));
  uint32_t cameraTracks = w.Reserve(sizeof(CameraTrackDesc));
  WriteLights(w, s, lights, lightTracks);
  WriteMaterials(w, s, materials);
  WriteMeshes(w, s, meshes, meshTracks);
  WriteCamera(w, s, cameras, cameraTracks);
  while (w.bytes.size() % 4) w.bytes.push_back(0);
  SceneFileHeader h;
  memset(&h, 0, sizeof h);
  h.magic = SCENE_FILE_MAGIC;
  h.version = SCENE_FILE_VERSION;
  // Taken after the final padding, so the recorded size is a multiple of four and matches the
  // returned data.
  h.fileSize = uint32_t(w.bytes.size());
  h.frameCount = kSceneFrames;
  h.ambient = s.ambient;
  h.lightCount = int32_t(s.lights.size());
  h.lights = lights;
  h.lightTracks = lightTracks;
  h.materialCount = int32_t(s.materials.size());
  h.materials = materials;
  h.meshCount = int32_t(s.meshes.size());
  h.meshes = meshes;
  h.meshTracks = meshTracks;
  h.cameraCount = 1;
  h.cameras = cameras;
  h.cameraTracks = cameraTracks;
  memcpy(w.At<SceneFileHeader>(header), &h, sizeof h);
  return w.bytes;
}

std::string Scene_Script(const SceneModel& s) {
  std::string t;
  // Each material gets its own block, closed by an empty line; the cloud map animates three
  // layers, the others only the light map.
  for (const std::string& name : s.scrollingMaterials) {
    t += "Set Material \"" + name + "\"\r\n";
    if (name == "Cloudmap") {
      t += "Animate _TT_AMBIENT 0.0 0.1\r\n";
      t += "Animate _TT_LIGHTMAP 0.0 0.2\r\n";
      t += "Animate _TT_SHININESS 0.01 0.2\r\n";
    } else {
      t += "Animate _TT_LIGHTMAP 0.0 0.2\r\n";
    }
    t += "\r\n";
  }
  t += "Frame 0 Trigger Fade 20 1.0 0.0\r\n";
  t += "Frame 1720 Trigger Fade 20 0.0 1.0\r\n";
  // Writes eight lines, one for each of the four LIGHTNING_START names at both frames.
  for (int frame : {1135, 1220})
    for (int k = 1; k <= 4; ++k)
      t += "Frame " + std::to_string(frame) + " Trigger Lightning \"LIGHTNING_START" +
           std::to_string(k) + "\" 10 0.02 2.0 10\r\n";
  return t;
}

Image Scene_PlanView(const SceneModel& s, int size) {
  Canvas c;
  c.img = Image(size * 2, size);
  // Fills both panels with opaque dark grey before anything is drawn.
  for (size_t i = 0; i < c.img.rgba.size(); i += 4) {
    c.img.rgba[i] = c.img.rgba[i + 1] = c.img.rgba[i + 2] = 16;
    c.img.rgba[i + 3] = 255;
  }
  // Left: the whole site; right: the hall, the plaza and the terrace.
  c.left = 0;
  c.right = size;
  const float k = kMetresPerAuthorUnit;
  c.x0 = -3200 * k;
  c.z0 = -2500 * k;
  // Fits 6400 author units into the panel: x from -3200 to 3200 and z from -2500 to 3900.
  c.scale = size / (6400.0f * k);
  DrawPanel(c, s);
  c.left = size;
  c.right = size * 2;
  // Eight times the scale of the left panel. With size 800, world x = 0 lands on column 800 + 400
  // = 1200.
  c.scale = size / (800.0f * k);
  c.x0 = -400 * k;
  c.z0 = -220 * k;
  DrawPanel(c, s);
  // The dividing line is drawn last so nothing covers it. Column size belongs to the right panel,
  // whose bounds are still set, so Plot accepts it.
  for (int y = 0; y < size; ++y) c.Plot(size, y, 0xFFFFFF);
  return c.img;
}

}  // namespace content

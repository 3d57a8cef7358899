// The camera's flight, the lights with their tracks, and the visibility
// tracks that hide what the camera cannot see.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "content/scene_author.h"

namespace content {

namespace {

// Writes the per-frame tracks of the scene: the camera path, the moving lights, the lights
// switched on and the objects shown. Author_Camera samples a spline through hand-set keys, and its
// tracks feed Author_Visibility, which tests objects and fires against the camera's place.
// Author_Lights leaves priorities and windows in the scene for that later step. So the camera,
// lights, meshes and objects must exist before Author_Visibility runs. Tracks of vectors hold
// three floats per frame, so frame f starts at f * 3.
const float kPi = 3.14159265f;
// The directional light at index 0 does not count towards this limit, because EnableTracks starts
// at index 1.
const int kMaxLightsOn = 8;

// Frames must rise strictly from key to key, since Spline divides by their differences.
struct Key {
  float frame;
  Vec3 position, target;
};

// The pool section: one turn round the pool, above the statues.
Vec3 PoolLoop(float theta) {
  // An ellipse centred on x = 0, z = 200, with half axes 50 and 90 and a height that swings
  // between 52 and 60. Theta of 90 degrees gives (0, 56, 290).
  return Vec3(50 * std::cos(theta), 56 + 4 * std::sin(2 * theta), 200 + 90 * std::sin(theta));
}

std::vector<Key> FlightKeys() {
  std::vector<Key> k = {
      {0, Vec3(60, 300, -1600), Vec3(0, 60, -250)},
      {130, Vec3(-180, 190, -1150), Vec3(0, 40, -300)},
      {260, Vec3(-20, 80, -800), Vec3(0, 45, -300)},
      {360, Vec3(0, 42, -380), Vec3(0, 40, 0)},
      {440, Vec3(0, 36, -70), Vec3(0, 38, 100)},
      {500, Vec3(-10, 34, 30), Vec3(-60, 36, 90)},
      // Through the colonnade midway between two columns, then down the
      // aisle a metre and more clear of the columns and the braziers.
      {525, Vec3(-58, 33, 78), Vec3(-90, 34, 150)},
      {545, Vec3(-86, 33, 90), Vec3(-90, 34, 200)},
      {600, Vec3(-88, 33, 150), Vec3(-90, 36, 300)},
      {660, Vec3(-88, 34, 250), Vec3(-60, 30, 330)},
      {705, Vec3(-84, 36, 320), Vec3(0, 20, 300)},
      {735, Vec3(-38, 42, 310), Vec3(20, 0, 250)},
  };
  // 762 to 1040: three quarters of a turn, theta from 90 down to -180
  // degrees, looking at the water, at the end looking ahead again.
  for (int f = 762; f <= 1040; f += 20) {
    float t = std::min(1.0f, (f - 762) / 278.0f);
    // Theta falls as the frames go on, which is why the point ahead is found by subtracting 0.6.
    float theta = kPi / 2 - 1.5f * kPi * t;
    Vec3 p = PoolLoop(theta);
    Vec3 ahead = PoolLoop(theta - 0.6f) + Vec3(0, -6, 0);
    // The look point is mostly the middle of the pool, pulled 30% towards the path ahead so that
    // the view leans into the turn.
    Vec3 centre = Vec3(0, 8, 200) * 0.7f + ahead * 0.3f;
    // Stays 0 until t passes 0.7, about frame 957, then rises: at t = 0.85 the view is half on the
    // pool and half along the path.
    float w = std::min(1.0f, std::max(0.0f, (t - 0.7f) / 0.3f));
    k.push_back({float(f), p, centre * (1 - w) + (ahead + (ahead - p) * 3.0f) * w});
  }
  std::vector<Key> rest = {
      {1070, Vec3(-35, 48, 292), Vec3(-10, 38, 420)},
      {1100, Vec3(-12, 40, 355), Vec3(0, 38, 460)},
      {1115, Vec3(0, 38, 395), Vec3(0, 40, 600)},
      {1150, Vec3(0, 42, 470), Vec3(-200, 500, 2400)},
      {1240, Vec3(40, 45, 500), Vec3(600, 500, 2800)},
      {1280, Vec3(90, 42, 480), Vec3(500, 80, 1100)},
      {1335, Vec3(100, 36, 425), Vec3(-80, 0, 600)},
      {1380, Vec3(0, 48, 520), Vec3(-120, 10, 470)},
      {1460, Vec3(150, 150, 700), Vec3(0, 30, 300)},
      {1560, Vec3(350, 350, 300), Vec3(0, 40, 200)},
      {1660, Vec3(250, 550, -300), Vec3(0, 40, 200)},
      {1750, Vec3(0, 700, -700), Vec3(0, 50, 200)},
  };
  // The later keys begin at frame 1070, after the loop's last one, so the list stays in order.
  k.insert(k.end(), rest.begin(), rest.end());
  return k;
}

// Cubic Hermite through the keys with tangents from the neighbours
// (a Catmull-Rom spline in time): continuous position and velocity.
Vec3 Spline(const std::vector<Key>& k, float f, bool target) {
  // Finds the segment that holds f. The bound keeps i + 1 valid, so at least two keys are needed,
  // and frames after the last key stay in the last segment. Frame 500 falls on a key and starts
  // the segment 500 to 525 with t = 0.
  size_t i = 0;
  while (i + 2 < k.size() && k[i + 1].frame <= f) ++i;
  auto val = [&](size_t j) { return target ? k[j].target : k[j].position; };
  // Slope between the two neighbours in units per frame; the end keys use themselves as one
  // neighbour. For the key at frame 130, z goes from -1600 to -800 over 260 frames, about 3.08 per
  // frame.
  auto tangent = [&](size_t j) {
    size_t a = j == 0 ? 0 : j - 1, b = std::min(j + 1, k.size() - 1);
    return (val(b) - val(a)) * (1.0f / (k[b].frame - k[a].frame));
  };
  float h = k[i + 1].frame - k[i].frame;
  float t = std::min(1.0f, std::max(0.0f, (f - k[i].frame) / h));
  float t2 = t * t, t3 = t2 * t;
  // Tangents are per frame while t runs from 0 to 1, hence the factor h. At t = 0.5 the weights
  // are 0.5 for both values, and h / 8 and -h / 8 for the tangents.
  return val(i) * (2 * t3 - 3 * t2 + 1) + tangent(i) * (h * (t3 - 2 * t2 + t)) +
         val(i + 1) * (-2 * t3 + 3 * t2) + tangent(i + 1) * (h * (t3 - t2));
}

void Push(std::vector<float>& track, const Vec3& v) {
  track.push_back(v.x);
  track.push_back(v.y);
  track.push_back(v.z);
}

// --------------------------------------------------------------------------
// Lights

struct Window {
  int first, last;
};

// A negative range stands for no limit. Kind 1 is given spot cone angles in Author_Lights, and the
// three att values are the constant, linear and quadratic terms.
struct LightPlan {
  std::string name;
  int kind;
  Vec3 position, colour, direction;
  float range, att0, att1, att2;
  int priority;  // higher wins when more than kMaxLightsOn want to be on
  std::vector<Window> windows;
  bool baked;
};

Vec3 FireColour() { return Vec3(1.0f, 0.62f, 0.28f); }

std::vector<LightPlan> LightPlans(const SceneModel& s) {
  std::vector<LightPlan> p;
  p.push_back({"FDirect02", 2, Vec3(), Vec3(1, 0.95f, 0.85f), Vec3(0.4f, -0.8f, 0.45f), -1, 1, 0,
               0, 0, {}, false});
  // Fire lights above the braziers, in brazier order.
  int fire = 0;
  // Walks the meshes in order, so their order numbers the lights. Meshes with their pivots must
  // exist first, and LightOrder needs at least twelve of these, because it looks up AA_Fire01 to
  // AA_Fire12 by name.
  for (const MeshData& m : s.meshes) {
    if (m.name.compare(0, 10, "DUMMY_FIRE") != 0) continue;
    ++fire;
    char name[32];
    snprintf(name, sizeof name, "AA_Fire%02d", fire);
    Vec3 c = m.pivot + Vec3(0, 6, 0);
    p.push_back({name, 0, c, FireColour(), Vec3(), 260, 0.5f, 0.008f, 0.00012f, 50,
                 {{0, kSceneFrames}}, true});
  }
  float L = kHallLength;
  // Lights added here share a constant attenuation term of 1, so they are not brighter than their
  // colour at distance zero.
  auto add = [&](const char* name, int kind, Vec3 pos, Vec3 colour, Vec3 dir, float range,
                 float a1, float a2, int priority, std::vector<Window> w, bool baked) {
    p.push_back({name, kind, pos, colour, Normalize(dir), range, 1.0f, a1, a2, priority, w, baked});
  };
  // The position is a placeholder for the two willow lights: LightTracks replaces it with the
  // first point of their drift.
  add("WILLOW_Omni01", 0, Vec3(-60, 30, L + 80), Vec3(0.55f, 0.75f, 1.0f), Vec3(), 220, 0.006f,
      0.0001f, 90, {{1040, 1420}}, false);
  add("WILLOW_Omni02", 0, Vec3(60, 30, L + 80), Vec3(1.0f, 0.7f, 0.85f), Vec3(), 220, 0.006f,
      0.0001f, 90, {{1040, 1420}}, false);
  add("Omni03", 0, Vec3(0, 85, 80), Vec3(0.8f, 0.72f, 0.6f), Vec3(), 400, 0.004f, 0.00002f, 40,
      {{430, 760}}, true);
  add("Omni04", 0, Vec3(0, 85, 330), Vec3(0.8f, 0.72f, 0.6f), Vec3(), 400, 0.004f, 0.00002f, 40,
      {{600, 1120}}, true);
  add("Omni05", 0, Vec3(0, 110, 200), Vec3(0.55f, 0.65f, 0.85f), Vec3(), 500, 0.002f, 0.00001f, 45,
      {{700, 1100}}, true);
  add("Omni06", 0, Vec3(0, 70, L + 70), Vec3(0.5f, 0.55f, 0.7f), Vec3(), 400, 0.003f, 0.00002f, 40,
      {{1080, 1420}}, true);
  add("Omni07", 0, Vec3(0, 80, -130), Vec3(0.9f, 0.8f, 0.6f), Vec3(), 500, 0.002f, 0.00001f, 40,
      {{300, 520}}, false);
  add("Omni08", 0, Vec3(0, 110, -450), Vec3(0.9f, 0.8f, 0.6f), Vec3(), 600, 0.002f, 0.00001f, 40,
      {{150, 440}}, false);
  add("Spot01", 1, Vec3(0, 160, 200), Vec3(0.7f, 0.8f, 1.0f), Vec3(0, -1, 0), -1, 0, 0, 45,
      {{740, 1080}}, false);
  add("Spot02", 1, Vec3(0, 70, -260), Vec3(1.0f, 0.85f, 0.6f), Vec3(0, -0.05f, 1), -1, 0, 0, 45,
      {{0, 480}}, false);
  // Two windows with a gap: the light is off from frame 500 to 1379, while the camera is in and
  // around the hall.
  add("Omni01", 0, Vec3(-800, 900, -1500), Vec3(0.85f, 0.75f, 0.6f), Vec3(), -1, 0, 0, 60,
      {{0, 500}, {1380, kSceneFrames}}, false);
  add("Omni02", 0, Vec3(1000, 1200, 2000), Vec3(0.45f, 0.5f, 0.65f), Vec3(), -1, 0, 0, 60,
      {{0, 500}, {1140, kSceneFrames}}, false);
  add("Spot03", 1, Vec3(0, 300, -600), Vec3(1.0f, 0.8f, 0.55f), Vec3(0, -0.35f, 1), -1, 0, 0, 55,
      {{0, 470}, {1500, kSceneFrames}}, false);
  add("Omni09", 0, Vec3(-95, 80, 200), Vec3(0.6f, 0.55f, 0.45f), Vec3(), 300, 0.004f, 0.00003f, 40,
      {{500, 760}}, true);
  add("Omni10", 0, Vec3(95, 80, 200), Vec3(0.6f, 0.55f, 0.45f), Vec3(), 300, 0.004f, 0.00003f, 40,
      {{600, 760}}, true);
  // Two bursts of ten frames. Priority 100 beats the willows' 90 and the 80 that a fire can reach
  // at most, so a full set of lights cannot crowd this pair out.
  add("Omni11", 0, Vec3(-450, 900, 2400), Vec3(0.9f, 0.9f, 1.0f), Vec3(), -1, 0, 0, 100,
      {{1135, 1145}, {1220, 1230}}, false);
  add("Omni12", 0, Vec3(700, 1000, 2800), Vec3(0.8f, 0.85f, 1.0f), Vec3(), -1, 0, 0, 100,
      {{1135, 1145}, {1220, 1230}}, false);
  add("Omni13", 0, Vec3(0, 600, 200), Vec3(0.6f, 0.55f, 0.5f), Vec3(), -1, 0, 0, 50,
      {{1380, kSceneFrames}}, false);
  add("Omni14", 0, Vec3(0, 60, 10), Vec3(0.7f, 0.6f, 0.45f), Vec3(), 250, 0.005f, 0.00005f, 42,
      {{380, 600}}, true);
  add("Spot04", 1, Vec3(0, 95, 120), Vec3(0.9f, 0.85f, 0.75f), Vec3(0, -1, 0.6f), -1, 0, 0, 44,
      {{740, 1063}}, false);
  add("Omni15", 0, Vec3(-100, 60, 378), Vec3(0.7f, 0.6f, 0.5f), Vec3(), 250, 0.005f, 0.00005f, 41,
      {{600, 760}, {1063, 1120}}, true);
  return p;
}

// Index layout: 0 the directional, 1-12 fires, 13-14 willows, 15-22 fills,
// 23-25 the three that start on, 26-33 the rest.
std::vector<int> LightOrder(const std::vector<LightPlan>& p) {
  // Other code relies on these positions: LightTracks drives 13 and 14, and Author_Lights starts
  // 23 to 25 switched on. Add new names at the end, and make sure each has a plan, since the index
  // found is used directly.
  std::vector<int> order;
  auto find = [&](const char* n) {
    for (size_t i = 0; i < p.size(); ++i)
      if (p[i].name == n) return int(i);
    return -1;
  };
  const char* names[] = {"FDirect02", "AA_Fire01", "AA_Fire02", "AA_Fire03", "AA_Fire04",
                         "AA_Fire05", "AA_Fire06", "AA_Fire07", "AA_Fire08", "AA_Fire09",
                         "AA_Fire10", "AA_Fire11", "AA_Fire12", "WILLOW_Omni01", "WILLOW_Omni02",
                         "Omni03", "Omni04", "Omni05", "Omni06", "Omni07", "Omni08", "Spot01",
                         "Spot02", "Omni01", "Omni02", "Spot03", "Omni09", "Omni10", "Omni11",
                         "Omni12", "Omni13", "Omni14", "Spot04", "Omni15"};
  for (const char* n : names) order.push_back(find(n));
  return order;
}

bool InWindow(const LightPlan& p, int f) {
  for (const Window& w : p.windows)
    if (f >= w.first && f < w.last) return true;
  return false;
}

Vec3 CameraAt(const SceneModel& s, int f) {
  const std::vector<float>& t = s.camera.position;
  return Vec3(t[f * 3], t[f * 3 + 1], t[f * 3 + 2]);
}

// Which lights are on in each block of frames: those whose windows hold the
// block, fires by nearness to the camera, at most kMaxLightsOn.
void EnableTracks(SceneModel& s, const std::vector<LightPlan>& plans) {
  // plans[i] must describe s.lights[i]. The tracks are first filled with zeros, so a light that is
  // not chosen for a frame is off.
  const int block = 10;
  for (size_t i = 1; i < s.lights.size(); ++i) s.lights[i].enableTrack.assign(kSceneFrames, 0.0f);
  for (int f = 0; f < kSceneFrames; ++f) {
    // Fires are chosen by the camera's place at the middle of a block, so
    // they do not flick on and off from frame to frame.
    int f0 = f - f % block;
    // Frame 37 lies in the block that starts at 30 and uses the camera of frame 35. The last block
    // is held inside the track.
    Vec3 eye = CameraAt(s, std::min(f0 + block / 2, kSceneFrames - 1));
    std::vector<std::pair<float, int>> want;
    for (size_t i = 1; i < s.lights.size(); ++i) {
      const LightPlan& p = plans[i];
      if (!InWindow(p, f)) continue;
      float score = float(p.priority);
      // Names that begin with A are the fires. At 100 units a fire scores 50 + 20 = 70; past 300
      // units it is not a candidate, even with free places.
      if (p.name[0] == 'A') {
        float d = Length(s.lights[i].position - eye);
        if (d > 300) continue;
        score += (300 - d) / 10.0f;
      }
      // The score is negated so that an ascending sort puts the highest first. On equal scores the
      // lower index wins, which keeps the choice stable between frames.
      want.push_back({-score, int(i)});
    }
    std::sort(want.begin(), want.end());
    for (size_t k = 0; k < want.size() && k < size_t(kMaxLightsOn); ++k)
      s.lights[want[k].second].enableTrack[f] = 1.0f;
  }
}

// Uses fixed indices, so it must run after the lights have been stored in the order of LightOrder.
// It appends to the tracks and expects them empty.
void LightTracks(SceneModel& s) {
  LightData& sun = s.lights[0];
  for (int f = 0; f < kSceneFrames; ++f) {
    // Over the flight the light's heading turns from 0.5 to about 2.1 radians, with a constant
    // downward part.
    float a = 0.5f + 1.6f * f / kSceneFrames;
    Push(sun.directionTrack, Normalize(Vec3(std::cos(a), -0.9f, std::sin(a))));
  }
  float L = kHallLength;
  for (int w = 0; w < 2; ++w) {
    LightData& l = s.lights[13 + w];
    for (int f = 0; f < kSceneFrames; ++f) {
      float t = f / 30.0f;
      // Figure-of-eight drifts round the urns, the two out of phase.
      float a = 0.35f * t + w * kPi;
      // x follows a and z follows 2a, which draws the eight. Adding half a turn for the second
      // light mirrors its x and leaves its z the same.
      Vec3 c(std::sin(a) * 130, 37 + 5 * std::sin(1.3f * t + w), L + 80 + 35 * std::sin(2 * a));
      Push(l.positionTrack, c);
    }
    // Keeps the resting position equal to frame 0 of the track.
    l.position = Vec3(l.positionTrack[0], l.positionTrack[1], l.positionTrack[2]);
  }
}

// --------------------------------------------------------------------------
// Visibility

struct Frustum {
  Vec3 eye, normals[4];
};

Frustum MakeFrustum(const SceneModel& s, int f) {
  Frustum fr;
  fr.eye = CameraAt(s, f);
  Vec3 d = Normalize(Vec3(s.camera.direction[f * 3], s.camera.direction[f * 3 + 1],
                          s.camera.direction[f * 3 + 2]));
  // Uses world up, not the banked up vector of the camera track. The view must not point straight
  // up or down, or this cross product vanishes.
  Vec3 right = Normalize(Cross(Vec3(0, 1, 0), d));
  Vec3 up = Cross(d, right);
  // Wider than the lens so that nothing pops in at the edges.
  float h = 0.62f, v = 0.55f;
  // A direction at angle p towards the plane gives sin(h - p) against this normal, so it turns
  // negative once p exceeds h. 0.62 radians is about 35.5 degrees to either side.
  fr.normals[0] = Normalize(d * std::sin(h) + right * std::cos(h));
  fr.normals[1] = Normalize(d * std::sin(h) - right * std::cos(h));
  fr.normals[2] = Normalize(d * std::sin(v) + up * std::cos(v));
  fr.normals[3] = Normalize(d * std::sin(v) - up * std::cos(v));
  return fr;
}

bool BoxInFrustum(const Frustum& fr, const Box3& b) {
  for (const Vec3& n : fr.normals) {
    // Takes the corner farthest along the normal. If even that one is behind the plane, the whole
    // box is. A box near a frustum edge may pass although it is outside, which errs towards
    // showing it.
    Vec3 p(n.x >= 0 ? b.hi.x : b.lo.x, n.y >= 0 ? b.hi.y : b.lo.y, n.z >= 0 ? b.hi.z : b.lo.z);
    if (Dot(p - fr.eye, n) < 0) return false;
  }
  return true;
}

// Distance to the nearest point of the box, 0 inside it. On an axis with the box from 10 to 20, a
// point at 4 contributes 6.
float BoxDistance(const Vec3& p, const Box3& b) {
  float dx = std::max(0.0f, std::max(b.lo.x - p.x, p.x - b.hi.x));
  float dy = std::max(0.0f, std::max(b.lo.y - p.y, p.y - b.hi.y));
  float dz = std::max(0.0f, std::max(b.lo.z - p.z, p.z - b.hi.z));
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool SeenFrom(const Frustum& fr, const Box3& b, const ObjectInfo& o) {
  // The cheap tests come first; the nine sight lines below are the costly part.
  if (BoxDistance(fr.eye, b) > o.viewRange) return false;
  if (!BoxInFrustum(fr, b)) return false;
  if (o.zone == kZoneSky) return true;
  // A factor of 0.45 puts the test points 90% of the way out from the centre, so they stay off
  // walls that the box touches.
  Vec3 c = (b.lo + b.hi) * 0.5f, e = (b.hi - b.lo) * 0.45f;
  for (int k = 0; k < 9; ++k) {
    // The bits of k choose the signs: k = 5 gives +x, -y, +z, and k = 8 is the centre. One free
    // sight line is enough for the object to count as seen.
    Vec3 p = k == 8 ? c : c + Vec3(k & 1 ? e.x : -e.x, k & 2 ? e.y : -e.y, k & 4 ? e.z : -e.z);
    if (!Author_ShellBlocks(fr.eye, p)) return true;
  }
  return false;
}

}  // namespace

// --------------------------------------------------------------------------
// Public

bool Author_ShellBlocks(const Vec3& a, const Vec3& b) {
  const float W = kHallHalfWidth + 2, L = kHallLength, H = kHallHeight;
  Vec3 d = b - a;
  // Finds where the segment meets a plane across the given axis and writes hit only on success.
  // Crossings at the very ends do not count, so a point lying on a wall is not hidden by it.
  auto cross = [&](int axis, float plane, Vec3& hit) {
    float pa = axis == 0 ? a.x : axis == 1 ? a.y : a.z, pd = axis == 0 ? d.x : axis == 1 ? d.y : d.z;
    if (std::fabs(pd) < 1e-6f) return false;
    float t = (plane - pa) / pd;
    if (t <= 0.001f || t >= 0.999f) return false;
    hit = a + d * t;
    return true;
  };
  Vec3 h;
  for (float x : {-W, W})
    if (cross(0, x, h) && h.z > -4 && h.z < L + 4 && h.y > -1 && h.y < H + 4) return true;
  // The front wall has a doorway 60 wide and 75 high. From z = -100 to 100 at x = 0, y = 40 the
  // plane is met at t = 0.49 inside the doorway, so this wall does not block.
  if (cross(2, -2.0f, h) && std::fabs(h.x) < W && h.y > -1 && h.y < H + 4 &&
      !(std::fabs(h.x) < 30 && h.y < 75))
    return true;
  if (cross(2, L + 2, h) && std::fabs(h.x) < W && h.y > -1 && h.y < H + 4) {
    float ax = std::fabs(h.x);
    // The far wall has three openings below 75: one in the middle and one on either side, from 50
    // to 90.
    bool open = h.y < 75 && (ax < 30 || (ax > 50 && ax < 90));
    if (!open) return true;
  }
  // The roof blocks except over the rectangle where |x| < 50 and z lies between 150 and 250.
  if (cross(1, H + 2, h) && std::fabs(h.x) < W && h.z > -4 && h.z < L + 4 &&
      !(std::fabs(h.x) < 50 && h.z > 150 && h.z < 250))
    return true;
  return false;
}

void Author_Camera(SceneModel& s) {
  std::vector<Key> keys = FlightKeys();
  CameraData& c = s.camera;
  c.name = "Camera01_outside";
  std::vector<Vec3> look(kCameraKeys);
  for (int f = 0; f < kCameraKeys; ++f) {
    // Keys beyond the end of the scene repeat its last position.
    float t = float(std::min(f, kSceneFrames));
    Vec3 p = Spline(keys, t, false);
    Push(c.position, p);
    look[f] = Normalize(Spline(keys, t, true) - p);
  }
  // A moving average over half a second takes the edge off the turns.
  const int r = 16;
  std::vector<Vec3> dir(kCameraKeys);
  for (int f = 0; f < kCameraKeys; ++f) {
    Vec3 sum;
    // The window covers 33 frames and shrinks at both ends. Normalize makes dividing by the count
    // unnecessary.
    for (int g = std::max(0, f - r); g <= std::min(kCameraKeys - 1, f + r); ++g) sum = sum + look[g];
    dir[f] = Normalize(sum);
    Push(c.direction, dir[f]);
  }
  // The up vector is used as stored, so it must be perpendicular to the
  // direction; the camera banks a little into its turns.
  std::vector<float> turn(kCameraKeys, 0.0f);
  for (int f = 0; f + 1 < kCameraKeys; ++f)
    turn[f] = Dot(dir[f + 1], Normalize(Cross(Vec3(0, 1, 0), dir[f])));
  for (int f = 0; f < kCameraKeys; ++f) {
    float t = 0;
    int n = 0;
    for (int g = std::max(0, f - r); g <= std::min(kCameraKeys - 1, f + r); ++g, ++n) t += turn[g];
    // Three times the mean turn, held to about 5 degrees either way: a mean of 0.02 gives 0.06
    // radians.
    float roll = std::max(-0.09f, std::min(0.09f, 3.0f * t / n));
    Vec3 right = Normalize(Cross(Vec3(0, 1, 0), dir[f]));
    Vec3 up = Cross(dir[f], right);
    Push(c.up, Normalize(up * std::cos(roll) + right * std::sin(roll)));
  }
  // First and last frames are inclusive, and each section starts one frame after the previous one
  // ends.
  s.sections = {{"Approach over the desert and down the avenue", 0, 439},
                {"Portico, colonnade and side aisle", 440, 761},
                {"Round the pool in the rain", 762, 1063},
                {"Terrace: storm over the pyramids, lights and shadows", 1064, 1399},
                {"Departure: rising away over the hall", 1400, 1750}};
}

// Expects s.lights to be empty, because the index in sorted order is also the light's index in the
// scene.
void Author_Lights(SceneModel& s) {
  std::vector<LightPlan> plans = LightPlans(s);
  std::vector<int> order = LightOrder(plans);
  std::vector<LightPlan> sorted;
  for (int i : order) sorted.push_back(plans[i]);
  for (size_t i = 0; i < sorted.size(); ++i) {
    const LightPlan& p = sorted[i];
    LightData l;
    l.name = p.name;
    l.kind = p.kind;
    l.position = p.position;
    l.direction = p.direction;
    l.colour = p.colour;
    l.range = p.range;
    l.attenuation[0] = p.att0;
    l.attenuation[1] = p.att1;
    l.attenuation[2] = p.att2;
    // The cone angles are set just for spots; other kinds keep the defaults of LightData.
    if (p.kind == 1) {
      l.spotInner = 0.35f;
      l.spotOuter = 0.7f;
    }
    l.enabled = (i >= 23 && i <= 25) ? 1.0f : 0.0f;
    l.baked = p.baked;
    s.lights.push_back(l);
  }
  LightTracks(s);
  // Enable tracks follow the camera, so they are made with the visibility.
  for (size_t i = 0; i < sorted.size(); ++i) {
    // Stored in the scene so that Author_Visibility can rebuild its plans without calling
    // LightPlans again.
    s.lights[i].priority = sorted[i].priority;
    for (const Window& x : sorted[i].windows) s.lights[i].windows.push_back({x.first, x.last});
  }
}

void Author_Visibility(SceneModel& s) {
  // Light enable tracks follow the camera.
  std::vector<LightPlan> plans;
  for (size_t i = 0; i < s.lights.size(); ++i) {
    // The zeros fill fields that EnableTracks does not read; it needs the name, priority and
    // windows, and takes positions from the scene.
    LightPlan p{s.lights[i].name, s.lights[i].kind, s.lights[i].position, Vec3(), Vec3(),
                0, 0, 0, 0, s.lights[i].priority, {}, false};
    for (auto& w : s.lights[i].windows) p.windows.push_back({w.first, w.second});
    plans.push_back(p);
  }
  EnableTracks(s, plans);

  // Starts inside out, so the first mesh sets both corners. An object may consist of several
  // meshes, and its box joins them.
  std::vector<Box3> bounds(s.objects.size(), Box3{Vec3(1e30f, 1e30f, 1e30f), Vec3(-1e30f, -1e30f, -1e30f)});
  for (const MeshData& m : s.meshes) {
    Box3 b = Geo_Bounds(m);
    Box3& o = bounds[m.object];
    o.lo = Vec3(std::min(o.lo.x, b.lo.x), std::min(o.lo.y, b.lo.y), std::min(o.lo.z, b.lo.z));
    o.hi = Vec3(std::max(o.hi.x, b.hi.x), std::max(o.hi.y, b.hi.y), std::max(o.hi.z, b.hi.z));
  }
  // The camera is sampled at every fifth frame and a sighting is spread over its surroundings: one
  // at frame 100 marks 88 to 111. The spread exceeds the step, so consecutive sightings leave no
  // gap.
  const int step = 5, spread = 12;
  std::vector<Frustum> frusta;
  for (int f = 0; f < kSceneFrames; f += step) frusta.push_back(MakeFrustum(s, f));
  std::vector<int> objectTrack(s.objects.size(), -1);
  for (size_t o = 0; o < s.objects.size(); ++o) {
    const ObjectInfo& info = s.objects[o];
    if (!info.tracked) continue;
    std::vector<float> track(kSceneFrames, 0.0f);
    // A forced range replaces the visibility test, and its last frame is included.
    if (info.forcedFirst >= 0) {
      for (int f = info.forcedFirst; f <= std::min(info.forcedLast, kSceneFrames - 1); ++f)
        track[f] = 1.0f;
    } else {
      for (size_t k = 0; k < frusta.size(); ++k) {
        if (!SeenFrom(frusta[k], bounds[o], info)) continue;
        int f = int(k) * step;
        for (int g = std::max(0, f - spread); g < std::min(kSceneFrames, f + spread); ++g)
          track[g] = 1.0f;
      }
    }
    // Switch only on whole blocks of frames: fewer distinct tracks to store,
    // and an object is never shown for a moment only.
    const int block = 25;
    // One marked frame switches on its whole block: a mark from 88 to 111 shows the object from 75
    // to 124. Forced tracks skip this and keep their exact limits.
    for (int b = 0; b < kSceneFrames; b += block) {
      float on = 0;
      for (int f = b; f < std::min(b + block, kSceneFrames); ++f) on = std::max(on, track[f]);
      if (info.forcedFirst >= 0) continue;
      for (int f = b; f < std::min(b + block, kSceneFrames); ++f) track[f] = on;
    }
    // Objects that are not tracked keep -1, which leaves the visibility of their meshes as
    // authored.
    objectTrack[o] = int(s.visibilityTracks.size());
    s.visibilityTracks.push_back(track);
  }
  s.meshTrack.assign(s.meshes.size(), -1);
  for (size_t i = 0; i < s.meshes.size(); ++i) {
    MeshData& m = s.meshes[i];
    s.meshTrack[i] = objectTrack[m.object];
    // The starting state has to agree with frame 0 of the track.
    if (s.meshTrack[i] >= 0) m.visibility = s.visibilityTracks[s.meshTrack[i]][0];
  }
}

}  // namespace content

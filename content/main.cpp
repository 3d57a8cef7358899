// The content generator: authors the scene and writes, into one output
// folder, the scene data file, every texture, the event script and the
// fixed resources, plus the manifest that the resource embedding reads.
// The same inputs always give the same bytes.
//
// Usage: sandvale_content OUTDIR [--plan FILE.bmp] [--sheet FILE.bmp] [--preview FILE.bmp]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>

#include "content/scene_model.h"
#include "content/texgen.h"

using namespace content;

namespace {

// Builds the scene in memory and writes it out, with the manifest growing as files are written.
// The order in main matters: fixed resources enter the manifest first, WriteTextures then skips
// names already listed there, and scene data and script follow. The optional plan, sheet and
// preview pictures only print a message when they fail, while a failure in the required output
// ends the run with 1. WriteFile reports whether the stream accepted the data.
bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  if (!f) return false;
  f.write((const char*)data, std::streamsize(size));
  return bool(f);
}

// The name under which the texture loader will look for a request.
std::string ResourceName(const TextureRequest& r) {
  if (r.file == TextureFile::Bmp) return r.name;
  // The last extension is replaced, so "Wall.tga" becomes "Wall.dds"; a name without a dot just
  // gains the ending.
  size_t dot = r.name.rfind('.');
  return (dot == std::string::npos ? r.name : r.name.substr(0, dot)) + ".dds";
}

bool WriteTextures(const SceneModel& scene, const std::string& out, Manifest& manifest) {
  std::set<std::string> written;
  // Starting from the manifest keeps a scene request from overwriting a fixed resource of the same
  // name.
  for (const ManifestEntry& e : manifest) written.insert(e.name);
  for (const auto& entry : scene.textures) {
    const TextureRequest& r = entry.second;
    // Requests that differ only in their extension share one resource name; the first one met is
    // written and the rest are skipped.
    if (written.count(ResourceName(r))) continue;
    if (!TexGen_Write(r, out, manifest)) {
      fprintf(stderr, "sandvale_content: cannot write texture %s\n", r.name.c_str());
      return false;
    }
    written.insert(ResourceName(r));
  }
  for (const auto& lm : scene.lightMaps)
    if (!TexGen_WriteImage(lm.first, lm.second, TextureFile::Dds, out, manifest)) {
      fprintf(stderr, "sandvale_content: cannot write light map %s\n", lm.first.c_str());
      return false;
    }
  return true;
}

bool WriteManifest(const Manifest& manifest, const std::string& path) {
  std::string text;
  // One line per entry, with type, name and path separated by tabs.
  for (const ManifestEntry& e : manifest) text += e.type + "\t" + e.name + "\t" + e.path + "\n";
  return WriteFile(path, text.data(), text.size());
}

void Report(const SceneModel& scene, size_t sceneBytes, const Manifest& manifest, double seconds) {
  size_t vertices = 0, triangles = 0, largest = 0;
  for (const MeshData& m : scene.meshes) {
    vertices += m.positions.size();
    triangles += m.indices.size() / 3;
    largest = std::max(largest, m.positions.size());
  }
  int dds = 0, bmp = 0;
  for (const ManifestEntry& e : manifest) {
    // The comparison adds 1 or 0.
    dds += e.type == "DDS";
    bmp += e.type == "BITMAP";
  }
  printf("sandvale_content: %zu meshes, %zu vertices (largest %zu), %zu triangles, %zu materials, "
         "%zu lights; %d DDS, %d bitmaps; scene file %zu bytes; %.1f s\n",
         scene.meshes.size(), vertices, largest, triangles, scene.materials.size(),
         scene.lights.size(), dds, bmp, sceneBytes, seconds);
}

// Frames from each section of the flight, three by three.
Image Preview(const SceneModel& scene, const std::string& out) {
  const int frames[9] = {0, 300, 430, 560, 780, 900, 1000, 1340, 1650};
  const int w = 320, h = 240;
  Image sheet(w * 3, h * 3);
  for (int k = 0; k < 9; ++k) {
    // The output folder is passed along, and main calls this after the textures have been written
    // there.
    Image f = Scene_Preview(scene, out, frames[k], w, h);
    for (int y = 0; y < h; ++y)
      memcpy(sheet.at((k % 3) * w, (k / 3) * h + y), f.at(0, y), size_t(w) * 4);
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: sandvale_content OUTDIR [--plan FILE.bmp] [--sheet FILE.bmp] [--preview FILE.bmp]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  std::string out = argv[1], plan, sheet, preview;
  // Options are taken in pairs. An unknown pair is skipped, and a last option without a value is
  // ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--plan")) plan = argv[i + 1];
    else if (!strcmp(argv[i], "--sheet")) sheet = argv[i + 1];
    else if (!strcmp(argv[i], "--preview")) preview = argv[i + 1];
  }
  // Results are not checked: an existing folder is no error, and a folder that could not be made
  // shows up when the first file is written. Only one level is created, so the parent of OUTDIR
  // must exist.
  mkdir(out.c_str(), 0755);
  mkdir((out + "/dxt").c_str(), 0755);
  mkdir((out + "/bmp").c_str(), 0755);

  SceneModel scene;
  Scene_Build(scene);
  Manifest manifest;
  if (!TexGen_WriteFixedResources(out, manifest)) {
    fprintf(stderr, "sandvale_content: cannot write the fixed resources\n");
    return 1;
  }
  if (!WriteTextures(scene, out, manifest)) return 1;
  std::vector<uint8_t> data = Scene_Serialize(scene);
  std::string script = Scene_Script(scene);
  if (!WriteFile(out + "/SANDVALE.SCN", data.data(), data.size()) ||
      !WriteFile(out + "/SANDVALE.INI", script.data(), script.size())) {
    fprintf(stderr, "sandvale_content: cannot write into %s\n", out.c_str());
    return 1;
  }
  // Entered only after both files were written, so the manifest does not list a file that failed.
  manifest.push_back({"SCENE", "SANDVALE.SCN", "SANDVALE.SCN"});
  manifest.push_back({"INIFILE", "SANDVALE.INI", "SANDVALE.INI"});
  if (!plan.empty() && !WriteBmp24(plan, Scene_PlanView(scene, 640)))
    fprintf(stderr, "sandvale_content: cannot write the plan view %s\n", plan.c_str());
  if (!sheet.empty() && !TexGen_WriteContactSheet(manifest, out, sheet))
    fprintf(stderr, "sandvale_content: cannot write the contact sheet %s\n", sheet.c_str());
  if (!preview.empty() && !WriteBmp24(preview, Preview(scene, out)))
    fprintf(stderr, "sandvale_content: cannot write the preview %s\n", preview.c_str());
  // The manifest last: its presence marks a complete output.
  if (!WriteManifest(manifest, out + "/manifest.txt")) return 1;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Report(scene, data.size(), manifest, seconds);
  return 0;
}

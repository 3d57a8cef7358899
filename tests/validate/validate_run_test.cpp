// Validation runs of the program, headless at a small size: the flight
// drawn as on the references' machine kind passes, the same flight with
// one render path broken fails and names its frames, and a run that ends
// before its last validation frame does not pass.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace {

struct RunResult {
  int code = -1;
  std::string err, json, dir;
};

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs sandvale -VALIDATE at 320x240 in a fresh folder with extra settings.
RunResult RunValidation(const std::string& settings, const std::string& args = "") {
  char pattern[] = "/tmp/sv_validate_run_XXXXXX";
  RunResult r;
  r.dir = mkdtemp(pattern);
  std::string command = "cd '" + r.dir + "' && env SANDVALE_HEADLESS=1 SANDVALE_MSGBOX_ANSWER=first " + settings +
                        " timeout " + std::to_string(300 * SANDVALE_TIME_SCALE) + " '" SANDVALE_PATH "' -VALIDATE -WIDTH=320 -HEIGHT=240 " + args +
                        " >out.txt 2>err.txt; echo $? >code.txt; cat *validation.json >results.json 2>/dev/null";
  if (system(command.c_str()) == -1) return r;
  r.code = atoi(ReadFile(r.dir + "/code.txt").c_str());
  r.err = ReadFile(r.dir + "/err.txt");
  r.json = ReadFile(r.dir + "/results.json");
  EXPECT_EQ(0, system(("rm -rf '" + r.dir + "'").c_str()));
  return r;
}

int Count(const std::string& text, const std::regex& pattern) {
  return (int)std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator());
}

TEST(ValidationRun, TheFlightMatchesItsReferences) {
  RunResult r = RunValidation("");
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ(5, Count(r.err, std::regex("Validation : frame [0-9]+ PSNR [0-9.]+ dB passed"))) << r.err;
  EXPECT_TRUE(Has(r.err, "Validation : passed, 5 frames above")) << r.err;
  EXPECT_EQ(5, Count(r.json, std::regex("\"psnr_db\": [0-9.]+, \"passed\": true"))) << r.json;
  EXPECT_TRUE(Has(r.json, "\"failed_frames\": []")) << r.json;
  EXPECT_TRUE(Has(r.json, "\"passed\": true\n}")) << r.json;
  EXPECT_TRUE(Has(r.json, "\"width\": 320, \"height\": 240")) << r.json;
  std::string api = getenv("SANDVALE_API") ? getenv("SANDVALE_API") : "";
  for (char& c : api) c = (char)tolower((unsigned char)c);
  const char* name = api == "gles" ? "OpenGL ES" : api == "vulkan" ? "Vulkan" : "OpenGL";
  EXPECT_TRUE(Has(r.json, std::string("\"api\": \"") + name + "\",")) << r.json;
}

TEST(ValidationRun, ABrokenRenderPathFailsAndNamesItsFrames) {
  // The light-mapped diffuse path adds where it should modulate.
  RunResult r = RunValidation("SANDVALE_BROKEN_PATH=_MT_DIFFLIGHT_MT2");
  EXPECT_EQ(1, r.code) << r.err;
  EXPECT_TRUE(Has(r.err, "render path _MT_DIFFLIGHT_MT2 is broken on purpose")) << r.err;
  std::smatch failed;
  ASSERT_TRUE(std::regex_search(r.err, failed, std::regex("Validation : FAILED frames((?: [0-9]+)+)"))) << r.err;
  EXPECT_GE(Count(r.err, std::regex("PSNR [0-9.]+ dB FAILED")), 1);
  // Every frame named as failed has its own line below the threshold.
  const std::string frames = failed[1];
  const std::regex number("[0-9]+");
  for (std::sregex_iterator it(frames.begin(), frames.end(), number), end; it != end; ++it)
    EXPECT_TRUE(Has(r.err, "frame " + it->str() + " PSNR")) << it->str();
  EXPECT_TRUE(Has(r.json, "\"passed\": false\n}")) << r.json;
  EXPECT_FALSE(Has(r.json, "\"failed_frames\": []")) << r.json;
}

TEST(ValidationRun, ARunEndedEarlyDoesNotPass) {
  RunResult r = RunValidation("", "-AUTOKILL");
  EXPECT_EQ(1, r.code) << r.err;
  EXPECT_TRUE(Has(r.err, "the run ended before the last validation frame")) << r.err;
  EXPECT_TRUE(r.json.empty()) << "no results for a run that compared nothing";
}

// No file may grow past 0 bytes here (as in a read-only folder): the
// results file is named with the reason, and the summary says that the
// results were not written instead of where they are. Standard error goes
// through a pipe, which the limit leaves alone.
TEST(ValidationRun, ResultsThatCannotBeWrittenAreNotSaidToBeWritten) {
  char pattern[] = "/tmp/sv_validate_run_XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string command = "cd '" + dir + "' && (trap '' XFSZ; ulimit -f 0; env SANDVALE_HEADLESS=1 "
                        "SANDVALE_MSGBOX_ANSWER=first timeout " + std::to_string(300 * SANDVALE_TIME_SCALE) +
                        " '" SANDVALE_PATH "' -VALIDATE -WIDTH=320 -HEIGHT=240 2>&1 >/dev/null; echo \"status $?\")";
  std::string err;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) err.append(buffer, n);
    pclose(p);
  }
  EXPECT_TRUE(Has(err, "status 0\n")) << err;  // the frames themselves passed
  EXPECT_TRUE(std::regex_search(err, std::regex("Validation : cannot write \"[^\"]* validation\\.json\": File too large")))
      << err;
  EXPECT_TRUE(Has(err, "Validation : passed, 5 frames above 30.0 dB; results not written\n")) << err;
  EXPECT_FALSE(Has(err, "results in")) << err;
  EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

}  // namespace

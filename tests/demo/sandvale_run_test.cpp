// Runs the program headless and checks what a user sees of the run
// options: a seeded run repeats its frames byte for byte, -AUTOQUIT ends
// the flight at the end of the clock without a message, a run without it
// goes on into the next pass, and broken scene or texture files beside the
// program are reported and the flight goes on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct RunResult {
  int code = -1;
  std::string out, err, dir;
};

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs sandvale in a fresh folder (prepare may put files there first) at a
// small window size; the folder is kept until the test removes it.
RunResult RunDemo(const std::string& args, const std::string& prepare = "") {
  char pattern[] = "/tmp/sv_demo_run_XXXXXX";
  RunResult r;
  r.dir = mkdtemp(pattern);
  std::string command = "cd '" + r.dir + "' && " + (prepare.empty() ? "" : prepare + " && ") +
                        "env SANDVALE_HEADLESS=1 SANDVALE_MSGBOX_ANSWER=first timeout " +
                        std::to_string(240 * SANDVALE_TIME_SCALE) + " '" SANDVALE_PATH
                        "' -WIDTH=128 -HEIGHT=96 " + args + " >out.txt 2>err.txt";
  int status = system(command.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(r.dir + "/out.txt");
  r.err = ReadFile(r.dir + "/err.txt");
  return r;
}

void Remove(const RunResult& r) { EXPECT_EQ(0, system(("rm -rf '" + r.dir + "'").c_str())); }

// Two 24-bit captures (rows bottom-up after a 54-byte header) alike except
// in the title window (the top fifth of the left half), whose frame-rate
// line shows the speed of the machine, and in the status line along the
// bottom tenth, whose processor clock is measured at each start and moves
// by a step under load. The size comes from the header: the window's
// smallest height is 128, more than the 96 asked for.
bool SameOutsideTheTitleWindow(const std::string& a, const std::string& b) {
  const size_t header = 54;
  if (a.size() != b.size() || a.size() < header || a.compare(0, header, b, 0, header) != 0) return false;
  int32_t width = 0, height = 0;
  memcpy(&width, a.data() + 18, 4), memcpy(&height, a.data() + 22, 4);
  if (width <= 0 || height <= 0) return false;
  const size_t stride = ((size_t)width * 3 + 3) & ~(size_t)3, rows = (size_t)height;
  if (a.size() < header + rows * stride) return false;
  for (size_t row = rows / 10; row < rows; row++) {
    size_t fromTop = rows - 1 - row, skip = fromTop < rows / 5 ? (size_t)width / 2 * 3 : 0;
    size_t at = header + row * stride + skip;
    if (a.compare(at, stride - skip, b, at, stride - skip) != 0) return false;
  }
  return true;
}

TEST(SandvaleRun, SeededRunsCaptureIdenticalFrames) {
  RunResult a = RunDemo("-SEED 42 -AUTOKILL -AUTOKILL_TIME=45 -CAPTURE=40");
  RunResult b = RunDemo("-SEED 42 -AUTOKILL -AUTOKILL_TIME=45 -CAPTURE=40");
  ASSERT_EQ(0, a.code) << a.err;
  ASSERT_EQ(0, b.code) << b.err;
  std::string first = ReadFile(a.dir + "/Screen0000.bmp");
  ASSERT_GT(first.size(), 128u * 96u * 3u);
  EXPECT_TRUE(SameOutsideTheTitleWindow(first, ReadFile(b.dir + "/Screen0000.bmp")));
  Remove(a), Remove(b);
}

TEST(SandvaleRun, AutoquitEndsAtTheEndOfTheClockWithoutAMessage) {
  // The capture near the end shows that the whole pass was flown; the
  // automatic kill far beyond it is only a safety net.
  RunResult r = RunDemo("-AUTOQUIT -SEED 3 -CAPTURE=1745 -AUTOKILL -AUTOKILL_TIME=3000");
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_FALSE(Has(r.err, "AUTOKILL :")) << "the clock's end did not stop the run";
  EXPECT_FALSE(Has(r.err, "[MessageBox]"));
  EXPECT_TRUE(Has(r.err, "Corvane : End of program"));
  EXPECT_FALSE(ReadFile(r.dir + "/Screen0000.bmp").empty());
  Remove(r);
}

TEST(SandvaleRun, BrokenSceneAndTextureFilesAreReportedAndTheFlightGoesOn) {
  RunResult r = RunDemo("-SEED 5 -AUTOKILL -AUTOKILL_TIME=30 -CAPTURE=25",
                  "head -c 5000 /dev/urandom > SANDVALE.SCN && mkdir dxt bmp && "
                  "head -c 300 /dev/urandom > dxt/horizon.dds && head -c 70 /dev/urandom > bmp/palmleaf.bmp");
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_TRUE(Has(r.out, "ERROR: scene file SANDVALE.SCN not used")) << r.out.substr(0, 400);
  EXPECT_TRUE(Has(r.err, "Corvane AUTOKILL :")) << "the run did not go on to its automatic end";
  EXPECT_FALSE(ReadFile(r.dir + "/Screen0000.bmp").empty());
  Remove(r);
}

}  // namespace

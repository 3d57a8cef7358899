// A whole benchmark run of the program, headless on a small desktop: the
// fewest passes that give results with AUTOQUIT (three: the first is not
// measured and the results need the clock's pass counter above 1 when it
// ends). Checks the exit code, the four files and what they hold.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/benchmark/module_versions.h"
#include "tests/common/text_file.h"

namespace {

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

// The results file's lines with every figure and machine text as a pattern.
const char* const kCsvLayout[] = {
    "Sandvale Demo 1\\.0\\.6 -Benchmark-",
    "",
    "Benchmark, Frame",
    "",
    "Driver(, .*|,\".*\")",  // a text with a comma is one quoted cell
    "Description(, .*|,\".*\")",
    "Version(, .*|,\".*\")",
    "Graphics API, OpenGL",
    "API version, [0-9]\\.[0-9].*",  // desktop GL's version starts with its number
    "",
    "HAL, (ON|OFF)",
    "T&L, (ON|OFF)",
    "Trilinear, (ON|OFF)",
    "Texture compression, (ON|OFF)",
    "Max\\. Multitexture used, [0-9+]+ ",
    "Max\\. Texture used, [0-9]+x[0-9]+",
    "",
    "CPU Description(, .* |,\".*\")",
    "CPU Speed, [0-9]*[05]0 Mhz\\.",
    "",
    "Screen Res, 128,96,32",
    "Average FPS, [0-9]+\\.[0-9]{6}",
    "Program version, [0-9]+\\.[0-9]+\\.[0-9]+",
    "Commit, ([0-9a-f]{12}(-modified)?|unknown)",
    "",
    "",
    "Source file Version info :",
    "=========================",
    "",
};

TEST(BenchmarkRun, ThreePassesEndByThemselvesAndWriteTheFourFiles) {
  char pattern[] = "/tmp/sv_bench_run_XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string command = "cd '" + dir +
                        "' && env SANDVALE_HEADLESS=1 SANDVALE_DESKTOP=128x96x32 SANDVALE_MSGBOX_ANSWER=first "
                        "timeout " + std::to_string(900 * SANDVALE_TIME_SCALE) + " '" SANDVALE_PATH
                        "' -WIDTH=128 -HEIGHT=96 -BENCHMARK -AUTOQUIT -PASSES 3 -CAPTURE=5252 "
                        ">out.txt 2>err.txt";
  int status = system(command.c_str());
  std::string err = ReadFile(dir + "/err.txt");
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(0, WEXITSTATUS(status)) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
  EXPECT_EQ(std::string::npos, err.find("[MessageBox]"));
  EXPECT_NE(std::string::npos, err.find("Benchmark : pass 1 of 3 (not measured)")) << "no progress was reported";
  EXPECT_NE(std::string::npos, err.find("Corvane : Switching to 128x96x32\n")) << "a benchmark draws at 32 bits";

  std::string csvName = Output("cd '" + dir + "' && ls *MHz*.csv | grep -v ' frames.csv$'");
  ASSERT_FALSE(csvName.empty());
  csvName = dir + "/" + csvName.substr(0, csvName.find('\n'));
  std::string base = csvName.substr(0, csvName.size() - 4);
  EXPECT_EQ(0u, csvName.find(dir + "/128x96x32 ")) << csvName;

  std::vector<std::string> csv = Lines(ReadFile(csvName));
  size_t layout = sizeof(kCsvLayout) / sizeof(kCsvLayout[0]);
  ASSERT_GT(csv.size(), layout);
  for (size_t i = 0; i < layout; i++)
    EXPECT_TRUE(std::regex_match(csv[i], std::regex(kCsvLayout[i]))) << "line " << i + 1 << ": " << csv[i];
  ASSERT_EQ(layout + benchtest::kModuleVersionLineCount, csv.size());
  for (int i = 0; i < benchtest::kModuleVersionLineCount; i++)
    EXPECT_EQ(benchtest::kModuleVersionLines[i], csv[layout + i]);
  double average = 0;
  for (const std::string& line : csv)
    if (line.compare(0, 13, "Average FPS, ") == 0) average = atof(line.c_str() + 13);

  // The per-frame log: two passes of 1,750 frames, whose times give the
  // average; time stamps that rise from 0 with the frame times; GPU times
  // from llvmpipe's timer queries for nearly every frame.
  std::vector<std::string> log = Lines(ReadFile(base + " frames.csv"));
  ASSERT_EQ(1u + 2 * 1750, log.size());
  double seconds = 0.0, lastUs = -1.0;
  int timed = 0;
  for (size_t i = 1; i < log.size(); i++) {
    int pass = 0, frame = 0;
    unsigned shell = 0;
    double ms = 0, us = 0, gpu = 0;
    ASSERT_EQ(5, sscanf(log[i].c_str(), "%d,%u,%d,%lf,%lf,", &pass, &shell, &frame, &ms, &us)) << log[i];
    std::string gpuField = log[i].substr(log[i].rfind(',') + 1);
    if (sscanf(gpuField.c_str(), "%lf", &gpu) == 1) {
      EXPECT_GT(gpu, 0.0) << log[i];
      timed++;
    } else {
      EXPECT_EQ("untimed", gpuField) << log[i];
    }
    EXPECT_EQ(i <= 1750 ? 2 : 3, pass) << log[i];
    if (i == 1) {
      EXPECT_EQ(0.0, us);
    }
    EXPECT_GE(us, lastUs) << log[i];
    lastUs = us;
    seconds += ms / 1000.0;
  }
  EXPECT_NEAR(average, 3500 / seconds, average * 0.02);
  // The last stamp is the frames' time after the first.
  EXPECT_NEAR(lastUs / 1e6, seconds, seconds * 0.02);
  EXPECT_GT(timed, 3500 * 9 / 10) << "GPU times missing";

  std::string json = Output("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); t=d['frame_time_ms']; "
                         "print(len(d['passes']), d['measured_frames'], t['min']<=t['median']<=t['p90']<=t['p99']<=t['max'], "
                         "d['one_percent_low_fps']<=d['average_fps'], d['settings']['passes'], d['resolution']['width'], d['api'])\" '" +
                         base + ".json'");
  EXPECT_EQ("2 3500 True True 3 128 OpenGL\n", json);
  std::string gpu = Output("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); g=d['gpu_time_ms']; "
                           "print(d['gpu_timer'], d['gpu_timed_frames']>3150, 0<g['min']<=g['median']<=g['p97']<=g['max'])\" '" +
                           base + ".json'");
  EXPECT_EQ("True True True\n", gpu);
  EXPECT_NE(std::string::npos, ReadFile(base + ".svg").find("</svg>"));
  // The frame after the last measured one writes the results and ends the
  // run: it draws nothing, so the capture asked of it is never taken.
  unsigned lastShellFrame = 0;
  ASSERT_EQ(1, sscanf(log.back().c_str(), "%*d,%u", &lastShellFrame));
  EXPECT_EQ(5251u, lastShellFrame);
  EXPECT_TRUE(ReadFile(dir + "/Screen0000.bmp").empty());
  EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

// Where nothing can be written (no file may grow past 0 bytes here; a
// read-only folder does the same to a user who is not root), the run says
// which file and why, still prints its summary and ends with status 1.
TEST(BenchmarkRun, ResultsThatCannotBeWrittenAreReportedAndEndTheRunWithStatusOne) {
  char pattern[] = "/tmp/sv_bench_run_XXXXXX";
  std::string dir = mkdtemp(pattern);
  // Standard error goes through a pipe, which the size limit leaves alone.
  std::string err = Output("cd '" + dir + "' && (trap '' XFSZ; ulimit -f 0; env SANDVALE_HEADLESS=1 "
                           "SANDVALE_DESKTOP=128x96x32 SANDVALE_MSGBOX_ANSWER=first timeout " +
                           std::to_string(900 * SANDVALE_TIME_SCALE) + " '" SANDVALE_PATH
                           "' -WIDTH=128 -HEIGHT=96 -BENCHMARK -AUTOQUIT -PASSES 3 2>&1 >/dev/null; "
                           "echo \"status $?\") | cat");
  EXPECT_NE(std::string::npos, err.find("status 1\n")) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
  EXPECT_TRUE(std::regex_search(err, std::regex("Benchmark : cannot write \"128x96x32 [^\"]*\\.csv\": File too large")))
      << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
  EXPECT_TRUE(std::regex_search(err, std::regex("Benchmark : average [0-9.]+ FPS over 3500 frames.*; results not written")))
      << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
  EXPECT_EQ(0, system(("rm -rf '" + dir + "'").c_str()));
}

}  // namespace

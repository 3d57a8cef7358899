// The benchmark's texts, processor description, results and files, with a
// machine description and samples made by the tests.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "demo/benchmark.h"
#include "demo/misc.h"
#include "demo/sandvale.h"
#include "tests/benchmark/module_versions.h"
#include "tools/dedav3u.h"
#include "platform/graphics_api.h"
#include "platform/win32.h"
#include "tests/common/scratch_dir.h"
#include "tools/build_info.h"
#include "tests/common/text_file.h"

namespace {

// A counter the tests move by hand: frequency 1,000,000.
long long gNow = 0;
// Stands in for the Win32 performance counter frequency: one tick is one microsecond, so times in
// the tests can be written as whole microseconds.
BOOL FakeFrequency(LARGE_INTEGER* value) {
  value->QuadPart = 1000000;
  return TRUE;
}
// Reports whatever the test last put in gNow. Time stands still between two calls unless the test
// moves it, so results do not depend on how fast the machine runs.
BOOL FakeCounter(LARGE_INTEGER* value) {
  value->QuadPart = gNow;
  return TRUE;
}

// A machine of known description.
void DescribeMachine(const char* driverDescription = "Radeon 7500") {
  // Misc_Options gives the options object the benchmark reads, so these writes take effect at once
  // and stay until something overwrites them. Tests that depend on a field set it themselves.
  RunOptions* o = Misc_Options();
  snprintf(o->DriverName, sizeof(o->DriverName), "ati2dvag.dll");
  snprintf(o->DriverDescription, sizeof(o->DriverDescription), "%s", driverDescription);
  snprintf(o->DriverVersion, sizeof(o->DriverVersion), "6.13.10.6164");
  snprintf(o->CpuDescription, sizeof(o->CpuDescription), "Intel Pentium III");
  snprintf(o->CpuShortName, sizeof(o->CpuShortName), "PIII");
  o->CpuSpeed = 800;
  o->RenderWidth = 1024, o->RenderHeight = 768, o->RenderDepth = 32;
  o->HalDevice = 1, o->TnlDevice = 1, o->TrilinearSupported = 1;
  // Compression in use and not disabled makes the texts say ON and 1024x1024, although
  // MaxTextureSize below is 2048. The four textures below give the text 4+2.
  o->CompressionInUse = 1, o->CompressionDisabled = 0;
  o->MaxSimultaneousTextures = 4;
  o->MaxTextureSize = 2048;
}

// Runs in a fresh folder of its own and leaves it at the end.
class InTempDir : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::string dir;
  // Fixtures derived from this one must call it first when they override SetUp: the files of the
  // tests are opened by relative names.
  void SetUp() override {
    scratch.Enter("/tmp/sv_bench_");
    dir = scratch.dir;
  }
  void TearDown() override { scratch.Leave(); }
};

// ---------------------------------------------------------------- texts

TEST(BenchmarkTexts, MultitextureTextSplitsSixTexturesIntoPasses) {
  struct Case {
    int stages;
    const char* text;
  } cases[] = {{1, "1+1+1+1+1+1"}, {2, "2+2+2"}, {3, "3+3"}, {4, "4+2"}, {5, "5+1"}, {6, "6"}, {8, "6"}, {0, "0"},
               {-1, "0"}};
  // The text deals six textures out in passes of at most c.stages: with 4, a pass of 4 leaves 2,
  // giving 4+2. Eight stages still give 6, because there is nothing more to draw, and zero or a
  // negative count gives 0 instead of a division or an endless loop.
  for (const Case& c : cases) {
    Misc_Options()->MaxSimultaneousTextures = c.stages;
    EXPECT_STREQ(c.text, Benchmark_MultitextureText()) << c.stages << " stages";
  }
}

// The two texts use different conditions. The row with compression in use but disabled reads OFF,
// yet its size stays 1024x1024, so the size follows inUse alone. Without compression the size is
// the device's limit up to 512; 2048 is held to 512, and 100, which is not one of the listed
// sizes, gives 512 as well.
TEST(BenchmarkTexts, TextureTextsFollowCompressionThenTheSizeLimit) {
  struct Case {
    short inUse;
    int disabled, maxSize;
    const char* compression;
    const char* size;
  } cases[] = {{1, 0, 64, "ON", "1024x1024"},  {1, 1, 64, "OFF", "1024x1024"}, {0, 0, 16, "OFF", "16x16"},
               {0, 0, 32, "OFF", "32x32"},     {0, 0, 64, "OFF", "64x64"},     {0, 0, 128, "OFF", "128x128"},
               {0, 0, 256, "OFF", "256x256"},  {0, 0, 512, "OFF", "512x512"},  {0, 0, 2048, "OFF", "512x512"},
               {0, 1, 100, "OFF", "512x512"}};
  for (const Case& c : cases) {
    RunOptions* o = Misc_Options();
    o->CompressionInUse = c.inUse, o->CompressionDisabled = c.disabled, o->MaxTextureSize = c.maxSize;
    EXPECT_STREQ(c.compression, Benchmark_CompressionText()) << c.inUse << c.disabled << " " << c.maxSize;
    EXPECT_STREQ(c.size, Benchmark_TextureSizeText()) << c.inUse << c.disabled << " " << c.maxSize;
  }
}

// ---------------------------------------------------------------- processor

TEST(BenchmarkCpu, FamilyRulesGiveShortNamesAndTheBrandStringDescribes) {
  // Flag bits as CPUID reports them: sse belongs to the standard feature word, k7 and k6 to the
  // extended one. The unsigned literal matters for bit 31, which would fall on the sign bit of an
  // int.
  const unsigned sse = 1u << 25, k7 = 1u << 30, k6 = 1u << 31;
  struct Case {
    const char* vendor;
    unsigned features, extended;
    const char* brand;
    const char* description;
    const char* shortName;
  } cases[] = {
      {"GenuineIntel", sse, 0, nullptr, "Intel Pentium III", "PIII"},
      {"GenuineIntel", 0, 0, nullptr, "Intel Pentium II (or lower)", "PII"},
      {"AuthenticAMD", sse, k7 | k6, nullptr, "AMD K7 (Athlon)", "AMD K7"},
      {"AuthenticAMD", 0, k6, nullptr, "K6 with 3D-Now! support.", "AMD K6"},
      {"AuthenticAMD", sse, 0, nullptr, "AMD", "AMD"},
      {"CyrixInstead", 0, 0, nullptr, "Cyrix processor.", "Cyrix"},
      {"CentaurHauls", sse, 0, nullptr, "Unknown processor vendor.", ""},
      // A modern processor: the family rule keeps its short name, its own
      // brand string (leading blanks dropped) is the description.
      {"GenuineIntel", sse, 0, "      Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz",
       "PIII"},
      {"AuthenticAMD", sse, 0, "AMD EPYC 7B13", "AMD EPYC 7B13", "AMD"},
      {"GenuineIntel", 0, 0, "", "Intel Pentium II (or lower)", "PII"},
  };
  // The rows also fix the precedence. With both k7 and k6 set the answer is Athlon, so k7 is
  // tested first; sse changes the Intel name but leaves a plain AMD as AMD. A null brand and an
  // empty one both fall back to the family's description.
  for (const Case& c : cases) {
    // Left uninitialised on purpose of the check: the function has to write both buffers in every
    // row, including the unknown vendor, whose short name is an empty string.
    char description[BENCHMARK_CPU_TEXT], shortName[BENCHMARK_CPU_TEXT];
    Benchmark_ClassifyCPU(c.vendor, c.features, c.extended, c.brand, description, shortName);
    EXPECT_STREQ(c.description, description) << c.vendor << " " << (c.brand ? c.brand : "");
    EXPECT_STREQ(c.shortName, shortName) << c.vendor;
  }
}

// The processor is described as the kernel names it, and its family
// follows its vendor.
TEST(BenchmarkCpu, ThisMachineIsDescribed) {
  char description[BENCHMARK_CPU_TEXT] = "", shortName[BENCHMARK_CPU_TEXT] = "";
  Benchmark_IdentifyCPU(description, shortName);
  EXPECT_GT(strlen(description), 2u);
  EXPECT_STRNE("No description available.", description);
  // The description goes into single lines of the results, so the line feed that ends a line of
  // /proc/cpuinfo must not come along with it.
  EXPECT_EQ(nullptr, strchr(description, '\n'));
  std::string vendor, model;
  std::ifstream cpuinfo("/proc/cpuinfo");
  // Stops as soon as both values are known, so on a machine with many processors the entry of the
  // first one is used.
  for (std::string line; std::getline(cpuinfo, line) && (vendor.empty() || model.empty());) {
    const size_t colon = line.find(':');
    // A value starts two characters after the colon, past the blank. A line that ends at its colon
    // is skipped, since substr would throw for a start beyond the end of the string.
    if (colon == std::string::npos || colon + 2 > line.size()) continue;
    const std::string value = line.substr(colon + 2);
    if (line.rfind("vendor_id", 0) == 0) vendor = value;
    if (line.rfind("model name", 0) == 0) model = value;
  }
  // Some kernels, such as those on many ARM machines, print no model name. The checks above still
  // hold there, but there is nothing to compare the description with.
  if (model.empty()) GTEST_SKIP() << "the kernel names no processor model here";
  EXPECT_EQ(model, description);
  if (vendor == "GenuineIntel") {
    EXPECT_TRUE(strcmp(shortName, "PIII") == 0 || strcmp(shortName, "PII") == 0) << shortName;
  } else if (vendor == "AuthenticAMD") {
    // The prefix is enough: AMD, AMD K7 and AMD K6 are all possible answers, depending on the
    // flags of the processor at hand.
    EXPECT_EQ(0, strncmp(shortName, "AMD", 3)) << shortName;
  }
}

// The rows sit on both sides of the halfway points: 975 lies midway between 950 and 1000 and goes
// down to 950, while 976 goes up to 1000. Likewise 1025 gives 1000 and 1026 gives 1050. Below the
// first halfway point the result is 0, as for 24.
TEST(BenchmarkCpu, SpeedRoundsToFiftyWithHalvesGoingDown) {
  struct Case {
    unsigned mhz;
    int rounded;
  } cases[] = {{975, 950}, {976, 1000}, {1024, 1000}, {1025, 1000}, {1026, 1050}, {2099, 2100}, {0, 0}, {24, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.rounded, Benchmark_RoundCPUSpeed(c.mhz)) << c.mhz;
}

// The second of counting overlaps what runs after the start: work longer
// than a second leaves nothing to sleep, and the answer is kept.
TEST(BenchmarkCpu, SpeedIsMeasuredOverTheWorkSinceTheStart) {
  Benchmark_StartCPUSpeed();
  usleep(1100 * 1000);  // the loading
  DWORD before = timeGetTime();
  unsigned mhz = Benchmark_MeasureCPUSpeed();
  DWORD waited = timeGetTime() - before;
  // If the second were counted from this call, the wait would be about 1000 ms. The 300 ms allowed
  // leave room for a busy machine without hiding that.
  EXPECT_LT(waited, 300u);
#if defined(__x86_64__) || defined(__i386__)
  // The range is wide because the real speed is unknown here; it catches a wrong unit, such as Hz
  // or kHz, or a count that was not divided by the time.
  EXPECT_GT(mhz, 100u);
  EXPECT_LT(mhz, 10000u);
#endif
  // Two separate measurements would hardly agree to the last MHz, so equality shows that the first
  // answer was stored.
  EXPECT_EQ(mhz, Benchmark_MeasureCPUSpeed());
}

// ---------------------------------------------------------------- file version

TEST(BenchmarkFileVersion, AFileWithoutVersionDataLeavesTheTextAlone) {
  char out[64] = "kept";
  // Zero reports the failure, and the buffer must keep its earlier content so that a caller can
  // put a default text there beforehand.
  EXPECT_EQ(0, Benchmark_ReadFileVersion("no_such_driver.dll", 7, out, sizeof(out)));
  EXPECT_STREQ("kept", out);
}

// ---------------------------------------------------------------- results

// Samples and results of one run: the state is the process's, so every
// case of this group runs in a process of its own (as CTest runs them).
class BenchmarkResults : public InTempDir {
 protected:
  // The fake counter has to be in place before Measure runs, because sample times and the length
  // of the run come from it. Mode 1 is the one the texts call Frame.
  void SetUp() override {
    InTempDir::SetUp();
    Benchmark_SetCounter(FakeFrequency, FakeCounter);
    Benchmark_SetMode(1);
    DescribeMachine();
  }
  // count samples of the given durations (ms), spread evenly over seconds.
  void Measure(const std::vector<double>& durationsMs, double seconds) {
    // Starting at five seconds instead of zero makes a result that used the absolute time, and not
    // the time since the start, come out wrong.
    gNow = 5000000;
    Benchmark_Reserve(2, (int)durationsMs.size());
    for (size_t i = 0; i < durationsMs.size(); i++) {
      Benchmark_AddSample(durationsMs[i] / 1000.0);
      // The clock moves after the sample is added, so the first sample falls exactly on the start.
      // For 300 samples in 10 s the step is 33,333.3 ticks, and the cast drops the fraction. It is
      // computed from the start each time, so the lost fractions do not add up.
      gNow = 5000000 + (long long)((i + 1) * seconds * 1e6 / durationsMs.size());
    }
    // Sets the end of the run directly from the seconds asked for, free of the rounding in the
    // loop's last step and also right for an empty list of durations.
    gNow = 5000000 + (long long)(seconds * 1e6);
    // This closes the run: samples added after it are ignored, so it must come after the loop.
    Benchmark_ComputeResults();
  }
  std::string ResultsName() {
    char name[2000];
    Benchmark_ResultsFileName(name, sizeof(name));
    return name;
  }
};

// 300 frames over 10 s give 30. The search below includes the line feeds on both sides, so the
// line has to match as a whole, with its six decimals.
TEST_F(BenchmarkResults, ThreeHundredFramesInTenSecondsAreThirtyFps) {
  Measure(std::vector<double>(300, 1000.0 / 30.0), 10.0);
  EXPECT_TRUE(Benchmark_ResultsReady());
  EXPECT_DOUBLE_EQ(30.0, Benchmark_AverageFPS());
  Benchmark_WriteResultsFile();
  std::string csv = ReadFile(ResultsName());
  EXPECT_NE(std::string::npos, csv.find("\nAverage FPS, 30.000000\n")) << csv;
}

// The results window and the status line describe the machine as the
// results file does, line by line.
TEST_F(BenchmarkResults, TheResultsWindowAndTheStatusLineDescribeTheRun) {
  const unsigned status = D3DTDedav3UCreateWindow(150, 1), results = D3DTDedav3UCreateWindow(50, 20);
  Benchmark_SetWindows(status, results);
  Measure(std::vector<double>(300, 1000.0 / 30.0), 10.0);
  Benchmark_ShowResults();
  Benchmark_ShowConfiguration();
  // Reads a window back as strings, one per row, without the blank rows at its end. A row is
  // rowLength characters wide and may be full, with no terminator, hence strnlen. An unknown
  // window gives an empty list, which then fails the comparison.
  auto lines = [](unsigned id) {
    std::vector<std::string> out;
    const Dedav3UWindow* w = D3DTDedav3UGetWindow(id);
    for (unsigned i = 0; w && i < w->lineCount; i++) {
      const char* line = w->text + size_t(i) * w->rowLength;
      out.push_back(std::string(line, strnlen(line, w->rowLength)));
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  };
  EXPECT_EQ((std::vector<std::string>{"Average FPS:  30.0", "Benchmark: Frame", "", "Driver: ati2dvag.dll",
                                      "Description: Radeon 7500", "Version: 6.13.10.6164", "",
                                      "Resolution: 1024x768x32", "HAL: ON", "Full-screen anti-alias: OFF",
                                      "Trilinear: ON", "Texture compression: ON", "Max. Multitexture used: 4+2 ",
                                      "Max. Texture used: 1024x1024", "", "CPU Description: Intel Pentium III ",
                                      "CPU Speed: 800 Mhz."}),
            lines(results));
  EXPECT_EQ((std::vector<std::string>{"1024x768x32 OpenGL HAL  Tri DXT 4+2 PIII 800Mhz. (ati2dvag.dll 6.13.10.6164 Radeon 7500) "}),
            lines(status));
  D3DTDedav3UDeleteAllWindows();
}

TEST_F(BenchmarkResults, LowFrameRatesTakeTheSlowestShareOfTheFrames) {
  // 2,000 frames: the slowest 1% are 20 (2 of 100 ms, 8 of 50, 10 of 10),
  // the slowest 0.1% are the 2 of 100 ms.
  std::vector<double> ms(1990, 10.0);
  // The slow frames are placed in two groups in the middle of the run, so the lows come out right
  // only if the frames are ranked by duration and not taken from one end of the list.
  ms.insert(ms.begin() + 500, 8, 50.0);
  ms.insert(ms.begin() + 1000, 2, 100.0);
  Measure(ms, 20.0);
  Benchmark_WriteResultsFile();
  // Drops the four characters of .csv. The companion files share the rest of the name.
  std::string base = ResultsName().substr(0, ResultsName().size() - 4);
  std::string check = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                      "print(round(d['one_percent_low_fps'],3), round(d['point_one_percent_low_fps'],3))\" '" +
                      base + ".json' > low.txt";
  // Stops here if the script fails, for example on invalid JSON; the text file would then hold
  // nothing worth comparing.
  ASSERT_EQ(0, system(check.c_str()));
  // The low is frames divided by their total time. The slowest 20 take 2 x 100 + 8 x 50 + 10 x 10
  // = 700 ms, and 20 / 0.7 s = 28.571; the slowest 2 take 200 ms, which gives 10.
  EXPECT_EQ("28.571 10.0\n", ReadFile("low.txt"));
}

TEST_F(BenchmarkResults, SamplesStayInReservedRoomAndStopOnceResultsExist) {
  // The 200 samples below are more than either argument alone but fit in their product, 300, so
  // the room must have been reserved for both together.
  Benchmark_Reserve(3, 100);
  Benchmark_AddSample(0.01);
  const BenchmarkSample* first = Benchmark_GetSample(0);
  for (int i = 1; i < 200; i++) Benchmark_AddSample(0.01);
  EXPECT_EQ(first, Benchmark_GetSample(0)) << "the samples moved: an allocation during the run";
  Benchmark_ComputeResults();
  Benchmark_AddSample(0.01);
  // The sample added after the results were computed is not counted; otherwise this would be 201.
  EXPECT_EQ(200, Benchmark_SampleCount());
}

TEST_F(BenchmarkResults, ResultsFileHasTheExactLayout) {
  Misc_Options()->MaxSimultaneousTextures = 4;
  Measure(std::vector<double>(300, 1000.0 / 30.0), 10.0);
  Benchmark_WriteResultsFile();
  EXPECT_EQ("1024x768x32 PIII@800MHz Radeon 7500.csv", ResultsName());
  std::string expected = std::string(Sandvale_GetTitle()) +
                         "\n\nBenchmark, Frame\n\nDriver, ati2dvag.dll\nDescription, Radeon 7500\n"
                         "Version, 6.13.10.6164\nGraphics API, OpenGL\nAPI version, \n\nHAL, ON\nT&L, ON\nTrilinear, ON\nTexture compression, ON\n"
                         "Max. Multitexture used, 4+2 \nMax. Texture used, 1024x1024\n\n"
                         "CPU Description, Intel Pentium III \nCPU Speed, 800 Mhz.\n\n"
                         "Screen Res, 1024,768,32\nAverage FPS, 30.000000\n" +
                         "Program version, " + D3DTBuildVersion() + "\nCommit, " + D3DTBuildCommit() + "\n\n\n" +
                         "Source file Version info :\n=========================\n\n";
  // Takes the module lines from the benchmark itself, since this test is about where they stand in
  // the file. Their content is checked against the typed table in the module versions test.
  for (int i = 0; i < Benchmark_ModuleVersionCount(); i++) expected += Benchmark_ModuleVersionLine(i) + std::string("\n");
  EXPECT_EQ(expected, ReadFile(ResultsName()));
}

// Runs of one machine through several APIs keep their own files.
TEST_F(BenchmarkResults, TheNameSaysWhichApiDrewUnlessItIsDesktopGl) {
  const struct {
    const char* word;
    const char* name;
  } cases[] = {
      {"gles", "1024x768x32 PIII@800MHz Radeon 7500 OpenGL ES.csv"},
      {"vulkan", "1024x768x32 PIII@800MHz Radeon 7500 Vulkan.csv"},
      {"null", "1024x768x32 PIII@800MHz Radeon 7500 Null device.csv"},
      {"gl", "1024x768x32 PIII@800MHz Radeon 7500.csv"},
  };
  // The desktop GL row comes last, which shows that the suffix goes away again once another API is
  // chosen, and leaves the process on desktop GL.
  for (auto& c : cases) {
    if (!Platform_ChooseGraphicsApi(c.word)) continue;  // a build without that API
    EXPECT_EQ(c.name, ResultsName());
  }
}

TEST_F(BenchmarkResults, ForbiddenCharactersOfTheNameBecomeMinus) {
  DescribeMachine("GeForce2 \"GTS\"/Pro: <AGP> *4x? a\\b|c");
  // Each forbidden character becomes one minus, with neighbours not merged: the closing quote and
  // the slash after GTS give two. Blanks stay.
  EXPECT_EQ("1024x768x32 PIII@800MHz GeForce2 -GTS--Pro- -AGP- -4x- a-b-c.csv", ResultsName());
  // The name is built from the options at the time of the call, so the file written below must
  // carry the new short name.
  snprintf(Misc_Options()->CpuShortName, BENCHMARK_CPU_TEXT, "PII");
  Measure({10, 10}, 0.02);
  Benchmark_WriteResultsFile();
  EXPECT_FALSE(ReadFile("1024x768x32 PII@800MHz GeForce2 -GTS--Pro- -AGP- -4x- a-b-c.csv").empty());
}

TEST_F(BenchmarkResults, ControlBytesAndBytesThatAreNotUtf8BecomeMinusInTheName) {
  // Tab, line feed, escape, DEL, a lone continuation byte, a cut sequence
  // and an overlong slash; the two-byte e-acute and the euro sign stay.
  DescribeMachine("a\tb\nc\x1b" "d\x7f" "e\x80" "f\xe2\x82" "g\xc0\xaf caf\xc3\xa9 \xe2\x82\xac");
  // Replacement goes byte by byte: the cut sequence after f and the overlong slash after g are two
  // bytes each and give two minuses each. The literal above is split after some escapes because a
  // following d, e or f would be read as another hex digit.
  EXPECT_EQ("1024x768x32 PIII@800MHz a-b-c-d-e-f--g-- caf\xc3\xa9 \xe2\x82\xac.csv", ResultsName());
}

// Machine texts holding the CSV's own characters stay one cell each, as a
// CSV reader sees them; plain texts keep the file's layout.
TEST_F(BenchmarkResults, MachineTextsWithCommasQuotesOrLineBreaksAreQuoted) {
  DescribeMachine("llvmpipe (LLVM 15.0.6, 256 bits)");
  snprintf(Misc_Options()->CpuDescription, BENCHMARK_CPU_TEXT, "Intel \"Core\" i7\nrev 2");
  snprintf(Misc_Options()->DriverVersion, sizeof(Misc_Options()->DriverVersion), "4.5 (Core Profile)");
  Measure({10, 10}, 0.02);
  Benchmark_WriteResultsFile();
  std::string csv = ReadFile(ResultsName());
  // A quoted cell follows its comma without the blank that plain cells have. CSV readers see a
  // quote as the start of a quoted cell only when it is the cell's first character; after a blank,
  // the comma in the text would split it.
  EXPECT_NE(std::string::npos, csv.find("\nDescription,\"llvmpipe (LLVM 15.0.6, 256 bits)\"\n")) << csv;
  EXPECT_NE(std::string::npos, csv.find("\nCPU Description,\"Intel \"\"Core\"\" i7\nrev 2\"\n")) << csv;
  EXPECT_NE(std::string::npos, csv.find("\nVersion, 4.5 (Core Profile)\n")) << csv;
  // The empty newline argument keeps Python from translating line ends, so the line feed inside
  // the quoted cell reaches the reader as written. Blank rows are skipped because they have no
  // first cell to use as a key.
  std::string check = "python3 -c \"import csv,sys; rows={r[0]: r[1:] for r in csv.reader(open(sys.argv[1], newline='')) if r}; "
                      "print(repr(rows['Description']), repr(rows['CPU Description']), rows['Screen Res'])\" '" +
                      ResultsName() + "' > cells.txt";
  ASSERT_EQ(0, system(check.c_str()));
  EXPECT_EQ("['llvmpipe (LLVM 15.0.6, 256 bits)'] ['Intel \"Core\" i7\\nrev 2'] [' 1024', '768', '32']\n",
            ReadFile("cells.txt"));
}

TEST_F(BenchmarkResults, MachineTextsThatAreNotUtf8GiveValidJson) {
  DescribeMachine("Radeon \xff\xfe caf\xc3\xa9");
  snprintf(Misc_Options()->CpuDescription, BENCHMARK_CPU_TEXT, "CPU \x80\xe2\x82 \x01");
  Measure({10, 10}, 0.02);
  Benchmark_WriteResultsFile();
  std::string json = ResultsName().substr(0, ResultsName().size() - 4) + ".json";
  // Opening with a strict utf-8 decoder makes a single stray byte fail the script, and the JSON
  // parser rejects a raw control character inside a string. Printing through ascii keeps the
  // output the same in every locale.
  std::string check = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
                      "print(ascii(d['description']), ascii(d['cpu_description']))\" '" + json + "' > text.txt";
  ASSERT_EQ(0, system(check.c_str())) << ReadFile(json);
  // Each bad byte gives its own replacement character: two in the description, three in the
  // processor's text. The valid e-acute survives, and so does the control byte 1, which must have
  // been escaped in the file.
  EXPECT_EQ("'Radeon \\ufffd\\ufffd caf\\xe9' 'CPU \\ufffd\\ufffd\\ufffd \\x01'\n", ReadFile("text.txt"));
}

// A results file that cannot be written is named on standard error with
// the reason; the summary line still comes, and the run counts its
// results as lost.
TEST_F(BenchmarkResults, AnUnwritableResultsFileIsReportedAndTheResultsLost) {
  struct Case {
    const char* what;
    std::string description;
    const char* folder;  // made under the results file's name, or null
    const char* reason;
  };
  const Case kCases[] = {
      {"name too long", std::string(300, 'x'), nullptr, "File name too long"},
      {"a folder of that name", "Radeon 7500", "1024x768x32 PIII@800MHz Radeon 7500.csv", "Is a directory"},
      {"a companion", "Radeon 7500", "1024x768x32 PIII@800MHz Radeon 7500.json", "Is a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Removes the files and the folder of the previous case, which would otherwise block or fake
    // the next one. It relies on the fixture having entered the scratch folder.
    ASSERT_EQ(0, system("rm -rf ./*"));
    DescribeMachine(c.description.c_str());
    if (c.folder) {
      // A folder that already holds the name makes opening it for writing fail even for root,
      // which a file without write permission would not.
      ASSERT_EQ(0, mkdir(c.folder, 0755));
    }
    Measure({10, 10}, 0.02);
    testing::internal::CaptureStderr();
    Benchmark_WriteResultsFile();
    std::string err = testing::internal::GetCapturedStderr();
    std::string failed = c.folder ? c.folder : ResultsName();
    EXPECT_NE(std::string::npos, err.find("Benchmark : cannot write \"" + failed + "\": " + c.reason)) << err;
    EXPECT_NE(std::string::npos, err.find("Benchmark : average 100.0 FPS over 2 frames")) << err;
    // The message about results not written belongs to the CSV alone. When just the JSON companion
    // fails, the CSV is there and the message must be absent, yet the run still counts as lost
    // below.
    const bool csvLost = !c.folder || !strstr(c.folder, ".json");
    EXPECT_EQ(csvLost, err.find("results not written") != std::string::npos) << err;
    // The value is 1 after each of the three failures in this process, so it is a flag and not a
    // running count.
    EXPECT_EQ(1, Benchmark_ResultsLost());
    // The companions share the overlong base name, so they must fail too and leave the folder
    // empty.
    if (!c.folder) {
      EXPECT_EQ(0, system("test -z \"$(ls)\"")) << "something was written";
    }
  }
}

// A write that fails after the file opened (here the file size limit, as a
// full disk would) is found when the file is closed.
TEST_F(BenchmarkResults, AWriteThatFailsLaterIsReportedToo) {
  Measure({10, 10}, 0.02);
  // Rules out an earlier loss, so that the 1 at the end comes from the write below.
  EXPECT_EQ(0, Benchmark_ResultsLost());
  struct rlimit previous;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
  struct rlimit small = previous;
  // Lowers the soft limit and leaves the hard one, without which an ordinary user could not raise
  // the limit again afterwards.
  small.rlim_cur = 600;  // less than the results file, more than the messages captured
  // The default action of this signal ends the process. With it ignored, the write returns the
  // error File too large, which the program can report.
  void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  testing::internal::CaptureStderr();
  Benchmark_WriteResultsFile();
  std::string err = testing::internal::GetCapturedStderr();
  // Put back before the checks, so that a failure report of the test itself is not cut off by the
  // limit.
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, handler);
  EXPECT_NE(std::string::npos, err.find("Benchmark : cannot write \"" + ResultsName() + "\": File too large")) << err;
  EXPECT_NE(std::string::npos, err.find("results not written")) << err;
  EXPECT_EQ(1, Benchmark_ResultsLost());
}

TEST_F(BenchmarkResults, CompanionFilesHoldTheFramesTheStatisticsAndThePicture) {
  // 1 to 100 ms: statistics that are easy to state.
  std::vector<double> ms;
  for (int i = 1; i <= 100; i++) ms.push_back(i);
  Measure(ms, 5.05);
  Benchmark_WriteResultsFile();
  std::string base = ResultsName().substr(0, ResultsName().size() - 4);

  std::vector<std::string> log = Lines(ReadFile(base + " frames.csv"));
  // One header line and one line for each of the 100 samples.
  ASSERT_EQ(101u, log.size());
  EXPECT_EQ("pass,shell frame,animation frame,frame time ms,time us,gpu time ms", log[0]);
  double sum = 0;
  for (size_t i = 1; i < log.size(); i++) {
    int pass = 0, frame = 0;
    unsigned shell = 0;
    double t = 0;
    long long us = -1;
    char gpu[16] = "";
    // All six fields must convert. The width 15 leaves room for the terminator in gpu.
    ASSERT_EQ(6, sscanf(log[i].c_str(), "%d,%u,%d,%lf,%lld,%15s", &pass, &shell, &frame, &t, &us, gpu)) << log[i];
    // The samples come 50.5 ms apart from the first (the fake counter
    // truncates to whole microseconds); no driver timed them.
    EXPECT_NEAR((i - 1) * 50500.0, (double)us, 1.0) << log[i];
    EXPECT_STREQ("untimed", gpu) << log[i];
    sum += t;
  }
  // 1 + 2 + ... + 100 = 5050 ms, the same 5.05 s the fake clock ran.
  EXPECT_NEAR(5050.0, sum, 1e-6);

  std::string check = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); t=d['frame_time_ms']; "
                      "print(t['min'],t['max'],t['mean'],t['median'],t['p90'],t['p97'],t['p99'],d['one_percent_low_fps'],"
                      "d['point_one_percent_low_fps'],d['gpu_timed_frames'],d['gpu_time_ms'],d['program_version'],"
                      "round(d['average_fps'],1),d['measured_frames'],len(d['module_versions']),d['cpu_description'])\" '" +
                      base + ".json' > stats.txt";
  ASSERT_EQ(0, system(check.c_str())) << ReadFile(base + ".json");
  std::string stats = ReadFile("stats.txt");
  char expected[256];
  // With 1 to 100 ms the median lies between 50 and 51, and the 90th percentile is the 90th
  // smallest frame. One percent is a single frame of 100 ms, or 10 FPS; a tenth of a percent would
  // be less than one frame, and still uses that one. The average is 100 / 5.05 = 19.8.
  snprintf(expected, sizeof(expected),
           "1.0 100.0 50.5 50.5 90.0 97.0 99.0 10.0 10.0 0 None %s 19.8 100 %d Intel Pentium III\n",
           D3DTBuildVersion(), Benchmark_ModuleVersionCount());
  EXPECT_EQ(expected, stats);

  std::string svg = ReadFile(base + ".svg");
  // The picture has to begin with its root element, with nothing in front of it.
  EXPECT_EQ(0u, svg.find("<svg"));
  EXPECT_NE(std::string::npos, svg.find("</svg>"));
  for (const char* section : {"Avenue", "Portico", "Pool", "Terrace", "Departure", "average 19.8 FPS", "<polyline"})
    EXPECT_NE(std::string::npos, svg.find(section)) << section;
}

// ---------------------------------------------------------------- module versions

TEST(BenchmarkModules, EveryLineHasItsModulesRevisionAndDateInTheTableOrder) {
  // Must hold before the loop, which indexes the typed table and the benchmark's lines by the same
  // number.
  ASSERT_EQ(benchtest::kModuleVersionLineCount, Benchmark_ModuleVersionCount());
  for (int i = 0; i < benchtest::kModuleVersionLineCount; i++)
    EXPECT_STREQ(benchtest::kModuleVersionLines[i], Benchmark_ModuleVersionLine(i)) << "line " << i + 1;
  // The first index past the end gives an empty string, so a caller that runs one too far still
  // gets text it can print.
  EXPECT_STREQ("", Benchmark_ModuleVersionLine(benchtest::kModuleVersionLineCount));
}

}  // namespace

// Loader: the file in the current directory before the built-in script,
// resources by name, the loader's messages, and the built-in script's
// registrations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/parseinifile.h"
#include "demo/parser.h"
#include "platform/win32.h"
#include "script_world.h"

namespace {

// Runs each test in a fresh empty directory.
class Loader : public ::testing::Test {
 protected:
  // The order matters: the old directory is recorded before chdir, so TearDown can return to it,
  // and World_Reset loads the scene's material names that the built-in script is checked against.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place; dir_ is copied
    // only afterwards and so holds the real name.
    char pattern[] = "/tmp/sandvale_script_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    materials_ = World_SceneMaterialNames();
    ASSERT_FALSE(materials_.empty());
    World_Reset(materials_);
  }
  // Steps out of the temporary directory before deleting it. dir_ is an absolute path, so the
  // removal works from any directory.
  void TearDown() override {
    World_Release();
    ASSERT_EQ(chdir(previous_), 0);
    std::string rm = "rm -rf " + dir_;
    ASSERT_EQ(system(rm.c_str()), 0);
  }
  // Binary mode keeps "\r\n" and the byte count exactly as given, which the line-ending and size
  // tests depend on.
  static void Write(const char* name, const std::string& text) {
    FILE* f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // Returns only standard output; tests that need the fault position capture standard error around
  // this call. A null name asks for sandvale.ini in the current directory, then the built-in
  // script.
  static std::string Load(const char* name) {
    testing::internal::CaptureStdout();
    LoadIniFile(name);
    return testing::internal::GetCapturedStdout();
  }
  std::string dir_;
  char previous_[4096];
  std::vector<std::string> materials_;
};

TEST_F(Loader, BuiltInScriptRegistersTheSceneEvents) {
  EXPECT_EQ(Load(nullptr), "EOF: Ini File Parsed\n");
  std::string r = World_Registrations();

  // Twelve materials scroll: the sky three layers, the others the light
  // map in V at 0.2 per second.
  std::vector<std::string> scrolled;
  int scrolls = 0, lightMaps = 0;
  for (size_t at = 0; (at = r.find("scroll ", at)) != std::string::npos; ++at) {
    std::string line = r.substr(at, r.find('\n', at) - at);
    // The 7 skips "scroll ". In "scroll 0:Cloudmap 0 0 0.1" the next space is at 17, which gives
    // "0:Cloudmap"; the index keeps materials of equal name apart.
    std::string name = line.substr(7, line.find(' ', 7) - 7);
    // Compares with the last name only, so it relies on the lines of one material standing
    // together.
    if (scrolled.empty() || scrolled.back() != name) scrolled.push_back(name);
    ++scrolls;
    // The suffix is 8 characters long: slot 5, which _TT_LIGHTMAP is listed as, then 0 and 0.2.
    if (line.size() > 8 && line.compare(line.size() - 8, 8, " 5 0 0.2") == 0) ++lightMaps;
  }
  EXPECT_EQ(scrolled.size(), 12u) << r;
  // Twelve light map scrolls plus the two further Cloudmap layers checked below.
  EXPECT_EQ(scrolls, 14) << r;
  EXPECT_EQ(lightMaps, 12) << r;
  EXPECT_NE(r.find(":Cloudmap 0 0 0.1\n"), std::string::npos) << r;
  EXPECT_NE(r.find(":Cloudmap 3 0.01 0.2\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("particle"), std::string::npos);

  // The + 1 drops the newline before the first event. Everything from there on is compared, so an
  // extra event fails too.
  std::string events = r.substr(r.find("\n0 fade") + 1);
  std::string expected = "0 fade 20 1 0 0 -1\n";
  for (int frame : {1135, 1220})
    for (int k = 4; k >= 1; --k)  // later registrations stand first in the list
      expected += std::to_string(frame) + " named LIGHTNING_START" + std::to_string(k) + " 10 0.02 2 10\n";
  expected += "1720 fade 20 0 1 0 -1\n";
  EXPECT_EQ(events, expected);
}

// The output is the same for either source, so the single registration is what shows that the file
// was used and nothing of the built-in script was added.
TEST_F(Loader, FileInTheCurrentDirectoryReplacesTheBuiltInScript) {
  Write("sandvale.ini", "\r\nFrame 3 Trigger Fade 9 1 0\r\n");
  EXPECT_EQ(Load(nullptr), "EOF: Ini File Parsed\n");
  EXPECT_EQ(World_Registrations(), "3 fade 9 1 0 0 -1\n");
}

TEST_F(Loader, DirectoryOfThatNameIsNoScript) {
  ASSERT_EQ(mkdir("sandvale.ini", 0755), 0);
  EXPECT_EQ(Load(nullptr), "EOF: Ini File Parsed\n");
  // The fade at 1720 is the built-in script's last event, so finding it shows that script was read
  // through.
  EXPECT_NE(World_Registrations().find("1720 fade"), std::string::npos);
}

TEST_F(Loader, ScriptFileLargerThanAnyScriptIsRefused) {
  std::string text = "Frame 3 Trigger Fade 9 1 0\n";
  // One byte over the limit, padded with spaces, so the content is well formed and size is the
  // only ground for refusal.
  text.resize(PARSER_MAX_SCRIPT_BYTES + 1, ' ');
  Write("sandvale.ini", text);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Load(nullptr), "EOF: Ini File Parsed\n");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("sandvale.ini not read: " + std::to_string(text.size()) + " bytes"), std::string::npos) << err;
  EXPECT_NE(World_Registrations().find("1720 fade"), std::string::npos);  // the built-in script's
}

// A FIFO of that name is no script and is not waited on; the built-in
// script is used. The load runs in a child that an alarm ends.
TEST_F(Loader, FifoOfThatNameIsNoScriptAndIsNotWaitedOn) {
  ASSERT_EQ(0, mkfifo("sandvale.ini", 0644));
  // Opening a FIFO for reading can block until a writer comes. SIGALRM would then kill the child,
  // and death by signal does not match ExitedWithCode(0).
  EXPECT_EXIT(
      {
        alarm(2);
        std::string out = Load(nullptr);
        _exit(out == "EOF: Ini File Parsed\n" && World_Registrations().find("1720 fade") != std::string::npos ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Loader, ResourceByNameInAnyCase) {
  static const char kScript[] = "Frame 4 Trigger Loop 2";
  // The size leaves out the terminating NUL, so the script ends at its last character.
  Platform_AddResource("INIFILE", "LOADER_TEST.INI", kScript, sizeof kScript - 1);
  EXPECT_EQ(Load("loader_test.ini"), "EOF: Ini File Parsed\n");
  EXPECT_EQ(World_Registrations(), "4 loop 2\n");

  static const char kBad[] = "Set Material \"x\"";
  Platform_AddResource("INIFILE", "LOADER_BAD.INI", kBad, sizeof kBad - 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Load("loader_bad.ini"), "ERROR: Ini not parsed");
  std::string err = testing::internal::GetCapturedStderr();
  // Columns count from 1 and a string is placed at its opening quote: "Set Material " takes 13
  // characters, so the name is at 14.
  EXPECT_NE(err.find("built-in loader_bad.ini line 1 column 14"), std::string::npos) << err;
}

// A missing named script does not fall back to the built-in one. A failing script keeps what came
// before the fault: the fade at 2 stays, the one at 9 is never reached.
TEST_F(Loader, MessagesAndKeptRegistrations) {
  EXPECT_EQ(Load("missing.ini"), "ERROR: Could not find ini file or resource \"missing.ini\".\n");
  EXPECT_EQ(World_Registrations(), "");

  Write("broken.ini", "Frame 2 Trigger Fade 5 1 0 Set Material \"nowhere\" Frame 9 Trigger Fade 5 0 1");
  EXPECT_EQ(Load("broken.ini"), "ERROR: Ini not parsed");
  EXPECT_EQ(World_Registrations(), "2 fade 5 1 0 0 -1\n");
}

TEST_F(Loader, ExitMessageNamesTheScriptFile) {
  Write("sandvale.ini", "Frame 2\nTrigger Fade 5 1");
  EXPECT_EXIT(LoadIniFile(nullptr), testing::ExitedWithCode(255), "sandvale.ini line 2 column 9, word \"Fade\"");
}

}  // namespace

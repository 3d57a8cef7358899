// Interpreter: every command form, its failures and quiet endings, and the
// program ends of the malformed fade, lightning, camera and pool commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "demo/parseinifile.h"
#include "demo/parser.h"
#include "script_world.h"

namespace {

const char kEof[] = "EOF: Ini File Parsed\n";

// One script and all it must leave behind. Registrations are compared as whole text, so a row also
// fails on anything registered beyond what it lists.
struct Case {
  const char* what;
  const char* script;
  // 1 when the script was read to its end, even if words were skipped; -1 when a fault stopped it,
  // which keeps the earlier registrations and drops the rest.
  int result;
  // Text from World_Registrations. A scroll reads index:name, slot, then the two numbers, so
  // "scroll 2:Floor 5 1 2" is the third material. Particle values come in a fixed order, not the
  // script's, and of two events on one frame the later registration is listed first.
  const char* registrations;
  const char* out;  // null: kEof when the result is 1, nothing otherwise
};

// Rows fix the limits as well as the grammar. Values are held to their range: 1e9 particles become
// 250, -3 becomes 0, frame -5 becomes 0 and a fade of 1e30 becomes 2147483647. The count of
// numbers decides too: Fade registers with three, does nothing with one, and fails with -1 when
// another command follows at once. For a repeated name the last material is taken, so "New-floor"
// gives index 3. Keywords match by prefix but respect case, so "Settings" works as Set while "set"
// is skipped.
const Case kCases[] = {
    // Plain text, skipped words, prefixes and case.
    {"empty script", "", 1, "", nullptr},
    {"only skipped words", "hello 12 \"x\" Animate _TT_BUMP Trigger Fade 1 2", 1, "", nullptr},
    {"set lower case is skipped", "set Material \"Floor\" Animate _TT_LIGHTMAP 1 2", 1, "", nullptr},
    {"keywords by prefix", "Settings Materials \"Floor\" Animated _TT_LIGHTMAPS 1 2", 1,
     "scroll 2:Floor 5 1 2\n", nullptr},
    {"Frame prefix starts a command", "Frames 4 Triggered Fades 20 1 0", 1, "4 fade 20 1 0 0 -1\n", nullptr},

    // Set Material.
    {"animate lines", "Set Material \"Cloudmap\"\r\nAnimate _TT_AMBIENT 0.0 0.1\r\nAnimate _TT_SHININESS 0.01 0.2",
     1, "scroll 0:Cloudmap 0 0 0.1\nscroll 0:Cloudmap 3 0.01 0.2\n", nullptr},
    {"last of repeated names", "Set Material \"New-floor\" Animate _TT_REFRACTION -1 0.5", 1,
     "scroll 3:New-floor 10 -1 0.5\n", nullptr},
    {"Set before a non-keyword is skipped", "Set 12 Set Material \"Floor\" Animate _TT_DIFFUSE 1 1", 1,
     "scroll 2:Floor 1 1 1\n", nullptr},
    {"other object after Set", "Set Pool \"Floor\" Animate _TT_DIFFUSE 1 1", 1, "", nullptr},
    {"other keywords in the block", "Set Material \"Floor\" Start Animate _TT_BUMP 1 2 Valid", 1,
     "scroll 2:Floor 8 1 2\n", nullptr},
    {"unknown words count as empty numbers", "Set Material \"Floor\" Animate _TT_BUMP 1 x 2", 1,
     "scroll 2:Floor 8 1 2\n", nullptr},
    {"block ends at a command", "Set Material \"Floor\" Animate _TT_DETAIL 1 2 Frame 4 Trigger Fade 20 1 0", 1,
     "scroll 2:Floor 7 1 2\n4 fade 20 1 0 0 -1\n", nullptr},
    {"unknown material abandons the rest",
     "Frame 0 Trigger Fade 20 1 0 Set Material \"Nope\" Animate _TT_DIFFUSE 1 1 Frame 5 Trigger Fade 20 0 1", -1,
     "0 fade 20 1 0 0 -1\n", nullptr},
    {"material name is case-sensitive", "Set Material \"floor\"", -1, "", nullptr},
    {"material without a string", "Set Material Cloudmap", -1, "", nullptr},
    {"animate without a slot", "Set Material \"Floor\" Animate 0.0 0.2", -1, "", nullptr},
    {"leading point is no number", "Set Material \"Floor\" Animate _TT_LIGHTMAP .5 0.2", -1, "", nullptr},
    {"animate with three numbers", "Set Material \"Floor\" Animate _TT_LIGHTMAP 1 2 3", -1, "", nullptr},
    {"scrolls before a failure stay",
     "Set Material \"Floor\" Animate _TT_LIGHTMAP 0 0.2 Animate _TT_DIFFUSE 1", -1, "scroll 2:Floor 5 0 0.2\n",
     nullptr},

    // Set Particle.
    {"every particle parameter",
     "Set Particle PS_FIRE Forces 1 2 3 LocalMaxParticles 40 MinSpeed 0.5 MaxSpeed 2 uParticlesCreated 7 "
     "MinLifeTime 0.25 MaxLifeTime 4",
     1,
     "particle 3 Forces 1 2 3\nparticle 3 LocalMaxParticles 40\nparticle 3 uParticlesCreated 7\n"
     "particle 3 MinSpeed 0.5\nparticle 3 MaxSpeed 2\nparticle 3 MinLifeTime 0.25\nparticle 3 MaxLifeTime 4\n",
     nullptr},
    {"counts held to the emitter size", "Set Particle PS_MIST LocalMaxParticles 1e9 uParticlesCreated -3", 1,
     "particle 1 LocalMaxParticles 250\nparticle 1 uParticlesCreated 0\n", nullptr},
    {"other keywords in a particle block", "Set Particle PS_SMOKE Xmin MinSpeed 5 Rain", 1,
     "particle 0 MinSpeed 5\n", nullptr},
    {"particle type by prefix", "Set Particle PS_EXPLOSIONS MaxSpeed 9", 1, "particle 2 MaxSpeed 9\n", nullptr},
    {"particle without a type", "Set Particle Forces 1 2 3", -1, "", nullptr},
    {"forces with two numbers", "Set Particle PS_FIRE Forces 1 2", -1, "", nullptr},
    {"parameter without a number", "Set Particle PS_MIST MinSpeed Frame 1 Trigger Loop 0", -1, "", nullptr},
    {"parameter with two numbers", "Set Particle PS_MIST MinSpeed 1 2", -1, "", nullptr},

    // Frame ... Trigger.
    {"fade", "Frame 0 Trigger Fade 20 1.0 0.0", 1, "0 fade 20 1 0 0 -1\n", nullptr},
    {"fade with one number registers nothing", "Frame 10 Trigger Fade 20 Frame 30 Trigger Fade 5 0 1", 1,
     "30 fade 5 0 1 0 -1\n", nullptr},
    {"frame without a number", "Frame Trigger Fade 1 2 3", -1, "", nullptr},
    {"frame and a command", "Frame 5 Set Material \"Floor\" Animate _TT_DIFFUSE 1 1", 1, "scroll 2:Floor 1 1 1\n",
     nullptr},
    {"frame and another keyword", "Frame 5 Fade 20 1 0", 1, "", nullptr},
    {"trigger and a number", "Frame 5 Trigger 20", -1, "", nullptr},
    {"trigger and a string", "Frame 5 Trigger \"Fade\" 20 1 0", 1, "", nullptr},
    {"trigger and another keyword", "Frame 5 Trigger Pool 20 1 0", 1, "", nullptr},
    {"fade without a number", "Frame 5 Trigger Fade Frame", -1, "", nullptr},
    {"lightning", "Frame 1135 Trigger Lightning \"L1\" 10 0.02 2.0 10", 1, "1135 named L1 10 0.02 2 10\n",
     nullptr},
    {"lightning without numbers registers nothing",
     "Frame 5 Trigger Lightning \"L1\" Frame 6 Trigger Lightning \"L2\" 1 2 3 4", 1, "6 named L2 1 2 3 4\n",
     nullptr},
    {"lightning without a name", "Frame 5 Trigger Lightning 1 2 3 4", -1, "", nullptr},
    {"same frame twice", "Frame 7 Trigger Lightning \"L1\" 1 2 3 4 Frame 7 Trigger Lightning \"L2\" 5 6 7 8", 1,
     "7 named L2 5 6 7 8\n7 named L1 1 2 3 4\n", nullptr},
    {"camera", "Frame 300 Trigger Camera \"Cam\"", 1, "300 named Cam -1 0 0 0\n", nullptr},
    {"camera without a name", "Frame 300 Trigger Camera Cam", -1, "", nullptr},
    {"loop takes the first number", "Frame 1600 Trigger Loop 300 400", 1, "1600 loop 300\n", nullptr},
    {"loop without a number", "Frame 1600 Trigger Loop \"x\"", -1, "", nullptr},
    {"negative and huge values", "Frame -5 Trigger Fade 1e30 1 0 Frame 2 Trigger Lightning \"L1\" -1e40 1 1 1e20",
     1, "0 fade 2147483647 1 0 0 -1\n2 named L1 -2147483648 1 1 2147483647\n", nullptr},
    {"loop to the largest frame", "Frame 5 Trigger Loop 99999999999 Frame 9 Trigger Fade 5 1 0", 1,
     "5 fade 5 1 0 0 -1\n5 loop 0\n", nullptr},
    {"frame beyond the pass never fires", "Frame 99999999999 Trigger Fade 1 0 1", 1, "", nullptr},

    // New.
    {"pool", "New Pool \"water\" Reflection \"ref.bmp\" Start Refraction \"floor.bmp\"", 1, "",
     "Pool name: water\nPool Reflection Map: ref.bmp\nPool Refraction Map: floor.bmp\nEOF: Ini File Parsed\n"},
    {"pool without a name", "New Pool water", -1, "", ""},
    {"reflection without a map", "New Pool \"w\" Reflection ref", -1, "", "Pool name: w\n"},
    {"camera keywords are consumed", "New Camera \"c\" Start Valid Animate Frame 3 Trigger Loop 1", 1,
     "3 loop 1\n", nullptr},
    {"new trigger", "New Trigger Frame 2 Trigger Fade 3 0 1", 1, "2 fade 3 0 1 0 -1\n", nullptr},
    {"New before a non-keyword is skipped", "New \"x\" Frame 2 Trigger Fade 3 0 1", 1, "2 fade 3 0 1 0 -1\n",
     nullptr},
};

// The position in this list is the index shown in the registrations. "New-floor" stands twice so
// that a row can tell which of two equal names is found.
class Interpret : public ::testing::Test {
 protected:
  void SetUp() override { World_Reset({"Cloudmap", "New-floor", "Floor", "New-floor"}); }
  void TearDown() override { World_Release(); }
};

TEST_F(Interpret, CommandTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once for the whole table, so each row needs its own reset or it would see the
    // registrations of the rows before it.
    World_Reset({"Cloudmap", "New-floor", "Floor", "New-floor"});
    ScriptRun run = World_Interpret(c.script);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(World_Registrations(), c.registrations);
    // A row's own text wins, as for pools, which print their names. Otherwise success expects the
    // closing message and failure expects nothing.
    EXPECT_EQ(run.out, c.out ? c.out : c.result == 1 ? kEof : "");
  }
}

TEST_F(Interpret, FailureNamesTheWordOnStandardError) {
  testing::internal::CaptureStderr();
  World_Interpret("Frame 0 Trigger Fade 20 1 0\r\n\r\n  Set Material \"Nope\"");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("line 3 column 16, word \"Nope\""), std::string::npos) << err;
}

// Reading costs the same for every word wherever it stands: a script of the
// largest size read is read within a second (longer under the sanitizers),
// and a fault at its end is still placed by line and column. The reading runs in a child that
// an alarm ends, so a slow reader fails instead of holding the suite.
TEST_F(Interpret, LargeScriptsAreReadInLinearTime) {
  const int kBytes = PARSER_MAX_SCRIPT_BYTES - 30;
  const unsigned kSeconds = 1 * SANDVALE_TIME_SCALE;
  struct Large {
    const char* what;
    const char* start;
    std::string unit;  // repeated up to the size
  };
  // Each input strains a different part: one very long line of words that are skipped, one command
  // that collects a huge run of numbers, and many events that all land on frame 1.
  const Large kLarge[] = {{"skipped words", "", "x "},
                          {"numbers of one command", "Frame ", "1\n"},
                          {"fades", "", "Frame 1 Trigger Fade 2 1 0\n"}};
  for (const Large& c : kLarge) {
    SCOPED_TRACE(c.what);
    std::string text = c.start;
    while ((int)text.size() < kBytes) text += c.unit;
    // The leading newline puts the fault on a line of its own, so its column is 14 whatever unit
    // came before. The unknown name also makes a complete read end with -1.
    text += "\nSet Material \"Nope\"";
    const int lines = 1 + (int)std::count(text.begin(), text.end(), '\n');
    const std::string where = "line " + std::to_string(lines) + " column 14, word \"Nope\"";
    // Two things must hold: the child exits with 0, which needs the result -1 before the alarm,
    // and its standard error contains the position. A child killed by the alarm fails the first.
    EXPECT_EXIT(
        {
          alarm(kSeconds);
          _exit(World_Interpret(text).result == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), where);
  }
}

// The malformed commands that end the program keep their exit status and
// say first where the fault is.
struct ExitCase {
  const char* script;
  int status;
  // Matched as a regular expression anywhere in the child's standard error, so part of the message
  // is enough.
  const char* message;
};

// The position is that of the command word, not of the wrong number: "Frame 0 Trigger " fills 16
// columns, so Fade is at 17. Fade ends the program with two or four numbers, Lightning with one,
// three or five. Similar faults differ: a camera without a quoted name exits with 1 where a pool
// without one returns -1, and Refraction without a map exits where Reflection returns -1.
const ExitCase kExits[] = {
    {"Frame 0 Trigger Fade 20 1", 255, "line 1 column 17, word \"Fade\""},
    {"Frame 0 Trigger Fade 20 1 0 5", 255, "word \"Fade\""},
    {"Frame 0 Trigger Fade x", 255, "word \"Fade\""},
    {"Frame 0\nTrigger Lightning \"L1\" 10", 255, "line 2 column 9, word \"Lightning\""},
    {"Frame 0 Trigger Lightning \"L1\" 10 1 2", 255, "word \"Lightning\""},
    {"Frame 0 Trigger Lightning \"L1\" 10 1 2 3 4", 255, "word \"Lightning\""},
    {"New Camera cam", 1, "word \"Camera\""},
    {"New Camera", 1, "word \"Camera\""},
    {"New Pool \"w\" Refraction floor", 1, "word \"Refraction\""},
};

// Each script runs in a child of its own, so its exit does not end the test and its registrations
// do not reach the next row; no reset is needed between rows.
TEST_F(Interpret, MalformedCountsAndNamesEndTheProgram) {
  for (const ExitCase& c : kExits) {
    SCOPED_TRACE(c.script);
    EXPECT_EXIT(World_Interpret(c.script), testing::ExitedWithCode(c.status), c.message);
  }
}

}  // namespace

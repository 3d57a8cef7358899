// Mutation run over the tokeniser, the interpreter and the clock that plays
// what a script registered, seeded with the built-in script. Inputs run in a child process, because a few malformed commands
// end the program by design; a crash or a sanitizer report in the child
// fails the test and keeps the input. SANDVALE_FUZZ_SECONDS sets the
// length of the run (default 3).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "demo/parser.h"
#include "script_world.h"

namespace {

// Words that reach the interesting corners of the grammar.
const char* const kPieces[] = {"Set",   "New",   "Frame", "Trigger", "Fade", "Lightning", "Camera", "Loop",
                               "Material", "Particle", "PS_FIRE", "Forces", "Animate", "_TT_LIGHTMAP", "Pool",
                               "Reflection", "Refraction", "\"", "\"\"", "\"Cloudmap\"", "1e999", "-1e40",
                               "-nan", "-", ".5", "0x10", "99999999999", "Frame 1 Trigger Loop", " ", "\r\n", "\t", "\0"};

std::string Mutate(const std::string& seed, unsigned index) {
  std::mt19937 rng(index);
  std::string s = seed;
  int steps = 1 + rng() % 8;
  for (int i = 0; i < steps; ++i) {
    size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0: if (at < s.size()) s[at] = static_cast<char>(rng()); break;
      case 1: s.insert(at, 1, static_cast<char>(rng())); break;
      case 2: s.erase(at, rng() % 64); break;
      case 3: {
        const char* p = kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
        s.insert(at, *p ? std::string(p) : std::string(1, '\0'));
        break;
      }
      case 4: s.insert(at, std::string(rng() % 300, "ax\"9"[rng() % 4])); break;
      case 5: if (at < s.size()) s.insert(rng() % (s.size() + 1), s.substr(at, rng() % 200)); break;
    }
  }
  return s;
}

struct Shared {
  unsigned next;  // index of the input being run, or to run
  unsigned ran;
  unsigned exits;
  int done;
  int designedExit;  // set by exit(), which sanitizer reports do not use
};

Shared* g_shared;
const char kChildLog[] = "script_fuzz_child.log";

void NoteExit(void) { g_shared->designedExit = 1; }

// Sanitizers that recover only write their report.
bool LogHasReport(std::string* report) {
  FILE* f = fopen(kChildLog, "rb");
  if (!f) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  size_t at = text.find("runtime error");
  if (at == std::string::npos) at = text.find("Sanitizer");
  if (at == std::string::npos) return false;
  *report = text.substr(at > 200 ? at - 200 : 0, 2000);
  return true;
}

double Seconds(void) {
  const char* s = getenv("SANDVALE_FUZZ_SECONDS");
  return s && atof(s) > 0 ? atof(s) : 3.0;
}

TEST(ScriptFuzz, MutatedBuiltInScriptNeverCrashes) {
  const std::string seed = World_BuiltInScript();
  ASSERT_FALSE(seed.empty());
  const std::vector<std::string> materials = World_SceneMaterialNames();
  auto* shared = static_cast<Shared*>(
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  *shared = Shared{0, 0, 0, 0, 0};
  g_shared = shared;
  const auto start = std::chrono::steady_clock::now();
  const double limit = Seconds();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

  World_Reset(materials);  // children inherit the materials
  fflush(stdout);
  while (!shared->done) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!freopen("/dev/null", "w", stdout) || !freopen(kChildLog, "w", stderr)) _exit(3);
      atexit(NoteExit);
      for (;; ++shared->next) {
        if (elapsed() >= limit) shared->done = 1;
        if (shared->done) break;
        std::string input = Mutate(seed, shared->next);
        World_ResetEvents();
        World_Interpret(input);
        World_PlayPass();  // every registered event and jump, through the clock
        ++shared->ran;
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string report;
    if (LogHasReport(&report)) FAIL() << "input " << shared->next << ":\n" << report;
    if (shared->done && WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    if (shared->designedExit && WIFEXITED(status) && (WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 255)) {
      shared->designedExit = 0;
      // The input ended the program as a malformed command does.
      ++shared->exits, ++shared->ran, ++shared->next;
      continue;
    }
    std::string input = Mutate(seed, shared->next);
    FILE* keep = fopen("script_fuzz_failure.ini", "wb");
    if (keep) fwrite(input.data(), 1, input.size(), keep), fclose(keep);
    FAIL() << "input " << shared->next << " ended the child with status " << status
           << "; written to script_fuzz_failure.ini";
  }
  fprintf(stderr, "script fuzz: %u inputs (%u ended the program as designed) in %.1f s\n", shared->ran,
          shared->exits, elapsed());
  RecordProperty("inputs", static_cast<int>(shared->ran));
  EXPECT_GT(shared->ran, 0u);
  munmap(shared, sizeof(Shared));
  remove(kChildLog);
}

}  // namespace
